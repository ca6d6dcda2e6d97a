// The filter and effect panels, the look panels whose thumbnails a worker
// thread renders, and the film panel's list of look-up tables.
#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QListView>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <atomic>

#include "app/ui/panels/effectpanels.h"
#include "app/ui/panels/effectthumbs.h"
#include "app/ui/window/smallwidgets.h"
#include "panel_fixture.h"

namespace {

// Drives the filter and effect panels from both sides: parameter records go in through setParams
// and come out through getParams, while sliders, buttons and lists are worked directly through the
// form's widgets. Tests that only need the record use makePanel with the action's prototype, and
// those that touch controls by member use makePanelAs. The look panels take their picture from a
// process-wide Qt search prefix, so a SampleFolder has to exist before the panel or thread that
// reads it and has to outlive it. Thumbnails arrive from worker threads, so those tests wait on a
// condition with a time limit, not for a fixed time.
class EffectPanels : public PanelTest {};

// A picture with colour and detail, so that every look has work to do.
QImage samplePicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // Red grows across and green grows down, while the XOR gives blue a fine pattern. The integer
    // division keeps the ramps just below full: at width 240 the last column gives 239 * 255 / 240
    // = 253.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff));
    return image;
}

// Points the sample-picture prefix at a folder holding org.png for the
// life of the object.
class SampleFolder {
public:
    // Qt writes the picture as PNG because of the file suffix. The search path is set for the
    // whole process and replaces whatever the prefix held, so two of these objects must not
    // overlap.
    explicit SampleFolder(const QImage& sample) {
        EXPECT_TRUE(sample.save(dir.filePath(QStringLiteral("org.png"))));
        QDir::setSearchPaths(QStringLiteral("THUMB"), {dir.path()});
    }
    // Copies the file's bytes without decoding them, so the panel meets the original bit depth.
    // Going through a QImage could change it.
    explicit SampleFolder(const QString& file) {
        EXPECT_TRUE(QFile::copy(file, dir.filePath(QStringLiteral("org.png"))));
        QDir::setSearchPaths(QStringLiteral("THUMB"), {dir.path()});
    }
    // An empty list removes the prefix. The destructor body runs before the member folder is
    // deleted, so the prefix never names a folder that is gone, and a later test starts without a
    // sample.
    ~SampleFolder() { QDir::setSearchPaths(QStringLiteral("THUMB"), {}); }

private:
    // Deletes the folder and the picture in it when the object ends.
    QTemporaryDir dir;
};

// True for a model without rows as well, so a caller that needs real thumbnails must check the
// rows separately.
bool allRendered(const ConvertActionModel* model) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (!model->isRendered(row)) return false;
    return true;
}

// Reads the display text of the top-level rows in their order, so comparing the joined result
// checks count, order and wording together.
QStringList rowTexts(const QAbstractItemModel* model) {
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row) texts << model->index(row, 0).data().toString();
    return texts;
}

// Most values here differ from the panel's starting ones, so a key that setParams ignored would
// show up: Crystallize starts with scale 10 and fade off, and is given 33.5 and on. Retro comes
// twice because a power of 0.0 unchecks its vignette group, while 2.5 needs it checked.
TEST_F(EffectPanels, EachPanelRestoresWhatItReports) {
    const struct {
        const char* action;
        const char* panelClass;
        ActionParams params;
    } cases[] = {
        {"Average", "DlgConvertFilter", makeParams({{"size", 5}})},
        {"Median cross", "DlgConvertFilter", makeParams({{"size", 13}})},
        {"Unsharp Mask", "DlgConvertUnsharp", makeParams({{"radius", 12}, {"amount", 2.25}, {"threshold", 0.07}})},
        {"Add noise", "DlgConvertNoise", makeParams({{"type", 3}, {"value", 42.5}})},
        {"Crystallize", "DlgConvertCrystallize",
         makeParams({{"method", 4}, {"scale", 33.5}, {"random", 12.25}, {"edge", 0.3}, {"fade", true}})},
        {"Photo Spread", "DlgConvertPhotoSpread", makeParams({{"count", 7}, {"angle", 12.5}})},
        {"Edge detect", "DlgConvertEdge", makeParams({{"type", 2}})},
        {"Posterize", "DlgConvertPosterize", makeParams({{"count", 16}})},
        {"Old camera", "DlgConvertOldCamera", makeParams({{"power", 2.5}, {"sepia", true}, {"shadow", true}})},
        {"Vignetting", "DlgConvertVignette",
         makeParams({{"power", 2.5}, {"radius", 0.8}, {"xoffset", -20}, {"yoffset", 999},
                     {"color", QColor(10, 20, 30)}})},
        {"Bloom", "DlgConvertBloom", makeParams({{"method", 2}, {"blur", 55}, {"opacity", 40}})},
        {"Retro", "DlgConvertRetro", makeParams({{"effect", 7}, {"power", 2.5}})},
        {"Retro", "DlgConvertRetro", makeParams({{"effect", 11}, {"power", 0.0}})},
        {"Fantasy", "DlgConvertFantasy", makeParams({{"effect", 12}})},
        {"Film Simulation", "DlgConvertFilm", makeParams({{"intensity", 35}, {"clut", QString()}})},
    };
    for (const auto& c : cases) expectRestores(c.action, c.panelClass, c.params);
}

// The text form names each key with its type and value, so the test also fixes the order of the
// keys and their types: a count handed on as a double would fail even if the number were right.
TEST_F(EffectPanels, NewPanelsReportTheirStartingValues) {
    const struct {
        const char* action;
        const char* params;
    } cases[] = {
        {"Gaussian blur", "size=int:3 "},
        {"Posterize", "count=int:256 "},
        {"Unsharp Mask", "radius=int:3 amount=double:0.5 threshold=double:0 "},
        {"Add noise", "type=int:0 value=double:0.1 "},
        {"Crystallize", "method=int:0 scale=double:10 random=double:0 edge=double:0 fade=bool:false "},
        {"Photo Spread", "count=int:2 angle=double:0 "},
        {"Edge detect", "type=int:0 "},
        {"Old camera", "power=double:1 sepia=bool:false shadow=bool:false "},
        {"Vignetting", "power=double:4 radius=double:1.6 xoffset=int:0 yoffset=int:0 color=QColor:#ff000000 "},
        {"Bloom", "method=int:0 blur=int:30 opacity=int:100 "},
        // No look chosen yet reads as the first.
        {"Retro", "effect=int:0 power=double:1 "},
        {"Fantasy", "effect=int:0 "},
        {"Film Simulation", "intensity=int:100 clut=QString: "},
    };
    for (const auto& c : cases) EXPECT_EQ(startingParams(c.action), c.params) << c.action;
    // Colour depth: no mode is on, so neither a dither nor a count applies.
    std::unique_ptr<QWidget> depth = makePanel("Change color depth");
    // The expected text is 41 characters long (13 + 14 + 14), so only these three leading keys are
    // compared and whatever follows them is left open.
    EXPECT_EQ(describe(prototype("Change color depth")->getParams(depth.get())).substr(0, 41),
              "method=int:3 dither=int:-1 ncompo=int:-1 ");
    child<QRadioButton>(depth.get(), "rbColors")->click();
    EXPECT_EQ(paramInt(prototype("Change color depth")->getParams(depth.get()), "ncompo"), 256);
    // Grey also brings in a dither, which reads as 1 here, besides the count of 256.
    child<QRadioButton>(depth.get(), "rbGrey")->click();
    const ActionParams grey = prototype("Change color depth")->getParams(depth.get());
    EXPECT_EQ(paramInt(grey, "ncompo"), 256);
    EXPECT_EQ(paramInt(grey, "dither"), 1);
    // Going back to a mode without a palette must drop the dither and count of the grey mode just
    // left, so both read -1 again.
    child<QRadioButton>(depth.get(), "rb24B")->click();
    EXPECT_EQ(describe(prototype("Change color depth")->getParams(depth.get())).substr(0, 41),
              "method=int:3 dither=int:-1 ncompo=int:-1 ");
}

// Each row gives a fresh panel values it cannot hold as they stand, or can hold only by adapting.
// Numbers are clamped to the nearest end, as noise 300 becomes 255 and film intensity -5 becomes
// 0. An index past the list gives no choice (noise type 9 reads -1) or the first look (Fantasy 13
// reads 0, its last being 12). Retro's power of 0.01 reads as off, while 0.011 stays on and is
// rounded to 0.01.
TEST_F(EffectPanels, RestoresMapOrClampOddValues) {
    const struct {
        const char* action;
        ActionParams params;
        const char* expected;
    } cases[] = {
        // Every type takes the table's intensities; a size or count inside
        // the table's range that the list lacks joins it, one outside keeps
        // the list's choice.
        {"Add noise", makeParams({{"type", 2}, {"value", 5.0}}), "type=int:2 value=double:5 "},
        {"Add noise", makeParams({{"type", 9}, {"value", 300.0}}), "type=int:-1 value=double:255 "},
        {"Minimum", makeParams({{"size", 4}}), "size=int:4 "},
        {"Minimum", makeParams({{"size", 15}}), "size=int:3 "},
        {"Minimum", makeParams({{"size", 11}}), "size=int:11 "},
        {"Posterize", makeParams({{"count", 10}}), "count=int:10 "},
        {"Vignetting", makeParams({{"power", 1.0}, {"radius", 9.0}, {"xoffset", 5000}, {"yoffset", 0},
                                   {"color", QStringLiteral("#ff0000")}}),
         "power=double:1 radius=double:5 xoffset=int:1000 yoffset=int:0 color=QColor:#ffff0000 "},
        // A missing colour keeps the button's black.
        {"Vignetting", makeParams({{"power", 1.0}, {"radius", 1.0}, {"xoffset", 0}, {"yoffset", 0}}),
         "power=double:1 radius=double:1 xoffset=int:0 yoffset=int:0 color=QColor:#ff000000 "},
        {"Retro", makeParams({{"effect", 3}, {"power", 0.01}}), "effect=int:3 power=double:0 "},
        {"Retro", makeParams({{"effect", 3}, {"power", 0.011}}), "effect=int:3 power=double:0.01 "},
        {"Fantasy", makeParams({{"effect", 13}}), "effect=int:0 "},
        // A table from elsewhere stays the preset's.
        {"Film Simulation", makeParams({{"intensity", 150}, {"clut", QStringLiteral("/nowhere/a.png")}}),
         "intensity=int:100 clut=QString:/nowhere/a.png "},
        {"Film Simulation", makeParams({{"intensity", -5}}), "intensity=int:0 clut=QString: "},
    };
    for (const auto& c : cases) {
        // Several rows share an action, so the trace adds the parameters to tell them apart.
        SCOPED_TRACE(std::string(c.action) + " " + describe(c.params));
        EXPECT_EQ(restoreAndRead(c.action, c.params), c.expected);
    }
    // A count outside the table's range keeps an earlier choice.
    std::unique_ptr<QWidget> posterize = makePanel("Posterize");
    // Two writes to one panel are needed. A fresh panel starts at 256, so a result of 16 shows
    // that the refused 300 left the current choice alone and did not bring back the start.
    prototype("Posterize")->setParams(posterize.get(), makeParams({{"count", 16}}));
    prototype("Posterize")->setParams(posterize.get(), makeParams({{"count", 300}}));
    EXPECT_EQ(paramInt(prototype("Posterize")->getParams(posterize.get()), "count"), 16);
    // The vignette group follows the restored power.
    std::unique_ptr<QWidget> retro = makePanel("Retro");
    // Power 0 is expressed by the unchecked group and not by the spin box, which keeps its 1.0 as
    // the value to use when the group is checked again.
    prototype("Retro")->setParams(retro.get(), makeParams({{"effect", 0}, {"power", 0.0}}));
    EXPECT_FALSE(child<QGroupBox>(retro.get(), "gbVignette")->isChecked());
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(retro.get(), "sbPower")->value(), 1.0);
}

// Sliders hold whole numbers, so a fractional setting is kept there in hundredths: an amount of
// 2.5 is 250 on the slider, and an angle of 30.5 is 3050. Radius and count are the same number on
// both sides. Changes are made from either side, to check both directions.
TEST_F(EffectPanels, SlidersAndSpinBoxesFollowEachOther) {
    const auto unsharpPanel = makePanelAs<DlgConvertUnsharp>("Unsharp Mask");
    DlgConvertUnsharp& unsharp = *unsharpPanel;
    // The form's sliders start where their spin boxes stand.
    EXPECT_EQ(unsharp.ui.hsRadius->value(), 3);
    EXPECT_EQ(unsharp.ui.hsAmount->value(), 50);
    unsharp.ui.hsAmount->setValue(250);
    EXPECT_DOUBLE_EQ(unsharp.ui.sbAmount->value(), 2.5);
    // The third decimal is finer than a slider step, so 1.234 lands on 123.
    typeInto(unsharp.ui.sbAmount, "1.234");
    EXPECT_EQ(unsharp.ui.hsAmount->value(), 123);
    // As a double, 0.29 * 100 is slightly below 29, so cutting off the fraction would give 28. The
    // check on the spin box afterwards catches a slider that writes such a loss back into the
    // typed value.
    typeInto(unsharp.ui.sbAmount, "0.29");
    EXPECT_EQ(unsharp.ui.hsAmount->value(), 29);
    EXPECT_DOUBLE_EQ(unsharp.ui.sbAmount->value(), 0.29);
    unsharp.ui.hsRadius->setValue(40);
    EXPECT_EQ(unsharp.ui.sbRadius->value(), 40);

    const auto crystallizePanel = makePanelAs<DlgConvertCrystallize>("Crystallize");
    DlgConvertCrystallize& crystallize = *crystallizePanel;
    QSignalSpy spy(&crystallize, &DlgConvertPanel::settingsChanged);
    typeInto(crystallize.ui.sbEdges, "0.29");
    EXPECT_EQ(crystallize.ui.hsEdges->value(), 29);
    EXPECT_DOUBLE_EQ(crystallize.ui.sbEdges->value(), 0.29);
    crystallize.ui.hsRandom->setValue(2550);
    EXPECT_DOUBLE_EQ(crystallize.ui.sbRandom->value(), 25.5);

    const auto spreadPanel = makePanelAs<DlgConvertPhotoSpread>("Photo Spread");
    DlgConvertPhotoSpread& spread = *spreadPanel;
    spread.ui.hsCount->setValue(9);
    EXPECT_EQ(spread.ui.sbCount->value(), 9);
    typeInto(spread.ui.sbAngle, "30.5");
    EXPECT_EQ(spread.ui.hsAngle->value(), 3050);

    // Every distribution takes the table's intensities; the type moves the ticks.
    const auto noisePanel = makePanelAs<DlgConvertNoise>("Add noise");
    DlgConvertNoise& noise = *noisePanel;
    // Set before the type changes, so that the checks below show the value surviving the switch.
    noise.ui.sbValue->setValue(8);
    noise.ui.cbType->setCurrentIndex(2);  // Poisson
    EXPECT_DOUBLE_EQ(noise.ui.sbValue->minimum(), 0.01);
    EXPECT_DOUBLE_EQ(noise.ui.sbValue->maximum(), 255.0);
    EXPECT_DOUBLE_EQ(noise.ui.sbValue->value(), 8.0);
    // The slider spans the same range in hundredths: 255 is 25500, and the value 8 is 800. Only
    // the tick interval differs between the two types tried.
    EXPECT_EQ(noise.ui.hsValue->maximum(), 25500);
    EXPECT_EQ(noise.ui.hsValue->value(), 800);
    EXPECT_EQ(noise.ui.hsValue->tickInterval(), 20);
    noise.ui.cbType->setCurrentIndex(1);  // Laplacian
    EXPECT_EQ(noise.ui.hsValue->tickInterval(), 200);
    noise.ui.hsValue->setValue(4200);
    EXPECT_DOUBLE_EQ(noise.getParams().value("value").toDouble(), 42.0);
    // Every intensity a noise type offers is one a preset may hold.
    for (int type = 0; type < noise.ui.cbType->count(); ++type) {
        noise.ui.cbType->setCurrentIndex(type);
        // Both ends of the spin box go through the action's own parameter check, where an empty
        // text means no problem. This ties the form's range to the table's for each type in the
        // list.
        for (double v : {noise.ui.sbValue->minimum(), noise.ui.sbValue->maximum()})
            EXPECT_EQ(prototype("Add noise")->paramProblem(makeParams({{"type", type}, {"value", v}})), QString())
                << type << " " << v;
    }
}

// The usual value need not be the starting one: a new Crystallize panel reports scale 10, but its
// reset button gives 16.
TEST_F(EffectPanels, ResetButtonsRestoreTheUsualValues) {
    const auto crystallizePanel = makePanelAs<DlgConvertCrystallize>("Crystallize");
    DlgConvertCrystallize& crystallize = *crystallizePanel;
    QSignalSpy spy(&crystallize, &DlgConvertPanel::settingsChanged);
    crystallize.ui.tbResetScale->click();
    EXPECT_DOUBLE_EQ(crystallize.ui.sbScale->value(), 16.0);
    EXPECT_EQ(crystallize.ui.hsScale->value(), 1600);
    // One click moves both the slider and the spin box, yet the panel must report a single change.
    // The spy is made before the click and has seen nothing else.
    EXPECT_EQ(spy.count(), 1);
    // Random starts at 0, so it is moved away first; otherwise the reset would have nothing to
    // undo.
    crystallize.ui.sbRandom->setValue(40);
    crystallize.ui.tbResetRandom->click();
    EXPECT_EQ(crystallize.ui.hsRandom->value(), 0);

    const auto unsharpPanel = makePanelAs<DlgConvertUnsharp>("Unsharp Mask");
    DlgConvertUnsharp& unsharp = *unsharpPanel;
    // All three settings are moved off their starts so that each button has an effect to show. The
    // sliders are checked as well as the record, because a reset has to bring both along.
    unsharp.setParams(makeParams({{"radius", 50}, {"amount", 7.0}, {"threshold", 3.0}}));
    for (QToolButton* reset : {unsharp.ui.tbReset1, unsharp.ui.tbReset2, unsharp.ui.tbReset3}) reset->click();
    EXPECT_EQ(describe(unsharp.getParams()), "radius=int:3 amount=double:0.5 threshold=double:0 ");
    EXPECT_EQ(unsharp.ui.hsRadius->value(), 3);
    EXPECT_EQ(unsharp.ui.hsThreshold->value(), 0);
}

TEST_F(EffectPanels, FilmListShowsTheLookUpImagesOfTheFolder) {
    QTemporaryDir dir;
    // Makes an empty file, which is enough because the list goes by names. A failed ASSERT leaves
    // only this lambda, so the loop that calls it would carry on.
    const auto touch = [&dir](const char* name) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    for (const char* name : {"a.png", "b.PNG", "notes.txt", "lookup_x.png.png", "My_lookup_film.png",
                             "lookup_Warm.png", "lookup_Warm.thumb.jpg.png"})
        touch(name);
    // The picture belongs to lookup_Warm.png by its name and becomes that row's icon. It must not
    // be listed as a table itself.
    ASSERT_TRUE(samplePicture(8, 8).save(dir.filePath(QStringLiteral("lookup_Warm.thumb.jpg"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));

    const auto filmPanel = makePanelAs<DlgConvertFilm>("Film Simulation");
    DlgConvertFilm& film = *filmPanel;
    QSignalSpy spy(&film, &DlgConvertPanel::settingsChanged);
    film.loadFilmList(dir.path());
    QStringList names;
    for (int i = 0; i < film.ui.lvThumb->count(); ++i) names << film.ui.lvThumb->item(i)->text();
    // Of the names made above, b.PNG, the text file, the folder and the table named after a
    // thumbnail are left out. The texts lose "lookup_" and each ".png", so lookup_x.png.png reads
    // "x". The order follows the file names without regard to case (a, lookup_Warm, lookup_x,
    // My_lookup_film); sorting the shown texts would put My_film before Warm.
    EXPECT_EQ(names.join(QLatin1Char('|')).toStdString(), "a|Warm|x|My_film");
    EXPECT_TRUE(film.ui.lvThumb->item(0)->icon().isNull());
    EXPECT_FALSE(film.ui.lvThumb->item(1)->icon().isNull());
    EXPECT_TRUE(film.ui.lvThumb->isEnabled());
    // The panel is never shown here, so isVisible would be false in any case; isHidden tells
    // whether the button was hidden on purpose.
    EXPECT_TRUE(film.ui.pbFolder->isHidden());
    // A new list starts on its first film.
    EXPECT_EQ(film.ui.lvThumb->currentRow(), 0);

    const QString warm = dir.path() + QStringLiteral("/lookup_Warm.png");
    EXPECT_EQ(film.ui.lvThumb->item(1)->data(Qt::UserRole).toString(), warm);
    film.setParams(makeParams({{"intensity", 60}, {"clut", warm}}));
    EXPECT_EQ(film.ui.lvThumb->currentRow(), 1);
    EXPECT_EQ(film.getParams().value("clut").toString(), warm);
    // Matching is exact: another case is another table, listed and kept
    // as the preset names it.
    film.setParams(makeParams({{"intensity", 60}, {"clut", warm.toUpper()}}));
    // The four tables found plus the one the preset names. The added row shows its full file name,
    // not the shortened text that the folder's own tables get.
    EXPECT_EQ(film.ui.lvThumb->count(), 5);
    EXPECT_EQ(film.ui.lvThumb->currentItem()->text(), QFileInfo(warm.toUpper()).fileName());
    EXPECT_EQ(film.getParams().value("clut").toString(), warm.toUpper());
    EXPECT_GE(spy.count(), 2);  // the intensity and the table

    // Typing the intensity moves the slider, and the slider's value is written.
    typeInto(film.ui.sbIntensity, "40");
    EXPECT_EQ(film.ui.hsIntensity->value(), 40);
    EXPECT_EQ(paramInt(film.getParams(), "intensity"), 40);

    // A folder without tables leaves nothing to pick.
    QTemporaryDir empty;
    // The list is still filled from before on the first pass, so this also checks that loading
    // clears the old rows and the preset's table. A folder that does not exist is treated like an
    // empty one.
    for (const QString& folder : {empty.path(), empty.path() + QStringLiteral("/missing")}) {
        SCOPED_TRACE(folder.toStdString());
        film.loadFilmList(folder);
        EXPECT_EQ(film.ui.lvThumb->count(), 0);
        EXPECT_FALSE(film.ui.lvThumb->isEnabled());
        EXPECT_FALSE(film.ui.hsIntensity->isEnabled());
        EXPECT_EQ(film.getParams().value("clut").toString(), QString());
    }
}

// The sample is declared before the panels, so it is destroyed after them and the picture stays in
// place while their threads may still read it.
TEST_F(EffectPanels, LookPanelsFillTheirThumbnailsFromTheSample) {
    // 16 bits per channel, as picture tools often write PNG files.
    SampleFolder sample(QStringLiteral(BRIMSEL_SOURCE_DIR "/tests/data/pngsuite/png/basn2c16.png"));
    const struct {
        const char* action;
        const char* texts;
    } cases[] = {
        {"Retro", "Retro 0|Retro 1|Retro 2|Retro 3|Retro 4|Retro 5|Retro 6|Retro 7|Retro 8|Retro 9|Retro 10|"
                  "Retro 11"},
        {"Fantasy", "PhotoBar|Pop|Pop|Hope|Stamp|Charcoal|Thermal 1|Thermal 2|Tritone|Silver|XRay|Mars|"
                    "Night vision"},
    };
    // Both threads render at once.
    std::unique_ptr<QWidget> panels[] = {makePanel(cases[0].action), makePanel(cases[1].action)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // The index comes from the address of c, which works only because the loop takes the
        // elements by reference; a copy would have an unrelated address.
        const std::unique_ptr<QWidget>& panel = panels[&c - cases];
        auto* view = child<QListView>(panel.get(), "lvThumb");
        auto* model = qobject_cast<ConvertActionModel*>(view->model());
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(rowTexts(model).join(QLatin1Char('|')).toStdString(), c.texts);
        // The model is a flat list: a row has no children of its own.
        EXPECT_EQ(model->rowCount(model->index(0, 0)), 0);
        // Until its look arrives a row shows the sample.
        EXPECT_FALSE(model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
        // The wait keeps the event loop running, which results queued from the worker need in
        // order to reach the model. The 20 seconds are a limit, not a delay.
        ASSERT_TRUE(QTest::qWaitFor([model] { return allRendered(model); }, 20000));

        panel->resize(500, 300);
        panel->show();
        // The list has to be laid out before visualRect gives a place that can be clicked, hence
        // the size and the wait for the window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        // Made only now, so that the count covers the click alone and nothing from building or
        // showing the panel.
        QSignalSpy spy(qobject_cast<DlgConvertPanel*>(panel.get()), &DlgConvertPanel::settingsChanged);
        const QRect fourth = view->visualRect(model->index(3, 0));
        // Rectangles from visualRect are in the viewport's coordinates, so the click goes to the
        // viewport and not to the view.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, fourth.center());
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(paramInt(prototype(c.action)->getParams(panel.get()), "effect"), 3);
    }
}

// requestInterruption only sets a flag, so the thread ends early only if its loop looks at the
// flag between two looks. A count above 1 would mean that it carried on after the request.
TEST_F(EffectPanels, AStopRequestEndsTheRenderingBetweenLooks) {
    SampleFolder sample(samplePicture(32, 32));
    FantasyThread thread;
    // Raised on the worker and read on the test's thread, hence atomic.
    std::atomic<int> rendered{0};
    // Runs on the worker: ask for the stop as soon as the first look is out.
    QObject::connect(
        &thread, &ConvertActionThread::processed, &thread,
        [&](int, QImage) {
            ++rendered;
            thread.requestInterruption();
        },
        Qt::DirectConnection);
    // The direct connection matters from here on: the thread object belongs to the test's thread,
    // which blocks in wait without running events, so a queued call would not arrive before the
    // worker had finished.
    thread.start();
    ASSERT_TRUE(thread.wait(20000));
    EXPECT_EQ(rendered.load(), 1);
}

TEST_F(EffectPanels, ClosingALookPanelMidwayStopsItsThread) {
    // Large enough that the looks take a while after the first.
    SampleFolder sample(samplePicture(240, 180));
    for (const char* action : {"Fantasy", "Retro"}) {
        SCOPED_TRACE(action);
        std::unique_ptr<QWidget> panel = makePanel(action);
        auto* model = qobject_cast<ConvertActionModel*>(child<QListView>(panel.get(), "lvThumb")->model());
        ASSERT_NE(model, nullptr);
        QSignalSpy arrived(model, &QAbstractItemModel::dataChanged);
        // Runs the event loop until the first look reaches the model, so the worker is known to
        // have started.
        ASSERT_TRUE(arrived.wait(20000));
        // Makes sure that the panel is really closed midway. If all looks were done by now, the
        // rest of the test would prove nothing.
        EXPECT_FALSE(allRendered(model));
        // Destroys the panel while its worker still has looks to render. There is no check after
        // the events are processed: a late delivery to the destroyed panel would show as a crash.
        panel.reset();
        // The thread was joined, so nothing remains to deliver.
        QCoreApplication::processEvents();
    }
}

// No SampleFolder is made here, and those of other tests clear the prefix when they end. The rows
// and the choice must therefore not depend on the picture: all 13 looks are listed, and effect 5
// is read back without waiting for any thumbnail.
TEST_F(EffectPanels, WithoutASampleTheLookPanelsStillWork) {
    std::unique_ptr<QWidget> panel = makePanel("Fantasy");
    auto* view = child<QListView>(panel.get(), "lvThumb");
    EXPECT_EQ(view->model()->rowCount(), 13);
    prototype("Fantasy")->setParams(panel.get(), makeParams({{"effect", 5}}));
    EXPECT_EQ(paramInt(prototype("Fantasy")->getParams(panel.get()), "effect"), 5);
}

}  // namespace
