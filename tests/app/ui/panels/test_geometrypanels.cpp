// The Resize and Canvas resize panels, made through their prototypes as the
// action list makes them, and what their parameters do to a picture.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "app/actions/bitmap.h"
#include "app/ui/panels/geometrypanels.h"
#include "app/ui/window/smallwidgets.h"
#include "lib/core/bitmap.h"
#include "panel_fixture.h"

namespace {

// Drives the two panels in two ways, by choosing, clicking and typing in their widgets and by
// setParams, and compares the outcome with what getParams then reports, what the widgets hold and
// which size boxes are on show. Parameters are compared as describe() text, which carries name,
// type, value and order, so an int that turns into a double fails as surely as a wrong number. The
// tests build fresh panels for their cases, so no case leans on an earlier one. The last test
// hands the panels' own parameters to the actions and measures the resulting picture.
class GeometryPanels : public PanelTest {};

// shownSizeBoxes joins names in this order, so the expected strings must follow it too: width
// before height, as in "sbWInt,sbHInt". A size box missing from this list would go unnoticed by
// the visibility tests.
const char* const kSizeBoxes[] = {"sbWInt", "sbHInt", "sbWIntP", "sbHIntP", "sbWDbl", "sbHDbl",
                                  "sbSInt", "sbSIntP", "sbSDbl", "sbISize"};

// The size boxes a user of panel would see, joined by ','.
std::string shownSizeBoxes(QWidget* panel) {
    // The panels here are not put on screen, so isVisible() would be false for each box.
    // isVisibleTo(panel) asks instead whether the box would appear if the panel were shown, and
    // takes hidden parents in between into account. A name that the panel lacks is passed over,
    // which lets one list serve both panels.
    std::string out;
    for (const char* name : kSizeBoxes) {
        QWidget* w = panel->findChild<QWidget*>(QLatin1String(name));
        if (w && w->isVisibleTo(panel)) out += std::string(out.empty() ? "" : ",") + name;
    }
    return out;
}

// Picks an entry by its text, so the tests do not depend on the order of the entries. findText
// gives -1 for an unknown text; the assertion then leaves this helper but not the test that called
// it, which goes on with the old choice. Choosing the entry that is already current emits no index
// change, so the panel's handlers do not run for it.
void selectText(QComboBox* combo, const char* text) {
    const int i = combo->findText(QLatin1String(text));
    ASSERT_GE(i, 0) << text;
    combo->setCurrentIndex(i);
}

// Covers the state straight after construction, before a user or a restore has touched anything:
// the lists, the default choices and the parameters these give.
TEST_F(GeometryPanels, BothPrototypesMakeTheirPanelsWithTheAppendedLists) {
    std::unique_ptr<QWidget> resize = makePanel("Resize");
    std::unique_ptr<QWidget> canvas = makePanel("Canvas resize");
    // Both pointers are dereferenced below, so a prototype that yields no panel has to end the
    // test here.
    ASSERT_TRUE(resize && canvas);
    // makePanel returns a plain QWidget; the meta object gives the real class and so proves that
    // the two names lead to two different panels.
    EXPECT_STREQ(resize->metaObject()->className(), "DlgConvertResize");
    EXPECT_STREQ(canvas->metaObject()->className(), "DlgConvertCanvas");
    for (QWidget* panel : {resize.get(), canvas.get()}) {
        // The entries from 6 to 18 run from 160x120 to 2560x1600 and those from 19 to 24 from 25%
        // to 400%. With a count of 25, index 24 is the last entry, so checking both ends of each
        // run catches an entry that was added, dropped or moved across the seam.
        auto* presets = child<QComboBox>(panel, "cbPreset");
        ASSERT_EQ(presets->count(), 25);
        EXPECT_EQ(presets->itemText(6), QLatin1String("160x120"));
        EXPECT_EQ(presets->itemText(18), QLatin1String("2560x1600"));
        EXPECT_EQ(presets->itemText(19), QLatin1String("25%"));
        EXPECT_EQ(presets->itemText(24), QLatin1String("400%"));
    }
    auto* resample = child<QComboBox>(resize.get(), "cbResample");
    ASSERT_EQ(resample->count(), 11);
    EXPECT_EQ(resample->itemText(2), QLatin1String("Hermite"));
    EXPECT_EQ(resample->itemText(10), QLatin1String("Lanczos2"));
    // This is the choice that appears as resample=int:7 in the parameters below; moving entries in
    // the list would change what saved parameters mean.
    EXPECT_EQ(resample->currentText(), QLatin1String("Lanczos"));
    auto* corners = child<QComboBox>(canvas.get(), "cbPixel");
    ASSERT_EQ(corners->count(), 4);
    EXPECT_EQ(corners->itemText(3), QLatin1String("Bottom-Right"));
    EXPECT_EQ(child<MyColorButton>(canvas.get(), "cpColor")->currentColor(), QColor(Qt::white));

    const ProcessBase* p = prototype("Resize");
    // Resize reports one width and one height, whose type follows the unit: int for pixels, double
    // otherwise. Canvas resize below reports three pairs side by side, width/height,
    // width2/height2 and width3/height3, whatever the unit. The trailing space belongs to the
    // describe() format.
    EXPECT_EQ(describe(p->getParams(resize.get())),
              "mode=int:0 width=int:800 height=int:600 unit=int:0 ratio=bool:true orientation=bool:false "
              "enlarge=int:0 resample=int:7 gamma_correct=bool:false ");
    EXPECT_EQ(describe(prototype("Canvas resize")->getParams(canvas.get())),
              "mode=int:0 width=int:800 height=int:600 width2=double:100 height2=double:100 width3=double:1 "
              "height3=double:1 unit=int:0 relative=bool:false ratio=bool:true orientation=bool:false "
              "color=QColor:#ffffffff colorFlag=bool:false colorAt=int:0 alpha=int:255 position=int:0 ");
}

TEST_F(GeometryPanels, ResizeRestoresWhatItReportsInEveryModeAndUnit) {
    // The cases go through modes 0 to 6 and units 0 to 4. The literals must have the type the
    // panel reports, so unit 0 takes 1024 while the others take 25.0 or 0.0. Modes 1 and 2 work
    // with one side and report a height of 0. In mode 3 the number that counts is "sizeM", and the
    // width is the 1024 that a new panel holds in its pixel box for a single side.
    const ActionParams cases[] = {
        makeParams({{"mode", 0}, {"width", 1024}, {"height", 768}, {"unit", 0}, {"ratio", false},
                    {"orientation", true}, {"enlarge", 1}, {"resample", 3}, {"gamma_correct", true}}),
        makeParams({{"mode", 4}, {"width", 50.5}, {"height", 25.0}, {"unit", 1}, {"ratio", false},
                    {"orientation", false}, {"enlarge", 2}, {"resample", 0}, {"gamma_correct", false}}),
        makeParams({{"mode", 1}, {"width", 1024}, {"height", 0}, {"unit", 0}, {"ratio", true},
                    {"orientation", false}, {"enlarge", 0}, {"resample", 7}, {"gamma_correct", false}}),
        makeParams({{"mode", 2}, {"width", 12.5}, {"height", 0.0}, {"unit", 3}, {"ratio", true},
                    {"orientation", false}, {"enlarge", 0}, {"resample", 10}, {"gamma_correct", false}}),
        makeParams({{"mode", 3}, {"width", 1024}, {"height", 0}, {"sizeM", 2.5}, {"unit", 0}, {"ratio", true},
                    {"orientation", false}, {"enlarge", 1}, {"resample", 7}, {"gamma_correct", true}}),
        makeParams({{"mode", 5}, {"width", 4.0}, {"height", 6.0}, {"unit", 2}, {"ratio", true},
                    {"orientation", false}, {"enlarge", 0}, {"resample", 1}, {"gamma_correct", false}}),
        makeParams({{"mode", 6}, {"width", 100.0}, {"height", 250.0}, {"unit", 4}, {"ratio", true},
                    {"orientation", true}, {"enlarge", 0}, {"resample", 7}, {"gamma_correct", false}}),
    };
    const ProcessBase* p = prototype("Resize");
    for (const ActionParams& params : cases) {
        SCOPED_TRACE(describe(params));
        // A panel left over from the case before could pass with a value that setParams forgot to
        // set; a new one cannot.
        std::unique_ptr<QWidget> panel = makePanel("Resize");
        QSignalSpy changed(panel.get(), SIGNAL(settingsChanged()));
        p->setParams(panel.get(), params);
        EXPECT_EQ(describe(p->getParams(panel.get())), describe(params));
        // A restore is no preset.
        EXPECT_EQ(child<QComboBox>(panel.get(), "cbPreset")->currentIndex(), 0);
    }
}

// The constructor has to do the first round of hiding itself, since no combo box has changed yet
// and no handler has run.
TEST_F(GeometryPanels, NewPanelsShowOnlyTheBoxesOfTheirUnit) {
    std::unique_ptr<QWidget> resize = makePanel("Resize");
    EXPECT_EQ(shownSizeBoxes(resize.get()), "sbWInt,sbHInt");
    // shownSizeBoxes looks at the boxes alone, so a label left standing without its box has to be
    // checked for separately.
    EXPECT_FALSE(child<QLabel>(resize.get(), "lSize")->isVisibleTo(resize.get()));
    EXPECT_FALSE(child<QLabel>(resize.get(), "lISize")->isVisibleTo(resize.get()));
    std::unique_ptr<QWidget> canvas = makePanel("Canvas resize");
    EXPECT_EQ(shownSizeBoxes(canvas.get()), "sbWInt,sbHInt");
}

TEST_F(GeometryPanels, ResizeShowsTheBoxesOfItsModeAndUnit) {
    // The mode picks the sides and the unit picks the kind of box. Fit and Fill take W and H,
    // Width and Height one of these, and the longest or shortest side takes S; pixels end in Int,
    // percent in IntP, and inches, cm and mm share Dbl. So "Longest side" with "inches" gives sbS
    // + Dbl = sbSDbl. Mpixels has one box, sbISize, whatever the unit.
    const struct {
        const char* mode;
        const char* unit;
        const char* shown;
    } cases[] = {
        {"Fit", "pixels", "sbWInt,sbHInt"},
        {"Fill", "percent", "sbWIntP,sbHIntP"},
        {"Fit", "cm", "sbWDbl,sbHDbl"},
        {"Longest side", "pixels", "sbSInt"},
        {"Shortest side", "percent", "sbSIntP"},
        {"Longest side", "inches", "sbSDbl"},
        {"Mpixels", "pixels", "sbISize"},
        {"Mpixels", "mm", "sbISize"},
        {"Width", "percent", "sbWIntP"},
        {"Height", "mm", "sbHDbl"},
        {"Height", "pixels", "sbHInt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.unit);
        std::unique_ptr<QWidget> panel = makePanel("Resize");
        // Both orders of choosing end the same.
        selectText(child<QComboBox>(panel.get(), "cbMode"), c.mode);
        selectText(child<QComboBox>(panel.get(), "cbUnit"), c.unit);
        EXPECT_EQ(shownSizeBoxes(panel.get()), c.shown);
        // The handler of either combo box must take the other one's current choice into account.
        // If one of them looked at its own value alone, one of the two orders would leave the
        // wrong boxes on show.
        std::unique_ptr<QWidget> other = makePanel("Resize");
        selectText(child<QComboBox>(other.get(), "cbUnit"), c.unit);
        selectText(child<QComboBox>(other.get(), "cbMode"), c.mode);
        EXPECT_EQ(shownSizeBoxes(other.get()), c.shown);
        // A number of megapixels has no unit to choose, so the unit box goes away with it.
        const bool mpixels = std::string(c.mode) == "Mpixels";
        EXPECT_EQ(child<QComboBox>(panel.get(), "cbUnit")->isVisibleTo(panel.get()), !mpixels);
        // A preset fills a width and a height, and a ratio ties two sides together, so neither has
        // a use in a mode with one side or with megapixels.
        const bool twoSides = std::string(c.mode) == "Fit" || std::string(c.mode) == "Fill";
        EXPECT_EQ(child<QComboBox>(panel.get(), "cbPreset")->isEnabled(), twoSides);
        EXPECT_EQ(child<QCheckBox>(panel.get(), "cbRatio")->isVisibleTo(panel.get()), twoSides);
    }
}

TEST_F(GeometryPanels, ResizeRestoresASingleSideAndMegapixels) {
    const ProcessBase* p = prototype("Resize");
    std::unique_ptr<QWidget> panel = makePanel("Resize");
    // In a mode with one side the number travels as "width", and the unit decides which box
    // receives it: unit 1 sends 50.0 to sbSIntP.
    p->setParams(panel.get(), makeParams({{"mode", 2}, {"unit", 1}, {"width", 50.0}, {"height", 0.0}, {"ratio", true},
                                          {"orientation", false}, {"enlarge", 0}, {"resample", 7},
                                          {"gamma_correct", false}}));
    EXPECT_EQ(child<QComboBox>(panel.get(), "cbMode")->currentText(), QLatin1String("Shortest side"));
    EXPECT_EQ(shownSizeBoxes(panel.get()), "sbSIntP");
    EXPECT_EQ(child<QDoubleSpinBox>(panel.get(), "sbSIntP")->value(), 50.0);
    // The pixel box keeps the 1024 it started with; a restore in percent must not spill into the
    // boxes of the other units.
    EXPECT_EQ(child<QSpinBox>(panel.get(), "sbSInt")->value(), 1024);

    // No "sizeM": the megapixel box reads 0 and stops at its minimum.
    std::unique_ptr<QWidget> mp = makePanel("Resize");
    p->setParams(mp.get(), makeParams({{"mode", 3}, {"unit", 0}, {"width", 0}, {"height", 0}, {"ratio", true},
                                       {"orientation", false}, {"enlarge", 0}, {"resample", 7},
                                       {"gamma_correct", false}}));
    EXPECT_EQ(child<QDoubleSpinBox>(mp.get(), "sbISize")->value(), 0.01);
    EXPECT_FALSE(child<QComboBox>(mp.get(), "cbUnit")->isVisibleTo(mp.get()));
    // The 56 characters are 11 for the mode, 15 for the width, 13 for the height and 17 for sizeM,
    // spaces between them included. An edit of the expected text has to change this number too.
    // The width went in as 0 and comes out as 1024, which shows that in mode 3 it is read from a
    // box the restore did not fill.
    EXPECT_EQ(describe(p->getParams(mp.get())).substr(0, 56),
              "mode=int:3 width=int:1024 height=int:0 sizeM=double:0.01");
}

// Under a kept ratio one percentage settles both sides, so the height box and its label are greyed
// out while the unit is percent and the ratio is ticked, and either change must bring them up to
// date.
TEST_F(GeometryPanels, KeepRatioWithPercentLeavesOnlyTheWidthPercentage) {
    std::unique_ptr<QWidget> panel = makePanel("Resize");
    auto* ratio = child<QCheckBox>(panel.get(), "cbRatio");
    auto* heightPercent = child<QDoubleSpinBox>(panel.get(), "sbHIntP");
    auto* heightLabel = child<QLabel>(panel.get(), "lHeight");
    selectText(child<QComboBox>(panel.get(), "cbUnit"), "percent");
    ASSERT_TRUE(ratio->isChecked());
    EXPECT_FALSE(heightPercent->isEnabled());
    EXPECT_FALSE(heightLabel->isEnabled());
    // click() goes the way of a user and emits clicked(), which setChecked() would not; the panel
    // has to react whichever signal it listens to.
    ratio->click();
    EXPECT_TRUE(heightPercent->isEnabled());
    EXPECT_TRUE(heightLabel->isEnabled());
    ratio->click();
    EXPECT_FALSE(heightPercent->isEnabled());
    // Back in pixels the height label is a live label again.
    selectText(child<QComboBox>(panel.get(), "cbUnit"), "pixels");
    // After two clicks the ratio is ticked again, so it is the change of unit alone that frees the
    // label here.
    EXPECT_TRUE(heightLabel->isEnabled());
}

TEST_F(GeometryPanels, PresetsFillUnitAndSizeUntilTheUserEditsOne) {
    // pairName gives the two boxes that must receive pair, and unit is the expected index in
    // cbUnit: 0 for pixels, 1 for percent, 2 for inches. "Original size" is thus 100 by 100
    // percent, and the 5x7 inches photo puts 5 and 7 into the Dbl boxes.
    const struct {
        const char* preset;
        int unit;
        const char* pairName[2];
        double pair[2];
    } cases[] = {
        {"Original size", 1, {"sbWIntP", "sbHIntP"}, {100, 100}},
        {"Photo 5x7 inches (13x18 cm)", 2, {"sbWDbl", "sbHDbl"}, {5, 7}},
        {"Photo 8x10 inches (20x25 cm)", 2, {"sbWDbl", "sbHDbl"}, {8, 10}},
        {"1920x1200", 0, {"sbWInt", "sbHInt"}, {1920, 1200}},
        {"160x120", 0, {"sbWInt", "sbHInt"}, {160, 120}},
        {"50%", 1, {"sbWIntP", "sbHIntP"}, {50, 50}},
        {"400%", 1, {"sbWIntP", "sbHIntP"}, {400, 400}},
    };
    for (const char* action : {"Resize", "Canvas resize"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(action) + " " + c.preset);
            std::unique_ptr<QWidget> panel = makePanel(action);
            auto* presets = child<QComboBox>(panel.get(), "cbPreset");
            // Ticked beforehand so that the preset has something to undo: its numbers are absolute
            // sizes and would mean an added amount if the box stayed ticked.
            if (std::string(action) == "Canvas resize") child<QCheckBox>(panel.get(), "cbRelative")->click();
            selectText(presets, c.preset);
            // Filling the boxes changes their values just as typing does, yet it must not throw
            // the preset back to index 0; the panel has to tell its own changes from the user's.
            EXPECT_EQ(presets->currentText(), QLatin1String(c.preset));
            EXPECT_EQ(child<QComboBox>(panel.get(), "cbUnit")->currentIndex(), c.unit);
            for (int i = 0; i < 2; ++i) {
                // The pair is made of QSpinBox or QDoubleSpinBox, and their common base class has
                // no value(). Reading the "value" property works for both and lets one loop check
                // them.
                auto* box = child<QAbstractSpinBox>(panel.get(), c.pairName[i]);
                EXPECT_EQ(box->property("value").toDouble(), c.pair[i]) << c.pairName[i];
                EXPECT_TRUE(box->isVisibleTo(panel.get())) << c.pairName[i];
            }
            if (std::string(action) == "Canvas resize") {
                EXPECT_FALSE(child<QCheckBox>(panel.get(), "cbRelative")->isChecked());
            }
            // A percentage typed by hand keeps the preset; a pixel size does not.
            typeInto(child<QDoubleSpinBox>(panel.get(), "sbWIntP"), "60");
            EXPECT_EQ(presets->currentText(), QLatin1String(c.preset));
            // This holds for percentage presets as well: after "400%" the pixel box is hidden, and
            // a number typed there still drops the preset.
            typeInto(child<QSpinBox>(panel.get(), "sbWInt"), "333");
            EXPECT_EQ(presets->currentIndex(), 0);
        }
    }
}

TEST_F(GeometryPanels, CanvasRestoresWhatItReports) {
    // Since the canvas reports its three pairs together, the pairs outside the current unit must
    // survive too: the first case has unit 0 and still expects 150.0 and 4.0 back. In the second,
    // -50 is a valid width because "relative" is set. With an absolute minimum of 0 the spin box
    // would clamp it, so the restore must widen the range before it sets the number.
    const ActionParams cases[] = {
        makeParams({{"mode", 0}, {"width", 1000}, {"height", 700}, {"width2", 150.0}, {"height2", 120.0},
                    {"width3", 4.0}, {"height3", 6.0}, {"unit", 0}, {"relative", false}, {"ratio", false},
                    {"orientation", true}, {"color", QColor(10, 20, 30)}, {"colorFlag", false}, {"colorAt", 0},
                    {"alpha", 128}, {"position", 4}}),
        makeParams({{"mode", 0}, {"width", -50}, {"height", 20}, {"width2", 100.0}, {"height2", 100.0},
                    {"width3", 1.0}, {"height3", 1.0}, {"unit", 0}, {"relative", true}, {"ratio", true},
                    {"orientation", false}, {"color", QColor(255, 0, 0)}, {"colorFlag", true}, {"colorAt", 3},
                    {"alpha", 255}, {"position", 8}}),
        makeParams({{"mode", 2}, {"width", 800}, {"height", 600}, {"width2", 100.0}, {"height2", 100.0},
                    {"width3", -2.5}, {"height3", 3.5}, {"unit", 3}, {"relative", true}, {"ratio", true},
                    {"orientation", false}, {"color", QColor(0, 0, 255)}, {"colorFlag", false}, {"colorAt", 0},
                    {"alpha", 0}, {"position", 0}}),
    };
    const ProcessBase* p = prototype("Canvas resize");
    for (const ActionParams& params : cases) {
        SCOPED_TRACE(describe(params));
        std::unique_ptr<QWidget> panel = makePanel("Canvas resize");
        p->setParams(panel.get(), params);
        EXPECT_EQ(describe(p->getParams(panel.get())), describe(params));
    }
}

TEST_F(GeometryPanels, CanvasRestoreForcesAnOpaqueColourAndDefaultsTheFill) {
    const ProcessBase* p = prototype("Canvas resize");
    std::unique_ptr<QWidget> panel = makePanel("Canvas resize");
    // A new panel may already stand on the background colour, so the other choice is made first;
    // otherwise the check of rbColor could pass without the restore doing anything.
    child<QRadioButton>(panel.get(), "rbPixel")->click();
    // No "colorFlag": the background colour, and "colorAt" is not read.
    p->setParams(panel.get(), makeParams({{"mode", 0}, {"unit", 0}, {"width", 10}, {"height", 10}, {"width2", 1.0},
                                          {"height2", 1.0}, {"width3", 1.0}, {"height3", 1.0}, {"relative", false},
                                          {"ratio", true}, {"orientation", false},
                                          {"color", QColor(1, 2, 3, 4)}, {"alpha", 9}, {"position", 1}}));
    EXPECT_TRUE(child<QRadioButton>(panel.get(), "rbColor")->isChecked());
    // The colour arrives with an alpha of 4 and must leave with 255. The opacity travels apart
    // from it under "alpha", and that 9 must not get into the colour either.
    EXPECT_EQ(child<MyColorButton>(panel.get(), "cpColor")->currentColor(), QColor(1, 2, 3, 255));
}

// The boxes hold two sets of numbers, one for absolute sizes and one for amounts to add, and
// cbRelative swaps them. The current numbers have to be put aside before the minimum goes back to
// 0, or -50 would be clamped and lost; on the way in the minimum must drop before -50 is set
// again.
TEST_F(GeometryPanels, CanvasRelativeAndAbsoluteSizesKeepTheirOwnNumbers) {
    std::unique_ptr<QWidget> panel = makePanel("Canvas resize");
    auto* relative = child<QCheckBox>(panel.get(), "cbRelative");
    auto* width = child<QSpinBox>(panel.get(), "sbWInt");
    auto* height = child<QSpinBox>(panel.get(), "sbHInt");
    auto* percent = child<QDoubleSpinBox>(panel.get(), "sbWIntP");
    relative->click();
    EXPECT_EQ(width->value(), 0);
    EXPECT_EQ(height->value(), 0);
    EXPECT_EQ(width->minimum(), -99999);
    // A percentage keeps its floor of 0 in relative mode; the negative range belongs to the boxes
    // that hold lengths.
    EXPECT_EQ(percent->minimum(), 0);
    typeInto(width, "-50");
    EXPECT_EQ(width->value(), -50);
    relative->click();
    EXPECT_EQ(width->value(), 800);
    EXPECT_EQ(height->value(), 600);
    EXPECT_EQ(width->minimum(), 0);
    relative->click();
    EXPECT_EQ(width->value(), -50);

    // Print units: the range follows the unit on show.
    selectText(child<QComboBox>(panel.get(), "cbUnit"), "inches");
    // Three clicks leave "relative" ticked, so the Dbl boxes must allow negative amounts once they
    // come on show, although they were hidden when the box was clicked.
    EXPECT_EQ(child<QDoubleSpinBox>(panel.get(), "sbWDbl")->minimum(), -99999.0);
}

TEST_F(GeometryPanels, CanvasSquareModesHideTheSizeBlockButKeepItsValues) {
    std::unique_ptr<QWidget> panel = makePanel("Canvas resize");
    // Typed before the mode changes and different from the initial 800, so a reset to the defaults
    // could not pass for a kept value.
    typeInto(child<QSpinBox>(panel.get(), "sbWInt"), "640");
    auto* mode = child<QComboBox>(panel.get(), "cbMode");
    selectText(mode, "Square - Longest side");
    EXPECT_FALSE(child<QWidget>(panel.get(), "wSize")->isVisibleTo(panel.get()));
    EXPECT_FALSE(child<QCheckBox>(panel.get(), "cbRatio")->isVisibleTo(panel.get()));
    EXPECT_FALSE(child<QCheckBox>(panel.get(), "cbOrient")->isVisibleTo(panel.get()));
    EXPECT_FALSE(child<QComboBox>(panel.get(), "cbPreset")->isEnabled());
    EXPECT_EQ(child<QSpinBox>(panel.get(), "sbWInt")->value(), 640);
    selectText(mode, "Normal");
    EXPECT_TRUE(child<QWidget>(panel.get(), "wSize")->isVisibleTo(panel.get()));
    EXPECT_TRUE(child<QComboBox>(panel.get(), "cbPreset")->isEnabled());
    // The unit must still steer the boxes after the block has been hidden and shown again.
    // isVisibleTo counts hidden parents, so a block that stayed hidden would give an empty list.
    selectText(child<QComboBox>(panel.get(), "cbUnit"), "percent");
    EXPECT_EQ(shownSizeBoxes(panel.get()), "sbWIntP,sbHIntP");
}

TEST_F(GeometryPanels, UserEditsReportAChange) {
    // Several of these boxes are hidden in a new panel, such as sbSInt or sbHDbl; they must be
    // connected as well, because a change of mode or unit brings them forward.
    const struct {
        const char* action;
        const char* widget;
    } cases[] = {
        {"Resize", "sbWInt"},   {"Resize", "sbHIntP"},        {"Resize", "sbSInt"},    {"Resize", "sbWDbl"},
        {"Resize", "sbSIntP"},  {"Resize", "sbSDbl"},
        {"Resize", "sbISize"},  {"Resize", "cbRatio"},        {"Resize", "cbOrient"},  {"Resize", "cbGammaCorrect"},
        {"Resize", "cbMode"},   {"Resize", "cbUnit"},         {"Resize", "cbEnlarge"}, {"Resize", "cbResample"},
        {"Canvas resize", "sbWInt"},  {"Canvas resize", "sbHDbl"},   {"Canvas resize", "sbWIntP"},
        {"Canvas resize", "cbRatio"}, {"Canvas resize", "cbOrient"}, {"Canvas resize", "cbMode"},
        {"Canvas resize", "cbUnit"},  {"Canvas resize", "cbPosition"}, {"Canvas resize", "cbPixel"},
        {"Canvas resize", "sbAlpha"}, {"Canvas resize", "rbPixel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.widget);
        std::unique_ptr<QWidget> panel = makePanel(c.action);
        // The signal is named by text because the panel is held as a QWidget, whose class does not
        // declare settingsChanged(). The spy starts after construction, so signals from building
        // the panel are not counted.
        QSignalSpy changed(panel.get(), SIGNAL(settingsChanged()));
        QWidget* w = child<QWidget>(panel.get(), c.widget);
        ASSERT_NE(w, nullptr);
        // The widget's class decides what counts as a user edit: typing into a spin box, moving a
        // combo box one entry on, clicking a button. The step needs a next entry to exist, as with
        // cbResample, which starts at 7 of 0 to 10.
        if (auto* box = qobject_cast<QAbstractSpinBox*>(w))
            typeInto(box, "2");
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setCurrentIndex(combo->currentIndex() + 1);
        else
            qobject_cast<QAbstractButton*>(w)->click();
        // One edit can make the panel adjust further widgets and report again, so the test asks
        // for at least one signal and not for an exact number.
        EXPECT_GE(changed.count(), 1);
    }
}

// The panel's numbers through the action, on a picture of width x height.
QSize appliedSize(const ProcessBase* p, const ActionParams& params, int width, int height) {
    // The action works on the record in place, so the size is read from the same picture
    // afterwards. These checks are EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value.
    Bitmap picture;
    EXPECT_TRUE(picture.allocateNew(width, height, kPixRgb));
    ApplyContext context;
    EXPECT_TRUE(p->apply(QString(), picture.record(), params, &context));
    return QSize(picture.record()->width, picture.record()->height);
}

TEST_F(GeometryPanels, ThePanelsNumbersGiveTheSizeTheActionMakes) {
    const ProcessBase* resize = prototype("Resize");
    std::unique_ptr<QWidget> panel = makePanel("Resize");
    // 50 percent of 64x48 is 32x24. The preset also leaves the unit on percent, which is why
    // pixels must be chosen below before sbSInt is the box that counts.
    selectText(child<QComboBox>(panel.get(), "cbPreset"), "50%");
    EXPECT_EQ(appliedSize(resize, resize->getParams(panel.get()), 64, 48), QSize(32, 24));
    selectText(child<QComboBox>(panel.get(), "cbMode"), "Longest side");
    selectText(child<QComboBox>(panel.get(), "cbUnit"), "pixels");
    typeInto(child<QSpinBox>(panel.get(), "sbSInt"), "40");
    // The longest side goes from 64 to 40, a factor of 0.625, and 48 * 0.625 = 30.
    EXPECT_EQ(appliedSize(resize, resize->getParams(panel.get()), 64, 48), QSize(40, 30));

    const ProcessBase* canvas = prototype("Canvas resize");
    std::unique_ptr<QWidget> canvasPanel = makePanel("Canvas resize");
    // This has to come before the typing: the click swaps the absolute numbers for the relative
    // ones and lowers the minimum, without which -8 could not be entered. The result is 64 + 10 =
    // 74 by 48 - 8 = 40.
    child<QCheckBox>(canvasPanel.get(), "cbRelative")->click();
    typeInto(child<QSpinBox>(canvasPanel.get(), "sbWInt"), "10");
    typeInto(child<QSpinBox>(canvasPanel.get(), "sbHInt"), "-8");
    EXPECT_EQ(appliedSize(canvas, canvas->getParams(canvasPanel.get()), 64, 48), QSize(74, 40));
}

}  // namespace
