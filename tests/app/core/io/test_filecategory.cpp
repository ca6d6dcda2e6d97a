// Kinds of files by extension.
#include "io_fixture.h"

#include "app/core/files/filecategory.h"

#include <QSettings>

namespace {

using iotest::IoTest;

class FileCategories : public IoTest {
protected:
    void TearDown() override {
        destroyFileCategories();
        IoTest::TearDown();
    }
};

TEST_F(FileCategories, DefaultTable) {
    QSettings empty(file("empty.ini"), QSettings::IniFormat);
    loadFileCategories(empty);
    const struct {
        const char* path;
        uint32_t value;
    } cases[] = {
        {"/a/clip.mkv", kCategoryVideo},  // "video" comes after "avi"
        {"/a/clip.flv", kCategoryVideo},  // replaces the fixed Flash entry
        {"/a/doc.pdf", kCategoryDocument}, {"/a/x.eps", kCategoryDocument}, {"/a/x.ai", kCategoryDocument},
        {"/a/anim.mng", kCategoryMng},     {"/a/anim.jng", kCategoryMng},    {"/a/pic.svg", kCategorySvg},
        {"/a/pic.SVGZ", kCategorySvg},     {"/a/side.xmp", kCategoryText},   {"/a/song.mp3", kCategoryAudio},
        {"/a/clip.mp4", kCategoryMpeg},    {"/a/pack.cbz", kCategoryArchive}, {"/a/sheet.xlsx", kCategoryOfficeXml},
        {"/a/draw.odg", kCategoryOpenDocument}, {"/a/art.kra", kCategoryKrita}, {"/a/go.exe", kCategoryExecutable},
        {"/a/draw.cdr", kCategoryCorel},   {"/a/draw.cdt", kCategoryCorel},
        {"/a.b/noextension", 0},  // the only dot is in a folder name
        {"/a/file.", 0},           {"/a/none", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(fileCategoryOf(c.path), c.value) << c.path;
    EXPECT_TRUE(fileHasCategory("/a/clip.mov", kCategoryAnyVideo));
    EXPECT_FALSE(fileHasCategory("/a/song.wav", kCategoryAnyVideo));

    // Readable library formats, whatever their letter case in the path.
    const int bmp = formatIndexByName("bmp");
    if (bmp >= 0 && formatCanRead(bmp)) {
        EXPECT_EQ(fileCategoryOf("/a/p.bmp"), kCategoryImage);
        EXPECT_EQ(fileCategoryOf("/a/p.BMP"), kCategoryImage);
    }
    EXPECT_EQ(fileCategoryOf("/a/p.qapp"), kCategoryImage);  // the test format reads
}

// A name's kind looked up alone, as a batch does, is the one the whole table
// gives it, for every extension a format or a list names.
TEST_F(FileCategories, ANameAloneHasItsKindInTheWholeTable) {
    QSettings empty(file("empty.ini"), QSettings::IniFormat);
    loadFileCategories(empty);
    const FileCategoryTable whole = buildFileCategoryTable();
    ASSERT_GT(whole.size(), 500);
    for (auto it = whole.cbegin(); it != whole.cend(); ++it) {
        for (const QString& name : {it.key(), it.key().toUpper()}) {
            const uint32_t expected = whole.value(name.toLower(), 0);
            EXPECT_EQ(fileCategoryOf(QStringLiteral("/a/x.") + name), expected) << name.toStdString();
        }
    }
    EXPECT_EQ(fileCategoryOf("/a/x.nosuchkind"), 0u);
}

TEST_F(FileCategories, MultiPageDocumentsByExtension) {
    // Only PDF among the rendered documents holds several pages of its own.
    for (const char* path : {"/a/doc.pdf", "/a/DOC.PDF", "/a.b/x.y.pdf"}) EXPECT_TRUE(isMultiPageDocument(path)) << path;
    for (const char* path : {"/a/x.ps", "/a/x.eps", "/a/x.tif", "/a/pdf", "/a/x.pdf.txt", "/a/xpdf"})
        EXPECT_FALSE(isMultiPageDocument(path)) << path;
}

TEST_F(FileCategories, StoredWordLists) {
    QSettings store(file("format.ini"), QSettings::IniFormat);
    store.setValue("Format/text", "");            // an empty list assigns nothing
    store.setValue("Format/audio", "wav FOO ogg");  // words are taken as written
    store.setValue("Format/video", "clip");
    loadFileCategories(store);
    EXPECT_EQ(fileCategoryOf("/a/x.txt"), 0u);
    EXPECT_EQ(fileCategoryOf("/a/x.foo"), 0u);  // the lookup lower-cases, the table kept "FOO"
    EXPECT_EQ(fileCategoryOf("/a/x.clip"), kCategoryVideo);
    EXPECT_EQ(fileCategoryOf("/a/x.flv"), kCategoryFlash);  // the fixed entry stands without "video"'s default
    EXPECT_EQ(fileCategoryOf("/a/x.mkv"), kCategoryAvi);
}

}  // namespace
