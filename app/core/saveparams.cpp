/*
 * Turns the user's format options into the parameters of one save. fillSaveRequest goes through
 * toSaveParams to fillSaveParams, which resets the parameters and then walks a table whose rows
 * pair a function computing a value with one storing it in a field. Values travel between the two
 * as int64_t, so one form of row serves every type of option and field. Rows for particular
 * formats are chosen through knownFormatIndex, so they apply only once initImageLibrary has run.
 */
#include "app/core/formatoptions.h"
#include "app/core/imagesave.h"
#include "app/core/knownformats.h"

#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <type_traits>

namespace {

// Holds a value at the limits instead of letting it wrap: 40000 becomes 32767, where a plain cast
// would give -25536.
int16_t clamp16(int64_t v) { return int16_t(qBound<int64_t>(-32768, v, 32767)); }

// Debian has no jpegli encoder: its choice falls back to the JPEG writer.
int jpegliOrJpeg(int jpegIndex) {
    const int jpegli = knownFormatIndex(KnownJpegli);
    if (jpegli >= 0) return jpegli;
    static std::atomic<bool> told{false};
    // exchange returns false to the first caller only, so the message appears once per process
    // even when several threads save at the same time.
    if (!told.exchange(true))
        std::fprintf(stderr, "Brimsel: the jpegli encoder is not available; JPEG files are written by the JPEG writer.\n");
    return jpegIndex;
}

// What a save adds to the options: the output format, the picture's kind
// (1 black and white, 2 grey, else colour) and the source's JPEG quality.
struct SaveInput {
    // -1 when no format is chosen; the rows for particular formats are then skipped.
    int formatIndex;
    int imageKind;
    // Taken over by jpegQuality only when above 5; 0 serves where no source quality is known.
    int sourceQuality;
};

// ---- the value side of a row: an option as it stands, or derived from several

template <auto Member>
int64_t option(const WriteOptions& o, const SaveInput&) {
    // The member is a template argument, so each option yields a plain function whose address fits
    // SaveRow::value. A bool arrives as 0 or 1.
    return int64_t(o.*Member);
}

// The raw writer's codes are cut to 16 bits rather than held to the range.
template <auto Member>
int64_t option16(const WriteOptions& o, const SaveInput&) {
    // 65535 becomes -1 here, where clamp16 would make it 32767. The result already fits 16 bits,
    // so a later clamp leaves it alone.
    return int16_t(o.*Member);
}

// The row stores this as the whole flags field, replacing what was there. A second flag would have
// to be combined here, not given a row of its own.
int64_t keepIccFlag(const WriteOptions& o, const SaveInput&) { return o.keepICC ? int64_t(kSaveKeepIcc) : 0; }

int64_t dpxByteOrder(const WriteOptions& o, const SaveInput&) {
    return int64_t(o.DPXMsbf ? DpxByteOrder::MostSignificantFirst : DpxByteOrder::LeastSignificantFirst);
}

// JPEG 2000 modes: 1 quality, 2 compression ratio, 3 target size, else lossless.
int64_t jp2Quality(const WriteOptions& o, const SaveInput&) {
    // The three JPEG 2000 functions must agree on the mode, so that only one goal is set: mode 2
    // gives quality 0, the ratio and target 0, while lossless gives quality 100 with ratio and
    // target both 0.
    return o.JP2KMode == 1 ? o.JP2KQuality : o.JP2KMode == 2 || o.JP2KMode == 3 ? 0 : 100;
}
int64_t jp2Ratio(const WriteOptions& o, const SaveInput&) { return o.JP2KMode == 2 ? o.JP2KRatio : 0; }
int64_t jp2TargetKiB(const WriteOptions& o, const SaveInput&) { return o.JP2KMode == 3 ? int64_t(o.JP2KFileSize) : 0; }

// WebP methods: 0 quality, 1 target size, 2 lossless (quality -1).
int64_t webpQuality(const WriteOptions& o, const SaveInput&) { return o.WebPMethod == 2 ? -1 : o.WebPQuality; }
// Unlike the JPEG 2000 target mode, method 1 sends the quality along with the target size.
int64_t webpTargetKiB(const WriteOptions& o, const SaveInput&) {
    return o.WebPMethod == 1 ? int64_t(o.WebPFileSize) : 0;
}

// Lossless has no field of its own here: it is expressed as quality 100, so choosing that quality
// by hand gives the same value.
int64_t jpegXlQuality(const WriteOptions& o, const SaveInput&) { return o.JpegXLLossless ? 100 : o.JpegXLQuality; }

// Its row overwrites the format index that fillSaveParams set at the start, which is how a JPEG
// save is redirected to the other encoder. Without that encoder the requested index stays.
int64_t jpegWriter(const WriteOptions& o, const SaveInput& in) {
    return o.useJPEGli ? jpegliOrJpeg(in.formatIndex) : in.formatIndex;
}
// With the switch on, a source quality of 85 is reused as 85, while one of 5 or less falls back to
// the user's JPEGQuality.
int64_t jpegQuality(const WriteOptions& o, const SaveInput& in) {
    return o.useOriginalJPEGQuality && in.sourceQuality > 5 ? in.sourceQuality : o.JPEGQuality;
}

// PDF: the grey and colour choices count from 1 past the binary ones' "none".
int64_t pdfCompression(const WriteOptions& o, const SaveInput& in) {
    if (in.imageKind == 1) return o.PDFBinaryCompress;
    // Every kind other than 1 and 2 counts as colour, including the -1 that defaultSaveParams
    // passes. A choice of 1 then becomes 2, while 0 stays 0 and still means none.
    const int64_t c = in.imageKind == 2 ? o.PDFGreyscaleCompress : o.PDFColorCompress;
    return c != 0 ? c + 1 : 0;
}

// TIFF: the binary list has no JPEG entry, so its later choices sit one lower.
int64_t tiffCompression(const WriteOptions& o, const SaveInput& in) {
    if (in.imageKind != 1) return o.TIFFCompress;
    // Binary choice 2 stays 2 and 3 becomes 4, stepping over the place JPEG has in the full list.
    return o.TIFFBinaryCompress >= 3 ? int64_t(o.TIFFBinaryCompress) + 1 : o.TIFFBinaryCompress;
}

// ---- the field side: a SaveParams member, or a member of one of its records

template <typename Field>
void store(Field& field, int64_t v) {
    // An enumeration is stored through its underlying type, so one based on int16_t gets the same
    // clamping as a plain int16_t field.
    if constexpr (std::is_enum_v<Field>) {
        std::underlying_type_t<Field> raw;
        store(raw, v);
        field = Field(raw);
    } else if constexpr (std::is_same_v<Field, int16_t>) {
        field = clamp16(v);
    } else {
        // Only 16-bit signed fields are clamped; others take a plain conversion, in which a bool
        // becomes true for any value but 0.
        field = Field(v);
    }
}

template <auto Member>
void to(SaveParams& p, int64_t v) {
    store(p.*Member, v);
}

// For a field inside a nested record: the first argument names the record in SaveParams, the
// second the member within it. The number of arguments selects between the two forms.
template <auto Record, auto Member>
void to(SaveParams& p, int64_t v) {
    store((p.*Record).*Member, v);
}

// ---- the table

using FormatSet = uint64_t;
constexpr FormatSet kEveryFormat = ~FormatSet(0);
// The 1 is widened before the shift, because a 32-bit int has no room for ids from 32 up.
constexpr FormatSet of(KnownFormat id) { return FormatSet(1) << id; }
constexpr FormatSet of(KnownFormat a, KnownFormat b) { return of(a) | of(b); }
// A shift by 64 or more is undefined, so more formats than that need a wider set type first.
static_assert(KnownFormatCount <= 64, "a FormatSet holds every known format");

// Both functions are plain pointers without state: whatever a value depends on has to come in
// through WriteOptions or SaveInput.
struct SaveRow {
    FormatSet formats;
    int64_t (*value)(const WriteOptions&, const SaveInput&);
    void (*put)(SaveParams&, int64_t);
};

// One row per option a writer reads: the formats whose saves carry it, where
// it comes from and which SaveParams field takes it. Fields no row names keep
// saveParamsInit's values.
const SaveRow kSaveRows[] = {
    {kEveryFormat, option<&WriteOptions::RAWOffset>, to<&SaveParams::rawHeaderSize>},
    {kEveryFormat, option16<&WriteOptions::channelOrder>, to<&SaveParams::rawPlaneMode>},
    {kEveryFormat, option16<&WriteOptions::channelType>, to<&SaveParams::rawChannelOrder>},
    {kEveryFormat, option<&WriteOptions::GIF87aHeader>, to<&SaveParams::gif87a>},
    {kEveryFormat, option<&WriteOptions::OS2Header>, to<&SaveParams::bmpOs2Header>},
    {kEveryFormat, option<&WriteOptions::HP49Header>, to<&SaveParams::grobHp49Header>},
    {kEveryFormat, option<&WriteOptions::JPEGOptimizeHuffmanTable>, to<&SaveParams::jpegOptimize>},
    {kEveryFormat, option<&WriteOptions::PPMInAscii>, to<&SaveParams::pnmAscii>},
    {kEveryFormat, option<&WriteOptions::TIFFOnlyOneStrip>, to<&SaveParams::tiffOneStrip>},
    {kEveryFormat, option<&WriteOptions::DPXInRGB>, to<&SaveParams::dpx, &DpxWriteOptions::inRgb>},
    {kEveryFormat, dpxByteOrder, to<&SaveParams::dpx, &DpxWriteOptions::byteOrder>},
    {kEveryFormat, option<&WriteOptions::keepEXIF>, to<&SaveParams::keepExif>},
    {kEveryFormat, option<&WriteOptions::keepIPTC>, to<&SaveParams::keepIptc>},
    {kEveryFormat, option<&WriteOptions::keepXMP>, to<&SaveParams::keepXmp>},
    {kEveryFormat, keepIccFlag, to<&SaveParams::flags>},

    {of(KnownIff), option<&WriteOptions::IFFCompress>, to<&SaveParams::compression>},
    {of(KnownSoft), option<&WriteOptions::SOFTCompress>, to<&SaveParams::compression>},
    {of(KnownSgi), option<&WriteOptions::SGICompress>, to<&SaveParams::compression>},
    {of(KnownBmp), option<&WriteOptions::BMPCompress>, to<&SaveParams::compression>},
    {of(KnownPcx), option<&WriteOptions::PCXCompress>, to<&SaveParams::compression>},
    {of(KnownTga), option<&WriteOptions::TGACompress>, to<&SaveParams::compression>},
    {of(KnownTga), option<&WriteOptions::TGABottomUp>, to<&SaveParams::targaOption>},
    {of(KnownGif), option<&WriteOptions::GIFInterlaced>, to<&SaveParams::progressive>},
    {of(KnownPng), option<&WriteOptions::PNGCompressionLevel>, to<&SaveParams::pngLevel>},
    {of(KnownPng), option<&WriteOptions::PNGInterlaced>, to<&SaveParams::progressive>},
    {of(KnownPng), option<&WriteOptions::PNGFilter>, to<&SaveParams::pngFilter>},
    {of(KnownTiff), tiffCompression, to<&SaveParams::compression>},
    {of(KnownTiff), option<&WriteOptions::TIFFQuality>, to<&SaveParams::quality>},
    {of(KnownPdf), pdfCompression, to<&SaveParams::compression>},
    {of(KnownPdf), option<&WriteOptions::PDFJpegQuality>, to<&SaveParams::quality>},

    {of(KnownJpeg, KnownJpegli), jpegWriter, to<&SaveParams::formatIndex>},
    {of(KnownJpeg, KnownJpegli), jpegQuality, to<&SaveParams::quality>},
    {of(KnownJpeg, KnownJpegli), option<&WriteOptions::JPEGProgressive>, to<&SaveParams::progressive>},
    {of(KnownJpeg, KnownJpegli), option<&WriteOptions::JPEGSubSampling>, to<&SaveParams::jpegSubsampling>},
    {of(KnownJpeg, KnownJpegli), option<&WriteOptions::JPEGSmoothFactor>, to<&SaveParams::smoothing>},
    {of(KnownJpeg, KnownJpegli), option<&WriteOptions::JPEGDCTMethod>, to<&SaveParams::jpegDct>},
    {of(KnownJpeg, KnownJpegli), option<&WriteOptions::useXYB>, to<&SaveParams::jpegliSwitch>},
    {of(KnownGuetzli), option<&WriteOptions::JPEGQuality>, to<&SaveParams::quality>},

    {of(KnownJp2), jp2Quality, to<&SaveParams::quality>},
    {of(KnownJp2), jp2Ratio, to<&SaveParams::compressionRatio>},
    {of(KnownJp2), jp2TargetKiB, to<&SaveParams::targetSizeKiB>},

    {of(KnownWebp), webpQuality, to<&SaveParams::quality>},
    {of(KnownWebp), webpTargetKiB, to<&SaveParams::targetSizeKiB>},
    {of(KnownWebp), option<&WriteOptions::WebPCompress>, to<&SaveParams::webp, &WebpWriteOptions::method>},
    {of(KnownWebp), option<&WriteOptions::WebPStrength>, to<&SaveParams::webp, &WebpWriteOptions::filterStrength>},
    {of(KnownWebp), option<&WriteOptions::WebPSharpness>, to<&SaveParams::webp, &WebpWriteOptions::filterSharpness>},
    {of(KnownWebp), option<&WriteOptions::WebPPreset>, to<&SaveParams::webp, &WebpWriteOptions::preset>},
    {of(KnownWebp), option<&WriteOptions::WebPSharpYuv>, to<&SaveParams::webp, &WebpWriteOptions::sharpYuv>},

    {of(KnownJxr), option<&WriteOptions::JpegXRQuality>, to<&SaveParams::quality>},
    {of(KnownJxr), option<&WriteOptions::JpegXRColorFormat>, to<&SaveParams::jpegXr, &JpegXrWriteOptions::colorFormat>},
    {of(KnownJxr), option<&WriteOptions::JpegXRFilter>, to<&SaveParams::jpegXr, &JpegXrWriteOptions::overlap>},
    {of(KnownJpegXl), jpegXlQuality, to<&SaveParams::quality>},
    {of(KnownJpegXl), option<&WriteOptions::JpegXLEffort>, to<&SaveParams::jpegXlEffort>},
    {of(KnownHeic), option<&WriteOptions::HeicQuality>, to<&SaveParams::quality>},
    {of(KnownAvif), option<&WriteOptions::AvifQuality>, to<&SaveParams::quality>},
    {of(KnownAvif), option<&WriteOptions::AvifFormat>, to<&SaveParams::heif, &HeifWriteOptions::chroma>},
    {of(KnownAvif), option<&WriteOptions::AvifSpeed>, to<&SaveParams::heif, &HeifWriteOptions::speed>},

    {of(KnownIwc, KnownWic), option<&WriteOptions::wicQuality>, to<&SaveParams::quality>},
    {of(KnownWlm), option<&WriteOptions::wlmQuality>, to<&SaveParams::quality>},
    {of(KnownEcw), option<&WriteOptions::ecwRatio>, to<&SaveParams::compressionRatio>},
    {of(KnownWmp), option<&WriteOptions::wmpQuality>, to<&SaveParams::quality>},
    {of(KnownFpx), option<&WriteOptions::fpxQuality>, to<&SaveParams::quality>},
};

// The known format the index stands for, as a set of one (none for others).
FormatSet knownFormatOf(int formatIndex) {
    // A format the library lacks has index -1, which isKnownFormat rejects, so an index of -1 ends
    // in the empty set rather than matching an absent format.
    for (int id = 0; id < KnownFormatCount; ++id)
        if (isKnownFormat(formatIndex, id)) return of(KnownFormat(id));
    return 0;
}

}  // namespace

void WriteOptions::fillSaveParams(SaveParams* p, int formatIndex, int imageKind, int sourceQuality) const {
    // Comes first because the rows write only some of the fields; without it, values from an
    // earlier use of the same block would remain.
    saveParamsInit(p);
    if (formatIndex != -1) p->formatIndex = int16_t(formatIndex);
    const SaveInput in{formatIndex, imageKind, sourceQuality};
    const FormatSet format = knownFormatOf(formatIndex);
    // The comparison with kEveryFormat is needed for a format that is not known: its set is 0, so
    // the mask test alone would skip even the general rows. Rows run in table order, so of two
    // rows for the same format and field the later one would win.
    for (const SaveRow& row : kSaveRows)
        if (row.formats == kEveryFormat || (row.formats & format)) row.put(*p, row.value(*this, in));
}

// The date and thumbnail choices belong to the request rather than to its params, so no table row
// can carry them and they are copied here.
void WriteOptions::toSaveParams(SaveRequest* request, int formatIndex, int imageKind, int sourceQuality) const {
    fillSaveParams(&request->params, formatIndex, imageKind, sourceQuality);
    request->keepOriginalDate = keepOriginalDate;
    request->rebuildThumbnail = JPEGRebuildThumb;
}

void defaultSaveParams(SaveRequest* request) {
    // With format -1 only the general rows apply, and the format index stays as saveParamsInit
    // left it.
    fillSaveRequest(defaultFormatOptions(), request, -1, -1, 0);
    // These two must follow the call above, which sets them from the default options.
    request->keepOriginalDate = false;
    request->rebuildThumbnail = false;
}

void fillSaveRequest(const FormatOptions& options, SaveRequest* request, int formatIndex, int imageKind,
                     int sourceQuality) {
    // Fills the params and the two switches from the write options; the profile settings below
    // come from the read options instead.
    options.write.toSaveParams(request, formatIndex, imageKind, sourceQuality);
    // A profile the output does not keep is converted as a load would convert it.
    request->profile.manage = options.read.useICCProfile;
    // Held to 0 to 3, the range of the four ICC rendering intents: a stored 7 becomes 3 and -1
    // becomes 0.
    request->profile.intent = qBound(0, int(options.read.ICCIntent), 3);
    request->profile.blackPoint = options.read.ICCBPC;
}
