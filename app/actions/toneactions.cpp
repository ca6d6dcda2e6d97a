/*
 * Adjusts the tones and colours of a picture in place. Each apply turns stored parameters into
 * plain numbers or byte tables, hands them to a routine of lib/ops and succeeds when that returns
 * kImageOk. Levels and Curves meet in adjustApplyRgbLuts, which gets three 256-entry tables laid
 * end to end. The command-line functions further down read the same parameters again without going
 * through apply, so a change to how a parameter is understood has to be made on both sides. The
 * catalogue records at the end tie class, table and command line together.
 */
#include "app/actions/toneactions.h"
#include "app/actions/catalogue.h"
#include "app/actions/commandargs.h"
#include "app/actions/tonekeys.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

#include "lib/ops/histalign.h"
#include "lib/ops/whitebalance.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/tones.h"

// Cuts toward zero, so 3.9 gives 3 and -3.9 gives -3. The limits are applied before the cast
// because converting a double outside the range of int32_t is undefined; 1e12 and infinity both
// end at INT32_MAX. NaN needs its own test, as no limit would catch it reliably.
int32_t actionTruncToInt(double v) {
    if (std::isnan(v)) return 0;
    return int32_t(std::max(double(INT32_MIN), std::min(double(INT32_MAX), std::trunc(v))));
}

// Computes (value / 127) cubed, times 127, which keeps the sign and the ends but makes small
// settings gentler: 127 stays 127, 64 gives 16.25 and so 16, and anything from -25 to 25 becomes
// 0.
int32_t adjustCubicResponse(int32_t value) {
    const float t = float(value + 127.0) / 127.0f - 1.0f;
    return actionTruncToInt(double(t * t * t * 127.0f));
}

ApplyResult ProcessConvertAdjust::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext*) const {
    int32_t brightness = paramInt(params, kAdjustBrightness);
    int32_t contrast = paramInt(params, kAdjustContrast);
    const double gamma = paramDouble(params, kAdjustGamma);
    // The version tells how brightness and contrast were stored: from 1 on they go through the
    // cubic response, below that they are used as they are. Gamma is the same in both.
    if (paramInt(params, kAdjustVersion) >= 1) {
        brightness = adjustCubicResponse(brightness);
        contrast = adjustCubicResponse(contrast);
    }
    return adjustBrightnessContrastGamma(image, nullptr, nullptr, brightness, contrast, gamma) == kImageOk;
}

namespace {
// One channel's settings, starting at the full range with no gamma, so a parameter with fewer than
// four items leaves the remaining channels neutral.
struct LevelsChannel {
    double inLow = 0, inHigh = 255, outLow = 0, outHigh = 255, gamma = 1.0;
};

// Up to four comma-separated items into the channels in order; channels
// without an item keep what they hold.
template <class Parse>
void readLevelsItems(const ActionParams& params, const char* key, LevelsChannel (&channels)[4],
                     double LevelsChannel::*field, Parse parse) {
    // Empty items are dropped before counting, so "10,,30" sets channels 0 and 1. An item of
    // spaces is kept and, once trimmed, parses as 0.
    const QStringList items = params.value(key).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int c = 0; c < 4 && c < items.size(); ++c) channels[c].*field = parse(items[c].trimmed());
}
}  // namespace

void levelsBuildTables(const ActionParams& params, uint8_t tables[4][256]) {
    LevelsChannel ch[4];
    // Text that is not a whole number, such as "12.5", reads as 0.
    const auto asInt = [](const QString& s) { return double(s.toInt(nullptr, 10)); };
    const auto asDouble = [](const QString& s) {
        const double d = s.toDouble();
        return std::isfinite(d) ? d : 0.0;
    };
    readLevelsItems(params, kLevelsInLow, ch, &LevelsChannel::inLow, asInt);
    readLevelsItems(params, kLevelsInHigh, ch, &LevelsChannel::inHigh, asInt);
    readLevelsItems(params, kLevelsOutLow, ch, &LevelsChannel::outLow, asInt);
    readLevelsItems(params, kLevelsOutHigh, ch, &LevelsChannel::outHigh, asInt);
    readLevelsItems(params, kAdjustGamma, ch, &LevelsChannel::gamma, asDouble);
    for (int c = 0; c < 4; ++c) {
        const LevelsChannel& k = ch[c];
        for (int level = 0; level < 256; ++level) {
            double m;
            // Equal limits would divide by zero in the other branch. Limits in reverse order need
            // no special case: with inLow 200 and inHigh 100, level 150 gives -50 / -100 = 0.5, a
            // falling ramp.
            if (k.inHigh == k.inLow) m = level >= k.inLow ? 1.0 : 0.0;  // a step at the one input level
            else
                m = std::max(0.0, std::min(1.0, (level - k.inLow) / (k.inHigh - k.inLow)));
            // Gamma above 1 brightens the middle: at 2, 0.25 becomes 0.5. Values of 0.01 or less,
            // negative ones included, leave m as it is, which avoids dividing by zero.
            if (k.gamma > 0.01) m = std::pow(m, 1.0 / k.gamma);
            const double v = (k.outHigh - k.outLow) * m + k.outLow;
            // Levels outside 0..255 from a script are held to a byte, not wrapped.
            tables[c][level] = uint8_t(std::max(0, std::min(255, actionTruncToInt(v))));
        }
    }
}

// The common table runs first and the channel tables work on its result, so swapping the calls
// changes the picture. If the first call fails, the second is not made. Passing tables[1] hands
// over rows 1 to 3, which lie next to each other in memory.
ApplyResult ProcessConvertLevels::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext*) const {
    uint8_t tables[4][256];
    levelsBuildTables(params, tables);
    // A picture the tables cannot take is reported, so it can be converted.
    return adjustApplyLut(image, nullptr, nullptr, tables[0]) == kImageOk &&
           adjustApplyRgbLuts(image, nullptr, nullptr, tables[1]) == kImageOk;
}

// On success the list holds exactly one or three curves, even if some have no points. Any other
// count returns false with the list emptied, and the check also bounds the index into
// kCurvesCurves.
bool curvesFromParams(const ActionParams& params, QVector<CurvePoints>* curves) {
    curves->clear();
    const int32_t count = paramInt(params, kCurvesCount);
    if (count != 1 && count != 3) return false;
    for (int i = 0; i < count; ++i) {
        const QStringList parts = params.value(kCurvesCurves[i]).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        CurvePoints points;
        // Numbers are taken in x, y pairs and a last one without a partner is ignored:
        // "0,0,128,140,255" gives (0,0) and (128,140). Text that is no number counts as 0.
        for (int p = 0; p + 1 < parts.size(); p += 2) {
            const double x = parts[p].trimmed().toDouble(), y = parts[p + 1].trimmed().toDouble();
            points.append(QPointF(std::isfinite(x) ? x : 0.0, std::isfinite(y) ? y : 0.0));
        }
        curves->append(points);
    }
    return true;
}

ApplyResult ProcessConvertCurves::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext*) const {
    QVector<CurvePoints> curves;
    if (!curvesFromParams(params, &curves)) return false;
    // Three channels of 256 levels. The RGB step is the same whether one curve or three were
    // stored.
    uint8_t tables[768];
    curvesBuildTables(tables, curves);
    return adjustApplyRgbLuts(image, nullptr, nullptr, tables) == kImageOk;
}

// The two levels are passed on as stored; neither their range nor their order is checked here.
ApplyResult ProcessConvertPoints::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext*) const {
    return adjustLevels(image, nullptr, nullptr, paramInt(params, kBlackWhitePointsBlack),
                        paramInt(params, kBlackWhitePointsWhite)) == kImageOk;
}

ApplyResult ProcessConvertShadow::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext*) const {
    const int32_t shadow = paramInt(params, kShadowHighlightShadow);
    const int32_t highlight = paramInt(params, kShadowHighlightHighlight);
    return adjustShadowHighlight(image, nullptr, nullptr, shadow, highlight) == kImageOk;
}

ApplyResult ProcessConvertTemperature::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                             ApplyContext*) const {
    return adjustTemperature(image, nullptr, nullptr, paramInt(params, kTemperatureValue)) == kImageOk;
}

ApplyResult ProcessConvertWhiteBalance::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                              ApplyContext*) const {
    const double limit = paramDouble(params, kWhiteBalanceLimit);
    const double contrast = paramDouble(params, kWhiteBalanceContrast);
    return adjustWhiteBalance(image, nullptr, limit, contrast) == kImageOk;
}

ApplyResult ProcessConvertGammasat::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                          ApplyContext*) const {
    const double power = readValue(params);
    // An infinite or NaN power is replaced by 0 before it reaches the pixels.
    return adjustGammaSaturation(image, nullptr, nullptr, std::isfinite(power) ? power : 0.0) == kImageOk;
}

// White has priority and black gives way. Black 50 with white 20 becomes 19.9; black 60 with white
// 70 passes the first test but adds up to 130, so it drops to 30. Align turns from percent into a
// fraction with no upper limit: 50 gives 0.5 and 150 gives 1.5.
AlignHistogramArgs alignHistogramArgs(const ActionParams& params) {
    double black = std::max(0.0, std::min(100.0, paramDouble(params, kAlignHistogramBlack)));
    const double white = std::max(0.0, std::min(100.0, paramDouble(params, kAlignHistogramWhite)));
    const double align = paramDouble(params, kAlignHistogramAlign);
    // Below a white share of 0 there is no room left: black cuts nothing then.
    if (black > white) black = std::max(0.0, white - 0.1);
    if (white + black > 100) black = std::max(0.0, 100 - white);
    return {black, white, std::max(0.0, align) / 100};
}

ApplyResult ProcessConvertAlignHist::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                           ApplyContext*) const {
    // One-bit pictures are refused before any parameter is read.
    if (image->pixelType == kPixBilevel) return false;
    const AlignHistogramArgs a = alignHistogramArgs(params);
    return adjustAlignHistogram(image, nullptr, a.black, a.white, a.align) == kImageOk;
}

// Negative values become 0, with no upper limit. Keeping 0.0 as the first argument matters:
// std::max returns its first argument when the second is NaN.
NormalizeExArgs normalizeExArgs(const ActionParams& params) {
    return {std::max(0.0, paramDouble(params, kNormalizeExBlack)),
            std::max(0.0, paramDouble(params, kNormalizeExWhite)),
            std::max(0.0, paramDouble(params, kNormalizeExExpansion))};
}

ApplyResult ProcessConvertNormalizeHist::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                               ApplyContext*) const {
    const NormalizeExArgs a = normalizeExArgs(params);
    return adjustNormalizeEx(image, nullptr, a.black, a.white, a.expansion) == kImageOk;
}

// The arguments of the command-line converter (commandargs.h).
namespace {
// Writes just the settings that have an effect to report, so the result may be an empty string.
// The version test has to agree with the one in ProcessConvertAdjust::apply.
QString adjustCommandLine(const ActionParams& p) {
    int b = paramInt(p, kAdjustBrightness), c = paramInt(p, kAdjustContrast);
    const double g = paramDouble(p, kAdjustGamma);
    if (paramInt(p, kAdjustVersion) > 0) {
        b = cmdline::cubicResponse(b);
        c = cmdline::cubicResponse(c);
    }
    QString s;
    // Tested after the cubic step, so a setting which that step brings down to 0 is left out as
    // well.
    if (b != 0) s += QStringLiteral("-brightness %1 ").arg(b);
    if (c != 0) s += QStringLiteral("-contrast %1 ").arg(c);
    if (g > 0.001) s += QStringLiteral("-gamma %1 ").arg(cmdline::decimal(g));
    return s;
}

// Takes the three values by key, not through alignHistogramArgs, so the balancing of black against
// white done there has no part in this text.
QString alignHistogramCommandLine(const ActionParams& p) {
    return QStringLiteral("-align %1 %2 %3")
        .arg(cmdline::storedNumber(p, kAlignHistogramBlack), cmdline::storedNumber(p, kAlignHistogramWhite),
             cmdline::storedNumber(p, kAlignHistogramAlign));
}

QString gammasatCommandLine(const ActionParams& p) {
    return QStringLiteral("-gammasat %1")
        .arg(cmdline::decimal(variantToParamDouble(QVariant(ProcessConvertDblValue::readValue(p)))));
}

QString normalizeExCommandLine(const ActionParams& p) {
    return QStringLiteral("-normex %1 %2 %3")
        .arg(cmdline::storedNumber(p, kNormalizeExBlack), cmdline::storedNumber(p, kNormalizeExWhite),
             cmdline::storedNumber(p, kNormalizeExExpansion));
}

QString pointsCommandLine(const ActionParams& p) {
    return QStringLiteral("-levels %1 %2")
        .arg(cmdline::storedNumber(p, kBlackWhitePointsBlack), cmdline::storedNumber(p, kBlackWhitePointsWhite));
}

QString shadowHighlightCommandLine(const ActionParams& p) {
    return QStringLiteral("-shadow %1 %2")
        .arg(cmdline::storedNumber(p, kShadowHighlightShadow), cmdline::storedNumber(p, kShadowHighlightHighlight));
}
}  // namespace

// The records of the catalogue (actionlist.inc).
const ActionCatalogueEntry kAdjustAction = BRIMSEL_ACTION(ProcessConvertAdjust, "Adjust", CategoryAdjust,
    "cmd_balance.png", kAdjustParams, adjustCommandLine);
// The arguments are the class, the name, the category, the icon file or nullptr, the parameter
// table and the command-line function.
const ActionCatalogueEntry kGammasatAction = BRIMSEL_ACTION(ProcessConvertGammasat, "Gammasat", CategoryAdjust,
    nullptr, kGammasatParams, gammasatCommandLine);
const ActionCatalogueEntry kBlackWhitePointsAction = BRIMSEL_ACTION(ProcessConvertPoints, "Black/White Points",
    CategoryAdjust, nullptr, kBlackWhitePointsParams, pointsCommandLine);
const ActionCatalogueEntry kNormalizeExAction = BRIMSEL_ACTION(ProcessConvertNormalizeHist, "Normalize Ex",
    CategoryAdjust, nullptr, kNormalizeExParams, normalizeExCommandLine);
const ActionCatalogueEntry kAlignHistogramAction = BRIMSEL_ACTION(ProcessConvertAlignHist, "Align histogram",
    CategoryAdjust, nullptr, kAlignHistogramParams, alignHistogramCommandLine);
const ActionCatalogueEntry kShadowHighlightAction = BRIMSEL_ACTION(ProcessConvertShadow, "Shadow-Highlight",
    CategoryAdjust, "cmd_shadowHighlight.png", kShadowHighlightParams, shadowHighlightCommandLine);
// The final nullptr means that no command-line function is given; the same holds for the three
// records below.
const ActionCatalogueEntry kTemperatureAction = BRIMSEL_ACTION(ProcessConvertTemperature, "Temperature",
    CategoryAdjust, nullptr, kTemperatureParams, nullptr);
const ActionCatalogueEntry kWhiteBalanceAction = BRIMSEL_ACTION(ProcessConvertWhiteBalance, "White Balance",
    CategoryAdjust, nullptr, kWhiteBalanceParams, nullptr);
const ActionCatalogueEntry kLevelsAction = BRIMSEL_ACTION(ProcessConvertLevels, "Levels", CategoryAdjust,
    "cmd_levels.png", kLevelsParams, nullptr);
const ActionCatalogueEntry kCurvesAction = BRIMSEL_ACTION(ProcessConvertCurves, "Curves", CategoryAdjust,
    "cmd_curves.png", kCurvesParams, nullptr);
