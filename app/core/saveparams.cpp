#include "app/core/formatoptions.h"
#include "app/core/imagesave.h"
#include "app/core/knownformats.h"

#include <QtGlobal>

#include <atomic>
#include <cstdio>

namespace {

int16_t clamp16(int64_t v) { return int16_t(qBound<int64_t>(-32768, v, 32767)); }

// Debian has no jpegli encoder: its choice falls back to the JPEG writer.
int jpegliOrJpeg(int jpegIndex) {
    const int jpegli = knownFormatIndex(KnownJpegli);
    if (jpegli >= 0) return jpegli;
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        std::fprintf(stderr, "Brimsel: the jpegli encoder is not available; JPEG files are written by the JPEG writer.\n");
    return jpegIndex;
}

}  // namespace

void WriteOptions::fillSaveParams(SaveParams* p, int formatIndex, int imageKind, int sourceQuality) const {
    saveParamsInit(p);
    p->flags = 0;
    p->channelOrderCode = 0;
    if (formatIndex != -1) p->formatIndex = int16_t(formatIndex);
    p->compression = 0;
    p->quality = 100;
    p->progressive = 0;

    p->rawHeaderSize = RAWOffset;
    p->rawPlaneMode = int16_t(channelOrder);
    p->rawChannelOrder = int16_t(channelType);
    p->gif87a = GIF87aHeader;
    p->bmpOs2Header = OS2Header;
    p->jpegOptimize = JPEGOptimizeHuffmanTable;
    p->pnmAscii = PPMInAscii;
    p->tiffOneStrip = TIFFOnlyOneStrip;
    p->dpx.inRgb = DPXInRGB;
    if (DPXMsbf) p->dpx.byteOrder = DpxByteOrder::MostSignificantFirst;
    p->keepExif = keepEXIF;
    p->keepIptc = keepIPTC;
    p->keepXmp = keepXMP;
    if (keepICC) p->flags |= kSaveKeepIcc;

    auto is = [formatIndex](int id) { return isKnownFormat(formatIndex, id); };
    if (is(KnownIff)) {
        p->compression = IFFCompress;
    } else if (is(KnownSoft)) {
        p->compression = SOFTCompress;
    } else if (is(KnownSgi)) {
        p->compression = SGICompress;
    } else if (is(KnownBmp)) {
        p->compression = BMPCompress;
    } else if (is(KnownJp2)) {
        p->quality = 0;
        p->compressionRatio = 0;
        p->targetSizeKiB = 0;
        if (JP2KMode == 1) {
            p->quality = clamp16(JP2KQuality);
        } else if (JP2KMode == 2) {
            p->compressionRatio = clamp16(JP2KRatio);
        } else if (JP2KMode == 3) {
            p->targetSizeKiB = clamp16(JP2KFileSize);
        } else {
            p->quality = 100;
        }
    } else if (is(KnownGuetzli)) {
        p->quality = clamp16(JPEGQuality);
    } else if (is(KnownWebp)) {
        p->quality = clamp16(WebPQuality);
        if (WebPMethod == 1) p->targetSizeKiB = clamp16(WebPFileSize);
        if (WebPMethod == 2) p->quality = -1;  // lossless
        p->webp.method = clamp16(WebPCompress);
        p->webp.filterStrength = clamp16(WebPStrength);
        p->webp.filterSharpness = clamp16(WebPSharpness);
        p->webp.preset = WebpPresetChoice(clamp16(WebPPreset));
        p->webp.sharpYuv = WebPSharpYuv ? 1 : 0;
    } else if (is(KnownJxr)) {
        p->quality = clamp16(JpegXRQuality);
        p->jpegXr.colorFormat = JxrColorFormat(uint8_t(JpegXRColorFormat));
        p->jpegXr.overlap = JxrOverlap(uint8_t(JpegXRFilter));
    } else if (is(KnownJpegXl)) {
        p->quality = JpegXLLossless ? 100 : clamp16(JpegXLQuality);
        p->jpegXlEffort = clamp16(JpegXLEffort);
    } else if (is(KnownHeic)) {
        p->quality = clamp16(HeicQuality);
    } else if (is(KnownAvif)) {
        p->quality = clamp16(AvifQuality);
        p->heif.chroma = ChromaSubsampling(clamp16(AvifFormat));
        p->heif.speed = clamp16(AvifSpeed);
    } else if (is(KnownJpeg) || is(KnownJpegli)) {
        if (useJPEGli) p->formatIndex = int16_t(jpegliOrJpeg(formatIndex));
        p->quality = clamp16(useOriginalJPEGQuality && sourceQuality > 5 ? sourceQuality : JPEGQuality);
        p->progressive = JPEGProgressive;
        p->jpegSubsampling = clamp16(JPEGSubSampling);
        p->smoothing = clamp16(JPEGSmoothFactor);
        p->jpegDct = clamp16(JPEGDCTMethod);
        p->jpegliSwitch = useXYB;
    } else if (is(KnownGif)) {
        p->progressive = GIFInterlaced;
    } else if (is(KnownPcx)) {
        p->compression = PCXCompress;
    } else if (is(KnownPdf)) {
        if (imageKind == 1) {
            p->compression = clamp16(PDFBinaryCompress);
        } else {
            const int32_t c = imageKind == 2 ? PDFGreyscaleCompress : PDFColorCompress;
            p->compression = clamp16(c != 0 ? c + 1 : 0);
        }
        p->quality = clamp16(PDFJpegQuality);
    } else if (is(KnownPng)) {
        p->pngLevel = clamp16(PNGCompressionLevel);
        p->progressive = PNGInterlaced;
        p->pngFilter = clamp16(PNGFilter);
    } else if (is(KnownTga)) {
        p->compression = TGACompress;
        p->targaOption = TGABottomUp;
    } else if (is(KnownTiff)) {
        p->compression = clamp16(imageKind == 1 ? (TIFFBinaryCompress >= 3 ? TIFFBinaryCompress + 1 : TIFFBinaryCompress)
                                                : TIFFCompress);
        p->quality = clamp16(TIFFQuality);
    } else if (is(KnownIwc) || is(KnownWic)) {
        p->quality = clamp16(wicQuality);
    } else if (is(KnownWlm)) {
        p->quality = clamp16(wlmQuality);
    } else if (is(KnownEcw)) {
        p->compressionRatio = clamp16(ecwRatio);
    } else if (is(KnownWmp)) {
        p->quality = clamp16(wmpQuality);
    } else if (is(KnownFpx)) {
        p->quality = clamp16(fpxQuality);
    }
}

void WriteOptions::toSaveParams(SaveRequest* request, int formatIndex, int imageKind, int sourceQuality) const {
    fillSaveParams(&request->params, formatIndex, imageKind, sourceQuality);
    request->keepOriginalDate = keepOriginalDate;
    request->rebuildThumbnail = JPEGRebuildThumb;
}

void defaultSaveParams(SaveRequest* request) {
    fillSaveRequest(defaultFormatOptions(), request, -1, -1, 0);
    request->keepOriginalDate = false;
    request->rebuildThumbnail = false;
}

void fillSaveRequest(const FormatOptions& options, SaveRequest* request, int formatIndex, int imageKind,
                     int sourceQuality) {
    options.write.toSaveParams(request, formatIndex, imageKind, sourceQuality);
    // A profile the output does not keep is converted as a load would convert it.
    request->profile.manage = options.read.useICCProfile;
    request->profile.intent = qBound(0, int(options.read.ICCIntent), 3);
    request->profile.blackPoint = options.read.ICCBPC;
}
