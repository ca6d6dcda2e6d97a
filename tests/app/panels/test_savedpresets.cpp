// A preset saved from the window runs headless: the parameters a fresh panel
// hands on are all its action reads, and the script checks accept them.
#include "panel_fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include "app/actions/catalogue.h"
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
}  // namespace
