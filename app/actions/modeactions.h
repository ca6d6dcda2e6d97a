#pragma once
// Actions that change how pixels are stored or what is transparent: Change
// color depth, ICC convert, Remove alpha channel, Clear transparent pixels,
// Transparent color and Replace color.
#include <cstdint>

#include "app/actions/toneactions.h"

BRIMSEL_IMAGE_ACTION(ProcessConvertColors, ProcessBase, "Change color depth", "cmd_changeColorDepth.png");
BRIMSEL_IMAGE_ACTION(ProcessConvertICC, ProcessBase, "ICC convert", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertRemoveAlpha, ProcessBase, "Remove alpha channel", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertClearTransparentPixels, ProcessBase, "Clear transparent pixels", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertRemoveColor, ProcessBase, "Transparent color", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertReplaceColor, ProcessBase, "Replace color", nullptr);

// The conversion target of "Change color depth" for method and ncompo; 0
// for a method outside 0..4.
uint16_t colorDepthTarget(int32_t method, int32_t count);

// True when a profile name of the ICC action can be used: empty, one of the
// built-in names, or a regular file that can be opened (else *problem says
// why).
bool iccProfileNameUsable(const QString& name, QString* problem = nullptr);
