/*
 * Applies whole-image colour changes to a bitmap in place and describes some of them as
 * command-line arguments. The apply methods read their settings from the ActionParams, hand them
 * to library operations with a null destination, and turn the result code into success or failure.
 * Tinting paths first turn a grey image into RGB, and the tint runs only if that succeeds. The
 * command-line builders read the same keys separately, so a change to a key or its meaning has to
 * be made on both sides.
 */
#include "app/actions/colouractions.h"

#include "app/actions/catalogue.h"
#include "app/actions/colourkeys.h"
#include "app/actions/commandargs.h"
#include "app/actions/paramtables.h"

#include <cmath>

#include "lib/ops/convert.h"
#include "lib/ops/mask.h"
#include "lib/ops/oilpaint.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/tones.h"

// The product is computed in floating point and then cut: 33 * 3.6 = 118.8 gives 118. The table's
// range 0..100 maps to 0..360, and both ends name the same angle on the circle.
int32_t hlsColorizeDegrees(int32_t huePercent) { return actionTruncToInt(huePercent * 3.6); }

namespace {
// A tint on a grey picture needs colour pixels to show in.
bool greyToColour(BitmapRecord* image) {
    // Any type but grey passes at once, unconverted, bilevel and palette included. False means
    // that the conversion of a grey failed, and the callers' && then skips the tint.
    return image->pixelType != kPixGrey || convertBitmapType(image, nullptr, kTargetRgb, kDitherNone) == kImageOk;
}
}  // namespace

ApplyResult ProcessConvertHLS::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                     ApplyContext*) const {
    const bool colorize = paramBool(params, kHLSColorize);
    const int32_t saturation = paramInt(params, kHLSSaturation);
    const int32_t lightness = paramInt(params, kHLSLightness);
    const int32_t hue = paramInt(params, kHLSHue);
    // A bilevel image is never colourised; the HLS operation refuses it.
    if (colorize && image->pixelType != kPixBilevel)
        return greyToColour(image) &&
               adjustColorize(image, nullptr, nullptr, hlsColorizeDegrees(hue), lightness, saturation) == kImageOk;
    // Here the hue goes on as the stored percent, while the colourise branch passes degrees: 50
    // arrives as 50 here and as 180 there. A bilevel image takes this path even with colorize set.
    return adjustHls(image, nullptr, nullptr, hue, lightness, saturation) == kImageOk;
}

ApplyResult ProcessConvertRGB::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                     ApplyContext*) const {
    const int32_t red = paramInt(params, kColorBalanceRed), green = paramInt(params, kColorBalanceGreen),
                  blue = paramInt(params, kColorBalanceBlue);
    if (red == 0 && green == 0 && blue == 0) return true;  // no tint: a grey stays grey
    return greyToColour(image) && adjustColorBalance(image, nullptr, nullptr, red, green, blue) == kImageOk;
}

ApplyResult ProcessConvertDesaturate::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                            ApplyContext*) const {
    // The order fixes which slot of the array each value takes, and it differs from the rows of
    // kSaturationParams: yellow is slot 1 here but the last row there. The spellings must match
    // that table's keys.
    static const char* const kSectors[6] = {"red", "yellow", "green", "cyan", "blue", "magenta"};
    int32_t saturation[6];
    for (int i = 0; i < 6; ++i) saturation[i] = paramInt(params, kSectors[i]);
    const int32_t zeros[6] = {0, 0, 0, 0, 0, 0};
    return adjustSelectiveSaturation(image, nullptr, nullptr, zeros, zeros, saturation) == kImageOk;
}

ApplyResult ProcessConvertBlackWhite::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                            ApplyContext*) const {
    uint8_t colour[4];
    paramColorToRgba(colour, params, kMonoMixerColor);
    const int32_t saturation = paramInt(params, kMonoMixerSaturation);
    const bool colorize = paramBool(params, kMonoMixerColorize);
    const int32_t blue = paramInt(params, kMonoMixerBlue), green = paramInt(params, kMonoMixerGreen),
                  red = paramInt(params, kMonoMixerRed);
    // With colorize off the saturation goes in as 0 whatever is stored; the colour is passed
    // either way.
    return adjustMonoMixer(image, nullptr, nullptr, red, green, blue, colorize ? saturation : 0, colour) == kImageOk;
}

ApplyResult ProcessConvertSwap::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                      ApplyContext*) const {
    return adjustSwapChannels(image, nullptr, nullptr, paramInt(params, kSwapColorMethod)) == kImageOk;
}

ApplyResult ProcessConvertExtractChan::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                             ApplyContext*) const {
    const int32_t channel = paramInt(params, kExtractChannelChannel);
    if (image->components == 3 && channel == 3) return true;  // no alpha to extract: the image stays
    return convertExtractChannel(image, nullptr, channel) == kImageOk;
}

ApplyResult ProcessConvertPosterize::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                           ApplyContext*) const {
    return adjustPosterize(image, nullptr, nullptr, paramInt(params, kPosterizeCount)) == kImageOk;
}

void ProcessConvertHalftone::customizeDialog(QWidget* panel) const {
    // The range comes from this action's own table, 0.01 to 1, so the shared panel offers what a
    // preset may hold. Without a rule for the key the panel is left untouched.
    const ActionParamRule* rule = findParamRule(paramRules(), kHalftoneValue);
    if (rule) setPanelLabelAndRange(panel, QStringLiteral("Frequency"), rule->min, rule->max);
}

ApplyResult ProcessConvertHalftone::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                          ApplyContext*) const {
    const double frequency = readValue(params);
    // A NaN or infinite frequency becomes 0, so the operation gets a finite number in every case.
    return effectHalftone(image, nullptr, std::isfinite(frequency) ? frequency : 0.0) == kImageOk;
}

// The arguments of the command-line converter (commandargs.h).
namespace {
QString extractChannelCommandLine(const ActionParams& p) {
    return QStringLiteral("-extract %1").arg(cmdline::intOf(p, kExtractChannelChannel));
}

// Hue is written as stored, not in degrees: colorize with hue 33, lightness 0 and saturation 50
// gives "-colorize 33 0 50".
QString hlsCommandLine(const ActionParams& p) {
    const QString head = paramBool(p, kHLSColorize) ? QStringLiteral("-colorize ") : QStringLiteral("-hls ");
    return head + QStringLiteral("%1 %2 %3")
                      .arg(cmdline::storedNumber(p, kHLSHue), cmdline::storedNumber(p, kHLSLightness),
                           cmdline::storedNumber(p, kHLSSaturation));
}

QString posterizeCommandLine(const ActionParams& p) {
    return QStringLiteral("-posterize %1").arg(cmdline::storedNumber(p, kPosterizeCount));
}

QString colourBalanceCommandLine(const ActionParams& p) {
    return QStringLiteral("-balance %1 %2 %3")
        .arg(cmdline::storedNumber(p, kColorBalanceRed), cmdline::storedNumber(p, kColorBalanceGreen),
             cmdline::storedNumber(p, kColorBalanceBlue));
}

// The words follow the orders described in kSwapColorParams: 0 is "rbg", 3 is "grb". Method 4
// falls to the last word, "gbr", and so does any value outside 0..4, which keeps the index inside
// the four-entry table.
QString swapColourCommandLine(const ActionParams& p) {
    static const char* const kWords[4] = {"rbg", "bgr", "brg", "grb"};
    const int method = paramInt(p, kSwapColorMethod);
    return QStringLiteral("-swap ") + QLatin1String(method >= 0 && method <= 3 ? kWords[method] : "gbr");
}
}  // namespace

// The records of the catalogue (actionlist.inc).
const ActionCatalogueEntry kExtractChannelAction = BRIMSEL_ACTION(ProcessConvertExtractChan, "Extract channel",
    CategoryChannel, nullptr, kExtractChannelParams, extractChannelCommandLine);
const ActionCatalogueEntry kColorBalanceAction = BRIMSEL_ACTION(ProcessConvertRGB, "Color balance", CategoryAdjust,
    nullptr, kColorBalanceParams, colourBalanceCommandLine);
const ActionCatalogueEntry kPosterizeAction = BRIMSEL_ACTION(ProcessConvertPosterize, "Posterize", CategoryStylize,
    nullptr, kPosterizeParams, posterizeCommandLine);
const ActionCatalogueEntry kSwapColorAction = BRIMSEL_ACTION(ProcessConvertSwap, "Swap color", CategoryChannel,
    nullptr, kSwapColorParams, swapColourCommandLine);
const ActionCatalogueEntry kHLSAction =
    BRIMSEL_ACTION(ProcessConvertHLS, "HLS", CategoryAdjust, nullptr, kHLSParams, hlsCommandLine);
// Null stands where the records above name a command-line function; actionCommandLineArgs passes
// over a record whose commandLine is null.
const ActionCatalogueEntry kHalftoneAction = BRIMSEL_ACTION(ProcessConvertHalftone, "Halftone", CategoryPixelate,
    nullptr, kHalftoneParams, nullptr);
const ActionCatalogueEntry kSaturationAction = BRIMSEL_ACTION(ProcessConvertDesaturate, "Saturation", CategoryAdjust,
    nullptr, kSaturationParams, nullptr);
const ActionCatalogueEntry kMonoMixerAction = BRIMSEL_ACTION(ProcessConvertBlackWhite, "Mono Mixer", CategoryAdjust,
    nullptr, kMonoMixerParams, nullptr);
