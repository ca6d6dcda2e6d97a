#pragma once
// Actions that change how pixels are stored or what is transparent: Change
// color depth, ICC convert, Remove alpha channel, Clear transparent pixels,
// Transparent color and Replace color.
#include <cstdint>

#include "app/actions/toneactions.h"

class ProcessConvertColors : public ProcessBase {
public:
    const char* name() const override { return "Change color depth"; }
    const char* iconName() const override { return "cmd_changeColorDepth.png"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
    // Besides the table: a palette or grey ramp of one colour, and an
    // ordered-dithered palette smaller than the smallest colour cube.
    QString paramProblem(const ActionParams& params) const override;
};
BRIMSEL_IMAGE_ACTION(ProcessConvertICC, ProcessBase, "ICC convert", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertRemoveAlpha, ProcessBase, "Remove alpha channel", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertClearTransparentPixels, ProcessBase, "Clear transparent pixels", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertRemoveColor, ProcessBase, "Transparent color", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertReplaceColor, ProcessBase, "Replace color", nullptr);

// The conversion target of "Change color depth" for method and ncompo; 0
// for a method outside 0..4. A palette or grey count the targets do not
// list gives their 256 target; colorDepthCount says which count to use.
uint16_t colorDepthTarget(int32_t method, int32_t count);
// The colours or grey levels that method (1 or 2) and ncompo ask for: the
// count itself from 2 to 256, 256 for the values that leave it unset (-1, 0);
// 0 for other methods and for a count of 1.
int colorDepthCount(int32_t method, int32_t count);

// True when a profile name of the ICC action can be used: empty, one of the
// built-in names, or a regular file that can be opened (else *problem says
// why).
bool iccProfileNameUsable(const QString& name, QString* problem = nullptr);
