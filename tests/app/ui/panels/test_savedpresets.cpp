// A preset saved from the window runs headless: the parameters a fresh panel
// hands on are all its action reads, and the script checks accept them.
#include "panel_fixture.h"

#include <QAbstractSlider>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"
#include "app/engine/scriptvalue.h"
#include "tests/support/preset_values.h"
#include "lib/core/bitmap.h"
#include "lib/core/load.h"

namespace {
class SavedPresets : public PanelTest {};

// The named range widgets of a panel (spin boxes and sliders) with their
// values; scroll bars of lists and text boxes have no name.
std::vector<std::pair<QWidget*, double>> rangeWidgetValues(QWidget* panel) {
    std::vector<std::pair<QWidget*, double>> out;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty()) continue;
        if (qobject_cast<QAbstractSlider*>(w) || qobject_cast<QSpinBox*>(w) || qobject_cast<QDoubleSpinBox*>(w))
            out.emplace_back(w, w->property("value").toDouble());
    }
    return out;
}

// Widgets not bound to the key they show, whose range is narrower than the
// table's: a value at the table's end is another widget's to show.
bool narrowerByChoice(const char* action, const char* key) {
    static const struct {
        const char* action;
        const char* key;
    } kNarrower[] = {
        // Negative sizes are the relative switch's (the check refuses them without it).
        {"Canvas resize", "width"},
        {"Canvas resize", "height"},
        {"Canvas resize", "width3"},
        {"Canvas resize", "height3"},
        // -1, a frame that is off, is the group box's.
        {"Border", "frame1_width"},
        {"Border", "frame2_width"},
        {"Border", "frame3_width"},
        // 0, no shadow, is the group box's.
        {"Border", "shadow_radius"},
        // 0, which turns the vignette off, is the group box's.
        {"Retro", "power"},
    };
    for (const auto& n : kNarrower)
        if (std::strcmp(n.action, action) == 0 && std::strcmp(n.key, key) == 0) return true;
    return false;
}

TEST_F(SavedPresets, EveryPanelHandsOnEveryKeyItsActionReads) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Actions that read their source file find a small picture there.
    const QString source = dir.path() + QStringLiteral("/in.ppm");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("P6\n12 8\n255\n" + QByteArray(12 * 8 * 3, '\x70'));
    f.close();
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const char* name = entries[i].name;
        SCOPED_TRACE(name);
        const ProcessBase* action = prototype(name);
        if (!action) continue;
        std::unique_ptr<QWidget> panel = makePanel(name);
        if (!panel) continue;
        const ActionParams params = action->getParams(panel.get());
        // The headless batch would refuse a preset its own window wrote.
        EXPECT_EQ(action->paramProblem(params), QString()) << describe(params);
        BitmapRecord image{};
        ASSERT_EQ(bitmapAllocate(&image, kPixRgb, 4, 12, 8), kImageOk);
        ImageInfoRecord info{};
        info.width = 12;
        info.height = 8;
        info.bits = 24;
        ApplyContext context;
        context.outputName = QStringLiteral("in.jpg");
        testing::internal::CaptureStderr();
        action->predictSize(&info, params);
        action->apply(source, &image, params, &context);
        const std::string err = testing::internal::GetCapturedStderr();
        bitmapFree(&image);
        EXPECT_EQ(err.find("PARAMS: ERROR"), std::string::npos) << describe(params);
    }
}

// The panels and the tables agree: a new panel hands on the table's keys at
// their starting values, its widgets take the table's ranges, and no value a
// panel lets a user pick lies outside the table's range (a preset the window
// saved is never refused).
TEST_F(SavedPresets, PanelsStartAtTheTableAndStayInsideItsRanges) {
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const char* name = entries[i].name;
        SCOPED_TRACE(name);
        const ProcessBase* action = prototype(name);
        std::unique_ptr<QWidget> panel = action ? makePanel(name) : nullptr;
        if (!panel) continue;
        const ActionParams start = action->getParams(panel.get());
        for (int k = 0; k < start.size(); ++k) {
            const ActionParamRule* rule = findParamRule(actionParamTable(name), start.keyAt(k).constData());
            ASSERT_NE(rule, nullptr) << "the panel's key " << start.keyAt(k).constData() << " is not in the table";
            // A text (the file a panel's history remembers) is the panel's own.
            const bool text = rule->kind == ParamKind::Text || rule->kind == ParamKind::TextList;
            if (rule->start && !text) {
                EXPECT_EQ(scriptValueText(start.valueAt(k)), QString::fromUtf8(rule->start)) << rule->key;
            }
        }
        // A widget bound to a key spans exactly the key's range (a slider in
        // hundredths of its spin box a hundred times it).
        for (QWidget* w : panel->findChildren<QWidget*>()) {
            const QByteArray key = w->property("paramKey").toByteArray();
            if (key.isEmpty()) continue;
            SCOPED_TRACE(w->objectName().toStdString());
            const ActionParamRule* rule = findParamRule(actionParamTable(name), key.constData());
            ASSERT_NE(rule, nullptr) << "bound to " << key.constData() << ", which is not in the table";
            const double scale = w->property("paramScale").toDouble();
            EXPECT_DOUBLE_EQ(w->property("minimum").toDouble(), rule->min * scale);
            EXPECT_DOUBLE_EQ(w->property("maximum").toDouble(), rule->max * scale);
        }
        for (const ActionParamRule* r = actionParamTable(name); r && r->key; ++r) {
            if ((r->kind != ParamKind::Integer && r->kind != ParamKind::Number) || !start.find(r->key)) continue;
            SCOPED_TRACE(r->key);
            // The widgets that show the key (those taking a new value of it)
            // are bound to it, unless their narrower range is a choice.
            {
                const double was = start.find(r->key)->toDouble();
                const double step = r->kind == ParamKind::Integer ? 1 : 0.25;
                const double now = was + step <= r->max ? was + step : was - step;
                ActionParams params = start;
                params.valueRef(r->key) = r->kind == ParamKind::Integer ? QVariant(int(now)) : QVariant(now);
                std::unique_ptr<QWidget> moved = makePanel(name);
                const auto before = rangeWidgetValues(moved.get());
                action->setParams(moved.get(), params);
                for (const auto& [w, value] : before) {
                    const double after = w->property("value").toDouble();
                    if (after == value || (after != now && after != now * 100)) continue;
                    if (narrowerByChoice(name, r->key)) continue;
                    EXPECT_EQ(w->property("paramKey").toByteArray(), QByteArray(r->key))
                        << w->objectName().toStdString() << " shows the key without its range";
                }
            }
            for (double far : {-1e12, 1e12}) {
                ActionParams params = start;
                params.valueRef(r->key) = r->kind == ParamKind::Integer
                                              ? QVariant(int(far < 0 ? INT32_MIN : INT32_MAX))
                                              : QVariant(far);
                std::unique_ptr<QWidget> restored = makePanel(name);
                action->setParams(restored.get(), params);
                const ActionParams read = action->getParams(restored.get());
                const QVariant* shown = read.find(r->key);
                // A value the panel keeps without showing it is not one a user picks.
                if (!shown || shown->toDouble() == params.find(r->key)->toDouble()) continue;
                // A list that cannot show the value shows nothing (-1) rather than clamping.
                if (shown->toDouble() == -1 && r->min > -1) continue;
                EXPECT_GE(shown->toDouble(), r->min);
                EXPECT_LE(shown->toDouble(), r->max);
            }
        }
    }
}

// A preset's value inside its key's range comes back from the action's panel
// as it was given, for every key of every action; the panel's other values
// stay as the preset gave them. Values come as text, the way a preset file
// holds them, with every key the reader fills in.
TEST_F(SavedPresets, EveryValueInsideItsRangeComesBackFromThePanel) {
    QStringList faults;  // "action: key=value ..." for each value the panel changes
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const char* name = entries[i].name;
        const ProcessBase* action = prototype(name);
        if (!action || !makePanel(name)) continue;
        const ActionParamRule* rules = action->paramRules();
        for (const ActionParamRule* r = rules; r && r->key; ++r) {
            for (const QString& value : presetValuesInRange(name, *r)) {
                const QString given =
                    QStringLiteral("%1: %2=%3").arg(QLatin1String(name), QLatin1String(r->key), value);
                ActionParams params;
                params.valueRef(r->key) = value;
                addPresetCompanions(name, r->key, &params);
                completeActionParams(name, rules, &params);
                const QString refused = action->paramProblem(params);
                if (!refused.isEmpty()) {
                    faults << given + QStringLiteral(" is refused: ") + refused;
                    continue;
                }
                std::unique_ptr<QWidget> panel = makePanel(name);
                action->setParams(panel.get(), params);
                // As the reader of the saved preset takes it.
                ActionParams back = action->getParams(panel.get());
                completeActionParams(name, rules, &back);
                for (int k = 0; k < back.size(); ++k) {
                    const QByteArray& key = back.keyAt(k);
                    const QVariant* before = params.find(key.constData());
                    if (!before || !presetKeyRead(name, key.constData(), params)) continue;
                    if (samePresetMeaning(name, findParamRule(rules, key.constData()), *before, back.valueAt(k)))
                        continue;
                    const QString shown = scriptValueText(back.valueAt(k));
                    faults << given + (key == r->key ? QStringLiteral(" comes back as %1").arg(shown)
                                                     : QStringLiteral(": %1=%2 comes back as %3")
                                                           .arg(QLatin1String(key), scriptValueText(*before), shown));
                }
                if (!back.find(r->key) && presetKeyRead(name, r->key, params))
                    faults << given + QStringLiteral(" is not written back");
            }
        }
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}
}  // namespace
