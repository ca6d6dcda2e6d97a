/*
 * Draws frames for a picture in two ways. The border frame is composed on a new canvas, from the
 * bottom up: background, blurred shadow, up to three nested rounded rectangles, then the picture
 * clipped to the innermost one; only the finished canvas replaces the picture. The inner frame is
 * painted straight onto the picture, as a filled band along the edges with a line inside it. Both
 * limit their lengths before calculating and call prepareForPainting before they paint.
 */
#include "app/drawing/framedrawing.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdlib>

#include "app/actions/framekeys.h"
#include "app/actions/geometryactions.h"
#include "app/actions/paintview.h"
#include "app/drawing/paintsurface.h"
#include "app/platform/debuglog.h"
#include "lib/ops/stackblur.h"

namespace {
// Widths, radii and depths beyond any picture side only overflow the
// arithmetic; the canvas is checked against the side cap afterwards.
constexpr int32_t kMaxLength = 1 << 20;
// The stack blur works up to radius 254.
constexpr int32_t kMaxShadowRadius = 127;

// The lower bound depends on the use: -1 for widths, where anything below 1 means off, 0 for
// radii, and -kMaxLength for the depth, which may be negative.
int32_t clampLength(int32_t v, int32_t lo) { return std::max(lo, std::min(kMaxLength, v)); }

QColor paramQColor(const ActionParams& params, const char* key) {
    uint8_t c[4];
    paramColorToRgba(c, params, key);
    return QColor(c[0], c[1], c[2], c[3]);
}

// The new bitmap takes the picture's record; the old buffers are freed.
void replaceBitmap(BitmapRecord* image, BitmapRecord* replacement) {
    // The old buffers go before the assignment overwrites their record. Clearing the source
    // afterwards leaves one record holding the new buffers.
    bitmapFree(image);
    *image = *replacement;
    *replacement = BitmapRecord{};
}

// The outline in the fill colour makes the shape one pixel wider and higher than r.
void drawRounded(QPainter& p, const QRect& r, int radius, const QColor& colour) {
    p.setPen(QPen(colour, 1));
    p.setBrush(colour);
    p.drawRoundedRect(r, radius, radius, Qt::AbsoluteSize);
}
}  // namespace

ApplyResult drawBorderFrame(BitmapRecord* image, const ActionParams& params) {
    const int32_t w1 = clampLength(paramInt(params, kBorderFrame1Width), -1);
    const int32_t w2 = clampLength(paramInt(params, kBorderFrame2Width), -1);
    const int32_t w3 = clampLength(paramInt(params, kBorderFrame3Width), -1);
    const int32_t r1 = clampLength(paramInt(params, kBorderFrame1Radius), 0);
    const int32_t r2 = clampLength(paramInt(params, kBorderFrame2Radius), 0);
    const int32_t r3 = clampLength(paramInt(params, kBorderFrame3Radius), 0);
    const QColor c1 = paramQColor(params, kBorderFrame1Color), c2 = paramQColor(params, kBorderFrame2Color),
                 c3 = paramQColor(params, kBorderFrame3Color);
    // The blur gets twice this value, so 127 becomes 254. Zero or less switches the shadow off.
    const int32_t shadowRadius = std::min(kMaxShadowRadius, paramInt(params, kBorderShadowRadius));
    const int32_t depth = clampLength(paramInt(params, kBorderShadowDepth), -kMaxLength);
    const int32_t direction = paramInt(params, kBorderShadowDirection);
    const QColor shadowColour = paramQColor(params, kBorderShadowColor);
    const QColor back = paramQColor(params, kBorderBackColor);
    const bool enlarge = paramBool(params, kBorderEnlarge);
    const bool antialias = paramBool(params, kBorderAntialias);

    // Space the frames take on both sides together: widths 2, 3 and 5 give 20. The sums are 64-bit
    // so that the size check below sees the true canvas size.
    int64_t T = 2 * int64_t(std::max(w1, 0)) + 2 * int64_t(std::max(w2, 0)) + 2 * int64_t(std::max(w3, 0));
    int64_t b = 0, S = 0, dx = 0, dy = 0;
    if (shadowRadius > 0) {
        b = 2 * int64_t(shadowRadius);
        // Margin on each side for the blur to fade out, at least 16: a shadow radius of 5 gives b
        // = 10 and S = 16, a radius of 20 gives 40 for both.
        S = std::max<int64_t>(b, 16);
        T += 2 * S;
        // Signs for the directions 0 to 8; 4 and values outside the range give no offset. A
        // positive dx puts the shadow left of the frame and a negative one right of it, and dy
        // works the same way up and down.
        static const int kDx[9] = {1, 0, -1, 1, 0, -1, 1, 0, -1};
        static const int kDy[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};
        if (direction >= 0 && direction <= 8) {
            dx = kDx[direction] * int64_t(depth);
            dy = kDy[direction] * int64_t(depth);
        }
    }
    const int64_t W = image->width, H = image->height;
    // The offset counts on both sides, which keeps the picture centred. For W = 100, w1 = 5, S =
    // 16 and dx = -10 this is 100 + 20 + 42 = 162, and IW below comes to 110, the picture plus its
    // frame.
    const int64_t Wn = enlarge ? W + 2 * std::abs(dx) + T : W;
    const int64_t Hn = enlarge ? H + 2 * std::abs(dy) + T : H;
    // A canvas beyond the side cap is refused with the picture untouched.
    if (!actionTargetUsable({Wn, Hn})) return ApplyResult::failed(actionTargetProblem({Wn, Hn}));
    if (!prepareForPainting(image)) return false;

    const bool four = image->pixelType == kPixRgba;
    OwnedBitmap canvas;
    if (bitmapAllocate(&canvas.bm, four ? kPixRgba : kPixRgb, 4, int32_t(Wn), int32_t(Hn)) != kImageOk) return false;
    bitmapCopyAttributes(&canvas.bm, image);
    canvas.bm.flags = int16_t(canvas.bm.flags & ~kBitmapBottomUp);
    {
        QImage surface = bitmapPaintView(&canvas.bm);
        if (surface.isNull()) return false;
        QPainter p(&surface);
        if (antialias) {
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        }
        // Source mode stores the background with its own alpha instead of blending it with what
        // the new canvas holds.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(surface.rect(), back);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);

        const int adx = int(std::abs(dx)), ady = int(std::abs(dy));
        const int s = int(S);
        const int IW = int(Wn - 2 * (std::abs(dx) + S)), IH = int(Hn - 2 * (std::abs(dy) + S));
        if (b > 0) {
            const int radius = w1 > 0 ? r1 : w2 > 0 ? r2 : r3;
            // With dx = -10 and s = 16 the shadow starts at 36 and the frame at 26, so the shadow
            // shows 10 pixels further right.
            drawRounded(p, QRect(dx < 0 ? s + 2 * adx : s, dy < 0 ? s + 2 * ady : s, IW, IH), radius, shadowColour);
            // The blur changes the canvas pixels directly, so the painter is ended first. It has
            // to run before the frames and the picture are drawn, or they would be blurred too. A
            // new begin resets the render hints, which are therefore set again.
            p.end();
            filterStackBlur(&canvas.bm, nullptr, int32_t(b));
            p.begin(&surface);
            if (antialias) {
                p.setRenderHint(QPainter::Antialiasing, true);
                p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            }
        }
        const int fx = s + adx, fy = s + ady;
        // A frame of width 0 is off: its fill would show through a
        // transparent picture.
        if (w1 > 0) drawRounded(p, QRect(fx, fy, IW, IH), r1, c1);
        if (w2 > 0) {
            const int o = std::max(w1, 0);
            // The -1 makes up for the pixel that the outline adds.
            drawRounded(p, QRect(fx + o, fy + o, IW - 2 * o - 1, IH - 2 * o - 1), r2, c2);
        }
        if (w3 > 0) {
            const int o = std::max(w1, 0) + std::max(w2, 0);
            drawRounded(p, QRect(fx + o, fy + o, IW - 2 * o - 1, IH - 2 * o - 1), r3, c3);
        }
        const int O = std::max(w1, 0) + std::max(w2, 0) + std::max(w3, 0);
        debugPrintf("===> %d \n", O);
        const int px = fx + O, py = fy + O;
        // The picture's corners follow the innermost frame that is switched on.
        const int innerRadius = w3 > 0 ? r3 : w2 > 0 ? r2 : r1;
        const QImage picture = bitmapPaintView(image);
        if (enlarge) {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(px, py, IW - 2 * O, IH - 2 * O), innerRadius, innerRadius, Qt::AbsoluteSize);
            p.setClipPath(clip);
            p.drawImage(QPoint(px, py), picture);
        } else {
            // Without enlarging, the picture keeps its place and the frames cover its edges: for W
            // = 100 and only w1 = 5, columns 5 to 94 stay visible.
            p.setClipRect(QRect(px, py, int(Wn) - 2 * px, int(Hn) - 2 * py));
            p.drawImage(QPoint(0, 0), picture);
        }
    }
    // The painter and the image views ended with the block above, so nothing still points into the
    // buffers that are freed here.
    replaceBitmap(image, &canvas.bm);
    return true;
}

ApplyResult drawInnerFrame(BitmapRecord* image, const ActionParams& params) {
    int32_t band = clampLength(paramInt(params, kInnerFrameOffset), 0);
    const int32_t d = clampLength(paramInt(params, kInnerFrameWidth), -1);
    const QColor fill = paramQColor(params, kInnerFrameFillColor), line = paramQColor(params, kInnerFrameColor);
    if (!prepareForPainting(image)) return false;
    const int W = image->width, H = image->height;
    // A band past the middle covers the whole picture; the inner rectangle
    // must not turn inside out.
    band = std::min(band, (std::min(W, H) + 1) / 2);
    QImage surface = bitmapPaintView(image);
    if (surface.isNull()) return false;
    QPainter p(&surface);
    if (band > 0) {
        QPainterPath path;
        // With the odd-even rule the inner rectangle is a hole, so only the band between the two
        // is filled.
        path.setFillRule(Qt::OddEvenFill);
        path.addRect(QRectF(0, 0, W, H));
        path.addRect(QRectF(band, band, qreal(W) - 2.0 * band, qreal(H) - 2.0 * band));
        p.fillPath(path, fill);
    }
    if (d > 0) {
        p.setPen(QPen(QBrush(line), d, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on the rectangle, so half its width is added to the position. For W =
        // 100, band = 10 and d = 4 the rectangle starts at 12 and is 76 wide, and the line covers
        // 10 to 14 on the left.
        p.drawRect(QRect(band + d / 2, band + d / 2, W - 2 * band - d, H - 2 * band - d));
    }
    return p.end();
}
