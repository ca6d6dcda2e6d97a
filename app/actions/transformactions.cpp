/*
 * Carries out the actions that turn, mirror, crop, pad, shift, deinterlace or rescale a picture in
 * place. Each apply reads its settings, refuses a picture it cannot use and hands the work to a
 * library operation; where nothing needs doing it may return true with the picture unchanged. An
 * action may also have functions that write its converter command line, tell which pixel data
 * survive and name a plain turn. These read the same settings as apply and have to agree with it.
 * The catalogue records at the end join the pieces.
 */
#include "app/actions/transformactions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/actions/catalogue.h"
#include "app/actions/commandargs.h"
#include "app/actions/geometryactions.h"
#include "app/actions/paintview.h"
#include "app/actions/transformkeys.h"
#include "lib/core/exif/exif.h"
#include "lib/core/load.h"
#include "lib/core/resize.h"
#include "lib/ops/canvas.h"
#include "lib/ops/convert.h"
#include "lib/ops/deskew.h"
#include "lib/ops/distort.h"
#include "lib/ops/finishing.h"
#include "lib/ops/lens.h"
#include "lib/ops/offset.h"
#include "lib/ops/pixel.h"
#include "lib/ops/shear.h"
#include "lib/ops/transform.h"
#include "lib/ops/uniformlines.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

bool usableImage(const BitmapRecord* image) { return image && image->pixels && image->width > 0 && image->height > 0; }

// The turn that sets an Exif orientation upright; false for 1 and unknown values.
bool orientImage(BitmapRecord* image, int32_t orientation, ImageResult* result) {
    // True means a turn was tried, so the caller still has to look at the result; on false the
    // result is left as it was.
    switch (orientation) {
        case 2: *result = transformFlipHorizontal(image, nullptr, nullptr); return true;
        case 3: *result = transformRotate(image, nullptr, 180, nullptr, nullptr, nullptr); return true;
        case 4: *result = transformFlipVertical(image, nullptr, nullptr); return true;
        case 5:
        case 7:
            *result = transformFlipVertical(image, nullptr, nullptr);
            // Orientation 5 needs rows and columns swapped. The flip sends (x, y) to (x, H-1-y)
            // and the clockwise quarter turn sends that to (y, x). Orientation 7 takes the same
            // flip with the opposite turn. If the flip fails, its error is kept and no turn
            // follows.
            if (*result == kImageOk)
                *result = transformRotate(image, nullptr, orientation == 5 ? 90 : 270, nullptr, nullptr, nullptr);
            return true;
        case 6: *result = transformRotate(image, nullptr, 90, nullptr, nullptr, nullptr); return true;
        case 8: *result = transformRotate(image, nullptr, 270, nullptr, nullptr, nullptr); return true;
        default: return false;
    }
}
}  // namespace

// Finds the largest upright rectangle with the picture's own proportions that fits inside the
// turned picture. For 400 x 300 at 30 degrees the long side is 400 * 300 / (400 * 0.5 + 300 *
// 0.866) = 261 and the short one 261 * 300 / 400 = 196, both rounded to the nearest pixel.
void rotatedCropSize(int32_t width, int32_t height, double angle, int32_t* cropWidth, int32_t* cropHeight) {
    // A NaN or infinite angle counts as no turn. The remainder keeps the sign of the angle, so a
    // negative one is lifted into 0 to 360 next.
    double g = std::fmod(std::isfinite(angle) ? angle : 0.0, 360.0);
    if (g < 0) g += 360;
    const double m = std::fmod(g, 180.0);
    double a, b, t;
    // Beyond 45 degrees the picture lies closer to a quarter turn, so the sides change places and
    // only the rest of the angle counts. In each case t ends up between 0 and 45, which keeps the
    // cosine below well away from zero. At 90 degrees 400 x 300 gives t = 0 and a crop of 300 x
    // 400.
    if (m > 45 && m <= 135) {
        a = height, b = width, t = std::fabs(90 - m);
    } else {
        a = width, b = height, t = m > 135 ? 180 - m : m;
    }
    const double s = std::min(a, b), l = std::max(a, b);
    const double rad = t * kPi / 180;
    const double k = l > 0 ? s / (std::cos(rad) * (std::tan(rad) + s / l)) : 0;
    // k is the long side of the crop; it goes to the width or the height, whichever is longer
    // after the turn.
    const double w = b <= a ? k : k * s / l, h = b <= a ? k * s / l : k;
    *cropWidth = int32_t(w + 0.5);
    *cropHeight = int32_t(h + 0.5);
}

// Works out the canvas that gives the picture the wanted ratio by extending one side and keeping
// the other. 400 x 300 at 16:9 becomes 533 x 300. A nonzero mode swaps landscape and portrait, so
// the same ratio then gives 400 x 711.
bool aspectPadSize(int32_t width, int32_t height, double ratio, int mode, int64_t* newWidth, int64_t* newHeight) {
    // Written as a negated comparison so that NaN is refused along with zero and negative ratios.
    if (!(ratio > 0) || !std::isfinite(ratio) || width < 1 || height < 1) return false;
    const double r = ratio >= 1 ? ratio : 1 / ratio;
    // The ratio is first brought to 1 or above, so that 16:9 and 9:16 differ only in this flag and
    // the mode can reverse either one.
    const bool portrait = (ratio < 1) != (mode != 0);
    const double aspect = portrait ? 1 / r : r;
    const double limit = 4294967296.0;  // keeps the truncation inside 64 bits
    if (aspect > double(width) / double(height)) {
        *newWidth = int64_t(std::min(limit, double(height) * aspect));
        *newHeight = height;
    } else {
        *newWidth = width;
        *newHeight = int64_t(std::min(limit, double(width) / aspect));
    }
    return true;
}

// Turns by the Exif orientation or by an angle, never both: with the Exif setting on, angle,
// smoothing, crop and colour have no effect.
ApplyResult ProcessConvertRotate::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext*) const {
    const bool crop = paramBool(params, kRotateCrop);
    const bool byExif = paramBool(params, kRotateByexif);
    uint8_t colour[4];
    paramColorToRgba(colour, params, kRotateColor);
    const int orient = paramInt(params, kRotateOrient);
    if (!usableImage(image)) return false;
    // Setting 1 leaves pictures wider than tall alone and 2 those taller than wide; a square one
    // passes both. Skipping counts as success, and the test holds for the Exif turn too.
    if ((orient == 1 && image->width > image->height) || (orient == 2 && image->height > image->width)) return true;

    if (byExif) {
        int32_t orientation = 0;
        // A picture without the tag, or with an orientation that calls for no turn, is a success
        // and stays unchanged.
        if (!exifFindOrientation(image->metadata, &orientation)) return true;
        ImageResult r = kImageOk;
        if (!orientImage(image, orientation, &r)) return true;
        // A failed turn leaves the tag, so the file still says how to show it.
        if (r == kImageOk) exifSetOrientation(image->metadata, 1);
        return r == kImageOk;
    }

    const double angle = paramDouble(params, kRotateAngle);
    int32_t cropW = 0, cropH = 0;
    // The crop size depends on the original sides, so it has to be taken before the turn changes
    // width and height.
    if (crop) rotatedCropSize(image->width, image->height, angle, &cropW, &cropH);
    // Only a turn by other than quarter turns shows the fill colour.
    if (std::fmod(angle, 90.0) != 0 && !prepareForColour(image, colour)) return false;
    ImageResult r;
    if (paramBool(params, kRotateSmooth)) {
        r = transformRotateSmooth(image, nullptr, angle, colour);
    } else {
        // Whole degrees; the remainder keeps a huge script value in range.
        const int32_t degrees = int32_t(std::fmod(angle, 360.0));
        // The plain turn takes the fill as a pixel in the picture's own format, while the smooth
        // turn takes the RGBA bytes. The pixel is therefore made only after prepareForColour has
        // run.
        uint8_t pixel[4];
        colourToPixel(image, colour, pixel);
        r = transformRotate(image, nullptr, degrees, pixel, nullptr, nullptr);
    }
    // A crop that cannot be made fails the action rather than leave the corners.
    if (r == kImageOk && crop) {
        // Width and height are now those of the turned picture, so the rectangle is centred in it.
        // If the turn gave 497 x 460, a 261 x 196 crop would start at (118, 132).
        const ImageRect rect{(image->width - cropW) / 2, (image->height - cropH) / 2, cropW, cropH};
        r = transformCrop(image, nullptr, &rect);
    }
    return r == kImageOk;
}

ApplyResult ProcessConvertMirror::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext*) const {
    const int method = paramInt(params, kMirrorMethod);
    if (!usableImage(image)) return false;
    // Any method other than 0 flips left to right; mirrorCommandLine and mirrorTurn split the
    // values the same way.
    const ImageResult r = method == 0 ? transformFlipVertical(image, nullptr, nullptr)
                                      : transformFlipHorizontal(image, nullptr, nullptr);
    return r == kImageOk;
}

ApplyResult ProcessConvertSymmetry::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                          ApplyContext*) const {
    const int method = paramInt(params, kSymmetryMethod);
    // Methods 0 to 2 are passed on as they are to effectMirrorSymmetry, so the range has to be
    // checked first. Sides and angle are read for method 3 alone.
    if (method < 0 || method > 3 || !usableImage(image)) return false;
    const ImageResult r = method == 3 ? effectKaleidoscope(image, nullptr, paramInt(params, kSymmetrySides),
                                                           paramDouble(params, kSymmetryAngle))
                                      : effectMirrorSymmetry(image, nullptr, method);
    return r == kImageOk;
}

ApplyResult ProcessConvertAutoDeskew::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                            ApplyContext*) const {
    const bool smooth = paramBool(params, kAutomaticDeskewSmooth);
    uint8_t colour[4];
    paramColorToRgba(colour, params, kAutomaticDeskewColor);
    // The picture test comes first, so prepareForColour is not reached with a null or empty
    // picture.
    if (!usableImage(image) || !prepareForColour(image, colour)) return false;
    return transformAutoDeskew(image, nullptr, 0.4, smooth ? 1 : 0, colour) == kImageOk;
}

// First settles the border colour, from a corner pixel for method 0 or else from the settings,
// then either trims the chosen edges (mode 0) or removes uniform rows and columns.
ApplyResult ProcessConvertAutoCrop::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                          ApplyContext*) const {
    const int method = paramInt(params, kAutomaticCropMethod);
    const int mode = paramInt(params, kAutomaticCropMode);
    const int32_t tolerance = paramInt(params, kAutomaticCropTolerance);
    if (!usableImage(image) || tolerance < 0) return false;
    uint8_t colour[4] = {0, 0, 0, 255};
    if (method == 0) {
        const int position = paramInt(params, kAutomaticCropPosition);
        // Positions 1 and 3 take the last column, 2 and 3 the last row, and other values the pixel
        // at (0, 0). Position 3 in a 640 x 480 picture reads (639, 479).
        const int32_t x = position == 1 || position == 3 ? image->width - 1 : 0;
        const int32_t y = position == 2 || position == 3 ? image->height - 1 : 0;
        if (readBitmapPixel(image, x, y, colour) != kImageOk) return false;
    } else {
        paramColorToRgba(colour, params, kAutomaticCropColor);
    }
    if (mode == 0) {
        const int edges = paramInt(params, kAutomaticCropEdges);
        // Refuses a value with any bit outside the four edge flags.
        if (edges & ~(kCropTop | kCropBottom | kCropLeft | kCropRight)) return false;
        return transformAutoCrop(image, nullptr, colour, -1, tolerance, edges) == kImageOk;
    }
    const int direction = paramInt(params, kAutomaticCropDirection);
    if (direction < 0 || direction > (kRemoveUniformRows | kRemoveUniformColumns)) return false;
    return transformRemoveUniformLines(image, nullptr, colour, direction, tolerance) == kImageOk;
}

ApplyResult ProcessConvertAspectPad::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                           ApplyContext*) const {
    const double ratio = paramDouble(params, kAspectPadRatio);
    uint8_t colour[4];
    paramColorToRgba(colour, params, kAspectPadColor);
    const int mode = paramInt(params, kAspectPadMode);
    if (!usableImage(image)) return false;
    int64_t w = 0, h = 0;
    if (!aspectPadSize(image->width, image->height, ratio, mode, &w, &h)) return false;
    // The sizes are 64-bit and can reach 4294967296, so they are checked before the resize narrows
    // them to int32_t.
    if (!actionTargetUsable({w, h})) return ApplyResult::failed(actionTargetProblem({w, h}));
    if (!prepareForColour(image, colour)) return false;
    return transformCanvasResize(image, nullptr, int32_t(w), int32_t(h), colour, 4) == kImageOk;
}

ApplyResult ProcessConvertOffset::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext*) const {
    // Held in 64 bits because the vertical shift is negated below: the setting's sign runs
    // opposite to the one transformOffset takes. For -2147483648 the negation gives 2147483648,
    // which is then clamped to 2147483647.
    const int64_t vert = paramInt(params, kOffsetVert);
    const int64_t horz = paramInt(params, kOffsetHorz);
    RgbaColour c;
    paramColor(params, kOffsetColor, c);
    const int method = paramInt(params, kOffsetMethod);
    if (!usableImage(image) || method < kOffsetColour || method > kOffsetWrap) return false;
    if (vert == 0 && horz == 0) return true;  // nothing moves
    // Comes after the test for a zero shift, so a palette picture that does not move keeps its
    // palette.
    if (image->pixelType == kPixPalette && convertBitmapType(image, nullptr, kTargetRgb, kDitherNone) != kImageOk)
        return false;
    // An invalid colour reads as black.
    const uint8_t rgba[4] = {c.red, c.green, c.blue, 255};
    if (method == kOffsetColour && !prepareForColour(image, rgba)) return false;
    uint8_t fill[4];
    colourToPixel(image, rgba, fill);
    // The operation clamps to the size; negating INT32_MIN must not overflow.
    const int32_t dy = int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, -vert)));
    return transformOffset(image, nullptr, int32_t(horz), dy, fill, method) == kImageOk;
}

// Sets the resolution and, with the keep setting, resamples so that the printed size stays the
// same. Without it no pixel is touched, so a record without pixels is accepted. Values below 1
// count as 1.
ApplyResult ProcessConvertDpi::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                     ApplyContext*) const {
    const int32_t x = std::max(1, paramInt(params, kSetDPIX));
    const int32_t y = std::max(1, paramInt(params, kSetDPIY));
    if (!image) return false;
    if (paramBool(params, kSetDPIKeep)) {
        if (!usableImage(image)) return false;
        // An image without a resolution counts the usual 72 dpi.
        const int64_t x0 = image->xDpi > 0 ? image->xDpi : 72, y0 = image->yDpi > 0 ? image->yDpi : 72;
        // Divides rounding up: 1000 pixels going from 72 to 300 dpi become (300 * 1000 + 71) / 72
        // = 4167. The products are 64-bit, as they can pass the 32-bit range.
        const ActionTargetSize t{(int64_t(x) * image->width + x0 - 1) / x0, (int64_t(y) * image->height + y0 - 1) / y0};
        // Refused before anything changes, so a failed resize leaves the old resolution.
        if (!actionTargetUsable(t)) return ApplyResult::failed(actionTargetProblem(t));
        if (bitmapResize(image, nullptr, int32_t(t.width), int32_t(t.height), kResizeBilinear) != kImageOk)
            return false;
    }
    image->xDpi = x;
    image->yDpi = y;
    // The Exif resolution is written along with the record's, so the two agree.
    exifSetResolution(image->metadata, x, y);
    return true;
}

ApplyResult ProcessConvertDeinterlace::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                             ApplyContext*) const {
    const int eliminate = paramInt(params, kDeInterlaceEliminate);
    const int newFields = paramInt(params, kDeInterlaceNewFields);
    if (!usableImage(image)) return false;
    // Each setting may contribute only its own flag; other bits in either value are masked off.
    const int32_t flags = (eliminate & kDeinterlaceKeepEven) | (newFields & kDeinterlaceDuplicate);
    return filterDeinterlace(image, nullptr, nullptr, flags) == kImageOk;
}

// The arguments of the command-line converter (commandargs.h).
namespace {
QString autoCropCommandLine(const ActionParams& p) {
    // The option takes a fixed colour, so a colour read from a corner pixel cannot be written and
    // the text stays empty.
    if (paramInt(p, kAutomaticCropMethod) == 0) return QString();
    const QStringList rgb = cmdline::rgbOf(p, kAutomaticCropColor);
    return QStringLiteral("-autocrop %1 %2 %3 %4 ")
        .arg(cmdline::intOf(p, kAutomaticCropTolerance), rgb[0], rgb[1], rgb[2]);
}

QString deinterlaceCommandLine(const ActionParams& p) {
    // Tests bit 1 of one setting and bit 2 of the other: 1 and 2 give "-deinter even dup", 0 and 0
    // give "-deinter odd int".
    const bool even = paramInt(p, kDeInterlaceEliminate) & 1;
    const bool dup = paramInt(p, kDeInterlaceNewFields) & 2;
    return QStringLiteral("-deinter %1 %2")
        .arg(QLatin1String(even ? "even" : "odd"), QLatin1String(dup ? "dup" : "int"));
}

QString setDpiCommandLine(const ActionParams& p) { return QStringLiteral("-dpi %1").arg(cmdline::intOf(p, kSetDPIX)); }

QString mirrorCommandLine(const ActionParams& p) {
    return paramInt(p, kMirrorMethod) != 0 ? QStringLiteral("-xflip") : QStringLiteral("-yflip");
}

QString rotateCommandLine(const ActionParams& p) {
    // As in apply, the Exif setting overrides the angle.
    if (paramBool(p, kRotateByexif)) return QStringLiteral("-jpegtrans exif");
    const QString head = paramBool(p, kRotateSmooth) ? QStringLiteral("-rotate_flag smooth ") : QString();
    return head + QStringLiteral("-rotate ") + cmdline::decimalOf(p, kRotateAngle);
}
}  // namespace

namespace {
// A mirror moves whole pixels; a setting of resolution touches none.
uint32_t keepsEverything(const ActionParams&) { return ActionKeepsDeep | ActionKeepsCmyk; }
// A quarter turn (or the Exif one) moves whole pixels; any other angle shows
// the fill colour in the corners, which would be taken for inks.
uint32_t rotateKeeps(const ActionParams& p) {
    const bool quarter = paramBool(p, kRotateByexif) || std::fmod(paramDouble(p, kRotateAngle), 90.0) == 0;
    return ActionKeepsDeep | (quarter ? uint32_t(ActionKeepsCmyk) : 0u);
}

// Names the same flip that apply makes. The size plays no part, so it never declines, unlike
// rotateTurn.
bool mirrorTurn(const ActionParams& p, int32_t, int32_t, int* turnKind) {
    *turnKind = paramInt(p, kMirrorMethod) == 0 ? kTurnMirrorTopBottom : kTurnMirrorLeftRight;
    return true;
}

// A plain quarter or half turn; the Exif turn, a cut or smoothed one and a
// turn the orientation setting leaves out are made on the whole picture.
bool rotateTurn(const ActionParams& p, int32_t width, int32_t height, int* turnKind) {
    if (paramBool(p, kRotateByexif) || paramBool(p, kRotateCrop) || paramBool(p, kRotateSmooth)) return false;
    const int orient = paramInt(p, kRotateOrient);
    // The same test as in apply; the two have to change together, or a picture meant to be left
    // alone would be turned.
    if ((orient == 1 && width > height) || (orient == 2 && height > width)) return false;
    const double angle = paramDouble(p, kRotateAngle);
    // The finite test also guards the conversion to int32_t in the switch, and what gets there is
    // an exact multiple of 90.
    if (!std::isfinite(angle) || std::fmod(angle, 90.0) != 0) return false;
    // The remainder keeps the sign, so each turn has two cases: 450 gives 90, clockwise, and -90
    // is the same as 270. A remainder of 0, as from 360, has no turn to name and returns false.
    switch (int32_t(std::fmod(angle, 360.0))) {
        case 90:
        case -270: *turnKind = kTurnClockwise; return true;
        case 180:
        case -180: *turnKind = kTurnHalf; return true;
        case 270:
        case -90: *turnKind = kTurnCounterClockwise; return true;
        default: return false;
    }
}
}  // namespace

// The records of the catalogue (actionlist.inc).
const ActionCatalogueEntry kSetDPIAction = BRIMSEL_ACTION_KEEPING(ProcessConvertDpi, "Set DPI", CategoryTransform,
    nullptr, kSetDPIParams, setDpiCommandLine, keepsEverything, nullptr);
const ActionCatalogueEntry kMirrorAction = BRIMSEL_ACTION_KEEPING(ProcessConvertMirror, "Mirror", CategoryTransform,
    nullptr, kMirrorParams, mirrorCommandLine, keepsEverything, mirrorTurn);
const ActionCatalogueEntry kRotateAction = BRIMSEL_ACTION_KEEPING(ProcessConvertRotate, "Rotate", CategoryTransform,
    "cmd_rotate.png", kRotateParams, rotateCommandLine, rotateKeeps, rotateTurn);
// The borders are found on the picture's colour copy and cut from the picture itself.
const ActionCatalogueEntry kAutomaticCropAction = BRIMSEL_ACTION_KEEPING(ProcessConvertAutoCrop, "Automatic crop",
    CategoryTransform, nullptr, kAutomaticCropParams, autoCropCommandLine, keepsEverything, nullptr);
// The records made with this shorter macro name neither a function for the data kept nor one for a
// plain turn. The last nullptr here means the action has no command line.
const ActionCatalogueEntry kAspectPadAction = BRIMSEL_ACTION(ProcessConvertAspectPad, "Aspect Pad",
    CategoryTransform, nullptr, kAspectPadParams, nullptr);
const ActionCatalogueEntry kAutomaticDeskewAction = BRIMSEL_ACTION(ProcessConvertAutoDeskew, "Automatic deskew",
    CategoryTransform, nullptr, kAutomaticDeskewParams, nullptr);
const ActionCatalogueEntry kDeInterlaceAction = BRIMSEL_ACTION(ProcessConvertDeinterlace, "De-interlace",
    CategoryVideo, nullptr, kDeInterlaceParams, deinterlaceCommandLine);
const ActionCatalogueEntry kSymmetryAction = BRIMSEL_ACTION(ProcessConvertSymmetry, "Symmetry", CategoryTransform,
    nullptr, kSymmetryParams, nullptr);
const ActionCatalogueEntry kOffsetAction = BRIMSEL_ACTION(ProcessConvertOffset, "Offset", CategoryTransform, nullptr,
    kOffsetParams, nullptr);
