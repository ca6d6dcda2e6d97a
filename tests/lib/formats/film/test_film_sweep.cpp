// The film and rendering readers over cut files and header fields out of
// range, on files ImageMagick, oiiotool, ffmpeg, netpbm and our writers
// make, and our writers on every pixel type they take at odd sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/film/film_fixtures.h"
#include "tests/lib/formats/sweep_checks.h"

using fmtest::Bytes;

namespace {

class FilmSweep : public sweep::SweepTest {
protected:
    std::string rgb, rgba, grey;
    void SetUp() override {
        SweepTest::SetUp();
        rgb = file("src.ppm", fmtest::syntheticPpm(13, 7, 0, 3));
        grey = path("src.pgm");
        if (oracle::toolExists("ppmtopgm")) oracle::run({"ppmtopgm", rgb}, grey);
        rgba = path("src.png");
        if (oracle::toolExists("convert"))
            oracle::run({"convert", rgb, "(", "-size", "13x7", "gradient:", ")", "-alpha", "off", "-compose",
                         "CopyOpacity", "-composite", rgba});
    }
    // The data offset of a DPX or Cineon file, in the byte order its magic number shows.
    static size_t dataOffset(const Bytes& b) {
        if (b.size() < 8) return 0;
        const bool little = b[0] == 'X' || b[0] == 0xD7;
        return little ? size_t(b[4]) | size_t(b[5]) << 8 | size_t(b[6]) << 16 | size_t(b[7]) << 24
                      : size_t(b[4]) << 24 | size_t(b[5]) << 16 | size_t(b[6]) << 8 | b[7];
    }
};

TEST_F(FilmSweep, CutFilesAndFieldsOutOfRange) {
    // DPX and Cineon: the data offset is the second word; the file and image
    // information fields, the texts among them free.
    {
        Bytes d = made({"convert", rgb, "DPX:"}, false, "dpx");
        const size_t header = dataOffset(d);
        sweep::Subject& s = add("dpx (ImageMagick)", std::move(d), "dpx", header, 4);
        s.fields = 128;
        s.values = {{8, 16}, {36, 128}};  // version, file name and times
        s.wholeWithin = 1;                // the padding that ends the last row on four bytes
    }
    {
        Bytes d = made({"oiiotool", rgb, "-d", "uint10", "-o", ""}, false, "dpx");
        const size_t header = dataOffset(d);
        sweep::Subject& s = add("dpx 10-bit (oiiotool)", std::move(d), "dpx", header, 4);
        s.fields = 128;
        s.values = {{8, 16}, {36, 128}};
    }
    {
        Bytes c = made({"convert", rgb, "-depth", "10", "CIN:"}, false, "cin");
        const size_t header = dataOffset(c);
        sweep::Subject& s = add("cineon (ImageMagick)", std::move(c), "cin", header, 4);
        s.fields = 32;
    }
    // RLA: the windows may lie anywhere, the active one inside the full one;
    // the gamma and chromaticity texts are free.
    const std::vector<sweep::Subject::Free> rlaFree = {{0, 16, "windows may lie anywhere around the active one"},
                                                       {22, 24, "a file of fewer matte channels reads them as colour alone"}};
    {
        sweep::Subject& s = add("rla (oiiotool)", made({"oiiotool", rgba, "-o", ""}, false, "rla"), "rla", 740, 26);
        s.fields = 40;
        s.values = {{28, 40}};
        s.freeFields = rlaFree;
    }
    // Grey, grey with its matte, raw little-endian floats, 32-bit integers.
    for (const auto& form : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"grey", {"oiiotool", grey, "-o", ""}},
             {"grey and matte", {"oiiotool", rgba, "--ch", "R,A", "-o", ""}},
             {"float", {"oiiotool", rgba, "-d", "float", "-o", ""}},
             {"32-bit", {"oiiotool", rgba, "-d", "uint32", "-o", ""}}}) {
        sweep::Subject& s = add("rla " + form.first + " (oiiotool)", made(form.second, false, "rla"), "rla", 740, 26);
        s.fields = 40;
        s.values = {{28, 40}};
        s.freeFields = rlaFree;
    }
    add("maya iff (oiiotool)", made({"oiiotool", rgba, "-o", ""}, false, "iff"), "iff", 64, 4).fields = 64;
    {
        Bytes m = made({"convert", rgb, "MTV:"}, false, "mtv");
        const size_t header = sweep::after(m, "\n");
        sweep::Subject& s = add("mtv (ImageMagick)", std::move(m), "mtv", header, 0);
        s.text = true;
    }
    {
        // Without the 0x00 byte after the size line, and a first pixel byte
        // that could not be it: a cut file is still an MTV file.
        const std::string bright = file("bright.ppm", fmtest::syntheticPpm(13, 7, 9, 5));
        Bytes m = made({"convert", bright, "-fill", "#FF8040", "-draw", "point 0,0", "MTV:"}, false, "mtv");
        const size_t header = sweep::after(m, "\n");
        if (!m.empty()) {
            EXPECT_EQ(0xFF, m[header]);
        }
        sweep::Subject& s = add("mtv (ImageMagick, first byte 0xFF)", std::move(m), "mtv", header, 0);
        s.text = true;
    }
    // Electric Image, made from its layout: palette pictures and alpha-first
    // pixels in run-length packets, some running across rows.
    for (const int depth : {8, 16, 32}) {
        Bytes e = film_test::electricImage(13, 7, depth);
        const size_t header = e.size();
        const size_t unit = depth <= 8 ? 1 : size_t(depth + 1) / 8;
        for (int packet = 0; packet < 13; ++packet) {  // seven units each, 91 in all
            e.push_back(uint8_t(0x80 | 4));            // five literal units
            for (size_t i = 0; i < 5 * unit; ++i) e.push_back(uint8_t(packet * 37 + i * 11));
            e.push_back(1);  // one unit twice
            for (size_t i = 0; i < unit; ++i) e.push_back(uint8_t(200 - packet - i));
        }
        sweep::Subject& s = add("electric image depth " + std::to_string(depth), std::move(e), "ei", header, 6);
        s.values = {{38, header}};  // the palette
        s.freeFields = {{29, 30, "the byte that makes the depth 32"}};
    }
    {
        // The fields are the numbers of the resolution line; gamma and
        // exposure may take any value.
        Bytes r = made({"convert", rgb, "HDR:"}, false, "hdr");
        const size_t header = sweep::after(r, "\n\n");
        const size_t sides = sweep::after(Bytes(r.begin() + long(header), r.end()), "\n");
        sweep::Subject& s = add("radiance (ImageMagick)", std::move(r), "hdr", header + sides, 2);
        s.text = true;
        s.values = {{0, header}};
    }
    add("solitaire (pnmtosir)", made({"pnmtosir", grey}, true, "sir"), "sir", 3072, 6).fields = 16;
    add("alias (ffmpeg)", made({"ffmpeg", "-v", "error", "-y", "-i", rgb, "-c:v", "alias_pix", "-f", "image2", ""}, false,
                               "pix"),
        "pix", 10, 0);

    // Our writers of the family.
    BitmapRecord bm{};
    if (picture(&bm, kPixRgb, 0, 13, 7, 2)) {
        add("vista (ours)", written("vista", bm), "vst", 36, 24).values = {{0, 12}, {24, 36}};
        add("alias (ours)", written("alias", bm), "pix", 10, 0);
        add("maya iff (ours)", written("tdi", bm), "iff", 64, 4);
        sweep::Subject& s = add("rla (ours)", written("rla", bm), "rla", 740, 26);
        s.fields = 40;
        s.values = {{28, 40}};
        s.freeFields = rlaFree;
        {
            Bytes d = written("dpx", bm);
            const size_t header = dataOffset(d);
            sweep::Subject& s = add("dpx (ours)", std::move(d), "dpx", header, 4);
            s.fields = 128;
            s.values = {{8, 16}, {36, 128}};
            s.wholeWithin = 1;
        }
        {
            Bytes c = written("cin", bm);
            const size_t header = dataOffset(c);
            add("cineon (ours)", std::move(c), "cin", header, 4).fields = 32;
        }
        {
            Bytes r = written("rad", bm);
            const size_t header = sweep::after(r, "\n\n");
            const size_t sides = sweep::after(Bytes(r.begin() + long(header), r.end()), "\n");
            sweep::Subject& s = add("radiance (ours)", std::move(r), "rad", header + sides, 2);
            s.text = true;
            s.values = {{0, header}};
        }
        {
            sweep::Subject& s = add("softimage (ours)", written("soft", bm), "pic", 104 + 4, 4);
            s.values = {{4, 88}, {96, 100}};  // version, comment, pixel ratio
        }
        add("dkb (ours)", written("dkb", bm), "dis", 4, 0);
        add("qrt (ours)", written("qrt", bm), "qrt", 4, 0);
        add("vivid (ours)", written("vivid", bm), "img", 10, 0);
        {
            Bytes m = written("mtv", bm);
            const size_t header = sweep::after(m, "\n");
            add("mtv (ours)", std::move(m), "mtv", header, 0).text = true;
        }
        bitmapFree(&bm);
    }
    sweepReaders("film");
}

TEST_F(FilmSweep, WritersOnEveryInputAtOddSizes) {
    // RLA, Maya IFF and Softimage store colour multiplied by alpha.
    const std::vector<std::string> oiioStraight = {"oiiotool", "%1", "--unpremult", "--ch", "R,G,B", "-d", "uint8", "-o",
                                                   "%2"};
    sweep::Writer rla{"rla", oiioStraight}, tdi{"tdi", oiioStraight}, soft{"soft", {}};
    rla.premultiplied = tdi.premultiplied = soft.premultiplied = true;
    // DPX in red, green, blue order (the writer's default is blue first).
    sweep::Writer dpx{"dpx", {"convert", "%1", "-set", "colorspace", "sRGB", "-strip", "-alpha", "off", "-depth", "8",
                              "ppm:-"}};
    dpx.tune = [](SaveParams* sp) { sp->dpx.inRgb = 1; };
    dpx.tuneLoad = [](LoadParams* lp) { lp->dpxInRgb = 1; };
    sweepWriters("film", {
        {"vista", {}},
        {"alias", {"ffmpeg", "-v", "error", "-i", "%1", "-pix_fmt", "rgb24", "-f", "image2pipe", "-c:v", "ppm", "-"}},
        tdi,
        rla,
        dpx,
        soft,
        {"dkb", {"qrttoppm", "%1"}},
        {"qrt", {"qrttoppm", "%1"}},
        {"vivid", {}},
        {"mtv", {"mtvtoppm", "%1"}},
        {"ray", {"mtvtoppm", "%1"}},
        // Linear light and log film values: our display mapping, not the samples.
        {"rad", {}, false},
        {"cin", {}, false},
    });
}

}  // namespace
