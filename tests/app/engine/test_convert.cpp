#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cmath>
#include <functional>

#include "app/actions/geometryactions.h"
#include "app/actions/processbase.h"
#include "app/actions/transformactions.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/imagesave.h"
#include "app/engine/clireport.h"
#include "app/engine/convertthread.h"
#include "app/engine/saveconverted.h"
#include "engine_fixture.h"
#include "tests/support/damaged_tiff.h"
#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"

using namespace enginetest;

namespace {

// Base of the tests below; its inputs come from an outside program, and a skip in SetUp keeps the
// test's body from running, so the bodies need no check of their own.
class Convert : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (!hasMagick()) GTEST_SKIP() << "ImageMagick is missing";
    }
    // A noisy picture: large as BMP, small as GIF with few colours.
    QString makeImage(const QString& name, const QString& size = "40x30", const QStringList& extra = {}) {
        const QString path = file(name);
        // The name may hold a folder, as in "k/small.gif", which has to exist before ImageMagick
        // writes into it.
        QDir().mkpath(QFileInfo(path).path());
        // The extra options follow the standard ones, so a later "-colors 256" overrides the 4
        // given here. EXPECT is used because an ASSERT cannot stand in a function that returns a
        // value.
        EXPECT_TRUE(
            magick(QStringList{"-size", size, "gradient:red-blue", "-colors", "4"} + extra + QStringList{path}));
        return path;
    }
    QStringList run(ConvertThread& w) {
        // Connected before the start, or the first signals could be missed.
        SignalLog log(w);
        w.start();
        // A run that hangs fails after a minute instead of blocking the whole test program. Once
        // the wait has succeeded the worker has ended and the log is complete.
        EXPECT_TRUE(w.wait(60000));
        return log.lines;
    }
    QStringList folderEntries() const {
        // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
        return QDir(work.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

void fillBitmap(BitmapRecord* bm, int w, int h) {
    ASSERT_EQ(bitmapAllocate(bm, kPixBgr, 4, w, h), kImageOk);
    // x counts bytes, not pixels, and the sum wraps at 256: byte 40 of row 2 is 280 + 26 = 306,
    // stored as 50. Neighbouring bytes differ, which makes the picture hard to compress.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < bm->bytesPerLine; ++x)
            bm->pixels[int64_t(y) * bm->bytesPerLine + x] = uint8_t(x * 7 + y * 13);
}

}  // namespace

TEST_F(Convert, SignalOrderAndOutputs) {
    const QString a = makeImage("a.gif"), b = makeImage("b.gif", "17x9");
    // A GIF signature with too little behind it to be a picture; the next input has no bytes at
    // all.
    writeAll(file("broken.gif"), "GIF89a\x10\x00");
    writeAll(file("empty.gif"), "");
    ConvertParams p = paramsFor({a, file("broken.gif"), file("empty.gif"), b}, bmpIndex());
    // A relative folder is taken beside the input, so the results land in "out" under the work
    // folder.
    p.folder = "out";
    ConvertThread w(p, nullptr);
    QStringList lines = run(w);
    // Load failures carry the loader's own code; only that it is one matters here.
    for (int i : {3, 5}) {
        EXPECT_NE(lines.value(i).section(' ', 3).toInt(), 0) << lines.value(i).toStdString();
        lines[i] = lines.value(i).section(' ', 0, 2);
    }
    EXPECT_EQ(lines, QStringList({"loaded 0 a.gif 0", "saved 0 a.bmp 0", "progress 25 3", "loaded 1 broken.gif",
                                  "progress 50 2", "loaded 2 empty.gif", "progress 75 1", "loaded 3 b.gif 0",
                                  "saved 3 b.bmp 0", "progress 100 0"}));
    EXPECT_EQ(identify(file("out/a.bmp")), QStringLiteral("BMP3 40 30 1"));
    EXPECT_EQ(identify(file("out/b.bmp")), QStringLiteral("BMP3 17 9 1"));
    EXPECT_FALSE(QFileInfo::exists(file("out/broken.bmp")));
    // The two bad inputs count as failed and the run goes on past them. They give no "saved" line,
    // yet progress still moves, with the percentage first and the inputs left after it: 25 and 3
    // after one of four.
    const BatchTally tally = w.tally();
    EXPECT_EQ(tally.pagesLoaded, 2);
    EXPECT_EQ(tally.created, 2);
    EXPECT_EQ(tally.failed, 2);
    EXPECT_EQ(w.firstOutputFolder(), file("out/"));
}

// Not even a progress line appears when there is nothing to do.
TEST_F(Convert, EmptyListReportsNothing) {
    ConvertThread w(paramsFor({}, bmpIndex()), nullptr);
    EXPECT_TRUE(run(w).isEmpty());
}

TEST_F(Convert, EarlySkipLoadsNothing) {
    // Not an image at all: loading it would report an error.
    writeAll(file("p.gif"), "not an image");
    // The name the template gives: "x_" and the base name "p", with the extension of the output
    // format.
    writeAll(file("out/x_p.bmp"), "existing");
    ConvertParams p = paramsFor({file("p.gif")}, bmpIndex());
    p.folder = "out";
    p.overwrite = OverwriteSkip;
    p.fileNameTemplate = "x_{Filename}";
    ConvertThread w(p, nullptr);
    // No "loaded" line, because the clash is found from the names alone. The skip is reported
    // under the input's name, and progress still reaches 100.
    EXPECT_EQ(run(w), QStringList({"saved 0 p.gif -513", "progress 100 0"}));
    EXPECT_EQ(w.tally().skipped, 1);
    EXPECT_EQ(w.tally().pagesLoaded, 0);
    EXPECT_EQ(readAll(file("out/x_p.bmp")), QByteArray("existing"));
}

TEST_F(Convert, FailingWriterKeepsTheOldTargetAndTheInput) {
    const QString in = makeImage("in.gif");
    const QByteArray input = readAll(in);
    // The failing format also ends in .bmp, so this file stands exactly where the result would go.
    writeAll(file("in.bmp"), "old target");
    // With keepSmaller the save also has sizes to weigh; both ways must leave the same two files
    // behind after a failure.
    for (bool keepSmaller : {false, true}) {
        ConvertParams p = paramsFor({in}, failingFormatIndex());
        p.keepSmaller = keepSmaller;
        p.deleteOriginal = true;
        ConvertThread w(p, nullptr);
        const QStringList lines = run(w);
        EXPECT_EQ(lines.value(1), QStringLiteral("saved 0 in.bmp 6")) << keepSmaller;
        EXPECT_EQ(readAll(file("in.bmp")), QByteArray("old target"));
        EXPECT_EQ(readAll(in), input) << "a failed save never deletes the original";
        EXPECT_EQ(folderEntries(), QStringList({"in.bmp", "in.gif"})) << "no temporary file left";
    }
}

TEST_F(Convert, ConvertingOntoItselfReplacesOnlyWhenComplete) {
    const QString bmp = file("self.bmp");
    ASSERT_TRUE(magick({"-size", "12x8", "xc:green", "-type", "TrueColor", "BMP3:" + bmp}));
    ConvertParams p = paramsFor({bmp}, failingFormatIndex());
    p.deleteOriginal = true;
    const QByteArray before = readAll(bmp);
    ConvertThread failing(p, nullptr);
    EXPECT_EQ(run(failing).value(1), QStringLiteral("saved 0 self.bmp 6"));
    EXPECT_EQ(readAll(bmp), before);

    // deleteOriginal is still set from the first run. Input and result are one file now, so acting
    // on it would remove the picture just written.
    p.format = bmpIndex();
    ConvertThread w(p, nullptr);
    EXPECT_EQ(run(w).value(1), QStringLiteral("saved 0 self.bmp 0"));
    EXPECT_EQ(identify(bmp), QStringLiteral("BMP3 12 8 1")) << "same file: converted, not deleted";
}

// On Unix a read-only file can still be replaced by a rename when its folder is writable, so the
// refusal has to come from looking at the file's own mode. It counts as skipped, not as failed or
// overwritten.
TEST_F(Convert, ReadOnlyInputReplacedInPlace) {
    const QString bmp = file("ro.bmp");
    ASSERT_TRUE(magick({"-size", "4x4", "xc:red", bmp}));
    ASSERT_TRUE(QFile::setPermissions(bmp, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ConvertThread w(paramsFor({bmp}, bmpIndex()), nullptr);
    EXPECT_EQ(run(w).value(1), QStringLiteral("saved 0 ro.bmp -512"));
    EXPECT_EQ(w.tally().skipped, 1);
    EXPECT_EQ(w.tally().overwritten, 0);
}

TEST_F(Convert, TheWorkerItselfNeverReplacesAnotherInput) {
    // Started without the plan check: a.gif's result would be a.bmp, the next input.
    const QString gif = makeImage("a.gif");
    const QString bmp = file("a.bmp");
    ASSERT_TRUE(magick({"-size", "4x4", "xc:red", bmp}));
    ASSERT_TRUE(QFile::setPermissions(bmp, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray before = readAll(bmp);
    ConvertThread w(paramsFor({gif, bmp}, bmpIndex()), nullptr);
    // Two different refusals protect a.bmp. The first input gets -517, since its target is another
    // input, and counts as failed; the second gets -512, since its target is its own read-only
    // file, and counts as skipped.
    EXPECT_EQ(run(w), QStringList({"loaded 0 a.gif 0", "saved 0 a.gif -517", "progress 50 1", "loaded 1 a.bmp 0",
                                   "saved 1 a.bmp -512", "progress 100 0"}));
    EXPECT_EQ(readAll(bmp), before);
    EXPECT_EQ(w.tally().failed, 1);
    EXPECT_EQ(w.tally().skipped, 1);
}

TEST_F(Convert, KeepSmaller) {
    // GIF of few colours is far smaller than the same picture as BMP.
    const QString gif = makeImage("k/small.gif", "64x64");
    const QByteArray gifBytes = readAll(gif);
    const QString bmp = file("k/big.bmp");
    ASSERT_TRUE(magick({"-size", "64x64", "gradient:red-blue", "-colors", "4", "-type", "TrueColor", "BMP3:" + bmp}));

    // Larger result beside another folder: the input is copied under its own extension.
    writeAll(file("o/small.bmp"), "earlier result");
    // The earlier small.bmp already stands in this folder. As the larger BMP is dropped in favour
    // of the input, that file must not be touched.
    ConvertParams p = paramsFor({gif}, bmpIndex());
    p.folder = file("o");
    p.keepSmaller = true;
    {
        ConvertThread w(p, nullptr);
        PageReport info;
        // The direct connection runs this on the worker's thread; info is read only after run()
        // has waited for that thread to end.
        QObject::connect(&w, &ConvertThread::saved, &w, [&](int, QString, PageReport r, int) { info = r; },
                         Qt::DirectConnection);
        EXPECT_EQ(run(w).value(1), QStringLiteral("saved 0 small.gif 0"));
        EXPECT_EQ(readAll(file("o/small.gif")), gifBytes);
        EXPECT_EQ(readAll(file("o/small.bmp")), QByteArray("earlier result")) << "not the batch's file";
        EXPECT_TRUE(info.copied);
        EXPECT_EQ(info.outputBytes, gifBytes.size());
    }
    // The fallback name exists too: the clash rules decide, here Skip.
    p.overwrite = OverwriteSkip;
    // The new template makes small_v.bmp a free name, so the run is not skipped early. Only when
    // the BMP proves larger does the worker turn to small_v.gif, which is taken.
    p.fileNameTemplate = "{Filename}_v";
    writeAll(file("o/small_v.gif"), "user file");
    {
        ConvertThread w(p, nullptr);
        EXPECT_EQ(run(w).value(1), QStringLiteral("saved 0 small_v.gif -513"));
        EXPECT_EQ(readAll(file("o/small_v.gif")), QByteArray("user file"));
        EXPECT_FALSE(QFileInfo::exists(file("o/small_v.bmp")));
    }
    // In place and larger: the input stays untouched and nothing else is left.
    ConvertParams inPlace = paramsFor({gif}, gifIndex());
    inPlace.keepSmaller = true;
    {
        const QString big = file("k/big.gif");
        // A copy under a new name, so that small.gif stays as it is; the last conversion of this
        // test writes to the copy's name.
        ASSERT_TRUE(QFile::copy(gif, big));
        ConvertParams grow = paramsFor({big}, bmpIndex());
        grow.keepSmaller = true;
        grow.fileNameTemplate = "{Filename}";
        ConvertThread w(grow, nullptr);
        run(w);
    }
    // A smaller result is kept.
    ConvertParams shrink = paramsFor({bmp}, gifIndex());
    // The other direction: the BMP is the larger file this time, so the converted GIF is kept and
    // lands on k/big.gif.
    shrink.keepSmaller = true;
    ConvertThread w(shrink, nullptr);
    const QStringList lines = run(w);
    // The picture's few colours fit GIF's palette: no reduction is said.
    EXPECT_EQ(lines.value(1), QStringLiteral("saved 0 big.gif 0"));
    EXPECT_EQ(identify(file("k/big.gif")), QStringLiteral("GIF 64 64 1"));
    // The three are small.gif, big.bmp and big.gif.
    EXPECT_EQ(QDir(file("k")).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no temporary file left";
}

TEST_F(Convert, KeepSmallerInPlaceKeepsTheInput) {
    const QString gif = makeImage("inplace.gif", "64x64");
    const QByteArray before = readAll(gif);
    BitmapRecord bm{};
    fillBitmap(&bm, 64, 64);
    SaveRequest request;
    defaultSaveParams(&request);
    request.params.formatIndex = int16_t(gifIndex());
    // Passed by reference as the target name. It equals the input here, which makes this a
    // conversion in place.
    QString out = gif;
    // Starts as true so that the call has to clear it itself.
    bool copied = true;
    // A noisy 64x64 picture does not fit in the 4-colour input's bytes: the
    // original is the result, and the result's size is told.
    SavedFiles saved;
    // In place there is nothing to copy, so the outcome has a code of its own, unlike the worker's
    // copy into another folder, which reports 0.
    EXPECT_EQ(saveConvertedImage(gif, out, &bm, request, true, copied, {}, {}, nullptr, {}, &saved), ConvertKeptLarger);
    EXPECT_FALSE(copied);
    // The dropped result leaves no entry in the file list; its size is the one trace of it and
    // must exceed the input's.
    EXPECT_GT(saved.droppedBytes, before.size());
    EXPECT_TRUE(saved.files.isEmpty());
    EXPECT_EQ(out, gif);
    EXPECT_EQ(readAll(gif), before);
    EXPECT_EQ(folderEntries(), QStringList({"inplace.gif"}));
    bitmapFree(&bm);
}

TEST_F(Convert, ExtraResolutions) {
    BitmapRecord bm{};
    fillBitmap(&bm, 400, 300);
    SaveRequest request;
    defaultSaveParams(&request);
    request.params.formatIndex = int16_t(bmpIndex());
    // A folder of its own for the first size, while an empty folder means beside the main output.
    // 400x300 fits 80x60 exactly at one fifth; the 1000x1000 box is larger than the picture, which
    // is not enlarged and stays 400x300.
    const QList<MultiResOutput> outputs = {{file("thumbs"), 80, 60}, {QString(), 1000, 1000}};
    // The second round meets the small files of the first and must take new names ending in _1
    // instead of replacing them.
    for (int round = 0; round < 2; ++round) {
        // Set anew in each round, because the call takes the name by reference and may change it.
        QString out = file("r.bmp");
        bool copied = false;
        // The source none.bmp is never made: the pixels come from the record, so only the name is
        // given.
        EXPECT_EQ(saveConvertedImage(file("none.bmp"), out, &bm, request, false, copied, outputs), 0);
    }
    EXPECT_EQ(identify(file("thumbs/r_thumb_80x60.bmp")), QStringLiteral("BMP3 80 60 1"));
    EXPECT_EQ(identify(file("thumbs/r_thumb_80x60_1.bmp")), QStringLiteral("BMP3 80 60 1"));
    EXPECT_EQ(identify(file("r_thumb_400x300.bmp")), QStringLiteral("BMP3 400 300 1"));
    EXPECT_EQ(identify(file("r_thumb_400x300_1.bmp")), QStringLiteral("BMP3 400 300 1"));
    bitmapFree(&bm);
}

TEST_F(Convert, OriginalsGoOnlyAfterTheirResult) {
    const QString a = makeImage("del/a.gif"), b = makeImage("del/b.gif");
    ConvertParams p = paramsFor({a, b}, bmpIndex());
    p.folder = file("out");
    p.deleteOriginal = true;
    p.keepOriginalDate = true;
    // Read before the run, since a.gif no longer exists afterwards.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &before), 0);
    // Occupies the target of b.gif, so under the skip rule that input has no result and its
    // original has to stay.
    writeAll(file("out/b.bmp"), "user");
    p.overwrite = OverwriteSkip;
    ConvertThread w(p, nullptr);
    run(w);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(b)) << "skipped: its original stays";
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(file("out/a.bmp")).constData(), &after), 0);
    // Compared in whole seconds, which leaves out finer parts of the time that a file system may
    // not keep.
    EXPECT_EQ(after.st_mtime, before.st_mtime);
}

TEST_F(Convert, RecycledOriginalsGoToTheTrash) {
    if (QStandardPaths::findExecutable("gio").isEmpty()) GTEST_SKIP() << "gio is missing";
    QTemporaryDir data;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // Set before the worker starts, so that the home trash lies in a temporary folder and not in
    // that of whoever runs the test. The gio process below inherits it.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString a = makeImage("trash_me.gif");
    ConvertParams p = paramsFor({a}, bmpIndex());
    p.deleteOriginal = true;
    p.useRecycleBin = true;
    ConvertThread w(p, nullptr);
    run(w);
    EXPECT_FALSE(QFileInfo::exists(a));
    QProcess gio;
    gio.start("gio", {"trash", "--list"});
    gio.waitForFinished(20000);
    const QString listed = QString::fromUtf8(gio.readAllStandardOutput());
    const bool inTrashFolder = QFileInfo::exists(data.path() + "/Trash/files/trash_me.gif");
    // Either sign is enough: the listing depends on the desktop's trash service, and a trash can
    // also lie outside the data folder when the file is on another file system.
    EXPECT_TRUE(listed.contains("trash_me.gif") || inTrashFolder) << listed.toStdString();
    // The environment belongs to the whole process, so later tests get the old value back.
    qputenv("XDG_DATA_HOME", oldData);
}

TEST_F(Convert, StopBeforeDuringAndAfter) {
    const QString a = makeImage("s/a.gif");
    writeAll(file("s/a.bmp"), "exists");
    // The same input three times, so that work is still pending when the run is stopped at the
    // first one's question.
    ConvertParams p = paramsFor({a, a, a}, bmpIndex());
    p.overwrite = OverwriteAsk;
    {
        ConvertThread never(p, nullptr);
        never.stop();  // never started: returns at once
        never.stop();
    }
    ConvertThread w(p, nullptr);
    SignalLog log(w);
    int questions = 0;
    // The question waits for an answer that never comes; stop() must end the run anyway.
    QObject::connect(&w, &ConvertThread::overwriteQuestion, &w, [&](QString) { ++questions; }, Qt::DirectConnection);
    w.start();
    // Waits up to 500 times 10 ms, five seconds, for the worker to reach its question, so stop()
    // is tested against a thread that is really blocked.
    for (int i = 0; i < 500 && questions == 0; ++i) QThread::msleep(10);
    ASSERT_EQ(questions, 1);
    w.stop();
    EXPECT_TRUE(w.isFinished());
    EXPECT_EQ(questions, 1);
    // The page read and not saved says so.
    EXPECT_EQ(log.lines, QStringList({"loaded 0 a.gif 0", "info 0", "progress 33 2"}));
    // All three count as not reached: the first page was loaded but never saved, and the other two
    // were not begun. The progress line nevertheless counts the first as passed, 33 per cent with
    // 2 left.
    EXPECT_EQ(w.tally().notReached, 3);
    EXPECT_EQ(readAll(file("s/a.bmp")), QByteArray("exists"));
    w.stop();  // after the run
    EXPECT_TRUE(w.isFinished());
}

namespace {

// A stand-in multi-page writer: one text line per page.
struct PageLog {
    FileStream* stream;
};
// Creates the state that pagesAdd writes to and pagesClose frees. When the stream cannot be
// opened, no state is made and nothing needs closing. The page count is written first, so it must
// be known before any page is added.
ImageResult pagesOpen(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx) {
    FileStream* s = ctx->streamOpen(source, kStreamWriteBinary);
    if (!s) return kImageCannotCreate;
    const QByteArray head = QByteArray("PAGES ") + QByteArray::number(pageCount) + "\n";
    streamWrite(head.constData(), 1, size_t(head.size()), s);
    *state = new PageLog{s};
    return kImageOk;
}
// The page to write is the context's current bitmap. Only its width is recorded, which is enough
// to count pages and recognise them.
ImageResult pagesAdd(void* state, WriteContext* ctx) {
    const QByteArray line = QByteArray("page ") + QByteArray::number(ctx->bitmap->width) + "\n";
    streamWrite(line.constData(), 1, size_t(line.size()), static_cast<PageLog*>(state)->stream);
    return kImageOk;
}
ImageResult pagesClose(void* state, WriteContext* ctx) {
    // The stream goes first, as the pointer to it is held by the object deleted next.
    ctx->streamClose(static_cast<PageLog*>(state)->stream);
    delete static_cast<PageLog*>(state);
    return kImageOk;
}
const MultiPageWriter kPageWriters[] = {{"tiff", pagesOpen, pagesAdd, pagesClose}};

int multiPageFormat() {
    // A static initialiser runs once, so however often the index is asked for, the format is
    // appended to the registry a single time.
    static int index = [] {
        FormatEntry e{};
        e.flags = kFormatWritable;
        e.shortName = "tiff";  // the name that makes a format multi-page
        e.description = "Multi-page test writer";
        // Without a single-page writer, a file in this format can only come from the page
        // functions above.
        e.write = nullptr;
        e.extensions = "tif";
        return formatRegistryAppend(&e);
    }();
    return index;
}

}  // namespace

TEST_F(Convert, PagesOfOneInput) {
    for (const QString ext : {"gif", "tif"}) {
        const QString input = file("anim." + ext);
        ASSERT_TRUE(magick({"-size", "8x6", "xc:red", "xc:green", "xc:blue", "-depth", "8", input}));
        const int reader = formatIndexByName(ext == "gif" ? "gif" : "tiff");
        if (!formatCanRead(reader)) continue;
        SCOPED_TRACE(ext.toStdString());

        // Every page alone: one name each.
        ConvertParams p = paramsFor({input}, bmpIndex());
        // The three pages are loaded and saved in turn under names ending in _p1 to _p3, but they
        // are one input, so progress is reported once.
        p.allPages = true;
        ConvertThread each(p, nullptr);
        const QString loaded = "loaded 0 anim." + ext + " 0";
        EXPECT_EQ(run(each), QStringList({loaded, "saved 0 anim_p1.bmp 0", loaded, "saved 0 anim_p2.bmp 0", loaded,
                                          "saved 0 anim_p3.bmp 0", "progress 100 0"}));
        EXPECT_EQ(identify(file("anim_p3.bmp")), QStringLiteral("BMP3 8 6 1"));

        // All pages into one file: one report, after the last page.
        multiPageOverrideWriters(kPageWriters, 1);
        // Built anew, which also drops allPages from the conversion before.
        p = paramsFor({input}, multiPageFormat());
        p.multipage = true;
        p.deleteOriginal = true;
        p.folder = "out";
        ConvertThread one(p, nullptr);
        EXPECT_EQ(run(one), QStringList({loaded, loaded, loaded, "saved 0 anim.tif 0", "progress 100 0"}));
        multiPageOverrideWriters(nullptr, 0);
        // The count in the first line was known before the first page was added, and each page is
        // 8 wide.
        EXPECT_EQ(readAll(file("out/anim.tif")), QByteArray("PAGES 3\npage 8\npage 8\npage 8\n"));
        EXPECT_FALSE(QFileInfo::exists(input)) << "deleted once the file was complete";
        // One result for the three pages; the first round's file is replaced by the second's.
        EXPECT_EQ(one.tally().created + one.tally().overwritten, 1);
    }
}


TEST_F(Convert, PagesConvertedOneByOneDeleteTheOriginalOnlyWhenAllSaved) {
    if (!formatCanRead(formatIndexByName("tiff"))) GTEST_SKIP() << "no TIFF reader";
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "second page broken" : "both pages intact");
        // Made again in each round, because the intact round deletes it.
        const QString input = file("two.tif");
        // Uncompressed, in a fixed byte order and with all six rows in one strip, so each page's
        // data is a single plain block.
        ASSERT_TRUE(magick({"-size", "8x6", "xc:red", "xc:green", "-depth", "8", "-compress", "none", "-define",
                            "tiff:endian=lsb", "-define", "tiff:rows-per-strip=6", input}));
        if (broken) {
            ASSERT_TRUE(breakSecondTiffPage(input));
        }
        ConvertParams p = paramsFor({input}, bmpIndex());
        p.allPages = true;
        p.deleteOriginal = true;
        // Separate folders keep the first round's results from passing as those of the second.
        p.folder = broken ? "broken" : "intact";
        ConvertThread w(p, nullptr);
        const QStringList lines = run(w);
        // The unreadable page fails alone; the first one is still saved.
        const QString second = broken ? "loaded 0 two.tif 4" : "loaded 0 two.tif 0\nsaved 0 two_p2.bmp 0";
        EXPECT_EQ(lines.join('\n'), "loaded 0 two.tif 0\nsaved 0 two_p1.bmp 0\n" + second + "\nprogress 100 0");
        EXPECT_EQ(identify(file(p.folder + "/two_p1.bmp")), QStringLiteral("BMP3 8 6 1"));
        // The original survives exactly when a page was lost: deleting it after a partial result
        // would destroy the page that could not be read.
        EXPECT_EQ(QFileInfo::exists(input), broken);
    }
}

TEST_F(Convert, DeepAndAlphaInputs) {
    const QString deep = file("deep.png"), alpha = file("alpha.png");
    ASSERT_TRUE(magick({"-size", "6x4", "gradient:black-white", "-depth", "16", "PNG48:" + deep}));
    ASSERT_TRUE(magick({"-size", "6x4", "xc:#ff000080", "PNG32:" + alpha}));
    if (formatIndexByName("png") < 0 || !formatCanRead(formatIndexByName("png"))) GTEST_SKIP() << "no PNG reader";
    ConvertParams p = paramsFor({deep, alpha}, bmpIndex());
    ConvertThread w(p, nullptr);
    const QStringList lines = run(w);
    // The 16-bit picture draws an info line between load and save; the half-transparent one is
    // saved without any.
    EXPECT_EQ(lines, QStringList({"loaded 0 deep.png 0", "info 0", "saved 0 deep.bmp 0", "progress 50 1",
                                  "loaded 1 alpha.png 0", "saved 1 alpha.bmp 0", "progress 100 0"}));
    EXPECT_EQ(identify(file("deep.bmp")), QStringLiteral("BMP3 6 4 1"));
    // The first word, the kind of BMP, is cut off here, as a picture with alpha need not be
    // identified as BMP3.
    EXPECT_EQ(identify(file("alpha.bmp")).section(' ', 1), QStringLiteral("6 4 1"));
}

TEST_F(Convert, MetadataKeptOnlyWhenAsked) {
    const int jpeg = formatIndexByName("jpeg");
    if (QStandardPaths::findExecutable("exiftool").isEmpty() || !formatCanRead(jpeg) || !formatCanWrite(jpeg))
        GTEST_SKIP() << "exiftool or JPEG support is missing";
    const QString in = makeImage("m/in.jpg");
    QProcess tag;
    // Without -overwrite_original exiftool would leave a backup copy beside the input.
    tag.start("exiftool", {"-q", "-overwrite_original", "-Artist=Brimsel Tester", in});
    ASSERT_TRUE(tag.waitForFinished(30000) && tag.exitCode() == 0);
    for (bool keep : {true, false}) {
        ConvertParams p = paramsFor({in}, jpeg);
        p.folder = keep ? "kept" : "dropped";
        p.keepMetadata = keep;
        ConvertThread w(p, nullptr);
        run(w);
        QProcess read;
        read.start("exiftool", {"-s3", "-Artist", file(p.folder == "kept" ? "m/kept/in.jpg" : "m/dropped/in.jpg")});
        ASSERT_TRUE(read.waitForFinished(30000));
        // With -s3 exiftool prints the bare value, so a dropped tag gives empty output and no
        // label.
        EXPECT_EQ(QString::fromUtf8(read.readAllStandardOutput()).trimmed(), keep ? "Brimsel Tester" : "") << keep;
    }
}

namespace {

// Records what the chain hands an action; its size prediction halves the image.
class RecordingAction : public ProcessBase {
public:
    const char* name() const override { return "Recorder"; }
    ApplyResult apply(const QString& source, BitmapRecord* image, const ActionParams&,
                      ApplyContext* context) const override {
        // Notes the input's name, the output name, the counter and the width, and leaves the
        // pixels alone, so a second action must see the same picture.
        calls << QStringLiteral("%1 %2 %3 %4").arg(QFileInfo(source).fileName(), context->outputName)
                     .arg(context->counter).arg(image->width);
        return true;
    }
    // Changes only the forecast, never the image. A forecast that differs from the real size shows
    // which of the two a later step used.
    void predictSize(ImageInfoRecord* info, const ActionParams&) const override {
        info->width /= 2;
        info->height /= 2;
    }
    // Mutable because apply is const, and the list still has to grow with each call.
    mutable QStringList calls;
};

// Puts the predicted width into the name: a.gif with a forecast of 10 becomes "a_w10", and the
// worker adds the extension.
QString predictedWidthName(const QString&, const QString&, const QString& name, const NameSource& source) {
    return QFileInfo(name).completeBaseName() + QStringLiteral("_w%1").arg(source.predictedInfo->info.width);
}

}  // namespace

TEST_F(Convert, ChainSeesPredictionNameAndCounter) {
    const QString a = makeImage("c/a.gif", "40x30"), b = makeImage("c/b.gif", "20x10");
    setOutputTemplateExpander(predictedWidthName);
    RecordingAction recorder;
    ConvertParams p = paramsFor({a, b}, bmpIndex());
    p.fileNameTemplate = "{Filename}";
    p.startIndex = 7;
    ActionInstance first, second;
    // One prototype serves both steps, so their calls end up in one list, in the order they ran.
    first.prototype = second.prototype = &recorder;
    p.actions = {first, second};
    // Each step halves the forecast, so 40 becomes 20 and then 10, and 20 becomes 10 and then 5:
    // hence a_w10 and b_w5. The counter starts at 7 and rises by one for each input.
    ConvertThread w(p, nullptr);
    run(w);
    // Both predictions run before naming; every action sees the image as loaded.
    EXPECT_EQ(recorder.calls, QStringList({"a.gif a_w10.bmp 7 40", "a.gif a_w10.bmp 7 40",
                                           "b.gif b_w5.bmp 8 20", "b.gif b_w5.bmp 8 20"}));
    EXPECT_TRUE(QFileInfo::exists(file("c/a_w10.bmp")));
}

namespace {

// The resize, noting the size it is handed and the picture's size in the file.
class NotingResize : public ProcessConvertResize {
public:
    ApplyResult apply(const QString& source, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override {
        // Noted before the real resize runs, as that changes the width and height of the image.
        calls << QStringLiteral("%1 %2x%3 of %4x%5")
                     .arg(QFileInfo(source).fileName())
                     .arg(image->width)
                     .arg(image->height)
                     .arg(context->sourceWidth)
                     .arg(context->sourceHeight);
        return ProcessConvertResize::apply(source, image, params, context);
    }
    mutable QStringList calls;
};

// Converts inputs with a downscale to a quarter (Lanczos) and an action that
// only notes it ran, the downscale first or second, into the folder "shrunk"
// or "whole" beside them; runConversion runs the worker. What the downscale saw.
QStringList downscaleCalls(const QStringList& inputs, int format, bool first,
                           const std::function<void(ConvertThread&)>& runConversion) {
    NotingResize resize;
    RecordingAction recorder;
    ActionInstance sizing, noting;
    sizing.prototype = &resize;
    noting.prototype = &recorder;
    sizing.params.valueRef("mode") = 0;
    sizing.params.valueRef("unit") = 1;  // per cent
    sizing.params.valueRef("width") = 25;
    sizing.params.valueRef("height") = 25;
    sizing.params.valueRef("ratio") = true;
    sizing.params.valueRef("resample") = 7;  // Lanczos
    ConvertParams p = paramsFor(inputs, format);
    p.folder = first ? "shrunk" : "whole";
    // The order of the two steps is the single difference between the chains, so a difference in
    // the files comes from how the picture was read.
    p.actions = first ? QList<ActionInstance>{sizing, noting} : QList<ActionInstance>{noting, sizing};
    ConvertThread w(p, nullptr);
    // The worker uses the two actions above, which live on this stack, so the callback must not
    // return before the run has ended.
    runConversion(w);
    return resize.calls;
}

// Peak signal to noise of two files' pixels as the library loads them; 0 when
// either fails or the sizes differ.
double filePsnr(const QString& a, const QString& b) {
    LoadParams p;
    loadParamsInit(&p);
    // Zeroed, since both are freed below even when a load fails or the second one is never tried.
    BitmapRecord x{}, y{};
    double db = 0;
    if (imageLoad(a.toUtf8().constData(), &x, &p, nullptr) == kImageOk &&
        imageLoad(b.toUtf8().constData(), &y, &p, nullptr) == kImageOk && x.width == y.width &&
        x.height == y.height && x.pixelType == y.pixelType) {
        double sum = 0;
        // Bytes of real pixels in a row; padding at the row's end is left out, as its content
        // means nothing.
        const int64_t n = int64_t(x.width) * bitmapPixelBytes(&x);
        for (int32_t r = 0; r < x.height; ++r)
            for (int64_t i = 0; i < n; ++i) {
                const double d = double(bitmapRow(&x, r)[i]) - double(bitmapRow(&y, r)[i]);
                sum += d * d;
            }
        const double mse = sum / double(n * x.height);
        // Identical pixels would divide by zero, so they count as 99. A mean squared error of 1
        // gives about 48 dB, and the 45 dB asked for below allows about 2.
        db = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }
    bitmapFree(&x);
    bitmapFree(&y);
    return db;
}

}  // namespace

// The keep flags of a load follow the chain: turns, mirrors, resizes and
// crops keep 16-bit samples and CMYK; a turn's fill colour or a gamma step
// would treat CMYK's inks as colour; any other action asks for 8-bit colour.
TEST_F(Convert, LoadKeepsWhatEveryActionWorksOn) {
    ProcessConvertRotate rotate;
    ProcessConvertMirror mirror;
    ProcessConvertCrop crop;
    ProcessConvertResize resize;
    // Stands for an action that does not say what it can work on, which has to count as keeping
    // nothing.
    RecordingAction other;
    // Builds one step with just the values given, so a case such as the plain crop runs on the
    // action's defaults.
    auto step = [](ProcessBase* prototype, std::initializer_list<std::pair<const char*, QVariant>> values) {
        ActionInstance a;
        a.prototype = prototype;
        for (const auto& v : values) a.params.valueRef(v.first) = v.second;
        return a;
    };
    const uint32_t deep = kLoadKeepDeep, cmyk = kLoadKeepCmyk, both = deep | cmyk;
    const struct {
        const char* name;
        QList<ActionInstance> chain;
        uint32_t kept;
    } cases[] = {
        {"no action", {}, both},
        {"quarter turn and mirror",
         {step(&rotate, {{"angle", 270}, {"byexif", false}}), step(&mirror, {{"method", 1}})},
         both},
        {"turn by 30 degrees", {step(&rotate, {{"angle", 30}, {"byexif", false}})}, deep},
        {"turn by the Exif tag", {step(&rotate, {{"angle", 30}, {"byexif", true}})}, both},
        {"crop", {step(&crop, {})}, both},
        {"resize", {step(&resize, {{"gamma_correct", false}})}, both},
        {"resize in linear light", {step(&resize, {{"gamma_correct", true}})}, deep},
        {"another action after a mirror", {step(&mirror, {}), step(&other, {})}, 0u},
    };
    // A chain keeps what each of its steps allows: the mirror alone keeps both, but with the
    // recorder after it nothing is left. With byexif set, the 30 degrees do not count and CMYK is
    // kept.
    for (const auto& c : cases) EXPECT_EQ(actionsKeep(c.chain), c.kept) << c.name;
}

// A chain that starts with a downscale decodes a JPEG at a smaller scale (two
// and a half times the target or more), sizes the result by the whole picture, turned
// upright by its Exif orientation, and reports the picture's own size; the
// output stays within 45 dB of the chain that decodes the whole picture. An
// upright picture is resized to the target while its rows are read; one that
// must still be turned comes at the smaller scale.
TEST_F(Convert, ResizeFirstDecodesAJpegSmaller) {
    QDir().mkpath(file("s"));
    const QString upright = file("s/up.jpg"), turned = file("s/turned.jpg");
    // The fixed seed gives the same picture on each run, so the quality measured below does not
    // vary by chance.
    ASSERT_TRUE(magick({"-seed", "3", "-size", "1600x1200", "plasma:fractal", "-quality", "92", upright}));
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool is missing";
    // Orientation 6 asks for a quarter turn, so the upright picture is 1200x1600 although the file
    // stores 1600x1200. The # makes exiftool take the value as a number.
    ASSERT_EQ(QProcess::execute(exiftool, {"-q", "-Orientation#=6", "-o", turned, upright}), 0);
    for (const bool shrinkFirst : {true, false}) {
        SCOPED_TRACE(shrinkFirst ? "resize first" : "resize second");
        QStringList reported;
        const QStringList calls = downscaleCalls({upright, turned}, bmpIndex(), shrinkFirst, [&](ConvertThread& w) {
            QObject::connect(
                &w, &ConvertThread::loaded, &w,
                [&](int, const QString&, const PageReport& report, int) {
                    reported << QStringLiteral("%1x%2").arg(report.width).arg(report.height);
                },
                Qt::DirectConnection);
            run(w);
        });
        EXPECT_EQ(reported, QStringList({"1600x1200", "1200x1600"}));
        // The upright picture arrives at its target, a quarter of 1600x1200. The turned one has
        // the target 300x400 and arrives at two and a half times that, 750x1000, which is 5/8 of
        // the whole. A source size of 0x0 means the picture was decoded whole.
        if (shrinkFirst)
            EXPECT_EQ(calls, QStringList({"up.jpg 400x300 of 1600x1200", "turned.jpg 750x1000 of 1200x1600"}));
        else EXPECT_EQ(calls, QStringList({"up.jpg 1600x1200 of 0x0", "turned.jpg 1200x1600 of 0x0"}));
    }
    EXPECT_EQ(identify(file("s/shrunk/up.bmp")), QStringLiteral("BMP3 400 300 1"));
    // Width and height are swapped against up.bmp: the turn is applied to the pixels, not left to
    // a tag.
    EXPECT_EQ(identify(file("s/shrunk/turned.bmp")), QStringLiteral("BMP3 300 400 1"));
    for (const char* name : {"up.bmp", "turned.bmp"}) {
        SCOPED_TRACE(name);
        EXPECT_GE(filePsnr(file("s/shrunk/") + name, file("s/whole/") + name), 45.0);
    }
}

// A PNG of plain rows in 8-bit grey, RGB or RGBA of one alpha is resized to
// the target while its rows are read, and the file written is the one the
// chain that reads the whole picture writes. One whose alpha varies, or an
// interlaced one, is read whole.
TEST_F(Convert, ResizeFirstReadsAPngOfPlainRowsSmaller) {
    if (!hasMagick()) GTEST_SKIP() << "ImageMagick is missing";
    QDir().mkpath(file("p"));
    // The five kinds are made from this one picture, so they differ in how they are stored and in
    // their alpha or colour.
    const QString source = file("p/source.png");
    ASSERT_TRUE(magick({"-seed", "4", "-size", "320x200", "plasma:fractal", source}));
    const struct {
        const char* name;
        QStringList options;
        const char* form;  // the PNG colour type ImageMagick writes
        bool resizedWhileRead;
    } kinds[] = {
        {"rgb.png", {}, "PNG24:", true},
        {"grey.png",
         {"-colorspace", "gray", "-define", "png:color-type=0", "-define", "png:bit-depth=8"},
         "PNG:",
         true},
        {"rgba.png", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "78%", "+channel"}, "PNG32:", true},
        {"varying.png", {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel"}, "PNG32:", false},
        {"interlaced.png", {"-interlace", "PNG"}, "PNG24:", false},
    };
    QStringList inputs, shrunk, whole;
    for (const auto& k : kinds) {
        inputs << file("p/") + k.name;
        ASSERT_TRUE(magick(QStringList{source} + k.options + QStringList{QLatin1String(k.form) + inputs.last()}));
        // Each arg() fills the lowest marker left, so after the name is set the four sizes can
        // follow later.
        const QString size = QStringLiteral("%1 %2x%3 of %4x%5").arg(QLatin1String(k.name));
        // 80x50 is a quarter of 320x200. When the picture is read whole, the action gets the full
        // size and a source size of 0x0.
        shrunk << (k.resizedWhileRead ? size.arg(80).arg(50).arg(320).arg(200) : size.arg(320).arg(200).arg(0).arg(0));
        whole << size.arg(320).arg(200).arg(0).arg(0);
    }
    for (const bool shrinkFirst : {true, false}) {
        SCOPED_TRACE(shrinkFirst ? "resize first" : "resize second");
        // The output is PNG as well; the subfolder keeps the results from landing on the inputs.
        EXPECT_EQ(downscaleCalls(inputs, knownFormatIndex(KnownPng), shrinkFirst, [&](ConvertThread& w) { run(w); }),
                  shrinkFirst ? shrunk : whole);
    }
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const QByteArray written = readAll(file("p/shrunk/") + k.name);
        // Two empty results would also compare equal, so the file must have content before the
        // bytes are compared.
        EXPECT_FALSE(written.isEmpty());
        EXPECT_EQ(written, readAll(file("p/whole/") + k.name));
    }
}

TEST_F(Convert, DeliveryHoldsOriginalsBack) {
    const QString a = makeImage("held/a.gif");
    ConvertParams p = paramsFor({a}, bmpIndex());
    p.folder = file("out");
    p.deleteOriginal = true;
    // Overrides the deletion asked for in the line above: the worker converts as usual but only
    // lists the originals it would have removed.
    p.holdOriginalsForDelivery = true;
    ConvertThread w(p, nullptr);
    run(w);
    EXPECT_TRUE(QFileInfo::exists(file("out/a.bmp")));
    EXPECT_TRUE(QFileInfo::exists(a)) << "kept until the delivery succeeded";
    EXPECT_EQ(w.originalsAwaitingDelivery(), QStringList{a});
}

namespace {
// A PNG signature and header chunk for a picture of the given size, and nothing more.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    QByteArray chunk("IHDR");
    // PNG stores numbers with the high byte first: 2000000 is 0x001E8480 and becomes 00 1E 84 80.
    for (quint32 v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) chunk.append(char((v >> shift) & 0xff));
    // The length is given because the text holds zero bytes, which would otherwise end it early.
    chunk.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    // The checksum covers the chunk's type and data but not its length field, so it is computed
    // before the signature and length are put in front.
    quint32 crc = 0xffffffffu;
    for (const char byte : chunk) {
        crc ^= quint8(byte);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    // Eight bytes of signature and the chunk length 13: four each for width and height, and the
    // five format bytes.
    QByteArray png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
    png += chunk;
    for (int shift = 24; shift >= 0; shift -= 8) png.append(char((crc >> shift) & 0xff));
    return png;
}
}  // namespace

// A page that could not be read reports the cause its reader named and the
// reader's own words apart from what else the library said; the line made of
// them reads as the library said it.
TEST_F(Convert, ReadFailuresCarryTheirCause) {
    const QString whole = makeImage("whole.png", "64x48", {"-depth", "8", "+dither", "-colors", "256"});
    const QByteArray bytes = readAll(whole);
    // Half of the file keeps the header, so the picture is recognised and the failure comes when
    // the pixel data runs out.
    writeAll(file("cut.png"), bytes.left(bytes.size() / 2));
    // The checksum is right and only the size is out of bounds, so the reader gets as far as its
    // size limit.
    writeAll(file("huge.png"), pngHeaderOnly(2000000, 2000000));
    struct Seen {
        PageReport report;
        int code = 0;
    };
    QHash<QString, Seen> seen;
    ConvertThread w(paramsFor({file("cut.png"), file("huge.png")}, bmpIndex()), nullptr);
    QObject::connect(&w, &ConvertThread::loaded, &w,
                     [&seen](int, const QString& path, const PageReport& report, int code) {
                         // Runs on the worker's thread through the direct connection; the table is
                         // read only after run() has returned.
                         seen[QFileInfo(path).fileName()] = {report, code};
                     },
                     Qt::DirectConnection);
    run(w);
    const struct {
        const char* name;
        ImageFailure cause;
        const char* readerText;
        const char* libraryText;
        const char* line;
    } cases[] = {
        {"cut.png", kFailTruncated, "PNG : truncated", "", "cut.png : failed: PNG : truncated"},
        {"huge.png", kFailTooLarge, "PNG : 2000000 x 2000000, over the size limit of 599999 a side", "",
         "huge.png : not an image: PNG : 2000000 x 2000000, over the size limit of 599999 a side"},
    };
    for (const auto& c : cases) {
        // Stops here if a file was never reported, as looking it up with [] would add an empty
        // entry and blur the failure.
        ASSERT_TRUE(seen.contains(c.name)) << c.name;
        const Seen& s = seen[c.name];
        EXPECT_EQ(s.report.failure, c.cause) << c.name;
        EXPECT_EQ(s.report.readerText.toStdString(), c.readerText) << c.name;
        EXPECT_EQ(s.report.libraryText.toStdString(), c.libraryText) << c.name;
        // The line joins the file's name, the text of its code and the reader's words. The code
        // alone separates the two files here: "failed" for the cut one, "not an image" for the
        // huge one.
        EXPECT_EQ(pageLoadedLine(c.name, s.report, s.code, convertErrorText).toStdString(), c.line) << c.name;
    }
}
