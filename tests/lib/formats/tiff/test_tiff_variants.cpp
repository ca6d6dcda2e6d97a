// The TIFF reader over the variants other programs write: the corpus files
// that once read wrong; a sweep over the option space of tifffile, tiffcp
// and ImageMagick (make_variants.py) whose pictures come from the writers'
// own decodes; integers of 32 and 64 bits levelled under every layout; and
// damaged copies of a few files, each failing with its reason.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/quarnelix/quarnelix.h"
#include "tiff_builder.h"
#include "tiff_test_util.h"

namespace tiffvariants {

using fmtest::Bytes;
using tifftest::TempDir;

const char* const kPython = "/usr/bin/python3";

std::string dataFile(const char* name) { return std::string(BRIMSEL_SOURCE_DIR) + "/tests/data/tiff/" + name; }

bool havePython(const char* modules) {
    return access(kPython, X_OK) == 0 && oracle::run({kPython, "-c", std::string("import ") + modules});
}

// A load through the TIFF reader: RGBA bytes (grey of fewer than 8 bits
// spread to 0..255, alpha 255 where the picture has none), or the CMYK bytes
// of a load that keeps CMYK.
struct Picture {
    ImageResult result = kImageReadError;
    std::string message;
    int width = 0, height = 0;
    Bytes pixels;
};

Picture read(const std::string& path, uint32_t flags = 0) {
    fmtest::Loaded l;
    fmtest::load(&l, path, 0, flags, formatIndexByName("tiff"));
    Picture p;
    p.result = l.result;
    p.message = l.info.message;
    if (!l.bm.pixels) return p;
    p.width = l.bm.width;
    p.height = l.bm.height;
    if (l.bm.pixelType == kPixCmyk) {
        for (int32_t y = 0; y < l.bm.height; ++y) {
            const uint8_t* row = bitmapRow(&l.bm, y);
            p.pixels.insert(p.pixels.end(), row, row + size_t(l.bm.width) * 4);
        }
        return p;
    }
    oracle::Image rgb = fmtest::rgbOf(l.bm);
    const Bytes alpha = fmtest::alphaOf(l.bm);
    const int bits = l.bm.bitsPerComponent;
    if (l.bm.pixelType == kPixGrey && bits < 8)
        for (uint8_t& v : rgb.data) v = uint8_t(v * 255 / ((1 << bits) - 1));
    for (size_t i = 0; i < alpha.size(); ++i) {
        p.pixels.insert(p.pixels.end(), rgb.data.begin() + long(3 * i), rgb.data.begin() + long(3 * i + 3));
        p.pixels.push_back(alpha[i]);
    }
    return p;
}

// PSNR of two pictures of 4-byte pixels over the samples compared; colour
// is not compared where the wanted alpha is 0 (rgba), all of it for cmyk.
double psnr(const Bytes& got, const Bytes& want, bool rgba, int* worst) {
    double sum = 0;
    size_t n = 0;
    *worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (rgba && i % 4 != 3 && want[i - i % 4 + 3] == 0) continue;
        const int d = int(got[i]) - int(want[i]);
        sum += double(d) * d;
        *worst = std::max(*worst, std::abs(d));
        ++n;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

class TiffVariants : public testing::Test {
protected:
    void SetUp() override { libraryInit(0, nullptr, 0); }
    void TearDown() override { libraryExit(); }
};

// ---- the corpus files

// RGB in separate planes of 2 and 4 bits: exactly the picture of its
// contiguous twin, which is ImageMagick's.
TEST_F(TiffVariants, PlanesOfTwoAndFourBitsAreTheirContiguousTwins) {
    for (const char* depth : {"02", "04"}) {
        SCOPED_TRACE(depth);
        const Picture planar = read(dataFile(("flower-rgb-planar-" + std::string(depth) + ".tif").c_str()));
        const Picture contig = read(dataFile(("flower-rgb-contig-" + std::string(depth) + ".tif").c_str()));
        ASSERT_EQ(planar.result, kImageOk) << planar.message;
        ASSERT_EQ(contig.result, kImageOk) << contig.message;
        EXPECT_EQ(planar.width, 73);
        EXPECT_EQ(planar.pixels, contig.pixels);
        if (!oracle::toolExists("convert")) continue;
        TempDir tmp;
        const std::string raw = tmp.file("ref.rgba");
        ASSERT_TRUE(oracle::run({"convert", dataFile(("flower-rgb-planar-" + std::string(depth) + ".tif").c_str()),
                                 "-depth", "8", "RGBA:" + raw}));
        EXPECT_EQ(planar.pixels, fmtest::readFile(raw));
    }
}

// 16-bit palette indices look their colours up in the whole 65,536-entry
// map, as tifffile's colour-mapped reading does.
TEST_F(TiffVariants, SixteenBitIndicesUseTheWholeMap) {
    const Picture got = read(dataFile("flower-palette-16.tif"));
    ASSERT_EQ(got.result, kImageOk) << got.message;
    ASSERT_EQ(got.width * got.height, 73 * 43);
    if (!havePython("numpy, tifffile")) GTEST_SKIP() << "python3 with numpy and tifffile missing";
    TempDir tmp;
    ASSERT_TRUE(oracle::run({kPython, "-c",
                             "import sys, numpy, tifffile\n"
                             "p = tifffile.TiffFile(sys.argv[1]).pages[0]\n"
                             "a = p.asarray()\n"
                             "numpy.stack([p.colormap[c][a] for c in range(3)], -1).astype('<u2').tofile(sys.argv[2])",
                             dataFile("flower-palette-16.tif"), tmp.file("ref.u16")}));
    const Bytes ref = fmtest::readFile(tmp.file("ref.u16"));
    ASSERT_EQ(ref.size(), size_t(73 * 43 * 3 * 2));
    double sum = 0;
    for (size_t i = 0; i < size_t(73 * 43 * 3); ++i) {
        const double want = (ref[2 * i] | ref[2 * i + 1] << 8) / 257.0;
        const double d = got.pixels[i / 3 * 4 + i % 3] - want;
        sum += d * d;
    }
    EXPECT_GE(10.0 * std::log10(255.0 * 255.0 * 73 * 43 * 3 / sum), 58.0);
}

// 32-bit integer grey, signed and unsigned: levelled from the smallest to
// the largest value present (a 0..65535 ramp and -128..127), not the top
// byte of each value.
TEST_F(TiffVariants, WideIntegerGreyIsLevelledFromItsValues) {
    const bool tifffile = havePython("numpy, tifffile");
    for (const char* name : {"16_bit_binary_pgm.tiff", "seq-1c-i32-99fddec2.tiff"}) {
        SCOPED_TRACE(name);
        const Picture got = read(dataFile(name));
        ASSERT_EQ(got.result, kImageOk) << got.message;
        uint8_t lo = 255, hi = 0;
        for (size_t i = 0; i < got.pixels.size(); i += 4) {
            lo = std::min(lo, got.pixels[i]);
            hi = std::max(hi, got.pixels[i]);
        }
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 255);
        if (!tifffile) continue;
        TempDir tmp;
        ASSERT_TRUE(oracle::run({kPython, "-c",
                                 "import sys, numpy, tifffile\n"
                                 "tifffile.imread(sys.argv[1]).astype('<f8').tofile(sys.argv[2])",
                                 dataFile(name), tmp.file("v.f64")}));
        const Bytes raw = fmtest::readFile(tmp.file("v.f64"));
        ASSERT_EQ(raw.size() * 4 / 8, got.pixels.size());
        std::vector<double> v(raw.size() / 8);
        std::memcpy(v.data(), raw.data(), raw.size());
        const double vmin = *std::min_element(v.begin(), v.end()), vmax = *std::max_element(v.begin(), v.end());
        for (size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(got.pixels[4 * i], uint8_t(std::floor((v[i] - vmin) * 255.0 / (vmax - vmin)))) << i;
    }
}

// Old-style JPEG whose baseline scan header ends its spectral selection at
// 0 (smallliz.tif): mended to 63, it decodes as libtiff's readers give it.
TEST_F(TiffVariants, OldStyleJpegScanEndingAtZeroIsMended) {
    const Picture got = read(dataFile("smallliz.tif"));
    ASSERT_EQ(got.result, kImageOk) << got.message;
    ASSERT_EQ(got.width, 160);
    ASSERT_EQ(got.height, 160);
    if (!havePython("PIL")) GTEST_SKIP() << "python3 with Pillow missing";
    TempDir tmp;
    ASSERT_TRUE(oracle::run({kPython, "-c",
                             "import sys\nfrom PIL import Image\n"
                             "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
                             dataFile("smallliz.tif"), tmp.file("ref.rgba")}));
    int worst = 0;
    EXPECT_GE(psnr(got.pixels, fmtest::readFile(tmp.file("ref.rgba")), true, &worst), 39.0);
}

// A damaged Group 4 page (a Software entry claiming more values than the
// file holds, codes that stop decoding part way down) is no "not an image":
// the damaged entry is left out, the rows that decode are delivered, and
// the reason names where the codes went wrong.
TEST_F(TiffVariants, DamagedFaxPageGivesItsRowsAndWhy) {
    const std::string path = dataFile("m1-3562055aecf63b573f8a18c4034a4a23.tif");
    const Picture plain = read(path);
    EXPECT_EQ(plain.result, kImageCorrupt);
    EXPECT_EQ(plain.message, "TIFF : the fax codes do not decode from row 286 on !");
    const Picture kept = read(path, kLoadKeepIncomplete);
    ASSERT_EQ(kept.result, kImageCorrupt);
    ASSERT_EQ(kept.width, 2653);
    ASSERT_EQ(kept.height, 3379);
    if (!oracle::toolExists("tiff2rgba") || !oracle::toolExists("convert"))
        GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    // libtiff decodes the same rows up to the first one whose codes overrun it.
    TempDir tmp;
    ASSERT_TRUE(oracle::run({"tiff2rgba", "-c", "none", path, tmp.file("ref.tif")}));
    ASSERT_TRUE(oracle::run(
        {"convert", tmp.file("ref.tif"), "-crop", "2653x279+0+0", "-depth", "8", "RGBA:" + tmp.file("ref.rgba")}));
    const Bytes ref = fmtest::readFile(tmp.file("ref.rgba"));
    ASSERT_EQ(ref.size(), size_t(2653) * 279 * 4);
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), kept.pixels.begin()));
}

// ---- integers of 32 and 64 bits

// Grey and RGB integers wider than 16 bits spread from their smallest to
// their largest colour sample, whatever the codec, tiling, planes, byte
// order or predictor; alpha keeps its full-range scale.
TEST_F(TiffVariants, WideIntegersAreLevelledUnderEveryLayout) {
    struct Case {
        const char* name;
        int bits;
        bool isSigned;
        int samples;  // 1 grey, 3 RGB, 4 RGB and alpha
        bool deflate, predictor, tiled, planar, bigEndian;
    };
    const Case cases[] = {
        {"u32 grey", 32, false, 1, false, false, false, false, false},
        {"s32 grey deflate predictor", 32, true, 1, true, true, false, false, true},
        {"u32 grey tiled", 32, false, 1, true, false, true, false, false},
        {"s64 grey", 64, true, 1, false, false, false, false, true},
        {"u64 RGB planes deflate", 64, false, 3, true, false, false, true, false},
        {"s32 RGB tiled predictor", 32, true, 3, true, true, true, false, true},
        {"u32 RGBA", 32, false, 4, false, false, false, false, false},
    };
    const int w = 19, h = 17, tile = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bytes = c.bits / 8;
        const int colour = c.samples == 4 ? 3 : c.samples;
        // Values around a third of the type's range, some below zero when signed.
        std::vector<int64_t> values(size_t(w) * h * c.samples);
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int i = 0; i < w * h; ++i)
            for (int s = 0; s < c.samples; ++s) {
                int64_t v = int64_t((i * 37 + s * 101) % 997) * 1000 - (c.isSigned ? 300000 : -5000);
                if (s == 3) v = int64_t(uint32_t(i * 2654435761u));  // alpha over the full range
                values[size_t(i) * c.samples + s] = v;
                if (s < colour) lo = std::min(lo, v), hi = std::max(hi, v);
            }
        // Samples in the file's byte order, chunky or one plane after another.
        auto sampleBytes = [&](int64_t v, std::vector<uint8_t>& out) {
            for (int b = 0; b < bytes; ++b)
                out.push_back(uint8_t(uint64_t(v) >> (8 * (c.bigEndian ? bytes - 1 - b : b))));
        };
        const int pieceW = c.tiled ? tile : w, across = (w + pieceW - 1) / pieceW;
        const int pieceH = c.tiled ? tile : h, down = (h + pieceH - 1) / pieceH;
        const int planes = c.planar ? c.samples : 1, spp = c.planar ? 1 : c.samples;
        tifftest::TiffPage page;
        for (int p = 0; p < planes; ++p)
            for (int ty = 0; ty < down; ++ty)
                for (int tx = 0; tx < across; ++tx) {
                    std::vector<uint8_t> piece;
                    for (int y = ty * pieceH; y < (ty + 1) * pieceH && (c.tiled || y < h); ++y) {
                        std::vector<int64_t> row;
                        for (int x = tx * pieceW; x < (tx + 1) * pieceW; ++x)
                            for (int s = 0; s < spp; ++s) {
                                const bool inside = x < w && y < h;
                                row.push_back(inside ? values[(size_t(y) * w + x) * c.samples + (c.planar ? p : s)]
                                                     : 0);
                            }
                        if (c.predictor)
                            for (size_t k = row.size() - 1; k >= size_t(spp); --k) row[k] -= row[k - size_t(spp)];
                        for (int64_t v : row) sampleBytes(v, piece);
                    }
                    if (c.deflate) {
                        uLongf size = compressBound(uLong(piece.size()));
                        std::vector<uint8_t> z(size);
                        ASSERT_EQ(compress(z.data(), &size, piece.data(), uLong(piece.size())), Z_OK);
                        z.resize(size);
                        piece = z;
                    }
                    page.strips.push_back(piece);
                }
        page.tiles = c.tiled;
        page.add(256, 4, {uint32_t(w)});
        page.add(257, 4, {uint32_t(h)});
        page.add(258, 3, std::vector<uint32_t>(size_t(c.samples), uint32_t(c.bits)));
        page.add(259, 3, {c.deflate ? 8u : 1u});
        page.add(262, 3, {c.samples == 1 ? 1u : 2u});
        page.add(277, 3, {uint32_t(c.samples)});
        if (c.tiled) {
            page.add(322, 4, {uint32_t(tile)});
            page.add(323, 4, {uint32_t(tile)});
        } else {
            page.add(278, 4, {uint32_t(h)});
        }
        page.add(284, 3, {c.planar ? 2u : 1u});
        if (c.predictor) page.add(317, 3, {2});
        if (c.samples == 4) page.add(338, 3, {2});
        page.add(339, 3, std::vector<uint32_t>(size_t(c.samples), c.isSigned ? 2u : 1u));
        TempDir tmp;
        fmtest::writeFile(tmp.file("w.tif"), tifftest::TiffBuilder(c.bigEndian).build({page}));
        const Picture got = read(tmp.file("w.tif"));
        ASSERT_EQ(got.result, kImageOk) << got.message;
        ASSERT_EQ(got.pixels.size(), size_t(w) * h * 4);
        for (int i = 0; i < w * h; ++i)
            for (int ch = 0; ch < 4; ++ch) {
                const int s = c.samples == 1 ? 0 : ch;
                uint8_t want = 255;
                if (ch < 3) {
                    const double v = double(values[size_t(i) * c.samples + s]);
                    want = uint8_t(std::floor((v - double(lo)) * 255.0 / double(hi - lo)));
                } else if (c.samples == 4) {
                    want = uint8_t(uint32_t(values[size_t(i) * 4 + 3]) >> 24);
                }
                ASSERT_EQ(got.pixels[size_t(i) * 4 + ch], want) << "pixel " << i << " channel " << ch;
            }
    }
}

// ---- the writers' option space

// Every variant make_variants.py writes reads as the writer's own decode
// (exact where both ends are lossless at 8 bits, else to the PSNR the
// manifest names), or is refused with words that name the variant.
TEST_F(TiffVariants, OptionSpaceOfOtherWriters) {
    // The parts of libtiff's tools and ImageMagick are left out where they are missing.
    if (!havePython("numpy, tifffile")) GTEST_SKIP() << "python3 with numpy and tifffile missing";
    TempDir tmp;
    const std::string script = std::string(BRIMSEL_SOURCE_DIR) + "/tests/lib/formats/tiff/make_variants.py";
    ASSERT_TRUE(oracle::run({kPython, script, tmp.path}));
    std::ifstream manifest(tmp.file("manifest.txt"));
    std::string line;
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
        f.resize(7);
        SCOPED_TRACE(f[0]);
        const bool cmyk = f[4] == "cmyk";
        const Picture got = read(tmp.file(f[1]), cmyk ? uint32_t(kLoadKeepCmyk) : 0u);
        if (!f[6].empty()) {
            EXPECT_NE(got.result, kImageOk);
            EXPECT_NE(got.message.find(f[6]), std::string::npos) << got.message;
            continue;
        }
        ASSERT_EQ(got.result, kImageOk) << got.message;
        const Bytes want = fmtest::readFile(tmp.file(f[0] + ".want"));
        ASSERT_EQ(got.width, std::stoi(f[2]));
        ASSERT_EQ(got.height, std::stoi(f[3]));
        ASSERT_EQ(got.pixels.size(), want.size());
        int worst = 0;
        const double db = psnr(got.pixels, want, !cmyk, &worst);
        const double least = std::stod(f[5]);
        if (least == 0) {
            EXPECT_EQ(worst, 0);
        } else {
            EXPECT_GE(db, least) << "largest difference " << worst;
        }
    }
}

// ---- damaged files

// Copies of a few files cut short or with bytes of their header, directory
// entries and strip data flipped: none loads as another picture than its
// file's, and each failure says why in the reader's words. Only a cut
// inside the 8-byte header is "not an image".
TEST_F(TiffVariants, DamagedCopiesSayWhy) {
    if (!havePython("numpy, tifffile") || !tifftest::haveTool("tiffcp"))
        GTEST_SKIP() << "python3 with numpy and tifffile, or tiffcp, missing";
    TempDir tmp;
    // Directories first (tifffile) and last (tiffcp), strips and tiles, the
    // main codecs, both byte orders.
    ASSERT_TRUE(oracle::run({kPython, "-c",
                             "import sys, numpy, tifffile\n"
                             "y, x = numpy.mgrid[0:23, 0:37]\n"
                             "rgb = numpy.stack([x * 7, y * 11, x * y], -1).astype('u1')\n"
                             "tifffile.imwrite(sys.argv[1] + '/rgb.tif', rgb, photometric='rgb', rowsperstrip=5)\n"
                             "tifffile.imwrite(sys.argv[1] + '/grey16.tif', (x * y * 75).astype('>u2'),\n"
                             "                 compression='zlib', predictor=True, rowsperstrip=8)\n"
                             "tifffile.imwrite(sys.argv[1] + '/bits.tif', (x + y) % 5 == 0, photometric='miniswhite')",
                             tmp.path}));
    const std::vector<std::vector<std::string>> recodes = {
        {"-c", "lzw:2", "-r", "8", "rgb.tif", "lzw.tif"},
        {"-c", "zip", "-t", "-w", "16", "-l", "16", "rgb.tif", "tiles.tif"},
        {"-c", "packbits", "rgb.tif", "packbits.tif"},
        {"-c", "jpeg", "-r", "16", "rgb.tif", "jpeg.tif"},
        {"-c", "g4", "bits.tif", "g4.tif"},
        {"-B", "-c", "lzw", "grey16.tif", "be.tif"}};
    std::vector<std::string> files = {"rgb.tif", "grey16.tif"};
    for (const auto& r : recodes) {
        std::vector<std::string> args = {"tiffcp"};
        for (size_t i = 0; i + 2 < r.size(); ++i) args.push_back(r[i]);
        args.push_back(tmp.file(r[r.size() - 2]));
        args.push_back(tmp.file(r.back()));
        ASSERT_TRUE(oracle::run(args)) << r.back();
        files.push_back(r.back());
    }
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const Bytes whole = fmtest::readFile(tmp.file(name));
        const Picture original = read(tmp.file(name));
        ASSERT_EQ(original.result, kImageOk) << original.message;
        const bool big = whole[0] == 'M';
        auto u16 = [&](size_t at) {
            return big ? uint32_t(whole[at] << 8 | whole[at + 1]) : uint32_t(whole[at] | whole[at + 1] << 8);
        };
        const size_t ifd = big ? size_t(u16(4)) << 16 | u16(6) : size_t(u16(6)) << 16 | u16(4);
        const size_t entries = u16(ifd), end = ifd + 2 + 12 * entries + 4;
        std::vector<std::pair<std::string, Bytes>> damaged;
        for (size_t cut : {size_t(3), size_t(7), size_t(8), size_t(12), ifd + 1, ifd + 2 + 6 * entries, end - 4,
                           whole.size() / 3, whole.size() / 2, whole.size() - 5})
            if (cut < whole.size())
                damaged.emplace_back("cut at " + std::to_string(cut), Bytes(whole.begin(), whole.begin() + long(cut)));
        auto flipped = [&](const std::string& what, size_t at, size_t count, uint8_t mask) {
            Bytes b = whole;
            for (size_t k = at; k < at + count && k < b.size(); ++k) b[k] ^= mask;
            damaged.emplace_back(what, b);
        };
        for (size_t at = 4; at < 8; ++at) flipped("header byte " + std::to_string(at), at, 1, 0xFF);
        flipped("entry count", ifd, 2, 0xFF);
        std::vector<uint32_t> entryTags;
        for (size_t e = 0; e < entries; ++e) {
            entryTags.push_back(u16(ifd + 2 + 12 * e));
            for (size_t field : {2, 4, 7, 8, 11})
                flipped("entry " + std::to_string(e) + " byte " + std::to_string(field), ifd + 2 + 12 * e + field, 1,
                        0xA5);
        }
        // Strip data: the bytes outside the directory and the header.
        for (size_t at : {whole.size() / 5, whole.size() / 2, whole.size() * 4 / 5})
            if ((at < ifd || at >= end) && at > 8) flipped("data at " + std::to_string(at), at, 16, 0x5A);
        for (const auto& d : damaged) {
            SCOPED_TRACE(d.first);
            fmtest::writeFile(tmp.file("d.tif"), d.second);
            const Picture got = read(tmp.file("d.tif"));
            // Entries of the texts, resolution, page number and colour
            // primaries shape no pixel: their damage leaves them out.
            int entry = -1;
            if (std::sscanf(d.first.c_str(), "entry %d", &entry) == 1 &&
                std::set<uint32_t>{269, 270, 271, 272, 282, 283, 285, 296, 297, 305, 306, 315, 316, 318, 319}.count(
                    entryTags[size_t(entry)])) {
                EXPECT_EQ(got.result, kImageOk) << got.message;
                EXPECT_EQ(got.pixels, original.pixels);
            }
            if (got.result == kImageOk) {
                // A cut may take only what the picture does not need.
                if (d.first.rfind("cut", 0) == 0) {
                    EXPECT_EQ(got.pixels, original.pixels);
                }
                continue;
            }
            if (d.second.size() < 8) continue;
            EXPECT_EQ(got.message.rfind("TIFF : ", 0), 0u) << got.message;
            EXPECT_NE(got.result, kImageNotRecognised) << got.message;
        }
    }
}

}  // namespace tiffvariants
