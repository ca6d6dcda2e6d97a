/*
 * Changes a picture's colour mode or colour profile, strips or clears its transparency, and makes
 * one colour transparent or swaps it for another. Each apply reads its options from the action's
 * parameters, works on the bitmap in place, mostly through the library's operations, and turns the
 * library's result code into success or failure. The colour depth action judges its count through
 * one shared helper both when parameters are checked and when they are applied, so the two agree.
 * Separate builders turn the same parameters into converter arguments, and the records at the end
 * tie each class to its parameter table and, where there is one, its builder.
 */
#include "app/actions/modeactions.h"

#include <QFile>


#include "app/actions/catalogue.h"
#include "app/actions/commandargs.h"
#include "app/actions/modekeys.h"
#include "app/core/files/inputfile.h"
#include "lib/core/metadata.h"
#include "lib/ops/alpha.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/convert.h"
#include "lib/ops/finishing.h"
#include "lib/ops/mask.h"

// Zero means that the method is unknown. A count with no code of its own still gets the 256-entry
// target: method 1 with 100 colours yields kTargetPalette256, and apply then passes the exact 100
// on separately.
uint16_t colorDepthTarget(int32_t method, int32_t count) {
    switch (method) {
        case 0:
            return kTargetBilevel;
        case 1:
            switch (count) {
                case 8: return 12;
                case 16: return 13;
                case 32: return 14;
                case 64: return 15;
                case 128: return 16;
                case 216: return 17;
                default: return kTargetPalette256;
            }
        case 2:
            switch (count) {
                case 4: return 2;
                case 8: return 3;
                case 16: return 4;
                case 32: return 5;
                case 64: return 6;
                case 128: return 7;
                case 216: return 8;
                default: return kTargetGrey256;
            }
        case 3:
            return kTargetRgb;
        case 4:
            return kTargetRgba;
        default:
            return 0;
    }
}

// Zero has two meanings: the method takes no count, or the count is out of range. Callers
// therefore test the method as well. For method 1, -1 and 0 give 256, 100 stays 100, and 1 or 300
// give 0.
int colorDepthCount(int32_t method, int32_t count) {
    if (method != 1 && method != 2) return 0;
    if (count == -1 || count == 0) return 256;
    return count >= 2 && count <= 256 ? count : 0;
}

// The base class's complaint comes first. The checks here compare two or three parameters with
// each other, so they are skipped when the method or the count is absent.
QString ProcessConvertColors::paramProblem(const ActionParams& params) const {
    const QString problem = ProcessBase::paramProblem(params);
    const QVariant* method = params.find(kChangeColorDepthMethod);
    const QVariant* count = params.find(kChangeColorDepthNcompo);
    if (!problem.isEmpty() || !method || !count) return problem;
    const int32_t m = variantToParamInt(*method), n = variantToParamInt(*count);
    if ((m == 1 || m == 2) && !colorDepthCount(m, n))
        return QStringLiteral("ncompo=\"%1\" is not a count of %2 from 2 to 256 (or -1 for 256)")
            .arg(count->toString(), QLatin1String(m == 1 ? "colours" : "grey levels"));
    // The resolved count is compared, not the stored one: -1 stands for 256 and passes, while 4 is
    // refused. Grey levels (method 2) have no such lower limit.
    const QVariant* dither = params.find(kChangeColorDepthDither);
    if (m == 1 && dither && variantToParamInt(*dither) == kDitherOrdered && colorDepthCount(m, n) < 8)
        return QStringLiteral("ncompo=\"%1\" is below 8: the ordered (Bayer) dither of a palette needs 8 colours "
                              "or more")
            .arg(count->toString());
    return problem;
}

namespace {
// A picture without a palette gives false, so callers need not test for one first.
bool paletteAlphaValid(const BitmapRecord* bm) { return bm->palette && bm->palette[kPalAlphaValid] != 0; }

// A colour value; anything that is not a valid colour gives opaque white.
RgbaColour backgroundColour(const ActionParams& params) {
    RgbaColour c;
    if (params.find(kChangeColorDepthBackColor)) paramColor(params, kChangeColorDepthBackColor, c);
    else reportMissingParam(params.owner(), kChangeColorDepthBackColor);
    return c.isValid() ? c : RgbaColour(255, 255, 255);
}
}  // namespace

ApplyResult ProcessConvertColors::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                        ApplyContext*) const {
    const int32_t method = paramInt(params, kChangeColorDepthMethod);
    const int32_t ncompo = method == 1 || method == 2 ? paramInt(params, kChangeColorDepthNcompo) : 0;
    const uint16_t target = colorDepthTarget(method, ncompo);
    // This leaves before anything has touched the bitmap.
    if (!target) return false;  // no such colour mode: the image stays
    const int count = colorDepthCount(method, ncompo);
    // Without this stop a bad count such as 300 would reach the last conversion as 0 and quietly
    // produce the 256-entry target.
    if ((method == 1 || method == 2) && !count) return ApplyResult::failed(paramProblem(params));
    const int32_t dither = paramInt(params, kChangeColorDepthDither);
    const bool replaceAlpha = paramBool(params, kChangeColorDepthReplaceAlpha);
    // Alpha is added directly when the picture lacks four components or its alpha is to be
    // replaced. A palette that carries valid alpha goes to the general conversion below instead,
    // as does a four-component picture whose alpha is to stay.
    if (target == kTargetRgba && (image->components != 4 || replaceAlpha) && !paletteAlphaValid(image))
        return alphaAdd(image, nullptr, paramInt(params, kChangeColorDepthAlpha)) == kImageOk;
    // Flattening has to come before the conversion to RGB, while the alpha needed for blending
    // with the background is still there.
    if (target == kTargetRgb && image->components == 4) {
        const RgbaColour c = backgroundColour(params);
        const uint8_t background[3] = {c.red, c.green, c.blue};
        // CMYK is refused here and converted below; 16-bit alpha is
        // refused too, and the picture comes back as 8-bit RGBA.
        if (alphaFlatten(image, nullptr, background) != kImageOk && image->pixelType != kPixCmyk) return false;
    }
    // The range test precedes the narrowing cast, which would wrap: 65536 would turn into 0 and
    // pass for a different dither. Values outside 0 to 65535 mean no dither.
    const uint16_t mode = dither >= 0 && dither <= 0xFFFF ? uint16_t(dither) : uint16_t(kDitherNone);
    // Every count is honoured, not only those the panel lists.
    if (count) return convertBitmapTypeCount(image, nullptr, method == 2, count, mode) == kImageOk;
    // Only methods 0, 3 and 4 get this far, since their count is 0.
    return convertBitmapType(image, nullptr, target, mode) == kImageOk;
}

// An empty name and the built-in names pass without touching the disk, and problem is then left as
// it was. Letter case does not matter for the built-in names.
bool iccProfileNameUsable(const QString& name, QString* problem) {
    if (name.isEmpty()) return true;
    for (const char* builtIn : {"*LabD65", "*XYZ", "*Gray22", "*srgb", "*null"})
        if (name.compare(QLatin1String(builtIn), Qt::CaseInsensitive) == 0) return true;
    // A pipe or device in a profile's place would hold the batch.
    QFile f;
    // The file is opened only as a test; f closes it again on return.
    return openRegularFile(name, &f, problem);
}

// Both profiles and the rendering intent are checked before the bitmap is handed over, so a
// refusal leaves the picture unchanged.
ApplyResult ProcessConvertICC::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                     ApplyContext*) const {
    const QString output = params.value(kICCConvertOutputProfile).toString();
    const QString input = params.value(kICCConvertInputProfile).toString();
    const int32_t rendering = paramInt(params, kICCConvertRendering);
    const bool black = paramBool(params, kICCConvertBlackCompensation);
    const bool ignoreEmbedded = paramBool(params, kICCConvertIgnoreEmbedded);
    // A profile that cannot be read would quietly become sRGB: refuse instead.
    for (const QString& name : {input, output}) {
        QString problem;
        if (!iccProfileNameUsable(name, &problem)) {
            // Both texts go into one arg call, so a "%2" inside a profile name is not taken for a
            // place marker.
            return ApplyResult::failed(QStringLiteral("cannot open the profile \"%1\": %2").arg(name, problem));
        }
    }
    if (rendering < 0 || rendering > 3) return false;
    // The byte arrays from toLocal8Bit are temporaries that live until the end of this statement.
    // Keeping their constData pointers in variables beforehand would leave them dangling.
    return bitmapIccConvert(image, input.toLocal8Bit().constData(), output.toLocal8Bit().constData(),
                            ignoreEmbedded ? 1 : 0, black ? 1 : 0, rendering) == kImageOk;
}

namespace {
// No alpha channel and no transparent palette entry: nothing to remove or clear.
bool opaqueByKind(const BitmapRecord* bm) {
    // For a palette picture the component count is not consulted: a transparent index of 0 or
    // more, or valid palette alpha, makes it non-opaque.
    if (bm->palette) return bm->transparentIndex < 0 && !paletteAlphaValid(bm);
    // CMYK is tested by pixel type because its four components would otherwise be taken for colour
    // plus alpha.
    return bm->pixelType == kPixCmyk || (bm->components != 4 && bm->components != 2);
}
}  // namespace

ApplyResult ProcessConvertRemoveAlpha::apply(const QString&, BitmapRecord* image, const ActionParams&,
                                             ApplyContext*) const {
    // Having nothing to remove counts as success, so an opaque picture passes through unchanged.
    if (opaqueByKind(image)) return true;
    return alphaRemove(image, nullptr) == kImageOk;
}

ApplyResult ProcessConvertClearTransparentPixels::apply(const QString&, BitmapRecord* image, const ActionParams&,
                                                        ApplyContext*) const {
    if (opaqueByKind(image)) return true;
    return alphaClearTransparent(image, nullptr) == kImageOk;
}

// Matching pixels get alpha 0 and keep their colour bytes. The alpha of the chosen colour plays no
// part in the match.
ApplyResult ProcessConvertRemoveColor::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                             ApplyContext*) const {
    uint8_t colour[4];
    paramColorToRgba(colour, params, kTransparentColorColor);
    // Held in 64 bits because it is squared below: 50000 squared is 2,500,000,000, more than a
    // signed 32-bit integer can hold.
    const int64_t tolerance = paramInt(params, kTransparentColorTolerance);
    // The match reads red, green, blue and alpha in that order: every other
    // layout (CMYK, other alpha orders, deep samples) becomes 8-bit RGBA first.
    if (image->pixelType != kPixRgba || bitmapIsDeep(image)) {
        // The loop below steps four bytes per pixel and writes the fourth as alpha, so it must not
        // run if this conversion fails.
        const ImageResult r = convertBitmapType(image, nullptr, kTargetRgba, kDitherNone);
        if (r != kImageOk) return false;
    }
    const int64_t limit = tolerance * tolerance;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* p = bitmapRow(image, y);
        for (int32_t x = 0; x < image->width; ++x, p += 4) {
            const int64_t dr = int64_t(p[0]) - colour[0], dg = int64_t(p[1]) - colour[1],
                          db = int64_t(p[2]) - colour[2];
            // Squared distances are compared, which avoids a square root, and the limit itself is
            // excluded. With tolerance 10, differences of 6, 7, 0 give 85 and match, while 6, 8, 0
            // give 100 and do not. Tolerance 0 needs its own exact test, since no sum is below 0.
            const bool match = tolerance == 0 ? (dr == 0 && dg == 0 && db == 0) : dr * dr + dg * dg + db * db < limit;
            if (match) p[3] = 0;
        }
    }
    return true;
}

// The matching and the tolerance rule belong to adjustReplaceColor, so the distance test of the
// transparent colour action above does not govern this one.
ApplyResult ProcessConvertReplaceColor::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                              ApplyContext*) const {
    uint8_t from[4], to[4];
    paramColorToRgba(from, params, kReplaceColorSrcColor);
    paramColorToRgba(to, params, kReplaceColorDstColor);
    return adjustReplaceColor(image, from, to, paramInt(params, kReplaceColorTolerance)) == kImageOk;
}

// The arguments of the command-line converter (commandargs.h).
namespace {
// Method 4 and unknown methods give an empty text.
QString colourDepthCommandLine(const ActionParams& p) {
    const int dither = paramInt(p, kChangeColorDepthDither);
    const int method = paramInt(p, kChangeColorDepthMethod);
    switch (method) {
        case 0: {
            // Dither values without a word of their own, 1 and 4 for example, become "pattern".
            const char* word = dither == 0   ? "nodither "
                               : dither == 2 ? "halft45 "
                               : dither == 3 ? "halft90 "
                               : dither == 5 ? "floyd "
                                             : "pattern ";
            return QStringLiteral("-binary ") + QLatin1String(word);
        }
        case 1:
        case 2: {
            // Palette and grey output keep only whether there is dithering: 2 and 5 both become
            // "-dither". Method 1 with dither 5 gives "-dither -colors " followed by the count.
            QString s = dither != 0 ? QStringLiteral("-dither ") : QString();
            return s + (method == 1 ? QStringLiteral("-colors ") : QStringLiteral("-grey ")) +
                   cmdline::intOf(p, kChangeColorDepthNcompo);
        }
        case 3:
            return QStringLiteral("-truecolors ");
        default:
            return QString();
    }
}

QString iccConvertCommandLine(const ActionParams& p) {
    QString s;
    if (paramBool(p, kICCConvertIgnoreEmbedded)) s += QStringLiteral("-icc_ie ");
    if (paramBool(p, kICCConvertBlackCompensation)) s += QStringLiteral("-icc_bcp ");
    const QString output = p.value(kICCConvertOutputProfile).toString();
    const QString input = p.value(kICCConvertInputProfile).toString();
    // The intent is filled in before the profile names are appended, so a percent sign followed by
    // a digit in a file name cannot be mistaken for a place marker.
    s += QStringLiteral("-icc_intent %1 -icc_in ").arg(cmdline::intOf(p, kICCConvertRendering));
    return s + quotedCommandArgument(input) + QStringLiteral(" -icc_out ") + quotedCommandArgument(output);
}

QString replaceColourCommandLine(const ActionParams& p) {
    const QStringList from = cmdline::rgbOf(p, kReplaceColorSrcColor), to = cmdline::rgbOf(p, kReplaceColorDstColor);
    // Three components are read from each colour list, so rgbOf has to return at least three items
    // for both keys.
    return QStringLiteral("-replace_ex %1 %2 %3 %4 %5 %6 %7")
        .arg(from[0], from[1], from[2], to[0], to[1], to[2], cmdline::storedNumber(p, kReplaceColorTolerance));
}
}  // namespace

// The records of the catalogue (actionlist.inc).
const ActionCatalogueEntry kChangeColorDepthAction = BRIMSEL_ACTION(ProcessConvertColors, "Change color depth",
    CategoryTransform, "cmd_changeColorDepth.png", kChangeColorDepthParams, colourDepthCommandLine);
// The last argument is the command-line builder; the records that pass nullptr there have none.
const ActionCatalogueEntry kReplaceColorAction = BRIMSEL_ACTION(ProcessConvertReplaceColor, "Replace color",
    CategoryTransform, nullptr, kReplaceColorParams, replaceColourCommandLine);
const ActionCatalogueEntry kTransparentColorAction = BRIMSEL_ACTION(ProcessConvertRemoveColor, "Transparent color",
    CategoryTransform, nullptr, kTransparentColorParams, nullptr);
const ActionCatalogueEntry kICCConvertAction = BRIMSEL_ACTION(ProcessConvertICC, "ICC convert", CategoryMetadata,
    nullptr, kICCConvertParams, iccConvertCommandLine);
const ActionCatalogueEntry kRemoveAlphaChannelAction = BRIMSEL_ACTION(ProcessConvertRemoveAlpha,
    "Remove alpha channel", CategoryChannel, nullptr, kRemoveAlphaChannelParams, nullptr);
const ActionCatalogueEntry kClearTransparentPixelsAction = BRIMSEL_ACTION(ProcessConvertClearTransparentPixels,
    "Clear transparent pixels", CategoryTransform, nullptr, kClearTransparentPixelsParams, nullptr);
