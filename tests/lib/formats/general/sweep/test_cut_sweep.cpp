// The main formats and those of the outside engines, file by file from the
// independent tools: each file cut at ten points (five inside its header,
// five in its picture data) and each header field set out of range. A cut
// file is never whole: it fails and says "truncated", or (where the table
// below says the cut only removes what the picture does not need) loads the
// very pixels of the whole file. A field out of range either leaves the
// picture as it was or fails with the reader's reason; never a crash, a hang
// or a different picture reported as whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/lib/formats/format_oracle.h"

namespace general_sweep {

using fmtest::Bytes;

constexpr size_t kNone = size_t(-1);

size_t find(const Bytes& b, const std::string& mark, size_t from = 0) {
    if (from >= b.size()) return kNone;
    const auto at = std::search(b.begin() + long(from), b.end(), mark.begin(), mark.end(),
                                [](uint8_t a, char c) { return a == uint8_t(c); });
    return at == b.end() ? kNone : size_t(at - b.begin());
}

// Marks with a zero byte in them.
const std::string kDirectBits("\x00\x9A", 2);

uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// ---- where each format's header ends (the picture data begin)

size_t bmpHeader(const Bytes& b) { return b.size() > 14 ? le32(b, 10) : 0; }

// PNG and MNG: the first image data chunk's data.
size_t pngHeader(const Bytes& b) {
    const size_t at = find(b, "IDAT");
    return at == kNone ? 0 : at + 4;
}

// JPEG: the entropy-coded data after the first scan header.
size_t jpegHeader(const Bytes& b) {
    for (size_t i = 2; i + 4 < b.size();) {
        if (b[i] != 0xFF) return 0;
        const int marker = b[i + 1];
        const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        if (marker == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

// GIF: the coded data after the first image descriptor (and its palette).
size_t gifHeader(const Bytes& b) {
    if (b.size() < 13) return 0;
    size_t i = 13 + ((b[10] & 0x80) ? 3u << ((b[10] & 7) + 1) : 0);
    while (i < b.size()) {
        if (b[i] == 0x21) {  // an extension: its label, then blocks
            i += 2;
            while (i < b.size() && b[i]) i += b[i] + 1u;
            ++i;
        } else if (b[i] == 0x2C && i + 10 < b.size()) {
            return i + 10 + ((b[i + 9] & 0x80) ? 3u << ((b[i + 9] & 7) + 1) : 0) + 1;
        } else {
            return 0;
        }
    }
    return 0;
}

// TIFF (strips before the directory, as libtiff and ImageMagick write):
// the first strip.
size_t tiffHeader(const Bytes& b) {
    if (b.size() < 16 || b[0] != 'I') return 0;
    const size_t ifd = le32(b, 4);
    if (ifd + 2 > b.size()) return 0;
    const int n = le16(b, ifd);
    for (int i = 0; i < n && ifd + 2 + 12 * (i + 1) <= b.size(); ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        if (le16(b, e) != 273) continue;
        const uint32_t count = le32(b, e + 4);
        const uint32_t v = le32(b, e + 8);
        const int type = le16(b, e + 2);
        if (count == 1) return type == 3 ? le16(b, e + 8) : v;
        return v + 4 <= b.size() ? (type == 3 ? le16(b, v) : le32(b, v)) : 0;
    }
    return 0;
}

// PNM: the byte after the last header number.
size_t pnmHeader(const Bytes& b) {
    if (b.size() < 3 || b[0] != 'P') return 0;
    if (b[1] == '7') {
        const size_t at = find(b, "ENDHDR\n");
        return at == kNone ? 0 : at + 7;
    }
    const int numbers = (b[1] == '1' || b[1] == '4') ? 2 : 3;
    size_t i = 2;
    for (int n = 0; n < numbers; ++n) {
        while (i < b.size() && (std::isspace(b[i]) || b[i] == '#')) {
            if (b[i] == '#')
                while (i < b.size() && b[i] != '\n') ++i;
            else
                ++i;
        }
        while (i < b.size() && std::isdigit(b[i])) ++i;
    }
    return i + 1;
}

// Photoshop: the merged picture after the layer section.
size_t psdHeader(const Bytes& b) {
    if (b.size() < 30) return 0;
    size_t i = 26;
    for (int section = 0; section < 3 && i + 4 <= b.size(); ++section) i += 4 + be32(b, i);
    return i + 2 <= b.size() ? i + 2 : 0;
}

// JPEG 2000: the coded tiles after the codestream's main header.
size_t jp2Header(const Bytes& b) {
    const size_t sot = find(b, "\xFF\x90");
    return sot == kNone ? 0 : sot + 14;
}

// Icons: the colour rows of the first image, after its header and palette.
size_t icoHeader(const Bytes& b) {
    if (b.size() < 22) return 0;
    const size_t at = le32(b, 18);
    if (at + 40 > b.size()) return 0;
    const int bits = le16(b, at + 14);
    return at + le32(b, at) + (bits <= 8 ? 4u << bits : 0);
}

size_t pictHeader(const Bytes& b) {
    const size_t op = find(b, kDirectBits, 512);
    return op == kNone ? 0 : op + 2 + 4 + 2 + 46 + 16 + 2;
}

size_t iffHeader(const Bytes& b) {
    const size_t body = find(b, "BODY");
    return body == kNone ? 0 : body + 8;
}

size_t webpHeader(const Bytes& b) {
    for (const char* chunk : {"VP8 ", "VP8L"}) {
        const size_t at = find(b, chunk);
        if (at != kNone) return at + 8 + (chunk[3] == ' ' ? 10 : 5);
    }
    return 0;
}

// ISO media files (AVIF, HEIF): the coded data box.
size_t isoHeader(const Bytes& b) {
    const size_t at = find(b, "mdat");
    return at == kNone ? 0 : at + 4;
}

// DCX: the first page's rows, after its offset table and PCX header.
size_t dcxHeader(const Bytes& b) { return b.size() > 8 ? le32(b, 4) + 128 : 0; }

// OpenEXR: the offset table after the attributes, which end with an empty name.
size_t exrHeader(const Bytes& b) {
    size_t i = 8;
    while (i < b.size() && b[i]) {
        while (i < b.size() && b[i]) ++i;  // name
        ++i;
        while (i < b.size() && b[i]) ++i;  // type
        ++i;
        if (i + 4 > b.size()) return 0;
        i += 4 + le32(b, i);
    }
    return i + 1 < b.size() ? i + 1 : 0;
}

// ---- fields

// A header field: `bytes` bytes at `offset`, counted from the first
// occurrence of `mark` (empty: from the file's start).
struct Field {
    const char* name;
    std::string mark;
    size_t offset;
    int bytes;
    bool bigEndian;
    std::vector<uint32_t> values;  // each out of the field's range
};

// A TIFF directory entry's value (SHORT or LONG, in the entry itself).
struct TiffTag {
    uint16_t tag;
    std::vector<uint32_t> values;
};

// PNG and MNG chunks carry their CRC: a changed field gets a right one, so
// that the reader meets the field and not a damaged chunk.
void fixChunkCrcs(Bytes* b) {
    size_t i = 8;
    while (i + 12 <= b->size()) {
        const size_t length = be32(*b, i);
        if (i + 12 + length > b->size()) return;
        const uLong crc = crc32(0, b->data() + i + 4, uInt(length + 4));
        for (int k = 0; k < 4; ++k) (*b)[i + 8 + length + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
        i += 12 + length;
    }
}

// Where a cut may leave the picture whole: the format cannot tell, or the
// bytes cut are not part of the picture.
enum CutKind : unsigned {
    kInHeader = 1,
    kPastHeader = 2,
    kQuarter = 4,
    kHalf = 8,
    kThreeQuarters = 16,
    kLastByte = 32,
};

const char* cutName(CutKind k) {
    switch (k) {
    case kInHeader: return "inside the header";
    case kPastHeader: return "a byte past the header";
    case kQuarter: return "a quarter into the data";
    case kHalf: return "half the data";
    case kThreeQuarters: return "three quarters of the data";
    default: return "all but the last byte";
    }
}

struct Source {
    const char* name;
    std::vector<std::string> make;  // the output goes where "" stands, else to standard output
    const char* ext;
    size_t signature;               // bytes of the format's mark: a shorter file is no such file
    size_t (*headerOf)(const Bytes&);  // null: `header` bytes
    size_t header;
    std::vector<Field> fields{};
    std::vector<TiffTag> tiffTags{};
    bool chunkCrcs = false;
    unsigned wholeAfter = 0;  // cuts that may load whole, with the reason below
    const char* why = nullptr;
};

struct Case {
    std::string name;
    size_t at;
    CutKind kind;
};

class GeneralSweep : public fmtest::FormatFileTest {
protected:
    void load(fmtest::Loaded* out, const std::string& p, int formatIndex, uint32_t flags) {
        fmtest::load(out, p, 0, flags, formatIndex);
    }

    // The inputs every source starts from: odd sides, colour waves, a palette
    // picture, grey, black and white, and alpha.
    void SetUp() override {
        fmtest::FormatFileTest::SetUp();
        rgb_ = file("src.ppm", fmtest::syntheticPpm(29, 19, 0, 5));
        pal_ = file("pal.ppm", fmtest::syntheticPpm(29, 19, 12, 6));
        grey_ = path("grey.pgm");
        bw_ = path("bw.pbm");
        rgba_ = path("rgba.png");
        icon_ = path("icon.png");
        tools_ = fmtest::haveTools({"convert", "ppmtopgm", "pgmtopbm"}) && oracle::run({"ppmtopgm", rgb_}, grey_) &&
                 oracle::run({"pgmtopbm", "-randomseed", "1", grey_}, bw_) &&
                 oracle::run({"convert", rgb_, "(", "-size", "29x19", "gradient:", ")", "-alpha", "off", "-compose",
                              "CopyOpacity", "-composite", rgba_}) &&
                 oracle::run({"convert", rgba_, "-resize", "32x32!", icon_});
    }

    // Makes the source's file; false when its tool is missing or fails.
    bool make(const Source& s, std::string* out) {
        if (!tools_ || !oracle::toolExists(s.make[0].c_str())) return false;
        *out = path(std::string("made.") + s.ext);
        std::vector<std::string> args;
        bool toStdout = true;
        for (const std::string& a : s.make) {
            std::string v = a == "$rgb" ? rgb_ : a == "$pal" ? pal_ : a == "$grey" ? grey_ : a == "$bw" ? bw_
                          : a == "$rgba" ? rgba_ : a == "$icon" ? icon_ : a;
            if (a.empty() || (a.back() == ':' && a.size() > 1 && a.find('/') == std::string::npos)) {
                v = a + *out;
                toStdout = false;
            }
            args.push_back(v);
        }
        return toStdout ? oracle::run(args, *out) : oracle::run(args);
    }

    void sweep(const Source& s) {
        SCOPED_TRACE(s.name);
        std::string made;
        if (!make(s, &made)) {
            std::printf("[  SKIP    ] %s: %s is missing or failed\n", s.name, s.make[0].c_str());
            return;
        }
        const Bytes whole = fmtest::readFile(made);
        ASSERT_GT(whole.size(), 16u);
        fmtest::Loaded full;
        load(&full, made, -1, 0);
        ASSERT_EQ(kImageOk, full.result) << "the whole file does not load: " << full.info.message;
        const int format = full.info.formatIndex;
        const oracle::Image fullRgb = fmtest::rgbOf(full.bm);
        const Bytes fullAlpha = fmtest::alphaOf(full.bm);
        const std::string ext = std::string(".") + s.ext;
        size_t header = s.headerOf ? s.headerOf(whole) : s.header;
        ASSERT_GT(header, s.signature) << "no header found";
        ASSERT_LT(header, whole.size());
        ++swept_;

        // Ten cuts: five from the end of the mark to the end of the header,
        // five in the data.
        std::vector<Case> cuts;
        for (int k = 0; k < 5; ++k)
            cuts.push_back({"", s.signature + (header - s.signature) * size_t(k) / 5, kInHeader});
        const size_t data = whole.size() - header;
        cuts.push_back({"", header + 1, kPastHeader});
        cuts.push_back({"", header + data / 4, kQuarter});
        cuts.push_back({"", header + data / 2, kHalf});
        cuts.push_back({"", header + data * 3 / 4, kThreeQuarters});
        cuts.push_back({"", whole.size() - 1, kLastByte});
        size_t last = kNone;
        for (const Case& c : cuts) {
            if (c.at == last || c.at == 0 || c.at >= whole.size()) continue;
            last = c.at;
            SCOPED_TRACE(std::string(cutName(c.kind)) + " (" + std::to_string(c.at) + " of " +
                         std::to_string(whole.size()) + " bytes, header " + std::to_string(header) + ")");
            const std::string cutPath = file("cut" + ext, Bytes(whole.begin(), whole.begin() + long(c.at)));
            ++cases_;
            fmtest::Loaded l;
            load(&l, cutPath, -1, 0);
            if (l.result == kImageOk) {
                EXPECT_TRUE(s.wholeAfter & c.kind) << "a cut file loaded as whole";
                if (s.wholeAfter & c.kind) {
                    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), fullRgb)) << s.why;
                    EXPECT_EQ(fmtest::alphaOf(l.bm), fullAlpha) << s.why;
                }
                continue;
            }
            EXPECT_NE(kImageNotRecognised, l.result) << "a cut file called not an image: \"" << l.info.message << "\"";
            EXPECT_NE(nullptr, std::strstr(l.info.message, "truncated"))
                << "reason: \"" << l.info.message << "\" code " << l.result;
            // The rows read so far, never more than the picture has.
            fmtest::Loaded kept;
            load(&kept, cutPath, format, kLoadKeepIncomplete);
            if (kept.bm.pixels) {
                EXPECT_LE(kept.bm.height, full.bm.height);
                EXPECT_LE(kept.bm.width, full.bm.width);
            }
        }

        // Header fields out of range.
        for (const Field& f : s.fields) {
            size_t at = f.offset;
            if (!f.mark.empty()) {
                const size_t m = find(whole, f.mark);
                ASSERT_NE(kNone, m) << f.name << ": no " << f.mark;
                at += m;
            }
            ASSERT_LE(at + size_t(f.bytes), whole.size()) << f.name;
            for (uint32_t v : f.values) {
                Bytes b = whole;
                for (int k = 0; k < f.bytes; ++k)
                    b[at + size_t(k)] = uint8_t(v >> (8 * (f.bigEndian ? f.bytes - 1 - k : k)));
                if (s.chunkCrcs) fixChunkCrcs(&b);
                checkChanged(b, ext, std::string(f.name) + " = " + std::to_string(v), fullRgb, fullAlpha);
            }
        }
        for (const TiffTag& t : s.tiffTags) {
            const size_t entry = tiffEntry(whole, t.tag);
            ASSERT_NE(kNone, entry) << "no tag " << t.tag;
            for (uint32_t v : t.values) {
                Bytes b = whole;
                const int type = le16(b, entry + 2);
                for (int k = 0; k < (type == 3 ? 2 : 4); ++k) b[entry + 8 + size_t(k)] = uint8_t(v >> (8 * k));
                checkChanged(b, ext, "tag " + std::to_string(t.tag) + " = " + std::to_string(v), fullRgb, fullAlpha);
            }
        }
    }

    static size_t tiffEntry(const Bytes& b, uint16_t tag) {
        const size_t ifd = le32(b, 4);
        if (ifd + 2 > b.size()) return kNone;
        for (int i = 0; i < le16(b, ifd); ++i) {
            const size_t e = ifd + 2 + 12 * size_t(i);
            if (e + 12 <= b.size() && le16(b, e) == tag && le32(b, e + 4) == 1) return e;
        }
        return kNone;
    }

    // A file with one field changed: the same picture, or a failure with its reason.
    void checkChanged(const Bytes& b, const std::string& ext, const std::string& what, const oracle::Image& fullRgb,
                      const Bytes& fullAlpha) {
        SCOPED_TRACE(what);
        ++cases_;
        const std::string p = file("field" + ext, b);
        fmtest::Loaded l;
        load(&l, p, -1, 0);
        if (l.result == kImageOk) {
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), fullRgb)) << "a changed picture loaded as whole";
            EXPECT_EQ(fmtest::alphaOf(l.bm), fullAlpha) << "a changed picture loaded as whole";
        } else {
            EXPECT_STRNE("", l.info.message) << "refused without a reason, code " << l.result;
        }
    }

    std::string rgb_, pal_, grey_, bw_, rgba_, icon_;
    bool tools_ = false;
    int swept_ = 0, cases_ = 0;
};

// Sizes out of range for fields of one to four bytes.
const std::vector<uint32_t> kSide16 = {0, 0xFFFF};
const std::vector<uint32_t> kSide32 = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

const std::vector<Field> kBmpFields = {
    {"bfOffBits", "", 10, 4, false, {0, 0xFFFFFFFF}},
    {"biSize", "", 14, 4, false, {0, 7, 0xFFFFFFFF}},
    {"width", "", 18, 4, false, {0, 0x7FFFFFFF, 0x80000000, uint32_t(-29)}},
    {"height", "", 22, 4, false, {0, 0x7FFFFFFF, 0x80000000}},
    {"planes", "", 26, 2, false, {0, 9}},
    {"bitcount", "", 28, 2, false, {0, 3, 33, 0xFFFF}},
    {"compression", "", 30, 4, false, {4, 99, 0xFFFFFFFF}},
    {"colours used", "", 46, 4, false, {0xFFFFFFFF}},
};

const std::vector<Field> kTgaFields = {
    {"colour map type", "", 1, 1, false, {2, 255}},
    {"image type", "", 2, 1, false, {0, 4, 99}},
    {"width", "", 12, 2, false, kSide16},
    {"height", "", 14, 2, false, kSide16},
    {"depth", "", 16, 1, false, {0, 7, 255}},
};

const std::vector<Field> kPcxFields = {
    {"encoding", "", 2, 1, false, {2, 255}},
    {"bits", "", 3, 1, false, {0, 3, 255}},
    {"x max", "", 8, 2, false, {0xFFFF}},
    {"y max", "", 10, 2, false, {0xFFFF}},
    {"x min", "", 4, 2, false, {0xFFFF}},
    // One to four planes are all read (one-bit planes come two or three too).
    {"planes", "", 65, 1, false, {0, 5, 255}},
    {"bytes per line", "", 66, 2, false, {0, 1, 0xFFFF}},
};

const std::vector<Field> kGifFields = {
    {"screen width", "", 6, 2, false, {0}},
    {"screen height", "", 8, 2, false, {0}},
};

const std::vector<Field> kPngFields = {
    {"width", "", 16, 4, true, kSide32},
    {"height", "", 20, 4, true, kSide32},
    {"bit depth", "", 24, 1, true, {0, 3, 255}},
    {"colour type", "", 25, 1, true, {1, 5, 7, 255}},
    {"compression", "", 26, 1, true, {1}},
    {"filter", "", 27, 1, true, {1}},
    {"interlace", "", 28, 1, true, {2}},
};

const std::vector<Field> kJpegFields = {
    {"precision", "\xFF\xC0", 4, 1, true, {0, 4, 255}},
    {"height", "\xFF\xC0", 5, 2, true, {0}},
    {"width", "\xFF\xC0", 7, 2, true, {0}},
    {"components", "\xFF\xC0", 9, 1, true, {0, 2, 255}},
};

const std::vector<Field> kPsdFields = {
    {"version", "", 4, 2, true, {0, 3}},
    {"channels", "", 12, 2, true, {0, 57, 0xFFFF}},
    {"height", "", 14, 4, true, kSide32},
    {"width", "", 18, 4, true, kSide32},
    {"depth", "", 22, 2, true, {0, 3, 64}},
    {"mode", "", 24, 2, true, {5, 99}},
};

const std::vector<Field> kQoiFields = {
    {"width", "", 4, 4, true, kSide32},
    {"height", "", 8, 4, true, kSide32},
    {"channels", "", 12, 1, true, {0, 5}},
};

const std::vector<Field> kDdsFields = {
    {"header size", "", 4, 4, false, {0, 0xFFFFFFFF}},
    {"height", "", 12, 4, false, kSide32},
    {"width", "", 16, 4, false, kSide32},
    {"mip count", "", 28, 4, false, {0xFFFFFFFF}},
    {"pixel format size", "", 76, 4, false, {0, 0xFFFFFFFF}},
    {"bit count", "", 88, 4, false, {0, 7, 0xFFFFFFFF}},
};

const std::vector<Field> kIcoFields = {
    {"image count", "", 4, 2, false, {0, 0xFFFF}},
    {"entry bytes", "", 14, 4, false, {0, 0xFFFFFFFF}},
    {"entry offset", "", 18, 4, false, {0, 1, 0xFFFFFFFF}},
};

const std::vector<Field> kIffFields = {
    {"width", "BMHD", 8, 2, true, {0}},
    {"height", "BMHD", 10, 2, true, {0}},
    {"planes", "BMHD", 16, 1, true, {0, 33, 255}},
    {"compression", "BMHD", 18, 1, true, {9}},
};

const std::vector<Field> kPictFields = {
    {"bottom", kDirectBits, 2 + 4 + 2 + 4, 2, true, {0, 0x8000}},
    {"right", kDirectBits, 2 + 4 + 2 + 6, 2, true, {0, 0x8000}},
    {"pixel size", kDirectBits, 2 + 4 + 2 + 8 + 2 + 2 + 4 + 4 + 4 + 2, 2, true, {0, 3, 0xFFFF}},
    {"components", kDirectBits, 2 + 4 + 2 + 8 + 2 + 2 + 4 + 4 + 4 + 4, 2, true, {0, 9}},
};

const std::vector<Field> kJp2Fields = {
    {"height", "ihdr", 4, 4, true, {0, 0xFFFFFFFF}},
    {"width", "ihdr", 8, 4, true, {0, 0xFFFFFFFF}},
    {"components", "ihdr", 12, 2, true, {0, 0xFFFF}},
    {"bits", "ihdr", 14, 1, true, {38, 255}},
};

// A bilevel picture may be coded by any fax coding: those are no values out of range.
const std::vector<TiffTag> kBilevelTiffTags = {
    {256, {0, 0xFFFF}}, {257, {0, 0xFFFF}}, {259, {9999}}, {262, {99}}, {277, {0, 99}}, {278, {0}}, {284, {3}},
};

const std::vector<TiffTag> kTiffTags = {
    {256, {0, 0xFFFF}},       // width
    {257, {0, 0xFFFF}},       // height
    {259, {2, 9999}},         // compression
    {262, {99}},              // photometric
    {277, {0, 99}},           // samples per pixel
    {278, {0}},               // rows per strip
    {284, {3}},               // planar configuration
};

const char kTiffTail[] = "only tag values stored after the directory (white point, chromaticities) are cut, which the "
                         "picture does not use";
const char kPictEnd[] = "the reader takes the first picture and reads no opcode after it: only the end opcode is cut";

// Every file the independent tools write of the formats read here, one for
// each layout they offer.
TEST_F(GeneralSweep, CutsAndFieldsOutOfRange) {
    if (!tools_) GTEST_SKIP() << "ImageMagick or netpbm is not installed";
    const std::vector<Source> sources = {
        {"bmp 24-bit", {"convert", "$rgb", "BMP3:"}, "bmp", 2, bmpHeader, 0, kBmpFields, {}, false,
         kLastByte, "only the padding that ends the last row on four bytes is cut"},
        {"bmp palette", {"ppmtobmp", "-bpp", "8", "$pal"}, "bmp", 2, bmpHeader, 0, kBmpFields},
        {"bmp 4-bit", {"ppmtobmp", "-bpp", "4", "$pal"}, "bmp", 2, bmpHeader, 0, kBmpFields},
        {"bmp 1-bit", {"ppmtobmp", "-bpp", "1", "$bw"}, "bmp", 2, bmpHeader, 0, kBmpFields},
        {"bmp rle8", {"convert", "$pal", "-type", "Palette", "-compress", "RLE", "BMP3:"}, "bmp", 2, bmpHeader, 0,
         kBmpFields, {}, false, kLastByte, "only the end-of-bitmap marker is cut: every row ended with its own"},
        {"bmp 32-bit alpha", {"convert", "$rgba", "BMP:"}, "bmp", 2, bmpHeader, 0, kBmpFields},
        {"tga", {"convert", "$rgb", "TGA:"}, "tga", 0, nullptr, 18, kTgaFields, {}, false, 0},
        {"tga rle alpha", {"convert", "$rgba", "-compress", "RLE", "TGA:"}, "tga", 0, nullptr, 18, kTgaFields},
        {"tga palette", {"ppmtotga", "-cmap", "$pal"}, "tga", 0, nullptr, 18 + 12 * 3, kTgaFields},
        {"tga grey rle", {"ppmtotga", "-mono", "$grey"}, "tga", 0, nullptr, 18, kTgaFields},
        {"pcx", {"convert", "$rgb", "PCX:"}, "pcx", 1, nullptr, 128, kPcxFields},
        {"pcx palette", {"ppmtopcx", "$pal"}, "pcx", 1, nullptr, 128, kPcxFields},
        {"pcx 1-bit", {"ppmtopcx", "$bw"}, "pcx", 1, nullptr, 128, kPcxFields},
        {"gif", {"convert", "$pal", "GIF:"}, "gif", 6, gifHeader, 0, kGifFields, {}, false, kLastByte,
         "only the trailer byte is cut: the image ended with its terminator block"},
        {"gif interlaced", {"convert", "$pal", "-interlace", "GIF", "GIF:"}, "gif", 6, gifHeader, 0, kGifFields, {},
         false, kLastByte, "only the trailer byte is cut: the image ended with its terminator block"},
        {"png", {"pnmtopng", "$rgb"}, "png", 8, pngHeader, 0, kPngFields, {}, true},
        {"png interlaced", {"pnmtopng", "-interlace", "$rgb"}, "png", 8, pngHeader, 0, kPngFields, {}, true},
        {"png palette", {"pnmtopng", "$pal"}, "png", 8, pngHeader, 0, kPngFields, {}, true},
        {"png alpha", {"convert", "$rgba", "PNG32:"}, "png", 8, pngHeader, 0, kPngFields, {}, true},
        {"jpeg", {"cjpeg", "$rgb"}, "jpg", 2, jpegHeader, 0, kJpegFields, {}, false, kLastByte,
         "only the second byte of the end-of-image marker is cut: the scan is whole"},
        {"jpeg progressive", {"cjpeg", "-progressive", "$rgb"}, "jpg", 2, jpegHeader, 0, {}, {}, false, kLastByte,
         "only the second byte of the end-of-image marker is cut: the scan is whole"},
        {"jpeg grey", {"cjpeg", "-grayscale", "$rgb"}, "jpg", 2, jpegHeader, 0, kJpegFields, {}, false, kLastByte,
         "only the second byte of the end-of-image marker is cut: the scan is whole"},
        {"tiff", {"convert", "$rgb", "-compress", "none", "TIFF:"}, "tif", 4, tiffHeader, 0, {}, kTiffTags, false, kLastByte, kTiffTail},
        {"tiff lzw", {"convert", "$rgb", "-compress", "LZW", "TIFF:"}, "tif", 4, tiffHeader, 0, {}, kTiffTags, false, kLastByte, kTiffTail},
        {"tiff zip alpha", {"convert", "$rgba", "-compress", "Zip", "TIFF:"}, "tif", 4, tiffHeader, 0, {}, kTiffTags, false, kLastByte, kTiffTail},
        {"tiff packbits grey", {"convert", "$grey", "-compress", "RLE", "TIFF:"}, "tif", 4, tiffHeader, 0, {},
         kTiffTags, false, kLastByte, kTiffTail},
        {"tiff jpeg", {"convert", "$rgb", "-compress", "JPEG", "TIFF:"}, "tif", 4, tiffHeader, 0, {}, kTiffTags, false, kLastByte, kTiffTail},
        {"tiff g4", {"convert", "$bw", "-compress", "Group4", "TIFF:"}, "tif", 4, tiffHeader, 0, {}, kBilevelTiffTags,
         false, kLastByte, kTiffTail},
        {"ppm", {"convert", "$rgb", "PPM:"}, "ppm", 2, pnmHeader, 0},
        {"pgm plain", {"convert", "$grey", "-compress", "none", "PGM:"}, "pgm", 2, pnmHeader, 0, {}, {}, false,
         kLastByte, "plain samples end with a line break the last value does not need"},
        {"pbm", {"convert", "$bw", "PBM:"}, "pbm", 2, pnmHeader, 0},
        {"pam alpha", {"convert", "$rgba", "PAM:"}, "pam", 2, pnmHeader, 0},
        {"psd", {"convert", "$rgba", "PSD:"}, "psd", 4, psdHeader, 0, kPsdFields},
        {"psd grey", {"convert", "$grey", "PSD:"}, "psd", 4, psdHeader, 0, kPsdFields},
        {"qoi", {"pamtoqoi", "$rgb"}, "qoi", 4, nullptr, 14, kQoiFields},
        {"dds", {"convert", "$rgba", "-define", "dds:compression=none", "DDS:"}, "dds", 4, nullptr, 128, kDdsFields},
        {"dds dxt1", {"convert", "$rgb", "-define", "dds:compression=dxt1", "-define", "dds:mipmaps=0", "DDS:"}, "dds",
         4, nullptr, 128, kDdsFields},
        {"dds bc5", {"nvcompress", "-nomips", "-bc5", "$rgba", ""}, "dds", 4, nullptr, 128, kDdsFields},
        {"ico 32-bit", {"convert", "$icon", "ICO:"}, "ico", 4, icoHeader, 0, kIcoFields},
        {"ico 8-bit", {"convert", "$icon", "-colors", "200", "ICO:"}, "ico", 4, icoHeader, 0, kIcoFields},
        {"ico 4-bit", {"convert", "$icon", "-colors", "16", "ICO:"}, "ico", 4, icoHeader, 0, kIcoFields},
        {"ico 24-bit masked", {"icotool", "-c", "-o", "", "$icon"}, "ico", 4, icoHeader, 0, kIcoFields},
        {"cur", {"icotool", "-c", "--cursor", "-X", "3", "-Y", "4", "-o", "", "$icon"}, "cur", 4, icoHeader, 0},
        {"pict", {"convert", "$rgb", "PICT:"}, "pict", 512, pictHeader, 0, kPictFields, {}, false, kLastByte, kPictEnd},
        {"pict alpha", {"convert", "$rgba", "PICT:"}, "pict", 512, pictHeader, 0, kPictFields, {}, false, kLastByte,
         kPictEnd},
        {"iff ilbm", {"ppmtoilbm", "$pal"}, "iff", 4, iffHeader, 0, kIffFields},
        {"iff ilbm 24-bit", {"ppmtoilbm", "-24force", "$rgb"}, "iff", 4, iffHeader, 0, kIffFields},
        {"mng", {"convert", "$rgb", "MNG:"}, "mng", 8, pngHeader, 0, {}, {}, true},
        {"dcx", {"convert", "$rgb", "DCX:"}, "dcx", 4, dcxHeader, 0},
        {"jpeg 2000", {"opj_compress", "-n", "3", "-i", "$rgb", "-o", ""}, "jp2", 12, jp2Header, 0, kJp2Fields},
        {"jpeg 2000 codestream", {"opj_compress", "-n", "3", "-i", "$rgb", "-o", ""}, "j2k", 4, jp2Header, 0},
        {"webp lossy", {"cwebp", "-quiet", "$rgb", "-o", ""}, "webp", 12, webpHeader, 0},
        {"webp lossless", {"cwebp", "-quiet", "-lossless", "$rgba", "-o", ""}, "webp", 12, webpHeader, 0},
        {"avif", {"avifenc", "$rgba", ""}, "avif", 12, isoHeader, 0},
        {"heif", {"heif-enc", "-q", "60", "$rgba", "-o", ""}, "heic", 12, isoHeader, 0},
        {"jpeg xl", {"cjxl", "--quiet", "$rgba", ""}, "jxl", 2, nullptr, 12},
        {"openexr", {"oiiotool", "$rgba", "-o", ""}, "exr", 4, exrHeader, 0},
    };
    for (const Source& s : sources) sweep(s);
    std::printf("%d files, %d cut or changed copies\n", swept_, cases_);
    EXPECT_GT(swept_, 0);
}

}  // namespace general_sweep
