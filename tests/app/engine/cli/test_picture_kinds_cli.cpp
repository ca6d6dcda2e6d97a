// Actions on pictures whose pixels are not plain opaque colours, through the
// real program: black and white by error diffusion, compositing over
// transparency, the corners of a turn, blank pages, tone curves and resizing
// of bits. ImageMagick makes the inputs and, where it has the operation,
// the expected pictures; elsewhere the test knows the pixels.
#include "tests/app/actions/action_fixture.h"

#include <QDir>

#include <cmath>
#include <cstdlib>

namespace {

class PictureKindsCli : public ActionScriptTest {
protected:
    void SetUp() override {
        ActionScriptTest::SetUp();
        if (!toolsPresent({"convert", "identify", "compare"})) GTEST_SKIP() << "ImageMagick is missing";
        QDir(dir.path()).mkpath(QStringLiteral("in"));
    }

    QString in(const QString& name) const { return dir.path() + QStringLiteral("/in/") + name; }

    // Makes in/name with ImageMagick: args, then the output (with an optional
    // "FORMAT:" prefix).
    QString make(const QString& name, QStringList args, const QString& prefix = QString()) {
        args << prefix + in(name);
        const ToolRun r = runTool(QStringLiteral("convert"), args);
        EXPECT_EQ(r.status, 0) << name.toStdString() << " " << r.err.toStdString();
        return in(name);
    }

    // Runs a script holding elements over inputs; the outputs go to out/<folder>
    // in the given format.
    ToolRun runScript(const QString& folder, const QByteArray& elements, const QStringList& inputs,
                      const QByteArray& format = "PNG") {
        const QString out = dir.path() + QStringLiteral("/out/") + folder;
        const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarvel_script version=\"1.0\" name=\"t\">\n" +
                               elements + "\n<Output folder=\"" + out.toUtf8() + "\" filename=\"{Filename}\" format=\"" +
                               format + "\"><Options overwrite=\"1\" keepMeta=\"true\"/></Output>\n</Tarvel_script>\n";
        const QString script = dir.path() + QStringLiteral("/") + folder + QStringLiteral(".qvb");
        QFile f(script);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
        f.close();
        return runBrimsel(dir.path(), QStringList{QStringLiteral("-cli"), script} + inputs);
    }

    QString output(const QString& folder, const QString& input, const char* suffix = "png") const {
        return dir.path() + QStringLiteral("/out/") + folder + QLatin1Char('/') + QFileInfo(input).completeBaseName() +
               QLatin1Char('.') + QLatin1String(suffix);
    }

    // The picture's pixels as 8-bit RGBA, read by ImageMagick; empty when it
    // cannot be read.
    QByteArray rgbaOf(const QString& path, int* w, int* h) {
        const QStringList size = identify(QStringLiteral("%w %h"), path).split(QLatin1Char(' '));
        const QString raw = path + QStringLiteral(".rgba");
        if (size.size() != 2 || runTool(QStringLiteral("convert"), {path, "-depth", "8", "RGBA:" + raw}).status != 0)
            return QByteArray();
        *w = size[0].toInt();
        *h = size[1].toInt();
        QFile f(raw);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static double number(const QString& text) { return text.toDouble(); }
};

struct Rgba {
    int r, g, b, a;
};
Rgba rgbaAt(const QByteArray& rgba, int w, int x, int y) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rgba.constData()) + (int64_t(y) * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// ---- black and white by error diffusion -------------------------------------

// The white share of a diffused picture is its brightness: a dim picture is
// not all black, a pale one not all white, whether the picture holds colours
// or palette indexes and whether the action or a bits-only writer reduces it.
TEST_F(PictureKindsCli, ErrorDiffusionKeepsTheBrightness) {
    const QStringList plasma = {"-seed", "4", "-size", "64x48", "plasma:orange-navy"};
    const QStringList inputs = {
        make("dim.png", plasma + QStringList{"+level", "5%,45%"}, "PNG24:"),
        make("mid.png", plasma + QStringList{"-colors", "64"}, "PNG8:"),
        make("pale.png", plasma + QStringList{"+level", "65%,98%"}, "PNG24:"),
    };
    const ToolRun action = runScript(QStringLiteral("action"),
                                     "<Change_color_depth method=\"0\" ncompo=\"0\" dither=\"5\" replace_alpha=\"false\" "
                                     "alpha=\"255\" back_color=\"#ffffff\"/>",
                                     inputs);
    ASSERT_EQ(action.status, 0) << action.err.toStdString();
    const ToolRun writer = runScript(QStringLiteral("writer"), "", inputs, "PBM");
    ASSERT_EQ(writer.status, 0) << writer.err.toStdString();

    for (const QString& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        // Luminance by the weights the program uses for colours.
        const double grey = number(runTool(QStringLiteral("convert"),
                                           {input, "-intensity", "Rec601Luma", "-colorspace", "Gray", "-format",
                                            "%[fx:mean]", "info:"})
                                       .out);
        for (const QString& out : {output(QStringLiteral("action"), input), output(QStringLiteral("writer"), input, "pbm")}) {
            ASSERT_TRUE(QFileInfo::exists(out)) << out.toStdString();
            EXPECT_EQ(identify(QStringLiteral("%k"), out), QStringLiteral("2")) << out.toStdString();
            EXPECT_NEAR(number(identify(QStringLiteral("%[fx:mean]"), out)), grey, 0.05) << out.toStdString();
        }
    }
}

// ---- compositing over transparency ------------------------------------------

// Each overlay goes over transparent, half-transparent and opaque targets
// exactly as ImageMagick's straight-alpha "over" lays it.
TEST_F(PictureKindsCli, OverlaysGoOverTransparentPictures) {
    const QStringList targets = {
        make("clear.png", {"-size", "20x12", "xc:none"}, "PNG32:"),
        make("halfblue.png", {"-size", "20x12", "xc:#0000ff80"}, "PNG32:"),
        make("grey.png", {"-size", "20x12", "xc:#808080"}, "PNG32:"),
    };
    const QString mark = make("mark.png", {"-size", "10x6", "xc:#ffff0099"}, "PNG32:");
    const QString solid = make("solid.png", {"-size", "10x6", "xc:#ffff00"}, "PNG24:");
    const QString black = make("black.png", {"-size", "20x12", "xc:black"}, "PNG24:");
    const struct {
        const char* name;
        QByteArray element;
        QStringList overlay;  // ImageMagick arguments laying the same overlay over the target
    } cases[] = {
        {"mark", "<Watermark filename=\"" + mark.toUtf8() +
                     "\" opacity=\"100\" no_alpha=\"false\" position=\"0\" delta_x=\"0\" delta_y=\"0\" perc=\"0\" "
                     "size=\"0\" perc_mode=\"0\"/>",
         {mark, "-geometry", "+0+0", "-composite"}},
        {"dissolved", "<Watermark filename=\"" + solid.toUtf8() +
                          "\" opacity=\"60\" no_alpha=\"false\" position=\"0\" delta_x=\"0\" delta_y=\"0\" perc=\"0\" "
                          "size=\"0\" perc_mode=\"0\"/>",
         {"(", solid, "-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel", ")", "-geometry",
          "+0+0", "-composite"}},
        // A black mask at half opacity lays the colour at half cover.
        {"mask", "<Add_mask filename=\"" + black.toUtf8() +
                     "\" color=\"#ff0000\" opacity=\"50\" blur=\"false\" stretch=\"true\" usealpha=\"false\"/>",
         {"(", "-size", "20x12", "xc:#ff000080", ")", "-composite"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QLatin1String(c.name);
        const ToolRun run = runScript(folder, c.element, targets);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        for (const QString& target : targets) {
            SCOPED_TRACE(target.toStdString());
            const QString expected = output(folder, target) + QStringLiteral(".expected.png");
            ASSERT_EQ(runTool(QStringLiteral("convert"), QStringList{target} + c.overlay + QStringList{"PNG32:" + expected}).status, 0);
            int w = 0, h = 0, we = 0, he = 0;
            const QByteArray got = rgbaOf(output(folder, target), &w, &h);
            const QByteArray want = rgbaOf(expected, &we, &he);
            ASSERT_TRUE(!got.isEmpty() && w == we && h == he);
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Rgba a = rgbaAt(got, w, x, y), b = rgbaAt(want, w, x, y);
                    int d = std::abs(a.a - b.a);
                    // The colour of a wholly transparent pixel is never seen.
                    if (b.a > 0) d = std::max({d, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
                    worst = std::max(worst, d);
                }
            EXPECT_LE(worst, 1);
        }
    }

    // Text: the pixels a glyph covers wholly, the most common new value, are
    // the text colour laid over the target.
    const ToolRun text = runScript(
        QStringLiteral("text"),
        "<Text text=\"M\" position=\"4\" marginX=\"0\" marginY=\"0\" angle=\"0\" fontName=\"DejaVu Sans\" "
        "fontSize=\"11\" isBold=\"true\" isItalic=\"false\" isUnderline=\"false\" isStrike=\"false\" align=\"0\" "
        "fontUnit=\"0\" antiAlias=\"true\" textColor=\"#ffff00\" textOpacity=\"60\" fillWidth=\"false\" "
        "useBorder=\"false\" borderColor=\"#000000\" borderOpacity=\"100\" borderSize=\"1\" useFill=\"false\" "
        "fillColor=\"#00ff00\" fillOpacity=\"100\" useOutline=\"false\" outlineColor=\"#000000\" outlineSize=\"1\" "
        "useShadow=\"false\" shadowColor=\"#000000\" shadowOffsetY=\"2\" shadowOffsetX=\"2\" shadowBlur=\"0\"/>",
        targets);
    ASSERT_EQ(text.status, 0) << text.err.toStdString();
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        const QString expected = output(QStringLiteral("text"), target) + QStringLiteral(".expected.png");
        // 60% opacity gives the colour alpha 153.
        ASSERT_EQ(runTool(QStringLiteral("convert"), {target, "(", "-size", "20x12", "xc:#ffff0099", ")", "-composite",
                                                      "PNG32:" + expected})
                      .status,
                  0);
        int w = 0, h = 0;
        const QByteArray got = rgbaOf(output(QStringLiteral("text"), target), &w, &h);
        const QByteArray before = rgbaOf(target, &w, &h);
        const QByteArray want = rgbaOf(expected, &w, &h);
        ASSERT_TRUE(!got.isEmpty() && got.size() == before.size() && want.size() == before.size());
        QMap<QByteArray, int> counts;
        for (int i = 0; i < got.size(); i += 4)
            if (got.mid(i, 4) != before.mid(i, 4)) ++counts[got.mid(i, 4)];
        ASSERT_FALSE(counts.isEmpty());
        QByteArray common = counts.firstKey();
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
            if (it.value() > counts[common]) common = it.key();
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(uint8_t(common[c]), uint8_t(want[c]), 1) << c;
    }
}

// ---- the corners of a turn ----------------------------------------------------

// An 8-bit BMP of the given palette (red, green, blue triples) and indexes,
// one byte per pixel, rows padded to four bytes; written by hand so that the
// order of its entries is known.
QByteArray paletteBmp(int w, int h, const QVector<Rgba>& palette, const QVector<uint8_t>& indexes) {
    const int stride = (w + 3) & ~3;
    const int offset = 14 + 40 + 4 * palette.size();
    QByteArray b;
    auto u16 = [&b](int v) { b.append(char(v & 255)).append(char((v >> 8) & 255)); };
    auto u32 = [&](int v) { u16(v & 0xFFFF), u16((v >> 16) & 0xFFFF); };
    b.append("BM");
    u32(offset + stride * h), u32(0), u32(offset);
    u32(40), u32(w), u32(h), u16(1), u16(8), u32(0), u32(stride * h), u32(2835), u32(2835), u32(palette.size()), u32(0);
    for (const Rgba& c : palette) b.append(char(c.b)).append(char(c.g)).append(char(c.r)).append(char(0));
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) b.append(char(indexes[y * w + x]));
        b.append(QByteArray(stride - w, '\0'));
    }
    return b;
}

// Turned by 30 degrees without smoothing, bits and palette indexes fill the
// uncovered corners with the white asked for, not with a pattern of bits or
// the entry a misread palette names.
TEST_F(PictureKindsCli, TurnedPicturesShowTheBackgroundColour) {
    const QString bits = make("bits.png", {"-size", "24x16", "pattern:checkerboard", "-monochrome"}, "PNG:");
    QVector<uint8_t> indexes(24 * 16);
    for (int i = 0; i < indexes.size(); ++i) indexes[i] = uint8_t(i % 2);  // red and green, no white pixel
    const QString palette = in(QStringLiteral("indexed.bmp"));
    QFile f(palette);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(paletteBmp(24, 16, {{255, 0, 0, 0}, {0, 255, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}}, indexes));
    f.close();

    const ToolRun run = runScript(QStringLiteral("turned"),
                                  "<Rotate angle=\"30\" byexif=\"false\" orient=\"0\" smooth=\"false\" crop=\"false\" "
                                  "color=\"#ffffff\"/>",
                                  {bits, palette});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    for (const QString& input : {bits, palette}) {
        SCOPED_TRACE(input.toStdString());
        int w = 0, h = 0;
        const QByteArray got = rgbaOf(output(QStringLiteral("turned"), input), &w, &h);
        ASSERT_FALSE(got.isEmpty());
        EXPECT_GT(w, 24);
        // The first row's first pixels and the last row's last lie in the corners.
        for (int x = 0; x < 3; ++x)
            for (const Rgba p : {rgbaAt(got, w, x, 0), rgbaAt(got, w, w - 1 - x, h - 1)}) {
                EXPECT_EQ(p.r, 255) << x;
                EXPECT_EQ(p.g, 255) << x;
                EXPECT_EQ(p.b, 255) << x;
            }
    }
}

// ---- blank pages ----------------------------------------------------------------

// An action with nothing to do on a page of one colour passes it on as it is.
TEST_F(PictureKindsCli, BlankPagesPassThroughUnchanged) {
    const QStringList pages = {
        make("blank.png", {"-size", "30x20", "xc:#c8c8c8"}, "PNG24:"),
        make("blankgrey.png", {"-size", "30x20", "xc:#404040", "-type", "Grayscale"}, "PNG:"),
    };
    const QByteArray chain =
        "<Automatic_crop method=\"0\" position=\"0\" color=\"#000000\" mode=\"0\" tolerance=\"0\" edges=\"15\" "
        "direction=\"3\"/>\n"
        "<Automatic_crop method=\"0\" position=\"0\" color=\"#000000\" mode=\"1\" tolerance=\"0\" edges=\"15\" "
        "direction=\"3\"/>\n"
        "<Normalize_Ex black=\"0\" white=\"0\" expansion=\"0\"/>\n"
        "<Align_histogram black=\"0\" white=\"0\" align=\"10\"/>\n"
        "<Normalize/>\n<Automatic_levels/>";
    const ToolRun run = runScript(QStringLiteral("blank"), chain, pages);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("failed"))) << run.err.toStdString();
    for (const QString& page : pages)
        EXPECT_EQ(differingPixels(page, output(QStringLiteral("blank"), page)), 0) << page.toStdString();
}

// ---- tone curves ------------------------------------------------------------------

// A grey ramp through the curve the editor draws: through its points, flat
// where two points share an output, never beyond the outputs around it; a
// curve of one point or none leaves the picture as it is.
TEST_F(PictureKindsCli, CurvesFollowTheirPoints) {
    const QString ramp = make("ramp.png", {"-size", "1x256", "gradient:black-white", "-rotate", "-90", "-depth", "8",
                                           "-type", "Grayscale"},
                              "PNG:");
    int w = 0, h = 0;
    const QByteArray before = rgbaOf(ramp, &w, &h);
    ASSERT_EQ(w, 256);
    ASSERT_EQ(rgbaAt(before, w, 200, 0).r, 200);

    const struct {
        const char* name;
        const char* points;
    } cases[] = {{"dark", "0,0,0.5,0,1,1,"}, {"lifted", "0,0,0.25,0.5,0.75,0.75,1,1,"}, {"one", "0.5,0.5,"},
                 {"start", "0,0,"}, {"none", ""}};
    QProcess runs[sizeof cases / sizeof cases[0]];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const QString folder = QLatin1String(cases[i].name);
        const QString script = dir.path() + QLatin1Char('/') + folder + QStringLiteral(".qvb");
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarvel_script version=\"1.0\" name=\"t\">\n"
                "<Curves count=\"1\" curve_0=\"" + QByteArray(cases[i].points) + "\"/>\n<Output folder=\"" +
                (dir.path() + QStringLiteral("/out/") + folder).toUtf8() +
                "\" filename=\"{Filename}\" format=\"PNG\"/>\n</Tarvel_script>\n");
        f.close();
        startBrimsel(&runs[i], dir.path(), {QStringLiteral("-cli"), script, ramp});
    }
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].name);
        const ToolRun run = finishBrimsel(&runs[i]);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QByteArray out = rgbaOf(output(QLatin1String(cases[i].name), ramp), &w, &h);
        ASSERT_EQ(out.size(), before.size());
        int v[256];
        for (int x = 0; x < 256; ++x) v[x] = rgbaAt(out, w, x, 0).r;
        const QByteArray name(cases[i].name);
        if (name == "dark") {
            for (int x = 0; x <= 128; ++x) ASSERT_EQ(v[x], 0) << x;
            for (int x = 129; x < 256; ++x) ASSERT_GE(v[x], v[x - 1]) << x;
            EXPECT_GT(v[160], 0);
            EXPECT_EQ(v[255], 255);
        } else if (name == "lifted") {
            // Through (64, 128) and (191, 191), rising all the way.
            EXPECT_NEAR(v[64], 128, 1);
            EXPECT_NEAR(v[191], 191, 1);
            EXPECT_EQ(v[0], 0);
            EXPECT_EQ(v[255], 255);
            for (int x = 1; x < 256; ++x) ASSERT_GE(v[x], v[x - 1]) << x;
        } else {
            for (int x = 0; x < 256; ++x) ASSERT_EQ(v[x], x) << x;
        }
    }
}

// ---- resizing bits ------------------------------------------------------------------

// A smoothing filter makes greys of black and white bits, the same greys it
// makes of the picture's grey copy; nearest neighbour keeps the bits.
TEST_F(PictureKindsCli, ResizedBitsTurnGreyUnlessNearest) {
    const QString bits = make("bits.png", {"-size", "40x30", "pattern:checkerboard", "-monochrome"}, "PNG:");
    const QString grey = make("bitsgrey.png", {bits, "-depth", "8", "-type", "Grayscale", "-define", "png:bit-depth=8", "-define",
                                     "png:color-type=0"},
                              "PNG:");
    auto resize = [](int resample) {
        return QByteArray("<Resize mode=\"0\" unit=\"0\" width=\"17\" height=\"13\" ratio=\"false\" orientation=\"false\" "
                          "enlarge=\"0\" resample=\"") +
               QByteArray::number(resample) + "\" gamma_correct=\"false\"/>";
    };
    for (int resample : {1, 7, 0}) {
        SCOPED_TRACE(resample);
        const QString folder = QStringLiteral("resized%1").arg(resample);
        const ToolRun run = runScript(folder, resize(resample), {bits, grey});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QString fromBits = output(folder, bits);
        EXPECT_EQ(identify(QStringLiteral("%wx%h"), fromBits), QStringLiteral("17x13"));
        const int colours = identify(QStringLiteral("%k"), fromBits).toInt();
        if (resample == 0) {
            EXPECT_LE(colours, 2);
        } else {
            EXPECT_GT(colours, 2);
            EXPECT_EQ(differingPixels(fromBits, output(folder, grey)), 0);
        }
    }
}

// ---- bits, palettes and greys take what their RGB copy takes ---------------------

// Largest difference of any sample of two same-sized RGBA buffers; -1 when
// the sizes differ.
int worstSample(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size() || a.isEmpty()) return -1;
    int worst = 0;
    for (int i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return worst;
}

// Frames, colour replacement and the looks give a black and white page (PBM,
// 1-bit PNG, Group 4 TIFF) what they give its RGB copy; the 3D border
// shades the colours of a palette or grey picture, in the colour asked for.
TEST_F(PictureKindsCli, BitsPalettesAndGreysMatchTheirRgbCopy) {
    const QStringList plasma = {"-seed", "7", "-size", "40x30", "plasma:orange-navy"};
    const QStringList inputs = {
        make("page.pbm", plasma + QStringList{"-monochrome"}),
        make("page1.png", plasma + QStringList{"-monochrome", "-define", "png:bit-depth=1"}, "PNG:"),
        make("pageg4.tif", plasma + QStringList{"-monochrome", "-compress", "Group4"}, "TIFF:"),
        make("indexed.png", plasma + QStringList{"-colors", "48"}, "PNG8:"),
        make("grey.png", plasma + QStringList{"-colorspace", "Gray", "-depth", "8"}, "PNG:"),
    };
    QFile onebit(inputs[1]);
    ASSERT_TRUE(onebit.open(QIODevice::ReadOnly));
    ASSERT_EQ(onebit.read(25).at(24), 1) << "the PNG is not 1-bit";
    QStringList all = inputs;
    for (const QString& input : inputs)
        all << make(QFileInfo(input).completeBaseName() + QStringLiteral("-copy.png"), {input, "-depth", "8"}, "PNG24:");

    const struct {
        const char* name;
        QByteArray element;
    } cases[] = {
        {"border", "<Border frame1_width=\"4\" frame2_width=\"2\" frame3_width=\"-1\" frame1_radius=\"6\" "
                   "frame2_radius=\"0\" frame3_radius=\"0\" frame1_color=\"#ff0000\" frame2_color=\"#00ff00\" "
                   "frame3_color=\"#0000ff\" shadow_radius=\"3\" shadow_depth=\"2\" shadow_direction=\"8\" "
                   "shadow_color=\"#202020\" back_color=\"#ffffc0\" enlarge=\"true\" antialias=\"true\"/>"},
        {"blurred", "<Blurred_frame square=\"true\" width=\"60\" height=\"60\" marginX=\"6\" marginY=\"4\" "
                    "blur=\"40\"/>"},
        {"inner", "<Inner_Frame offset=\"3\" width=\"2\" fill_color=\"#ff8000\" color=\"#0000ff\"/>"},
        {"replace", "<Replace_color src_color=\"#000000\" dst_color=\"#ff0000\" tolerance=\"20\"/>"},
        {"retro", "<Retro effect=\"2\" power=\"60\"/>"},
        {"fantasy", "<Fantasy effect=\"3\"/>"},
        {"bevelblack", "<Border_3D size=\"5\" color=\"#000000\"/>"},
        {"bevelred", "<Border_3D size=\"5\" color=\"#ff0000\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QLatin1String(c.name);
        const ToolRun run = runScript(folder, c.element, all);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        for (const QString& input : inputs) {
            SCOPED_TRACE(input.toStdString());
            const QString copy = in(QFileInfo(input).completeBaseName() + QStringLiteral("-copy.png"));
            int w = 0, h = 0, wc = 0, hc = 0;
            const QByteArray got = rgbaOf(output(folder, input), &w, &h);
            const QByteArray want = rgbaOf(output(folder, copy), &wc, &hc);
            ASSERT_TRUE(!got.isEmpty() && w == wc && h == hc) << w << "x" << h << " against " << wc << "x" << hc;
            EXPECT_LE(worstSample(got, want), 1);
            // The action did something to the copy of a page, so the page
            // changed too.
            if (input.contains(QStringLiteral("page"))) {
                EXPECT_NE(differingPixels(copy, output(folder, copy)), 0);
            }
        }
    }
}

// ---- geometry ----------------------------------------------------------------------

// Cropped after the turn, a rotated picture keeps only the largest upright
// rectangle of its own proportions inside the turned one: no corner of the
// background colour is left, whether the turn is smooth or not.
TEST_F(PictureKindsCli, RotateCropLeavesNoCorners) {
    const QStringList pictures = {
        make("wide.png", {"-size", "200x120", "xc:#336699"}, "PNG24:"),
        make("wide16.png", {"-size", "200x120", "xc:#336699", "-depth", "16"}, "PNG48:"),
        make("wideindexed.png", {"-size", "200x120", "xc:#336699"}, "PNG8:"),
    };
    for (const char* smooth : {"true", "false"}) {
        SCOPED_TRACE(smooth);
        const QString folder = QStringLiteral("turn") + QLatin1String(smooth);
        const ToolRun run = runScript(folder,
                                      "<Rotate angle=\"10\" byexif=\"false\" orient=\"0\" smooth=\"" + QByteArray(smooth) +
                                          "\" crop=\"true\" color=\"#ff0000\"/>",
                                      pictures);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QString solid = make(QStringLiteral("solid%1.png").arg(QLatin1String(smooth)), {"-size", "157x94", "xc:#336699"},
                                   "PNG24:");
        for (const QString& picture : pictures) {
            SCOPED_TRACE(picture.toStdString());
            // 200 x 120 turned by 10 degrees: k = 120 / (cos 10 (tan 10 + 0.6)).
            EXPECT_EQ(identify(QStringLiteral("%wx%h"), output(folder, picture)), QStringLiteral("157x94"));
            // The turned edge is a staircase: a pixel or two of it may reach
            // the rectangle's corners, never a corner triangle.
            EXPECT_LE(differingPixels(solid, output(folder, picture), "2%"), 3);
        }
    }
}

// Bilinear enlarging never leaves the range of the pixels it lies between: a
// row (and a column) that falls from 242 to 0 at its end keeps falling to 0.
TEST_F(PictureKindsCli, BilinearEnlargingStaysBetweenNeighbours) {
    const QByteArray values("\x00\x06\x06\x12\xf2\xf2\xf2\x00", 8);
    QStringList inputs;
    for (const char* shape : {"8 1", "1 8"}) {
        const QString path = in(QStringLiteral("line%1.pgm").arg(inputs.size()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("P5\n" + QByteArray(shape) + "\n255\n" + values);
        inputs << path;
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QString folder = QStringLiteral("bilinear%1").arg(i);
        const QByteArray size = i == 0 ? "width=\"13\" height=\"1\"" : "width=\"1\" height=\"13\"";
        const ToolRun run = runScript(folder,
                                      "<Resize mode=\"0\" unit=\"0\" " + size +
                                          " ratio=\"false\" orientation=\"false\" enlarge=\"0\" resample=\"1\" "
                                          "gamma_correct=\"false\"/>",
                                      {inputs[i]});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        int w = 0, h = 0;
        const QByteArray got = rgbaOf(output(folder, inputs[i]), &w, &h);
        ASSERT_EQ(w * h, 13);
        int v[13];
        for (int k = 0; k < 13; ++k) v[k] = uint8_t(got[4 * k]);
        // Rising to the plateau, then falling; the ends are the ends of the line.
        int top = 0;
        for (int k = 1; k < 13; ++k)
            if (v[k] > v[top]) top = k;
        for (int k = 1; k <= top; ++k) EXPECT_GE(v[k], v[k - 1]) << k;
        for (int k = top + 1; k < 13; ++k) EXPECT_LE(v[k], v[k - 1]) << k;
        EXPECT_EQ(v[top], 242);
        EXPECT_EQ(v[12], 0);
        EXPECT_LE(v[0], 6);
    }
}

// A page of one colour has no lines to straighten: deskew passes it as it
// is, smoothing or not.
TEST_F(PictureKindsCli, DeskewPassesPagesOfOneColour) {
    const QStringList pages = {
        make("black.png", {"-size", "200x100", "xc:black"}, "PNG24:"),
        make("blue.png", {"-size", "200x100", "xc:#336699"}, "PNG24:"),
        make("white.png", {"-size", "200x100", "xc:white"}, "PNG24:"),
    };
    for (const char* smooth : {"true", "false"}) {
        SCOPED_TRACE(smooth);
        const QString folder = QStringLiteral("deskew") + QLatin1String(smooth);
        const ToolRun run =
            runScript(folder, "<Automatic_deskew smooth=\"" + QByteArray(smooth) + "\" color=\"#ffffff\"/>", pages);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        for (const QString& page : pages) {
            EXPECT_EQ(identify(QStringLiteral("%wx%h"), output(folder, page)), QStringLiteral("200x100")) << page.toStdString();
            EXPECT_EQ(differingPixels(page, output(folder, page)), 0) << page.toStdString();
        }
    }
}

// Resizing in linear light keeps every level of a dark ramp, as ImageMagick's
// resize in linear sRGB does; a 16-bit picture stays 16-bit.
TEST_F(PictureKindsCli, GammaCorrectResizeKeepsDarkLevels) {
    // Levels 0..40, each about 12 pixels wide.
    QByteArray row;
    for (int x = 0; x < 512; ++x) row.append(char(x * 41 / 512));
    const QString eight = in(QStringLiteral("ramp.pgm"));
    QFile f(eight);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("P5\n512 8\n255\n" + row.repeated(8));
    f.close();
    const QString deep = make("ramp16.png", {eight, "-depth", "16", "-define", "png:bit-depth=16"}, "PNG:");
    const QString colours = make("colours.png", {"-seed", "3", "-size", "512x300", "plasma:"}, "PNG24:");
    ASSERT_EQ(identify(QStringLiteral("%k"), eight), QStringLiteral("41"));
    const ToolRun run = runScript(QStringLiteral("linear"),
                                  "<Resize mode=\"5\" unit=\"0\" width=\"256\" height=\"0\" ratio=\"true\" "
                                  "orientation=\"false\" enlarge=\"0\" resample=\"7\" gamma_correct=\"true\"/>",
                                  {eight, deep, colours});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString out8 = output(QStringLiteral("linear"), eight), out16 = output(QStringLiteral("linear"), deep);
    EXPECT_EQ(identify(QStringLiteral("%wx%h %k"), out8), QStringLiteral("256x4 41"));
    EXPECT_EQ(identify(QStringLiteral("%wx%h %z"), out16), QStringLiteral("256x4 16"));
    const QString expected = in(QStringLiteral("expected.png"));
    ASSERT_TRUE(convert({eight, "-colorspace", "RGB", "-filter", "Lanczos", "-resize", "256x4!", "-colorspace", "sRGB",
                         expected}));
    // One level apart at most.
    EXPECT_EQ(differingPixels(expected, out8, "1%"), 0);
    EXPECT_EQ(differingPixels(expected, out16, "1%"), 0);
    const QString expectedColours = in(QStringLiteral("expectedcolours.png"));
    ASSERT_TRUE(convert({colours, "-colorspace", "RGB", "-filter", "Lanczos", "-resize", "256x150!", "-colorspace", "sRGB",
                         expectedColours}));
    EXPECT_EQ(differingPixels(expectedColours, output(QStringLiteral("linear"), colours), "1%"), 0);
}

// ---- watermarks with a transparent palette entry ----------------------------------

// A palette mark's transparent entry is transparent however the mark is
// scaled: the picture shows through it unchanged, as ImageMagick lays the
// same mark.
TEST_F(PictureKindsCli, PaletteWatermarksStayTransparentWhenScaled) {
    const QString target = make("target.png", {"-seed", "4", "-size", "100x60", "plasma:"}, "PNG24:");
    const QString mark = make("mark.png", {"-size", "100x100", "xc:none", "-fill", "red", "-draw", "rectangle 40,40,59,59"},
                              "PNG8:");
    const QString small = make("small.png", {"-size", "20x20", "xc:none", "-fill", "red", "-draw", "rectangle 8,8,11,11"},
                               "PNG8:");
    ASSERT_EQ(identify(QStringLiteral("%[type]"), mark), QStringLiteral("PaletteAlpha"));
    const struct {
        const char* name;
        QString mark;
        const char* keys;
        const char* side;  // the mark's size on the picture, for ImageMagick
    } cases[] = {
        {"percent", mark, "perc=\"20\" size=\"3\" perc_mode=\"1\"", "12x12"},
        {"stretched", mark, "perc=\"0\" size=\"2\" perc_mode=\"0\"", "100x60"},
        {"fitted", mark, "perc=\"0\" size=\"0\" perc_mode=\"0\"", "60x60"},
        {"unscaled", small, "perc=\"0\" size=\"0\" perc_mode=\"0\"", "20x20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QLatin1String(c.name);
        const ToolRun run = runScript(folder,
                                      "<Watermark filename=\"" + c.mark.toUtf8() +
                                          "\" opacity=\"100\" no_alpha=\"false\" position=\"0\" delta_x=\"0\" "
                                          "delta_y=\"0\" " + QByteArray(c.keys) + "/>",
                                      {target});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QString expected = output(folder, target) + QStringLiteral(".expected.png");
        ASSERT_TRUE(convert({target, "(", c.mark, "-filter", "Lanczos", "-resize", QLatin1String(c.side) + "!", ")",
                             "-geometry", "+0+0", "-composite", expected}));
        int w = 0, h = 0, we = 0, he = 0;
        const QByteArray got = rgbaOf(output(folder, target), &w, &h);
        const QByteArray want = rgbaOf(expected, &we, &he);
        const QByteArray before = rgbaOf(target, &we, &he);
        ASSERT_TRUE(!got.isEmpty() && got.size() == want.size() && got.size() == before.size());
        // Where ImageMagick leaves the picture as it was, so does the mark
        // (but for a level or two of the filter's ringing).
        int changed = 0;
        for (int i = 0; i < got.size(); i += 4) {
            const bool untouched = want.mid(i, 3) == before.mid(i, 3);
            int moved = 0;
            for (int k = 0; k < 3; ++k)
                moved = std::max(moved, std::abs(int(uint8_t(got[i + k])) - int(uint8_t(before[i + k]))));
            if (untouched && moved > 2) ++changed;
        }
        EXPECT_EQ(changed, 0);
        // The opaque middle of the mark is laid on.
        const QString side = QLatin1String(c.side);
        const Rgba middle = rgbaAt(got, w, side.section(QLatin1Char('x'), 0, 0).toInt() / 2,
                                   side.section(QLatin1Char('x'), 1).toInt() / 2);
        EXPECT_GE(middle.r, 200);
        EXPECT_LE(middle.g, 60);
    }
}

}  // namespace
