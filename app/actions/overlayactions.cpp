/*
 * Blends a loaded mark, a loaded mask or a freshly drawn QR symbol into the picture, which is
 * changed in place. Each apply reads its values through the keys of overlaykeys.h, builds the
 * second bitmap in an OwnedBitmap and hands it to the library. The watermark and the QR symbol
 * share anchoredMarkPosition, pastePosition and blendPasteBitmap, while the mask leaves placing
 * and blending to effectMask. The second bitmap must have its final size before the position is
 * worked out, because the anchor depends on it. The catalogue records at the end tie each class to
 * its table.
 */
#include "app/actions/overlayactions.h"

#include <QDir>

#include <qrcodegen.hpp>

#include <algorithm>
#include <cstring>
#include <exception>

#include "app/actions/actionfiles.h"
#include "app/actions/catalogue.h"
#include "app/actions/commandargs.h"
#include "app/actions/geometryactions.h"
#include "app/actions/overlaykeys.h"
#include "app/actions/paintview.h"
#include "app/core/io/imageload.h"
#include "lib/core/checked.h"
#include "lib/core/resize.h"
#include "lib/ops/convert.h"
#include "lib/ops/mask.h"
#include "lib/ops/paste.h"

namespace {
int32_t clampPercent(int32_t v) { return std::max(0, std::min(100, v)); }

// Paste positions beyond the picture by more than the block's size paste
// nothing; clamping keeps them in 32 bits.
int32_t pastePosition(int64_t v) { return int32_t(std::max<int64_t>(-(1LL << 30), std::min<int64_t>(1LL << 30, v))); }
}  // namespace

ApplyResult ProcessConvertWatermark::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                           ApplyContext*) const {
    OwnedBitmap mark;
    const QString path = params.value(kWatermarkFilename).toString();
    // The empty path is tested first so that the loader is not called for it; both cases end in
    // the same message. This runs before the opacity test, so a missing file is reported even at
    // opacity 0.
    if (path.isEmpty() || loadImageDefault(path, &mark.bm, nullptr) != kImageOk)
        return ApplyResult::failed(
            QStringLiteral("cannot load the watermark \"%1\": %2").arg(path, pictureLoadProblem(path)));
    // A mark that does not show leaves the picture as it is, kind and all.
    if (clampPercent(paramInt(params, kWatermarkOpacity)) == 0) return true;
    const int64_t W = image->width, H = image->height;
    // Sizes 0 and 1 fall to the default and leave the mark as loaded; tiling is dealt with after
    // the conversion below.
    switch (paramInt(params, kWatermarkSize)) {
        case 2:
            if (bitmapResize(&mark.bm, nullptr, int32_t(W), int32_t(H), kResizeLanczos) != kImageOk) return false;
            break;
        case 3: {
            // The longest side serves perc_mode 0 and also a value outside the listed modes.
            int64_t base = std::max(W, H);
            switch (paramInt(params, kWatermarkPercMode)) {
                case 1: base = std::min(W, H); break;
                case 2: base = W; break;
                case 3: base = H; break;
                default: break;
            }
            const int perc = paramInt(params, kWatermarkPerc);
            // The percentage sets the mark's width, even when base is the picture's height; the
            // height follows from the mark's proportions. At 50% of the height of a 1200x800
            // picture, c is 400, and a 200x100 mark becomes 400x200.
            const int64_t c = int64_t(perc) * base / 100;
            const int64_t nh = mark.bm.width > 0 ? c * mark.bm.height / mark.bm.width : 0;
            // Under a pixel the mark keeps its own size; beyond the side cap
            // it cannot be made.
            if (c < 1 || nh < 1) break;
            // Checked before the resize and while c and nh are still 64-bit, so the casts to 32
            // bits below only see sizes that passed.
            const QString problem = actionTargetProblem({c, nh}, "watermark");
            if (!problem.isEmpty())
                return ApplyResult::failed(QStringLiteral("at %1% of %2 pixels, ").arg(perc).arg(base) + problem);
            if (bitmapResize(&mark.bm, nullptr, int32_t(c), int32_t(nh), kResizeLanczos) != kImageOk) return false;
            break;
        }
        default:
            break;
    }
    // A single mark larger than the picture is scaled down to fit it.
    if (paramInt(params, kWatermarkSize) != 1 && (mark.bm.width > W || mark.bm.height > H)) {
        // The smaller ratio makes both sides fit: a 3000x1000 mark on a 1500x1000 picture gives
        // 0.5 and becomes 1500x500.
        const double f = std::min(double(W) / mark.bm.width, double(H) / mark.bm.height);
        // Truncation could bring a very thin mark to 0 pixels, hence the floor of 1; the caps in
        // the call below keep rounding from passing the picture's sides.
        const int32_t fw = std::max(1, int32_t(mark.bm.width * f)), fh = std::max(1, int32_t(mark.bm.height * f));
        if (bitmapResize(&mark.bm, nullptr, std::min<int32_t>(fw, int32_t(W)), std::min<int32_t>(fh, int32_t(H)),
                         kResizeLanczos) != kImageOk) {
            return ApplyResult::failed(QStringLiteral("the watermark could not be scaled to the picture"));
        }
    }
    const int64_t w = mark.bm.width, h = mark.bm.height;
    int64_t x = 0, y = 0;
    // The cast through uint32_t turns a negative position into a large positive one, so -1 arrives
    // as 4294967295 and not as a negative anchor.
    anchoredMarkPosition(int64_t(uint32_t(paramInt(params, kWatermarkPosition))), W, H, w, h,
                         paramInt(params, kWatermarkDeltaX), paramInt(params, kWatermarkDeltaY), &x, &y);

    const bool noAlpha = paramBool(params, kWatermarkNoAlpha);
    const bool trueColour = (image->pixelType & kPixTrueColor) && !bitmapIsDeep(image);
    // Other kinds are marked as 8-bit colour, keeping their transparency
    // (16-bit alpha, a palette's transparent entry) unless the mark's own
    // alpha is set aside.
    const bool alpha = !noAlpha && ((image->components == 4 && pixelTypeAlphaByte(image->pixelType) >= 0) ||
                                    bitmapPaletteHasAlpha(image));
    // An 8-bit true-colour picture is converted only when no_alpha is set, and any other kind is
    // converted regardless. The alpha flag has to be taken before this, since the conversion
    // replaces the pixel type it reads.
    if ((trueColour && noAlpha) || !trueColour) {
        if (!(trueColour && image->pixelType == kPixRgb) &&
            convertBitmapType(image, nullptr, alpha ? kTargetRgba : kTargetRgb, kDitherNone) != kImageOk)
            return false;
    }
    // Percent becomes 0 to 255, rounded down: 50 gives 127 and 100 gives 255.
    const int opacity = clampPercent(paramInt(params, kWatermarkOpacity)) * 255 / 100;
    const int useAlpha = noAlpha ? 0 : 1;

    // Tiles start at the top left and ignore the position and deltas worked out above. On a
    // picture 1000 wide a mark of 300 is pasted at 0, 300, 600 and 900, the last one running past
    // the edge. An empty mark is refused first, as a step of 0 would never end the loops. A paste
    // that fails midway leaves the earlier tiles in the picture.
    if (paramInt(params, kWatermarkSize) == 1) {
        if (w < 1 || h < 1) return false;
        for (int64_t ty = 0; ty < H; ty += h)
            for (int64_t tx = 0; tx < W; tx += w)
                if (blendPasteBitmap(&mark.bm, nullptr, image, int32_t(tx), int32_t(ty), opacity, useAlpha) !=
                    kImageOk)
                    return false;
        return true;
    }
    return blendPasteBitmap(&mark.bm, nullptr, image, pastePosition(x), pastePosition(y), opacity, useAlpha) ==
           kImageOk;
}

ApplyResult ProcessConvertMask::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                      ApplyContext*) const {
    uint8_t colour[4];
    paramColorToRgba(colour, params, kAddMaskColor);
    OwnedBitmap mask;
    const QString path = params.value(kAddMaskFilename).toString();
    if (path.isEmpty() || loadImageDefault(path, &mask.bm, nullptr) != kImageOk)
        return ApplyResult::failed(
            QStringLiteral("cannot load the mask \"%1\": %2").arg(path, pictureLoadProblem(path)));
    const bool useAlpha = paramBool(params, kAddMaskUsealpha);
    const bool blur = paramBool(params, kAddMaskBlur);
    const bool stretch = paramBool(params, kAddMaskStretch);
    // Passed on as a percentage, unlike the 0 to 255 that blendPasteBitmap gets.
    const int32_t opacity = clampPercent(paramInt(params, kAddMaskOpacity));
    return effectMask(image, nullptr, &mask.bm, opacity, colour, stretch, blur, useAlpha) == kImageOk;
}

ApplyResult ProcessConvertQRcode::apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext* context) const {
    const QString text = expandActionText(params.value(kQRCodeText).toString(), sourcePath, image, context);
    // Kept in a variable because encodeText reads through a bare pointer, which must stay valid
    // during the call.
    const QByteArray bytes = text.toUtf8();
    int n = 0;
    std::vector<bool> modules;
    try {
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(bytes.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        n = code.getSize();
        modules.resize(size_t(n) * size_t(n));
        // The modules are stored row by row, while getModule takes the column first, hence (j, i).
        // The copy outlives code, which ends with the try block.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) modules[size_t(i) * size_t(n) + size_t(j)] = code.getModule(j, i);
    } catch (const std::exception& e) {
        // Too long for the largest symbol: the picture stays as it is.
        return ApplyResult::failed(QStringLiteral("the text does not fit a QR symbol (%1)").arg(e.what()));
    }
    int64_t s = paramInt(params, kQRCodeScale), b = paramInt(params, kQRCodeBorder);
    // A module needs a pixel and the quiet zone cannot be negative.
    if (s < 1 || b < 0) {
        return ApplyResult::failed(QStringLiteral("the scale must be at least 1 and the border at least 0"));
    }
    // A symbol larger than the picture is made smaller: first its modules,
    // then its quiet zone; one that does not fit even so is refused.
    const int64_t room = std::min<int64_t>(image->width, image->height);
    // With 21 modules, scale 10 and border 4 the symbol needs 218 pixels. In a room of 150 the
    // scale drops to 142 / 21 = 6 and N is 134. In a room of 25 the scale stops at 1, 29 is still
    // too much, and the border shrinks to 2, so N is 25.
    if (s * n + 2 * b > room) s = std::max<int64_t>(1, (room - 2 * b) / n);
    if (s * n + 2 * b > room) b = std::max<int64_t>(0, (room - s * n) / 2);
    const int64_t N = s * n + 2 * b;
    // If N still exceeds the room, scale and border are already down to 1 and 0, so N equals n,
    // the size the message gives.
    if (N > room || N > libraryLimits().maxSide || N > 32768) {
        return ApplyResult::failed(QStringLiteral("the QR symbol needs %1x%1 pixels, more than the %2x%3 picture has")
                                       .arg(n)
                                       .arg(image->width)
                                       .arg(image->height));
    }
    // Black modules on white, as 8-bit RGB.
    OwnedBitmap bm;
    if (bitmapAllocate(&bm.bm, kPixRgb, 4, int32_t(N), int32_t(N)) != kImageOk) return false;
    // Only white is written, so the dark modules depend on bitmapAllocate handing back zeroed
    // pixels.
    for (int64_t i = 0; i < N; ++i) {
        uint8_t* row = bitmapRow(&bm.bm, int32_t(i));
        for (int64_t j = 0; j < N; ++j) {
            const int64_t mi = i - b, mj = j - b;
            // Must be tested before the lookup: division rounds towards zero, so a border pixel at
            // -1 would otherwise read module 0, and one past the far side would index outside the
            // vector. With scale 3 and border 2, pixel row 7 gives mi 5 and module row 1.
            const bool quiet = mi < 0 || mj < 0 || mi >= s * n || mj >= s * n;
            if (quiet || !modules[size_t(mi / s) * size_t(n) + size_t(mj / s)]) std::memset(row + j * 3, 255, 3);
        }
    }
    int64_t x = 0, y = 0;
    anchoredMarkPosition(int64_t(uint32_t(paramInt(params, kQRCodePosition))), image->width, image->height, N, N,
                         paramInt(params, kQRCodeMarginX), paramInt(params, kQRCodeMarginY), &x, &y);
    return blendPasteBitmap(&bm.bm, nullptr, image, pastePosition(x), pastePosition(y), 255, 0) == kImageOk;
}

// The arguments of the command-line converter (commandargs.h).
namespace {
// Writes opacity, position and file, and a size only for the percentage mode; tiling, stretching,
// deltas, no_alpha and perc_mode add no argument. The file name is quoted so that a path with
// spaces stays one argument.
QString watermarkCommandLine(const ActionParams& p) {
    QString s = QStringLiteral("-wmopacity %1 ").arg(cmdline::intOf(p, kWatermarkOpacity));
    s += QStringLiteral("-wmflag ") + cmdline::positionWord(paramInt(p, kWatermarkPosition), "top-left") +
         QLatin1Char(' ');
    if (paramInt(p, kWatermarkSize) == 3) s += QStringLiteral("-wmsize %1 ").arg(cmdline::intOf(p, kWatermarkPerc));
    return s + QStringLiteral("-wmfile ") +
           quotedCommandArgument(QDir::toNativeSeparators(p.value(kWatermarkFilename).toString()));
}
}  // namespace

// The records of the catalogue (actionlist.inc).
const ActionCatalogueEntry kWatermarkAction = BRIMSEL_ACTION(ProcessConvertWatermark, "Watermark", CategoryAdd,
    "cmd_addWatermark.png", kWatermarkParams, watermarkCommandLine);
// The last argument is null here and for the mask: neither has a function that writes command-line
// arguments, as the watermark has.
const ActionCatalogueEntry kQRCodeAction = BRIMSEL_ACTION(ProcessConvertQRcode, "QR Code", CategoryAdd, nullptr,
    kQRCodeParams, nullptr);
const ActionCatalogueEntry kAddMaskAction = BRIMSEL_ACTION(ProcessConvertMask, "Add mask", CategoryAdd, nullptr,
    kAddMaskParams, nullptr);
