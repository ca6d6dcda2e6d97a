#include "app/actions/colouractions.h"

#include "app/actions/paramtables.h"

#include <cmath>

#include "lib/ops/convert.h"
#include "lib/ops/mask.h"
#include "lib/ops/oilpaint.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/tones.h"

int32_t hlsColorizeDegrees(int32_t huePercent) { return actionTruncToInt(huePercent * 3.6); }

namespace {
// A tint on a grey picture needs colour pixels to show in.
bool greyToColour(BitmapRecord* image) {
    return image->pixelType != kPixGrey || convertBitmapType(image, nullptr, kTargetRgb, kDitherNone) == kImageOk;
}
}  // namespace

ApplyResult ProcessConvertHLS::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                     ApplyContext*) const {
    const bool colorize = paramBool(params, "colorize");
    const int32_t saturation = paramInt(params, "saturation");
    const int32_t lightness = paramInt(params, "lightness");
    const int32_t hue = paramInt(params, "hue");
    // A bilevel image is never colourised; the HLS operation refuses it.
    if (colorize && image->pixelType != kPixBilevel)
        return greyToColour(image) &&
               adjustColorize(image, nullptr, nullptr, hlsColorizeDegrees(hue), lightness, saturation) == kImageOk;
    return adjustHls(image, nullptr, nullptr, hue, lightness, saturation) == kImageOk;
}

ApplyResult ProcessConvertRGB::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                     ApplyContext*) const {
    const int32_t red = paramInt(params, "red"), green = paramInt(params, "green"), blue = paramInt(params, "blue");
    return greyToColour(image) && adjustColorBalance(image, nullptr, nullptr, red, green, blue) == kImageOk;
}

ApplyResult ProcessConvertDesaturate::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                            ApplyContext*) const {
    static const char* const kSectors[6] = {"red", "yellow", "green", "cyan", "blue", "magenta"};
    int32_t saturation[6];
    for (int i = 0; i < 6; ++i) saturation[i] = paramInt(params, kSectors[i]);
    const int32_t zeros[6] = {0, 0, 0, 0, 0, 0};
    return adjustSelectiveSaturation(image, nullptr, nullptr, zeros, zeros, saturation) == kImageOk;
}

ApplyResult ProcessConvertBlackWhite::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                            ApplyContext*) const {
    uint8_t colour[4];
    paramColorToRgba(colour, params, "color");
    const int32_t saturation = paramInt(params, "saturation");
    const bool colorize = paramBool(params, "colorize");
    const int32_t blue = paramInt(params, "blue"), green = paramInt(params, "green"), red = paramInt(params, "red");
    return adjustMonoMixer(image, nullptr, nullptr, red, green, blue, colorize ? saturation : 0, colour) == kImageOk;
}

ApplyResult ProcessConvertSwap::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                      ApplyContext*) const {
    return adjustSwapChannels(image, nullptr, nullptr, paramInt(params, "method")) == kImageOk;
}

ApplyResult ProcessConvertExtractChan::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                             ApplyContext*) const {
    const int32_t channel = paramInt(params, "channel");
    if (image->components == 3 && channel == 3) return true;  // no alpha to extract: the image stays
    return convertExtractChannel(image, nullptr, channel) == kImageOk;
}

ApplyResult ProcessConvertPosterize::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                           ApplyContext*) const {
    return adjustPosterize(image, nullptr, nullptr, paramInt(params, "count")) == kImageOk;
}

void ProcessConvertHalftone::customizeDialog(QWidget* panel) const {
    const ActionParamRule* rule = findParamRule(paramRules(), "value");
    if (rule) setPanelLabelAndRange(panel, QStringLiteral("Frequency"), rule->min, rule->max);
}

ApplyResult ProcessConvertHalftone::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                          ApplyContext*) const {
    const double frequency = readValue(params);
    return effectHalftone(image, nullptr, std::isfinite(frequency) ? frequency : 0.0) == kImageOk;
}
