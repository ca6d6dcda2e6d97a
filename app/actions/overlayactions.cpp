#include "app/actions/overlayactions.h"

#include <QImage>

#include <qrcodegen.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/actions/paintview.h"
#include "app/core/imageload.h"
#include "app/core/qimageconvert.h"
#include "lib/core/checked.h"
#include "lib/core/resize.h"
#include "lib/ops/convert.h"
#include "lib/ops/mask.h"
#include "lib/ops/paste.h"

namespace {
int32_t clampPercent(int32_t v) { return std::max(0, std::min(100, v)); }

// Top-left of a w x h block at an anchor of the picture: the halves of the
// centre are truncated on their own; an unknown code gives (0, 0).
void anchorPoint(int64_t code, int64_t W, int64_t H, int64_t w, int64_t h, int64_t* x, int64_t* y) {
    int column = 0, row = 0;
    *x = *y = 0;
    if (!anchorCell(code, &column, &row)) return;
    *x = column == 0 ? 0 : column == 1 ? W / 2 - w / 2 : W - w;
    *y = row == 0 ? 0 : row == 1 ? H / 2 - h / 2 : H - h;
}

// Paste positions beyond the picture by more than the block's size paste
// nothing; clamping keeps them in 32 bits.
int32_t pastePosition(int64_t v) { return int32_t(std::max<int64_t>(-(1LL << 30), std::min<int64_t>(1LL << 30, v))); }
}  // namespace

bool ProcessConvertWatermark::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                    ApplyContext*) const {
    OwnedBitmap mark;
    const QString path = params.value("filename").toString();
    if (path.isEmpty() || loadImageDefault(path, &mark.bm, nullptr) != kImageOk) {
        std::fprintf(stderr, "Watermark: cannot load \"%s\"\n", path.toLocal8Bit().constData());
        return false;
    }
    const int64_t W = image->width, H = image->height;
    switch (paramInt(params, "size")) {
        case 2:
            if (bitmapResize(&mark.bm, nullptr, int32_t(W), int32_t(H), kResizeLanczos) != kImageOk) return false;
            break;
        case 3: {
            int64_t base = std::max(W, H);
            switch (paramInt(params, "perc_mode")) {
                case 1: base = std::min(W, H); break;
                case 2: base = W; break;
                case 3: base = H; break;
                default: break;
            }
            const int64_t c = int64_t(paramInt(params, "perc")) * base / 100;
            const int64_t nh = mark.bm.width > 0 ? c * mark.bm.height / mark.bm.width : 0;
            const int64_t cap = libraryLimits().maxSide;
            if (c >= 1 && nh >= 1 && c <= cap && nh <= cap &&
                bitmapResize(&mark.bm, nullptr, int32_t(c), int32_t(nh), kResizeLanczos) != kImageOk)
                return false;
            break;
        }
        default:
            break;
    }
    const int64_t w = mark.bm.width, h = mark.bm.height;
    int64_t x = 0, y = 0;
    anchorPoint(int64_t(uint32_t(paramInt(params, "position"))), W, H, w, h, &x, &y);
    x += paramInt(params, "delta_x");
    y += paramInt(params, "delta_y");

    const bool noAlpha = paramBool(params, "no_alpha");
    const bool trueColour = (image->pixelType & kPixTrueColor) && !bitmapIsDeep(image);
    if ((trueColour && noAlpha) || !trueColour) {
        if (!(trueColour && image->pixelType == kPixRgb) &&
            convertBitmapType(image, nullptr, kTargetRgb, kDitherNone) != kImageOk)
            return false;
    }
    const int opacity = clampPercent(paramInt(params, "opacity")) * 255 / 100;
    const int useAlpha = noAlpha ? 0 : 1;

    if (paramInt(params, "size") == 1) {
        if (w < 1 || h < 1) return false;
        for (int64_t ty = 0; ty < H; ty += h)
            for (int64_t tx = 0; tx < W; tx += w)
                if (blendPasteBitmap(&mark.bm, nullptr, image, int32_t(tx), int32_t(ty), opacity, useAlpha) !=
                    kImageOk)
                    return false;
        return true;
    }
    // A watermark wholly outside the picture pastes nothing.
    if (x >= W || y >= H || x + w <= 0 || y + h <= 0) return true;
    return blendPasteBitmap(&mark.bm, nullptr, image, pastePosition(x), pastePosition(y), opacity, useAlpha) ==
           kImageOk;
}

bool ProcessConvertMask::apply(const QString&, BitmapRecord* image, const ActionParams& params, ApplyContext*) const {
    uint8_t colour[4];
    paramColorToRgba(colour, params, "color");
    OwnedBitmap mask;
    const QString path = params.value("filename").toString();
    if (path.isEmpty() || loadImageDefault(path, &mask.bm, nullptr) != kImageOk) {
        std::fprintf(stderr, "Add mask: cannot load \"%s\"\n", path.toLocal8Bit().constData());
        return false;
    }
    const bool useAlpha = paramBool(params, "usealpha");
    const bool blur = paramBool(params, "blur");
    const bool stretch = paramBool(params, "stretch");
    const int32_t opacity = clampPercent(paramInt(params, "opacity"));
    return effectMask(image, nullptr, &mask.bm, opacity, colour, stretch, blur, useAlpha) == kImageOk;
}

bool ProcessConvertQRcode::apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                                 ApplyContext* context) const {
    const QString text = expandActionText(params.value("text").toString(), sourcePath, image, context);
    const QByteArray bytes = text.toUtf8();
    int n = 0;
    std::vector<bool> modules;
    try {
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(bytes.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        n = code.getSize();
        modules.resize(size_t(n) * size_t(n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) modules[size_t(i) * size_t(n) + size_t(j)] = code.getModule(j, i);
    } catch (const std::exception& e) {
        // Too long for the largest symbol: the picture stays as it is.
        std::fprintf(stderr, "QR Code: %s\n", e.what());
        return false;
    }
    const int64_t s = paramInt(params, "scale"), b = paramInt(params, "border");
    const int64_t N = s * n + 2 * b;
    // A module needs a pixel and the quiet zone cannot be negative; the symbol
    // never needs to be larger than the library allows a side to be.
    if (s < 1 || b < 0 || N > libraryLimits().maxSide || N > 32768) return false;
    QImage symbol(static_cast<int>(N), static_cast<int>(N), QImage::Format_RGB32);
    if (symbol.isNull()) return false;
    symbol.fill(Qt::black);
    const QRgb white = qRgb(255, 255, 255);
    for (int64_t i = 0; i < N; ++i) {
        QRgb* row = reinterpret_cast<QRgb*>(symbol.scanLine(int(i)));
        for (int64_t j = 0; j < N; ++j) {
            const int64_t mi = i - b, mj = j - b;
            const bool quiet = mi < 0 || mj < 0 || mi >= s * n || mj >= s * n;
            if (quiet || !modules[size_t(mi / s) * size_t(n) + size_t(mj / s)]) row[j] = white;
        }
    }
    int64_t x = 0, y = 0;
    int column = 0, row = 0;
    if (anchorCell(int64_t(uint32_t(paramInt(params, "position"))), &column, &row)) {
        const int64_t W = image->width, H = image->height, half = N / 2;
        x = column == 0 ? 0 : column == 1 ? W / 2 - half : W - N;
        y = row == 0 ? 0 : row == 1 ? H / 2 - half : H - N;
    }
    x += paramInt(params, "marginX");
    y += paramInt(params, "marginY");
    OwnedBitmap bm;
    if (!bitmapFromQImage(symbol, &bm.bm)) return false;
    if (x >= image->width || y >= image->height || x + N <= 0 || y + N <= 0) return true;
    return blendPasteBitmap(&bm.bm, nullptr, image, pastePosition(x), pastePosition(y), 255, 0) == kImageOk;
}
