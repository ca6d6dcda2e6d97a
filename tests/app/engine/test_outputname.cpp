/*
 * Checks the steps that turn an input path and a name template into an output path: splitting,
 * choosing the folder, letter case, counters, cutting to length and finding a free name. Rules
 * that work on text run through tables of cases, with the input or the mode as the failure
 * message. The functions that rewrite a name change the caller's string in place, so each round
 * starts from a fresh copy. Tests about existing files and links work in a temporary folder that
 * goes away with the test. Folder strings end in '/' wherever a file name is appended straight to
 * them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/engine/outputname.h"
#include "qstring_print.h"

namespace {

// Makes a one-byte file so that a name counts as taken. The ASSERT leaves only this helper when
// the file can't be opened; the calling test is marked failed but goes on.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

}  // namespace

// The last separator ends the folder and the last dot after it begins the extension, so the dot in
// "/x.d/file" gives none, and ".hidden" is all extension with an empty base. Backslashes come out
// as '/'. A missing extension must not leave a dot behind when fileName() joins the parts again.
TEST(OutputName, PathParts) {
    struct Case {
        const char *path, *folder, *base, *ext, *fileName;
    } cases[] = {
        {"C:\\x\\a.b.jpg", "C:/x/", "a.b", "jpg", "a.b.jpg"},
        {"/x/y/", "/x/y/", "", "", ""},
        {"noslash", "", "noslash", "", "noslash"},
        {"/x/.hidden", "/x/", "", "hidden", ".hidden"},
        {"/x.d/file", "/x.d/", "file", "", "file"},
    };
    for (const Case& c : cases) {
        const PathParts p = pathParts(c.path);
        EXPECT_EQ(p.folder, QString(c.folder)) << c.path;
        EXPECT_EQ(p.baseName, QString(c.base)) << c.path;
        EXPECT_EQ(p.extension, QString(c.ext)) << c.path;
        EXPECT_EQ(p.fileName(), QString(c.fileName)) << c.path;
    }
}

// The root is the deepest folder the inputs share, and keepParent lifts it one level: "C:/a/"
// becomes "C:/". Without keepFolder there is no root, whatever keepParent says. A single file has
// nothing to tell apart, so it gets a root only with keepParent: "/a/b/c/pic.jpg" gives "/a/b/".
TEST(OutputName, CommonInputRoot) {
    struct Case {
        QStringList files;
        bool keepFolder, keepParent;
        const char* root;
    } cases[] = {
        {{"C:/a/b/pic.jpg", "C:/a/c/tree.jpg"}, true, false, "C:/a/"},
        {{"C:/a/b/pic.jpg", "C:/a/c/tree.jpg"}, true, true, "C:/"},
        {{"C:/a/b/pic.jpg", "C:/a/c/tree.jpg"}, false, true, ""},
        {{"/home/u/a/x.jpg", "/home/u/b/y.jpg"}, true, false, "/home/u/"},
        {{"/home/u/a/x.jpg", "/home/u/b/y.jpg"}, true, true, "/home/"},
        // "/home/" has no folder above it worth keeping: it stays.
        {{"/home/a/x.jpg", "/home/b/y.jpg"}, true, true, "/home/"},
        // Nothing shared but the file-system root: no root at all.
        {{"/a/x.jpg", "/b/y.jpg"}, true, false, ""},
        // Prefix tests are per folder, not per character.
        {{"/data/ab/x.jpg", "/data/abc/y.jpg"}, true, false, "/data/"},
        {{"/a/b/c/pic.jpg"}, true, true, "/a/b/"},
        {{"/a/b/c/pic.jpg"}, true, false, ""},
        {{"/a/pic.jpg"}, true, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commonInputRoot(c.files, c.keepFolder, c.keepParent), QString(c.root))
            << c.files.join(' ').toStdString();
}

// With a root, the part of the input folder below it is built again under the setting: "C:/a/c/"
// less "C:/" leaves "a/c/", which gives "D:/conv/a/c/". A relative setting is placed under the
// root if there is one, otherwise under the input's own folder. The result ends in '/' even when
// the setting does not.
TEST(OutputName, OutputFolder) {
    struct Case {
        const char *inputFolder, *setting, *root, *out;
    } cases[] = {
        {"C:/a/b/", "", "", "C:/a/b/"},
        {"C:/a/b/", "out", "", "C:/a/b/out/"},
        {"C:/a/b/", "D:/conv", "", "D:/conv/"},
        {"C:/a/b/", "D:/conv", "C:/a/", "D:/conv/b/"},
        {"C:/a/c/", "D:/conv/", "C:/", "D:/conv/a/c/"},
        {"/in/x/y/", "/out", "/in/", "/out/x/y/"},
        {"/in/x/", "sub", "/in/", "/in/sub/x/"},
        // An input outside the root keeps its own folder.
        {"/other/", "sub", "/in/", "/other/"},
        // A relative folder with sub-folders also lies beside each input,
        // never in the working folder.
        {"/in/x/", "out/web", "", "/in/x/out/web/"},
        {"/in/x/", "out/web", "/in/", "/in/out/web/x/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputFolderFor(c.inputFolder, c.setting, c.root), QString(c.out))
            << c.inputFolder << " " << c.setting;
}

// Modes 1 and 2 change name and extension, 3 and 4 the name alone, 5 and 6 the extension alone.
// Mode 7 starts each word with a capital, lowers the rest and lowers the extension; punctuation,
// '_' and a tab begin a new word, but a digit does not, so "2b" stays. Mode 9 leaves both as they
// are.
TEST(OutputName, LetterCase) {
    struct Case {
        int nameCase;
        const char *name, *ext, *outName, *outExt;
    } cases[] = {
        {0, "My Pic", "JpG", "My Pic", "JpG"},
        {1, "My Pic", "JpG", "my pic", "jpg"},
        {2, "My Pic", "JpG", "MY PIC", "JPG"},
        {3, "My Pic", "JpG", "my pic", "JpG"},
        {4, "My Pic", "JpG", "MY PIC", "JpG"},
        {5, "My Pic", "JpG", "My Pic", "jpg"},
        {6, "My Pic", "JpG", "My Pic", "JPG"},
        {7, "my photo(1)", "JPG", "My Photo(1)", "jpg"},
        {7, "hELLO_wORLD.x!y)z\tw 2b", "PNG", "Hello_World.X!Y)Z\tW 2b", "png"},
        {9, "Keep", "Me", "Keep", "Me"},
    };
    for (const Case& c : cases) {
        QString name = c.name, ext = c.ext;
        applyNameCase(nameCaseOf(c.nameCase), name, ext);
        EXPECT_EQ(name, QString(c.outName)) << c.nameCase;
        EXPECT_EQ(ext, QString(c.outExt)) << c.nameCase;
    }
}

TEST(OutputName, CounterRunsPerFolder) {
    QHash<QString, int> counters;
    const QString tmpl = QStringLiteral("img_$$$");
    QStringList names;
    for (const char* folder : {"/a/", "/a/", "/a/", "/b/"}) {
        // The run of '$' is replaced in place, so a name used twice would have no run left to
        // fill.
        QString name = tmpl;
        fillCounterRun(name, tmpl, counters, folder);
        names << name;
    }
    EXPECT_EQ(names, QStringList({"img_001", "img_002", "img_003", "img_001"}));

    // Only the first run counts; a longer number is written whole.
    counters.insert("/c/", 99);
    // The hash holds the last number given out, so 99 leads to 100. The run is one '$' wide: its
    // length is a minimum padded with zeros, never a limit.
    QString name = "x$y$$";
    fillCounterRun(name, "x$y$$", counters, "/c/");
    EXPECT_EQ(name, QStringLiteral("x100y$$"));
    // A '$' that came from the file name alone, not the template, stays.
    name = "price$";
    fillCounterRun(name, "{Filename}", counters, "/c/");
    EXPECT_EQ(name, QStringLiteral("price$"));
}

TEST(OutputName, UniqueNamesSkipExistingAndPlanned) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    touch(folder + "photo_1.png");
    // Names promised to other outputs but not yet on disk; without them two outputs could be given
    // the same path.
    PlannedNames planned;
    planned.insert(folder + "photo_2.png", true);
    // The search starts at _1, which is on disk, passes _2, which is planned, and takes _3.
    EXPECT_EQ(uniqueFileName(folder, "photo", "png", planned), folder + "photo_3.png");

    PathParts parts{folder, "pic", "jpg"};
    // Here the bare suffix is tried first, and a two-digit number is added only when that name is
    // taken.
    EXPECT_EQ(uniqueSuffixedPath(parts, "_s"), folder + "pic_s.jpg");
    touch(folder + "pic_s.jpg");
    touch(folder + "pic_s_01.jpg");
    EXPECT_EQ(uniqueSuffixedPath(parts, "_s"), folder + "pic_s_02.jpg");
}

// The numbers 1 to 9998 are all planned, and the search ends there instead of offering 9999. An
// empty string is the only sign that no name is free, so a caller has to test for it before
// writing.
TEST(OutputName, UniqueFileNameGivesUpRatherThanReuse) {
    PlannedNames planned;
    for (int i = 1; i < 9999; ++i) planned.insert(QStringLiteral("/f/a_%1.png").arg(i), true);
    EXPECT_TRUE(uniqueFileName("/f/", "a", "png", planned).isEmpty());
}

// Names are counted in UTF-8 bytes and cut between characters.
TEST(OutputName, LongNamesFitTheFileSystem) {
    const QString e(QChar(0xE9));                                // 2 bytes
    const QString snow(QChar(0x2603));                           // 3 bytes
    const QString clef = QString::fromUcs4(U"\U0001D11E", 1);  // 4 bytes, two UTF-16 units
    struct Case {
        QString base, tail;
        bool cut;
    } cases[] = {
        {"short", ".png", false},
        {QString(251, 'a'), ".png", false},  // exactly 255
        {QString(252, 'a'), ".png", true},
        {e.repeated(200), ".jpg", true},
        {snow.repeated(100), "_12.tif", true},
        {clef.repeated(70), ".png", true},
        {QString(300, 'b'), "", true},
    };
    for (const Case& c : cases) {
        // The tail counts towards the limit but is never cut. The 200 two-byte letters with ".jpg"
        // are only 204 characters yet 404 bytes, so a check by characters would let them through.
        const QString fitted = fitName(c.base, c.tail);
        const QByteArray bytes = (fitted + c.tail).toUtf8();
        EXPECT_LE(bytes.size(), kNameMaxBytes) << c.base.size();
        // Half of a surrogate pair does not survive the trip through UTF-8, so a cut inside the
        // four-byte character would make the two sides differ.
        EXPECT_EQ(QString::fromUtf8(bytes), fitted + c.tail) << "a character was split";
        if (!c.cut) {
            EXPECT_EQ(fitted, c.base);
            continue;
        }
        // Whole characters of the base, a mark, and little room left over.
        const int mark = fitted.lastIndexOf(QLatin1Char('~'));
        // Stops here if no character of the base was kept, as the prefix test below would then
        // prove nothing.
        ASSERT_GT(mark, 0) << fitted.toStdString();
        EXPECT_TRUE(c.base.startsWith(fitted.left(mark)));
        // A four-byte character that no longer fits can leave up to three bytes unused, so with a
        // limit of 255 a cut name has at least 252.
        EXPECT_GT(bytes.size(), kNameMaxBytes - 4);
        // The mark depends on the whole base: a change past the cut shows.
        EXPECT_NE(fitName(c.base + QLatin1Char('x'), c.tail), fitted);
        // The same base and tail must give the same cut each time, or a name worked out twice
        // would not match itself.
        EXPECT_EQ(fitName(c.base, c.tail), fitted);
    }
}

TEST(OutputName, FreeNamesOfLongBasesFitToo) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    const QString base(260, QLatin1Char('n'));
    const QString first = uniqueFileName(folder, base, "png", PlannedNames());
    EXPECT_TRUE(first.endsWith(QStringLiteral("_1.png")));
    // The limit holds for one name, not for the whole path, so the folder is taken off before
    // counting.
    EXPECT_LE(first.mid(folder.size()).toUtf8().size(), kNameMaxBytes);
    touch(first);
    // The number belongs to the tail and survives the cut; if it were cut off with the base, every
    // try would give the same taken name.
    EXPECT_TRUE(uniqueFileName(folder, base, "png", PlannedNames()).endsWith(QStringLiteral("_2.png")));
    const PathParts parts{folder, base, "png"};
    const QString suffixed = uniqueSuffixedPath(parts, "_s");
    EXPECT_TRUE(suffixed.endsWith(QStringLiteral("_s.png")));
    touch(suffixed);
    const QString tie = uniqueSuffixedPath(parts, "_s");
    EXPECT_TRUE(tie.endsWith(QStringLiteral("_s_01.png"))) << tie.toStdString();
    EXPECT_LE(tie.mid(folder.size()).toUtf8().size(), kNameMaxBytes);
    // A template folder too long for a name is cut the same way.
    QString sub, name;
    splitTemplateFolders(base + QStringLiteral("/file"), sub, name);
    EXPECT_EQ(sub, fitName(base, QString()) + QLatin1Char('/'));
}

// The text after the last '/' is the name and is left as it stands. Among the folders before it,
// empty parts, "." and ".." are dropped, not resolved: in "/abs//./p/../q" the ".." does not take
// "p" away, which gives "abs/p/". The folder part is therefore always relative.
TEST(OutputName, TemplateFoldersCannotClimb) {
    struct Case {
        const char *expanded, *sub, *name;
    } cases[] = {
        {"a/b/c", "a/b/", "c"},
        {"../../etc/passwd", "etc/", "passwd"},
        // A backslash in the expanded name is the template's literal one.
        {"..\\..\\x", "", "..\\..\\x"},
        {"/abs//./p/../q", "abs/p/", "q"},
        {"plain", "", "plain"},
        {"dir/..", "dir/", ".."},
    };
    for (const Case& c : cases) {
        QString sub, name;
        splitTemplateFolders(c.expanded, sub, name);
        EXPECT_EQ(sub, QString(c.sub)) << c.expanded;
        EXPECT_EQ(name, QString(c.name)) << c.expanded;
    }
}

// Works on the template before its placeholders are filled in; splitting comes after. A backslash
// before '#' or another backslash is an escape and stays, as does one inside braces. Pairs are
// read from the left, so of three in a row the first two stay and the third becomes '/'. The
// literals here write each backslash twice.
TEST(OutputName, TemplateBackslashesSeparateFoldersUnlessEscaped) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"sub\\{Filename}", "sub/{Filename}"},
        {"a\\#b", "a\\#b"},
        {"a\\\\b", "a\\\\b"},
        {"a\\\\\\b", "a\\\\/b"},
        {"{Filename [~_~\\]}\\x", "{Filename [~_~\\]}/x"},
        {"end\\", "end/"},
        {"plain/{Filename}", "plain/{Filename}"},
    };
    for (const Case& c : cases) EXPECT_EQ(templateWithSlashes(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST(OutputName, PathInsideFolder) {
    QTemporaryDir dir, other;
    const QString base = dir.path();
    ASSERT_TRUE(QDir(base).mkpath("sub"));
    EXPECT_TRUE(isPathInside(base + "/sub/a.png", base));
    // Neither the file nor its folder has to exist yet, and a slash at the end of the base makes
    // no difference.
    EXPECT_TRUE(isPathInside(base + "/new/a.png", base + "/"));
    EXPECT_FALSE(isPathInside(base + "/../a.png", base));
    // The base is only a text prefix here: the folder next to it has a longer name.
    EXPECT_FALSE(isPathInside(base + "x/a.png", base));
    EXPECT_FALSE(isPathInside(base, base));
    // A link planted inside the folder does not carry a name out of it.
    ASSERT_TRUE(QFile::link(other.path(), base + "/link"));
    EXPECT_FALSE(isPathInside(base + "/link/a.png", base));
}

TEST(OutputName, SameFileByIdentityNotByName) {
    QTemporaryDir dir;
    const QString a = dir.path() + "/a.jpg", upper = dir.path() + "/A.JPG";
    touch(a);
    EXPECT_TRUE(isSameFile(a, dir.path() + "/./a.jpg"));
    // Expects a file system that tells case apart: the upper-case name does not exist yet, and
    // once made it is a second file.
    EXPECT_FALSE(isSameFile(a, upper));
    touch(upper);
    EXPECT_FALSE(isSameFile(a, upper));
    ASSERT_TRUE(QFile::link(a, dir.path() + "/l.jpg"));
    EXPECT_TRUE(isSameFile(a, dir.path() + "/l.jpg"));
    // Neither path exists, so there is no identity to compare and equal paths count as the same
    // file.
    EXPECT_TRUE(isSameFile(dir.path() + "/none.jpg", dir.path() + "/none.jpg"));
}

// True means the name can be built without opening the picture. A placeholder has to match a known
// one exactly, so an added space or a date format is enough for false, and a single unknown one
// decides for the whole template. A name runs to the first closing brace: "{Size{Filename}" is one
// unknown placeholder.
TEST(OutputName, EarlySkipPlaceholders) {
    struct Case {
        const char* tmpl;
        bool onlyFacts;
    } cases[] = {
        {"", true},
        {"fixed_$$", true},
        {"x_{Filename}", true},
        {"{Filename With Ext}{Modified Date}{Creation Date}{Size}{Size KB}", true},
        {"{Filename}_{Width}", false},
        {"{Filename }", false},
        {"{Modified Date [Y]}", false},
        // A brace left open names nothing; one opened inside a name is part of it.
        {"{Filename}_{Width", true},
        {"{Size{Filename}", false},
        {"}{Filename}{", true},
    };
    for (const Case& c : cases) EXPECT_EQ(templateNeedsOnlyFileFacts(c.tmpl), c.onlyFacts) << c.tmpl;
}
