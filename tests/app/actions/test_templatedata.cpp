/*
 * Checks how file paths are held, copied and split. ItemFileInfo runs against a temporary folder
 * because its sizes must come from disk, while TemplateData and splitPath are given plain path
 * strings. The copy checks outlive or replace the object they copied, so shared ownership would
 * show.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

#include "app/core/files/iteminfo.h"
#include "app/core/files/pathsplit.h"
#include "app/core/files/templatedata.h"
#include "lib/core/bitmap.h"

namespace {
// Opening for writing truncates, so a second call on the same path replaces the content: 10 bytes,
// then 25, not 35. False also covers a short write.
bool writeFile(const QString& path, int bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(bytes, 'x')) == bytes;
}

TEST(ItemFileInfo, SetFileRenamesMovesAndRefreshes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.jpg");
    ASSERT_TRUE(writeFile(a, 10));

    ItemFileInfo info(a);
    EXPECT_EQ(info.size(), 10);
    EXPECT_EQ(info.completeBaseName(), "a");
    EXPECT_EQ(info.suffix(), "jpg");

    ASSERT_TRUE(writeFile(a, 25));
    info.setFile(QString());  // re-read: the new size shows
    EXPECT_EQ(info.size(), 25);

    info.setFile("b.png");  // a bare name keeps the folder
    EXPECT_EQ(info.filePath(), dir.filePath("b.png"));
    // No b.png exists on disk: setFile changed the path held here and did not rename a.jpg.
    EXPECT_FALSE(info.isFile());

    info.setFile("/elsewhere/c.tif");
    EXPECT_EQ(info.filePath(), "/elsewhere/c.tif");
    EXPECT_EQ(info.path(), "/elsewhere");

    // The clone belongs to the caller. It has no parent that would delete it, hence the delete
    // below.
    ItemInfo* copy = info.clone();
    EXPECT_EQ(copy->filePath(), "/elsewhere/c.tif");
    EXPECT_EQ(copy->parent(), nullptr);
    delete copy;
}

TEST(TemplateData, BuiltForAPathAndCopiedIndependently) {
    BitmapRecord bm;
    std::memset(&bm, 0, sizeof(bm));
    char comment[] = "hello";
    bm.comment = comment;

    TemplateData* first = new TemplateData("/photos/x/img.jpg", &bm);
    EXPECT_EQ(first->flags, uint32_t(TemplateFromItem));
    EXPECT_EQ(first->counter, 0);
    EXPECT_EQ(first->row, -1);
    EXPECT_EQ(first->slashInDates, 1);
    EXPECT_EQ(first->gpsAsText, 1);
    EXPECT_EQ(first->bitmap, &bm);
    EXPECT_EQ(first->comment, comment);
    EXPECT_FALSE(first->modifiedDate.isValid());
    EXPECT_EQ(first->nativePath, QDir::toNativeSeparators("/photos/x/img.jpg"));
    ASSERT_NE(first->itemInfo, nullptr);

    TemplateData copy(*first);
    EXPECT_NE(copy.itemInfo, first->itemInfo);  // its own file facts
    // The original goes first, so the checks that follow read the copy's own itemInfo after the
    // source's is gone.
    delete first;
    EXPECT_EQ(copy.itemInfo->fileName(), "img.jpg");
    EXPECT_EQ(copy.bitmap, &bm);

    TemplateData bare("/a/b.png");
    EXPECT_EQ(bare.bitmap, nullptr);
    EXPECT_EQ(bare.metadata, nullptr);
    // Assignment differs from copying in that bare already holds file facts for /a/b.png, which
    // must give way to those of img.jpg.
    bare = copy;
    EXPECT_EQ(bare.itemInfo->fileName(), "img.jpg");
}

TEST(SplitPath, FolderBaseAndExtension) {
    struct Case {
        const char* path;
        const char* folder;
        const char* base;
        const char* ext;
    };
    // The folder ends with the last slash, and the last dot after it starts the extension. So
    // name.tar.gz splits at its second dot, the dot in dir.d/ does not count, and .hidden has an
    // empty base.
    const Case cases[] = {
        {"/a/b/name.tar.gz", "/a/b/", "name.tar", "gz"},
        {"/a/b/", "/a/b/", "", ""},
        {"name", "", "name", ""},
        {"dir.d/file", "dir.d/", "file", ""},
        {"/x/.hidden", "/x/", "", "hidden"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        QString folder, base, ext;
        splitPath(c.path, &folder, &base, &ext);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(base, c.base) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
    QString base;
    // A caller passes null for the parts it does not want.
    splitPath("/q/r.s", nullptr, &base, nullptr);
    EXPECT_EQ(base, "r");
}
}  // namespace
