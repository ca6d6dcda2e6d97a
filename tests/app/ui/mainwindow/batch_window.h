#pragma once
// The fixture of the whole-conversion window tests: three ImageMagick-made
// inputs, the window in its hosting dialog, and the steps of a batch run
// through the window (inputs, a resize, the format, Convert, the summary).
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "app/core/settings/appsettings.h"
#include "app/ui/filelist/filelistwidget.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "tests/support/event_wait.h"
#include "tests/support/program_run.h"
#include "gui_fixture.h"
#include "window_helpers.h"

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
            const char* source;
        } inputs[] = {{"a.png", "xc:red"}, {"b.jpg", "gradient:navy-gold"}, {"c.tif", "plasma:fractal"}};
        const char* sizes[] = {"64x48", "80x60", "100x50"};
        for (int i = 0; i < 3; ++i) {
            files << dir.filePath(QLatin1String(inputs[i].name));
            ASSERT_EQ(QProcess::execute(QLatin1String(kConvert),
                                        {QStringLiteral("-seed"), QStringLiteral("1"), QStringLiteral("-size"),
                                         QLatin1String(sizes[i]), QLatin1String(inputs[i].source), files.last()}),
                      0);
        }
        dialog = std::make_unique<ConvertDialog>();
        w = new DlgConvert(*AppSettings::instance(), dialog.get());
        dialog->setConvertWidget(w);
        dialog->show();
    }
    void TearDown() override {
        dialog.reset();
        GuiTest::TearDown();
    }
    static QSettings* store() { return AppSettings::instance()->store(); }
    static QString logPath() { return DlgConvert::logFilePath(AppSettings::instance()->configFolder()); }

    // Inputs from the file list's add button, an output folder, a resize to fit 32 x 32 from the add menu, PNG output named
    // after the input.
    void prepare() {
        auto* panel = child<FileListWidget>(w, "wFilelist");
        modal::queueValue(files);
        QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pbAddFiles")), Qt::LeftButton);
        ASSERT_EQ(w->inputFiles(), files);
        child<QRadioButton>(w, "rbDstFolder")->setChecked(true);
        child<MyFolderComboEdit>(w, "wDstFolder")->setFolder(out);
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
    bool convert() { return convertAndWait(w); }
    QString log() const { return windowLog(w); }

    // Saves the window's state as a preset file of that name in the test folder.
    QString savePreset(const char* name) {
        const QString preset = dir.filePath(QLatin1String(name));
        modal::queueAnswer([preset](const ModalQuestion& q) {
            static_cast<QFileDialog*>(q.dialog)->selectFile(preset);
            return QVariant(int(QDialog::Accepted));
        });
        QTest::mouseClick(child<QToolButton>(w, "tbScriptSave"), Qt::LeftButton);
        EXPECT_TRUE(QFileInfo::exists(preset));
        return preset;
    }
    // The real program's headless batch with that preset over the same inputs.
    ProgramEnd runHeadless(const QString& preset) const {
        QProcess cli;
        cli.setProcessEnvironment(brimselEnvironment(dir.filePath(QStringLiteral("cli"))));
        cli.start(brimselProgram(), QStringList{QStringLiteral("-cli"), preset} + files);
        return waitForProgram(&cli, 60000);
    }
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
