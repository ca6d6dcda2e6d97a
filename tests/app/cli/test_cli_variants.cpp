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
