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
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "app/core/appsettings.h"
#include "app/engine/hotfolders.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "../event_wait.h"
#include "gui_fixture.h"
#include "window_helpers.h"

namespace {

// Each test starts from a store without earlier job or hot folder settings and an empty `hot`
// folder inside a temporary directory. A test prepares its files and then calls open(), which
// builds the window; until then `dialog` is empty and `w` is null.
class HotWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // remove() takes a whole group with the keys below it, so neither the job nor the folders
        // of an earlier test reach this window.
        store()->remove(QStringLiteral("Convert"));
        store()->remove(QStringLiteral("HotFolder"));
        ASSERT_TRUE(dir.isValid());
        hot = dir.filePath(QStringLiteral("hot"));
        QDir().mkpath(hot);
    }
    void TearDown() override {
        // The window and its watcher go first, while what the base fixture set up is still there.
        dialog.reset();
        GuiTest::TearDown();
    }
    static QSettings* store() { return AppSettings::instance()->store(); }

    // The window watching `hot` (and its sub-folders), converting what
    // arrives to PNG into hot/out.
    void open() {
        // The folder settings are stored before the window is built, so it starts with them in
        // place.
        store()->setValue(QStringLiteral("HotFolder/folders"), QStringList{hot});
        // One byte for each folder, in the order of the folder list; 1 means that sub-folders are
        // watched too. This array is a single byte of value 1.
        store()->setValue(QStringLiteral("HotFolder/recursive"), QByteArray(1, 1));
        store()->setValue(QStringLiteral("HotFolder/extensions"), QStringList{QStringLiteral("png")});
        dialog = std::make_unique<ConvertDialog>();
        w = new DlgConvert(dialog.get());
        dialog->setConvertWidget(w);
        dialog->show();
        w->hotFolderWatcher()->setDelays(40, 200, 50);
        // Waits until the folder is really under watch, so that a file dropped after open()
        // arrives in a watched folder.
        runUntil([this] { return !w->hotFolderWatcher()->watchedFolders().isEmpty(); }, 2000);
        child<QCheckBox>(w, "cbHotFolderProcess")->setChecked(true);
        // The output folder lies inside the watched tree on purpose: each result is a PNG in a
        // place the watcher looks at, so the tests can tell whether results are taken for new
        // input.
        outputPngInto(w, hot + QStringLiteral("/out"), QStringLiteral("{Filename}_small"));
    }
    static bool runUntil(const std::function<bool()>& done, int ms) { return runEventsUntil(done, ms); }
    QString log() const { return windowLog(w); }
    // Writes a 20x10 picture straight into the watched folder, which is how a test makes a file
    // arrive.
    QString image(const char* name) const {
        const QString path = hot + QLatin1Char('/') + QLatin1String(name);
        QImage(20, 10, QImage::Format_RGB32).save(path);
        return path;
    }

    QTemporaryDir dir;
    QString hot;
    std::unique_ptr<ConvertDialog> dialog;
    // Belongs to the window held by `dialog`, so it must not be used after the dialog is reset.
    DlgConvert* w = nullptr;
};

TEST_F(HotWindowTest, TheListDialogAddsEditsRemovesAndKeepsTheFolders) {
    open();
    const QString first = dir.filePath(QStringLiteral("one")), second = dir.filePath(QStringLiteral("two"));
    // This runs while the dialog is open. Each click on the add button asks for a folder and takes
    // one of the two values queued below, so the rows are then hot, one and two.
    modal::queueAnswer([](const ModalQuestion& q) {
        EXPECT_EQ(q.caption, QStringLiteral("Hot folders"));
        auto* tree = q.dialog->findChild<QTreeWidget*>(QStringLiteral("twHot"));
        EXPECT_EQ(tree->topLevelItemCount(), 1);
        q.dialog->findChild<QPushButton*>(QStringLiteral("pbAddHot"))->click();
        q.dialog->findChild<QPushButton*>(QStringLiteral("pbAddHot"))->click();
        EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Checked) << "a new folder is recursive";
        // Row 2 is the second folder added; it loses its recursive mark, and row 0, the folder
        // from open(), is then removed.
        tree->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
        tree->topLevelItem(0)->setSelected(true);
        auto* remove = q.dialog->findChild<QPushButton*>(QStringLiteral("pbRemoveHot"));
        EXPECT_TRUE(remove->isEnabled());
        remove->click();
        // Two spaces stand between the words to show that the empty piece between them does not
        // become an extension.
        q.dialog->findChild<QLineEdit*>(QStringLiteral("leExtension"))->setText(QStringLiteral("jpg  png"));
        return QVariant(int(QDialog::Accepted));
    });
    modal::queueValue(first);
    modal::queueValue(second);
    QTest::mouseClick(child<QPushButton>(w, "pbHotFolders"), Qt::LeftButton);
    EXPECT_EQ(store()->value(QStringLiteral("HotFolder/folders")).toStringList(), (QStringList{first, second}));
    // The length is given because the second byte is zero and would otherwise end the string: the
    // first folder is recursive, the second is not.
    EXPECT_EQ(store()->value(QStringLiteral("HotFolder/recursive")).toByteArray(), QByteArray("\x01\x00", 2));
    EXPECT_EQ(store()->value(QStringLiteral("HotFolder/extensions")).toStringList(),
              (QStringList{QStringLiteral("jpg"), QStringLiteral("png")}));
    EXPECT_FALSE(w->hotFolderWatcher()->watchedFolders().contains(hot)) << "a removed folder is no longer watched";

    // Cancel keeps the stored list.
    modal::queueAnswer([](const ModalQuestion& q) {
        // The tree is emptied before the dialog is rejected, so a dialog that stored its rows on
        // Cancel would leave an empty list.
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
    // Files alone are not enough, since a batch may still be running when its last result appears.
    // Equal numbers of start and finish lines show that none is open at that moment.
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
    // The inputs are summed over the batches: one batch of 2 or two of 1 both give 2, while a
    // result picked up again would raise the sum to 3 or more.
    int inputs = 0;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("Input files: (\\d+)\n")).globalMatch(text);
    while (it.hasNext()) inputs += it.next().captured(1).toInt();
    EXPECT_EQ(inputs, 2) << text.toStdString();
    // entryList() sorts by name, so the order is fixed; a result converted again would show up
    // here as a further file.
    EXPECT_EQ(QDir(out).entryList(QDir::Files),
              (QStringList{QStringLiteral("a_small.png"), QStringLiteral("b_small.png")}));
}

TEST_F(HotWindowTest, ALinkToAPrivatePictureIsLoggedAndNotConverted) {
    open();
    // The picture lies beside the watched folder, not in it, and is readable by its owner only;
    // just the link to it is placed where the watcher looks.
    const QString secret = dir.filePath(QStringLiteral("secret.png"));
    QImage(20, 10, QImage::Format_RGB32).save(secret);
    ASSERT_TRUE(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(QFile::link(secret, hot + QStringLiteral("/pulled.png")));
    // An ordinary file arrives as well, so that a batch does run and its finish line tells when
    // the log can be read.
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
    // The existing result is 1x1 and the input 30x30, so the size at the end shows whether the
    // user's batch replaced it.
    QImage(1, 1, QImage::Format_RGB32).save(hot + QStringLiteral("/out/user_small.png"));
    QFile::remove(DlgConvert::logFilePath());
    open();
    // Hot folder processing stays off until the question is open, so the user's batch is certain
    // to be the first to run.
    child<QCheckBox>(w, "cbHotFolderProcess")->setChecked(false);
    w->argMessage({input});
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(1);
    bool deferred = false;
    modal::queueAnswer([&](const ModalQuestion& q) {
        child<QCheckBox>(w, "cbHotFolderProcess")->setChecked(true);
        image("late.png");
        HotFolders* watcher = w->hotFolderWatcher();
        runUntil([watcher] { return watcher->hasReadyFiles(); }, 5000);
        QCoreApplication::processEvents();  // the queued request sees the running batch
        // Both must hold at the same moment: the new file has settled and the user's batch is
        // still running. Only then does the test show a wait and not a file that came too late.
        deferred = watcher->hasReadyFiles() && w->isBatchRunning();
        for (QPushButton* b : q.dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("&Yes")) b->click();
        return QVariant(0);
    });
    QTest::mouseClick(child<QPushButton>(w, "pbConvert"), Qt::LeftButton);
    // Two finish lines are needed, one for the user's batch and one for the hot folder's batch
    // that follows it.
    ASSERT_TRUE(runUntil([this] { return log().count(QStringLiteral("Finished at: ")) >= 2; }, 10000));
    EXPECT_TRUE(deferred) << "the hot folder waited for the user's batch";
    EXPECT_EQ(QImage(hot + QStringLiteral("/out/user_small.png")).size(), QSize(30, 30));
    EXPECT_TRUE(QFileInfo::exists(hot + QStringLiteral("/out/late_small.png")));
    EXPECT_EQ(log().count(QStringLiteral("Started at: ")), 2) << "the hot batch appends to the log";
    // The log file gets each batch's lines once, not the whole screen again.
    QFile file(DlgConvert::logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), log() + QLatin1Char('\n'));
}

}  // namespace
