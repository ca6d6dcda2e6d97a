// Less common variants of everyday files through the real program: JPEGs
// that carry an HDR gain map behind the picture, and camera raw files cut
// inside their header.
#include <QDir>
#include <QFileInfo>

#include <set>

#include "cli_fixture.h"

#include "tests/lib/external/dng_fixture.h"
#include "tests/lib/formats/format_oracle.h"

namespace {

using fmtest::Bytes;

class CliVariantsTest : public LibraryScriptTest {
protected:
    QString allPagesPreset() {
        return writeFile(QStringLiteral("pages.qvb"),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
                         "<Output folder=\"" + path(QStringLiteral("out")).toUtf8() +
                             "\" filename=\"{Filename With Ext}\" format=\"PNG\"><Options overwrite=\"0\" "
                             "allPages=\"true\"/></Output>\n</Tarvel_script>\n");
    }
    QString put(const QString& name, const Bytes& bytes) {
        QDir().mkpath(path(QStringLiteral("in")));
        return writeFile(QStringLiteral("in/") + name,
                         QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
    }
    ProgramRun run(const QStringList& inputs) {
        const QString ini = writeFile(QStringLiteral("t.ini"), "[Start]\ndebug=0\n");
        return runProgram(QStringList{QStringLiteral("-cli"), allPagesPreset()} + inputs +
                          QStringList{QStringLiteral("-ini"), ini});
    }
    std::set<QString> written() {
        const QStringList names = QDir(path(QStringLiteral("out"))).entryList(QDir::Files);
        return std::set<QString>(names.begin(), names.end());
    }
    oracle::Image picture(const QString& name) {
        fmtest::Loaded l;
        fmtest::load(&l, (path(QStringLiteral("out/")) + name).toStdString());
        EXPECT_EQ(kImageOk, l.result) << name.toStdString();
        return fmtest::rgbOf(l.bm);
    }
    // The program's line for one input.
    static QString lineOf(const ProgramRun& r, const QString& file) {
        const int at = r.err.indexOf(QFileInfo(file).fileName() + QLatin1Char(' '));
        return at < 0 ? QString() : r.err.mid(at, r.err.indexOf(QLatin1Char('\n'), at) - at);
    }
};

void append(Bytes* b, const Bytes& more) { b->insert(b->end(), more.begin(), more.end()); }
void append(Bytes* b, const std::string& text) { b->insert(b->end(), text.begin(), text.end()); }

// A marker segment: marker, big-endian length, payload.
Bytes segment(uint8_t marker, const Bytes& payload) {
    const size_t n = payload.size() + 2;
    Bytes s = {0xFF, marker, uint8_t(n >> 8), uint8_t(n)};
    append(&s, payload);
    return s;
}

Bytes text(const std::string& s, bool withNul = false) {
    Bytes b(s.begin(), s.end());
    if (withNul) b.push_back(0);
    return b;
}

void put32(Bytes* b, size_t at, uint32_t v, bool big) {
    for (int k = 0; k < 4; ++k) (*b)[at + size_t(k)] = uint8_t(v >> (big ? 24 - 8 * k : 8 * k));
}

const char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";
const char kIsoGainMap[] = "urn:iso:std:iso:ts:21496:-1";

// The XMP of a picture with a gain map, or (gainLength 0) of the gain map itself.
Bytes gainMapXmp(size_t gainLength) {
    std::string x = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                    "xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
                    "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
                    "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" hdrgm:Version=\"1.0\"";
    if (gainLength == 0) {
        x += " hdrgm:GainMapMax=\"2.0\" hdrgm:HDRCapacityMax=\"2.0\"/>";
    } else {
        x += "><Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item "
             "Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"/></rdf:li><rdf:li rdf:parseType=\"Resource\">"
             "<Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"" +
             std::to_string(gainLength) + "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description>";
    }
    x += "</rdf:RDF></x:xmpmeta>";
    Bytes b = text(kXmpNamespace, true);
    append(&b, x);
    return b;
}

// An MP index of two entries: the primary picture, and the gain map at
// gainStart (counted from the index header) of gainLength bytes.
Bytes mpIndex(bool big, uint32_t primaryLength, uint32_t gainStart, uint32_t gainLength) {
    Bytes b = text("MPF", true);
    const size_t h = b.size();
    append(&b, big ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8} : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0});
    b.resize(h + 8 + 2 + 3 * 12 + 4 + 2 * 16, 0);
    b[h + 8 + (big ? 1 : 0)] = 3;
    const uint16_t tags[3] = {0xB000, 0xB001, 0xB002}, types[3] = {7, 4, 7};
    const uint32_t counts[3] = {4, 1, 32};
    for (int i = 0; i < 3; ++i) {
        const size_t e = h + 10 + 12 * size_t(i);
        b[e + (big ? 0 : 1)] = uint8_t(tags[i] >> 8);
        b[e + (big ? 1 : 0)] = uint8_t(tags[i]);
        b[e + (big ? 3 : 2)] = uint8_t(types[i]);
        put32(&b, e + 4, counts[i], big);
    }
    std::copy_n("0100", 4, b.begin() + long(h + 10 + 8));
    put32(&b, h + 10 + 12 + 8, 2, big);
    put32(&b, h + 10 + 24 + 8, 50, big);
    const size_t list = h + 50;
    put32(&b, list, 0x030000, big);  // baseline primary picture
    put32(&b, list + 4, primaryLength, big);
    put32(&b, list + 16 + 4, gainLength, big);
    put32(&b, list + 16 + 8, gainStart, big);
    return b;
}

// A JPEG with an HDR gain map as camera makers write it: the primary's own
// segments (Exif, the gain-map XMP, the ISO marker, the MP index), then the
// grey gain map JPEG with its own XMP right after the primary's end.
Bytes gainMapJpeg(const Bytes& primary, const Bytes& gain, bool bigEndianIndex, bool withIso) {
    Bytes map = {0xFF, 0xD8};
    append(&map, segment(0xE1, gainMapXmp(0)));
    if (withIso) {
        Bytes iso = text(kIsoGainMap, true);
        iso.resize(iso.size() + 40, 1);
        append(&map, segment(0xE2, iso));
    }
    append(&map, Bytes(gain.begin() + 2, gain.end()));

    Bytes head = {0xFF, 0xD8};
    Bytes exif = text("Exif", true);
    append(&exif, Bytes{0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    append(&head, segment(0xE1, exif));
    append(&head, segment(0xE1, gainMapXmp(map.size())));
    if (withIso) {
        Bytes version = text(kIsoGainMap, true);
        append(&version, Bytes{0, 0, 0, 0});
        append(&head, segment(0xE2, version));
    }
    const size_t indexHeader = head.size() + 8;
    const Bytes probe = segment(0xE2, mpIndex(bigEndianIndex, 0, 0, 0));
    const size_t primaryLength = head.size() + probe.size() + primary.size() - 2;
    append(&head, segment(0xE2, mpIndex(bigEndianIndex, uint32_t(primaryLength), uint32_t(primaryLength - indexHeader),
                                        uint32_t(map.size()))));
    append(&head, Bytes(primary.begin() + 2, primary.end()));
    append(&head, map);
    return head;
}

}  // namespace

// A JPEG with a gain map appended reads as its base picture, exactly as
// djpeg decodes the primary, offers no second page and says what it is; the
// same bytes named .mpo keep both pictures as pages.
TEST_F(CliVariantsTest, GainMapJpegReadsAsItsBasePicture) {
    if (!fmtest::haveTools({"cjpeg", "djpeg"})) GTEST_SKIP() << "cjpeg or djpeg is missing";
    const std::string base = path(QStringLiteral("base.ppm")).toStdString();
    const std::string grey = path(QStringLiteral("gain.pgm")).toStdString();
    fmtest::writeFile(base, fmtest::syntheticPpm(64, 48, 0, 4));
    fmtest::writeFile(grey, fmtest::syntheticPpm(32, 24, 0, 6));
    const std::string primaryFile = path(QStringLiteral("primary.jpg")).toStdString();
    const std::string gainFile = path(QStringLiteral("gain.jpg")).toStdString();
    ASSERT_TRUE(oracle::run({"cjpeg", "-quality", "90", "-outfile", primaryFile, base}));
    ASSERT_TRUE(oracle::run({"cjpeg", "-grayscale", "-quality", "90", "-outfile", gainFile, grey}));
    const Bytes primary = fmtest::readFile(primaryFile), gain = fmtest::readFile(gainFile);
    ASSERT_FALSE(primary.empty());
    ASSERT_FALSE(gain.empty());
    const Bytes big = gainMapJpeg(primary, gain, true, true);
    const QStringList inputs = {put(QStringLiteral("hdr.jpg"), big),
                                put(QStringLiteral("plain-index.jpg"), gainMapJpeg(primary, gain, false, false)),
                                put(QStringLiteral("hdr.mpo"), big)};
    const ProgramRun r = run(inputs);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(lineOf(r, inputs[0]), QLatin1String("hdr.jpg 64x48x24 : loaded"));
    EXPECT_EQ(lineOf(r, inputs[1]), QLatin1String("plain-index.jpg 64x48x24 : loaded"));
    EXPECT_EQ(written(), (std::set<QString>{QStringLiteral("hdr.jpg.png"), QStringLiteral("plain-index.jpg.png"),
                                            QStringLiteral("hdr.mpo_p1.png"), QStringLiteral("hdr.mpo_p2.png")}));
    oracle::Image wantBase, wantGain;
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", primaryFile}, &wantBase));
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", gainFile}, &wantGain));
    EXPECT_TRUE(fmtest::sameRgb(wantBase, picture(QStringLiteral("hdr.jpg.png"))));
    EXPECT_TRUE(fmtest::sameRgb(wantBase, picture(QStringLiteral("plain-index.jpg.png"))));
    EXPECT_TRUE(fmtest::sameRgb(wantBase, picture(QStringLiteral("hdr.mpo_p1.png"))));
    EXPECT_TRUE(fmtest::sameRgb(wantGain, picture(QStringLiteral("hdr.mpo_p2.png"))));

    // The description tells that the picture is the base of an HDR one.
    for (const auto& c : {std::make_pair(inputs[0].toStdString(), "JPEG TrueColor (v1.1), HDR gain map not applied"),
                          std::make_pair(primaryFile, "JPEG TrueColor (v1.1)")}) {
        fmtest::Loaded l;
        fmtest::load(&l, c.first);
        ASSERT_EQ(kImageOk, l.result) << c.first;
        EXPECT_STREQ(c.second, l.info.formatText) << c.first;
    }
}

// A DNG cut anywhere in its header, its first IFD or the values that IFD
// points at says "truncated", as one cut inside the sensor data does.
TEST_F(CliVariantsTest, DngCutInItsHeaderSaysTruncated) {
    if (!dngfix::haveDngTools()) GTEST_SKIP() << "python3 with numpy and tifffile is missing";
    const std::string dng = path(QStringLiteral("whole.dng")).toStdString();
    ASSERT_TRUE(dngfix::makeDng(dng));
    const Bytes whole = fmtest::readFile(dng);
    ASSERT_GT(whole.size(), size_t(1000));
    // The fixture's one IFD starts at 8 and its values follow it.
    const uint32_t ifd = uint32_t(whole[4]) | uint32_t(whole[5]) << 8;
    ASSERT_EQ(8u, ifd);
    const size_t entries = size_t(whole[8]) | size_t(whole[9]) << 8;
    const size_t ifdEnd = 8 + 2 + 12 * entries + 4;
    const size_t cuts[] = {4, 6, 8, 9, 40, ifdEnd - 2, ifdEnd + 20, whole.size() / 2};
    QStringList inputs;
    for (size_t n : cuts)
        inputs << put(QStringLiteral("cut%1.dng").arg(n), Bytes(whole.begin(), whole.begin() + long(n)));
    inputs << put(QStringLiteral("whole.dng"), whole);
    const ProgramRun r = run(inputs);
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    for (int i = 0; i + 1 < inputs.size(); ++i)
        EXPECT_EQ(lineOf(r, inputs[i]), QFileInfo(inputs[i]).fileName() + QLatin1String(" : failed: RAW : truncated"));
    EXPECT_EQ(lineOf(r, inputs.last()), QLatin1String("whole.dng 64x48x24 : loaded"));
}

// ---- rarer forms of bitmaps, icons, animations and PostScript

namespace {

// A file from another decoder's test suite, kept in tests/data (whose README
// names its source and licence).
QString dataFile(const char* name) {
    const QString file = QLatin1String(BRIMSEL_SOURCE_DIR "/tests/data/") + QLatin1String(name);
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    return file;
}

void putLe(Bytes* b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

// Pillow's decode of its first frame, written as an RGBA PNG.
const char kPillowFirstFrame[] =
    "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load(); im.convert('RGBA').save(sys.argv[2])\n";

bool havePillow() { return oracle::run({"/usr/bin/python3", "-c", "import PIL"}); }

// Pillow's decode of `file` (by `script`, which writes the PNG `png`) as our reader reads that PNG.
bool pillowDecode(const std::string& file, const std::string& png, fmtest::Loaded* out,
                  const char* script = kPillowFirstFrame) {
    if (!oracle::run({"/usr/bin/python3", "-c", script, file, png})) return false;
    fmtest::load(out, png);
    return out->result == kImageOk;
}

}  // namespace

// Bit-field masks stand in every information header long enough to hold
// them (52 bytes: red, green, blue; 56 and more: alpha too), in whatever
// bits they name.
TEST_F(CliVariantsTest, BmpMasksComeFromEveryHeaderThatHoldsThem) {
    struct Case {
        const char* name;
        uint32_t headerSize;
        int bits;
        uint32_t masks[4];  // red, green, blue, alpha
    };
    const Case cases[] = {
        {"h52-top.bmp", 52, 32, {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0}},
        {"h56-top.bmp", 56, 32, {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}},
        {"h108-reversed.bmp", 108, 32, {0x0000FF00u, 0x00FF0000u, 0xFF000000u, 0}},
        {"h52-555.bmp", 52, 16, {0x7C00, 0x03E0, 0x001F, 0}},
        {"h40-555.bmp", 40, 16, {0x7C00, 0x03E0, 0x001F, 0}},
    };
    // Red, green, blue, white, black, yellow: full or empty fields only, so
    // 5-bit fields give them exactly.
    const uint8_t colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {255, 255, 0}};
    const int w = 3, h = 2;
    oracle::Image want;
    want.width = w, want.height = h, want.channels = 3;
    for (const auto& c : colours) want.data.insert(want.data.end(), c, c + 3);
    QStringList inputs;
    for (const Case& c : cases) {
        const uint32_t stride = uint32_t((w * c.bits + 31) / 32 * 4);
        const uint32_t masksAfter = c.headerSize == 40 ? 12 : 0;
        const uint32_t offset = 14 + c.headerSize + masksAfter;
        Bytes b = {'B', 'M'};
        putLe(&b, offset + stride * h, 4);
        putLe(&b, 0, 4);
        putLe(&b, offset, 4);
        putLe(&b, c.headerSize, 4);
        putLe(&b, w, 4);
        putLe(&b, uint32_t(-h), 4);  // top-down
        putLe(&b, 1, 2);
        putLe(&b, uint32_t(c.bits), 2);
        putLe(&b, 3, 4);
        for (int i = 0; i < 5; ++i) putLe(&b, 0, 4);
        for (uint32_t at = 40, m = 0; at < c.headerSize + masksAfter; at += 4, ++m) putLe(&b, m < 4 ? c.masks[m] : 0, 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* px = colours[y * w + x];
                uint32_t v = 0;
                for (int k = 0; k < 4; ++k) {
                    const uint32_t m = c.masks[k];
                    if (!m) continue;
                    const int shift = __builtin_ctz(m);
                    const uint32_t top = m >> shift;
                    v |= ((k == 3 ? 255u : px[k]) * top / 255u) << shift;
                }
                putLe(&b, v, c.bits / 8);
            }
            for (uint32_t pad = uint32_t(w * c.bits / 8); pad < stride; ++pad) b.push_back(0);
        }
        inputs << put(QLatin1String(c.name), b);
    }
    const ProgramRun r = run(inputs);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    for (const Case& c : cases)
        EXPECT_TRUE(fmtest::sameRgb(want, picture(QLatin1String(c.name) + QLatin1String(".png")))) << c.name;

    // bmpsuite's file of the same layout, as ImageMagick reads it.
    const QString suite = dataFile("bmpsuite/rgb32h52.bmp");
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is missing";
    const QString copy = put(QStringLiteral("rgb32h52.bmp"), fmtest::readFile(suite.toStdString()));
    ASSERT_EQ(run({copy}).status, 0);
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"convert", suite.toStdString(), "ppm:-"}, &theirs));
    EXPECT_TRUE(fmtest::sameRgb(theirs, picture(QStringLiteral("rgb32h52.bmp.png"))));
}

// The bitmap as the clipboard holds it (no file header) is read under its
// own extension and, by content, under any name; a file whose length does
// not fit its header is left alone.
TEST_F(CliVariantsTest, ClipboardBitmapsWithoutFileHeaderAreRead) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is missing";
    struct Case {
        const char* name;
        int colours;               // 0: true colour
        const char* type;          // ImageMagick's output type
    };
    const Case cases[] = {{"rgb.dib", 0, "BMP3:"}, {"rgb-no-extension", 0, "BMP3:"}, {"palette.dib", 5, "BMP3:"},
                          {"palette.clip", 5, "BMP3:"}, {"v5.dib", 0, "BMP:"}};
    QStringList inputs;
    std::vector<oracle::Image> wants;
    for (const Case& c : cases) {
        const std::string ppm = path(QStringLiteral("source.ppm")).toStdString();
        const std::string bmp = path(QStringLiteral("source.bmp")).toStdString();
        fmtest::writeFile(ppm, fmtest::syntheticPpm(7, 5, c.colours, uint32_t(wants.size() + 3)));
        ASSERT_TRUE(oracle::run({"convert", ppm, std::string(c.type) + bmp})) << c.name;
        const Bytes file = fmtest::readFile(bmp);
        ASSERT_GT(file.size(), size_t(54));
        inputs << put(QLatin1String(c.name), Bytes(file.begin() + 14, file.end()));
        oracle::Image want;
        ASSERT_TRUE(fmtest::toolRgb({"convert", ppm, "ppm:-"}, &want));
        wants.push_back(want);
    }
    // A byte short of what its header promises, without an extension to go by.
    Bytes cut = fmtest::readFile(inputs[1].toStdString());
    cut.pop_back();
    const QString refused = put(QStringLiteral("cut-no-extension"), cut);
    const ProgramRun r = run(inputs + QStringList{refused});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    for (size_t i = 0; i < wants.size(); ++i)
        EXPECT_TRUE(fmtest::sameRgb(wants[i], picture(QLatin1String(cases[i].name) + QLatin1String(".png"))))
            << cases[i].name;
    EXPECT_EQ(lineOf(r, refused), QLatin1String("cut-no-extension : not an image"));
    EXPECT_EQ(written().count(QStringLiteral("cut-no-extension.png")), 0u);

    const QString pillows = dataFile("pillow/clipboard.dib");
    if (!havePillow()) GTEST_SKIP() << "Pillow is missing";
    const QString copy = put(QStringLiteral("clipboard.dib"), fmtest::readFile(pillows.toStdString()));
    ASSERT_EQ(run({copy}).status, 0);
    fmtest::Loaded l;
    ASSERT_TRUE(pillowDecode(pillows.toStdString(), path(QStringLiteral("pillow.png")).toStdString(), &l));
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), picture(QStringLiteral("clipboard.dib.png"))));
    // The fourth byte of its pixels holds leftovers, not alpha: the picture stays opaque.
    fmtest::Loaded ours;
    fmtest::load(&ours, path(QStringLiteral("out/clipboard.dib.png")).toStdString());
    EXPECT_EQ(fmtest::alphaOf(l.bm), fmtest::alphaOf(ours.bm));
}

namespace {

// An icon family of one element holding `data`.
Bytes iconFamily(const char* type, const Bytes& data) {
    Bytes b = {'i', 'c', 'n', 's'};
    const uint32_t total = uint32_t(16 + data.size()), element = uint32_t(8 + data.size());
    for (uint32_t v : {total}) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), {uint8_t(element >> 24), uint8_t(element >> 16), uint8_t(element >> 8), uint8_t(element)});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace

// Icon elements of every size may hold a JPEG 2000 file or a bare codestream.
TEST_F(CliVariantsTest, MacIconsHoldingJpeg2000AreRead) {
    if (!fmtest::haveTools({"opj_compress", "convert"})) GTEST_SKIP() << "OpenJPEG's tools or ImageMagick are missing";
    const std::string ppm = path(QStringLiteral("icon.ppm")).toStdString();
    fmtest::writeFile(ppm, fmtest::syntheticPpm(16, 16, 0, 9));
    QStringList inputs;
    for (const char* type : {"ic07", "ic08", "ic10", "ic11"})
        for (const char* ext : {"jp2", "j2k"}) {
            const std::string stream = path(QStringLiteral("icon.%1").arg(QLatin1String(ext))).toStdString();
            // The default coding is reversible: the pixels come back exactly.
            ASSERT_TRUE(oracle::run({"opj_compress", "-n", "2", "-i", ppm, "-o", stream})) << ext;
            inputs << put(QStringLiteral("%1-%2.icns").arg(QLatin1String(type), QLatin1String(ext)),
                          iconFamily(type, fmtest::readFile(stream)));
        }
    const ProgramRun r = run(inputs);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("opj_"))) << r.err.toStdString();
    oracle::Image want;
    ASSERT_TRUE(fmtest::toolRgb({"convert", ppm, "ppm:-"}, &want));
    for (const QString& in : inputs)
        EXPECT_TRUE(fmtest::sameRgb(want, picture(QFileInfo(in).fileName() + QLatin1String(".png"))))
            << in.toStdString();

    const QString pillows = dataFile("pillow/pillow3.icns");
    if (!havePillow()) GTEST_SKIP() << "Pillow is missing";
    const QString copy = put(QStringLiteral("pillow3.icns"), fmtest::readFile(pillows.toStdString()));
    const ProgramRun all = run({copy});
    ASSERT_EQ(all.status, 0) << all.err.toStdString();
    // Pillow opens the largest icon; the first page is that one.
    fmtest::Loaded l, ours;
    ASSERT_TRUE(pillowDecode(pillows.toStdString(), path(QStringLiteral("pillow.png")).toStdString(), &l));
    fmtest::load(&ours, path(QStringLiteral("out/pillow3.icns_p1.png")).toStdString());
    ASSERT_EQ(kImageOk, ours.result) << written().size();
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), fmtest::rgbOf(ours.bm)));
    EXPECT_EQ(fmtest::alphaOf(l.bm), fmtest::alphaOf(ours.bm));
}

// An FLI whose last chunk lacks only the pad byte after an odd-sized
// sub-chunk is whole; one byte more missing is a cut file.
TEST_F(CliVariantsTest, FliWithoutItsLastPadByteIsWhole) {
    const QString pillows = dataFile("pillow/hopper.fli");
    if (!havePillow()) GTEST_SKIP() << "Pillow is missing";
    const Bytes whole = fmtest::readFile(pillows.toStdString());
    const QString good = put(QStringLiteral("hopper.fli"), whole);
    const QString cut = put(QStringLiteral("cut.fli"), Bytes(whole.begin(), whole.end() - 1));
    const ProgramRun r = run({good, cut});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_EQ(lineOf(r, good), QLatin1String("hopper.fli 128x128x8 : loaded"));
    EXPECT_TRUE(lineOf(r, cut).endsWith(QLatin1String("FLI : truncated"))) << lineOf(r, cut).toStdString();
    fmtest::Loaded l;
    ASSERT_TRUE(pillowDecode(pillows.toStdString(), path(QStringLiteral("pillow.png")).toStdString(), &l));
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), picture(QStringLiteral("hopper.fli.png"))));
}

// An animated PNG whose default image is not part of the animation gives its
// first animation frame, however many frames follow.
TEST_F(CliVariantsTest, AnimatedPngWithHiddenDefaultGivesItsFirstFrame) {
    if (!havePillow()) GTEST_SKIP() << "Pillow is missing";
    // Pillow writes the hidden default image (red) ahead of the frames.
    const char* make =
        "import sys\nfrom PIL import Image\n"
        "frames = [Image.new('RGBA', (6, 4), c) for c in [(0, 0, 255, 255), (0, 255, 0, 128)]]\n"
        "n = int(sys.argv[2])\n"
        "Image.new('RGBA', (6, 4), (255, 0, 0, 255)).save(sys.argv[1], save_all=True, default_image=True,\n"
        "    append_images=frames[:n])\n";
    // Pillow counts the hidden default image as its frame 0: the first
    // animation frame is its frame 1.
    const char* firstAnimationFrame =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "if im.info.get('default_image'): im.seek(1)\n"
        "im.convert('RGBA').save(sys.argv[2])\n";
    QStringList inputs;
    for (int n : {1, 2}) {
        const QString file = path(QStringLiteral("in/hidden%1.png").arg(n));
        QDir().mkpath(path(QStringLiteral("in")));
        ASSERT_TRUE(oracle::run({"/usr/bin/python3", "-c", make, file.toStdString(), std::to_string(n)}));
        inputs << file;
    }
    inputs << put(QStringLiteral("single_frame_default.png"),
                  fmtest::readFile(dataFile("pillow/single_frame_default.png").toStdString()));
    const ProgramRun r = run(inputs);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    for (const QString& in : inputs) {
        fmtest::Loaded l, ours;
        ASSERT_TRUE(pillowDecode(in.toStdString(), path(QStringLiteral("pillow.png")).toStdString(), &l,
                                 firstAnimationFrame));
        const QString name = QFileInfo(in).fileName();
        // Pages are written with their number when there are several.
        QString out = path(QLatin1String("out/") + name + QLatin1String(".png"));
        if (!QFileInfo::exists(out)) out = path(QLatin1String("out/") + name + QLatin1String("_p1.png"));
        fmtest::load(&ours, out.toStdString());
        ASSERT_EQ(kImageOk, ours.result) << name.toStdString();
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), fmtest::rgbOf(ours.bm))) << name.toStdString();
        EXPECT_EQ(fmtest::alphaOf(l.bm), fmtest::alphaOf(ours.bm)) << name.toStdString();
    }
}

// PostScript that never shows its page still gives it; a picture saved with
// its pixel size (%ImageData) comes back at that size.
TEST_F(CliVariantsTest, PostScriptPagesWithoutShowpageAndAtNativeSize) {
    if (!fmtest::haveTools({"gs"})) GTEST_SKIP() << "Ghostscript is missing";
    const std::string noShowpage =
        "%!PS-Adobe-2.0\n%%BoundingBox: 0 0 20 10\n"
        "1 0 0 setrgbcolor 0 0 10 10 rectfill 0 0 1 setrgbcolor 10 0 10 10 rectfill\n";
    const std::string native =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 36 24\n%%HiResBoundingBox: 0 0 36 24\n"
        "%ImageData: 60 40 8 3 0 60 2 \"beginimage\"\n"
        "0 1 0 setrgbcolor 0 0 18 24 rectfill 1 1 0 setrgbcolor 18 0 18 24 rectfill\n";
    const QStringList inputs = {put(QStringLiteral("no-showpage.ps"), Bytes(noShowpage.begin(), noShowpage.end())),
                                put(QStringLiteral("native.eps"), Bytes(native.begin(), native.end()))};
    const ProgramRun r = run(inputs);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    struct Probe {
        const char* file;
        int width, height, x, y;
        uint8_t rgb[3];
    };
    const Probe probes[] = {{"no-showpage.ps.png", 20, 10, 4, 5, {255, 0, 0}},
                            {"no-showpage.ps.png", 20, 10, 15, 5, {0, 0, 255}},
                            {"native.eps.png", 60, 40, 10, 20, {0, 255, 0}},
                            {"native.eps.png", 60, 40, 50, 20, {255, 255, 0}}};
    for (const Probe& p : probes) {
        const oracle::Image im = picture(QLatin1String(p.file));
        ASSERT_EQ(p.width, im.width) << p.file;
        ASSERT_EQ(p.height, im.height) << p.file;
        const uint8_t* at = &im.data[(size_t(p.y) * size_t(im.width) + size_t(p.x)) * 3];
        EXPECT_EQ(std::vector<uint8_t>(p.rgb, p.rgb + 3), std::vector<uint8_t>(at, at + 3)) << p.file;
    }

    // Pillow's own test files: a DOS EPS from Photoshop and a PostScript
    // document without showpage, at the size Pillow renders them, with at
    // most a small difference at anti-aliased edges.
    if (!havePillow()) GTEST_SKIP() << "Pillow is missing";
    for (const char* name : {"1.eps", "reqd_showpage.eps"}) {
        const QString pillows = dataFile((std::string("pillow/") + name).c_str());
        const QString copy = put(QLatin1String(name), fmtest::readFile(pillows.toStdString()));
        ASSERT_EQ(run({copy}).status, 0) << name;
        fmtest::Loaded l;
        ASSERT_TRUE(pillowDecode(pillows.toStdString(), path(QStringLiteral("pillow.png")).toStdString(), &l));
        const oracle::Image a = fmtest::rgbOf(l.bm), b = picture(QLatin1String(name) + QLatin1String(".png"));
        ASSERT_EQ(a.width, b.width) << name;
        ASSERT_EQ(a.height, b.height) << name;
        double sum = 0;
        for (size_t i = 0; i < a.data.size(); ++i) sum += std::abs(int(a.data[i]) - int(b.data[i]));
        EXPECT_LT(sum / double(a.data.size()), 4.0) << name;
    }
}
