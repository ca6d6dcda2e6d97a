/*
 * Applies a theme: widget style, palette, style sheet, icon search paths and the colours of views
 * and thumbnails. Index 0 is the native style, -1 light, -2 dark, -3 black and -4 grey, while
 * positive indexes take a sheet from the configuration folder or a named theme folder. loadTheme
 * reads the choice, resets the shared state and runs the steps in order, since the icon paths
 * depend on a flag that earlier steps set. Contrast helpers adjust the palettes for reading, and
 * the proxy styles use them again while painting to keep Fusion's outlines visible.
 */
#include "app/ui/settings/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPainter>
#include <QPalette>
#include <QSettings>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

#include "app/platform/folders.h"

// The icons and sheets' images live in this library's resources, which a
// static library must register itself.
static void initThemeResources() {
    // Runs at the first call only. The function sits outside any namespace because Q_INIT_RESOURCE
    // cannot be used inside one.
    static const bool done = [] {
        Q_INIT_RESOURCE(theme);
        return true;
    }();
    (void)done;
}

int currentStyleIndex = 0;
// Set while a style or sheet is applied and read by applyIconTheme, which therefore has to run
// after them.
bool darkIconTheme = false;
QColor scrollBackColor(55, 55, 55);

namespace {
// WCAG relative luminance: each channel is made linear and weighted, and the weights add up to 1,
// so black gives 0, white 1 and grey(53) about 0.036.
double relativeLuminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// Below this luminance a colour counts as dark: what stands apart from it is lighter.
constexpr double kDarkLuminance = 0.18;
// Text is read at WCAG's 4.5; a small margin keeps anti-aliased glyph edges near it.
constexpr double kTextContrast = 4.6;
}  // namespace

// Runs from 1 for equal luminance to 21 for black and white, (1 + 0.05) / (0 + 0.05). The order of
// the two colours makes no difference.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Moves the lightness of one colour in steps of 0.01 until the ratio to the fixed one is met; hue
// and saturation stay. A colour that already has the ratio keeps its lightness. The 100 steps
// cover the range from 0 to 1, and even at white or black the result can miss the ratio, so a
// caller that needs it has to check again.
QColor standingApart(const QColor& moving, const QColor& fixed, double ratio) {
    QColor c = moving.toHsl();
    // The direction depends on the fixed colour alone. At a luminance of 0.18 both ends are about
    // equally far: black gives 0.23 / 0.05 = 4.6 and white 1.05 / 0.23 = 4.57.
    const bool lighter = relativeLuminance(fixed) < kDarkLuminance;
    qreal h, sat, l, a;
    c.getHslF(&h, &sat, &l, &a);
    for (int step = 0; step < 100 && contrastRatio(c, fixed) < ratio; ++step) {
        l = lighter ? std::min<qreal>(1.0, l + 0.01) : std::max<qreal>(0.0, l - 0.01);
        c.setHslF(h, sat, l, a);
    }
    return c.toRgb();
}

// Raises each text pair to kTextContrast and leaves pairs that already have it untouched. The
// pairs run in order on the same palette, so a later pair starts from colours an earlier one has
// moved.
QPalette readablePalette(QPalette p) {
    // Each text role with the ground it is drawn on; the selection keeps its
    // text colour and moves its ground first.
    const struct {
        QPalette::ColorRole text, ground;
        bool groundFirst;
    } pairs[] = {
        {QPalette::WindowText, QPalette::Window, false},       {QPalette::Text, QPalette::Base, false},
        {QPalette::Text, QPalette::AlternateBase, false},      {QPalette::ButtonText, QPalette::Button, false},
        {QPalette::ToolTipText, QPalette::ToolTipBase, false}, {QPalette::HighlightedText, QPalette::Highlight, true},
        {QPalette::Link, QPalette::Base, false},               {QPalette::LinkVisited, QPalette::Base, false},
    };
    // Disabled is left out, so disabled texts may stay faint.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (const auto& pair : pairs) {
            QColor text = p.color(group, pair.text), ground = p.color(group, pair.ground);
            if (contrastRatio(text, ground) >= kTextContrast) continue;
            // White on the accent (42, 130, 218) has a ratio of about 3.96. White is the fixed
            // colour here, so the accent is darkened and the text stays white.
            if (pair.groundFirst) ground = standingApart(ground, text, kTextContrast);
            if (contrastRatio(text, ground) < kTextContrast) text = standingApart(text, ground, kTextContrast);
            // The text can reach white or black and still fall short: white on a ground of
            // luminance 0.179 gives 1.05 / 0.229 = 4.585. Then the ground gives way too.
            if (contrastRatio(text, ground) < kTextContrast) ground = standingApart(ground, text, kTextContrast);
            p.setColor(group, pair.text, text);
            p.setColor(group, pair.ground, ground);
        }
        // A placeholder is half way between the text and its ground, moved
        // towards the text as far as reading needs.
        const QColor text = p.color(group, QPalette::Text), base = p.color(group, QPalette::Base);
        // In the light theme text 20 on base 255 gives 137, with a ratio of about 3.5, so the next
        // step darkens it.
        const QColor half((text.red() + base.red()) / 2, (text.green() + base.green()) / 2,
                          (text.blue() + base.blue()) / 2);
        p.setColor(group, QPalette::PlaceholderText, standingApart(half, base, kTextContrast));
    }
    return p;
}

namespace {

const QString kResources = QStringLiteral(":/tarvel/Resources/");

QColor grey(int level) { return QColor(level, level, level); }

// The rounded tab of the built-in sheets, with border colour c.
QString roundedTab(const char* c) {
    return QStringLiteral("border: 1px solid %1; border-bottom-style: none; border-top-left-radius: 4px; "
                          "border-top-right-radius: 4px; border-bottom-right-radius: 0px; "
                          "border-bottom-left-radius: 0px; padding: 2px 8px 6px 8px; min-width: 8ex;")
        .arg(QLatin1String(c));
}

QString rule(const QString& selector, const QString& declarations) {
    return selector + QStringLiteral(" { ") + declarations + QStringLiteral(" }\n");
}

// Takes the images from dark/ in every case, since only the dark, black and grey sheets use these
// rules.
QString imageRule(const char* selector, const char* file) {
    return rule(QLatin1String(selector),
                QStringLiteral("image: url(%1dark/%2);").arg(kResources, QLatin1String(file)));
}

QString commonRules() {
    return rule(QStringLiteral(".ActionPanelHeader"), QStringLiteral("background: #555555"))
        + rule(QStringLiteral("QSlider#thumbSlider::handle:horizontal"),
               QStringLiteral("background: #787878; border: 1px solid #32414B; width: 8px; height: 8px; "
                              "margin: -8px 0px; border-radius: 4px;"))
        + imageRule("QTabBar::close-button", "window_close.png")
        + imageRule("QTabBar::close-button:hover", "window_close_focus.png")
        + imageRule("QTabBar::close-button:pressed", "window_close_pressed.png")
        + imageRule("QToolButton::menu-arrow", "arrow_down.png")
        + imageRule("QToolButton::menu-arrow:disabled", "arrow_down_disabled.png")
        + rule(QStringLiteral(".TagWidget"), QStringLiteral("color: black;"))
        + rule(QStringLiteral(".TagEditLine"), QStringLiteral("background-color: #353535;"));
}

QString actionPanelRules() {
    return rule(QStringLiteral("CategorySetPanelView #actionPanelContent"), QStringLiteral("background: #252525;"))
        + rule(QStringLiteral("ActionPanelItem"), QStringLiteral("background: #252525;"));
}

// The order of the tab rules matters, because among rules of equal weight the later one wins: the
// disabled colour has to follow the one for unselected tabs. Vertical margin and padding add up to
// 12 pixels for selected and unselected tabs alike, 2 + 2 + 8 and 4 + 2 + 6.
QString darkSheet() {
    return rule(QStringLiteral("QToolTip"),
                QStringLiteral("color: #575757; background-color: #ffffff; border: 1px solid #767676;"))
        + rule(QStringLiteral("QTabBar#MainTab"), QStringLiteral("background: #1b1b1b;"))
        + rule(QStringLiteral("QTabBar#MainTab::tab"), roundedTab("#353535"))
        + rule(QStringLiteral("QTabBar#MainTab::tab:!selected"),
               QStringLiteral("background: #1b1b1b; margin: 4px 1px 0px 1px; color: #c0c0c0;"))
        + rule(QStringLiteral("QTabBar#MainTab::tab:selected"),
               QStringLiteral("background: #353535; margin: 2px 1px 0px 1px; padding: 2px 8px 8px 8px;"))
        // A tab that cannot be chosen yet (Status before the first batch) looks so.
        + rule(QStringLiteral("QTabBar#MainTab::tab:disabled"), QStringLiteral("color: #7a7a7a;"))
        + actionPanelRules() + commonRules();
}

QString blackSheet() {
    return rule(QStringLiteral("QToolTip"),
                QStringLiteral("color: #f0f0f0; background-color: #000000; border: 1px solid #767676;"))
        + commonRules();
}

// Unlike the dark sheet this one also styles the infoTab tabs, whose unselected text #e0e0e0 on
// #5f5f5f has a ratio of about 4.8.
QString greySheet() {
    return rule(QStringLiteral("QToolTip"),
                QStringLiteral("color: #000000; background-color: #ffffff; border: 1px solid #767676;"))
        + rule(QStringLiteral("MyThumbListView"), QStringLiteral("background: #b3b3b3;"))
        + rule(QStringLiteral("QHeaderView::section"), QStringLiteral("background: #727272;"))
        + rule(QStringLiteral("QTabBar#MainTab"), QStringLiteral("background: #1b1b1b;"))
        + rule(QStringLiteral("QTabWidget#infoTab QTabBar::tab"), roundedTab("#444444"))
        // Tab texts read at 4.5 on their tabs.
        + rule(QStringLiteral("QTabWidget#infoTab QTabBar::tab:!selected"),
               QStringLiteral("background: #5f5f5f; margin: 4px 0px 0px 0px; color: #e0e0e0;"))
        + rule(QStringLiteral("QTabWidget#infoTab QTabBar::tab:selected"),
               QStringLiteral("background: #6f6f6f; margin: 2px 0px 0px 0px; padding: 2px 8px 8px 8px;"))
        + rule(QStringLiteral("QTabBar#MainTab::tab"), roundedTab("#595959"))
        + rule(QStringLiteral("QTabBar#MainTab::tab:!selected"),
               QStringLiteral("background: #353535; margin: 4px 1px 0px 1px; color: #c0c0c0;"))
        + rule(QStringLiteral("QTabBar#MainTab::tab:selected"),
               QStringLiteral("background: #595959; margin: 2px 1px 0px 1px;"))
        + rule(QStringLiteral("QTabBar#MainTab::tab:disabled"), QStringLiteral("color: #8a8a8a;"))
        + actionPanelRules() + commonRules();
}

// The style Qt chose at start-up stands in for the native style where the
// platform has none of the listed ones.
QString startupStyleName() {
    // The static keeps the name found at the first call, so that call has to come before the style
    // is changed. Without a style the name is empty.
    static const QString name = qApp->style() ? qApp->style()->objectName() : QString();
    return name;
}

QString nativeStyleName() {
    // The first listed name the factory has wins, with exact case. The result can be empty, and
    // applyStyle then keeps the current style.
    const QStringList keys = QStyleFactory::keys();
    for (const char* name : {"WindowsVista", "windowsvista", "WindowsXP"})
        if (keys.contains(QLatin1String(name), Qt::CaseSensitive)) return QLatin1String(name);
    return startupStyleName();
}

// The style's own palette with the inactive selection kept visible.
QPalette standardPalette() {
    // Asks the style in use now, so a new style has to be set before. White on the inactive
    // selection colour has a ratio of about 6.1.
    QPalette palette = qApp->style()->standardPalette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(33, 100, 168));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
    return palette;
}

void applyStandardPalette() { QApplication::setPalette(readablePalette(standardPalette())); }

// Light: brighter than the style's own palette, white fields and buttons
// nearly so, whatever the desktop's colours.
QPalette lightPalette() {
    QPalette p = standardPalette();
    p.setColor(QPalette::Window, grey(248));
    p.setColor(QPalette::Button, grey(252));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, grey(243));
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, grey(236));
    // Set by group so that disabled texts keep the colours of the style's palette.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, grey(20));
        p.setColor(group, QPalette::Text, grey(20));
        p.setColor(group, QPalette::ButtonText, grey(20));
    }
    return readablePalette(p);
}

// Serves the indexes -2, -3 and -4; the caller passes the result through readablePalette. The grey
// theme uses grey(90) for windows and fields alike, whatever the back colour.
QPalette darkPalette(int index, const QColor& back, const QColor& text) {
    const bool black = index == -3, greyTheme = index == -4;
    const QColor disabled = black ? QColor(Qt::darkGray) : grey(greyTheme ? 80 : 127);
    const QColor accent(42, 130, 218);
    QPalette p;
    p.setColor(QPalette::Window, greyTheme ? grey(90) : back);
    p.setColor(QPalette::WindowText, text);
    // setColor without a group fills all groups, so a Disabled or Inactive value has to be set
    // after the plain one for the same role.
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Base, black ? QColor(Qt::black) : grey(greyTheme ? 90 : 25));
    p.setColor(QPalette::AlternateBase, black ? back : grey(greyTheme ? 100 : 37));
    p.setColor(QPalette::ToolTipBase, Qt::black);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Button, black ? back : grey(greyTheme ? 130 : 53));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::BrightText, Qt::red);
    // Links are read on the dark base: the accent blue is too dark for text there.
    p.setColor(QPalette::Link, QColor(102, 170, 255));
    p.setColor(QPalette::LinkVisited, QColor(190, 150, 255));
    if (!black) p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::Inactive, QPalette::Highlight, QColor(33, 100, 168));
    if (!black) p.setColor(QPalette::Disabled, QPalette::Highlight, grey(80));
    // Black on the inactive selection (33, 100, 168) has a ratio of about 3.5, so in the black
    // theme readablePalette lightens that selection.
    p.setColor(QPalette::HighlightedText, black ? QColor(Qt::black) : text);
    if (!black) p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Light, grey(53));
    return p;
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

}  // namespace

ThemeColors& ThemeColors::instance() {
    static ThemeColors colors;
    return colors;
}

// Accepts exactly three whole numbers from 0 to 255: "38 38 38" and an unquoted "38, 38, 38" give
// the same colour. A missing key, a fourth number or a value such as 300 gives the fallback, with
// no clamping.
QColor settingsReadColor(QSettings& store, const QString& key, const QColor& fallback) {
    const QVariant value = store.value(key);
    // A list is what an unquoted "1, 2, 3" reads as; blanks are the stored form.
    const QString text = value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(' '))
                                                              : value.toString();
    const QStringList parts = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 3) return fallback;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        rgb[i] = parts[i].toInt(&ok);
        if (!ok || rgb[i] < 0 || rgb[i] > 255) return fallback;
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

// Sets style, palette and sheet for the indexes 0 to -4. For a positive index it just clears the
// sheet and records the index and the icon flag. Icon paths and view colours are not touched here.
bool applyStyle(int index, QSettings* store) {
    initThemeResources();
    // Called for its effect: it records the start-up style before setStyle below replaces it.
    startupStyleName();
    darkIconTheme = false;
    currentStyleIndex = index;
    QString name;
    if (index <= -1 && index >= -4)
        name = QStringLiteral("fusion");
    else if (index == 0)
        name = nativeStyleName();
    // While a sheet is set, Qt wraps the application's style in one of its own, so the sheet goes
    // before style and palette are changed.
    qApp->setStyleSheet(QString());
    if (index == -4) {
        QApplication::setStyle(new MyStyle);
    } else if (!name.isEmpty()) {
        // An unknown name gives null and leaves the current style in place. The proxy owns the
        // base style, and the application owns the proxy.
        if (QStyle* style = QStyleFactory::create(name)) QApplication::setStyle(new ReadableStyle(style));
    }
    if (index == 0) {
        applyStandardPalette();
        return true;
    }
    if (index == -1) {
        QApplication::setPalette(lightPalette());
        return true;
    }
    if (index < -4 || index > 0) return true;
    darkIconTheme = true;
    QColor text(Qt::white), back = grey(53);
    if (store) {
        text = settingsReadColor(*store, QStringLiteral("Theme/DarkTextColor"), Qt::white);
        back = settingsReadColor(*store, QStringLiteral("Theme/DarkBackColor"), grey(index == -3 ? 25 : 53));
    }
    QApplication::setPalette(readablePalette(darkPalette(index, back, text)));
    qApp->setStyleSheet(index == -2 ? darkSheet() : index == -3 ? blackSheet() : greySheet());
    return true;
}

// The folder has to end in a slash, since the file names are simply appended. The second sheet
// counts only if the first has content, and its rules win over earlier ones of equal weight. With
// no sheet nothing is changed and the result is false.
bool applyStyleSheet(const QString& folder) {
    QString sheet = readText(folder + QStringLiteral("style_sheet.qss"));
    if (!sheet.isEmpty()) sheet += readText(folder + QStringLiteral("style_sheet_win.qss"));
    if (sheet.isEmpty()) return false;
    darkIconTheme = true;
    // Set before the sheet, so that files it names with the UI: prefix can be found.
    QDir::setSearchPaths(QStringLiteral("UI"), {appFolders().applicationFolder + QStringLiteral("/UI")});
    qApp->setStyleSheet(sheet);
    return true;
}

// Appends the dark or light folder to the ICONS paths. They are searched in order, so a theme's
// own icons and kResources come first. loadTheme resets the list beforehand; repeated calls on
// their own would pile up folders.
void applyIconTheme() {
    QDir::addSearchPath(QStringLiteral("ICONS"), kResources + (darkIconTheme ? QStringLiteral("dark")
                                                                            : QStringLiteral("light")));
}

namespace {
// The theme chosen: its row in the list (0, or -1 to -4 for the built-in
// ones) and, for a style of the toolkit, its name.
const QString kStyleKey = QStringLiteral("Start/style");
const QString kStyleNameKey = QStringLiteral("Start/styleName");
}  // namespace

// Reads the stored choice, drops what the last theme set, then takes one of four ways: a built-in
// theme below 0, a sheet in the configuration folder, a named theme folder, or the native style.
// Icon paths and colours follow at the end.
void loadTheme(QSettings& store, const QString& configFolder, bool applyColors) {
    initThemeResources();
    const int index = store.value(kStyleKey, 0).toInt();
    const QString name = store.value(kStyleNameKey).toString();
    // Replaces the whole list, which removes the icon folder of an earlier named theme.
    QDir::setSearchPaths(QStringLiteral("ICONS"), {kResources});
    // Read before the index is overwritten below. With a previous 0 and a ReadableStyle in place
    // the native branch only renews the palette. At the first start the index is 0 as well, but
    // the style is not yet a ReadableStyle, so applyStyle runs.
    const int previous = currentStyleIndex;
    // The cast further down needs this too: with a sheet set, QApplication::style() is Qt's sheet
    // style and not a ReadableStyle.
    if (!qApp->styleSheet().isEmpty()) qApp->setStyleSheet(QString());
    darkIconTheme = false;
    currentStyleIndex = index;
    if (index < 0) {
        applyStyle(index, &store);
    } else if (index > 0 && name.isEmpty()) {
        applyStyleSheet(configFolder);
    } else if (index > 0) {
        const QString folder = configFolder + QStringLiteral("Theme/") + name + '/';
        // Without theme.ini nothing of the folder is loaded, and the light icons are used.
        if (QFileInfo::exists(folder + QStringLiteral("theme.ini"))) {
            QSettings ini(folder + QStringLiteral("theme.ini"), QSettings::IniFormat);
            darkIconTheme = ini.value(QStringLiteral("theme/dark"), false).toBool();
            ThemeColors& colors = ThemeColors::instance();
            colors.backColor = colors.fullBackColor =
                settingsReadColor(ini, QStringLiteral("theme/ViewBackColor"), grey(55));
            colors.prevBackColor = settingsReadColor(ini, QStringLiteral("theme/PreviewBackColor"), grey(55));
            scrollBackColor = settingsReadColor(ini, QStringLiteral("theme/ScrollBackColor"), grey(55));
            QFile sheet(folder + QStringLiteral("style_sheet.qss"));
            if (sheet.open(QIODevice::ReadOnly)) {
                const QString text = QString::fromUtf8(sheet.readAll());
                QDir::setSearchPaths(QStringLiteral("THEME"), {folder});
                // The theme's icons go in front of the built-in ones and so replace those of the
                // same name. The paths are set before the sheet, which can then refer to THEME:
                // and ICONS: files.
                QDir::setSearchPaths(QStringLiteral("ICONS"),
                                     QStringList{folder + QStringLiteral("icons/")} +
                                         QDir::searchPaths(QStringLiteral("ICONS")));
                qApp->setStyleSheet(text);
            }
        }
    } else {
        // The first start has no style of ours yet.
        if (previous != 0 || !dynamic_cast<ReadableStyle*>(QApplication::style())) applyStyle(0, &store);
        applyStandardPalette();
    }
    applyIconTheme();
    // Does nothing for a positive index, so colours read from theme.ini are kept.
    if (applyColors) applyThemeColors(index);
}

// Both values have to be stored first, since loadTheme reads them back from the same store.
void saveStyleChoice(int index, const QString& name, QSettings& store, const QString& configFolder) {
    store.setValue(kStyleKey, index);
    store.setValue(kStyleNameKey, name);
    loadTheme(store, configFolder, true);
}

namespace {
// Per theme: view, label text, label back, thumbnail back (the border colours follow it in the dark
// themes); the light themes keep dark label text on a light back.
struct ThemeRow {
    // Grey levels from 0 to 255, used for all three channels.
    int view, label, labelBack, thumbBack, border, thumbBorder;
    bool shadow;
};

const ThemeRow& themeRow(int index) {
    static const ThemeRow light = {241, 0, 210, 234, 172, 255, true};
    static const ThemeRow rows[] = {{55, 225, 38, 38, 38, 38, false}, {0, 225, 25, 25, 25, 25, false},
                                    {127, 225, 25, 179, 179, 179, false}};
    // Index -2 gives row 0, -3 row 1 and -4 row 2. Callers must reject indexes below -4, which
    // would run past the table.
    return index >= -1 ? light : rows[-index - 2];
}
}  // namespace

// Stores the colours of a built-in theme; other indexes leave the store alone. For the dark theme
// Viewer/backColor becomes "55 55 55", the form settingsReadColor takes.
void storeThemeColors(int index, QSettings& store) {
    if (index > 0 || index < -4) return;
    const ThemeRow& r = themeRow(index);
    const struct {
        const char* key;
        int grey;
    } colours[] = {{"Viewer/fullBackColor", r.view},           {"Viewer/backColor", r.view},
                   {"Browser/prevBackColor", r.view},          {"Appearance/defaultLabelColor", r.label},
                   {"Appearance/defaultLabelBColor", r.labelBack}, {"Appearance/thumbBackColor", r.thumbBack},
                   {"Appearance/thumbBorderColor", r.thumbBorder}, {"Appearance/borderColor", r.border}};
    // The readers' defaults are the light colours: a light theme takes them back.
    const bool light = index >= -1;
    for (const auto& c : colours) {
        const QString key = QLatin1String(c.key);
        if (light)
            store.remove(key);
        else
            store.setValue(key, QStringLiteral("%1 %1 %1").arg(c.grey));
    }
    const QString shadowKey = QStringLiteral("Appearance/useShadow");
    if (light)
        store.remove(shadowKey);
    else
        store.setValue(shadowKey, r.shadow);
}

// Copies the same table row into the shared live colours without touching the store.
void applyThemeColors(int index) {
    if (index > 0 || index < -4) return;
    const ThemeRow& r = themeRow(index);
    ThemeColors& c = ThemeColors::instance();
    c.fullBackColor = c.backColor = c.prevBackColor = grey(r.view);
    c.defaultLabelColor = grey(r.label);
    c.defaultLabelBColor = grey(r.labelBack);
    c.useShadow = r.shadow;
    c.thumbBackColor = grey(r.thumbBack);
    c.borderColor = grey(r.border);
    c.thumbBorderColor = grey(r.thumbBorder);
}

namespace {

// Fusion draws outlines a fixed step darker than the window colour, which
// vanishes on dark windows and stays faint on light ones: the option's window
// colour is moved so that this step lands on a readable outline.
// Set while a control drawn with the moved colour draws its parts, so that
// they do not move it again (painting happens in the GUI thread only).
bool outlineMoved = false;

// The outline's harder ground: on a dark window the lighter panes of tab
// pages, on a light one the window itself.
QColor outlineGround(const QColor& window) {
    return relativeLuminance(window) < kDarkLuminance ? window.lighter(130) : window;
}

// A margin over 3 keeps anti-aliased edges above it too, and the check
// boxes' squares, which Fusion draws a tenth lighter than the outline.
constexpr double kOutlineContrast = 3.8;

// Changes the option in place, so callers pass a copy. The window colour is read first because
// both replacements are computed from the original. If an enclosing control has already moved it,
// the option is returned unchanged, as a second move would start from the wrong colour.
QStyleOption* withReadableOutline(QStyleOption* option) {
    if (outlineMoved) return option;
    const QColor window = option->palette.color(QPalette::Window);
    // A focused or default control is outlined in the selection colour, which
    // a dark theme keeps dark for its selected texts: lightened for the edge.
    option->palette.setColor(QPalette::Highlight, standingApart(option->palette.color(QPalette::Highlight),
                                                                outlineGround(window), kOutlineContrast));
    // Lightening by 140 makes up for Fusion darkening the window by the same factor: an outline of
    // 130 becomes a window of 182, and 182 / 1.4 is 130 again.
    option->palette.setColor(QPalette::Window, readableOutline(window).lighter(140));
    return option;
}

// The group box frame is not listed, because drawPrimitive handles it on a Fusion base before
// asking here.
bool drawsOutline(QStyle::PrimitiveElement element) {
    switch (element) {
    case QStyle::PE_PanelButtonCommand:
    case QStyle::PE_PanelButtonBevel:
    case QStyle::PE_FrameButtonBevel:
    case QStyle::PE_IndicatorCheckBox:
    case QStyle::PE_IndicatorRadioButton:
    case QStyle::PE_FrameLineEdit:
    case QStyle::PE_Frame:
    case QStyle::PE_FrameTabWidget:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Starts at the window's own grey and moves one level at a time, up on dark windows and down on
// light ones, so the first hit is the faintest outline that is enough. On white it stops at 130,
// with a ratio of about 3.84, while 131 gives 3.79.
QColor readableOutline(const QColor& window) {
    const bool darkWindow = relativeLuminance(window) < kDarkLuminance;
    const QColor ground = outlineGround(window);
    const int start = qGray(window.rgb());
    for (int step = 0; step <= 255; ++step) {
        const int level = darkWindow ? qMin(255, start + step) : qMax(0, start - step);
        const QColor candidate(level, level, level);
        if (contrastRatio(candidate, ground) >= kOutlineContrast) return candidate;
    }
    // Reached if no level is enough: a window of grey(117) has a ground of about 152, on which
    // even white has only about 2.9.
    return darkWindow ? QColor(Qt::white) : QColor(Qt::black);
}

ReadableStyle::ReadableStyle(QStyle* base) : QProxyStyle(base) {}

namespace {
// Fusion's group-box frame is a fixed picture that fades into any window:
// the readable outline is drawn over it, where the frame runs (below the
// title, as Fusion places it).
void drawGroupBoxOutline(const QStyle* style, const QStyleOption* option, QPainter* painter, const QWidget* widget) {
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    const int gap = 3;
    // An empty title on a box that cannot be checked leaves just the gap. Otherwise the frame
    // starts below the taller of indicator and text, so heights of 13 and 16 give 16 + 3 = 19.
    const int top = box && !box->isCheckable() && box->title().isEmpty()
                        ? gap
                        : qMax(style->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight), option->fontMetrics.height()) +
                              gap;
    const QRect rect = option->rect.adjusted(0, top, 0, 0);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(readableOutline(option->palette.color(QPalette::Window)));
    painter->setBrush(Qt::NoBrush);
    // A flat box has a line at the top only. The half pixels put the one-pixel pen on pixel
    // centres, which keeps it sharp with antialiasing.
    if (frame && (frame->features & QStyleOptionFrame::Flat))
        painter->drawLine(QPointF(rect.left(), rect.top() + 0.5), QPointF(rect.right() + 1, rect.top() + 0.5));
    else
        painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.0, 2.0);
    painter->restore();
}

bool fusionBased(const QProxyStyle* style) {
    return style->baseStyle() && style->baseStyle()->objectName().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}
}  // namespace

// Group boxes on Fusion are drawn as usual and then outlined on top, elements with an outline are
// drawn from a copy with moved colours, and everything else passes through. The copies are needed
// because the option is const and belongs to the caller.
void ReadableStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    if (option && element == PE_FrameGroupBox && fusionBased(this)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        drawGroupBoxOutline(this, option, painter, widget);
        return;
    }
    if (!option || !drawsOutline(element)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The option's own type is kept: the base style casts it back.
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        QStyleOptionButton copy(*button);
        QProxyStyle::drawPrimitive(element, withReadableOutline(&copy), painter, widget);
    } else if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
        QStyleOptionFrame copy(*frame);
        QProxyStyle::drawPrimitive(element, withReadableOutline(&copy), painter, widget);
    } else if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
        QStyleOptionToolButton copy(*tool);
        QProxyStyle::drawPrimitive(element, withReadableOutline(&copy), painter, widget);
    } else {
        QStyleOption copy(*option);
        QProxyStyle::drawPrimitive(element, withReadableOutline(&copy), painter, widget);
    }
}

void ReadableStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const {
    const auto drawMoved = [&](QStyleOptionComplex* copy) {
        // The old value is put back instead of false, so that a control drawn inside another does
        // not clear the flag for the outer one. While it is set, parts that come back through
        // drawPrimitive keep the colours already moved.
        const bool nested = outlineMoved;
        withReadableOutline(copy);
        outlineMoved = true;
        QProxyStyle::drawComplexControl(control, copy, painter, widget);
        outlineMoved = nested;
    };
    if (control == CC_ComboBox) {
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            QStyleOptionComboBox copy(*combo);
            drawMoved(&copy);
            // Some bases draw the drop-down's frame from colours of their
            // own: the readable outline goes over it.
            if (!combo->editable && combo->frame) {
                // Uses the caller's palette, because the copy's window colour has been moved
                // already.
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing, true);
                painter->setPen(readableOutline(combo->palette.color(QPalette::Window)));
                painter->setBrush(Qt::NoBrush);
                painter->drawRoundedRect(QRectF(combo->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.0, 2.0);
                painter->restore();
            }
            return;
        }
    }
    if (control == CC_SpinBox) {
        if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option)) {
            QStyleOptionSpinBox copy(*spin);
            drawMoved(&copy);
            return;
        }
    }
    // The slider's groove and handle take their outline from the same colour.
    if (control == CC_Slider) {
        if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            QStyleOptionSlider copy(*slider);
            drawMoved(&copy);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

int ReadableStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* returnData) const {
    // A menu-like popup ignores the combo's row limit and fills the screen.
    if (hint == SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// Adjusts the list of a real combo box only, and only ever widens it; the left edge stays.
QRect ReadableStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sc,
                                    const QWidget* widget) const {
    QRect r = QProxyStyle::subControlRect(control, option, sc, widget);
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    if (control != CC_ComboBox || sc != SC_ComboBoxListBoxPopup || !combo || !combo->view()) return r;
    // The list opens wide enough for its longest entry and a scroll bar.
    QAbstractItemView* view = combo->view();
    // For entries 200 pixels wide, a frame of 1 and a scroll bar of 14 this is 200 + 2 + 14 + 8 =
    // 224.
    const int needed = view->sizeHintForColumn(0) + 2 * view->frameWidth() +
                       pixelMetric(PM_ScrollBarExtent, nullptr, view) + 8;
    if (needed > r.width()) r.setWidth(needed);
    return r;
}

MyStyle::MyStyle() : ReadableStyle(QStyleFactory::create(QStringLiteral("fusion"))) {}

MyStyle::~MyStyle() = default;

// Fills tabs with a grey fitted to their text. With white text the selected 127 has a ratio of
// about 4.0 and is darkened to about 117, while the unselected 114 has 4.8 and stays.
void MyStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const {
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (element == CE_TabBarTabShape && tab && tab->version >= 3) {
        QStyleOptionTab copy(*tab);
        // As grey as the tab's text still reads on.
        const QColor c = standingApart(grey(tab->state & State_Selected ? 127 : 114),
                                       tab->palette.color(QPalette::WindowText), kTextContrast);
        copy.palette.setColor(QPalette::Window, c);
        copy.palette.setColor(QPalette::Button, c);
        ReadableStyle::drawControl(element, &copy, painter, widget);
        return;
    }
    ReadableStyle::drawControl(element, option, painter, widget);
}

// Scroll bars are described by slider options, hence the cast and the type of the copy.
// ReadableStyle passes them through, so this button colour is the one change made to them.
void MyStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                 const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control == CC_ScrollBar && slider) {
        QStyleOptionSlider copy(*slider);
        copy.palette.setColor(QPalette::Button, QColor(102, 102, 102));
        ReadableStyle::drawComplexControl(control, &copy, painter, widget);
        return;
    }
    ReadableStyle::drawComplexControl(control, option, painter, widget);
}
