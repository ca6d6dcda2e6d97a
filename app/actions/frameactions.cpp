/*
 * Puts frames around or inside a picture, changing the caller's record in place. Border and Inner
 * Frame pass the record and all parameters on to the drawing services and fail with a message when
 * there are none. Border 3D and Blurred frame do their work here with the bitmap library. The
 * catalogue entries at the end tie each action to its parameter table in framekeys.h.
 */
#include "app/actions/frameactions.h"

#include <algorithm>
#include <cstdlib>

#include "app/actions/catalogue.h"
#include "app/actions/commandargs.h"
#include "app/actions/framekeys.h"
#include "app/actions/geometryactions.h"
#include "app/actions/paintview.h"
#include "app/core/drawing/drawingservices.h"
#include "app/core/settings/appsettings.h"
#include "lib/core/checked.h"
#include "lib/core/resize.h"
#include "lib/ops/canvas.h"
#include "lib/ops/finishing.h"
#include "lib/ops/fit.h"
#include "lib/ops/paste.h"
#include "lib/ops/stackblur.h"

namespace {
// The new bitmap takes the picture's record; the old buffers are freed.
void replaceBitmap(BitmapRecord* image, BitmapRecord* replacement) {
    // The old buffers go first, since the assignment overwrites the only pointers to them.
    // Emptying replacement afterwards leaves image as the one owner, so the OwnedBitmap it came
    // from has nothing to free.
    bitmapFree(image);
    *image = *replacement;
    *replacement = BitmapRecord{};
}
}  // namespace

ApplyResult ProcessConvertBorder::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext*) const {
    const DrawingServices* drawing = drawingServices();
    if (!drawing) return ApplyResult::failed(drawingServicesProblem());
    return drawing->drawBorder(image, params);
}

ApplyResult ProcessConvert3DBorder::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                          ApplyContext*) const {
    uint8_t colour[4];
    paramColorToRgba(colour, params, kBorder3DColor);
    const int32_t size = paramInt(params, kBorder3DSize);
    // The size is tested first, so a negative one is refused before prepareForColour can change
    // the picture.
    if (size < 0 || !prepareForColour(image, colour)) return false;
    return effectBorder3d(image, nullptr, nullptr, colour, size) == kImageOk;
}

ApplyResult ProcessConvertBlurredFrame::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                              ApplyContext*) const {
    // The sizes are 64-bit because products such as bh * W can pass the 32-bit limit: 9999 *
    // 300000 is about 3.0 billion.
    const int64_t W = image->width, H = image->height;
    int64_t bw, bh;
    if (paramBool(params, kBlurredFrameSquare)) {
        bw = bh = std::max(W, H);
    } else {
        bw = paramInt(params, kBlurredFrameWidth);
        bh = paramInt(params, kBlurredFrameHeight);
    }
    const int64_t mx = std::max(0, paramInt(params, kBlurredFrameMarginX)),
                  my = std::max(0, paramInt(params, kBlurredFrameMarginY));
    if (W < 1 || H < 1 || bw < 1 || bh < 1) return false;
    if (!actionTargetUsable({bw + mx, bh + my})) return ApplyResult::failed(actionTargetProblem({bw + mx, bh + my}));

    int64_t bgW, bgH;
    // h0 is the width the picture would have at height bh. The background must cover the frame in
    // both directions: 1500 x 1000 in a 1500 square gives h0 = 2250, so it becomes 2250 x 1500 and
    // is cut later. For 1000 x 1500, h0 is 1000, too narrow, so the width sets the scale and it
    // becomes 1500 x 2250.
    const int64_t h0 = bh * W / H;
    if (h0 < bw) {
        bgW = bw + mx;
        bgH = bw * H / W + my;
    } else {
        bgW = h0 + mx;
        bgH = bh + my;
    }
    // The uncut background can be far larger than the frame that passed the test above: a 10000 x
    // 100 strip in a square needs one 1000000 wide.
    if (!actionTargetUsable({bgW, bgH}))
        return ApplyResult::failed(actionTargetProblem({bgW, bgH}, "blurred background"));
    if (!prepareForPainting(image)) return false;

    OwnedBitmap background, fitted;
    if (bitmapResize(image, &background.bm, int32_t(bgW), int32_t(bgH), kResizeBilinear) != kImageOk) return false;
    if (bitmapCopy(image, &fitted.bm) != kImageOk) return false;
    if (transformResizeToFit(&fitted.bm, nullptr, int32_t(bw), int32_t(bh), kFitKeepAspect | kFitAllowEnlarge,
                             kResizeBilinear) != kImageOk)
        return false;
    if (transformCanvasResize(&background.bm, nullptr, int32_t(bw + mx), int32_t(bh + my), nullptr, 4) != kImageOk)
        return false;
    const double blur = double(std::max(0, paramInt(params, kBlurredFrameBlur)));
    // The blur grows with the longer frame side, so it looks alike at different sizes: blur 20 at
    // 1500 pixels gives radius 30. Blur 100 at 4000 would give 400 and is held at 254.
    const int32_t radius = int32_t(std::min(254.0, blur * (double(std::max(bw, bh)) / 1000.0)));
    if (filterStackBlur(&background.bm, nullptr, radius) != kImageOk) return false;
    // Both bitmaps get the same row order before the paste, so that y counts from the top in each.
    bitmapMakeTopDown(&background.bm);
    bitmapMakeTopDown(&fitted.bm);
    // Centres the picture; an odd spare pixel ends up at the right or bottom, as 501 spare columns
    // leave 250 on the left.
    const int32_t x = (background.bm.width - fitted.bm.width) / 2, y = (background.bm.height - fitted.bm.height) / 2;
    if (blendPasteBitmap(&fitted.bm, nullptr, &background.bm, x, y, 255, 0) != kImageOk) return false;
    replaceBitmap(image, &background.bm);
    return true;
}

ApplyResult ProcessConvertInnerFrame::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                            ApplyContext*) const {
    const DrawingServices* drawing = drawingServices();
    if (!drawing) return ApplyResult::failed(drawingServicesProblem());
    return drawing->drawInnerFrame(image, params);
}

// The arguments of the command-line converter (commandargs.h).
namespace {
// Writes size, red, green and blue in that order, so size 3 in white reads "-border3d 3 255 255
// 255". Border 3D is the only frame action here with such a function; the others have null in its
// place.
QString border3dCommandLine(const ActionParams& p) {
    const QStringList rgb = cmdline::rgbOf(p, kBorder3DColor);
    return QStringLiteral("-border3d %1 %2 %3 %4").arg(cmdline::intOf(p, kBorder3DSize), rgb[0], rgb[1], rgb[2]);
}
}  // namespace

// The records of the catalogue (actionlist.inc).
const ActionCatalogueEntry kBlurredFrameAction = BRIMSEL_ACTION(ProcessConvertBlurredFrame, "Blurred frame",
    CategoryFrame, nullptr, kBlurredFrameParams, nullptr);
const ActionCatalogueEntry kBorderAction = BRIMSEL_ACTION(ProcessConvertBorder, "Border", CategoryFrame, nullptr,
    kBorderParams, nullptr);
const ActionCatalogueEntry kInnerFrameAction = BRIMSEL_ACTION(ProcessConvertInnerFrame, "Inner Frame", CategoryFrame,
    nullptr, kInnerFrameParams, nullptr);
const ActionCatalogueEntry kBorder3DAction = BRIMSEL_ACTION(ProcessConvert3DBorder, "Border 3D", CategoryFrame,
    nullptr, kBorder3DParams, border3dCommandLine);
