// The window's command-line arguments: a list file, a folder, plain files and
// the output folder option.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "app/ui/mainwindow/startupfiles.h"
#include "gui_fixture.h"

namespace {

using ArgumentsTest = GuiTest;

// Each call parses one argument list afresh against a small real folder tree, and the inputs are
// compared in order as well as by name.
TEST_F(ArgumentsTest, ListFilesFoldersAndTheOutputOption) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("in/sub"));
    const QString a = dir.filePath(QStringLiteral("in/a.png")), b = dir.filePath(QStringLiteral("in/sub/b.png"));
    for (const QString& f : {a, b}) QImage(4, 4, QImage::Format_RGB32).save(f, "PNG");
    // Opening for writing creates the empty file; it is there to be left out when the folder is
    // read.
    QFile(dir.filePath(QStringLiteral("in/notes.txt"))).open(QIODevice::WriteOnly);

    const QString list = dir.filePath(QStringLiteral("list.txt"));
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Three line forms in one list: quoted with CR LF, bare with LF, and an opening quote that is
    // never closed. The third path does not exist and is still expected in the result.
    f.write(QString(QStringLiteral("\"%1\"\r\n%2\n\"%3\n")).arg(a, b, QStringLiteral("/x/y.png")).toUtf8());
    // Closed before parsing so that the text has left the file object's buffer.
    f.close();

    // The list already names `a`, so the separate `a` would show up as a second entry if it were
    // taken too. The output value ends in a stray quote.
    WindowArguments parsed = parseWindowArguments({QLatin1Char('@') + list, a, QStringLiteral("-output=/out/dir\"")});
    EXPECT_EQ(parsed.inputs, (QStringList{a, b, QStringLiteral("/x/y.png")})) << "quotes dropped, other arguments ignored";
    EXPECT_EQ(parsed.outputFolder, QStringLiteral("/out/dir"));

    parsed = parseWindowArguments({dir.filePath(QStringLiteral("in")), QStringLiteral("/elsewhere.png")});
    EXPECT_EQ(parsed.inputs, (QStringList{a, b})) << "a folder gives its images and its sub-folders' only";
    EXPECT_TRUE(parsed.outputFolder.isEmpty());

    parsed = parseWindowArguments({a, QStringLiteral("-output=/o=p")});
    EXPECT_EQ(parsed.inputs, QStringList{a});
    EXPECT_TRUE(parsed.outputFolder.isEmpty()) << "more than one '=' names no folder";

    // Start-up options and the store's path are never inputs, wherever they stand.
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    // The file exists, so its absence from the inputs cannot be put down to a missing file.
    QFile(ini).open(QIODevice::WriteOnly);
    // The last row gives -ini a folder as its value: read as an input, it would yield both a.png
    // and b.png, but only `a` is expected.
    const QStringList options[] = {
        {QStringLiteral("-ini"), ini},
        {QStringLiteral("-INI"), ini, a},
        {a, QStringLiteral("-testnew"), QStringLiteral("-en"), QStringLiteral("-noDpiScaling")},
        {QStringLiteral("-ini"), dir.filePath(QStringLiteral("in")), a},
    };
    // Paired with `options` by index; a new row needs its partner here and a higher loop bound.
    const QList<QStringList> expected = {{}, {a}, {a}, {a}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(parseWindowArguments(options[i]).inputs, expected.at(i)) << options[i].join(' ').toStdString();

    EXPECT_TRUE(parseWindowArguments({QStringLiteral("@/no/such/list")}).inputs.isEmpty());
    EXPECT_TRUE(parseWindowArguments({}).inputs.isEmpty());
}

TEST_F(ArgumentsTest, RemovingAFolderTreeStopsAtWhatItCannotDelete) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("tmp"));
    QDir(root).mkpath(QStringLiteral("a/b"));
    QFile(root + QStringLiteral("/a/b/x.png")).open(QIODevice::WriteOnly);
    // Qt's folder listings omit hidden files unless asked, and one left behind would keep the root
    // from being removed.
    QFile(root + QStringLiteral("/.hidden")).open(QIODevice::WriteOnly);
    const QString outside = dir.filePath(QStringLiteral("keep"));
    QDir(outside).mkpath(QStringLiteral("."));
    QFile(outside + QStringLiteral("/precious.png")).open(QIODevice::WriteOnly);
    // Asserted because without the link the last check would prove nothing.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/link")));
    EXPECT_TRUE(removeFolderRecursively(root));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/precious.png"))) << "a link is never followed";
}

}  // namespace
