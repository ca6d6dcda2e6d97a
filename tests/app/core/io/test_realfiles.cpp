// Files from other programs through the load and save roads, checked against
// ImageMagick's decoding. Formats whose module is not built skip.
#include "io_fixture.h"

#include "app/core/io/imageinfo.h"
#include "app/core/io/imageload.h"
#include "app/core/io/imagesave.h"
#include "app/core/io/loadrequest.h"

#include <cstdlib>

namespace {

using namespace iotest;

bool canRead(const char* format) {
    // An unknown name gives a negative index, which must be ruled out before formatCanRead is
    // asked.
    const int index = formatIndexByName(format);
    return index >= 0 && formatCanRead(index);
}

// Pixels of a P6 file as ImageMagick writes it.
struct Ppm {
    int width = 0, height = 0;
    std::string rgb;
};
bool parsePpm(const std::string& text, Ppm* out) {
    int maxval = 0, consumed = 0;
    // %n stores how many characters were read but does not count as a converted field, hence 3. A
    // maxval other than 255 is refused because the code below expects one byte per sample.
    if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &out->width, &out->height, &maxval, &consumed) != 3 ||
        maxval != 255)
        return false;
    // One whitespace byte separates the header from the pixels. For "P6\n23 17\n255\n" consumed is
    // 12, and the pixels start at 13.
    out->rgb = text.substr(size_t(consumed) + 1);
    // The size must match exactly, so output that is cut short or has extra bytes is refused; 23 x
    // 17 needs 1173 bytes.
    return out->rgb.size() == size_t(out->width) * size_t(out->height) * 3;
}
bool magickPixels(const QString& path, Ppm* out, bool autoOrient) {
    std::vector<std::string> args = {"convert", path.toStdString()};
    if (autoOrient) args.push_back("-auto-orient");
    // Eight bits give the maxval of 255 that parsePpm insists on, and "ppm:-" sends the picture to
    // standard output, where runTool collects it.
    for (const char* a : {"-alpha", "off", "-depth", "8", "ppm:-"}) args.push_back(a);
    std::string text;
    return runTool(args, &text) == 0 && parsePpm(text, out);
}

// Largest channel difference between the bitmap (RGB) and the reference.
int maxDifference(const BitmapRecord& bm, const Ppm& ref) {
    // 999 is above any real difference, which is at most 255, so a wrong shape fails every
    // tolerance. One-byte grey or palette bitmaps end here too, which is why the tests ask the
    // loader for three channels.
    if (bm.width != ref.width || bm.height != ref.height || bm.bytesPerPixel < 3) return 999;
    int worst = 0;
    for (int y = 0; y < bm.height; ++y)
        for (int x = 0; x < bm.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int a = bitmapRow(&bm, y)[x * bm.bytesPerPixel + c];
                // The reference has no row padding, so it is indexed by pixel number. The cast
                // matters where char is signed: byte 255 would otherwise count as -1.
                const int b = uint8_t(ref.rgb[size_t(y * ref.width + x) * 3 + c]);
                worst = std::max(worst, std::abs(a - b));
            }
    return worst;
}

class RealFiles : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        // A skip in SetUp keeps the test body from running, so the tests need not check for
        // convert themselves.
        if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick is missing";
    }
    void TearDown() override {
        bitmapFree(&bm);
        IoTest::TearDown();
    }
    // The extension of the name picks the format that convert writes, and extra options go in
    // before that name. At 23 pixels an RGB row has 69 bytes, not a multiple of four, so formats
    // that pad their rows, such as BMP, really do so.
    bool make(const QString& name, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"convert", "-size", "23x17", "plasma:fractal", "-seed", "7"};
        // 8-bit samples: reducing deeper ones rounds differently from program to program.
        args.push_back("-depth");
        args.push_back("8");
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file(name).toStdString());
        return runTool(args) == 0;
    }
    BitmapRecord bm{};
};

TEST_F(RealFiles, EveryBuiltFormatDecodesLikeImageMagick) {
    const struct {
        const char* format;
        const char* name;
        int tolerance;  // lossy decoders differ in their inverse transforms
    } cases[] = {{"jpeg", "a.jpg", 3}, {"png", "a.png", 0}, {"bmp", "a.bmp", 0}, {"tiff", "a.tif", 0},
                 {"gif", "a.gif", 0},  {"tga", "a.tga", 0}, {"pcx", "a.pcx", 0}, {"ppm", "a.ppm", 0}};
    int tested = 0;
    for (const auto& c : cases) {
        // A format that is not built is passed over without failing; the counter turns a run with
        // no format at all into a skip.
        if (!canRead(c.format)) continue;
        ASSERT_TRUE(make(c.name)) << c.name;
        Ppm ref;
        // ImageMagick keeps a bottom-up Targa as stored unless asked to orient it.
        ASSERT_TRUE(magickPixels(file(c.name), &ref, true)) << c.name;
        // The braces are needed: with round brackets this line would declare a function instead of
        // a variable.
        LoadRequest r{ReadOptions()};
        // GIF and other indexed files would otherwise arrive with one byte per pixel, and
        // maxDifference would report 999.
        r.params.flags |= kLoadPreferThreeChannels | kLoadIndexedAsTrueColor;
        ASSERT_EQ(loadImage(file(c.name), &bm, r, nullptr), kImageOk) << c.name;
        EXPECT_LE(maxDifference(bm, ref), c.tolerance) << c.name;
        bitmapFree(&bm);
        ++tested;
    }
    if (!tested) GTEST_SKIP() << "no reader of a common format is built yet";
}

TEST_F(RealFiles, JpegOrientationsMatchAutoOrient) {
    if (!canRead("jpeg") || !haveTool("exiftool")) GTEST_SKIP() << "JPEG reader or exiftool missing";
    // All eight files are copies of this one, so they share the same stored pixels and differ only
    // in the tag.
    ASSERT_TRUE(make("base.jpg", {"-quality", "100"}));
    for (int o = 1; o <= 8; ++o) {
        const QString name = QStringLiteral("o%1.jpg").arg(o);
        QFile::copy(file("base.jpg"), file(name));
        // With -n exiftool takes the orientation as a number instead of its descriptive text;
        // -overwrite_original avoids a backup file beside the picture.
        ASSERT_EQ(runTool({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=" + std::to_string(o),
                           file(name).toStdString()}),
                  0);
        Ppm ref;
        ASSERT_TRUE(magickPixels(file(name), &ref, true));
        LoadRequest r{ReadOptions()};
        r.params.flags |= kLoadMetadata | kLoadPreferThreeChannels;
        r.autoRotate = true;
        ImageInfo info;
        ASSERT_EQ(loadImage(file(name), &bm, r, &info), kImageOk) << o;
        EXPECT_LE(maxDifference(bm, ref), 3) << "orientation " << o;
        // The info has to follow the turn as well: the stored 23 x 17 becomes 17 wide for
        // orientations 5 to 8.
        EXPECT_EQ(info.info.width, bm.width) << o;
        bitmapFree(&bm);
    }
}

TEST_F(RealFiles, SidecarsOfJpegPngAndSvg) {
    const char sidecar[] = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    // Each image type is tried with both ways of naming a sidecar: the extension replaced, as in
    // s.xmp, and .xmp added to the full name, as in t.jpg.xmp. A null format marks an image that
    // is written by hand and needs no check for a reader.
    const struct {
        const char* format;
        const char* image;
        const char* sidecar;
    } cases[] = {{"jpeg", "s.jpg", "s.xmp"}, {"jpeg", "t.jpg", "t.jpg.xmp"}, {"png", "s.png", "s.xmp"},
                 {"png", "t.png", "t.png.xmp"}, {nullptr, "s.svg", "s.xmp"}, {nullptr, "t.svg", "t.svg.xmp"}};
    int tested = 0;
    for (const auto& c : cases) {
        if (c.format && !canRead(c.format)) continue;
        if (c.format)
            ASSERT_TRUE(make(c.image));
        else
            writeBytes(c.image, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"/>");
        writeBytes(c.sidecar, sidecar);
        LoadRequest r{ReadOptions()};
        r.params.flags |= kLoadMetadata;
        ImageInfo info;
        ASSERT_EQ(loadImage(file(c.image), &bm, r, &info), kImageOk) << c.image;
        // An ASSERT, because the next lines read through this pointer.
        ASSERT_NE(bm.metadata, nullptr) << c.image;
        EXPECT_EQ(bm.metadata->kind, uint32_t(kMetaXmp));
        // The block must hold the sidecar's bytes unchanged; a terminating zero counted in its
        // size would already make the strings differ.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bm.metadata->data), size_t(bm.metadata->size)), sidecar);
        EXPECT_EQ(info.sidecarName, QString(c.sidecar));
        bitmapFree(&bm);
        ++tested;
    }
    // The two SVG rows run in every build, so fewer than two means that the loop itself went
    // wrong.
    EXPECT_GE(tested, 2);
}

TEST_F(RealFiles, PaletteSavedAsJpegGoesThroughRgb) {
    const int jpeg = knownFormatIndex(KnownJpeg);
    if (!formatCanWrite(jpeg) || !formatCanRead(jpeg)) GTEST_SKIP() << "JPEG module missing";
    ASSERT_EQ(bitmapAllocate(&bm, kPixPalette, 4, 16, 8), kImageOk);
    // Entry 0 is black, 1 red, 2 green and 3 blue.
    for (int i = 0; i < 4; ++i) {
        bm.palette[kPalRed + i] = uint8_t(i == 1 ? 255 : 0);
        bm.palette[kPalGreen + i] = uint8_t(i == 2 ? 255 : 0);
        bm.palette[kPalBlue + i] = uint8_t(i == 3 ? 255 : 0);
    }
    // Makes four upright bands, each four pixels wide, with indices 0 to 3 from left to right.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) bitmapRow(&bm, y)[x] = uint8_t(x / 4);
    SaveRequest s;
    defaultFormatOptions().write.toSaveParams(&s, jpeg, 3, 0);
    ASSERT_EQ(saveImage(file("pal.jpg"), &bm, s), kImageOk);
    EXPECT_EQ(bm.pixelType, kPixPalette);  // the caller's bitmap keeps its palette
    BitmapRecord back{};
    LoadRequest r{ReadOptions()};
    ASSERT_EQ(loadImage(file("pal.jpg"), &back, r, nullptr), kImageOk);
    EXPECT_EQ(back.pixelType, kPixRgb);
    // Column 5 lies in the band of index 5 / 4 = 1, which is red. The limits are wide because JPEG
    // is lossy and colour bleeds in from the bands beside it.
    const std::vector<uint8_t> red = pixelAt(&back, 5, 4);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 60);
    // The fixture frees only bm, so this local bitmap has to be freed here.
    bitmapFree(&back);
}

}  // namespace
