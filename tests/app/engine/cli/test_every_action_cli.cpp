// Every catalogue action runs through the real program on every kind of
// picture the readers deliver: each file is saved, an action that must
// change a picture does, and a palette, bilevel, grey, opaque RGBA or 16-bit
// picture comes out as its RGB copy does (a grey one with alpha as its RGBA
// copy).
#include "tests/app/actions/action_fixture.h"

#include <QDir>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ops/convert.h"
#include "tests/app/actions/every_action_cases.h"

namespace {
using everyaction::ActionCase;
using everyaction::kCases;
using namespace everyaction;

// Pictures that are not plain 8-bit RGB, each beside its RGB copy: the
// action must give both the same picture.
enum Kind : unsigned {
    KindPalette = 1,
    KindBilevel = 2,
    KindGrey = 4,
    KindOpaqueRgba = 8,
    KindDeep = 16,
    KindGreyAlpha = 32,
    KindAll = 63,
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
        {KindPalette, 1, "PNG24:palettecopy.png"},
        {KindBilevel, 0, "PNG24:bilevelcopy.png"},
        {KindGrey, 2, "PNG24:greycopy.png"},
        {KindGreyAlpha, 3, "PNG32:greyalphacopy.png"},
        {KindDeep, 6, "PNG24:deepcopy.png"},
    };
    struct Pair {
        Kind kind;
        int input, copy;
    };
    QVector<Pair> pairs;
    for (const auto& c : copies) {
        const QString copy = QString::fromLatin1(c.copy);
        ASSERT_EQ(runTool("convert", {inputs[c.input], "-depth", "8", copy.section(QLatin1Char(':'), 0, 0) + ":" + in +
                                                                          copy.section(QLatin1Char(':'), 1)})
                      .status,
                  0)
            << c.copy;
        pairs.append({c.kind, c.input, int(inputs.size())});
        inputs << in + copy.section(QLatin1Char(':'), 1);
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
