// Every catalogue action, with every setting of its cases, on every kind of
// picture the readers deliver: palette indexes, bits, greys and 16-bit samples
// stand for colours, so the action must give what it gives on the picture's
// 8-bit colour copy. Small pictures in memory, the batch's own road
// (applyAction) for each.
#include "tests/app/actions/action_fixture.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <vector>

#include "app/actions/bitmap.h"
#include "lib/core/resize.h"
#include "lib/ops/convert.h"
#include "tests/app/actions/every_action_cases.h"

namespace {

constexpr int32_t kWidth = 40, kHeight = 28;

// Smooth colours with a few sharp edges: a slanted dark bar and a bright
// square, so that filters, edge finders and the deskew have something to see.
void paintColours(BitmapRecord* bm, bool alpha) {
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += bm->bytesPerPixel) {
            int r = int(128 + 100 * std::sin(x * 0.31 + y * 0.12));
            int g = int(128 + 110 * std::cos(y * 0.27 - x * 0.05));
            int b = (x * 6 + y * 3) % 256;
            if (std::abs((x - 6) - y / 3) < 2) r = g = b = 20;
            if (x >= 26 && x < 34 && y >= 6 && y < 14) r = 250, g = 240, b = 40;
            p[0] = uint8_t(r);
            p[1] = uint8_t(g);
            p[2] = uint8_t(b);
            // Opaque, transparent and half-covered regions.
            if (alpha) p[3] = uint8_t(x < 8 ? 0 : x < 20 ? 255 : (y * 9 + x * 4) % 256);
        }
    }
}

// 16-bit samples of the same values, v * 257, so the 8-bit copy holds them exactly.
void deepen(const BitmapRecord* bytes, BitmapRecord* deep) {
    ASSERT_EQ(kImageOk, bitmapAllocateDeep(deep, bytes->pixelType, 1, bytes->width, bytes->height, 16));
    deep->components = bytes->components;
    for (int32_t y = 0; y < bytes->height; ++y) {
        const uint8_t* s = bitmapRow(bytes, y);
        uint16_t* d = reinterpret_cast<uint16_t*>(bitmapRow(deep, y));
        for (int32_t i = 0; i < bytes->width * bytes->bytesPerPixel; ++i) d[i] = uint16_t(s[i] * 257);
    }
}

// A kind beside its 8-bit colour copy.
struct KindPair {
    const char* name;
    BitmapRecord kind{};
    BitmapRecord copy{};
};

BitmapRecord copyOf(const BitmapRecord* bm) {
    BitmapRecord out{};
    EXPECT_EQ(kImageOk, bitmapCrop(bm, &out, nullptr));
    return out;
}

BitmapRecord converted(const BitmapRecord* bm, uint16_t target) {
    BitmapRecord out{};
    EXPECT_EQ(kImageOk, convertBitmapType(const_cast<BitmapRecord*>(bm), &out, target, kDitherNone));
    return out;
}

std::vector<KindPair> makeKinds() {
    BitmapRecord rgb{}, rgba{};
    EXPECT_EQ(kImageOk, bitmapAllocate(&rgb, kPixRgb, 1, kWidth, kHeight));
    EXPECT_EQ(kImageOk, bitmapAllocate(&rgba, kPixRgba, 1, kWidth, kHeight));
    paintColours(&rgb, false);
    paintColours(&rgba, true);
    std::vector<KindPair> kinds;
    const auto add = [&](const char* name, BitmapRecord kind, BitmapRecord copy) {
        KindPair k;
        k.name = name;
        k.kind = kind;
        k.copy = copy;
        kinds.push_back(k);
    };
    BitmapRecord palette{};
    EXPECT_EQ(kImageOk, convertToPalette(&rgb, &palette, 64, kDitherNone));
    add("palette", palette, converted(&palette, kTargetRgb));
    // The palette with the entry of the top left pixel transparent.
    BitmapRecord clearPalette = copyOf(&palette);
    clearPalette.transparentIndex = bitmapRow(&clearPalette, 0)[0];
    add("palette with a transparent entry", clearPalette, converted(&clearPalette, kTargetRgba));
    BitmapRecord bilevel = converted(&rgb, kTargetBilevel);
    add("bilevel", bilevel, converted(&bilevel, kTargetRgb));
    BitmapRecord grey = converted(&rgb, kTargetGrey256);
    add("grey", grey, converted(&grey, kTargetRgb));
    BitmapRecord opaque = converted(&rgb, kTargetRgba);
    add("opaque RGBA", opaque, copyOf(&rgb));
    BitmapRecord deep{}, deepAlpha{};
    deepen(&rgb, &deep);
    deepen(&rgba, &deepAlpha);
    add("16-bit RGB", deep, copyOf(&rgb));
    add("16-bit RGBA", deepAlpha, copyOf(&rgba));
    bitmapFree(&rgb);
    bitmapFree(&rgba);
    return kinds;
}

// A copy of the picture; CMYK as the colours its inks leave on white.
BitmapRecord colourOf(const BitmapRecord* bm) {
    if (bm->pixelType != kPixCmyk) return copyOf(bm);
    BitmapRecord out{};
    EXPECT_EQ(kImageOk, bitmapAllocate(&out, kPixRgb, 1, bm->width, bm->height));
    for (int32_t y = 0; y < bm->height; ++y)
        for (int32_t x = 0; x < bm->width; ++x) {
            const uint8_t* s = bitmapRow(bm, y) + x * 4;
            uint8_t* d = bitmapRow(&out, y) + x * 3;
            for (int c = 0; c < 3; ++c) d[c] = uint8_t((255 - s[c]) * (255 - s[3]) / 255);
        }
    return out;
}

// Peak signal-to-noise ratio of two results as 8-bit RGBA, colours weighted
// by their alpha (what lies under a transparent pixel shows nowhere); 99 for
// equal ones, -1 for different sizes.
double psnrAsShown(const BitmapRecord* a, const BitmapRecord* b) {
    if (a->width != b->width || a->height != b->height) return -1;
    BitmapRecord ra = converted(a, kTargetRgba), rb = converted(b, kTargetRgba);
    double sum = 0;
    for (int32_t y = 0; y < ra.height; ++y) {
        const uint8_t* p = bitmapRow(&ra, y);
        const uint8_t* q = bitmapRow(&rb, y);
        for (int32_t x = 0; x < ra.width * 4; x += 4) {
            for (int c = 0; c < 3; ++c) {
                const double d = (p[x + c] * p[x + 3] - q[x + c] * q[x + 3]) / 255.0;
                sum += d * d;
            }
            const double d = double(p[x + 3]) - q[x + 3];
            sum += d * d;
        }
    }
    const double samples = double(ra.width) * ra.height * 4;
    bitmapFree(&ra);
    bitmapFree(&rb);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * samples / sum);
}

// Where a kind may differ from its copy, and why: a picture with alpha
// shows what an action uncovers as transparent, where its RGB copy shows the
// fill; grey noise stays grey.
const struct {
    const char* action;
    const char* kind;
    const char* reason;
} kKindReasons[] = {
    {"Slice", "opaque RGBA", "uncovered areas are transparent"},
    {"Tile", "opaque RGBA", "uncovered areas are transparent"},
    {"Shear", "opaque RGBA", "uncovered areas are transparent"},
    {"Spread", "opaque RGBA", "uncovered areas are transparent"},
    {"Waves", "opaque RGBA", "uncovered areas are transparent"},
    {"Photo Spread", "opaque RGBA", "uncovered areas are transparent"},
    {"Add noise", "grey", "the noise on a grey picture is grey"},
};

bool kindMayDiffer(const char* action, const char* kind) {
    for (const auto& row : kKindReasons)
        if (std::strcmp(row.action, action) == 0 && std::strcmp(row.kind, kind) == 0) return true;
    return false;
}

class EveryKind : public ActionScriptTest {
protected:
    // The action run on a copy of picture as a batch runs it; an empty record
    // when it failed.
    BitmapRecord run(const ActionInstance& action, const BitmapRecord* picture) {
        BitmapRecord own = copyOf(picture);
        Bitmap bitmap = Bitmap::adoptRecord(&own);
        ApplyContext context;
        context.counter = 1;
        QString reason;
        const bool done = applyAction(*action.prototype, file(QStringLiteral("in.png")), &bitmap, action.params,
                                      &context, &reason);
        EXPECT_TRUE(done) << reason.toStdString();
        BitmapRecord out{};
        if (done) {
            EXPECT_EQ(kImageOk, bitmapCrop(bitmap.record(), &out, nullptr));
        }
        return out;
    }

    void makeSideFiles() {
        const QString root = dir.path();
        ASSERT_EQ(runTool("convert", {"-size", "60x20", "xc:#2040ff80", "PNG32:" + root + "/mark.png"}).status, 0);
        ASSERT_EQ(runTool("convert", {"-size", "40x28", "radial-gradient:white-black", root + "/mask.png"}).status, 0);
        ASSERT_EQ(runTool("convert", {"hald:8", "-channel", "R", "-evaluate", "multiply", "1.3", "+channel", "-depth",
                                      "8", "PNG24:" + root + "/warm.png"})
                      .status,
                  0);
    }
};

TEST_F(EveryKind, EveryActionGivesEveryKindWhatItGivesItsColourCopy) {
    if (!toolsPresent({"convert"})) GTEST_SKIP() << "ImageMagick is missing (it makes the side files)";
    makeSideFiles();
    std::vector<KindPair> kinds = makeKinds();
    std::vector<const everyaction::ActionCase*> cases;
    for (const auto& c : everyaction::kCases)
        if (c.attributes) cases.push_back(&c);
    for (const auto& c : everyaction::kMoreCases) cases.push_back(&c);
    for (const everyaction::ActionCase* c : cases) {
        const QByteArray element = actionScriptName(c->action).toUtf8() + " " +
                                   QByteArray(c->attributes).replace("{DIR}", dir.path().toUtf8());
        SCOPED_TRACE(element.constData());
        const ActionInstance action = scriptAction("<" + element + "/>");
        ASSERT_NE(action.prototype, nullptr);
        for (const KindPair& k : kinds) {
            SCOPED_TRACE(k.name);
            if (kindMayDiffer(c->action, k.name)) continue;
            // Actions with a random pattern draw it from the clock's second:
            // both runs must fall in the same one.
            BitmapRecord fromKind{}, fromCopy{};
            for (int attempt = 0; attempt < 3; ++attempt) {
                bitmapFree(&fromKind);
                bitmapFree(&fromCopy);
                const std::time_t before = std::time(nullptr);
                fromKind = run(action, &k.kind);
                fromCopy = run(action, &k.copy);
                if (std::time(nullptr) == before) break;
            }
            if (fromKind.pixels && fromCopy.pixels) {
                EXPECT_EQ(fromKind.width, fromCopy.width);
                EXPECT_EQ(fromKind.height, fromCopy.height);
                EXPECT_GE(psnrAsShown(&fromKind, &fromCopy), 40.0) << "dB, picture against its colour copy";
            }
            bitmapFree(&fromKind);
            bitmapFree(&fromCopy);
        }
    }
    for (KindPair& k : kinds) {
        bitmapFree(&k.kind);
        bitmapFree(&k.copy);
    }
}

// The frame actions move whole pixels: a 16-bit or CMYK picture keeps its
// samples through them (a fill colour becomes the picture's own samples), at
// the size and with the colours its 8-bit colour copy gets.
TEST_F(EveryKind, FrameActionsKeepSixteenBitsAndCmyk) {
    BitmapRecord rgb{}, rgba{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&rgb, kPixRgb, 1, kWidth, kHeight));
    ASSERT_EQ(kImageOk, bitmapAllocate(&rgba, kPixRgba, 1, kWidth, kHeight));
    paintColours(&rgb, false);
    paintColours(&rgba, true);
    // A white border the automatic crop finds.
    for (BitmapRecord* bm : {&rgb, &rgba})
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                if (x < 3 || y < 2 || x >= kWidth - 4)
                    std::memset(bitmapRow(bm, y) + int64_t(x) * bm->bytesPerPixel, 255, bm->bytesPerPixel);
    KindPair deep, deepAlpha, cmyk;
    deepen(&rgb, &deep.kind);
    deep.copy = copyOf(&rgb);
    deepAlpha.name = "16-bit RGBA";
    deepen(&rgba, &deepAlpha.kind);
    deepAlpha.copy = copyOf(&rgba);
    deep.name = "16-bit RGB";
    // CMYK of the plain kind, its copy what the library makes of it.
    cmyk.name = "CMYK";
    ASSERT_EQ(kImageOk, bitmapAllocate(&cmyk.kind, kPixCmyk, 1, kWidth, kHeight));
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t* s = bitmapRow(&rgb, y) + x * 3;
            uint8_t* d = bitmapRow(&cmyk.kind, y) + x * 4;
            const uint8_t k = uint8_t(255 - std::max({s[0], s[1], s[2]}));
            for (int c = 0; c < 3; ++c) d[c] = uint8_t(255 - s[c] - k);
            d[3] = k;
        }
    cmyk.copy = colourOf(&cmyk.kind);
    const char* const elements[] = {
        R"(Crop method="0" value_1="3" value_2="2" value_3="30" value_4="20")",
        R"(Canvas_resize mode="0" unit="0" width="8" height="6" width2="0" height2="0" width3="0" height3="0" relative="true" orientation="false" position="8" color="#3060a0" alpha="255" colorFlag="false" colorAt="0")",
        R"(Canvas_resize mode="0" unit="0" width="-6" height="4" width2="0" height2="0" width3="0" height3="0" relative="true" orientation="false" position="0" color="#000000" alpha="255" colorFlag="true" colorAt="3")",
        R"(Automatic_crop method="0" position="0" color="#000000" mode="0" tolerance="10" edges="15" direction="3")",
        R"(Automatic_crop method="1" position="0" color="#ffffff" mode="1" tolerance="0" edges="15" direction="3")",
    };
    for (const char* element : elements) {
        SCOPED_TRACE(element);
        const ActionInstance action = scriptAction("<" + QByteArray(element) + "/>");
        ASSERT_NE(action.prototype, nullptr);
        for (KindPair* k : {&deep, &deepAlpha, &cmyk}) {
            SCOPED_TRACE(k->name);
            BitmapRecord fromKind = run(action, &k->kind), fromCopy = run(action, &k->copy);
            ASSERT_TRUE(fromKind.pixels && fromCopy.pixels);
            EXPECT_EQ(fromKind.pixelType, k->kind.pixelType);
            EXPECT_EQ(fromKind.bitsPerComponent, k->kind.bitsPerComponent);
            EXPECT_EQ(fromKind.width, fromCopy.width);
            EXPECT_EQ(fromKind.height, fromCopy.height);
            EXPECT_LT(fromKind.width, kWidth + 9);
            BitmapRecord shown = colourOf(&fromKind);
            EXPECT_GE(psnrAsShown(&shown, &fromCopy), 40.0) << "dB, picture against its colour copy";
            bitmapFree(&shown);
            bitmapFree(&fromKind);
            bitmapFree(&fromCopy);
        }
    }
    for (KindPair* k : {&deep, &deepAlpha, &cmyk}) {
        bitmapFree(&k->kind);
        bitmapFree(&k->copy);
    }
    bitmapFree(&rgb);
    bitmapFree(&rgba);
}

}  // namespace
