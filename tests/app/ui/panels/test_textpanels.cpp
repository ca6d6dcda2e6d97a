// The panels of Text, Watermark, QR Code, Add mask and the four frames, made
// through their prototypes as the action list makes them.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <cmath>
#include <cstring>

#include "app/actions/overlaykeys.h"
#include "app/core/settings/appsettings.h"
#include "app/core/settings/knownformats.h"
#include "app/platform/folders.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/panels/framepanels.h"
#include "app/ui/panels/textpanels.h"
#include "app/ui/window/historycombos.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/smallwidgets.h"
#include "lib/core/bitmap.h"
#include "panel_fixture.h"

// Named, so that the folder's joined compilation keeps these helpers apart.
namespace textpaneltest {
namespace {

// The tests stand in several blocks of the same namespace but share this one class, as GoogleTest
// asks of all tests under one suite name.
class TextPanels : public PanelTest {};

// A private program folder (add-on masks, portable settings) for one test.
class ProgramFolder {
public:
    // The order counts. The empty settings file is there before the folders are switched, and the
    // old settings object goes after the switch, so the next AppSettings::instance() is made with
    // the new folders. The image library comes last. The temporary folder itself is made before
    // this body runs, as a member.
    ProgramFolder() {
        QFile(dir.filePath(QStringLiteral("brimsel.ini"))).open(QIODevice::WriteOnly);
        setAppFolders({dir.path(), dir.path(), dir.path()});
        AppSettings::destroyInstance();
        initImageLibrary(dir.filePath(QStringLiteral("PlugIns/")), true);
    }
    // Undoes the constructor while the folder still exists: the settings object is dropped before
    // the folders go back to those of the environment, and the temporary folder is removed only
    // after this body, with its member. Tests declare a ProgramFolder before their panels, so the
    // panels are gone by the time this runs.
    ~ProgramFolder() {
        exitImageLibrary();
        AppSettings::destroyInstance();
        setAppFolders(appFoldersFromEnvironment());
    }
    // Only joins the name to the folder; nothing is created. Tests that need "AddOn/Masks" make it
    // themselves.
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    QTemporaryDir dir;
};

// The entry of menu (or of one of its submenus) showing text.
QAction* findEntry(QMenu* menu, const QString& text) {
    // Searches depth first in menu order and compares an entry's own text before looking into its
    // submenu, so the first match wins. Without a match the result is null, which callers have to
    // check.
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
        if (a->menu())
            if (QAction* found = findEntry(a->menu(), text)) return found;
    }
    return nullptr;
}

TEST_F(TextPanels, EachPanelRestoresWhatItReports) {
    ProgramFolder program;
    // A family the font box lists, other than the one it starts with.
    QFontComboBox fonts;
    // On a machine with a single font family this falls back to that one, and the case then cannot
    // tell a restored font from the starting one.
    const QString family = fonts.itemText(fonts.count() > 1 ? 1 : 0);
    // The values are mostly unlike the starting ones, so that a key which is not restored shows,
    // and many sit at the far ends, such as -9999 or 99999. Watermark comes three times because
    // its size is a choice among radio buttons: 3, 1 and 2 run here, and 0 is the start the next
    // test checks. In Border, width 0 stands beside -1, since only -1 is a frame that is off.
    const struct {
        const char* action;
        const char* panelClass;
        ActionParams params;
    } cases[] = {
        {"Text", "DlgConvertText",
         makeParams({{"text", QStringLiteral("{Filename} \u00a9 2024")}, {"position", 8}, {"marginX", -12},
                     {"marginY", 40}, {"angle", 90}, {"fontName", family}, {"fontSize", 12.5}, {"isBold", true},
                     {"isItalic", false}, {"isUnderline", true}, {"isStrike", true}, {"align", 2}, {"fontUnit", 2},
                     {"antiAlias", false}, {"textColor", QColor(10, 20, 30, 40)}, {"textOpacity", 55},
                     {"fillWidth", true}, {"useBorder", true}, {"borderColor", QColor(1, 2, 3)},
                     {"borderOpacity", 60}, {"borderSize", 2.5}, {"useFill", true}, {"fillColor", QColor(4, 5, 6)},
                     {"fillOpacity", 70}, {"useOutline", true}, {"outlineColor", QColor(7, 8, 9)},
                     {"outlineSize", 1.5}, {"useShadow", true}, {"shadowColor", QColor(90, 91, 92)},
                     {"shadowOffsetY", -7}, {"shadowOffsetX", 8}, {"shadowBlur", 20}})},
        {"Watermark", "DlgConvertWatermark",
         makeParams({{"filename", QStringLiteral("/pictures/logo.png")}, {"opacity", 40}, {"no_alpha", true},
                     {"position", 4}, {"delta_x", -5}, {"delta_y", 9999}, {"perc", 25}, {"size", 3},
                     {"perc_mode", 3}})},
        {"Watermark", "DlgConvertWatermark",
         makeParams({{"filename", QStringLiteral("/a b/tile.png")}, {"opacity", 100}, {"no_alpha", false},
                     {"position", 0}, {"delta_x", 0}, {"delta_y", 0}, {"perc", 1}, {"size", 1}, {"perc_mode", 0}})},
        {"Watermark", "DlgConvertWatermark",
         makeParams({{"filename", QStringLiteral("/x.png")}, {"opacity", 0}, {"no_alpha", false}, {"position", 8},
                     {"delta_x", 3}, {"delta_y", 4}, {"perc", 100}, {"size", 2}, {"perc_mode", 1}})},
        {"QR Code", "DlgConvertQRcode",
         makeParams({{"text", QStringLiteral("line 1\n{Filename}")}, {"position", 5}, {"marginX", -9999},
                     {"marginY", 12}, {"scale", 7}, {"border", 4}})},
        {"Add mask", "DlgConvertMask",
         makeParams({{"filename", QStringLiteral("/masks/round.png")}, {"color", QColor(200, 100, 50)},
                     {"opacity", 35}, {"blur", true}, {"stretch", false}, {"usealpha", true}})},
        {"Border", "DlgConvertBorder",
         makeParams({{"back_color", QColor(1, 1, 1)}, {"frame1_radius", 5}, {"frame1_color", QColor(2, 2, 2)},
                     {"frame1_width", 0}, {"frame2_radius", 255}, {"frame2_color", QColor(3, 3, 3)},
                     {"frame2_width", 999}, {"frame3_radius", 0}, {"frame3_color", QColor(4, 4, 4)},
                     {"frame3_width", -1}, {"shadow_radius", 99}, {"shadow_depth", 0}, {"shadow_direction", 8},
                     {"shadow_color", QColor(5, 5, 5)}, {"antialias", true}, {"enlarge", false}})},
        {"Blurred frame", "DlgConvertBlurredFrame",
         makeParams({{"square", false}, {"width", 640}, {"height", 2}, {"blur", 100}, {"marginX", 9999},
                     {"marginY", 7}})},
        {"Inner Frame", "DlgConvertInnerFrame",
         makeParams({{"color", QColor(9, 9, 9)}, {"fill_color", QColor(1, 2, 3, 4)}, {"offset", 99999},
                     {"width", 12}})},
        {"Border 3D", "DlgConvert3DBorder", makeParams({{"size", 64}, {"color", QColor(0, 0, 255)}})},
    };
    for (const auto& c : cases) expectRestores(c.action, c.panelClass, c.params);
}

// The expected strings hold each key with its type and value, in the order the panel hands them
// on, each followed by a space. A key that moves, or a number that turns from int to double, fails
// here even when its value is the same. An empty text shows as nothing after the colon.
TEST_F(TextPanels, NewPanelsReportTheirStartingValues) {
    ProgramFolder program;
    const struct {
        const char* action;
        const char* params;
    } cases[] = {
        {"Watermark", "filename=QString: opacity=int:100 no_alpha=bool:false position=int:0 delta_x=int:0 "
                      "delta_y=int:0 perc=int:50 size=int:0 perc_mode=int:0 "},
        {"QR Code", "text=QString: position=int:0 marginX=int:0 marginY=int:0 scale=int:1 border=int:0 "},
        {"Add mask", "filename=QString: color=QColor:#ff000000 opacity=int:100 blur=bool:false stretch=bool:true "
                     "usealpha=bool:false "},
        {"Border", "back_color=QColor:#ffffffff frame1_radius=int:0 frame1_color=QColor:#ffffffff "
                   "frame1_width=int:10 frame2_radius=int:0 frame2_color=QColor:#ff000000 frame2_width=int:-1 "
                   "frame3_radius=int:0 frame3_color=QColor:#ffffffff frame3_width=int:-1 shadow_radius=int:0 "
                   "shadow_depth=int:3 shadow_direction=int:4 shadow_color=QColor:#ff5a5a5a antialias=bool:false "
                   "enlarge=bool:true "},
        {"Blurred frame", "square=bool:true width=int:1024 height=int:1024 blur=int:1 marginX=int:0 marginY=int:0 "},
        {"Inner Frame", "color=QColor:#ffffffff fill_color=QColor:#80000000 offset=int:0 width=int:0 "},
        {"Border 3D", "size=int:1 color=QColor:#ffffffff "},
    };
    for (const auto& c : cases) EXPECT_EQ(startingParams(c.action), c.params) << c.action;
    // Text, whose font depends on the machine.
    std::unique_ptr<QWidget> text = makePanel("Text");
    const ActionParams p = prototype("Text")->getParams(text.get());
    // Asserted, not just expected, because the checks by index below need that many keys.
    ASSERT_EQ(p.size(), 32);
    EXPECT_EQ(p.keyAt(5), "fontName");
    // The chosen values are copied into a new set, so the string follows the order written here
    // and not that of the panel. The font family is left out, as it differs between machines.
    EXPECT_EQ(describe(makeParams({{"fontSize", p.value("fontSize")}, {"textColor", p.value("textColor")},
                                   {"useBorder", p.value("useBorder")}, {"shadowOffsetX", p.value("shadowOffsetX")},
                                   {"antiAlias", p.value("antiAlias")}, {"textOpacity", p.value("textOpacity")}})),
              "fontSize=double:32 textColor=QColor:#ffffffff useBorder=bool:false shadowOffsetX=int:3 "
              "antiAlias=bool:true textOpacity=int:100 ");
    // The vertical offset comes before the horizontal one in the panel's order, the reverse of
    // what one would expect, and these two lines hold it in place.
    EXPECT_EQ(p.keyAt(29), "shadowOffsetY");
    EXPECT_EQ(p.keyAt(30), "shadowOffsetX");
    std::unique_ptr<QWidget> watermark = makePanel("Watermark");
    EXPECT_EQ(child<QSpinBox>(watermark.get(), "sbOpacity")->value(), 100);
    // The size the action runs (0, the mark's own) is the one shown.
    for (const char* name : {"rbPerc", "rbNormal", "rbSketch", "rbRepeat"})
        EXPECT_EQ(child<QRadioButton>(watermark.get(), name)->isChecked(), std::strcmp(name, "rbNormal") == 0) << name;
}

TEST_F(TextPanels, TextSwitchesEnableTheirWidgetsAlsoOnRestore) {
    std::unique_ptr<QWidget> panel = makePanel("Text");
    QWidget* p = panel.get();
    const char* const borderWidgets[] = {"cpBorderColor", "lBorderOpacity", "sbBorderOpacity", "lBorderSize",
                                         "sbBorderSize"};
    const char* const shadowWidgets[] = {"lShadowColor",    "cpShadowColor",  "lShadowOffsetX", "sbShadowOffsetX",
                                         "lShadowOffsetY", "sbShadowOffsetY", "lShadowBlur",    "sbShadowBlur"};
    // The switches start off, so these widgets have to be disabled before anything is clicked; a
    // panel that only reacts to later changes would fail here.
    for (const char* name : borderWidgets) EXPECT_FALSE(child<QWidget>(p, name)->isEnabled()) << name;
    for (const char* name : {"cpFillColor", "sbFillOpacity", "cpOutlineColor", "sbOutlineSize", "sbShadowBlur"})
        EXPECT_FALSE(child<QWidget>(p, name)->isEnabled()) << name;

    // The signal is named as text because the panel is held as a plain QWidget, which does not
    // declare settingsChanged(); Qt looks it up in the real class at run time.
    QSignalSpy changed(p, SIGNAL(settingsChanged()));
    // A click goes the user's way, and the whole step, enabling five widgets included, has to be
    // reported as one change.
    child<QCheckBox>(p, "cbBorder")->click();
    for (const char* name : borderWidgets) EXPECT_TRUE(child<QWidget>(p, name)->isEnabled()) << name;
    EXPECT_EQ(changed.count(), 1);

    // setChecked() does not emit clicked(), so the widgets must follow the state of the box and
    // not just the mouse. A restore depends on the same thing.
    child<QCheckBox>(p, "cbShadow")->setChecked(true);
    for (const char* name : shadowWidgets) EXPECT_TRUE(child<QWidget>(p, name)->isEnabled()) << name;
    // Restores a single key; switching the shadow off this way has to disable its widgets just as
    // unticking the box would.
    prototype("Text")->setParams(p, makeParams({{"useShadow", false}}));
    for (const char* name : shadowWidgets) EXPECT_FALSE(child<QWidget>(p, name)->isEnabled()) << name;
    // A restore that leaves out the switches keeps them as they are.
    prototype("Text")->setParams(p, makeParams({{"text", QStringLiteral("x")}}));
    // The border box was ticked by the click above, and neither of the two restores since then
    // names useBorder.
    EXPECT_TRUE(child<QCheckBox>(p, "cbBorder")->isChecked());
}

// Lines typed into the text box, ended by Enter or Shift+Enter, are lines of
// the drawn text; a Text that names no font shows the desktop's sans face.
TEST_F(TextPanels, TextBoxLinesAndTheFontOfATextWithoutOne) {
    std::unique_ptr<QWidget> panel = makePanel("Text");
    const ProcessBase* text = prototype("Text");
    // QFontInfo turns the alias "sans-serif" into the family the desktop really uses, which is the
    // name the panel reports.
    const QString sans = QFontInfo(QFont(QStringLiteral("sans-serif"))).family();
    EXPECT_EQ(text->getParams(panel.get()).value("fontName").toString(), sans) << "a new panel";
    // Moves the box to the first family in the list, so that the restore without a fontName has
    // something to set back.
    child<QFontComboBox>(panel.get(), "cbFont")->setCurrentIndex(0);
    text->setParams(panel.get(), makeParams({{"fontSize", 14.0}}));
    EXPECT_EQ(child<QFontComboBox>(panel.get(), "cbFont")->currentFont().family(), sans);
    auto* edit = child<QTextEdit>(panel.get(), "leString");
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("Harbour"));
    // In a QTextEdit, Enter starts a new paragraph while Shift+Enter puts a line separator inside
    // the current one. The two are stored differently, so both are typed to show that each becomes
    // a line of the drawn text.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, QStringLiteral("at dusk"));
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(edit, QStringLiteral("Kai 7"));
    const ActionParams typed = text->getParams(panel.get());
    // joined has plain line breaks where the typed text has Enter and Shift+Enter; flat has spaces
    // there. The first must draw the same picture as the typed text, and the second is the
    // counter-check that line breaks change the picture at all.
    ActionParams joined = typed;
    joined.valueRef("text") = QStringLiteral("Harbour\nat dusk\nKai 7");
    ActionParams flat = typed;
    flat.valueRef("text") = QStringLiteral("Harbour at dusk Kai 7");
    const auto draw = [text](const ActionParams& p) {
        BitmapRecord bm{};
        // EXPECT and not ASSERT, because ASSERT leaves with a plain return and this lambda has to
        // return bytes.
        EXPECT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 240, 90));
        // The whole buffer is cleared, padding at the line ends included, because the comparison
        // takes in each byte and leftover memory would make equal pictures differ.
        std::memset(bm.pixels, 0, size_t(bm.bytesPerLine) * 90);
        ApplyContext context;
        EXPECT_TRUE(text->apply(QStringLiteral("/nonexistent/a.png"), &bm, p, &context).ok);
        // This QByteArray constructor makes a copy, so the bytes outlive the bitmapFree() that
        // follows.
        const QByteArray pixels(reinterpret_cast<const char*>(bm.pixels), bm.bytesPerLine * 90);
        bitmapFree(&bm);
        return pixels;
    };
    const QByteArray lines = draw(typed);
    EXPECT_EQ(lines, draw(joined));
    EXPECT_NE(lines, draw(flat));
}

// A text is drawn as written, so the panel shows and hands on what the preset
// holds, also a text that starts like markup; the map link keeps it too.
TEST_F(TextPanels, TextsThatLookLikeMarkupComeBackAsWritten) {
    // QTextEdit::setText() guesses whether a text is markup, and with it the second sample would
    // show as just "Harbour". The samples mix stray brackets, real tags and an entity, each of
    // which must stay as typed.
    const char* const texts[] = {"a < b > c", "<b>Harbour</b>", "<p>Sale</p> 20 %", "<Copyright> me &amp; you"};
    for (const char* action : {"Text", "QR Code"}) {
        const ProcessBase* p = prototype(action);
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(action) + " " + text);
            // Each text gets a new panel, so nothing of the previous one can stand in for a text
            // that was not set.
            std::unique_ptr<QWidget> panel = makePanel(action);
            // Starts from the panel's full set and changes only the text, so the restore is like
            // that of a complete preset.
            ActionParams params = p->getParams(panel.get());
            params.valueRef("text") = QString::fromUtf8(text);
            p->setParams(panel.get(), params);
            // Both ends are checked: what the user sees in the box, and what the panel hands on to
            // the action.
            EXPECT_EQ(child<QTextEdit>(panel.get(), "leString")->toPlainText().toStdString(), text);
            EXPECT_EQ(p->getParams(panel.get()).value("text").toString().toStdString(), text);
        }
    }
    std::unique_ptr<QWidget> qr = makePanel("QR Code");
    // The text ends in a space, and the link is put straight behind it. If the button read the box
    // as markup, the tags would be gone from the front of the result.
    child<QTextEdit>(qr.get(), "leString")->setPlainText(QStringLiteral("<i>Pier</i> "));
    child<QToolButton>(qr.get(), "tbGps")->click();
    const QString text = prototype("QR Code")->getParams(qr.get()).value("text").toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("<i>Pier</i> https://"))) << text.toStdString();
}

TEST_F(TextPanels, TextUnitSetsTheSizesDecimals) {
    std::unique_ptr<QWidget> panel = makePanel("Text");
    // The unit decides how many decimals the size box takes: none for index 0, two for index 2.
    // This matters beyond display, because a spin box rounds its value to its decimals.
    auto* size = child<QDoubleSpinBox>(panel.get(), "sbFontSize");
    auto* unit = child<QComboBox>(panel.get(), "cbSizeUnit");
    EXPECT_EQ(size->decimals(), 2);  // the form's, until the unit changes
    unit->setCurrentIndex(2);
    EXPECT_EQ(size->decimals(), 2);
    unit->setCurrentIndex(0);
    EXPECT_EQ(size->decimals(), 0);

    // The size is set before the unit, whose decimals then round it.
    unit->setCurrentIndex(1);
    // The unit was just moved to 1, so restoring 0 is a real change and the box's decimals are set
    // anew. If the unit stayed where it was, its change signal would not be sent.
    prototype("Text")->setParams(panel.get(), makeParams({{"fontSize", 12.5}, {"fontUnit", 0}}));
    EXPECT_EQ(size->decimals(), 0);
    // Asks only for a whole number other than 12.5, without saying whether the half goes up or
    // down.
    EXPECT_EQ(size->value(), std::round(size->value()));
    EXPECT_NE(size->value(), 12.5);
}

// Slider and spin box show the same angle. One move may be reported more than once, as both
// widgets change, so the count is only a lower limit, but at least one report is needed for the
// change to be noticed.
TEST_F(TextPanels, TextAngleSliderMovesTheSpinBox) {
    std::unique_ptr<QWidget> panel = makePanel("Text");
    QSignalSpy changed(panel.get(), SIGNAL(settingsChanged()));
    child<QSlider>(panel.get(), "hsAngle")->setValue(90);
    EXPECT_EQ(child<QSpinBox>(panel.get(), "sbAngle")->value(), 90);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(prototype("Text")->getParams(panel.get()).value("angle").toInt(), 90);
}

TEST_F(TextPanels, PlaceholderButtonsInsertAtTheCursor) {
    for (const char* action : {"Text", "QR Code"}) {
        SCOPED_TRACE(action);
        std::unique_ptr<QWidget> panel = makePanel(action);
        auto* edit = child<QTextEdit>(panel.get(), "leString");
        // With the cursor between the two letters, an insertion at the start, at the end or in
        // place of the text would each give a result other than the expected one.
        edit->setPlainText(QStringLiteral("ab"));
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(1);
        // textCursor() returns a copy, so the moved cursor has to be handed back to take effect.
        edit->setTextCursor(cursor);
        QStringList offered;
        // The answer is queued before the click because the menu's question is asked while the
        // click is still being handled. An empty QVariant means nothing was chosen, so a wrong
        // kind of question leaves the text unchanged and the checks below fail.
        modal::queueAnswer([&offered](const ModalQuestion& q) -> QVariant {
            if (q.kind != ModalQuestion::Menu || !q.menu) return QVariant();
            QAction* entry = findEntry(q.menu, QStringLiteral("Output filename"));
            if (!entry) return QVariant();
            offered << entry->text();
            return QVariant::fromValue(entry);
        });
        QTest::mouseClick(child<QToolButton>(panel.get(), "tbString"), Qt::LeftButton);
        // The list is filled only inside the answer, so one entry shows that the menu was asked
        // for once and held the placeholder.
        EXPECT_EQ(offered, QStringList(QStringLiteral("Output filename")));
        // The menu's label and the inserted name differ: the entry reads "Output filename", while
        // the text gets the placeholder's own spelling with a capital F, in braces.
        EXPECT_EQ(edit->toPlainText(), QStringLiteral("a{Output Filename}b"));
        modal::reset();
    }
}

TEST_F(TextPanels, MapButtonAppendsTheLinkEachTime) {
    std::unique_ptr<QWidget> panel = makePanel("QR Code");
    auto* edit = child<QTextEdit>(panel.get(), "leString");
    auto* gps = child<QToolButton>(panel.get(), "tbGps");
    // The coordinates stay placeholders in the link; pressing the button does not fill them in
    // from a picture.
    const QString link =
        QStringLiteral("https://www.google.com/maps/search/?api=1&query={EXIF:Latitude(f)},{EXIF:Longitude(f)}");
    gps->click();
    EXPECT_EQ(edit->toPlainText(), link);
    // Two clicks after "ABC" give the text and two links with nothing between them: the button
    // neither replaces an earlier link nor adds a space.
    edit->setPlainText(QStringLiteral("ABC"));
    gps->click();
    gps->click();
    EXPECT_EQ(prototype("QR Code")->getParams(panel.get()).value("text").toString(),
              QStringLiteral("ABC") + link + link);
}

TEST_F(TextPanels, WatermarkKeepsItsFileHistory) {
    ProgramFolder program;
    QSettings* store = AppSettings::instance()->store();
    // Stored before the panel is made, so that the new panel can start with it.
    store->setValue(QStringLiteral("Watermark/history"), QStringList{QStringLiteral("/old/one.png")});
    std::unique_ptr<QWidget> first = makePanel("Watermark");
    auto* combo = child<MyFileComboEdit>(first.get(), "leFilename");
    // The most recent file is the one the new panel shows.
    EXPECT_EQ(combo->historyList(-1), QStringList(QStringLiteral("/old/one.png")));
    EXPECT_EQ(prototype("Watermark")->getParams(first.get()).value("filename").toString(),
              QStringLiteral("/old/one.png"));

    QSignalSpy changed(first.get(), SIGNAL(settingsChanged()));
    // Sets a new file from code; the panel has to report this as a single change, just as for a
    // file the user picks.
    combo->setFolder(QStringLiteral("/new/logo.png"));
    EXPECT_EQ(changed.count(), 1);
    const ActionParams once = prototype("Watermark")->getParams(first.get());
    // The new file goes to the front and the older one stays behind it, so the front of the list
    // is what the next panel shows.
    const QStringList stored = store->value(QStringLiteral("Watermark/history")).toStringList();
    EXPECT_EQ(stored, (QStringList{QStringLiteral("/new/logo.png"), QStringLiteral("/old/one.png")}));
    // Reading the parameters a second time gives the same values and adds no second entry. This
    // matters because a panel may be read often while its file stays the same.
    EXPECT_EQ(describe(prototype("Watermark")->getParams(first.get())), describe(once));
    EXPECT_EQ(store->value(QStringLiteral("Watermark/history")).toStringList(), stored);

    // The next panel starts with the history; a restore does not touch it.
    std::unique_ptr<QWidget> second = makePanel("Watermark");
    // The restored file is already in the history, and size 7 is none of the four choices; the
    // panel then falls back to rbNormal, the button for size 0.
    prototype("Watermark")->setParams(second.get(), makeParams({{"filename", QStringLiteral("/new/logo.png")},
                                                                {"size", 7}}));
    EXPECT_TRUE(child<QRadioButton>(second.get(), "rbNormal")->isChecked());
    EXPECT_EQ(child<MyFileComboEdit>(second.get(), "leFilename")->historyList(-1), stored);
}

// A panel handed no store keeps no history and leaves the program's alone,
// but reads its file as any other does.
TEST_F(TextPanels, WatermarkWithoutAStoreKeepsNoHistory) {
    ProgramFolder program;
    QSettings* store = AppSettings::instance()->store();
    store->setValue(QStringLiteral("Watermark/history"), QStringList{QStringLiteral("/old/one.png")});
    // Made directly and not through the prototype, so that it can be given empty PanelSettings.
    // The braces are needed: with round brackets the line would declare a function.
    DlgConvertWatermark panel{PanelSettings()};
    EXPECT_FALSE(panel.ui.leFilename->historyList(-1).contains(QStringLiteral("/old/one.png")));
    panel.ui.leFilename->setFolder(QStringLiteral("/new/logo.png"));
    EXPECT_EQ(panel.getParams().value(kWatermarkFilename).toString(), QStringLiteral("/new/logo.png"));
    // The program's own store is still there and reachable through AppSettings, so an unchanged
    // list shows that the panel did not go round its empty settings to write there.
    EXPECT_EQ(store->value(QStringLiteral("Watermark/history")).toStringList(),
              QStringList{QStringLiteral("/old/one.png")});
}

// A 200 x 100 mask, black on the left half, and a file that is no picture.
void writeMasks(const QString& folder) {
    QDir().mkpath(folder);
    QImage mask(200, 100, QImage::Format_RGB32);
    mask.fill(Qt::white);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) mask.setPixel(x, y, qRgb(0, 0, 0));
    // A failed ASSERT leaves only this helper, not the test that called it; the caller then fails
    // on its own count of masks.
    ASSERT_TRUE(mask.save(folder + QStringLiteral("/half.png")));
    QFile text(folder + QStringLiteral("/readme.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a mask\n");
}

TEST_F(TextPanels, MaskPickerListsTheAddOnMasksAndHandsThePickToTheAction) {
    ProgramFolder program;
    // The masks are written before the panel is made, so that they are there when it fills its
    // menu.
    writeMasks(program.path("AddOn/Masks"));
    std::unique_ptr<QWidget> panel = makePanel("Add mask");
    auto* menu = child<QToolButton>(panel.get(), "tbMask")->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(child<QToolButton>(panel.get(), "tbMask")->popupMode(), QToolButton::InstantPopup);
    ASSERT_NE(panel->findChild<MaskAction*>(), nullptr);
    auto* list = menu->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    // The folder holds two files; a count of one means the text file was passed over.
    ASSERT_EQ(list->count(), 1);
    QListWidgetItem* item = list->item(0);
    const QString maskPath = program.path("AddOn/Masks/half.png");
    // The item has no label, only its picture, so the full path travels as the item's user data
    // and a click takes it from there.
    EXPECT_EQ(item->data(Qt::UserRole).toString(), maskPath);
    EXPECT_TRUE(item->text().isEmpty());
    // The mask of 200 x 100 is scaled to a width of 32 with its proportions kept, so it is 16
    // high. Asking for 36 x 36 returns the size the icon really has, as an icon is not enlarged.
    EXPECT_EQ(item->icon().actualSize(QSize(36, 36)), QSize(32, 16));

    // popup() returns at once, where exec() would wait for a choice. The list has to be on screen
    // before the click, because the item's rectangle comes from its layout.
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QSignalSpy changed(panel.get(), SIGNAL(settingsChanged()));
    // The click goes to the viewport, since visualItemRect() is given in the viewport's
    // coordinates and not in those of the list's frame.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(child<QLineEdit>(panel.get(), "leFilename")->text(), maskPath);
    EXPECT_GE(changed.count(), 1);
    QPixmap preview = child<QLabel>(panel.get(), "lPreview")->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(preview.isNull());

    // The action loads the picked file.
    const ActionParams params = prototype("Add mask")->getParams(panel.get());
    EXPECT_EQ(params.value("filename").toString(), maskPath);
    BitmapRecord image;
    std::memset(&image, 0, sizeof image);
    // The picture of 20 x 10 has the proportions of the 200 x 100 mask, so with the starting
    // "stretch" the edge falls in the middle: columns 0 to 9 lie under black and 10 to 19 under
    // white.
    ASSERT_EQ(bitmapAllocate(&image, 16, 4, 20, 10), kImageOk);
    // All bytes start at 0xff, so any effect of the mask's black colour shows as a lower value.
    std::memset(image.pixels, 0xff, size_t(image.bytesPerLine) * 10);
    EXPECT_TRUE(prototype("Add mask")->apply(QString(), &image, params, nullptr));
    EXPECT_NE(image.pixels[0], 0xff);                      // under the black half
    // The last pixel of the first row starts at byte (20 - 1) * 3 = 57, with three bytes to a
    // pixel.
    EXPECT_EQ(image.pixels[(image.width - 1) * 3], 0xff);  // under the white half
    bitmapFree(&image);

    // An empty name clears the preview.
    prototype("Add mask")->setParams(panel.get(), makeParams({{"filename", QString()}}));
    // Fetched again, because the pixmap above is a copy and would not show that the label was
    // cleared.
    preview = child<QLabel>(panel.get(), "lPreview")->pixmap(Qt::ReturnByValue);
    EXPECT_TRUE(preview.isNull());
}

TEST_F(TextPanels, MaskBrowsingStartsInTheAddOnFolder) {
    ProgramFolder program;
    std::unique_ptr<QWidget> panel = makePanel("Add mask");
    // A missing folder gives an empty list; the panel is still made and can be used.
    EXPECT_EQ(panel->findChild<QListWidget*>()->count(), 0);  // no folder, no masks
    auto* edit = child<QLineEdit>(panel.get(), "leFilename");
    QString start;
    // The folder the program ships (the dialog starts only where a folder is).
    ASSERT_TRUE(QDir().mkpath(program.path("AddOn/Masks")));
    // Records where the dialog would start and then cancels, so the same click also shows that
    // cancelling leaves the file name empty.
    modal::queueAnswer([&start](const ModalQuestion& q) {
        start = q.startPath;
        return QVariant();  // cancelled
    });
    child<QToolButton>(panel.get(), "tbFilename")->click();
    EXPECT_EQ(start, program.path("AddOn/Masks"));
    EXPECT_TRUE(edit->text().isEmpty());

    // The spy starts only after the cancelled dialog, so the single change counted below belongs
    // to the file that was picked.
    QSignalSpy changed(panel.get(), SIGNAL(settingsChanged()));
    modal::queueValue(QStringLiteral("/elsewhere/mask.png"));
    child<QToolButton>(panel.get(), "tbFilename")->click();
    EXPECT_EQ(edit->text(), QStringLiteral("/elsewhere/mask.png"));
    EXPECT_EQ(changed.count(), 1);
    modal::reset();
    // Each typed letter is a change.
    edit->clear();
    // Emptying the box may itself be reported as a change, so the count is set back before the two
    // letters are typed.
    changed.clear();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_EQ(changed.count(), 2);

    // "stretch" false or absent chooses Tile.
    prototype("Add mask")->setParams(panel.get(), ActionParams());
    // An empty set of parameters is not the same as a new panel: the new one starts with "stretch"
    // true, while a restore without the key means false.
    EXPECT_TRUE(child<QRadioButton>(panel.get(), "rbRepeat")->isChecked());
}

TEST_F(TextPanels, BorderSwitchesFollowThePresenceOfTheirKeys) {
    std::unique_ptr<QWidget> panel = makePanel("Border");
    const ProcessBase* border = prototype("Border");
    // A new panel, as the action list shows it, with frames 2 and 3 ticked.
    border->setParams(panel.get(), border->getParams(panel.get()));
    // Ticking a frame has to replace the -1 of "off" by a usable width. The frames start at
    // different widths, 1 and 2, so a mix-up of the two boxes would show.
    child<QGroupBox>(panel.get(), "gbFrame2")->setChecked(true);
    child<QGroupBox>(panel.get(), "gbFrame3")->setChecked(true);
    const ActionParams ticked = border->getParams(panel.get());
    EXPECT_EQ(ticked.value("frame2_width").toInt(), 1);
    EXPECT_EQ(ticked.value("frame3_width").toInt(), 2);
    // Unticked again, the frames must report -1 even though their boxes still hold widths, while
    // the ticked shadow now reports radius 3 in place of 0.
    child<QGroupBox>(panel.get(), "gbFrame2")->setChecked(false);
    child<QGroupBox>(panel.get(), "gbFrame3")->setChecked(false);
    child<QGroupBox>(panel.get(), "gbShadow")->setChecked(true);
    EXPECT_EQ(describe(border->getParams(panel.get())),
              "back_color=QColor:#ffffffff frame1_radius=int:0 frame1_color=QColor:#ffffffff frame1_width=int:10 "
              "frame2_radius=int:0 frame2_color=QColor:#ff000000 frame2_width=int:-1 frame3_radius=int:0 "
              "frame3_color=QColor:#ffffffff frame3_width=int:-1 shadow_radius=int:3 shadow_depth=int:3 "
              "shadow_direction=int:4 shadow_color=QColor:#ff5a5a5a antialias=bool:false enlarge=bool:true ");

    // The two kinds of "off" differ: a frame is off at -1, the shadow at 0. Each value sets its
    // group box, so width 4 ticks frame 1 while -1 and 0 leave the other two unticked.
    border->setParams(panel.get(), makeParams({{"frame1_width", 4}, {"frame2_width", -1}, {"shadow_radius", 0}}));
    EXPECT_TRUE(child<QGroupBox>(panel.get(), "gbFrame1")->isChecked());
    EXPECT_FALSE(child<QGroupBox>(panel.get(), "gbFrame2")->isChecked());
    // Ticked, frames 2 and 3 start at their own widths, not at the -1 of "off".
    EXPECT_EQ(child<QSpinBox>(panel.get(), "sbFrame2")->value(), 1);
    EXPECT_EQ(child<QSpinBox>(panel.get(), "sbFrame3")->value(), 2);
    EXPECT_FALSE(child<QGroupBox>(panel.get(), "gbFrame3")->isChecked());
    // A group box that is not ticked disables what it holds, so the width is visible but cannot be
    // changed.
    EXPECT_FALSE(child<QSpinBox>(panel.get(), "sbFrame3")->isEnabled());
    // Radius 0 is how a shadow that is off is written (the box starts at 1).
    EXPECT_FALSE(child<QGroupBox>(panel.get(), "gbShadow")->isChecked());
    const std::string off = describe(border->getParams(panel.get()));
    // The search text stops before the depth's value: what counts is that the radius is written as
    // 0 and that the other shadow keys still follow it.
    EXPECT_NE(off.find("shadow_radius=int:0 shadow_depth=int:"), std::string::npos) << off;
    border->setParams(panel.get(), makeParams({{"shadow_radius", 5}}));
    EXPECT_TRUE(child<QGroupBox>(panel.get(), "gbShadow")->isChecked());
    // A radius above 0 both ticks the box and is shown as it is, without going back to the
    // starting 3.
    EXPECT_EQ(child<QSpinBox>(panel.get(), "sbRadius")->value(), 5);
}

TEST_F(TextPanels, FramePanelsConvertTheirValues) {
    std::unique_ptr<QWidget> blurred = makePanel("Blurred frame");
    // With "square" left out the restore chooses rbWidth, although a new panel starts with
    // "square" true. Absent and starting value are different things here as well.
    prototype("Blurred frame")->setParams(blurred.get(), ActionParams());
    EXPECT_TRUE(child<QRadioButton>(blurred.get(), "rbWidth")->isChecked());

    std::unique_ptr<QWidget> inner = makePanel("Inner Frame");
    // A colour may come as text, the way a preset file holds it, and is turned into a real colour.
    prototype("Inner Frame")->setParams(inner.get(), makeParams({{"fill_color", QStringLiteral("#102030")}}));
    EXPECT_EQ(child<MyColorButton>(inner.get(), "cpFillColor")->currentColor(), QColor(0x10, 0x20, 0x30));
    // The number 12 is no colour, so the button keeps the one from the restore before it instead
    // of turning black or invalid.
    prototype("Inner Frame")->setParams(inner.get(), makeParams({{"fill_color", 12}}));
    EXPECT_EQ(child<MyColorButton>(inner.get(), "cpFillColor")->currentColor(), QColor(0x10, 0x20, 0x30));
    // The starting fill is half transparent, #80000000, so the button has to let the user choose
    // an alpha value.
    EXPECT_TRUE(child<MyColorButton>(inner.get(), "cpFillColor")->isAlphaAllowed());

    std::unique_ptr<QWidget> border3d = makePanel("Border 3D");
    QSignalSpy changed(border3d.get(), SIGNAL(settingsChanged()));
    // Slider and spin box both change here, yet one report is expected; passing the value from one
    // to the other must not count as a second change.
    child<QSlider>(border3d.get(), "hsValue")->setValue(20);
    EXPECT_EQ(child<QSpinBox>(border3d.get(), "sbValue")->value(), 20);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(prototype("Border 3D")->getParams(border3d.get()).value("size").toInt(), 20);
}

}  // namespace
}  // namespace textpaneltest

namespace textpaneltest {
namespace {

// Each panel laid out at the size it asks for shows its texts whole. The
// pictures stay in the build folder, for looking at.
TEST_F(TextPanels, PanelsShowTheirTextsWhole) {
    ProgramFolder program;
    const QString folder = QStringLiteral(BRIMSEL_BINARY_DIR "/grabs/panels");
    QDir().mkpath(folder);
    for (const char* action :
         {"Text", "Watermark", "QR Code", "Add mask", "Border", "Blurred frame", "Inner Frame", "Border 3D"}) {
        SCOPED_TRACE(action);
        std::unique_ptr<QWidget> panel = makePanel(action);
        // Takes the size the layout asks for, so the check is about the panel's own hint and not
        // about a window that happens to be large enough.
        panel->adjustSize();
        panel->show();
        // Widths are final only once the window is shown and laid out; before that, the visibility
        // test below would also skip each widget.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        for (QWidget* w : panel->findChildren<QWidget*>()) {
            // Hidden widgets, among them those on tab pages that are not in front, may not have
            // been laid out, so their widths say nothing.
            if (!w->isVisible()) continue;
            if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)) continue;
            // For a label or a button the smallest hint covers its text, so a narrower widget
            // would cut the text off. Only the width is checked.
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
        }
        // Spaces become underscores in the file name, as in "Blurred_frame.png".
        const QString name = folder + QLatin1Char('/') + QString::fromLatin1(action).replace(QLatin1Char(' '), '_');
        panel->grab().save(name + QStringLiteral(".png"));
        // The Text panel's other pages.
        if (auto* tabs = panel->findChild<QTabWidget*>()) {
            // Widgets on a page behind the front one are not visible, so the loop above passed
            // them over. Each further page is brought to the front before it is measured.
            for (int i = 1; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                for (QWidget* w : tabs->currentWidget()->findChildren<QWidget*>()) {
                    if (w->isVisible() && (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))) {
                        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
                    }
                }
                // The page's index follows the action's name, so the second page of Text goes to
                // "Text1.png" and does not replace the first picture.
                panel->grab().save(name + QString::number(i) + QStringLiteral(".png"));
            }
        }
    }
}

}  // namespace
}  // namespace textpaneltest

namespace textpaneltest {
namespace {

// The panels in the action list, as the Actions tab shows them; the entry's
// first round trip checks the Watermark's "Fit".
TEST_F(TextPanels, ActionListHoldsThePanels) {
    ProgramFolder program;
    // Declared after the program folder, so the list and its panels are destroyed while the
    // private settings still exist.
    ConvertActionPanel list;
    const char* const actions[] = {"Text", "Watermark", "QR Code", "Add mask",
                                   "Border", "Blurred frame", "Inner Frame", "Border 3D"};
    // The fixture hands out const prototypes but addAction() takes a plain pointer, hence the
    // cast.
    for (const char* action : actions) list.addAction(const_cast<ProcessBase*>(prototype(action)));
    ASSERT_EQ(list.entries().size(), 8);
    // Found by its class, as the list makes the panels itself and the test has no pointer to them.
    auto* watermark = list.findChild<DlgConvertWatermark*>();
    ASSERT_NE(watermark, nullptr);
    EXPECT_TRUE(watermark->ui.rbNormal->isChecked());
    const QList<ActionInstance> chain = list.activeActions();
    // Asserted before the entries are read by index: the chain keeps the order in which the
    // actions were added, so 1 is Watermark and 4 is Border.
    ASSERT_EQ(chain.size(), 8);
    // Size 0 belongs to the rbNormal button checked above, so what is shown and what would run
    // agree after the list's own round trip.
    EXPECT_EQ(chain.at(1).params.value("size").toInt(), 0);
    EXPECT_EQ(chain.at(4).params.value("frame1_width").toInt(), 10);

    // Tall enough to get many of the eight panels into one picture without scrolling. Apart from
    // the window appearing, nothing about this layout is checked.
    list.resize(420, 2400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.grab().save(QStringLiteral(BRIMSEL_BINARY_DIR "/grabs/panels/action_list.png"));
}

}  // namespace
}  // namespace textpaneltest
