// Replace color and Transparent color: spin boxes and colour buttons in step,
// and their parameters.
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "app/ui/panels/colourpickpanels.h"
#include "app/ui/window/smallwidgets.h"
#include "panel_fixture.h"

namespace {

class ColourPickPanels : public PanelTest {};

// Joins the three values as "r,g,b" so that one comparison covers a whole colour. The names must
// belong to spin boxes of the panel, as each result is used directly.
QString spinsText(QWidget* panel, const char* r, const char* g, const char* b) {
    return QStringLiteral("%1,%2,%3")
        .arg(panel->findChild<QSpinBox*>(QLatin1String(r))->value())
        .arg(panel->findChild<QSpinBox*>(QLatin1String(g))->value())
        .arg(panel->findChild<QSpinBox*>(QLatin1String(b))->value());
}

// Builds the panels directly, without prototype or customizeDialog, so the colours and key order
// checked here are those of the classes themselves. The spin boxes must already match the buttons
// before any edit.
TEST_F(ColourPickPanels, NewPanelsStartWithTheirColours) {
    DlgConvertReplaceColor replace;
    ActionParams params = replace.getParams();
    ASSERT_EQ(params.size(), 3);
    EXPECT_EQ(params.keyAt(0), "src_color");
    EXPECT_EQ(params.valueAt(0).value<QColor>(), QColor(Qt::black));
    EXPECT_EQ(params.keyAt(1), "dst_color");
    EXPECT_EQ(params.valueAt(1).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(params.keyAt(2), "tolerance");
    EXPECT_EQ(params.valueAt(2), QVariant(0));
    EXPECT_EQ(spinsText(&replace, "sbOrgR", "sbOrgG", "sbOrgB"), QLatin1String("0,0,0"));
    EXPECT_EQ(spinsText(&replace, "sbDstR", "sbDstG", "sbDstB"), QLatin1String("255,255,255"));

    DlgConvertRemoveColor remove;
    params = remove.getParams();
    ASSERT_EQ(params.size(), 2);
    EXPECT_EQ(params.keyAt(0), "color");
    EXPECT_EQ(params.valueAt(0).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(params.keyAt(1), "tolerance");
    EXPECT_EQ(spinsText(&remove, "sbOrgR", "sbOrgG", "sbOrgB"), QLatin1String("255,255,255"));
}

// A colour may arrive as a QColor or as text: "#00ff80" gives 0,255,128, since hexadecimal 80 is
// 128. Without a readable colour the source keeps its starting black.
TEST_F(ColourPickPanels, RestoredColoursReachTheSpinBoxes) {
    const struct {
        QVariant value;
        const char* spins;  // source spin boxes after the restore
    } cases[] = {
        {QColor(255, 0, 0), "255,0,0"},
        {QStringLiteral("#00ff80"), "0,255,128"},
        {QStringLiteral("no colour"), "0,0,0"},  // unreadable: the colour stays
        {QVariant(), "0,0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spins);
        std::unique_ptr<QWidget> panel = makePanel("Replace color");
        ASSERT_NE(panel, nullptr);
        ActionParams params;
        // An invalid variant means the key is left out. The tolerance is still given, and must be
        // restored even when the colour cannot be.
        if (c.value.isValid()) params.valueRef("src_color") = c.value;
        params.valueRef("tolerance") = 12;
        prototype("Replace color")->setParams(panel.get(), params);
        EXPECT_EQ(spinsText(panel.get(), "sbOrgR", "sbOrgG", "sbOrgB"), QLatin1String(c.spins));
        // The missing target keeps its white.
        EXPECT_EQ(spinsText(panel.get(), "sbDstR", "sbDstG", "sbDstB"), QLatin1String("255,255,255"));
        EXPECT_EQ(child<QSpinBox>(panel.get(), "sbTol")->value(), 12);
    }
}

// The upper limit of 442 is the distance from black to white in RGB, the square root of 3 times
// 255 squared, about 441.7, rounded up. So 442 is kept, 500 becomes 442 and -5 becomes 0.
TEST_F(ColourPickPanels, ToleranceSpansTheColourDistance) {
    const struct {
        const char* action;
        int tolerance, shown;
    } cases[] = {
        {"Replace color", 300, 300},     {"Replace color", 442, 442}, {"Replace color", 500, 442},
        {"Transparent color", 200, 200}, {"Transparent color", 442, 442}, {"Transparent color", -5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        std::unique_ptr<QWidget> panel = makePanel(c.action);
        prototype(c.action)->setParams(panel.get(), makeParams({{"tolerance", c.tolerance}}));
        EXPECT_EQ(paramInt(prototype(c.action)->getParams(panel.get()), "tolerance"), c.shown);
    }
}

TEST_F(ColourPickPanels, TypingAComponentChangesTheButtonsColour) {
    DlgConvertReplaceColor panel;
    QSignalSpy spy(&panel, &DlgConvertPanel::settingsChanged);
    // Selects the 255 already in the box, so that the typed 128 replaces it instead of being added
    // to it.
    QTest::keyClick(panel.ui.sbDstG, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(panel.ui.sbDstG, QStringLiteral("128"));
    QTest::keyClick(panel.ui.sbDstG, Qt::Key_Enter);
    EXPECT_EQ(panel.ui.cpDstColor->currentColor(), QColor(255, 128, 255));
    EXPECT_EQ(panel.getParams().value("dst_color").value<QColor>(), QColor(255, 128, 255));
    // A lower bound, because the values passed through while typing, 1 and 12, may be reported
    // too.
    EXPECT_GE(spy.count(), 2);  // the spin box, then the colour button
    // The source colour is a separate group and must not move with the target.
    EXPECT_EQ(panel.ui.cpOrgColor->currentColor(), QColor(Qt::black));
}

TEST_F(ColourPickPanels, APickedColourSetsTheSpinBoxesAndEmits) {
    DlgConvertRemoveColor panel;
    QSignalSpy spy(&panel, &DlgConvertPanel::settingsChanged);
    // All three components differ from the starting white, so each spin box changes and reports
    // once. A total of exactly 4 also shows that the button does not report again while the boxes
    // are being filled one after another.
    panel.ui.cpOrgColor->setCurrentColor(QColor(1, 2, 3));
    EXPECT_EQ(spinsText(&panel, "sbOrgR", "sbOrgG", "sbOrgB"), QLatin1String("1,2,3"));
    EXPECT_EQ(spy.count(), 4);  // the button and its three spin boxes
    // Setting the same colour again changes nothing, so the count stays where it was.
    panel.ui.cpOrgColor->setCurrentColor(QColor(1, 2, 3));
    EXPECT_EQ(spy.count(), 4);
}

}  // namespace
