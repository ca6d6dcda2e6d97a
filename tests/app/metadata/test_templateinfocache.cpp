// The template information cache: one read per fact and path, XMP texts.
#include "app/metadata/templateinfocache.h"
#include "metadata_fixture.h"

#include <QFileInfo>

#include "lib/core/format_table.h"
#include "lib/core/metadata.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

// Runs TemplateInfoCache against small reader functions instead of an image decoder. The fixture
// zeroes g_reads and fills g_packet before its tests; fakeReader counts its calls and hands the
// packet on, so the counter tells a kept answer from a second read. Facts about the file itself
// are tested by changing a file on disk between two rounds of questions. The last test gives no
// reader and asks about a real JPEG made by external tools.
int g_reads = 0;
QByteArray g_packet;

// Stands in for the image I/O layer: the chain holds the XMP packet of the test.
bool fakeReader(const QString&, ImageInfoRecord* record) {
    ++g_reads;
    record->width = 640;
    // With an empty packet no node is made and the record's metadata stays as the caller passed it
    // in.
    if (!g_packet.isEmpty()) record->metadata = metadataNewNode(kMetaXmp, g_packet.constData(), g_packet.size());
    return true;
}

// Sets a width before returning false, so a record that kept the reader's leftovers would show 99
// instead of 0.
bool failingReader(const QString&, ImageInfoRecord* record) {
    record->width = 99;  // half-filled, then failed
    return false;
}

class TemplateInfoCacheTest : public XmpTest {
protected:
    void SetUp() override {
        XmpTest::SetUp();
        g_reads = 0;
        QByteArray subjects;
        // Eleven subjects, k1 to k11, are more than the text of a whole array takes, so both the
        // cut after nine and access by index beyond it can be tested.
        for (int i = 1; i <= 11; ++i) subjects += "<rdf:li>k" + QByteArray::number(i) + "</rdf:li>";
        g_packet = xmpPacket("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
                             "<dc:subject><rdf:Bag>" + subjects +
                                 "</rdf:Bag></dc:subject>"
                                 "<dc:creator><rdf:Seq><rdf:li>a</rdf:li><rdf:li>b</rdf:li><rdf:li>c</rdf:li></rdf:Seq></dc:creator>"
                                 "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Title</rdf:li></rdf:Alt></dc:title>"
                                 "<dc:format>image/jpeg</dc:format>");
    }
};

}  // namespace

TEST_F(TemplateInfoCacheTest, XmpTextsOfArraysAlternativesAndPlainProperties) {
    TemplateInfoCache cache(fakeReader);
    const QString path = QStringLiteral("/virtual/a.jpg");
    EXPECT_EQ(cache.xmpText(path, QStringLiteral("dc.creator")), QStringLiteral("a b c"));
    EXPECT_EQ(cache.xmpText(path, QStringLiteral("dc.creator")), QStringLiteral("a b c"));
    // The joined text ends at the ninth item, although k10 and k11 are in the packet too.
    EXPECT_EQ(cache.xmpText(path, QStringLiteral("dc.subject")), QStringLiteral("k1 k2 k3 k4 k5 k6 k7 k8 k9"));
    EXPECT_EQ(cache.xmpText(path, QStringLiteral("dc.title")), QStringLiteral("Title"));
    EXPECT_EQ(cache.xmpText(path, QStringLiteral("dc.format")), QStringLiteral("image/jpeg"));
    // An index reaches past the nine-item cut. It counts from 1: counted from 0, [10] would give
    // k11.
    EXPECT_EQ(cache.xmpText(path, QStringLiteral("dc.subject[10]")), QStringLiteral("k10"));
    // A property that the packet lacks gives an empty text.
    EXPECT_TRUE(cache.xmpText(path, QStringLiteral("dc.rights")).isEmpty());
    EXPECT_EQ(cache.info(path)->width, 640);
    EXPECT_EQ(g_reads, 1);  // one read serves every fact of the path

    // Another path needs its own read, which takes the count from 1 to 2.
    cache.info(QStringLiteral("/virtual/b.jpg"));
    EXPECT_EQ(g_reads, 2);
    // The packet names neither a rating nor a label, and both then come out as 0.
    EXPECT_EQ(cache.rating(path), 0);
    EXPECT_EQ(cache.colorLabel(path), 0);
}

TEST_F(TemplateInfoCacheTest, FailedReadLeavesAnEmptyRecord) {
    TemplateInfoCache cache(failingReader);
    const ImageInfoRecord* info = cache.info(QStringLiteral("/virtual/bad.jpg"));
    EXPECT_EQ(info->width, 0);
    EXPECT_EQ(info->metadata, nullptr);
    EXPECT_TRUE(cache.xmpText(QStringLiteral("/virtual/bad.jpg"), QStringLiteral("dc.title")).isEmpty());
}

TEST(TemplateInfoCache, FileFactsAreReadOnce) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/photo.jpg");
    ASSERT_TRUE(writeFile(file, "12345"));
    ASSERT_TRUE(writeFile(dir.path() + QStringLiteral("/descript.ion"), "photo.jpg Beach\n"));
    TemplateInfoCache cache(fakeReader);
    // These first questions must come before the file changes: their answers are what the cache
    // has to repeat below.
    const QDateTime modified = cache.modified(file);
    EXPECT_EQ(modified, QFileInfo(file).lastModified());
    EXPECT_EQ(cache.size(file), 5);
    EXPECT_EQ(cache.annotation(file), QStringLiteral("Beach"));

    // The size on disk goes from 5 to 10 bytes and the comment from Beach to Changed, so the old
    // answers can only come from the cache.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.setFileTime(modified.addSecs(-3600), QFileDevice::FileModificationTime));
    f.write("1234567890");
    f.close();
    ASSERT_TRUE(writeFile(dir.path() + QStringLiteral("/descript.ion"), "photo.jpg Changed\n"));
    EXPECT_EQ(cache.modified(file), modified);
    EXPECT_EQ(cache.size(file), 5);
    EXPECT_EQ(cache.annotation(file), QStringLiteral("Beach"));

    // For a file that does not exist the answers are an invalid time, size 0 and an empty
    // annotation.
    const QString missing = dir.path() + QStringLiteral("/missing.jpg");
    EXPECT_FALSE(cache.modified(missing).isValid());
    EXPECT_EQ(cache.size(missing), 0);
    EXPECT_TRUE(cache.annotation(missing).isEmpty());
}

TEST_F(TemplateInfoCacheTest, LibraryReaderTakesXmpFromARealFile) {
    const QString exiftool = findTool("exiftool"), convert = findTool("convert");
    if (exiftool.isEmpty() || convert.isEmpty()) GTEST_SKIP() << "exiftool or convert missing";
    libraryInit(1, nullptr, 0);
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/subject.jpg");
    ASSERT_FALSE(runTool(convert, {"-size", "8x8", "xc:gray", file}).isNull());
    ASSERT_FALSE(runTool(exiftool, {"-q", "-overwrite_original", "-XMP-dc:Subject=a", "-XMP-dc:Subject=b",
                                    "-XMP-dc:Subject=c", "-XMP-dc:Title=Shore", file})
                     .isNull());
    TemplateInfoCache cache;
    // The picture is 8 pixels wide; fakeReader would have given 640.
    EXPECT_EQ(cache.info(file)->width, 8);
    EXPECT_EQ(cache.xmpText(file, QStringLiteral("dc.subject")), QStringLiteral("a b c"));
    EXPECT_EQ(cache.xmpText(file, QStringLiteral("dc.title")), QStringLiteral("Shore"));
}
