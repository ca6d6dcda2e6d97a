/*
 * Puts a text into a picture and describes the same action as converter arguments. On the apply
 * path the stored parameters are copied into a TextParams, the template is expanded for the
 * current file, and the drawing services paint the result. The command-line path reads the
 * parameters directly and does not use TextParams.
 */
#include "app/actions/textaction.h"

#include <QStringList>

#include "app/actions/catalogue.h"
#include "app/actions/commandargs.h"
#include "app/actions/paintview.h"
#include "app/actions/textkeys.h"
#include "app/core/drawing/drawingservices.h"

namespace {
void readString(const ActionParams& p, const char* key, QString* out) {
    if (const QVariant* v = p.find(key)) *out = v->toString();
}
// The presence test lets an absent key keep the value already in *out. The key arrives as a plain
// const char*, so its kind is lost here: if a row of the table changes kind, the call in
// readParams has to be changed by hand.
void readInt(const ActionParams& p, const char* key, int32_t* out) {
    if (p.find(key)) *out = paramInt(p, key);
}
void readDouble(const ActionParams& p, const char* key, double* out) {
    if (p.find(key)) *out = paramDouble(p, key);
}
void readBool(const ActionParams& p, const char* key, bool* out) {
    if (p.find(key)) *out = paramBool(p, key);
}
}  // namespace

// No range is applied here, and defaults come from TextParams rather than from the table: with
// textOpacity absent a fresh TextParams keeps 0, although a new panel starts at 100.
void ProcessConvertText::readParams(const ActionParams& p, TextParams* out) {
    readString(p, kTextText, &out->text);
    readInt(p, kTextPosition, &out->position);
    readInt(p, kTextMarginX, &out->marginX);
    readInt(p, kTextMarginY, &out->marginY);
    readInt(p, kTextAngle, &out->angle);
    readString(p, kTextFontName, &out->fontName);
    readDouble(p, kTextFontSize, &out->fontSize);
    readInt(p, kTextFontUnit, &out->fontUnit);
    readBool(p, kTextIsBold, &out->isBold);
    readBool(p, kTextIsItalic, &out->isItalic);
    readBool(p, kTextIsUnderline, &out->isUnderline);
    readBool(p, kTextIsStrike, &out->isStrike);
    readInt(p, kTextAlign, &out->align);
    readBool(p, kTextAntiAlias, &out->antiAlias);
    paramColor(p, kTextTextColor, out->textColor);
    readInt(p, kTextTextOpacity, &out->textOpacity);
    readBool(p, kTextFillWidth, &out->fillWidth);
    readBool(p, kTextUseBorder, &out->useBorder);
    paramColor(p, kTextBorderColor, out->borderColor);
    readInt(p, kTextBorderOpacity, &out->borderOpacity);
    readDouble(p, kTextBorderSize, &out->borderSize);
    readBool(p, kTextUseFill, &out->useFill);
    paramColor(p, kTextFillColor, out->fillColor);
    readInt(p, kTextFillOpacity, &out->fillOpacity);
    readBool(p, kTextUseOutline, &out->useOutline);
    paramColor(p, kTextOutlineColor, out->outlineColor);
    readDouble(p, kTextOutlineSize, &out->outlineSize);
    readBool(p, kTextUseShadow, &out->useShadow);
    paramColor(p, kTextShadowColor, out->shadowColor);
    readInt(p, kTextShadowOffsetY, &out->shadowOffsetY);
    readInt(p, kTextShadowOffsetX, &out->shadowOffsetX);
    readInt(p, kTextShadowBlur, &out->shadowBlur);
}

// The toolkit's own default font differs between the window and the
// headless batch (and is a serif face in some); fontconfig's alias is the
// desktop's choice in both.
QString textFontFamily(const QString& fontName) {
    // A name of spaces counts as none, while any other name is returned as it stands, outer spaces
    // included.
    return fontName.trimmed().isEmpty() ? QStringLiteral("sans-serif") : fontName;
}

ApplyResult ProcessConvertText::apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                                      ApplyContext* context) const {
    TextParams tp;
    readParams(params, &tp);
    // Tests the raw template. Leaving this early makes an empty Text succeed even where no drawing
    // services exist.
    if (tp.text.isEmpty()) return true;
    // Text needs Qt's fonts: the drawing services lay it out and paint it.
    const DrawingServices* drawing = drawingServices();
    if (!drawing) return ApplyResult::failed(drawingServicesProblem());
    // Has to succeed before the painter gets the picture; on failure the template is not expanded
    // either.
    if (!prepareForPainting(image)) return false;
    const QString text = expandActionText(tp.text, sourcePath, image, context);
    return drawing->drawText(image, tp, text);
}

// The arguments of the command-line converter (commandargs.h).
namespace {
// Carries font, size, two colours, position, margins, angle and the text.
QString textCommandLine(const ActionParams& p) {
    const QString body = p.value(kTextText).toString();
    const int position = paramInt(p, kTextPosition);
    const QString marginX = cmdline::intOf(p, kTextMarginX), marginY = cmdline::intOf(p, kTextMarginY),
                  angle = cmdline::intOf(p, kTextAngle);
    const QString font = p.value(kTextFontName).toString();
    const QString size = cmdline::decimalOf(p, kTextFontSize);
    const QStringList fg = cmdline::rgbOf(p, kTextTextColor), bg = cmdline::rgbOf(p, kTextFillColor);
    // The .arg() call binds to the last literal alone, so a "%1" inside the font name is not taken
    // for a placeholder. The indexing needs rgbOf to give at least three items for each colour.
    QString s = QStringLiteral("-text_font ") + quotedCommandArgument(font) +
                QStringLiteral(" %1 -text_color %2 %3 %4 -text_back %5 %6 %7 ")
                    .arg(size, fg[0], fg[1], fg[2], bg[0], bg[1], bg[2]);
    s += QStringLiteral("-text_flag %1 -text_pos %2 %3 -text_rotation %4 ")
             .arg(cmdline::positionWord(position, ""), marginX, marginY, angle);
    // The body is appended after the substitution for the same reason: a text such as "50 %1" must
    // come through unchanged.
    return s + QStringLiteral("-text ") + quotedCommandArgument(body);
}
}  // namespace

// The records of the catalogue (actionlist.inc).
const ActionCatalogueEntry kTextAction = BRIMSEL_ACTION(ProcessConvertText, "Text", CategoryAdd, "cmd_addText.png",
    kTextParams, textCommandLine);
