// Camera raw through LibRaw and the classic pipeline, on small DNG files
// built with tifffile and developed by dcraw and LibRaw's dcraw_emu.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/stream.h"
#include "lib/external/camraw.h"
#include "tests/lib/external/dng_fixture.h"
#include "tests/lib/formats/format_oracle.h"

namespace {

using fmtest::Bytes;

// A baseline JPEG of the size without the JFIF segment, so it starts FF D8 FF DB.
Bytes bareJpeg(int w, int h, const char* extra = nullptr) {
    // Goes through a temporary file and returns empty bytes when convert fails, so callers assert
    // on the result before using it.
    const std::string path = oracle::tempPath("preview.jpg");
    std::vector<std::string> args = {"convert", "-size", std::to_string(w) + "x" + std::to_string(h),
                                     "gradient:red-blue"};
    if (extra) args.push_back(extra);
    args.insert(args.end(), {"-strip", "-quality", "90", path});
    if (!oracle::run(args)) return Bytes();
    Bytes j = fmtest::readFile(path);
    std::remove(path.c_str());
    // The segment length is big-endian and counts its own two bytes but not the marker. A usual
    // JFIF segment of length 16 thus loses 2 + 16 = 18 bytes. The loop repeats because several
    // APPn segments may follow one another.
    while (j.size() > 4 && j[2] == 0xFF && j[3] >= 0xE0 && j[3] <= 0xEF) {  // drop APPn segments
        const size_t len = size_t(j[4]) << 8 | j[5];
        j.erase(j.begin() + 2, j.begin() + 2 + 2 + long(len));
    }
    return j;
}

// Makes DNG files on demand and loads them through either raw path with the same settings, so
// differences between two loads come from the path or from what the test changed. A test that
// creates a file must list it in made.
class CameraRaw : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fmtest::libraryUp(); }
    void SetUp() override {
        if (!dngfix::haveDngTools()) GTEST_SKIP() << "python3-tifffile (with numpy) is not installed";
    }
    void TearDown() override {
        // Runs after a failed assertion too, so files are removed even when a test stops early.
        // Paths that were never written do no harm; the result of remove is ignored.
        for (const std::string& p : made) std::remove(p.c_str());
    }
    // A failed write is recorded here but the path is still returned, so the failures that follow
    // in the test are consequences of this one.
    std::string dng(const std::string& name, int orientation = 1) {
        const std::string path = oracle::tempPath(name);
        made.push_back(path);
        EXPECT_TRUE(dngfix::makeDng(path, orientation));
        return path;
    }
    // Extra flags are added to the defaults, not put in their place. useLibraryRaw selects between
    // LibRaw and the classic pipeline; the remaining raw settings are the same for both, with
    // camera white balance on to match the -w given to the reference tools.
    ImageResult load(fmtest::Loaded* out, const std::string& path, bool libraw, uint32_t flags = 0,
                     int preview = 0) {
        LoadParams p;
        loadParamsInit(&p);
        p.flags |= flags;
        p.rawFullSize = 1;
        p.rawCameraBalance = 1;
        p.rawAutoBrightness = 1;
        p.rawColorMatrix = 1;
        p.rawFloat2 = 1.0f;  // brightness as the classic tools default it
        p.embeddedPreview = uint8_t(preview);
        p.useLibraryRaw = libraw ? 1 : 0;
        p.formatIndex = int16_t(formatIndexByName("dng"));
        out->result = imageLoad(path.c_str(), &out->bm, &p, &out->info);
        return out->result;
    }
    std::vector<std::string> made;
};

// Share of samples further apart than tolerance, in percent, after scaling
// each channel of b by the ratio of the channel sums.
double offShareScaled(const oracle::Image& a, const oracle::Image& b, int tolerance) {
    // Images of different size, or an empty one, count as wholly different, so a failed decode
    // cannot pass as a match.
    if (a.data.size() != b.data.size() || a.data.empty()) return 100.0;
    double sa[3] = {0, 0, 0}, sb[3] = {0, 0, 0};
    // Samples are interleaved RGB, so i % 3 is the channel.
    for (size_t i = 0; i < a.data.size(); ++i) sa[i % 3] += a.data[i], sb[i % 3] += b.data[i];
    size_t off = 0;
    for (size_t i = 0; i < a.data.size(); ++i) {
        // A channel that is all zero in b keeps a gain of 1 instead of dividing by zero.
        const double k = sb[i % 3] > 0 ? sa[i % 3] / sb[i % 3] : 1.0;
        // The gain may even out a small difference in scale but not hide a wrong channel: sums of
        // 90 and 100 give 0.9 and go on, 70 and 100 give 0.7 and return 100 percent.
        if (k < 0.75 || k > 1.33) return 100.0;
        // The scaled sample is capped as an 8-bit one would be: 250 at a gain of 1.1 is compared
        // as 255, not 275. The comparison adds 1 for each sample beyond the tolerance.
        off += std::fabs(a.data[i] - std::min(255.0, b.data[i] * k)) > tolerance;
    }
    return 100.0 * double(off) / double(a.data.size());
}

TEST_F(CameraRaw, BothPathsMatchTheClassicDevelopers) {
    if (!oracle::toolExists("dcraw") || !oracle::toolExists("dcraw_emu")) GTEST_SKIP() << "dcraw or libraw-bin missing";
    // Orientation 6 is a quarter turn, so the 64 x 48 sensor must come out as 48 x 64, the size
    // the reference tools deliver as well.
    for (int orientation : {1, 6}) {
        SCOPED_TRACE(orientation);
        const std::string path = dng("dev" + std::to_string(orientation) + ".dng", orientation);
        oracle::Image classic;
        ASSERT_TRUE(fmtest::toolRgb({"dcraw", "-c", "-w", path}, &classic));
        fmtest::Loaded builtin;
        ASSERT_EQ(load(&builtin, path, false), kImageOk);
        const oracle::Image ours = fmtest::rgbOf(builtin.bm);
        ASSERT_EQ(ours.width, classic.width);
        ASSERT_EQ(ours.height, classic.height);
        // dcraw scales DNG data a little differently from LibRaw: equal up to one gain a channel.
        EXPECT_LT(offShareScaled(ours, classic, 16), 2.0);
        EXPECT_EQ(builtin.info.transformFlags & 0x7, 0u) << "a developed raw is delivered upright";

        ASSERT_TRUE(oracle::run({"dcraw_emu", "-w", path}));
        // dcraw_emu writes its result beside the input, under the input's name with .ppm added, so
        // that file has to be listed for removal too.
        made.push_back(path + ".ppm");
        oracle::Image emu;
        ASSERT_TRUE(oracle::readPnm(path + ".ppm", &emu));
        fmtest::Loaded viaLibRaw;
        ASSERT_EQ(load(&viaLibRaw, path, true), kImageOk);
        const oracle::Image got = fmtest::rgbOf(viaLibRaw.bm);
        // No scaling here: the same library developed both pictures, so samples may differ by 1 at
        // most.
        EXPECT_TRUE(fmtest::nearRgb(got, emu, 1));
        // The built-in path's own output stage gives LibRaw's developer's result.
        EXPECT_TRUE(fmtest::nearRgb(ours, emu, 1));
    }
}

TEST_F(CameraRaw, ReducedLoadDeliversTheEmbeddedPreviewUnrotated) {
    const Bytes jpeg = bareJpeg(32, 24);
    ASSERT_FALSE(jpeg.empty());
    const std::string path = dng("preview.dng", 6);
    Bytes file = fmtest::readFile(path);
    // Offsets in a TIFF-based file count from its start, so bytes added at the end leave the DNG
    // readable and just give the preview search something to find.
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    fmtest::writeFile(path, file);

    fmtest::Loaded quick;
    ASSERT_EQ(load(&quick, path, false, kLoadQuickThumbnail, 1), kImageOk);
    // 32 x 24 is the preview as stored. Had it been turned for orientation 6 it would be 24 x 32,
    // so the size shows that turning is left to the caller, who learns of it from the flags.
    EXPECT_EQ(quick.bm.width, 32);
    EXPECT_EQ(quick.bm.height, 24);
    EXPECT_EQ(quick.info.transformFlags & 0x5, 0x5u);  // preview, turn by 90 degrees

    // Without the preview mode the raw is developed at half size.
    fmtest::Loaded half;
    // Same file and same reduced-load flag, but no preview mode: 64 x 48 halves to 32 x 24 and is
    // delivered upright as 24 x 32. The swapped sides tell this result from the preview.
    ASSERT_EQ(load(&half, path, false, kLoadQuickThumbnail, 0), kImageOk);
    EXPECT_EQ(half.bm.width, 24);
    EXPECT_EQ(half.bm.height, 32);
    EXPECT_EQ(half.info.transformFlags & 0x1, 0u);
}

TEST_F(CameraRaw, SizeOnlyLoadReportsWithoutDecoding) {
    const std::string path = dng("info.dng", 6);
    // Sizes are reported as the upright picture has them, 48 x 64 for orientation 6. The flag
    // 0x40000000 asks for the reduced size, 24 x 32.
    for (uint32_t which : {0u, 0x40000000u}) {
        ImageInfoRecord info;
        ASSERT_EQ(imageGetInfo(path.c_str(), formatIndexByName("dng"), which, &info), kImageOk);
        EXPECT_EQ(info.width, which ? 48 / 2 : 48);
        EXPECT_EQ(info.height, which ? 64 / 2 : 64);
        infoFree(&info);
    }
}

// exiftool's listing of a file by group, numbers as numbers; warnings show
// as "[ExifTool] Warning" lines.
std::string exiftoolListing(const std::string& path, bool validate = false) {
    const std::string out = oracle::tempPath("exiftool.txt");
    std::vector<std::string> args = {"exiftool", "-a", "-G1", "-n", "-s", path};
    // The options go in right after the program name, ahead of the path.
    if (validate) args.insert(args.begin() + 1, {"-validate", "-warning"});
    // The exit status is not looked at; callers judge the text, and a run that yields nothing
    // fails their searches for expected tags.
    oracle::run(args, out, true);
    const std::string listing = fmtest::readText(out);
    std::remove(out.c_str());
    return listing;
}

TEST_F(CameraRaw, CameraTagsComeThroughBothPaths) {
    if (!oracle::toolExists("exiftool")) GTEST_SKIP() << "exiftool missing";
    const std::string path = dng("tags.dng", 6);
    ASSERT_TRUE(oracle::run({"exiftool", "-q", "-overwrite_original", "-ISO=400", "-ExposureTime=1/125",
                             "-Artist=Ann Example", "-DateTimeOriginal=2024:05:06 07:08:09",
                             "-ModifyDate=2024:05:06 07:08:09", "-GPSLatitude=48.5", "-GPSLatitudeRef=N",
                             "-XMP-dc:Title=Raw title", "-IPTC:Keywords=brimsel",
                             // An IFD0 tag that LibRaw hands over after the Exif directory's higher ones
                             "-XPTitle=late", path}));
    for (bool libraw : {true, false}) {
        SCOPED_TRACE(libraw ? "LibRaw" : "classic");
        fmtest::Loaded out;
        ASSERT_EQ(load(&out, path, libraw, kLoadMetadata), kImageOk);
        const MetadataBlock* exif = metadataFind(out.bm.metadata, kMetaExif);
        ASSERT_NE(exif, nullptr);
        // 14 bytes are the six-byte prefix and the 8-byte TIFF header, so a block that passes has
        // something beyond them.
        ASSERT_GT(exif->size, 14);
        ASSERT_EQ(std::memcmp(exif->data, "Exif\0\0", 6), 0);
        const std::string block = oracle::tempPath(libraw ? "libraw.exif" : "classic.exif");
        made.push_back(block);
        // Without the prefix the block is a plain TIFF structure, which exiftool can read as a
        // file of its own.
        fmtest::writeFile(block, Bytes(exif->data + 6, exif->data + exif->size));
        const std::string listing = exiftoolListing(block);
        SCOPED_TRACE(listing);
        // The searches include exiftool's column padding, so they depend on its listing layout.
        // Numbers are printed unformatted, which is why 1/125 appears as 0.008.
        EXPECT_NE(listing.find("[ExifIFD]       ISO                             : 400"), std::string::npos);
        EXPECT_NE(listing.find("ExposureTime                    : 0.008"), std::string::npos);
        EXPECT_NE(listing.find("[IFD0]          Artist                          : Ann Example"), std::string::npos);
        EXPECT_NE(listing.find("[IFD0]          Make                            : Brimsel"), std::string::npos);
        EXPECT_EQ(listing.find("Warning"), std::string::npos);
        // Entries of a TIFF directory must ascend by tag number. The second listing validates
        // this, because a block can show all the right values and still have its entries in the
        // wrong order.
        const std::string checked = exiftoolListing(block, true);
        EXPECT_EQ(checked.find("out of order"), std::string::npos) << checked;
        EXPECT_EQ(checked.find("out of sequence"), std::string::npos) << checked;
        const MetadataBlock* xmp = metadataFind(out.bm.metadata, kMetaXmp);
        const MetadataBlock* iptc = metadataFind(out.bm.metadata, kMetaIptc);
        if (libraw) {
            // The pixels are upright, so the rebuilt block says so.
            EXPECT_NE(listing.find("[IFD0]          Orientation                     : 1"), std::string::npos);
            EXPECT_NE(listing.find("[GPS]           GPSLatitude                     : 48.5"), std::string::npos);
            ASSERT_NE(xmp, nullptr);
            EXPECT_NE(std::string(reinterpret_cast<const char*>(xmp->data), size_t(xmp->size)).find("Raw title"),
                      std::string::npos);
            // The search resumes behind the first XMP block, so a second packet further down the
            // list would be found.
            EXPECT_EQ(xmp->next ? metadataFind(xmp->next, kMetaXmp) : nullptr, nullptr) << "one XMP packet";
            ASSERT_NE(iptc, nullptr);
            ASSERT_GT(iptc->size, 26);
            // The record is wrapped as a Photoshop resource: 14 bytes of signature with its zero,
            // "8BIM", the id 0x0404 and an empty name in two bytes, 22 in all. A big-endian size
            // follows at 22 and the record itself at 26.
            EXPECT_EQ(std::memcmp(iptc->data, "Photoshop 3.0\0" "8BIM\x04\x04\0\0", 22), 0);
            const uint32_t n = uint32_t(iptc->data[22]) << 24 | uint32_t(iptc->data[23]) << 16 |
                               uint32_t(iptc->data[24]) << 8 | iptc->data[25];
            // At least, not exactly: a record of odd length may be followed by a pad byte that n
            // does not count.
            EXPECT_GE(uint32_t(iptc->size), n + 26);
            EXPECT_NE(std::string(reinterpret_cast<const char*>(iptc->data), size_t(iptc->size)).find("brimsel"),
                      std::string::npos);
        } else {
            // The classic path reports the camera tags only.
            EXPECT_EQ(listing.find("GPSLatitude"), std::string::npos);
            EXPECT_EQ(listing.find("Orientation"), std::string::npos);
            EXPECT_EQ(xmp, nullptr);
            EXPECT_EQ(iptc, nullptr);
        }
    }
}

TEST_F(CameraRaw, LargeIptcRecordIsWrappedWithItsSize) {
    const std::string path = oracle::tempPath("iptc.dng");
    made.push_back(path);
    // 70000 is above 65535, so a size cut to 16 bits would show. It is also even, so the expected
    // total of 70000 + 26 has no pad byte.
    ASSERT_TRUE(dngfix::makeDng(path, 1, 70000));
    fmtest::Loaded out;
    ASSERT_EQ(load(&out, path, true, kLoadMetadata), kImageOk);
    const MetadataBlock* iptc = metadataFind(out.bm.metadata, kMetaIptc);
    ASSERT_NE(iptc, nullptr);
    ASSERT_EQ(iptc->size, 70000 + 26);
    // 70000 = 65536 + 4464, that is 0x00011170, high byte first.
    const uint8_t size[4] = {0x00, 0x01, 0x11, 0x70};
    EXPECT_EQ(std::memcmp(iptc->data + 22, size, 4), 0);
    // The fixture fills the record with i % 251, so byte 300 is 49. A record shifted by a byte
    // would give a neighbouring value.
    EXPECT_EQ(iptc->data[26 + 300], 300 % 251);
}

// Works on JPEG data alone and stays outside the fixture, so it runs without the Python tools that
// the DNG tests need.
TEST(CameraRawJpeg, InMemoryDecodeAndScan) {
    const Bytes colour = bareJpeg(40, 20), later = bareJpeg(38, 30), big = bareJpeg(400, 300);
    ASSERT_FALSE(colour.empty());
    int w = 0, h = 0, c = 0;
    uint8_t* px = rawDecodeJpegInMemory(colour.data(), colour.size(), &w, &h, &c);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(c, 3);
    // The decoder's buffer belongs to the caller and is released with free.
    std::free(px);
    // Cut data decodes with the missing rows filled; empty data does not.
    px = rawDecodeJpegInMemory(big.data(), big.size() * 3 / 4, &w, &h, &c);
    EXPECT_NE(px, nullptr);
    std::free(px);
    EXPECT_EQ(rawDecodeJpegInMemory(colour.data(), 0, &w, &h, &c), nullptr);
    EXPECT_EQ(rawDecodeJpegInMemory(reinterpret_cast<const uint8_t*>("garbage"), 7, &w, &h, &c), nullptr);

    // The scan keeps an earlier preview unless both sides grow.
    Bytes file(100, 0);
    const size_t first = file.size();
    // Behind 100 zero bytes come a 40 x 20 and then a 38 x 30 picture. The second is taller but
    // narrower, so it does not replace the first under the plain rule; the two flags are what move
    // the answer to it.
    file.insert(file.end(), colour.begin(), colour.end());
    const size_t second = file.size();
    file.insert(file.end(), later.begin(), later.end());
    const std::string path = oracle::tempPath("scan.bin");
    fmtest::writeFile(path, file);
    StreamSource source;
    streamSourceInit(&source, path.c_str());
    FileStream* s = streamOpen(&source, kStreamReadBinary);
    ASSERT_NE(s, nullptr);
    // The three searches share one stream, so every call has to give its offset from the start of
    // the file wherever the one before it stopped.
    EXPECT_EQ(rawFindEmbeddedJpeg(s, false, false), int64_t(first));
    EXPECT_EQ(rawFindEmbeddedJpeg(s, false, true), int64_t(second));  // a target size takes the last
    EXPECT_EQ(rawFindEmbeddedJpeg(s, true, false), int64_t(second));  // DNG: the second stream
    streamClose(s);
    std::remove(path.c_str());
}

// A raw file whose sensor data end early fails as truncated: no other reader
// takes the file in its place, and the reason is words, not a tag listing.
TEST_F(CameraRaw, CutSensorDataIsTruncated) {
    const Bytes good = fmtest::readFile(dng("whole.dng"));
    const std::string path = oracle::tempPath("cut.dng");
    made.push_back(path);
    fmtest::writeFile(path, Bytes(good.begin(), good.begin() + long(good.size() / 2)));
    std::string said;
    // The sink appends, so the comparison with said at the end also fails if a second message
    // arrives or the same one is sent twice.
    librarySetMessageSink([](const char* text, void* user) { *static_cast<std::string*>(user) += text; }, &said);
    fmtest::Loaded out;
    load(&out, path, true);
    // The sink points to a local string, so it is taken away before anything is checked and before
    // said goes out of scope.
    librarySetMessageSink(nullptr, nullptr);
    EXPECT_EQ(kImageCorrupt, out.result);
    EXPECT_STREQ("RAW : truncated", out.info.message);
    EXPECT_EQ("RAW : truncated", said);
}

TEST_F(CameraRaw, DamagedFilesFailCleanly) {
    const Bytes good = fmtest::readFile(dng("good.dng"));
    int i = 0;
    // A damaged copy may load or fail, as some changes leave the file readable. What is asked is
    // that both paths return, and that a load reported as good has a picture with a width.
    for (const Bytes& copy : fmtest::damagedCopies(good, 104, 12, 4)) {
        const std::string path = oracle::tempPath("bad" + std::to_string(i++) + ".dng");
        made.push_back(path);
        fmtest::writeFile(path, copy);
        for (bool libraw : {false, true}) {
            fmtest::Loaded out;
            load(&out, path, libraw);
            if (out.result == kImageOk) {
                EXPECT_GT(out.bm.width, 0);
            }
        }
    }
}

}  // namespace
