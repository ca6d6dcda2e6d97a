// The load road: sidecars, profiles, orientation, SVG and failures.
#include "io_fixture.h"

#include "app/core/io/imageinfo.h"
#include "app/core/io/imageload.h"
#include "app/core/io/loadrequest.h"

#include <lcms2.h>

#include "lib/core/exif/exif.h"
#include "tests/support/icc_profiles.h"

namespace {

using namespace iotest;

// Writes small image files into a scratch directory, sends them through loadImage and checks the
// bitmap, the metadata chain and the ImageInfo that come back. Most inputs are built in memory by
// the helpers, so a case decides exactly which metadata, profile or cut the loader meets. The
// fixture holds one bitmap and one info record for successive loads, and tests free the bitmap
// after a successful load before they reuse it. Sidecar settings and the application folder live
// outside the request, so tests prepare them before they load.
const char kSidecar[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"sidecar\"/></rdf:RDF></x:xmpmeta>";

// The name goes into the attribute as it is, without escaping, so it must hold no quotes or markup
// characters.
QByteArray sidecarNaming(const char* preserved) {
    return QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
                      "xmpMM:PreservedFileName=\"") +
           preserved + "\"/></rdf:RDF></x:xmpmeta>";
}

// Walks the chain from its head and returns the first XMP block, so the result shows which block
// comes first when a sidecar and an embedded block are both there. The size is taken from the
// block, not from a terminating zero. A chain without XMP, a null chain included, gives an empty
// string.
std::string chainXmp(const MetadataBlock* chain) {
    for (const MetadataBlock* n = chain; n; n = n->next)
        if (n->kind == kMetaXmp) return std::string(reinterpret_cast<const char*>(n->data), size_t(n->size));
    return std::string();
}

// A linear-light RGB profile, so that converting through it changes pixels.
std::vector<uint8_t> linearProfile(const char* description) {
    // These are the sRGB primaries and a white point near that of sRGB, so the profile differs
    // from sRGB mainly in its tone curve. The exponent 1.0 makes that curve a straight line, and a
    // neutral grey stays neutral when converted. The description changes the profile's bytes,
    // which lets tests tell two of them apart.
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    return testprofiles::rgb(white, {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, 1.0, description);
}

class LoadImage : public IoTest {
protected:
    // Frees the bitmap here so that a test left early by a failed ASSERT still releases its
    // pixels. It also runs after tests that have already freed bm, so bitmapFree gets an empty
    // record then.
    void TearDown() override {
        bitmapFree(&bm);
        IoTest::TearDown();
    }
    // A 4 x 2 qapp image with the given blobs.
    void writeImage(const QString& name, const std::vector<MetaBlob>& blobs = {}, uint32_t transform = 0,
                    int bpp = 3, uint8_t value = 128) {
        // Rows are packed without padding: 4 x 2 pixels give 24 bytes at 3 bytes per pixel and 32
        // at 4. With 4 bytes the alpha byte gets the same value as the colours.
        std::vector<uint8_t> rows(size_t(4 * 2 * bpp), value);
        const std::string f = buildQapp(4, 2, bpp, transform, blobs, rows);
        // The length is passed along because the built file is binary and may hold zero bytes.
        writeBytes(name, QByteArray(f.data(), int(f.size())));
    }
    // Starts from default ReadOptions, not from the program's own. The flags are ORed in so that
    // those set by the constructor stay.
    LoadRequest request() const {
        LoadRequest r{ReadOptions()};
        r.params.flags |= kLoadMetadata | kLoadInfoTexts;
        return r;
    }
    // Zeroed at the start, so pixels is null before the first load. The checks for a null pointer
    // after failed loads rest on this.
    BitmapRecord bm{};
    ImageInfo info;
};

TEST_F(LoadImage, SidecarNamesAndSwitches) {
    const struct {
        const char* image;
        const char* sidecar;
        // One switch byte per group of formats. The cases show that byte 0 governs the JPEG names,
        // byte 1 the PNG names, byte 2 raw.nef and byte 4 pic.qapp. The length 5 is given
        // explicitly because a zero byte would otherwise end the string.
        QByteArray kinds;
        bool merged;
    } cases[] = {
        {"photo.JPG", "photo.xmp", QByteArray("\1\0\0\0\0", 5), true},
        {"photo.JPG", "photo.xmp", QByteArray("\0\1\1\1\1", 5), false},
        {"photo.jpg", "photo.jpg.xmp", QByteArray("\1\0\0\0\0", 5), true},
        {"shot.png", "shot.png.xmp", QByteArray("\0\1\0\0\0", 5), true},
        // The kinds follow the formats' extension lists.
        {"photo.jfif", "photo.xmp", QByteArray("\1\0\0\0\0", 5), true},
        {"photo.jpe", "photo.xmp", QByteArray("\0\1\1\1\1", 5), false},
        {"shot.apng", "shot.xmp", QByteArray("\0\1\0\0\0", 5), true},
        {"raw.nef", "raw.xmp", QByteArray("\0\0\1\0\0", 5), true},
        {"raw.nef", "raw.xmp", QByteArray("\1\1\0\1\1", 5), false},
        {"pic.qapp", "pic.xmp", QByteArray("\0\0\0\0\1", 5), true},
    };
    for (const auto& c : cases) {
        // Each case needs an empty directory. A photo.xmp left by the second case could otherwise
        // be picked up in the third, which expects photo.jpg.xmp.
        QDir(work.path()).removeRecursively();
        QDir().mkpath(work.path());
        // The content is a qapp image whatever the name says, so the extension decides the sidecar
        // switch while the load itself still succeeds. The embedded "own" block shows which XMP
        // ends up first.
        writeImage(c.image, {{kMetaXmp, std::vector<uint8_t>({'o', 'w', 'n'})}});
        writeBytes(c.sidecar, kSidecar);
        // Set before request() is called, because a LoadRequest takes its copy of the switches
        // when it is built.
        sidecarSettings().kinds = c.kinds;
        LoadRequest r = request();
        ASSERT_EQ(loadImage(file(c.image), &bm, r, &info), kImageOk) << c.image;
        if (c.merged) {
            ASSERT_NE(bm.metadata, nullptr);
            EXPECT_EQ(bm.metadata->kind, uint32_t(kMetaXmp)) << c.image;
            EXPECT_EQ(chainXmp(bm.metadata), kSidecar) << c.image << " sidecar first";
            EXPECT_EQ(info.sidecarName, QString(c.sidecar));
            EXPECT_TRUE(info.info.transformFlags & kTransformSidecarMerged);
            // The info record has a metadata chain of its own to check; it must show the sidecar
            // first as well.
            EXPECT_EQ(chainXmp(info.info.metadata), kSidecar);
        } else {
            // With the switch off the embedded block is still the first XMP, although a matching
            // sidecar lies beside the image.
            EXPECT_EQ(chainXmp(bm.metadata), "own") << c.image;
            EXPECT_TRUE(info.sidecarName.isEmpty());
            EXPECT_FALSE(info.info.transformFlags & kTransformSidecarMerged);
        }
        // Both records are emptied here so that nothing from this case can satisfy the checks of
        // the next one.
        bitmapFree(&bm);
        info.reset();
    }
}

TEST_F(LoadImage, SidecarPreservedNameCheck) {
    const struct {
        const char* preserved;
        bool check;
        // A differing name rejects the sidecar only while the check is on, and PHOTO.JPG against
        // photo.jpg shows that the comparison ignores case.
        bool merged;
    } cases[] = {{"other.jpg", true, false}, {"other.jpg", false, true}, {"PHOTO.JPG", true, true}};
    for (const auto& c : cases) {
        writeImage("photo.jpg");
        writeBytes("photo.xmp", sidecarNaming(c.preserved));
        sidecarSettings().checkPreservedName = c.check;
        MetadataBlock* chain = nullptr;
        // Called directly, without a load: the result is the sidecar's name, or empty if none was
        // taken, and the chain stays null in that case. The kinds are an argument, while the name
        // check is read from the shared settings.
        const QString found = attachXmpSidecar(file("photo.jpg"), &chain, sidecarSettings().kinds);
        EXPECT_EQ(!found.isEmpty(), c.merged) << c.preserved << " " << c.check;
        EXPECT_EQ(chain != nullptr, c.merged);
        // The chain belongs to the caller, who has to free it.
        metadataFreeChain(&chain);
    }
    // An XMP file never looks for a sidecar of its own.
    writeBytes("side.xmp", kSidecar);
    // By the naming rule that pairs photo.jpg with photo.jpg.xmp this file would match side.xmp,
    // so the empty result comes from the image being XMP itself.
    writeBytes("side.xmp.xmp", kSidecar);
    MetadataBlock* chain = nullptr;
    EXPECT_TRUE(attachXmpSidecar(file("side.xmp"), &chain, sidecarSettings().kinds).isEmpty());
    EXPECT_EQ(chain, nullptr);
}

TEST_F(LoadImage, AdobeRgbByInteropIndex) {
    QDir().mkpath(appFolders().applicationFolder + "/AddOn/ICCProfiles");
    // The bytes need only be distinctive, since the test compares them to learn whether this very
    // file was attached.
    const std::vector<uint8_t> adobe = linearProfile("stand-in");
    QFile f(appFolders().applicationFolder + "/AddOn/ICCProfiles/AdobeRGB1998.icc");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(adobe.data()), qint64(adobe.size()));
    // Closing flushes the data, so the loader finds the whole profile on disk.
    f.close();

    const std::vector<uint8_t> own = linearProfile("own");
    const struct {
        // The profile is attached when the Exif block carries the R03 mark, the image has no
        // profile of its own and ICC use is on. The first case meets all three conditions and each
        // later one breaks exactly one.
        bool r03, ownProfile, useIcc, attached;
    } cases[] = {{true, false, true, true}, {false, false, true, false}, {true, true, true, false},
                 {true, false, false, false}};
    for (const auto& c : cases) {
        std::vector<MetaBlob> blobs = {{kMetaExif, exifBlock(0, 0, c.r03)}};
        if (c.ownProfile) blobs.push_back({kMetaIcc, own});
        writeImage("a.qapp", blobs);
        LoadRequest r = request();
        r.useICCProfile = c.useIcc;
        ASSERT_EQ(loadImage(file("a.qapp"), &bm, r, nullptr), kImageOk);
        const MetadataBlock* icc = metadataFindIcc(bm.metadata);
        // The null test and the size test come first, so memcmp never reads from a missing or
        // shorter block.
        const bool isAdobe = icc && size_t(icc->size) == adobe.size() &&
                             std::memcmp(icc->data, adobe.data(), adobe.size()) == 0;
        EXPECT_EQ(isAdobe, c.attached) << c.r03 << c.ownProfile << c.useIcc;
        bitmapFree(&bm);
    }
}

TEST_F(LoadImage, XybProfileBackToSrgb) {
    for (int bpp : {3, 4}) {
        // The description is what sets this profile apart from the "Plain" one below; primaries
        // and curve are the same.
        writeImage("x.qapp", {{kMetaIcc, linearProfile("XYB test profile")}}, 0, bpp, 128);
        LoadRequest r = request();
        ASSERT_EQ(loadImage(file("x.qapp"), &bm, r, &info), kImageOk);
        EXPECT_EQ(info.xybProfile, 1) << bpp;
        // The pixels are sRGB after the conversion, so the old profile has to go; if it stayed, a
        // later colour-managed step would convert them a second time.
        EXPECT_EQ(metadataFindIcc(bm.metadata), nullptr);
        // Linear 128 is about 188 in sRGB; alpha is carried over.
        const std::vector<uint8_t> p = pixelAt(&bm, 3, 1);
        // 128 / 255 is 0.502, and the sRGB curve gives 1.055 * 0.502^(1/2.4) - 0.055 = 0.737,
        // which is 188 of 255. The tolerance of 2 leaves room for rounding in the colour engine.
        EXPECT_NEAR(p[0], 188, 2);
        EXPECT_NEAR(p[1], 188, 2);
        if (bpp == 4) {
            EXPECT_EQ(p[3], 128);
        }
        bitmapFree(&bm);
        info.reset();
    }
    // Any other description leaves pixels and profile alone.
    writeImage("n.qapp", {{kMetaIcc, linearProfile("Plain")}});
    LoadRequest r = request();
    ASSERT_EQ(loadImage(file("n.qapp"), &bm, r, &info), kImageOk);
    EXPECT_EQ(info.xybProfile, 0);
    EXPECT_NE(metadataFindIcc(bm.metadata), nullptr);
    EXPECT_EQ(pixelAt(&bm, 0, 0)[0], 128);
}

TEST_F(LoadImage, OrientationOnTheLoadRoad) {
    // Exif orientation 6 asks for a quarter turn, so the 4 x 2 image has to come back 2 wide.
    writeImage("turn.qapp", {{kMetaExif, exifBlock(6)}});
    LoadRequest r = request();
    r.autoRotate = true;
    r.resetOrientation = true;
    ASSERT_EQ(loadImage(file("turn.qapp"), &bm, r, &info), kImageOk);
    EXPECT_EQ(bm.width, 2);
    EXPECT_EQ(info.info.width, 2);
    EXPECT_EQ(info.appliedOrientation, 1);
    // Starts at 0 so that the check for 1 below fails if no orientation tag is found.
    int32_t tag = 0;
    exifFindOrientation(bm.metadata, &tag);
    // Orientation 1 means upright. With the old 6 left in place, whoever reads this metadata next
    // would turn the pixels again.
    EXPECT_EQ(tag, 1);
    bitmapFree(&bm);
    info.reset();

    // The reader turned the pixels already: the tag is recorded and reset, nothing turns again.
    writeImage("done.qapp", {{kMetaExif, exifBlock(8)}}, kTransformUpright);
    ASSERT_EQ(loadImage(file("done.qapp"), &bm, r, &info), kImageOk);
    // Orientation 8 is a quarter turn too, so a second rotation would show as a width of 2.
    EXPECT_EQ(bm.width, 4);
    // The info keeps the orientation found in the file, while the tag in the bitmap's metadata is
    // reset to 1.
    EXPECT_EQ(info.info.orientation, 8);
    EXPECT_FALSE(info.info.transformFlags & kTransformUpright);
    exifFindOrientation(bm.metadata, &tag);
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(info.appliedOrientation, 16);
}

TEST_F(LoadImage, FailuresComeBackUnchanged) {
    LoadRequest r = request();
    EXPECT_EQ(loadImage(file("missing.qapp"), &bm, r, &info), kImageCannotOpen);
    EXPECT_FALSE(info.valid);
    writeBytes("junk.dat", QByteArray(64, 'q'));  // "zz" would start an MGR bitmap
    EXPECT_EQ(loadImage(file("junk.dat"), &bm, r, &info), kImageNotRecognised);
    // The builder gets 3 row bytes where 4 x 2 x 3 needs 24, and just the first 30 bytes of its
    // output are written, so the image data cannot be complete.
    writeBytes("short.qapp", QByteArray(buildQapp(4, 2, 3, 0, {}, {1, 2, 3}).c_str(), 30));
    EXPECT_NE(loadImage(file("short.qapp"), &bm, r, &info), kImageOk);
    // No failed load leaves pixels behind, so there is nothing to free between the attempts.
    EXPECT_EQ(bm.pixels, nullptr);
}

// A failed load says why: the cause its reader named with the reader's own
// words, and the system's reason for a file that could not be opened.
TEST_F(LoadImage, FailuresTellTheirCause) {
    // This file exists but holds nothing. It gives the same result as a missing file, and the
    // system error tells them apart: 0 here, ENOENT there.
    writeBytes("empty.qapp", QByteArray());
    writeBytes("junk.dat", QByteArray(64, 'q'));
    const std::string cut = buildQapp(4, 2, 3, 0, {}, {1, 2, 3});
    writeBytes("short.qapp", QByteArray(cut.data(), 30));
    const struct {
        const char* name;
        ImageResult result;
        ImageFailure cause;
        const char* words;
        int systemError;  // checked for a file that could not be opened
    } cases[] = {
        {"missing.qapp", kImageCannotOpen, kFailNone, "", ENOENT},
        {"empty.qapp", kImageCannotOpen, kFailNone, "", 0},
        {"junk.dat", kImageNotRecognised, kFailNone, "", 0},
        {"short.qapp", kImageReadError, kFailTruncated, "Test image : truncated", 0},
    };
    const LoadRequest r = request();
    for (const auto& c : cases) {
        LoadFailure failure;
        // Old text is put in first, so the cases that expect empty words prove that loadImage
        // clears what an earlier failure left.
        failure.readerText = QStringLiteral("left from before");
        EXPECT_EQ(loadImage(file(c.name), &bm, r, &info, &failure), c.result) << c.name;
        EXPECT_EQ(failure.cause, c.cause) << c.name;
        EXPECT_EQ(failure.readerText.toStdString(), c.words) << c.name;
        if (c.result == kImageCannotOpen) {
            EXPECT_EQ(failure.systemError, c.systemError) << c.name;
        }
        EXPECT_EQ(bm.pixels, nullptr) << c.name;
    }
}

TEST_F(LoadImage, SvgThroughQt) {
    // The rectangle covers the left half of the 40 x 20 picture, so x = 5 is red and x = 30 lies
    // outside it.
    writeBytes("d.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
                        "<rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" fill=\"#ff0000\"/></svg>");
    writeBytes("d.xmp", kSidecar);
    LoadRequest r = request();
    ASSERT_EQ(loadImage(file("d.svg"), &bm, r, &info), kImageOk);
    EXPECT_EQ(bm.width, 40);
    EXPECT_EQ(bm.height, 20);
    EXPECT_EQ(bm.pixelType, kPixRgba);
    EXPECT_EQ(pixelAt(&bm, 5, 5), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(&bm, 30, 5)[3], 0);  // transparent where nothing is drawn
    EXPECT_EQ(info.info.width, 40);
    EXPECT_EQ(info.sidecarName, QString("d.xmp"));
    EXPECT_EQ(chainXmp(bm.metadata), kSidecar);
    bitmapFree(&bm);

    // Thumbnails sit on a checkerboard, fitted into the box.
    ASSERT_TRUE(renderSvg(file("d.svg"), &bm, nullptr, 20, 20));
    EXPECT_EQ(bm.width, 20);
    // The 40 x 20 picture is halved to fit the 20 x 20 box, which keeps its proportions and gives
    // 20 x 10.
    EXPECT_EQ(bm.height, 10);
    bitmapFree(&bm);

    // No usable size, or one beyond the library's caps: the library gets the file.
    writeBytes("empty.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"0\"/>");
    EXPECT_EQ(loadImage(file("empty.svg"), &bm, r, nullptr), kImageNotRecognised);
    writeBytes("huge.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000000\" height=\"2000000\"/>");
    EXPECT_FALSE(renderSvg(file("huge.svg"), &bm, nullptr, 0, 0));
    EXPECT_EQ(bm.pixels, nullptr);
}

// A headerless file read in the byte order the user names: the most
// significant byte of each sample is the one kept, whichever end it sits at,
// and packed 16-bit colour words are put together that way round.
TEST_F(LoadImage, HeaderlessSamplesInTheChosenByteOrder) {
    // A 3 x 2 headerless frame loaded with the read panel's raw settings.
    auto loadFrame = [&](const QByteArray& bytes, int bits, int channelType, int byteOrder) {
        // The extension matters: for a .raw name the request takes its size from the RAW fields,
        // for a .yuv name it would take the YUV ones.
        writeBytes("frame.raw", bytes);
        ReadOptions o;
        o.RAWWidth = 3;
        o.RAWHeight = 2;
        o.RAWBpp = bits;
        o.channelType = channelType;
        o.byteOrder = byteOrder;
        LoadRequest r{o};
        // The constructor alone does not know the path. This call fills in the settings that
        // depend on it, and -1 names no format.
        o.toLoadRequest(file("frame.raw"), &r, -1, false, false);
        return loadImage(file("frame.raw"), &bm, r, nullptr);
    };
    const struct {
        int bits, channelType, byteOrder;
        const char* name;
    } cases[] = {{16, 10, 0, "grey16 LSBF"}, {16, 10, 1, "grey16 MSBF"}, {32, 10, 0, "grey32 LSBF"},
                 {32, 10, 1, "grey32 MSBF"}, {48, 0, 0, "rgb48 LSBF"},   {48, 0, 1, "rgb48 MSBF"}};
    for (const auto& c : cases) {
        // A 48-bit pixel is three samples of 2 bytes; a grey pixel is one sample of bits / 8
        // bytes, so 2 or 4.
        const int sampleBytes = c.bits == 48 ? 2 : c.bits / 8;
        const int samples = c.bits == 48 ? 3 : 1;
        // 3 x 2 pixels; sample k of the file holds the value 0x40 + k in its
        // most significant byte and 0x07 in every other byte.
        QByteArray bytes;
        for (int k = 0; k < 6 * samples; ++k) {
            QByteArray sample(sampleBytes, '\x07');
            // With the most significant byte first the marker goes to index 0, otherwise to the
            // end. For 32-bit grey and k = 3 that is 43 07 07 07 or 07 07 07 43, so a reader that
            // keeps the wrong byte returns 7.
            sample[c.byteOrder == 1 ? 0 : sampleBytes - 1] = char(0x40 + k);
            bytes += sample;
        }
        ASSERT_EQ(loadFrame(bytes, c.bits, c.channelType, c.byteOrder), kImageOk) << c.name;
        ASSERT_EQ(bm.width, 3) << c.name;
        // Looks at the second row, which also proves that the first row was stepped over
        // correctly. For rgb48, x = 1 and s = 2 the sample index is (3 + 1) * 3 + 2 = 14, so the
        // value is 0x4E.
        for (int x = 0; x < 3; ++x)
            for (int s = 0; s < samples; ++s)
                EXPECT_EQ(pixelAt(&bm, x, 1)[size_t(s)], 0x40 + (3 + x) * samples + s) << c.name << " x " << x;
        bitmapFree(&bm);
    }

    // 5:6:5 and 5:5:5 words: red, green, blue, white, black and magenta,
    // whose fields come out wrong when the two bytes are taken the other way.
    const struct {
        int channelType, byteOrder;
        uint16_t words[6];
        const char* name;
    } packed[] = {{8, 0, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0xF81F}, "565 LSBF"},
                  {8, 1, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0xF81F}, "565 MSBF"},
                  {7, 0, {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0000, 0x7C1F}, "555 LSBF"},
                  {7, 1, {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0000, 0x7C1F}, "555 MSBF"}};
    // Full fields must widen to 255: a 5-bit 31 that was merely shifted left would give 248.
    const std::vector<uint8_t> colours[6] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {255, 0, 255}};
    for (const auto& c : packed) {
        QByteArray bytes;
        for (uint16_t w : c.words) {
            // Red in 5:6:5 is 0xF800, stored as 00 F8 with the low byte first. Read the other way
            // it becomes 0x00F8, with red 0, green 7 and blue 24.
            const char high = char(w >> 8), low = char(w & 0xFF);
            // The first byte is wrapped in a QByteArray so that + appends; adding two chars would
            // give an integer sum.
            bytes += c.byteOrder == 1 ? QByteArray(1, high) + low : QByteArray(1, low) + high;
        }
        ASSERT_EQ(loadFrame(bytes, 16, c.channelType, c.byteOrder), kImageOk) << c.name;
        ASSERT_EQ(bm.width, 3) << c.name;
        for (int i = 0; i < 6; ++i) {
            // Pixels run row by row, so i = 4 is x = 1, y = 1, the black one.
            const std::vector<uint8_t> got = pixelAt(&bm, i % 3, i / 3);
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 3), colours[i]) << c.name << " pixel " << i;
        }
        bitmapFree(&bm);
    }
}

}  // namespace
