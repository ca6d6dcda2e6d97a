// Whole conversions driven through the main window: inputs from the
// command-line arguments, a resize action from the add menu, the output
// format and folder chosen, Convert pressed; then the files written, the
// status log, the counters, the overwrite question and presets run headless.
#include <QCheckBox>
#include <QDialog>
#include <QSpinBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include "app/core/appsettings.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "../event_wait.h"
#include "batch_window.h"
#include "tests/app/program_run.h"

namespace {

// One conversion is checked everywhere it leaves a trace: the three pictures, the log in the
// window, the counters, the buttons, the title and the log file. The old log file is removed
// before converting because the last check compares the whole file with the text of this one
// batch.
TEST_F(BatchWindowTest, AWholeConversionWritesTheFilesTheLogAndTheSummary) {
    prepare();
    EXPECT_EQ(child<QTabWidget>(w, "tabWidget")->tabText(0), QStringLiteral("Input: 3 file(s)"));
    QFile::remove(DlgConvert::logFilePath());
    ASSERT_TRUE(convert());

    const struct {
        const char* name;
        QSize size;
    } expected[] = {{"a_small.png", {32, 24}}, {"b_small.png", {32, 24}}, {"c_small.png", {32, 16}}};
    for (const auto& e : expected) {
        // A file that is missing or cannot be read gives a null QImage of size 0x0, so the size
        // check also catches an output that was never written. The first input is 64x48, and 32x24
        // keeps its 4:3 shape with both sides halved.
        const QImage image(output(e.name));
        EXPECT_EQ(image.size(), e.size) << e.name;
    }
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3) << "no temporary file is left behind";

    const QString text = log();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Started at: ")));
    EXPECT_TRUE(text.contains(files.at(0) + QStringLiteral(" 64x48x")));
    EXPECT_TRUE(text.contains(output("c_small.png") + QStringLiteral(" : saved")));
    for (const char* line : {"Input files: 3\n", "Extracted pages: 3\n", "New files: 3\n", "Total input file size:",
                             "File size ratio:", "Total Duration: "})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line;
    // Headings of failed steps end in these words, as "Saving error(s):" does in the overwrite
    // test, so the check is not tied to the save step alone.
    EXPECT_FALSE(text.contains(QStringLiteral("error(s):")));
    EXPECT_EQ(child<QLabel>(w, "lFiles")->text(), QStringLiteral("3 of 3 files"));
    EXPECT_EQ(child<QLabel>(w, "lError")->text(), QStringLiteral("0"));
    // The label keeps its text current while hidden: "0" is there to be read, but a batch without
    // errors does not show it.
    EXPECT_FALSE(child<QLabel>(w, "lError")->isVisible());
    EXPECT_TRUE(child<QPushButton>(w, "pbConvert")->isVisible());
    EXPECT_FALSE(child<QPushButton>(w, "pbStop")->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Brimsel - [Finished]"));
    // Changing the tab takes the finished mark off the title, so the title with the mark has to be
    // read before this step.
    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(2);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Brimsel"));

    QFile file(DlgConvert::logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // The file ends its last line with a newline that the window's text does not have, so one is
    // added before comparing.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), text + QLatin1Char('\n'));
}

TEST_F(BatchWindowTest, MultipleOutputsAddTwoSmallerCopiesOfEveryResult) {
    prepare();
    const QString small = dir.filePath(QStringLiteral("s16")), tiny = dir.filePath(QStringLiteral("s8"));
    // The two-argument arg() fills %1 and %2 in a single pass, so a folder path that itself
    // contains a percent number is not substituted again. The list is stored as UTF-8 JSON before
    // the box is ticked and the batch starts.
    store()->setValue(QStringLiteral("ConvertMulti/multiRes"),
                      QStringLiteral(R"([{"folder":"%1","height":16,"width":16},{"folder":"%2","height":8,"width":8}])")
                          .arg(small, tiny)
                          .toUtf8());
    child<QCheckBox>(w, "cbMultipleRes")->setChecked(true);
    ASSERT_TRUE(convert());
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
    const struct {
        QString folder;
        int limit;
    } copies[] = {{small, 16}, {tiny, 8}};
    for (const auto& c : copies) {
        const QFileInfoList made = QDir(c.folder).entryInfoList(QDir::Files);
        // The count is asserted first, since an empty folder would run the loop below zero times
        // and pass.
        ASSERT_EQ(made.size(), 3) << c.folder.toStdString();
        for (const QFileInfo& f : made) {
            const QImage image(f.filePath());
            // The limit applies to the longer side: a picture of 4:3 shape fits the 16x16 box as
            // 16x12 and the 8x8 box as 8x6.
            EXPECT_EQ(qMax(image.width(), image.height()), c.limit) << f.fileName().toStdString();
        }
    }
}

TEST_F(BatchWindowTest, EstimatedJpegQualityChosenInTheFormatSettingsReachesTheFiles) {
    // A JPEG saved at quality 55 joins the inputs.
    files << dir.filePath(QStringLiteral("q55.jpg"));
    // execute() gives the exit code, or a negative number when the program cannot start or
    // crashes, so zero is needed before the rest of the test means anything.
    ASSERT_EQ(QProcess::execute(QLatin1String(kConvert), {QStringLiteral("-size"), QStringLiteral("64x64"),
                                                          QStringLiteral("plasma:fractal"), QStringLiteral("-quality"),
                                                          QStringLiteral("55"), files.last()}),
              0);
    prepare();
    selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("jpeg"));
    // The settings button beside the format opens the JPEG panel.
    bool shown = false;
    // The answer is queued before the click because the click does not return until the modal
    // dialog closes. The flag separates a panel that never opened, or lacks one of the two
    // controls, from a setting that failed to reach the files.
    modal::queueAnswer([&shown](const ModalQuestion& q) {
        auto* estimated = q.dialog->findChild<QCheckBox*>(QStringLiteral("cbEstimated"));
        auto* quality = q.dialog->findChild<QSpinBox*>(QStringLiteral("sbJpegQuality"));
        shown = estimated && quality;
        if (shown) {
            quality->setValue(90);
            estimated->setChecked(true);
        }
        return QVariant(int(QDialog::Accepted));
    });
    QTest::mouseClick(child<QToolButton>(w, "tbFormatSettings"), Qt::LeftButton);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(convert());
    const struct {
        const char* name;
        const char* quality;  // ImageMagick's estimate
    } expected[] = {{"q55_small.jpg", "55"}, {"a_small.jpg", "90"}};  // a PNG has none of its own
    for (const auto& e : expected) {
        QProcess identify;
        identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%Q"), output(e.name)});
        ASSERT_TRUE(identify.waitForFinished(60000));
        // With the estimate ticked, the JPEG input keeps its own 55 although the panel says 90;
        // the 90 is used only where the input offers no quality to estimate.
        EXPECT_EQ(identify.readAllStandardOutput(), QByteArray(e.quality)) << e.name;
    }
}

// The first conversion only fills the folder; the second meets three existing targets. The answers
// are used in the order queued: No for a, Yes to all for b, and c is replaced without a question.
// That gives two questions, two files overwritten and one skipped.
TEST_F(BatchWindowTest, ExistingTargetsAreAskedAboutNoThenAll) {
    prepare();
    ASSERT_TRUE(convert());
    // A PNG's signature alone takes eight bytes, so a file of five bytes cannot be one the second
    // batch wrote.
    QFile::resize(output("a_small.png"), 5);  // marks the kept file
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(1);
    int asked = 0;
    modal::queueAnswer(press(QStringLiteral("&No"), &asked));
    modal::queueAnswer(press(QStringLiteral("Yes to &all"), &asked));
    ASSERT_TRUE(convert());
    EXPECT_EQ(asked, 2) << "Yes to all answers the rest of the batch";
    EXPECT_EQ(QFileInfo(output("a_small.png")).size(), 5) << "No keeps the existing file";
    EXPECT_EQ(QImage(output("c_small.png")).size(), QSize(32, 16));
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("skipped, file already exists!")));
    // A refused overwrite is listed among the saving errors under the path of its input, not of
    // its target, and the error counter includes it.
    EXPECT_TRUE(text.contains(QStringLiteral("Saving error(s):\n") + files.at(0)));
    EXPECT_TRUE(text.contains(QStringLiteral("Overwritten: 2\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Skipped: 1\n")));
    EXPECT_EQ(child<QLabel>(w, "lError")->text(), QStringLiteral("1"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
}

// Writes of this process are cut at `bytes` while it lives, the way a full
// quota or a small file-size limit stops a writer part-way.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ok = getrlimit(RLIMIT_FSIZE, &before) == 0;
        // Going past the limit raises SIGXFSZ, which by default ends the process; when it is
        // ignored the write fails with EFBIG instead. The signal is ignored before the limit is
        // lowered, so no write meets the limit with the default action in place.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit cut = before;
        // Only the soft limit is lowered. An unprivileged process may raise that again up to the
        // hard limit, but could not undo a lowered hard limit.
        cut.rlim_cur = bytes;
        ok = ok && setrlimit(RLIMIT_FSIZE, &cut) == 0;
    }
    // The reverse order of the constructor: the limit is lifted first, while the signal is still
    // ignored.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previousHandler);
    }
    // True only when the old limit was read and the new one set; a caller checks it, since
    // otherwise the writes run uncut and the test proves nothing.
    bool ok = false;

private:
    rlimit before{};
    void (*previousHandler)(int) = SIG_DFL;
};

TEST_F(BatchWindowTest, ASaveTheWriterFailsNamesTheWritersOwnWordsInTheLog) {
    prepare();
    // The plasma picture kept at its size or larger makes a PNG past the
    // stream's buffer, so the failing write is libpng's own.
    auto* list = child<ConvertActionPanel>(w, "apActionList");
    static_cast<ConvertActionPanelItem*>(list->entries().first())->setParams(fitResize(400, 400));
    {
        // The limit holds for the whole process, the worker's thread included, so the block ends
        // as soon as the batch does.
        FileSizeLimit limit(300);
        ASSERT_TRUE(limit.ok);
        ASSERT_TRUE(convert());
    }
    const QString text = log();
    // The code's text, the system's reason, then what libpng said.
    const QString line = output("c_small.png") + QStringLiteral(" : failed (") +
                         QString::fromLocal8Bit(std::strerror(EFBIG)) + QStringLiteral("): libpng: Write error\n");
    // The reason comes from strerror() because its wording depends on the system and the locale.
    EXPECT_TRUE(text.contains(line)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Saving error(s):\n")));
    EXPECT_FALSE(QFileInfo::exists(output("c_small.png")));
}

// The first conversion creates the targets, so the second one opens the overwrite question and its
// worker has to wait there.
TEST_F(BatchWindowTest, StopWhileTheQuestionIsOpenReleasesTheWorker) {
    prepare();
    ASSERT_TRUE(convert());
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(1);
    modal::queueAnswer([this](const ModalQuestion&) {
        // The worker waits for this answer; Stop must end the batch anyway.
        child<QPushButton>(w, "pbStop")->click();
        // An empty value chooses no button, so it is Stop and not an answer that has to end the
        // batch.
        return QVariant();
    });
    ASSERT_TRUE(convert());
    // A stopped batch still writes its summary, with the full number of inputs.
    EXPECT_TRUE(log().contains(QStringLiteral("Input files: 3\n")));
    EXPECT_FALSE(log().contains(QStringLiteral("Overwritten:")));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3) << "nothing half-written is left";
    EXPECT_TRUE(child<QPushButton>(w, "pbConvert")->isVisible());
}

TEST_F(BatchWindowTest, APresetSavedFromTheWindowRunsHeadlessWithTheSameFiles) {
    prepare();
    const QString preset = dir.filePath(QStringLiteral("small.qvb"));
    modal::queueAnswer([preset](const ModalQuestion& q) {
        static_cast<QFileDialog*>(q.dialog)->selectFile(preset);
        return QVariant(int(QDialog::Accepted));
    });
    QTest::mouseClick(child<QToolButton>(w, "tbScriptSave"), Qt::LeftButton);
    ASSERT_TRUE(QFileInfo::exists(preset));
    EXPECT_EQ(child<QComboBox>(w, "cbScript")->currentText(), QStringLiteral("small.qvb"));
    ASSERT_TRUE(convert());
    QList<QImage> fromWindow;
    for (const char* name : {"a_small.png", "b_small.png", "c_small.png"}) {
        fromWindow << QImage(output(name));
        // The window's results are read into memory and then deleted, so pictures found after the
        // headless run can only be its own.
        ASSERT_TRUE(QFile::remove(output(name)));
    }

    QProcess cli;
    cli.setProcessEnvironment(brimselEnvironment(dir.filePath(QStringLiteral("cli"))));
    cli.start(brimselProgram(), QStringList{QStringLiteral("-cli"), preset} + files);
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    int i = 0;
    for (const char* name : {"a_small.png", "b_small.png", "c_small.png"}) {
        const QImage headless(output(name));
        // Two null images compare equal, so a file that is missing or unreadable has to be caught
        // before the comparison.
        EXPECT_FALSE(headless.isNull()) << name;
        // QImage counts a different pixel format as a difference, so both sides are brought to
        // ARGB32. The index follows the list because both loops go through the names in the same
        // order.
        EXPECT_EQ(headless.convertToFormat(QImage::Format_ARGB32), fromWindow.at(i++).convertToFormat(QImage::Format_ARGB32))
            << name;
    }
}

}  // namespace
