// Hot folders in the window: the list dialog edits and keeps the folders,
// files dropped into a watched folder are converted once (their results,
// written into the same folder tree, are not picked up again), and files
// that settle while the user's batch runs wait for its end.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QProcess>
#include <QRadioButton>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QTreeWidget>

#include <functional>

#include <malloc.h>
#include <unistd.h>
#include <memory>

#include "app/core/settings/appsettings.h"
#include "app/engine/hotfolders.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "tests/support/event_wait.h"
#include "gui_fixture.h"
#include "window_helpers.h"

namespace {

// Fixture for a window that watches a temporary folder. A test calls open(), puts files into `hot`
// with image() and runs the event loop until the window's log or the output folder shows the
// result. Settings go through the shared AppSettings store, so SetUp() clears the two groups used
// here before every test.
class HotWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        store()->remove(QStringLiteral("Convert"));
        store()->remove(QStringLiteral("HotFolder"));
        ASSERT_TRUE(dir.isValid());
        hot = dir.filePath(QStringLiteral("hot"));
        QDir().mkpath(hot);
    }
    // The window goes first, while the base fixture's surroundings and the temporary folder still
    // exist. After this `w` points to nothing.
    void TearDown() override {
        dialog.reset();
        GuiTest::TearDown();
    }
    static QSettings* store() { return AppSettings::instance()->store(); }
    static QString logPath() { return DlgConvert::logFilePath(AppSettings::instance()->configFolder()); }

    // The window watching `hot` (and its sub-folders), converting what
    // arrives to PNG into hot/out.
    void open(const QStringList& extensions = {QStringLiteral("png")}) {
        // The folder list is stored before the window is built, which takes it from there; no
        // later call hands it over. The recursive flags are one byte per folder in list order,
        // here a single 1.
        store()->setValue(QStringLiteral("HotFolder/folders"), QStringList{hot});
        store()->setValue(QStringLiteral("HotFolder/recursive"), QByteArray(1, 1));
        store()->setValue(QStringLiteral("HotFolder/extensions"), extensions);
        dialog = std::make_unique<ConvertDialog>();
        w = new DlgConvert(*AppSettings::instance(), dialog.get());
        dialog->setConvertWidget(w);
        dialog->show();
        // Short delays keep the tests quick. A test that needs another pace calls setDelays()
        // again after open().
        w->hotFolderWatcher()->setDelays(40, 200, 50);
        runUntil([this] { return !w->hotFolderWatcher()->watchedFolders().isEmpty(); }, 2000);
        child<QCheckBox>(w, "cbHotFolderProcess")->setChecked(true);
        // The results land inside the watched tree on purpose: a.png gives out/a_small.png, which
        // the recursive watcher sees as well.
        outputPngInto(w, hot + QStringLiteral("/out"), QStringLiteral("{Filename}_small"));
    }
    // Events keep running while it waits, which the watcher and the batches need. With a condition
    // that is never true it is a plain pause of that length, used to show that nothing more
    // happens.
    static bool runUntil(const std::function<bool()>& done, int ms) { return runEventsUntil(done, ms); }
    QString log() const { return windowLog(w); }
    // The format is given explicitly, so the name need not end in .png. The name is appended to
    // `hot` unchecked and may lead out of it, as "../hot.old/into_old.png" does below.
    QString image(const QString& name, QSize size = QSize(20, 10)) const {
        const QString path = hot + QLatin1Char('/') + name;
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        picture.save(path, "PNG");
        return path;
    }
    QString image(const char* name) const { return image(QString::fromUtf8(name)); }
    // An unreadable file gives an empty text, so a check that something is absent proves nothing
    // without one that something is present.
    QString logFileText() const {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // True as well before any batch has started, as 0 equals 0. Callers therefore also wait for a
    // result file.
    bool batchesDone() const {
        const QString text = log();
        return text.count(QStringLiteral("Finished at: ")) == text.count(QStringLiteral("Started at: "));
    }

    // Declared first and so destroyed last, after the dialog that works on files in it.
    QTemporaryDir dir;
    QString hot;
    std::unique_ptr<ConvertDialog> dialog;
    DlgConvert* w = nullptr;
};

TEST_F(HotWindowTest, TheListDialogAddsEditsRemovesAndKeepsTheFolders) {
    open();
    const QString first = dir.filePath(QStringLiteral("one")), second = dir.filePath(QStringLiteral("two"));
    // This runs while the list dialog is open. Its two clicks on the add button each use up one of
    // the folder paths queued after it, so `first` becomes row 1 and `second` row 2.
    modal::queueAnswer([](const ModalQuestion& q) {
        EXPECT_EQ(q.caption, QStringLiteral("Hot folders"));
        EXPECT_EQ(q.dialog->windowTitle(), QStringLiteral("Hot folders"));
        // One line says what the folders are for.
        auto* explanation = q.dialog->findChild<QLabel*>(QStringLiteral("lHotExplanation"));
        EXPECT_TRUE(explanation && explanation->text().contains(QStringLiteral("converted"))) << "no explanation";
        auto* tree = q.dialog->findChild<QTreeWidget*>(QStringLiteral("twHot"));
        EXPECT_EQ(tree->topLevelItemCount(), 1);
        q.dialog->findChild<QPushButton*>(QStringLiteral("pbAddHot"))->click();
        q.dialog->findChild<QPushButton*>(QStringLiteral("pbAddHot"))->click();
        EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Checked) << "a new folder is recursive";
        tree->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
        // Row 0 is the folder that open() stored. It is removed last, because its removal moves
        // the new rows up to 0 and 1.
        tree->topLevelItem(0)->setSelected(true);
        auto* remove = q.dialog->findChild<QPushButton*>(QStringLiteral("pbRemoveHot"));
        EXPECT_TRUE(remove->isEnabled());
        remove->click();
        // The doubled space checks that splitting the text leaves no empty extension between the
        // two.
        q.dialog->findChild<QLineEdit*>(QStringLiteral("leExtension"))->setText(QStringLiteral("jpg  png"));
        return QVariant(int(QDialog::Accepted));
    });
    modal::queueValue(first);
    modal::queueValue(second);
    QTest::mouseClick(child<QPushButton>(w, "pbHotFolders"), Qt::LeftButton);
    EXPECT_EQ(store()->value(QStringLiteral("HotFolder/folders")).toStringList(), (QStringList{first, second}));
    // The length is given because the second byte is zero and would otherwise end the string. The
    // 1 belongs to `first`, the 0 to `second`, whose box was unticked.
    EXPECT_EQ(store()->value(QStringLiteral("HotFolder/recursive")).toByteArray(), QByteArray("\x01\x00", 2));
    EXPECT_EQ(store()->value(QStringLiteral("HotFolder/extensions")).toStringList(),
              (QStringList{QStringLiteral("jpg"), QStringLiteral("png")}));
    EXPECT_FALSE(w->hotFolderWatcher()->watchedFolders().contains(hot)) << "a removed folder is no longer watched";

    // Cancel keeps the stored list.
    modal::queueAnswer([](const ModalQuestion& q) {
        // The tree is emptied before the rejection, so a dialog that saved in spite of Cancel
        // would store an empty list.
        q.dialog->findChild<QTreeWidget*>(QStringLiteral("twHot"))->clear();
        return QVariant(int(QDialog::Rejected));
    });
    QTest::mouseClick(child<QPushButton>(w, "pbHotFolders"), Qt::LeftButton);
    EXPECT_EQ(store()->value(QStringLiteral("HotFolder/folders")).toStringList(), (QStringList{first, second}));
}

TEST_F(HotWindowTest, ArrivingFilesAreConvertedOnceAndTheirResultsAreNotPickedUp) {
    open();
    image("a.png");
    image("b.png");
    // The two files may settle together or one after the other (a loaded
    // machine writes them slowly): one batch or two, but each file once.
    const QString out = hot + QStringLiteral("/out");
    ASSERT_TRUE(runUntil(
        [&] {
            const QString text = log();
            return QFileInfo::exists(out + QStringLiteral("/a_small.png")) &&
                   QFileInfo::exists(out + QStringLiteral("/b_small.png")) &&
                   text.count(QStringLiteral("Finished at: ")) == text.count(QStringLiteral("Started at: "));
        },
        60000))
        << log().toStdString();
    // Give the watcher time to see the results appear in its own tree.
    runUntil([] { return false; }, 800);
    const QString text = log();
    EXPECT_EQ(text.count(QStringLiteral("Finished at: ")), text.count(QStringLiteral("Started at: ")));
    // The sum over all batches is what counts: one batch of two and two batches of one both give
    // 2. A result taken as input would raise it to 3 or more.
    int inputs = 0;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("Input files: (\\d+)\n")).globalMatch(text);
    while (it.hasNext()) inputs += it.next().captured(1).toInt();
    EXPECT_EQ(inputs, 2) << text.toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files),
              (QStringList{QStringLiteral("a_small.png"), QStringLiteral("b_small.png")}));
}

TEST_F(HotWindowTest, ALinkToAPrivatePictureIsLoggedAndNotConverted) {
    open();
    // The picture lies outside the watched folder and is readable by its owner only, so the link
    // is the one way it could come into the tree.
    const QString secret = dir.filePath(QStringLiteral("secret.png"));
    QImage(20, 10, QImage::Format_RGB32).save(secret);
    ASSERT_TRUE(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(QFile::link(secret, hot + QStringLiteral("/pulled.png")));
    // An ordinary file goes along so that a batch runs and ends; the link alone would give the
    // wait nothing to end on.
    image("own.png");
    ASSERT_TRUE(runUntil([this] { return log().contains(QStringLiteral("Finished at: ")); }, 10000));
    EXPECT_TRUE(log().contains(QStringLiteral("link not followed: ") + hot + QStringLiteral("/pulled.png"))) << log().toStdString();
    EXPECT_EQ(QDir(hot + QStringLiteral("/out")).entryList(QDir::Files), QStringList{QStringLiteral("own_small.png")});
}

TEST_F(HotWindowTest, FilesThatArriveDuringTheUsersBatchWaitForItsEnd) {
    // The user's batch: one input whose result already exists, so it stops
    // at the overwrite question while the hot folder receives a file.
    const QString input = dir.filePath(QStringLiteral("user.png"));
    QImage(30, 30, QImage::Format_RGB32).save(input);
    QDir().mkpath(hot + QStringLiteral("/out"));
    // The old result is 1x1 and the new one 30x30, so the size tells at the end whether it was
    // overwritten.
    QImage(1, 1, QImage::Format_RGB32).save(hot + QStringLiteral("/out/user_small.png"));
    // The log file must start empty, since its whole content is compared with the screen at the
    // end.
    QFile::remove(logPath());
    open();
    // Hot processing stays off until the user's batch is halted at its question; switching it on
    // there fixes the order of the two batches.
    child<QCheckBox>(w, "cbHotFolderProcess")->setChecked(false);
    w->argMessage({input});
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(1);
    bool deferred = false;
    // The answer runs inside the user's batch, which cannot go on before it returns. The late file
    // is made and left to settle here, so it becomes ready while the batch is certainly still
    // open.
    modal::queueAnswer([&](const ModalQuestion& q) {
        child<QCheckBox>(w, "cbHotFolderProcess")->setChecked(true);
        image("late.png");
        HotFolders* watcher = w->hotFolderWatcher();
        runUntil([watcher] { return watcher->hasReadyFiles(); }, 5000);
        QCoreApplication::processEvents();  // the queued request sees the running batch
        deferred = watcher->hasReadyFiles() && w->isBatchRunning();
        // The box is answered by clicking its button, found by its label with the shortcut mark
        // included. The returned 0 is not the choice of Yes.
        for (QPushButton* b : q.dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("&Yes")) b->click();
        return QVariant(0);
    });
    QTest::mouseClick(child<QPushButton>(w, "pbConvert"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([this] { return log().count(QStringLiteral("Finished at: ")) >= 2; }, 10000));
    EXPECT_TRUE(deferred) << "the hot folder waited for the user's batch";
    EXPECT_EQ(QImage(hot + QStringLiteral("/out/user_small.png")).size(), QSize(30, 30));
    EXPECT_TRUE(QFileInfo::exists(hot + QStringLiteral("/out/late_small.png")));
    EXPECT_EQ(log().count(QStringLiteral("Started at: ")), 2) << "the hot batch appends to the log";
    // The log file gets each batch's lines once, not the whole screen again.
    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // Equality with the screen plus one final newline also catches lines written twice, which a
    // search for single lines would miss.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), log() + QLatin1Char('\n'));
}

TEST_F(HotWindowTest, AFileSwappedForALinkAfterItsHandOverIsRefusedAndSaidOnce) {
    open();
    const QString secret = dir.filePath(QStringLiteral("secret.png"));
    QImage(33, 7, QImage::Format_RGB32).save(secret);
    HotFolders* watcher = w->hotFolderWatcher();
    const QString victim = image("victim.png");
    // The moment the file is handed over, before the batch opens it (the
    // window takes it through a queued call): its name becomes a link.
    bool swapped = false;
    // The lambda runs directly within the signal, ahead of the window's queued call, so the batch
    // meets the link and not the picture. The flag keeps a second hand-over from swapping again.
    QObject::connect(watcher, &HotFolders::processNeeded, [&] {
        if (swapped) return;
        swapped = QFile::remove(victim) && QFile::link(secret, victim);
    });
    ASSERT_TRUE(runUntil([this] { return log().contains(QStringLiteral("Finished at: ")); }, 10000)) << log().toStdString();
    runUntil([] { return false; }, 300);  // the watcher sees the swap too
    ASSERT_TRUE(swapped);
    const QString text = log();
    EXPECT_TRUE(text.contains(victim + QStringLiteral(" : open error: link not followed"))) << text.toStdString();
    // The bare phrase is counted because it occurs in both wordings, the batch's "open error: link
    // not followed" and the watcher's "link not followed: " with the path. One hit means that only
    // one of them spoke.
    EXPECT_EQ(text.count(QStringLiteral("link not followed")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral(" : loaded"))) << "nothing was read through the link";
    EXPECT_FALSE(QFileInfo::exists(hot + QStringLiteral("/out/victim_small.png")));
}

TEST_F(HotWindowTest, AFolderRemovedOrMovedAwayAndMadeAgainIsSaidAndWatchedAgain) {
    open();
    w->hotFolderWatcher()->setDelays(40, 200, 100);
    const QString old = hot + QStringLiteral(".old");
    for (const bool moveAway : {false, true}) {
        SCOPED_TRACE(moveAway ? "moved away" : "removed");
        // The log keeps growing over both rounds, so the second must wait for a message beyond
        // those already there.
        const int returnedBefore = log().count(QStringLiteral("Hot folder available again: ") + hot);
        if (moveAway)
            ASSERT_TRUE(QDir().rename(hot, old));
        else
            ASSERT_TRUE(QDir(hot).removeRecursively());
        // The folder is made again at once, with no events run in between. The watcher must notice
        // the change although the path exists again when it looks.
        ASSERT_TRUE(QDir().mkpath(hot));
        ASSERT_TRUE(runUntil(
            [&] { return log().count(QStringLiteral("Hot folder available again: ") + hot) > returnedBefore; }, 5000))
            << log().toStdString();
        const QString text = log();
        EXPECT_LT(text.lastIndexOf(QStringLiteral("Hot folder not found: ") + hot),
                  text.lastIndexOf(QStringLiteral("Hot folder available again: ") + hot));
        // The old folder gets a picture under its new name. A watch that followed the moved folder
        // would pick it up, and its name would show in the log.
        if (moveAway) image(QStringLiteral("../hot.old/into_old.png"));
        // Each round uses its own file name, so a wait cannot be met by the other round's picture.
        const QString name = moveAway ? QStringLiteral("second") : QStringLiteral("first");
        image(name + QStringLiteral(".png"));
        ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(hot + QStringLiteral("/out/") + name + QStringLiteral("_small.png")) && batchesDone(); },
                             10000))
            << log().toStdString();
    }
    runUntil([] { return false; }, 500);
    EXPECT_FALSE(log().contains(QStringLiteral("into_old"))) << "the folder moved away is no longer watched";
}

TEST_F(HotWindowTest, AFileStillBeingWrittenWhenHandedOverIsConvertedOnceItIsWhole) {
    open({QStringLiteral("ppm")});
    // Long enough that the rest surely comes before the last try of an unchanged file.
    w->hotFolderWatcher()->setDelays(40, 400, 50);
    // A picture whose writer pauses longer than the settle time: its first
    // half is handed over, read incomplete and held back without a failure.
    QByteArray ppm = "P6\n40 40\n255\n";
    // The picture has 40 * 40 * 3 = 4800 bytes after the header. Header plus 2400 bytes is thus a
    // well-formed start with exactly 20 of the 40 rows.
    const int header = ppm.size();
    for (int i = 0; i < 40 * 40; ++i) ppm += QByteArray("\x10\x80\xF0", 3);
    const QString path = hot + QStringLiteral("/slow.ppm");
    {
        // The inner block closes the file, so the first half is on disk before the wait begins.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ppm.left(header + 2400));
    }
    ASSERT_TRUE(runUntil([this] { return log().contains(QStringLiteral("Finished at: ")); }, 10000));
    const QString first = log();
    EXPECT_TRUE(first.contains(path + QStringLiteral(" : incomplete, perhaps still being written"))) << first.toStdString();
    {
        QFile f(path);
        // Appending keeps the file and its first half in place; the watcher sees the same path
        // grow, not a new file.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(ppm.mid(header + 2400));
    }
    ASSERT_TRUE(runUntil([this] { return log().count(QStringLiteral("Finished at: ")) >= 2; }, 10000)) << log().toStdString();
    // A pause well beyond the delays set above gives any further try time to show up in the log.
    runUntil([] { return false; }, 1500);
    EXPECT_EQ(log().count(QStringLiteral("Finished at: ")), 2) << "tried once more, not again and again";
    EXPECT_TRUE(log().contains(path + QStringLiteral(" 40x40x24 : loaded"))) << log().toStdString();
    for (const char* failure : {"Failed:", "Loading error(s):", "truncated"})
        EXPECT_FALSE(log().contains(QLatin1String(failure))) << failure << "\n" << log().toStdString();
    // The numbered name is where a second result would go if the first try had already written
    // slow_small.png.
    EXPECT_FALSE(QFileInfo::exists(hot + QStringLiteral("/out/slow_small_1.png"))) << "no half picture was written";
    const QImage result(hot + QStringLiteral("/out/slow_small.png"));
    ASSERT_EQ(result.size(), QSize(40, 40));
    // The last pixel comes from the second half, so it has this colour only if the appended bytes
    // were read.
    EXPECT_EQ(result.pixel(39, 39), qRgb(0x10, 0x80, 0xF0)) << "the whole picture, its last row included";
}

// A file cut short for good is held back once, then tried a last time and
// its failure told, once.
TEST_F(HotWindowTest, AFileThatStaysCutShortFailsAfterItsLastTry) {
    open({QStringLiteral("ppm")});
    const QString path = hot + QStringLiteral("/cut.ppm");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The header promises 4800 bytes and 300 follow, which is two and a half rows of 120
        // bytes.
        f.write("P6\n40 40\n255\n" + QByteArray(300, '\x40'));
    }
    // Two batches are expected: the first holds the file back as incomplete, the second reports
    // the failure. The counts below allow each message once.
    ASSERT_TRUE(runUntil([this] { return log().count(QStringLiteral("Finished at: ")) >= 2; }, 15000)) << log().toStdString();
    runUntil([] { return false; }, 1500);
    const QString text = log();
    EXPECT_EQ(text.count(QStringLiteral("Finished at: ")), 2) << text.toStdString();
    EXPECT_EQ(text.count(path + QStringLiteral(" : incomplete, perhaps still being written")), 1) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("Loading error(s):\n") + path), 1) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("Failed: 1")), 1) << text.toStdString();
}

TEST_F(HotWindowTest, NamesWithLineBreaksCannotForgeLogLinesAndTheLogFileIsTheUsers) {
    // The file is removed so that the window has to create it anew; its permissions at the end are
    // then the window's own choice.
    QFile::remove(logPath());
    open();
    const QString forged = QStringLiteral("x\nDELE keep.txt\nNOOP \t.png");
    image(forged);
    ASSERT_TRUE(runUntil([this] { return log().contains(QStringLiteral("Finished at: ")); }, 10000));
    // The line breaks and the tab appear in the log as a backslash and a letter, which keeps one
    // file on one line. Screen and log file are both checked.
    const QString escaped = hot + QStringLiteral("/x\\nDELE keep.txt\\nNOOP \\t.png");
    for (const QString& text : {log(), logFileText()}) {
        EXPECT_TRUE(text.contains(escaped + QStringLiteral(" 20x10x24 : loaded"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("\nDELE"))) << text.toStdString();
    }
    // Only the log text is escaped. chopped(4) takes off ".png", and the result on disk still has
    // the real line breaks in its name.
    EXPECT_TRUE(QFileInfo::exists(hot + QStringLiteral("/out/") + forged.chopped(4) + QStringLiteral("_small.png")))
        << "the name itself is kept";
    // The mask covers read, write and execute for group and others in Qt's permission bits; none
    // of them may be set.
    EXPECT_EQ(QFileInfo(logPath()).permissions() & 0x0077, 0) << "owner-only from its first line";
}

// The process's resident memory in bytes, after the allocator gave back what it could.
qint64 residentBytes() {
    // Freed heap memory can stay with the process. Handing it back first makes two readings
    // comparable, so a difference means memory still in use.
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field is the resident size in pages: 25000 pages of 4096 bytes give 102400000. A
    // result of -1 means that it could not be read.
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

TEST_F(HotWindowTest, ALongRunKeepsItsMemoryAndTheStatusLogBoundedWhileTheLogFileKeepsEveryLine) {
    QFile::remove(logPath());
    open();
    w->hotFolderWatcher()->setDelays(20, 60, 200);
    const QString out = hot + QStringLiteral("/out/");
    // The feed: files arrive in bursts; each converted input is taken away,
    // as a sync tool or the user would.
    int fed = 0;
    // Files are fed in bursts of at most 200, so feed(1800) makes nine. An ASSERT in here leaves
    // only the lambda, which is why the calls are wrapped in ASSERT_NO_FATAL_FAILURE.
    const auto feed = [&](int count) {
        while (count > 0) {
            const int burst = qMin(count, 200);
            QStringList inputs;
            for (int i = 0; i < burst; ++i)
                inputs << image(QStringLiteral("feed_%1.png").arg(fed + i), QSize(8, 8));
            fed += burst;
            count -= burst;
            // The output folder is emptied after each burst, so its file count stands for this
            // burst alone. The batch must have ended too, or files would be deleted under it.
            ASSERT_TRUE(runUntil(
                [&] { return QDir(out).entryList(QDir::Files).size() >= burst && !w->isBatchRunning(); }, 30000))
                << fed;
            for (const QString& f : inputs) QFile::remove(f);
            for (const QString& f : QDir(out).entryList(QDir::Files)) QFile::remove(out + f);
        }
    };
    ASSERT_NO_FATAL_FAILURE(feed(200));
    // The window has reached its steady state: log lines beyond the Status
    // log's bound are dropped from the screen, the feed's files come and go.
    const qint64 early = residentBytes();
    ASSERT_NO_FATAL_FAILURE(feed(1800));
    const qint64 late = residentBytes();
    ASSERT_GT(early, 0);
    // Ten percent is left for noise: from 100 MB the process may grow to just under 110 MB.
    EXPECT_LT(double(late), double(early) * 1.10) << early << " -> " << late;
    const int blocks = child<QPlainTextEdit>(w, "teLog")->document()->blockCount();
    // The 2000 saved files alone give 2000 lines, so the screen can stay within 1000 only by
    // dropping old ones.
    EXPECT_LE(blocks, 1000);
    const QString file = logFileText();
    // The log file was removed at the start, so the count is exact: one saved line for each of the
    // 200 + 1800 files, including those long gone from the screen.
    EXPECT_EQ(file.count(QStringLiteral("_small.png : saved")), 2000);
}

}  // namespace
