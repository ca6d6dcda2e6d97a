#pragma once
// Shared by the drawing action tests: a GUI application on the offscreen
// platform (fonts need one), small bitmaps and parameter lists.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QVariant>

#include <cstring>
#include <initializer_list>
#include <utility>

#include <QTemporaryDir>

#include "app/actions/actionparams.h"
#include "app/core/settings/knownformats.h"
#include "lib/core/bitmap.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/pixel.h"
#include "tests/app/actions/params_of.h"

namespace paintsupport {

// False when a non-GUI application already runs in this process (the
// program's environment makes the GUI one before any case).
inline bool ensureGuiApplication() {
    if (QCoreApplication::instance()) return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_app_actions";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    return true;
}

// The image library set up for loading files, with a GUI application.
class PaintTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensureGuiApplication()) << "a non-GUI application already runs in this process";
        ASSERT_TRUE(dir.isValid());
        initImageLibrary(dir.filePath(QStringLiteral("PlugIns/")), true);
        initialised = true;
    }
    void TearDown() override {
        if (initialised) exitImageLibrary();
    }
    QTemporaryDir dir;
    bool initialised = false;
};

using acttest::Keys;
using acttest::paramsOf;

// A bitmap of one colour (red, green, blue, alpha) in the given layout.
struct Canvas {
    Canvas(uint16_t type, int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        EXPECT_EQ(kImageOk, bitmapAllocate(&bm, type, 4, w, h));
        const ChannelOffsets o = channelOffsetsFor(type);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = bitmapRow(&bm, y) + int64_t(x) * bm.bytesPerPixel;
                if (type == kPixGrey) {
                    p[0] = r;
                    continue;
                }
                p[o.red] = r;
                p[o.green] = g;
                p[o.blue] = b;
                if (o.alpha >= 0) p[o.alpha] = a;
            }
    }
    ~Canvas() { bitmapFree(&bm); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // R, G, B, A of (x, y) as a packed 0xRRGGBBAA value.
    uint32_t at(int32_t x, int32_t y) const {
        uint8_t c[4] = {0, 0, 0, 0};
        EXPECT_EQ(kImageOk, pixelGetRgbaAt(&bm, x, y, c));
        if (bm.components < 4) c[3] = 255;
        return uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
    }
    BitmapRecord bm{};
};

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

// Bounding box of the pixels that differ from `background` (0xRRGGBBAA).
inline Box changedBox(const Canvas& c, uint32_t background) {
    Box b;
    for (int32_t y = 0; y < c.bm.height; ++y)
        for (int32_t x = 0; x < c.bm.width; ++x)
            if (c.at(x, y) != background) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

}  // namespace paintsupport
