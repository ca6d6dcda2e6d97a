#pragma once
// How thumbnails of the input list look (settings group "Appearance"), and the
// colour reader that the settings readers share.
#include <QColor>
#include <QFont>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdint>
#include <optional>
#include <vector>

class QSettings;

// Colours of one format ("[png]", format index set) or extension ("*.jpg").
struct FormatColor {
    QString name;
    int32_t formatIndex = -1;
    QColor background;
    QColor text;
};

// The built-in entries used while the store names none: one per format
// with a label colour of its own, named "[short name]".
QVector<FormatColor> defaultFormatColors();

// Bits of MyThumbSettings::overlayIcons: which decorations a thumbnail shows.
enum ThumbOverlay : uint64_t {
    OverlayLink = 0x1,            // the file is a symbolic link
    OverlayFromPreview = 0x2,     // the information came from an embedded preview
    OverlayTurnedUpright = 0x4,   // the picture was turned upright
    OverlayIptc = 0x8,
    OverlayExif = 0x10,
    OverlayXmp = 0x20,
    OverlayIccProfile = 0x40,
    OverlayGps = 0x80,
    OverlayCheckBox = 0x100,      // drawn for checked files and the hovered one
    OverlayRating = 0x200,
    OverlayColourLabel = 0x400,
    OverlayRegionNames = 0x1000,  // named image regions
    OverlayInfoMark = 0x2000,     // nothing in this program sets it
    OverlayFrameBadge = 0x8000,   // the frame count or duration
    OverlayCompanionAudio = 0x10000,
    OverlayAllIcons = 0xfffff,    // bits 0 to 19: the stored default
};

struct MyThumbSettings {
    MyThumbSettings();

    void load(QSettings& store);
    void buildFormatColorMap();
    // The entry for a file's suffix, else for its format, else an empty entry.
    FormatColor formatColorFor(const QString& suffix, int formatIndex) const;

    int32_t thumbWidth = 0, thumbHeight = 0;
    int32_t itemSpacing = 0;
    bool useShadow = false;
    int32_t borderSize = 0;
    QColor borderColor;
    QVector<int32_t> thumbLabels;
    QVector<QString> customLabels;
    QColor defaultLabelColor;
    QColor defaultLabelBColor;
    QVector<QColor> labelColors;
    QVector<QColor> labelBColors;
    bool useVideoInfo = false;
    bool sortKeywords = true;
    bool useLabelSpacing = false;
    int32_t labelAlign = 0;
    // The label font, made when first asked for: the application's font
    // unless the store names one. Building a font sets up the system's font
    // configuration, which a batch without a window never needs.
    QFont labelFont() const;
    QVariant storedLabelFont;
    mutable std::optional<QFont> labelFontMade;
    int32_t imageAlign = 0;
    bool useThumbBackColor = false;
    QColor thumbBackColor;
    int32_t thumbBorderSize = 0;
    QColor thumbBorderColor;
    int32_t thumbPadding = 0;
    bool useTransparencyGrid = true;
    bool leftInfo = true;
    uint64_t overlayIcons = 0;
    int32_t overlayIconSpacing = 2;
    bool hoverMark = true;
    QColor selectedColor;
    // Read by the file list and shown by the Settings tab's box: one default for both.
    static constexpr bool kUseFormatColorDefault = true;
    bool useFormatColor = kUseFormatColorDefault;
    QVector<FormatColor> formatColors;
    QHash<QString, FormatColor> formatColorMap;
    bool detailColoredRating = false;
    int32_t labelLineHeight = -1;

private:
    // The keys of the group that do not fit one row of its table.
    void readLabelFont(QSettings& store);
    void readLabelLines(QSettings& store);
    void readFormatColors(QSettings& store);
};

template <class Record>
struct SettingsRow;
// The one-value keys of group "Appearance" with their members and defaults;
// load reads the label lines, their colours and the format colours beside them.
const std::vector<SettingsRow<MyThumbSettings>>& thumbSettingsRows();

// Background and text colour of a file: its format colours, else the default
// label colours. The per-index table is not used (index is always -1 here).
void formatColorsOf(int index, const QString& suffix, int formatIndex, QColor* background, QColor* text,
                    const MyThumbSettings& settings);
