/*
 * Turns lists of tags and raw strip bytes into a complete TIFF of one or more pages, in either
 * byte order. A caller fills a TiffPage, by hand or through greyPage, and hands a list of them to
 * build, which lays the pages one after another into out_. An offset is known only once the bytes
 * before it are in place, so build reserves zeroed room first and later overwrites it through
 * set16 and set32. Field contents are not checked, which lets a caller write odd or contradictory
 * tags.
 */
#pragma once
// Builds small TIFF files by hand for the cases no tool writes: the IFD comes
// first, then out-of-line values, then the strip data, so cutting the file
// cuts strips and not the directory.
#include <algorithm>
#include <cstdint>
#include <string>
#include <cstring>
#include <vector>

namespace tifftest {

// The data comes from bytes when that is not empty and from values otherwise, so fill only one of
// them.
struct TiffField {
    uint16_t tag, type;
    std::vector<uint32_t> values;  // numbers for SHORT/LONG, pairs for RATIONAL
    std::vector<uint8_t> bytes;    // for ASCII, BYTE and UNDEFINED
};

struct TiffPage {
    std::vector<TiffField> fields;
    std::vector<std::vector<uint8_t>> strips;
    bool shortStripFields = false;  // offsets and counts as SHORT (two fit in the entry)
    bool tiles = false;             // the pieces are tiles: TileOffsets and TileByteCounts
    // Strip offsets and counts are added by the builder when strips are given.
    void add(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
        fields.push_back(TiffField{tag, type, std::move(values), {}});
    }
    void addText(uint16_t tag, const std::string& text) {
        TiffField f{tag, 2, {}, std::vector<uint8_t>(text.begin(), text.end())};
        // The closing NUL counts as part of the value: "abc" gets count 4 and still fits in the
        // entry.
        f.bytes.push_back(0);
        fields.push_back(f);
    }
};

class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false) : big_(bigEndian) {}

    // Pages are taken by value because their fields are extended and sorted here. The page with
    // index selfLinkPage names itself as the next IFD, making a loop; -1 leaves the chain plain.
    std::vector<uint8_t> build(std::vector<TiffPage> pages, int selfLinkPage = -1) {
        out_.clear();
        out_.push_back(big_ ? 'M' : 'I');
        out_.push_back(big_ ? 'M' : 'I');
        put16(42);
        put32(8);
        for (size_t p = 0; p < pages.size(); ++p) {
            TiffPage& page = pages[p];
            // Strip fields point at data placed after this IFD's values.
            if (!page.strips.empty()) {
                std::vector<uint32_t> counts;
                for (auto& s : page.strips) counts.push_back(uint32_t(s.size()));
                const uint16_t type = page.shortStripFields ? 3 : 4;
                // Zeros hold the place of the offsets, so the field has its final size before the
                // layout is fixed.
                page.add(page.tiles ? 324 : 273, type, std::vector<uint32_t>(page.strips.size(), 0));
                page.add(page.tiles ? 325 : 279, type, counts);
            }
            // TIFF wants entries in ascending tag order, so this has to follow the adding of the
            // strip fields.
            std::sort(page.fields.begin(), page.fields.end(),
                      [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
            const size_t ifd = out_.size();
            const size_t n = page.fields.size();
            put16(uint16_t(n));
            // Room for the 12-byte entries and the 4-byte link to the next IFD; a link left at
            // zero ends the chain.
            out_.resize(out_.size() + n * 12 + 4, 0);
            size_t stripFieldPos = 0;
            bool stripInline = false;
            for (size_t i = 0; i < n; ++i) {
                const TiffField& f = page.fields[i];
                const size_t e = ifd + 2 + i * 12;
                std::vector<uint8_t> data = f.bytes;
                if (data.empty()) {
                    for (uint32_t v : f.values) {
                        if (f.type == 3)
                            append16(data, uint16_t(v));
                        else
                            append32(data, v);
                    }
                }
                uint32_t count = uint32_t(f.bytes.empty() ? f.values.size() : f.bytes.size());
                // Two 32-bit numbers make one rational, so {72, 1} has count 1.
                if (f.type == 5 || f.type == 10) count /= 2;
                set16(e, f.tag);
                set16(e + 2, f.type);
                set32(e + 4, count);
                // Values of up to 4 bytes sit at the start of the entry's value field, and the
                // rest stays zero.
                if (data.size() <= 4) {
                    std::memcpy(&out_[e + 8], data.data(), data.size());
                    if (f.tag == (page.tiles ? 324 : 273)) {
                        stripFieldPos = e + 8;
                        stripInline = true;
                    }
                } else {
                    // Keeps out-of-line values on even offsets.
                    if (out_.size() & 1) out_.push_back(0);
                    set32(e + 8, uint32_t(out_.size()));
                    if (f.tag == (page.tiles ? 324 : 273)) stripFieldPos = out_.size();
                    out_.insert(out_.end(), data.begin(), data.end());
                }
            }
            // Strip data, then the offsets patched in.
            for (size_t s = 0; s < page.strips.size(); ++s) {
                const uint32_t at = uint32_t(out_.size());
                out_.insert(out_.end(), page.strips[s].begin(), page.strips[s].end());
                // Steps of 2 suit both places: two inline offsets lie at e + 8 and e + 10. Each
                // strip must start below 65536 to fit a SHORT.
                if (page.shortStripFields)
                    set16(stripFieldPos + 2 * s, uint16_t(at));
                else if (stripInline)
                    set32(stripFieldPos, at);
                else
                    set32(stripFieldPos + 4 * s, at);
            }
            const size_t next = ifd + 2 + n * 12;
            if (int(p) == selfLinkPage)
                set32(next, uint32_t(ifd));
            else if (p + 1 < pages.size())
                set32(next, uint32_t(out_.size() + (out_.size() & 1)));
            // Must match the rounding in the link above: at size 101 the link says 102, and this
            // byte puts the next IFD there.
            if (out_.size() & 1) out_.push_back(0);
        }
        return out_;
    }

private:
    void put16(uint16_t v) { append16(out_, v); }
    void put32(uint32_t v) { append32(out_, v); }
    void append16(std::vector<uint8_t>& d, uint16_t v) const {
        if (big_) {
            d.push_back(uint8_t(v >> 8));
            d.push_back(uint8_t(v));
        } else {
            d.push_back(uint8_t(v));
            d.push_back(uint8_t(v >> 8));
        }
    }
    void append32(std::vector<uint8_t>& d, uint32_t v) const {
        if (big_) {
            append16(d, uint16_t(v >> 16));
            append16(d, uint16_t(v));
        } else {
            append16(d, uint16_t(v));
            append16(d, uint16_t(v >> 16));
        }
    }
    // Overwrites bytes already in out_, so the room must have been reserved before.
    void set16(size_t at, uint16_t v) {
        std::vector<uint8_t> t;
        append16(t, v);
        std::memcpy(&out_[at], t.data(), 2);
    }
    void set32(size_t at, uint32_t v) {
        std::vector<uint8_t> t;
        append32(t, v);
        std::memcpy(&out_[at], t.data(), 4);
    }
    bool big_;
    std::vector<uint8_t> out_;
};

// A page of width x height 8-bit grey (or spp samples) rows, rowsPerStrip rows
// per strip, uncompressed.
inline TiffPage greyPage(int width, int height, int rowsPerStrip, const std::vector<uint8_t>& pixels, int spp = 1,
                         int bits = 8, int photometric = 1) {
    TiffPage p;
    p.add(256, 4, {uint32_t(width)});
    p.add(257, 4, {uint32_t(height)});
    if (spp == 1)
        p.add(258, 3, {uint32_t(bits)});
    else
        p.add(258, 3, std::vector<uint32_t>(size_t(spp), uint32_t(bits)));
    p.add(259, 3, {1});
    p.add(262, 3, {uint32_t(photometric)});
    p.add(277, 3, {uint32_t(spp)});
    p.add(278, 4, {uint32_t(rowsPerStrip)});
    // Rows are padded to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (size_t(width) * spp * bits + 7) / 8;
    for (int y = 0; y < height; y += rowsPerStrip) {
        // The last strip may be shorter: 10 rows by 4 give 4, 4 and 2. rowsPerStrip must be
        // positive, and pixels must hold height * rowBytes bytes.
        const int rows = std::min(rowsPerStrip, height - y);
        p.strips.emplace_back(pixels.begin() + long(y * rowBytes), pixels.begin() + long((y + rows) * rowBytes));
    }
    return p;
}

}  // namespace tifftest
