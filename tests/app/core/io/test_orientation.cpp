// Turning images upright by Exif and XMP orientation.
#include "io_fixture.h"

#include "app/core/settings/formatoptions.h"

#include "app/core/io/imageinfo.h"
#include "app/core/io/orientation.h"

#include "app/xmp/xmpdocument.h"

#include "lib/core/exif/exif.h"

namespace {

using namespace iotest;

// Where display pixel (x, y) comes from in the stored W x H image.
void sourceOf(int orientation, int x, int y, int w, int h, int* sx, int* sy) {
    // Width and height are those of the stored image, so for orientations 5 to 8 the display is h
    // wide and w high, and x runs to h - 1. With a stored 5 x 3 image and orientation 6, display
    // pixel (0, 0) comes from stored (0, 3 - 1 - 0) = (0, 2), the bottom left corner.
    switch (orientation) {
    case 2: *sx = w - 1 - x, *sy = y; break;
    case 3: *sx = w - 1 - x, *sy = h - 1 - y; break;
    case 4: *sx = x, *sy = h - 1 - y; break;
    case 5: *sx = y, *sy = x; break;
    case 6: *sx = y, *sy = h - 1 - x; break;
    case 7: *sx = w - 1 - y, *sy = h - 1 - x; break;
    case 8: *sx = w - 1 - y, *sy = x; break;
    default: *sx = x, *sy = y; break;
    }
}

class Orientation : public IoTest {
protected:
    // Also runs after a failed ASSERT and after tests that have already freed bm, so bitmapFree
    // has to accept a record it has freed before.
    void TearDown() override {
        bitmapFree(&bm);
        IoTest::TearDown();
    }
    // Builds an unequal 5 x 3 image, so that a quarter turn shows in the size, and an info that
    // reports the same stored size. With both arguments 0 there is no Exif block at all, which
    // differs from a block with orientation 1. The tests free bm before calling this again.
    void makeImage(int orientation, int dpi = 0) {
        makeGradient(&bm, kPixRgb, 5, 3);
        if (orientation || dpi) addBlock(&bm, kMetaExif, exifBlock(orientation, dpi));
        info.reset();
        info.valid = 1;
        info.info.formatIndex = 0;
        info.info.width = 5;
        info.info.height = 3;
    }
    BitmapRecord bm{};
    ImageInfo info;
    ReadOptions read;  // the caller's options the turns follow
};

TEST_F(Orientation, EveryExifValueTurnsUpright) {
    // Indexed by orientation; entry 0 is a filler because the loop starts at 1. Orientations 2 and
    // 4 give code 0 although the pixels do change, so a zero code does not mean an untouched
    // image.
    const int codes[9] = {0, 0, 0, 17, 0, 128, 1, 145, 16};
    for (int o = 1; o <= 8; ++o) {
        makeImage(o);
        // The turn works on bm itself, so the stored pixels are copied first as the reference.
        BitmapRecord original{};
        ASSERT_EQ(bitmapCrop(&bm, &original, nullptr), kImageOk);
        // Starts at -1, a value not in the table, so an expected 0 passes only if the call really
        // wrote it.
        int32_t code = -1;
        const bool turned = autoRotateBitmap(&bm, &info, read, true, false, &code, nullptr, nullptr);
        EXPECT_EQ(turned, o != 1) << o;
        EXPECT_EQ(code, codes[o]) << o;
        const bool swapped = o >= 5;
        // An ASSERT, because the pixel loop below would make no sense with the wrong shape.
        ASSERT_EQ(bm.width, swapped ? 3 : 5) << o;
        EXPECT_EQ(info.info.width, bm.width) << o;
        EXPECT_EQ(info.info.height, bm.height) << o;
        for (int y = 0; y < bm.height; ++y)
            for (int x = 0; x < bm.width; ++x) {
                int sx, sy;
                sourceOf(o, x, y, 5, 3, &sx, &sy);
                ASSERT_EQ(pixelAt(&bm, x, y), pixelAt(&original, sx, sy)) << "orientation " << o << " at " << x << "," << y;
            }
        int32_t after = 0;
        // The tag has to become 1 together with the turn; otherwise the next reader of this
        // metadata would turn the pixels a second time.
        EXPECT_TRUE(exifFindOrientation(bm.metadata, &after));
        EXPECT_EQ(after, 1) << o;
        bitmapFree(&original);
        bitmapFree(&bm);
    }
}

TEST_F(Orientation, SwitchOffAndReaderFlags) {
    read.useEXIFRotation = false;
    defaultFormatOptions().read.useEXIFRotation = true;  // the caller's options decide
    makeImage(6);
    // Kept for the second part, which compares it with a new image; this relies on makeGradient
    // giving the same pixels each time.
    const std::vector<uint8_t> corner = pixelAt(&bm, 0, 0);
    EXPECT_FALSE(autoRotateBitmap(&bm, &info, read, true, false, nullptr, nullptr, nullptr));
    EXPECT_EQ(bm.width, 5);
    int32_t tag = 0;
    exifFindOrientation(bm.metadata, &tag);
    // Pixels and tag are both left alone, so they still agree.
    EXPECT_EQ(tag, 6);
    bitmapFree(&bm);

    // The reader already turned the pixels: only the tag is reset.
    read.useEXIFRotation = true;
    makeImage(6);
    info.info.transformFlags = kReaderUpright;
    EXPECT_FALSE(autoRotateBitmap(&bm, &info, read, true, false, nullptr, nullptr, nullptr));
    EXPECT_EQ(bm.width, 5);
    EXPECT_EQ(pixelAt(&bm, 0, 0), corner);
    exifFindOrientation(bm.metadata, &tag);
    EXPECT_EQ(tag, 1);
    bitmapFree(&bm);

    // A quarter turn still due from the reader, for a preview of the other shape.
    makeImage(0);
    // The info asks for 3 x 5 while the bitmap is 5 x 3 and has no Exif block, so the turn can
    // come only from the flag.
    info.info.width = 3;
    info.info.height = 5;
    info.info.transformFlags = kReaderRotate90;
    EXPECT_TRUE(autoRotateBitmap(&bm, &info, read, false, false, nullptr, nullptr, nullptr));
    EXPECT_EQ(bm.width, 3);
    EXPECT_EQ(bm.height, 5);
    bitmapFree(&bm);

    // A reader that delivered the turned shape without saying so: the tag is not applied again.
    makeImage(6);
    // No flag is set here, so the 3 x 5 size in the info is the only sign that the turn of tag 6
    // is already accounted for.
    info.info.width = 3;
    info.info.height = 5;
    EXPECT_FALSE(autoRotateBitmap(&bm, &info, read, false, false, nullptr, nullptr, nullptr));
    EXPECT_EQ(bm.width, 5);
}

TEST_F(Orientation, SizePredictionAndSavedSourceCode) {
    // Each row gives the width expected from a stored width of 5. Tags 6 and 7 alone swap it to 3;
    // in the last two rows the reader's flag keeps the tag from swapping it.
    const struct {
        int orientation;
        uint32_t flags;
        int32_t width;
    } cases[] = {{3, 0, 5}, {7, 0, 3}, {6, 0, 3}, {6, kReaderUpright, 5}, {6, kReaderRotate90, 5}};
    for (const auto& c : cases) {
        makeImage(c.orientation);
        // No bitmap is passed below, so the tag has to come from the info. It gets its own copy of
        // the chain because bm is freed separately.
        info.info.metadata = metadataCopyChain(bm.metadata);
        info.info.transformFlags = c.flags;
        // Returns false even when the predicted size changes, since no pixels were turned.
        EXPECT_FALSE(autoRotateBitmap(nullptr, &info, read, false, false, nullptr, nullptr, nullptr));
        EXPECT_EQ(info.info.width, c.width) << c.orientation << " " << c.flags;
        bitmapFree(&bm);
    }

    makeImage(1);
    // The bitmap's tag says 1, so nothing turns, yet the orientation saved in the info gives code
    // 16, the same as tag 8 gives in the table of the first test.
    info.info.orientation = 8;
    int32_t code = 0;
    EXPECT_FALSE(autoRotateBitmap(&bm, &info, read, false, false, &code, nullptr, nullptr));
    EXPECT_EQ(code, 16);
}

TEST_F(Orientation, XmpWhenExifHasNoTag) {
    if (!xmpInitialize()) GTEST_SKIP() << "the XMP toolkit does not start";
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">"
        "<tiff:Orientation>8</tiff:Orientation></rdf:Description></rdf:RDF></x:xmpmeta>";
    // No Exif block, so the orientation can be found only in the XMP packet added below.
    makeImage(0);
    BitmapRecord original{};
    ASSERT_EQ(bitmapCrop(&bm, &original, nullptr), kImageOk);
    addBlock(&bm, kMetaXmp, std::vector<uint8_t>(packet.begin(), packet.end()));
    int32_t value = 0;
    ASSERT_TRUE(readImageOrientation(bm.metadata, &value));
    EXPECT_EQ(value, 8);
    int32_t code = 0;
    EXPECT_TRUE(autoRotateBitmap(&bm, &info, read, true, false, &code, nullptr, nullptr));
    EXPECT_EQ(code, 16);
    int sx, sy;
    // For orientation 8 this gives stored pixel (5 - 1 - 0, 0) = (4, 0), the top right corner; a
    // turn the other way would bring (0, 2) here.
    sourceOf(8, 0, 0, 5, 3, &sx, &sy);
    EXPECT_EQ(pixelAt(&bm, 0, 0), pixelAt(&original, sx, sy));
    ASSERT_TRUE(readImageOrientation(bm.metadata, &value));
    EXPECT_EQ(value, 1);  // written back through the XMP side
    EXPECT_EQ(XmpDocument(bm.metadata).propertyText("tiff.Orientation"), QString("1"));
    bitmapFree(&original);

    // Exif wins over XMP; without the Exif block XMP counts again.
    addBlock(&bm, kMetaExif, exifBlock(3));
    ASSERT_TRUE(readImageOrientation(bm.metadata, &value));
    EXPECT_EQ(value, 3);
    metadataRemove(&bm.metadata, kMetaExif);
    ASSERT_TRUE(readImageOrientation(bm.metadata, &value));
    EXPECT_EQ(value, 1);
}

TEST_F(Orientation, ExifResolutionWins) {
    makeImage(1, 300);
    // Differs from the 300 in the Exif block, so the result shows which of the two was used.
    bm.xDpi = bm.yDpi = 72;
    autoRotateBitmap(&bm, &info, read, false, false, nullptr, nullptr, nullptr);
    EXPECT_EQ(bm.xDpi, 300);
    EXPECT_EQ(bm.yDpi, 300);
    EXPECT_EQ(info.info.xDpi, 300);
    bitmapFree(&bm);

    read.useEXIFDpi = false;
    makeImage(1, 300);
    bm.xDpi = 72;
    // The info may be null; only the bitmap is then brought up to date.
    autoRotateBitmap(&bm, nullptr, read, false, false, nullptr, nullptr, nullptr);
    EXPECT_EQ(bm.xDpi, 72);
}

}  // namespace
