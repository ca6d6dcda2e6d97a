// The hot-folder watcher on real temporary folders: slow copies are handed
// over once complete, bursts once per file, our own results never, and a
// folder that goes away is watched again when it returns. The delays are
// shortened; the order of quiet time, settling and hand-over is the real one.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>

#include "app/core/settings/appsettings.h"
#include "app/engine/hotfolders.h"
#include "tests/support/event_wait.h"
#include "gui_fixture.h"

namespace {

// Waiting has to run the event loop, because hand-overs reach the test through signals; a plain
// sleep would hold them up. The result tells whether the condition came true within the time.
bool runUntil(const std::function<bool()>& done, int ms) { return runEventsUntil(done, ms); }
void runFor(int ms) { runEventsFor(ms); }

// Without append the old content is cut off first. The file is closed on return, so its full size
// is on disk before the test goes on. A failed open ends this helper but not the test that called
// it.
void writeFile(const QString& path, const QByteArray& bytes, bool append = false) {
    QFile f(path);
    ASSERT_TRUE(f.open(append ? QIODevice::Append : QIODevice::WriteOnly));
    f.write(bytes);
}

class HotFoldersTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        watched = dir.filePath(QStringLiteral("hot"));
        QDir().mkpath(watched);
        QSettings* store = AppSettings::instance()->store();
        // The store is shared by the whole process, so the group is cleared first; otherwise a key
        // such as the extensions set by one test would leak into the next.
        store->remove(QStringLiteral("HotFolder"));
        store->setValue(QStringLiteral("HotFolder/folders"), QStringList{watched});
        store->setValue(QStringLiteral("HotFolder/recursive"), QByteArray(1, 0));
    }
    // A watcher with short delays, started; every hand-over is collected.
    void startWatcher(int settleMs = 150, int quietMs = 40) {
        hot = std::make_unique<HotFolders>(AppSettings::instance()->store());
        hot->setDelays(quietMs, settleMs, 50);
        QObject::connect(hot.get(), &HotFolders::processNeeded, [this] {
            // The signal carries no paths, so the files are fetched here. Their sizes are read at
            // this very moment, which is how a file handed over too early shows up as too small.
            // Both lists grow together, so their last entries belong to the same file.
            const QStringList files = hot->takeNewFiles();
            for (const QString& f : files) sizesAtHandOver << QFileInfo(f).size();
            handedOver += files;
        });
        // Gives the watch up to two seconds to be armed, so that the files a test writes next
        // count as changes. A timeout is not reported here; it shows in the test's own waits.
        runUntil([this] { return !hot->watchedFolders().isEmpty(); }, 2000);
    }
    QString file(const char* name) const { return watched + QLatin1Char('/') + QLatin1String(name); }

    QTemporaryDir dir;
    QString watched;
    // Declared after dir and therefore destroyed before it, so the watcher is gone by the time the
    // temporary folder is deleted.
    std::unique_ptr<HotFolders> hot;
    QStringList handedOver;
    QList<qint64> sizesAtHandOver;
};

TEST_F(HotFoldersTest, ASlowCopyIsHandedOverOnceAfterItIsComplete) {
    // The five pauses of 60 ms make the copy last about 300 ms, and each write comes well within
    // the 500 ms settle time of the one before. The file ends at 1000 + 5 * 1000 = 6000 bytes.
    startWatcher(500);
    const QString path = file("slow.png");
    writeFile(path, QByteArray(1000, 'a'));
    for (int step = 0; step < 5; ++step) {
        runFor(60);  // each pause is far shorter than the settle time
        writeFile(path, QByteArray(1000, 'b'), true);
    }
    ASSERT_TRUE(runUntil([this] { return !handedOver.isEmpty(); }, 5000));
    // More than twice the settle time, so a second hand-over of the same file would show.
    runFor(1200);
    EXPECT_EQ(handedOver, QStringList{path});
    EXPECT_EQ(sizesAtHandOver, QList<qint64>{6000}) << "never handed over half-written";
}

TEST_F(HotFoldersTest, ABurstOfFiftyIsHandedOverOnceEach) {
    startWatcher();
    QStringList made;
    for (int i = 0; i < 50; ++i) {
        // The temporary byte array lives until the end of the statement, long enough for file() to
        // copy the name.
        made << file(QByteArray("burst_" + QByteArray::number(i) + ".png").constData());
        writeFile(made.last(), QByteArray(100, char(i)));
    }
    ASSERT_TRUE(runUntil([this] { return handedOver.size() >= 50; }, 10000));
    runFor(600);
    // The order within a burst is not part of the rule, so both lists are sorted. Comparing whole
    // lists also catches duplicates, which the wait for at least 50 would let through.
    QStringList sorted = handedOver, expected = made;
    sorted.sort();
    expected.sort();
    EXPECT_EQ(sorted, expected);
}

TEST_F(HotFoldersTest, OurOwnResultsAreNeverHandedOver) {
    const QString outFolder = watched + QStringLiteral("/out");
    QDir().mkpath(outFolder);
    startWatcher();
    // The watched folder is itself an output folder here, as when results are saved beside their
    // inputs. That must not shut out photo.png, so results in it have to be told apart by name.
    hot->setOutputFolders({outFolder, watched});
    hot->ignoreOutput(file("photo_small.png"));
    writeFile(file("photo_small.png"), "result");
    // This name was not announced. It is expected to be recognised as a further copy of
    // photo_small.png, whose base name it starts with.
    writeFile(file("photo_small_thumb_16x12.png"), "copy");
    writeFile(outFolder + QStringLiteral("/photo.png"), "result in a folder of results");
    writeFile(file("photo.png"), "input");
    ASSERT_TRUE(runUntil([this] { return !handedOver.isEmpty(); }, 5000));
    // Later changes of the folder bring nothing of ours back either.
    writeFile(file("other.png"), "second input");
    ASSERT_TRUE(runUntil([this] { return handedOver.size() >= 2; }, 5000));
    runFor(400);
    // The order is fixed, since other.png was not written until photo.png had been handed over.
    EXPECT_EQ(handedOver, (QStringList{file("photo.png"), file("other.png")}));
}

TEST_F(HotFoldersTest, FilesOfASubfolderMadeLaterAreHandedOverOnce) {
    startWatcher();
    const QString late = watched + QStringLiteral("/late");
    QDir().mkpath(late);
    writeFile(late + QStringLiteral("/inner.png"), "in a folder made after the start");
    writeFile(file("first.png"), "x");
    // Two files are due: the one in the new subfolder and the one beside it. They may come in
    // either order, which is why the final comparison sorts.
    ASSERT_TRUE(runUntil([this] { return handedOver.size() >= 2; }, 5000));
    // Later changes of the watched folder bring the inner file back no more.
    writeFile(file("second.png"), "x");
    ASSERT_TRUE(runUntil([this] { return handedOver.size() >= 3; }, 5000));
    writeFile(file("third.png"), "x");
    ASSERT_TRUE(runUntil([this] { return handedOver.size() >= 4; }, 5000));
    runFor(400);
    QStringList sorted = handedOver;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{file("first.png"), late + QStringLiteral("/inner.png"), file("second.png"),
                                   file("third.png")}));
}

TEST_F(HotFoldersTest, OnlyListedExtensionsCountAndTheCaseOfTheSuffixIsIgnored) {
    AppSettings::instance()->store()->setValue(QStringLiteral("HotFolder/extensions"), QStringList{QStringLiteral("jpg")});
    startWatcher();
    writeFile(file("photo.JPG"), "x");
    // The listed jpg must match the whole suffix, so jpeg does not count even though it is the
    // same kind of picture.
    writeFile(file("photo.jpeg"), "x");
    ASSERT_TRUE(runUntil([this] { return !handedOver.isEmpty(); }, 5000));
    runFor(300);
    EXPECT_EQ(handedOver, QStringList{file("photo.JPG")});
}

TEST_F(HotFoldersTest, AVanishedFolderIsReportedAndWatchedAgainWhenItReturns) {
    startWatcher();
    // Both signals carry the folder's path as their first argument, which is checked below. The
    // spies are set up before the folder is removed so that no signal is missed.
    QSignalSpy missing(hot.get(), &HotFolders::folderMissing);
    QSignalSpy returned(hot.get(), &HotFolders::folderReturned);
    ASSERT_TRUE(QDir(watched).removeRecursively());
    ASSERT_TRUE(runUntil([&] { return missing.count() > 0; }, 5000));
    EXPECT_EQ(missing.first().first().toString(), watched);
    QDir().mkpath(watched);
    ASSERT_TRUE(runUntil([&] { return returned.count() > 0; }, 5000));
    // Written after the return was reported, so its hand-over shows that the new folder is really
    // being watched.
    writeFile(file("back.png"), "x");
    ASSERT_TRUE(runUntil([this] { return !handedOver.isEmpty(); }, 5000));
    EXPECT_EQ(handedOver, QStringList{file("back.png")});
}

TEST_F(HotFoldersTest, ASteadyFeedIsHandedOverWhileItGoesOn) {
    // The window's own delays: the feed is faster than either of them.
    startWatcher(3000, 1000);
    QStringList made;
    int handedBeforeLastWrite = 0;
    for (int i = 0; i < 34; ++i) {  // one file every 300 ms for 10 s
        // Taken about 33 * 300 = 9900 ms after the first write. The first files are then far past
        // their 3 seconds, so some must have been handed over already.
        if (i == 33) handedBeforeLastWrite = handedOver.size();
        made << file(QByteArray("feed_" + QByteArray::number(i) + ".png").constData());
        writeFile(made.last(), QByteArray(200, char(i)));
        runFor(300);
    }
    EXPECT_GT(handedBeforeLastWrite, 0) << "files that settled waited for the feed to stop";
    // The last files still have to settle after the feed has stopped, hence the long limit.
    ASSERT_TRUE(runUntil([&] { return handedOver.size() >= made.size(); }, 15000));
    runFor(300);
    QStringList sorted = handedOver, expected = made;
    sorted.sort();
    expected.sort();
    EXPECT_EQ(sorted, expected);
}

TEST_F(HotFoldersTest, LinksAreNeitherFollowedNorHandedOverAndEachIsReported) {
    // A private picture elsewhere and a folder elsewhere, reachable only through links.
    const QString elsewhere = dir.filePath(QStringLiteral("private"));
    QDir().mkpath(elsewhere + QStringLiteral("/inner"));
    writeFile(elsewhere + QStringLiteral("/secret.png"), "private");
    writeFile(elsewhere + QStringLiteral("/inner/deep.png"), "private too");
    AppSettings::instance()->store()->setValue(QStringLiteral("HotFolder/recursive"), QByteArray(1, 1));
    startWatcher();
    // Set up before the links are made, so that the first report of each is counted.
    QSignalSpy skipped(hot.get(), &HotFolders::linkSkipped);
    // The three cases are a link to a picture, a link to a folder and a link whose target does not
    // exist. The picture link has an ordinary image name, so nothing but its being a link keeps it
    // out.
    const QString fileLink = file("secret.png"), folderLink = file("inner"), dangling = file("gone.png");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere + QStringLiteral("/secret.png")).constData(),
                        QFile::encodeName(fileLink).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere + QStringLiteral("/inner")).constData(),
                        QFile::encodeName(folderLink).constData()), 0);
    ASSERT_EQ(::symlink("/nonexistent/gone.png", QFile::encodeName(dangling).constData()), 0);
    writeFile(file("real.png"), "input");
    ASSERT_TRUE(runUntil([this] { return !handedOver.isEmpty(); }, 5000));
    // Makes the watcher look at the folder again with the links still in place; a link reported at
    // every look would then appear twice in the list below.
    writeFile(file("later.png"), "another change of the folder");
    ASSERT_TRUE(runUntil([this] { return handedOver.size() >= 2; }, 5000));
    runFor(300);
    EXPECT_EQ(handedOver, (QStringList{file("real.png"), file("later.png")}));
    QStringList reported;
    for (const QList<QVariant>& args : skipped) reported << args.first().toString();
    reported.sort();
    // Sorted by path, gone.png comes before inner and inner before secret.png.
    EXPECT_EQ(reported, (QStringList{dangling, folderLink, fileLink})) << "each link once";
}

TEST_F(HotFoldersTest, AFileReplacedByALinkBeforeItSettledIsDropped) {
    startWatcher(400);
    const QString outside = dir.filePath(QStringLiteral("outside.png"));
    writeFile(outside, "private");
    const QString path = file("swap.png");
    writeFile(path, "innocent");
    // Longer than the 40 ms quiet time but shorter than the 400 ms settle time, so the path is
    // already known when the file behind it is swapped.
    runFor(150);  // seen by a scan, still settling
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()), 0);
    // An ordinary file that must come through, which shows the watcher is still at work. The 600
    // ms that follow leave the link time to settle as well, had it been kept.
    writeFile(file("plain.png"), "x");
    ASSERT_TRUE(runUntil([this] { return !handedOver.isEmpty(); }, 5000));
    runFor(600);
    EXPECT_EQ(handedOver, QStringList{file("plain.png")});
}

TEST_F(HotFoldersTest, AFolderMadeAgainUnderItsNameIsWatchedAnewAndTheOldOneNoLonger) {
    // How sync tools replace a folder: removed and made again, or moved away
    // and a new one made. Neither may stop the watching without a word.
    struct Replace {
        const char* name;
        bool moveAway;
    };
    for (const Replace& how : {Replace{"removed", false}, Replace{"moved away", true}}) {
        SCOPED_TRACE(how.name);
        handedOver.clear();
        // Each round gets its own watcher, and the spies are bound to it, so their counts start at
        // zero.
        startWatcher();
        QSignalSpy missing(hot.get(), &HotFolders::folderMissing);
        QSignalSpy returned(hot.get(), &HotFolders::folderReturned);
        writeFile(file("before.png"), "x");
        ASSERT_TRUE(runUntil([this] { return handedOver.size() == 1; }, 5000));
        const QString old = watched + QStringLiteral(".old");
        if (how.moveAway)
            ASSERT_TRUE(QDir().rename(watched, old));
        else
            ASSERT_TRUE(QDir(watched).removeRecursively());
        // No events run between the removal and this line. The watcher therefore finds the path
        // present again and has to notice that another folder now stands behind it; checking that
        // the path exists would not be enough.
        ASSERT_TRUE(QDir().mkpath(watched));
        ASSERT_TRUE(runUntil([&] { return returned.count() > 0; }, 5000));
        EXPECT_EQ(missing.count(), 1);
        EXPECT_EQ(returned.first().first().toString(), watched);
        // A watch can stay with a folder that was moved, so a file put there must not be handed
        // over under either name.
        if (how.moveAway) writeFile(old + QStringLiteral("/into_old.png"), "x");
        writeFile(file("after.png"), "x");
        ASSERT_TRUE(runUntil([this] { return handedOver.size() >= 2; }, 5000));
        runFor(400);
        EXPECT_EQ(handedOver, (QStringList{file("before.png"), file("after.png")}));
        // The watcher goes first, so that clearing up is not taken for another vanished folder.
        // The watched folder is then made anew and empty for the next round; in the round without
        // a move there is no old folder to remove.
        hot.reset();
        QDir(old).removeRecursively();
        QDir(watched).removeRecursively();
        QDir().mkpath(watched);
    }
}

TEST_F(HotFoldersTest, FilesInAReplacedFolderThatAreNewerThanTheOldOneAreHandedOver) {
    startWatcher();
    QSignalSpy returned(hot.get(), &HotFolders::folderReturned);
    // The replacement brings an old file along (a sync tool keeps times) and
    // a new one that arrived before the watch was armed again.
    const QString staging = dir.filePath(QStringLiteral("staging"));
    QDir().mkpath(staging);
    writeFile(staging + QStringLiteral("/old.png"), "x");
    QFile old(staging + QStringLiteral("/old.png"));
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    // The time is set through the open file. Three days back puts old.png well before the folder
    // it replaces, while fresh.png keeps the present time.
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    old.close();
    writeFile(staging + QStringLiteral("/fresh.png"), "x");
    ASSERT_TRUE(QDir(watched).removeRecursively());
    // A rename within the same temporary folder brings both files in at once with their times
    // unchanged, so neither is written while the watcher looks on.
    ASSERT_TRUE(QDir().rename(staging, watched));
    ASSERT_TRUE(runUntil([&] { return returned.count() > 0 && !handedOver.isEmpty(); }, 5000));
    // Time for old.png to turn up if it were wrongly counted as new.
    runFor(400);
    EXPECT_EQ(handedOver, QStringList{file("fresh.png")});
}

TEST_F(HotFoldersTest, AFailedFileIsHandedOverAgainOnlyOnceItChangedAndSettled) {
    startWatcher(300);
    const QString growing = file("growing.ppm"), broken = file("broken.ppm");
    writeFile(growing, "P6 4 4 255\n");
    writeFile(broken, "not a picture");
    ASSERT_TRUE(runUntil([this] { return handedOver.size() == 2; }, 5000));
    // Both could not be read; one of them is still being written.
    hot->noteFailed(growing);
    // From here on the two files differ in one thing: growing.ppm changes again and broken.ppm
    // does not.
    hot->noteFailed(broken);
    runFor(200);
    writeFile(growing, QByteArray(24, 'a'), true);
    // Shorter than the 300 ms settle time, so the file must not be handed over at 11 + 24 = 35
    // bytes between the two writes.
    runFor(100);
    writeFile(growing, QByteArray(24, 'b'), true);
    ASSERT_TRUE(runUntil([this] { return handedOver.size() == 3; }, 5000));
    EXPECT_EQ(handedOver.last(), growing);
    // The header line is 11 bytes long, and 48 bytes are the pixels of a 4 by 4 picture at three
    // bytes each.
    EXPECT_EQ(sizesAtHandOver.last(), 11 + 48) << "handed over once it settled, not while it grew";
    runFor(600);
    EXPECT_EQ(handedOver.size(), 3) << "an unchanged failure is not tried again";
}

// A file read incomplete is held back: handed over again once it changed and
// settled, and held again while it keeps changing; left unchanged, it is
// handed over once more as a last try, whose failure is no longer held back.
TEST_F(HotFoldersTest, AFileReadIncompleteComesRoundAgainAndLastUnchanged) {
    startWatcher(200);
    const QString path = file("piecemeal.ppm");
    writeFile(path, "P6 4 4 255\n");
    ASSERT_TRUE(runUntil([this] { return handedOver.size() == 1; }, 5000));
    // True means the file is held back and its failure need not be told yet.
    EXPECT_TRUE(hot->holdIncomplete(path));
    EXPECT_FALSE(hot->holdIncomplete(file("never-handed.ppm"))) << "only files of the last hand-over";
    writeFile(path, QByteArray(24, 'a'), true);
    ASSERT_TRUE(runUntil([this] { return handedOver.size() == 2; }, 5000));
    EXPECT_EQ(sizesAtHandOver.last(), 11 + 24);
    // Changed since it was held: still being written, held again.
    EXPECT_TRUE(hot->holdIncomplete(path));
    ASSERT_TRUE(runUntil([this] { return handedOver.size() == 3; }, 10000)) << "an unchanged file gets a last try";
    EXPECT_EQ(sizesAtHandOver.last(), 11 + 24);
    // The size was 35 at this hand-over and at the one before, so waiting has brought nothing new.
    // False leaves it to the caller to report the failure, which noteFailed then records.
    EXPECT_FALSE(hot->holdIncomplete(path)) << "the last try's failure is told";
    hot->noteFailed(path);
    // Many times the 200 ms settle time, so a fourth hand-over would show.
    runFor(1500);
    EXPECT_EQ(handedOver.size(), 3) << "an unchanged failure is not tried again";
}

}  // namespace
