// What the headless batch says when it refuses: every refusal names its
// reason, format options are checked like action parameters, and the
// information options need no display.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "cli_fixture.h"

#include "app/engine/scriptfile.h"
#include "app/core/settings/knownformats.h"
#include "app/engine/scriptoptions.h"
#include "lib/quarnelix/quarnelix.h"

namespace {
// Runs the command-line program on small generated inputs and checks its exit status, its error
// text and the files left in out/, and in places calls the script loader and the attribute checks
// directly. Tables pair a damaged preset or input with the words expected, an empty expectation
// meaning it is accepted. Status 2 stands for a batch refused before conversion, 1 for a batch
// that ran with a failed input, 0 for success, skips included. Scripts and pictures are written
// under the fixture's folder, often under a reused name, so a run has to finish before the next
// case overwrites its script.
class CliReasonTest : public ScriptTest {
protected:
    // Waits through the fixture's runner with no time limit of its own. Tests that hand the
    // program a pipe start a QProcess themselves, so that a hang ends as a failure.
    ProgramRun run(const QStringList& arguments) { return runProgram(arguments); }
    // The header promises 4 x 4 pixels of three bytes, and exactly 48 bytes follow, so the picture
    // is complete. A second call writes the same a.ppm again and returns the same path.
    QString input() { return writeFile(QStringLiteral("a.ppm"), "P6\n4 4\n255\n" + QByteArray(4 * 4 * 3, '\x40')); }
    // A preset writing PNG into out/ with the given elements inside Output.
    QByteArray preset(const QByteArray& formatElements, const QByteArray& format = "PNG") {
        // Actions are not a parameter: tests that need one replace "<Output" with the action
        // followed by "<Output". That hits a single place, because the closing tag reads
        // "</Output" and does not match. The folder is absolute, so the result does not depend on
        // the program's working directory.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
               "<Output folder=\"" + path(QStringLiteral("out")).toUtf8() + "\" filename=\"{Filename}\" format=\"" +
               format + "\"><Options overwrite=\"0\"/>" + formatElements + "</Output>\n</Tarvel_script>\n";
    }
};

// A 24-bit BMP header claiming a width of 0: its reader refuses it with a message.
QByteArray zeroWidthBmp() {
    // 58 bytes are the 14-byte file header, the 40-byte info header and one row of a single 24-bit
    // pixel, three bytes padded to four. Apart from the width the header is consistent, so a
    // refusal can be laid to the width.
    QByteArray b(58, '\0');
    auto le32 = [&b](int at, quint32 v) {
        // BMP numbers are stored lowest byte first, and shifting does this whatever the byte order
        // of the machine: 58 is 0x3a and becomes 3a 00 00 00 at the offset given.
        for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, 58);
    // The pixels start right after both headers, 14 + 40 = 54.
    le32(10, 54);
    le32(14, 40);
    // The buffer is already zero here. The write is kept so that the field under test stands among
    // the others and can be changed in one place.
    le32(18, 0);  // width
    le32(22, 1);  // height
    b[26] = 1;    // planes
    b[28] = 24;   // bits
    return b;
}
}  // namespace

// A script can fail at several stages, from its raw bytes through its encoding and XML to its
// commands, and the message has to come from the right one. The picture handed over is good, so
// status 2 can only be due to the script.
TEST_F(CliReasonTest, UnusableScriptsSayWhy) {
    // The length is passed because the data holds zero bytes. Without it QByteArray would stop at
    // the first one and keep four bytes.
    const QByteArray jpegHead("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    QByteArray random;
    // Not random at all, so a failure repeats. 73 is odd, hence the 256 steps visit each byte
    // value exactly once, zero and the control characters among them: 41, 114, 187, 4 and so on.
    for (int i = 0; i < 256; ++i) random += char((i * 73 + 41) & 0xff);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"empty", "", "empty file"},
        {"blank", " \n\t\n", "empty file"},
        {"jpeg", jpegHead, "not a script: binary data"},
        {"random", random, "not a script: binary data"},
        {"latin1", "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"caf\xe9\"/>", "not UTF-8 at byte 59"},
        {"overlong", "<Tarvel_script version=\"1.0\" name=\"\xc0\xaf\"/>", "not UTF-8 at byte 35"},
        {"deep",
         "<Tarvel_script version=\"1.0\">" + QByteArray("<a>").repeated(100) + QByteArray("</a>").repeated(100) +
             "<Output/></Tarvel_script>",
         "nesting deeper than 64"},
        {"entities",
         "<?xml version=\"1.0\"?><!DOCTYPE t [<!ENTITY a \"xxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<Tarvel_script version=\"1.0\" name=\"&b;\"><Output/></Tarvel_script>",
         "entity declarations are not accepted"},
        {"cut short", "<Tarvel_script version=\"1.0\">\n<Output folder=\"x\"", "malformed XML at line 2, column"},
        {"foreign root", "<?xml version=\"1.0\"?><html><body/></html>", "no <Tarvel_script version=\"1.0\"> element"},
        {"no commands", "hello there\n", "neither XML nor a plain-text script"},
        // A misspelt command is named with its line.
        {"misspelt command", "; resize all\n\nrezise( 1 lanczos 50% 50% 0 1 0 )\n",
         "neither XML nor a plain-text script with a known command: \"rezise\" on line 3 is no command"},
    };
    // Written once, before the loop, since no case is expected to get as far as converting it.
    const QString image = input();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString script = writeFile(QStringLiteral("s.qvb"), c.bytes);
        const ProgramRun r = run({QStringLiteral("-cli"), script, image});
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Script can't be used"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.reason))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));

    // A plain-text script from a DOS editor, ended by Ctrl-Z, is still text.
    QString name;
    QList<FormatSettings> formats;
    ActionParams output, options;
    QStringList problems;
    // Called directly because the program's text would not show how many actions were read. The
    // fixture's catalogue supplies the known commands.
    const QList<ActionInstance> read =
        loadScriptFile(writeFile(QStringLiteral("dos.txt"), "crop( 1 2 3 4 )\r\nnegate( )\r\n\x1a"), &name, catalogue,
                       &formats, &output, &options, &problems);
    // The two commands give two actions. The closing 0x1a may neither count as a third nor turn
    // the text into "binary data", and the carriage returns must not stick to the commands.
    EXPECT_EQ(read.size(), 2);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// What no input can be converted without is looked at once, before any
// input is read, and said with the file and the system's reason.
TEST_F(CliReasonTest, TheBatchsOwnFilesAndFolderAreCheckedBeforeAnyInputIsRead) {
    // A good picture, so that the refusals below cannot come from the input.
    const QString image = input();
    const QString text = writeFile(QStringLiteral("notes.txt"), "not a picture");
    const QString blocker = writeFile(QStringLiteral("blocker"), "a file where a folder would be");
    const QString missing = path(QStringLiteral("none.png"));
    // The tag is derived from the action's display name by the program's own function. The table
    // can then use the name that the message quotes, which may differ from the tag, as "Canvas
    // resize" and Canvas_resize do.
    const auto element = [](const char* action, const QString& attributes) {
        return "<" + actionScriptName(action).toUtf8() + " " + attributes.toUtf8() + "/>";
    };
    // Three cases give a usable output folder and a bad file. The last has no action and a folder
    // below a plain file, so the folder check is met alone. The four differ in the system's reason
    // or the reader's, which shows that the cause is passed on and not replaced by one general
    // sentence.
    const struct {
        const char* name;
        QByteArray action;
        QString folder;
        QString said;
    } cases[] = {
        {"missing watermark",
         element("Watermark", QStringLiteral("filename=\"%1\" opacity=\"100\" no_alpha=\"false\" position=\"8\" "
                                             "delta_x=\"0\" delta_y=\"0\" perc=\"0\" size=\"0\" perc_mode=\"0\"")
                                  .arg(missing)),
         path(QStringLiteral("out")),
         QStringLiteral("The watermark of the action \"Watermark\", %1, cannot be used: No such file or directory. "
                        "Nothing was converted.")
             .arg(missing)},
        {"mask that is no picture",
         element("Add mask", QStringLiteral("filename=\"%1\" usealpha=\"false\" blur=\"false\" stretch=\"true\" "
                                            "opacity=\"100\" color=\"#ff0000\"")
                                 .arg(text)),
         path(QStringLiteral("out")),
         QStringLiteral("The mask of the action \"Add mask\", %1, cannot be used: not a picture the readers take.").arg(text)},
        {"look-up table that is a folder",
         element("Film Simulation", QStringLiteral("clut=\"%1\" intensity=\"100\"").arg(root.path())),
         path(QStringLiteral("out")),
         QStringLiteral("The look-up table of the action \"Film Simulation\", %1, cannot be used: Is a directory.")
             .arg(root.path())},
        {"output folder under a file", QByteArray(), blocker + QStringLiteral("/out"),
         QStringLiteral("The output folder %1/out cannot be written: Not a directory. Nothing was converted.").arg(blocker)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString script = writeFile(
            QStringLiteral("own.qvb"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n" + c.action +
                "\n<Output folder=\"" + c.folder.toUtf8() +
                "\" filename=\"{Filename}\" format=\"PNG\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n");
        const ProgramRun r = run({QStringLiteral("-cli"), script, image});
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
        // " : loaded" is what the program prints for an input it has read. Its absence shows that
        // the check came first, which status 2 alone would not.
        EXPECT_FALSE(r.err.contains(QStringLiteral(" : loaded"))) << "no input is read";
    }
    // The first three cases name out/ as their folder, so this also shows that a refused batch
    // does not create the folder it would have written to.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
}

// A pipe with no writer or a device, named where the preset or a file of the
// chain belongs, is refused at once with what it is. Each run has a time
// limit, so that one that waits on the pipe fails instead of holding the tests.
TEST_F(CliReasonTest, PipesAndDevicesAreRefusedAtOnceWhereThePresetOrAnActionsFileBelongs) {
    const QString image = input();
    const QString fifo = path(QStringLiteral("fifo"));
    // Opening a pipe for reading blocks until somebody opens it for writing, and nobody does here.
    // The test stops if the pipe cannot be made, since a missing file would be refused with other
    // words.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
    // Uses the fixture's environment and waits at most 60 seconds. Callers assert r.ran before the
    // status, because the exit status of a program that never finished says nothing.
    const auto runLimited = [this](const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(programEnvironment());
        p.start(brimselProgram(), arguments);
        return waitForProgram(&p, 60000);
    };
    const QString pipeWords = QStringLiteral("it is a named pipe, not a regular file");
    const QString deviceWords = QStringLiteral("it is a device, not a regular file");

    // The pipe stands in the place of the preset, so the refusal has to come before the program
    // tries to read any text from it.
    ProgramRun r = runLimited({QStringLiteral("-cli"), fifo, image});
    ASSERT_TRUE(r.ran) << r.err.toStdString();
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Script can't be used: %1").arg(fifo))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(pipeWords)) << r.err.toStdString();

    const auto element = [](const char* action, const QString& attributes) {
        return "<" + actionScriptName(action).toUtf8() + " " + attributes.toUtf8() + "/>";
    };
    // The first column is the word the message uses for the file, the second the action's name as
    // quoted there. In the attributes only the file is left open; the other values are valid, so
    // that the file is the one thing to complain about.
    const struct {
        const char* what;
        const char* action;
        const char* attributes;  // %1 the file
    } owners[] = {
        {"watermark", "Watermark",
         "filename=\"%1\" opacity=\"100\" no_alpha=\"false\" position=\"8\" delta_x=\"0\" delta_y=\"0\" "
         "perc=\"0\" size=\"0\" perc_mode=\"0\""},
        {"mask", "Add mask",
         "filename=\"%1\" usealpha=\"false\" blur=\"false\" stretch=\"true\" opacity=\"100\" color=\"#ff0000\""},
        {"look-up table", "Film Simulation", "clut=\"%1\" intensity=\"100\""},
    };
    // The two kinds hang a careless reader in different ways: the pipe blocks on opening, while
    // /dev/zero opens at once and then never ends. Three owners and two places make six runs.
    const struct {
        QString file;
        QString words;
    } places[] = {{fifo, pipeWords}, {QStringLiteral("/dev/zero"), deviceWords}};
    for (const auto& o : owners)
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(o.what) + " " + place.file.toStdString());
            // The action must stand before Output in the script. Replacing the opening tag puts it
            // there, and the same own.qvb is written anew for each pair.
            const QString script =
                writeFile(QStringLiteral("own.qvb"), preset(QByteArray()).replace(
                                                         "<Output", element(o.action, QString::fromLatin1(o.attributes)
                                                                                          .arg(place.file)) +
                                                                        "\n<Output"));
            r = runLimited({QStringLiteral("-cli"), script, image});
            ASSERT_TRUE(r.ran) << r.err.toStdString();
            EXPECT_EQ(r.status, 2) << r.err.toStdString();
            // All four values go into one arg() call, which fills the markers in a single pass. In
            // chained calls a path holding a percent sign and a digit could be taken for a marker.
            EXPECT_TRUE(r.err.contains(QStringLiteral("The %1 of the action \"%2\", %3, cannot be used: %4. "
                                                      "Nothing was converted.")
                                           .arg(QLatin1String(o.what), QLatin1String(o.action), place.file,
                                                place.words)))
                << r.err.toStdString();
        }

    // A colour profile is read page by page: the page fails with the reason.
    const QString icc = writeFile(
        QStringLiteral("icc.qvb"),
        preset(QByteArray()).replace("<Output", element("ICC convert", QStringLiteral("input_profile=\"%1\" "
                                                                                      "output_profile=\"\" rendering=\"1\"")
                                                                           .arg(fifo)) +
                                                    "\n<Output"));
    r = runLimited({QStringLiteral("-cli"), icc, image});
    ASSERT_TRUE(r.ran) << r.err.toStdString();
    // Status 1 and not 2: the batch was accepted and started, and the failure belongs to the page.
    // The pipe must still not hold the run, hence the limited runner here too.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot open the profile \"%1\": %2").arg(fifo, pipeWords)))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/a.png"))));
}

// A page's own messages name the file in the way and the size of what was read.
TEST_F(CliReasonTest, PageLinesNameTheFileInTheWayAndTheSizeOfTheInput) {
    const QString image = input();
    // The size of this text, 115 bytes, differs from that of the decoded picture, where 20 x 10
    // pixels of three bytes would make 600. A line reporting the wrong one of the two would not
    // match.
    const QByteArray svgBytes = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\">"
                                "<rect width=\"20\" height=\"10\" fill=\"#3060c0\"/></svg>\n";
    const QString drawing = writeFile(QStringLiteral("d.svg"), svgBytes);
    // The name template and the overwrite mode are the two things that vary. The runs below show
    // mode 0 writing a result and mode 2 leaving an existing one alone.
    const auto script = [this](const QByteArray& filename, int overwrite) {
        return writeFile(QStringLiteral("p.qvb"),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
                         "<Output folder=\"" + path(QStringLiteral("out")).toUtf8() + "\" filename=\"" + filename +
                             "\" format=\"PNG\"><Options overwrite=\"" + QByteArray::number(overwrite) +
                             "\"/></Output>\n</Tarvel_script>\n");
    };
    // This run also prepares the next ones: it leaves out/a.png, which the skip needs, and the
    // out/ folder into which the blocking file is put. The status is asserted for that reason.
    ProgramRun r = run({QStringLiteral("-cli"), script("{Filename}", 0), image, drawing});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // A drawing is as large as its file.
    EXPECT_TRUE(r.err.contains(QStringLiteral("\t\t%1 Bytes -> ").arg(svgBytes.size()))) << r.err.toStdString();

    // Skipped: the existing result is named.
    r = run({QStringLiteral("-cli"), script("{Filename}", 2), image});
    // A skipped page is not a failure, so the status stays 0.
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(image + QStringLiteral(" : skipped, %1 already exists\n").arg(path(QStringLiteral("out/a.png")))))
        << r.err.toStdString();

    // A sub-folder of the name that a file blocks: the system's reason for the folder.
    writeFile(QStringLiteral("out/sub"), "a file");
    r = run({QStringLiteral("-cli"), script("sub/{Filename}", 0), image});
    // The output folder itself is usable, so the batch starts. Only the sub-folder asked for by
    // the template cannot be made, which fails the page with 1, where a blocked output folder
    // gives 2.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("out/sub/a.png : create error (Not a directory)"))) << r.err.toStdString();
}

// A read-only mount (one of the test's own, in a user and mount namespace)
// is named as such, whether the output folder is on it or a sub-folder of
// the file name template would have to be made there.
TEST_F(CliReasonTest, AReadOnlyMountIsNamedAsTheReason) {
    const QString unshare = QStringLiteral("/usr/bin/unshare");
    const QString mountPoint = path(QStringLiteral("out/ro"));
    // The mount point has to exist before anything can be mounted on it. The batch's output folder
    // and the template's sub-folder are then both placed below it.
    QDir().mkpath(mountPoint);
    // The shell takes the first word after its script as $0, here the mount point, and the rest as
    // the command in "$@". The command runs only if the mount succeeded, and exec puts it in the
    // shell's place, so its exit status comes back unchanged. The mount lives in the new namespace
    // and goes away with it, so nothing has to be unmounted.
    const QStringList mountThen{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("mount -t tmpfs -o ro tmpfs \"$0\" && exec \"$@\""), mountPoint};
    // A trial with a command that does nothing tells whether this machine allows the namespace and
    // the mount. Without it, a refusal by the system would look like a wrong answer from the
    // program.
    if (QProcess::execute(unshare, mountThen + QStringList{QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "unshare cannot make a read-only mount here (user namespaces off)";
    const QString image = input();
    // The same cause is met at two moments: with the output folder on the mount the batch is
    // refused with 2, while a folder that only the template leads to is met when the page is
    // written, and gives 1.
    const struct {
        const char* name;
        QString folder, filename;
        int status;
        QString said;
    } cases[] = {
        {"output folder on the mount", mountPoint + QStringLiteral("/out"), QStringLiteral("{Filename}"), 2,
         QStringLiteral("The output folder %1/out cannot be written: Read-only file system.").arg(mountPoint)},
        {"template folder on the mount", path(QStringLiteral("out")), QStringLiteral("ro/sub/{Filename}"), 1,
         QStringLiteral("%1/sub/a.png : create error (Read-only file system)").arg(mountPoint)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString script = writeFile(
            QStringLiteral("ro.qvb"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n<Output folder=\"" +
                c.folder.toUtf8() + "\" filename=\"" + c.filename.toUtf8() +
                "\" format=\"PNG\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n");
        QProcess p;
        p.setProcessEnvironment(programEnvironment());
        // The program becomes the command at the end of the mount script, so it sees the read-only
        // mount while this process does not.
        p.start(unshare, mountThen + QStringList{brimselProgram(), QStringLiteral("-cli"), script, image});
        const ProgramRun r = waitForProgram(&p, 300000);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
    }
}

TEST_F(CliReasonTest, FormatElementsAreCheckedLikeActions) {
    // Limits are tried right at the edge: quality 101 and level 10 are refused, quality 0 and 100
    // accepted. Refused entries also cover empty and non-numeric values, unknown keys, and an
    // element that names no format.
    const struct {
        QByteArray element;
        const char* problem;  // empty: accepted
    } cases[] = {
        {"<JPEG quality=\"82%\"/>", "<JPEG>: quality=\"82%\" is not a whole number from 0 to 100"},
        {"<JPEG quality=\"abc\"/>", "quality=\"abc\""},
        {"<JPEG quality=\"\"/>", "quality=\"\""},
        {"<JPEG quality=\"101\"/>", "quality=\"101\""},
        {"<PNG level=\"10\"/>", "<PNG>: level=\"10\" is not a whole number from 0 to 9"},
        {"<WEBP qualty=\"20\"/>", "<WEBP>: unknown attribute \"qualty\""},
        {"<JPEG useXYB=\"true\"/>", "unknown attribute \"useXYB\""},
        {"<GIF interlaced=\"perhaps\"/>", "interlaced=\"perhaps\" is not true or false"},
        {"<FOO/>", "unknown format element <FOO>"},
        {"<PPM ascii=\"1\"/>", "<PPM>: unknown attribute \"ascii\" (this format takes none)"},
        // What the window writes is accepted.
        {"<JPEG useJPEGli=\"false\" quality=\"0\" progressive=\"true\" optimizeHuffman=\"true\" rebuildThumb=\"true\" "
         "orgQuality=\"false\" DCTMethod=\"2\" subSampling=\"0\" smoothFactor=\"10\"/>",
         ""},
        {"<JPEGLI useJPEGli=\"true\" quality=\"100\" useXYB=\"false\"/>", ""},
        {"<WEBP method=\"1\" filesize=\"99999999\" preset=\"5\" sharpyuv=\"false\"/>", ""},
        {"<jp2 mode=\"3\" fileSize=\"100\"/>", ""},
        {"<GUETZLI/>", ""},
        {"<FORMATS_SETTINGS keepEXIF=\"true\" keepICC=\"false\" keepIPTC=\"1\" keepXMP=\"0\"/>", ""},
    };
    // Element names are checked against the library's formats.
    libraryInit(1, nullptr, 0);
    // Made after the library is started and deleted before it is shut down. The list holds plain
    // pointers that belong to this test, hence qDeleteAll below.
    QList<ProcessBase*> actions = createActionCatalogue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element.constData());
        QString name;
        QList<FormatSettings> formats;
        ActionParams output, options;
        loadScriptFile(writeFile(QStringLiteral("f.qvb"), preset(c.element)), &name, actions, &formats, &output,
                       &options);
        // One element has to give one entry even when it is unknown or wrong. The reader only
        // collects it, and the judgement comes from the separate check on the next line; the
        // assertion also guards formats[0].
        ASSERT_EQ(formats.size(), 1);
        const QString problem = formatSettingsProblem(formats[0].name, formats[0].params);
        if (*c.problem)
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.problem))) << problem.toStdString();
        else
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
    qDeleteAll(actions);
    libraryExit();

    // Every element the window writes, with the starting write options, passes.
    initImageLibrary(QString(), true);
    const QList<FormatSettingsEntry> written = WriteOptions().toFormatSettings();
    // Without this an empty list would let the loop below pass with nothing checked.
    EXPECT_GT(written.size(), 10);
    for (const FormatSettingsEntry& e : written)
        EXPECT_EQ(formatSettingsProblem(e.name.toUpper(), e.params), QString()) << e.name.toStdString();
    exitImageLibrary();

    // Through the program: a refused value stops everything before any input
    // is read; every problem is listed.
    const QString image = input();
    // Three different mistakes in one preset: a bad value, an unknown key and an unknown element.
    // All must be in the same report, and the WEBP element counts although the batch writes JPEG.
    ProgramRun r = run({QStringLiteral("-cli"),
                        writeFile(QStringLiteral("p.qvb"), preset("<JPEG quality=\"82%\"/><WEBP qualty=\"20\"/><FOO/>",
                                                                  "JPEG")),
                        image});
    EXPECT_EQ(r.status, 2);
    for (const char* part : {"quality=\"82%\"", "qualty", "<FOO>"})
        EXPECT_TRUE(r.err.contains(QLatin1String(part))) << part << "\n" << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
    // The counterpart of the refused run: the same element with 82 in place of 82% converts, so
    // the percent sign was what stopped it.
    r = run({QStringLiteral("-cli"), writeFile(QStringLiteral("p.qvb"), preset("<JPEG quality=\"82\"/>", "JPEG")),
             image});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/a.jpg")))) << r.err.toStdString();
}

// Output's and Options' numbers and switches are checked like the format
// elements': a value no run could honour stops the batch with status 2.
TEST_F(CliReasonTest, OutputNumbersAndSwitchesAreChecked) {
    const QString image = input();
    // Ends with a space and an open tag, so a case can add its attributes directly. The format
    // attribute and the rest follow in the loop.
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
                            "<Output folder=\"" + path(QStringLiteral("out")).toUtf8() + "\" filename=\"{Filename}\" ";
    // Either half may be empty, which leaves the other as the only suspect. The accepted entries
    // take the upper limits, case 7 and overwrite 3, and show that switches may be written as 1
    // and 0 as well as true and false.
    const struct {
        QByteArray outputAttributes, options;
        const char* problem;  // empty: accepted
    } cases[] = {
        {"case=\"9\"", "overwrite=\"0\"", "<Output>: case=\"9\" is not a whole number from 0 to 7"},
        {"startIndex=\"-1\"", "", "<Output>: startIndex=\"-1\""},
        {"", "overwrite=\"7\"", "<Options>: overwrite=\"7\" is not a whole number from 0 to 3"},
        {"", "delOrg=\"perhaps\"", "<Options>: delOrg=\"perhaps\" is not true or false"},
        {"case=\"7\" startIndex=\"9999\"", "overwrite=\"3\" keepMeta=\"true\" multipage=\"false\"", ""},
        // A misspelt key would run with its table value: a misspelt folder
        // with overwrite 0 replaced the originals in place.
        {"folde=\"/out\"", "overwrite=\"0\"", "<Output>: unknown attribute \"folde\" (known: folder, email"},
        {"", "overwirte=\"2\"", "<Options>: unknown attribute \"overwirte\" (known: overwrite, orgDate"},
        {"startIndex=\"1.5\"", "", "<Output>: startIndex=\"1.5\" is not a whole number"},
        {"startIndex=\"1000000000\"", "keepICC=\"1\" delOrg=\"0\" beep=\"true\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        const QByteArray preset = head + c.outputAttributes + " format=\"PNG\"><Options " + c.options +
                                  "/></Output>\n</Tarvel_script>\n";
        // Kept because these attributes decide about overwriting and deleting originals. A refused
        // run must leave the input byte for byte as it was.
        const QByteArray before = bytesOf(image);
        const ProgramRun r = run({QStringLiteral("-cli"), writeFile(QStringLiteral("o.qvb"), preset), image});
        if (*c.problem) {
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.problem))) << r.err.toStdString();
            EXPECT_EQ(bytesOf(image), before) << "the input was touched";
        } else {
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
        }
    }
}

TEST_F(CliReasonTest, ActionAttributesMustBeTakenByTheirAction) {
    // Only the beginning of the list, with no closing bracket, so attributes added after orient do
    // not break the test. A change in the order of the first six does.
    const char* const rotateKeys = "(known: byexif, angle, smooth, crop, color, orient";
    const struct {
        const char* element;
        const char* problem;  // empty: accepted
    } cases[] = {
        {"<Rotate angel=\"90\"/>", "action \"Rotate\": unknown attribute \"angel\" "},
        {"<Rotate angle=\"90\" mode=\"0\"/>", "action \"Rotate\": unknown attribute \"mode\" "},
        // The name is matched exactly, as the reader stores it.
        {"<Rotate Angle=\"90\"/>", "unknown attribute \"Angle\""},
        // An unknown key is named before a value out of range.
        {"<Rotate angle=\"999\" angel=\"90\"/>", "unknown attribute \"angel\""},
        {"<Negative comment=\"x\"/>", "action \"Negative\": unknown attribute \"comment\" (known: active)"},
        // The list's own state keys, which the window writes, on any action.
        {"<Rotate angle=\"90\" active=\"false\" _collapse=\"false\"/>", ""},
        {"<Negative active=\"true\"/>", ""},
        // The fields of the IPTC action are numbered datasets; the curves of the RGB form.
        {"<IPTC-IIM_XMP id_120=\"Caption\" id_5=\"T\" id_100=\"DEU\" mode=\"0\"/>", ""},
        {"<IPTC-IIM_XMP id_256=\"x\"/>", "unknown attribute \"id_256\" (known: keepKeywords, replace, mode"},
        {"<IPTC-IIM_XMP id_0120=\"x\"/>", "the fields are id_1 to id_255"},
        {"<IPTC-IIM_XMP caption=\"x\"/>", "unknown attribute \"caption\""},
        {"<Curves count=\"3\" curve_0=\"0,0,1,1,\" curve_1=\"0,0,1,0.9,\" curve_2=\"0,0.1,1,1,\"/>", ""},
        {"<Curves count=\"3\" curve_3=\"0,0,1,1,\"/>", "unknown attribute \"curve_3\""},
        // Values are still checked once every key is known.
        {"<Rotate angle=\"999\"/>", "angle=\"999\" is not a number from -180 to 180"},
    };
    QList<ProcessBase*> actions = createActionCatalogue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        const QByteArray script = "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n" +
                                  QByteArray(c.element) + "\n<Output/>\n</Tarvel_script>\n";
        QString name;
        QList<FormatSettings> formats;
        ActionParams output, options;
        QStringList problems;
        const QList<ActionInstance> read = loadScriptFile(writeFile(QStringLiteral("a.qvb"), script), &name, actions,
                                                          &formats, &output, &options, &problems);
        // A faulty attribute does not drop the action: it is still read, and the fault is reported
        // beside it in problems. Callers therefore have to look at both.
        EXPECT_EQ(read.size(), 1);
        if (*c.problem) {
            // Exactly one problem, also for the entry with angle 999 and the misspelt angel
            // together: the unknown key is reported and the value out of range is not added to it.
            ASSERT_EQ(problems.size(), 1) << problems.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(problems[0].contains(QLatin1String(c.problem))) << problems[0].toStdString();
            // The list of keys belongs to Rotate and is given for unknown attributes, so other
            // actions are left out, and so is the entry whose key is right and whose value is out
            // of range.
            if (std::strncmp(c.element, "<Rotate", 7) == 0 && std::strstr(c.problem, "unknown")) {
                EXPECT_TRUE(problems[0].contains(QLatin1String(rotateKeys))) << problems[0].toStdString();
            }
        } else {
            EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        }
    }
    qDeleteAll(actions);

    // Through the program: refused before any input is read, with the action,
    // the attribute and the attributes it takes; the state keys run.
    const QString image = input();
    const auto script = [this](const char* element) {
        return "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n" + QByteArray(element) +
               "\n<Output folder=\"" + path(QStringLiteral("out")).toUtf8() +
               "\" filename=\"{Filename}\" format=\"PNG\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n";
    };
    ProgramRun r = run({QStringLiteral("-cli"), writeFile(QStringLiteral("r.qvb"), script("<Rotate angel=\"90\"/>")),
                        image});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Script can't be used"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("action \"Rotate\": unknown attribute \"angel\" ") +
                               QLatin1String(rotateKeys)))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
    // The state keys must pass the program's check too, not just the reader's. The second action
    // is switched off and still has to be accepted.
    r = run({QStringLiteral("-cli"),
             writeFile(QStringLiteral("r.qvb"),
                       script("<Rotate angle=\"90\" _collapse=\"false\"/><Negative active=\"false\"/>")),
             image});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/a.png")))) << r.err.toStdString();
}

TEST_F(CliReasonTest, LoadFailureCarriesTheReadersMessage) {
    // The folder itself is given as the input, so the program has to find both files in it.
    QDir().mkpath(path(QStringLiteral("in")));
    writeFile(QStringLiteral("in/zero.bmp"), zeroWidthBmp());
    writeFile(QStringLiteral("in/good.ppm"), "P6\n2 2\n255\n" + QByteArray(12, '\x20'));
    const ProgramRun r = run({QStringLiteral("-cli"), writeFile(QStringLiteral("p.qvb"), preset("")),
                              path(QStringLiteral("in"))});
    // One bad file is enough for status 1, although the other one is read.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    const QStringList lines = r.err.split(QLatin1Char('\n'));
    // The name is matched together with the separator, so just the file's own report is picked. It
    // must be a single line, which means the reader's message is part of the failure line and not
    // printed apart from it.
    const QStringList zero = lines.filter(QStringLiteral("zero.bmp : "));
    ASSERT_EQ(zero.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(zero[0].contains(QStringLiteral("Bad picture's size"))) << zero[0].toStdString();
    // The good file after it carries nothing of the failed one.
    const QStringList good = lines.filter(QStringLiteral("good.ppm"));
    ASSERT_FALSE(good.isEmpty());
    EXPECT_TRUE(good[0].endsWith(QStringLiteral(": loaded"))) << good[0].toStdString();
}

TEST_F(CliReasonTest, LinksAreRefusedTruncationIsNamedAndNamesCannotStartLines) {
    QDir().mkpath(path(QStringLiteral("in")));
    // The link's target lies outside the input folder and is a perfectly good picture. If the link
    // were followed the conversion would succeed, and out/link.png would show it.
    QDir().mkpath(path(QStringLiteral("private")));
    const QByteArray ppm = "P6\n4 4\n255\n" + QByteArray(4 * 4 * 3, '\x40');
    const QString secret = writeFile(QStringLiteral("private/secret.ppm"), ppm);
    const QString link = path(QStringLiteral("in/link.ppm"));
    ASSERT_TRUE(QFile::link(secret, link));
    // The line breaks are part of the file's name. Printed raw, they would make "DELE keep.txt"
    // and "NOOP .ppm" look like lines of the program's own.
    const QString forged = writeFile(QStringLiteral("in/x\nDELE keep.txt\nNOOP .ppm"), ppm);
    // The picture is 11 bytes of header and 48 of pixels, 59 in all. Half of it is 29, so the
    // header is whole and the pixels break off after 18 bytes.
    const QString half = writeFile(QStringLiteral("in/half.ppm"), ppm.left(ppm.size() / 2));
    const ProgramRun r = run({QStringLiteral("-cli"), writeFile(QStringLiteral("p.qvb"), preset("")), link, forged, half});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    const QStringList lines = r.err.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.filter(link + QStringLiteral(" : open error: link not followed")).size(), 1)
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/link.png")))) << "nothing read through the link";
    // Here the doubled backslash stands for a backslash and the letter n as printed, unlike the
    // real line breaks in the name above.
    const QString escaped = path(QStringLiteral("in/x\\nDELE keep.txt\\nNOOP .ppm"));
    EXPECT_EQ(lines.filter(escaped + QStringLiteral(" 4x4x24 : loaded")).size(), 1) << r.err.toStdString();
    // The text was split at line breaks, so the anchor means the start of a printed line. One
    // unescaped break in the name would be caught.
    EXPECT_TRUE(lines.filter(QRegularExpression(QStringLiteral("^(DELE|NOOP)"))).isEmpty()) << r.err.toStdString();
    // Escaping is for the messages alone. The result on disk takes its name from the input's real
    // one, line breaks included.
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/x\nDELE keep.txt\nNOOP .png")))) << "the name itself is kept";
    EXPECT_EQ(lines.filter(half + QStringLiteral(" : failed: Portable Image : truncated")).size(), 1)
        << r.err.toStdString();
}

TEST_F(CliReasonTest, InputsThatCannotBePicturesSayTrulyWhy) {
    // A 56-byte Photoshop header claiming 10000 x 10000 uncompressed RGB.
    QByteArray psd("8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03", 14);
    // Height and width are four bytes each, highest byte first: 10000 is 2710 in hexadecimal,
    // padded to 00002710 and turned into the bytes 00 00 27 10.
    for (quint32 v : {10000u, 10000u}) psd += QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(8, '0'));
    // Depth 8 and colour mode 3, RGB; then three empty sections of which just the four-byte
    // lengths are present; then compression 0, raw data.
    psd += QByteArray::fromHex("00080003") + QByteArray(12, '\0') + QByteArray(2, '\0');
    // The fields so far take 40 bytes, so 16 are left to stand for pixels where the header
    // promises 10000 x 10000 x 3, or 300,000,000. The shortage has to be noticed from the sizes.
    psd += QByteArray(56 - psd.size(), '\0');
    const QString claim = writeFile(QStringLiteral("claim.psd"), psd);
    const QString fifo = path(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
    const QString device = QStringLiteral("/dev/null");
    // Started by hand for the sake of the 60-second limit: the pipe among the inputs has no writer
    // and would hold a program that opened it for good.
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    p.start(brimselProgram(), {QStringLiteral("-cli"), writeFile(QStringLiteral("p.qvb"), preset("")), claim, fifo, device});
    const ProgramRun r = waitForProgram(&p, 60000);
    ASSERT_TRUE(r.ran) << r.err.toStdString();
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    const QStringList lines = r.err.split(QLatin1Char('\n'));
    const struct {
        QString input;
        const char* said;
    } cases[] = {
        {claim, " : failed: Adobe Photoshop : truncated"},
        {fifo, " : open error: it is a named pipe, not a regular file"},
        {device, " : open error: it is a device, not a regular file"},
    };
    // All three inputs go into one run, so a refused one must not keep those after it from being
    // reported, and each report must appear exactly once.
    for (const auto& c : cases)
        EXPECT_EQ(lines.filter(c.input + QLatin1String(c.said)).size(), 1) << r.err.toStdString();
    EXPECT_TRUE(QDir(path(QStringLiteral("out"))).entryList(QDir::Files).isEmpty());
}

TEST_F(CliReasonTest, InformationOptionsEndOfOptionsAndNoInputs) {
    // No display is set in the program's environment.
    for (const char* option : {"--help", "-h"}) {
        const ProgramRun r = run({QLatin1String(option)});
        EXPECT_EQ(r.status, 0) << option << r.err.toStdString();
        // The help is expected on standard output, since it was asked for. The usage shown after a
        // faulty call, further down, is looked for in the error text.
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: brimsel"))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("-cli SCRIPT @LISTFILE")));
    }
    ProgramRun r = run({QStringLiteral("--version")});
    EXPECT_EQ(r.status, 0);
    // Only the beginning is compared, so a new minor version does not break the test.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Brimsel 1."))) << r.out.toStdString();

    // After "--" a name beginning with '-' is an input.
    const QString script = writeFile(QStringLiteral("p.qvb"), preset(""));
    writeFile(QStringLiteral("-x.ppm"), "P6\n2 2\n255\n" + QByteArray(12, '\x20'));
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    // The input has to be given as a bare name relative to this folder. A full path would begin
    // with a slash, not with a dash, and would not put "--" to the test.
    p.setWorkingDirectory(path(QString()));
    p.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"),
            {QStringLiteral("-cli"), script, QStringLiteral("--"), QStringLiteral("-x.ppm")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/-x.png"))));

    // Nothing to convert is status 2 with the usage, whatever options came along.
    const QString ini = writeFile(QStringLiteral("t.ini"), "[Start]\ndebug=0\n");
    // None of these tails holds an input: the ini file is the value of its option and must not be
    // taken for a picture, a "--" with nothing after it adds none, and the last two are options
    // alone.
    for (const QStringList& tail : {QStringList{QStringLiteral("-ini"), ini}, QStringList{QStringLiteral("--")},
                                    QStringList{QStringLiteral("-en"), QStringLiteral("-testnew")}}) {
        r = run(QStringList{QStringLiteral("-cli"), script} + tail);
        EXPECT_EQ(r.status, 2) << tail.join(QLatin1Char(' ')).toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Usage"))) << r.err.toStdString();
    }
}

TEST_F(CliReasonTest, UnknownPlaceholdersAreNamedOnceAndKeptAsText) {
    // Two inputs and a template naming the placeholder twice make four uses in one run. A message
    // per file or per use would be counted as more than one below.
    QDir().mkpath(path(QStringLiteral("in")));
    for (const char* name : {"in/a.ppm", "in/b.ppm"}) writeFile(QLatin1String(name), "P6\n2 2\n255\n" + QByteArray(12, '\x20'));
    const QByteArray script =
        "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n<Output folder=\"" +
        path(QStringLiteral("out")).toUtf8() +
        "\" filename=\"{Filename}_{Nosuch}_{{x}_{Nosuch}\" format=\"PNG\"><Options overwrite=\"0\"/></Output>\n"
        "</Tarvel_script>\n";
    const ProgramRun r = run({QStringLiteral("-cli"), writeFile(QStringLiteral("p.qvb"), script), path(QStringLiteral("in"))});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("Unknown placeholder {Nosuch}")), 1) << r.err.toStdString();
    // "{{" is an escaped brace, not a placeholder.
    EXPECT_FALSE(r.err.contains(QStringLiteral("placeholder {x}"))) << r.err.toStdString();
    // For a.ppm the template gives a_{Nosuch}_{x}_{Nosuch}: the unknown name stays with its
    // braces, and "{{x}" loses one of its two opening braces.
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/a_{Nosuch}_{x}_{Nosuch}.png")))) << r.err.toStdString();
}

TEST_F(CliReasonTest, XmpKeysMustNameAField) {
    // Fields are child elements whose name joins namespace and field with one underscore, so
    // dc_title means dc.title. A name that cannot be split that way or has an unknown namespace is
    // "no XMP field"; a known namespace with an unknown field gets the other message, which helps
    // to find a typing error.
    const struct {
        const char* fields;
        const char* problem;  // empty: accepted
    } cases[] = {
        {"<dc_title>T</dc_title><photoshop_City>C</photoshop_City><Iptc4xmpCore_Location>L</Iptc4xmpCore_Location>"
         "<fwc_CustomField1>F</fwc_CustomField1>",
         ""},
        {"<dc__title>T</dc__title>", "<dc__title> is no XMP field"},
        {"<dctitle>T</dctitle>", "<dctitle> is no XMP field"},
        {"<nope_title>T</nope_title>", "<nope_title> is no XMP field"},
        {"<dc_>T</dc_>", "<dc_> is no XMP field"},
        // A known namespace with a name the action has no field of: a misspelling.
        {"<dc_titel>T</dc_titel>", "<dc_titel> is no field of the XMP action: dc.titel is not among its fields"},
        {"<photoshop_Cty>C</photoshop_Cty>", "<photoshop_Cty> is no field of the XMP action"},
        // The keywords the window writes, and the options.
        {"<HierarchicalKeyword><item>a</item><item>b</item></HierarchicalKeyword><mode>1</mode>", ""},
        {"<mode>2</mode>", "mode=\"2\" is not a whole number from 0 to 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const QByteArray script = "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n<XMP>" +
                                  QByteArray(c.fields) + "</XMP>\n<Output folder=\"" +
                                  path(QStringLiteral("out")).toUtf8() +
                                  "\" format=\"JPEG\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n";
        // A fresh catalogue for each case, deleted right after the load. The problems are plain
        // strings, so they can still be examined afterwards.
        QList<ProcessBase*> actions = createActionCatalogue();
        QString name;
        QList<FormatSettings> formats;
        ActionParams output, options;
        QStringList problems;
        loadScriptFile(writeFile(QStringLiteral("x.qvb"), script), &name, actions, &formats, &output, &options,
                       &problems);
        qDeleteAll(actions);
        if (*c.problem) {
            ASSERT_EQ(problems.size(), 1) << problems.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(problems[0].contains(QLatin1String(c.problem))) << problems[0].toStdString();
        } else {
            EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        }
    }
    // The same two kinds of mistake through the program, where the message must also name the
    // action. Output has no folder here; the run is expected to stop before one matters.
    const ProgramRun r =
        run({QStringLiteral("-cli"),
             writeFile(QStringLiteral("x.qvb"),
                       "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\"><XMP><dc__title>T</dc__title>"
                       "</XMP><Output/></Tarvel_script>"),
             input()});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("action \"XMP\": <dc__title> is no XMP field"))) << r.err.toStdString();
    const ProgramRun misspelled =
        run({QStringLiteral("-cli"),
             writeFile(QStringLiteral("y.qvb"),
                       "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\"><XMP><dc_titel>T</dc_titel>"
                       "</XMP><Output/></Tarvel_script>"),
             input()});
    EXPECT_EQ(misspelled.status, 2) << misspelled.err.toStdString();
    EXPECT_TRUE(misspelled.err.contains(QStringLiteral("action \"XMP\": <dc_titel> is no field of the XMP action")))
        << misspelled.err.toStdString();
}

// Keeps the documentation and the program in step: the examples are taken out of the reference as
// text, checked together by the reader, and a selection is then run on a picture.
TEST_F(CliReasonTest, ReferenceExamplesRunWithoutMissingParameters) {
    QFile f(QStringLiteral(BRIMSEL_SOURCE_DIR "/docs/reference.md"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString reference = QString::fromUtf8(f.readAll());
    const int from = reference.indexOf(QStringLiteral("### Every action"));
    const int to = reference.indexOf(QStringLiteral("### Format elements"));
    // A heading that was renamed or moved would give -1 or a wrong order. The test stops here and
    // does not go on with an empty or wrong stretch of text.
    ASSERT_TRUE(from >= 0 && to > from);
    // The hand-written examples of the most used actions come before the reference.
    const int handFrom = reference.indexOf(QStringLiteral("### Actions"));
    ASSERT_TRUE(handFrom >= 0 && handFrom < from);
    QStringList handExamples;
    // An example starts with exactly six spaces and a tag. Lines indented by eight or more are its
    // continuation, so an element spread over several lines is taken as one.
    const QRegularExpression handElement(QStringLiteral("(?m)^(      <[A-Za-z][^\n]*(?:\n {8,}[^\n]*)*)$"));
    for (auto it = handElement.globalMatch(reference.mid(handFrom, from - handFrom)); it.hasNext();)
        handExamples << it.next().captured(1);
    EXPECT_GE(handExamples.size(), 6);
    // The hand-written examples have to be collected before this, because the cut shifts all
    // positions and from, to and handFrom no longer fit the text.
    reference = reference.mid(from, to - from);
    // The example of each action: an indented element after a blank line.
    QStringList examples;
    // Unlike the pattern above, this one asks for a blank line before the element, so an indented
    // element directly below other text is not counted.
    const QRegularExpression element(QStringLiteral("\n\n(      <[A-Za-z][^\n]*(?:\n {8,}[^\n]*)*)\n"));
    for (auto it = element.globalMatch(reference); it.hasNext();) examples << it.next().captured(1);
    // One example for each action of the catalogue: an action added without an example in the
    // reference fails here.
    ASSERT_EQ(examples.size(), kActionCatalogueSize);
    {
        // Every example, as one preset, passes the reader's key and value checks.
        const QByteArray all = "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"a\">\n" +
                               (examples + handExamples).join(QLatin1Char('\n')).toUtf8() +
                               "\n<Output/>\n</Tarvel_script>\n";
        QList<ProcessBase*> actions = createActionCatalogue();
        QString name;
        QList<FormatSettings> formats;
        ActionParams output, options;
        QStringList problems;
        const QList<ActionInstance> read = loadScriptFile(writeFile(QStringLiteral("all.qvb"), all), &name, actions,
                                                          &formats, &output, &options, &problems);
        qDeleteAll(actions);
        // Each example must be read as one action. An element the reader did not recognise would
        // show up as a missing one.
        EXPECT_EQ(read.size(), kActionCatalogueSize + handExamples.size());
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    }
    const QString image = input();
    // Ten actions spread over the table, each as a preset written from the
    // reference alone; and Border and Canvas resize, whose presets once lacked keys.
    QStringList chosen;
    // Takes the examples at 4, 14, 24 up to 94, which makes ten as long as the catalogue has from
    // 95 to 104 actions. Outside that range the count of 12 asserted below has to change with it.
    for (int i = 4; i < examples.size(); i += 10) chosen << examples[i];
    for (const QString& e : qAsConst(examples))
        if (e.startsWith(QLatin1String("      <Border ")) || e.startsWith(QLatin1String("      <Canvas_resize ")))
            chosen << e;
    ASSERT_EQ(chosen.size(), 12);
    for (const QString& example : qAsConst(chosen)) {
        SCOPED_TRACE(example.toStdString());
        // Clears the result of the previous example, so no run meets files left by another.
        QDir(path(QStringLiteral("out"))).removeRecursively();
        const QByteArray script = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"r\">\n" +
                                  example.toUtf8() + "\n<Output folder=\"" + path(QStringLiteral("out")).toUtf8() +
                                  "\" filename=\"{Filename}\" format=\"PNG\"><Options overwrite=\"0\"/></Output>\n"
                                  "</Tarvel_script>\n";
        const ProgramRun r = run({QStringLiteral("-cli"), writeFile(QStringLiteral("r.qvb"), script), image});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        // Checked besides the status, so a run that succeeds but still mentions PARAMS in its
        // messages does not pass.
        EXPECT_FALSE(r.err.contains(QStringLiteral("PARAMS"))) << r.err.toStdString();
    }
}

// An action that cannot do what a valid preset asks of a picture names the
// cause, not a guess at memory or settings.
TEST_F(CliReasonTest, RefusedActionsNameTheirCause) {
    // The expected texts below are worked out from these 80 x 60 pixels, so a change of the size
    // has to be carried into them.
    const QString picture = writeFile(QStringLiteral("p.ppm"), "P6\n80 60\n255\n" + QByteArray(80 * 60 * 3, '\x60'));
    // A mark one pixel wide and very tall: at the picture's width it would be taller than any picture may be.
    const QString mark = writeFile(QStringLiteral("mark.ppm"), "P6\n1 20000\n255\n" + QByteArray(20000 * 3, '\x10'));
    // The side limit is the program's setting: the lines are checked up to it.
    const QString cap = QStringLiteral("over the size limit of ");
    // The sizes can be checked by hand. Three border frames of 1048576 on both sides add 6291456,
    // so 80 x 60 becomes 6291536 x 6291516. The relative canvas takes 80 from a width of 80 and
    // leaves 0. The mark, scaled from 1 to 80 pixels wide, grows from 20000 to 1600000 high.
    const struct {
        const char* action;
        QByteArray element;
        QString reason;
    } cases[] = {
        {"Crop", "<Crop method=\"0\" value_1=\"100\" value_2=\"100\" value_3=\"10\" value_4=\"10\"/>",
         QStringLiteral("the rectangle lies outside the 80x60 picture")},
        // A width of 0 is no matter of position.
        {"Crop", "<Crop method=\"0\" value_1=\"10\" value_2=\"10\" value_3=\"0\" value_4=\"20\"/>",
         QStringLiteral("a rectangle 0 pixels wide and 20 high keeps nothing: width and height are 1 or more")},
        {"Crop", "<Crop method=\"1\" value_1=\"0\" value_2=\"0\" value_3=\"50\" value_4=\"40\"/>",
         QStringLiteral("the margins leave nothing of the 80x60 picture")},
        {"Resize", "<Resize mode=\"0\" unit=\"1\" width=\"0.4\" height=\"0.4\" ratio=\"false\"/>",
         QStringLiteral("the result would be 0x0 pixels, less than one pixel a side")},
        {"Resize", "<Resize mode=\"0\" unit=\"3\" width=\"99999\" height=\"99999\" ratio=\"false\"/>",
         QStringLiteral("the result would be 2834617x2834617 pixels, ") + cap},
        {"Canvas resize", "<Canvas_resize mode=\"0\" unit=\"0\" width=\"-80\" height=\"0\" relative=\"true\"/>",
         QStringLiteral("the result would be 0x60 pixels, less than one pixel a side")},
        {"Border",
         "<Border frame1_width=\"1048576\" frame2_width=\"1048576\" frame3_width=\"1048576\" shadow_radius=\"0\" "
         "enlarge=\"true\"/>",
         QStringLiteral("the result would be 6291536x6291516 pixels, ") + cap},
        {"Watermark", "<Watermark filename=\"" + mark.toUtf8() + "\" size=\"3\" perc=\"100\" perc_mode=\"2\"/>",
         QStringLiteral("at 100% of 80 pixels, the watermark would be 80x1600000 pixels, ") + cap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element.constData());
        QDir(path(QStringLiteral("out"))).removeRecursively();
        const QByteArray script = preset(QByteArray()).replace("<Output", c.element + "\n<Output");
        const ProgramRun r = run({QStringLiteral("-cli"), writeFile(QStringLiteral("refused.qvb"), script), picture});
        // The presets are valid in themselves and fail only on this picture, so the batch starts
        // and the result is 1, not 2.
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        // When the reason is complete, a line break must follow it, which proves that nothing is
        // added after the cause. Where it ends in the size limit, the number comes next, so no
        // break is asked for.
        EXPECT_TRUE(r.err.contains(picture + QStringLiteral(" : The action \"%1\" failed: ").arg(QLatin1String(c.action)) +
                                   c.reason + (c.reason.endsWith(cap) ? QString() : QStringLiteral("\n"))))
            << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/p.png"))));
    }
}
