/*
 * Fills the thumbnail look from the store and answers which colours a file's label gets. load
 * reads the one-value keys through the row table, then the font, the label lines and the format
 * colours, and last turns the list of format colours into a hash. formatColorFor searches only
 * that hash, so a change to formatColors counts once buildFormatColorMap has run again. The label
 * font is built later, at the first request.
 */
#include "app/core/settings/thumbsettings.h"

#include <QGuiApplication>
#include <QSettings>
#include <QStringList>

#include "app/core/settings/settingstable.h"
#include "lib/core/format_table.h"
#include "lib/quarnelix/format_list.h"

namespace {

// "r g b" with exactly three decimals, else invalid.
QColor colorFromText(const QString& text) {
    // Two blanks in a row give an empty part, so such a text has too many parts and is refused. A
    // part that is no number counts as 0: "10 x 30" gives (10, 0, 30). A number outside 0 to 255
    // makes the colour invalid.
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 3) return QColor();
    return QColor(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
}

}  // namespace

QVector<FormatColor> defaultFormatColors() {
    QVector<FormatColor> list;
    // A null row ends the built-in table and so the loop.
    for (int row = 0; const FormatDescriptor* d = formatBuiltinRow(row); ++row) {
        if (!d->labelColor) continue;
        FormatColor entry;
        entry.name = QStringLiteral("[%1]").arg(QLatin1String(d->shortName));
        entry.formatIndex = formatIndexByName(d->shortName);
        // QColor ignores the alpha byte of a QRgb, so the background is opaque whatever that byte
        // holds.
        entry.background = QColor(QRgb(d->labelColor));
        entry.text = QColor(0, 0, 0);
        list.append(entry);
    }
    return list;
}

MyThumbSettings::MyThumbSettings() = default;

// load takes a missing key from the fallback here, not from the member's initialiser in the
// header: overlayIcons starts as 0 there, yet a store without the key gives 0xfffff.
const std::vector<SettingsRow<MyThumbSettings>>& thumbSettingsRows() {
    using T = MyThumbSettings;
    constexpr SettingsForm rgb = SettingsForm::ColourText;
    static const std::vector<SettingsRow<T>> rows = {
        {"imageAlign", &T::imageAlign, 1},
        {"useLabelSpacing", &T::useLabelSpacing, false},
        {"labelAlign", &T::labelAlign, 1},
        {"leftInfo", &T::leftInfo, true},
        {"overlayIcons", &T::overlayIcons, qulonglong(OverlayAllIcons)},
        {"overlayIconSpacing", &T::overlayIconSpacing, 2},
        {"itemSpacing", &T::itemSpacing, 0},
        {"useShadow", &T::useShadow, true},
        {"borderSize", &T::borderSize, 1},
        {"borderColor", &T::borderColor, QColor(172, 172, 172), rgb},
        {"useThumbBackColor", &T::useThumbBackColor, true},
        {"thumbBackColor", &T::thumbBackColor, QColor(234, 234, 234), rgb},
        {"thumbBorderSize", &T::thumbBorderSize, 3},
        {"thumbBorderColor", &T::thumbBorderColor, QColor(255, 255, 255), rgb},
        {"thumbPadding", &T::thumbPadding, 10},
        {"useTransparencyGrid", &T::useTransparencyGrid, true},
        {"defaultLabelBColor", &T::defaultLabelBColor, QColor(210, 210, 210), rgb},
        {"defaultLabelColor", &T::defaultLabelColor, QColor(0, 0, 0), rgb},
        {"useFormatColor", &T::useFormatColor, T::kUseFormatColorDefault},
        {"selectedColor", &T::selectedColor, QColor(10, 36, 106), rgb},
        {"detailColoredRating", &T::detailColoredRating, false},
        {"useVideoInfo", &T::useVideoInfo, false},
        {"sortKeywords", &T::sortKeywords, true},
    };
    return rows;
}

void MyThumbSettings::load(QSettings& store) {
    store.beginGroup(QStringLiteral("Appearance"));
    // The size has no row in the table, so each load sets it back to 96 x 96.
    thumbWidth = 96;
    thumbHeight = 96;
    readSettingsRows(store, thumbSettingsRows(), *this);
    readLabelFont(store);
    readLabelLines(store);
    readFormatColors(store);
    store.endGroup();
    // Works on formatColors alone, so it must follow readFormatColors but needs no open group.
    buildFormatColorMap();
}

void MyThumbSettings::readLabelFont(QSettings& store) {
    storedLabelFont = store.value(QStringLiteral("labelFont"));
    // Without this a second load would keep answering the font made from the earlier stored value.
    labelFontMade.reset();
}

// A font the store holds as a font or as its text form; the application's
// font otherwise.
QFont MyThumbSettings::labelFont() const {
    if (labelFontMade) return *labelFontMade;
    QFont font;
    // QGuiApplication::font() is asked only when the application object is a QGuiApplication;
    // otherwise the cast gives null and a default-built QFont stands in.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) font = QGuiApplication::font();
    if (storedLabelFont.isValid()) {
        QFont parsed;
        if (storedLabelFont.canConvert<QFont>())
            font = storedLabelFont.value<QFont>();
        else if (parsed.fromString(storedLabelFont.toString()))
            font = parsed;
    }
    labelFontMade = font;
    return font;
}

// The five custom label templates, the label ids as one space-separated
// list, and a text and a background colour for each label line.
void MyThumbSettings::readLabelLines(QSettings& store) {
    static const char* const customDefaults[5] = {
        "(({EXIF:Focal Length}mm f/{EXIF:F-Number} {EXIF:Exposure Time}s {EXIF:ISO Value}iso))",
        "{Width}x{Height} - {Size KB}", "", "", ""};
    // Keys count from 1 and the list from 0: customLabel-1 fills customLabels[0]. A default serves
    // a missing key only; a stored empty text stays empty.
    customLabels.resize(5);
    for (int i = 0; i < 5; ++i)
        customLabels[i] =
            store.value(QStringLiteral("customLabel-%1").arg(i + 1), QString::fromLatin1(customDefaults[i])).toString();

    // Cleared first, since load may run again on the same record and the ids are appended.
    thumbLabels.clear();
    // The default ends with a blank, which splits off an empty last part; skipping empty parts
    // leaves the five ids 1, 55, 2, 39 and 54.
    const QStringList labelParts =
        store.value(QStringLiteral("thumbLabels"), QStringLiteral("1 55 2 39 54 ")).toString().split(QLatin1Char(' '));
    for (const QString& part : labelParts)
        if (!part.isEmpty()) thumbLabels.append(part.toInt());

    // Sized by the ids just read, so one index means the same line in all three lists. Five ids
    // read labelColor-0 to labelColor-4; a line without a stored colour gets an invalid QColor.
    labelColors.resize(thumbLabels.size());
    labelBColors.resize(thumbLabels.size());
    for (int i = 0; i < thumbLabels.size(); ++i)
        labelColors[i] = settingsReadColor(store, QStringLiteral("labelColor-%1").arg(i), QColor(), false);
    for (int i = 0; i < thumbLabels.size(); ++i)
        labelBColors[i] = settingsReadColor(store, QStringLiteral("labelBColor-%1").arg(i), QColor(), false);
}

// "formatColor-0", "-1" ... up to the first missing one: "name,r g b,r g b";
// the built-in list when there is none.
void MyThumbSettings::readFormatColors(QSettings& store) {
    formatColors.clear();
    // The numbering must have no gap: with formatColor-0 and formatColor-2 stored, only the first
    // is read.
    for (int n = 0; n < 256; ++n) {
        const QString key = QStringLiteral("formatColor-%1").arg(n);
        if (!store.contains(key)) break;
        // Typed into the store's file without quotes, the entry's commas make
        // the store read it as a list of texts: those are the entry's parts.
        const QVariant value = store.value(key);
        const QStringList parts = value.userType() == QMetaType::QStringList
                                      ? value.toStringList()
                                      : value.toString().split(QLatin1Char(','));
        // An entry without a name is skipped but does not end the reading, as a missing key does.
        if (parts.isEmpty() || parts[0].isEmpty()) continue;
        FormatColor entry;
        entry.name = parts[0];
        if (parts.size() > 1) entry.background = colorFromText(parts[1]);
        if (parts.size() > 2) entry.text = colorFromText(parts[2]);
        if (entry.name.startsWith(QLatin1Char('['))) {
            // Cuts off both brackets: "[png]" has 5 characters, so mid(1, 3) gives "png".
            const QByteArray shortName = entry.name.mid(1, entry.name.size() - 2).toLatin1();
            entry.formatIndex = formatIndexByName(shortName.constData());
        }
        formatColors.append(entry);
    }
    // Also reached when keys exist but none of them has a name.
    if (formatColors.isEmpty()) formatColors = defaultFormatColors();
}

void MyThumbSettings::buildFormatColorMap() {
    formatColorMap.clear();
    // The key must have the form formatColorFor looks up: "ext-" and the index for a format, the
    // bare suffix for an extension, so "*.jpg" and ".jpg" both become "jpg". Of two entries with
    // the same key the later one replaces the earlier.
    for (const FormatColor& entry : formatColors) {
        QString key;
        if (entry.formatIndex != -1)
            key = QStringLiteral("ext-%1").arg(entry.formatIndex);
        else if (entry.name.startsWith(QLatin1Char('*')))
            key = entry.name.mid(2);
        else if (entry.name.startsWith(QLatin1Char('.')))
            key = entry.name.mid(1);
        else
            key = entry.name;
        formatColorMap.insert(key, entry);
    }
}

FormatColor MyThumbSettings::formatColorFor(const QString& suffix, int formatIndex) const {
    // The suffix is expected without its dot; lowered, "JPG" finds the entry "*.jpg" as well.
    auto it = formatColorMap.constFind(suffix.toLower());
    if (it != formatColorMap.constEnd()) return *it;
    it = formatColorMap.constFind(QStringLiteral("ext-%1").arg(formatIndex));
    if (it != formatColorMap.constEnd()) return *it;
    return FormatColor();
}

void formatColorsOf(int /*index*/, const QString& suffix, int formatIndex, QColor* background, QColor* text,
                    const MyThumbSettings& settings) {
    const FormatColor entry = settings.formatColorFor(suffix, formatIndex);
    // An empty name means that no entry was found, as readFormatColors lets none in without a
    // name. An entry that was found hands out its colours as they are, invalid ones too.
    if (entry.name.isEmpty()) {
        *background = settings.defaultLabelBColor;
        *text = settings.defaultLabelColor;
        return;
    }
    *background = entry.background;
    *text = entry.text;
}
