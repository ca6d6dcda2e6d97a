// Every report line of the real program's headless batch held against the
// disk after the run, for each overwrite policy, with and without
// keep-smaller and deleting originals: what a line says was saved, copied,
// kept or skipped is so on disk, and the summary counts the files as the disk
// shows them. A loaded line gives the file's own depth.
#include <QDirIterator>
#include <QImage>
#include <QMap>
#include <QRegularExpression>

#include "cli_fixture.h"

namespace {

// A fixed seed gives the same picture on every run, and the 32-bit state wraps freely. Noise
// compresses badly, so a JPEG's size follows its quality closely; prepare() needs that to make one
// input that grows and one that shrinks when saved again at quality 60.
QImage noise(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The colour is taken from the upper three bytes of the state, since the lowest bits
            // of such a generator repeat after a few steps.
            state = state * 1103515245u + 12345u;
            image.setPixel(x, y, qRgb(int(state >> 24), int(state >> 16) & 255, int(state >> 8) & 255));
        }
    return image;
}

// Where the results go and what the inputs are: a result larger than its
// input (grow) and a smaller one (shrink) in each.
struct Scene {
    const char* name;
    const char* format;  // the preset's output format
    bool elsewhere;      // into out/, where files of the results' names already are; else beside the inputs
    const char* grow;    // input names
    const char* shrink;
};

// In place, the results have the inputs' own names, so saving means replacing an original. With
// PNG, grow.jpg becomes lossless noise and is larger than its input, while the one-colour
// shrink.bmp packs to far less than its raw pixels.
const Scene kScenes[] = {
    {"in place", "JPEG", false, "grow.jpg", "shrink.jpg"},
    {"beside, in another format", "PNG", false, "grow.jpg", "shrink.bmp"},
    {"into a folder holding the names", "JPEG", true, "grow.jpg", "shrink.jpg"},
};

using Disk = QMap<QString, QByteArray>;

// Sets up the folders for one run and takes the snapshots that the tests compare. Paths are held
// relative to the test folder, so a path from the report and a file found on disk meet under the
// same key.
class ReportAgainstDisk : public ScriptTest {
protected:
    // Every file below in/, out/ and the trash, by its path under the test folder.
    Disk disk() const {
        Disk files;
        // The third folder is where deleted files land once XDG_DATA_HOME points to share/. The
        // trash's own bookkeeping lies outside it and so is not listed. A folder that does not
        // exist adds nothing.
        for (const char* top : {"in", "out", "share/Trash/files"}) {
            QDirIterator it(path(QLatin1String(top)), QDir::Files | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                files.insert(QDir(root.path()).relativeFilePath(file), bytesOf(file));
            }
        }
        return files;
    }
    QString relative(const QString& shown) const { return QDir(root.path()).relativeFilePath(shown); }

    // Must run before each batch, as a batch may replace inputs, fill out/ or move files to the
    // trash. Clearing share/ also keeps trashed names predictable: a second grow.jpg in a trash
    // that already held one would get another name, and the test looks for the exact one.
    void prepare(const Scene& scene) {
        for (const char* folder : {"in", "out", "share"}) QDir(path(QLatin1String(folder))).removeRecursively();
        QDir().mkpath(path("in"));
        const QImage picture = noise(96);
        // Quality 20 is below the script's 60, so saving this file again makes it larger. The
        // quality 100 file below goes the other way.
        writeFile(QStringLiteral("in/") + QLatin1String(scene.grow), encoded(picture, "JPEG", 20));
        if (QByteArray(scene.shrink).endsWith(".bmp")) {
            QImage flat(96, 96, QImage::Format_RGB32);
            flat.fill(0xff2060a0);
            writeFile(QStringLiteral("in/") + QLatin1String(scene.shrink), encoded(flat, "BMP"));
        } else {
            writeFile(QStringLiteral("in/") + QLatin1String(scene.shrink), encoded(picture, "JPEG", 100));
        }
        if (scene.elsewhere) {
            QDir().mkpath(path("out"));
            // This text is neither an image nor any input's bytes, so a replaced file can't be
            // mistaken for an untouched one.
            writeFile(QStringLiteral("out/") + QLatin1String(scene.grow), "an earlier result");
            writeFile(QStringLiteral("out/") + QLatin1String(scene.shrink), "an earlier result");
        }
    }
};

// Reads one number from the summary. The label must start a line and the number must end it, so a
// label inside a longer line is not taken. A label that is absent counts as 0, which lets the
// caller compare without knowing whether zero counts are printed.
int countOf(const QString& report, const char* label) {
    const QRegularExpression line(QStringLiteral("\n") + QRegularExpression::escape(QLatin1String(label)) +
                                  QStringLiteral(" (\\d+)\n"));
    const QRegularExpressionMatch m = line.match(report);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Runs 3 scenes with 4 policies, keep-smaller on and off and deleting on and off, 48 batches in
// all. Policies are not told apart here: whichever outcome the report claims is checked against
// the two snapshots.
TEST_F(ReportAgainstDisk, EveryLineAndCountIsWhatTheDiskShows) {
    QProcessEnvironment env = programEnvironment();
    // Sends the trash into the test folder, where disk() can see it and the user's own trash stays
    // untouched.
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("share")));
    for (const Scene& scene : kScenes)
        for (int policy = 0; policy <= 3; ++policy)
            for (bool keepSmaller : {false, true})
                for (bool deleteOriginals : {false, true}) {
                    SCOPED_TRACE(QStringLiteral("%1, policy %2%3%4")
                                     .arg(QLatin1String(scene.name))
                                     .arg(policy)
                                     .arg(keepSmaller ? QStringLiteral(", keep smaller") : QString(),
                                          deleteOriginals ? QStringLiteral(", delete originals") : QString())
                                     .toStdString());
                    prepare(scene);
                    const QByteArray folder = scene.elsewhere ? path("out").toUtf8() : QByteArray();
                    // The script lies at the top of the test folder, outside the folders disk()
                    // lists, so it never shows up as a change.
                    const QString script = writeFile(
                        QStringLiteral("t.qvb"),
                        "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n<Output folder=\"" +
                            folder + "\" format=\"" + scene.format + "\"><Options overwrite=\"" +
                            QByteArray::number(policy) + "\" checkFilesize=\"" + (keepSmaller ? "true" : "false") +
                            "\" delOrg=\"" + (deleteOriginals ? "true" : "false") +
                            "\"/><JPEG quality=\"60\"/></Output>\n</Tarvel_script>\n");
                    // Taken after prepare() and before the program starts, so every difference
                    // from the later snapshot is the program's doing.
                    const Disk before = disk();
                    const QStringList inputs{path(QStringLiteral("in/") + QLatin1String(scene.grow)),
                                             path(QStringLiteral("in/") + QLatin1String(scene.shrink))};
                    const ProgramRun run = runProgram(QStringList{"-cli", script} + inputs, env);
                    // Without a run there is no report to read, so this ends the whole test; the
                    // EXPECT checks below let the other combinations go on.
                    ASSERT_TRUE(run.ran) << run.err.toStdString();
                    const QString& report = run.err;
                    EXPECT_EQ(run.status, 0) << report.toStdString();
                    const Disk after = disk();

                    // What each line says of a file.
                    int savedNew = 0, savedOver = 0, keptLines = 0, skippedLines = 0;
                    QStringList accounted;  // files a line speaks for
                    // The first group is greedy, so a path that itself contains " : " stays whole.
                    // Loaded lines don't match, nor do the capitalised summary lines, and both are
                    // passed over.
                    const QRegularExpression status(QStringLiteral("^(.+) : (saved|copied|kept|skipped)(.*)$"));
                    for (const QString& line : report.split(QLatin1Char('\n'))) {
                        const QRegularExpressionMatch m = status.match(line);
                        if (!m.hasMatch()) continue;
                        const QString file = relative(m.captured(1));
                        const QString what = m.captured(2);
                        accounted << file;
                        if (what == QLatin1String("saved")) {
                            // Asked separately because value() gives empty bytes for a missing
                            // file, which would also differ from the old content.
                            EXPECT_TRUE(after.contains(file)) << line.toStdString();
                            EXPECT_NE(after.value(file), before.value(file)) << line.toStdString();
                            (before.contains(file) ? savedOver : savedNew)++;
                        } else if (what == QLatin1String("copied")) {
                            // An original's bytes, under the result's name.
                            EXPECT_TRUE(after.value(file) == before.value(relative(inputs.at(0))) ||
                                        after.value(file) == before.value(relative(inputs.at(1))))
                                << line.toStdString();
                            // Rules out copying a file onto itself: in place, an original that
                            // beats its result must be reported as kept, not copied.
                            EXPECT_NE(before.value(file), after.value(file)) << line.toStdString();
                            (before.contains(file) ? savedOver : savedNew)++;
                            EXPECT_TRUE(m.captured(3).contains(QLatin1String("the result was larger"))) << line.toStdString();
                            // Holds both ways: the remark must be there when originals were to be
                            // deleted, and must be absent otherwise.
                            EXPECT_EQ(m.captured(3).contains(QLatin1String("the original is kept")), deleteOriginals)
                                << line.toStdString();
                        } else if (what == QLatin1String("kept")) {
                            ++keptLines;
                            EXPECT_TRUE(keepSmaller) << line.toStdString();
                            EXPECT_TRUE(inputs.contains(path(file))) << "only an original is kept: " << line.toStdString();
                            EXPECT_EQ(after.value(file), before.value(file)) << line.toStdString();
                            EXPECT_TRUE(m.captured(3).contains(QLatin1String("the result was larger"))) << line.toStdString();
                        } else {
                            ++skippedLines;
                            const QRegularExpression existing(QStringLiteral("skipped, (.+) already exists"));
                            const QRegularExpressionMatch e = existing.match(line);
                            // The target's name comes from this match, so the test can't go on
                            // without it. The line starts with one path and names the existing
                            // file after "skipped,"; both are accounted for.
                            ASSERT_TRUE(e.hasMatch()) << line.toStdString();
                            const QString target = relative(e.captured(1));
                            accounted << target;
                            EXPECT_TRUE(before.contains(target)) << line.toStdString();
                            EXPECT_EQ(after.value(target), before.value(target)) << line.toStdString();
                        }
                    }
                    // The counts are the lines', and so the disk's.
                    EXPECT_EQ(countOf(report, "New files:"), savedNew) << report.toStdString();
                    // Copied files count here too: a line counts as overwritten if its file was in
                    // the first snapshot, and as new if not.
                    EXPECT_EQ(countOf(report, "Overwritten:"), savedOver) << report.toStdString();
                    EXPECT_EQ(countOf(report, "Skipped:"), skippedLines) << report.toStdString();
                    EXPECT_EQ(countOf(report, "Originals kept, the result being larger:"), keptLines)
                        << report.toStdString();
                    EXPECT_EQ(countOf(report, "Failed:"), 0) << report.toStdString();
                    // Two inputs, so exactly two outcomes: an input without a line, or with two,
                    // breaks the sum.
                    EXPECT_EQ(savedNew + savedOver + keptLines + skippedLines, 2) << report.toStdString();

                    // An original is gone only when originals are deleted (or a
                    // result replaced it at its own path), and then to the trash.
                    for (const QString& input : inputs) {
                        const QString file = relative(input);
                        // For in/grow.jpg this gives share/Trash/files/grow.jpg.
                        const QString trashed = QStringLiteral("share/Trash/files/") + file.section(QLatin1Char('/'), -1);
                        // An input with its old bytes must not be in the trash as well. One that
                        // is gone reads as empty here and so goes on to the checks below, as does
                        // one that was replaced.
                        if (after.value(file) == before.value(file)) {
                            EXPECT_FALSE(after.contains(trashed)) << file.toStdString();
                            continue;
                        }
                        EXPECT_EQ(after.value(trashed), before.value(file)) << file.toStdString() << report.toStdString();
                        // A replaced original is still at its path and needs no delete option;
                        // only a missing one does.
                        if (!after.contains(file)) {
                            EXPECT_TRUE(deleteOriginals) << file.toStdString();
                        }
                    }
                    // Nothing else changed, and nothing was left over.
                    for (auto it = after.cbegin(); it != after.cend(); ++it) {
                        // The trash was checked above, and files named by a report line have had
                        // their own checks.
                        if (it.key().startsWith(QLatin1String("share/")) || accounted.contains(it.key())) continue;
                        EXPECT_EQ(it.value(), before.value(it.key())) << it.key().toStdString() << report.toStdString();
                        // Catches a new but empty file, which the comparison above would pass,
                        // since a missing key also reads as empty bytes.
                        EXPECT_TRUE(before.contains(it.key())) << it.key().toStdString() << report.toStdString();
                    }
                }
}

// A 16-bit file's loaded line gives its 16 bits a channel, also where the
// output takes 8 (and a note says it was reduced).
TEST_F(ReportAgainstDisk, ALoadedLineGivesTheFilesOwnDepth) {
    QDir().mkpath(path("in"));
    QImage colour(24, 16, QImage::Format_RGBX64), grey(24, 16, QImage::Format_Grayscale16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            // The largest values are 23 * 2731 = 62813 and 15 * 4099 = 61485, so nothing wraps at
            // 65536. The steps are not multiples of 257, so the picture really needs more than 8
            // bits a channel.
            colour.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 2731), quint16(y * 4099), 1234, 65535));
            // Equal channels keep the colour a pure grey, so the value is stored without any
            // weighting between them.
            grey.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 2731), quint16(x * 2731), quint16(x * 2731)));
        }
    writeFile("in/colour16.png", encoded(colour, "PNG"));
    writeFile("in/grey16.png", encoded(grey, "PNG"));
    // JPEG is written with 8 bits a channel and TIFF can hold 16; the loaded lines must be the
    // same for both.
    for (const char* format : {"JPEG", "TIFF"}) {
        SCOPED_TRACE(format);
        const QString script = writeFile(QStringLiteral("t.qvb"),
                                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
                                         "<Output folder=\"" + path("out").toUtf8() + "\" format=\"" + format +
                                             "\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n");
        const ProgramRun run = runProgram({"-cli", script, path("in/colour16.png"), path("in/grey16.png")});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        // Three channels of 16 bits make 48; a file reduced before the line was written would show
        // 24. The line must end right after "loaded", so a note on the reduction can't be part of
        // it.
        EXPECT_TRUE(run.err.contains(path("in/colour16.png") + QStringLiteral(" 24x16x48 : loaded\n"))) << run.err.toStdString();
        // A single channel of 16 bits: grey must not be counted as three channels.
        EXPECT_TRUE(run.err.contains(path("in/grey16.png") + QStringLiteral(" 24x16x16 : loaded\n"))) << run.err.toStdString();
    }
}

}  // namespace
