#include "app/core/settings/formatoptions.h"
#include "app/core/io/imagesave.h"
#include "app/core/settings/knownformats.h"
#include "app/core/settings/writeoptionlist.h"

#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <type_traits>
#include <vector>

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

// What a save adds to the options: the output format, the picture's kind
// (1 black and white, 2 grey, else colour) and the source's JPEG quality.
struct SaveInput {
    int formatIndex;
    int imageKind;
    int sourceQuality;
};

// ---- how a line makes the value a field takes: from the option as it
// stands (own), or from several options

int64_t asIs(const WriteOptions&, const SaveInput&, int64_t own) { return own; }

// The raw writer's codes are cut to 16 bits rather than held to the range.
int64_t cut16(const WriteOptions&, const SaveInput&, int64_t own) { return int16_t(own); }

int64_t keepIccFlag(const WriteOptions&, const SaveInput&, int64_t keep) { return keep ? int64_t(kSaveKeepIcc) : 0; }

int64_t dpxByteOrder(const WriteOptions&, const SaveInput&, int64_t msbf) {
    return int64_t(msbf ? DpxByteOrder::MostSignificantFirst : DpxByteOrder::LeastSignificantFirst);
}

// JPEG 2000 modes: 1 quality, 2 compression ratio, 3 target size, else lossless.
int64_t jp2Quality(const WriteOptions& o, const SaveInput&, int64_t quality) {
    return o.JP2KMode == 1 ? quality : o.JP2KMode == 2 || o.JP2KMode == 3 ? 0 : 100;
}
int64_t jp2Ratio(const WriteOptions& o, const SaveInput&, int64_t ratio) { return o.JP2KMode == 2 ? ratio : 0; }
int64_t jp2TargetKiB(const WriteOptions& o, const SaveInput&, int64_t kib) { return o.JP2KMode == 3 ? kib : 0; }

// WebP methods: 0 quality, 1 target size, 2 lossless (quality -1).
int64_t webpQuality(const WriteOptions& o, const SaveInput&, int64_t quality) { return o.WebPMethod == 2 ? -1 : quality; }
int64_t webpTargetKiB(const WriteOptions& o, const SaveInput&, int64_t kib) { return o.WebPMethod == 1 ? kib : 0; }

int64_t jpegXlQuality(const WriteOptions& o, const SaveInput&, int64_t quality) {
    return o.JpegXLLossless ? 100 : quality;
}

int64_t jpegWriter(const WriteOptions&, const SaveInput& in, int64_t useJpegli) {
    return useJpegli ? jpegliOrJpeg(in.formatIndex) : in.formatIndex;
}
int64_t jpegQuality(const WriteOptions& o, const SaveInput& in, int64_t quality) {
    return o.useOriginalJPEGQuality && in.sourceQuality > 5 ? in.sourceQuality : quality;
}

// PDF: the grey and colour choices count from 1 past the binary ones' "none".
int64_t pdfCompression(const WriteOptions& o, const SaveInput& in, int64_t colour) {
    if (in.imageKind == 1) return o.PDFBinaryCompress;
    const int64_t c = in.imageKind == 2 ? o.PDFGreyscaleCompress : colour;
    return c != 0 ? c + 1 : 0;
}

// TIFF: the binary list has no JPEG entry, so its later choices sit one lower.
int64_t tiffCompression(const WriteOptions& o, const SaveInput& in, int64_t colour) {
    if (in.imageKind != 1) return colour;
    return o.TIFFBinaryCompress >= 3 ? int64_t(o.TIFFBinaryCompress) + 1 : o.TIFFBinaryCompress;
}

// ---- the field side: a SaveParams member, or a member of one of its records

template <typename Field>
void store(Field& field, int64_t v) {
    if constexpr (std::is_enum_v<Field>) {
        std::underlying_type_t<Field> raw;
        store(raw, v);
        field = Field(raw);
    } else if constexpr (std::is_same_v<Field, int16_t>) {
        field = clamp16(v);
    } else {
        field = Field(v);
    }
}

// ---- the save steps, one per SAVE of a line; fields no line names keep
// saveParamsInit's values.

template <auto Member>
int64_t optionValue(const WriteOptions& o) {
    return int64_t(o.*Member);
}

struct SaveRow {
    KnownFormatSet formats;
    int64_t (*own)(const WriteOptions&);
    int64_t (*value)(const WriteOptions&, const SaveInput&, int64_t own);
    void (*put)(SaveParams&, int64_t);
};

const std::vector<SaveRow>& saveRows() {
    static const std::vector<SaveRow> rows = [] {
        std::vector<SaveRow> out;
        int64_t (*option)(const WriteOptions&) = nullptr;
#define SAVE(how, field, ...) \
    out.push_back({knownFormatSet({__VA_ARGS__}), option, how, [](SaveParams& p, int64_t v) { store(p.field, v); }});
#define NO_SAVE
#define WRITE_OPTION(type, name, fresh, keyed, preset, saves, ...) \
    option = optionValue<&WriteOptions::name>;                             \
    saves
#include "app/core/settings/writeoptionlist.inc"
#undef WRITE_OPTION
#undef NO_SAVE
#undef SAVE
        return out;
    }();
    return rows;
}

}  // namespace

void WriteOptions::fillSaveParams(SaveParams* p, int formatIndex, int imageKind, int sourceQuality) const {
    saveParamsInit(p);
    if (formatIndex != -1) p->formatIndex = int16_t(formatIndex);
    const SaveInput in{formatIndex, imageKind, sourceQuality};
    const KnownFormatSet format = knownFormatSetOf(formatIndex);
    for (const SaveRow& row : saveRows())
        if (knownFormatSetHas(row.formats, format)) row.put(*p, row.value(*this, in, row.own(*this)));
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
