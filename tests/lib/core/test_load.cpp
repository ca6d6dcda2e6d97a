#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/messages.h"
#include "lib/core/resize.h"
#include "lib/core/writepipe.h"
#include "lib/quarnelix/quarnelix.h"
#include "pipeline_fixture.h"
#include "tests/support/icc_profiles.h"

namespace {

using testfmt::Recipe;
using testfmt::TempPath;

class Load : public testing::Test {
protected:
    void SetUp() override { reg_ = testfmt::registerFormats(); }
    void TearDown() override { libraryExit(); }

    // Loads a test file with the given parameters tweak.
    ImageResult load(const std::string& suffix, const Recipe& s, const std::vector<uint8_t>& rows, BitmapRecord* bm,
                     const LoadParams& p, ImageInfoRecord* info = nullptr,
                     const std::vector<uint8_t>& palette = {}) {
        TempPath f(suffix, testfmt::build(s, palette, rows));
        return imageLoad(f.path.c_str(), bm, &p, info);
    }

    static LoadParams params() {
        LoadParams p;
        loadParamsInit(&p);
        return p;
    }

    testfmt::Registered reg_;
};

std::vector<uint8_t> ramp(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
    return v;
}

TEST_F(Load, DetectionOrder) {
    Recipe s;
    const std::vector<uint8_t> rows = ramp(4 * 3 * 3);
    BitmapRecord bm;
    ImageInfoRecord info;
    // A .tif holding another format: the extension's reader refuses, the probe finds it.
    EXPECT_EQ(kImageOk, load(".tif", s, rows, &bm, params(), &info));
    EXPECT_EQ(reg_.probeIndex, info.formatIndex);
    EXPECT_EQ(4, bm.width);
    EXPECT_EQ(kPixRgb, bm.pixelType);
    EXPECT_EQ(0, std::memcmp(rows.data(), bm.pixels, 12));
    bitmapFree(&bm);
    infoFree(&info);

    // A forced index is used alone: the refusing entry gives 2 and no probe runs.
    LoadParams p = params();
    p.formatIndex = int16_t(reg_.tifIndex);
    EXPECT_EQ(kImageNotRecognised, load(".qtst", s, rows, &bm, p, &info));
    EXPECT_EQ(nullptr, bm.pixels);
    p.formatIndex = int16_t(reg_.probeIndex);
    EXPECT_EQ(kImageOk, load(".bin", s, rows, &bm, p));
    bitmapFree(&bm);
    p.formatIndex = int16_t(formatCount() + 5);
    EXPECT_EQ(kImageNotRecognised, load(".qtst", s, rows, &bm, p));

    // Trusting the extension: an unknown one is refused before the file is opened.
    p = params();
    p.flags = kLoadTrustExtension;
    EXPECT_EQ(kImageNotRecognised, imageLoad("/no/such/notes.xyz", &bm, &p, nullptr));
    EXPECT_EQ(kImageCannotOpen, imageLoad("/no/such/notes.qtst", &bm, &p, nullptr));
    // ... and no probe pass runs for a listed extension whose readers refuse.
    EXPECT_EQ(kImageNotRecognised, load(".tif", s, rows, &bm, p));
    p.formatIndex = int16_t(reg_.probeIndex);
    EXPECT_EQ(kImageNotRecognised, load(".tif", s, rows, &bm, p));
    EXPECT_EQ(kImageOk, load(".QTST", s, rows, &bm, p));
    bitmapFree(&bm);

    // Nothing takes a file whose content no reader knows.
    TempPath junk(".dat", "just some bytes");
    const LoadParams plain = params();
    EXPECT_EQ(kImageNotRecognised, imageLoad(junk.path.c_str(), &bm, &plain, nullptr));
    // ... and then the record names no entry, not the last one probed.
    EXPECT_EQ(kImageNotRecognised, imageLoad(junk.path.c_str(), &bm, &plain, &info));
    EXPECT_EQ(-1, info.formatIndex);
    infoFree(&info);
    EXPECT_EQ(kImageNotRecognised, imageGetInfo(junk.path.c_str(), -1, 0, &info));
    EXPECT_EQ(-1, info.formatIndex);
    infoFree(&info);
}

TEST_F(Load, UnusableReadersPassTheFileOn) {
    Recipe s;
    const std::vector<uint8_t> rows = ramp(36);
    BitmapRecord bm;
    ImageInfoRecord info;
    s.behaviour = testfmt::kTryNextAfterBegin;
    EXPECT_EQ(kImageNotRecognised, load(".qtst", s, rows, &bm, params(), &info));
    EXPECT_STREQ("QTST : Bad variant !", info.message);
    EXPECT_EQ(kFailUnsupported, info.failure);
    EXPECT_EQ(-1, info.formatIndex);
    EXPECT_EQ(nullptr, bm.pixels);
    // Success without an image is not success.
    s.behaviour = testfmt::kSuccessWithoutImage;
    EXPECT_EQ(kImageNotRecognised, load(".qtst", s, rows, &bm, params(), &info));
    EXPECT_EQ(nullptr, bm.pixels);
}

TEST_F(Load, KeepIncompleteRule) {
    Recipe s;
    s.width = 2;
    s.height = 4;
    std::vector<uint8_t> rows = ramp(2 * 3 * 2);  // two of four rows
    BitmapRecord bm;
    ImageInfoRecord info;
    EXPECT_EQ(kImageReadError, load(".qtst", s, rows, &bm, params(), &info));
    EXPECT_EQ(nullptr, bm.pixels);
    // A reader that stopped at the end of the file without a word of its own ran out of data.
    const std::string message = info.message;
    EXPECT_EQ(" : truncated", message.substr(message.size() > 12 ? message.size() - 12 : 0)) << message;
    EXPECT_EQ(kFailTruncated, info.failure);
    LoadParams p = params();
    p.flags = kLoadKeepIncomplete | kLoadVerbose;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(kImageReadError, load(".qtst", s, rows, &bm, p));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("File Not complete"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("A Test raster (RGB) was recognized"));
    ASSERT_NE(nullptr, bm.pixels);
    EXPECT_EQ(kPixRgb, bm.pixelType);
    EXPECT_EQ(0, std::memcmp(rows.data() + 6, bitmapRow(&bm, 1), 6));
    EXPECT_EQ(0, bitmapRow(&bm, 3)[0]);
    bitmapFree(&bm);
}

// Streams refuse an empty file; the load still says why.
TEST_F(Load, EmptyFileSaysSo) {
    std::string said;
    librarySetMessageSink([](const char* text, void* user) { *static_cast<std::string*>(user) += text; }, &said);
    TempPath f(".qtst", std::string());
    BitmapRecord bm;
    const LoadParams p = params();
    EXPECT_EQ(kImageCannotOpen, imageLoad(f.path.c_str(), &bm, &p, nullptr));
    librarySetMessageSink(nullptr, nullptr);
    EXPECT_EQ("empty file", said);
    EXPECT_EQ(nullptr, bm.pixels);
}

TEST_F(Load, OrientationOfRows) {
    Recipe s;
    s.width = 2;
    s.height = 2;
    s.layout = kRowReversed;  // B,G,R in the file
    const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        int16_t orientation, rowFlags, channelOrder;
        uint8_t firstPixel[3];  // bitmap row 0, pixel 0
        int16_t flags;
    } cases[] = {
        {0, 0, 0, {3, 2, 1}, 0},
        {0, 0, 1, {1, 2, 3}, 0},
        {0x10, 0, 0, {9, 8, 7}, 0},      // bottom-up rows fill from the last row
        {0x1, 0, 0, {6, 5, 4}, 0},       // mirrored rows are reversed
        {0x10, 0x10, 0, {3, 2, 1}, 0x10},  // kept as stored when asked
    };
    for (const Case& c : cases) {
        s.orientation = c.orientation;
        LoadParams p = params();
        p.rowFlags = c.rowFlags;
        p.channelOrder = c.channelOrder;
        BitmapRecord bm;
        ASSERT_EQ(kImageOk, load(".qtst", s, rows, &bm, p));
        EXPECT_EQ(0, std::memcmp(c.firstPixel, bm.pixels, 3)) << c.orientation << "/" << c.rowFlags;
        EXPECT_EQ(c.flags, bm.flags);
        bitmapFree(&bm);
    }
}

TEST_F(Load, TransposedImagesAreTurned) {
    Recipe s;
    s.width = 3;
    s.height = 2;
    s.bitsPerPlane = 8;
    const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6};
    for (int16_t o : {128, 129, 144, 145}) {
        s.orientation = o;
        BitmapRecord bm;
        ImageInfoRecord info;
        ASSERT_EQ(kImageOk, load(".qtst", s, rows, &bm, params(), &info));
        EXPECT_EQ(2, bm.width) << o;
        EXPECT_EQ(3, bm.height);
        EXPECT_EQ(2, info.width);
        EXPECT_EQ(3, info.height);
        bitmapFree(&bm);
        infoFree(&info);
        // Get-info reports the turned size as well, whatever was read before.
        TempPath f(".qtst", testfmt::build(s, {}, rows));
        ASSERT_EQ(kImageOk, imageGetInfo(f.path.c_str(), -1, 0, &info));
        EXPECT_EQ(2, info.width) << o;
        EXPECT_EQ(3, info.height);
        infoFree(&info);
    }
    Recipe plain = s;
    plain.orientation = 0;
    TempPath f(".qtst", testfmt::build(plain, {}, rows));
    ImageInfoRecord info;
    ASSERT_EQ(kImageOk, imageGetInfo(f.path.c_str(), -1, 0, &info));
    EXPECT_EQ(3, info.width);
    EXPECT_EQ(2, info.height);
    infoFree(&info);
    s.orientation = 128;
    LoadParams p = params();
    p.rowFlags = 0x10;
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, load(".qtst", s, rows, &bm, p));
    EXPECT_EQ(3, bm.width);
    bitmapFree(&bm);
}

TEST_F(Load, HeaderChecksAndSizeCaps) {
    Recipe s;
    BitmapRecord bm;
    ImageInfoRecord info;
    struct Case {
        int32_t width, height, bits;
        ImageResult expect;
        ImageFailure cause;
    } cases[] = {
        {600000, 1, 8, kImageNotRecognised, kFailTooLarge},   {1, 0, 8, kImageNotRecognised, kFailBadHeader},
        {4, 3, 0, kImageNotRecognised, kFailBadHeader},       {4, 3, 33, kImageNotRecognised, kFailBadHeader},
        // One plane of a depth no row layout has (it overran the row buffers).
        {4, 3, 10, kImageNotRecognised, kFailBadHeader},      {4, 3, 20, kImageNotRecognised, kFailBadHeader},
        {4, 3, 31, kImageNotRecognised, kFailBadHeader},
    };
    for (const Case& c : cases) {
        s.width = c.width;
        s.height = c.height;
        s.bitsPerPlane = c.bits;
        EXPECT_EQ(c.expect, load(".qtst", s, {}, &bm, params(), &info)) << c.width;
        EXPECT_EQ(c.cause, info.failure) << c.width << " " << c.bits;
        EXPECT_EQ(nullptr, bm.pixels);
        infoFree(&info);
    }
    // Within the side limit but over the pixel cap: refused before allocation.
    const LibraryLimits saved = libraryLimits();
    LibraryLimits small = saved;
    small.maxPixelBytes = 1000;
    librarySetLimits(small);
    s.width = 599999;
    s.height = 2;
    s.bitsPerPlane = 24;
    EXPECT_EQ(kImageBadParameter, load(".qtst", s, {}, &bm, params(), &info));
    EXPECT_EQ(kFailTooLarge, info.failure);
    infoFree(&info);
    librarySetLimits(saved);
    EXPECT_EQ(nullptr, bm.pixels);
}

TEST_F(Load, InformationOnly) {
    Recipe s;
    s.width = 17;
    s.height = 5;
    s.bitsPerPlane = 8;
    s.xDpi = 300;
    s.yDpi = 2;  // one value out of range drops both
    TempPath f(".qtst", testfmt::build(s, {}, ramp(17 * 5)));
    ImageInfoRecord info;
    ASSERT_EQ(kImageOk, imageGetInfo(f.path.c_str(), -1, 0, &info));
    EXPECT_EQ(17, info.width);
    EXPECT_EQ(5, info.height);
    EXPECT_EQ(8, info.bits);
    EXPECT_EQ(0, info.xDpi);
    EXPECT_EQ(reg_.probeIndex, info.formatIndex);
    EXPECT_STREQ("Test raster", info.formatText);
    EXPECT_GT(info.fileSize, 0);
    infoFree(&info);
    EXPECT_EQ(kImageCannotOpen, imageGetInfo("/no/such/file.qtst", -1, 0, &info));
}

TEST_F(Load, MetadataCommentsAndTextsMoveToTheirOwners) {
    Recipe s;
    s.behaviour = testfmt::kAddMetadata;
    LoadParams p = params();
    p.flags = kLoadMetadata | kLoadComments | kLoadInfoTexts | kLoadMetadataToInfo;
    BitmapRecord bm;
    ImageInfoRecord info;
    ASSERT_EQ(kImageOk, load(".qtst", s, ramp(36), &bm, p, &info));
    ASSERT_NE(nullptr, bm.metadata);
    EXPECT_EQ(kMetaExif, bm.metadata->kind);  // the tag list, at the head
    ASSERT_NE(nullptr, bm.metadata->next);
    EXPECT_EQ(kMetaXmp, bm.metadata->next->kind);
    EXPECT_STREQ("a comment", bm.comment);
    ASSERT_EQ(1, info.infoCount);
    EXPECT_STREQ("Maker: Test", info.info[0]);
    ASSERT_NE(nullptr, info.metadata);
    EXPECT_EQ(kMetaExif, info.metadata->kind);
    ImageInfoRecord copy;
    infoCopy(&copy, &info);
    EXPECT_STREQ("Maker: Test", copy.info[0]);
    EXPECT_NE(info.info[0], copy.info[0]);
    infoFree(&copy);
    infoFree(&info);
    bitmapFree(&bm);
    // Without the flags (and without a record) nothing is kept.
    ASSERT_EQ(kImageOk, load(".qtst", s, ramp(36), &bm, params()));
    EXPECT_EQ(nullptr, bm.metadata);
    EXPECT_EQ(nullptr, bm.comment);
    bitmapFree(&bm);
}

TEST_F(Load, TileRows) {
    Recipe s;
    s.width = 5;
    s.height = 2;
    const std::vector<uint8_t> rows = ramp(5 * 2 * 3);
    BitmapRecord plain, tiled;
    ASSERT_EQ(kImageOk, load(".qtst", s, rows, &plain, params()));
    s.behaviour = testfmt::kTiles;
    for (int16_t o : {0, 0x1, 0x10}) {
        s.orientation = o;
        ASSERT_EQ(kImageOk, load(".qtst", s, rows, &tiled, params()));
        if (o == 0) {
            EXPECT_EQ(0, std::memcmp(plain.pixels, tiled.pixels, size_t(plain.bytesPerLine) * 2));
        } else if (o == 0x1) {
            EXPECT_EQ(0, std::memcmp(rows.data() + 12, bitmapRow(&tiled, 0), 3));  // last pixel first
        } else {
            EXPECT_EQ(0, std::memcmp(rows.data(), bitmapRow(&tiled, 1), 15));
        }
        bitmapFree(&tiled);
    }
    bitmapFree(&plain);
}

TEST_F(Load, EmbeddedProfileConversionKeepsBothProfiles) {
    const std::vector<uint8_t> adobe = testprofiles::adobeRgbCompatible();
    ASSERT_FALSE(adobe.empty());
    const std::string profile(adobe.begin(), adobe.end());
    Recipe s;
    s.width = 2;
    s.height = 1;
    s.behaviour = testfmt::kEmbedIcc;
    const std::vector<uint8_t> rows = {200, 30, 30, 10, 120, 220};
    TempPath file(".qtst", testfmt::build(s, {}, rows, profile));
    LoadParams p = params();
    p.flags = kLoadMetadata;
    p.iccFlags = 2;
    BitmapRecord bm;
    ImageInfoRecord info;
    ASSERT_EQ(kImageOk, imageLoad(file.path.c_str(), &bm, &p, &info));
    MetadataBlock* fileIcc = metadataFindIcc(info.metadata);
    MetadataBlock* outIcc = metadataFindIcc(bm.metadata);
    ASSERT_NE(nullptr, fileIcc);
    ASSERT_NE(nullptr, outIcc);
    EXPECT_EQ(profile, std::string(reinterpret_cast<char*>(fileIcc->data), size_t(fileIcc->size)));
    EXPECT_NE(profile, std::string(reinterpret_cast<char*>(outIcc->data), size_t(outIcc->size)));
    // Adobe RGB red is more saturated than sRGB can show: clipped red, weaker green.
    EXPECT_GT(bm.pixels[0], 200);
    bitmapFree(&bm);
    infoFree(&info);
}

struct ProgressLog {
    int calls = 0;
    int cancelAt = -1;
    std::vector<int> percents;
};

int onPosition(int32_t row, int32_t, void* user) {
    auto* log = static_cast<ProgressLog*>(user);
    ++log->calls;
    return log->cancelAt >= 0 && row >= log->cancelAt;
}

void onPercent(int percent, void* user) { static_cast<ProgressLog*>(user)->percents.push_back(percent); }

TEST_F(Load, ProgressAndCancel) {
    Recipe s;
    s.width = 3;
    s.height = 10;
    LoadParams p = params();
    ProgressLog log;
    p.progressCallback = onPosition;
    p.progressUserData = &log;
    p.percentCallback = onPercent;
    p.percentUserData = &log;
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, load(".qtst", s, ramp(90), &bm, p));
    EXPECT_EQ(10, log.calls);
    EXPECT_EQ((std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}), log.percents);
    bitmapFree(&bm);

    log = ProgressLog();
    log.cancelAt = 4;
    EXPECT_EQ(kImageCancelled, load(".qtst", s, ramp(90), &bm, p));
    EXPECT_EQ(5, log.calls);
    EXPECT_EQ(nullptr, bm.pixels);
}

// Reference area average of an RGB image over fractional pixel boxes.
std::vector<double> areaAverage(const std::vector<uint8_t>& src, int w, int h, int ow, int oh) {
    std::vector<double> out(size_t(ow) * oh * 3);
    const double sx = double(w) / ow, sy = double(h) / oh;
    for (int oy = 0; oy < oh; ++oy)
        for (int ox = 0; ox < ow; ++ox)
            for (int c = 0; c < 3; ++c) {
                double sum = 0, area = 0;
                const int y1 = std::min(h, int(std::ceil((oy + 1) * sy)));
                const int x1 = std::min(w, int(std::ceil((ox + 1) * sx)));
                for (int y = int(oy * sy); y < y1; ++y) {
                    const double cy = std::fmax(0, std::fmin(y + 1, (oy + 1) * sy) - std::fmax(y, oy * sy));
                    if (cy <= 0) continue;
                    for (int x = int(ox * sx); x < x1; ++x) {
                        const double cx = std::fmax(0, std::fmin(x + 1, (ox + 1) * sx) - std::fmax(x, ox * sx));
                        sum += cx * cy * src[(size_t(y) * w + x) * 3 + c];
                        area += cx * cy;
                    }
                }
                out[(size_t(oy) * ow + ox) * 3 + c] = sum / area;
            }
    return out;
}

TEST_F(Load, ThumbnailBoxFilterWhileReading) {
    struct Case {
        int w, h, tw, th, ow, oh;
        double tolerance;
    } cases[] = {
        {40, 30, 4, 3, 4, 3, 1.0},     // whole 10 x 10 boxes (truncated means)
        {160, 120, 16, 16, 16, 12, 1.0},
        // Fractional boxes: the 1/512 weights add a little.
        {30, 40, 12, 12, 9, 12, 1.5},
        {37, 23, 10, 10, 10, 6, 1.5},
        {31, 17, 30, 30, 30, 16, 1.5},  // barely reduced: most rows and columns straddle
        {101, 3, 7, 7, 7, 1, 1.5},      // one output row
        // More than 32,000 source pixels in each output pixel: past 32-bit sums.
        {2101, 1999, 7, 7, 7, 7, 1.5},
    };
    for (const Case& c : cases) {
        Recipe s;
        s.width = c.w;
        s.height = c.h;
        std::vector<uint8_t> rows(size_t(c.w) * c.h * 3);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    rows[(size_t(y) * c.w + x) * 3 + ch] = uint8_t((x * 9 + y * 5 + ch * 40 + (x * y) % 17) & 0xFF);
        LoadParams p = params();
        p.targetWidth = c.tw;
        p.targetHeight = c.th;
        p.reduceMode = 2;
        BitmapRecord bm;
        ASSERT_EQ(kImageOk, load(".qtst", s, rows, &bm, p));
        ASSERT_EQ(c.ow, bm.width) << c.w << "x" << c.h;
        ASSERT_EQ(c.oh, bm.height);
        const std::vector<double> ref = areaAverage(rows, c.w, c.h, c.ow, c.oh);
        double worst = 0;
        for (int y = 0; y < c.oh; ++y)
            for (int x = 0; x < c.ow * 3; ++x)
                worst = std::fmax(worst, std::fabs(ref[size_t(y) * c.ow * 3 + x] - bitmapRow(&bm, y)[x]));
        EXPECT_LE(worst, c.tolerance) << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
        // The bitmap reducer is the same filter: reducing the whole image gives the same bytes.
        BitmapRecord whole, reduced;
        ASSERT_EQ(kImageOk, load(".qtst", s, rows, &whole, params()));
        ASSERT_EQ(kImageOk, bitmapReduceAverage(&whole, &reduced, c.ow, c.oh, kPixRgb));
        ASSERT_EQ(kPixRgb, reduced.pixelType);
        for (int y = 0; y < c.oh; ++y)
            ASSERT_EQ(0, std::memcmp(bitmapRow(&bm, y), bitmapRow(&reduced, y), size_t(c.ow) * 3))
                << c.w << "x" << c.h << " row " << y;
        bitmapFree(&whole);
        bitmapFree(&reduced);
        bitmapFree(&bm);
        // An even area keeps its level exactly, white above all.
        for (uint8_t level : {uint8_t(1), uint8_t(128), uint8_t(255)}) {
            std::fill(rows.begin(), rows.end(), level);
            ASSERT_EQ(kImageOk, load(".qtst", s, rows, &bm, p));
            for (int y = 0; y < c.oh; ++y)
                for (int x = 0; x < c.ow * 3; ++x)
                    ASSERT_EQ(level, bitmapRow(&bm, y)[x]) << c.w << "x" << c.h << " level " << int(level) << " at "
                                                           << x / 3 << "," << y;
            bitmapFree(&bm);
        }
    }
    // Index maps (other reduce modes) pick whole input pixels: the first row
    // and the last column that map to an output pixel.
    Recipe s;
    s.width = 8;
    s.height = 8;
    s.bitsPerPlane = 8;
    std::vector<uint8_t> rows(64);
    for (int i = 0; i < 64; ++i) rows[size_t(i)] = uint8_t(i);
    LoadParams p = params();
    p.targetWidth = 4;
    p.targetHeight = 4;
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, load(".qtst", s, rows, &bm, p));
    ASSERT_EQ(4, bm.width);
    EXPECT_EQ(1, bitmapRow(&bm, 0)[0]);
    EXPECT_EQ(3, bitmapRow(&bm, 0)[1]);
    EXPECT_EQ(16 + 7, bitmapRow(&bm, 1)[3]);
    bitmapFree(&bm);
}

TEST_F(Load, LongPathPrefix) {
    const std::string unc = "\\\\server\\share\\" + std::string(290, 'a');
    char* p = pathWithLongPrefix(unc.c_str());
    EXPECT_EQ("\\\\?\\UNC\\server\\share\\" + std::string(290, 'a'), p);
    std::free(p);
    const std::string drive = "C:\\" + std::string(300, 'b');
    p = pathWithLongPrefix(drive.c_str());
    EXPECT_EQ("\\\\?\\" + drive, p);
    std::free(p);
    const std::string posix = "/" + std::string(300, 'c');
    p = pathWithLongPrefix(posix.c_str());
    EXPECT_EQ(posix, p);
    std::free(p);
    p = pathWithLongPrefix("C:\\short.jpg");
    EXPECT_STREQ("C:\\short.jpg", p);
    std::free(p);
}

TEST(ExtensionMatch, ListItems) {
    struct Case {
        const char* ext;
        const char* list;
        bool match;
    } cases[] = {
        {"jpg", "jpg,jpeg,jif", true}, {"jpeg", "jpg,jpeg,jif", true}, {"jif", "jpg,jpeg,jif", true},
        {"jp", "jpg,jpeg,jif", false}, {"j", "jpg,jpeg,jif,J", false}, {"tif", "tif", true},
        {"if", "tif,gif", false},      {"", "tif", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.match, formatExtensionMatches(c.ext, c.list)) << c.ext << " in " << c.list;
    char name[32];
    infoCompressionName(name, sizeof name, 9, nullptr);
    EXPECT_STREQ("CCITT Group 4", name);
    infoCompressionName(name, sizeof name, 255, "Own text");
    EXPECT_STREQ("Own text", name);
    infoCompressionName(name, 4, 0, nullptr);
    EXPECT_STREQ("Unc", name);
    EXPECT_STREQ("CIE Lab", infoColorModelName(6));
    EXPECT_STREQ("RGB", infoColorModelName(99));
}

}  // namespace

namespace {

// Deep CMYK keeps its depth and becomes RGB, as ImageMagick's
// `-colorspace sRGB` does ((1 - C) (1 - K) per channel), instead of being
// labelled RGB as stored.
TEST_F(Load, DeepCmykBecomesRgbOfTheSameDepth) {
    Recipe s;
    s.width = 2;
    s.height = 1;
    s.bitsPerPlane = 16;
    s.components = 4;
    s.layout = kRowCmykStored;
    s.bytesPerPlane = 16;
    const uint16_t cmyk[8] = {0, 65535, 0, 0, 0, 0, 0, 32768};
    std::vector<uint8_t> rows(reinterpret_cast<const uint8_t*>(cmyk), reinterpret_cast<const uint8_t*>(cmyk) + 16);
    LoadParams p = params();
    p.flags |= kLoadKeepDeep;
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, load(".qtst", s, rows, &bm, p));
    EXPECT_EQ(kPixRgb, bm.pixelType);
    EXPECT_EQ(3, bm.components);
    EXPECT_EQ(16, bm.bitsPerComponent);
    uint16_t px[6];
    std::memcpy(px, bm.pixels, sizeof px);
    EXPECT_EQ(65535, px[0]);
    EXPECT_EQ(0, px[1]);
    EXPECT_EQ(65535, px[2]);
    for (int c = 3; c < 6; ++c) EXPECT_NEAR(32767, px[c], 1);
    bitmapFree(&bm);
}

}  // namespace

// A reader of sequential rows gets a bitmap that is not zeroed first: rows it
// never delivered and the alignment padding still come out zero, whatever the
// heap held before, with rows stored upright or bottom-up, whole or as tiles.
TEST_F(Load, SequentialRowsLeaveNoStaleMemory) {
    Recipe s;
    s.width = 37;  // 111 bytes of pixels, 112 a row at four-byte alignment
    s.height = 6;
    s.layout = kLayoutSequentialRows;
    const std::vector<uint8_t> all = ramp(37 * 3 * 6);
    struct Case {
        const char* name;
        int32_t behaviour;
        int16_t orientation;
        int rowsInFile;
    } cases[] = {
        {"whole", testfmt::kNormal, 0, 6},
        {"short", testfmt::kShortFile, 0, 3},
        {"short bottom-up", testfmt::kShortFile, 0x10, 2},
        {"tiles", testfmt::kTiles, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.behaviour = c.behaviour == testfmt::kShortFile ? testfmt::kNormal : c.behaviour;
        s.orientation = c.orientation;
        const std::vector<uint8_t> rows(all.begin(), all.begin() + 37 * 3 * c.rowsInFile);
        // Freed blocks of the bitmap's size, full of a pattern the load may get back.
        for (int k = 0; k < 8; ++k) {
            void* stale = std::malloc(112 * 6);
            std::memset(stale, 0xA5, 112 * 6);
            std::free(stale);
        }
        LoadParams p = params();
        p.rowAlignment = 4;
        p.flags = kLoadKeepIncomplete;
        BitmapRecord bm;
        // A short file keeps the rows it has and says it was cut short.
        ASSERT_EQ(c.rowsInFile < 6 ? kImageReadError : kImageOk, load(".qtst", s, rows, &bm, p));
        ASSERT_EQ(112, bm.bytesPerLine);
        for (int32_t y = 0; y < 6; ++y) {
            const int32_t fileRow = c.orientation ? 5 - y : y;
            const uint8_t* row = bitmapRow(&bm, y);
            if (fileRow < c.rowsInFile)
                EXPECT_EQ(0, std::memcmp(row, all.data() + fileRow * 111, 111)) << y;
            else
                EXPECT_EQ(std::vector<uint8_t>(111, 0), std::vector<uint8_t>(row, row + 111)) << y;
            EXPECT_EQ(0, row[111]) << y;
        }
        bitmapFree(&bm);
    }
}

namespace {

// Collects what the library says while alive.
struct Said {
    std::string text;
    Said() {
        librarySetMessageSink([](const char* t, void* user) { *static_cast<std::string*>(user) += t; }, &text);
    }
    ~Said() { librarySetMessageSink(nullptr, nullptr); }
};

TEST_F(Load, NoFollowRefusesALinkAndWhatIsNoRegularFile) {
    Recipe s;
    const std::vector<uint8_t> rows = ramp(4 * 3 * 3);
    TempPath real(".qtst", testfmt::build(s, {}, rows));
    const std::string link = real.base + "_link.qtst", fifo = real.base + "_fifo.qtst", device = "/dev/null";
    ASSERT_EQ(0, symlink(real.path.c_str(), link.c_str()));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    LoadParams follow = params(), noFollow = params();
    noFollow.flags |= kLoadNoFollow;
    struct Case {
        const std::string* path;
        const LoadParams* p;
        ImageResult expected;
        const char* said;
    };
    const Case cases[] = {
        {&real.path, &noFollow, kImageOk, ""},
        {&link, &follow, kImageOk, ""},  // links are followed unless asked
        {&link, &noFollow, kImageCannotOpen, "link not followed"},
        // Refused at once, not waited on, and said as the kind of file it is.
        {&fifo, &noFollow, kImageCannotOpen, "it is a named pipe, not a regular file"},
        {&device, &follow, kImageCannotOpen, "it is a device, not a regular file"},
    };
    for (const Case& c : cases) {
        Said said;
        BitmapRecord bm;
        EXPECT_EQ(c.expected, imageLoad(c.path->c_str(), &bm, c.p, nullptr)) << *c.path;
        EXPECT_EQ(std::string(c.said), said.text) << *c.path;
        if (c.expected == kImageOk) {
            EXPECT_EQ(0, std::memcmp(rows.data(), bm.pixels, 12));
        }
        bitmapFree(&bm);
    }
    ImageInfoRecord info;
    EXPECT_EQ(kImageCannotOpen, imageGetInfo(link.c_str(), -1, kLoadNoFollow, &info));
    EXPECT_EQ(ELOOP, errno);
    infoFree(&info);
    EXPECT_EQ(kImageOk, imageGetInfo(link.c_str(), -1, 0, &info));
    infoFree(&info);
    fileDelete(link.c_str());
    fileDelete(fifo.c_str());
}

TEST_F(Load, SizeRefusalsNameTheLimitAndTooFewBytesAreACut) {
    const LibraryLimits saved = libraryLimits();
    LibraryLimits sides = saved, pixels = saved, bytes = saved;
    sides.maxSide = 1000;
    pixels.maxPixels = 1000000;
    bytes.maxPixelBytes = uint64_t(2) << 20;
    const struct {
        const LibraryLimits* limits;
        int32_t width, height;
        const char* said;
    } cases[] = {
        {&sides, 1001, 8, "image too large: 1001 x 8 (the limit is 1000 a side)"},
        {&pixels, 1001, 1000, "image too large: 1001 x 1000 (the limit is 1000000 pixels)"},
        {&bytes, 1024, 1024, "image too large: 1024 x 1024 (the limit is 2 MB of pixels)"},
    };
    Recipe s;
    for (const auto& c : cases) {
        librarySetLimits(*c.limits);
        s.width = c.width;
        s.height = c.height;
        Said said;
        BitmapRecord bm;
        ImageInfoRecord info;
        EXPECT_EQ(kImageBadParameter, load(".qtst", s, {}, &bm, params(), &info)) << c.said;
        EXPECT_EQ(kFailTooLarge, info.failure) << c.said;
        EXPECT_EQ(std::string(c.said), said.text);
        EXPECT_EQ(nullptr, bm.pixels);
        infoFree(&info);
    }
    librarySetLimits(saved);
    // Within every cap, but far more rows than a file of a few bytes holds: cut.
    s.width = 10000;
    s.height = 10000;
    BitmapRecord bm;
    ImageInfoRecord info;
    EXPECT_EQ(kImageBadParameter, load(".qtst", s, {}, &bm, params(), &info));
    EXPECT_EQ(kFailTruncated, info.failure);
    EXPECT_STREQ("Test raster : truncated", info.message);
    EXPECT_EQ(nullptr, bm.pixels);
    infoFree(&info);
}

TEST_F(Load, AReaderThatOpensTheNameAgainAfterItBecameALinkFailsTheLoad) {
    // The rows of the file itself and those of a private file the swapped-in
    // link points at.
    Recipe s;
    s.behaviour = testfmt::kReopensSwappedName;
    const std::vector<uint8_t> own = ramp(4 * 3 * 3), secret(4 * 3 * 3, 0xAB);
    for (const bool noFollow : {false, true}) {
        TempPath file(".qtst", testfmt::build(s, {}, own));
        TempPath other(".other", testfmt::build(s, {}, secret));
        const std::string target = file.path + ".other", moved = file.path + ".moved";
        ASSERT_EQ(0, std::rename(other.path.c_str(), target.c_str()));
        LoadParams p = params();
        if (noFollow) p.flags |= kLoadNoFollow;
        Said said;
        BitmapRecord bm;
        const ImageResult r = imageLoad(file.path.c_str(), &bm, &p, nullptr);
        if (noFollow) {
            EXPECT_EQ(kImageCannotOpen, r);
            EXPECT_NE(std::string::npos, said.text.find("replaced while it was read"));
            EXPECT_EQ(nullptr, bm.pixels) << "nothing of the other file comes back";
        } else {
            // What the check prevents: the other file's rows.
            ASSERT_EQ(kImageOk, r);
            EXPECT_EQ(0xAB, bm.pixels[0]);
        }
        bitmapFree(&bm);
        fileDelete(target.c_str());
        fileDelete(moved.c_str());
    }
}

TEST(StreamInput, StillNamedHoldsOnlyWhileTheNameLeadsToTheOpenFile) {
    char name[kTempNameSize];
    ASSERT_NE(0u, tempFileName(name));
    const std::string path = std::string(name) + ".bin", aside = path + ".aside", other = path + ".other";
    for (const std::string* p : {&path, &other}) {
        FILE* f = std::fopen(p->c_str(), "wb");
        std::fputs("bytes", f);
        std::fclose(f);
    }
    FileStream* s = streamOpenInput(path.c_str(), kStreamReadBinary, true);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(streamStillNamed(s));
    ASSERT_EQ(0, std::rename(path.c_str(), aside.c_str()));
    ASSERT_EQ(0, symlink(aside.c_str(), path.c_str()));  // a link to the very file
    EXPECT_FALSE(streamStillNamed(s));
    fileDelete(path.c_str());
    ASSERT_EQ(0, std::rename(other.c_str(), path.c_str()));  // another file under the name
    EXPECT_FALSE(streamStillNamed(s));
    fileDelete(path.c_str());
    ASSERT_EQ(0, std::rename(aside.c_str(), path.c_str()));  // the file back under its name
    EXPECT_TRUE(streamStillNamed(s));
    streamClose(s);
    fileDelete(path.c_str());
    fileDelete(name);
}

// A header gathered along a walk through the file keeps what the walk set
// when its size and depth come last; a fresh one starts from nothing.
TEST(ReaderHeader, ShapeKeepsWhatTheWalkGathered) {
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "First", 10, 2, 3, 8);
    h.xDpi = 300;
    h.layoutFlags = kRowUnpackedSamples;
    h.transparentIndex = 5;
    readerHeaderShape(&h, 7, 4, 1, 4);
    EXPECT_STREQ("First", h.formatText);
    EXPECT_EQ(300, h.xDpi);
    EXPECT_EQ(uint32_t(kRowUnpackedSamples), h.layoutFlags);
    EXPECT_EQ(5, h.transparentIndex);
    EXPECT_EQ(7, h.width);
    EXPECT_EQ(4, h.height);
    EXPECT_EQ(1, h.planes);
    EXPECT_EQ(4, h.bitsPerPlane);
    EXPECT_EQ(4, h.bytesPerPlane);  // 28 bits packed to whole bytes

    readerHeaderPixels(&h, nullptr, 3, 1, 24);
    EXPECT_STREQ("", h.formatText);
    EXPECT_EQ(0, h.xDpi);
    EXPECT_EQ(0u, h.layoutFlags);
    EXPECT_EQ(-1, h.transparentIndex);
    EXPECT_EQ(9, h.bytesPerPlane);
}

}  // namespace

namespace {

// Detection over every format the library has, with files in a private folder.
class SuffixDetection : public testing::Test {
protected:
    void SetUp() override {
        libraryInit(1, nullptr, 0);
        char pattern[] = "/tmp/brimsel-suffix-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string& f : made_) std::remove(f.c_str());
        rmdir(dir_.c_str());
        libraryExit();
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string p = dir_ + "/" + name;
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        made_.push_back(p);
        return p;
    }
    static std::string bytesOf(const std::string& path) {
        std::string out;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return out;
        char b[4096];
        for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) out.append(b, n);
        std::fclose(f);
        return out;
    }
    // A picture of the type with noise among flat runs, written by our own
    // writer of the format; the file's bytes ("" when the writer refuses).
    std::string written(const char* format, uint16_t type, int32_t width, int32_t height, uint32_t seed) {
        BitmapRecord bm{};
        if (bitmapAllocate(&bm, type, 4, width, height) != kImageOk) return std::string();
        uint32_t s = seed;
        const int bytes = type == kPixBilevel ? 0 : bm.bytesPerPixel;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                s = s * 1103515245u + 12345u;
                const int v = (x / 5 + y / 3) % 2 ? int(s >> 16) & 255 : (x * 9 + y * 31) & 255;
                if (!bytes) bitRowPut(bitmapRow(&bm, y), x, v & 1);
                for (int k = 0; k < bytes; ++k) bitmapRow(&bm, y)[x * bytes + k] = uint8_t(v + k * 70);
            }
        SaveParams sp;
        saveParamsInit(&sp);
        sp.formatIndex = int16_t(formatIndexByName(format));
        const std::string path = dir_ + "/written." + formatDefaultExtension(sp.formatIndex);
        const ImageResult r = imageSave(path.c_str(), &bm, &sp);
        bitmapFree(&bm);
        std::string out = r == kImageOk ? bytesOf(path) : std::string();
        std::remove(path.c_str());
        return out;
    }
    // Loads the bytes under the name; the result, the picture and its record.
    static ImageResult loadAs(const std::string& path, int formatIndex, BitmapRecord* bm, ImageInfoRecord* info) {
        LoadParams p;
        loadParamsInit(&p);
        p.formatIndex = int16_t(formatIndex);
        return imageLoad(path.c_str(), bm, &p, info);
    }
    static bool samePicture(const BitmapRecord& a, const BitmapRecord& b) {
        if (a.width != b.width || a.height != b.height || a.pixelType != b.pixelType || !a.pixels || !b.pixels)
            return false;
        const int64_t row = bitmapRowBytes(a.pixelType, a.width, 1);
        for (int32_t y = 0; y < a.height; ++y)
            if (std::memcmp(bitmapRow(&a, y), bitmapRow(&b, y), size_t(row)) != 0) return false;
        return !a.palette == !b.palette && (!a.palette || std::memcmp(a.palette, b.palette, 1024) == 0);
    }

    std::string dir_;
    std::vector<std::string> made_;
};

// A picture of a pixel type in a format, made by our own writer.
struct WrittenKind {
    const char* format;
    uint16_t type;
};

// The extensions of the readers that know their files only by name.
std::vector<std::string> nameOnlyExtensions() {
    std::vector<std::string> out;
    for (int i = 0; i < formatCount(); ++i) {
        const FormatEntry* e = formatEntryAt(i);
        if (!e->read || (e->flags & kFormatProbe) || !e->extensions) continue;
        std::stringstream list(e->extensions);
        for (std::string ext; std::getline(list, ext, ',');) {
            const bool lower = std::none_of(ext.begin(), ext.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
            if (!ext.empty() && lower && std::find(out.begin(), out.end(), ext) == out.end()) out.push_back(ext);
        }
    }
    return out;
}

}  // namespace

// A file in a common format named as a format known only by its name: the
// reader of the name refuses it, and the readers that know files by their
// content are still asked. The table is every such extension of the format
// table, with a PNG, a JPEG, a GIF and a BMP of the same picture.
TEST_F(SuffixDetection, CommonFormatsReadUnderEveryNameOnlySuffix) {
    const WrittenKind kinds[] = {{"png", kPixRgb}, {"jpeg", kPixRgb}, {"gif", kPixPalette}, {"bmp", kPixRgb}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.format);
        const std::string bytes = written(k.format, k.type, 21, 11, 5);
        ASSERT_FALSE(bytes.empty());
        BitmapRecord ref{};
        ImageInfoRecord refInfo{};
        const std::string own = file(std::string("own.") + formatDefaultExtension(formatIndexByName(k.format)), bytes);
        ASSERT_EQ(kImageOk, loadAs(own, formatIndexByName(k.format), &ref, &refInfo));
        for (const std::string& ext : nameOnlyExtensions()) {
            BitmapRecord bm{};
            ImageInfoRecord info{};
            const ImageResult r = loadAs(file("named." + ext, bytes), -1, &bm, &info);
            EXPECT_EQ(kImageOk, r) << ext << ": " << info.message;
            EXPECT_TRUE(r != kImageOk || samePicture(ref, bm))
                << ext << " read by " << formatShortName(info.formatIndex);
            bitmapFree(&bm);
            infoFree(&info);
        }
        bitmapFree(&ref);
        infoFree(&refInfo);
    }
}

// Our own .pic files of the sizes where a PICT header would begin (the
// opcodes start at 512) load by their own reader under that name; a file a
// name-only reader finds cut, and that no signature claims, is still named
// cut by that reader; one that carries a signature is named by its reader.
TEST_F(SuffixDetection, PicOutputsAndTheTruthOfACut) {
    const WrittenKind writers[] = {{"soft", kPixRgba}, {"ray", kPixRgb}, {"psion3", kPixBilevel}, {"biorad", kPixGrey}};
    for (const auto& w : writers) {
        SCOPED_TRACE(w.format);
        bool near512 = false;
        for (int32_t height = 1; height <= 300; ++height) {
            for (int32_t width : {8, 13, 16, 34}) {
                const std::string bytes = written(w.format, w.type, width, height, uint32_t(height));
                if (bytes.size() < 505 || bytes.size() > 530) continue;
                near512 = true;
                const std::string pic = file("out.pic", bytes);
                BitmapRecord bm{}, ref{};
                ImageInfoRecord info{}, refInfo{};
                EXPECT_EQ(kImageOk, loadAs(pic, -1, &bm, &info)) << bytes.size() << ": " << info.message;
                ASSERT_EQ(kImageOk, loadAs(pic, formatIndexByName(w.format), &ref, &refInfo));
                EXPECT_TRUE(samePicture(ref, bm)) << bytes.size();
                bitmapFree(&bm);
                bitmapFree(&ref);
                infoFree(&info);
                infoFree(&refInfo);
            }
        }
        EXPECT_TRUE(near512);
    }

    // A Group 3 page without its end-of-page code: the fax reader's reason stands.
    std::string g3;
    const std::string bits = std::string("000000000001") + "01001101100110101" + "000000000001";
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; ++k) b = uint8_t(b << 1 | (i + k < bits.size() && bits[i + k] == '1'));
        g3.push_back(char(b));
    }
    BitmapRecord bm{};
    ImageInfoRecord info{};
    EXPECT_EQ(kImageReadError, loadAs(file("cut.g3", g3), -1, &bm, &info));
    EXPECT_STREQ("Fax Group 3 : truncated", info.message);
    infoFree(&info);
    // A PNG cut short under a fax name is a cut PNG.
    const std::string png = written("png", kPixRgb, 21, 11, 5);
    EXPECT_EQ(kImageReadError, loadAs(file("cut.fax", png.substr(0, png.size() / 2)), -1, &bm, &info));
    EXPECT_STREQ(formatShortName(info.formatIndex), "png");
    bitmapFree(&bm);
    infoFree(&info);
}
