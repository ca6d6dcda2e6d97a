// HEIF, AVIF and JPEG XL through their libraries, Guetzli through its
// program: other programs' files against their own decoders, our files read
// by those decoders, sequences, turned images, metadata, absent libraries and
// damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/core/metadata.h"
#include "lib/core/writepipe.h"
#include "lib/external/codecs.h"
#include "lib/external/extlib.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// Checks the HEIF, AVIF, JPEG XL and Guetzli formats by passing generated pictures through
// command-line tools and through the library's own loader and writer, then comparing pixels,
// metadata and reported failures. Many tests start at sourcePng(), which leaves a PNG for the
// tools and can hand back the matching bitmap; loadPng() brings a tool's decoded PNG back for
// comparison. Tests and table rows skip when a tool or format they ask for is missing. The format
// table is shared state: tests that point a library path at a missing file restart the library to
// rebuild the table, and a local destructor resets the path.
class MediaCodecs : public fmtest::FormatFileTest {
protected:
    // A 8-bit PNG of the type written by our PNG writer, as the tools' input.
    std::string sourcePng(const std::string& name, uint16_t type, int w, int h, uint32_t seed, BitmapRecord* keep) {
        // The checks in this helper are EXPECT_*, because gtest's ASSERT_* macros need a function
        // that returns void.
        BitmapRecord bm{};
        EXPECT_TRUE(fmtest::patternBitmap(&bm, type, 256, w, h, seed));
        // Smooth content: lossy coders keep it within a few levels.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = bitmapRow(&bm, y) + size_t(x) * bm.bytesPerPixel;
                // Colour stays below 256 without wrapping. For a 67 x 45 picture with seed 1, the
                // last pixel's third channel is 10 + 98 + 102 + 1 = 211. Alpha is 255 in the left
                // half and 40 + y in the right half, so a decoder that drops it is noticed.
                for (int k = 0; k < bm.bytesPerPixel; ++k)
                    p[k] = uint8_t(k == 3 ? (x < w / 2 ? 255 : 40 + y)
                                          : 10 + x * 100 / w + y * (k + 1) * 35 / h + int(seed % 10));
            }
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("png"));
        const std::string out = path(name);
        EXPECT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p));
        // With keep, the bitmap passes to the caller, who must call bitmapFree() on it; without
        // keep it ends here.
        if (keep)
            *keep = bm;
        else
            bitmapFree(&bm);
        return out;
    }

    // Our decoding of a PNG another program wrote.
    void loadPng(const std::string& file, oracle::Image* rgb, Bytes* alpha) {
        fmtest::Loaded l;
        fmtest::load(&l, file);
        // A failure here returns from loadPng() alone. The calling test runs on with its image and
        // alpha unfilled, so its later comparisons fail too.
        ASSERT_EQ(kImageOk, l.result) << file;
        *rgb = fmtest::rgbOf(l.bm);
        if (alpha) *alpha = fmtest::alphaOf(l.bm);
    }
};

bool nearBytes(const Bytes& a, const Bytes& b, int tolerance) {
    // Arrays of different length are unequal, which also keeps the loop inside b. Two empty arrays
    // compare as equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

Bytes exifFromMediaPayloadForTest(const Bytes& payload) { return exifFromMediaPayload(payload.data(), payload.size()); }

double meanDifference(const oracle::Image& a, const oracle::Image& b) {
    // 1e9 lies above every tolerance used here, so a size mismatch fails the comparison. The empty
    // case must leave early as well, since the mean divides by the sample count.
    if (a.data.size() != b.data.size() || a.data.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.data.size(); ++i) sum += std::abs(int(a.data[i]) - int(b.data[i]));
    // The mean runs over channel samples, not pixels: two RGB pixels that differ by 6 in a single
    // channel give 6 / 6 = 1.0.
    return sum / double(a.data.size());
}

// One round trip made by other programs: how to encode the source, how to decode the result, and
// how close our own decoding must come.
struct ForeignCase {
    const char* name;
    const char* tool;
    std::vector<std::string> encode;  // source and target appended
    bool targetAfterFlag;             // heif-enc wants "-o target"
    std::vector<std::string> decode;  // file and PNG appended
    const char* ext;
    uint16_t sourceType;
    // The expected name follows the coded content rather than the extension: the row made with
    // heif-enc -A has a .heic file but must report AVIF.
    const char* formatText;
    int tolerance;  // against the tool's own decoding; -1: equal to the source (lossless)
};

}  // namespace

TEST_F(MediaCodecs, OtherProgramsFilesDecodeLikeTheirOwnDecoders) {
    // avifdec gets -d 8 so that its PNG is 8-bit for the 10-bit and 12-bit files too and can be
    // compared sample by sample with our pixels. The JPEG XL rows made with -d 0 are lossless and
    // are held against the source instead.
    const std::vector<ForeignCase> cases = {
        {"heic 8-bit", "heif-enc", {"heif-enc", "-q", "80"}, true, {"heif-convert"}, "heic", kPixRgb, "HEIF", 1},
        {"heic alpha", "heif-enc", {"heif-enc", "-q", "80"}, true, {"heif-convert"}, "heic", kPixRgba, "HEIF", 1},
        {"avif brand in a heic file", "heif-enc", {"heif-enc", "-A", "-q", "80"}, true, {"heif-convert"}, "heic",
         kPixRgb, "AVIF", 1},
        {"avif 8-bit", "avifenc", {"avifenc", "-s", "10"}, false, {"avifdec", "-d", "8"}, "avif", kPixRgb, "AVIF", 0},
        {"avif 10-bit", "avifenc", {"avifenc", "-s", "10", "-d", "10"}, false, {"avifdec", "-d", "8"}, "avif", kPixRgb,
         "AVIF", 1},
        {"avif 12-bit 4:2:0", "avifenc", {"avifenc", "-s", "10", "-d", "12", "-y", "420"}, false,
         {"avifdec", "-d", "8"}, "avif", kPixRgb, "AVIF", 1},
        {"avif grey", "avifenc", {"avifenc", "-s", "10", "-y", "400"}, false, {"avifdec", "-d", "8"}, "avif", kPixGrey,
         "AVIF", 0},
        {"avif alpha", "avifenc", {"avifenc", "-s", "10"}, false, {"avifdec", "-d", "8"}, "avif", kPixRgba, "AVIF", 0},
        {"jxl lossless", "cjxl", {"cjxl", "-d", "0"}, false, {"djxl"}, "jxl", kPixRgb, "JPEG XL", -1},
        {"jxl lossless alpha", "cjxl", {"cjxl", "-d", "0"}, false, {"djxl"}, "jxl", kPixRgba, "JPEG XL", -1},
        {"jxl lossless grey", "cjxl", {"cjxl", "-d", "0"}, false, {"djxl"}, "jxl", kPixGrey, "JPEG XL", -1},
        {"jxl lossy", "cjxl", {"cjxl", "-d", "1.5"}, false, {"djxl"}, "jxl", kPixRgb, "JPEG XL", 1},
    };
    int n = 0;
    for (const ForeignCase& c : cases) {
        // Both the encoder and the decoder are needed, so a row is skipped when either is missing.
        if (!fmtest::haveTools({c.tool, c.decode[0].c_str()})) {
            std::printf("skipped %s: %s missing\n", c.name, c.tool);
            continue;
        }
        // n numbers the files, seeds the pattern and, if still 0 after the loop, shows that no row
        // ran.
        ++n;
        BitmapRecord src{};
        const std::string png = sourcePng("src" + std::to_string(n) + ".png", c.sourceType, 67, 45, uint32_t(n), &src);
        const std::string file = path("foreign" + std::to_string(n) + "." + c.ext);
        std::vector<std::string> enc = c.encode;
        enc.push_back(png);
        if (c.targetAfterFlag) enc.push_back("-o");
        enc.push_back(file);
        ASSERT_TRUE(oracle::run(enc)) << c.name;
        const std::string ref = path("ref" + std::to_string(n) + ".png");
        std::vector<std::string> dec = c.decode;
        dec.push_back(file);
        dec.push_back(ref);
        ASSERT_TRUE(oracle::run(dec)) << c.name;

        fmtest::Loaded ours;
        fmtest::load(&ours, file);
        ASSERT_EQ(kImageOk, ours.result) << c.name;
        EXPECT_STREQ(c.formatText, ours.info.formatText) << c.name;
        oracle::Image want;
        Bytes wantAlpha;
        // A lossless file is compared with the source bitmap, so an error shared by our decoder
        // and the tool's would still show.
        if (c.tolerance < 0) {
            want = fmtest::rgbOf(src);
            wantAlpha = fmtest::alphaOf(src);
        } else {
            loadPng(ref, &want, &wantAlpha);
        }
        // std::max turns the lossless marker -1 into a tolerance of 0.
        EXPECT_TRUE(fmtest::nearRgb(want, fmtest::rgbOf(ours.bm), std::max(c.tolerance, 0))) << c.name;
        EXPECT_TRUE(nearBytes(wantAlpha, fmtest::alphaOf(ours.bm), std::max(c.tolerance, 0))) << c.name;
        if (c.sourceType == kPixRgba) {
            // The last pixel lies in the right half of the pattern, where alpha is 40 + 44 = 84. A
            // lost alpha channel filled with 255 would be caught here.
            EXPECT_NE(255, fmtest::alphaOf(ours.bm).back()) << c.name;
        }
        bitmapFree(&src);
    }
    if (n == 0) GTEST_SKIP() << "none of heif-enc, avifenc, cjxl installed";
}

TEST_F(MediaCodecs, OurFilesReadByTheirDecoders) {
    struct Case {
        const char* name;
        const char* format;
        const char* ext;
        std::vector<std::string> decode;
        uint16_t type;
        int quality;
        double meanTolerance;  // 0: equal
    };
    // The lossy rows are judged by their mean difference, since single samples may stray further.
    // JPEG XL at quality 100 must come back equal, while HEIC at 100 is still allowed a mean of 1.
    const Case cases[] = {
        {"heic", "heic", "heic", {"heif-convert"}, kPixRgb, 90, 3},
        {"heic alpha", "heic", "heic", {"heif-convert"}, kPixRgba, 90, 3},
        {"heic lossless", "heic", "heic", {"heif-convert"}, kPixRgb, 100, 1},
        {"avif", "avif", "avif", {"avifdec", "-d", "8"}, kPixRgb, 90, 3},
        {"avif alpha", "avif", "avif", {"avifdec", "-d", "8"}, kPixRgba, 90, 3},
        {"jxl lossless", "jpegxl", "jxl", {"djxl"}, kPixRgb, 100, 0},
        {"jxl lossless alpha", "jpegxl", "jxl", {"djxl"}, kPixRgba, 100, 0},
        {"jxl lossless grey", "jpegxl", "jxl", {"djxl"}, kPixGrey, 100, 0},
        {"jxl lossy", "jpegxl", "jxl", {"djxl"}, kPixRgb, 85, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        if (formatIndexByName(c.format) < 0 || !fmtest::haveTools({c.decode[0].c_str()})) {
            std::printf("skipped %s: library or %s missing\n", c.name, c.decode[0].c_str());
            continue;
        }
        ++n;
        BitmapRecord bm{};
        // The bitmap is what counts here; the PNG written along the way is not read.
        sourcePng("unused" + std::to_string(n) + ".png", c.type, 53, 38, uint32_t(n + 10), &bm);
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName(c.format));
        p.quality = int16_t(c.quality);
        // 4:4:4 keeps chroma at full resolution, so the tolerances need not cover colour lost to
        // subsampling.
        p.heif.chroma = ChromaSubsampling::Yuv444;
        p.heif.speed = 8;
        const std::string out = path(std::string("ours") + std::to_string(n) + "." + c.ext);
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p)) << c.name;
        const std::string ref = path("back" + std::to_string(n) + ".png");
        std::vector<std::string> dec = c.decode;
        dec.push_back(out);
        dec.push_back(ref);
        ASSERT_TRUE(oracle::run(dec)) << c.name;
        oracle::Image got;
        Bytes gotAlpha;
        loadPng(ref, &got, &gotAlpha);
        const oracle::Image want = fmtest::rgbOf(bm);
        // Width and height are checked on their own because meanDifference() compares only the
        // amount of data: 53 x 38 and 38 x 53 would look alike to it.
        ASSERT_EQ(want.width, got.width) << c.name;
        ASSERT_EQ(want.height, got.height) << c.name;
        EXPECT_LE(meanDifference(want, got), c.meanTolerance) << c.name;
        if (c.meanTolerance == 0) {
            EXPECT_TRUE(fmtest::sameRgb(want, got)) << c.name;
        }
        if (c.type == kPixRgba) {
            // This limit of 8 applies to each alpha sample, unlike the mean used for colour.
            EXPECT_TRUE(nearBytes(fmtest::alphaOf(bm), gotAlpha, 8)) << c.name;
        }

        // Our reader agrees with theirs on our file.
        fmtest::Loaded ours;
        // Our decoding is compared with the tool's decoding, not with the source, so coding loss
        // cancels out and a tolerance of 1 is enough.
        fmtest::load(&ours, out);
        ASSERT_EQ(kImageOk, ours.result) << c.name;
        EXPECT_TRUE(fmtest::nearRgb(got, fmtest::rgbOf(ours.bm), 1)) << c.name;
        bitmapFree(&bm);
    }
    if (n == 0) GTEST_SKIP() << "no library or decoder installed";
}

TEST_F(MediaCodecs, SequencePagesAndTurnedAvif) {
    if (!fmtest::haveTools({"avifenc", "avifdec"}) || formatIndexByName("avif") < 0)
        GTEST_SKIP() << "avifenc, avifdec or libavif missing";
    // Three flat frames of different grey levels.
    std::vector<std::string> enc = {"avifenc", "-s", "10", "-l"};
    // The levels lie 100 apart, far more than the tolerance of 2 below, so a wrong page cannot
    // pass for the right one.
    const uint8_t levels[] = {30, 130, 230};
    for (int i = 0; i < 3; ++i) {
        BitmapRecord bm{};
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 16, 8));
        // A row is 16 pixels of 3 bytes, hence 48. Any padding after them is left alone.
        for (int y = 0; y < 8; ++y) std::fill(bitmapRow(&bm, y), bitmapRow(&bm, y) + 48, levels[i]);
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("png"));
        const std::string f = path("frame" + std::to_string(i) + ".png");
        ASSERT_EQ(kImageOk, imageSave(f.c_str(), &bm, &p));
        bitmapFree(&bm);
        enc.push_back(f);
    }
    const std::string seq = path("seq.avif");
    enc.push_back(seq);
    ASSERT_TRUE(oracle::run(enc));
    for (int page : {0, 2}) {
        fmtest::Loaded l;
        fmtest::load(&l, seq, page);
        ASSERT_EQ(kImageOk, l.result) << page;
        EXPECT_EQ(3, l.info.imageCount);
        // Byte 20 of row 4 belongs to pixel 6. The frames are flat, so one sample stands for the
        // whole page.
        EXPECT_NEAR(levels[page], bitmapRow(&l.bm, 4)[20], 2) << page;
    }
    fmtest::Loaded past;
    // Pages count from zero, so the last of the three is 2 and page 5 does not exist.
    fmtest::load(&past, seq, 5);
    EXPECT_EQ(16, past.bm.width);  // begun, no rows

    // irot 1 (a quarter turn counter-clockwise) and imir: the pixels come out turned.
    const std::string png = sourcePng("turn.png", kPixRgb, 24, 10, 3, nullptr);
    struct Turn {
        const char* irot;
        const char* imir;
    };
    // The rows cover a turn alone and a turn combined with each mirror axis. The 24 x 10 source is
    // not square, so a quarter turn also shows in the size.
    for (const Turn& t : {Turn{"1", nullptr}, Turn{"2", "1"}, Turn{"3", "0"}}) {
        const std::string file = path(std::string("turn") + t.irot + ".avif"), ref = path("turnref.png");
        std::vector<std::string> args = {"avifenc", "-l", "-s", "10", "--irot", t.irot};
        if (t.imir) args.insert(args.end(), {"--imir", t.imir});
        args.insert(args.end(), {png, file});
        ASSERT_TRUE(oracle::run(args));
        ASSERT_TRUE(oracle::run({"avifdec", "-d", "8", file, ref}));  // avifdec leaves the pixels as stored
        oracle::Image stored;
        loadPng(ref, &stored, nullptr);
        fmtest::Loaded l;
        fmtest::load(&l, file);
        ASSERT_EQ(kImageOk, l.result);
        // The option strings are single digits and become numbers here; -1 stands for no mirror.
        const int quarter = t.irot[0] - '0', mirror = t.imir ? t.imir[0] - '0' : -1;
        const int W = stored.width, H = stored.height;
        // An odd number of quarter turns swaps width and height; a half turn keeps them.
        ASSERT_EQ(quarter & 1 ? H : W, l.bm.width);
        ASSERT_EQ(quarter & 1 ? W : H, l.bm.height);
        const oracle::Image got = fmtest::rgbOf(l.bm);
        bool same = true;
        for (int i = 0; i < H && same; ++i)
            for (int j = 0; j < W && same; ++j) {
                // (i, j) is a pixel as stored and (r, c) is where it must appear after loading.
                // With W = 24 and H = 10, one quarter turn sends the top left pixel (0, 0) to (23,
                // 0), the bottom left; three send it to (0, 9), the top right.
                int r = i, c = j;
                if (quarter == 1) r = W - 1 - j, c = i;
                if (quarter == 2) r = H - 1 - i, c = W - 1 - j;
                if (quarter == 3) r = j, c = H - 1 - i;
                // The mirror comes after the turn and so uses the turned size. For irot 3 with
                // imir 0, pixel (0, 0) goes to (0, 9) and then to (23, 9). Swapping the two steps
                // would give other positions.
                if (mirror == 0) r = l.bm.height - 1 - r;
                if (mirror == 1) c = l.bm.width - 1 - c;
                for (int k = 0; k < 3; ++k)
                    same = same && got.data[(size_t(r) * got.width + c) * 3 + k] ==
                                       stored.data[(size_t(i) * W + j) * 3 + k];
            }
        EXPECT_TRUE(same) << "irot " << t.irot;
    }
}

// The decoders turn HEIF and JPEG XL pictures upright themselves; only a
// picture they really turned or mirrored says so (the input list marks
// those, and only those, as rotated).
// A file whose boxes parse but whose coded frame is damaged fails with
// libavif's reason, not as a cut file; a cut file still says it is cut.
TEST_F(MediaCodecs, DamagedAvifSaysWhy) {
    if (!fmtest::haveTools({"avifenc"}) || formatIndexByName("avif") < 0) GTEST_SKIP() << "avifenc or libavif missing";
    const std::string png = sourcePng("damaged.png", kPixRgb, 24, 16, 2, nullptr);
    const std::string good = path("good.avif");
    ASSERT_TRUE(oracle::run({"avifenc", "-s", "10", "-d", "10", png, good}));
    Bytes bytes = fmtest::readFile(good);
    const std::string tag = "mdat";
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    ASSERT_NE(at, bytes.end());
    // Overwriting starts behind the four letters of the tag. The box length stands before the tag
    // and the file keeps its size, so the box structure holds and nothing looks cut.
    std::fill(at + 4, bytes.end(), uint8_t(0xff));
    const std::string bad = path("bad.avif");
    fmtest::writeFile(bad, bytes);
    fmtest::Loaded l;
    fmtest::load(&l, bad, 0, 0, formatIndexByName("avif"));
    EXPECT_NE(kImageOk, l.result);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with the prefix.
    EXPECT_EQ(0, std::string(l.info.message).rfind("AVIF : ", 0)) << l.info.message;
    // Leaving off the first letter catches both "Truncated" and "truncated".
    EXPECT_EQ(std::string::npos, std::string(l.info.message).find("runcated")) << l.info.message;
    EXPECT_EQ(kFailBadData, l.info.failure) << l.info.message;
}

// A 10-bit AVIF whose colour matrix is BT.2020 constant luminance (as the
// AV1 test file Chimera_10bit_cropped_to_1920x1008_with_HDR_metadata.avif)
// has no conversion in libavif ("Reformat failed"): it is decoded by
// libheif, as heif-convert decodes it.
TEST_F(MediaCodecs, ConstantLuminanceAvifDecodesThroughLibheif) {
    if (!fmtest::haveTools({"avifenc", "heif-convert"}) || formatIndexByName("avif") < 0 || formatIndexByName("heic") < 0)
        GTEST_SKIP() << "avifenc, heif-convert, libavif or libheif missing";
    const std::string png = sourcePng("matrix.png", kPixRgb, 24, 16, 3, nullptr);
    const std::string made = path("ncl.avif");
    // The --cicp numbers are primaries, transfer and matrix. Matrix 9 is BT.2020 non-constant
    // luminance and 10 is the constant luminance one, so a single byte separates this file from
    // the wanted one.
    ASSERT_TRUE(oracle::run({"avifenc", "-s", "10", "-d", "10", "--cicp", "9/16/9", png, made}));
    // The non-constant matrix's colr box, relabelled constant luminance.
    Bytes bytes = fmtest::readFile(made);
    const std::string nclx = "colrnclx";
    const auto at = std::search(bytes.begin(), bytes.end(), nclx.begin(), nclx.end());
    ASSERT_NE(at, bytes.end());
    // Behind the 8 letters come primaries and transfer, two bytes each, and then the matrix. It is
    // big-endian, so its value sits in the second byte, matrix + 1. The check for 9 proves that
    // the offset is right before the byte is changed.
    const size_t matrix = size_t(at - bytes.begin()) + 8 + 4;
    ASSERT_EQ(9, bytes[matrix + 1]);
    bytes[matrix + 1] = 10;
    const std::string cl = path("cl.avif");
    fmtest::writeFile(cl, bytes);
    fmtest::Loaded ours;
    fmtest::load(&ours, cl);
    ASSERT_EQ(kImageOk, ours.result) << ours.info.message;
    EXPECT_EQ(24, ours.bm.width);
    EXPECT_EQ(16, ours.bm.height);
    const std::string theirs = path("cl.png");
    ASSERT_TRUE(oracle::run({"heif-convert", cl, theirs}, path("heif-convert.txt")));
    oracle::Image reference;
    loadPng(theirs, &reference, nullptr);
    // Both decodings start from the relabelled file, so they should agree closely even though its
    // colours no longer match the source PNG.
    EXPECT_LT(meanDifference(fmtest::rgbOf(ours.bm), reference), 2.0);
}

// What libheif and libavif report of a hostile file becomes the record's cause.
TEST_F(MediaCodecs, HostileHeifAndAvifNameTheirCause) {
    // ftyp of the brand, then the boxes given.
    const auto boxes = [](const char* brand, const Bytes& rest) {
        // The box length of 24 covers the length field, the type, the major brand, the minor
        // version and two compatible brands, at 4 bytes each. Brands must therefore have exactly
        // four letters.
        Bytes b = {0, 0, 0, 24, 'f', 't', 'y', 'p'};
        b.insert(b.end(), brand, brand + 4);
        b.insert(b.end(), {0, 0, 0, 0, 'm', 'i', 'f', '1'});
        b.insert(b.end(), brand, brand + 4);
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    // A meta box holding nothing: no handler, no primary item.
    const Bytes emptyMeta = {0, 0, 0, 12, 'm', 'e', 't', 'a', 0, 0, 0, 0};
    struct Case {
        const char* name;
        const char* format;
        Bytes data;
        ImageFailure cause;
    };
    std::vector<Case> cases;
    if (formatIndexByName("heic") >= 0)
        cases.push_back({"heic, empty meta", "heic", boxes("heic", emptyMeta), kFailBadHeader});
    if (formatIndexByName("avif") >= 0)
        cases.push_back({"avif, empty meta", "avif", boxes("avif", emptyMeta), kFailBadHeader});
    // Checked before the cut file is added, because that row needs heif-enc as well as the heic
    // format.
    if (cases.empty()) GTEST_SKIP() << "libheif and libavif missing";
    // A real file cut short.
    if (fmtest::haveTools({"heif-enc"}) && formatIndexByName("heic") >= 0) {
        const std::string png = sourcePng("cut.png", kPixRgb, 24, 16, 3, nullptr);
        const std::string good = path("cut_source.heic");
        ASSERT_TRUE(oracle::run({"heif-enc", "-q", "50", png, "-o", good}));
        Bytes cut = fmtest::readFile(good);
        cut.resize(cut.size() / 2);
        cases.push_back({"heic cut in half", "heic", cut, kFailTruncated});
    }
    for (const Case& c : cases) {
        fmtest::Loaded l;
        // The format index is passed in, so the row is tied to the codec it names and the cause
        // can be compared with that codec's report.
        fmtest::load(&l, file(std::string("hostile.") + c.format, c.data), 0, 0, formatIndexByName(c.format));
        EXPECT_NE(kImageOk, l.result) << c.name;
        EXPECT_EQ(c.cause, l.info.failure) << c.name << ": " << l.info.message;
    }
}

TEST_F(MediaCodecs, OnlyTurnedHeifAndJxlPicturesSayTheDecoderTurnedThem) {
    const std::string png = sourcePng("plain.png", kPixRgb, 24, 10, 5, nullptr);
    struct Case {
        std::string name;
        // Later commands read files that earlier ones wrote, so they must run in this order.
        std::vector<std::vector<std::string>> make;  // commands, in order
        std::string file;
        bool turned;
    };
    std::vector<Case> cases;
    if (fmtest::haveTools({"avifenc"}) && formatIndexByName("heic") >= 0) {
        // AV1 pictures in HEIF files go through libheif like HEVC ones.
        for (const auto& t : {std::make_pair("0", false), std::make_pair("1", true), std::make_pair("2", true)})
            cases.push_back({std::string("heif irot ") + t.first,
                             {{"avifenc", "-l", "-s", "10", "--irot", t.first, png, path("irot.avif")},
                              {"cp", path("irot.avif"), path(std::string("irot") + t.first + ".heic")}},
                             path(std::string("irot") + t.first + ".heic"),
                             t.second});
        // A mirror without a turn counts as changed by the decoder too, although the picture keeps
        // its size.
        cases.push_back({"heif mirrored",
                         {{"avifenc", "-l", "-s", "10", "--imir", "0", png, path("imir.avif")},
                          {"cp", path("imir.avif"), path("imir.heic")}},
                         path("imir.heic"),
                         true});
    }
    if (fmtest::haveTools({"heif-enc"}) && formatIndexByName("heic") >= 0)
        cases.push_back({"heic as heif-enc writes it", {{"heif-enc", "-q", "80", png, "-o", path("plain.heic")}},
                         path("plain.heic"), false});
    // convert and exiftool are needed for the orientation row, which tags a JPEG before cjxl reads
    // it. exiftool's -n makes it take 6 as the raw tag value.
    if (fmtest::haveTools({"cjxl", "convert", "exiftool"}) && formatIndexByName("jpegxl") >= 0) {
        cases.push_back({"jxl upright", {{"cjxl", "-d", "0", png, path("plain.jxl")}}, path("plain.jxl"), false});
        // cjxl takes a JPEG's Exif orientation into the codestream.
        cases.push_back({"jxl orientation 6",
                         {{"convert", png, path("six.jpg")},
                          {"exiftool", "-q", "-overwrite_original", "-Orientation=6", "-n", path("six.jpg")},
                          {"cjxl", path("six.jpg"), path("six.jxl")}},
                         path("six.jxl"),
                         true});
    }
    if (cases.empty()) GTEST_SKIP() << "no HEIF or JPEG XL encoder installed";
    for (const Case& c : cases) {
        for (const auto& command : c.make) ASSERT_TRUE(oracle::run(command)) << c.name;
        fmtest::Loaded l;
        fmtest::load(&l, c.file);
        ASSERT_EQ(kImageOk, l.result) << c.name;
        // Bit 0x10 of transformFlags says that the decoder turned or mirrored the picture. It must
        // be clear for upright files as well as set for turned ones.
        EXPECT_EQ(c.turned, (l.info.transformFlags & 0x10) != 0) << c.name;
        // The size is checked for the quarter turn, where 24 x 10 becomes 10 wide; a half turn or
        // a mirror would not show in it.
        if (c.turned && c.name.find("irot 1") != std::string::npos) {
            EXPECT_EQ(10, l.bm.width) << "turned upright";
        }
    }
}

TEST_F(MediaCodecs, ExifAndXmpTravelBothWays) {
    if (!fmtest::haveTools({"convert", "exiftool"})) GTEST_SKIP() << "ImageMagick or exiftool missing";
    const std::string jpg = path("tagged.jpg");
    ASSERT_TRUE(oracle::run({"convert", "-size", "40x30", "gradient:red-blue", jpg}));
    ASSERT_TRUE(oracle::run({"exiftool", "-q", "-overwrite_original", "-Artist=Brimsel Tester",
                             "-XMP-dc:Title=Harbour", jpg}));
    fmtest::Loaded src;
    fmtest::load(&src, jpg, 0, kLoadMetadata);
    ASSERT_EQ(kImageOk, src.result);
    // Without this check, a source that lost its Exif on loading would look like a fault of the
    // writers below.
    ASSERT_NE(nullptr, metadataFind(src.bm.metadata, kMetaExif));
    int n = 0;
    for (const char* format : {"heic", "avif", "jpegxl"}) {
        if (formatIndexByName(format) < 0) continue;
        ++n;
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName(format));
        p.quality = 80;
        p.keepExif = p.keepXmp = 1;
        const std::string out = path(std::string("tagged.") + formatDefaultExtension(formatIndexByName(format)));
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &src.bm, &p)) << format;
        const std::string text = path("tags.txt");
        // -s3 prints bare values, one per line in the order asked, and the second argument of
        // run() names the file that receives them. This shows that another program finds the tags
        // in our file.
        ASSERT_TRUE(oracle::run({"exiftool", "-s3", "-Artist", "-Title", out}, text)) << format;
        EXPECT_EQ("Brimsel Tester\nHarbour\n", fmtest::readText(text)) << format;

        fmtest::Loaded back;
        fmtest::load(&back, out, 0, kLoadMetadata);
        ASSERT_EQ(kImageOk, back.result) << format;
        const MetadataBlock* exif = metadataFind(back.bm.metadata, kMetaExif);
        ASSERT_NE(nullptr, exif) << format;
        // The two zero bytes belong to the header, so memcmp compares all six bytes where a string
        // comparison would stop after four.
        EXPECT_EQ(0, std::memcmp(exif->data, "Exif\0\0", 6)) << format;
        EXPECT_NE(std::string::npos, std::string(reinterpret_cast<char*>(exif->data), size_t(exif->size))
                                         .find("Brimsel Tester")) << format;
        const MetadataBlock* xmp = metadataFind(back.bm.metadata, kMetaXmp);
        ASSERT_NE(nullptr, xmp) << format;
        // The text is built from pointer and size, so the search does not rely on a terminating
        // zero in the block.
        EXPECT_NE(std::string::npos,
                  std::string(reinterpret_cast<char*>(xmp->data), size_t(xmp->size)).find("Harbour")) << format;
    }
    if (n == 0) GTEST_SKIP() << "no library installed";
}

TEST_F(MediaCodecs, AbsentLibrariesTakeTheirRowsAway) {
    // A destructor resets the paths even when a failed ASSERT or a skip leaves the test early.
    struct Restore {
        ~Restore() {
            for (ExternalLibrary l : {kExtHeif, kExtAvif, kExtJxl}) externalLibrarySetPath(l, nullptr);
        }
    } restore;
    if (!fmtest::haveTools({"heif-enc"}) || formatIndexByName("heic") < 0) GTEST_SKIP() << "libheif or heif-enc missing";
    const std::string png = sourcePng("absent.png", kPixRgb, 20, 12, 1, nullptr);
    const std::string avif = path("absent.avif");
    // heif-enc -A writes the AVIF, so the test does not need avifenc.
    ASSERT_TRUE(oracle::run({"heif-enc", "-A", "-q", "70", png, "-o", avif}));

    // Without libavif the avif row stays and reads through libheif.
    externalLibrarySetPath(kExtAvif, "/nonexistent/libavif.so.15");
    // The new path takes effect through a restart: libraryExit() drops the current state and
    // libraryUp() builds the format table again.
    libraryExit();
    fmtest::libraryUp();
    ASSERT_GE(formatIndexByName("avif"), 0);
    {
        // The inner block ends this record's life before the library is shut down a second time.
        fmtest::Loaded l;
        fmtest::load(&l, avif, 0, 0, formatIndexByName("avif"));
        EXPECT_EQ(kImageOk, l.result);
        EXPECT_STREQ("AVIF", l.info.formatText);
        EXPECT_EQ(20, l.bm.width);
    }
    // Without any of them the rows are gone and the file is nobody's.
    for (ExternalLibrary l : {kExtHeif, kExtJxl}) externalLibrarySetPath(l, "/nonexistent/lib.so");
    libraryExit();
    fmtest::libraryUp();
    for (const char* name : {"heic", "avif", "jpegxl"}) EXPECT_LT(formatIndexByName(name), 0) << name;
    fmtest::Loaded l;
    // No format is named this time, so the load depends on some registered format recognising the
    // file, and none may.
    fmtest::load(&l, avif);
    EXPECT_NE(kImageOk, l.result);
}

TEST_F(MediaCodecs, GuetzliMakesAJpeg) {
    if (formatIndexByName("guetzli") < 0) GTEST_SKIP() << "guetzli missing";
    BitmapRecord bm{};
    sourcePng("g.png", kPixRgb, 32, 24, 5, &bm);
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("guetzli"));
    p.quality = 70;  // raised to Guetzli's least quality
    const std::string out = path("g.jpg");
    ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p));
    const Bytes b = fmtest::readFile(out);
    // A fatal check, because the next lines index the first two bytes.
    ASSERT_GT(b.size(), 2u);
    // FF D8 is the start-of-image marker that opens a JPEG stream.
    EXPECT_EQ(0xFF, b[0]);
    EXPECT_EQ(0xD8, b[1]);
    fmtest::Loaded l;
    fmtest::load(&l, out);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_LE(meanDifference(fmtest::rgbOf(bm), fmtest::rgbOf(l.bm)), 4.0);
    bitmapFree(&bm);
}

TEST_F(MediaCodecs, DamagedFilesFailCleanly) {
    // Each entry pairs a file extension with an encoder command; the source and target are
    // appended in the loop.
    std::vector<std::pair<std::string, std::vector<std::string>>> makers;
    if (fmtest::haveTools({"heif-enc"})) makers.push_back({"heic", {"heif-enc", "-q", "50"}});
    if (fmtest::haveTools({"avifenc"})) makers.push_back({"avif", {"avifenc", "-s", "10"}});
    if (fmtest::haveTools({"cjxl"})) makers.push_back({"jxl", {"cjxl", "-d", "2"}});
    if (makers.empty()) GTEST_SKIP() << "no encoder installed";
    // The source has alpha, so the damage can also fall on alpha data.
    const std::string png = sourcePng("dmg.png", kPixRgba, 24, 16, 9, nullptr);
    for (auto& m : makers) {
        const std::string good = path("good." + m.first);
        std::vector<std::string> args = m.second;
        args.push_back(png);
        if (m.first == "heic") args.push_back("-o");
        args.push_back(good);
        ASSERT_TRUE(oracle::run(args)) << m.first;
        int i = 0;
        for (const Bytes& copy : fmtest::damagedCopies(fmtest::readFile(good), 44, 12, 6)) {
            fmtest::Loaded l;
            // Metadata is requested too, so that damage in the Exif or XMP parts is exercised
            // along with the picture data.
            fmtest::load(&l, file("bad" + std::to_string(i++) + "." + m.first, copy), 0, kLoadMetadata);
            // Either outcome is accepted, since some damage leaves a file decodable. A load that
            // reports success must still deliver a picture with a width.
            if (l.result == kImageOk) {
                EXPECT_GT(l.bm.width, 0) << m.first;
            }
        }
    }
}

// A cut JPEG XL file is truncated, and the codec says nothing of its own on
// standard error (the batch's report is all that goes there).
TEST_F(MediaCodecs, CutJpegXlIsTruncatedInSilence) {
    if (!fmtest::haveTools({"cjxl"}) || formatIndexByName("jpegxl") < 0) GTEST_SKIP() << "cjxl or the JPEG XL library missing";
    const std::string png = sourcePng("cut.png", kPixRgb, 64, 48, 5, nullptr);
    const std::string good = path("whole.jxl");
    ASSERT_TRUE(oracle::run({"cjxl", "-d", "1", png, good}));
    const Bytes whole = fmtest::readFile(good);
    // One cut loses half the file and the other just the last 5 bytes, so a nearly complete file
    // must be reported as truncated as well.
    for (size_t n : {whole.size() / 2, whole.size() - 5}) {
        // gtest redirects the stderr file descriptor itself, so text printed inside the codec
        // library is caught too. The capture must be ended by GetCapturedStderr() before the next
        // round starts another.
        testing::internal::CaptureStderr();
        fmtest::Loaded l;
        fmtest::load(&l, file("cut" + std::to_string(n) + ".jxl", Bytes(whole.begin(), whole.begin() + long(n))));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(kImageReadError, l.result) << n;
        EXPECT_STREQ("JPEG XL : truncated", l.info.message) << n;
        EXPECT_EQ("", said) << n;
    }
}

TEST(MediaMetadata, ExifPayloadsOfMediaFilesBecomeChainNodes) {
    // Smallest TIFF headers: the byte order mark, the number 42 and the offset 8 of the first
    // directory, in both byte orders.
    const Bytes tiffBe = {'M', 'M', 0, 42, 0, 0, 0, 8};
    const Bytes tiffLe = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes exifHead = {'E', 'x', 'i', 'f', 0, 0};
    struct Case {
        const char* name;
        Bytes payload;
        Bytes node;  // empty: dropped
    };
    // The payload normally opens with a 4-byte big-endian offset, counted from behind that field
    // to the TIFF header. Offset 6 thus points to byte 4 + 6 = 10, just past the "Exif" header at
    // 4. Other rows have no offset, or one that points at neither header, and the result must
    // still be "Exif", two zeros and the TIFF data. Where no TIFF data is found, the result is
    // empty.
    const std::vector<Case> cases = {
        {"zero offset, big-endian TIFF", cat({{0, 0, 0, 0}, tiffBe}), cat({exifHead, tiffBe})},
        {"zero offset, little-endian TIFF", cat({{0, 0, 0, 0}, tiffLe}), cat({exifHead, tiffLe})},
        {"offset 6, Exif header at 4", cat({{0, 0, 0, 6}, exifHead, tiffLe}), cat({exifHead, tiffLe})},
        {"Exif header first", cat({exifHead, tiffBe}), cat({exifHead, tiffBe})},
        {"Exif header at 8", cat({{0, 0, 0, 0, 1, 2, 3, 4}, exifHead, tiffBe}), cat({exifHead, tiffBe})},
        {"bare TIFF", tiffLe, cat({exifHead, tiffLe})},
        {"too short", {0, 0, 0, 0}, {}},
        {"cut after the offset", {0, 0, 0, 0, 'E', 'x'}, {}},
        {"not Exif", {0, 0, 0, 0, 'X', 'Y', 'Z', 'W', 1, 2}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.node, exifFromMediaPayloadForTest(c.payload)) << c.name;
}

TEST_F(MediaCodecs, LibavifWritesWhenLibheifIsAbsent) {
    struct Restore {
        ~Restore() { externalLibrarySetPath(kExtHeif, nullptr); }
    } restore;
    // Checked while libheif's path is still untouched; the format is asserted again after the
    // restart, when it has to come from libavif.
    if (!fmtest::haveTools({"avifdec"}) || formatIndexByName("avif") < 0) GTEST_SKIP() << "avifdec or libavif missing";
    externalLibrarySetPath(kExtHeif, "/nonexistent/libheif.so.1");
    libraryExit();
    fmtest::libraryUp();
    ASSERT_GE(formatIndexByName("avif"), 0);
    // The missing heic row proves that libheif is really out of reach, so the files below are
    // written by libavif.
    EXPECT_LT(formatIndexByName("heic"), 0);
    BitmapRecord bm{};
    sourcePng("lib.png", kPixRgba, 41, 27, 6, &bm);
    for (int quality : {80, 100}) {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("avif"));
        p.quality = int16_t(quality);
        p.heif.chroma = ChromaSubsampling::Yuv444;
        // The last test pins what avifSpeedOf() makes of this value: -1 becomes 6.
        p.heif.speed = -1;  // the default speed
        const std::string out = path("libavif" + std::to_string(quality) + ".avif"), ref = path("libavif.png");
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p)) << quality;
        ASSERT_TRUE(oracle::run({"avifdec", "-d", "8", out, ref})) << quality;
        oracle::Image got;
        Bytes alpha;
        loadPng(ref, &got, &alpha);
        // Even at quality 100 colour may differ by a mean of 1, since converting between RGB and
        // YUV rounds.
        EXPECT_LE(meanDifference(fmtest::rgbOf(bm), got), quality == 100 ? 1.0 : 3.0) << quality;
        // Alpha is not converted between colour models, so at quality 100 it must return exactly.
        EXPECT_TRUE(nearBytes(fmtest::alphaOf(bm), alpha, quality == 100 ? 0 : 8)) << quality;
    }
    bitmapFree(&bm);
}

TEST_F(MediaCodecs, HeadersThatAreNotHeifAreRefused) {
    if (formatIndexByName("heic") < 0) GTEST_SKIP() << "libheif missing";
    // The first header is a proper ftyp box with a QuickTime brand. The second has "heic" in the
    // brand position but a moov box around it, so a matching brand alone must not be enough.
    expectRefusals("heic", {
        {"unknown brand", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0}, kImageNotRecognised, ""},
        {"no ftyp", {0, 0, 0, 24, 'm', 'o', 'o', 'v', 'h', 'e', 'i', 'c', 0, 0, 0, 0}, kImageNotRecognised, ""},
    });
}

TEST(MediaSettings, AvifQuantizerAndSpeed) {
    // The pairs fit (100 - quality) * 63 / 100, rounded: quality 80 gives 12.6 and so 13, and 50
    // gives 31.5 and so 32. A quality below 0 is treated as 0, since -5 also yields 63.
    const int quantizers[][2] = {{80, 13}, {100, 0}, {0, 63}, {50, 32}, {-5, 63}};
    for (const auto& q : quantizers) EXPECT_EQ(q[1], avifQuantizerFor(q[0])) << q[0];
    // -1 picks the default speed 6, 12 is brought down to the top speed 10, and values in between
    // pass through unchanged.
    const int speeds[][2] = {{-1, 6}, {12, 10}, {0, 0}, {7, 7}};
    for (const auto& s : speeds) EXPECT_EQ(s[1], avifSpeedOf(s[0])) << s[0];
}
