// Writers round-trip through our readers; their files pass the outside
// tools; files the tools make decode as the tools decode them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/writepipe.h"
#include "tests/lib/formats/film/rendering/rendering_fixtures.h"

using fmtest::Bytes;

namespace {

// Checks the rendering-format writers and readers against each other and against external
// programs. Bitmaps are saved and loaded back, saved files are decoded by outside tools, and files
// those tools make are loaded here and compared with the source picture or with the tool's own
// decode. Where a format stores colour multiplied by alpha, the expected colour first passes
// through throughPremultiplied, since an exact match with the original is impossible there. The
// tool tests pass over a case whose program is absent and report a skip when no case ran.
class RenderingOracles : public fmtest::FormatFileTest {};

// Formats that store colour multiplied by alpha, and the depth they store
// it at where there is alpha (0: straight colour).
int premultipliedBits(const std::string& format) {
    // The result doubles as a flag: callers test it for non-zero before passing it on as the
    // depth, and they ask only for bitmaps with alpha, so opaque RLA, TDI and Softimage cases are
    // compared exactly.
    if (format == "soft") return 8;
    return format == "rla" || format == "tdi" ? 16 : 0;
}

// The RGB of an RGBA bitmap once multiplied by its alpha at that depth and
// divided back: the colour rounded at its alpha's precision.
oracle::Image throughPremultiplied(const BitmapRecord& bm, int bits) {
    // This is a copy with three bytes a pixel, rewritten in place below; alpha has one byte a
    // pixel, hence the 3 * i indexing.
    oracle::Image im = fmtest::rgbOf(bm);
    const Bytes alpha = fmtest::alphaOf(bm);
    // 257 widens a byte to a word exactly, 255 * 257 = 65535, so one is full scale at either
    // depth.
    const uint32_t scale = bits == 16 ? 257 : 1, one = 255 * scale;
    for (size_t i = 0; i < alpha.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = alpha[i];
            // Rounds to the nearest stored level. At 8 bits, colour 200 under alpha 100 is (20000
            // + 127) / 255 = 78, and 78 * 255 / 100 is 198.9, so 200 cannot come back; at 16 bits
            // 20157 is stored and 200 survives. The largest product, 255 * 257 * 255, fits well
            // within 32 bits.
            const uint32_t stored = (im.data[3 * i + c] * scale * a + 127) / 255;
            // Alpha 0 leaves nothing to divide by; the colour is lost in storage, so black is
            // expected.
            const uint32_t back = a == 0 ? 0 : unpremultiply(stored, a * scale, one);
            // Brings full scale back to 255 with rounding. At 8 bits it changes nothing, as one is
            // already 255.
            im.data[3 * i + c] = uint8_t((back * 255 + one / 2) / one);
        }
    return im;
}

// One save and reload: the bitmap's type, the compression handed to the writer, and how much of
// the result is compared.
struct WriterCase {
    const char* format;
    uint16_t type;
    int compression;
    // False also for ray, which is given RGBA but has only its colour compared.
    bool keepsAlpha;
};

// A format is repeated for each pixel type or compression to be covered. Palette, grey and bilevel
// rows are compared after conversion to RGB, so the reader may deliver another pixel type.
const WriterCase kWriters[] = {
    {"dkb", kPixRgb, 0, false},  {"qrt", kPixBgr, 0, false},   {"mtv", kPixRgb, 0, false},
    {"ray", kPixRgba, 0, false}, {"vivid", kPixRgb, 0, false}, {"vista", kPixRgb, 0, false},
    {"vista", kPixRgba, 0, true}, {"vista", kPixPalette, 0, false}, {"vista", kPixGrey, 0, false},
    {"alias", kPixRgb, 0, false}, {"alias", kPixGrey, 0, false}, {"alias", kPixBilevel, 0, false},
    {"rla", kPixRgb, 0, false},  {"rla", kPixRgba, 0, true},   {"tdi", kPixRgb, 0, false},
    {"tdi", kPixRgba, 0, true},  {"tdi", kPixGrey, 0, false},
    {"soft", kPixRgb, 0, false}, {"soft", kPixRgb, 1, false},  {"soft", kPixRgba, 0, true},
    {"soft", kPixRgba, 1, true},
};

TEST_F(RenderingOracles, EveryWriterRoundTrips) {
    for (const WriterCase& c : kWriters) {
        // 300 columns cross the TDI tile edge and the 255/127/128 run limits.
        for (int w : {1, 300}) {
            SCOPED_TRACE(std::string(c.format) + " type " + std::to_string(c.type) + " compression " +
                         std::to_string(c.compression) + " width " + std::to_string(w));
            BitmapRecord bm{};
            ASSERT_TRUE(rd::pattern(&bm, c.type, w, 131));
            const std::string file = path(std::string("rt.") + c.format);
            ASSERT_EQ(kImageOk, ws::save(&bm, c.format, file, c.compression));
            fmtest::Loaded back;
            // The format is named here, so the outcome does not depend on the file being
            // recognised by its content.
            rd::loadAs(&back, file, c.format);
            ASSERT_EQ(kImageOk, back.result);
            // Vista keeps alpha but has depth 0, so it takes the exact comparison below, alpha
            // included.
            if (c.keepsAlpha && premultipliedBits(c.format)) {
                // Colour is stored multiplied by alpha: what survives is
                // the colour rounded at its alpha's precision.
                EXPECT_EQ(fmtest::alphaOf(bm), fmtest::alphaOf(back.bm));
                EXPECT_TRUE(fmtest::sameRgb(throughPremultiplied(bm, premultipliedBits(c.format)),
                                            fmtest::rgbOf(back.bm)));
            } else {
                EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(back.bm)));
                if (c.keepsAlpha) {
                    EXPECT_EQ(fmtest::alphaOf(bm), fmtest::alphaOf(back.bm));
                }
            }
            // The record is plain data reused by name in each pass, so its pixels are released by
            // hand before the next one.
            bitmapFree(&bm);
        }
    }
}

TEST_F(RenderingOracles, WritersRefuseTypesTheyCannotStore) {
    struct Refusal {
        const char* format;
        uint16_t type;
    };
    // Each of these formats also appears in kWriters with types it accepts, so a refusal here is
    // about the pixel type and not about an unknown format.
    const Refusal cases[] = {{"dkb", kPixGrey}, {"mtv", kPixPalette}, {"vivid", kPixBilevel}, {"dkb", kPixRgb16},
                             {"vista", kPixRgb16}, {"alias", kPixPalette}, {"rla", kPixGrey}, {"tdi", kPixPalette},
                             {"soft", kPixGrey}};
    for (const Refusal& c : cases) {
        BitmapRecord bm{};
        // The 8 x 4 pixels are left as allocated, because only the result code is examined.
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, c.type, 4, 8, 4)) << c.format;
        EXPECT_EQ(kImageBadPixelType, ws::save(&bm, c.format, path("refused.bin"))) << c.format << " " << c.type;
        bitmapFree(&bm);
    }
}

// Our files read back equal through the tools that read the format.
TEST_F(RenderingOracles, ToolsReadOurFiles) {
    // One file of ours and the command that decodes it. The decoder's first word is also the
    // program looked up before the case runs.
    struct ToolRead {
        const char* format;
        uint16_t type;
        int compression;
        std::vector<std::string> decoder;  // "@" is the file; empty: oiiotool
    };
    const std::vector<ToolRead> cases = {
        {"dkb", kPixRgb, 0, {"qrttoppm", "@"}},
        {"mtv", kPixRgb, 0, {"mtvtoppm", "@"}},
        {"mtv", kPixRgb, 0, {"convert", "MTV:@", "ppm:-"}},
        {"alias", kPixRgb, 0, {"ffmpeg", "-v", "error", "-i", "@", "-pix_fmt", "rgb24", "-f", "image2pipe", "-c:v", "ppm", "-"}},
        {"alias", kPixGrey, 0, {"ffmpeg", "-v", "error", "-i", "@", "-pix_fmt", "rgb24", "-f", "image2pipe", "-c:v", "ppm", "-"}},
        {"rla", kPixRgb, 0, {}},
        {"rla", kPixRgba, 0, {}},
        {"tdi", kPixRgba, 0, {}},
        {"tdi", kPixGrey, 0, {}},
        {"soft", kPixRgb, 1, {}},
        {"soft", kPixRgba, 1, {}},
    };
    int checked = 0;
    for (const ToolRead& c : cases) {
        const char* tool = c.decoder.empty() ? "oiiotool" : c.decoder[0].c_str();
        if (!oracle::toolExists(tool)) continue;
        SCOPED_TRACE(std::string(c.format) + " by " + tool);
        BitmapRecord bm{};
        ASSERT_TRUE(rd::pattern(&bm, c.type, 157, 141));
        const std::string format = c.format;
        // The tools know some formats by another extension than our name for them, so the file is
        // named their way; dkb, mtv and rla keep their own.
        const std::string ext = format == "tdi" ? "iff" : format == "soft" ? "pic" : format == "alias" ? "pix" : format;
        const std::string file = path("tool_read." + ext);
        ASSERT_EQ(kImageOk, ws::save(&bm, c.format, file, c.compression));
        oracle::Image theirs;
        Bytes alpha;
        if (c.decoder.empty()) {
            ASSERT_TRUE(rd::oiioDecoded(file, &theirs, &alpha));
            // Alpha is compared only where we wrote one; for opaque types the tool's alpha is
            // ignored.
            if (c.type == kPixRgba) {
                EXPECT_EQ(fmtest::alphaOf(bm), alpha);
            }
        } else {
            std::vector<std::string> args = c.decoder;
            // Works on a copy of the command. The mark may sit inside a word, so "MTV:@" becomes
            // "MTV:" followed by the path; one mark a word is replaced.
            for (std::string& a : args)
                if (a.find('@') != std::string::npos) a.replace(a.find('@'), 1, file);
            ASSERT_TRUE(ws::decodeWithTool(args, &theirs));
        }
        // The tool divides by alpha with its own rounding, so one level of difference is allowed.
        // Everything else must match exactly.
        if (c.type == kPixRgba && premultipliedBits(c.format))
            EXPECT_TRUE(fmtest::nearRgb(throughPremultiplied(bm, premultipliedBits(c.format)), theirs, 1));
        else
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), theirs));
        bitmapFree(&bm);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "none of qrttoppm, mtvtoppm, rlatopam, convert, oiiotool is installed";
}

// Files the tools write decode to the picture they were made from.
TEST_F(RenderingOracles, ToolFilesDecodeAsTheToolsDecodeThem) {
    const oracle::Image rgb = ws::picture(150, 133, 3);
    const std::string ppm = path("src.ppm");
    ASSERT_TRUE(oracle::writePnm(ppm, rgb));
    // Half-transparent pixels.
    const std::string rgba = path("src_alpha.png");
    // The PNG exists only when convert is installed; the loop below checks for convert again
    // before running an encoder that reads it.
    if (oracle::toolExists("convert")) {
        ASSERT_TRUE(oracle::run({"convert", "-size", "150x133", "xc:rgba(200,100,50,0.5)", rgba}));
    }
    struct Made {
        const char* format;
        std::vector<std::string> encoder;  // writes to the path appended last
        std::string ext;
    };
    // The last word of each encoder is empty or a prefix such as "MTV:", ready for the path.
    // "A=0.25" adds a constant alpha without multiplying colour by it, so samples above a quarter
    // exceed their alpha and divide to more than white, which both decoders must limit alike.
    const std::vector<Made> made = {
        {"mtv", {"convert", ppm, "MTV:"}, "mtv"},
        {"alias", {"ffmpeg", "-v", "error", "-i", ppm, "-c:v", "alias_pix", ""}, "pix"},
        {"alias", {"ffmpeg", "-v", "error", "-i", ppm, "-pix_fmt", "gray", "-c:v", "alias_pix", ""}, "pix"},
        {"tdi", {"oiiotool", ppm, "--compression", "rle", "-o", ""}, "iff"},
        {"tdi", {"oiiotool", ppm, "-d", "uint16", "--compression", "none", "-o", ""}, "iff"},
        {"rla", {"oiiotool", ppm, "--ch", "R,G,B,A=0.25", "-o", ""}, "rla"},
        {"rla", {"oiiotool", rgba, "-o", ""}, "rla"},
        {"tdi", {"oiiotool", rgba, "-d", "uint8", "--compression", "rle", "-o", ""}, "iff"},
        {"tdi", {"oiiotool", rgba, "-d", "uint16", "--compression", "rle", "-o", ""}, "iff"},
        {"rla", {"oiiotool", rgba, "-d", "uint16", "-o", ""}, "rla"},
    };
    int checked = 0;
    for (const Made& m : made) {
        // The oiiotool rows keep their input in the second word. In the ffmpeg rows that word is
        // "-v", which cannot match the PNG's path.
        if (!oracle::toolExists(m.encoder[0].c_str()) || (m.encoder[1] == rgba && !oracle::toolExists("convert")))
            continue;
        std::string what = m.format;
        for (const std::string& a : m.encoder) what += " " + a;
        SCOPED_TRACE(what);
        // Numbering keeps the names distinct: two rows share the extension pix, and ffmpeg, run
        // without -y, does not overwrite an existing file.
        const std::string file = path("made_" + std::to_string(checked) + "." + m.ext);
        std::vector<std::string> args = m.encoder;
        args.back() += file;
        ASSERT_TRUE(oracle::run(args));
        fmtest::Loaded ours;
        rd::loadAs(&ours, file, m.format);
        ASSERT_EQ(kImageOk, ours.result);
        // MTV holds plain 8-bit RGB, so the source picture itself is the reference. Alias is held
        // to ffmpeg's decode instead, since one of its rows turns the picture grey.
        if (std::string(m.format) == "mtv") {
            EXPECT_TRUE(fmtest::sameRgb(rgb, fmtest::rgbOf(ours.bm)));
        } else if (std::string(m.format) == "alias") {
            oracle::Image theirs;
            ASSERT_TRUE(ws::decodeWithTool({"ffmpeg", "-v", "error", "-i", file, "-pix_fmt", "rgb24", "-f", "image2pipe",
                                            "-c:v", "ppm", "-"},
                                           &theirs));
            EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm)));
        } else {
            oracle::Image theirs;
            Bytes alpha;
            ASSERT_TRUE(rd::oiioDecoded(file, &theirs, &alpha));
            // oiiotool divides in floating point.
            EXPECT_TRUE(fmtest::nearRgb(theirs, fmtest::rgbOf(ours.bm), 1));
            EXPECT_EQ(alpha, fmtest::alphaOf(ours.bm));
        }
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "neither convert nor oiiotool is installed";
}

}  // namespace
