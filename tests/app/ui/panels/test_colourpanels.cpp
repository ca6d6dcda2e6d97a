// The colour and tone adjustment panels: parameters in and out, the slider
// and spin-box pairs, the reset buttons and the change signal.
#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>

#include "app/ui/panels/colourpanels.h"
#include "app/ui/window/smallwidgets.h"
#include "panel_fixture.h"

namespace {

class ColourPanels : public PanelTest {};

// Borrows the panel from its owner; null when the widget is null or is not a DlgConvertPanel.
DlgConvertPanel* asPanel(const std::unique_ptr<QWidget>& w) { return qobject_cast<DlgConvertPanel*>(w.get()); }

// Restores through the prototype but reads from the panel itself, so both must agree on keys,
// order and values. The values mostly lie away from the defaults, so a panel that ignored the
// restore would fail.
TEST_F(ColourPanels, ScriptParametersComeBackUnchanged) {
    const struct {
        const char* action;
        ActionParams params;
    } cases[] = {
        {"Adjust", makeParams({{"brightness", -20}, {"contrast", 35}, {"gamma", 1.15}, {"version", 1}})},
        {"Color balance", makeParams({{"red", -255}, {"green", 12}, {"blue", 255}})},
        {"HLS", makeParams({{"hue", 40}, {"lightness", -100}, {"saturation", 55}, {"colorize", true}})},
        {"Black/White Points", makeParams({{"black", 12}, {"white", 240}})},
        {"Shadow-Highlight", makeParams({{"shadow", -30}, {"highlight", 70}})},
        {"Saturation", makeParams({{"red", -100}, {"green", -5}, {"blue", 0}, {"cyan", 5}, {"magenta", 60},
                                   {"yellow", 100}})},
        {"Mono Mixer", makeParams({{"red", -200}, {"green", 50}, {"blue", 200}, {"colorize", false},
                                   {"color", QColor(10, 20, 30)}, {"saturation", 100}})},
        {"Temperature", makeParams({{"value", -60}})},
        {"White Balance", makeParams({{"limit", 0.25}, {"contrast", 0.5}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        std::unique_ptr<QWidget> widget = makePanel(c.action);
        DlgConvertPanel* panel = asPanel(widget);
        ASSERT_NE(panel, nullptr);
        // Connected after the panel is built, so signals from its construction and customising are
        // not counted.
        QSignalSpy changed(panel, &DlgConvertPanel::settingsChanged);
        // Through the prototype, as the action list restores a panel.
        prototype(c.action)->setParams(panel, c.params);
        const ActionParams back = panel->getParams();
        // A fatal check, because the loop below uses the same index in both lists.
        ASSERT_EQ(back.size(), c.params.size());
        for (int i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back.keyAt(i), c.params.keyAt(i));
            EXPECT_EQ(back.valueAt(i), c.params.valueAt(i)) << back.keyAt(i).constData();
        }
        // Restoring is an edit the preview follows.
        EXPECT_GT(changed.count(), 0);
    }
}

// Reads panels that were given no parameters, so the values come from the form and the panel's own
// set-up. Keys are compared by position, which fixes their order too.
TEST_F(ColourPanels, NewPanelsStartFromTheirDefaults) {
    const struct {
        const char* action;
        ActionParams params;
    } cases[] = {
        {"Adjust", makeParams({{"brightness", 0}, {"contrast", 0}, {"gamma", 1.0}, {"version", 1}})},
        {"Black/White Points", makeParams({{"black", 0}, {"white", 255}})},
        {"Mono Mixer", makeParams({{"red", 0}, {"green", 0}, {"blue", 0}, {"colorize", true},
                                   {"color", QColor(Qt::white)}, {"saturation", 0}})},
        {"White Balance", makeParams({{"limit", 0.01}, {"contrast", 0.9}})},
        {"HLS", makeParams({{"hue", 0}, {"lightness", 0}, {"saturation", 0}, {"colorize", false}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        std::unique_ptr<QWidget> widget = makePanel(c.action);
        ASSERT_NE(asPanel(widget), nullptr);
        const ActionParams params = asPanel(widget)->getParams();
        ASSERT_EQ(params.size(), c.params.size());
        for (int i = 0; i < params.size(); ++i) {
            EXPECT_EQ(params.keyAt(i), c.params.keyAt(i));
            EXPECT_EQ(params.valueAt(i), c.params.valueAt(i)) << params.keyAt(i).constData();
        }
    }
}

// Feeds the panels values that are out of range, unreadable or missing. Brightness 500 comes back
// as 127 and the contrast "abc" as 0, while an absent version reads as 0 and is left out of the
// result, which then has three keys instead of four.
TEST_F(ColourPanels, RestoredValuesAreClampedAndFilledIn) {
    // Parameters from before the version key stay without it.
    const auto adjustPanel = makePanelAs<DlgConvertAdjust>("Adjust");
    DlgConvertAdjust& adjust = *adjustPanel;
    adjust.setParams(makeParams({{"brightness", 500}, {"contrast", "abc"}, {"gamma", 2.3}}));
    ActionParams back = adjust.getParams();
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back.value("brightness").toInt(), 127);
    EXPECT_EQ(back.value("contrast").toInt(), 0);
    EXPECT_EQ(adjust.version, 0);
    EXPECT_EQ(adjust.ui.sbGamma->text(), QLatin1String("2.30"));
    // The gamma slider counts in hundredths, so 2.3 puts it at 230.
    EXPECT_EQ(adjust.ui.hsGamma->value(), 230);

    const auto balancePanel = makePanelAs<DlgConvertRGB>("Color balance");
    DlgConvertRGB& balance = *balancePanel;
    // Both ends are clamped, 300 to 255 and -300 to -255, and the missing blue reads as 0.
    balance.setParams(makeParams({{"red", 300}, {"green", -300}}));
    EXPECT_EQ(balance.ui.sbRed->value(), 255);
    EXPECT_EQ(balance.ui.hsRed->value(), 255);
    EXPECT_EQ(balance.ui.sbGreen->value(), -255);
    EXPECT_EQ(balance.ui.sbBlue->value(), 0);

    // An unreadable or missing colour shows white; saturation stops at 100.
    for (const QVariant& colour : {QVariant(QStringLiteral("not a colour")), QVariant()}) {
        const auto monoPanel = makePanelAs<DlgConvertBlackWhite>("Mono Mixer");
        DlgConvertBlackWhite& mono = *monoPanel;
        // Starts from red so that the white expected below can come only from the restore, not
        // from a colour the button already had.
        mono.ui.cpColor->setCurrentColor(Qt::red);
        ActionParams params = makeParams({{"saturation", 150}});
        // The invalid variant stands for the missing key: it is left out of the list instead of
        // being stored as an empty value.
        if (colour.isValid()) params.valueRef("color") = colour;
        mono.setParams(params);
        EXPECT_EQ(mono.ui.cpColor->currentColor(), QColor(255, 255, 255, 255));
        EXPECT_EQ(mono.getParams().value("saturation").toInt(), 100);
        // A missing colorize key turns the box off, although a new panel starts with it on.
        EXPECT_FALSE(mono.ui.cbColorize->isChecked());
    }
}

// Moves each half of a pair and checks the other, once with whole numbers and once with the gamma
// scale of 100 slider steps to 1.0.
TEST_F(ColourPanels, SlidersAndSpinBoxesFollowEachOther) {
    const auto adjustPanel = makePanelAs<DlgConvertAdjust>("Adjust");
    DlgConvertAdjust& adjust = *adjustPanel;
    adjust.ui.hsGamma->setValue(150);
    EXPECT_DOUBLE_EQ(adjust.ui.sbGamma->value(), 1.5);
    adjust.ui.sbGamma->setValue(2.5);
    EXPECT_EQ(adjust.ui.hsGamma->value(), 250);
    // A typed value between two slider steps stays as typed.
    adjust.ui.sbGamma->selectAll();
    // No Enter follows, so the slider has to keep up while the text is being typed. The conversion
    // must round: 1.15 times 100 is slightly below 115 in floating point, and cutting it off would
    // give 114.
    QTest::keyClicks(adjust.ui.sbGamma, QStringLiteral("1.15"));
    EXPECT_DOUBLE_EQ(adjust.ui.sbGamma->value(), 1.15);
    EXPECT_EQ(adjust.ui.hsGamma->value(), 115);

    const auto hlsPanel = makePanelAs<DlgConvertHLS>("HLS");
    DlgConvertHLS& hls = *hlsPanel;
    hls.ui.hsLight->setValue(-40);
    EXPECT_EQ(hls.ui.sbLight->value(), -40);
    hls.ui.sbHue->setValue(70);
    EXPECT_EQ(hls.ui.hsHue->value(), 70);

    // The Mono Mixer saturation slider goes two steps past its spin box.
    const auto monoPanel = makePanelAs<DlgConvertBlackWhite>("Mono Mixer");
    DlgConvertBlackWhite& mono = *monoPanel;
    QSignalSpy changed(&mono, &DlgConvertPanel::settingsChanged);
    mono.ui.hsSaturation->setFocus();
    // Starting at 99 makes the key press a step to 100, the last one the spin box can follow. The
    // clear below drops the signals of this preparation.
    mono.ui.hsSaturation->setValue(99);
    changed.clear();
    QTest::keyClick(mono.ui.hsSaturation, Qt::Key_Right);
    // Slider and spin box each report the step.
    EXPECT_EQ(changed.count(), 2);
    // Beyond 100 the spin box stays at its limit, and the parameters report its value, not the
    // slider's 102.
    mono.ui.hsSaturation->setValue(102);
    EXPECT_EQ(mono.ui.sbSaturation->value(), 100);
    EXPECT_EQ(mono.getParams().value("saturation").toInt(), 100);
}

// Each row moves a spin box off its default, clicks the reset button beside it and expects the
// default back with a single change signal, even though the slider moves as well.
TEST_F(ColourPanels, ResetButtonsRestoreTheirValueAsAnEdit) {
    const struct {
        const char* action;
        const char* button;
        const char* spin;  // holds changed before the press, the default after
        int changed;
        double expected;
    } cases[] = {
        {"Adjust", "tbReset1", "sbBright", 40, 0},
        {"Adjust", "tbReset2", "sbContrast", -40, 0},
        {"Adjust", "tbReset3", "sbGamma", 3, 1},
        {"HLS", "tbReset1", "sbHue", 40, 0},
        {"HLS", "tbReset2", "sbLight", 40, 0},
        {"HLS", "tbReset3", "sbSat", 40, 0},
        {"Black/White Points", "tbReset1", "sbBlack", 40, 0},
        {"Black/White Points", "tbReset2", "sbWhite", 100, 255},
        {"Shadow-Highlight", "tbReset1", "sbShadow", 40, 0},
        {"Shadow-Highlight", "tbReset2", "sbHighlight", -40, 0},
        {"Temperature", "tbReset", "sbValue", 40, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.button);
        std::unique_ptr<QWidget> widget = makePanel(c.action);
        ASSERT_NE(asPanel(widget), nullptr);
        // Searched by the common base class, since the table mixes whole-number and decimal boxes.
        // Exactly one of the two casts below then succeeds, and the lambda reads whichever it was.
        QAbstractSpinBox* box = child<QAbstractSpinBox>(widget.get(), c.spin);
        ASSERT_NE(box, nullptr);
        auto* spin = qobject_cast<QSpinBox*>(box);
        auto* dspin = qobject_cast<QDoubleSpinBox*>(box);
        auto value = [&] { return spin ? double(spin->value()) : dspin->value(); };
        if (spin)
            spin->setValue(c.changed);
        else
            dspin->setValue(c.changed);
        // Connected after the value was changed, so that only the click is counted. The signal is
        // named as text because the pointer is a plain QWidget, which does not declare it.
        QSignalSpy changed(widget.get(), SIGNAL(settingsChanged()));
        QTest::mouseClick(child<QToolButton>(widget.get(), c.button), Qt::LeftButton);
        EXPECT_DOUBLE_EQ(value(), c.expected);
        EXPECT_EQ(changed.count(), 1);
        // The slider beside the spin box follows.
        QString slider = QString::fromLatin1(c.spin);
        // The paired names differ only in their first two letters: "sbGamma" becomes "hsGamma".
        slider.replace(0, 2, QStringLiteral("hs"));
        // A decimal box has a slider in hundredths, so gamma 1 expects 100; whole-number boxes
        // share their slider's scale.
        const int scale = dspin ? 100 : 1;
        EXPECT_EQ(child<QSlider>(widget.get(), slider.toLatin1().constData())->value(), int(c.expected) * scale);
    }
}

// Edits one widget per row on a fresh panel, so that no earlier edit affects the count.
TEST_F(ColourPanels, EachReportedWidgetSignalsAChange) {
    const struct {
        const char* action;
        const char* widget;
    } cases[] = {
        {"Adjust", "sbBright"},        {"Adjust", "hsContrast"},      {"Adjust", "sbGamma"},
        {"Color balance", "hsBlue"},   {"HLS", "sbSat"},              {"HLS", "cbColorize"},
        {"Black/White Points", "hsWhite"}, {"Shadow-Highlight", "sbShadow"}, {"Saturation", "hsYellow"},
        {"Saturation", "sbCyan"},      {"Mono Mixer", "sbGreen"},     {"Mono Mixer", "cbColorize"},
        {"Mono Mixer", "cpColor"},     {"Temperature", "hsValue"},    {"White Balance", "sbLimit"},
        {"White Balance", "sbContrast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.widget);
        std::unique_ptr<QWidget> widget = makePanel(c.action);
        ASSERT_NE(asPanel(widget), nullptr);
        QWidget* w = child<QWidget>(widget.get(), c.widget);
        ASSERT_NE(w, nullptr);
        QSignalSpy changed(widget.get(), SIGNAL(settingsChanged()));
        // The casts pick an edit that fits the widget's class. A slider at its maximum steps down
        // by 3, because setting it higher would change nothing and send no signal. The spin boxes
        // have no such branch, so a row must name one that can still go up. A widget of a class
        // not handled here stays unchanged and fails the count.
        if (auto* s = qobject_cast<QSlider*>(w))
            s->setValue(s->value() < s->maximum() ? s->value() + 3 : s->value() - 3);
        else if (auto* b = qobject_cast<QSpinBox*>(w))
            b->setValue(b->value() + 3);
        else if (auto* d = qobject_cast<QDoubleSpinBox*>(w))
            d->setValue(d->value() + 0.25);
        else if (auto* cb = qobject_cast<QCheckBox*>(w))
            QTest::mouseClick(cb, Qt::LeftButton);
        else if (auto* colour = qobject_cast<MyColorButton*>(w))
            colour->setCurrentColor(QColor(1, 2, 3));
        // One signal is expected even where a slider and a spin box move together. The Mono Mixer
        // saturation slider, which reports a step twice, is not among the rows.
        EXPECT_EQ(changed.count(), 1);
    }
}

}  // namespace
