/*
 * Hands the colour and font work of the settings tables to the drawing services, so the templates
 * in settingstable.h can pass such members on as untyped pointers. Each function asks
 * drawingServices() at every call and copes with null: the functions that return a value then give
 * an invalid QVariant.
 */
#include "app/core/settings/settingstable.h"

#include "app/core/drawing/drawingservices.h"

// Only the window's records have such members, and the window program links
// the drawing services in: without them a member keeps its value.
QVariant settingsColourMemberValue(const void* colour) {
    const DrawingServices* drawing = drawingServices();
    return drawing ? drawing->colourMemberValue(colour) : QVariant();
}

void setSettingsColourMember(void* colour, const QVariant& value) {
    if (const DrawingServices* drawing = drawingServices()) drawing->setColourMember(colour, value);
}

QVariant settingsFontMemberValue(const void* font) {
    const DrawingServices* drawing = drawingServices();
    return drawing ? drawing->fontMemberValue(font) : QVariant();
}

void setSettingsFontMember(void* font, const QVariant& value) {
    if (const DrawingServices* drawing = drawingServices()) drawing->setFontMember(font, value);
}

// Without the drawing services fallback is not applied either: the colour stays what the record
// held before the load, even for a missing key.
void readSettingsColourMember(QSettings& store, const QString& key, const QVariant& fallback, bool allowAlpha,
                              void* colour) {
    if (const DrawingServices* drawing = drawingServices())
        drawing->readColourMember(store, key, fallback, allowAlpha, colour);
}

QVariant settingsColourMemberText(const void* colour, bool allowAlpha) {
    const DrawingServices* drawing = drawingServices();
    return drawing ? drawing->colourMemberText(colour, allowAlpha) : QVariant();
}
