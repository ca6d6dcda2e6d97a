#pragma once
// Files made by cutting other files apart: Group 3 strips with their EOL
// codes taken out, and old-style JPEG TIFFs put together from the pieces of
// a baseline JPEG. The tests of the reader and of the program share them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/lib/formats/format_oracle.h"
#include "tiff_builder.h"

namespace tifftest {

// The strips of a little-endian TIFF's first page, cut out by their offsets
// and byte counts.
inline std::vector<std::vector<uint8_t>> stripsOf(const std::vector<uint8_t>& f) {
    auto u16 = [&](size_t at) { return uint32_t(f.at(at) | f.at(at + 1) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<uint32_t> offsets, counts;
    const uint32_t ifd = u32(4);
    for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
        if (tag != 273 && tag != 279) continue;
        const size_t size = type == 3 ? 2 : 4;
        const size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
        for (uint32_t k = 0; k < count; ++k)
            (tag == 273 ? offsets : counts).push_back(size == 2 ? u16(at + k * 2) : u32(at + k * 4));
    }
    std::vector<std::vector<uint8_t>> strips;
    for (size_t k = 0; k < offsets.size() && k < counts.size(); ++k)
        strips.emplace_back(f.begin() + offsets[k], f.begin() + offsets[k] + counts[k]);
    return strips;
}

// How the rows of a Group 3 strip lie once its EOL codes are taken out.
enum EolForm { kRowsBackToBack, kRowsOnBytes, kEolAfterRows };

// A Group 3 strip written without fill bits, an EOL before each row, turned
// into one of those forms.
inline std::vector<uint8_t> withoutEols(const std::vector<uint8_t>& strip, EolForm form) {
    std::vector<int> in, out;
    for (uint8_t b : strip)
        for (int k = 7; k >= 0; --k) in.push_back((b >> k) & 1);
    std::vector<std::vector<int>> rows(1);
    for (size_t i = 0; i < in.size();) {
        size_t z = i;
        while (z < in.size() && in[z] == 0) ++z;
        if (z - i >= 11 && z < in.size()) {
            // An EOL: zeros before its 11 end the row's last code.
            rows.back().insert(rows.back().end(), z - i - 11, 0);
            if (!rows.back().empty()) rows.emplace_back();
            i = z + 1;
            continue;
        }
        rows.back().insert(rows.back().end(), in.begin() + long(i), in.begin() + long(z < in.size() ? z + 1 : z));
        i = z + 1;
    }
    for (const auto& r : rows) {
        if (r.empty()) continue;
        out.insert(out.end(), r.begin(), r.end());
        while (form == kRowsOnBytes && out.size() % 8) out.push_back(0);
        if (form == kEolAfterRows) {
            out.insert(out.end(), 11, 0);
            out.push_back(1);
        }
    }
    std::vector<uint8_t> bytes((out.size() + 7) / 8, 0);
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i]) bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    return bytes;
}

// A baseline JPEG cut into its pieces: everything before the scan header,
// the tables by themselves, and the coded data split at its restart markers.
struct JpegPieces {
    std::vector<uint8_t> head;                    // SOI up to the scan header
    std::vector<uint8_t> scanHeader;
    std::vector<std::vector<uint8_t>> quant;      // 64 values a table, by id
    std::vector<std::vector<uint8_t>> dc, ac;     // 16 counts and the values, by id
    std::vector<std::vector<uint8_t>> intervals;  // coded data between restart markers
};

inline bool cutJpeg(const std::vector<uint8_t>& j, JpegPieces* p) {
    size_t at = 2;
    while (at + 4 <= j.size() && j[at] == 0xFF) {
        const uint8_t m = j[at + 1];
        const size_t length = size_t(j[at + 2]) << 8 | j[at + 3];
        const uint8_t* s = &j[at + 4];
        if (m == 0xDB)
            for (size_t q = 0; q + 65 <= length - 2; q += 65) {
                p->quant.resize(std::max<size_t>(p->quant.size(), (s[q] & 15) + 1));
                p->quant[s[q] & 15].assign(s + q + 1, s + q + 65);
            }
        if (m == 0xC4)
            for (size_t q = 0; q + 17 <= length - 2;) {
                size_t n = 0;
                for (int i = 1; i <= 16; ++i) n += s[q + i];
                auto& list = (s[q] >> 4) ? p->ac : p->dc;
                list.resize(std::max<size_t>(list.size(), (s[q] & 15) + 1));
                list[s[q] & 15].assign(s + q + 1, s + q + 17 + n);
                q += 17 + n;
            }
        if (m == 0xDA) {
            p->head.assign(j.begin(), j.begin() + long(at));
            p->scanHeader.assign(j.begin() + long(at), j.begin() + long(at + 2 + length));
            p->intervals.emplace_back();
            for (size_t i = at + 2 + length; i + 1 < j.size(); ++i) {
                if (j[i] == 0xFF && j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7) {
                    p->intervals.emplace_back();
                    ++i;
                } else if (j[i] == 0xFF && j[i + 1] == 0xD9) {
                    return true;
                } else {
                    p->intervals.back().push_back(j[i]);
                }
            }
            return false;
        }
        at += 2 + length;
    }
    return false;
}

inline std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// How the pieces of a JPEG go into an old-style JPEG TIFF.
struct OldJpegLayout {
    bool interchange = false;  // an interchange stream up to the scan; else table tags
    bool scanHeader = false;   // the interchange stream ends with the scan header
    int width = 0, height = 0, components = 3;
    int h = 2, v = 2;          // YCbCrSubSampling written with the table tags
    int rowsPerStrip = 0;      // 0: one strip of all the coded data
    uint32_t restart = 0;      // JPEGRestartInterval; 0 leaves the tag out
    int tables = 0;            // table offsets a tag; 0: one a component
    uint32_t tableShift = 0;   // added to every table offset
    int tileWidth = 0, tileLength = 0;         // tiles in place of strips
    bool planes = false;                       // RGB in separate planes
    std::vector<std::vector<uint8_t>> pieces;  // the strips or tiles as they stand, else the intervals
};

// The TIFF file: the interchange stream or the tables ride in a private tag,
// so they lie between the IFD and the strips, as writers place them, and
// the strips end the file; a first build tells where they landed (inline
// LONG values keep the IFD's size whatever they hold).
inline std::vector<uint8_t> oldJpegTiff(const JpegPieces& p, const OldJpegLayout& l) {
    const bool grey = l.components == 1;
    const int rowsPerStrip = l.rowsPerStrip ? l.rowsPerStrip : l.height;
    std::vector<uint8_t> extra;
    auto page = [&](uint32_t at) {
        TiffPage t = greyPage(l.width, l.height, rowsPerStrip,
                              std::vector<uint8_t>(size_t(l.width) * l.height * l.components), l.components, 8,
                              grey ? 1 : 6);
        for (TiffField& f : t.fields)
            if (f.tag == 259) f.values = {6};
        t.strips = l.rowsPerStrip ? p.intervals : std::vector<std::vector<uint8_t>>{joined(p.intervals)};
        if (!l.pieces.empty()) t.strips = l.pieces;
        if (l.tileWidth) {
            t.tiles = true;
            t.add(322, 4, {uint32_t(l.tileWidth)});
            t.add(323, 4, {uint32_t(l.tileLength)});
        }
        if (l.planes) {
            t.add(284, 3, {2});
            for (TiffField& f : t.fields)
                if (f.tag == 262) f.values = {2};
        }
        extra.clear();
        if (l.interchange) {
            extra = p.head;
            if (l.scanHeader) extra.insert(extra.end(), p.scanHeader.begin(), p.scanHeader.end());
            t.add(513, 4, {at});
            t.add(514, 4, {uint32_t(extra.size())});
        } else {
            const int count = l.tables ? l.tables : l.components;
            auto place = [&](const std::vector<std::vector<uint8_t>>& tables, uint16_t tag) {
                std::vector<uint32_t> offsets;
                for (int k = 0; k < count; ++k) {
                    offsets.push_back(at + uint32_t(extra.size()) + l.tableShift);
                    const auto& table = tables[std::min<size_t>(size_t(k), tables.size() - 1)];
                    extra.insert(extra.end(), table.begin(), table.end());
                }
                t.add(tag, 4, offsets);
            };
            place(p.quant, 519);
            place(p.dc, 520);
            place(p.ac, 521);
            t.add(512, 3, {1});
            if (!grey && !l.planes) t.add(530, 3, {uint32_t(l.h), uint32_t(l.v)});
        }
        if (l.restart) t.add(515, 3, {l.restart});
        t.fields.push_back(TiffField{65000, 7, {}, extra});
        return t;
    };
    const std::vector<uint8_t> first = TiffBuilder().build({page(0)});
    const uint32_t at = uint32_t(std::search(first.begin(), first.end(), extra.begin(), extra.end()) - first.begin());
    return TiffBuilder().build({page(at)});
}

// A 2x2-sampled baseline JPEG of a picture file, made by cjpeg with one
// restart interval a row of 16 x 16 blocks, cut into its pieces; false when
// cjpeg fails.
inline bool blockRowPieces(const std::string& picture, const std::string& jpeg, JpegPieces* p) {
    return oracle::run({"cjpeg", "-sample", "2x2", "-restart", "1", "-outfile", jpeg, picture}) &&
           cutJpeg(fmtest::readFile(jpeg), p);
}

// Those pieces as table tags and strips of one row of blocks each.
inline OldJpegLayout blockRowStrips(int width, int height) {
    OldJpegLayout l;
    l.width = width;
    l.height = height;
    l.rowsPerStrip = 16;
    l.restart = uint32_t((width + 15) / 16);
    return l;
}

}  // namespace tifftest
