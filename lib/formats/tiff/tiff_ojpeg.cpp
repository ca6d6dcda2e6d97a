// Old-style JPEG TIFF files come in three common forms: an interchange
// stream that is a whole JPEG file; an interchange stream that stops after
// its tables and frame header, with the scan data in the strips; and no
// interchange stream at all, the tables sitting in tags of their own. The
// last two are put together in memory as one baseline stream (strips joined
// by restart markers when the file gives a restart interval) for the
// library's JPEG reader.
#include "lib/formats/tiff/tiff_ojpeg.h"
#include "lib/formats/tiff/tiff_strips.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/stream_io.h"
#include "lib/formats/jpeg/jpeg.h"

namespace {

constexpr const char* kFormatText = "TIFF (jpeg)";

ImageResult refuse(ReadContext* ctx, ImageFailure cause, const char* why) {
    char message[160];
    std::snprintf(message, sizeof message, "TIFF : old-style JPEG %s !", why);
    return readerFail(ctx, kImageCorrupt, cause, message);
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void putMarker(std::vector<uint8_t>& out, uint8_t marker, uint32_t length) {
    out.push_back(0xFF);
    out.push_back(marker);
    put16(out, length);
}

// What the frame of the stream says, from an interchange stream's header
// or from the tags.
struct Frame {
    int32_t width = 0, height = 0;
    int components = 0;
    uint8_t ids[4] = {}, sampling[4] = {}, quant[4] = {};  // sampling: horizontal << 4 | vertical
    bool dcDefined[4] = {}, acDefined[4] = {};
    uint32_t restart = 0;
    bool hasRestart = false;
    bool hasScanHeader = false;
    size_t scanHeaderStart = 0, scanHeaderEnd = 0;  // where the interchange stream's scan header lies
};

// Where the spectral selection end of the scan header at `at` lies, when
// the header is whole and codes a sequential scan that ends it at 0: some
// writers leave it so, and a sequential scan always runs to coefficient 63.
// 0 when there is nothing to mend.
size_t spectralEndToMend(const uint8_t* p, size_t size, size_t at, size_t end) {
    if (end > size || at + 5 > end) return 0;
    const size_t components = p[at + 4];
    const size_t se = at + 5 + 2 * components + 1;
    if (se + 2 > end) return 0;
    return p[se - 1] == 0 && p[se] == 0 ? se : 0;
}

// Walks the markers of an interchange stream up to its scan header, end
// mark or the first byte that is no marker; *kept is the length of what
// forms the stream's header (without an end mark).
bool parseInterchange(const std::vector<uint8_t>& b, Frame* f, size_t* kept) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t at = 2;
    *kept = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        while (at + 1 < b.size() && b[at + 1] == 0xFF) ++at;  // fill bytes
        if (at + 4 > b.size()) break;
        const uint8_t m = b[at + 1];
        if (m == 0xD9) break;
        const size_t length = be16(&b[at + 2]);
        if (length < 2 || at + 2 + length > b.size()) break;
        const uint8_t* p = &b[at + 4];
        const size_t n = length - 2;
        if ((m == 0xC0 || m == 0xC1) && n >= 6) {
            f->height = int32_t(be16(p + 1));
            f->width = int32_t(be16(p + 3));
            f->components = p[5];
            if (f->components < 1 || f->components > 4 || n < 6 + size_t(f->components) * 3) return false;
            for (int c = 0; c < f->components; ++c) {
                f->ids[c] = p[6 + 3 * c];
                f->sampling[c] = p[7 + 3 * c];
                f->quant[c] = p[8 + 3 * c];
            }
        } else if (m >= 0xC2 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            return false;  // progressive, lossless and arithmetic frames
        } else if (m == 0xC4) {
            for (size_t q = 0; q + 17 <= n;) {
                const uint8_t cls = p[q] >> 4, id = p[q] & 15;
                size_t values = 0;
                for (int i = 1; i <= 16; ++i) values += p[q + i];
                if (id < 4) (cls ? f->acDefined : f->dcDefined)[id] = true;
                q += 17 + values;
            }
        } else if (m == 0xDD && n >= 2) {
            f->restart = be16(p);
            f->hasRestart = true;
        }
        if (m == 0xDA) f->scanHeaderStart = at;
        at += 2 + length;
        *kept = at;
        if (m == 0xDA) {
            f->hasScanHeader = true;
            f->scanHeaderEnd = at;
            break;
        }
    }
    return f->components > 0;
}

// The strips' offsets and byte counts; counts that are missing run to the
// next strip or the end of the file, counts past the end are cut there and
// *cutAt is the first strip the file's end took bytes from (else the count).
bool readStrips(FileStream* s, const TiffDirectory* d, std::vector<uint32_t>* offsets, std::vector<uint32_t>* counts,
                size_t* cutAt) {
    const int32_t n = d->stripCount > 0 ? d->stripCount : 1;
    if (int64_t(n) * 2 > s->size) return false;
    auto read = [&](uint32_t where, int16_t type, std::vector<uint32_t>* out) {
        out->assign(size_t(n), 0);
        if (n == 1) {
            (*out)[0] = where;
            return true;
        }
        return tiffReadArray(s, d, where, type, n, out->data(), false) == kImageOk;
    };
    if (!read(d->stripOffsets, d->stripOffsetsType, offsets)) return false;
    if (d->stripByteCounts >= 0) {
        if (!read(uint32_t(d->stripByteCounts), d->byteCountsType, counts)) return false;
    } else {
        counts->assign(size_t(n), 0);
        for (int32_t i = 0; i < n; ++i) {
            const int64_t end = i + 1 < n && (*offsets)[size_t(i) + 1] > (*offsets)[size_t(i)] ? (*offsets)[size_t(i) + 1] : s->size;
            (*counts)[size_t(i)] = uint32_t(end > (*offsets)[size_t(i)] ? end - (*offsets)[size_t(i)] : 0);
        }
    }
    *cutAt = size_t(n);
    for (int32_t i = n - 1; i >= 0; --i) {
        uint32_t& count = (*counts)[size_t(i)];
        const int64_t at = (*offsets)[size_t(i)];
        if (at >= s->size || at + int64_t(count) > s->size) {
            count = at >= s->size ? 0 : uint32_t(s->size - at);
            *cutAt = size_t(i);
        }
    }
    return true;
}

// The frame of a stream without interchange header, built from the tags:
// quantisation and Huffman tables per component, the sampling of YCbCr.
ImageResult buildFromTags(FileStream* s, ReadContext* ctx, const TiffDirectory* d, const TiffOldJpegTags* t,
                          Frame* f, std::vector<uint8_t>* out) {
    if (t->proc != 0 && t->proc != 1) return refuse(ctx, kFailUnsupported, "other than baseline is not read");
    const int comps = d->samplesPerPixel;
    if (comps != 1 && comps != 3) return refuse(ctx, kFailUnsupported, "with this many components is not read");
    if (t->quantCount < comps || t->dcCount < comps || t->acCount < comps)
        return refuse(ctx, kFailBadHeader, "tables are missing");
    int h = 1, v = 1;
    if (comps == 3 && d->photometric == 6) {
        h = t->subsamplingTagged ? d->ycbcrSubsampling[0] : 2;
        v = t->subsamplingTagged ? d->ycbcrSubsampling[1] : 2;
        if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4))
            return refuse(ctx, kFailBadHeader, "subsampling is not one of 1, 2 and 4");
    }
    f->width = d->width;
    f->height = d->height;
    f->components = comps;
    out->assign({0xFF, 0xD8});
    for (int c = 0; c < comps; ++c) {
        uint8_t q[64];
        if (!embeddedReadAt(s, t->quantTables[c], q, sizeof q))
            return refuse(ctx, kFailTruncated, "quant table lies outside the file");
        putMarker(*out, 0xDB, 2 + 1 + 64);
        out->push_back(uint8_t(c));
        out->insert(out->end(), q, q + 64);
    }
    for (int cls = 0; cls < 2; ++cls)
        for (int c = 0; c < comps; ++c) {
            uint8_t counts[16];
            const uint32_t at = (cls ? t->acTables : t->dcTables)[c];
            if (!embeddedReadAt(s, at, counts, sizeof counts))
                return refuse(ctx, kFailTruncated, "Huffman table lies outside the file");
            size_t values = 0;
            for (uint8_t k : counts) values += k;
            uint8_t symbols[256];
            if (values == 0 || values > 256 || !embeddedReadAt(s, int64_t(at) + 16, symbols, values))
                return refuse(ctx, kFailBadData, "Huffman table is damaged");
            putMarker(*out, 0xC4, uint32_t(2 + 1 + 16 + values));
            out->push_back(uint8_t(cls << 4 | c));
            out->insert(out->end(), counts, counts + 16);
            out->insert(out->end(), symbols, symbols + values);
            (cls ? f->acDefined : f->dcDefined)[c] = true;
        }
    putMarker(*out, 0xC0, uint32_t(2 + 6 + 3 * comps));
    out->push_back(8);
    put16(*out, uint32_t(d->height));
    put16(*out, uint32_t(d->width));
    out->push_back(uint8_t(comps));
    for (int c = 0; c < comps; ++c) {
        f->ids[c] = uint8_t(c + 1);
        f->sampling[c] = c == 0 ? uint8_t(h << 4 | v) : 0x11;
        f->quant[c] = uint8_t(c);
        out->push_back(f->ids[c]);
        out->push_back(f->sampling[c]);
        out->push_back(uint8_t(c));
    }
    return kImageOk;
}

// A scan header over every component of the frame; a component takes the
// Huffman tables of its own number, else the nearest lower ones defined.
int pick(const bool* defined, int c) {
    for (int k = c; k > 0; --k)
        if (defined[k]) return k;
    return 0;
}

void putScanHeader(const Frame& f, std::vector<uint8_t>* out) {
    putMarker(*out, 0xDA, uint32_t(2 + 1 + 2 * f.components + 3));
    out->push_back(uint8_t(f.components));
    for (int c = 0; c < f.components; ++c) {
        out->push_back(f.ids[c]);
        out->push_back(uint8_t(pick(f.dcDefined, c) << 4 | pick(f.acDefined, c)));
    }
    out->push_back(0);
    out->push_back(63);
    out->push_back(0);
}

// Restart markers already in coded data.
int countRestarts(const uint8_t* p, size_t n) {
    int count = 0;
    for (size_t i = 0; i + 1 < n; ++i)
        if (p[i] == 0xFF && p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7) ++count;
    return count;
}

// The JPEG reader turns YCbCr into RGB over the full code range; the file's
// ReferenceBlackWhite says which codes are black and white. The picture is
// taken back to YCbCr, spread over those codes and made RGB with the
// file's luma coefficients.
void applyReferenceBlackWhite(ReadContext* ctx, const TiffDirectory* d, const TiffOldJpegTags* t) {
    BitmapRecord* bm = ctx->bitmap;
    const double* rb = t->refBlackWhite;
    if (!bm || !bm->pixels || bm->bitsPerComponent != 8 || (bm->bytesPerPixel != 3 && bm->bytesPerPixel != 4)) return;
    if (rb[0] == 0 && rb[1] == 255 && rb[2] == 128 && rb[3] == 255 && rb[4] == 128 && rb[5] == 255) return;
    if (rb[1] == rb[0] || rb[3] == rb[2] || rb[5] == rb[4]) return;
    const double lr = d->ycbcrCoefficients[0], lb = d->ycbcrCoefficients[2];
    const double lg = d->ycbcrCoefficients[1] != 0.0f ? d->ycbcrCoefficients[1] : 0.587;
    // Where red, green and blue sit in a pixel.
    const int order = ctx->params.channelOrder;
    int at[3] = {0, 1, 2};
    if (bm->bytesPerPixel == 3 ? order != 0 : (order == 1 || order == 2 || order > 3)) at[0] = 2, at[2] = 0;
    if (bm->bytesPerPixel == 4 && order == 1) at[0] = 3, at[1] = 2, at[2] = 1;
    if (bm->bytesPerPixel == 4 && order == 3) at[0] = 1, at[1] = 2, at[2] = 3;
    auto clamp = [](double v) { return uint8_t(v <= 0.0 ? 0 : v >= 255.0 ? 255 : int(v + 0.5)); };
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += bm->bytesPerPixel) {
            const double r = p[at[0]], g = p[at[1]], b = p[at[2]];
            const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
            const double cb = -0.168735892 * r - 0.331264108 * g + 0.5 * b + 128.0;
            const double cr = 0.5 * r - 0.418687589 * g - 0.081312411 * b + 128.0;
            const double yy = (luma - rb[0]) * 255.0 / (rb[1] - rb[0]);
            const double u = (cb - rb[2]) * 127.0 / (rb[3] - rb[2]);
            const double v = (cr - rb[4]) * 127.0 / (rb[5] - rb[4]);
            p[at[0]] = clamp(yy + v * (2 - 2 * lr));
            p[at[2]] = clamp(yy + u * (2 - 2 * lb));
            p[at[1]] = clamp(yy - lb * (2 - 2 * lb) * u / lg - lr * (2 - 2 * lr) * v / lg);
        }
    }
}

// The assembled stream read by the JPEG reader, its tones then set by the
// file's reference codes.
ImageResult readAssembled(const std::vector<uint8_t>& out, ReadContext* ctx, const TiffDirectory* d,
                          const TiffOldJpegTags* t) {
    const ImageResult r =
        embeddedReadBytes(out, [&](FileStream* m) { return jpegReadImage(m, ctx, kFormatText, 0); });
    if ((r == kImageOk || r == kImageReadError) && t->refBlackWhiteTagged && d->photometric == 6 &&
        d->samplesPerPixel == 3)
        applyReferenceBlackWhite(ctx, d, t);
    return r;
}


// A layout the one-stream assembly cannot join (several tiles, separate
// planes, a whole stream in each strip) is handed to the TIFF reader as a
// JPEG-coded TIFF in memory: each piece becomes a stream of its own, with
// its tables, a frame of the piece's size and its scan header, so the
// tile and plane placing of that reader serves here too.
struct Piece {
    uint32_t offset, count;
};

void put16le(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32le(std::vector<uint8_t>& out, uint32_t v) {
    put16le(out, v & 0xFFFF);
    put16le(out, v >> 16);
}

void set32le(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The segments of a stream's header but its start mark and frame.
std::vector<uint8_t> tablesOf(const std::vector<uint8_t>& header) {
    std::vector<uint8_t> out;
    size_t at = 2;
    while (at + 4 <= header.size() && header[at] == 0xFF) {
        const size_t length = be16(&header[at + 2]);
        if (at + 2 + length > header.size()) break;
        if (header[at + 1] != 0xC0 && header[at + 1] != 0xC1)
            out.insert(out.end(), header.begin() + long(at), header.begin() + long(at + 2 + length));
        at += 2 + length;
    }
    return out;
}

// tables: the stream's header up to its frame (quantisation, Huffman and
// restart segments) without SOI. A piece of `plane` takes the frame of that
// component alone; plane -1 takes every component.
ImageResult readAsPieces(FileStream* s, ReadContext* ctx, const TiffDirectory* d, const TiffOldJpegTags* t,
                         TiffPageReader readTiff,
                         const Frame& f, const std::vector<uint8_t>& tables, const std::vector<uint32_t>& offsets,
                         const std::vector<uint32_t>& counts, size_t cutAt, bool wholeStreams) {
    const bool tiled = d->tileWidth > 0 && d->tileLength > 0;
    const bool planes = d->planarConfig == 2 && f.components > 1;
    const int32_t pieceW = tiled ? d->tileWidth : d->width;
    const int32_t rowsPerStrip = d->rowsPerStrip > 0 && d->rowsPerStrip < d->height ? d->rowsPerStrip : d->height;
    const int32_t pieceH = tiled ? d->tileLength : rowsPerStrip;
    const int64_t across = (int64_t(d->width) + pieceW - 1) / pieceW;
    const int64_t down = (int64_t(d->height) + pieceH - 1) / pieceH;
    const int planeCount = planes ? f.components : 1;
    const int64_t needed = across * down * planeCount;
    if (int64_t(offsets.size()) < needed) {
        char why[120];
        std::snprintf(why, sizeof why, "has %d pieces where the page takes %lld", int(offsets.size()),
                      (long long)needed);
        return refuse(ctx, kFailBadHeader, why);
    }
    // Each piece takes a copy of the tables: tiny pieces by the million would not fit in memory.
    if (needed * int64_t(tables.size() + 64) > 16 * s->size + (int64_t(1) << 24))
        return refuse(ctx, kFailTooLarge, "pieces are too many for the file");
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint32_t> pieceAt(static_cast<size_t>(needed)), pieceSize(static_cast<size_t>(needed));
    for (int64_t i = 0; i < needed; ++i) {
        const size_t k = size_t(i);
        EmbeddedBytes data;
        if (counts[k] && !embeddedCopyRange(s, offsets[k], int64_t(offsets[k]) + counts[k], &data))
            return kImageNoMemory;
        pieceAt[k] = uint32_t(file.size());
        if (wholeStreams) {
            // Each strip's frame must be the page's width and the strip's rows.
            Frame own;
            size_t kept = 0;
            const int32_t rows = int32_t(std::min<int64_t>(rowsPerStrip, d->height - i * rowsPerStrip));
            if (!parseInterchange(data, &own, &kept) || !own.hasScanHeader)
                return refuse(ctx, kFailBadData, "strip holds no stream we read");
            if (own.width != d->width || (own.height != rows && own.height != rowsPerStrip)) {
                char why[120];
                std::snprintf(why, sizeof why, "strip %d is %dx%d, not %dx%d", int(i), int(own.width),
                              int(own.height), int(d->width), int(rows));
                return refuse(ctx, kFailBadData, why);
            }
            file.insert(file.end(), data.begin(), data.end());
        } else {
            const int plane = planes ? int(i / (across * down)) : -1;
            const int comps = plane < 0 ? f.components : 1;
            file.push_back(0xFF);
            file.push_back(0xD8);
            file.insert(file.end(), tables.begin(), tables.end());
            putMarker(file, 0xC0, uint32_t(2 + 6 + 3 * comps));
            file.push_back(8);
            put16(file, uint32_t(pieceH));
            put16(file, uint32_t(pieceW));
            file.push_back(uint8_t(comps));
            for (int c = 0; c < comps; ++c) {
                const int from = plane < 0 ? c : plane;
                file.push_back(f.ids[from]);
                file.push_back(plane < 0 ? f.sampling[c] : uint8_t(0x11));
                file.push_back(f.quant[from]);
            }
            std::vector<uint8_t> scan;
            if (plane < 0) {
                putScanHeader(f, &scan);
            } else {
                // A plane keeps the tables of its component.
                putMarker(scan, 0xDA, 2 + 1 + 2 + 3);
                scan.insert(scan.end(), {1, f.ids[plane], uint8_t(pick(f.dcDefined, plane) << 4 | pick(f.acDefined, plane)),
                                         0, 63, 0});
            }
            file.insert(file.end(), scan.begin(), scan.end());
            file.insert(file.end(), data.begin(), data.end());
            if (k != cutAt) {
                file.push_back(0xFF);
                file.push_back(0xD9);
            }
        }
        pieceSize[k] = uint32_t(file.size()) - pieceAt[k];
        if (k == cutAt) break;
    }
    if (file.size() & 1) file.push_back(0);
    // Arrays of the directory.
    const uint32_t offsetsAt = uint32_t(file.size());
    for (uint32_t v : pieceAt) put32le(file, v);
    const uint32_t countsAt = uint32_t(file.size());
    for (uint32_t v : pieceSize) put32le(file, v);
    const uint32_t bitsAt = uint32_t(file.size());
    for (int c = 0; c < 4; ++c) put16le(file, 8);
    int h = 1, v = 1;
    if (f.components == 3 && !planes) {
        h = f.sampling[0] >> 4;
        v = f.sampling[0] & 15;
    }
    const uint16_t photometric = f.components == 3 && (!planes || d->photometric == 6) ? 6 : f.components == 3 ? 2 : 1;
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<Entry> e = {{256, 4, 1, uint32_t(d->width)},
                            {257, 4, 1, uint32_t(d->height)},
                            {258, 3, uint32_t(f.components), f.components <= 2 ? 8u | (f.components == 2 ? 8u << 16 : 0) : bitsAt},
                            {259, 3, 1, 7},
                            {262, 3, 1, photometric}};
    if (!tiled) e.push_back({273, 4, uint32_t(needed), needed == 1 ? pieceAt[0] : offsetsAt});
    e.push_back({277, 3, 1, uint32_t(f.components)});
    if (!tiled) e.push_back({278, 4, 1, uint32_t(rowsPerStrip)});
    if (!tiled) e.push_back({279, 4, uint32_t(needed), needed == 1 ? pieceSize[0] : countsAt});
    e.push_back({284, 3, 1, planes ? 2u : 1u});
    if (tiled) {
        e.push_back({322, 4, 1, uint32_t(pieceW)});
        e.push_back({323, 4, 1, uint32_t(pieceH)});
        e.push_back({324, 4, uint32_t(needed), needed == 1 ? pieceAt[0] : offsetsAt});
        e.push_back({325, 4, uint32_t(needed), needed == 1 ? pieceSize[0] : countsAt});
    }
    if (photometric == 6) e.push_back({530, 3, 2, uint32_t(h) | uint32_t(v) << 16});
    set32le(file, 4, uint32_t(file.size()));
    put16le(file, uint32_t(e.size()));
    for (const Entry& x : e) {
        put16le(file, x.tag);
        put16le(file, x.type);
        put32le(file, x.count);
        put32le(file, x.value);
    }
    put32le(file, 0);
    // The copy is a file of one page, whichever page this directory is.
    const int32_t page = ctx->params.page, pages = ctx->imageCount;
    ctx->params.page = 0;
    ImageResult r = embeddedReadBytes(file, [&](FileStream* m) { return readTiff(m, ctx, kFormatText); });
    ctx->params.page = page;
    ctx->imageCount = pages;
    if ((r == kImageOk || r == kImageReadError) && t->refBlackWhiteTagged && photometric == 6)
        applyReferenceBlackWhite(ctx, d, t);
    if (cutAt < offsets.size() && r == kImageOk) {
        readerSetTruncated(ctx, "TIFF");
        r = kImageReadError;
    }
    return r;
}

}  // namespace

ImageResult tiffReadOldJpeg(FileStream* s, ReadContext* ctx, const TiffDirectory* d, const TiffOldJpegTags* t,
                            TiffPageReader readTiff) {
    const bool tiled = d->tileWidth > 0 || d->tileLength > 0;
    const bool planes = d->planarConfig == 2 && d->samplesPerPixel > 1;
    if (tiled && (d->tileWidth <= 0 || d->tileLength <= 0)) return refuse(ctx, kFailBadHeader, "tile size is missing");
    // Pieces the one-stream assembly cannot join go through a JPEG-coded copy.
    const bool pieces = planes || (tiled && (d->stripCount > 1 || d->tileWidth < d->width || d->tileLength < d->height));
    if (!tiled && !planes && d->stripCount > 1) {
        // A whole stream in each strip needs no tables of the file's.
        uint8_t start[2] = {};
        std::vector<uint32_t> offsets, counts;
        size_t cutAt = 0;
        if (readStrips(s, d, &offsets, &counts, &cutAt) && counts[0] >= 2 && embeddedReadAt(s, offsets[0], start, 2) &&
            start[0] == 0xFF && start[1] == 0xD8 &&
            (d->jpegInterchangeOffset <= 0 || uint32_t(d->jpegInterchangeOffset) == offsets[0])) {
            EmbeddedBytes head;
            Frame first;
            size_t kept = 0;
            if (!embeddedCopyRange(s, offsets[0], int64_t(offsets[0]) + std::min<uint32_t>(counts[0], 69632), &head))
                return kImageNoMemory;
            if (!parseInterchange(head, &first, &kept))
                return refuse(ctx, kFailBadData, "strip holds no stream we read");
            // A stream of the whole page that the strips merely cut up is read as one.
            if (first.height != d->height || d->jpegInterchangeOffset <= 0)
                return readAsPieces(s, ctx, d, t, readTiff, first, {}, offsets, counts, cutAt, true);
        }
    }
    Frame f;
    std::vector<uint8_t> out;
    const bool interchange = d->jpegInterchangeOffset > 0 && d->jpegInterchangeOffset < s->size;
    if (interchange) {
        const int64_t at = d->jpegInterchangeOffset;
        int64_t end = t->interchangeLength > 0 ? at + t->interchangeLength : s->size;
        if (end > s->size) end = s->size;
        EmbeddedBytes head;
        // The header part of a stream is small; a whole stream is read in place.
        constexpr int64_t kHeadBytes = 65536 + 4096;
        const bool capped = end - at > kHeadBytes;
        if (!embeddedCopyRange(s, at, capped ? at + kHeadBytes : end, &head)) return kImageNoMemory;
        size_t kept = 0;
        if (!parseInterchange(head, &f, &kept) || (capped && !f.hasScanHeader)) {
            // Not a stream we can put together: the JPEG reader has its say.
            if (!streamSeekInside(s, at)) return refuse(ctx, kFailTruncated, "stream lies outside the file");
            return jpegReadImage(s, ctx, kFormatText, 0);
        }
        // Its frame is the image: a stream of another size is not this page.
        if (!pieces && (f.width != d->width || f.height != d->height)) {
            char why[120];
            std::snprintf(why, sizeof why, "frame size differs: %dx%d, not %dx%d", int(f.width),
                          int(f.height), int(d->width), int(d->height));
            return refuse(ctx, kFailBadData, why);
        }
        // A scan header with coded data after it within the stream: a whole file.
        if (!pieces && f.hasScanHeader && (t->interchangeLength == 0 || at + int64_t(f.scanHeaderEnd) < end)) {
            const size_t se = spectralEndToMend(head.data(), head.size(), f.scanHeaderStart, f.scanHeaderEnd);
            if (se) {
                EmbeddedBytes whole;
                if (!embeddedCopyRange(s, at, end, &whole)) return kImageNoMemory;
                whole[se] = 63;
                return embeddedReadBytes(whole, [&](FileStream* m) { return jpegReadImage(m, ctx, kFormatText, 0); });
            }
            if (!streamSeekInside(s, at)) return refuse(ctx, kFailTruncated, "stream lies outside the file");
            return jpegReadImage(s, ctx, kFormatText, 0);
        }
        out.assign(head.begin(), head.begin() + long(kept));
    } else {
        const ImageResult r = buildFromTags(s, ctx, d, t, &f, &out);
        if (r) return r;
    }
    std::vector<uint8_t> scanHeader;
    if (f.hasScanHeader) {
        scanHeader.assign(out.begin() + long(f.scanHeaderStart), out.begin() + long(f.scanHeaderEnd));
        out.resize(f.scanHeaderStart);
        if (const size_t se = spectralEndToMend(scanHeader.data(), scanHeader.size(), 0, scanHeader.size()))
            scanHeader[se] = 63;
    }
    if (!f.hasRestart && t->restartInterval > 0) {
        f.restart = t->restartInterval;
        putMarker(out, 0xDD, 4);
        put16(out, f.restart);
    }

    if (pieces) {
        std::vector<uint32_t> offsets, counts;
        size_t cutAt = 0;
        if (!readStrips(s, d, &offsets, &counts, &cutAt))
            return refuse(ctx, kFailTruncated, "tile tables lie outside the file");
        uint8_t start[2] = {};
        if (counts[0] >= 2 && embeddedReadAt(s, offsets[0], start, 2) && start[0] == 0xFF && start[1] == 0xD8)
            return refuse(ctx, kFailUnsupported, "in whole-stream tiles or planes is not read");
        if (planes && f.components != d->samplesPerPixel)
            return refuse(ctx, kFailBadHeader, "frame does not hold the planes");
        if (planes && f.sampling[0] != 0x11 && f.components > 1 && d->photometric == 6)
            return refuse(ctx, kFailUnsupported, "in subsampled separate planes is not read");
        return readAsPieces(s, ctx, d, t, readTiff, f, tablesOf(out), offsets, counts, cutAt, false);
    }

    // Strips hold whole rows of blocks; with a restart interval each holds
    // whole intervals, so restart markers can join them.
    std::vector<uint32_t> offsets, counts;
    size_t cutAt = 0;
    if (!readStrips(s, d, &offsets, &counts, &cutAt))
        return refuse(ctx, kFailTruncated, "strip tables lie outside the file");
    int maxH = 1, maxV = 1;
    for (int c = 0; c < f.components; ++c) {
        maxH = std::max(maxH, f.sampling[c] >> 4);
        maxV = std::max(maxV, f.sampling[c] & 15);
    }
    if (f.components == 1) maxH = maxV = 1;  // a single component is coded block by block
    const int64_t blockRows = 8 * maxV;
    const int64_t mcusPerRow = (int64_t(d->width) + 8 * maxH - 1) / (8 * maxH);
    // One tile holds the image's blocks and its padding; a frame of the
    // image's size takes the same blocks and leaves the padding out.
    if (tiled && ((int64_t(d->tileWidth) + 8 * maxH - 1) / (8 * maxH) != mcusPerRow ||
                  (int64_t(d->tileLength) + blockRows - 1) / blockRows != (int64_t(d->height) + blockRows - 1) / blockRows))
        return refuse(ctx, kFailUnsupported, "tile is not the image's blocks");
    if (offsets.size() > 1) {
        const int32_t rowsPerStrip = d->rowsPerStrip > 0 ? d->rowsPerStrip : d->height;
        if (rowsPerStrip % blockRows) return refuse(ctx, kFailUnsupported, "strips are not whole rows of blocks");
        if (f.restart > 0 && (rowsPerStrip / blockRows * mcusPerRow) % f.restart)
            return refuse(ctx, kFailUnsupported, "strips are not whole restart intervals");
        // Without an interval each strip is coded on its own, as if it were one.
        if (f.restart == 0) {
            f.restart = uint32_t(rowsPerStrip / blockRows * mcusPerRow);
            if (f.restart == 0 || f.restart > 65535)
                return refuse(ctx, kFailUnsupported, "strips are too long to join");
            putMarker(out, 0xDD, 4);
            put16(out, f.restart);
        }
    }
    int64_t total = int64_t(out.size());
    for (uint32_t c : counts) total += c;
    if (total > s->size + 65536) return refuse(ctx, kFailTruncated, "strips are larger than the file");
    out.reserve(size_t(total) + scanHeader.size() + 64 + 2 * offsets.size());
    int restarts = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        EmbeddedBytes strip;
        if (counts[i] && !embeddedCopyRange(s, offsets[i], int64_t(offsets[i]) + counts[i], &strip))
            return kImageNoMemory;
        const bool marked = strip.size() >= 2 && strip[0] == 0xFF;
        if (i == 0) {
            // A strip may carry more of the header itself, up to its scan
            // header; a stream of its own in each strip is not put together.
            if (marked && strip[1] == 0xD8) return refuse(ctx, kFailUnsupported, "in whole-stream strips is not read");
            const bool segment = marked && strip[1] >= 0xC0 && (strip[1] < 0xD0 || strip[1] > 0xD7);
            if (!segment) {
                if (scanHeader.empty()) putScanHeader(f, &scanHeader);
                out.insert(out.end(), scanHeader.begin(), scanHeader.end());
            }
        } else if (f.restart > 0 && !(marked && strip[1] >= 0xD0 && strip[1] <= 0xD7)) {
            out.push_back(0xFF);
            out.push_back(uint8_t(0xD0 + (restarts++ & 7)));
        }
        restarts += countRestarts(strip.data(), strip.size());
        out.insert(out.end(), strip.begin(), strip.end());
        // Data the file's end cut short ends the stream there, without an
        // end mark, so the JPEG reader sees it run out.
        if (i == cutAt) return readAssembled(out, ctx, d, t);
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return readAssembled(out, ctx, d, t);
}
