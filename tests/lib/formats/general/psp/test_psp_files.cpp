// Paint Shop Pro images built here from the block layout (no Debian tool
// writes them): the three compressions, layer rectangles, palettes, masks,
// refused files and a damaged block table.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// Builds Paint Shop Pro images byte by byte and checks what the loader makes of them. A PspLayout
// holds the settings, buildPsp turns it into a file, wrapping the parts with block and packing
// channel rows through coded, and the fixture hands the bytes to the loader with the index of the
// psp format. The tests then compare pixels, palette, resolution and mask, or the result code and
// message for refused, cut and damaged files. The writers append to the end of a buffer, low byte
// first for integers, so the order of calls is the order of fields in the file.
void le16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void le32(Bytes& b, uint32_t v) { le16(b, v & 0xFFFF); le16(b, v >> 16); }
void leF64(Bytes& b, double d) {
    uint8_t raw[8];
    std::memcpy(raw, &d, 8);
    b.insert(b.end(), raw, raw + 8);
}

// The defaults describe a 9 x 6 image whose layer covers it fully. A test must still fill data
// with one entry per channel, because buildPsp indexes it by channel number. The right and bottom
// edges are exclusive, so changing width or height means changing them too if the layer is to keep
// covering the image.
struct PspLayout {
    int major = 5, minor = 0;
    int width = 9, height = 6;
    double resolution = 300;
    int metric = 1;
    int compression = 0;  // 0 none, 1 run-length, 2 deflate
    int bitDepth = 24;
    int layerType = 1;
    int left = 0, top = 0, right = 9, bottom = 6;  // saved rectangle
    std::vector<std::pair<int, int>> channels = {{0, 1}, {0, 2}, {0, 3}};  // bitmap type, channel type
    std::vector<Bytes> data;  // per channel, the rectangle's rows
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    Bytes codedFirst;  // when set: the first channel's stored data as they stand
};

// Versions below 4 carry two length fields in the block header, and both get the same value here.
// The header is therefore 10 bytes from version 4 on and 14 before it.
Bytes block(const PspLayout& s, int id, const Bytes& data) {
    Bytes b = {0x7E, 0x42, 0x4B, 0x00};
    le16(b, uint32_t(id));
    if (s.major < 4) le32(b, uint32_t(data.size()));
    le32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Runs of three or more repeat (count + 128), the rest go as literals.
Bytes pspRle(const Bytes& v) {
    Bytes out;
    size_t i = 0;
    while (i < v.size()) {
        size_t run = 1;
        while (i + run < v.size() && v[i + run] == v[i] && run < 127) ++run;
        // A run stops at 127 so that 128 + run still fits a byte. For example 5 5 5 5 1 2 becomes
        // 132 5 2 1 2.
        if (run >= 3) {
            out.push_back(uint8_t(128 + run));
            out.push_back(v[i]);
            i += run;
            continue;
        }
        size_t n = 0;
        while (i + n < v.size() && n < 128) {
            // Literals end where three equal bytes begin, so the next pass can code them as a run.
            // This cannot fire at n = 0, since a run of three was already taken above, so each
            // pass consumes at least one byte.
            if (i + n + 2 < v.size() && v[i + n] == v[i + n + 1] && v[i + n] == v[i + n + 2]) break;
            ++n;
        }
        out.push_back(uint8_t(n));
        out.insert(out.end(), v.begin() + long(i), v.begin() + long(i + n));
        i += n;
    }
    return out;
}

// Any compression other than 1 or 2 stores the bytes unchanged, which lets the refusal test write
// a file marked with compression 3.
Bytes coded(const PspLayout& s, const Bytes& raw) {
    if (s.compression == 1) return pspRle(raw);
    if (s.compression == 2) {
        uLongf n = compressBound(uLong(raw.size()));
        Bytes out(n);
        compress(out.data(), &n, raw.data(), uLong(raw.size()));
        // compress has replaced n, at first the worst-case size, with the real one, so the spare
        // bytes are cut off.
        out.resize(n);
        return out;
    }
    return raw;
}

// Nested blocks are built from the inside out, since a block's length is known only once its
// contents are complete.
Bytes buildPsp(const PspLayout& s) {
    Bytes b;
    const char sig[] = "Paint Shop Pro Image File\n";
    b.insert(b.end(), sig, sig + 26);
    b.resize(32, 0);
    le16(b, uint32_t(s.major));
    le16(b, uint32_t(s.minor));
    const bool chunks = s.major >= 4;

    Bytes attr;
    // From version 4 on, a part starts with its own length, counting these four bytes: 46 here is
    // 4 plus 42 bytes of attributes. Adding a field means raising it.
    if (chunks) le32(attr, 46);
    le32(attr, uint32_t(s.width));
    le32(attr, uint32_t(s.height));
    leF64(attr, s.resolution);
    attr.push_back(uint8_t(s.metric));
    le16(attr, uint32_t(s.compression));
    le16(attr, uint32_t(s.bitDepth));
    le16(attr, 1);
    le32(attr, 1u << (s.bitDepth > 24 ? 24 : s.bitDepth));
    attr.push_back(0);
    le32(attr, 0);
    le32(attr, 0);
    le16(attr, 1);
    if (chunks) le32(attr, 1);
    Bytes out = b;
    const Bytes a = block(s, 0, attr);
    out.insert(out.end(), a.begin(), a.end());
    const Bytes unknown = block(s, 9, Bytes{1, 2, 3});  // skipped by its length
    out.insert(out.end(), unknown.begin(), unknown.end());
    if (!s.palette.empty()) {
        Bytes pal;
        if (chunks) le32(pal, 8);
        le32(pal, uint32_t(s.palette.size()));
        // Entries are stored blue, green, red, then a zero byte, taken from the low end of
        // 0x00RRGGBB.
        for (uint32_t c : s.palette) pal.insert(pal.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
        const Bytes p = block(s, 2, pal);
        out.insert(out.end(), p.begin(), p.end());
    }

    Bytes info;
    if (chunks) {
        le32(info, 0);  // filled in below
        le16(info, 5);
        info.insert(info.end(), {'L', 'a', 'y', 'e', 'r'});
    } else {
        // Older versions have a fixed 256-byte field here instead of a counted name, so there is
        // no length to fill in later.
        info.resize(256, 0);
    }
    info.push_back(uint8_t(s.layerType));
    for (int v : {0, 0, s.width, s.height, s.left, s.top, s.right, s.bottom}) le32(info, uint32_t(v));
    info.insert(info.end(), {255, 0, 1, 0, 0});
    info.resize(info.size() + 32 + 3, 0);
    le16(info, 0);
    info.resize(info.size() + 40, 0);
    if (chunks) {
        const uint32_t n = uint32_t(info.size());
        // The length must be patched before the next part is appended, as it covers only the
        // information up to here: 126 bytes with the five-letter name.
        std::memcpy(info.data(), &n, 4);
        le32(info, 8);
    }
    if (s.layerType == 1 || !chunks) {
        le16(info, 1);
        le16(info, uint32_t(s.channels.size()));
    } else {
        le32(info, 0);
    }
    Bytes layerData = info;
    for (size_t k = 0; k < s.channels.size(); ++k) {
        // codedFirst replaces only the stored bytes. The unpacked length written below still comes
        // from data[0], so that entry must have the right size even when its contents are not
        // used.
        const Bytes data = k == 0 && !s.codedFirst.empty() ? s.codedFirst : coded(s, s.data[k]);
        Bytes ch;
        if (chunks) le32(ch, 16);
        le32(ch, uint32_t(data.size()));
        le32(ch, uint32_t(s.data[k].size()));
        le16(ch, uint32_t(s.channels[k].first));
        le16(ch, uint32_t(s.channels[k].second));
        ch.insert(ch.end(), data.begin(), data.end());
        const Bytes c = block(s, 5, ch);
        layerData.insert(layerData.end(), c.begin(), c.end());
    }
    const Bytes layer = block(s, 4, layerData);
    const Bytes bank = block(s, 3, layer);
    out.insert(out.end(), bank.begin(), bank.end());
    return out;
}

// Channel data of a w x h rectangle: flat runs and a gradient.
Bytes channelData(int w, int h, int seed) {
    // In a 9-wide row the first four bytes equal the seed and the other five climb by 10, so the
    // run-length coder meets both runs and literals.
    Bytes d;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) d.push_back(uint8_t(x < w / 2 ? seed : seed + 10 * x + y));
    return d;
}

class PspFiles : public fmtest::FormatFileTest {
protected:
    void loadPsp(fmtest::Loaded* l, const PspLayout& s, uint32_t flags = 0) {
        fmtest::load(l, file("t.psp", buildPsp(s)), 0, flags, formatIndexByName("psp"));
    }
};

}  // namespace

TEST_F(PspFiles, RectangleChannelsInEveryCompression) {
    // Version 5 writes the parts with length prefixes and version 3 the fixed fields with doubled
    // block lengths, so both layouts meet each compression.
    for (int major : {5, 3})
        for (int compression : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(major) + " / " + std::to_string(compression));
            PspLayout s;
            s.major = major;
            s.compression = compression;
            s.left = 2, s.top = 1, s.right = 7, s.bottom = 4;
            for (int c = 0; c < 3; ++c) s.data.push_back(channelData(5, 3, 40 * (c + 1)));
            fmtest::Loaded l;
            loadPsp(&l, s);
            ASSERT_EQ(kImageOk, l.result) << l.info.message;
            EXPECT_STREQ("Paint Shop Pro", l.info.formatText);
            const oracle::Image got = fmtest::rgbOf(l.bm);
            ASSERT_EQ(9, got.width);
            ASSERT_EQ(6, got.height);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 9; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const bool inside = x >= 2 && x < 7 && y >= 1 && y < 4;
                        // Pixels outside the saved rectangle must be 0. Inside, the position is
                        // taken relative to its corner: x = 4, y = 2 gives index 7, which is 61 in
                        // the first channel (40 + 10 * 2 + 1).
                        const int want = inside ? s.data[size_t(c)][size_t((y - 1) * 5 + x - 2)] : 0;
                        ASSERT_EQ(want, got.data[size_t((y * 9 + x) * 3 + c)]) << x << "," << y << " " << c;
                    }
        }
}

TEST_F(PspFiles, PaletteMaskResolutionAndRuns) {
    PspLayout pal;
    pal.bitDepth = 8;
    pal.channels = {{0, 0}};
    pal.compression = 1;
    pal.data = {channelData(9, 6, 3)};
    // There are more entries than an 8-bit index can reach, and the file must still load. Entry i
    // has red i and blue 3 * i modulo 256; for 88, the largest index in this data, that is 88 and
    // 8.
    for (uint32_t i = 0; i < 300; ++i) pal.palette.push_back(i * 0x010203u);
    pal.metric = 2;
    pal.resolution = 118.11;
    fmtest::Loaded l;
    loadPsp(&l, pal);
    ASSERT_EQ(kImageOk, l.result) << l.info.message;
    ASSERT_EQ(kPixPalette, l.bm.pixelType);
    // 118.11 * 2.54 is 299.9994, so with metric 2 the expected value drops the fraction instead of
    // rounding to 300.
    EXPECT_EQ(299, l.bm.xDpi);
    const uint8_t index = bitmapRow(&l.bm, 5)[8];
    EXPECT_EQ(index, l.bm.palette[kPalRed + index]);
    EXPECT_EQ(uint8_t(index * 3), l.bm.palette[kPalBlue + index]);

    PspLayout mask;
    mask.bitDepth = 24;
    mask.channels = {{0, 1}, {0, 2}, {0, 3}, {1, 0}};
    for (int c = 0; c < 4; ++c) mask.data.push_back(channelData(9, 6, 20 + c));
    fmtest::Loaded m;
    loadPsp(&m, mask);
    ASSERT_EQ(kImageOk, m.result);
    EXPECT_EQ(300, m.bm.xDpi);
    // The mask is the fourth channel, with seed 20 + 3, and its first pixel lies in the flat part.
    EXPECT_EQ(23, fmtest::alphaOf(m.bm)[0]);

    // Hand-coded runs: 130 repeats the next byte twice, 128 copies 128 literals.
    PspLayout runs;
    runs.width = runs.right = 130;
    runs.height = runs.bottom = 1;
    runs.bitDepth = 8;
    runs.compression = 1;
    runs.channels = {{0, 0}};
    Bytes coded = {130, 7, 128};
    for (int i = 0; i < 128; ++i) coded.push_back(uint8_t(i));
    // Supplies the unpacked length of 130: two repeated bytes plus 128 literals. pspRle would
    // never write the 130 code, as its shortest run gives 131.
    runs.data = {Bytes(130, 0)};
    runs.codedFirst = coded;
    fmtest::Loaded r;
    loadPsp(&r, runs);
    ASSERT_EQ(kImageOk, r.result);
    EXPECT_EQ(7, bitmapRow(&r.bm, 0)[1]);
    EXPECT_EQ(0, bitmapRow(&r.bm, 0)[2]);
    EXPECT_EQ(127, bitmapRow(&r.bm, 0)[129]);
}

TEST_F(PspFiles, RefusedAndDamagedFiles) {
    PspLayout base;
    for (int c = 0; c < 3; ++c) base.data.push_back(channelData(9, 6, c));
    struct Refused {
        const char* name;
        PspLayout layout;
        const char* message;
    };
    std::vector<Refused> refused;
    refused.push_back({"5.1", base, "PSP : Bad Version !"});
    // Each change goes to the copy just pushed, so base stays valid for the cases below.
    refused.back().layout.minor = 1;
    refused.push_back({"vector layer", base, "PSP : No bitmap layers (can't load vector files) !"});
    refused.back().layout.layerType = 2;
    refused.push_back({"compression 3", base, "PSP : Unknown Compression !"});
    refused.back().layout.compression = 3;
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        fmtest::Loaded l;
        loadPsp(&l, r.layout);
        EXPECT_EQ(kImageTryNext, l.result);
        EXPECT_STREQ(r.message, l.info.message);
    }
    // A block mark broken in the table: a read error before any row, which load reports as not recognised.
    Bytes broken = buildPsp(base);
    // Offset 36 is the first byte of the attributes block's mark, after the 32-byte signature
    // field and two 2-byte version numbers.
    broken[36] = 0;
    fmtest::Loaded b;
    fmtest::load(&b, file("broken.psp", broken), 0, 0, formatIndexByName("psp"));
    EXPECT_EQ(kImageNotRecognised, b.result);
    // Cut after the version, inside the attributes, inside the layer's
    // information and inside its channels: a cut file, not another format.
    const Bytes whole = buildPsp(base);
    for (size_t n : {size_t(36), size_t(50), size_t(120), whole.size() / 2, whole.size() - 3}) {
        SCOPED_TRACE(n);
        fmtest::Loaded c;
        fmtest::load(&c, file("cut.psp", Bytes(whole.begin(), whole.begin() + long(n))), 0, 0,
                     formatIndexByName("psp"));
        EXPECT_EQ(kImageCorrupt, c.result);
        EXPECT_STREQ("PSP : truncated", c.info.message);
    }

    int n = 0;
    for (int compression : {0, 1, 2}) {
        PspLayout s = base;
        s.compression = compression;
        // The rectangle is still 9 x 6 but hangs two columns off the left edge and two rows off
        // the bottom, so loading has to cope with rows and columns outside the image as well as
        // with the damage.
        s.left = -2, s.top = 2, s.right = 7, s.bottom = 8;
        s.data.clear();
        for (int c = 0; c < 3; ++c) s.data.push_back(channelData(9, 6, 50 + c));
        for (const Bytes& d : fmtest::damagedCopies(buildPsp(s), uint32_t(90 + compression), 80, 30)) {
            fmtest::Loaded l;
            fmtest::load(&l, file("damaged.psp", d), 0, 0, formatIndexByName("psp"));
            n += l.result == kImageOk;
        }
    }
    // No single damaged copy has to load or fail. At least one success over the three compressions
    // shows that the damage does not stop every copy from loading.
    EXPECT_GT(n, 0);
}
