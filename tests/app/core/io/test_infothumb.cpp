// Header information, reduced loading and thumbnails.
#include "io_fixture.h"

#include "app/core/files/filecategory.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/io/loadrequest.h"

#include <QSettings>

#include <cstdlib>

#include "lib/core/load.h"

namespace {

using namespace iotest;

// An unknown name gives a negative index, which is ruled out before the index is used. Tests ask
// this first because a codec may be absent from the library.
bool canRead(const char* format) {
    const int index = formatIndexByName(format);
    return index >= 0 && formatCanRead(index);
}

// Looks through every XMP block, not only the first, and returns false for a null chain. The text
// is built with its size because the block need not end in a zero byte.
bool chainHasXmp(const MetadataBlock* chain, const char* text) {
    for (const MetadataBlock* n = chain; n; n = n->next)
        if (n->kind == kMetaXmp &&
            std::string(reinterpret_cast<const char*>(n->data), size_t(n->size)).find(text) != std::string::npos)
            return true;
    return false;
}

// The value "from-sidecar" is the marker the tests search for; finding it in a metadata chain
// proves that this file was merged.
const char kSidecarXml[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"from-sidecar\"/>"
    "</rdf:RDF></x:xmpmeta>";

// Gives each test the default file categories, a zeroed bitmap and its own read options. A test
// that loads more than once into bm frees and zeroes it in between; the last bitmap is freed in
// TearDown.
class InfoThumb : public IoTest {
protected:
    void SetUp() override {
        // Must run first, since the working folder has to be checked before a path in it is used.
        IoTest::SetUp();
        // No such file exists, so every category list falls back to its default.
        QSettings empty(file("empty.ini"), QSettings::IniFormat);
        loadFileCategories(empty);
    }
    void TearDown() override {
        bitmapFree(&bm);
        destroyFileCategories();
        IoTest::TearDown();
    }
    // Makes a file with ImageMagick; skips the test when that is impossible.
    void magick(const std::vector<std::string>& args, const QString& name) {
        if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick is missing";
        std::vector<std::string> all = {"convert"};
        all.insert(all.end(), args.begin(), args.end());
        // The output path goes last, and its extension tells ImageMagick which format to write.
        all.push_back(file(name).toStdString());
        ASSERT_EQ(runTool(all), 0);
    }
    void writeQapp(const QString& name, const std::vector<MetaBlob>& blobs) {
        // 8 * 6 * 3 = 144 bytes of 90 make a flat grey picture, so any change of a pixel comes
        // from the processing under test.
        const std::vector<uint8_t> rows(size_t(8 * 6 * 3), 90);
        const std::string bytes = buildQapp(8, 6, 3, 0, blobs, rows);
        writeBytes(name, QByteArray(bytes.data(), int(bytes.size())));
    }
    BitmapRecord bm{};
    ReadOptions read;  // the caller's options the loads follow
};

TEST_F(InfoThumb, SvgAndVideoNeedNoReader) {
    writeBytes("drawing.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\">"
               "<rect width=\"120\" height=\"80\" fill=\"#ff0000\"/></svg>");
    ImageInfo info;
    ASSERT_TRUE(loadImageInfo(file("drawing.svg"), &info, 0, read));
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.info.width, 120);
    EXPECT_EQ(info.info.height, 80);
    // No library format took part, hence no index.
    EXPECT_EQ(info.info.formatIndex, -1);
    EXPECT_EQ(info.info.imageCount, 1);

    // Thumbnails of drawings are fitted into the box.
    ASSERT_TRUE(loadThumbnail(file("drawing.svg"), &bm, 60, 60, ThumbnailRequest(read), nullptr, nullptr));
    // 120 by 80 in a box of 60 is halved to 60 by 40.
    EXPECT_EQ(bm.width, 60);
    EXPECT_EQ(bm.height, 40);

    // These bytes are no real video. The full record still succeeds because the extension decides,
    // and the size stays 0 by 0.
    writeBytes("clip.mp4", QByteArray(64, 'v'));
    writeBytes("clip.xmp", kSidecarXml);
    ASSERT_TRUE(loadImageInfo(file("clip.mp4"), &info, kInfoFull | kInfoSidecar, read));
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.info.width, 0);
    EXPECT_EQ(info.info.height, 0);
    EXPECT_TRUE(chainHasXmp(info.info.metadata, "from-sidecar"));
    EXPECT_EQ(info.sidecarName, QStringLiteral("clip.xmp"));
    // Without the full record the library is asked, which knows no video.
    EXPECT_FALSE(loadImageInfo(file("clip.mp4"), &info, 0, read));
    EXPECT_FALSE(info.valid);
    writeBytes("clip.avi", QByteArray(64, 'v'));
    EXPECT_FALSE(loadScaledBitmap(file("clip.avi"), &bm, 50, 50, ThumbnailRequest(read), nullptr, nullptr));
    // Starts at -1 so that the 0 expected below shows the call sets the frame even when it fails.
    int64_t frame = -1;
    EXPECT_FALSE(extractVideoThumbnail(file("clip.avi"), &bm, &frame));
    EXPECT_EQ(frame, 0);
}

// The paths are only names; nothing is opened. Every row has 0x2000000, and kInfoFull adds
// 0x50000. A camera raw name adds 0x20000000 only while RAWFlag is 0, in capital letters too, and
// RAWUseLibRaw adds 0x40000000 even for a JPEG name. kInfoSidecar adds nothing here.
TEST_F(InfoThumb, HeaderReadFlags) {
    const struct {
        const char* path;
        int rawFlag;
        bool libRaw;
        int flags;
        uint32_t expected;
    } cases[] = {
        {"/a/shot.nef", 0, false, 0, 0x2000000 | 0x20000000},  // camera raw: the embedded preview
        {"/a/shot.CR2", 0, false, kInfoFull, 0x2000000 | 0x20000000 | 0x50000},
        {"/a/shot.nef", 1, false, 0, 0x2000000},
        {"/a/shot.jpg", 0, false, 0, 0x2000000},
        {"/a/shot.jpg", 0, true, kInfoFull | kInfoSidecar, 0x2000000 | 0x40000000 | 0x50000},
    };
    for (const auto& c : cases) {
        // Both options are set in each pass, so no case inherits them from the one before.
        read.RAWFlag = c.rawFlag;
        read.RAWUseLibRaw = c.libRaw;
        EXPECT_EQ(imageInfoLoadFlags(QLatin1String(c.path), c.flags, read), c.expected) << c.path << " " << c.rawFlag;
    }
}

TEST_F(InfoThumb, HeaderWithSidecarAndExifResolution) {
    // The qapp header has no resolution field, so a value of 300 can only come from this Exif
    // block.
    writeQapp("a.qapp", {{kMetaExif, exifBlock(0, 300)}});
    writeBytes("a.xmp", kSidecarXml);
    ImageInfo info;
    EXPECT_TRUE(loadImageInfo(file("a.qapp"), &info, 0, read));
    EXPECT_FALSE(info.valid);  // success only

    // The caller's options decide, whatever the program's own say.
    read.useEXIFDpi = true;
    // Set opposite to the caller's option; a load that looked at the global record would report no
    // resolution.
    defaultFormatOptions().read.useEXIFDpi = false;
    ASSERT_TRUE(loadImageInfo(file("a.qapp"), &info, kInfoFull | kInfoSidecar, read));
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.info.formatIndex, qappIndex());
    EXPECT_EQ(info.info.width, 8);
    EXPECT_EQ(info.info.xDpi, 300);
    EXPECT_EQ(info.info.yDpi, 300);
    EXPECT_TRUE(info.info.transformFlags & kTransformSidecarMerged);
    EXPECT_EQ(info.sidecarName, QStringLiteral("a.xmp"));
    EXPECT_TRUE(chainHasXmp(info.info.metadata, "from-sidecar"));

    // Both options swap sides. The resolution now stays 0, and without kInfoSidecar the a.xmp
    // beside the file is left alone.
    read.useEXIFDpi = false;
    defaultFormatOptions().read.useEXIFDpi = true;
    ASSERT_TRUE(loadImageInfo(file("a.qapp"), &info, kInfoFull, read));
    EXPECT_EQ(info.info.xDpi, 0);
    EXPECT_TRUE(info.sidecarName.isEmpty());
    EXPECT_FALSE(chainHasXmp(info.info.metadata, "from-sidecar"));

    // info still holds the earlier success, so this also checks that a failed load clears valid.
    EXPECT_FALSE(loadImageInfo(file("missing.qapp"), &info, kInfoFull, read));
    EXPECT_FALSE(info.valid);

    // The scaled road always takes the sidecar and applies the Exif resolution when asked.
    read.useEXIFDpi = true;
    defaultFormatOptions().read.useEXIFDpi = false;
    ImageInfo scaledInfo;
    // A box of 0 by 0 sets no size limit. No sidecar flag is passed, yet the sidecar is expected
    // in the result.
    ASSERT_TRUE(loadScaledBitmap(file("a.qapp"), &bm, 0, 0, ThumbnailRequest(read), &scaledInfo, "qapp"));
    EXPECT_EQ(bm.xDpi, 300);
    EXPECT_EQ(scaledInfo.info.xDpi, 300);
    EXPECT_TRUE(chainHasXmp(bm.metadata, "from-sidecar"));
    EXPECT_EQ(scaledInfo.sidecarName, QStringLiteral("a.xmp"));
    // Refills the record from the loaded bitmap: 8 bits for each of 3 components, not 24 bits per
    // pixel.
    ImageInfo::setFromBitmap(&scaledInfo, &bm);
    EXPECT_EQ(scaledInfo.info.bits, 8);
    EXPECT_EQ(scaledInfo.info.components, 3);
}

// Only the request is built here, no file is loaded. The quick flag needs both sides above zero
// and fullGif off, so 0 by 120 and 160 by -1 go without it. The sides are still passed on
// unchanged, even the -1.
TEST_F(InfoThumb, ReducedDecodeIsAskedForOnlyWithABox) {
    const struct {
        int width, height;
        bool fullGif;
        bool reduced;
    } cases[] = {{160, 120, false, true}, {160, 120, true, false}, {0, 120, false, false}, {160, -1, false, false}};
    for (const auto& c : cases) {
        // Made anew for each case because scaledLoadRequest writes into it, and a flag left over
        // would hide a wrong result.
        ThumbnailRequest request(read);
        request.fullGif = c.fullGif;
        scaledLoadRequest(&request, c.width, c.height, "qapp");
        EXPECT_EQ((request.params.flags & kLoadQuickThumbnail) != 0, c.reduced) << c.width << "x" << c.height;
        EXPECT_EQ(request.params.targetWidth, c.width);
        EXPECT_EQ(request.params.targetHeight, c.height);
        EXPECT_EQ(request.params.formatIndex, qappIndex());
    }
}

TEST_F(InfoThumb, TwelveMegapixelJpegThumbnail) {
    if (!canRead("jpeg")) GTEST_SKIP() << "JPEG not registered";
    magick({"-size", "4000x3000", "gradient:#ff0000-#0000ff", "-quality", "90"}, "big.jpg");
    ImageInfo header;
    ASSERT_TRUE(loadImageInfo(file("big.jpg"), &header, kInfoFull, read));
    EXPECT_EQ(header.info.width, 4000);
    EXPECT_EQ(header.info.height, 3000);
    EXPECT_EQ(header.info.formatIndex, formatIndexByName("jpeg"));

    ImageInfo info;
    ASSERT_TRUE(loadThumbnail(file("big.jpg"), &bm, 160, 160, ThumbnailRequest(read), &info, nullptr));
    // 4000 by 3000 is 4:3, so a box of 160 gives 160 by 120.
    EXPECT_EQ(bm.width, 160);
    EXPECT_EQ(bm.height, 120);
    EXPECT_EQ(info.info.width, 4000);  // the file's size, not the thumbnail's
    EXPECT_TRUE(info.valid);
    // The gradient runs from red at the top to blue at the bottom.
    const std::vector<uint8_t> top = pixelAt(&bm, 80, 2), middle = pixelAt(&bm, 80, 60), bottom = pixelAt(&bm, 80, 117);
    EXPECT_GT(top[0], 240);
    EXPECT_LT(top[2], 15);
    EXPECT_NEAR(middle[0], 128, 12);
    EXPECT_NEAR(middle[2], 128, 12);
    EXPECT_LT(bottom[0], 15);
    EXPECT_GT(bottom[2], 240);
}

TEST_F(InfoThumb, TransparentGifComesBackAsRgba) {
    if (!canRead("gif")) GTEST_SKIP() << "GIF not registered";
    // Columns 0 to 7 are painted blue and then made transparent; columns 8 to 15 stay opaque red.
    magick({"-size", "16x8", "xc:red", "-fill", "blue", "-draw", "rectangle 0,0 7,7", "-transparent", "blue"},
           "t.gif");
    // Covers no box, a box larger than the picture and one that shrinks it. The picture must not
    // grow: at 100 by 50 the point (12, 4) would lie in the transparent half and the red check
    // would fail.
    for (int box : {0, 100, 4}) {
        bitmapFree(&bm);
        bm = BitmapRecord{};
        ASSERT_TRUE(loadScaledBitmap(file("t.gif"), &bm, box, box, ThumbnailRequest(read), nullptr, nullptr)) << box;
        EXPECT_EQ(bm.pixelType, kPixRgba) << box;
        // At 4 by 2 the points checked below lie outside the bitmap, so only the pixel type is
        // compared.
        if (box == 4) continue;
        EXPECT_EQ(pixelAt(&bm, 2, 2)[3], 0);
        EXPECT_EQ(pixelAt(&bm, 12, 4), (std::vector<uint8_t>{255, 0, 0, 255}));
    }
}

// The file list's page badge comes from the header read, and a thumbnail's
// record must not undo it: both count every frame without decoding them.
TEST_F(InfoThumb, AnimatedGifCountsEveryFrame) {
    if (!canRead("gif")) GTEST_SKIP() << "GIF not registered";
    std::vector<std::string> args;
    // Twelve one-colour frames of 20 by 14, each an input of its own, which ImageMagick joins into
    // one animation.
    for (const char* colour : {"red", "green", "blue", "yellow", "cyan", "magenta", "white", "black", "gray", "orange",
                               "pink", "purple"})
        args.insert(args.end(), {"-size", "20x14", std::string("xc:") + colour});
    args.insert(args.end(), {"-loop", "0"});
    magick(args, "twelve.gif");
    ImageInfo header;
    ASSERT_TRUE(loadImageInfo(file("twelve.gif"), &header, kInfoFull, read));
    EXPECT_EQ(header.info.imageCount, 12);
    ImageInfo info;
    ASSERT_TRUE(loadThumbnail(file("twelve.gif"), &bm, 10, 10, ThumbnailRequest(read), &info, nullptr));
    EXPECT_EQ(bm.width, 10);
    // The thumbnail shows a single picture, but the record must still give the file's count.
    EXPECT_EQ(info.info.imageCount, 12);
}

// Pixels at 204 by 98 dpi are about 2.08 times as tall as they are wide. The picture is first
// fitted into the box, then made taller, or narrower when the extra height would not fit.
TEST_F(InfoThumb, FaxResolutionBecomesSquarePixels) {
    if (!canRead("jpeg")) GTEST_SKIP() << "JPEG not registered";
    magick({"-size", "400x200", "xc:white", "-units", "PixelsPerInch", "-density", "204x98"}, "fax.jpg");
    // The most uneven resolutions a reader passes on.
    magick({"-size", "4000x3000", "xc:white", "-units", "PixelsPerInch", "-density", "10000x3"}, "hostile.jpg");
    const bool tiff = canRead("tiff");
    if (tiff)  // a G4 fax page at fine-mode resolution
        magick({"-size", "1728x1100", "xc:white", "-fill", "black", "-draw", "rectangle 100,100 300,300",
                "-monochrome", "-compress", "Group4", "-units", "PixelsPerInch", "-density", "204x98"},
               "fax.tif");
    // Fractions are cut off. fax.tif at 3000 grows to 1100 * 204 / 98 = 2289. At 1000 it is fitted
    // to 1000 by 636; 636 * 2.08 would pass the box, so the width becomes 1000 * 98 / 204 = 480.
    // fax.jpg at 300 goes the same way from 300 by 150 to 144 by 150. For hostile.jpg the ratio is
    // 10000 / 3, and 1000 divided by it is below one, so the width stops at 1.
    const struct {
        const char* name;
        int box;
        bool fix;
        int width, height;
    } cases[] = {
        {"fax.tif", 3000, true, 1728, 2289},
        {"fax.tif", 1000, true, 480, 636},
        {"fax.jpg", 1000, true, 400, 416},  // about twice as tall
        {"fax.jpg", 300, true, 144, 150},   // taller would leave the box: narrower
        {"fax.jpg", 300, false, 300, 150},
        {"fax.jpg", 0, true, 400, 416},
        {"hostile.jpg", 1000, true, 1, 750},  // the file's ratio cannot blow the bitmap up
        {"hostile.jpg", 0, true, 1, 3000},
    };
    for (const auto& c : cases) {
        // Without a TIFF reader fax.tif was never made; the JPEG cases still run.
        if (!tiff && QByteArray(c.name).endsWith(".tif")) continue;
        bitmapFree(&bm);
        bm = BitmapRecord{};
        ThumbnailRequest request(read);
        request.fixAspectByResolution = c.fix;
        ASSERT_TRUE(loadThumbnail(file(c.name), &bm, c.box, c.box, request, nullptr, nullptr)) << c.name;
        EXPECT_EQ(bm.width, c.width) << c.name << " box " << c.box;
        EXPECT_EQ(bm.height, c.height) << c.name << " box " << c.box;
    }
}

TEST_F(InfoThumb, GammaAndSharpenAfterLoading) {
    writeQapp("g.qapp", {});
    ThumbnailRequest plain(read);
    ASSERT_TRUE(loadThumbnail(file("g.qapp"), &bm, 0, 0, plain, nullptr, nullptr));
    // Copied out before bitmapFree releases the pixels, as the same record takes the second load.
    const uint8_t before = pixelAt(&bm, 3, 3)[0];
    bitmapFree(&bm);
    bm = BitmapRecord{};
    ThumbnailRequest request(read);
    request.useGamma = true;
    request.gamma = 2.2;
    request.useSharpen = true;
    request.sharpen = 50;
    ASSERT_TRUE(loadThumbnail(file("g.qapp"), &bm, 0, 0, request, nullptr, nullptr));
    // A flat image stays flat under sharpening; the gamma lifts it.
    EXPECT_GT(pixelAt(&bm, 3, 3)[0], before);
    // (0, 0) and (7, 5) are opposite corners of the 8 by 6 picture, where sharpening that
    // mishandles the border would show.
    EXPECT_EQ(pixelAt(&bm, 0, 0), pixelAt(&bm, 7, 5));

    bitmapFree(&bm);
    bm = BitmapRecord{};
    EXPECT_FALSE(loadThumbnail(file("missing.qapp"), &bm, 10, 10, request, nullptr, nullptr));

    // Sharpening works on colour: a grey picture comes back as RGB.
    if (!canRead("jpeg")) return;
    magick({"-size", "8x8", "xc:gray50", "-colorspace", "Gray"}, "grey.jpg");
    // The request still asks for sharpening, which is what forces the change of pixel type.
    ASSERT_TRUE(loadThumbnail(file("grey.jpg"), &bm, 0, 0, request, nullptr, nullptr));
    EXPECT_EQ(bm.pixelType, kPixRgb);
}

}  // namespace
