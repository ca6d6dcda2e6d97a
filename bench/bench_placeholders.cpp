// Output-name expansion over many files' metadata: Exif, XMP and IPTC
// placeholders plus a counter, each chain expanded once.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/core/files/templatedata.h"
#include "app/metadata/templateexpand.h"
#include "app/xmp/xmpdocument.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/metadata.h"
#include "lib/core/metadata_types.h"
#include "tests/app/metadata/exif_builder.h"

namespace {

// IFD0 (Make, Model), then the Exif IFD (ISO, F-number, date taken).
QByteArray exifBlock(int n) {
    ExifBuilder exif(true);
    exif.ascii(kExifIfd0, 271, "Maker" + QByteArray::number(n % 7))
        .ascii(kExifIfd0, 272, "Model " + QByteArray::number(n))
        .shortValue(kExifIfdExif, 34855, uint16_t(100 + n % 1000))
        .rational(kExifIfdExif, 33437, 28, 10)
        .ascii(kExifIfdExif, 36867, "2024:05:06 07:08:09");
    return exif.build();
}

QByteArray xmpPacket(int n) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Title " +
           QByteArray::number(n) +
           "</rdf:li></rdf:Alt></dc:title>"
           "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"
           "<dc:subject><rdf:Bag><rdf:li>sea</rdf:li><rdf:li>sky</rdf:li></rdf:Bag></dc:subject>"
           "<photoshop:City>Rome</photoshop:City><photoshop:Headline>Calm</photoshop:Headline>"
           "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

MetadataBlock* makeChain(int n) {
    const QByteArray exif = exifBlock(n);
    MetadataBlock* head = metadataNewNode(kMetaExif, exif.constData(), exif.size());
    IptcRecord record;
    std::memset(&record, 0, sizeof record);
    record.utf8 = 1;
    iptcSetField(&record, 90, "Paris");
    iptcListAppend(&record.lists[kIptcKeywords], "harbour");
    iptcListAppend(&record.lists[kIptcKeywords], "boats");
    iptcStoreInChain(&head, &record);
    iptcClear(&record);
    const QByteArray xmp = xmpPacket(n);
    MetadataBlock* node = metadataNewNode(kMetaXmp, xmp.constData(), xmp.size());
    MetadataBlock** tail = &head;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return head;
}

constexpr int kFiles = 10000;

void BM_ExpandOutputNames(benchmark::State& state) {
    xmpInitialize();
    std::vector<MetadataBlock*> chains;
    chains.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) chains.push_back(makeChain(i));
    const QString nameTemplate = QStringLiteral(
        "{EXIF:Make}_{EXIF:Model}_{EXIF:ISO Value}_{EXIF:F-Number}_{EXIF:Date Taken [Y-m-d]}_"
        "{XMP:Title}_{XMP:Creator}_{XMP:subject}_{XMP:City}_{XMP:Headline}_{IPTC:City}_{IPTC:Keywords}_####");
    TemplateData data(QStringLiteral("/photos/in/IMG_0001.JPG"));
    data.flags = 0;
    data.slashInDates = 0;
    QString out;
    data.metadata = chains[0];
    data.counter = 1;
    expandTemplate(nameTemplate, &out, QStringLiteral("/photos/in"), QStringLiteral("IMG_0001.JPG"), data);
    if (out != QStringLiteral("Maker0_Model 0_100_2.8_2024-05-06_Title 0_Ann_sea, sky_Rome_Calm_Paris_harbour, boats_0001"))
        state.SkipWithError(qPrintable(QStringLiteral("unexpected name ") + out));
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            data.metadata = chains[size_t(i)];
            data.counter = i + 1;
            expandTemplate(nameTemplate, &out, QStringLiteral("/photos/in"), QStringLiteral("IMG_0001.JPG"), data);
            bytes += size_t(out.size());
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
    for (MetadataBlock*& chain : chains) metadataFreeChain(&chain);
}
BENCHMARK(BM_ExpandOutputNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
