#pragma once
// Actions that remap the tones of the whole image in place: Adjust, Levels,
// Curves, Black/White Points, Shadow-Highlight, Temperature, White Balance,
// Gammasat, Align histogram and Normalize Ex.
#include <cstdint>

#include "app/actions/curvetables.h"
#include "app/actions/processbase.h"

// One prototype class: its display name, icon (or null) and apply.
#define BRIMSEL_IMAGE_ACTION(cls, base, actionName, icon)                                                      \
    class cls : public base {                                                                                  \
    public:                                                                                                    \
        const char* name() const override { return actionName; }                                               \
        const char* iconName() const override { return icon; }                                                 \
        ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,                 \
                   ApplyContext* context) const override;                                                      \
    }

BRIMSEL_IMAGE_ACTION(ProcessConvertAdjust, ProcessBase, "Adjust", "cmd_balance.png");
BRIMSEL_IMAGE_ACTION(ProcessConvertLevels, ProcessBase, "Levels", "cmd_levels.png");
BRIMSEL_IMAGE_ACTION(ProcessConvertCurves, ProcessBase, "Curves", "cmd_curves.png");
BRIMSEL_IMAGE_ACTION(ProcessConvertPoints, ProcessBase, "Black/White Points", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertShadow, ProcessBase, "Shadow-Highlight", "cmd_shadowHighlight.png");
BRIMSEL_IMAGE_ACTION(ProcessConvertTemperature, ProcessBase, "Temperature", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertWhiteBalance, ProcessBase, "White Balance", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertGammasat, ProcessConvertDblValue, "Gammasat", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertAlignHist, ProcessConvertRenamedPanelKeys, "Align histogram", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertNormalizeHist, ProcessConvertRenamedPanelKeys, "Normalize Ex", nullptr);

// The slider response of newer Adjust panels: cubic around 0, in single
// precision, truncated toward zero (64 -> 16, +-127 stay).
int32_t adjustCubicResponse(int32_t value);

// The four Levels tables (master, red, green, blue) from the parameters.
void levelsBuildTables(const ActionParams& params, uint8_t tables[4][256]);

// The curve point lists of the Curves parameters; false when "count" is
// neither 1 nor 3.
bool curvesFromParams(const ActionParams& params, QVector<CurvePoints>* curves);

// The cut shares and centre the Align histogram action hands on.
struct AlignHistogramArgs {
    double black, white, align;
};
AlignHistogramArgs alignHistogramArgs(const ActionParams& params);

struct NormalizeExArgs {
    double black, white, expansion;
};
NormalizeExArgs normalizeExArgs(const ActionParams& params);

// Truncates toward zero into the 32-bit range; NaN gives 0.
int32_t actionTruncToInt(double v);
