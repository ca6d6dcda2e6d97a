// Fuzz target over the template expander: the input is an information
// template with the metadata of the picture it is expanded for. Layout:
//   0    flags (file-name or plain text, HTML, sorted lists, counters off,
//        folder entry, GPS as text)     1-2  counter
//   3-4  length of the Exif block     5-6  length of the IPTC block
//   then those blocks, then the template (UTF-8) up to a zero byte, then
//   the XMP packet. Expanded for an output name, no piece read from the file
//   may add a folder.
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/core/io/imageinfo.h"
#include "app/core/files/templatedata.h"
#include "app/metadata/placeholdercontext.h"
#include "app/metadata/templateexpand.h"
#include "lib/core/bitmap.h"
#include "lib/core/metadata.h"
#include "tests/app/fuzz/app_fuzz.h"
#include "tests/lib/fuzz/fuzz_common.h"

namespace {

void append(BitmapRecord* bm, uint32_t kind, const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    MetadataBlock* node = metadataNewNode(kind, bytes, int32_t(n));
    if (!node) return;
    MetadataBlock** tail = &bm->metadata;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

bool hasSeparator(const QString& text) {
    return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
}

// For output names, a piece taken from the file (anything but the facts of
// the input path the user chose) adds no folder: no separator unless the
// construct itself, as the user wrote it, has one.
void checkNamePieces(const QString& text, const TemplateData& record) {
    PlaceholderContext context(record, record.path);
    QString piece;
    for (int pos = 0; pos < text.size();) {
        int id = -1;
        const int last = parsePlaceholder(text.constData() + pos, text.size() - pos, &piece, context, &id);
        if (last < 0) {
            ++pos;
            continue;
        }
        const bool inputPath = (id >= 2 && id <= 6) || id == 46;
        if (!inputPath && !hasSeparator(text.mid(pos, last + 1)) && (hasSeparator(piece) || piece.startsWith(QLatin1Char('.'))))
            __builtin_trap();
        pos += last + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzAppStart();
    if (size < 7) return 0;
    const uint8_t flags = data[0];
    size_t at = 7;
    const size_t exifLength = std::min<size_t>(data[3] | data[4] << 8, size - at);
    const uint8_t* exif = data + at;
    at += exifLength;
    const size_t iptcLength = std::min<size_t>(data[5] | data[6] << 8, size - at);
    const uint8_t* iptc = data + at;
    at += iptcLength;
    const uint8_t* text = data + at;
    const uint8_t* end = std::find(text, data + size, uint8_t(0));
    const QString templateText = fuzzText(text, size_t(end - text));
    const uint8_t* xmp = end < data + size ? end + 1 : end;

    BitmapRecord bm;
    if (bitmapAllocate(&bm, kPixRgb, 4, 8, 6) != kImageOk) return 0;
    append(&bm, kMetaExif, exif, exifLength);
    append(&bm, kMetaIptc, iptc, iptcLength);
    append(&bm, kMetaXmp, xmp, size_t(data + size - xmp));
    const std::string path = fuzzScratchFile(data, 0, "IMG_0001.jpg");
    {
        ImageInfo info;
        info.valid = 1;
        info.info.formatIndex = 1;
        info.info.width = 8;
        info.info.height = 6;
        info.info.bits = 8;
        info.info.components = 3;
        TemplateData record(QString::fromStdString(path), &bm);
        record.imageInfo = &info;
        record.slashInDates = flags & 1;
        record.flags = TemplateSizeValid | TemplateDatesValid;
        if (flags & 2) record.flags |= TemplateHtml;
        if (flags & 4) record.flags |= TemplateSortLists;
        if (flags & 8) record.flags |= TemplateCountersOff;
        if (flags & 16) record.flags |= TemplateFolderEntry;
        record.gpsAsText = (flags >> 5) & 1;
        record.counter = int16_t(data[1] | data[2] << 8);
        QString out;
        expandTemplateText(templateText, &out, record);
        if (record.slashInDates == 0) checkNamePieces(templateText, record);
        templateNeedsItemInfo(templateText);
        unknownPlaceholders(templateText);
    }
    bitmapFree(&bm);
    return 0;
}
