// The geometry panels besides the size panels, and the colour-depth panel,
// made through their prototypes as the action list makes them.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include "app/ui/panels/transformpanels.h"
#include "app/ui/window/smallwidgets.h"
#include "panel_fixture.h"

namespace {

// The suite adds nothing to PanelTest; it only gives these tests a name of their own. A test names
// an action, gets a panel from that action's prototype, writes to it with setParams or by working
// its widgets, and reads it back with getParams. Most comparisons are made on text that carries
// key, type and value, so a number that returns with another type fails too. Panels are made fresh
// inside each test. The one state that outlives a test is the static menu hook of
// DlgConvertRotate, which the rotate test must put back.
class TransformPanels : public PanelTest {};

// Each row is a complete parameter set, so nothing is left to a default. Actions whose method
// changes which fields matter get several rows, one for each branch tried. The unsigned values of
// "edges" and "direction" match the type the panel reports; a plain 9 would describe as int rather
// than uint.
TEST_F(TransformPanels, EachPanelRestoresWhatItReports) {
    const struct {
        const char* action;
        const char* panelClass;
        ActionParams params;
    } cases[] = {
        {"Crop", "DlgConvertCrop",
         makeParams({{"method", 0}, {"value_1", 5}, {"value_2", 6}, {"value_3", 70}, {"value_4", 80}})},
        {"Crop", "DlgConvertCrop",
         makeParams({{"method", 1}, {"value_1", 10}, {"value_2", 20}, {"value_3", 30}, {"value_4", 40}})},
        {"Automatic crop", "DlgConvertAutoCrop",
         makeParams({{"method", 0}, {"position", 2}, {"color", QColor(1, 2, 3)}, {"tolerance", 40}, {"mode", 1},
                     {"edges", 9u}, {"direction", 2u}})},
        {"Rotate", "DlgConvertRotate",
         makeParams({{"byexif", false}, {"angle", -37.5}, {"smooth", true}, {"crop", true},
                     {"color", QColor(10, 20, 30, 40)}, {"orient", 2}})},
        {"Rotate", "DlgConvertRotate",
         makeParams({{"byexif", true}, {"angle", 90.0}, {"smooth", false}, {"crop", false},
                     {"color", QColor(255, 255, 255)}, {"orient", 0}})},
        {"Aspect Pad", "DlgConvertAspectPad",
         makeParams({{"mode", 1}, {"color", QColor(9, 8, 7)}, {"ratio", 1.5}})},
        {"Automatic deskew", "DlgConvertAutoDeskew", makeParams({{"color", QColor(0, 128, 0)}, {"smooth", true}})},
        {"Offset", "DlgConvertOffset",
         makeParams({{"vert", -6000}, {"horz", 123}, {"color", QColor(5, 5, 5)}, {"method", 1}})},
        {"Offset", "DlgConvertOffset",
         makeParams({{"vert", 0}, {"horz", 0}, {"color", QColor(0, 0, 0)}, {"method", 2}})},
        {"Set DPI", "DlgConvertDpi", makeParams({{"x", 300}, {"y", 150}, {"keep", true}})},
        {"Mirror", "DlgConvertMirror", makeParams({{"method", 0}})},
        {"Mirror", "DlgConvertMirror", makeParams({{"method", 1}})},
        {"Symmetry", "DlgConvertSymetry", makeParams({{"method", 3}, {"angle", 45}, {"sides", 6}})},
        {"De-interlace", "DlgConvertDeinterlace", makeParams({{"eliminate", 1}, {"new_fields", 2}})},
        {"De-interlace", "DlgConvertDeinterlace", makeParams({{"eliminate", 0}, {"new_fields", 0}})},
        {"Change color depth", "DlgConvertColors",
         makeParams({{"method", 2}, {"dither", 0}, {"ncompo", 16}, {"alpha", 255}, {"replace_alpha", false},
                     {"back_color", QColor(255, 255, 255)}})},
        {"Change color depth", "DlgConvertColors",
         makeParams({{"method", 1}, {"dither", 5}, {"ncompo", 216}, {"alpha", 255}, {"replace_alpha", true},
                     {"back_color", QColor(1, 2, 3)}})},
        {"Change color depth", "DlgConvertColors",
         makeParams({{"method", 0}, {"dither", 3}, {"ncompo", -1}, {"alpha", 255}, {"replace_alpha", false},
                     {"back_color", QColor(255, 255, 255)}})},
        {"Change color depth", "DlgConvertColors",
         makeParams({{"method", 4}, {"dither", -1}, {"ncompo", -1}, {"alpha", 100}, {"replace_alpha", true},
                     {"back_color", QColor(255, 0, 0)}})},
    };
    for (const auto& c : cases) expectRestores(c.action, c.panelClass, c.params);
}

// The expected text pins the type and the order of the fields as well as the values, and each
// field ends in a space, the last one too. Colours are written alpha first, so #ff000000 is opaque
// black and #ffffffff opaque white.
TEST_F(TransformPanels, NewPanelsReportTheFormsChoices) {
    const struct {
        const char* action;
        const char* params;
    } cases[] = {
        {"Crop", "method=int:1 value_1=int:0 value_2=int:0 value_3=int:0 value_4=int:0 "},
        {"Automatic crop",
         "method=int:1 position=int:0 color=QColor:#ffffffff tolerance=int:0 mode=int:0 edges=uint:15 "
         "direction=uint:3 "},
        {"Offset", "vert=int:0 horz=int:0 color=QColor:#ff000000 method=int:2 "},
        {"Mirror", "method=int:1 "},
        {"De-interlace", "eliminate=int:0 new_fields=int:0 "},
        {"Aspect Pad", "mode=int:0 color=QColor:#ff000000 ratio=double:1 "},  // a square stays
        {"Rotate", "byexif=bool:false angle=double:0 smooth=bool:false crop=bool:false color=QColor:#ffffffff "
                   "orient=int:0 "},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every row that differs,
    // each named by its action.
    for (const auto& c : cases) EXPECT_EQ(startingParams(c.action), c.params) << c.action;
}

// An empty set is not the same as a new panel. A missing "method" reads as 0 and replaces the
// form's own choice: Crop starts at 1 and ends at 0 here, Offset goes from 2 to 0. A change to how
// missing keys are read therefore shows here and not in the test of new panels.
TEST_F(TransformPanels, AnEmptyRestoreLeavesUsablePanels) {
    const struct {
        const char* action;
        const char* params;
    } cases[] = {
        {"Crop", "method=int:0 value_1=int:0 value_2=int:0 value_3=int:0 value_4=int:0 "},
        // "edges" and "direction" default to all on.
        {"Automatic crop",
         "method=int:0 position=int:0 color=QColor:#ffffffff tolerance=int:0 mode=int:0 edges=uint:15 "
         "direction=uint:3 "},
        {"Mirror", "method=int:0 "},
        {"Offset", "vert=int:0 horz=int:0 color=QColor:#ff000000 method=int:0 "},
        {"Change color depth", "method=int:0 dither=int:0 ncompo=int:-1 alpha=int:0 replace_alpha=bool:false "
                               "back_color=QColor:#ffffffff "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(restoreAndRead(c.action, ActionParams()), c.params);
    }
}

TEST_F(TransformPanels, ModeWidgetsEnableTheirOwnBoxes) {
    // A new Crop panel starts with method 1, where the margin boxes are open and the position
    // boxes shut. Clicking rbPosition must swap the two groups, so one box of each group is looked
    // at on either side of the click.
    std::unique_ptr<QWidget> crop = makePanel("Crop");
    EXPECT_FALSE(child<QSpinBox>(crop.get(), "sbX")->isEnabled());
    EXPECT_TRUE(child<QSpinBox>(crop.get(), "sbR")->isEnabled());
    child<QRadioButton>(crop.get(), "rbPosition")->click();
    EXPECT_TRUE(child<QSpinBox>(crop.get(), "sbH")->isEnabled());
    EXPECT_FALSE(child<QSpinBox>(crop.get(), "sbT")->isEnabled());

    // One prototype serves all the Automatic crop panels below. The settings live in the widget
    // passed to each call, so the pointer can be kept while panels come and go.
    const ProcessBase* autoCrop = prototype("Automatic crop");
    std::unique_ptr<QWidget> panel = makePanel("Automatic crop");
    // The 5 in "edges" is binary 0101, two of the four bits that make up the full 15, and it must
    // show as top and left checked with bottom clear. "direction" is left out on purpose, so it
    // takes its default.
    autoCrop->setParams(panel.get(), makeParams({{"method", 0}, {"position", 1}, {"color", QColor(Qt::red)},
                                                 {"tolerance", 3}, {"mode", 1}, {"edges", 5}}));
    EXPECT_TRUE(child<QCheckBox>(panel.get(), "cbTop")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(panel.get(), "cbBottom")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(panel.get(), "cbLeft")->isChecked());
    // Mode 1 shuts the edge boxes without clearing them: cbTop is disabled here although it was
    // just seen to be checked. The direction boxes are the ones open in this mode.
    EXPECT_FALSE(child<QCheckBox>(panel.get(), "cbTop")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(panel.get(), "cbVertical")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(panel.get(), "cbPixel")->isEnabled());
    EXPECT_FALSE(child<MyColorButton>(panel.get(), "cpColor")->isEnabled());
    // A fixed colour, as a new panel starts, leaves the corner list off: only
    // the chosen way of finding the colour can be edited.
    for (const bool viaCorner : {false, true}) {
        SCOPED_TRACE(viaCorner);
        std::unique_ptr<QWidget> fresh = makePanel("Automatic crop");
        // With true, the panel is first moved to method 0, so the restore below has to switch it
        // back. With false, the restore sets what the panel already shows. Qt buttons emit no
        // toggled signal when their state stays the same, so enabling that hangs on that signal
        // alone could go wrong in just one of the two passes.
        if (viaCorner) autoCrop->setParams(fresh.get(), makeParams({{"method", 0}}));
        // The settings come from a second, untouched panel. That temporary lives until the end of
        // the whole statement, so the raw pointer stays valid while getParams reads from it.
        autoCrop->setParams(fresh.get(), autoCrop->getParams(makePanel("Automatic crop").get()));
        EXPECT_FALSE(child<QComboBox>(fresh.get(), "cbPixel")->isEnabled());
        EXPECT_TRUE(child<MyColorButton>(fresh.get(), "cpColor")->isEnabled());
    }

    std::unique_ptr<QWidget> symmetry = makePanel("Symmetry");
    auto* method = child<QComboBox>(symmetry.get(), "cbMethod");
    // Changing the index from code emits currentIndexChanged just as a user's choice does, so the
    // boxes must follow without a restore. Index 3 needs a number of sides, index 1 does not even
    // use the angle.
    method->setCurrentIndex(3);
    EXPECT_TRUE(child<QSpinBox>(symmetry.get(), "sbSides")->isEnabled());
    method->setCurrentIndex(1);
    EXPECT_FALSE(child<QSpinBox>(symmetry.get(), "sbAngle")->isEnabled());
}

// Each mode offers its own dither names, picks one of them and opens its own widgets. The enabled
// column holds one digit per widget in the order given beside it: "0101" means cbColors and
// cbDither are open, cbGrey and sbAlpha shut.
TEST_F(TransformPanels, ColourDepthRebuildsTheDitherListPerMode) {
    const struct {
        const char* button;
        const char* items;
        int selected;
        const char* enabled;  // of cbGrey, cbColors, sbAlpha, cbDither
    } cases[] = {
        {"rbBinary", "None|Pattern|Floyd-Steinberg|HalfTone 45|HalfTone 90", 2, "0001"},
        {"rbGrey", "None|Bayer", 1, "1001"},
        {"rbColors", "None|Bayer|Floyd-Steinberg", 2, "0101"},
        {"rb24B", "", -1, "0000"},
        {"rb32B", "", -1, "0010"},
    };
    // All the rows run on this one panel, so each click starts from the list the row before left
    // behind. Going from rbBinary to rbGrey, five items must shrink to two and the selection must
    // move from 2 to 1; items that were not cleared would show up in the joined text.
    std::unique_ptr<QWidget> panel = makePanel("Change color depth");
    auto* dither = child<QComboBox>(panel.get(), "cbDither");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        child<QRadioButton>(panel.get(), c.button)->click();
        // An empty list joins to an empty string, and an empty QComboBox has index -1, which is
        // what the two rows without dithering expect.
        QStringList items;
        for (int i = 0; i < dither->count(); ++i) items << dither->itemText(i);
        EXPECT_EQ(items.join(QLatin1Char('|')).toStdString(), c.items);
        EXPECT_EQ(dither->currentIndex(), c.selected);
        std::string enabled;
        // The four widgets are not all of one class, so they are fetched as plain QWidget, which
        // is enough for isEnabled. The order of the names must stay that of the digits in the
        // table.
        for (const char* name : {"cbGrey", "cbColors", "sbAlpha", "cbDither"})
            enabled += child<QWidget>(panel.get(), name)->isEnabled() ? '1' : '0';
        EXPECT_EQ(enabled, c.enabled);
    }
    // A dither or count the mode's list lacks joins it, so the preset keeps
    // it; -1 is no dither and no count, as the action reads them.
    const struct {
        int method, dither, ncompo;
        const char* read;
    } kept[] = {
        {2, 5, 16, "dither=int:5 ncompo=int:16"},
        {1, 3, 100, "dither=int:3 ncompo=int:100"},
        {0, -1, -1, "dither=int:0 ncompo=int:-1"},
        {2, -1, -1, "dither=int:0 ncompo=int:256"},
    };
    // A new panel for every row keeps an entry added for one row out of the next row's list. Where
    // no count is given, the answer depends on the method: method 0 reads back -1, while method 2
    // falls back to 256.
    for (const auto& k : kept) {
        SCOPED_TRACE(k.read);
        const std::unique_ptr<QWidget> colours = makePanel("Change color depth");
        prototype("Change color depth")
            ->setParams(colours.get(), makeParams({{"method", k.method}, {"dither", k.dither}, {"ncompo", k.ncompo}}));
        // Only a part of the text is searched for, because the other fields are not under test
        // here. The part spans two keys, so "dither" must come directly before "ncompo" in what
        // the panel reports.
        EXPECT_NE(describe(prototype("Change color depth")->getParams(colours.get())).find(k.read), std::string::npos)
            << describe(prototype("Change color depth")->getParams(colours.get()));
    }
    const std::unique_ptr<QWidget> grey = makePanel("Change color depth");
    prototype("Change color depth")->setParams(grey.get(), makeParams({{"method", 2}, {"dither", 5}, {"ncompo", 16}}));
    // The entry that joined the list must carry the readable name of dither 5, not just its
    // number; reading the parameters back would not notice a blank or wrong label.
    EXPECT_EQ(child<QComboBox>(grey.get(), "cbDither")->currentText(), QStringLiteral("Floyd-Steinberg"));
}

TEST_F(TransformPanels, RotateAngleSliderAndMenu) {
    std::unique_ptr<QWidget> panel = makePanel("Rotate");
    auto* angle = child<QDoubleSpinBox>(panel.get(), "sbAngle");
    auto* slider = child<QSlider>(panel.get(), "hsAngle");
    // The slider holds whole degrees and drops the fraction: 12.7 gives 12, where rounding would
    // give 13. The spin box must still say 12.7 afterwards, so the slider's move may not write its
    // own 12 back into the box.
    typeInto(angle, "12.7");
    EXPECT_EQ(slider->value(), 12);
    EXPECT_DOUBLE_EQ(angle->value(), 12.7);
    prototype("Rotate")->setParams(panel.get(), makeParams({{"byexif", false}, {"angle", -37.5}, {"smooth", false},
                                                            {"crop", false}, {"color", QColor()}, {"orient", 0}}));
    // The fraction is dropped towards zero for negative angles as well: -37.5 becomes -37, where
    // rounding down would give -38.
    EXPECT_EQ(slider->value(), -37);
    slider->setValue(45);
    EXPECT_DOUBLE_EQ(angle->value(), 45.0);

    // Both variables are static so that the lambda below can use them without a capture. Their
    // values outlast the test body, so pick is set before each click and shown is cleared inside
    // the hook.
    static QStringList shown;
    static int pick;
    DlgConvertRotate::execAngleMenu = [](QMenu* menu, const QPoint&) -> QAction* {
        shown.clear();
        for (QAction* a : menu->actions()) shown << a->text();
        return pick < 0 ? nullptr : menu->actions().at(pick);
    };
    // Entry 1 is "90° left", and turns to the left are negative angles, hence -90 in both the box
    // and the slider.
    pick = 1;
    child<QToolButton>(panel.get(), "tbMenu")->click();
    EXPECT_EQ(shown.join(QLatin1Char('|')), QString::fromUtf8("180° left|90° left|0°|90° right|180° right"));
    EXPECT_DOUBLE_EQ(angle->value(), -90.0);
    EXPECT_EQ(slider->value(), -90);
    // With a negative pick the hook returns null. The panel has to cope with that and leave the
    // angle where the last choice put it.
    pick = -1;
    child<QToolButton>(panel.get(), "tbMenu")->click();
    EXPECT_DOUBLE_EQ(angle->value(), -90.0);
    // The hook belongs to the class and not to this panel, so it must open a real menu again;
    // otherwise every Rotate panel made later in the process would get the canned answer.
    DlgConvertRotate::execAngleMenu = [](QMenu* menu, const QPoint& at) { return menu->exec(at); };
}

TEST_F(TransformPanels, OffsetSlidersFollowAndResetButtonsZero) {
    std::unique_ptr<QWidget> panel = makePanel("Offset");
    // The panel is held as a QWidget, which does not declare settingsChanged, so the signal is
    // named with SIGNAL and looked up by text at run time.
    QSignalSpy changed(panel.get(), SIGNAL(settingsChanged()));
    child<QSlider>(panel.get(), "hsHorz")->setValue(-250);
    EXPECT_EQ(child<QSpinBox>(panel.get(), "sbHorz")->value(), -250);
    typeInto(child<QSpinBox>(panel.get(), "sbVert"), "77");
    EXPECT_EQ(child<QSlider>(panel.get(), "hsVert")->value(), 77);
    // Both offsets are away from 0 by now, at -250 and 77, so each reset has something to change.
    // The checks below read the slider of one row and the spin box of the other.
    child<QToolButton>(panel.get(), "tbHorzReset")->click();
    child<QToolButton>(panel.get(), "tbVertReset")->click();
    EXPECT_EQ(child<QSlider>(panel.get(), "hsHorz")->value(), 0);
    EXPECT_EQ(child<QSpinBox>(panel.get(), "sbVert")->value(), 0);
    // There are four edits: a slider move, a typed number and two resets. The count is a lower
    // bound because one edit may emit more than once, for example while digits are typed.
    EXPECT_GE(changed.count(), 4);
}

// The last column says whether at least one signal must come; how many come is not checked. An
// edit has to change something to count, so a radio button row should name one that starts
// unchecked, as Crop's rbPosition does.
TEST_F(TransformPanels, UserEditsReportAChange) {
    const struct {
        const char* action;
        const char* widget;
        bool emits;
    } cases[] = {
        {"Crop", "sbT", true},          {"Crop", "rbPosition", true},      {"Automatic crop", "sbTol", true},
        {"Automatic crop", "cbTop", true}, {"Automatic crop", "rbZealous", true},
        {"Rotate", "sbAngle", true},    {"Rotate", "cbSmooth", true},     {"Rotate", "cbOrient", true},
        {"Rotate", "rbExif", true},     {"Aspect Pad", "sbRatio", true},  {"Aspect Pad", "cbMode", true},
        {"Automatic deskew", "cbSmooth", true}, {"Mirror", "rbVert", true},  {"Symmetry", "cbMethod", true},
        {"Change color depth", "rbGrey", true}, {"Change color depth", "cbReplace", true},
        {"De-interlace", "rbEven", true}, {"De-interlace", "rbDup", true},
        // "Keep print size" changes the picture's size: the preview follows.
        {"Set DPI", "sbX", true},       {"Set DPI", "sbY", true},         {"Set DPI", "cbSize", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.widget);
        std::unique_ptr<QWidget> panel = makePanel(c.action);
        // As the action list does with a panel it adds.
        const ProcessBase* p = prototype(c.action);
        // This restore may itself change widgets, so it comes before the spy is attached;
        // otherwise its signals could pass for those of the user's edit.
        p->setParams(panel.get(), p->getParams(panel.get()));
        QSignalSpy changed(panel.get(), SIGNAL(settingsChanged()));
        QWidget* w = child<QWidget>(panel.get(), c.widget);
        ASSERT_NE(w, nullptr);
        // The kind of widget decides the edit. QAbstractSpinBox covers whole and decimal boxes
        // alike, and a new row for one needs a box that does not already hold 3. A combo box moves
        // to its next entry, and whatever is left must be a button, since the last cast is used
        // without a check.
        if (auto* box = qobject_cast<QAbstractSpinBox*>(w))
            typeInto(box, "3");
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setCurrentIndex(combo->currentIndex() + 1);
        else
            qobject_cast<QAbstractButton*>(w)->click();
        EXPECT_EQ(changed.count() > 0, c.emits);
    }
}

}  // namespace

namespace {
// Crop's boxes hold positions, sizes and margins of a picture: none is
// negative, none beyond the largest picture side the boxes offer.
TEST_F(TransformPanels, CropBoxesTakeOnlyPictureCoordinates) {
    std::unique_ptr<QWidget> panel = makePanel("Crop");
    // The names cover the boxes of both modes. A box has its limits whether or not it is enabled,
    // so there is no need to switch modes to read them.
    for (const char* name : {"sbX", "sbY", "sbW", "sbH", "sbT", "sbB", "sbL", "sbR"}) {
        auto* box = child<QSpinBox>(panel.get(), name);
        ASSERT_NE(box, nullptr);
        // QSpinBox forces a value set from code into its range as well as a typed one, so these
        // two limits also bound what a preset can put into the box.
        EXPECT_EQ(box->minimum(), 0) << name;
        EXPECT_EQ(box->maximum(), 99999) << name;
    }
}
}  // namespace
