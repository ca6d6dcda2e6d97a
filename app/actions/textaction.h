#pragma once
// The Text action: an information template expanded for the current file and
// drawn with Qt's painter straight into the picture's pixels, with an
// optional box, border, blurred shadow and outline (app/drawing/textdrawing.h).
#include <QString>

#include "app/actions/processbase.h"
#include "app/actions/rgbacolour.h"

// How fontSize and the other lengths are read: points and pixels (0), or
// percent of the height (1), width (2) or smaller side (3).
enum TextSizeUnit : int32_t {
    TextUnitPoints = 0,
    TextUnitHeight = 1,
    TextUnitWidth = 2,
    TextUnitMinimum = 3,
};

struct TextParams {
    QString text;
    int32_t position = 0;
    int32_t marginX = 0, marginY = 0;
    int32_t angle = 0;
    QString fontName;
    double fontSize = 0;
    int32_t fontUnit = 0;
    bool isBold = false, isItalic = false, isUnderline = false, isStrike = false;
    int32_t align = 0;
    bool antiAlias = false;
    RgbaColour textColor;
    int32_t textOpacity = 0;
    bool fillWidth = false;
    bool useBorder = false;
    RgbaColour borderColor;
    int32_t borderOpacity = 0;
    double borderSize = 0;
    bool useFill = false;
    RgbaColour fillColor;
    int32_t fillOpacity = 0;
    bool useOutline = false;
    RgbaColour outlineColor;
    double outlineSize = 0;
    bool useShadow = false;
    RgbaColour shadowColor;
    int32_t shadowOffsetY = 0, shadowOffsetX = 0;
    int32_t shadowBlur = 0;
};

class ProcessConvertText : public ProcessBase {
public:
    const char* name() const override { return "Text"; }
    const char* iconName() const override { return "cmd_addText.png"; }
    // Overwrites the fields whose keys are present, silently skipping the rest.
    static void readParams(const ActionParams& params, TextParams* out);
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

// The family a Text draws with: its fontName, or where it names none the
// desktop's general sans face as fontconfig resolves it, in both doors and
// in the panel that shows it.
QString textFontFamily(const QString& fontName);
