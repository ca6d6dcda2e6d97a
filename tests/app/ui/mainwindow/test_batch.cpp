// Whole conversions driven through the main window: inputs from the
// command-line arguments, a resize action from the add menu, the output
// format and folder chosen, Convert pressed; then the files written, the
// status log, the counters, the overwrite question and presets run headless.
#include <QCheckBox>
#include <QDialog>
#include <QSpinBox>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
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

#include "app/core/settings/appsettings.h"
#include "app/core/files/filesize.h"
#include "app/engine/batchtally.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "tests/support/event_wait.h"
#include "batch_window.h"
#include "tests/support/program_run.h"

namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(BatchWindowTest, AWholeConversionWritesTheFilesTheLogAndTheSummary) {
    prepare();
    EXPECT_EQ(child<QTabWidget>(w, "tabWidget")->tabText(0), QStringLiteral("Input: 3 file(s)"));
    QFile::remove(logPath());
    ASSERT_TRUE(convert());

    const struct {
        const char* name;
        QSize size;
    } expected[] = {{"a_small.png", {32, 24}}, {"b_small.png", {32, 24}}, {"c_small.png", {32, 16}}};
    for (const auto& e : expected) {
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
    EXPECT_FALSE(text.contains(QStringLiteral("error(s):")));
    EXPECT_EQ(child<QLabel>(w, "lFiles")->text(), QStringLiteral("3 of 3 files"));
    // The remaining count agrees with the files done.
    EXPECT_TRUE(child<QLabel>(w, "lRemaining")->text().startsWith(QStringLiteral("0 file(s) - 0% - ")))
        << child<QLabel>(w, "lRemaining")->text().toStdString();
    EXPECT_FALSE(child<QLabel>(w, "lEndTime")->text().isEmpty()) << "a finished batch keeps its end time";
    // Each size line as the headless batch writes it, the change signed.
    for (int i = 0; i < 3; ++i) {
        const QString result = output(expected[i].name);
        const QString line = sizeChangeLine(QFileInfo(files.at(i)).size(), QFileInfo(result).size(), fileSizeText);
        EXPECT_TRUE(text.contains(result + QStringLiteral(" : saved\n") + line + QLatin1Char('\n')))
            << line.toStdString() << "\n" << text.toStdString();
    }
    EXPECT_EQ(child<QLabel>(w, "lError")->text(), QStringLiteral("0"));
    EXPECT_FALSE(child<QLabel>(w, "lError")->isVisible());
    EXPECT_TRUE(child<QPushButton>(w, "pbConvert")->isVisible());
    EXPECT_FALSE(child<QPushButton>(w, "pbStop")->isVisible());
    // The preset buttons come back, but there is no preset to remove.
    ASSERT_EQ(child<QComboBox>(w, "cbScript")->currentIndex(), -1);
    EXPECT_TRUE(child<QToolButton>(w, "tbScriptLoad")->isEnabled());
    EXPECT_FALSE(child<QToolButton>(w, "tbScriptDel")->isEnabled());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Brimsel - [Finished]"));
    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(2);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Brimsel"));

    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), text + QLatin1Char('\n'));
}

// A result larger than its input is shown with its sign, in the line the
// headless batch writes.
TEST_F(BatchWindowTest, AGrowingResultShowsASignedSizeChange) {
    prepare();
    selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("bmp"));
    ASSERT_TRUE(convert());
    const QString result = output("a_small.bmp");
    const qint64 in = QFileInfo(files.at(0)).size(), out = QFileInfo(result).size();
    ASSERT_GT(out, in) << "an uncompressed copy of a one-colour PNG";
    const QString line = sizeChangeLine(in, out, fileSizeText);
    EXPECT_TRUE(line.contains(QStringLiteral(" (+"))) << line.toStdString();
    EXPECT_TRUE(log().contains(result + QStringLiteral(" : saved\n") + line + QLatin1Char('\n'))) << log().toStdString();
}

TEST_F(BatchWindowTest, MultipleOutputsAddTwoSmallerCopiesOfEveryResult) {
    prepare();
    const QString small = dir.filePath(QStringLiteral("s16")), tiny = dir.filePath(QStringLiteral("s8"));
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
        ASSERT_EQ(made.size(), 3) << c.folder.toStdString();
        for (const QFileInfo& f : made) {
            const QImage image(f.filePath());
            EXPECT_EQ(qMax(image.width(), image.height()), c.limit) << f.fileName().toStdString();
        }
    }
}

TEST_F(BatchWindowTest, EstimatedJpegQualityChosenInTheFormatSettingsReachesTheFiles) {
    // A JPEG saved at quality 55 joins the inputs.
    files << dir.filePath(QStringLiteral("q55.jpg"));
    ASSERT_EQ(QProcess::execute(
                  QLatin1String(kConvert),
                  {QStringLiteral("-size"), QStringLiteral("64x64"), QStringLiteral("-seed"), QStringLiteral("1"),
                   QStringLiteral("plasma:fractal"), QStringLiteral("-quality"), QStringLiteral("55"), files.last()}),
              0);
    prepare();
    selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("jpeg"));
    // The settings button beside the format opens the JPEG panel.
    bool shown = false;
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
        EXPECT_EQ(identify.readAllStandardOutput(), QByteArray(e.quality)) << e.name;
    }
}

TEST_F(BatchWindowTest, ExistingTargetsAreAskedAboutNoThenAll) {
    prepare();
    ASSERT_TRUE(convert());
    QFile::resize(output("a_small.png"), 5);  // marks the kept file
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(1);
    int asked = 0;
    // While the first question waits, the progress line is this batch's, not
    // the last one's "3 of 3 files".
    QString progress;
    int bar = -1;
    const ModalAnswer no = press(QStringLiteral("&No"), &asked);
    modal::queueAnswer([&, no](const ModalQuestion& q) {
        progress = child<QLabel>(w, "lFiles")->text();
        bar = child<QProgressBar>(w, "pbLog")->value();
        return no(q);
    });
    modal::queueAnswer(press(QStringLiteral("Yes to &all"), &asked));
    ASSERT_TRUE(convert());
    EXPECT_EQ(asked, 2) << "Yes to all answers the rest of the batch";
    EXPECT_EQ(progress, QStringLiteral("0 of 3 files"));
    EXPECT_EQ(bar, 0);
    EXPECT_EQ(QFileInfo(output("a_small.png")).size(), 5) << "No keeps the existing file";
    EXPECT_EQ(QImage(output("c_small.png")).size(), QSize(32, 16));
    const QString text = log();
    // The skipped page names the file in the way, not only its input.
    EXPECT_TRUE(text.contains(QStringLiteral(" : skipped, %1 already exists").arg(output("a_small.png")))) << text.toStdString();
    // A file the answer No left alone is listed as skipped, not as an error.
    EXPECT_TRUE(text.contains(QStringLiteral("Skipped file(s):\n") + files.at(0)));
    EXPECT_FALSE(text.contains(QStringLiteral("error(s):")));
    EXPECT_TRUE(text.contains(QStringLiteral("Overwritten: 2\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Skipped: 1\n")));
    EXPECT_EQ(child<QLabel>(w, "lError")->text(), QStringLiteral("0"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
}

// Writes of this process are cut at `bytes` while it lives, the way a full
// quota or a small file-size limit stops a writer part-way.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ok = getrlimit(RLIMIT_FSIZE, &before) == 0;
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit cut = before;
        cut.rlim_cur = bytes;
        ok = ok && setrlimit(RLIMIT_FSIZE, &cut) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previousHandler);
    }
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
        FileSizeLimit limit(300);
        ASSERT_TRUE(limit.ok);
        ASSERT_TRUE(convert());
    }
    const QString text = log();
    // The code's text, the system's reason, then what libpng said.
    const QString line = output("c_small.png") + QStringLiteral(" : failed (") +
                         QString::fromLocal8Bit(std::strerror(EFBIG)) + QStringLiteral("): libpng: Write error\n");
    EXPECT_TRUE(text.contains(line)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Saving error(s):\n")));
    EXPECT_FALSE(QFileInfo::exists(output("c_small.png")));
}

TEST_F(BatchWindowTest, StopWhileTheQuestionIsOpenReleasesTheWorkerAndSaysWhatWasNotReached) {
    prepare();
    ASSERT_TRUE(convert());
    QMap<QString, QByteArray> before;
    for (const QString& name : QDir(out).entryList(QDir::Files)) before.insert(name, fileBytes(out + QLatin1Char('/') + name));
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(1);
    modal::queueAnswer([this](const ModalQuestion&) {
        // The worker waits for this answer; Stop must end the batch anyway, without the window waiting.
        child<QPushButton>(w, "pbStop")->click();
        EXPECT_FALSE(child<QPushButton>(w, "pbStop")->isEnabled());
        return QVariant();
    });
    ASSERT_TRUE(convert());
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("Stopping: the batch ends after the page in hand.\n"))) << text.toStdString();
    // The first input was loaded and not saved, and says so; the two after it were never begun.
    EXPECT_TRUE(text.contains(files.at(0) + QStringLiteral(" : Stopped before this page was saved; it is counted as not reached.")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nInput files: 3\nExtracted pages: 1\nNot reached (stopped): 3\n")))
        << text.toStdString();
    QMap<QString, QByteArray> after;
    for (const QString& name : QDir(out).entryList(QDir::Files)) after.insert(name, fileBytes(out + QLatin1Char('/') + name));
    EXPECT_EQ(after, before) << "nothing written, nothing half-written";
    auto* bar = child<QProgressBar>(w, "pbLog");
    EXPECT_EQ(bar->maximum(), 3) << "a stopped batch shows how far it came";
    EXPECT_LT(bar->value(), 3);
    EXPECT_TRUE(child<QPushButton>(w, "pbConvert")->isVisible());
    EXPECT_TRUE(child<QPushButton>(w, "pbStop")->isEnabled()) << "ready for the next batch";
    EXPECT_EQ(child<QLabel>(w, "lEndTime")->text(), QString()) << "a stopped batch foresees no end";
}

TEST_F(BatchWindowTest, ClosingTheWindowDuringABatchAsksAndKeepsTheWholeLog) {
    prepare();
    QFile::remove(logPath());
    // The second input's result is there: the worker waits on the overwrite
    // question while the window is closed by its title bar's button.
    QDir().mkpath(out);
    const QString inTheWay = output("b_small.png");
    {
        QFile f(inTheWay);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier");
    }
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(1);
    QStringList asked;
    const auto answer = [&asked](int button) {
        return [&asked, button](const ModalQuestion& q) {
            asked << q.caption + QLatin1Char('|') + static_cast<QMessageBox*>(q.dialog)->text();
            return QVariant(button);
        };
    };
    bool openAfterNo = false, runningAfterNo = false;
    modal::queueAnswer([&](const ModalQuestion& q) {
        EXPECT_EQ(q.caption, QStringLiteral("Overwrite file"));
        modal::queueAnswer(answer(QMessageBox::No));
        dialog->close();
        openAfterNo = dialog->isVisible();
        runningAfterNo = w->isBatchRunning();
        modal::queueAnswer(answer(QMessageBox::Yes));
        dialog->close();
        return QVariant();
    });
    QTest::mouseClick(child<QPushButton>(w, "pbConvert"), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([this] { return !dialog->isVisible(); }, 60000)) << log().toStdString();
    const QString question =
        QStringLiteral("Cancel batch processing|Do you want to cancel current batch processing?");
    EXPECT_EQ(asked, QStringList({question, question}));
    EXPECT_TRUE(openAfterNo);
    EXPECT_TRUE(runningAfterNo);
    // The log file holds what the Status tab showed: the first input's saved
    // line, the page in hand's and the summary.
    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(written.contains(output("a_small.png") + QStringLiteral(" : saved\n"))) << written.toStdString();
    EXPECT_TRUE(written.contains(files.at(1) + QStringLiteral(" : Stopped before this page was saved"))) << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("\nInput files: 3\n"))) << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("Not reached (stopped): 2\n"))) << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("Finished at: "))) << written.toStdString();
    EXPECT_EQ(fileBytes(inTheWay), QByteArray("earlier"));
}

// Runs Convert when a question refuses the batch: the refusal's caption and
// text, or empty ones when no batch was refused.
QPair<QString, QString> refusalOf(QWidget* w) {
    QPair<QString, QString> refusal;
    modal::queueAnswer([&refusal](const ModalQuestion& q) {
        refusal = {q.caption, static_cast<QMessageBox*>(q.dialog)->text()};
        return QVariant(int(QMessageBox::Ok));
    });
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("pbConvert")), Qt::LeftButton);
    QCoreApplication::processEvents();
    return refusal;
}

TEST_F(BatchWindowTest, AnOriginalWithPagesNotConvertedIsKeptAndTheLogSaysWhy) {
    // c.tif of three pages; only the first is asked for.
    ASSERT_EQ(QProcess::execute(QLatin1String(kConvert), {QStringLiteral("-size"), QStringLiteral("30x20"),
                                                          QStringLiteral("xc:red"), QStringLiteral("xc:lime"),
                                                          QStringLiteral("xc:blue"), files.at(2)}),
              0);
    QMap<QString, QByteArray> originals;
    for (const QString& f : files) originals.insert(f, fileBytes(f));
    AppSettings::instance()->useRecycleBin = false;
    prepare();
    child<QCheckBox>(w, "cbAllPages")->setChecked(false);
    child<QCheckBox>(w, "cbMultipage")->setChecked(false);
    child<QCheckBox>(w, "cbDelOrg")->setChecked(true);
    for (bool cores : {false, true}) {
        SCOPED_TRACE(cores ? "several cores" : "one core");
        for (const QString& f : files) {
            QFile file(f);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(originals.value(f));
        }
        QDir(out).removeRecursively();
        w->inputModel()->addFiles(files, -1, true, true);
        ASSERT_EQ(w->inputFiles().size(), 3);
        child<QCheckBox>(w, "cbCore")->setChecked(cores);
        QString asked;
        modal::queueAnswer([&asked](const ModalQuestion& q) {
            asked = static_cast<QMessageBox*>(q.dialog)->text();
            return QVariant(int(QMessageBox::Yes));
        });
        ASSERT_TRUE(convert());
        // Without the trash, the question says the originals are deleted for good.
        EXPECT_TRUE(asked.contains(QStringLiteral("each original is deleted for good, not put in the trash")))
            << asked.toStdString();
        const QString text = log();
        EXPECT_EQ(QDir(out).entryList(QDir::Files),
                  QStringList({QStringLiteral("a_small.png"), QStringLiteral("b_small.png"), QStringLiteral("c_small.png")}));
        // The one-page originals went; the three-page one stays byte for byte and its line says why.
        EXPECT_FALSE(QFileInfo::exists(files.at(0)));
        EXPECT_FALSE(QFileInfo::exists(files.at(1)));
        EXPECT_EQ(fileBytes(files.at(2)), originals.value(files.at(2)));
        EXPECT_TRUE(text.contains(files.at(2) + QStringLiteral(" : kept: 2 of 3 pages not converted\n"))) << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("kept: ")), 1) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("New files: 3\n"))) << text.toStdString();
        // The deleted originals leave the input list; the kept one stays.
        EXPECT_EQ(w->inputFiles(), QStringList{files.at(2)});
    }
    AppSettings::instance()->useRecycleBin = true;
}

TEST_F(BatchWindowTest, EveryFileOfAGridIsCheckedLoggedAndCounted) {
    prepare();
    selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("arcib"));
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(2);  // Skip
    // One data file of b's colour grids is there already: b is skipped, the others are written.
    QDir().mkpath(out);
    {
        QFile foreign(output("b_small_green.flt"));
        ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
        foreign.write("foreign");
    }
    for (bool cores : {false, true}) {
        SCOPED_TRACE(cores ? "several cores" : "one core");
        for (const QString& f : QDir(out).entryList(QDir::Files | QDir::Hidden))
            if (f != QLatin1String("b_small_green.flt")) QFile::remove(out + QLatin1Char('/') + f);
        child<QCheckBox>(w, "cbCore")->setChecked(cores);
        ASSERT_TRUE(convert());
        const QString text = log();
        EXPECT_EQ(fileBytes(output("b_small_green.flt")), QByteArray("foreign"));
        // The log names exactly the files on disk, and the summary counts them.
        QStringList saved;
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (line.endsWith(QStringLiteral(" : saved"))) saved << QFileInfo(line.chopped(8)).fileName();
        saved.sort();
        QStringList onDisk = QDir(out).entryList(QDir::Files | QDir::Hidden);
        onDisk.removeOne(QStringLiteral("b_small_green.flt"));
        EXPECT_EQ(saved, onDisk) << text.toStdString();
        EXPECT_TRUE(onDisk.contains(QStringLiteral("c_small_red.flt"))) << text.toStdString();
        EXPECT_FALSE(onDisk.contains(QStringLiteral("c_small.hdr"))) << text.toStdString();
        EXPECT_FALSE(onDisk.contains(QStringLiteral("b_small_red.hdr"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("skipped, %1 already exists").arg(output("b_small_green.flt"))))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("New files: %1\nSkipped: 1\n").arg(onDisk.size()))) << text.toStdString();
    }
}

TEST_F(BatchWindowTest, AResultOverAnotherInputIsRefusedInEveryModeBeforeAnythingIsRead) {
    // b.png beside b.jpg: the result of b.jpg, named after it, would be b.png.
    QImage blue(20, 10, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(dir.filePath(QStringLiteral("b.png"))));
    files.insert(1, dir.filePath(QStringLiteral("b.png")));
    struct Case {
        const char* what;
        int output;      // cbOutput: 0 folder, 2 ZIP
        int policy;      // cbOverwrite
        bool cores;
        const char* says;
    } const cases[] = {
        {"beside the inputs, Replace", 0, 0, false, "would be written over"},
        {"beside the inputs, Replace, several cores", 0, 0, true, "would be written over"},
        {"beside the inputs, Ask", 0, 1, false, "would be written over"},
        // The delivery's private folder: both results would be b.png there.
        {"ZIP archive, Ask", 2, 1, false, "would both be written to"},
    };
    prepare();
    child<QRadioButton>(w, "rbSrcFolder")->setChecked(true);
    child<MyTemplateComboEdit>(w, "cbFilename")->setTemplate(QStringLiteral("{Filename}"));
    child<QLineEdit>(w, "leZIPFile")->setText(dir.filePath(QStringLiteral("results.zip")));
    QMap<QString, QByteArray> originals;
    for (const QString& f : files) originals.insert(f, fileBytes(f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        child<QComboBox>(w, "cbOutput")->setCurrentIndex(c.output);
        child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(c.policy);
        child<QCheckBox>(w, "cbCore")->setChecked(c.cores);
        const QPair<QString, QString> refusal = refusalOf(w);
        EXPECT_EQ(refusal.first, QStringLiteral("Batch not started"));
        EXPECT_TRUE(refusal.second.contains(QLatin1String(c.says))) << refusal.second.toStdString();
        EXPECT_TRUE(refusal.second.contains(files.at(2))) << refusal.second.toStdString();  // b.jpg
        EXPECT_EQ(modal::pendingAnswers(), 0);
        EXPECT_TRUE(log().isEmpty()) << "nothing was read: " << log().toStdString();
        EXPECT_TRUE(child<QPushButton>(w, "pbConvert")->isVisible());
        for (const QString& f : files) EXPECT_EQ(fileBytes(f), originals.value(f)) << f.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), files.size()) << "no result, no archive";
        if (c.output == 2) {
            // The private folder the refusal names is gone again.
            const QString folder = refusal.second.section(QStringLiteral(" would both be written to "), 1)
                                       .section(QStringLiteral("/b.png"), 0, 0);
            EXPECT_TRUE(folder.contains(QStringLiteral("Tarvel_zip_"))) << refusal.second.toStdString();
            EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
        }
    }
}

TEST_F(BatchWindowTest, TheWindowRefusesWhatTheHeadlessBatchRefusesWithTheSameWords) {
    prepare();
    // Delete originals with one fixed name for every result: after the two warnings, refused.
    child<MyTemplateComboEdit>(w, "cbFilename")->setTemplate(QStringLiteral("same"));
    child<QCheckBox>(w, "cbDelOrg")->setChecked(true);
    const QString preset = savePreset("same.qvb");
    QMap<QString, QByteArray> originals;
    for (const QString& f : files) originals.insert(f, fileBytes(f));

    QString asked;
    modal::queueAnswer([&asked](const ModalQuestion& q) {  // the delete-original question
        asked = static_cast<QMessageBox*>(q.dialog)->text();
        return QVariant(int(QMessageBox::Yes));
    });
    modal::queueValue(int(QMessageBox::Yes));  // the same-name warning
    const QPair<QString, QString> refusal = refusalOf(w);
    EXPECT_TRUE(asked.contains(QStringLiteral("each original goes to the trash once its result is saved")))
        << asked.toStdString();
    EXPECT_EQ(modal::pendingAnswers(), 0);
    EXPECT_EQ(refusal.first, QStringLiteral("Batch not started"));
    EXPECT_TRUE(refusal.second.contains(files.at(0) + QStringLiteral(" and ") + files.at(1) +
                                        QStringLiteral(" would both be written to ") + output("same.png")))
        << refusal.second.toStdString();
    for (const QString& f : files) EXPECT_EQ(fileBytes(f), originals.value(f)) << f.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));

    const ProgramEnd cli = runHeadless(preset);
    EXPECT_EQ(cli.status, 2) << cli.err.toStdString();
    EXPECT_TRUE(cli.err.contains(refusal.second + QLatin1Char('\n'))) << cli.err.toStdString();
    for (const QString& f : files) EXPECT_EQ(fileBytes(f), originals.value(f)) << f.toStdString();
}

// Every file below a folder, relative to it, sorted.
QStringList filesBelow(const QString& base) {
    QStringList out;
    QDirIterator it(base, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next().mid(base.size() + 1);
    out.sort();
    return out;
}

TEST_F(BatchWindowTest, TemplateEscapesAndRelativeFoldersNameTheSameFilesHeadless) {
    prepare();
    const QString preset = dir.filePath(QStringLiteral("names.qvb"));
    const struct {
        const char *folder, *nameTemplate;  // folder empty: the output folder
        QStringList made;                   // below the test folder
    } cases[] = {
        {"", "{Filename}\\#1", {"out/a#1.png", "out/b#1.png", "out/c#1.png"}},
        {"", "{Filename}\\\\x", {"out/a\\x.png", "out/b\\x.png", "out/c\\x.png"}},
        {"", "web\\{Filename}", {"out/web/a.png", "out/web/b.png", "out/web/c.png"}},
        // A relative folder lies beside each input in both doors.
        {"rel/x", "{Filename}", {"rel/x/a.png", "rel/x/b.png", "rel/x/c.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        child<MyFolderComboEdit>(w, "wDstFolder")->setFolder(*c.folder ? QString::fromLatin1(c.folder) : out);
        child<MyTemplateComboEdit>(w, "cbFilename")->setTemplate(QString::fromLatin1(c.nameTemplate));
        modal::queueAnswer([preset](const ModalQuestion& q) {
            static_cast<QFileDialog*>(q.dialog)->selectFile(preset);
            return QVariant(int(QDialog::Accepted));
        });
        QTest::mouseClick(child<QToolButton>(w, "tbScriptSave"), Qt::LeftButton);
        ASSERT_TRUE(QFileInfo::exists(preset));
        const QStringList before = filesBelow(dir.path());
        ASSERT_TRUE(convert());
        QStringList fromWindow = filesBelow(dir.path());
        for (const QString& f : before) fromWindow.removeAll(f);
        EXPECT_EQ(fromWindow, c.made) << log().toStdString();
        for (const QString& f : fromWindow) QFile::remove(dir.filePath(f));

        QProcess cli;
        cli.setProcessEnvironment(brimselEnvironment(dir.filePath(QStringLiteral("cli"))));
        cli.start(brimselProgram(), QStringList{QStringLiteral("-cli"), preset} + files);
        ASSERT_TRUE(cli.waitForFinished(60000));
        EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        QStringList headless = filesBelow(dir.path());
        for (const QString& f : before) headless.removeAll(f);
        // The headless run's own settings folder is no output.
        headless = headless.filter(QRegularExpression(QStringLiteral("^(?!cli/)")));
        EXPECT_EQ(headless, c.made);
        for (const QString& f : headless) QFile::remove(dir.filePath(f));
    }
}

TEST_F(BatchWindowTest, AnOutputFolderThatCannotBeExpandedIsRefusedNotMade) {
    prepare();
    qunsetenv("BRIMSEL_T_NOPE");
    for (const char* folder : {"$BRIMSEL_T_NOPE/x", "%BRIMSEL_T_NOPE%/x"}) {
        child<MyFolderComboEdit>(w, "wDstFolder")->setFolder(QLatin1String(folder));
        QString told;
        modal::queueAnswer([&told](const ModalQuestion& q) {
            if (auto* box = qobject_cast<QMessageBox*>(q.dialog)) told = q.caption + QLatin1Char('|') + box->text();
            return QVariant(int(QMessageBox::Ok));
        });
        QTest::mouseClick(child<QPushButton>(w, "pbConvert"), Qt::LeftButton);
        EXPECT_EQ(told, QStringLiteral("Output folder|The output folder cannot be used: the environment variable "
                                       "BRIMSEL_T_NOPE is not set")) << folder;
        EXPECT_TRUE(log().isEmpty());
        for (const char* made : {"$BRIMSEL_T_NOPE", "%BRIMSEL_T_NOPE%"}) {
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(QLatin1String(made))));
            EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QLatin1String(made))));
        }
    }
}

TEST_F(BatchWindowTest, APresetSavedFromTheWindowRunsHeadlessWithTheSameFiles) {
    prepare();
    const QString preset = savePreset("small.qvb");
    EXPECT_EQ(child<QComboBox>(w, "cbScript")->currentText(), QStringLiteral("small.qvb"));
    ASSERT_TRUE(convert());
    QList<QImage> fromWindow;
    for (const char* name : {"a_small.png", "b_small.png", "c_small.png"}) {
        fromWindow << QImage(output(name));
        ASSERT_TRUE(QFile::remove(output(name)));
    }

    const ProgramEnd cli = runHeadless(preset);
    const QString& err = cli.err;
    EXPECT_EQ(cli.status, 0) << err.toStdString();
    // Both say the same of the same work: every result was new the first time, replaced the second.
    EXPECT_TRUE(log().contains(QStringLiteral("\nInput files: 3\nExtracted pages: 3\nNew files: 3\n"))) << log().toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("\nInput files: 3\nExtracted pages: 3\nNew files: 3\n"))) << err.toStdString();
    int i = 0;
    for (const char* name : {"a_small.png", "b_small.png", "c_small.png"}) {
        const QImage headless(output(name));
        EXPECT_FALSE(headless.isNull()) << name;
        EXPECT_EQ(headless.convertToFormat(QImage::Format_ARGB32), fromWindow.at(i++).convertToFormat(QImage::Format_ARGB32))
            << name;
    }
}

}  // namespace

namespace {
// Three inputs for the report tests: a.png whose result is there already,
// b.jpg that is no picture, and c.tif of three pages.
void makeSkippedFailedAndPagedInputs(const QStringList& files, const QString& existingResult) {
    ASSERT_EQ(QProcess::execute(QLatin1String(kConvert), {QStringLiteral("-size"), QStringLiteral("30x20"),
                                                          QStringLiteral("xc:red"), QStringLiteral("xc:lime"),
                                                          QStringLiteral("xc:blue"), files.at(2)}),
              0);
    QFile bad(files.at(1));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bad.write("this is no picture at all");
    bad.close();
    QDir().mkpath(QFileInfo(existingResult).path());
    QFile existing(existingResult);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly | QIODevice::Truncate));
    existing.write("kept");
}
}  // namespace

// The Status log and the log file say what the headless batch says of the
// same work, line for line: the skipped file under its own heading and not
// as an error, the failed one under its step, the pages of a multi-page
// input each with its line. The window adds only its start, its totals of
// sizes and time, and its end.
TEST_F(BatchWindowTest, TheStatusLogSaysWhatTheHeadlessBatchSaysLineForLine) {
    makeSkippedFailedAndPagedInputs(files, output("a_small.png"));
    prepare();
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(2);  // Skip
    child<QCheckBox>(w, "cbAllPages")->setChecked(true);
    child<QCheckBox>(w, "cbMultipage")->setChecked(false);
    const QString preset = savePreset("report.qvb");

    const ProgramEnd cli = runHeadless(preset);
    EXPECT_EQ(cli.status, 1) << cli.err.toStdString();
    const QStringList made = QDir(out).entryList(QDir::Files);
    EXPECT_EQ(made.size(), 4) << made.join(' ').toStdString();
    for (const QString& name : made)
        if (name != QLatin1String("a_small.png")) {
            ASSERT_TRUE(QFile::remove(out + QLatin1Char('/') + name));
        }

    QFile::remove(logPath());
    ASSERT_TRUE(convert());
    const QString text = log();
    QStringList window = text.split(QLatin1Char('\n'));
    QStringList headless = cli.err.split(QLatin1Char('\n'));
    ASSERT_EQ(headless.takeLast(), QString());
    // What the window says before and after the report's lines.
    ASSERT_GE(window.size(), headless.size() + 2);
    EXPECT_TRUE(window.takeFirst().startsWith(QStringLiteral("Started at: ")));
    EXPECT_EQ(window.takeFirst(), QString());
    const QStringList after = window.mid(headless.size());
    EXPECT_EQ(window.mid(0, headless.size()), headless) << text.toStdString() << "\n----\n" << cli.err.toStdString();
    const char* const closing[] = {"Total input file size: ", "Total output file size: ", "File size ratio: ", "",
                                   "Total Duration: ", "", "Finished at: ", ""};
    ASSERT_EQ(after.size(), int(std::size(closing))) << after.join('\n').toStdString();
    for (int i = 0; i < after.size(); ++i)
        EXPECT_TRUE(after.at(i).startsWith(QLatin1String(closing[i])) && (closing[i][0] || after.at(i).isEmpty()))
            << after.at(i).toStdString();

    // The lines that matter, as they stand.
    const QString rule(92, QLatin1Char('-'));
    EXPECT_TRUE(text.contains(QLatin1Char('\n') + rule + QStringLiteral("\nLoading error(s):\n") + files.at(1) +
                              QStringLiteral("\n\n\n") + rule + QStringLiteral("\nSkipped file(s):\n") + files.at(0) +
                              QStringLiteral("\n\n") + rule + QLatin1Char('\n')))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Saving error(s):"))) << text.toStdString();
    for (int page = 1; page <= 3; ++page)
        EXPECT_TRUE(text.contains(files.at(2) + QStringLiteral(" (%1) 30x20x").arg(page))) << page;
    EXPECT_TRUE(text.contains(QStringLiteral("\nInput files: 3\nExtracted pages: 3\nNew files: 3\nSkipped: 1\nFailed: 1\n")))
        << text.toStdString();
    // Only the real failure is an error.
    EXPECT_EQ(child<QLabel>(w, "lError")->text(), QStringLiteral("1"));
    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), text + QLatin1Char('\n'));
}

// "N of M files" counts the pages converted one by one in both numbers,
// also where a page is skipped before it is read, on one core or several.
TEST_F(BatchWindowTest, TheProgressLineCountsPagesConvertedOneByOne) {
    makeSkippedFailedAndPagedInputs(files, output("c_small_p2.png"));
    // b is a picture again.
    ASSERT_EQ(QProcess::execute(QLatin1String(kConvert), {QStringLiteral("-size"), QStringLiteral("80x60"),
                                                          QStringLiteral("xc:navy"), files.at(1)}),
              0);
    prepare();
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(2);  // Skip
    const struct {
        bool allPages;
        bool multipage;
        bool cores;
        const char* line;
    } cases[] = {
        {true, false, false, "5 of 5 files"},
        {true, false, true, "5 of 5 files"},
        {false, false, false, "3 of 3 files"},
        // All pages into one TIFF: each page is read.
        {true, true, false, "5 of 5 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SCOPED_TRACE(c.cores ? "several cores" : "one core");
        for (const QString& name : QDir(out).entryList(QDir::Files))
            if (name != QLatin1String("c_small_p2.png")) QFile::remove(out + QLatin1Char('/') + name);
        child<QCheckBox>(w, "cbAllPages")->setChecked(c.allPages);
        child<QCheckBox>(w, "cbMultipage")->setChecked(c.multipage);
        child<QCheckBox>(w, "cbCore")->setChecked(c.cores);
        selectFormatByName(child<QComboBox>(w, "cbFormat"), c.multipage ? QStringLiteral("tiff") : QStringLiteral("png"));
        ASSERT_TRUE(convert());
        EXPECT_EQ(child<QLabel>(w, "lFiles")->text(), QLatin1String(c.line)) << log().toStdString();
    }
}

// Inputs named on the window's command line by paths relative to the folder
// it was started in are converted, though the batch works from the first
// input's folder.
TEST_F(BatchWindowTest, InputsNamedRelativeToTheStartingFolderAreConverted) {
    prepare();
    child<FileListWidget>(w, "wFilelist")->onRemoveAll();
    const QString before = QDir::currentPath();
    const QDir parent = QFileInfo(dir.path()).dir();
    ASSERT_TRUE(QDir::setCurrent(parent.path()));
    QStringList relative;
    for (const QString& f : files) relative << parent.relativeFilePath(f);
    ASSERT_TRUE(QDir::isRelativePath(relative.first()) && relative.first().contains(QLatin1Char('/')));
    w->argMessage(relative);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->inputFiles(), files);
    const bool done = convert();
    QDir::setCurrent(before);
    ASSERT_TRUE(done);
    EXPECT_FALSE(log().contains(QStringLiteral("error"))) << log().toStdString();
    for (const char* name : {"a_small.png", "b_small.png", "c_small.png"})
        EXPECT_FALSE(QImage(output(name)).isNull()) << name;
}
