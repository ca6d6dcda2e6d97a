// Cut files are never whole: every reader fixture of the suite (the committed
// files and pictures the independent tools make here) is cut at a few points
// and loaded by the reader that took the whole file. Each cut must fail with
// its result code (the rows read so far kept under kLoadKeepIncomplete), or,
// where the table below says the cut only removes what the picture does not
// need, load the very pixels of the whole file.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

enum CutKind : unsigned {
    kPastHeader = 1,  // a byte past the header (or an eighth of the file)
    kHalf = 2,
    kLastFew = 4,     // all but the last 5 bytes
    kLastByte = 8,
};

const char* cutName(CutKind k) {
    switch (k) {
    case kPastHeader: return "past the header";
    case kHalf: return "half";
    case kLastFew: return "all but 5 bytes";
    default: return "all but the last byte";
    }
}

// Cuts that may load whole: the format cannot tell, or the bytes cut are not
// part of the picture. A cut that loads must still give the whole file's pixels.
struct Exception {
    const char* format;  // short name of the reader
    unsigned cuts;
    const char* reason;
};

const Exception kExceptions[] = {
    {"gif", kLastByte, "only the trailer byte is cut: the image ended with its terminator block"},
    {"pnm", kLastByte, "plain (text) samples end with a line break the last value does not need"},
    {"xpm", kLastByte | kLastFew, "only the closing \"};\" of the C array is cut"},
    {"xbm", kLastByte | kLastFew, "only the closing \"};\" of the C array is cut"},
    {"bmp", kLastByte, "only the padding that ends the last row on four bytes is cut"},
    {"dpx", kLastByte, "only the padding that ends the last row on four bytes is cut"},
    {"tga", kLastByte | kLastFew, "only the 26-byte TGA 2.0 footer that closes the file is cut"},
    {"tiff", kLastByte | kLastFew, "only tag values stored after the directory (chromaticities) are cut"},
    {"fits", kLastByte | kLastFew, "only the fill that ends the data on a 2880-byte block is cut"},
    {"pict", kLastByte, "only the end-of-picture opcode is cut"},
    {"tdi", kLastByte, "only the padding that ends the last chunk on four bytes is cut"},
    {"hru", kLastByte, "only the trailer byte is cut: the image ended with its terminator block"},
    {"jif", kLastByte, "only the zero length byte that closes the last data block is cut"},
    {"jpeg", kLastByte, "only the second byte of the end-of-image marker is cut: the scan is whole"},
    {"pdf", kLastByte | kLastFew, "only the end of the trailer is cut, which Ghostscript rebuilds; the page is whole"},
    {"eps", kLastByte | kLastFew, "only the closing comments (%%EOF) are cut; the page is whole"},
    {"pabx", kLastByte, "only the line break after the last text row is cut"},
    {"dicom", kLastByte | kLastFew,
     "only the pad byte that makes the pixel data even, or the delimiter after the last fragment, is cut"},
    {"ti", kLastByte, "only the two-byte checksum that closes a calculator file is cut; it guards no pixel"},
    {"fax", kLastByte | kLastFew,
     "raw Group 3 holds no row count: the page is whole once its last row ends with an end-of-line code, and "
     "only the rest of the end-of-page codes is cut"},
};

// Readers whose cut files are still called something other than truncated
// (not an image, or damaged data); every other reader's are checked.
const char* const kReasonsLeft[] = {"eps"};

bool reasonChecked(int formatIndex) {
    const char* name = formatShortName(formatIndex);
    for (const char* left : kReasonsLeft)
        if (name && std::strcmp(name, left) == 0) return false;
    return true;
}

bool excepted(int formatIndex, CutKind k, const char** reason) {
    const char* name = formatShortName(formatIndex);
    for (const Exception& e : kExceptions)
        if (name && std::strcmp(name, e.format) == 0 && (e.cuts & k)) {
            *reason = e.reason;
            return true;
        }
    return false;
}

struct Fixture {
    std::string name;  // for messages
    std::string path;
    size_t header;     // bytes before the picture data; 0: unknown
};

class TruncationSweep : public fmtest::FormatFileTest {
protected:
    ImageResult wholeResult_ = kImageOk;

    void load(fmtest::Loaded* out, const std::string& p, int formatIndex, uint32_t flags) {
        LoadParams lp;
        loadParamsInit(&lp);
        lp.formatIndex = int16_t(formatIndex);
        lp.flags |= flags;
        out->result = imageLoad(p.c_str(), &out->bm, &lp, &out->info);
    }

    // Cuts one fixture; a whole file its reader refuses is no fixture.
    void sweep(const Fixture& f, int* swept) {
        SCOPED_TRACE(f.name);
        const Bytes whole = fmtest::readFile(f.path);
        if (whole.size() < 16) return;
        fmtest::Loaded full;
        load(&full, f.path, -1, 0);
        wholeResult_ = full.result;
        if (full.result != kImageOk) return;
        const int format = full.info.formatIndex;
        const oracle::Image fullRgb = fmtest::rgbOf(full.bm);
        const Bytes fullAlpha = fmtest::alphaOf(full.bm);
        const size_t past = f.header ? std::min(f.header + 1, whole.size() - 1) : whole.size() / 8;
        const struct { CutKind kind; size_t at; } cuts[] = {
            {kPastHeader, past}, {kHalf, whole.size() / 2}, {kLastFew, whole.size() - 5}, {kLastByte, whole.size() - 1}};
        const std::string ext = f.path.substr(f.path.rfind('.'));
        for (const auto& c : cuts) {
            SCOPED_TRACE(std::string(cutName(c.kind)) + " (" + std::to_string(c.at) + " of " +
                         std::to_string(whole.size()) + " bytes), read by " + formatShortName(format));
            const std::string cutPath = file("cut" + ext, Bytes(whole.begin(), whole.begin() + long(c.at)));
            fmtest::Loaded l;
            load(&l, cutPath, format, kLoadKeepIncomplete);
            const char* reason = nullptr;
            if (l.result == kImageOk) {
                EXPECT_TRUE(excepted(format, c.kind, &reason)) << "a cut file loaded as whole";
                if (reason) {
                    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), fullRgb)) << reason;
                    EXPECT_EQ(fmtest::alphaOf(l.bm), fullAlpha) << reason;
                }
            } else {
                if (l.bm.pixels) {
                    // Kept rows: never more than the whole picture has.
                    EXPECT_TRUE(l.result == kImageReadError || l.result == kImageCorrupt) << l.result;
                    EXPECT_LE(l.bm.height, full.bm.height);
                }
                if (reasonChecked(format)) expectTruncated(cutPath);
            }
        }
        ++*swept;
    }

    // Loaded as the program loads it (by extension, then content), a cut
    // file is still its format, and the reason says it was cut.
    void expectTruncated(const std::string& cutPath) {
        fmtest::Loaded l;
        load(&l, cutPath, -1, 0);
        EXPECT_NE(kImageNotRecognised, l.result) << "a cut file called not an image";
        EXPECT_NE(nullptr, std::strstr(l.info.message, "truncated")) << "reason: \"" << l.info.message << "\" code " << l.result;
    }

    // Every file of a folder with one of the extensions.
    std::vector<Fixture> folder(const std::string& dir, std::initializer_list<const char*> exts) {
        std::vector<Fixture> out;
        DIR* d = opendir(dir.c_str());
        if (!d) return out;
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            const size_t dot = n.rfind('.');
            if (dot == std::string::npos || n.find("-ref.") != std::string::npos) continue;
            for (const char* x : exts)
                if (n.compare(dot + 1, std::string::npos, x) == 0) out.push_back({n, dir + "/" + n, headerOf(dir + "/" + n)});
        }
        closedir(d);
        std::sort(out.begin(), out.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
        return out;
    }

    // Where the picture data start, for the layouts that say so simply.
    static size_t headerOf(const std::string& p) {
        const Bytes b = fmtest::readFile(p);
        if (b.size() > 14 && b[0] == 'B' && b[1] == 'M') return size_t(b[10] | b[11] << 8 | b[12] << 16);
        static const uint8_t idat[] = {'I', 'D', 'A', 'T'};
        const auto at = std::search(b.begin(), b.end(), idat, idat + 4);
        if (b.size() > 8 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G' && at != b.end()) return size_t(at - b.begin()) + 4;
        return 0;
    }
};

// The committed fixtures: PngSuite (PNG and its BMP conversions) and the
// files GIMP made.
TEST_F(TruncationSweep, CommittedFixtures) {
    const std::string data = fmtest::testData();
    if (data.empty()) GTEST_SKIP() << "tests/data is not present";
    int swept = 0;
    for (const Fixture& f : folder(data + "/pngsuite/png", {"png"})) sweep(f, &swept);
    for (const Fixture& f : folder(data + "/pngsuite/bmp", {"bmp"})) sweep(f, &swept);
    for (const Fixture& f : folder(data + "/gimp", {"dds", "psd", "tga", "webp", "xcf", "xpm"})) sweep(f, &swept);
    for (const Fixture& f : folder(data + "/gimp/modes", {"xcf"})) sweep(f, &swept);
    EXPECT_GT(swept, 0);
}

// Pictures the independent tools write, one for each layout of the formats
// they offer.
TEST_F(TruncationSweep, ToolMadeFiles) {
    if (!fmtest::haveTools({"convert", "pnmtopng"})) GTEST_SKIP() << "ImageMagick or netpbm is not installed";
    const std::string rgb = file("src.ppm", fmtest::syntheticPpm(29, 19, 0, 5));
    const std::string pal = file("pal.ppm", fmtest::syntheticPpm(29, 19, 12, 6));
    const std::string grey = path("grey.pgm"), bw = path("bw.pbm"), rgba = path("rgba.png");
    ASSERT_TRUE(oracle::run({"ppmtopgm", rgb}, grey));
    ASSERT_TRUE(oracle::run({"pgmtopbm", "-randomseed", "1", grey}, bw));
    ASSERT_TRUE(oracle::run({"convert", rgb, "(", "-size", "29x19", "gradient:", ")", "-alpha", "off", "-compose",
                             "CopyOpacity", "-composite", rgba}));
    const std::string icon = path("icon.png");
    ASSERT_TRUE(oracle::run({"convert", rgba, "-resize", "32x32!", icon}));
    // More colours than a palette holds, and a DICOM file for dcmcjpeg to code.
    const std::string plasma = path("plasma.ppm"), bmp = path("dicom.bmp"), dicom = path("src.dcm");
    ASSERT_TRUE(oracle::run({"convert", "-seed", "5", "-size", "29x19", "plasma:", plasma}));
    ASSERT_TRUE(oracle::run({"convert", rgb, "BMP3:" + bmp}));
    if (oracle::toolExists("img2dcm")) {
        ASSERT_TRUE(oracle::run({"img2dcm", "-i", "BMP", bmp, dicom}));
    }
    struct Made {
        const char* name;
        std::vector<std::string> args;  // the output goes last, or to standard output
        bool toStdout;
        const char* ext;
        size_t header;
    };
    const std::vector<Made> made = {
        {"bmp 24-bit", {"convert", rgb, "BMP3:"}, false, "bmp", 54},
        {"bmp rle8", {"convert", pal, "-type", "Palette", "-compress", "RLE", "BMP3:"}, false, "bmp", 0},
        {"bmp 32-bit alpha", {"convert", rgba, "BMP:"}, false, "bmp", 0},
        {"gif", {"convert", pal, "GIF:"}, false, "gif", 0},
        {"tga", {"convert", rgb, "TGA:"}, false, "tga", 18},
        {"tga rle alpha", {"convert", rgba, "-compress", "RLE", "TGA:"}, false, "tga", 18},
        {"tiff none", {"convert", rgb, "-compress", "none", "TIFF:"}, false, "tif", 0},
        {"tiff lzw", {"convert", rgb, "-compress", "LZW", "TIFF:"}, false, "tif", 0},
        {"tiff zip alpha", {"convert", rgba, "-compress", "Zip", "TIFF:"}, false, "tif", 0},
        {"tiff packbits grey", {"convert", grey, "-compress", "RLE", "TIFF:"}, false, "tif", 0},
        {"tiff jpeg", {"convert", rgb, "-compress", "JPEG", "TIFF:"}, false, "tif", 0},
        {"tiff g4", {"convert", bw, "-compress", "Group4", "TIFF:"}, false, "tif", 0},
        {"tiff g3", {"convert", bw, "-compress", "Fax", "TIFF:"}, false, "tif", 0},
        {"tiff lzma", {"convert", rgb, "-compress", "LZMA", "TIFF:"}, false, "tif", 0},
        {"tiff zstd grey", {"convert", grey, "-compress", "Zstd", "TIFF:"}, false, "tif", 0},
        {"bigtiff", {"convert", rgb, "-compress", "none", "TIFF64:"}, false, "tif", 0},
        {"bigtiff zip alpha", {"convert", rgba, "-compress", "Zip", "TIFF64:"}, false, "tif", 0},
        {"bigtiff lzma tiled", {"convert", rgb, "-define", "tiff:tile-geometry=16x16", "-compress", "LZMA", "TIFF64:"},
         false, "tif", 0},
        {"png", {"pnmtopng", rgb}, true, "png", 0},
        {"png interlaced", {"pnmtopng", "-interlace", rgb}, true, "png", 0},
        {"jpeg baseline", {"cjpeg", rgb}, true, "jpg", 0},
        {"jpeg progressive", {"cjpeg", "-progressive", rgb}, true, "jpg", 0},
        {"pcx", {"convert", rgb, "PCX:"}, false, "pcx", 128},
        {"pcx palette", {"ppmtopcx", pal}, true, "pcx", 128},
        {"dcx", {"convert", rgb, "DCX:"}, false, "dcx", 0},
        {"ppm raw", {"convert", rgb, "PPM:"}, false, "ppm", 0},
        {"pgm plain", {"convert", grey, "-compress", "none", "PGM:"}, false, "pgm", 0},
        {"pbm raw", {"convert", bw, "PBM:"}, false, "pbm", 0},
        {"pam alpha", {"convert", rgba, "PAM:"}, false, "pam", 0},
        {"psd", {"convert", rgba, "PSD:"}, false, "psd", 0},
        {"ico", {"convert", rgba, "ICO:"}, false, "ico", 0},
        {"xpm", {"ppmtoxpm", pal}, true, "xpm", 0},
        {"xpm many colours", {"convert", plasma, "XPM:"}, false, "xpm", 0},
        {"xbm", {"convert", bw, "XBM:"}, false, "xbm", 0},
        {"sgi", {"convert", rgb, "-compress", "none", "SGI:"}, false, "sgi", 512},
        {"sgi rle", {"convert", rgb, "SGI:"}, false, "sgi", 512},
        {"sun raster", {"convert", rgb, "SUN:"}, false, "ras", 32},
        {"sun raster rle", {"convert", pal, "-compress", "RLE", "SUN:"}, false, "ras", 32},
        {"dpx", {"convert", rgb, "DPX:"}, false, "dpx", 0},
        {"dpx 16-bit", {"convert", rgb, "-depth", "16", "DPX:"}, false, "dpx", 0},
        {"cineon", {"convert", rgb, "-depth", "10", "CIN:"}, false, "cin", 0},
        {"fits", {"convert", grey, "FITS:"}, false, "fits", 2880},
        {"radiance hdr", {"convert", rgb, "HDR:"}, false, "hdr", 0},
        {"pict", {"convert", rgb, "PICT:"}, false, "pict", 512},
        {"wbmp", {"convert", bw, "WBMP:"}, false, "wbmp", 0},
        {"webp lossy", {"convert", rgb, "WEBP:"}, false, "webp", 0},
        {"webp lossless", {"convert", rgba, "-define", "webp:lossless=true", "WEBP:"}, false, "webp", 0},
        {"viff", {"convert", rgb, "VIFF:"}, false, "viff", 1024},
        {"viff palette", {"convert", pal, "-type", "Palette", "VIFF:"}, false, "viff", 1024},
        {"dicom 8-bit", {"img2dcm", "-i", "BMP", bmp, ""}, false, "dcm", 0},
        {"dicom lossless jpeg", {"dcmcjpeg", "+e1", dicom, ""}, false, "dcm", 0},
        {"mtv", {"convert", rgb, "MTV:"}, false, "mtv", 0},
        {"palm pdb", {"convert", grey, "PDB:"}, false, "pdb", 0},
        {"miff", {"convert", rgb, "MIFF:"}, false, "miff", 0},
        {"xwd", {"convert", rgb, "XWD:"}, false, "xwd", 0},
        {"mng", {"convert", rgb, "MNG:"}, false, "mng", 0},
        {"dds", {"convert", rgba, "DDS:"}, false, "dds", 128},
        {"dds ati1", {"nvcompress", "-nomips", "-bc4", rgba, ""}, false, "dds", 128},
        {"dds ati2", {"nvcompress", "-bc5", rgba, ""}, false, "dds", 128},
        {"otb", {"convert", bw, "OTB:"}, false, "otb", 0},
        {"vicar", {"convert", grey, "VICAR:"}, false, "vicar", 0},
        {"pfm", {"convert", rgb, "PFM:"}, false, "pfm", 0},
        {"jpeg 2000", {"convert", rgb, "JP2:"}, false, "jp2", 0},
        {"fax g3", {"pbmtog3", bw}, true, "g3", 0},
        {"icns", {"png2icns", "", icon}, false, "icns", 0},
        {"rla", {"oiiotool", rgba, "-o", ""}, false, "rla", 0},
        {"maya iff", {"oiiotool", rgba, "-o", ""}, false, "iff", 0},
        {"openexr", {"oiiotool", rgb, "-o", ""}, false, "exr", 0},
        {"dpx 10-bit", {"oiiotool", rgb, "-d", "uint10", "-o", ""}, false, "dpx", 0},
        {"utah rle", {"pnmtorle", rgb}, true, "rle", 0},
    };
    int swept = 0;
    for (const Made& m : made) {
        if (!oracle::toolExists(m.args[0].c_str())) continue;
        const std::string out = path(std::string("made.") + m.ext);
        std::vector<std::string> args = m.args;
        if (!m.toStdout) {
            // The output goes where the empty argument stands, else last.
            auto slot = std::find(args.begin(), args.end(), std::string());
            if (slot != args.end()) *slot = out;
            else args.back() += out;
        }
        ASSERT_TRUE(m.toStdout ? oracle::run(args, out) : oracle::run(args)) << m.name;
        const int before = swept;
        sweep({m.name, out, m.header}, &swept);
        EXPECT_EQ(swept, before + 1) << m.name << ": the whole file does not load: " << wholeResult_;
    }
}

// Formats no independent tool here writes: our own writer's file of each
// format that has a reader too (the first pixel type it takes), so that each
// reader meets at least one cut file.
TEST_F(TruncationSweep, OwnWriterFiles) {
    int swept = 0;
    for (int i = 0; i < formatCount(); ++i) {
        if (!formatCanRead(i) || !formatCanWrite(i)) continue;
        const char* ext = formatDefaultExtension(i);
        const std::string name = std::string(formatShortName(i)) + " (our writer)";
        const std::string out = path(std::string("own.") + (ext && *ext ? ext : "bin"));
        bool saved = false;
        for (uint16_t type : {uint16_t(kPixRgb), uint16_t(kPixPalette), uint16_t(kPixGrey), uint16_t(kPixBilevel)}) {
            BitmapRecord bm{};
            if (!fmtest::patternBitmap(&bm, type, type == kPixBilevel ? 2 : 16, 29, 19, 7)) continue;
            SaveParams p;
            saveParamsInit(&p);
            p.formatIndex = int16_t(i);
            saved = imageSave(out.c_str(), &bm, &p) == kImageOk;
            bitmapFree(&bm);
            if (saved) break;
        }
        if (saved) sweep({name, out, 0}, &swept);
        std::remove(out.c_str());
    }
    EXPECT_GT(swept, 0);
}

// Formats known by their size or a short mark, which neither a tool here nor
// our writers make: a whole file of each layout, built byte by byte.
TEST_F(TruncationSweep, HandBuiltFiles) {
    auto pattern = [](Bytes b, size_t from) {
        for (size_t i = from; i < b.size(); ++i) b[i] = uint8_t(i * 37 >> 3);
        return b;
    };
    Bytes degas(32034, 0), neo(32128, 0), spectrum(51104, 0), solitaire(3072 + 29 * 19, 0);
    const uint8_t sirHead[10] = {0x4F, 0x3A, 0x00, 0x00, 0x11, 0x00, 29, 0, 19, 0};
    std::memcpy(solitaire.data(), sirHead, sizeof sirHead);
    const struct {
        const char* name;
        Bytes bytes;
        size_t header;
    } files[] = {
        {"degas.pi1", pattern(degas, 2), 34},
        {"neochrome.neo", pattern(neo, 128), 128},
        {"spectrum.spu", pattern(spectrum, 160), 0},
        {"solitaire.sir", pattern(solitaire, 3072), 3072},
    };
    for (const auto& f : files) {
        int swept = 0;
        sweep({f.name, file(f.name, f.bytes), f.header}, &swept);
        EXPECT_EQ(1, swept) << f.name << ": the whole file does not load: " << wholeResult_;
    }
}

// Readers of the hand-made families (no tool writes their files): an empty
// file is never a picture, and a file of nothing but one byte value, header
// fields at their extremes, ends with an answer rather than a crash, a hang
// or a huge allocation.
TEST_F(TruncationSweep, EmptyAndFlatFilesOfTheHandMadeFamilies) {
    const char* const formats[] = {
        "cmu", "face", "fbm", "mgr", "pm", "atk", "xim", "xim2", "cloe", "dbw", "dkb", "qrt", "mtv", "ray",
        "vivid", "vista", "alias", "pxr", "bob", "tdim", "eidi", "synu", "gfaray", "aipd", "kro", "pfm", "hf",
        "spot", "sst", "imi", "byusir", "anv", "b16", "winm", "aip", "bias", "iim", "esm", "q0", "img", "pig",
        "dcpy", "abs", "iimg", "rlc2", "adex", "cadc", "gm", "pseg", "star", "vort", "mrf", "uyvyi", "uyvy",
        "yuv411", "yuv422", "yuv444", "raw", "rawe", "wpg", "cdr", "cpat", "cmx", "cbmf", "zbr", "tnl", "blend",
        "hpi"};
    for (const char* name : formats) {
        SCOPED_TRACE(name);
        const int index = formatIndexByName(name);
        ASSERT_GE(index, 0);
        fmtest::Loaded empty;
        load(&empty, file(std::string("empty.") + name, {}), index, 0);
        EXPECT_NE(kImageOk, empty.result);
        for (uint8_t v : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0xFF)}) {
            fmtest::Loaded flat;
            load(&flat, file(std::string("flat.") + name, Bytes(4096, v)), index, kLoadKeepIncomplete);
            if (flat.result == kImageOk) {
                EXPECT_LE(int64_t(flat.bm.width) * flat.bm.height, 4096 * 8) << int(v);
            }
        }
    }
}

}  // namespace
