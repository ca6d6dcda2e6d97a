#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <string>

#include "app/actions/filmsim.h"
#include "app/core/settings/appsettings.h"
#include "tests/app/actions/action_images.h"
#include "tests/support/library_environment.h"

using namespace acttest;

namespace {
// A level-8 Hald image (512 x 512): index r + 64 g + 4096 b runs row by row
// and holds the levels scaled to bytes, passed through f.
template <class F>
oracle::Image haldImage(F f) {
    oracle::Image im;
    im.width = im.height = 512;
    im.channels = 3;
    im.data.resize(512 * 512 * 3);
    for (int i = 0; i < 512 * 512; ++i) {
        const int levels[3] = {i % 64, (i / 64) % 64, i / 4096};
        for (int c = 0; c < 3; ++c) im.data[3 * i + c] = f(c, uint8_t(std::lround(levels[c] * 255.0 / 63)));
    }
    return im;
}

// The same colours laid out as 8 x 8 tiles of 64 x 64: blue picks the
// tile, red the column and green the row inside it.
oracle::Image tileImage() {
    oracle::Image im;
    im.width = im.height = 512;
    im.channels = 3;
    im.data.resize(512 * 512 * 3);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const int b = (y / 64) * 8 + x / 64, r = x % 64, g = y % 64;
            uint8_t* p = &im.data[3 * (size_t(y) * 512 + x)];
            p[0] = uint8_t(r * 4);
            p[1] = uint8_t(g * 4);
            p[2] = uint8_t(b * 4);
        }
    return im;
}

class FilmSimulation : public PrivateLibraryTest {
protected:
    void TearDown() override {
        PrivateLibraryTest::TearDown();
        AppSettings::destroyInstance();
    }
    std::string file(const char* name) const { return dir.filePath(QLatin1String(name)).toStdString(); }
    std::string write(const char* name, const oracle::Image& im) const {
        EXPECT_TRUE(oracle::writePnm(file(name), im));
        return file(name);
    }
    bool run(Image& im, const std::string& clut, double intensity) const {
        return applyAction(film, im, paramsOf({{"clut", QString::fromStdString(clut)}, {"intensity", intensity}}));
    }

    ProcessConvertFilm film;
};

TEST_F(FilmSimulation, IdentityTableKeepsColours) {
    const std::string identity = write("identity.ppm", haldImage([](int, uint8_t v) { return v; }));
    Image im(kPixRgb, 6, 1);
    pixels(im, {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {85, 170, 255}});
    const std::vector<uint8_t> before = im.bytes();
    EXPECT_TRUE(run(im, identity, 100));
    EXPECT_EQ(im.bytes(), before);

    // An alpha image keeps its transparency; a grey one becomes RGB.
    Image rgba(kPixRgba, 2, 1);
    pixels(rgba, {{255, 0, 0, 10}, {0, 0, 255, 200}});
    EXPECT_TRUE(run(rgba, identity, 100));
    EXPECT_EQ(rgba.bm.pixelType, kPixRgba);
    EXPECT_EQ(rgba.bytes(), (std::vector<uint8_t>{255, 0, 0, 10, 0, 0, 255, 200}));
    Image grey(kPixGrey, 2, 1);
    grey.bm.colorsUsed = 256;
    pixels(grey, {{0}, {255}});
    EXPECT_TRUE(run(grey, identity, 100));
    EXPECT_EQ(grey.bm.pixelType, kPixRgb);
    EXPECT_EQ(grey.bytes(), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
}

TEST_F(FilmSimulation, IntensityBlendsAndLayoutFollowsTheName) {
    // Every colour of this table is (201, 201, 201).
    const std::string flat = write("flat.ppm", haldImage([](int, uint8_t) { return uint8_t(201); }));
    struct Case {
        double intensity;
        uint8_t expect;
    };
    for (const Case& c : {Case{50, 150}, {0, 100}, {-20, 100}, {100, 201}, {250, 201}, {99.9, 199}}) {
        Image im(kPixRgb, 1, 1);
        pixels(im, {{100, 100, 100}});
        EXPECT_TRUE(run(im, flat, c.intensity));
        EXPECT_EQ(im.bytes(), (std::vector<uint8_t>(3, c.expect))) << c.intensity;
    }

    // The tile table read in both layouts: under a "lookup_" name the tile
    // layout finds each colour at its level; the same file under another name
    // is read as a Hald image and gives other colours.
    const oracle::Image tiles = tileImage();
    const std::string tiled = write("lookup_tiles.ppm", tiles), square = write("tiles.ppm", tiles);
    Image a(kPixRgb, 2, 1), b(kPixRgb, 2, 1);
    pixels(a, {{255, 255, 255}, {128, 64, 255}});
    pixels(b, {{255, 255, 255}, {128, 64, 255}});
    EXPECT_TRUE(run(a, tiled, 100));
    // Blue 255 is level 63 exactly: the bottom-right tile; red and green
    // fall between levels and are interpolated.
    EXPECT_EQ(a.bytes(), (std::vector<uint8_t>{252, 252, 252, uint8_t(std::lround(128 * 63.0 / 255 * 4)),
                                               uint8_t(std::lround(64 * 63.0 / 255 * 4)), 252}));
    EXPECT_TRUE(run(b, square, 100));
    EXPECT_NE(a.bytes(), b.bytes());
}

TEST_F(FilmSimulation, UnusableTablesAreRefused) {
    Image im(kPixRgb, 2, 1);
    pixels(im, {{1, 2, 3}, {4, 5, 6}});
    const std::vector<uint8_t> before = im.bytes();
    oracle::Image small;
    small.width = 256;
    small.height = 512;
    small.channels = 3;
    small.data.assign(256 * 512 * 3, 9);
    QFile junk(dir.filePath(QStringLiteral("junk.ppm")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("P6\n512 512\n255\nshort");
    junk.close();
    for (const std::string& clut : {write("narrow.ppm", small), file("missing.ppm"), std::string(), file("junk.ppm")}) {
        EXPECT_FALSE(run(im, clut, 100)) << clut;
        EXPECT_EQ(im.bytes(), before) << clut;
        EXPECT_EQ(im.bm.pixelType, kPixRgb);
    }
}

TEST_F(FilmSimulation, MatchesImageMagickHaldClut) {
    if (!haveMagick()) GTEST_SKIP() << "ImageMagick (/usr/bin/convert) is not installed";
    // A real look from ImageMagick's own identity table.
    const std::string table = file("look.ppm");
    ASSERT_TRUE(oracle::run({"/usr/bin/convert", "hald:8", "-modulate", "105,140,97", "-level", "4%,93%,1.2",
                             "-depth", "8", "ppm:" + table}));
    // Every channel between levels: all three are interpolated.
    Image im(kPixRgb, 64, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            uint8_t* p = im.at(x, y);
            p[0] = uint8_t(x * 3 + y * 7);
            p[1] = uint8_t(x * 4 + y);
            p[2] = uint8_t(255 - y * 16 - x);
        }
    const oracle::Image before = rgbImage(im.bm);
    ASSERT_TRUE(run(im, table, 100));
    oracle::Image expect;
    const std::string src = oracle::tempPath("film_in.ppm"), out = oracle::tempPath("film_out.ppm");
    ASSERT_TRUE(oracle::writePnm(src, before));
    ASSERT_TRUE(oracle::run({"/usr/bin/convert", src, table, "-hald-clut", "-depth", "8", "ppm:" + out}));
    ASSERT_TRUE(oracle::readPnm(out, &expect));
    std::remove(src.c_str());
    std::remove(out.c_str());
    EXPECT_LE(maxDifference(rgbImage(im.bm), expect), 1);

    // The identity table from ImageMagick leaves every colour as it was.
    const std::string identity = file("hald8.ppm");
    ASSERT_TRUE(oracle::run({"/usr/bin/convert", "hald:8", "-depth", "8", "ppm:" + identity}));
    Image same(kPixRgb, 64, 16);
    fillPattern(same);
    const std::vector<uint8_t> kept = same.bytes();
    ASSERT_TRUE(run(same, identity, 100));
    const std::vector<uint8_t> after = same.bytes();
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_NEAR(after[i], kept[i], 1) << i;
}
}  // namespace
