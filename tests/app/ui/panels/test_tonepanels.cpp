// Levels and Curves: the level bars and the curve editor driven by the mouse,
// the panels' channel records and curves, and their parameters reaching the
// actions.
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "app/actions/curvetables.h"
#include "app/actions/toneactions.h"
#include "app/ui/panels/curvesview.h"
#include "app/ui/panels/levelslider.h"
#include "app/ui/panels/tonepanels.h"
#include "panel_fixture.h"
#include "tests/app/actions/paint_support.h"

namespace {

class TonePanels : public PanelTest {};

// A move with the button held, as a drag sends it.
void moveTo(QWidget* w, QPoint to) {
    QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

void drag(QWidget* w, QPoint from, QPoint to) {
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    moveTo(w, to);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

// A slider 266 pixels wide maps level v to pixel v; a handle's middle stands
// five pixels right of its level, three above the bottom edge.
void fitSlider(LevelSlider* s) { s->resize(266, 22); }
QPoint handleAt(const LevelSlider* s, int level) { return QPoint(level + 5, s->height() - 3); }

CurvePoints pts(std::initializer_list<QPointF> list) { return CurvePoints(list); }

TEST_F(TonePanels, GammaHandleStandsWhereTheGammaPutsIt) {
    LevelSlider slider;
    const struct {
        int low, high;
        double gamma;
        int position;
    } cases[] = {{0, 255, 1.0, 127}, {0, 255, 2.0, 89}, {0, 255, 0.5, 165},
                 {0, 255, 10.0, 0},  {0, 255, 0.1, 255}, {50, 150, 1.0, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gamma);
        slider.setLowLevel(c.low);
        slider.setHighLevel(c.high);
        slider.setGamma(c.gamma);
        EXPECT_EQ(slider.gammaPosition(), c.position);
    }
}

TEST_F(TonePanels, DraggedHandlesKeepTheirOrderAndReachTheSpinBoxes) {
    DlgConvertLevels panel;
    LevelSlider* s = panel.ui.wSlider;
    fitSlider(s);
    QSignalSpy changed(&panel, &DlgConvertPanel::settingsChanged);

    // The low handle stops one level below the high one, and back.
    panel.ui.sbHigh->setValue(200);
    drag(s, handleAt(s, 0), QPoint(240, 10));
    EXPECT_EQ(s->lowLevel(), 199);
    EXPECT_EQ(panel.ui.sbLow->value(), 199);
    panel.ui.sbLow->setValue(50);
    EXPECT_EQ(s->lowLevel(), 50);
    drag(s, handleAt(s, 200), QPoint(10, 10));
    EXPECT_EQ(s->highLevel(), 51);
    EXPECT_EQ(panel.ui.sbHigh->value(), 51);
    EXPECT_GE(changed.count(), 4);

    // The gamma handle runs from 10 at the low handle to 0.1 at the high one.
    panel.ui.sbLow->setValue(0);
    panel.ui.sbHigh->setValue(255);
    panel.ui.sbGamma->setValue(1.0);
    const struct {
        int x;
        double gamma;
    } gammas[] = {{0, 10.0}, {127, 1.01}, {255, 0.1}};
    for (const auto& g : gammas) {
        SCOPED_TRACE(g.x);
        drag(s, handleAt(s, s->gammaPosition()), QPoint(g.x, 10));
        EXPECT_DOUBLE_EQ(s->gamma(), g.gamma);
        EXPECT_DOUBLE_EQ(panel.ui.sbGamma->value(), g.gamma);
        EXPECT_EQ(s->grabbedHandle(), -1);
    }
}

TEST_F(TonePanels, OverlappingHandlesAtTheTopGrabTheLowOne) {
    LevelSlider slider;
    fitSlider(&slider);
    slider.setLowLevel(254);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, handleAt(&slider, 254));
    EXPECT_EQ(slider.grabbedHandle(), 0);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, handleAt(&slider, 254));
    slider.setLowLevel(0);
    // Away from the top the high handle wins, and a miss grabs nothing.
    slider.setHighLevel(1);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, handleAt(&slider, 1));
    EXPECT_EQ(slider.grabbedHandle(), 2);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, handleAt(&slider, 1));
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(200, 2));
    EXPECT_EQ(slider.grabbedHandle(), -1);
}

TEST_F(TonePanels, BarsAndCurvesPaintAtAnySize) {
    // The input bar shows the mapping on top: full channel colour at the
    // right end, black left of the black point; a step when the handles meet.
    LevelSlider slider;
    fitSlider(&slider);
    slider.color = QColor(255, 0, 0);
    slider.setLowLevel(100);
    QImage picture = slider.grab().toImage();
    EXPECT_EQ(picture.pixelColor(260, 2), QColor(255, 0, 0));
    EXPECT_EQ(picture.pixelColor(60, 2), QColor(0, 0, 0));
    slider.setHighLevel(100);
    picture = slider.grab().toImage();
    EXPECT_EQ(picture.pixelColor(104, 2), QColor(0, 0, 0));
    EXPECT_EQ(picture.pixelColor(110, 2), QColor(255, 0, 0));
    for (QSize size : {QSize(1, 1), QSize(10, 10), QSize(11, 30)}) {
        slider.resize(size);
        slider.showGamma = !slider.showGamma;
        EXPECT_FALSE(slider.grab().isNull());
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(0, size.height() - 1));
        moveTo(&slider, QPoint(size.width(), 0));
        QTest::mouseRelease(&slider, Qt::LeftButton);
    }

    CurvesView view;
    view.setCurvePoints(0, pts({{0, 0}, {0.1, 0.9}, {0.2, 0.1}, {1, 1}}));  // overshoots
    for (QSize size : {QSize(1, 1), QSize(200, 120)}) {
        view.resize(size);
        for (bool colour : {false, true}) {
            view.setChannels(colour, true, false, false);
            EXPECT_FALSE(view.grab().isNull());
        }
    }
}

TEST_F(TonePanels, LevelsKeepOneRecordPerChannel) {
    DlgConvertLevels panel;
    ActionParams params = panel.getParams();
    const char* const fresh[][2] = {{"in_low", "0,0,0,0,"},        {"in_high", "255,255,255,255,"},
                                    {"out_low", "0,0,0,0,"},       {"out_high", "255,255,255,255,"},
                                    {"gamma", "1,1,1,1,"}};
    ASSERT_EQ(params.size(), 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(params.keyAt(i), fresh[i][0]);
        EXPECT_EQ(params.valueAt(i).toString(), QLatin1String(fresh[i][1]));
    }
    EXPECT_EQ(params.keyAt(5), "mode");
    EXPECT_EQ(params.valueAt(5).toInt(), 0);

    // Red gets its own record; RGB shares the master one.
    panel.ui.cbType->setCurrentIndex(3);
    EXPECT_EQ(panel.ui.wSlider->color, QColor(255, 0, 0));
    panel.ui.sbLow->setValue(10);
    panel.ui.sbGamma->setValue(1.5);
    panel.ui.cbType->setCurrentIndex(1);
    EXPECT_EQ(panel.ui.sbLow->value(), 0);
    EXPECT_EQ(panel.ui.wOutSlider->color, QColor(255, 255, 255));
    EXPECT_FALSE(panel.ui.wOutSlider->showGamma);
    panel.ui.sbHighOut->setValue(200);
    panel.ui.cbType->setCurrentIndex(0);
    EXPECT_EQ(panel.ui.sbHighOut->value(), 200);
    params = panel.getParams();
    EXPECT_EQ(params.value("in_low").toString(), QLatin1String("0,10,0,0,"));
    EXPECT_EQ(params.value("gamma").toString(), QLatin1String("1,1.5,1,1,"));
    EXPECT_EQ(params.value("out_high").toString(), QLatin1String("200,255,255,255,"));
}

TEST_F(TonePanels, LevelsRestoreFillsRecordsInOrder) {
    std::unique_ptr<QWidget> widget = makePanel("Levels");
    auto* panel = qobject_cast<DlgConvertLevels*>(widget.get());
    ASSERT_NE(panel, nullptr);
    QSignalSpy changed(panel, &DlgConvertPanel::settingsChanged);
    panel->setParams(makeParams({{"in_low", "10,20"},
                                 {"in_high", "200,x,250,240,99,"},
                                 {"gamma", "1.5,,2"},
                                 {"out_low", "5,6,7,8,"},
                                 {"mode", 4}}));
    const struct {
        int inLow, inHigh, outLow;
        double gamma;
    } expected[4] = {{10, 200, 5, 1.5}, {20, 0, 6, 2.0}, {0, 250, 7, 1.0}, {0, 240, 8, 1.0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(panel->record(i).inLow, expected[i].inLow);
        EXPECT_EQ(panel->record(i).inHigh, expected[i].inHigh);
        EXPECT_EQ(panel->record(i).outLow, expected[i].outLow);
        EXPECT_EQ(panel->record(i).outHigh, 255);  // absent: defaults
        EXPECT_DOUBLE_EQ(panel->record(i).gamma, expected[i].gamma);
    }
    // Green shows, without passing the old fields into any record.
    EXPECT_EQ(panel->ui.cbType->currentText(), QLatin1String("Green"));
    EXPECT_EQ(panel->currentRecord(), 2);
    EXPECT_EQ(panel->ui.sbHigh->value(), 250);
    EXPECT_EQ(panel->ui.wSlider->highLevel(), 250);
    EXPECT_EQ(panel->ui.wSlider->color, QColor(0, 255, 0));
    EXPECT_EQ(panel->ui.wOutSlider->color, QColor(0, 255, 0));
    // Switching on stores the shown values into the green record.
    panel->ui.sbLow->setValue(33);
    panel->ui.cbType->setCurrentIndex(3);
    EXPECT_EQ(panel->record(2).inLow, 33);
    EXPECT_EQ(panel->ui.sbLow->value(), 20);
    EXPECT_GT(changed.count(), 0);

    // A mode out of range edits the master record in white.
    panel->setParams(makeParams({{"in_low", "1,2,3,4,"}, {"mode", 9}}));
    EXPECT_EQ(panel->currentRecord(), 0);
    EXPECT_EQ(panel->ui.sbLow->value(), 1);
    EXPECT_EQ(panel->ui.wSlider->color, QColor(255, 255, 255));
}

// Curves ---------------------------------------------------------------------

// The editor is 200 x 200: point (x, y) is pixel (200x, 200 - 200y).
QPoint pixel(double x, double y) { return QPoint(int(200 * x), int(200 - 200 * y)); }

TEST_F(TonePanels, CurvePointsAreAddedMovedAndRemovedByMouse) {
    CurvesView view;
    view.resize(200, 200);
    QSignalSpy updated(&view, &CurvesView::updated);

    // A left press adds a point, and the same gesture drags it.
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, pixel(0.5, 0.7));
    EXPECT_EQ(view.curve(0), pts({{0, 0}, {0.5, 0.7}, {1, 1}}));
    EXPECT_EQ(view.selectedPoint(), 1);
    moveTo(&view, pixel(0.25, 0.5));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, pixel(0.25, 0.5));
    EXPECT_EQ(view.curve(0), pts({{0, 0}, {0.25, 0.5}, {1, 1}}));
    EXPECT_EQ(view.selectedPoint(), -1);
    EXPECT_EQ(updated.count(), 2);  // the release emits nothing

    // Dragged past its neighbour, a point keeps the list sorted; dragged
    // outside, it stays inside the square; dragged onto a neighbour's input,
    // it keeps its own input.
    drag(&view, pixel(0.25, 0.5), QPoint(260, -40));
    ASSERT_EQ(view.curve(0).size(), 3);
    EXPECT_EQ(view.curve(0)[0], QPointF(0, 0));
    EXPECT_DOUBLE_EQ(view.curve(0)[1].x(), 0.25);  // x 1 is taken by the end point
    EXPECT_DOUBLE_EQ(view.curve(0)[1].y(), 1.0);

    view.setCurvePoints(0, pts({{0, 0}, {0.3, 0.3}, {0.6, 0.6}, {1, 1}}));
    drag(&view, pixel(0.3, 0.3), pixel(0.8, 0.2));
    EXPECT_EQ(view.curve(0), pts({{0, 0}, {0.6, 0.6}, {0.8, 0.2}, {1, 1}}));

    // A right press removes a point; a left press right of the last one adds nothing.
    QTest::mousePress(&view, Qt::RightButton, Qt::NoModifier, pixel(0.6, 0.6));
    QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, pixel(0.6, 0.6));
    EXPECT_EQ(view.curve(0), pts({{0, 0}, {0.8, 0.2}, {1, 1}}));
    view.setCurvePoints(0, pts({{0, 0}, {0.5, 1}}));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, pixel(0.9, 0.5));
    EXPECT_EQ(view.curve(0), pts({{0, 0}, {0.5, 1}}));
    // Nor at the input of an existing point.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, pixel(0.5, 0.2));
    EXPECT_EQ(view.curve(0), pts({{0, 0}, {0.5, 1}}));
    // The end points stay, so a curve keeps its first and last outputs; they
    // can still be dragged.
    view.setCurvePoints(0, pts({{0, 0}, {0.5, 0.5}, {1, 1}}));
    for (QPointF end : {QPointF(0, 0), QPointF(1, 1)}) {
        QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, pixel(end.x(), end.y()) + QPoint(end.x() ? -1 : 0, 0));
        EXPECT_EQ(view.curve(0), pts({{0, 0}, {0.5, 0.5}, {1, 1}}));
    }
    QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, pixel(0.5, 0.5));
    EXPECT_EQ(view.curve(0), pts({{0, 0}, {1, 1}}));
    drag(&view, pixel(0, 0), pixel(0, 0.25));
    EXPECT_EQ(view.curve(0), pts({{0, 0.25}, {1, 1}}));
    view.setCurvePoints(0, pts({{0.5, 0.5}}));
    QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, pixel(0.5, 0.5));
    EXPECT_EQ(view.curve(0), pts({{0.5, 0.5}}));
    // Restored points come sorted, one per input.
    view.setCurvePoints(0, pts({{1, 1}, {0.4, 0.2}, {0, 0}, {0.4, 0.9}}));
    EXPECT_EQ(view.curve(0), pts({{0, 0}, {0.4, 0.2}, {1, 1}}));
    view.setCurvePoints(0, CurvePoints());
    EXPECT_EQ(view.curve(0).size(), 3);
}

// The editor draws the curve the action's tables come from: flat where two
// points share an output, through every point, held flat beyond the ends.
TEST_F(TonePanels, EditorDrawsTheCurveTheActionApplies) {
    CurvesView view;
    view.resize(255, 255);
    const CurvePoints curve = pts({{0.1, 0.2}, {0.5, 0.2}, {0.8, 0.9}});
    view.setCurvePoints(0, curve);
    const QImage drawn = view.grab().toImage();
    uint8_t tables[768];
    curvesBuildTables(tables, {curve});
    // In each checked column (away from the grid and the diagonal) the
    // curve's pen (64, 64, 64) covers the row of the table's level.
    for (int x : {5, 25, 60, 120, 150, 180, 240, 250}) {
        const int row = 255 - tables[x];
        bool found = false;
        for (int y = std::max(0, row - 2); y <= std::min(254, row + 2) && !found; ++y) {
            const QColor c = drawn.pixelColor(x, y);
            found = c.red() < 120 && c.red() == c.green() && c.green() == c.blue();
        }
        EXPECT_TRUE(found) << "column " << x << " row " << row;
    }
    EXPECT_EQ(tables[60], tables[120]);  // the flat stretch
    EXPECT_EQ(tables[5], 51);            // before the first point: its output
    EXPECT_EQ(tables[250], 230);         // after the last point: its output
}

TEST_F(TonePanels, ColourModesEditTheSelectedCurves) {
    CurvesView view;
    view.resize(200, 200);
    view.setChannels(true, true, true, true);
    EXPECT_EQ(view.channelMask(), 14);
    EXPECT_EQ(view.curveCount(), 3);
    // An add reaches every selected curve, and the point cannot be dragged on.
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, pixel(0.5, 0.25));
    EXPECT_EQ(view.activeCurve(), -1);
    moveTo(&view, pixel(0.5, 0.9));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, pixel(0.5, 0.9));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(view.curve(i), pts({{0, 0}, {0.5, 0.25}, {1, 1}}));
    EXPECT_EQ(view.curve(0), pts({{0, 0}, {1, 1}}));
    // A right press removes the point from the first curve holding it only.
    QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, pixel(0.5, 0.25));
    EXPECT_EQ(view.curve(1), pts({{0, 0}, {1, 1}}));
    EXPECT_EQ(view.curve(2).size(), 3);
    // Green alone.
    view.setChannels(true, false, true, false);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, pixel(0.25, 0.75));
    EXPECT_EQ(view.curve(2), pts({{0, 0}, {0.25, 0.75}, {0.5, 0.25}, {1, 1}}));
    EXPECT_EQ(view.curve(3).size(), 3);
    EXPECT_EQ(view.curvePoints(1), view.curve(2));
}

TEST_F(TonePanels, CurvesPanelButtonsAndParameters) {
    std::unique_ptr<QWidget> widget = makePanel("Curves");
    auto* panel = qobject_cast<DlgConvertCurves*>(widget.get());
    ASSERT_NE(panel, nullptr);
    CurvesView* view = panel->ui.widget;
    EXPECT_TRUE(panel->ui.tbLuminosity->isChecked());
    ActionParams params = panel->getParams();
    ASSERT_EQ(params.size(), 2);
    EXPECT_EQ(params.valueAt(0).toInt(), 1);
    EXPECT_EQ(params.keyAt(1), "curve_0");
    EXPECT_EQ(params.valueAt(1).toString(), QLatin1String("0,0,1,1,"));

    QSignalSpy changed(panel, &DlgConvertPanel::settingsChanged);
    const struct {
        QToolButton* button;
        int mask;
    } buttons[] = {{panel->ui.tbRGB, 14}, {panel->ui.tbRed, 2}, {panel->ui.tbRed, 2},
                   {panel->ui.tbGreen, 4}, {panel->ui.tbBlue, 8}, {panel->ui.tbLuminosity, 1}};
    for (const auto& b : buttons) {
        QTest::mouseClick(b.button, Qt::LeftButton);
        EXPECT_EQ(view->channelMask(), b.mask);
        for (QToolButton* other : {panel->ui.tbLuminosity, panel->ui.tbRGB, panel->ui.tbRed, panel->ui.tbGreen,
                                   panel->ui.tbBlue})
            EXPECT_EQ(other->isChecked(), other == b.button) << other->objectName().toStdString();
    }
    EXPECT_EQ(changed.count(), 6);

    // Three curves, whichever colour was chosen; the RGB button shows.
    panel->setParams(makeParams({{"count", 3}, {"curve_1", "0,0,0.5,0.7,1,1,"}}));
    EXPECT_TRUE(panel->ui.tbRGB->isChecked());
    EXPECT_EQ(view->curve(2), pts({{0, 0}, {0.5, 0.7}, {1, 1}}));
    EXPECT_EQ(view->curve(1), pts({{0, 0}, {1, 1}}));
    QTest::mouseClick(panel->ui.tbRed, Qt::LeftButton);
    params = panel->getParams();
    ASSERT_EQ(params.size(), 4);
    EXPECT_EQ(params.value("count").toInt(), 3);
    EXPECT_EQ(params.value("curve_1").toString(), QLatin1String("0,0,0.5,0.7,1,1,"));

    // Any other count changes nothing; an empty curve keeps the old one.
    panel->setParams(makeParams({{"count", 2}, {"curve_0", "0,1,1,0,"}}));
    EXPECT_EQ(view->channelMask(), 2);
    view->setChannels(false, false, false, false);
    view->setCurvePoints(0, pts({{0, 0.2}, {1, 0.8}}));
    view->setChannels(true, true, true, true);
    panel->setParams(makeParams({{"count", 1}, {"curve_0", ""}}));
    EXPECT_TRUE(panel->ui.tbLuminosity->isChecked());
    EXPECT_EQ(view->curve(0), pts({{0, 0.2}, {1, 0.8}}));
    // A number without a partner is dropped.
    panel->setParams(makeParams({{"count", 1}, {"curve_0", "0,0,0.5,0.25,1,1,0.5"}}));
    EXPECT_EQ(view->curve(0), pts({{0, 0}, {0.5, 0.25}, {1, 1}}));

    changed.clear();
    QTest::mouseClick(panel->ui.pbReset, Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(view->curve(i), pts({{0, 0}, {1, 1}}));
}

TEST_F(TonePanels, EditedCurvesAndLevelsReachThePixels) {
    // A curve drawn with the mouse gives the action the tables of its points.
    std::unique_ptr<QWidget> widget = makePanel("Curves");
    auto* curves = qobject_cast<DlgConvertCurves*>(widget.get());
    ASSERT_NE(curves, nullptr);
    CurvesView* view = curves->ui.widget;
    view->resize(200, 200);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, pixel(0.5, 0.75));
    const ActionParams params = curves->getParams();
    EXPECT_EQ(params.value("curve_0").toString(), QLatin1String("0,0,0.5,0.75,1,1,"));
    QVector<CurvePoints> parsed;
    ASSERT_TRUE(curvesFromParams(params, &parsed));
    uint8_t fromPanel[768], expected[768];
    curvesBuildTables(fromPanel, parsed);
    curvesBuildTables(expected, {pts({{0, 0}, {0.5, 0.75}, {1, 1}})});
    EXPECT_EQ(0, memcmp(fromPanel, expected, sizeof expected));

    paintsupport::Canvas picture(kPixRgb, 4, 2, 128, 64, 200);
    ASSERT_TRUE(prototype("Curves")->apply(QString(), &picture.bm, params, nullptr));
    EXPECT_EQ(picture.at(3, 1), uint32_t(expected[128]) << 24 | uint32_t(expected[256 + 64]) << 16 |
                                    uint32_t(expected[512 + 200]) << 8 | 255u);
    EXPECT_GT(expected[128], 170);

    // Levels: the red black point 100 and white point 200 stretch red only.
    std::unique_ptr<QWidget> levelsWidget = makePanel("Levels");
    auto* levels = qobject_cast<DlgConvertLevels*>(levelsWidget.get());
    ASSERT_NE(levels, nullptr);
    levels->ui.cbType->setCurrentIndex(3);
    levels->ui.sbLow->setValue(100);
    levels->ui.sbHigh->setValue(200);
    paintsupport::Canvas tones(kPixRgb, 2, 1, 150, 150, 150);
    ASSERT_TRUE(prototype("Levels")->apply(QString(), &tones.bm, levels->getParams(), nullptr));
    const uint32_t p = tones.at(0, 0);
    EXPECT_NEAR(int(p >> 24), 127, 1);
    EXPECT_EQ(p & 0x00ffffffu, 0x9696ffu);
}

}  // namespace
