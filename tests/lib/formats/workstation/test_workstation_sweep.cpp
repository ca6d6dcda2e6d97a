// The workstation readers over cut files and header fields out of range,
// on files netpbm, ImageMagick and our writers make, and our writers on
// every pixel type they take at odd sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/sweep_checks.h"

using fmtest::Bytes;

namespace {

class WorkstationSweep : public sweep::SweepTest {
protected:
    void SetUp() override {
        SweepTest::SetUp();
        makeSources();
    }
};

TEST_F(WorkstationSweep, CutFilesAndFieldsOutOfRange) {
    // SGI: magic, storage, bytes, dimension, sides, minimum and maximum;
    // the name, the colour-map word's neighbours and the filler are free.
    const std::vector<std::pair<size_t, size_t>> sgiValues = {{12, 20}, {24, 104}, {108, 512}};
    add("sgi verbatim (pnmtosgi)", made({"pnmtosgi", "-verbatim", rgb}, true, "sgi"), "sgi", 512, 2).values = sgiValues;
    add("sgi run-length (pnmtosgi)", made({"pnmtosgi", "-rle", rgb}, true, "sgi"), "sgi", 512 + 8 * 7 * 3, 2).values =
        sgiValues;
    add("sgi 16-bit (ImageMagick)", made({"convert", rgb, "-depth", "16", "-compress", "none", "SGI:"}, false, "sgi"),
        "sgi", 512, 2)
        .values = sgiValues;
    // Sun raster: eight 32-bit fields, then the colour map.
    add("sun raster (pnmtorast)", made({"pnmtorast", rgb}, true, "ras"), "ras", 32, 4);
    add("sun raster run-length (pnmtorast)", made({"pnmtorast", "-rle", grey}, true, "ras"), "ras", 32 + 768, 4)
        .fields = 32;
    {
        Bytes icon = made({"pbmtosunicon", bw}, true, "icon");
        const size_t header = sweep::after(icon, "*/");
        sweep::Subject& s = add("sun icon (pbmtosunicon)", std::move(icon), "icon", header, 20);
        s.text = true;
        s.wholeWithin = 1;  // the line break after the last item
    }
    {
        Bytes x = made({"pbmtoxbm", bw}, true, "xbm");
        const size_t header = sweep::after(x, "{"), known = sweep::after(x, "\n");
        sweep::Subject& s = add("xbm (pbmtoxbm)", std::move(x), "xbm", header, known);
        s.text = true;
        s.wholeWithin = 3;  // the closing "};"
    }
    // XWD: 25 32-bit fields, then the window name.
    add("xwd (pnmtoxwd)", made({"pnmtoxwd", rgb}, true, "xwd"), "xwd", 100, 8);
    {
        Bytes x = made({"ppmtoxpm", grey}, true, "xpm");
        // The numbers of the values string; the colours' digits are free.
        const size_t header = sweep::after(x, "/* pixels */\n"), values = sweep::after(x, "\",");
        sweep::Subject& s = add("xpm (ppmtoxpm)", std::move(x), "xpm", header, 9);
        s.text = true;
        s.fields = values;
        s.wholeWithin = 3;
    }
    // Utah RLE: magic, position, size, flags, channels, bits, map.
    add("utah rle (pnmtorle)", made({"pnmtorle", rgb}, true, "rle"), "rle", 15, 2).freeFields = {
        {6, 10, "runs need not cover the picture: a larger one holds them as well"},
        {10, 11, "every flag has a meaning; the runs that follow are read by them"}};
    add("avs (pamtoavs)", made({"pamtoavs", rgb}, true, "avs"), "avs", 8, 0);
    {
        Bytes m = made({"convert", rgb, "MIFF:"}, false, "miff");
        const size_t header = sweep::after(m, ":\x1a");
        add("miff (ImageMagick)", std::move(m), "miff", header, 14).text = true;
    }
    add("viff (ImageMagick)", made({"convert", rgb, "VIFF:"}, false, "viff"), "viff", 1024, 2).values = {{8, 520}};
    add("cmu (pbmtocmuwm)", made({"pbmtocmuwm", bw}, true, "cmu"), "cmu", 14, 4);
    {
        Bytes f = made({"pgmtofs", grey}, true, "fac");
        const size_t header = sweep::after(f, "\n\n");
        sweep::Subject& s = add("face (pgmtofs)", std::move(f), "fac", header, 0);
        s.text = true;
        s.wholeWithin = 1;
    }
    add("mgr (pbmtomgr)", made({"pbmtomgr", bw}, true, "mgr"), "mgr", 8, 2);
    {
        Bytes a = made({"pbmtoatk", bw}, true, "atk");
        const size_t header = sweep::after(sweep::after(a, "\n") ? Bytes(a.begin() + long(sweep::after(a, "\n")), a.end()) : a, "\n") +
                              sweep::after(a, "\n");
        sweep::Subject& s = add("atk (pbmtoatk)", std::move(a), "atk", header, 18);
        s.text = true;
        s.wholeWithin = 24;  // the closing "\\enddata{raster,...}"
    }
    // PM and Varian: no tool writes them; files built from their layouts.
    // PM: identifier, six 32-bit fields, then the planes one after the other.
    {
        Bytes pm = {'V', 'I', 'E', 'W'};
        for (uint32_t v : {3u, 7u, 13u, 1u, 0x8001u, 0u}) ws::put32be(pm, v);
        for (int i = 0; i < 3 * 7 * 13; ++i) pm.push_back(uint8_t(i * 37 + i / 13));
        add("pm planes (built)", std::move(pm), "pm", 28, 4);
        Bytes words = {'W', 'E', 'I', 'V'};
        for (uint32_t v : {1u, 7u, 13u, 1u, 0x8004u, 0u}) ws::put32le(words, v);
        for (int i = 0; i < 4 * 7 * 13; ++i) words.push_back(uint8_t(i * 11 + 5));
        add("pm 32-bit words (built)", std::move(words), "pm", 28, 4);
    }
    // Varian: mark, six 32-bit fields, then the pixel codes, the starting
    // pixels and the differences, all read before the picture begins; the
    // attribute list after the pixels only names things.
    {
        const uint32_t w = 13, h = 7;
        Bytes v = {0, 'V', 'M', 'S', '.', 'X', 'I', 0};
        for (uint32_t f : {0u, w, h, 0u, 0u, 1u}) ws::put32le(v, f);
        const uint32_t codes = (w * h - w - 1 + 3) / 4;
        ws::put32le(v, codes);
        v.resize(v.size() + codes, 0);  // every difference a signed byte
        ws::put32le(v, 0);
        for (uint32_t i = 0; i <= w; ++i) ws::put32le(v, 100 + i * 3);
        for (uint32_t i = w + 1; i < w * h; ++i) v.push_back(uint8_t(int(i % 5) - 2));
        const size_t pixelsEnd = v.size();
        ws::put32le(v, 0);
        ws::put32le(v, 0);  // nothing to skip
        ws::put32le(v, 1);  // one attribute: a number
        ws::put32le(v, 4);
        ws::putText(v, "Gain");
        ws::put32le(v, 0);
        ws::put32le(v, 7);
        const size_t trailer = v.size() - pixelsEnd;
        sweep::Subject& s = add("varian (built)", std::move(v), "xim", 8 + 24 + 4, 8);
        s.wholeWithin = trailer;
        s.freeFields = {{8, 12, "not used"}, {20, 28, "not used"}};
    }
    // Our writers of the family.
    BitmapRecord bm{};
    if (picture(&bm, kPixPalette, 6, 13, 7, 2)) {
        Bytes x = written("xpm", bm);
        const size_t header = sweep::after(x, "pixels */\n") ? sweep::after(x, "pixels */\n") : sweep::after(x, "\",\n\""),
                     values = sweep::after(x, "\",");
        sweep::Subject& s = add("xpm (ours)", std::move(x), "xpm", header, 9);
        s.text = true;
        s.fields = values;
        s.wholeWithin = 3;
        bitmapFree(&bm);
    }
    if (picture(&bm, kPixBilevel, 2, 13, 7, 2)) {
        Bytes x = written("xbm", bm);
        const size_t header = sweep::after(x, "{"), known = sweep::after(x, "\n");
        sweep::Subject& s = add("xbm (ours)", std::move(x), "xbm", header, known);
        s.text = true;
        s.wholeWithin = 4;
        bitmapFree(&bm);
    }
    if (picture(&bm, kPixGrey, 256, 13, 7, 2)) {
        add("sgi (ours)", written("sgi", bm), "sgi", 512, 2).values = sgiValues;
        Bytes m = written("miff", bm);
        const size_t header = sweep::after(m, ":\x1a");
        add("miff (ours)", std::move(m), "miff", header, 14).text = true;
        bitmapFree(&bm);
    }
    if (picture(&bm, kPixRgb, 0, 13, 7, 2)) {
        sweep::Subject& s = add("sct (ours)", written("sct", bm), "sct", 2048, 82);
        s.fields = 128;
        s.values = {{0, 80}};  // the picture's name
        bitmapFree(&bm);
    }
    sweepReaders("workstation");
}

TEST_F(WorkstationSweep, WritersOnEveryInputAtOddSizes) {
    // Colours as stored: ImageMagick would put them over white where there is alpha.
    const std::vector<std::string> magick = {"convert", "%1", "-strip", "-alpha", "off", "-depth", "8", "ppm:-"};
    sweepWriters("workstation", {
        {"sgi", {"sgitopnm", "%1"}},
        {"xbm", {"xbmtopbm", "%1"}},
        {"xpm", {"xpmtoppm", "%1"}, true, false, false, nullptr, nullptr, false, {}, true},
        {"miff", {"convert", "miff:%1", "-strip", "-alpha", "off", "-depth", "8", "ppm:-"}},
        {"sct", magick},
    });
}

}  // namespace
