// Whole conversions driven through the main window: inputs from the
// command-line arguments, a resize action from the add menu, the output
// format and folder chosen, Convert pressed; then the files written, the
// status log, the counters, the overwrite question and presets run headless.
#include <QCheckBox>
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

#include <functional>
#include <memory>

#include "app/core/appsettings.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "../event_wait.h"
#include "gui_fixture.h"
#include "window_helpers.h"

namespace {

const char kConvert[] = "/usr/bin/convert";

class BatchWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (!QFileInfo::exists(QLatin1String(kConvert))) GTEST_SKIP() << "ImageMagick's convert is not installed";
        store()->remove(QStringLiteral("Convert"));
        store()->remove(QStringLiteral("ConvertMulti"));
        ASSERT_TRUE(dir.isValid());
        out = dir.filePath(QStringLiteral("out"));
        const struct {
            const char* name;
            const char* spec;
        } inputs[] = {{"a.png", "xc:red"}, {"b.jpg", "gradient:navy-gold"}, {"c.tif", "plasma:fractal"}};
        const char* sizes[] = {"64x48", "80x60", "100x50"};
        for (int i = 0; i < 3; ++i) {
            files << dir.filePath(QLatin1String(inputs[i].name));
            ASSERT_EQ(QProcess::execute(QLatin1String(kConvert),
                                        {QStringLiteral("-size"), QLatin1String(sizes[i]), QLatin1String(inputs[i].spec),
                                         files.last()}),
                      0);
        }
        dialog = std::make_unique<ConvertDialog>();
        w = new DlgConvert(dialog.get());
        dialog->setConvertWidget(w);
        dialog->show();
    }
    void TearDown() override {
        dialog.reset();
        GuiTest::TearDown();
    }
    static QSettings* store() { return AppSettings::instance()->store(); }

    // Inputs and output folder from arguments, a resize to fit 32 x 32 from
    // the add menu, PNG output named after the input.
    void prepare() {
        w->argMessage(files + QStringList{QStringLiteral("-output=") + out});
        modal::queueAnswer(chooseAction("Resize"));
        QTest::mouseClick(child<QToolButton>(w, "tbAdd"), Qt::LeftButton);
        auto* list = child<ConvertActionPanel>(w, "apActionList");
        ASSERT_EQ(list->entries().size(), 1);
        static_cast<ConvertActionPanelItem*>(list->entries().first())->setParams(fitResize(32, 32));
        selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("png"));
        child<MyTemplateComboEdit>(w, "cbFilename")->setTemplate(QStringLiteral("{Filename}_small"));
        child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(0);
    }

    // Presses Convert and runs the event loop until the summary is written.
    bool convert() {
        QTest::mouseClick(child<QPushButton>(w, "pbConvert"), Qt::LeftButton);
        return runEventsUntil([this] { return log().contains(QStringLiteral("Finished at: ")); }, 60000);
    }
    QString log() const { return child<QPlainTextEdit>(w, "teLog")->toPlainText(); }
    QString output(const char* name) const { return out + QLatin1Char('/') + QLatin1String(name); }

    // Answers the overwrite question with the button of that text.
    static ModalAnswer press(const QString& text, int* asked) {
        return [text, asked](const ModalQuestion& q) {
            ++*asked;
            EXPECT_EQ(q.caption, QStringLiteral("Overwrite file"));
            for (QPushButton* b : q.dialog->findChildren<QPushButton*>())
                if (b->text() == text) b->click();
            return QVariant(0);
        };
    }

    QTemporaryDir dir;
    QString out;
    QStringList files;
    std::unique_ptr<ConvertDialog> dialog;
    DlgConvert* w = nullptr;
};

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
    EXPECT_EQ(child<QLabel>(w, "lError")->text(), QStringLiteral("0"));
    EXPECT_FALSE(child<QLabel>(w, "lError")->isVisible());
    EXPECT_TRUE(child<QPushButton>(w, "pbConvert")->isVisible());
    EXPECT_FALSE(child<QPushButton>(w, "pbStop")->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Brimsel - [Finished]"));
    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(2);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Brimsel"));

    QFile file(DlgConvert::logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), text + QLatin1Char('\n'));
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

TEST_F(BatchWindowTest, ExistingTargetsAreAskedAboutNoThenAll) {
    prepare();
    ASSERT_TRUE(convert());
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
    EXPECT_TRUE(text.contains(QStringLiteral("Saving error(s):\n") + files.at(0)));
    EXPECT_TRUE(text.contains(QStringLiteral("Overwritten: 2\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Skipped: 1\n")));
    EXPECT_EQ(child<QLabel>(w, "lError")->text(), QStringLiteral("1"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
}

TEST_F(BatchWindowTest, StopWhileTheQuestionIsOpenReleasesTheWorker) {
    prepare();
    ASSERT_TRUE(convert());
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(1);
    modal::queueAnswer([this](const ModalQuestion&) {
        // The worker waits for this answer; Stop must end the batch anyway.
        child<QPushButton>(w, "pbStop")->click();
        return QVariant();
    });
    ASSERT_TRUE(convert());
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
        ASSERT_TRUE(QFile::remove(output(name)));
    }

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* sub : {"app", "user", "machine"}) {
        QDir(dir.path()).mkpath(QStringLiteral("cli/") + QLatin1String(sub));
        env.insert(QStringLiteral("BRIMSEL_%1").arg(QString::fromLatin1(sub).toUpper() +
                                                   QLatin1String(qstrcmp(sub, "app") == 0 ? "_DIR" : "_CONFIG_DIR")),
                   dir.filePath(QStringLiteral("cli/") + QLatin1String(sub)));
    }
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(BRIMSEL_BINARY_DIR "/app/brimsel"), QStringList{QStringLiteral("-cli"), preset} + files);
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    int i = 0;
    for (const char* name : {"a_small.png", "b_small.png", "c_small.png"}) {
        const QImage headless(output(name));
        EXPECT_FALSE(headless.isNull()) << name;
        EXPECT_EQ(headless.convertToFormat(QImage::Format_ARGB32), fromWindow.at(i++).convertToFormat(QImage::Format_ARGB32))
            << name;
    }
}

TEST_F(BatchWindowTest, UndeliveredResultsAreKeptInAPrivateFolder) {
    prepare();
    child<QComboBox>(w, "cbOutput")->setCurrentIndex(2);
    child<QComboBox>(w, "cbOverwrite")->setCurrentIndex(1);  // the delivery modes replace in their own folder
    ASSERT_TRUE(convert());
    const QString text = log();
    const int at = text.indexOf(QStringLiteral("the converted files are kept in: "));
    ASSERT_GE(at, 0) << text.toStdString();
    const QString folder = text.mid(at + 33).section(QLatin1Char('\n'), 0, 0).trimmed();
    EXPECT_TRUE(QDir(folder).dirName().startsWith(QStringLiteral("Tarvel_zip_"))) << folder.toStdString();
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther), 0)
        << "the folder is private";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);
    EXPECT_FALSE(QFileInfo::exists(out)) << "nothing went to the folder of the Folder mode";
    QDir(folder).removeRecursively();
}

}  // namespace
