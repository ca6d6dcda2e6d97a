// A preset means the same in the window and headless: both read it through
// the same checks and refuse it with the same reasons, a key left out means
// the same, and what the window loads it saves again unchanged.
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <cstring>
#include <memory>

#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"
#include "app/core/settings/appsettings.h"
#include "app/core/settings/formatsettings.h"
#include "app/engine/commandlinebatch.h"
#include "app/engine/convertparams.h"
#include "app/engine/scriptfile.h"
#include "app/engine/scriptoptions.h"
#include "app/engine/scriptvalue.h"
#include "app/ui/filelist/filelistwidget.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/presetlist.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/panels/actionpanels.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "tests/support/event_wait.h"
#include "tests/support/icc_profiles.h"
#include "gui_fixture.h"
#include "tests/support/preset_values.h"
#include "tests/support/program_run.h"
#include "window_helpers.h"

namespace {

const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarvel_script version=\"1.0\" name=\"t\">\n";
const char kTail[] = "</Tarvel_script>\n";

class PresetDoors : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        AppSettings::instance()->store()->remove(QStringLiteral("Convert"));
        // As main does: the actions show their real panels.
        registerActionPanels();
        dialog = std::make_unique<ConvertDialog>();
        w = new DlgConvert(*AppSettings::instance(), dialog.get());
        dialog->setConvertWidget(w);
        catalogue = createActionCatalogue();
    }
    void TearDown() override {
        dialog.reset();
        qDeleteAll(catalogue);
        GuiTest::TearDown();
    }

    QString write(const QString& name, const QByteArray& bytes) const {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }

    ProgramEnd cli(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(brimselEnvironment(dir.filePath(QStringLiteral("cli"))));
        p.start(brimselProgram(), QStringList{QStringLiteral("-cli")} + args);
        return waitForProgram(&p, 120000);
    }

    ConvertActionPanel* actionList() const { return child<ConvertActionPanel>(w, "apActionList"); }

    // Loads path with the Load preset button, expecting the window to refuse
    // it; the text of the message box it shows.
    QString refusalShownFor(const QString& path) {
        auto said = std::make_shared<QString>();
        modal::queueValue(path);
        modal::queueAnswer([said](const ModalQuestion& q) {
            if (auto* box = qobject_cast<QMessageBox*>(q.dialog)) *said = box->text();
            return QVariant(int(QMessageBox::Ok));
        });
        QTest::mouseClick(child<QToolButton>(w, "tbScriptLoad"), Qt::LeftButton);
        return *said;
    }
    // Loads path with the Load preset button; any question it asks fails the test.
    void load(const QString& path) {
        modal::queueValue(path);
        QTest::mouseClick(child<QToolButton>(w, "tbScriptLoad"), Qt::LeftButton);
    }

    // Saves the window's chain and output with the Save preset button.
    void saveFromWindow(const QString& path) {
        modal::queueAnswer([path](const ModalQuestion& q) {
            static_cast<QFileDialog*>(q.dialog)->selectFile(path);
            return QVariant(int(QDialog::Accepted));
        });
        QTest::mouseClick(child<QToolButton>(w, "tbScriptSave"), Qt::LeftButton);
        ASSERT_TRUE(QFileInfo::exists(path));
    }

    PresetContent read(const QString& path) const { return readPreset(path, catalogue); }

    QTemporaryDir dir;
    std::unique_ptr<ConvertDialog> dialog;
    DlgConvert* w = nullptr;
    QList<ProcessBase*> catalogue;
};

// One problem each; the window must leave what it shows as it was.
TEST_F(PresetDoors, APresetTheBatchRefusesIsRefusedAlikeInTheWindowAndNotLoadedInPart) {
    const QByteArray output = "<Output folder=\"\" format=\"PNG\"><Options overwrite=\"0\"/></Output>\n";
    const struct {
        const char* name;
        QByteArray text;
        const char* reason;  // a piece of the reason both doors give
    } cases[] = {
        {"misspelt attribute",
         kHead + QByteArray("<Resize mode=\"0\" width=\"64\" resampel=\"7\"/>\n") + output + kTail,
         "unknown attribute \"resampel\""},
        {"cut short", kHead + QByteArray("<Resize mode=\"0\" width=\"64\"/>\n<Text text=\"Hi\" posit"),
         "malformed XML at line"},
        {"unknown action", kHead + QByteArray("<Resise mode=\"0\"/>\n") + output + kTail, "unknown action <Resise>"},
        {"value out of range", kHead + QByteArray("<Rotate angle=\"400\"/>\n") + output + kTail,
         "angle=\"400\" is not a number from -180 to 180"},
        {"switch that is no switch", kHead + QByteArray("<Canvas_resize colorFlag=\"maybe\"/>\n") + output + kTail,
         "colorFlag=\"maybe\" is not true or false"},
        {"unknown output format", kHead + QByteArray("<Negative/>\n<Output format=\"WEBPP\"/>\n") + kTail,
         "unknown output format \"WEBPP\""},
        {"format key", kHead + QByteArray("<Negative/>\n<Output format=\"PNG\"><PNG levle=\"9\"/></Output>\n") + kTail,
         "<PNG>: unknown attribute \"levle\""},
        {"overwrite policy", kHead + QByteArray("<Negative/>\n<Output><Options overwrite=\"7\"/></Output>\n") + kTail,
         "<Options>: overwrite=\"7\""},
        {"nothing asked", kHead + QByteArray(kTail), "it names no action and no output"},
    };
    // What the window shows before: one action, PNG output.
    modal::queueAnswer(chooseAction("Sepia"));
    QTest::mouseClick(child<QToolButton>(w, "tbAdd"), Qt::LeftButton);
    selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("png"));
    const QString input = dir.filePath(QStringLiteral("in.png"));
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(input));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(QStringLiteral("%1.qvb").arg(QString::fromLatin1(c.name).replace(' ', '_')), c.text);
        const ProgramEnd headless = cli({path, input});
        ASSERT_TRUE(headless.ran) << headless.err.toStdString();
        EXPECT_EQ(headless.status, 2);
        EXPECT_TRUE(headless.err.contains(QLatin1String(c.reason))) << headless.err.toStdString();

        const QString shown = refusalShownFor(path);
        EXPECT_FALSE(shown.isEmpty()) << "the window said nothing";
        EXPECT_TRUE(headless.err.contains(shown)) << "window: " << shown.toStdString()
                                                  << "\nheadless: " << headless.err.toStdString();
        ASSERT_EQ(actionList()->entries().size(), 1);
        EXPECT_STREQ(static_cast<ConvertActionPanelItem*>(actionList()->entries()[0])->prototype->name(), "Sepia");
        EXPECT_EQ(formatComboCurrentName(child<QComboBox>(w, "cbFormat")), QStringLiteral("png"));
        EXPECT_EQ(child<QComboBox>(w, "cbScript")->findData(path), -1) << "a refused preset is not listed";
    }
}

// A key left out takes the action's starting value in both doors, quietly.
// A preset loaded with Load is listed as one saved with Save is: Remove
// takes it off the list.
TEST_F(PresetDoors, ALoadedPresetCanBeRemovedFromTheList) {
    const QString preset = write(QStringLiteral("small.qvb"), kHead + QByteArray("<Resize mode=\"0\" width=\"64\"/>\n") +
                                                                  "<Output format=\"PNG\"/>\n" + kTail);
    auto* remove = child<QToolButton>(w, "tbScriptDel");
    auto* presets = child<QComboBox>(w, "cbScript");
    EXPECT_FALSE(remove->isEnabled());
    load(preset);
    ASSERT_EQ(actionList()->entries().size(), 1);
    EXPECT_EQ(presets->currentText(), QStringLiteral("small.qvb"));
    ASSERT_TRUE(remove->isEnabled());
    const int listed = presets->count();
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(presets->count(), listed - 1);
    EXPECT_EQ(presets->findText(QStringLiteral("small.qvb")), -1);
    EXPECT_TRUE(QFileInfo::exists(preset)) << "the file stays; only the entry goes";
}

TEST_F(PresetDoors, AKeyLeftOutMeansItsStartingValueInTheWindowAndHeadless) {
    const QString preset = write(QStringLiteral("short.qvb"),
                                 kHead + QByteArray("<Resize mode=\"1\" width=\"64\"/>\n"
                                                    "<Output format=\"PNG\" filename=\"{Filename}_out\"><Options "
                                                    "overwrite=\"0\"/></Output>\n") +
                                     kTail);
    load(preset);
    ASSERT_EQ(actionList()->entries().size(), 1);
    const auto* item = static_cast<ConvertActionPanelItem*>(actionList()->entries()[0]);
    const ActionParams shown = item->params();
    const ActionParams start = actionParamDefaults("Resize");
    for (const char* key : {"resample", "enlarge", "ratio", "orientation", "gamma_correct", "unit"})
        EXPECT_EQ(scriptValueText(*shown.find(key)), scriptValueText(*start.find(key))) << key;
    EXPECT_EQ(paramInt(shown, "resample"), 7);  // Lanczos

    const QString input = dir.filePath(QStringLiteral("small.png"));
    QImage picture(35, 23, QImage::Format_RGB32);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 35; ++x) picture.setPixel(x, y, qRgb(x * 7, y * 11, (x * y) % 256));
    ASSERT_TRUE(picture.save(input));
    const ProgramEnd headless = cli({preset, input});
    ASSERT_TRUE(headless.ran) << headless.err.toStdString();
    EXPECT_EQ(headless.status, 0) << headless.err.toStdString();
    EXPECT_FALSE(headless.err.contains(QLatin1String("PARAMS"))) << headless.err.toStdString();
    // Enlarging is allowed by the starting value: the longest side becomes 64.
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("small_out.png"))).size(), QSize(64, 42));

    // A key without a starting value that the action needs is said once for the batch.
    const QString sized = write(QStringLiteral("sized.qvb"),
                                kHead + QByteArray("<Resize mode=\"3\"/>\n<Output format=\"PNG\" "
                                                   "filename=\"{Filename}_mp\"/>\n") +
                                    kTail);
    const ProgramEnd twice = cli({sized, input, input});
    ASSERT_TRUE(twice.ran) << twice.err.toStdString();
    const QLatin1String line("#### PARAMS: ERROR!!!!! the action \"Resize\" has no attribute \"sizeM\"");
    EXPECT_EQ(twice.err.count(line), 1) << twice.err.toStdString();
}

// The reference's canvas example takes the corner's colour; the window keeps the choice.
TEST_F(PresetDoors, CanvasTakesTheCornerColourWhenTheSwitchSaysSo) {
    const QString preset = write(
        QStringLiteral("canvas.qvb"),
        kHead + QByteArray("<Canvas_resize mode=\"0\" unit=\"0\" width=\"4\" height=\"4\" width2=\"0\" height2=\"0\" "
                           "width3=\"0\" height3=\"0\" relative=\"true\" ratio=\"false\" orientation=\"false\" "
                           "position=\"4\" colorFlag=\"true\" color=\"#ffffff\" alpha=\"255\" colorAt=\"3\"/>\n"
                           "<Output format=\"PNG\" filename=\"{Filename}_canvas\">"
                           "<Options overwrite=\"0\"/></Output>\n") +
            kTail);
    // Blue, with a red bottom-right corner.
    const QString input = dir.filePath(QStringLiteral("corner.png"));
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    picture.setPixel(5, 3, qRgb(255, 0, 0));
    ASSERT_TRUE(picture.save(input));
    const ProgramEnd headless = cli({preset, input});
    ASSERT_TRUE(headless.ran) << headless.err.toStdString();
    ASSERT_EQ(headless.status, 0) << headless.err.toStdString();
    const QImage result(dir.filePath(QStringLiteral("corner_canvas.png")));
    ASSERT_EQ(result.size(), QSize(10, 8));
    EXPECT_EQ(result.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(result.pixel(9, 7), qRgb(255, 0, 0));
    EXPECT_EQ(result.pixel(4, 4), qRgb(0, 0, 255));

    load(preset);
    EXPECT_TRUE(child<QRadioButton>(w, "rbPixel")->isChecked());
    const QString again = dir.filePath(QStringLiteral("canvas_again.qvb"));
    saveFromWindow(again);
    const PresetContent saved = read(again);
    ASSERT_EQ(saved.actions.size(), 1);
    EXPECT_EQ(scriptValueText(*saved.actions[0].params.find("colorFlag")), QStringLiteral("true"));
    EXPECT_EQ(paramInt(saved.actions[0].params, "colorAt"), 3);
}

// Film Simulation: a new panel picks the first film; a table from any folder
// stays the preset's through the window, and the batch runs it.
TEST_F(PresetDoors, FilmSimulationKeepsItsTableWhereverItLies) {
    const QString films = addOnFolderPath(4) + QStringLiteral("/clut");
    ASSERT_TRUE(QDir().mkpath(films));
    QImage table(512, 512, QImage::Format_RGB32);
    table.fill(qRgb(0, 200, 0));
    for (const char* name : {"lookup_A.png", "lookup_B.png"}) ASSERT_TRUE(table.save(films + '/' + name));
    const QString elsewhere = dir.filePath(QStringLiteral("lookup_Mine.png"));
    table.fill(qRgb(200, 0, 0));
    ASSERT_TRUE(table.save(elsewhere));

    modal::queueAnswer(chooseAction("Film Simulation"));
    QTest::mouseClick(child<QToolButton>(w, "tbAdd"), Qt::LeftButton);
    ASSERT_EQ(actionList()->entries().size(), 1);
    EXPECT_EQ(static_cast<ConvertActionPanelItem*>(actionList()->entries()[0])->params().value("clut").toString(),
              films + QStringLiteral("/lookup_A.png"));

    const QString preset = write(QStringLiteral("film.qvb"),
                                 kHead + QByteArray("<Film_Simulation intensity=\"100\" clut=\"") +
                                     elsewhere.toUtf8() +
                                     "\"/>\n<Output format=\"PNG\" filename=\"{Filename}_film\"/>\n" + kTail);
    load(preset);
    const QString again = dir.filePath(QStringLiteral("film_again.qvb"));
    saveFromWindow(again);
    const PresetContent saved = read(again);
    ASSERT_EQ(saved.actions.size(), 1);
    EXPECT_EQ(saved.actions[0].params.value("clut").toString(), elsewhere);

    const QString input = dir.filePath(QStringLiteral("grey.png"));
    QImage picture(5, 5, QImage::Format_RGB32);
    picture.fill(qRgb(128, 128, 128));
    ASSERT_TRUE(picture.save(input));
    const ProgramEnd headless = cli({again, input});
    ASSERT_TRUE(headless.ran) << headless.err.toStdString();
    EXPECT_EQ(headless.status, 0) << headless.err.toStdString();
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("grey_film.png"))).pixel(2, 2), qRgb(200, 0, 0));
}

// A preset holding every action, each key at one end of its range (switches
// and colours each way: a canvas's negative size goes with "relative"),
// loaded into the window and saved again, means the same: every key the
// window writes back has the preset's value.
TEST_F(PresetDoors, WhatTheWindowLoadsItSavesWithTheSameValues) {
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int end = 0; end < 2; ++end) {
        SCOPED_TRACE(end ? "upper ends" : "lower ends");
        QByteArray body;
        for (int i = 0; i < kActionCatalogueSize; ++i) {
            const ActionParamRule* rules = actionParamTable(entries[i].name);
            QString attributes;
            for (const ActionParamRule* r = rules; r && r->key; ++r) {
                const QStringList values = presetValuesInRange(entries[i].name, *r);
                if (values.isEmpty()) continue;
                attributes += QStringLiteral(" %1=\"%2\"")
                                  .arg(QLatin1String(r->key), values.value(end, values.first()).toHtmlEscaped());
            }
            if (std::strcmp(entries[i].name, "XMP") == 0) continue;
            body += QStringLiteral("<%1%2/>\n").arg(actionScriptName(entries[i].name), attributes).toUtf8();
        }
        const QString preset = write(QStringLiteral("every%1.qvb").arg(end), kHead + body +
                                                                            "<Output format=\"PNG\"/>\n" + kTail);
        const PresetContent given = read(preset);
        ASSERT_EQ(given.problems, QStringList());
        load(preset);
        ASSERT_EQ(actionList()->entries().size(), given.actions.size());
        const QString again = dir.filePath(QStringLiteral("again%1.qvb").arg(end));
        saveFromWindow(again);
        const PresetContent saved = read(again);
        ASSERT_EQ(saved.problems, QStringList());
        ASSERT_EQ(saved.actions.size(), given.actions.size());
        for (int a = 0; a < given.actions.size(); ++a) {
            const ProcessBase* action = given.actions[a].prototype;
            SCOPED_TRACE(action->name());
            const ActionParams& before = given.actions[a].params;
            const ActionParams& after = saved.actions[a].params;
            for (int k = 0; k < after.size(); ++k) {
                const char* key = after.keyAt(k).constData();
                const QVariant* was = before.find(key);
                if (!was || !presetKeyRead(action->name(), key, before)) continue;
                EXPECT_TRUE(samePresetMeaning(action->name(), findParamRule(action->paramRules(), key), *was,
                                              after.valueAt(k)))
                    << key << " was " << scriptValueText(*was).toStdString() << ", saved as "
                    << scriptValueText(after.valueAt(k)).toStdString();
            }
        }
    }
}


// What a batch does with the settings, as text: the window's and the
// headless batch's settings from one preset must read the same.
QStringList batchSettingsText(const ConvertParams& p) {
    QStringList text{QStringLiteral("format %1").arg(p.format), QStringLiteral("folder %1").arg(p.folder),
                     QStringLiteral("filename %1").arg(p.fileNameTemplate), QStringLiteral("case %1").arg(int(p.nameCase)),
                     QStringLiteral("startIndex %1").arg(p.startIndex), QStringLiteral("overwrite %1").arg(int(p.overwrite))};
    const struct {
        const char* name;
        bool on;
    } switches[] = {{"orgDate", p.keepOriginalDate}, {"keepMeta", p.keepMetadata},  {"keepICC", p.keepIcc},
                    {"keepFolder", p.keepFolder},    {"checkFilesize", p.keepSmaller}, {"keepExtension", p.keepExtension},
                    {"delOrg", p.deleteOriginal},    {"multipage", p.multipage},      {"allPages", p.allPages},
                    // The parent folder counts only under the kept folder.
                    {"keepParentFolder", p.keepFolder && p.keepParentFolder}};
    for (const auto& s : switches) text << QStringLiteral("%1 %2").arg(QLatin1String(s.name)).arg(s.on);
    for (const FormatSettingsEntry& f : p.formatOptions.write.toFormatSettings())
        for (const auto& v : f.params)
            text << QStringLiteral("%1.%2 %3").arg(f.name, QLatin1String(v.first), scriptValueText(v.second));
    return text;
}

// One key of the preset tables at one value, or left out (value null), or
// misspelt; where it goes in the preset.
struct KeyCase {
    QString element;  // "Output", "Options" or a format element
    QString key;
    QString value;    // null: left out
    bool refused;
    bool throughProgram = false;  // a refusal the real program is run on too
};

QList<KeyCase> casesOf(const QString& element, const ActionParamRule* rules) {
    QList<KeyCase> cases;
    for (const ActionParamRule* r = rules; r && r->key; ++r) {
        const QString key = QString::fromLatin1(r->key);
        // Deliveries are the window's; the destination folder is the test's own.
        if (key == QLatin1String("email") || key == QLatin1String("archive") || key == QLatin1String("ftp") ||
            key == QLatin1String("folder"))
            continue;
        QStringList fits, outside;
        switch (r->kind) {
            case ParamKind::Integer:
                fits << QString::number(r->max, 'f', 0) << QString::number(r->min, 'f', 0);
                outside << QString::number(r->min - 1, 'f', 0) << QString::number(r->max + 1, 'f', 0)
                        << QString::number(r->min + 0.5, 'f', 1);
                break;
            case ParamKind::Switch:
                fits << QStringLiteral("1") << QStringLiteral("false") << QStringLiteral("true") << QStringLiteral("0");
                outside << QStringLiteral("yes") << QStringLiteral("off") << QStringLiteral("2");
                break;
            default:
                if (key == QLatin1String("format")) {
                    fits << QStringLiteral("TIFF") << QString(QLatin1String(""));
                    outside << QStringLiteral("JPG");
                } else {
                    fits << QStringLiteral("{Filename}_k");
                }
                break;
        }
        // The far end first: the left-out case after it shows the window forgets it.
        for (const QString& v : fits) cases << KeyCase{element, key, v, false};
        cases << KeyCase{element, key, QString(), false};
        for (const QString& v : outside) cases << KeyCase{element, key, v, true, v == outside.first()};
        cases << KeyCase{element, key + QStringLiteral("x"), QStringLiteral("1"), true, true};
    }
    return cases;
}

QByteArray presetFor(const KeyCase& c, const QString& folder) {
    const auto attribute = [&c](const QString& element) {
        return c.element == element && !c.value.isNull()
                   ? QStringLiteral(" %1=\"%2\"").arg(c.key, c.value.toHtmlEscaped())
                   : QString();
    };
    QString output = QStringLiteral("<Output folder=\"%1\"").arg(folder.toHtmlEscaped());
    if (c.element != QLatin1String("Output") || c.key != QLatin1String("format"))
        output += QStringLiteral(" format=\"PNG\"");
    output += attribute(QStringLiteral("Output")) + QStringLiteral("><Options") + attribute(QStringLiteral("Options")) +
              QStringLiteral("/>");
    if (c.element != QLatin1String("Output") && c.element != QLatin1String("Options"))
        output += QStringLiteral("<%1%2/>").arg(c.element, attribute(c.element));
    return kHead + QStringLiteral("<Negative/>\n%1</Output>\n").arg(output).toUtf8() + kTail;
}

// Every key of Output, Options and each format element, left out, at both
// ends of its range, just outside it and misspelt, loaded through the
// window's loader and the headless reader: the same refusal, or the same
// settings with a left-out key at its table value whatever the window held.
TEST_F(PresetDoors, EveryOutputOptionAndFormatKeyMeansTheSameInBothDoors) {
    const QString folder = dir.filePath(QStringLiteral("out"));
    QList<KeyCase> cases = casesOf(QStringLiteral("Output"), presetOutputRules()) +
                           casesOf(QStringLiteral("Options"), presetOptionsRules());
    for (const QString& element : formatSettingsElements()) cases += casesOf(element, formatElementRules(element));
    ASSERT_GT(cases.size(), 100);
    int n = 0;
    for (const KeyCase& c : cases) {
        const std::string what = QStringLiteral("<%1 %2=%3>").arg(c.element, c.key, c.value.isNull() ? QStringLiteral("(left out)") : c.value).toStdString();
        SCOPED_TRACE(what);
        const QString path = write(QStringLiteral("k%1.qvb").arg(n++), presetFor(c, folder));
        const PresetContent preset = read(path);
        ASSERT_EQ(!preset.problems.isEmpty(), c.refused) << preset.problems.join(QLatin1Char('\n')).toStdString();
        if (c.refused) {
            const QString text = presetRefusalText(path, preset.problems);
            EXPECT_EQ(refusalShownFor(path).toStdString(), text.trimmed().toStdString());
            // The real program says it too, before reading any input (the
            // misspelt key and the first value outside each range).
            if (!c.throughProgram) continue;
            const ProgramEnd headless = cli({path, dir.filePath(QStringLiteral("absent.png"))});
            ASSERT_TRUE(headless.ran) << headless.err.toStdString();
            EXPECT_EQ(headless.status, 2);
            // Qt may say something of its own first.
            EXPECT_TRUE(headless.err.endsWith(text)) << headless.err.toStdString();
            continue;
        }
        load(path);
        const ConvertParams window = w->outputParams({});
        const ConvertParams headless = convertParamsFromScript(path, catalogue);
        EXPECT_EQ(batchSettingsText(window).join(QLatin1Char('\n')).toStdString(),
                  batchSettingsText(headless).join(QLatin1Char('\n')).toStdString());
        // The key holds what the preset says, or its table value when left out.
        const ActionParamRule* rules = c.element == QLatin1String("Output")    ? presetOutputRules()
                                       : c.element == QLatin1String("Options") ? presetOptionsRules()
                                                                               : formatElementRules(c.element);
        const ActionParamRule* rule = findParamRule(rules, c.key.toLatin1().constData());
        ASSERT_NE(rule, nullptr);
        const QString meant = c.value.isNull() ? QString::fromLatin1(rule->start) : c.value;
        QString held;
        if (c.element == QLatin1String("Output") || c.element == QLatin1String("Options")) {
            const ActionParams& given = c.element == QLatin1String("Output") ? preset.output : preset.options;
            ASSERT_NE(given.find(rule->key), nullptr);
            held = given.find(rule->key)->toString();
        } else {
            // The write record's own element of that name; a writer that
            // keeps its settings in another's element is checked by agreement alone.
            bool listed = false;
            for (const FormatSettingsEntry& entry : headless.formatOptions.write.toFormatSettings())
                for (const auto& v : entry.params)
                    if (entry.name.compare(c.element, Qt::CaseInsensitive) == 0 && v.first == c.key.toLatin1()) {
                        held = scriptValueText(v.second);
                        listed = true;
                    }
            // The jpegli element always selects jpegli.
            if (!listed || (c.element == QLatin1String("JPEGLI") && c.key == QLatin1String("useJPEGli"))) continue;
        }
        if (rule->kind == ParamKind::Switch)
            EXPECT_EQ(scriptTextToBool(held), scriptTextToBool(meant)) << held.toStdString();
        else
            EXPECT_EQ(held.toStdString(), meant.toStdString());
        // The window's own steps after a batch are switches of the preset too.
        const struct {
            const char* key;
            const char* box;
        } windowSwitches[] = {{"openExplorer", "cbOpenExplorer"}, {"beep", "cbBeep"},
                              {"openBrowser", "cbOpenBrowser"},  {"clearItems", "cbClear"}};
        for (const auto& s : windowSwitches)
            EXPECT_EQ(child<QCheckBox>(w, s.box)->isChecked(), scriptTextToBool(*preset.options.find(s.key))) << s.key;
    }
}


QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A preset that leaves the format, the JPEG settings and keepICC out writes
// the same file in both doors, whatever the window showed before: JPEG at
// quality 85, a CMYK input kept CMYK. Its start index past the old 9999
// comes through the window and its save unchanged.
TEST_F(PresetDoors, KeysLeftOutWriteTheSameBytesInTheWindowAndHeadless) {
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    const QString identify = QStandardPaths::findExecutable(QStringLiteral("identify"));
    if (convert.isEmpty() || identify.isEmpty()) GTEST_SKIP() << "ImageMagick missing";
    const QString profile = dir.filePath(QStringLiteral("press.icc"));
    ASSERT_TRUE(testprofiles::writeProfile(profile.toStdString(), testprofiles::cmyk(testprofiles::kOtherPress)));
    const QString input = dir.filePath(QStringLiteral("cmyk.jpg"));
    ASSERT_EQ(QProcess::execute(convert, {QStringLiteral("-size"), QStringLiteral("24x16"),
                                          QStringLiteral("gradient:red-blue"), QStringLiteral("-colorspace"),
                                          QStringLiteral("CMYK"), QStringLiteral("-profile"), profile, input}),
              0);
    const QString out = dir.filePath(QStringLiteral("out"));
    const QByteArray folder = out.toUtf8();
    // What the window holds before: PNG, JPEG quality 50, no profile, index 7.
    load(write(QStringLiteral("held.qvb"),
               QByteArray(kHead) + "<Negative/>\n<Output folder=\"" + folder +
                   "\" format=\"PNG\" startIndex=\"7\"><Options keepICC=\"false\"/><JPEG quality=\"50\"/></Output>\n" +
                   kTail));
    EXPECT_EQ(child<QSpinBox>(w, "sbStartIndex")->value(), 7);
    const QString bare = write(QStringLiteral("bare.qvb"),
                               QByteArray(kHead) + "<Output folder=\"" + folder +
                                   "\" filename=\"w_#\" startIndex=\"50000\"/>\n" + kTail);
    const QString result = out + QStringLiteral("/w_50000.jpg");

    const ProgramEnd headless = cli({bare, input});
    ASSERT_TRUE(headless.ran) << headless.err.toStdString();
    ASSERT_EQ(headless.status, 0) << headless.err.toStdString();
    const QByteArray headlessBytes = fileBytes(result);
    ASSERT_FALSE(headlessBytes.isEmpty());
    QProcess kind;
    kind.start(identify, {QStringLiteral("-format"), QStringLiteral("%[colorspace] %Q"), result});
    ASSERT_TRUE(kind.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(kind.readAllStandardOutput()).toStdString(), "CMYK 85");
    ASSERT_TRUE(QFile::remove(result));

    load(bare);
    EXPECT_EQ(child<QSpinBox>(w, "sbStartIndex")->value(), 50000);
    dialog->show();
    auto* files = child<FileListWidget>(w, "wFilelist");
    modal::queueValue(QStringList{input});
    QTest::mouseClick(files->findChild<QPushButton*>(QStringLiteral("pbAddFiles")), Qt::LeftButton);
    ASSERT_TRUE(convertAndWait(w));
    EXPECT_EQ(fileBytes(result), headlessBytes) << "the window wrote another file";

    const QString again = dir.filePath(QStringLiteral("bare_again.qvb"));
    saveFromWindow(again);
    EXPECT_EQ(read(again).output.find("startIndex")->toString(), QStringLiteral("50000"));
}

}  // namespace

// The box names the preset in force, the last one loaded first, however
// it came in and after a refused one.
TEST_F(PresetDoors, ThePresetBoxNamesThePresetInForce) {
    auto* presets = child<QComboBox>(w, "cbScript");
    // The entries, the current one marked.
    const auto listed = [presets] {
        QStringList names;
        for (int i = 0; i < presets->count(); ++i)
            names << (i == presets->currentIndex() ? QStringLiteral("*") : QString()) + presets->itemText(i);
        return names.join(QLatin1Char(' ')).toStdString();
    };
    const auto preset = [this](const char* name, const char* width) {
        return write(QLatin1String(name), kHead + QByteArray("<Resize mode=\"0\" width=\"") + width + "\"/>\n" +
                                              "<Output format=\"PNG\"/>\n" + kTail);
    };
    const QString a = preset("a.qvb", "10"), b = preset("b.qvb", "20"), c = preset("c.qvb", "30");
    const auto widthInForce = [this] {
        const auto entries = actionList()->entries();
        return entries.size() == 1 ? static_cast<ConvertActionPanelItem*>(entries[0])->params().value("width").toInt()
                                   : -1;
    };
    for (const QString& p : {a, b, c, a, c}) load(p);
    EXPECT_EQ(listed(), "*c.qvb a.qvb b.qvb");
    EXPECT_EQ(widthInForce(), 30);

    const QString refused = write(QStringLiteral("bad.qvb"), kHead + QByteArray("<Resise mode=\"0\"/>\n") + kTail);
    EXPECT_FALSE(refusalShownFor(refused).isEmpty());
    EXPECT_EQ(listed(), "*c.qvb a.qvb b.qvb");

    // Chosen from the box: it moves to the top. A listed preset that has
    // become unusable is refused, and the box goes back to the one in force.
    presets->setCurrentIndex(2);
    EXPECT_EQ(listed(), "*b.qvb c.qvb a.qvb");
    EXPECT_EQ(widthInForce(), 20);
    write(QStringLiteral("a.qvb"), kHead + QByteArray("<Resise mode=\"0\"/>\n") + kTail);
    modal::queueAnswer([](const ModalQuestion&) { return QVariant(int(QMessageBox::Ok)); });
    presets->setCurrentIndex(2);
    EXPECT_EQ(listed(), "*b.qvb c.qvb a.qvb");
    EXPECT_EQ(widthInForce(), 20);

    // A preset of output rules alone is in force once loaded too.
    const QString outputOnly = write(QStringLiteral("web.qvb"), kHead + QByteArray("<Output format=\"PNG\"/>\n") + kTail);
    load(outputOnly);
    EXPECT_EQ(listed(), "*web.qvb b.qvb c.qvb a.qvb");
    EXPECT_EQ(widthInForce(), -1);
}

// The box marks the preset in force once the chain or the Output tab
// differs from it (in italics, with a tip), and no longer once they agree
// again or it is saved.
TEST_F(PresetDoors, ThePresetBoxMarksAChangedPreset) {
    auto* presets = child<QComboBox>(w, "cbScript");
    const auto marked = [presets] {
        runEventsFor(150);
        const bool italic = presets->itemData(presets->currentIndex(), Qt::FontRole).value<QFont>().italic();
        EXPECT_EQ(presets->font().italic(), italic);  // the entry the box shows
        EXPECT_EQ(presets->toolTip().isEmpty(), !italic);
        return italic;
    };
    const QString path = write(QStringLiteral("web.qvb"), kHead + QByteArray("<Resize mode=\"0\" width=\"10\"/>\n") +
                                                              "<Output format=\"PNG\"/>\n" + kTail);
    load(path);
    EXPECT_FALSE(marked());
    // An option of the Output tab.
    auto* deleteOriginals = child<QCheckBox>(w, "cbDelOrg");
    deleteOriginals->setChecked(!deleteOriginals->isChecked());
    EXPECT_TRUE(marked());
    deleteOriginals->setChecked(!deleteOriginals->isChecked());
    EXPECT_FALSE(marked());
    // An action's parameter.
    auto* item = static_cast<ConvertActionPanelItem*>(actionList()->entries().first());
    ActionParams params = item->params();
    params.valueRef("width") = 20;
    item->setParams(params);
    emit actionList()->settingsChanged();
    EXPECT_TRUE(marked());
    // Saved, it is the preset in force as it is.
    saveFromWindow(path);
    EXPECT_FALSE(marked());
    EXPECT_EQ(read(path).actions.value(0).params.value("width").toInt(), 20);
}

// A fresh window's Output tab and format settings hold what a preset that
// leaves every key out means, as headless; a settings value names its
// format in any letter case.
TEST_F(PresetDoors, AFreshWindowHoldsWhatAPresetWithoutKeysMeans) {
    const auto outputPart = [this](const char* name) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(w->presetList()->writeCurrent(&f, QStringLiteral("t")));
        f.close();
        const PresetContent p = read(path);
        QStringList parts;
        for (const ActionParams* attributes : {&p.output, &p.options})
            for (int i = 0; i < attributes->size(); ++i)
                parts << QString::fromLatin1(attributes->keyAt(i)) + QLatin1Char('=') + attributes->valueAt(i).toString();
        for (const FormatSettingsEntry& format : p.formats)
            for (const auto& setting : format.params)
                parts << format.name + QLatin1Char('.') + QString::fromLatin1(setting.first) + QLatin1Char('=') +
                             setting.second.toString();
        return parts.join(QLatin1Char(' ')).toStdString();
    };
    // Saved with "Same as original", the preset carries every format's settings.
    auto* format = child<QComboBox>(w, "cbFormat");
    const std::string fresh = outputPart("fresh.qvb");
    format->setCurrentIndex(0);
    const std::string freshFormats = outputPart("fresh_all.qvb");
    load(write(QStringLiteral("keyless.qvb"), kHead + QByteArray("<Negative/>\n<Output/>\n") + kTail));
    EXPECT_EQ(fresh, outputPart("keyless_saved.qvb"));
    format->setCurrentIndex(0);
    EXPECT_EQ(freshFormats, outputPart("keyless_all.qvb"));
    EXPECT_NE(fresh.find("format=JPEG"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("keepICC=true"), std::string::npos) << fresh;

    for (const char* stored : {"PNG", "Png", " png"}) {
        SCOPED_TRACE(stored);
        AppSettings::instance()->store()->setValue(QStringLiteral("Convert/Format"), QLatin1String(stored));
        ConvertDialog other;
        auto* window = new DlgConvert(*AppSettings::instance(), &other);
        other.setConvertWidget(window);
        EXPECT_EQ(formatComboCurrentName(child<QComboBox>(window, "cbFormat")), QStringLiteral("png"));
    }
}
