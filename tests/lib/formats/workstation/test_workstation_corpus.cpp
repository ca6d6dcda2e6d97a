// Damaged copies of every workstation format, read through their own row
// and through the content probe: each ends with a result code, never a
// crash, hang or stray memory access (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/lib/formats/workstation/workstation_fixtures.h"

using fmtest::Bytes;
using namespace ws;

namespace {

// Feeds damaged versions of small workstation pictures to the image loader, to show that broken
// input neither crashes nor hangs it. Both tests first gather seeds, a format name with the bytes
// of a sound file: one from outside encoders, the other from the program's own writers and
// byte-built headers. They then pass the list to runCorpus, which damages each seed, loads the
// copies and finally loads the sound bytes. Results of damaged loads are not compared with
// anything, so only the sound file must decode.
class WorkstationCorpus : public fmtest::FormatFileTest {};

struct Seed {
    const char* format;
    Bytes data;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds a header of text fields at fixed offsets, with spaces wherever no field writes. The copy
// adds no terminator and checks no bounds, so offset plus length must stay within size.
Bytes fixedFields(size_t size, std::initializer_list<std::pair<size_t, std::string>> fields) {
    Bytes b(size, ' ');
    for (const auto& f : fields) std::memcpy(b.data() + f.first, f.second.data(), f.second.size());
    return b;
}

// The file callback writes bytes under a name and returns the path; it is passed in because this
// free function cannot reach the fixture's own method.
void runCorpus(const std::vector<Seed>& seeds, const std::function<std::string(const std::string&, const Bytes&)>& file) {
    int runs = 0;
    uint32_t seed = 1;
    for (const Seed& s : seeds) {
        const int index = formatIndex(s.format);
        // An unknown name ends the whole run here, leaving later seeds unread.
        ASSERT_GE(index, 0) << s.format;
        // The damage number starts at 1 and rises by one per seed, so inserting a seed in mid-list
        // changes the number given to those after it.
        for (const Bytes& damaged : fmtest::damagedCopies(s.data, seed++, 20, 10)) {
            const std::string p = file("damaged.bin", damaged);
            fmtest::Loaded own;
            // Naming the reader by index takes the damage straight to it, even where the content
            // probe would no longer recognise the bytes. Comments and info texts are requested
            // too, so that their parsing meets the damage.
            fmtest::load(&own, p, 0, kLoadComments | kLoadInfoTexts, index);
            fmtest::Loaded probed;
            fmtest::load(&probed, p);
            ++runs;
        }
        // The undamaged seed reads.
        fmtest::Loaded whole;
        // A seed its reader refuses even when whole would make the damaged runs prove little, so
        // this must succeed.
        fmtest::load(&whole, file("whole.bin", s.data), 0, 0, index);
        EXPECT_EQ(kImageOk, whole.result) << s.format;
    }
    // An empty seed list fails here instead of passing with nothing read.
    EXPECT_GT(runs, 0);
}

TEST_F(WorkstationCorpus, DamagedToolFilesEndWithAResult) {
    std::vector<Seed> seeds;
    // Files of the outside tools, when they are here.
    struct Made {
        const char* format;
        std::vector<std::string> encoder;
        bool bits;
    };
    const std::string ppm = path("src.ppm"), pbm = path("src.pbm");
    // A width of 13 is no multiple of 8, so a bilevel row fills one byte and only part of a
    // second.
    ASSERT_TRUE(oracle::writePnm(ppm, picture(13, 7, 3)) && writePbm(pbm, bilevel(13, 7)));
    const Made made[] = {
        {"sgi", {"convert", ppm, "-depth", "16", "-compress", "RLE", "sgi:-"}, false},
        {"ras", {"pnmtorast", "-rle", ppm}, false},
        {"ras", {"pnmtorast", pbm}, true},
        {"icon", {"pbmtosunicon", pbm}, true},
        {"xwd", {"pnmtoxwd", ppm}, false},
        {"xwd", {"pnmtoxwd", "-pseudodepth", "8", ppm}, false},
        {"rle", {"pnmtorle", "-alpha", ppm}, false},
        {"avs", {"pamtoavs", ppm}, false},
        {"miff", {"convert", ppm, "-depth", "8", "-compress", "RLE", "miff:-"}, false},
        {"viff", {"convert", ppm, "viff:-"}, false},
        {"cmu", {"pbmtocmuwm", pbm}, true},
        {"mgr", {"pbmtomgr", pbm}, true},
        {"atk", {"pbmtoatk", pbm}, true},
        {"xpm", {"ppmtoxpm", ppm}, false},
    };
    for (const Made& m : made) {
        if (!oracle::toolExists(m.encoder[0].c_str())) continue;
        const std::string p = path("made.bin");
        // The bytes are taken at once because the next tool reuses the same path. A tool that is
        // absent or fails adds no seed.
        if (encodeWithTool(m.encoder, p)) seeds.push_back({m.format, fmtest::readFile(p)});
    }
    runCorpus(seeds, [this](const std::string& n, const Bytes& d) { return file(n, d); });
}

TEST_F(WorkstationCorpus, DamagedWrittenAndHandBuiltFilesEndWithAResult) {
    std::vector<Seed> seeds;
    // Our own writers.
    struct Written {
        const char* format;
        uint16_t type;
        int compression;
    };
    for (const Written& w : {Written{"sgi", kPixRgb, 1}, Written{"sgi", kPixGrey, 0}, Written{"xbm", kPixBilevel, 0},
                             Written{"xpm", kPixPalette, 0}, Written{"miff", kPixRgba, 0},
                             Written{"miff", kPixPalette, 0}, Written{"sct", kPixRgb, 0}}) {
        BitmapRecord bm{};
        ASSERT_TRUE(bitmapFrom(&bm, w.type, w.type == kPixPalette ? indices(13, 7, 70) : picture(13, 7, 3)));
        // Matches the 70 passed to indices for the palette pictures.
        bm.colorsUsed = 70;
        const std::string p = path(std::string("seed.") + w.format);
        ASSERT_EQ(kImageOk, save(&bm, w.format, p, w.compression));
        seeds.push_back({w.format, fmtest::readFile(p)});
        bitmapFree(&bm);
    }
    // Hand-built seeds of the formats no tool writes.
    Bytes taac = text("ncaa\nrank=2;\nsize=3 2;\nbands=1;\ncolormapsize=2;\ncolormap=0000ff 00ff00 \n\f\n");
    // One index byte for each of the 3 x 2 pixels, all picking the second colour.
    taac.resize(taac.size() + 6, 1);
    seeds.push_back({"taac", taac});
    Bytes fbm = fixedFields(256, {{0, "%bitmap"}, {8, "3"}, {16, "2"}, {24, "1"}, {32, "8"}, {40, "8"}, {72, "6"}});
    fbm.insert(fbm.end(), {1, 2, 3, 4, 5, 6, 0, 1, 1, 0, 1, 0});
    seeds.push_back({"fbm", fbm});
    Bytes pm = {'V', 'I', 'E', 'W'};
    for (uint32_t v : {3u, 2u, 3u, 1u, 0x8001u, 0u}) put32be(pm, v);
    // 3 x 2 x 3 gives the 18 sample bytes.
    pm.resize(pm.size() + 18, 5);
    seeds.push_back({"pm", pm});
    Bytes xim = fixedFields(1024, {{0, "3"}, {8, "1024"}, {16, "3"}, {24, "2"}, {32, "2"}, {40, "3"}, {52, "8"},
                                   {56, "1"}, {60, "1"}});
    for (int i = 0; i < 8; ++i) xim.insert(xim.end(), {2, uint8_t(i * 30)});
    seeds.push_back({"xim", xim});
    Bytes varian = {0, 'V', 'M', 'S', '.', 'X', 'I', 0};
    for (uint32_t v : {0u, 3u, 2u, 0u, 0u, 1u, 1u}) put32le(varian, v);
    varian.push_back(0x24);
    for (uint32_t v : {0u, 5u, 9u, 7u, 11u}) put32le(varian, v);
    varian.insert(varian.end(), {3, 0, 2, 0, 0, 0, 0});
    // The last word, 2, is the length of "ab", as the 3 further on is of "xyz"; change a text and
    // its length together.
    for (uint32_t v : {0u, 0u, 1u, 2u}) put32le(varian, v);
    putText(varian, "ab");
    put32le(varian, 2);
    put32le(varian, 3);
    putText(varian, "xyz");
    seeds.push_back({"xim2", varian});
    // Six hex pairs supply the 3 x 2 pixels at 8 bits.
    seeds.push_back({"face", text("FirstName: a\nPicData: 3 2 8\n\n00ff10\n2030a0\n")});
    Bytes utah = {0x52, 0xCC, 0, 0, 0, 0, 3, 0, 2, 0, 0x8, 3, 8, 3, 1, 1, 2, 3};
    for (int i = 0; i < 6; ++i) put16le(utah, uint32_t(i * 9000));
    // The leading 4 counts the three letters and their closing zero.
    utah.insert(utah.end(), {4, 0, 'h', 'i', 'x', 0});
    utah.insert(utah.end(), {2, 0, 5, 2, 1, 2, 3, 0, 2, 1, 6, 1, 9, 0, 2, 2, 3, 1, 2, 255, 5, 0, 8, 0, 1, 1, 7, 0});
    seeds.push_back({"rle", utah});
    Bytes sct(80, 'n');
    putText(sct, "CT");
    sct.resize(1024, 0);
    sct.insert(sct.end(), {1, 4, 0, 15});
    putText(sct, "+.10000000E+01+.20000000E+01+00000000002+00000000003");
    // Two lines of four separations, each 3 pixels padded to an even 4 bytes, make 32 bytes from
    // offset 2048. The fill value 3 also covers the gap between the size texts and 2048.
    sct.resize(2048 + 2 * 4 * 4, 3);
    seeds.push_back({"sct", sct});

    runCorpus(seeds, [this](const std::string& n, const Bytes& d) { return file(n, d); });
}

}  // namespace
