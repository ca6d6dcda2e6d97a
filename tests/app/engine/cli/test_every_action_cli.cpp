// Every catalogue action runs through the real program on every kind of
// picture the readers deliver: each file is saved, an action that must
// change a picture does, and a palette, bilevel, grey, opaque RGBA or 16-bit
// picture comes out as its RGB copy does.
#include "tests/app/actions/action_fixture.h"

#include <QDir>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ops/convert.h"

namespace {
// Which inputs an action must visibly change.
enum Changes {
    NoCheck,     // pixels may stay (metadata, resolution, content-dependent actions)
    ColourOnly,  // every input with colours: palette, RGB, RGBA, 16-bit
    AlphaOnly,   // every input with transparency
    AllButBilevel,
};

struct ActionCase {
    const char* action;  // catalogue name
    const char* attributes;
    Changes changes;
};

// Parameters as a preset holds them; {DIR} stands for the folder of the
// side files (watermark, mask, look-up table).
const ActionCase kCases[] = {
    {"Change color depth", R"(method="3" ncompo="0" dither="0" replace_alpha="false" alpha="255" back_color="#ffffff")",
     NoCheck},
    {"Resize", R"(mode="0" unit="0" width="24" height="24" ratio="true" orientation="false" enlarge="0" resample="7" gamma_correct="false")",
     AllButBilevel},
    {"Crop", R"(method="0" value_1="2" value_2="2" value_3="30" value_4="20")", AllButBilevel},
    {"Canvas resize", R"(mode="0" unit="0" width="10" height="10" width2="0" height2="0" width3="0" height3="0" relative="true" orientation="false" position="4" color="#ff0000" alpha="255" colorFlag="false" colorAt="0")",
     AllButBilevel},
    {"Set DPI", R"(x="200" y="100" keep="false")", NoCheck},
    {"Mirror", R"(method="1")", AllButBilevel},
    {"Rotate", R"(angle="90" byexif="false" orient="0" smooth="false" crop="false" color="#000000")", AllButBilevel},
    {"Automatic crop", R"(method="0" position="0" color="#000000" mode="0" tolerance="40" edges="15" direction="3")",
     NoCheck},
    {"Aspect Pad", R"(ratio="2" mode="0" color="#0000ff")", AllButBilevel},
    {"Blurred frame", R"(square="false" width="60" height="40" marginX="4" marginY="4" blur="10")", AllButBilevel},
    {"Automatic deskew", R"(smooth="false" color="#ffffff")", NoCheck},
    {"Text", R"(text="Hi" position="4" marginX="0" marginY="0" angle="0" fontName="DejaVu Sans" fontSize="12" isBold="true" isItalic="false" isUnderline="false" isStrike="false" align="0" fontUnit="0" antiAlias="true" textColor="#ff0000" textOpacity="100" fillWidth="false" useBorder="false" borderColor="#000000" borderOpacity="100" borderSize="1" useFill="true" fillColor="#00ff00" fillOpacity="100" useOutline="false" outlineColor="#000000" outlineSize="1" useShadow="false" shadowColor="#000000" shadowOffsetY="2" shadowOffsetX="2" shadowBlur="0")",
     AllButBilevel},
    {"Watermark", R"(filename="{DIR}/mark.png" opacity="100" no_alpha="false" position="8" delta_x="2" delta_y="2" perc="0" size="0" perc_mode="0")",
     AllButBilevel},
    {"Replace color", R"(src_color="#808080" dst_color="#ff0000" tolerance="400")", AllButBilevel},
    {"Transparent color", R"(color="#808080" tolerance="400")", AllButBilevel},
    {"Extract channel", R"(channel="0")", ColourOnly},
    {"Clean metadata", R"(flags="63")", NoCheck},
    {"ICC convert", R"(input_profile="" output_profile="" rendering="0" black_compensation="false" ignore_embedded="false")",
     NoCheck},
    {"IPTC-IIM/XMP", R"(mode="1" replace="false" keepKeywords="true" id_120="{Filename}" id_25="new")", NoCheck},
    {"XMP", nullptr, NoCheck},
    {"QR Code", R"(text="Q" position="8" marginX="1" marginY="1" scale="1" border="2")", AllButBilevel},
    {"Automatic levels", "", NoCheck},
    {"Automatic contrast", "", NoCheck},
    {"Negative", "", AllButBilevel},
    {"Desaturate", "", ColourOnly},
    {"Adjust", R"(brightness="20" contrast="10" gamma="1.2" version="0")", AllButBilevel},
    {"Color balance", R"(red="40" green="0" blue="-40")", AllButBilevel},
    {"Logarithmic LUT", "", AllButBilevel},
    {"Posterize", R"(count="2")", AllButBilevel},
    {"Normalize", "", NoCheck},
    {"Swap color", R"(method="1")", ColourOnly},
    {"Conbright", R"(value="60")", AllButBilevel},
    {"Equalize", "", NoCheck},
    {"Sepia", R"(value="80")", AllButBilevel},
    {"Solarize", R"(value="40")", AllButBilevel},
    {"Gammasat", R"(value="2.0")", ColourOnly},
    {"HLS", R"(colorize="true" saturation="50" lightness="0" hue="30")", AllButBilevel},
    {"Black/White Points", R"(black="40" white="200")", AllButBilevel},
    {"Normalize Ex", R"(black="5" white="5" expansion="50")", NoCheck},
    {"Align histogram", R"(black="10" white="10" align="50")", NoCheck},
    {"Shadow-Highlight", R"(shadow="60" highlight="60")", AllButBilevel},
    {"Temperature", R"(value="100")", AllButBilevel},
    {"White Balance", R"(limit="1" contrast="0")", NoCheck},
    {"Exposure", R"(value="50")", AllButBilevel},
    {"Levels", R"(in_low="30,30,30,30" in_high="220,220,220,220" out_low="0,0,0,0" out_high="255,255,255,255" gamma="1.5,1,1,1")",
     AllButBilevel},
    {"Curves", R"(count="1" curve_0="0,0,0.5,0.78,1,1,")", AllButBilevel},
    {"Unsharp Mask", R"(radius="3" amount="2" threshold="0")", AllButBilevel},
    {"Remove alpha channel", "", AlphaOnly},
    {"Clear transparent pixels", "", AlphaOnly},
    {"Enhance detail", "", AllButBilevel},
    {"Enhance focus", "", AllButBilevel},
    {"Enhance edges", R"(value="80")", AllButBilevel},
    {"Focus restoration", "", AllButBilevel},
    {"Edge detect", R"(type="0")", AllButBilevel},
    {"Emboss", "", AllButBilevel},
    {"Emboss more", "", AllButBilevel},
    {"Average", R"(size="5")", AllButBilevel},
    {"Blur", R"(value="80")", AllButBilevel},
    {"Soften", R"(value="80")", AllButBilevel},
    {"Gaussian blur", R"(size="5")", AllButBilevel},
    {"Maximum", R"(size="5")", AllButBilevel},
    {"Minimum", R"(size="5")", AllButBilevel},
    {"Median box", R"(size="5")", AllButBilevel},
    {"Median cross", R"(size="5")", AllButBilevel},
    {"Sharpen", R"(value="80")", AllButBilevel},
    {"Reduce noise", "", NoCheck},
    {"Add noise", R"(value="40" type="0")", AllButBilevel},
    {"Border", R"(frame1_width="3" frame2_width="2" frame3_width="0" frame1_radius="0" frame2_radius="0" frame3_radius="0" frame1_color="#ff0000" frame2_color="#00ff00" frame3_color="#0000ff" shadow_radius="0" shadow_depth="0" shadow_direction="4" shadow_color="#000000" back_color="#ffffff" enlarge="true" antialias="false")",
     AllButBilevel},
    {"Inner Frame", R"(offset="2" width="3" fill_color="#ff0000" color="#00ff00")", AllButBilevel},
    {"Border 3D", R"(size="4" color="#ff0000")", AllButBilevel},
    {"Old camera", R"(shadow="true" sepia="true" power="50")", AllButBilevel},
    {"Vignetting", R"(power="2" radius="0.8" xoffset="0" yoffset="0" color="#000000")", AllButBilevel},
    {"Add mask", R"(filename="{DIR}/mask.png" usealpha="false" blur="false" stretch="true" opacity="100" color="#ff0000")",
     AllButBilevel},
    {"Mosaic", R"(value="4")", AllButBilevel},
    {"Slice", "", NoCheck},
    {"Tile", R"(value="3")", AllButBilevel},
    {"Shear", "", AllButBilevel},
    {"Oil painting", R"(value="3")", AllButBilevel},
    {"Oil painting 2", R"(value="3")", AllButBilevel},
    {"Swirl", R"(value="180")", AllButBilevel},
    {"Spread", R"(value="4")", AllButBilevel},
    {"Lens", R"(value="80")", AllButBilevel},
    {"Waves", R"(value1="4" value2="0" value3="5")", AllButBilevel},
    {"De-interlace", R"(eliminate="1" new_fields="2")", NoCheck},
    {"Band", R"(value="100")", AllButBilevel},
    {"Halftone", R"(value="0.5")", AllButBilevel},
    {"Photo Spread", R"(angle="10" count="3")", AllButBilevel},
    {"Retro", R"(effect="2" power="80")", AllButBilevel},
    {"Film Simulation", R"(clut="{DIR}/warm.png" intensity="100")", ColourOnly},
    {"Fantasy", R"(effect="3")", AllButBilevel},
    {"Bloom", R"(method="0" blur="10" opacity="80")", AllButBilevel},
    {"Symmetry", R"(method="0" sides="6" angle="0")", AllButBilevel},
    {"Crystallize", R"(method="0" scale="6" random="50" edge="1" fade="false")", AllButBilevel},
    {"Saturation", R"(red="-100" yellow="-100" green="-100" cyan="-100" blue="-100" magenta="-100")", ColourOnly},
    {"Mono Mixer", R"(red="40" green="40" blue="20" saturation="0" colorize="false" color="#ff8000")", ColourOnly},
    {"Offset", R"(horz="7" vert="5" method="2" color="#000000")", AllButBilevel},
    {"Pointillize", R"(value="6")", AllButBilevel},
};

// Pictures that are not plain 8-bit RGB, each beside its RGB copy: the
// action must give both the same picture.
enum Kind : unsigned {
    KindPalette = 1,
    KindBilevel = 2,
    KindGrey = 4,
    KindOpaqueRgba = 8,
    KindDeep = 16,
    KindAll = 31,
};

// Actions whose result on a kind may differ from the result on its RGB copy,
// and why.
const struct {
    const char* action;
    unsigned kinds;
    const char* reason;
} kCopyReasons[] = {
    // Each call draws its pattern from the clock: the two pictures of one run
    // may fall in different seconds.
    {"Add noise", KindAll, "random pattern"},
    {"Shear", KindAll, "random pattern"},
    {"Slice", KindAll, "random pattern"},
    {"Spread", KindAll, "random pattern"},
    {"Tile", KindAll, "random pattern"},
    {"Pointillize", KindAll, "random pattern"},
    {"Crystallize", KindAll, "random pattern"},
    {"Photo Spread", KindAll, "random pattern"},
};

const char* copyReason(const char* name, unsigned kind) {
    for (const auto& row : kCopyReasons)
        if (std::strcmp(row.action, name) == 0 && (row.kinds & kind)) return row.reason;
    return nullptr;
}

// Peak signal-to-noise ratio of two same-sized RGBA buffers, in dB; a large
// number for identical ones.
double psnr(const QByteArray& a, const QByteArray& b) {
    double sum = 0;
    for (int i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    if (sum == 0 || a.isEmpty()) return 99;
    return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

const ActionCase* caseOf(const char* name) {
    for (const ActionCase& row : kCases)
        if (std::strcmp(row.action, name) == 0) return &row;
    return nullptr;
}

struct PictureKind {
    const char* name;
    bool colour;
    bool bilevel;
    bool alpha;
    QStringList makeArgs;  // ImageMagick arguments between the plasma source and the output
    const char* output;    // output prefix and name
};

class EveryActionCli : public ActionScriptTest {
protected:
    // The picture as 8-bit RGBA; empty when it cannot be read.
    QByteArray rgbaPixels(const QString& path, int32_t* w, int32_t* h) {
        BitmapRecord* bm = load(path);
        if (!bm->pixels || convertBitmapType(bm, nullptr, kTargetRgba, kDitherNone) != kImageOk) return QByteArray();
        *w = bm->width;
        *h = bm->height;
        QByteArray out;
        for (int32_t y = 0; y < bm->height; ++y)
            out.append(reinterpret_cast<const char*>(bitmapRow(bm, y)), bm->width * 4);
        return out;
    }
};

TEST_F(EveryActionCli, EveryActionSavesEveryKindOfPicture) {
    if (!toolsPresent({"convert"})) GTEST_SKIP() << "ImageMagick is missing";
    const QString root = dir.path();
    QDir(root).mkpath(QStringLiteral("in"));
    const QString in = root + QStringLiteral("/in/");

    const QStringList plasma = {"-seed", "5", "-size", "48x32", "plasma:red-blue"};
    const QStringList alphaRamp = {"(", "-size", "48x32", "gradient:white-black", ")", "-alpha", "off", "-compose",
                                   "CopyOpacity", "-composite"};
    const PictureKind kinds[] = {
        {"bilevel", false, true, false, {"-monochrome"}, "PNG:bilevel.png"},
        {"palette", true, false, false, {"-colors", "64"}, "PNG8:palette.png"},
        {"grey", false, false, false, {"-colorspace", "Gray", "-type", "Grayscale", "-depth", "8"}, "PNG:grey.png"},
        {"grey+alpha", false, false, true,
         QStringList{"-colorspace", "Gray", "-depth", "8"} + alphaRamp +
             QStringList{"-define", "png:color-type=4"},
         "PNG:greyalpha.png"},
        {"rgb", true, false, false, {"-depth", "8"}, "PNG24:rgb.png"},
        {"rgba", true, false, true, alphaRamp, "PNG32:rgba.png"},
        // 16-bit samples of 8-bit values, so that its RGB copy holds them exactly.
        {"16-bit", true, false, false, {"-depth", "8", "-depth", "16"}, "PNG48:deep.png"},
    };
    QStringList inputs;
    for (const PictureKind& k : kinds) {
        const QString output = QString::fromLatin1(k.output);
        const QString target = output.section(QLatin1Char(':'), 0, 0) + QLatin1Char(':') + in +
                               output.section(QLatin1Char(':'), 1);
        ASSERT_EQ(runTool("convert", plasma + k.makeArgs + QStringList{target}).status, 0) << k.name;
        inputs << in + output.section(QLatin1Char(':'), 1);
    }
    // The RGB copies: the same colours as plain 8-bit pixels. An opaque RGBA
    // picture has the RGB picture itself as its copy.
    const struct {
        Kind kind;
        int input;
        const char* copy;
    } copies[] = {
        {KindPalette, 1, "palettecopy.png"},
        {KindBilevel, 0, "bilevelcopy.png"},
        {KindGrey, 2, "greycopy.png"},
        {KindDeep, 6, "deepcopy.png"},
    };
    struct Pair {
        Kind kind;
        int input, copy;
    };
    QVector<Pair> pairs;
    for (const auto& c : copies) {
        ASSERT_EQ(runTool("convert", {inputs[c.input], "-depth", "8", "PNG24:" + in + c.copy}).status, 0) << c.copy;
        pairs.append({c.kind, c.input, int(inputs.size())});
        inputs << in + QLatin1String(c.copy);
    }
    ASSERT_EQ(runTool("convert", plasma + QStringList{"-depth", "8", "-alpha", "opaque", "PNG32:" + in + "opaque.png"}).status, 0);
    pairs.append({KindOpaqueRgba, int(inputs.size()), 4});
    inputs << in + QStringLiteral("opaque.png");
    // Side files: a half-transparent mark, a mask, a warm look-up table.
    ASSERT_EQ(runTool("convert", {"-size", "60x20", "xc:#2040ff80", "PNG32:" + root + "/mark.png"}).status, 0);
    ASSERT_EQ(runTool("convert", {"-size", "48x32", "radial-gradient:white-black", root + "/mask.png"}).status, 0);
    ASSERT_EQ(runTool("convert", {"hald:8", "-channel", "R", "-evaluate", "multiply", "1.3", "+channel", "-depth", "8",
                                  "PNG24:" + root + "/warm.png"})
                  .status,
              0);

    // One script per action, each run on all the pictures; a few runs at a time.
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    QStringList scripts, outDirs;
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const ActionCase* c = caseOf(entries[i].name);
        ASSERT_NE(c, nullptr) << "no case for " << entries[i].name;
        const QString element = actionScriptName(entries[i].name);
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarvel_script version=\"1.0\" name=\"t\">\n";
        if (c->attributes)
            xml += "<" + element.toUtf8() + " " + QByteArray(c->attributes).replace("{DIR}", root.toUtf8()) + "/>\n";
        else
            xml += "<XMP><dc_title>Title of {Filename}</dc_title></XMP>\n";
        outDirs << root + QStringLiteral("/out%1").arg(i);
        xml += "<Output folder=\"" + outDirs.last().toUtf8() +
               "\" filename=\"{Filename}\" format=\"PNG\"><Options overwrite=\"0\" keepMeta=\"true\"/></Output>\n"
               "</Tarvel_script>\n";
        scripts << root + QStringLiteral("/s%1.qvb").arg(i);
        QFile f(scripts.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
    }
    QVector<ToolRun> runs(kActionCatalogueSize);
    constexpr int kAtOnce = 4;
    for (int first = 0; first < kActionCatalogueSize; first += kAtOnce) {
        QProcess batch[kAtOnce];
        const int n = std::min(kAtOnce, kActionCatalogueSize - first);
        for (int j = 0; j < n; ++j) startBrimsel(&batch[j], root, QStringList{QStringLiteral("-cli"), scripts[first + j]} + inputs);
        for (int j = 0; j < n; ++j) runs[first + j] = finishBrimsel(&batch[j]);
    }

    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const ActionCase* c = caseOf(entries[i].name);
        SCOPED_TRACE(entries[i].name);
        const QString err = runs[i].err;
        EXPECT_EQ(runs[i].status, 0) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("PARAMS: ERROR"))) << err.toStdString();

        for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
            const QString output = outDirs[i] + QLatin1Char('/') + QFileInfo(inputs[int(k)]).completeBaseName() +
                                   QStringLiteral(".png");
            ASSERT_TRUE(QFileInfo::exists(output)) << kinds[k].name << "\n" << err.toStdString();
            const bool mustChange = c->changes == AllButBilevel ? !kinds[k].bilevel
                                    : c->changes == ColourOnly  ? kinds[k].colour
                                    : c->changes == AlphaOnly   ? kinds[k].alpha
                                                                : false;
            if (!mustChange) continue;
            int32_t w0 = 0, h0 = 0, w1 = 0, h1 = 0;
            const QByteArray before = rgbaPixels(inputs[int(k)], &w0, &h0);
            const QByteArray after = rgbaPixels(output, &w1, &h1);
            ASSERT_FALSE(after.isEmpty()) << kinds[k].name;
            EXPECT_TRUE(w0 != w1 || h0 != h1 || before != after) << kinds[k].name << " stayed as it was";
        }

        // Palette indexes are not tones, bits and greys are colours too: the
        // action sees the colours they name.
        const QString stem = outDirs[i] + QLatin1Char('/');
        for (const Pair& pair : pairs) {
            if (copyReason(entries[i].name, pair.kind)) continue;
            SCOPED_TRACE(QFileInfo(inputs[pair.input]).fileName().toStdString());
            int32_t wk = 0, hk = 0, wc = 0, hc = 0;
            const QByteArray fromKind =
                rgbaPixels(stem + QFileInfo(inputs[pair.input]).completeBaseName() + QStringLiteral(".png"), &wk, &hk);
            const QByteArray fromCopy =
                rgbaPixels(stem + QFileInfo(inputs[pair.copy]).completeBaseName() + QStringLiteral(".png"), &wc, &hc);
            if (wk != wc || hk != hc || fromKind.isEmpty()) {
                ADD_FAILURE() << wk << "x" << hk << " against " << wc << "x" << hc;
                continue;
            }
            EXPECT_GE(psnr(fromKind, fromCopy), 40.0) << "dB, picture against its RGB copy";
        }
    }
}
}  // namespace
