// QOI pictures and VIPS images.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/lib/formats/desktop/desktop_fixtures.h"

using vint::Bytes;

namespace {

// The desktop tests' fixture has the loads through a row, tool runs and
// damaged copies these tests need.
class QoiVips : public vint::DesktopTest {};

Bytes qoiHeader(uint32_t w, uint32_t h, uint8_t channels, uint8_t colourSpace) {
    Bytes f;
    vint::text(&f, "qoif");
    vint::be32(&f, w);
    vint::be32(&f, h);
    f.push_back(channels);
    f.push_back(colourSpace);
    return f;
}

const Bytes kQoiEnd = {0, 0, 0, 0, 0, 0, 0, 1};

TEST_F(QoiVips, QoiMatchesTheNetpbmEncoder) {
    if (!fmtest::haveTools({"pamtoqoi"})) GTEST_SKIP() << "pamtoqoi (netpbm) is missing";
    // Colour with runs and repeats, and the same with an alpha channel.
    const Bytes ppm = fmtest::syntheticPpm(61, 37, 9, 148);
    const std::string source = file("qoi_source.ppm", ppm);
    const Bytes qoi = made({"pamtoqoi", source}, path("rgb.qoi"), true);
    ASSERT_FALSE(qoi.empty());
    fmtest::Loaded l, reference;
    ASSERT_EQ(kImageOk, loadAs(&l, "qoi", qoi));
    fmtest::load(&reference, source);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(reference.bm), fmtest::rgbOf(l.bm)));

    std::string pam = "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes rgba(pam.begin(), pam.end());
    for (int i = 0; i < 15; ++i) rgba.insert(rgba.end(), {uint8_t(i * 17), uint8_t(i), uint8_t(200 - i), uint8_t(i * 16)});
    const Bytes qoiAlpha = made({"pamtoqoi", file("qoi_alpha.pam", rgba)}, path("rgba.qoi"), true);
    ASSERT_FALSE(qoiAlpha.empty());
    fmtest::Loaded a;
    ASSERT_EQ(kImageOk, loadAs(&a, "qoi", qoiAlpha));
    const Bytes alpha = fmtest::alphaOf(a.bm);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(uint8_t(i * 16), alpha[size_t(i)]) << i;
    expectDamagedEndWithAResult("qoi", qoi, 148);
    // Cut files keep the rows they hold whole and are incomplete (one that
    // lacks only its end marker still holds every pixel).
    for (size_t keep : {qoi.size() / 2, qoi.size() - 9}) {
        Bytes cut = qoi;
        cut.resize(keep);
        fmtest::Loaded c;
        EXPECT_EQ(kImageReadError, loadAs(&c, "qoi", cut)) << keep;
    }
}

TEST_F(QoiVips, QoiHugeClaimInASmallFile) {
    // 400 million pixels in 22 bytes end with a result code at once, before
    // any large allocation or long loop.
    fmtest::Loaded l;
    EXPECT_NE(kImageOk, loadAs(&l, "qoi", vint::cat(qoiHeader(20000, 19999, 3, 0), kQoiEnd)));
}

TEST_F(QoiVips, QoiOperations) {
    // A run first stores (0, 0, 0, 255) at index 53; a colour op keeps the
    // previous alpha; a run of one repeats the last pixel.
    Bytes f = qoiHeader(6, 1, 4, 1);
    f.insert(f.end(), {0xC0, 0xFF, 9, 9, 9, 77, 0xFE, 10, 20, 30, 53, 0x74, 0xC0});
    f = vint::cat(f, kQoiEnd);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "qoi", f));
    const vint::Picture p = vint::rgbPicture(l.bm);
    const Bytes alpha = fmtest::alphaOf(l.bm);
    EXPECT_EQ(0u, p.at(0, 0));
    EXPECT_EQ(0x090909u, p.at(1, 0));
    EXPECT_EQ(0x0A141Eu, p.at(2, 0));
    EXPECT_EQ(77, alpha[2]);
    EXPECT_EQ(0u, p.at(3, 0));  // index 53
    EXPECT_EQ(255, alpha[3]);
    EXPECT_EQ(0x01FFFEu, p.at(4, 0));  // red +1, green -1, blue -2, wrapping
    EXPECT_EQ(p.at(4, 0), p.at(5, 0));
    Bytes short21 = vint::cat(qoiHeader(1, 1, 3, 0), kQoiEnd);
    short21.resize(21);
    expectRefusals("qoi", {
        {"too large", vint::cat(qoiHeader(40000, 10000, 3, 0), kQoiEnd), kImageTryNext, "QOI : over 400 million pixels !"},
        {"two channels", vint::cat(qoiHeader(1, 1, 2, 0), kQoiEnd), kImageTryNext, "QOI : Bad header !"},
        // Cut inside the header, or inside the end marker with every pixel there (the last one of Pillow's op_index.qoi).
        {"12 bytes", Bytes(short21.begin(), short21.begin() + 12), kImageCorrupt, "Quite OK Image Format : truncated"},
        {"21 bytes", short21, kImageReadError, "Quite OK Image Format : truncated"},
        {"15 bytes", Bytes(short21.begin(), short21.begin() + 15), kImageReadError, "Quite OK Image Format : truncated"},
        // The coded pixels end with the file: it is called truncated.
        {"fewer pixels coded than the picture has", vint::cat(vint::cat(qoiHeader(3, 1, 3, 0), Bytes{0xC1}), kQoiEnd),
         kImageReadError, "Quite OK Image Format : truncated"},
    });
}

// vips makes a picture in every real band format at 1 to 4 bands (values
// spread past 0..255 so that clipping shows, ushort also as 16-bit grey and
// RGB), each also with its header and samples big-endian, and its own PNG of
// each; then the variants it makes that are refused, and one cut file of
// each band format. "cases.txt" lists name and tolerance of each case.
const char* const kVipsScript = R"PY(
import sys, subprocess, numpy as np
out, src = sys.argv[1], sys.argv[2]
def vips(*a): subprocess.run(['/usr/bin/vips', *a], check=True, capture_output=True)
def f(name): return out + '/' + name
vips('copy', src, f('rgb.v'))
vips('extract_band', f('rgb.v'), f('g.v'), '0')
vips('extract_band', f('rgb.v'), f('a.v'), '2')
vips('bandjoin', f('g.v') + ' ' + f('a.v'), f('ga.v'))
vips('bandjoin', f('rgb.v') + ' ' + f('a.v'), f('rgba.v'))
kinds = {0: 'u1', 1: 'i1', 2: 'u2', 3: 'i2', 4: 'u4', 5: 'i4', 6: 'f4', 8: 'f8'}
def big_endian(name, target):
    d = open(f(name), 'rb').read()
    w, h, b, _, fmt = np.frombuffer(d[4:24], '<i4')
    dt = np.dtype('<' + kinds[int(fmt)])
    n = int(w * h * b)
    head = bytearray(d[:64])
    head[0:4] = bytes([0x08, 0xF2, 0xA6, 0xB6])
    for at in list(range(4, 44, 4)) + list(range(48, 64, 4)): head[at:at + 4] = head[at:at + 4][::-1]
    for at in (44, 46): head[at:at + 2] = head[at:at + 2][::-1]
    px = np.frombuffer(d, dt, n, 64).astype(dt.newbyteorder('>'))
    open(f(target), 'wb').write(bytes(head) + px.tobytes() + d[64 + n * dt.itemsize:])
cases = []
def case(name, tolerance):
    vips('copy', f(name + '.v'), f(name + '.png'))
    cases.append('%s %d' % (name, tolerance))
for base in ('g', 'ga', 'rgb', 'rgba'):
    vips('linear', f(base + '.v'), f(base + '_spread.v'), '3', ' -200')  # a blank keeps the sign from reading as an option
    for fmt in ('uchar', 'char', 'ushort', 'short', 'uint', 'int', 'float', 'double'):
        name = base + '_' + fmt
        vips('cast', f(base + ('.v' if fmt == 'uchar' else '_spread.v')), f(name + '.v'), fmt)
        big_endian(name + '.v', name + '_be.v')
        case(name, 0)
        case(name + '_be', 0)
    vips('linear', f(base + '.v'), f(base + '_wide.v'), '250', '7')
    vips('cast', f(base + '_wide.v'), f(base + '_w16.v'), 'ushort')
    name = base + '_16bit'
    vips('copy', f(base + '_w16.v'), f(name + '.v'), '--interpretation', 'grey16' if len(base) < 3 else 'rgb16')
    big_endian(name + '.v', name + '_be.v')
    case(name, 1)
    case(name + '_be', 1)
open(f('cases.txt'), 'w').write('\n'.join(cases) + '\n')
vips('cast', f('g.v'), f('complex.v'), 'complex')
vips('colourspace', f('rgb.v'), f('lab.v'), 'lab')
vips('colourspace', f('rgb.v'), f('labq.v'), 'labq')
vips('copy', f('rgba.v'), f('cmyk.v'), '--interpretation', 'cmyk')
vips('bandjoin', f('rgba.v') + ' ' + f('a.v'), f('five.v'))
vips('cast', f('rgb.v'), f('rgbf.v'), 'float')
vips('float2rad', f('rgbf.v'), f('rad.v'))
)PY";

class Vips : public QoiVips {
protected:
    static std::string dir_;
    static bool made_;
    static void SetUpTestSuite() {
        made_ = false;
        if (!fmtest::haveTools({"vips", "python3"})) return;
        char pattern[] = "/tmp/brimsel-vips-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        const std::string src = dir_ + "/source.ppm", script = dir_ + "/make.py";
        fmtest::writeFile(src, fmtest::syntheticPpm(13, 7, 0, 148));
        fmtest::writeFile(script, Bytes(kVipsScript, kVipsScript + std::strlen(kVipsScript)));
        made_ = oracle::run({"/usr/bin/python3", script, dir_, src}, dir_ + "/log.txt", true);
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) oracle::run({"rm", "-rf", dir_});
    }
    void SetUp() override {
        QoiVips::SetUp();
        if (!made_) GTEST_SKIP() << "vips (libvips-tools) and python3-numpy make the VIPS cases";
    }
    static std::string at(const std::string& name) { return dir_ + "/" + name; }
};
std::string Vips::dir_;
bool Vips::made_ = false;

TEST_F(Vips, EveryBandFormatAndByteOrderMatchesVipsOwnPng) {
    std::ifstream list(at("cases.txt"));
    std::string name;
    int tolerance = 0, count = 0;
    while (list >> name >> tolerance) {
        SCOPED_TRACE(name);
        ++count;
        fmtest::Loaded l, reference;
        fmtest::load(&l, at(name + ".v"), 0, 0, c64t::rowIndex("v"));
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        EXPECT_STREQ("VIPS Image", l.info.formatText);
        fmtest::load(&reference, at(name + ".png"));
        ASSERT_EQ(kImageOk, reference.result);
        EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(reference.bm), fmtest::rgbOf(l.bm), tolerance));
        EXPECT_EQ(fmtest::alphaOf(reference.bm), fmtest::alphaOf(l.bm));
    }
    EXPECT_EQ(72, count) << "the script made every case";
}

TEST_F(Vips, VariantsVipsTurnsIntoSrgbAreRefusedByName) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"complex", "VIPS : complex samples not read !"},
        {"lab", "VIPS : LAB pictures not read !"},
        {"labq", "VIPS : LABQ coding not read !"},
        {"cmyk", "VIPS : CMYK pictures not read !"},
        {"five", "VIPS : 5 bands not read !"},
        {"rad", "VIPS : Radiance coding not read !"},
    };
    for (const auto& c : cases) {
        fmtest::Loaded l;
        fmtest::load(&l, at(std::string(c.file) + ".v"), 0, 0, c64t::rowIndex("v"));
        EXPECT_EQ(kImageTryNext, l.result) << c.file;
        EXPECT_STREQ(c.message, l.info.message) << c.file;
    }
}

// A cut file of any band format is truncated, with the rows it holds.
TEST_F(Vips, CutFilesAreTruncated) {
    for (const char* format : {"uchar", "char", "ushort", "short", "uint", "int", "float", "double"}) {
        SCOPED_TRACE(format);
        const Bytes whole = fmtest::readFile(at(std::string("rgb_") + format + "_be.v"));
        const size_t data = size_t(13 * 7 * 3) * (whole[23] == 8 ? 8 : whole[23] >= 4 ? 4 : whole[23] >= 2 ? 2 : 1);
        ASSERT_GT(whole.size(), 64 + data);
        fmtest::Loaded full;
        ASSERT_EQ(kImageOk, loadAs(&full, "v", whole));
        fmtest::Loaded cut;
        EXPECT_EQ(kImageReadError, loadAs(&cut, "v", Bytes(whole.begin(), whole.begin() + long(64 + data / 2))));
        EXPECT_STREQ("VIPS Image : truncated", cut.info.message);
        // The rows before the cut are those of the whole file.
        const oracle::Image a = fmtest::rgbOf(full.bm), b = fmtest::rgbOf(cut.bm);
        EXPECT_TRUE(std::equal(a.data.begin(), a.data.begin() + 3 * 13 * 3, b.data.begin()));
        fmtest::Loaded header;
        EXPECT_EQ(kImageCorrupt, loadAs(&header, "v", Bytes(whole.begin(), whole.begin() + 40)));
        EXPECT_STREQ("VIPS Image : truncated", header.info.message);
    }
}

}  // namespace
