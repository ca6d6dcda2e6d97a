// Transparency and pages through the headless batch, checked with the
// independent readers here (ImageMagick, Pillow, netpbm): a transparent
// palette or RGBA picture keeps its alpha in a writer that holds it and
// shows white in one that does not; PCX and DCX files are read by all three;
// a transparent palette watermark scaled by its size mode leaves the picture
// under its transparent area as it was; the pages of an optimised animated
// GIF are the frames a viewer shows.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli_fixture.h"

namespace writer_transparency {

bool haveProgram(const char* name) { return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty(); }

bool havePillow() {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import PIL")});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// 8-bit RGBA pixels as a reader gave them.
struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
    const uint8_t* at(int x, int y) const { return &px[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// A program's standard output; empty when it failed.
QByteArray output(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

// P5, P6 and P7 (grey, grey-alpha, RGB, RGBA) as RGBA.
bool parseNetpbm(const QByteArray& data, Rgba* out) {
    int pos = 0;
    auto token = [&]() {
        while (pos < data.size() && (std::isspace(uint8_t(data[pos])) || data[pos] == '#')) {
            if (data[pos] == '#')
                while (pos < data.size() && data[pos] != '\n') ++pos;
            else
                ++pos;
        }
        const int start = pos;
        while (pos < data.size() && !std::isspace(uint8_t(data[pos]))) ++pos;
        return data.mid(start, pos - start);
    };
    const QByteArray magic = token();
    int depth = 0, maxval = 0;
    if (magic == "P7") {
        for (QByteArray t = token(); !t.isEmpty() && t != "ENDHDR"; t = token()) {
            if (t == "WIDTH") out->width = token().toInt();
            else if (t == "HEIGHT") out->height = token().toInt();
            else if (t == "DEPTH") depth = token().toInt();
            else if (t == "MAXVAL") maxval = token().toInt();
            else if (t == "TUPLTYPE") token();
        }
    } else if (magic == "P5" || magic == "P6") {
        out->width = token().toInt();
        out->height = token().toInt();
        maxval = token().toInt();
        depth = magic == "P5" ? 1 : 3;
    } else {
        return false;
    }
    ++pos;  // the one white-space byte before the samples
    const size_t n = size_t(out->width) * size_t(out->height);
    if (maxval != 255 || depth < 1 || depth > 4 || n == 0 || size_t(data.size() - pos) < n * depth) return false;
    out->px.assign(n * 4, 255);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(data.constData()) + pos;
    for (size_t i = 0; i < n; ++i, s += depth) {
        uint8_t* d = &out->px[i * 4];
        const bool grey = depth <= 2;
        d[0] = s[0];
        d[1] = grey ? s[0] : s[1];
        d[2] = grey ? s[0] : s[2];
        if (depth == 2 || depth == 4) d[3] = s[depth - 1];
    }
    return true;
}

bool magickRgba(const QString& file, Rgba* out) {
    return parseNetpbm(output(QStringLiteral("convert"), {file, QStringLiteral("-depth"), QStringLiteral("8"),
                                                          QStringLiteral("pam:-")}),
                       out);
}

bool netpbmRgba(const QString& tool, const QString& file, Rgba* out) {
    return parseNetpbm(output(tool, {file}), out);
}

// Pillow's decode of one frame (composed, for an animation), as RGBA.
bool pillowRgba(const QString& file, int frame, Rgba* out) {
    static const char kCode[] =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.seek(int(sys.argv[2])); im.load()\n"
        "im = im.convert('RGBA')\nsys.stdout.buffer.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\n"
        "ENDHDR\\n' % im.size + im.tobytes())\n";
    return parseNetpbm(output(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kCode), file,
                                                                   QString::number(frame)}),
                       out);
}

// The picture as it shows on white.
Rgba onWhite(const Rgba& in) {
    Rgba out = in;
    for (size_t i = 0; i < out.px.size(); i += 4) {
        const unsigned a = out.px[i + 3];
        for (int c = 0; c < 3; ++c) out.px[i + c] = uint8_t((out.px[i + c] * a + 255 * (255 - a) + 127) / 255);
        out.px[i + 3] = 255;
    }
    return out;
}

// Largest sample difference; 256 for pictures of different sizes.
int largestDifference(const Rgba& a, const Rgba& b) {
    if (a.width != b.width || a.height != b.height || a.px.empty()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.px.size(); ++i) most = std::max(most, std::abs(int(a.px[i]) - int(b.px[i])));
    return most;
}

class WriterTransparency : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        if (!haveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
        QDir().mkpath(path(QStringLiteral("in")));
    }
    void magick(const QStringList& arguments) { output(QStringLiteral("convert"), arguments); }
    // A preset writing `format` into out/<folder>, after `chain`.
    QString preset(const QString& folder, const QString& format, const QString& options = {},
                   const QString& element = {}, const QString& chain = {}) {
        return writeFile(folder + QStringLiteral(".qvb"),
                         ("<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"" + folder + "\">\n" + chain +
                          "<Output folder=\"" + path(QStringLiteral("out/") + folder) +
                          "\" filename=\"{Filename}\" format=\"" + format + "\"><Options overwrite=\"0\" " + options +
                          "/>" + element + "</Output>\n</Tarvel_script>\n")
                             .toUtf8());
    }
    // The files the batch wrote into out/<folder>, by name.
    QStringList written(const QString& folder) const {
        const QDir dir(path(QStringLiteral("out/") + folder));
        QStringList files;
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) files << dir.filePath(name);
        return files;
    }
    ProgramRun convert(const QString& script, const QStringList& inputs) {
        return runProgram(QStringList{QStringLiteral("-cli"), script} + inputs);
    }
};

// A palette picture with a transparent index and an RGBA picture, to each
// writer: alpha where the writer holds it, white where it does not, never
// the colour the file hides under transparent pixels.
TEST_F(WriterTransparency, TransparencyIsKeptOrShowsWhite) {
    const bool pillow = havePillow();
    const QString rgba = path(QStringLiteral("in/rgba.png")), gif = path(QStringLiteral("in/palette.gif"));
    // Red and blue halves; the left quarter transparent over its red. (Pillow
    // takes four-plane PCX rows only when their planes need an even number of bytes.)
    magick({QStringLiteral("-size"), QStringLiteral("32x16"), QStringLiteral("xc:rgb(200,30,40)"),
            QStringLiteral("-fill"), QStringLiteral("rgb(20,40,220)"), QStringLiteral("-draw"),
            QStringLiteral("rectangle 16,0 31,15"), QStringLiteral("-alpha"), QStringLiteral("set"),
            QStringLiteral("-channel"), QStringLiteral("A"), QStringLiteral("-fx"), QStringLiteral("i<8?0:1"),
            QStringLiteral("+channel"), QStringLiteral("PNG32:") + rgba});
    magick({rgba, gif});
    Rgba source;
    ASSERT_TRUE(magickRgba(rgba, &source));
    const Rgba expected = onWhite(source);

    struct Case {
        const char* folder;
        const char* input;  // "gif" or "rgba"
        const char* format;
        const char* element;
        bool keepsAlpha;
        int tolerance;
        std::vector<const char*> readers;  // "magick", "pillow", or a netpbm program
    };
    const Case cases[] = {
        {"tiff", "gif", "TIFF", "", true, 0, {"magick", "pillow"}},
        {"tga", "gif", "TGA", "", true, 0, {"magick", "pillow"}},
        {"bmp", "gif", "BMP", "", false, 0, {"magick", "pillow", "bmptopnm"}},
        {"pcx", "gif", "PCX", "", false, 0, {"magick", "pillow", "pcxtoppm"}},
        {"iff", "gif", "IFF", "", false, 0, {"ilbmtoppm"}},
        {"pnm", "gif", "PPM", "", false, 0, {"magick", "pillow"}},
        {"jpeg", "gif", "JPEG", "<JPEG quality=\"100\" subSampling=\"2\"/>", false, 12, {"magick", "pillow"}},
        {"pdf", "gif", "PDF", "", false, 12, {"pdfimages"}},
        // Pillow takes no BMP with the 56-byte header; bmptopnm widens 5 and 6 bits its own way.
        {"bmp565", "rgba", "BMP565", "", false, 8, {"magick"}},
        {"os2", "rgba", "BMP", "<BMP hdrOS2=\"true\"/>", false, 0, {"magick", "pillow", "bmptopnm"}},
        // Fully transparent pixels take the palette's transparent entry.
        {"gif", "rgba", "GIF", "", true, 0, {"magick", "pillow"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString input = QLatin1String(c.input) == QLatin1String("gif") ? gif : rgba;
        const ProgramRun r = convert(preset(QLatin1String(c.folder), QLatin1String(c.format), {},
                                            QLatin1String(c.element)),
                                     {input});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QStringList files = written(QLatin1String(c.folder));
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        for (const char* reader : c.readers) {
            SCOPED_TRACE(reader);
            const QLatin1String name(reader);
            if ((name == QLatin1String("pillow") && !pillow) ||
                (name != QLatin1String("pillow") && name != QLatin1String("magick") && !haveProgram(reader)))
                continue;
            Rgba theirs;
            if (name == QLatin1String("magick")) {
                ASSERT_TRUE(magickRgba(files[0], &theirs));
            } else if (name == QLatin1String("pillow")) {
                ASSERT_TRUE(pillowRgba(files[0], 0, &theirs));
            } else if (name == QLatin1String("pdfimages")) {
                // The picture the page holds, as stored.
                output(QStringLiteral("pdfimages"), {QStringLiteral("-png"), files[0], path(QStringLiteral("pdfpic"))});
                ASSERT_TRUE(magickRgba(path(QStringLiteral("pdfpic-000.png")), &theirs));
            } else {
                ASSERT_TRUE(netpbmRgba(QLatin1String(reader), files[0], &theirs));
            }
            // As it shows on white: the left quarter white, the rest the picture.
            EXPECT_LE(largestDifference(onWhite(theirs), expected), c.tolerance);
            if (c.keepsAlpha && name != QLatin1String("pdfimages")) {
                EXPECT_EQ(theirs.at(0, 0)[3], 0);
                EXPECT_EQ(theirs.at(31, 15)[3], 255);
            }
        }
    }
}

// Uncompressed PCX and DCX pages of every kind of picture are read by
// netpbm, ImageMagick and Pillow as the picture they came from.
TEST_F(WriterTransparency, PcxAndDcxAreReadByEveryReader) {
    const bool pillow = havePillow(), netpbm = haveProgram("pcxtoppm");
    const QStringList base{QStringLiteral("-size"), QStringLiteral("37x21"), QStringLiteral("gradient:rgb(250,20,0)-rgb(0,60,240)")};
    const struct {
        const char* name;
        QStringList make;
    } inputs[] = {
        {"rgb.png", {QStringLiteral("PNG24:")}},
        {"pal16.png", {QStringLiteral("-colors"), QStringLiteral("16"), QStringLiteral("PNG8:")}},
        {"pal200.gif", {QStringLiteral("-colors"), QStringLiteral("200"), QStringLiteral("")}},
        {"grey.png", {QStringLiteral("-colorspace"), QStringLiteral("Gray"), QStringLiteral("PNG8:")}},
        {"bilevel.png", {QStringLiteral("-colorspace"), QStringLiteral("Gray"), QStringLiteral("-threshold"),
                         QStringLiteral("50%"), QStringLiteral("-type"), QStringLiteral("Bilevel"), QStringLiteral("")}},
    };
    QStringList files;
    for (const auto& in : inputs) {
        QStringList args = base + in.make;
        args.last() += path(QStringLiteral("in/") + QLatin1String(in.name));
        magick(args);
        files << path(QStringLiteral("in/") + QLatin1String(in.name));
    }
    for (const char* format : {"PCX", "DCX"}) {
        SCOPED_TRACE(format);
        const QString folder = QString::fromLatin1(format).toLower();
        const ProgramRun r = convert(preset(folder, QLatin1String(format), {}, QLatin1String(format) == QLatin1String("PCX")
                                                                                ? QStringLiteral("<PCX compress=\"false\"/>")
                                                                                : QString()),
                                     files);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QStringList out = written(folder);
        ASSERT_EQ(out.size(), files.size());
        for (const QString& file : out) {
            SCOPED_TRACE(file.toStdString());
            const QString stem = QFileInfo(file).completeBaseName();
            const QString input = *std::find_if(files.begin(), files.end(), [&](const QString& f) {
                return QFileInfo(f).completeBaseName() == stem;
            });
            Rgba original, theirs;
            ASSERT_TRUE(magickRgba(input, &original));
            QByteArray bytes;
            {
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                bytes = f.readAll();
            }
            ASSERT_GT(bytes.size(), 140);
            // The PCX itself: a DCX page starts where the table's first entry says.
            int at = 0;
            if (QLatin1String(format) == QLatin1String("DCX")) std::memcpy(&at, bytes.constData() + 4, 4);
            ASSERT_TRUE(at >= 0 && at + 128 < bytes.size());
            EXPECT_EQ(uint8_t(bytes[at + 2]), 1) << "encoding";
            if (netpbm) {
                const QString pcx = path(QStringLiteral("page.pcx"));
                QFile page(pcx);
                ASSERT_TRUE(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
                page.write(bytes.mid(at));
                page.close();
                ASSERT_TRUE(netpbmRgba(QStringLiteral("pcxtoppm"), pcx, &theirs));
                EXPECT_EQ(largestDifference(theirs, original), 0) << "pcxtoppm";
            }
            ASSERT_TRUE(magickRgba(file, &theirs));
            // ImageMagick reads one-bit PCX with its colours swapped (netpbm's own files too).
            if (stem != QLatin1String("bilevel")) {
                EXPECT_EQ(largestDifference(theirs, original), 0) << "ImageMagick";
            }
            // Pillow looks for a page's rows and 256-colour table at the file's
            // own offsets, which fits a PCX and no DCX page of 8 bits.
            const bool eightBitPage =
                QLatin1String(format) == QLatin1String("DCX") && bytes.at(at + 3) == 8 && bytes.at(at + 65) == 1;
            if (pillow && !eightBitPage) {
                ASSERT_TRUE(pillowRgba(file, 0, &theirs));
                EXPECT_EQ(largestDifference(theirs, original), 0) << "Pillow";
            }
        }
    }
}

// A palette watermark with a transparent entry, scaled by each size mode or
// not at all: where it is transparent the picture stays as it was, where it
// is opaque its colour shows, as ImageMagick lays it on.
TEST_F(WriterTransparency, ATransparentPaletteWatermarkLeavesThePictureUnderItAlone) {
    const QString picture = path(QStringLiteral("in/picture.png")), mark = path(QStringLiteral("in/mark.png"));
    magick({QStringLiteral("-size"), QStringLiteral("100x60"), QStringLiteral("gradient:rgb(30,90,160)-rgb(60,160,90)"),
            QStringLiteral("PNG24:") + picture});
    // A red disc on white, the white made the transparent palette entry.
    magick({QStringLiteral("-size"), QStringLiteral("40x40"), QStringLiteral("xc:white"), QStringLiteral("-fill"),
            QStringLiteral("rgb(220,20,20)"), QStringLiteral("-draw"), QStringLiteral("circle 20,20 20,8"),
            QStringLiteral("-transparent"), QStringLiteral("white"), QStringLiteral("PNG8:") + mark});
    Rgba before;
    ASSERT_TRUE(magickRgba(picture, &before));
    struct Case {
        const char* folder;
        const char* size;  // the size mode and its settings
        int side;          // the mark's side on the picture
    };
    const Case cases[] = {
        {"asis", "size=\"0\"", 40},
        {"percent", "size=\"3\" perc=\"20\" perc_mode=\"1\"", 12},
        {"stretch", "size=\"2\"", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString chain = QStringLiteral("<Watermark filename=\"%1\" opacity=\"100\" no_alpha=\"false\" position=\"0\" "
                                             "delta_x=\"0\" delta_y=\"0\" %2/>\n")
                                  .arg(mark, QLatin1String(c.size));
        const ProgramRun r = convert(preset(QLatin1String(c.folder), QStringLiteral("PNG"), {}, {}, chain), {picture});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QStringList files = written(QLatin1String(c.folder));
        ASSERT_EQ(files.size(), 1);
        Rgba after, theirs;
        ASSERT_TRUE(magickRgba(files[0], &after));
        ASSERT_EQ(after.width, before.width);
        // ImageMagick's composite of the mark scaled to the same box.
        const int w = QLatin1String(c.folder) == QLatin1String("stretch") ? 100 : c.side;
        magick({picture, QStringLiteral("("), mark, QStringLiteral("-resize"),
                QStringLiteral("%1x%2!").arg(w).arg(c.side), QStringLiteral(")"), QStringLiteral("-geometry"),
                QStringLiteral("+0+0"), QStringLiteral("-composite"), QStringLiteral("PNG24:") + path(QStringLiteral("im.png"))});
        ASSERT_TRUE(magickRgba(path(QStringLiteral("im.png")), &theirs));
        // The box's corners are transparent in the mark: the picture shows.
        const int corners[][2] = {{0, 0}, {w - 1, 0}, {0, c.side - 1}, {w - 1, c.side - 1}};
        for (const auto& k : corners)
            for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(after.at(k[0], k[1])[ch], before.at(k[0], k[1])[ch]) << k[0] << "," << k[1];
        // The disc's centre is red.
        const uint8_t* centre = after.at(w / 2, c.side / 2);
        EXPECT_GT(centre[0], 180);
        EXPECT_LT(centre[1], 60);
        // Nowhere far from ImageMagick's composite (filters differ at the disc's rim).
        int far = 0;
        for (size_t i = 0; i < after.px.size(); i += 4)
            for (int ch = 0; ch < 3; ++ch) far += std::abs(int(after.px[i + ch]) - int(theirs.px[i + ch])) > 60;
        EXPECT_LE(far, c.side * 2) << "samples far from ImageMagick's composite";
    }
}

// Every page of an optimised animated GIF is the frame a viewer shows:
// ImageMagick's coalesced frame and Pillow's composed frame.
TEST_F(WriterTransparency, AnimatedGifPagesAreTheComposedFrames) {
    const QString anim = path(QStringLiteral("in/anim.gif"));
    // A still backdrop, a square and a bar moving over it; optimising keeps
    // only the changed rectangles of the later frames.
    magick({QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("xc:rgb(240,240,200)"),
            QStringLiteral("-fill"), QStringLiteral("rgb(0,0,200)"), QStringLiteral("-draw"), QStringLiteral("rectangle 4,4 20,20"),
            QStringLiteral("("), QStringLiteral("+clone"), QStringLiteral("-fill"), QStringLiteral("rgb(200,0,0)"),
            QStringLiteral("-draw"), QStringLiteral("rectangle 30,10 40,30"), QStringLiteral(")"),
            QStringLiteral("("), QStringLiteral("+clone"), QStringLiteral("-fill"), QStringLiteral("rgb(240,240,200)"),
            QStringLiteral("-draw"), QStringLiteral("rectangle 4,4 20,20"), QStringLiteral("-fill"),
            QStringLiteral("rgb(0,150,0)"), QStringLiteral("-draw"), QStringLiteral("rectangle 44,30 60,44"),
            QStringLiteral(")"), QStringLiteral("-layers"), QStringLiteral("Optimize"), anim});
    const QByteArray sizes = output(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h,"), anim});
    ASSERT_NE(sizes, QByteArray("64 48,64 48,64 48,")) << "the frames were not optimised";

    const ProgramRun r = convert(preset(QStringLiteral("pages"), QStringLiteral("PNG"), QStringLiteral("allPages=\"true\"")),
                                 {anim});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList files = written(QStringLiteral("pages"));
    ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
    const bool pillow = havePillow();
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        Rgba ours, coalesced, composed;
        ASSERT_TRUE(magickRgba(files[page], &ours));
        ASSERT_TRUE(parseNetpbm(output(QStringLiteral("convert"),
                                       {anim, QStringLiteral("-coalesce"), QStringLiteral("-delete"),
                                        QStringLiteral("%1").arg(page == 0 ? QStringLiteral("1-2")
                                                                           : page == 1 ? QStringLiteral("0,2")
                                                                                       : QStringLiteral("0-1")),
                                        QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("pam:-")}),
                                &coalesced));
        EXPECT_EQ(largestDifference(onWhite(ours), onWhite(coalesced)), 0) << "ImageMagick";
        if (pillow) {
            ASSERT_TRUE(pillowRgba(anim, page, &composed));
            EXPECT_EQ(largestDifference(onWhite(ours), onWhite(composed)), 0) << "Pillow";
        }
    }
}

}  // namespace writer_transparency
