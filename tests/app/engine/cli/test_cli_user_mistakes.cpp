// The real program meeting what users write: misspelt options, output folders
// given relative or with "~" and "$", format names that are file extensions,
// name-template escapes, old plain-text scripts, and a file whose XMP packet
// does not parse.
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include "cli_fixture.h"

namespace {

// A 16x16 grey PPM: readable everywhere, no outside tool needed.
QByteArray greySquarePpm() { return "P6\n16 16\n255\n" + QByteArray(16 * 16 * 3, '\x60'); }

class UserMistakeTest : public ScriptTest {
protected:
    QString preset(const QByteArray& chain, const QByteArray& output) {
        return writeFile(QStringLiteral("p.qvb"), "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"p\">\n" +
                                                      chain + "\n<Output " + output +
                                                      "><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n");
    }
    // Every file below the folder, relative to it, sorted.
    QStringList filesBelow(const QString& rel) const {
        QStringList out;
        const QString base = path(rel);
        QDirIterator it(base, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next().mid(base.size() + 1);
        out.sort();
        return out;
    }
    // The program run from the working folder wd/ with HOME at home/.
    ProgramRun runIn(const QStringList& arguments) {
        QDir().mkpath(path(QStringLiteral("wd")));
        QDir().mkpath(path(QStringLiteral("home")));
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("BRIMSEL_T_OUT"), path(QStringLiteral("var")));
        env.insert(QStringLiteral("BRIMSEL_T_SUB"), QStringLiteral("sub"));
        env.remove(QStringLiteral("BRIMSEL_T_NOPE"));
        return runProgram(arguments, env, path(QStringLiteral("wd")));
    }
};

}  // namespace

TEST_F(UserMistakeTest, UnknownOptionsAreRefusedWithTheUsageBeforeAnyDisplay) {
    writeFile(QStringLiteral("in.ppm"), greySquarePpm());
    const QString script = preset("", "folder=\"" + path(QStringLiteral("out")).toUtf8() + "\" format=\"PNG\"");
    const QString input = path(QStringLiteral("in.ppm"));
    // The environment has no display: a window start would abort inside Qt.
    const struct {
        QStringList arguments;
        const char* named;
    } cases[] = {
        {{QStringLiteral("--cli"), script, input}, "--cli"},
        {{QStringLiteral("-clii"), script, input}, "-clii"},
        {{QStringLiteral("-CLI"), script, input}, "-CLI"},
        {{input, QStringLiteral("-cli"), script}, "-cli"},
        {{QStringLiteral("-cli"), script, QStringLiteral("-x"), input}, "-x"},
        {{QStringLiteral("-ini"), path(QStringLiteral("t.ini")), QStringLiteral("--verbose")}, "--verbose"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = runProgram(c.arguments);
        EXPECT_TRUE(r.ran) << r.err.toStdString();
        EXPECT_EQ(r.status, 2) << c.named << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Unknown option: %1\n").arg(QLatin1String(c.named))))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Usage: brimsel"))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
    // Options we know, and an input after "--" that looks like one, still run.
    writeFile(QStringLiteral("-dash.ppm"), greySquarePpm());
    const ProgramRun r = runProgram({QStringLiteral("-cli"), script, QStringLiteral("-en"), QStringLiteral("-ini"),
                                     path(QStringLiteral("t.ini")), QStringLiteral("--"), path(QStringLiteral("-dash.ppm"))});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/-dash.png"))));
}

TEST_F(UserMistakeTest, OutputFoldersMeanOneThingAndAreNeverMadeLiterally) {
    QDir().mkpath(path(QStringLiteral("in/a")));
    writeFile(QStringLiteral("in/a/p.ppm"), greySquarePpm());
    const struct {
        const char* folder;
        int status;
        const char* made;     // relative to the test folder, or null
        const char* refusal;  // on standard error, or null
    } cases[] = {
        // Relative folders lie beside each input, never in the working folder.
        {"rel", 0, "in/a/rel/p.png", nullptr},
        {"sub/rel2", 0, "in/a/sub/rel2/p.png", nullptr},
        {"sub\\rel3", 0, "in/a/sub/rel3/p.png", nullptr},
        {"~/web", 0, "home/web/p.png", nullptr},
        {"~", 0, "home/p.png", nullptr},
        {"$HOME/x", 0, "home/x/p.png", nullptr},
        {"${BRIMSEL_T_OUT}/y", 0, "var/y/p.png", nullptr},
        {"~nobody/z", 2, nullptr, "another user's home folder"},
        {"$BRIMSEL_T_NOPE/z", 2, nullptr, "BRIMSEL_T_NOPE is not set"},
        // Every %NAME% is expanded; one that is not set is refused as $NAME is.
        {"%BRIMSEL_T_OUT%/%BRIMSEL_T_SUB%", 0, "var/sub/p.png", nullptr},
        {"%BRIMSEL_T_OUT%/%BRIMSEL_T_NOPE%", 2, nullptr, "BRIMSEL_T_NOPE is not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        for (const char* folder : {"home", "var", "wd", "in/a/rel", "in/a/sub"})
            QDir(path(QLatin1String(folder))).removeRecursively();
        const QString script = preset("", "folder=\"" + QByteArray(c.folder) + "\" format=\"PNG\"");
        const ProgramRun r = runIn({QStringLiteral("-cli"), script, path(QStringLiteral("in/a/p.ppm"))});
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        if (c.made) {
            EXPECT_TRUE(QFileInfo::exists(path(QLatin1String(c.made)))) << r.err.toStdString();
        }
        if (c.refusal) {
            EXPECT_TRUE(r.err.contains(QLatin1String(c.refusal))) << r.err.toStdString();
        }
        // Nothing lands in the working folder: no "~", "$HOME" or relative tree there.
        EXPECT_EQ(filesBelow(QStringLiteral("wd")), QStringList()) << r.err.toStdString();
        EXPECT_EQ(QDir(path(QStringLiteral("wd"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST_F(UserMistakeTest, FormatNamesThatAreExtensionsAreAnsweredWithTheNearestNames) {
    writeFile(QStringLiteral("in.ppm"), greySquarePpm());
    const struct {
        const char *format, *answer;
    } cases[] = {
        {"JPG", "unknown output format \"JPG\"; the nearest names it takes: JPEG"},
        {"TIF", "unknown output format \"TIF\"; the nearest names it takes: TIFF"},
        {"tga2", "the nearest names it takes: TGA"},
    };
    for (const auto& c : cases) {
        const QString script =
            preset("", "folder=\"" + path(QStringLiteral("out")).toUtf8() + "\" format=\"" + c.format + "\"");
        const ProgramRun r = runProgram({QStringLiteral("-cli"), script, path(QStringLiteral("in.ppm"))});
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.answer))) << r.err.toStdString();
    }
}

TEST_F(UserMistakeTest, NameTemplateEscapesAndBackslashFolders) {
    QDir().mkpath(path(QStringLiteral("in")));
    writeFile(QStringLiteral("in/p.ppm"), greySquarePpm());
    const struct {
        const char* nameTemplate;  // as the preset's attribute holds it
        const char* made;          // below out/
    } cases[] = {
        {"a\\#b", "a#b.png"},
        {"a\\\\b", "a\\b.png"},
        {"n##_\\##", "n07_#7.png"},
        {"web\\{Filename}", "web/p.png"},
        {"{Filename [~p~q]}", "q.png"},
    };
    for (const auto& c : cases) {
        QDir(path(QStringLiteral("out"))).removeRecursively();
        const QString script = preset("", "folder=\"" + path(QStringLiteral("out")).toUtf8() + "\" filename=\"" +
                                              c.nameTemplate + "\" startIndex=\"7\" format=\"PNG\"");
        const ProgramRun r = runProgram({QStringLiteral("-cli"), script, path(QStringLiteral("in/p.ppm"))});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(filesBelow(QStringLiteral("out")), QStringList{QLatin1String(c.made)}) << c.nameTemplate;
    }
}

TEST_F(UserMistakeTest, PlainTextScriptsSkipRetiredCommandsAndDrawText) {
    QDir().mkpath(path(QStringLiteral("in")));
    writeFile(QStringLiteral("in/p.ppm"), "P6\n96 64\n255\n" + QByteArray(96 * 64 * 3, '\x30'));
    // A plain-text script writes JPEG beside its input; the same chain as a
    // preset, JPEG into xml/, must give the same file.
    const auto sameAsPreset = [this](const QByteArray& script, const QByteArray& element, ProgramRun* r) {
        QFile::remove(path(QStringLiteral("in/p.jpg")));
        QDir(path(QStringLiteral("xml"))).removeRecursively();
        *r = runProgram({QStringLiteral("-cli"), writeFile(QStringLiteral("old.txt"), script),
                         path(QStringLiteral("in/p.ppm"))});
        const ProgramRun x = runProgram(
            {QStringLiteral("-cli"),
             preset(element, "folder=\"" + path(QStringLiteral("xml")).toUtf8() + "\" format=\"JPEG\""),
             path(QStringLiteral("in/p.ppm"))});
        EXPECT_EQ(x.status, 0) << x.err.toStdString();
        // The files differ only in the time stamp of their writing.
        const QImage a(path(QStringLiteral("in/p.jpg"))), b(path(QStringLiteral("xml/p.jpg")));
        return !a.isNull() && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
    };
    // Retired commands are named once each and the rest of the script runs.
    ProgramRun r;
    EXPECT_TRUE(sameAsPreset("clear( 0 0 4 4 255 0 0 )\nswap( bgr )\njpegtrans( 1 )\ndrops( 1 2 3 )\nnegate( )\n",
                             "<Negative/>", &r))
        << r.err.toStdString();
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    for (const char* word : {"clear", "swap", "jpegtrans", "drops"})
        EXPECT_EQ(r.err.count(QStringLiteral("NOT FOUND <%1> \n").arg(QLatin1String(word))), 1) << r.err.toStdString();
    // An empty argument list takes nothing from the next line: the command
    // there runs.
    for (const char* script : {"clear( )\nnegate( )\n", "clear()\nnegate( )\n", "drops( )\nnegate( )\n"}) {
        EXPECT_TRUE(sameAsPreset(script, "<Negative/>", &r)) << script << r.err.toStdString();
        EXPECT_EQ(r.status, 0) << script << r.err.toStdString();
    }

    // The old text command draws what the Text element the window writes
    // draws, whether its size is written negative, as old scripts did, or
    // positive. Keys the old command has no word for hold their start values.
    const QByteArray textElement =
        "<Text text=\"Harbour&#13;at dusk\" position=\"8\" marginX=\"4\" marginY=\"4\" angle=\"0\" "
        "fontName=\"Sans\" fontSize=\"14\" isBold=\"true\" isItalic=\"false\" isUnderline=\"false\" "
        "isStrike=\"false\" align=\"0\" fontUnit=\"0\" antiAlias=\"true\" textColor=\"#ff0000\" "
        "textOpacity=\"100\" fillWidth=\"false\" useBorder=\"false\" borderColor=\"#000000\" "
        "borderOpacity=\"100\" borderSize=\"1\" useFill=\"true\" fillColor=\"#0000ff\" fillOpacity=\"100\" "
        "useOutline=\"false\" outlineColor=\"#000000\" outlineSize=\"0\" useShadow=\"false\" "
        "shadowColor=\"#000000\" shadowOffsetY=\"3\" shadowOffsetX=\"3\" shadowBlur=\"0\"/>";
    for (const char* size : {"-14", "14"}) {
        EXPECT_TRUE(sameAsPreset(QByteArray("text( 255 16711680 Sans ") + size + " 0 1 0 8 4 4 \"Harbour|at dusk\" )\n",
                                 textElement, &r))
            << size << "\n" << r.err.toStdString();
        EXPECT_EQ(r.status, 0) << size << "\n" << r.err.toStdString();
    }
}

TEST_F(UserMistakeTest, XmpActionOnAnUnreadablePacketFailsTheFileAndSaysWhy) {
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick is missing";
    QDir().mkpath(path(QStringLiteral("in")));
    ASSERT_EQ(QProcess::execute(convert, {QStringLiteral("-size"), QStringLiteral("12x12"), QStringLiteral("xc:gray"),
                                          path(QStringLiteral("in/good.jpg"))}),
              0);
    QFile good(path(QStringLiteral("in/good.jpg")));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray jpeg = good.readAll();
    // An XMP segment cut inside its packet.
    const QByteArray packet = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) +
                              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/"
                              "02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/"
                              "elements/1.1/\"><dc:title>cut</dc:ti";
    QByteArray segment("\xFF\xE1", 2);
    segment += char((packet.size() + 2) >> 8);
    segment += char((packet.size() + 2) & 0xFF);
    writeFile(QStringLiteral("in/bad.jpg"), jpeg.left(2) + segment + packet + jpeg.mid(2));

    const QString script = preset("<XMP><keepKeywords>false</keepKeywords><onlyEmpty>false</onlyEmpty><mode>0</mode>"
                                  "<dc_title>{Filename}</dc_title><dc_subject><item>harbour</item><item>dusk</item>"
                                  "</dc_subject></XMP>",
                                  "folder=\"" + path(QStringLiteral("out")).toUtf8() + "\" format=\"JPEG\"");
    const ProgramRun r = runProgram({QStringLiteral("-cli"), script, path(QStringLiteral("in"))});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("The action \"XMP\" failed: the picture's XMP packet cannot be read "
                                              "(XML parsing failure (201))")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(path(QStringLiteral("in/bad.jpg")) + QStringLiteral(" : action failed")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("out/bad.jpg : saved"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("\n201  "))) << "no bare toolkit line\n" << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/bad.jpg"))));
    // The readable file gets its fields, the list as its items.
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty()) return;
    QProcess p;
    p.start(exiftool, {QStringLiteral("-s3"), QStringLiteral("-XMP:Title"), QStringLiteral("-XMP:Subject"),
                       path(QStringLiteral("out/good.jpg"))});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("good\nharbour, dusk\n"));
}

// Folders named alone that hold no pictures are no inputs, like an empty
// list file: nothing runs, and each folder is named.
TEST_F(UserMistakeTest, FoldersWithoutPicturesAreNoInputs) {
    for (const char* folder : {"empty", "notes", "pics"}) QDir().mkpath(path(QLatin1String(folder)));
    writeFile(QStringLiteral("notes/notes.txt"), "not a picture");
    writeFile(QStringLiteral("notes/.hidden.ppm"), greySquarePpm());
    writeFile(QStringLiteral("pics/p.ppm"), greySquarePpm());
    const QString script = preset("", "folder=\"" + path(QStringLiteral("out")).toUtf8() + "\" format=\"PNG\"");
    const struct {
        QStringList folders;
        int status;
        QStringList named;
    } cases[] = {
        {{QStringLiteral("empty")}, 2, {QStringLiteral("empty")}},
        {{QStringLiteral("notes")}, 2, {QStringLiteral("notes")}},
        {{QStringLiteral("empty"), QStringLiteral("notes")}, 2, {QStringLiteral("empty"), QStringLiteral("notes")}},
        {{QStringLiteral("empty"), QStringLiteral("pics")}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folders.join(QLatin1Char(' ')).toStdString());
        QStringList arguments{QStringLiteral("-cli"), script};
        for (const QString& folder : c.folders) arguments << path(folder);
        const ProgramRun r = runProgram(arguments);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        for (const QString& folder : c.named)
            EXPECT_TRUE(r.err.contains(QStringLiteral("The folder holds no pictures to convert: %1\n").arg(path(folder))))
                << r.err.toStdString();
        if (c.status == 2) {
            EXPECT_FALSE(r.err.contains(QStringLiteral("Input files:"))) << r.err.toStdString();
        }
    }
}

// The output folder is tried for real before any input is read: a folder
// that cannot take files (below /proc or /sys, whatever its access bits say)
// refuses the run with the system's reason. The try leaves nothing behind.
TEST_F(UserMistakeTest, AnOutputFolderIsTriedByWritingIntoItBeforeAnyInputIsRead) {
    writeFile(QStringLiteral("in.ppm"), greySquarePpm());
    QDir().mkpath(path(QStringLiteral("again")));
    writeFile(QStringLiteral("again/in.ppm"), greySquarePpm());
    const struct {
        const char* folder;
        const char* said;  // after "The output folder FOLDER cannot be written: "
    } cases[] = {
        {"/proc/brimsel-out", "No such file or directory"},
        {"/proc", "No such file or directory"},
        {"/sys/brimsel-out", nullptr},  // the reason depends on the user
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString script = preset("", "folder=\"" + QByteArray(c.folder) + "\" format=\"PNG\"");
        const ProgramRun r = runProgram({QStringLiteral("-cli"), script, path(QStringLiteral("in.ppm"))});
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        const QString start = QStringLiteral("The output folder %1 cannot be written: ").arg(QLatin1String(c.folder));
        EXPECT_TRUE(r.err.contains(start + QLatin1String(c.said ? c.said : ""))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral(" : loaded"))) << "no input is read";
    }

    // A folder the run would make: made for the try and removed with it when
    // the run is refused for another reason (two inputs, one output).
    const QString deep = path(QStringLiteral("made/deep"));
    const QString script = preset("", "folder=\"" + deep.toUtf8() + "\" format=\"PNG\"");
    ProgramRun r = runProgram({QStringLiteral("-cli"), script, path(QStringLiteral("in.ppm")), path(QStringLiteral("again/in.ppm"))});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("made")))) << r.err.toStdString();
    r = runProgram({QStringLiteral("-cli"), script, path(QStringLiteral("in.ppm"))});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(deep).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("in.png")});
}

// A Film Simulation that names no table takes the first film beside the
// program, as a new panel does; with none there, the preset is refused.
TEST_F(UserMistakeTest, AFilmSimulationWithoutItsTableTakesTheFirstFilm) {
    writeFile(QStringLiteral("in.ppm"), greySquarePpm());
    const QString films = path(QStringLiteral("app/AddOn/clut"));
    ASSERT_TRUE(QDir().mkpath(films));
    const struct {
        const char* name;
        QRgb colour;
    } tables[] = {{"lookup_B.png", qRgb(0, 200, 0)}, {"lookup_a.png", qRgb(200, 0, 0)}, {"lookup_0.thumb.png", qRgb(0, 0, 200)},
                  {"lookup_0.PNG", qRgb(0, 0, 200)}};
    for (const auto& t : tables) {
        QImage table(512, 512, QImage::Format_RGB32);
        table.fill(t.colour);
        ASSERT_TRUE(table.save(films + QLatin1Char('/') + QLatin1String(t.name), "PNG"));
    }
    const QString script = preset("<Film_Simulation intensity=\"100\"/>",
                                  "folder=\"" + path(QStringLiteral("out")).toUtf8() + "\" format=\"PNG\"");
    ProgramRun r = runProgram({QStringLiteral("-cli"), script, path(QStringLiteral("in.ppm"))});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QImage(path(QStringLiteral("out/in.png"))).pixel(3, 3), qRgb(200, 0, 0)) << "lookup_a.png, in name order";

    QDir(films).removeRecursively();
    r = runProgram({QStringLiteral("-cli"), script, path(QStringLiteral("in.ppm"))});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("no file is chosen"))) << r.err.toStdString();
}
