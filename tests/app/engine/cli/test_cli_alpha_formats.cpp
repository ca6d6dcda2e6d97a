// Alpha and depth through the headless batch, in the layered, render, HDR,
// bitmap and icon formats: files made by GIMP, ImageMagick, oiiotool,
// pfstools and Pillow (or built here byte by byte where no tool writes the
// layout) are converted by the real program and compared with the same
// tool's decode, alpha included; our writers' files are read back by them.
#include <QCoreApplication>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli_fixture.h"

#include "app/core/io/imageload.h"
#include "lib/core/bitmap.h"
#include "lib/core/load.h"
#include "lib/ops/convert.h"

namespace alpha_formats {

bool haveProgram(const char* name) { return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty(); }

// An 8-bit RGBA picture as a decoder gave it.
struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // R, G, B, A
    const uint8_t* at(int x, int y) const { return &px[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
    uint8_t* at(int x, int y) { return &px[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// A file as our own reader gives it (as the batch reads its input), made RGBA.
bool ourRgba(const QString& file, Rgba* out) {
    BitmapRecord loaded{}, rgba{};
    if (loadImageDefault(file, &loaded, nullptr) != kImageOk) return false;
    const bool ok = convertBitmapType(&loaded, &rgba, kTargetRgba, kDitherNone) == kImageOk;
    bitmapFree(&loaded);
    if (!ok) return false;
    out->width = rgba.width;
    out->height = rgba.height;
    out->px.resize(size_t(rgba.width) * rgba.height * 4);
    for (int32_t y = 0; y < rgba.height; ++y)
        std::memcpy(&out->px[size_t(y) * rgba.width * 4], bitmapRow(&rgba, y), size_t(rgba.width) * 4);
    bitmapFree(&rgba);
    return true;
}

// Runs a program that must succeed; false with the reason as a test failure.
bool run(const QString& program, const QStringList& arguments, QByteArray* standardOutput = nullptr) {
    QProcess p;
    p.start(program, arguments);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (standardOutput) *standardOutput = p.readAllStandardOutput();
    if (!ok) {
        p.kill();
        p.waitForFinished(5000);
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                      << p.readAllStandardError().toStdString();
    }
    return ok;
}

bool python(const char* code, const QStringList& arguments, QByteArray* standardOutput = nullptr) {
    return run(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QLatin1String(code)} + arguments,
               standardOutput);
}

bool havePythonModule(const char* module) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import %1").arg(QLatin1String(module))});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A decoder's view of a file: the program writes `png` (unassociated
// alpha), which our PNG reader then reads.
bool toolRgba(const QString& program, const QStringList& arguments, const QString& png, Rgba* out) {
    return run(program, arguments) && ourRgba(png, out);
}

// oiiotool's own decode: each file converted to a PNG of its own depth, all
// in one run (the tool takes a second to start).
bool oiioRgba(const QStringList& files, const QStringList& pngs, std::vector<Rgba>* out) {
    QStringList args;
    for (int i = 0; i < files.size(); ++i) args << files[i] << QStringLiteral("-o") << pngs[i];
    if (!run(QStringLiteral("oiiotool"), args)) return false;
    out->assign(size_t(files.size()), Rgba());
    for (int i = 0; i < files.size(); ++i)
        if (!ourRgba(pngs[i], &(*out)[size_t(i)])) return false;
    return true;
}

bool oiioRgba(const QString& file, const QString& png, Rgba* out) {
    std::vector<Rgba> one;
    if (!oiioRgba(QStringList{file}, QStringList{png}, &one)) return false;
    *out = one[0];
    return true;
}

const char kPillowToPng[] =
    "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load(); im.convert('RGBA').save(sys.argv[2])\n";

bool pillowRgba(const QString& file, const QString& png, Rgba* out) {
    return python(kPillowToPng, {file, png}) && ourRgba(png, out);
}

// How far two pictures are apart: alpha everywhere; straight colour where
// both alphas are at least minAlpha; colour weighted by alpha everywhere.
struct Distance {
    bool sameSize = false;
    int alpha = 0, colour = 0, weighted = 0;
    QString worst;  // where the colour differs most
};

Distance distance(const Rgba& a, const Rgba& b, int minAlpha) {
    Distance d;
    d.sameSize = a.width == b.width && a.height == b.height && a.width > 0;
    if (!d.sameSize) {
        d.worst = QStringLiteral("sizes %1x%2 and %3x%4").arg(a.width).arg(a.height).arg(b.width).arg(b.height);
        return d;
    }
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const uint8_t *p = a.at(x, y), *q = b.at(x, y);
            d.alpha = std::max(d.alpha, std::abs(p[3] - q[3]));
            for (int c = 0; c < 3; ++c) {
                const int w = int(std::lround(std::fabs(p[c] * p[3] / 255.0 - q[c] * q[3] / 255.0)));
                d.weighted = std::max(d.weighted, w);
                if (p[3] < minAlpha || q[3] < minAlpha) continue;
                const int diff = std::abs(p[c] - q[c]);
                if (diff > d.colour) {
                    d.colour = diff;
                    d.worst = QStringLiteral("(%1,%2): %3,%4,%5,%6 vs %7,%8,%9,%10")
                                  .arg(x).arg(y).arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3])
                                  .arg(q[0]).arg(q[1]).arg(q[2]).arg(q[3]);
                }
            }
        }
    return d;
}

std::ostream& operator<<(std::ostream& os, const Distance& d) {
    return os << "alpha " << d.alpha << ", colour " << d.colour << ", weighted " << d.weighted << " at "
              << d.worst.toStdString();
}

// A picture whose pixels a function gives.
Rgba picture(int width, int height, const std::function<void(int, int, uint8_t*)>& pixel) {
    Rgba im;
    im.width = width;
    im.height = height;
    im.px.resize(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixel(x, y, im.at(x, y));
    return im;
}

using Bytes = QByteArray;

void le16(Bytes* b, uint32_t v) { b->append(char(v)).append(char(v >> 8)); }
void le32(Bytes* b, uint32_t v) { le16(b, v & 0xFFFF), le16(b, v >> 16); }

bool writeBytes(const QString& path, const Bytes& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

Bytes readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes();
}

class CliAlphaFormats : public LibraryScriptTest {
protected:
    // Converts the inputs to `format` in one batch run into folder `name`.
    // The batch's report is kept in lastRun.
    QString convert(const QString& format, const QStringList& inputs, const QString& name, int wantStatus = 0) {
        const QString out = path(name);
        QDir().mkpath(out);
        const QString script =
            writeFile(name + QStringLiteral(".qvb"),
                      "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"a\">\n<Output folder=\"" +
                          out.toUtf8() + "\" filename=\"{Filename}\" format=\"" + format.toUtf8() +
                          "\" case=\"0\" startIndex=\"1\"><Options overwrite=\"0\" keepMeta=\"true\"/>"
                          "</Output>\n</Tarvel_script>\n");
        const ProgramRun ran = runProgram(QStringList{QStringLiteral("-cli"), script} + inputs);
        EXPECT_EQ(ran.status, wantStatus) << format.toStdString() << "\n" << ran.err.toStdString();
        lastRun = ran.err;
        return out;
    }
    // The output of `input` in folder `out` with extension `ext`.
    static QString output(const QString& out, const QString& input, const QString& ext) {
        return out + QLatin1Char('/') + QFileInfo(input).completeBaseName() + QLatin1Char('.') + ext;
    }
    // An ImageMagick picture (convert arguments, the output path last).
    QString magick(const QString& name, const QStringList& arguments, const QString& prefix = QString()) {
        const QString file = path(name);
        EXPECT_TRUE(run(QStringLiteral("/usr/bin/convert"), QStringList(arguments) << prefix + file));
        return file;
    }
    QString lastRun;
};

QString gimpData(const QString& name) { return QStringLiteral(BRIMSEL_SOURCE_DIR "/tests/data/gimp/") + name; }

// Partial transparency: opaque red to 30 % blue, and a ramp down to 3 % alpha.
const QStringList kRamp = {"-size", "40x24", "gradient:rgba(255,0,0,1)-rgba(0,0,255,0.3)", "-depth", "8"};
const QStringList kFaintRamp = {"-size", "33x20", "gradient:rgba(255,128,0,1)-rgba(0,64,255,0.03)", "-depth", "8"};

}  // namespace alpha_formats

using namespace alpha_formats;

// GIMP's own files, single layers and composites, in every precision, with
// soft edges and layer masks: their PNG output matches GIMP's export of the
// same picture within 2 levels, alpha included.
TEST_F(CliAlphaFormats, GimpFilesKeepAlphaAndMasks) {
    const QStringList stems = {
        "xcf-soft-u8",  "xcf-soft-u16",     "xcf-soft-u16-linear", "xcf-soft-half",     "xcf-soft-float",
        "xcf-mask-u8",  "xcf-mask-u16",     "xcf-mask-half",       "xcf-mask-u8-over",  "xcf-mask-u16-over",
        "xcf-mask-half-over", "xcf-grey-soft-u16", "xcf-alpha",   "xcf-u16",           "xcf-float"};
    QStringList inputs;
    for (const QString& s : stems) inputs << gimpData(s + QStringLiteral(".xcf"));
    const QString out = convert(QStringLiteral("png"), inputs, QStringLiteral("xcf"));
    for (const QString& s : stems) {
        SCOPED_TRACE(s.toStdString());
        Rgba ours, gimp;
        ASSERT_TRUE(ourRgba(output(out, s, QStringLiteral("png")), &ours));
        ASSERT_TRUE(ourRgba(gimpData(s + QStringLiteral("-ref.png")), &gimp));
        const Distance d = distance(ours, gimp, 256);
        EXPECT_TRUE(d.sameSize && d.alpha <= 2 && d.weighted <= 2) << d;
    }
}

// RLA and Maya IFF files oiiotool writes (8 and 16 bits) with partial
// transparency decode as oiiotool decodes them: straight colour within a
// level where alpha is 8 or more. Our RGBA RLA, IFF and Softimage files
// read back through oiiotool as the picture they were made from, and our
// grey IFF has channels oiiotool sees.
TEST_F(CliAlphaFormats, RenderFormatsDivideByAlphaAsOiiotool) {
    if (!haveProgram("oiiotool") || !haveProgram("convert")) GTEST_SKIP() << "oiiotool or ImageMagick is missing";
    const QString faint = magick(QStringLiteral("faint.png"), kFaintRamp, QStringLiteral("PNG32:"));
    // oiiotool's layouts, written in one run: its options hold for the outputs after them.
    const QStringList made = {path(QStringLiteral("rla8.rla")), path(QStringLiteral("rla16.rla")),
                              path(QStringLiteral("iff8.iff")), path(QStringLiteral("iff16.iff")),
                              path(QStringLiteral("iff16raw.iff"))};
    ASSERT_TRUE(run(QStringLiteral("oiiotool"),
                    {faint, "-o", made[0], "-d", "uint16", "-o", made[1], "-d", "uint8", "--compression", "rle", "-o",
                     made[2], "-d", "uint16", "-o", made[3], "--compression", "none", "-o", made[4]}));
    const QString read = convert(QStringLiteral("png"), made, QStringLiteral("read"));

    // Our RGBA RLA, IFF and Softimage files, and a grey IFF.
    const QString grey =
        magick(QStringLiteral("grey.png"), {"-size", "20x9", "gradient:gray20-gray90", "-colorspace", "Gray", "-depth", "8"});
    const struct {
        const char* format;
        const char* extension;
        bool whole;  // straight colour kept where alpha is 8 or more
    } writers[] = {{"rla", "rla", true}, {"tdi", "iff", true}, {"soft", "pic", false}};
    QStringList ours;
    for (const auto& w : writers) {
        const QString out = convert(QLatin1String(w.format), {faint}, QStringLiteral("w-") + QLatin1String(w.format));
        ours << output(out, faint, QLatin1String(w.extension));
    }
    ours << output(convert(QStringLiteral("tdi"), {grey}, QStringLiteral("w-grey")), grey, QStringLiteral("iff"));

    const QStringList all = made + ours;
    QStringList pngs;
    for (int i = 0; i < all.size(); ++i) pngs << path(QStringLiteral("oiio-%1.png").arg(i));
    std::vector<Rgba> theirs;
    ASSERT_TRUE(oiioRgba(all, pngs, &theirs));

    // oiiotool's files decode as oiiotool decodes them.
    for (int i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i].toStdString());
        Rgba mine;
        ASSERT_TRUE(ourRgba(output(read, made[i], QStringLiteral("png")), &mine));
        const Distance d = distance(mine, theirs[size_t(i)], 8);
        EXPECT_TRUE(d.sameSize && d.colour <= 1 && d.alpha <= 1) << d;
    }
    // Ours read by oiiotool: RLA and IFF keep 16 bits where there is alpha;
    // Softimage stores 8-bit colour multiplied by alpha, which keeps the
    // colour weighted by alpha.
    Rgba source, greySource;
    ASSERT_TRUE(ourRgba(faint, &source));
    ASSERT_TRUE(ourRgba(grey, &greySource));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(writers[i].format);
        const Distance d = distance(source, theirs[size_t(made.size() + i)], 8);
        EXPECT_TRUE(d.sameSize && d.alpha == 0 && d.weighted <= 1 && (!writers[i].whole || d.colour <= 1)) << d;
    }
    const Distance g = distance(greySource, theirs.back(), 0);
    EXPECT_TRUE(g.sameSize && g.colour == 0) << g;
    // The RLA matte's bits and type are those of the colour channels.
    const Bytes b = readBytes(ours[0]);
    ASSERT_GE(b.size(), 740);
    EXPECT_EQ(b.mid(658, 2), b.mid(662, 2));
    EXPECT_NE(0, b[663]);
}

// oiiotool's half-alpha EXR pixels: colour divided by alpha in linear light
// before the display gamma of the settings (2.2): 0.1176 at alpha 0.502 is
// 132, not 96.
TEST_F(CliAlphaFormats, OpenExrColourIsDividedByAlpha) {
    if (!haveProgram("oiiotool")) GTEST_SKIP() << "oiiotool is missing";
    const double pixels[3][4] = {{0.1176, 0.1176, 0.1176, 0.502}, {0.05, 0.2, 0.4, 0.25}, {0.5, 0.25, 0.125, 1.0}};
    QStringList args = {"--create", "3x1", "4"};
    for (int i = 0; i < 3; ++i)
        args << QStringLiteral("--fill:color=%1,%2,%3,%4").arg(pixels[i][0]).arg(pixels[i][1]).arg(pixels[i][2]).arg(pixels[i][3])
             << QStringLiteral("1x1+%1+0").arg(i);
    const QString exr = path(QStringLiteral("half.exr"));
    ASSERT_TRUE(run(QStringLiteral("oiiotool"), args << "-d" << "half" << "-o" << exr));
    const QString out = convert(QStringLiteral("png"), {exr}, QStringLiteral("exr"));
    Rgba ours;
    ASSERT_TRUE(ourRgba(output(out, exr, QStringLiteral("png")), &ours));
    ASSERT_EQ(3, ours.width);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const double a = pixels[i][3];
        for (int c = 0; c < 3; ++c) {
            const double shown = std::pow(std::min(1.0, pixels[i][c] / a), 1 / 2.2) * 255;
            EXPECT_NEAR(shown, ours.at(i, 0)[c], 1.0) << c;
        }
        EXPECT_NEAR(a * 255, ours.at(i, 0)[3], 1.0);
    }
}

// Photoshop documents with transparency follow the readers' convention: our
// writer stores a negative layer count and the merged image unmatted, which
// Pillow reads as the picture; ImageMagick's documents (the same convention)
// read as Pillow reads them; GIMP's matted composite loses its matte.
TEST_F(CliAlphaFormats, PhotoshopTransparencyAsReadersTakeIt) {
    if (!haveProgram("convert") || !havePythonModule("PIL")) GTEST_SKIP() << "ImageMagick or Pillow is missing";
    const QString flat = magick(QStringLiteral("flat.png"), {"-size", "30x20", "xc:rgba(127,127,64,0.17)"},
                                QStringLiteral("PNG32:"));
    const QString ramp = magick(QStringLiteral("ramp.png"), kRamp, QStringLiteral("PNG32:"));
    const QString out = convert(QStringLiteral("psd"), {flat, ramp}, QStringLiteral("psd"));
    for (const QString& source : {flat, ramp}) {
        SCOPED_TRACE(source.toStdString());
        const QString psd = output(out, source, QStringLiteral("psd"));
        Rgba want, pillow;
        ASSERT_TRUE(ourRgba(source, &want));
        ASSERT_TRUE(pillowRgba(psd, path(QStringLiteral("pillow.png")), &pillow));
        const Distance d = distance(want, pillow, 1);
        EXPECT_TRUE(d.sameSize && d.colour == 0 && d.alpha == 0) << d;
        // The layer count after the resources is negative.
        const Bytes b = readBytes(psd);
        auto be32 = [&b](int at) {
            return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
                   uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
        };
        int at = 26;
        at += 4 + int(be32(at));  // colour mode data
        at += 4 + int(be32(at));  // resources
        ASSERT_LT(at + 10, b.size());
        EXPECT_LT(int16_t(uint16_t(uint8_t(b[at + 8]) << 8 | uint8_t(b[at + 9]))), 0);
    }
    // ImageMagick's documents of the same pictures, and GIMP's.
    QStringList documents;
    for (const QString& source : {flat, ramp}) {
        documents << path(QStringLiteral("im-") + QFileInfo(source).completeBaseName() + QStringLiteral(".psd"));
        ASSERT_TRUE(run(QStringLiteral("/usr/bin/convert"), {source, documents.last()}));
    }
    const QString read = convert(QStringLiteral("png"), documents + QStringList{gimpData(QStringLiteral("psd-alpha.psd"))},
                                 QStringLiteral("psd-read"));
    for (const QString& document : documents) {
        SCOPED_TRACE(document.toStdString());
        Rgba ours, pillow;
        ASSERT_TRUE(ourRgba(output(read, document, QStringLiteral("png")), &ours));
        ASSERT_TRUE(pillowRgba(document, path(QStringLiteral("pillow.png")), &pillow));
        const Distance d = distance(ours, pillow, 1);
        EXPECT_TRUE(d.sameSize && d.colour <= 1 && d.alpha == 0) << d;
    }
    Rgba gimpOurs, gimp;
    ASSERT_TRUE(ourRgba(output(read, QStringLiteral("psd-alpha.psd"), QStringLiteral("png")), &gimpOurs));
    ASSERT_TRUE(ourRgba(gimpData(QStringLiteral("xcf-alpha-ref.png")), &gimp));
    const Distance g = distance(gimpOurs, gimp, 256);
    EXPECT_TRUE(g.sameSize && g.alpha <= 1 && g.weighted <= 2) << g;
}

// IPTC in Photoshop documents is plain IIM in resource 1028: what we write
// exiftool reads without complaint, and a document exiftool tagged keeps
// its IPTC through JPEG and TIFF output.
TEST_F(CliAlphaFormats, PhotoshopIptcIsPlainIim) {
    if (!haveProgram("convert") || !haveProgram("exiftool")) GTEST_SKIP() << "ImageMagick or exiftool is missing";
    const QString jpeg = magick(QStringLiteral("tagged.jpg"), {"-size", "20x10", "xc:orange"});
    const QString psd = magick(QStringLiteral("tagged.psd"), {"-size", "20x10", "xc:teal"});
    for (const QString& file : {jpeg, psd})
        ASSERT_TRUE(run(QStringLiteral("exiftool"), {"-q", "-overwrite_original", "-IPTC:Keywords=alpha",
                                                    "-IPTC:Keywords=beta", "-IPTC:ObjectName=Title1", file}));
    auto iptcOf = [](const QString& file) {
        QByteArray text;
        run(QStringLiteral("exiftool"), {"-s3", "-warning", "-IPTC:ObjectName", "-IPTC:Keywords", file}, &text);
        return QString::fromUtf8(text);
    };
    const QString want = QStringLiteral("Title1\nalpha, beta\n");
    const QString toPsd = convert(QStringLiteral("psd"), {jpeg}, QStringLiteral("iptc-psd"));
    EXPECT_EQ(want, iptcOf(output(toPsd, jpeg, QStringLiteral("psd"))));
    for (const char* format : {"jpeg", "tiff"}) {
        SCOPED_TRACE(format);
        const QString out = convert(QLatin1String(format), {psd}, QStringLiteral("iptc-") + QLatin1String(format));
        EXPECT_FALSE(lastRun.contains(QStringLiteral("IRB"))) << lastRun.toStdString();
        const QString ext = QLatin1String(format) == QLatin1String("jpeg") ? QStringLiteral("jpg") : QStringLiteral("tif");
        EXPECT_EQ(want, iptcOf(output(out, psd, ext)));
    }
}

// A picture shown through the display gamma 2.2 of the settings.
Rgba throughGamma(Rgba im) {
    for (size_t i = 0; i < im.px.size(); ++i)
        if (i % 4 != 3) im.px[i] = uint8_t(std::lround(std::pow(im.px[i] / 255.0, 1 / 2.2) * 255));
    return im;
}

// The largest difference of the channels that are at least a quarter of
// their pixel's brightest in a: Radiance's shared exponent keeps less of
// darker ones.
int brightDistance(const Rgba& a, const Rgba& b) {
    int worst = 0;
    for (size_t p = 0; p + 3 < a.px.size() && p + 3 < b.px.size(); p += 4) {
        const int most = std::max({a.px[p], a.px[p + 1], a.px[p + 2]});
        for (size_t c = 0; c < 3; ++c)
            if (4 * a.px[p + c] >= most) worst = std::max(worst, std::abs(a.px[p + c] - b.px[p + c]));
    }
    return worst;
}

// Radiance pictures: one decoder whatever the extension, the samples linear
// light shown through the display gamma of the settings. ImageMagick's files
// (display values, whatever their GAMMA line says) show so within 4 levels;
// pfstools' linear light likewise, an EXPOSURE line taken off first; our
// files, linear light, read back as the picture through ourselves and
// through oiiotool shown at that gamma.
TEST_F(CliAlphaFormats, RadianceIsOneDecoderForEveryExtension) {
    if (!haveProgram("convert")) GTEST_SKIP() << "ImageMagick is missing";
    const QString rose = magick(QStringLiteral("rose.png"), {"rose:"}, QStringLiteral("PNG24:"));
    const QString ramp = magick(QStringLiteral("sunset.png"), {"-size", "40x20", "gradient:rgb(255,120,0)-rgb(0,60,255)"},
                                QStringLiteral("PNG24:"));
    QStringList files;
    for (const QString& source : {rose, ramp}) {
        const QString stem = QFileInfo(source).completeBaseName();
        files << path(stem + QStringLiteral("-im.hdr"));
        ASSERT_TRUE(run(QStringLiteral("/usr/bin/convert"), {source, files.last()}));
        files << path(stem + QStringLiteral("-copy.rad"));
        ASSERT_TRUE(QFile::copy(files[files.size() - 2], files.last()));
    }
    const QString read = convert(QStringLiteral("png"), files, QStringLiteral("hdr-read"));
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        Rgba ours, source;
        ASSERT_TRUE(ourRgba(output(read, file, QStringLiteral("png")), &ours));
        ASSERT_TRUE(ourRgba(path(QFileInfo(file).completeBaseName().section(QLatin1Char('-'), 0, 0) + QStringLiteral(".png")),
                            &source));
        const Distance d = distance(ours, throughGamma(source), 0);
        EXPECT_TRUE(d.sameSize && d.colour <= 4) << d;
    }

    if (haveProgram("pfsoutrgbe") && haveProgram("pfsinpfm")) {
        // Linear light 0.02 .. 0.9 in a PFM (little-endian, bottom row first), through pfstools.
        const int w = 8;
        Bytes pfm = "PF\n8 1\n-1.0\n";
        std::vector<double> values;
        for (int x = 0; x < w; ++x) {
            values.push_back(0.02 + x * 0.125);
            const float v = float(values.back());
            for (int c = 0; c < 3; ++c) pfm.append(reinterpret_cast<const char*>(&v), 4);
        }
        const QString source = path(QStringLiteral("linear.pfm"));
        ASSERT_TRUE(writeBytes(source, pfm));
        Bytes hdr;
        ASSERT_TRUE(python("import subprocess, sys\n"
                           "s = subprocess.run(['pfsinpfm', sys.argv[1]], capture_output=True, check=True).stdout\n"
                           "subprocess.run(['pfsoutrgbe', sys.argv[2]], input=s, check=True)\n",
                           {source, path(QStringLiteral("linear.hdr"))}));
        hdr = readBytes(path(QStringLiteral("linear.hdr")));
        const int lineEnd = hdr.indexOf('\n');
        ASSERT_GT(lineEnd, 0);
        ASSERT_TRUE(writeBytes(path(QStringLiteral("exposed.hdr")), Bytes(hdr).insert(lineEnd + 1, "EXPOSURE=2\n")));
        const QString out = convert(QStringLiteral("png"), {path(QStringLiteral("linear.hdr")), path(QStringLiteral("exposed.hdr"))},
                                    QStringLiteral("hdr-linear"));
        for (const char* stem : {"linear", "exposed"}) {
            SCOPED_TRACE(stem);
            Rgba ours;
            ASSERT_TRUE(ourRgba(out + QLatin1Char('/') + QLatin1String(stem) + QStringLiteral(".png"), &ours));
            ASSERT_EQ(w, ours.width);
            const double exposure = QLatin1String(stem) == QLatin1String("exposed") ? 2 : 1;
            for (int x = 0; x < w; ++x) EXPECT_NEAR(std::pow(values[size_t(x)] / exposure, 1 / 2.2) * 255, ours.at(x, 0)[1], 2) << x;
        }
    }

    const QString written = convert(QStringLiteral("rad"), {rose, ramp}, QStringLiteral("hdr-write"));
    QStringList ourFiles;
    for (const QString& source : {rose, ramp}) ourFiles << output(written, source, QStringLiteral("rad"));
    const QString back = convert(QStringLiteral("png"), ourFiles, QStringLiteral("hdr-back"));
    for (const QString& source : {rose, ramp}) {
        SCOPED_TRACE(source.toStdString());
        Rgba want, ours;
        ASSERT_TRUE(ourRgba(source, &want));
        ASSERT_TRUE(ourRgba(output(back, source, QStringLiteral("png")), &ours));
        ASSERT_TRUE(distance(want, ours, 0).sameSize);
        EXPECT_LE(brightDistance(want, ours), 2);
        if (!haveProgram("oiiotool")) continue;
        // OpenImageIO takes a mantissa for the bottom of its step.
        Rgba theirs;
        ASSERT_TRUE(oiioRgba(output(written, source, QStringLiteral("rad")), path(QStringLiteral("oiio.png")), &theirs));
        ASSERT_TRUE(distance(want, theirs, 0).sameSize);
        EXPECT_LE(brightDistance(want, throughGamma(theirs)), 4);
    }
}

// A bitmap of the known pixels with bit fields (red, green, blue, alpha):
// header size 40 with alpha bit fields (compression 6), or 56 and more with
// the masks inside the header. Also gives the pixels as the fields hold them.
Bytes fieldBitmap(const Rgba& im, int bits, int headerSize, const uint32_t masks[4], Rgba* held) {
    struct Field {
        uint32_t mask;
        int shift, width;
    };
    Field f[4];
    for (int i = 0; i < 4; ++i) {
        f[i] = {masks[i], 0, 0};
        if (!masks[i]) continue;
        while (!((masks[i] >> f[i].shift) & 1)) ++f[i].shift;
        while (f[i].shift + f[i].width < 32 && ((masks[i] >> (f[i].shift + f[i].width)) & 1)) ++f[i].width;
    }
    *held = im;
    Bytes rows;
    const int rowBytes = (im.width * bits / 8 + 3) / 4 * 4;
    for (int y = im.height - 1; y >= 0; --y) {
        Bytes row;
        for (int x = 0; x < im.width; ++x) {
            uint32_t v = 0;
            for (int c = 0; c < 4; ++c) {
                const uint32_t top = f[c].width >= 32 ? 0xFFFFFFFFu : (1u << f[c].width) - 1;
                const uint32_t q = uint32_t((uint64_t(im.at(x, y)[c]) * top + 127) / 255);
                v |= (q << f[c].shift) & f[c].mask;
                // What the field keeps: its top 8 bits, or a narrow field stretched.
                held->at(x, y)[c] = uint8_t(f[c].width >= 8 ? q >> (f[c].width - 8) : (q * 255 + top / 2) / top);
            }
            if (bits == 16) le16(&row, v); else le32(&row, v);
        }
        rows += row.leftJustified(rowBytes, '\0');
    }
    Bytes info;
    le32(&info, uint32_t(headerSize));
    le32(&info, uint32_t(im.width));
    le32(&info, uint32_t(im.height));
    le16(&info, 1);
    le16(&info, uint32_t(bits));
    le32(&info, headerSize == 40 ? 6 : 3);
    le32(&info, uint32_t(rows.size()));
    for (int i = 0; i < 4; ++i) le32(&info, 0);
    for (int i = 0; i < 4; ++i) le32(&info, masks[i]);  // inside a long header, after it with compression 6
    info = info.leftJustified(std::max(headerSize, 56), '\0');
    Bytes file = "BM";
    le32(&file, uint32_t(14 + info.size() + rows.size()));
    le32(&file, 0);
    le32(&file, uint32_t(14 + info.size()));
    return file + info + rows;
}

// BMP alpha masks in every position and width, the public test suite's
// layouts among them (4-4-4-4 and 1-9-2-4 at 16 bits, 10-10-10-2, 8-12-8-4,
// 6-17-5-4, alpha in the low byte, 56-byte header, alpha bit fields):
// each output keeps the alpha the fields hold.
TEST_F(CliAlphaFormats, BitmapAlphaMasksInEveryPosition) {
    const Rgba im = picture(7, 4, [](int x, int y, uint8_t* p) {
        const uint8_t v[4] = {uint8_t(x * 40), uint8_t(y * 80 + 20), uint8_t(255 - x * 30), uint8_t((x * 3 + y) * 23)};
        std::memcpy(p, v, 4);
    });
    const struct {
        const char* name;
        int bits, header;
        uint32_t masks[4];
    } cases[] = {
        {"rgba16-4444", 16, 124, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {"rgba16-1924", 16, 108, {0x7FC0, 0x0030, 0x000F, 0x8000}},
        {"rgba32-1010102", 32, 124, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
        {"rgba32-81284", 32, 124, {0xFF000000, 0x00FFF000, 0x00000FF0, 0x0000000F}},
        {"rgba32-61754", 32, 124, {0xFC000000, 0x03FFFE00, 0x000001F0, 0x0000000F}},
        {"rgba32-low-alpha", 32, 124, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}},
        {"rgba32h56", 32, 56, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
        {"rgba32-alpha-fields", 32, 40, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
    };
    QStringList inputs;
    std::vector<Rgba> held;
    for (const auto& c : cases) {
        held.emplace_back();
        inputs << path(QLatin1String(c.name) + QStringLiteral(".bmp"));
        ASSERT_TRUE(writeBytes(inputs.last(), fieldBitmap(im, c.bits, c.header, c.masks, &held.back())));
    }
    const QString out = convert(QStringLiteral("png"), inputs, QStringLiteral("bmp"));
    for (size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Rgba ours;
        ASSERT_TRUE(ourRgba(output(out, inputs[int(i)], QStringLiteral("png")), &ours));
        const Distance d = distance(ours, held[i], 0);
        EXPECT_TRUE(d.sameSize && d.colour <= 1 && d.alpha <= 1) << d;
    }
}

// A 1-bit icon's AND mask makes its pixels transparent, as ImageMagick and
// Pillow read it; the icon writer refuses sides above 256 with a reason and
// writes 256 whole.
TEST_F(CliAlphaFormats, IconMasksAndSizes) {
    if (!haveProgram("convert") || !havePythonModule("PIL")) GTEST_SKIP() << "ImageMagick or Pillow is missing";
    // 10 x 6, colours alternating black and green, masked where x < 3 or in the top row.
    const int w = 10, h = 6;
    auto bits = [](const std::vector<int>& v) {
        Bytes row((int(v.size()) + 31) / 32 * 4, '\0');
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i]) row[int(i / 8)] = char(uint8_t(row[int(i / 8)]) | (0x80 >> (i % 8)));
        return row;
    };
    Bytes colour, mask;
    for (int y = h - 1; y >= 0; --y) {
        std::vector<int> c, m;
        for (int x = 0; x < w; ++x) {
            c.push_back((x + y) % 2);
            m.push_back(x < 3 || y == 0);
        }
        colour += bits(c);
        mask += bits(m);
    }
    Bytes image;
    for (uint32_t v : {40u, uint32_t(w), uint32_t(2 * h)}) le32(&image, v);
    le16(&image, 1), le16(&image, 1);
    for (uint32_t v : {0u, uint32_t(colour.size() + mask.size()), 0u, 0u, 2u, 0u}) le32(&image, v);
    le32(&image, 0), le32(&image, 0x005AC828);  // palette: black, then green as blue, green, red
    image += colour + mask;
    Bytes icon;
    le16(&icon, 0), le16(&icon, 1), le16(&icon, 1);
    icon.append(char(w)).append(char(h)).append(char(2)).append('\0');
    le16(&icon, 1), le16(&icon, 1);
    le32(&icon, uint32_t(image.size())), le32(&icon, 22);
    const QString ico = path(QStringLiteral("one-bit.ico"));
    ASSERT_TRUE(writeBytes(ico, icon + image));
    const QString out = convert(QStringLiteral("png"), {ico}, QStringLiteral("ico"));
    Rgba ours, pillow, im;
    ASSERT_TRUE(ourRgba(output(out, ico, QStringLiteral("png")), &ours));
    ASSERT_TRUE(pillowRgba(ico, path(QStringLiteral("pillow.png")), &pillow));
    ASSERT_TRUE(toolRgba(QStringLiteral("/usr/bin/convert"), {ico, QStringLiteral("PNG32:") + path(QStringLiteral("im.png"))},
                         path(QStringLiteral("im.png")), &im));
    for (const Rgba* theirs : {&pillow, &im}) {
        const Distance d = distance(ours, *theirs, 1);
        EXPECT_TRUE(d.sameSize && d.alpha == 0 && d.colour == 0) << d;
    }
    ASSERT_EQ(w, ours.width);
    EXPECT_EQ(0, ours.at(1, 3)[3]);
    EXPECT_EQ(255, ours.at(5, 3)[3]);

    const QString big = magick(QStringLiteral("big.png"), {"-size", "300x200", "gradient:red-blue"});
    const QString fits = magick(QStringLiteral("fits.png"), {"-size", "256x200", "gradient:red-blue"});
    const QString written = convert(QStringLiteral("ico"), {big, fits}, QStringLiteral("ico-write"), 1);
    EXPECT_TRUE(lastRun.contains(
        QStringLiteral("The ICO writer cannot take a picture of 300 x 200 pixels: it takes at most 256 x 256")))
        << lastRun.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output(written, big, QStringLiteral("ico"))));
    QByteArray size;
    ASSERT_TRUE(run(QStringLiteral("identify"), {"-format", "%wx%h", output(written, fits, QStringLiteral("ico"))}, &size));
    EXPECT_EQ(QByteArray("256x200"), size);
}

// TIFF grey with alpha in separate planes (associated and not) keeps its
// alpha as ImageMagick reads the same picture; float grey is shown over
// SMin/SMaxSampleValue, or 0 to 1 without them, not stretched.
TEST_F(CliAlphaFormats, TiffGreyAlphaAndFloatRange) {
    if (!haveProgram("convert") || !haveProgram("tiffcp")) GTEST_SKIP() << "ImageMagick or libtiff-tools is missing";
    const QString source = magick(QStringLiteral("grey-alpha.png"),
                                  {"-size", "9x5", "gradient:rgba(200,200,200,1)-rgba(40,40,40,0.3)", "-colorspace", "Gray"},
                                  QStringLiteral("PNG32:"));
    QStringList planar, contiguous;
    for (const char* kind : {"associated", "unassociated"}) {
        const QString contig = path(QStringLiteral("contig-%1.tif").arg(QLatin1String(kind)));
        contiguous << contig;
        ASSERT_TRUE(run(QStringLiteral("/usr/bin/convert"),
                        {source, "-alpha", "set", "-define", QStringLiteral("tiff:alpha=%1").arg(QLatin1String(kind)), contig}));
        planar << path(QStringLiteral("planar-%1.tif").arg(QLatin1String(kind)));
        ASSERT_TRUE(run(QStringLiteral("tiffcp"), {"-p", "separate", contig, planar.last()}));
    }
    const QString out = convert(QStringLiteral("png"), planar, QStringLiteral("tiff"));
    Rgba want;
    ASSERT_TRUE(ourRgba(source, &want));
    for (int i = 0; i < planar.size(); ++i) {
        const QString& file = planar[i];
        SCOPED_TRACE(file.toStdString());
        Rgba ours, im;
        ASSERT_TRUE(ourRgba(output(out, file, QStringLiteral("png")), &ours));
        // ImageMagick reads the same picture from the contiguous file.
        ASSERT_TRUE(toolRgba(QStringLiteral("/usr/bin/convert"),
                             {contiguous[i], QStringLiteral("PNG32:") + path(QStringLiteral("im.png"))},
                             path(QStringLiteral("im.png")), &im));
        const Distance d = distance(ours, im, 8);
        EXPECT_TRUE(d.sameSize && d.alpha <= 1 && d.colour <= 1) << d;
        EXPECT_LE(distance(ours, want, 8).alpha, 1);
    }

    if (!havePythonModule("tifffile")) GTEST_SKIP() << "python3-tifffile is missing: no float pictures";
    // 0.05 .. 0.9 over 16 columns: without a range, with 0..1 and with 0..2 (values doubled).
    ASSERT_TRUE(python("import sys, numpy as np, tifffile\n"
                       "v = np.linspace(0.05, 0.9, 16, dtype=np.float32)[None, :].repeat(3, 0)\n"
                       "tifffile.imwrite(sys.argv[1] + '/f-plain.tif', v, photometric='minisblack')\n"
                       "tifffile.imwrite(sys.argv[1] + '/f-zip.tif', v, photometric='minisblack', compression='zlib')\n"
                       "r = [(340, 'd', 1, 0.0, False), (341, 'd', 1, 1.0, False)]\n"
                       "tifffile.imwrite(sys.argv[1] + '/f-unit.tif', v, photometric='minisblack', extratags=r)\n"
                       "r = [(340, 'd', 1, 0.0, False), (341, 'd', 1, 2.0, False)]\n"
                       "tifffile.imwrite(sys.argv[1] + '/f-double.tif', v * 2, photometric='minisblack', extratags=r)\n",
                       {root.path()}));
    const QStringList floats = {path(QStringLiteral("f-plain.tif")), path(QStringLiteral("f-zip.tif")),
                                path(QStringLiteral("f-unit.tif")), path(QStringLiteral("f-double.tif"))};
    const QString floatOut = convert(QStringLiteral("png"), floats, QStringLiteral("float"));
    for (const QString& file : floats) {
        SCOPED_TRACE(file.toStdString());
        Rgba ours;
        ASSERT_TRUE(ourRgba(output(floatOut, file, QStringLiteral("png")), &ours));
        ASSERT_EQ(16, ours.width);
        for (int x = 0; x < 16; ++x) EXPECT_NEAR((0.05 + x * 0.85 / 15) * 255, ours.at(x, 0)[0], 1) << x;
        if (file.endsWith(QLatin1String("double.tif"))) continue;  // ImageMagick clips at 1 whatever the range
        Rgba im;
        ASSERT_TRUE(toolRgba(QStringLiteral("/usr/bin/convert"), {file, QStringLiteral("PNG32:") + path(QStringLiteral("im.png"))},
                             path(QStringLiteral("im.png")), &im));
        const Distance d = distance(ours, im, 0);
        EXPECT_TRUE(d.sameSize && d.colour <= 1) << d;
    }
}

// TGA honours both origin bits: the same RGBA picture stored from each
// corner, raw and run-length, reads as Pillow reads it and as it was made.
TEST_F(CliAlphaFormats, TargaOriginBits) {
    const Rgba im = picture(7, 3, [](int x, int y, uint8_t* p) {
        const uint8_t v[4] = {uint8_t(x * 36), uint8_t(y * 120), uint8_t(x < 3 ? 200 : 60), uint8_t(60 + x * 30)};
        std::memcpy(p, v, 4);
    });
    QStringList inputs;
    for (int top = 0; top < 2; ++top)
        for (int right = 0; right < 2; ++right)
            for (int coded = 0; coded < 2; ++coded) {
                Bytes data;
                for (int r = 0; r < im.height; ++r) {
                    const int y = top ? r : im.height - 1 - r;
                    for (int k = 0; k < im.width; ++k) {
                        const uint8_t* p = im.at(right ? im.width - 1 - k : k, y);
                        if (coded) data.append(char(0));  // a packet of one raw pixel
                        data.append(char(p[2])).append(char(p[1])).append(char(p[0])).append(char(p[3]));
                    }
                }
                Bytes file(3, '\0');
                file[2] = char(coded ? 10 : 2);
                file.append(Bytes(9, '\0'));
                le16(&file, uint32_t(im.width)), le16(&file, uint32_t(im.height));
                file.append(char(32)).append(char(8 | (top ? 0x20 : 0) | (right ? 0x10 : 0)));
                inputs << path(QStringLiteral("origin-%1%2%3.tga")
                                   .arg(QLatin1String(top ? "top" : "bottom"), QLatin1String(right ? "right" : "left"),
                                        QLatin1String(coded ? "-rle" : "")));
                ASSERT_TRUE(writeBytes(inputs.last(), file + data));
            }
    const QString out = convert(QStringLiteral("png"), inputs, QStringLiteral("tga"));
    const bool pillow = havePythonModule("PIL");
    for (const QString& file : inputs) {
        SCOPED_TRACE(file.toStdString());
        Rgba ours;
        ASSERT_TRUE(ourRgba(output(out, file, QStringLiteral("png")), &ours));
        Distance d = distance(ours, im, 0);
        EXPECT_TRUE(d.sameSize && d.colour == 0 && d.alpha == 0) << d;
        if (!pillow) continue;
        Rgba theirs;
        ASSERT_TRUE(pillowRgba(file, path(QStringLiteral("pillow.png")), &theirs));
        d = distance(ours, theirs, 0);
        EXPECT_TRUE(d.sameSize && d.colour == 0 && d.alpha == 0) << d;
    }
}

// A PCL raster job puts its rows top first, as pbmtolj writes them.
TEST_F(CliAlphaFormats, PclRowsTopFirstAsPbmtolj) {
    if (!haveProgram("convert") || !haveProgram("pbmtolj")) GTEST_SKIP() << "ImageMagick or netpbm is missing";
    const QString pbm = magick(QStringLiteral("page.pbm"), {"-size", "21x7", "xc:white", "-fill", "black", "-draw",
                                                            "rectangle 0,0 20,0", "-draw", "line 0,0 20,6", "-monochrome"});
    const QString out = convert(QStringLiteral("pcl"), {pbm}, QStringLiteral("pcl"));
    Bytes theirs;
    ASSERT_TRUE(run(QStringLiteral("pbmtolj"), {pbm}, &theirs));
    // The rows of the raster transfers (ESC *b count W, then the bytes),
    // trailing white bytes dropped as pbmtolj drops them.
    auto rows = [](const Bytes& job) {
        QList<Bytes> found;
        for (int at = job.indexOf("\x1b*b"); at >= 0; at = job.indexOf("\x1b*b", at + 1)) {
            int end = at + 3, count = 0;
            while (end < job.size() && job[end] >= '0' && job[end] <= '9') count = count * 10 + (job[end++] - '0');
            if (end == at + 3 || end >= job.size() || job[end] != 'W') continue;
            Bytes row = job.mid(end + 1, count);
            while (row.endsWith('\0')) row.chop(1);
            found << row;
            at = end + count;
        }
        return found;
    };
    const QList<Bytes> ours = rows(readBytes(output(out, pbm, QStringLiteral("pcl"))));
    ASSERT_EQ(7, ours.size());
    EXPECT_EQ(rows(theirs), ours);
    EXPECT_EQ(Bytes("\xff\xff\xf8"), ours.first());  // the black top row
}
