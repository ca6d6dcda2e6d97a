// A preset saved from the window runs headless: the parameters a fresh panel
// hands on are all its action reads, and the script checks accept them.
#include "panel_fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"
#include "app/engine/scriptvalue.h"
#include "lib/core/bitmap.h"
#include "lib/core/load.h"

namespace {
class SavedPresets : public PanelTest {};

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
// their starting values, and no value a panel lets a user pick lies outside
// the table's range (a preset the window saved is never refused).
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
            if (rule->start) EXPECT_EQ(scriptValueText(start.valueAt(k)), QString::fromUtf8(rule->start)) << rule->key;
        }
        for (const ActionParamRule* r = actionParamTable(name); r && r->key; ++r) {
            if ((r->kind != ParamKind::Integer && r->kind != ParamKind::Number) || !start.find(r->key)) continue;
            SCOPED_TRACE(r->key);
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
}  // namespace
