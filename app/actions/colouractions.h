#pragma once
// Actions that change the colours of the whole image in place: HLS, Color
// balance, Saturation, Mono Mixer, Swap color, Extract channel, Posterize and
// Halftone.
#include "app/actions/toneactions.h"

BRIMSEL_IMAGE_ACTION(ProcessConvertHLS, ProcessBase, "HLS", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertRGB, ProcessBase, "Color balance", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertDesaturate, ProcessBase, "Saturation", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertBlackWhite, ProcessBase, "Mono Mixer", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertSwap, ProcessBase, "Swap color", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertExtractChan, ProcessBase, "Extract channel", nullptr);
BRIMSEL_IMAGE_ACTION(ProcessConvertPosterize, ProcessBase, "Posterize", nullptr);
// Halftone relabels the shared one-decimal panel as its frequency.
class ProcessConvertHalftone : public ProcessConvertDblValue {
public:
    const char* name() const override { return "Halftone"; }
    const char* iconName() const override { return nullptr; }
    void customizeDialog(QWidget* panel) const override;
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

// The hue "HLS" hands to the colourise operation: percent of the circle to
// whole degrees, truncated (33 -> 118).
int32_t hlsColorizeDegrees(int32_t huePercent);
