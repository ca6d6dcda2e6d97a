// What every panel shares: the change forwarding per widget kind and the
// add-on folders.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>

#include <functional>

#include "app/platform/folders.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/window/smallwidgets.h"
#include "panel_fixture.h"

namespace {

// Wires eight kinds of widget to one signal on a minimal panel, sets each to a new value and then
// to the same value again, and counts the emissions with a spy. A second test points the
// application folder at a fixed path, compares the folder returned for each kind number, and puts
// the previous folders back. Both run from small case tables, so a new widget kind or folder kind
// needs its own row.
class PanelBase : public PanelTest {};

// Adds no controls or parameters to its base, so the test picks the widgets to wire.
struct BarePanel : DlgConvertPanel {
    ActionParams getParams() override { return ActionParams(); }
    void setParams(const ActionParams&) override {}
};

// Each widget kind's change reaches settingsChanged once per change.
TEST_F(PanelBase, ForwardingCoversEveryWidgetKind) {
    BarePanel panel;
    // The panel owns these widgets as their parent and deletes them when it goes out of scope.
    auto* colour = new MyColorButton(&panel);
    auto* check = new QCheckBox(&panel);
    auto* combo = new QComboBox(&panel);
    // Adding items makes index 0 current, so choosing index 1 later is a real change.
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    auto* decimal = new QDoubleSpinBox(&panel);
    auto* group = new QGroupBox(&panel);
    // A group box becomes checked when made checkable, so the case unchecks it.
    group->setCheckable(true);
    auto* slider = new QSlider(&panel);
    auto* spin = new QSpinBox(&panel);
    auto* text = new QTextEdit(&panel);
    forwardToSettingsChanged(&panel, colour);
    forwardToSettingsChanged(&panel, check);
    forwardToSettingsChanged(&panel, combo);
    forwardToSettingsChanged(&panel, decimal);
    forwardToSettingsChanged(&panel, group);
    forwardToSettingsChanged(&panel, slider);
    forwardToSettingsChanged(&panel, spin);
    forwardToSettingsChanged(&panel, text);

    const struct {
        const char* kind;
        std::function<void()> change;
        int afterRepeat = 1;  // a text edit reports every setting of its text
    } cases[] = {
        {"colour button", [&] { colour->setCurrentColor(Qt::red); }},
        {"check box", [&] { check->setChecked(true); }},
        {"combo box", [&] { combo->setCurrentIndex(1); }},
        {"decimal spin box", [&] { decimal->setValue(2.5); }},
        {"group box", [&] { group->setChecked(false); }},
        {"slider", [&] { slider->setValue(7); }},
        {"spin box", [&] { spin->setValue(7); }},
        {"text edit", [&] { text->setPlainText(QStringLiteral("x")); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A new spy per case starts at zero, and its count runs on over both changes: the slider
        // set to 7 twice stays at 1, the text edit reaches 2.
        QSignalSpy spy(&panel, &DlgConvertPanel::settingsChanged);
        c.change();
        EXPECT_EQ(spy.count(), 1);
        c.change();  // the same value again
        EXPECT_EQ(spy.count(), c.afterRepeat);
    }
}

TEST_F(PanelBase, AddOnFolders) {
    const AppFolders saved = appFolders();
    AppFolders folders = saved;
    folders.applicationFolder = QStringLiteral("/opt/brimsel");
    setAppFolders(folders);
    // Kinds 0 and 5, on either side of 1 to 4, give the application folder itself.
    const struct {
        int kind;
        const char* path;
    } cases[] = {{1, "/opt/brimsel/language"}, {2, "/opt/brimsel/AddOn/Thumbs"}, {3, "/opt/brimsel/AddOn/Masks"},
                 {4, "/opt/brimsel/AddOn"},    {0, "/opt/brimsel"},               {5, "/opt/brimsel"}};
    // EXPECT_EQ carries on after a mismatch, so the saved folders are still restored below.
    for (const auto& c : cases) EXPECT_EQ(addOnFolderPath(c.kind), QLatin1String(c.path)) << c.kind;
    setAppFolders(saved);
}

}  // namespace
