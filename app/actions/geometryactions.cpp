/*
 * Turns resize, crop and canvas parameters into a target size or rectangle, checks it, and then
 * either changes the picture's pixels or only writes the expected size into an ImageInfoRecord.
 * Sizes are worked out in 64 bits by computeResizeTarget, computeCanvasTarget and cropRectangle,
 * and are narrowed to 32 bits only once actionTargetUsable or clipCrop has accepted them. Apply
 * and predictSize go through the same functions and the same checks, so a rule changed in one path
 * has to change in the other. The parameter checks and the command-line texts work from the
 * parameters alone, without a picture.
 */
#include "app/actions/geometryactions.h"

#include "app/actions/catalogue.h"
#include "app/actions/commandargs.h"
#include "app/actions/geometrykeys.h"
#include "app/actions/paramtables.h"

#include "app/actions/paintview.h"
#include "app/core/settings/appsettings.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/resize.h"
#include "lib/ops/canvas.h"
#include "lib/ops/fit.h"

namespace {
constexpr double kSideBound = 2147483648.0;  // 2^31

// Truncates toward zero into the bounded range; NaN reads as 0.
int64_t toSide(double v) {
    // NaN has to be caught before the clamp: comparisons with it are false, so the std::min below
    // would turn it into 2^31.
    if (std::isnan(v)) return 0;
    // The clamp precedes the cast because converting a double outside int64_t's range is
    // undefined. 599.9 becomes 599, so callers that want rounding add 0.5 first.
    return int64_t(std::max(-kSideBound, std::min(kSideBound, v)));
}

// The integer counterpart of toSide, for a side worked out without floating point.
int64_t boundSide(int64_t v) { return std::max<int64_t>(-(int64_t(1) << 31), std::min<int64_t>(int64_t(1) << 31, v)); }

// Without this fallback a resolution of 0 would make every size in inches or metric units come out
// as 0 pixels.
int32_t effectiveDpi(int32_t dpi) { return dpi > 0 ? dpi : 72; }

// The box and the image differ in orientation: one strictly landscape, the
// other strictly portrait.
bool orientationsDiffer(double boxW, double boxH, int32_t width, int32_t height) {
    // A square box or a square image never differs, since each test needs two unequal sides. A box
    // of 800x600 differs from an image of 3000x4000.
    return (boxW > boxH && height > width) || (boxH > boxW && width > height);
}

// The requested size in pixels by unit; other units give the resolution.
ActionTargetSize sizeByUnit(int unit, int32_t width, int32_t height, int32_t dpi, int64_t wi, int64_t hi, double wf,
                            double hf) {
    // Adding a half before toSide cuts the fraction rounds positive sizes to the nearest pixel.
    // Unit 0 reads only the integer pair, units 1 to 4 only the fractional one.
    switch (unit) {
        case 0:
            return {wi, hi};
        case 1:
            // The 50 is half of the divisor: 50 percent of 1001 gives (50050 + 50) / 100 = 501.
            return {toSide((double(width) * wf + 50) / 100), toSide((double(height) * hf + 50) / 100)};
        case 2:
            return {toSide(dpi * wf + 0.5), toSide(dpi * hf + 0.5)};
        case 3:
            // 10 cm at 72 dpi is 720 / 2.54 = 283.46, so 283 pixels.
            return {toSide(dpi * wf / 2.54 + 0.5), toSide(dpi * hf / 2.54 + 0.5)};
        case 4:
            return {toSide(dpi * wf / 25.4 + 0.5), toSide(dpi * hf / 25.4 + 0.5)};
        default:
            return {dpi, dpi};
    }
}

// Integer product, single-precision division, rounding in double.
// A side scaled from a side of at least a pixel keeps at least one: a line
// fitted into a box stays a line, however thin the ratio makes it.
int64_t keptSide(int64_t from, int64_t side) { return from >= 1 && side < 1 ? 1 : side; }

// The denominator must not be 0, which computeResizeTarget ensures by returning early for an empty
// picture. Side 800 with 3000 / 4000 gives 2400000 / 4000 = 600. A 4000x2 line scaled to 800 wide
// gives 0.4 + 0.5, which is cut to 0 and lifted to 1 by keptSide.
int64_t scaledSide(int64_t side, int32_t numerator, int32_t denominator) {
    return keptSide(side, toSide(double(float(side * numerator) / float(denominator)) + 0.5));
}

// One side moving in the permitted direction is enough. For a 1000x800 picture a target of
// 1200x600 passes both "reduce only" and "enlarge only", as one side shrinks and the other grows.
bool enlargeAllows(int enlarge, const ActionTargetSize& t, int32_t width, int32_t height) {
    if (enlarge == 1) return t.width < width || t.height < height;
    if (enlarge == 2) return t.width > width || t.height > height;
    return true;
}

// The positions match the resample values 0 to 10 of the parameter table, so the order is fixed,
// and an added entry needs the bound 10 raised too. An index outside falls back to nearest
// neighbour.
int16_t resampleMode(int resample) {
    static const int16_t kModes[11] = {kResizeNearest, kResizeBilinear, kResizeHermite,   kResizeGaussian,
                                       kResizeBell,    kResizeBSpline,  kResizeMitchell,  kResizeLanczos,
                                       kResizeHanning, kResizeCubic,    kResizeLanczos2};
    return resample >= 0 && resample <= 10 ? kModes[resample] : int16_t(kResizeNearest);
}

// The crop rectangle in 64 bits, before clipping.
struct CropBox {
    int64_t x, y, width, height;
};

// Margins arrive as top, bottom, left, right, hence the changed order. Margins 10, 20, 30, 40 on a
// 1000x800 picture give x 30, y 10, width 1000 - 30 - 40 = 930 and height 800 - 10 - 20 = 770.
// Margins larger than the picture give a negative size, which clipCrop rejects.
CropBox cropRectangle(int32_t width, int32_t height, const ActionParams& params) {
    const int method = paramInt(params, kCropMethod);
    const int64_t v1 = paramInt(params, kCropValue1), v2 = paramInt(params, kCropValue2);
    const int64_t v3 = paramInt(params, kCropValue3), v4 = paramInt(params, kCropValue4);
    if (method == 0) return {v1, v2, v3, v4};
    return {v3, v1, width - v3 - v4, height - v1 - v2};
}

// The rectangle clipped to the image; false when nothing is left.
bool clipCrop(const CropBox& box, int32_t width, int32_t height, ImageRect* out) {
    // Compares edges rather than sizes: a box at x 900 that is 200 wide ends at min(1100, 1000) on
    // a 1000-pixel picture, which leaves 100 columns.
    const int64_t x0 = std::max<int64_t>(box.x, 0), y0 = std::max<int64_t>(box.y, 0);
    const int64_t x1 = std::min<int64_t>(box.x + box.width, width), y1 = std::min<int64_t>(box.y + box.height, height);
    // Catches a box wholly outside the picture as well as a zero or negative size. Nothing is
    // written to out then, so callers must test the result first.
    if (x1 <= x0 || y1 <= y0) return false;
    *out = ImageRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    return true;
}
}  // namespace

// The gate before a target is cast to int32_t: the size functions can return 0, negative sides or
// sides of 2^31, which that type cannot hold.
bool actionTargetUsable(const ActionTargetSize& size) {
    const int64_t cap = libraryLimits().maxSide;
    return size.width >= 1 && size.height >= 1 && size.width <= cap && size.height <= cap;
}

QString actionTargetProblem(const ActionTargetSize& size, const char* what) {
    if (actionTargetUsable(size)) return QString();
    const QString result =
        QStringLiteral("the %1 would be %2x%3 pixels, ").arg(QLatin1String(what)).arg(size.width).arg(size.height);
    // Tested before the upper limit, so a size that breaks both is reported as too small.
    if (size.width < 1 || size.height < 1) return result + QStringLiteral("less than one pixel a side");
    return result + QStringLiteral("over the size limit of %1 a side").arg(libraryLimits().maxSide);
}

// The steps depend on their order: read both number forms, swap for orientation, copy the single
// size, convert the unit, then let the mode derive what follows from the picture's ratio. The
// result is unchecked and can be zero or beyond the cap.
ActionTargetSize computeResizeTarget(int32_t width, int32_t height, int32_t dpi, const ActionParams& params) {
    const int32_t d = effectiveDpi(dpi);
    // Pixels are whole numbers; the other units take fractions.
    int64_t wi = paramInt(params, kResizeWidth), hi = paramInt(params, kResizeHeight);
    double wf = paramDouble(params, kResizeWidth), hf = paramDouble(params, kResizeHeight);
    const int unit = paramInt(params, kResizeUnit);
    const bool orientation = paramBool(params, kResizeOrientation);
    const int mode = paramInt(params, kResizeMode);
    // Nothing to scale from: every ratio below would divide by zero.
    if (width < 1 || height < 1) return {0, 0};

    // A zero means that side was left open, so there is no box to compare and nothing is swapped.
    // For a 3000x4000 picture a box of 800x600 becomes 600x800.
    if (orientation && (mode == 0 || mode == 1)) {
        const bool swap = unit == 0 ? (wi != 0 && hi != 0 && orientationsDiffer(double(wi), double(hi), width, height))
                                    : (wf != 0 && hf != 0 && orientationsDiffer(wf, hf, width, height));
        if (swap) {
            std::swap(wi, hi);
            std::swap(wf, hf);
        }
    }
    if (mode == 1 || mode == 2) {  // one size only
        hi = wi;
        hf = wf;
    }
    ActionTargetSize t = sizeByUnit(unit, width, height, d, wi, hi, wf, hf);
    // These are references into t, so the assignments in the switch below change the returned size
    // directly.
    int64_t& w = t.width;
    int64_t& h = t.height;

    switch (mode) {
        case 1:
            // The longer side keeps the given size and the other follows. A 3000x4000 picture with
            // size 800 gets h = 800 and w = 800 * 3000 / 4000 = 600.
            if (width <= height) w = scaledSide(h, width, height);
            else h = scaledSide(w, height, width);
            break;
        case 2:
            // Here the shorter side keeps the size, so the same 3000x4000 picture gets w = 800 and
            // h = 1067.
            if (height <= width) w = scaledSide(h, width, height);
            else h = scaledSide(w, height, width);
            break;
        case 3: {
            const double sizeM = paramDouble(params, kResizeSizeM);
            // A negative target area has no size: refused like a zero one.
            const double s = sizeM * 1000000.0 / (double(height) / double(width));
            // Solves w * (w * height / width) = area for w. For 4000x3000 and 3 megapixels s is
            // 3000000 / 0.75 = 4000000 and w is 2000.
            w = s > 0 ? toSide(std::sqrt(s)) : 0;
            // Integer division drops the fraction: 2000 * 3000 / 4000 = 1500. The product fits 64
            // bits because toSide has already limited w.
            h = keptSide(w, boundSide(w * height / width));
            break;
        }
        case 5:
            h = scaledSide(w, height, width);
            break;
        case 6:
            w = scaledSide(h, width, height);
            break;
        default:
            // Modes 0 (fit) and 4 (fill) share this branch and differ only in one comparison.
            if (paramBool(params, kResizeRatio)) {
                if (w > 0) {
                    int64_t h2 = keptSide(w, toSide(double(float(height) / float(width) * float(w)) + 0.5));
                    // Fit switches to the box's height when h2 overshoots it, fill when h2 falls
                    // short. For 4000x3000 and a box of 800x500, h2 is 600: fit ends at 667x500,
                    // while fill keeps 800x600 and covers the box. A height of 0 sets no limit.
                    if (h > 0 && (mode == 4 ? h2 < h : h2 > h)) {
                        w = keptSide(h, toSide(double(float(width) / float(height) * float(h)) + 0.5));
                        h2 = h;
                    }
                    h = h2;
                } else if (h > 0) {
                    w = keptSide(h, toSide(double(float(width) / float(height) * float(h)) + 0.5));
                }
            } else {
                const int64_t w0 = w, h0 = h;
                // Without the ratio an open side keeps the picture's own length: 800x0 on
                // 4000x3000 gives 800x3000. If both are open they stay so and fail
                // actionTargetUsable.
                if (w0 <= 0 && h0 > 0) w = width;
                if (h0 <= 0 && w0 > 0) h = height;
            }
            break;
    }
    return t;
}

// Modes 1 and 2 return a square first, so unit, orientation and the relative switch have no effect
// on them. Otherwise the order is swap, convert, then add the picture's size.
ActionTargetSize computeCanvasTarget(int32_t width, int32_t height, int32_t dpi, const ActionParams& params) {
    const int mode = paramInt(params, kCanvasResizeMode);
    if (mode == 1 || mode == 2) {
        const int32_t s = mode == 1 ? std::max(width, height) : std::min(width, height);
        return {s, s};
    }
    const int32_t d = effectiveDpi(dpi);
    int64_t wi = paramInt(params, kCanvasResizeWidth), hi = paramInt(params, kCanvasResizeHeight);
    double w2 = paramDouble(params, kCanvasResizeWidth2), h2 = paramDouble(params, kCanvasResizeHeight2);
    double w3 = paramDouble(params, kCanvasResizeWidth3), h3 = paramDouble(params, kCanvasResizeHeight3);
    const int unit = paramInt(params, kCanvasResizeUnit);
    if (paramBool(params, kCanvasResizeOrientation)) {
        if (unit == 0) {
            if (orientationsDiffer(double(wi), double(hi), width, height)) std::swap(wi, hi);
        } else if (unit == 1) {
            if (orientationsDiffer(w2, h2, width, height)) std::swap(w2, h2);
        } else if (orientationsDiffer(w3, h3, width, height)) {
            std::swap(w3, h3);
        }
    }
    // Units 2 to 4 share one pair. For unit 0 these two values do not matter, as sizeByUnit then
    // reads the integers.
    const double wf = unit == 1 ? w2 : w3, hf = unit == 1 ? h2 : h3;
    ActionTargetSize t = sizeByUnit(unit, width, height, d, wi, hi, wf, hf);
    if (paramBool(params, kCanvasResizeRelative)) {
        // Added after the conversion, so pixels, percent and lengths behave alike: on a 1000x800
        // picture -100 and 50 pixels give 900x850, and 10 percent in width adds 100.
        t.width += width;
        t.height += height;
    }
    return t;
}

// Returning true with the pixels untouched counts as success, both for a size the enlarge setting
// rules out and for a picture that already has the target size. The enlarge test comes before the
// size check, so an out-of-range target that it rules out does not fail the picture.
ApplyResult ProcessConvertResize::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext* context) const {
    // A picture decoded smaller gets the size its whole picture would get.
    const bool shrunk = context && context->sourceWidth > 0 && context->sourceHeight > 0;
    // If a 4000x3000 source was decoded at 1000x750, 50 percent still means 2000x1500 and not
    // 500x375.
    const int32_t width = shrunk ? context->sourceWidth : image->width;
    const int32_t height = shrunk ? context->sourceHeight : image->height;
    const ActionTargetSize t = computeResizeTarget(width, height, image->xDpi, params);
    debugPrintf("==> %" PRId64 " %" PRId64 " \n", t.width, t.height);
    if (!enlargeAllows(paramInt(params, kResizeEnlarge), t, width, height)) return true;
    const int16_t mode = resampleMode(paramInt(params, kResizeResample));
    const bool gammaCorrect = paramBool(params, kResizeGammaCorrect);
    // A size of nothing or beyond the cap is refused before any work.
    if (!actionTargetUsable(t)) return ApplyResult::failed(actionTargetProblem(t));
    const int32_t w = int32_t(t.width), h = int32_t(t.height);
    // After a smaller decode an equal size ends the work only when resizedOnLoad is set; otherwise
    // the resampling below still runs.
    if (context && context->resizedOnLoad && image->width == w && image->height == h) return true;
    // The size it has: nothing to resample, whatever the kernel would do.
    if (!shrunk && image->width == w && image->height == h) return true;
    if (!gammaCorrect) return bitmapResize(image, nullptr, w, h, mode) == kImageOk;
    return transformResizeLinear(image, nullptr, w, h, ResizeMode(mode)) == kImageOk;
}

// Answers whether the picture may be decoded smaller ahead of apply. The two outputs are written
// only when the answer is true.
bool ProcessConvertResize::shrinkTarget(int32_t width, int32_t height, int32_t dpi, const ActionParams& params,
                                        int32_t* targetWidth, int32_t* targetHeight) const {
    if (width < 1 || height < 1) return false;
    const ActionTargetSize t = computeResizeTarget(width, height, dpi, params);
    if (!actionTargetUsable(t) || !enlargeAllows(paramInt(params, kResizeEnlarge), t, width, height)) return false;
    if (t.width >= width || t.height >= height) return false;
    // Point sampling and resizing in linear light want every source pixel.
    if (paramBool(params, kResizeGammaCorrect) || resampleMode(paramInt(params, kResizeResample)) == kResizeNearest)
        return false;
    // A stretch would need the smaller decode per side; only aspect-keeping sizes ask for one.
    const double aspect = double(width) / height, wanted = double(t.width) / double(t.height);
    // The one percent absorbs rounded sides. For a 4000x3000 picture 800x600 matches, while
    // 800x500 gives 1.6 against 1.333 and is turned down. So is 10x8, where rounding 7.5 up moves
    // the ratio to 1.25.
    if (std::fabs(wanted - aspect) > 0.01 * aspect) return false;
    *targetWidth = int32_t(t.width);
    *targetHeight = int32_t(t.height);
    return true;
}

// The filtered modes resample rows as they come in the same steps as after loading.
int16_t ProcessConvertResize::loadResizeMode(const ActionParams& params) const {
    const int16_t mode = resampleMode(paramInt(params, kResizeResample));
    // Depends on the numeric order of the mode constants: modes below kResizeHermite, and any mode
    // in linear light, answer 0.
    return !paramBool(params, kResizeGammaCorrect) && mode >= kResizeHermite ? mode : int16_t(0);
}

// Where apply would leave the picture alone or refuse the size, info keeps its present size.
void ProcessConvertResize::predictSize(ImageInfoRecord* info, const ActionParams& params) const {
    const ActionTargetSize t = computeResizeTarget(info->width, info->height, info->xDpi, params);
    if (!enlargeAllows(paramInt(params, kResizeEnlarge), t, info->width, info->height) || !actionTargetUsable(t))
        return;
    info->width = int32_t(t.width);
    info->height = int32_t(t.height);
}

ApplyResult ProcessConvertCrop::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                      ApplyContext*) const {
    ImageRect rect;
    const CropBox box = cropRectangle(image->width, image->height, params);
    // An empty rectangle is no position problem: say what it lacks.
    if (paramInt(params, kCropMethod) == 0 && (box.width < 1 || box.height < 1))
        return ApplyResult::failed(QStringLiteral("a rectangle %1 pixels wide and %2 high keeps nothing: width and "
                                                  "height are 1 or more")
                                       .arg(box.width)
                                       .arg(box.height));
    if (!clipCrop(box, image->width, image->height, &rect))
        return ApplyResult::failed(QString::fromLatin1(paramInt(params, kCropMethod) == 0
                                                           ? "the rectangle lies outside the %1x%2 picture"
                                                           : "the margins leave nothing of the %1x%2 picture")
                                       .arg(image->width)
                                       .arg(image->height));
    return transformCrop(image, nullptr, &rect) == kImageOk;
}

void ProcessConvertCrop::predictSize(ImageInfoRecord* info, const ActionParams& params) const {
    // Clipped like apply clips, so the size is the one the crop produces.
    ImageRect rect;
    if (!clipCrop(cropRectangle(info->width, info->height, params), info->width, info->height, &rect)) return;
    info->width = rect.width;
    info->height = rect.height;
}

ApplyResult ProcessConvertCanvasResize::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                              ApplyContext*) const {
    uint8_t colour[4] = {0, 0, 0, 0};
    if (!paramBool(params, kCanvasResizeColorFlag)) {
        paramColorToRgba(colour, params, kCanvasResizeColor);
        colour[3] = uint8_t(paramInt(params, kCanvasResizeAlpha));
        if (!prepareForColour(image, colour)) return false;
    } else if (image->pixels && image->width > 0 && image->height > 0) {
        // The corner is read before the canvas changes, because afterwards the same coordinates
        // can lie in the new border.
        const int corner = paramInt(params, kCanvasResizeColorAt);
        const int32_t x = corner == 1 || corner == 3 ? image->width - 1 : 0;
        const int32_t y = corner == 2 || corner == 3 ? image->height - 1 : 0;
        // All four bytes go back to zero on failure, whatever the read left in them.
        if (readBitmapPixel(image, x, y, colour) != kImageOk) std::memset(colour, 0, 4);
    }
    const ActionTargetSize t = computeCanvasTarget(image->width, image->height, image->xDpi, params);
    const int position = paramInt(params, kCanvasResizePosition);
    if (!actionTargetUsable(t)) return ApplyResult::failed(actionTargetProblem(t));
    return transformCanvasResize(image, nullptr, int32_t(t.width), int32_t(t.height), colour, position) == kImageOk;
}

void ProcessConvertCanvasResize::predictSize(ImageInfoRecord* info, const ActionParams& params) const {
    const ActionTargetSize t = computeCanvasTarget(info->width, info->height, info->xDpi, params);
    if (!actionTargetUsable(t)) return;
    info->width = int32_t(t.width);
    info->height = int32_t(t.height);
}

QString ProcessConvertResize::paramProblem(const ActionParams& params) const {
    const QString problem = ProcessBase::paramProblem(params);
    const QVariant* unit = params.find(kResizeUnit);
    if (!problem.isEmpty() || !unit || variantToParamInt(*unit) != 0) return problem;
    // Pixel sizes are read as whole numbers: "800.5" would read as 0.
    const ActionParamRule* width = findParamRule(paramRules(), kResizeWidth);
    const ActionParamRule* height = findParamRule(paramRules(), kResizeHeight);
    if (!width || !height) return problem;
    // The same keys as in the table, but with kind Integer instead of Number. The limits come from
    // the table, so they need changing only there, and the null key ends the list.
    const ActionParamRule pixels[] = {
        {kResizeWidth, ParamKind::Integer, width->min, width->max},
        {kResizeHeight, ParamKind::Integer, height->min, height->max},
        {nullptr, ParamKind::Integer, 0, 0},
    };
    return paramRuleProblem(pixels, params);
}

QString ProcessConvertCanvasResize::paramProblem(const ActionParams& params) const {
    const QString problem = ProcessBase::paramProblem(params);
    const QVariant* relative = params.find(kCanvasResizeRelative);
    if (!problem.isEmpty() || (relative && relative->toBool())) return problem;
    // An absolute canvas of a negative size would fail every picture.
    ActionParamRule absolute[5];
    // Four keys and the terminator fill the five slots exactly, so another key in the loop needs a
    // larger array.
    int n = 0;
    for (const char* key : {kCanvasResizeWidth, kCanvasResizeHeight, kCanvasResizeWidth3, kCanvasResizeHeight3}) {
        const ActionParamRule* rule = findParamRule(paramRules(), key);
        // Copies the rule with its minimum raised to 0. The percent pair is not listed because its
        // table minimum is 0 already.
        if (rule) absolute[n++] = {rule->key, rule->kind, 0, rule->max};
    }
    absolute[n] = {nullptr, ParamKind::Integer, 0, 0};
    const QString negative = paramRuleProblem(absolute, params);
    if (negative.isEmpty()) return negative;
    return negative + QStringLiteral(" unless %1=\"true\"").arg(QLatin1String(kCanvasResizeRelative));
}

// The arguments of the command-line converter (commandargs.h).
namespace {
// Handles pixels and percent and returns an empty string for lengths. A # before each number marks
// a relative size.
QString canvasResizeCommandLine(const ActionParams& p) {
    const int unit = paramInt(p, kCanvasResizeUnit);
    const bool relative = paramBool(p, kCanvasResizeRelative);
    QString size;
    if (unit == 0)
        size = QString(relative ? "#%1 #%2" : "%1 %2")
                   .arg(cmdline::intOf(p, kCanvasResizeWidth), cmdline::intOf(p, kCanvasResizeHeight));
    else if (unit == 1)
        size = QString(relative ? "#%1%%%% #%2%%%%" : "%1%%%% %2%%%%")
                   .arg(cmdline::intOf(p, kCanvasResizeWidth2), cmdline::intOf(p, kCanvasResizeHeight2));
    else
        return QString();
    QString s = QStringLiteral("-canvas ") + size + QLatin1Char(' ') +
                cmdline::positionWord(paramInt(p, kCanvasResizePosition), "top-left");
    const QStringList rgb = cmdline::rgbOf(p, kCanvasResizeColor);
    // The arg call binds to the literal alone, so percent signs already in s are not taken for
    // placeholders.
    return s + QStringLiteral(" -bgcolor %1 %2 %3").arg(rgb[0], rgb[1], rgb[2]);
}

QString cropCommandLine(const ActionParams& p) {
    // Margins become a rectangle only with a picture's size, which the parameters do not hold, so
    // they give an empty string.
    if (paramInt(p, kCropMethod) != 0) return QString();
    return QStringLiteral("-crop %1 %2 %3 %4")
        .arg(cmdline::intOf(p, kCropValue1), cmdline::intOf(p, kCropValue2), cmdline::intOf(p, kCropValue3),
             cmdline::intOf(p, kCropValue4));
}

QString resizeCommandLine(const ActionParams& p) {
    QString s;
    if (paramBool(p, kResizeRatio)) s += QStringLiteral("-ratio ");
    static const char* const kMethods[11] = {"quick",    "linear",  "hermite", "gaussian", "bell",    "bspline",
                                             "mitchell", "lanczos", "hanning", "quick",    "lanczos2"};
    const int resample = paramInt(p, kResizeResample);
    // Uses the same index and the same range test as resampleMode; the two tables have to stay in
    // step.
    s += QStringLiteral("-rtype ") + QLatin1String(resample >= 0 && resample <= 10 ? kMethods[resample] : "quick") +
         QLatin1Char(' ');
    const int enlarge = paramInt(p, kResizeEnlarge);
    if (enlarge == 1) s += QStringLiteral("-rflag decr ");
    else if (enlarge == 2)
        s += QStringLiteral("-rflag incr ");
    if (paramBool(p, kResizeOrientation)) s += QStringLiteral("-rflag orient ");
    const int mode = paramInt(p, kResizeMode);
    const int unit = paramInt(p, kResizeUnit);
    if (unit != 0 && unit != 1) return s;
    const QString pc = unit == 1 ? QStringLiteral("%%") : QString();
    switch (mode) {
        case 1: return s + QStringLiteral("-resize longest ") + cmdline::intOf(p, kResizeWidth) + pc + QLatin1Char(' ');
        case 2:
            return s + QStringLiteral("-resize shortest ") + cmdline::intOf(p, kResizeWidth) + pc + QLatin1Char(' ');
        // The 0 takes the place of the side that follows from the ratio, here the height; mode 6
        // puts it in place of the width.
        case 5: return s + QStringLiteral("-resize ") + cmdline::intOf(p, kResizeWidth) + pc + QStringLiteral(" 0 ");
        case 6: return s + QStringLiteral("-resize 0 ") + cmdline::intOf(p, kResizeHeight) + pc + QLatin1Char(' ');
        default: {
            const QString w = cmdline::intOf(p, kResizeWidth), h = cmdline::intOf(p, kResizeHeight);
            return s + QStringLiteral("-resize ") + w + pc + QLatin1Char(' ') + h + pc + QLatin1Char(' ');
        }
    }
}
}  // namespace

namespace {
// A resize moves whole pixels and the library's resize takes 16-bit samples;
// in linear light its gamma step would treat CMYK's inks as colour.
uint32_t resizeKeeps(const ActionParams& p) {
    // Follows the split at the end of ProcessConvertResize::apply: gamma-correct resizing goes
    // through transformResizeLinear and drops the CMYK promise, the plain path keeps it.
    return ActionKeepsDeep | (paramBool(p, kResizeGammaCorrect) ? 0u : uint32_t(ActionKeepsCmyk));
}
// A crop moves whole pixels; a canvas's fill colour is made the picture's
// own samples (16 bits, inks).
uint32_t framingKeeps(const ActionParams&) { return ActionKeepsDeep | ActionKeepsCmyk; }
}  // namespace

// The records of the catalogue (actionlist.inc).
const ActionCatalogueEntry kResizeAction = BRIMSEL_ACTION_KEEPING(ProcessConvertResize, "Resize", CategoryTransform,
    "cmd_resize.png", kResizeParams, resizeCommandLine, resizeKeeps, nullptr);
const ActionCatalogueEntry kCropAction = BRIMSEL_ACTION_KEEPING(ProcessConvertCrop, "Crop", CategoryTransform,
    "cmd_crop.png", kCropParams, cropCommandLine, framingKeeps, nullptr);
const ActionCatalogueEntry kCanvasResizeAction = BRIMSEL_ACTION_KEEPING(ProcessConvertCanvasResize, "Canvas resize",
    CategoryTransform, "cmd_canvasResize.png", kCanvasResizeParams, canvasResizeCommandLine, framingKeeps, nullptr);
