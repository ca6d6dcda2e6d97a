// Themes: the built-in palettes and sheets, theme folders, the icon search
// path and the view colours each theme presets.
#include <QApplication>
#include <QCommonStyle>
#include <QPainter>
#include <QStyleOption>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "app/core/settings/appsettings.h"
#include "app/ui/settings/theme.h"
#include "gui_fixture.h"

namespace {

// Switches the application between its built-in and folder themes and checks the palette, style
// sheet, icon search paths and view colours that result. These are all process-wide, so choose()
// writes the choice to a store in a temporary folder and applies it, the tests read the live
// application state, and TearDown empties the store and loads the native look again. ThemeColors
// is one shared object that applyThemeColors changes in place. A separate test puts a recording
// style beneath MyStyle to see which greys it passes on.
class Themes : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        store.reset(new QSettings(dir.filePath(QStringLiteral("store.ini")), QSettings::IniFormat));
    }
    void TearDown() override {
        // Back to the native look for the next test in this process.
        store->clear();
        loadTheme(*store, configFolder(), false);
        GuiTest::TearDown();
    }
    void choose(int index, const QString& name = QString()) { saveStyleChoice(index, name, *store, configFolder()); }
    // The configuration folder handed to the themes: this test's own.
    QString configFolder() const { return dir.filePath(QStringLiteral("config")) + QLatin1Char('/'); }
    // Reads the live application palette, so the result belongs to whichever theme was applied
    // last.
    static QColor role(QPalette::ColorRole r, QPalette::ColorGroup g = QPalette::Active) {
        return QApplication::palette().color(g, r);
    }
    QTemporaryDir dir;
    // Declared after dir and so destroyed before it: QSettings writes pending values when it goes,
    // and the folder must still be there then.
    std::unique_ptr<QSettings> store;
};

// The weights add up to 256, so the shift by 8 brings the sum back to 0..255. A pure grey maps to
// itself: 225 gives 225 * 256 >> 8 = 225.
int lightness(const QColor& c) { return (77 * c.red() + 150 * c.green() + 29 * c.blue()) >> 8; }

TEST_F(Themes, SwitchingRepaintsWithTheThemesPalette) {
    QLabel label(QStringLiteral("text"));
    // A default QColor is invalid and marks the themes without fixed colours. Those rows are
    // checked by comparing text with ground instead of by exact values.
    const struct {
        int index;
        QColor window, base, button;
        bool dark, sheet;
    } cases[] = {
        {-2, QColor(53, 53, 53), QColor(25, 25, 25), QColor(53, 53, 53), true, true},
        {-3, QColor(25, 25, 25), QColor(Qt::black), QColor(25, 25, 25), true, true},
        {-4, QColor(90, 90, 90), QColor(90, 90, 90), QColor(130, 130, 130), true, true},
        {-1, QColor(), QColor(), QColor(), false, false},
        {0, QColor(), QColor(), QColor(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        choose(c.index);
        EXPECT_EQ(currentStyleIndex, c.index);
        EXPECT_EQ(darkIconTheme, c.dark);
        EXPECT_EQ(qApp->styleSheet().isEmpty(), !c.sheet);
        // The widget shows the application palette it was switched to.
        EXPECT_EQ(label.palette().color(QPalette::Window), role(QPalette::Window));
        // The inactive selection keeps its blue where its text reads on it.
        const QColor inactive = role(QPalette::Highlight, QPalette::Inactive);
        // White text on this blue has a contrast of about 6, so the blue has to stay. Black text
        // would reach only about 3.5, and then the theme must have chosen another ground that gets
        // to 4.5.
        if (contrastRatio(role(QPalette::HighlightedText, QPalette::Inactive), QColor(33, 100, 168)) >= 4.5)
            EXPECT_EQ(inactive, QColor(33, 100, 168));
        else
            EXPECT_GE(contrastRatio(role(QPalette::HighlightedText, QPalette::Inactive), inactive), 4.5);
        if (c.window.isValid()) {
            EXPECT_EQ(role(QPalette::Window), c.window);
            EXPECT_EQ(role(QPalette::Base), c.base);
            EXPECT_EQ(role(QPalette::Button), c.button);
            EXPECT_EQ(role(QPalette::WindowText), QColor(Qt::white));
        } else {
            // Light themes keep dark text on light ground.
            EXPECT_LT(lightness(role(QPalette::WindowText)), lightness(role(QPalette::Window)));
            EXPECT_LT(lightness(role(QPalette::Text)), lightness(role(QPalette::Base)));
            EXPECT_EQ(role(QPalette::HighlightedText, QPalette::Inactive), QColor(Qt::white));
        }
    }
    choose(-4);
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("QTabWidget#infoTab QTabBar::tab")));
    choose(-2);
    EXPECT_TRUE(qApp->styleSheet().startsWith(QStringLiteral("QToolTip { color: #575757;")));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral(":/tarvel/Resources/dark/window_close.png")));
    // Qt does not fail on a style sheet whose image is missing, so the resource the sheet names is
    // looked up here directly.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/tarvel/Resources/dark/window_close.png")));
}

TEST_F(Themes, DarkColoursComeFromTheStoreOrBuiltInValues) {
    // Without a store, index -3 gives the window colour 53 that the table above lists for -2; the
    // same index with a store gives its own 25.
    applyStyle(-3, nullptr);  // the wizard's preview
    EXPECT_EQ(role(QPalette::Window), QColor(53, 53, 53));
    applyStyle(-3, store.get());
    EXPECT_EQ(role(QPalette::Window), QColor(25, 25, 25));
    store->setValue(QStringLiteral("Theme/DarkBackColor"), QStringLiteral("10 20 30"));
    // One bad part discards the whole colour: the text falls back to the built-in white and not to
    // a mix such as 200, 190, 0.
    store->setValue(QStringLiteral("Theme/DarkTextColor"), QStringLiteral("200 190 x"));  // malformed
    applyStyle(-2, store.get());
    EXPECT_EQ(role(QPalette::Window), QColor(10, 20, 30));
    EXPECT_EQ(role(QPalette::Text), QColor(Qt::white));
}

TEST_F(Themes, ThemeFolderPutsItsIconsFirst) {
    const QString folder = configFolder() + QStringLiteral("Theme/Blue/");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("icons")));
    {
        // The enclosing block ends the life of this QSettings, which writes theme.ini to disk
        // before the theme is loaded from it.
        QSettings ini(folder + QStringLiteral("theme.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("theme/dark"), true);
        ini.setValue(QStringLiteral("theme/ViewBackColor"), QStringLiteral("1 2 3"));
    }
    QFile sheet(folder + QStringLiteral("style_sheet.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    sheet.write("QLabel { color: #123456; }");
    // Closing flushes the buffered text; without it the theme could read an empty sheet.
    sheet.close();
    // Applying the same theme three times must leave the same list each time, so earlier search
    // paths are replaced and do not pile up.
    for (int round = 0; round < 3; ++round) {
        choose(2, QStringLiteral("Blue"));
        // QDir tries the paths in this order: an icon in the theme's folder wins, then the shared
        // resources, then the dark set, which is the fallback because theme.ini sets dark to true.
        EXPECT_EQ(QDir::searchPaths(QStringLiteral("ICONS")),
                  (QStringList{folder + "icons/", ":/tarvel/Resources/", ":/tarvel/Resources/dark"}));
    }
    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QLabel { color: #123456; }"));
    EXPECT_EQ(QDir::searchPaths(QStringLiteral("THEME")), QStringList{folder});
    EXPECT_EQ(ThemeColors::instance().backColor, QColor(1, 2, 3));
    // theme.ini names only ViewBackColor, so the preview's ground keeps the dark preset of 55.
    EXPECT_EQ(ThemeColors::instance().prevBackColor, QColor(55, 55, 55));

    // No sheet in the configuration folder: nothing applies, the light icons are the fallback.
    choose(2);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    // The Blue folder is gone from the list, so a theme without icons of its own does not inherit
    // those of the previous one.
    EXPECT_EQ(QDir::searchPaths(QStringLiteral("ICONS")),
              (QStringList{":/tarvel/Resources/", ":/tarvel/Resources/light"}));
    // And back to the native look: no sheet left over.
    choose(-2);
    choose(0);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_FALSE(darkIconTheme);
}

// Every built-in theme's texts read on their grounds (WCAG: 4.5), in its
// palette and in its style sheet's tabs, headers and tool tips; Light is a
// palette of its own, not Default's.
TEST_F(Themes, TextsReadOnTheirGroundsInEveryTheme) {
    const struct {
        QPalette::ColorRole text, ground;
    } pairs[] = {
        {QPalette::WindowText, QPalette::Window}, {QPalette::Text, QPalette::Base},
        {QPalette::Text, QPalette::AlternateBase}, {QPalette::PlaceholderText, QPalette::Base},
        {QPalette::ButtonText, QPalette::Button}, {QPalette::HighlightedText, QPalette::Highlight},
        {QPalette::ToolTipText, QPalette::ToolTipBase}, {QPalette::Link, QPalette::Base},
    };
    // "name: #rrggbb" in a rule's declarations.
    const auto declared = [](const QString& declarations, const char* name) {
        // The character before the name must be a start, semicolon, brace or space. In
        // "background-color: #123456; color: #ffffff" a search for "color" therefore skips the
        // first declaration, where a hyphen comes before it, and finds #ffffff. Only six-digit hex
        // values match.
        const QRegularExpression re(QStringLiteral("(^|[;{\\s])%1:\\s*(#[0-9a-fA-F]{6})").arg(QLatin1String(name)));
        const QRegularExpressionMatch m = re.match(declarations);
        return m.hasMatch() ? QColor(m.captured(2)) : QColor();
    };
    QColor defaultWindow;
    // Index 0 has to come first: its window colour is kept in defaultWindow and compared when -1
    // follows.
    for (int index : {0, -1, -2, -3, -4}) {
        SCOPED_TRACE(index);
        choose(index);
        const QPalette p = QApplication::palette();
        if (index == 0) defaultWindow = p.color(QPalette::Window);
        if (index == -1) {
            EXPECT_NE(p.color(QPalette::Window), defaultWindow) << "Light is Default's palette";
        }
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            for (const auto& pair : pairs)
                EXPECT_GE(contrastRatio(p.color(group, pair.text), p.color(group, pair.ground)), 4.5)
                    << "group " << group << ": role " << pair.text << " on " << pair.ground;
        // Rules that give their texts a ground: tabs, header sections, the
        // action headers, tool tips and the tag editor.
        const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
        // Themes 0 and -1 have an empty style sheet, so this loop has nothing to do for them and
        // the palette pairs above are their whole check.
        for (auto it = rule.globalMatch(qApp->styleSheet()); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString selector = m.captured(1).trimmed(), declarations = m.captured(2);
            const bool textual = selector.contains(QLatin1String("::tab")) || selector.contains(QLatin1String("::section")) ||
                                 selector == QLatin1String(".ActionPanelHeader") ||
                                 selector == QLatin1String("QToolTip") || selector == QLatin1String(".TagEditLine");
            // The colon must follow the name directly, so "background" does not match
            // "background-color", and the second form needs a lookup of its own.
            QColor ground = declared(declarations, "background");
            if (!ground.isValid()) ground = declared(declarations, "background-color");
            // A rule with no plain hex ground, for instance one that sets only a border, has
            // nothing to measure against and is passed over.
            if (!textual || !ground.isValid()) continue;
            QColor text = declared(declarations, "color");
            // A rule that sets a ground but no text colour is measured with the palette's text,
            // the colour the widget would draw with.
            if (!text.isValid())
                text = p.color(selector == QLatin1String(".TagEditLine") ? QPalette::Text : QPalette::WindowText);
            EXPECT_GE(contrastRatio(text, ground), 4.5)
                << selector.toStdString() << ": " << text.name().toStdString() << " on " << ground.name().toStdString();
        }
    }
}

TEST_F(Themes, ThemeColoursPresetTheViews) {
    // Each number is a grey level used for red, green and blue alike, so 55 stands for QColor(55,
    // 55, 55).
    const struct {
        int index;
        int view, label, labelBack, thumbBack, border, thumbBorder;
        bool shadow;
    } cases[] = {
        {-2, 55, 225, 38, 38, 38, 38, false}, {-3, 0, 225, 25, 25, 25, 25, false},
        {-4, 127, 225, 25, 179, 179, 179, false}, {0, 241, 0, 210, 234, 172, 255, true},
        {-1, 241, 0, 210, 234, 172, 255, true},
    };
    ThemeColors& c = ThemeColors::instance();
    for (const auto& e : cases) {
        SCOPED_TRACE(e.index);
        applyThemeColors(e.index);
        EXPECT_EQ(c.backColor, QColor(e.view, e.view, e.view));
        EXPECT_EQ(c.fullBackColor, c.backColor);
        EXPECT_EQ(c.prevBackColor, c.backColor);
        EXPECT_EQ(c.defaultLabelColor, QColor(e.label, e.label, e.label));
        EXPECT_EQ(c.defaultLabelBColor, QColor(e.labelBack, e.labelBack, e.labelBack));
        EXPECT_EQ(c.thumbBackColor, QColor(e.thumbBack, e.thumbBack, e.thumbBack));
        EXPECT_EQ(c.borderColor, QColor(e.border, e.border, e.border));
        EXPECT_EQ(c.thumbBorderColor, QColor(e.thumbBorder, e.thumbBorder, e.thumbBorder));
        EXPECT_EQ(c.useShadow, e.shadow);
        // Labels stay readable on their back in every theme.
        EXPECT_GT(std::abs(lightness(c.defaultLabelColor) - lightness(c.defaultLabelBColor)), 128);
    }
    // Neither 1 nor -5 is a row of the table; after both calls the view still has the light 241
    // grey.
    applyThemeColors(1);
    applyThemeColors(-5);
    EXPECT_EQ(c.backColor, QColor(241, 241, 241));
}

}  // namespace

namespace {

// Records the colours the grey style hands on to its base style.
class RecordingStyle : public QCommonStyle {
public:
    // Paints nothing and only notes the colours. The button is read from the Disabled group, so a
    // grey that was set for the Active group alone would be noticed.
    void drawControl(ControlElement, const QStyleOption* option, QPainter*, const QWidget*) const override {
        button = option->palette.color(QPalette::Disabled, QPalette::Button);
        window = option->palette.color(QPalette::Window);
    }
    void drawComplexControl(ComplexControl, const QStyleOptionComplex* option, QPainter*,
                            const QWidget*) const override {
        button = option->palette.color(QPalette::Inactive, QPalette::Button);
    }
    // Mutable because the draw functions that fill them are const in QStyle.
    mutable QColor button, window;
};

TEST(GreyStyle, TabsAndScrollBarsGetTheirGreys) {
    MyStyle style;
    auto* base = new RecordingStyle;
    // The proxy style takes ownership of its base, so the recorder is not deleted here and its
    // pointer is good for as long as style lives.
    style.setBaseStyle(base);
    QImage image(8, 8, QImage::Format_RGB32);
    QPainter painter(&image);
    QStyleOptionTab tab;
    // The grey theme's white text reads on the unselected tab's 114; the
    // selected tab's 127 turns as dark as reading needs.
    tab.palette.setColor(QPalette::WindowText, Qt::white);
    for (bool selected : {true, false}) {
        tab.state = selected ? QStyle::State_Selected : QStyle::State_None;
        style.drawControl(QStyle::CE_TabBarTabShape, &tab, &painter);
        EXPECT_EQ(base->window, base->button);
        // White on grey 127 reaches a contrast of only about 4.0, while 114 gives about 4.8. With
        // the two bounds below, the selected tab ends up between 115 and 118, still lighter than
        // the unselected one.
        EXPECT_GE(contrastRatio(base->button, Qt::white), 4.5);
        if (selected) {
            EXPECT_LT(qGray(base->button.rgb()), 127);
            EXPECT_GT(qGray(base->button.rgb()), 114);
        } else {
            EXPECT_EQ(base->button, QColor(114, 114, 114));
        }
    }
    QStyleOptionButton other;
    other.palette.setColor(QPalette::Button, Qt::red);
    // A push button is not recoloured: the red set in its palette arrives at the base style
    // unchanged.
    style.drawControl(QStyle::CE_PushButton, &other, &painter);
    EXPECT_EQ(base->button, QColor(Qt::red));

    QStyleOptionSlider bar;
    style.drawComplexControl(QStyle::CC_ScrollBar, &bar, &painter);
    EXPECT_EQ(base->button, QColor(102, 102, 102));
    bar.palette.setColor(QPalette::Button, Qt::blue);
    // The same option drawn as a slider keeps its blue, so the 102 grey is tied to the scroll bar
    // and not to the option's type.
    style.drawComplexControl(QStyle::CC_Slider, &bar, &painter);
    EXPECT_EQ(base->button, QColor(Qt::blue));
}

}  // namespace
