// The real program's headless batch and the files a result is made of: an
// original with pages that were not converted stays, and a writer that makes
// several files (ArcInfo grids) has every one of them checked against the
// overwrite policy, named in its lines and counted in the summary.
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include "cli_fixture.h"

#include <cstring>

namespace {

// Runs the program on tiny pictures made on the spot and compares the outcome with tables of
// expected results: the files on disk, the report's lines and closing summary, and the exit
// status. The fixture keeps input, output and trash in three folders under the test's own path,
// and writes a preset that the next run reads. The two table-driven tests empty those folders
// before each case, because leftovers would change what the overwrite policy meets. The grid test
// also decodes the written cells and compares them with the source image in memory, so a right
// file name with wrong contents still fails.
const char kConvert[] = "/usr/bin/convert";

class CliResultFilesTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        QDir().mkpath(path(QStringLiteral("in")));
        QDir().mkpath(path(QStringLiteral("out")));
    }
    // Removes the trash as well, so an original trashed by one case can neither satisfy nor spoil
    // the next case's trash checks. The share folder is not made again, as the test of kept
    // originals expects no Trash inside it. The in folder has to be back before convert writes
    // there, since convert creates no folders.
    void clean() {
        for (const char* folder : {"in", "out", "share"}) QDir(path(QLatin1String(folder))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("in")));
        QDir().mkpath(path(QStringLiteral("out")));
    }
    // Both arguments are pasted unescaped into the XML as ready-made attributes, so callers must
    // bring their own quotes. The file name is the same on each call, so a preset belongs to the
    // run that directly follows it.
    QString preset(const QByteArray& output, const QByteArray& options) {
        return writeFile(QStringLiteral("t.qvb"), "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
                                                  "<Output folder=\"" +
                                                      path(QStringLiteral("out")).toUtf8() + "\" " + output +
                                                      "><Options " + options + "/></Output>\n</Tarvel_script>\n");
    }
    ProgramRun run(const QStringList& arguments) const {
        QProcessEnvironment env = programEnvironment();
        // The freedesktop trash lives under XDG_DATA_HOME, so this keeps deleted originals out of
        // the user's real trash and puts them where trashFile looks.
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("share")));
        return runProgram(arguments, env);
    }
    // Everything in out/, hidden files too, sorted.
    QStringList outFiles() const {
        // Hidden entries are included so that a temporary file with a leading dot, left behind by
        // a run, breaks the comparison.
        QStringList names = QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Sorted again by plain string order, the order that the expected lists and savedNames
        // use, instead of relying on QDir's own sorting.
        names.sort();
        return names;
    }
    // The name in the trash equals the original's as long as no earlier item there holds it, which
    // clean sees to.
    QString trashFile(const QString& name) const { return path(QStringLiteral("share/Trash/files/")) + name; }
    // The files the report says it saved, as names in out/.
    QStringList savedNames(const QString& err) const {
        QStringList names;
        const QString prefix = path(QStringLiteral("out/"));
        // The 8 is the length of " : saved", so the full path of out/c_red.hdr followed by that
        // ending gives "c_red.hdr". Duplicates are kept, so a file reported twice makes the
        // comparison with the expected names fail.
        for (const QString& line : err.split(QLatin1Char('\n')))
            if (line.startsWith(prefix) && line.endsWith(QStringLiteral(" : saved")))
                names << line.mid(prefix.size(), line.size() - prefix.size() - 8);
        names.sort();
        return names;
    }
    // PNG is lossless and has grey and palette kinds of its own, so the caller can go on using its
    // QImage as the reference for what the program read.
    QString picture(const QString& name, QImage image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return writeFile(QStringLiteral("in/") + name, bytes);
    }
};

// A 4 x 3 picture of a kind: colour, grey or palette, its values known.
QImage gridPicture(QImage::Format format) {
    QImage colour(4, 3, QImage::Format_RGB32);
    // Red grows with x, green with y and blue falls with x, so swapped channels or a mirrored or
    // flipped grid cannot match. The last pixel (3, 2) is 190, 180, 110, and no value leaves 0 to
    // 255.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) colour.setPixel(x, y, qRgb(10 + 60 * x, 20 + 80 * y, 200 - 30 * x));
    if (format == QImage::Format_Grayscale8) return colour.convertToFormat(format);
    if (format == QImage::Format_Indexed8) {
        QImage indexed(4, 3, QImage::Format_Indexed8);
        // The colour table comes first because setPixel takes an index in this format and rejects
        // one beyond the table. The grey levels of these colours are 87, 64 and 39, so a writer
        // that stored brightness instead of the indices 0 to 2 would be noticed.
        indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(0, 0, 255)});
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) indexed.setPixel(x, y, uint((x + y) % 3));
        return indexed;
    }
    return colour;
}

// The cells of a grid's data file, read as the little-endian floats its header says.
QList<float> gridCells(const QString& file) {
    const QByteArray bytes = bytesOf(file);
    QList<float> cells;
    // A tail of fewer than four bytes is ignored and empty data gives an empty list, so callers
    // check the number of cells before they index.
    for (int i = 0; i + 4 <= bytes.size(); i += 4) {
        // Going through uint8_t stops a signed char from spreading its sign bit over the higher
        // bytes. The bytes 00 00 20 41 become 0x41200000, which is 10.0, whatever the byte order
        // of the host.
        const uint32_t bits = uint32_t(uint8_t(bytes[i])) | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                              uint32_t(uint8_t(bytes[i + 2])) << 16 | uint32_t(uint8_t(bytes[i + 3])) << 24;
        float f;
        std::memcpy(&f, &bits, 4);
        cells << f;
    }
    return cells;
}

}  // namespace

TEST_F(CliResultFilesTest, AnOriginalIsDeletedOnlyWhenEveryPageWasSaved) {
    if (!QFileInfo::exists(QLatin1String(kConvert))) GTEST_SKIP() << "ImageMagick's convert is not installed";
    struct Case {
        const char* options;  // beside overwrite and delOrg
        const char* format;
        // Compared directly with the sorted listing of out/, so the names must stand in sorted
        // order here.
        QStringList results;
        bool trashed;
        const char* line;  // the original's line when it stays
    } const cases[] = {
        {"multipage=\"false\" allPages=\"false\"", "PNG", {"doc.png"}, false, "kept: 2 of 3 pages not converted"},
        {"multipage=\"false\" allPages=\"false\"", "TIFF", {"doc.tif"}, false, "kept: 2 of 3 pages not converted"},
        {"multipage=\"false\" allPages=\"true\"", "PNG", {"doc_p1.png", "doc_p2.png", "doc_p3.png"}, true, ""},
        {"multipage=\"true\" allPages=\"false\"", "TIFF", {"doc.tif"}, true, ""},
        {"multipage=\"true\" allPages=\"false\"", "PNG", {"doc_p1.png", "doc_p2.png", "doc_p3.png"}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " " << c.format);
        clean();
        const QString doc = path(QStringLiteral("in/doc.tif"));
        // Each xc: picture becomes one page of the TIFF, which gives the three pages the table
        // counts on. Saving just one of them leaves the "2 of 3" of the kept line.
        ASSERT_EQ(QProcess::execute(QLatin1String(kConvert), {QStringLiteral("-size"), QStringLiteral("30x20"),
                                                              QStringLiteral("xc:red"), QStringLiteral("xc:lime"),
                                                              QStringLiteral("xc:blue"), doc}),
                  0);
        // Read before the run, because afterwards the file may have moved to the trash.
        const QByteArray original = bytesOf(doc);
        const ProgramRun r = run({QStringLiteral("-cli"),
                                  preset("filename=\"{Filename}\" format=\"" + QByteArray(c.format) + "\"",
                                         "overwrite=\"0\" delOrg=\"true\" " + QByteArray(c.options)),
                                  doc});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(outFiles(), c.results) << r.err.toStdString();
        if (c.trashed) {
            EXPECT_FALSE(QFileInfo::exists(doc));
            // Deleting means moving: the bytes must turn up unchanged in the trash.
            EXPECT_EQ(bytesOf(trashFile(QStringLiteral("doc.tif"))), original);
            EXPECT_FALSE(r.err.contains(QStringLiteral("kept:"))) << r.err.toStdString();
        } else {
            EXPECT_EQ(bytesOf(doc), original);
            // Not even an empty trash may appear, which shows that no deletion was begun and then
            // undone.
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("share/Trash"))));
            EXPECT_TRUE(r.err.contains(doc + QStringLiteral(" : ") + QLatin1String(c.line) + QLatin1Char('\n')))
                << r.err.toStdString();
        }
        EXPECT_TRUE(r.err.contains(QStringLiteral("New files: %1\n").arg(c.results.size()))) << r.err.toStdString();
    }
}

// The files of one result stand or fall together: one taken name skips the whole set, or moves the
// whole set to another number. With c_green.flt and c_1_blue.hdr present, Rename must pass over
// both c and c_1 and use c_2 for all six files. A lone c.hdr does not hinder a colour picture,
// whose names all carry a channel suffix.
TEST_F(CliResultFilesTest, EveryFileOfAGridMeetsThePolicyAndIsReportedAndCounted) {
    struct Case {
        const char* what;
        QImage::Format kind;
        // 0 replaces, 1 asks, 2 skips and 3 renames, as the case labels say. In the batch, Ask is
        // expected to end like Skip.
        int policy;
        // For a skipped case the first name here is the one the report must give as already
        // existing.
        QStringList existing;  // in out/ before the run, each holding "foreign"
        QStringList written;   // the result's files, in the order the lines name them; empty: skipped
        // How many names of existing also occur in written; the summary must count these as
        // overwritten instead of new.
        int replaced;
    } const cases[] = {
        {"colour, nothing there", QImage::Format_RGB32, 2, {},
         {"c_red.hdr", "c_red.flt", "c_green.hdr", "c_green.flt", "c_blue.hdr", "c_blue.flt"}, 0},
        {"colour, a data file there, Skip", QImage::Format_RGB32, 2, {"c_green.flt"}, {}, 0},
        {"colour, a data file there, Ask", QImage::Format_RGB32, 1, {"c_green.flt"}, {}, 0},
        {"colour, files of two names there, Rename", QImage::Format_RGB32, 3, {"c_green.flt", "c_1_blue.hdr"},
         {"c_2_red.hdr", "c_2_red.flt", "c_2_green.hdr", "c_2_green.flt", "c_2_blue.hdr", "c_2_blue.flt"}, 0},
        {"colour, a data file there, Replace", QImage::Format_RGB32, 0, {"c_green.flt"},
         {"c_red.hdr", "c_red.flt", "c_green.hdr", "c_green.flt", "c_blue.hdr", "c_blue.flt"}, 1},
        {"colour, the name asked for alone there", QImage::Format_RGB32, 2, {"c.hdr"},
         {"c_red.hdr", "c_red.flt", "c_green.hdr", "c_green.flt", "c_blue.hdr", "c_blue.flt"}, 0},
        {"grey, its data file alone there, Skip", QImage::Format_Grayscale8, 2, {"c.flt"}, {}, 0},
        {"grey, its data file alone there, Rename", QImage::Format_Grayscale8, 3, {"c.flt"}, {"c_1.hdr", "c_1.flt"}, 0},
        {"grey, both there, Replace", QImage::Format_Grayscale8, 0, {"c.hdr", "c.flt"}, {"c.hdr", "c.flt"}, 2},
        {"palette, its colour map there, Skip", QImage::Format_Indexed8, 2, {"c.clr"}, {}, 0},
        {"palette, nothing there", QImage::Format_Indexed8, 2, {}, {"c.hdr", "c.flt", "c.clr"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        const QImage image = gridPicture(c.kind);
        const QString input = picture(QStringLiteral("c.png"), image);
        for (const QString& name : c.existing) writeFile(QStringLiteral("out/") + name, "foreign");
        const ProgramRun r = run({QStringLiteral("-cli"),
                                  preset("filename=\"{Filename}\" format=\"ARCIB\"",
                                         "overwrite=\"" + QByteArray::number(c.policy) + "\""),
                                  input});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();

        // On disk: the files that were there, untouched unless replaced, and exactly the result's files.
        QStringList expected = c.existing + c.written;
        // A replaced file is in both lists but once on disk: one existing name plus six written
        // ones, with c_green.flt in both, leaves six.
        expected.removeDuplicates();
        expected.sort();
        EXPECT_EQ(outFiles(), expected) << r.err.toStdString();
        for (const QString& name : c.existing)
            if (!c.written.contains(name)) {
                EXPECT_EQ(bytesOf(path(QStringLiteral("out/") + name)), QByteArray("foreign"));
            }

        // The lines name exactly those files, with their sizes added up, and the summary counts them.
        QStringList written = c.written;
        written.sort();
        EXPECT_EQ(savedNames(r.err), written) << r.err.toStdString();
        if (c.written.isEmpty()) {
            EXPECT_TRUE(r.err.contains(QStringLiteral(" : skipped, %1 already exists")
                                           .arg(path(QStringLiteral("out/")) + c.existing.first())))
                << r.err.toStdString();
            // A skipped result still exits with 0, and matching the end of the report shows that
            // no count of new or overwritten files follows.
            EXPECT_TRUE(r.err.endsWith(QStringLiteral("Skipped: 1\n\n"))) << r.err.toStdString();
            continue;
        }
        qint64 bytes = 0;
        for (const QString& name : c.written) bytes += QFileInfo(path(QStringLiteral("out/") + name)).size();
        // Repeats the program's size format: up to 1024 it is plain bytes, above that KiB with two
        // decimals, so 1536 would read "1.50 KiB".
        const QString shownBytes = bytes <= 1024 ? QStringLiteral("%1 Bytes").arg(bytes)
                                                 : QStringLiteral("%1 KiB").arg(bytes / 1024.0, 0, 'f', 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral(" -> %1 (").arg(shownBytes))) << r.err.toStdString();
        const int created = c.written.size() - c.replaced;
        // A count of zero has no line at all. Replacing one of six colour files gives "New files:
        // 5" and "Overwritten: 1", while replacing both grey files leaves just "Overwritten: 2".
        EXPECT_TRUE(r.err.endsWith((created ? QStringLiteral("New files: %1\n").arg(created) : QString()) +
                                   (c.replaced ? QStringLiteral("Overwritten: %1\n").arg(c.replaced) : QString()) +
                                   QLatin1Char('\n')))
            << r.err.toStdString();

        // The cells are the picture's samples: one grid per channel, or the grey levels or palette indices.
        const QString stem = path(QStringLiteral("out/")) + QFileInfo(c.written.first()).completeBaseName();
        if (c.kind == QImage::Format_RGB32) {
            // Cuts at the last underscore, since a renamed set has an earlier one: c_2_red becomes
            // c_2, to which each channel suffix is then added.
            const QString base = stem.left(stem.lastIndexOf(QLatin1Char('_')));
            const struct {
                const char* suffix;
                int (*channel)(QRgb);
            } planes[] = {{"_red.flt", qRed}, {"_green.flt", qGreen}, {"_blue.flt", qBlue}};
            for (const auto& plane : planes) {
                const QList<float> cells = gridCells(base + QLatin1String(plane.suffix));
                // Asserted, not merely expected, because the loop below would read past the end of
                // a shorter list.
                ASSERT_EQ(cells.size(), 12) << plane.suffix;
                // Cells run row by row from the top left: i = 5 is x = 1, y = 1, where red is 70,
                // green 100 and blue 170. Whole numbers this small are exact as floats, so plain
                // equality is enough.
                for (int i = 0; i < 12; ++i)
                    EXPECT_EQ(cells.at(i), float(plane.channel(image.pixel(i % 4, i / 4)))) << plane.suffix << " " << i;
            }
        } else {
            const QList<float> cells = gridCells(stem + QStringLiteral(".flt"));
            ASSERT_EQ(cells.size(), 12);
            // A grey pixel has three equal channels, for which qGray returns the level itself. For
            // a palette picture the index is expected, not the colour it stands for.
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(cells.at(i), c.kind == QImage::Format_Grayscale8 ? float(qGray(image.pixel(i % 4, i / 4)))
                                                                           : float(image.pixelIndex(i % 4, i / 4)))
                    << i;
        }
    }
}

TEST_F(CliResultFilesTest, GridsOfTwoInputsThatWouldShareAFileAreRefusedUnderReplace) {
    // a.png's colour grids include a_red.hdr, which is also a_red.png's own grid header.
    const QString a = picture(QStringLiteral("a.png"), gridPicture(QImage::Format_RGB32));
    const QString aRed = picture(QStringLiteral("a_red.png"), gridPicture(QImage::Format_Grayscale8));
    // The folders are not emptied between the two policies; that works because a refused run must
    // leave out/ empty, as checked at the end of each round.
    for (int policy : {0, 1}) {
        SCOPED_TRACE(policy);
        const ProgramRun r = run({QStringLiteral("-cli"),
                                  preset("filename=\"{Filename}\" format=\"ARCIB\"",
                                         "overwrite=\"" + QByteArray::number(policy) + "\""),
                                  a, aRed});
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("would both be written to ")));
        // The name stops at the dot because the two results share both a_red.hdr and a_red.flt,
        // and either may be the one reported.
        EXPECT_TRUE(r.err.contains(path(QStringLiteral("out/a_red."))));
        EXPECT_EQ(outFiles(), QStringList());
    }
    // Renamed, each gets files of its own.
    const ProgramRun r = run({QStringLiteral("-cli"), preset("filename=\"{Filename}\" format=\"ARCIB\"", "overwrite=\"3\""),
                              a, aRed});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(savedNames(r.err), outFiles());
    // Six files from the colour picture and two from the grey one. Had a_red.hdr and a_red.flt
    // been shared, just six would be left on disk.
    EXPECT_EQ(outFiles().size(), 8) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("New files: 8\n\n"))) << r.err.toStdString();
}
