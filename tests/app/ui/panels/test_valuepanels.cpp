// The shared value panels, Swap color and Extract channel, made through their
// prototypes as the action list makes them.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>

#include "app/ui/panels/valuepanels.h"
#include "panel_fixture.h"

// Named, so that the folder's joined compilation keeps these helpers apart.
namespace valuepaneltest {
namespace {

// Most actions here share a few panel classes that differ only by label, range and key names, so
// the tests are tables with one row per action. The usual path is makePanel, then setParams
// through the action's prototype, then getParams, whose result is turned into typed text and
// compared. The spin box, slider and reset button of a row act on one value, and the signal tests
// hold them to one settingsChanged per change. Spies are attached after the starting values are
// set, so that only the edit is counted.
class ValuePanels : public PanelTest {};

// Several actions map to one class, so this checks the choice of panel and not its contents. A
// null class stands for an action without a panel of its own, which must still get a widget that
// can be shown.
TEST_F(ValuePanels, EachPrototypeMakesItsPanel) {
    const struct {
        const char* action;
        const char* panelClass;  // null: the plain "No settings" widget
    } cases[] = {
        {"Tile", "DlgConvertIntValue"},         {"Band", "DlgConvertIntValue"},
        {"Gammasat", "DlgConvertDblValue"},     {"Halftone", "DlgConvertDblValue"},
        {"Waves", "DlgConvert3DblValues"},      {"Align histogram", "DlgConvert3DblValues"},
        {"Normalize Ex", "DlgConvert3DblValues"}, {"Remove alpha channel", "DlgConvertEmpty"},
        {"Clear transparent pixels", "DlgConvertEmpty"}, {"Swap color", "DlgConvertSwap"},
        {"Extract channel", "DlgConvertExtractChan"}, {"Replace color", "DlgConvertReplaceColor"},
        {"Transparent color", "DlgConvertRemoveColor"}, {"Negative", nullptr},
        {"Reduce noise", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        std::unique_ptr<QWidget> panel = makePanel(c.action);
        ASSERT_NE(panel, nullptr);
        // A panel without a parent has the unique_ptr as its only owner. With a parent, the parent
        // would delete it as well.
        EXPECT_EQ(panel->parent(), nullptr);
        // The cast gives null for the plain widget, and that is how the two kinds are told apart.
        // The class name is compared too, because the cast would accept any class derived from
        // DlgConvertPanel.
        auto* base = qobject_cast<DlgConvertPanel*>(panel.get());
        if (!c.panelClass) {
            EXPECT_EQ(base, nullptr);
            EXPECT_STREQ(panel->metaObject()->className(), "QWidget");
        } else {
            ASSERT_NE(base, nullptr);
            EXPECT_STREQ(panel->metaObject()->className(), c.panelClass);
        }
        // The null test has to come first: building a std::string from a null pointer is
        // undefined.
        if (!c.panelClass || std::string(c.panelClass) == "DlgConvertEmpty") {
            auto* label = panel->findChild<QLabel*>();
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QLatin1String("No settings"));
            // Neither carries parameters; the plain widget takes none either.
            EXPECT_TRUE(prototype(c.action)->getParams(panel.get()).isEmpty());
            // Nothing is compared after this call. The point is that a key the widget has no place
            // for is accepted quietly, even when the widget is not a DlgConvertPanel.
            prototype(c.action)->setParams(panel.get(), makeParams({{"value", 5}}));
        }
    }
}

// The start column follows from the range: the value begins at 0 and is raised to the minimum
// where 0 lies below it, so Tile starts at 1 and Pointillize at 3, while Exposure, which runs from
// -100, stays at 0.
TEST_F(ValuePanels, OneIntegerPanelsTakeTheirActionsRange) {
    const struct {
        const char* action;
        int minimum, maximum, start;
    } cases[] = {
        {"Conbright", 0, 100, 0}, {"Exposure", -100, 100, 0}, {"Solarize", 0, 255, 0},
        {"Tile", 1, 64, 1},       {"Swirl", 0, 359, 0},       {"Pointillize", 3, 100, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        std::unique_ptr<QWidget> panel = makePanel(c.action);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(child<QLabel>(panel.get(), "lValue")->text(), QLatin1String("Intensity"));
        auto* slider = child<QSlider>(panel.get(), "hsValue");
        auto* spin = child<QSpinBox>(panel.get(), "sbValue");
        // Slider and spin box must have the same limits. They mirror each other, and with unequal
        // ranges one would hold a value the other cannot show.
        EXPECT_EQ(slider->minimum(), c.minimum);
        EXPECT_EQ(slider->maximum(), c.maximum);
        EXPECT_EQ(spin->minimum(), c.minimum);
        EXPECT_EQ(spin->maximum(), c.maximum);
        EXPECT_EQ(describe(prototype(c.action)->getParams(panel.get())),
                  "value=int:" + std::to_string(c.start) + " ");
    }
    // Without a range of its own the form's stays, and a label replaces "Intensity".
    DlgConvertIntValue plain(nullptr, QStringLiteral("Radius"), 5, 5);
    // The form is set up a second time on a bare widget to read the limits it was drawn with. The
    // expected numbers thus come from the form itself, and editing its limits does not break the
    // test.
    QWidget form;
    Ui_DlgConvertIntValueClass formUi;
    formUi.setupUi(&form);
    EXPECT_EQ(plain.ui.lValue->text(), QLatin1String("Radius"));
    EXPECT_EQ(plain.ui.sbValue->maximum(), formUi.sbValue->maximum());
    EXPECT_EQ(plain.ui.hsValue->maximum(), formUi.hsValue->maximum());
}

// The slider columns are the decimal limits in hundredths: 0.01 to 1 becomes 1 to 100, and 1 to
// 300 becomes 100 to 30000. In the three-row panels a tick is a tenth of the slider's span, so
// (30000 - 100) / 10 gives 2990; the single-row panels use 20. Values that a one-row action leaves
// out are zero or null.
TEST_F(ValuePanels, DecimalPanelsTakeTheirLabelsAndRanges) {
    const struct {
        const char* action;
        const char* labels[3];
        double minimum[3], maximum[3];
        int sliderMin[3], sliderMax[3], ticks[3];
        double start[3];
    } cases[] = {
        {"Gammasat", {"Intensity"}, {0}, {5}, {0}, {500}, {20}, {0}},
        {"Halftone", {"Frequency"}, {0.01}, {1}, {1}, {100}, {20}, {0.01}},
        // Black and white limits are shares of the pixels: up to 100 percent.
        {"Align histogram",
         {"Black limit %", "White limit %", "Align %"},
         {0, 0, 0}, {100, 100, 100}, {0, 0, 0}, {10000, 10000, 10000}, {1000, 1000, 1000}, {0, 0, 1}},
        {"Normalize Ex",
         {"Black limit %", "White limit %", "Expansion limit"},
         {0, 0, 0}, {100, 100, 200}, {0, 0, 0}, {10000, 10000, 20000}, {1000, 1000, 2000}, {0, 0, 1}},
        {"Waves",
         {"Length", "Phase", "Amount"},
         {1, 0, 0}, {300, 360, 100}, {100, 0, 0}, {30000, 36000, 10000}, {2990, 3600, 1000}, {1, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        std::unique_ptr<QWidget> panel = makePanel(c.action);
        ASSERT_NE(panel, nullptr);
        // Labels that a row does not give are null, so the second label tells a three-row panel
        // from a single one.
        const bool three = c.labels[1] != nullptr;
        for (int row = 0; row < (three ? 3 : 1); ++row) {
            // The two kinds name their widgets differently: three-row panels count from 1, as in
            // sbVal1 to sbVal3, while a single row uses sbValue. The suffix is therefore row + 1,
            // though the table is indexed from 0.
            const QByteArray n = three ? QByteArray::number(row + 1) : QByteArray();
            auto* label = child<QLabel>(panel.get(), (three ? "lVal" + n : QByteArray("lValue")).constData());
            auto* slider = child<QSlider>(panel.get(), (three ? "hsVal" + n : QByteArray("hsValue")).constData());
            auto* spin = child<QDoubleSpinBox>(panel.get(), (three ? "sbVal" + n : QByteArray("sbValue")).constData());
            // The checks below dereference all three pointers, so a missing widget has to end the
            // test here rather than crash it.
            ASSERT_TRUE(label && slider && spin);
            EXPECT_EQ(label->text(), QLatin1String(c.labels[row]));
            EXPECT_DOUBLE_EQ(spin->minimum(), c.minimum[row]);
            EXPECT_DOUBLE_EQ(spin->maximum(), c.maximum[row]);
            // Two decimals match the slider's step of a hundredth. With fewer, the box would round
            // away positions the slider can reach.
            EXPECT_EQ(spin->decimals(), 2);
            EXPECT_EQ(slider->minimum(), c.sliderMin[row]);
            EXPECT_EQ(slider->maximum(), c.sliderMax[row]);
            EXPECT_EQ(slider->tickInterval(), c.ticks[row]);
            EXPECT_DOUBLE_EQ(spin->value(), c.start[row]);
        }
    }
}

// Parameters set through the prototype read back the same, with their types.
TEST_F(ValuePanels, ParametersSetAndReadBackAreTheSame) {
    // Some decimals are picked because binary fractions cannot hold them exactly. In doubles 0.29
    // * 100 comes out just under 29, so a slider fed by cutting off the fraction would stand at 28
    // and could pull the box to 0.28.
    const struct {
        const char* action;
        ActionParams params;
    } cases[] = {
        {"Tile", makeParams({{"value", 17}})},
        {"Exposure", makeParams({{"value", -40}})},
        {"Gammasat", makeParams({{"value", 1.15}})},
        {"Gammasat", makeParams({{"value", 0.29}})},
        {"Halftone", makeParams({{"value", 0.5}})},
        {"Waves", makeParams({{"value1", 150.5}, {"value2", 359.99}, {"value3", 42.0}})},
        {"Align histogram", makeParams({{"black", 2.5}, {"white", 1.0}, {"align", 50.0}})},
        {"Normalize Ex", makeParams({{"black", 3.0}, {"white", 4.25}, {"expansion", 80.0}})},
        {"Swap color", makeParams({{"method", 3}})},
        {"Extract channel", makeParams({{"channel", 2}})},
        {"Extract channel", makeParams({{"channel", 0}})},
        {"Replace color", makeParams({{"src_color", QColor(255, 0, 0)}, {"dst_color", QColor(1, 2, 3)},
                                      {"tolerance", 200}})},
        {"Transparent color", makeParams({{"color", QColor(10, 20, 30)}, {"tolerance", 55}})},
    };
    // The expected text is made from the row's own input, so a new row must give each value in the
    // type the panel returns: 42.0 for a decimal row, because 42 would describe as an int.
    for (const auto& c : cases) EXPECT_EQ(restoreAndRead(c.action, c.params), describe(c.params));
}

TEST_F(ValuePanels, DecimalSlidersFollowTheirSpinBoxesInHundredths) {
    std::unique_ptr<QWidget> waves = makePanel("Waves");
    prototype("Waves")->setParams(waves.get(), makeParams({{"value1", 0.29}, {"value2", 359.99}, {"value3", 1.15}}));
    EXPECT_EQ(child<QSlider>(waves.get(), "hsVal1")->value(), 100);  // 0.29 raised to the row's 1.00
    EXPECT_EQ(child<QSlider>(waves.get(), "hsVal2")->value(), 35999);
    // This one needs rounding: in doubles 1.15 * 100 falls just short of 115, and cutting off the
    // fraction would leave 114.
    EXPECT_EQ(child<QSlider>(waves.get(), "hsVal3")->value(), 115);
    // And the spin boxes follow their sliders.
    child<QSlider>(waves.get(), "hsVal3")->setValue(2999);
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(waves.get(), "sbVal3")->value(), 29.99);
}

// Restored values are clamped into the panel's ranges; missing or unreadable
// values read as 0 first.
TEST_F(ValuePanels, RestoredValuesAreClampedIntoTheRanges) {
    // NaN compares false with every number, so a clamp built from plain comparisons can let it
    // through. It has to be turned into 0 before the range is applied, and Waves then raises that
    // 0 to its minimum of 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1e12 does not fit an int, and converting such a double directly is undefined, so the limit
    // must be applied before the conversion. "value3" is the panel's own name for a key Normalize
    // Ex stores as "expansion"; it is not recognised, and the row reads 0. An unknown channel
    // falls back to 0, while an unknown swap method gives -1, the index of a QComboBox with
    // nothing selected.
    const struct {
        const char* action;
        ActionParams params;
        const char* expected;
    } cases[] = {
        {"Tile", makeParams({{"value", 0}}), "value=int:1 "},
        {"Exposure", makeParams({{"value", -150}}), "value=int:-100 "},
        {"Exposure", makeParams({{"value", 1e12}}), "value=int:100 "},
        {"Gammasat", makeParams({{"value", 7}}), "value=double:5 "},
        {"Halftone", ActionParams(), "value=double:0.01 "},
        {"Waves", makeParams({{"value1", nan}, {"value2", -5.0}, {"value3", 1e300}}),
         "value1=double:1 value2=double:0 value3=double:100 "},
        {"Normalize Ex", makeParams({{"black", 1.0}, {"white", 2.0}, {"value3", 80.0}}),
         "black=double:1 white=double:2 expansion=double:0 "},
        {"Extract channel", makeParams({{"channel", 7}}), "channel=int:0 "},
        {"Swap color", makeParams({{"method", 9}}), "method=int:-1 "},
        {"Swap color", ActionParams(), "method=int:0 "},
    };
    for (const auto& c : cases) EXPECT_EQ(restoreAndRead(c.action, c.params), c.expected);
}

TEST_F(ValuePanels, ExtractChannelChecksOnlyTheRestoredButton) {
    std::unique_ptr<QWidget> panel = makePanel("Extract channel");
    // The order of the names is that of the channel numbers, so the loop index can be compared
    // with the channel directly.
    const char* const names[] = {"rbR", "rbG", "rbB", "rbA"};
    // A new panel shows the channel its action extracts: red.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(child<QRadioButton>(panel.get(), names[i])->isChecked(), i == 0);
    EXPECT_EQ(describe(prototype("Extract channel")->getParams(panel.get())), "channel=int:0 ");
    prototype("Extract channel")->setParams(panel.get(), makeParams({{"channel", 3}}));
    // All four buttons are looked at, because checking rbA is only half of it: the red button, on
    // from the start, must have gone off.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(child<QRadioButton>(panel.get(), names[i])->isChecked(), i == 3);
}

TEST_F(ValuePanels, SwapColorListsTheChannelOrders) {
    // The panel is built directly instead of through the prototype, which gives access to its ui
    // member and the combo box in it.
    DlgConvertSwap panel;
    QStringList items;
    for (int i = 0; i < panel.ui.cbTo->count(); ++i) items << panel.ui.cbTo->itemText(i);
    // Joining the entries checks their order as well as their names, so an entry inserted in the
    // middle fails here even if all the old names are still present.
    EXPECT_EQ(items.join(QLatin1Char(',')).toStdString(),
              "Red-Blue-Green,Blue-Green-Red,Blue-Red-Green,Green-Red-Blue,Green-Blue-Red");
    EXPECT_EQ(panel.ui.cbTo->currentIndex(), 0);
}

// A user edit of each kind emits settingsChanged as often as a reported value
// changes; building a panel and reading it emit nothing.
TEST_F(ValuePanels, UserEditsEmitTheChangeSignal) {
    // The edits are sent as real key and mouse events and not as calls to setValue, so they take
    // the same path as a user's input, including the limits and steps of the widget.
    enum Edit { KeyUp, KeyDown, KeyRight, Click };
    const struct {
        const char* action;
        const char* widget;
        Edit edit;
        // The count is exact. A key press on the Tile box moves it from 1 to 2 and the linked
        // slider follows, yet only one signal may come; two would mean that both widgets report
        // the same change.
        int expected;
    } cases[] = {
        {"Tile", "sbValue", KeyUp, 1},          {"Tile", "hsValue", KeyRight, 1},
        {"Gammasat", "sbValue", KeyUp, 1},      {"Gammasat", "hsValue", KeyRight, 1},
        {"Waves", "sbVal2", KeyUp, 1},          {"Waves", "hsVal3", KeyRight, 1},
        {"Swap color", "cbTo", KeyDown, 1},
        {"Extract channel", "rbG", Click, 2},   // green on, and red (shown from the start) off
        {"Exposure", "tbReset", Click, 0},      // already at 0: nothing changes
        {"Remove alpha channel", "", Click, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.widget);
        std::unique_ptr<QWidget> panel = makePanel(c.action);
        auto* base = qobject_cast<DlgConvertPanel*>(panel.get());
        ASSERT_NE(base, nullptr);
        QSignalSpy spy(base, &DlgConvertPanel::settingsChanged);
        // The result is not needed. The call sits after the spy so that a signal sent by merely
        // reading the panel would raise the count and fail the row.
        prototype(c.action)->getParams(panel.get());
        // An empty name means the panel itself. The row for Remove alpha channel uses it because
        // there is no setting to edit, and a click on the bare panel must emit nothing.
        QWidget* w = *c.widget ? child<QWidget>(panel.get(), c.widget) : panel.get();
        ASSERT_NE(w, nullptr);
        if (c.edit == KeyUp) QTest::keyClick(w, Qt::Key_Up);
        if (c.edit == KeyDown) QTest::keyClick(w, Qt::Key_Down);
        if (c.edit == KeyRight) QTest::keyClick(w, Qt::Key_Right);
        if (c.edit == Click) QTest::mouseClick(w, Qt::LeftButton);
        EXPECT_EQ(spy.count(), c.expected);
    }
}

TEST_F(ValuePanels, SwitchingTheExtractedChannelEmitsForBothButtons) {
    std::unique_ptr<QWidget> panel = makePanel("Extract channel");
    // The channel is set before the spy is attached, so the count below holds only what the click
    // causes, whatever the restore emits.
    prototype("Extract channel")->setParams(panel.get(), makeParams({{"channel", 0}}));
    QSignalSpy spy(qobject_cast<DlgConvertPanel*>(panel.get()), &DlgConvertPanel::settingsChanged);
    QTest::mouseClick(child<QRadioButton>(panel.get(), "rbG"), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 2);  // red off, green on
    EXPECT_EQ(describe(prototype("Extract channel")->getParams(panel.get())), "channel=int:1 ");
}

// Reset buttons act like user edits and give the row's default, raised to the
// row's minimum where that is above it.
TEST_F(ValuePanels, ResetButtonsRestoreTheDefaults) {
    // Each starting value differs from its default, so every reset is a real change. Tile's 0 is
    // raised to 1 and Halftone's to 0.01. In the three-row panels the other two values must come
    // through untouched. The third row of Normalize Ex resets to 0, although a new panel starts it
    // at 1.
    const struct {
        const char* action;
        ActionParams before;
        const char* button;
        const char* expected;
    } cases[] = {
        {"Tile", makeParams({{"value", 30}}), "tbReset", "value=int:1 "},
        {"Exposure", makeParams({{"value", 55}}), "tbReset", "value=int:0 "},
        {"Gammasat", makeParams({{"value", 2.5}}), "tbReset", "value=double:0 "},
        {"Halftone", makeParams({{"value", 0.5}}), "tbReset", "value=double:0.01 "},
        {"Waves", makeParams({{"value1", 20.0}, {"value2", 30.0}, {"value3", 40.0}}), "tbReset1",
         "value1=double:1 value2=double:30 value3=double:40 "},
        {"Align histogram", makeParams({{"black", 5.0}, {"white", 6.0}, {"align", 7.0}}), "tbReset2",
         "black=double:5 white=double:0 align=double:7 "},
        {"Normalize Ex", makeParams({{"black", 5.0}, {"white", 6.0}, {"expansion", 7.0}}), "tbReset3",
         "black=double:5 white=double:6 expansion=double:0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.button);
        std::unique_ptr<QWidget> panel = makePanel(c.action);
        const ProcessBase* p = prototype(c.action);
        p->setParams(panel.get(), c.before);
        QSignalSpy spy(qobject_cast<DlgConvertPanel*>(panel.get()), &DlgConvertPanel::settingsChanged);
        QTest::mouseClick(child<QToolButton>(panel.get(), c.button), Qt::LeftButton);
        EXPECT_EQ(describe(p->getParams(panel.get())), c.expected);
        // The reset moves both the spin box and the slider of its row, and the pair must still
        // report as one change.
        EXPECT_EQ(spy.count(), 1);
    }
}

// Both panels are served by the same prototype. If it kept values itself, or if the panels shared
// widgets, the numbers written to the first would show up in the second, which must still read its
// starting values 1, 0 and 1.
TEST_F(ValuePanels, TwoEntriesOfOneActionHaveIndependentPanels) {
    std::unique_ptr<QWidget> first = makePanel("Waves");
    std::unique_ptr<QWidget> second = makePanel("Waves");
    ASSERT_NE(first.get(), second.get());
    prototype("Waves")->setParams(first.get(), makeParams({{"value1", 10.0}, {"value2", 20.0}, {"value3", 30.0}}));
    EXPECT_EQ(describe(prototype("Waves")->getParams(second.get())),
              "value1=double:1 value2=double:0 value3=double:1 ");
}

// The two histogram actions store their numbers under names of their own.
TEST_F(ValuePanels, HistogramKeyMapping) {
    // Each action has three entries, in the order of the panel's rows. The order matters because
    // the test, and the array it checks, find an entry by its row number.
    const struct {
        const char* action;
        const char* actionKey;
        const char* panelKey;
    } cases[] = {
        {"Align histogram", "black", "value1"}, {"Align histogram", "white", "value2"},
        {"Align histogram", "align", "value3"}, {"Normalize Ex", "black", "value1"},
        {"Normalize Ex", "white", "value2"},    {"Normalize Ex", "expansion", "value3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.actionKey);
        const PanelKeyRename* renames = panelKeyRenames(c.action);
        ASSERT_NE(renames, nullptr);
        // The character at index 5 is the digit after "value", so "value1" gives row 0 and
        // "value3" gives row 2. This works only while the keys keep a single digit in that place.
        const int row = c.panelKey[5] - '1';
        EXPECT_STREQ(renames[row].actionKey, c.actionKey);
        EXPECT_STREQ(renames[row].panelKey, c.panelKey);

        // The action key shows in the panel row of its panel key.
        std::unique_ptr<QWidget> panel = makePanel(c.action);
        // Only one key is given, so the other rows read 0, the third one included although a new
        // panel starts it at 1. 12.5 lies inside the range of every row and comes back unclamped.
        prototype(c.action)->setParams(panel.get(), makeParams({{c.actionKey, 12.5}}));
        // The panel is asked directly, because the prototype's getParams would answer with the
        // action's names. Here the row in which the value landed has to be seen, under the panel's
        // own key.
        auto* own = qobject_cast<DlgConvert3DblValues*>(panel.get());
        ASSERT_NE(own, nullptr);
        const ActionParams shown = own->getParams();
        for (int i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(shown.valueAt(i).toDouble(), i == row ? 12.5 : 0.0) << shown.keyAt(i).constData();
    }
    // Null means there is nothing to rename: Waves stores its numbers under the panel's own keys.
    // A null action name must give the same answer and not be read as a string.
    EXPECT_EQ(panelKeyRenames("Waves"), nullptr);
    EXPECT_EQ(panelKeyRenames(nullptr), nullptr);
}

}  // namespace
}  // namespace valuepaneltest
