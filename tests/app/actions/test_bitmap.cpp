/*
 * Exercises the handle through which actions share a picture record. Copying or assigning a handle
 * shares the record, while detach and conversion first give the handle a record of its own if
 * others still hold it. Many checks therefore compare record() pointers: an equal pointer means
 * shared or left in place, a different one means a private copy was made. Pixel values come from a
 * ramp that encodes the position, so a wrong row or column shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include <QRect>

#include <cstring>
#include <thread>
#include <vector>

#include "app/actions/bitmap.h"
#include "lib/core/checked.h"

namespace {
// A grey image whose pixel (x, y) holds x + 10 y.
Bitmap greyRamp(int32_t w, int32_t h) {
    // Values wrap past 255: the far corner of a 40 x 40 ramp would be 39 + 390 = 429 and is stored
    // as 173. The pixels checked below stay under that limit.
    Bitmap b;
    EXPECT_TRUE(b.allocateNew(w, h, kPixGrey));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.scanLine(y)[x] = uint8_t(x + 10 * y);
    return b;
}

TEST(Bitmap, SharesUntilTheLastHandleGoes) {
    Bitmap empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.metadata(), nullptr);
    EXPECT_EQ(empty.sourceFormatIndex, -1);
    EXPECT_EQ(empty.sourceImageCount, 0);
    EXPECT_FALSE(empty.allocateNew(0, 5, kPixGrey));
    EXPECT_TRUE(empty.isNull());

    // Allocated with new so that the first handle can be destroyed while the second still uses the
    // record.
    Bitmap* first = new Bitmap(greyRamp(4, 3));
    EXPECT_EQ(first->sourceImageCount, 1);
    first->sourceFormatIndex = 7;
    BitmapRecord* record = first->record();
    Bitmap second(*first);
    EXPECT_EQ(second.record(), record);
    EXPECT_EQ(second.sourceFormatIndex, 7);
    delete first;
    EXPECT_EQ(second.scanLine(2)[3], 23);  // still alive

    Bitmap third = second;
    third = third;   // itself
    // Neither assignment may gain or lose a share. One too many would make the detach at the end
    // copy the record and change its pointer.
    third = second;  // another handle of the same record
    EXPECT_EQ(third.record(), record);
    third = Bitmap();
    EXPECT_TRUE(third.isNull());
    EXPECT_EQ(third.sourceFormatIndex, -1);

    // With the last share released, detach finds the record unshared.
    EXPECT_EQ(second.detach(), kImageOk);
    EXPECT_EQ(second.record(), record);
}

TEST(Bitmap, DetachAndConvertLeaveOtherHandlesAlone) {
    Bitmap a = greyRamp(5, 4);
    a.sourceFormatIndex = 3;
    Bitmap b = a;
    ASSERT_EQ(b.convertTo32Bit(), kImageOk);
    EXPECT_NE(b.record(), a.record());
    EXPECT_EQ(b.pixelType(), kPixRgba);
    EXPECT_EQ(b.sourceFormatIndex, -1);  // a private copy has no source
    EXPECT_EQ(a.pixelType(), kPixGrey);
    EXPECT_EQ(a.sourceFormatIndex, 3);
    // Pixel 2 of a 32-bit row starts at byte 8, and one byte further is its green, which must
    // equal the grey value 12.
    EXPECT_EQ(b.scanLine(1)[2 * 4 + 1], a.scanLine(1)[2]);
}

TEST(Bitmap, ConvertAfterAFailedCopyTouchesNothing) {
    Bitmap a = greyRamp(40, 40);
    Bitmap b = a;
    const LibraryLimits saved = libraryLimits();
    LibraryLimits tight = saved;
    // The 40 x 40 grey picture needs at least 1600 bytes, far above this limit, so the copy that
    // has to precede the conversion fails.
    tight.maxPixelBytes = 100;  // the private copy cannot be made
    librarySetLimits(tight);
    const ImageResult r = b.convertTo32Bit();
    // The limits are global to the library, so they are put back before any check can allocate or
    // end the case.
    librarySetLimits(saved);
    EXPECT_NE(r, kImageOk);
    EXPECT_EQ(b.record(), a.record());
    EXPECT_EQ(a.pixelType(), kPixGrey);
    EXPECT_EQ(a.scanLine(3)[4], 34);
}

TEST(Bitmap, ThreadsCopyAndReleaseOneHandle) {
    Bitmap original = greyRamp(16, 16);
    BitmapRecord* record = original.record();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&original] {
            // Each round takes shares by copy, assignment and construction, and drops them by
            // release and by destructors. Over 8 x 20000 rounds a count that is not updated
            // atomically would very likely drift.
            for (int i = 0; i < 20000; ++i) {
                Bitmap copy(original);
                Bitmap other;
                other = copy;
                copy.release();
                Bitmap third = other;
            }
        });
    for (std::thread& t : threads) t.join();
    // Every share came back: the record is the original's alone again.
    EXPECT_EQ(original.detach(), kImageOk);
    // A surplus share would have made detach copy the record, and the pointer would differ.
    EXPECT_EQ(original.record(), record);
}

TEST(Bitmap, DerivedImages) {
    const Bitmap a = greyRamp(10, 8);

    // A target that is smaller on neither side gives back the same record, so shrinking never
    // enlarges a picture as a whole.
    EXPECT_EQ(a.shrunkTo(10, 8, 2).record(), a.record());
    EXPECT_EQ(a.shrunkTo(20, 9, 2).record(), a.record());
    const Bitmap narrower = a.shrunkTo(5, 16, 2);  // smaller on one side: exactly the size asked
    ASSERT_FALSE(narrower.isNull());
    EXPECT_EQ(narrower.width(), 5);
    EXPECT_EQ(narrower.height(), 16);
    EXPECT_TRUE(a.shrunkTo(0, 4, 2).isNull());

    const Bitmap region = a.copyRegion(QRect(6, 5, 8, 6));  // past the right and bottom edges
    ASSERT_FALSE(region.isNull());
    EXPECT_EQ(region.width(), 8);
    EXPECT_EQ(region.height(), 6);
    // The region starts at (6, 5), so its first pixel holds 6 + 50 = 56, and pixel (3, 2) comes
    // from (9, 7) with 79. Pixel (7, 5) would be (13, 10), outside the 10 x 8 source, and reads 0.
    EXPECT_EQ(region.scanLine(0)[0], 56);
    EXPECT_EQ(region.scanLine(2)[3], 79);
    EXPECT_EQ(region.scanLine(5)[7], 0);  // padding
    EXPECT_EQ(region.sourceImageCount, 1);
    EXPECT_TRUE(a.copyRegion(QRect(20, 20, 4, 4)).isNull());
    EXPECT_TRUE(Bitmap().copyRegion(QRect(0, 0, 4, 4)).isNull());

    EXPECT_EQ(a.toSrgb().record(), a.record());  // no profile: the same record
}

TEST(Bitmap, AdoptingTakesTheBuffersOver) {
    BitmapRecord bm;
    std::memset(&bm, 0, sizeof(bm));
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 3, 2));
    uint8_t* pixels = bm.pixels;
    Bitmap b = Bitmap::adoptRecord(&bm);
    // The same address shows that the pixels changed owner without being copied.
    EXPECT_EQ(b.pixels(), pixels);
    EXPECT_EQ(b.sourceFormatIndex, -1);
    EXPECT_EQ(b.sourceImageCount, 1);
    EXPECT_EQ(bm.pixels, nullptr);  // freeing the old header is harmless
    bitmapFree(&bm);
    EXPECT_EQ(b.width(), 3);
}
}  // namespace
