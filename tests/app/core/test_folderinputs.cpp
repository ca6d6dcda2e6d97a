// What a folder contributes to the inputs: the files the readers take, by
// extension and, where the extension names no kind of file, by content;
// never sidecars or other kinds of file; own files first, then sub-folders.
#include "app/core/files/folderinputs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/core/startup/commandline.h"
#include "app/core/files/filecategory.h"
#include "app/core/settings/knownformats.h"
#include "lib/core/format_table.h"

namespace {

class FolderPictures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(plugins.isValid());
        initImageLibrary(plugins.path() + QStringLiteral("/PlugIns/"), true);
    }
    void TearDown() override {
        destroyFileCategories();
        exitImageLibrary();
    }
    QString path(const QString& rel) const { return root.path() + QLatin1Char('/') + rel; }
    void write(const QString& rel, const QByteArray& bytes = QByteArray()) {
        QDir().mkpath(path(rel).section(QLatin1Char('/'), 0, -2));
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void picture(const QString& rel) {
        QDir().mkpath(path(rel).section(QLatin1Char('/'), 0, -2));
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(path(rel), "PNG"));
    }
    QStringList relative(const QStringList& paths) const {
        QStringList out;
        for (const QString& p : paths) out << QDir(root.path()).relativeFilePath(p);
        return out;
    }
    static bool readerTakes(const char* extension) {
        for (int i = 0; i < formatCount(); ++i)
            if (formatCanRead(i) && formatEntryAt(i)->extensions &&
                QString::fromLatin1(formatEntryAt(i)->extensions).split(QLatin1Char(',')).contains(QLatin1String(extension)))
                return true;
        return false;
    }

    QTemporaryDir root, plugins;
};

TEST_F(FolderPictures, PicturesOfEveryReaderAndNothingElse) {
    // Known picture extensions count without a look inside.
    for (const char* name : {"b.jpg", "A.PNG", "c.tif", "d.pdf", "e.eps", "f.mng", "g.svg"}) write(QLatin1String(name), "x");
    // Another kind of file, sidecars and the comment file.
    for (const char* name : {"notes.txt", "clip.mp4", "b.jpg.xmp", "b.xmp", "descript.ion", "set.zip"})
        write(QLatin1String(name), "x");
    // No extension, or one no reader knows: the content decides.
    picture(QStringLiteral("scan"));
    picture(QStringLiteral("export.img2"));
    write(QStringLiteral("README"), "Nothing to see here.\n");
    write(QStringLiteral("data.bin2"), QByteArray(64, '\x01'));

    QStringList expected{"A.PNG", "b.jpg", "c.tif"};
    // The document readers are there only where their engine is.
    if (readerTakes("pdf")) expected << "d.pdf";
    if (readerTakes("eps")) expected << "e.eps";
    expected << "export.img2";
    if (readerTakes("mng")) expected << "f.mng";
    expected << "g.svg"
             << "scan";
    EXPECT_EQ(relative(scanFolderForImages(root.path(), false)), expected);
    EXPECT_TRUE(readerTakes("pdf")) << "Ghostscript missing: PDF documents are not pictures here";
}

TEST_F(FolderPictures, OwnPicturesFirstThenSubFolders) {
    for (const char* name : {"b.jpg", "a.jpg", "b.txt", "sub/c.png", "sub/deeper/e.jpg", "other/f.gif",
                             // Hidden files and folders stay out, as a file manager shows the folder.
                             ".hidden.jpg", ".cache/f.jpg", "sub/.g.png"})
        write(QLatin1String(name), "x");
    EXPECT_EQ(relative(scanFolderForImages(root.path(), true)),
              (QStringList{"a.jpg", "b.jpg", "other/f.gif", "sub/c.png", "sub/deeper/e.jpg"}));
    EXPECT_EQ(relative(scanFolderForImages(root.path(), false)), (QStringList{"a.jpg", "b.jpg"}));
    // A trailing separator names the same folder.
    EXPECT_EQ(relative(scanFolderForImages(root.path() + QLatin1Char('/'), false)), (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_TRUE(scanFolderForImages(path(QStringLiteral("missing")), true).isEmpty());
}

TEST_F(FolderPictures, NamesComeInTheInputListsNaturalOrder) {
    // Numbers by value and letters without regard to case, names equal that
    // way by their characters; sub-folders in the same order.
    for (const char* name : {"p10.png", "p2.png", "P1.png", "p11.png", "p007.png", "p7.png", "q.png", "s10/a.png",
                             "s9/a.png"})
        write(QLatin1String(name), "x");
    const QStringList own{"P1.png", "p2.png", "p007.png", "p7.png", "p10.png", "p11.png", "q.png"};
    EXPECT_EQ(relative(scanFolderForImages(root.path(), false)), own);
    EXPECT_EQ(relative(scanFolderForImages(root.path(), true)), own + QStringList({"s9/a.png", "s10/a.png"}));
    EXPECT_EQ(relative(expandInputArguments({root.path()})), own);
}

TEST_F(FolderPictures, LinksNeitherLoopNorRepeat) {
    write(QStringLiteral("a.jpg"), "x");
    write(QStringLiteral("sub/c.png"), "x");
    write(QStringLiteral("elsewhere/d.png"), "x");
    ASSERT_EQ(symlink("..", path(QStringLiteral("sub/up")).toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink(".", path(QStringLiteral("self")).toLocal8Bit().constData()), 0);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("a.jpg")), path(QStringLiteral("b_link.jpg"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere/d.png")), path(QStringLiteral("sub/d_link.png"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("gone.png")), path(QStringLiteral("dangling.png"))));
    // A link beside what it names adds nothing; a link to a file elsewhere
    // is that file; links to folders are not walked.
    EXPECT_EQ(relative(scanFolderForImages(root.path(), true)),
              (QStringList{"a.jpg", "elsewhere/d.png", "sub/c.png"}));
    EXPECT_EQ(relative(scanFolderForImages(path(QStringLiteral("sub")), false)),
              (QStringList{"sub/c.png", "sub/d_link.png"}));
}

TEST_F(FolderPictures, HeadlessArgumentsTakeTheFolderOnlyOneLevelDeep) {
    for (const char* f : {"in/b.png", "in/A.jpg", "in/c.GIF", "in/notes.txt", "in/b.xmp", "in/.hidden.png",
                          "in/sub/deep.png"})
        write(QLatin1String(f), "x");
    QDir().mkpath(path(QStringLiteral("empty")));
    const QStringList got = expandInputArguments({path(QStringLiteral("in")), path(QStringLiteral("nothere.png")),
                                                  path(QStringLiteral("in/sub/deep.png")),
                                                  path(QStringLiteral("empty")), path(QStringLiteral("in/"))});
    const QStringList listing{path(QStringLiteral("in/A.jpg")), path(QStringLiteral("in/b.png")),
                              path(QStringLiteral("in/c.GIF"))};
    const QStringList passedThrough{path(QStringLiteral("nothere.png")), path(QStringLiteral("in/sub/deep.png"))};
    EXPECT_EQ(got, listing + passedThrough + listing);

    // Start-up options among the paths are not inputs.
    EXPECT_EQ(expandInputArguments({path(QStringLiteral("in/b.png")), "-ini", path(QStringLiteral("t.ini")), "-testnew",
                                    "-en", "-noDpiScaling"}),
              QStringList{path(QStringLiteral("in/b.png"))});
}

}  // namespace
