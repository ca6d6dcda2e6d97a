#pragma once
// The application's look: one style index picks the widget style, palette,
// built-in style sheet and icon set (0 native, -1 light, -2 dark, -3 black,
// -4 grey); a positive index picks a theme folder or the configuration
// folder's own style sheet.
#include <QColor>
#include <QPalette>
#include <QProxyStyle>
#include <QString>

class QSettings;

// The style index last applied; paint code elsewhere reads it.
extern int currentStyleIndex;
// Whether the dark icon folder is the icon fallback.
extern bool darkIconTheme;
// Set only by a theme folder's "theme/ScrollBackColor".
extern QColor scrollBackColor;

// The view colours a theme presets, until the viewer and thumbnail settings
// take them over: viewer backgrounds, preview background, thumbnail labels,
// shadows, backgrounds and borders.
struct ThemeColors {
    QColor fullBackColor;
    QColor backColor;
    QColor prevBackColor;
    QColor defaultLabelColor;
    QColor defaultLabelBColor;
    bool useShadow = true;
    QColor thumbBackColor;
    QColor borderColor;
    QColor thumbBorderColor;

    static ThemeColors& instance();
};

// Three decimal numbers (red, green, blue) separated by blanks; a missing or
// malformed value gives the default.
QColor settingsReadColor(QSettings& store, const QString& key, const QColor& fallback);

// The theme boxes' rows, Default, Light, Dark and Black, stand for 0 to -3.
constexpr int kThemeRows = 4;
inline int themeOfRow(int row) { return row > 0 && row < kThemeRows ? -row : 0; }

// Reads "Start/style" and "Start/styleName" and applies them; a theme of the
// user's own lives in configFolder.
void loadTheme(QSettings& store, const QString& configFolder, bool applyColors);
// Stores a new choice and applies it with its colours.
void saveStyleChoice(int index, const QString& name, QSettings& store, const QString& configFolder);
// Applies a built-in theme (0 and below); a null store uses built-in dark colours.
bool applyStyle(int index, QSettings* store);
// Applies folder + "style_sheet.qss" (and "style_sheet_win.qss"); false when empty.
bool applyStyleSheet(const QString& folder);
// Presets the view colours for indexes 0 to -4; others change nothing.
void applyThemeColors(int index);
// Writes the colours a built-in theme (0 to -4) owns into the settings, so that
// the lists and viewers follow a change of theme; others change nothing.
void storeThemeColors(int index, QSettings& store);
// Appends the dark or light icon folder to the "ICONS" search path.
void applyIconTheme();

// Every built-in theme's style: control outlines and check boxes drawn to
// stand out from the window (a contrast of 3), drop-downs as scrolling lists
// (so their row limit holds) at least as wide as their longest entry.
class ReadableStyle : public QProxyStyle {
public:
    explicit ReadableStyle(QStyle* base);
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sc,
                         const QWidget* widget = nullptr) const override;
};

// The outline colour ReadableStyle draws on a window of colour `window`.
QColor readableOutline(const QColor& window);

// WCAG 2 contrast ratio of two colours, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// `moving` with its lightness moved away from `fixed` (lighter beside a dark
// colour, darker beside a light one), hue kept, until the two stand apart by
// `ratio`; as far as lightness goes where that is out of reach.
QColor standingApart(const QColor& moving, const QColor& fixed, double ratio);
// The palette with every text colour readable on what it is drawn on
// (WCAG's 4.5, placeholders included); where a text colour cannot move far
// enough, its ground moves. Disabled colours are left as they are.
QPalette readablePalette(QPalette palette);

// The grey theme's style: greyer tabs and scroll bars over fusion.
class MyStyle : public ReadableStyle {
public:
    MyStyle();
    ~MyStyle() override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};
