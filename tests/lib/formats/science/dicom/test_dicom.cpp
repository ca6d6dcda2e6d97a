// DICOM and lossless JPEG: files from pydicom and dcmtk (RLE, lossless JPEG
// of every predictor, point transform, baseline), a restart-interval encoder
// of our own, pydicom's pixel_array mapped by the reader's rules, refused
// syntaxes and a damaged-file corpus.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/stream.h"
#include "lib/formats/science/science.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// Compares the DICOM reader with cases that make_dicom.py writes once, before the first test, into
// a private folder. Many .dcm files have a .expect or .lossy companion, which readExpected() loads
// into this struct and samplesOf() matches in layout. Tests find cases by suffix with cases() or
// by name with at(), and load them with loadDicom(). The folder and its success flag are static
// and shared by the tests; SetUp() skips them when the script did not succeed. Other tests cut or
// damage good files in memory before loading them.
struct Expected {
    int32_t width = 0, height = 0, channels = 0;
    Bytes samples;
};

// The file holds three 32-bit integers in the machine's byte order, then one byte per sample. A
// length that disagrees with them is refused: 13 x 7 pixels of 3 channels need 12 + 273 bytes.
bool readExpected(const std::string& path, Expected* e) {
    const Bytes b = fmtest::readFile(path);
    if (b.size() < 12) return false;
    std::memcpy(&e->width, b.data(), 4);
    std::memcpy(&e->height, b.data() + 4, 4);
    std::memcpy(&e->channels, b.data() + 8, 4);
    e->samples.assign(b.begin() + 12, b.end());
    return e->samples.size() == size_t(e->width) * e->height * e->channels;
}

class Dicom : public fmtest::FormatFileTest {
protected:
    static std::string folder_;
    static bool made_;

    // The cases are made once per test program, in a private folder.
    static void SetUpTestSuite() {
        made_ = false;
        if (access("/usr/bin/python3", X_OK) != 0) return;
        const std::string script = std::string(BRIMSEL_SOURCE_DIR) + "/tests/lib/formats/science/dicom/make_dicom.py";
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/brimsel-dicom-XXXXXX";
        // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer.
        if (!mkdtemp(pattern.data())) return;
        // Set before the script runs, so the folder is removed at the end even when the script
        // fails.
        folder_ = pattern;
        made_ = oracle::run({"/usr/bin/python3", script, folder_}, folder_ + "/log.txt", true);
    }
    static void TearDownTestSuite() {
        if (!folder_.empty()) oracle::run({"rm", "-rf", folder_});
    }
    void SetUp() override {
        fmtest::FormatFileTest::SetUp();
        if (!made_) GTEST_SKIP() << "python3-pydicom and python3-numpy are needed to make the DICOM cases";
    }
    std::string at(const std::string& name) { return folder_ + "/" + name; }
    void loadDicom(fmtest::Loaded* out, const std::string& p, int32_t page = 0, uint32_t flags = 0) {
        fmtest::load(out, p, page, flags, formatIndexByName("dicom"));
    }
    // Gives base names in readdir's order, which is not sorted. The last dot splits the name, so
    // "rst8.dcm" gives "rst8" for "dcm". A folder that cannot be opened gives an empty list.
    std::vector<std::string> cases(const char* suffix) {
        std::vector<std::string> names;
        DIR* d = opendir(folder_.c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            const std::string n = e->d_name;
            const size_t dot = n.rfind('.');
            if (dot != std::string::npos && n.substr(dot + 1) == suffix) names.push_back(n.substr(0, dot));
        }
        if (d) closedir(d);
        return names;
    }
};
std::string Dicom::folder_;
bool Dicom::made_ = false;

// Grey, palette or RGB bitmap samples as the expectation stores them.
Bytes samplesOf(const BitmapRecord& bm, int channels) {
    const oracle::Image rgb = fmtest::rgbOf(bm);
    if (channels == 3) return rgb.data;
    Bytes grey;
    for (size_t i = 0; i < rgb.data.size(); i += 3) grey.push_back(rgb.data[i]);
    return grey;
}

TEST_F(Dicom, DecodesAsPixelArrayMapped) {
    const std::vector<std::string> names = cases("expect");
    // Without a floor on the count, an empty folder would let the loop pass with nothing checked.
    EXPECT_GT(names.size(), 20u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Expected e;
        ASSERT_TRUE(readExpected(at(name + ".expect"), &e));
        fmtest::Loaded l;
        // Pages count from 0, so page 2 is the last of the three in "frames", the one its
        // expectation describes.
        loadDicom(&l, at(name + ".dcm"), name == "frames" ? 2 : 0);
        ASSERT_EQ(l.result, kImageOk);
        ASSERT_EQ(l.bm.width, e.width);
        ASSERT_EQ(l.bm.height, e.height);
        EXPECT_EQ(samplesOf(l.bm, e.channels), e.samples);
        EXPECT_STREQ(l.info.formatText, "DICOM");
    }
    for (const std::string& name : cases("lossy")) {
        SCOPED_TRACE(name);
        Expected e;
        ASSERT_TRUE(readExpected(at(name + ".lossy"), &e));
        fmtest::Loaded l;
        loadDicom(&l, at(name + ".dcm"));
        ASSERT_EQ(l.result, kImageOk);
        const Bytes got = samplesOf(l.bm, e.channels);
        ASSERT_EQ(got.size(), e.samples.size());
        // Lossy decoders may round differently, so a sample may be off by up to 3 levels. The
        // sizes are asserted first because the loop indexes both arrays.
        for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], e.samples[i], 3) << i;
    }
}

TEST_F(Dicom, PagesAndInformation) {
    Expected last;
    ASSERT_TRUE(readExpected(at("frames.expect"), &last));
    fmtest::Loaded past;
    // Page 7 is past the end of a three-page file: the load is expected to succeed with the last
    // page.
    loadDicom(&past, at("frames.dcm"), 7, kLoadInfoTexts);
    ASSERT_EQ(past.result, kImageOk);
    EXPECT_EQ(past.info.imageCount, 3);
    EXPECT_EQ(samplesOf(past.bm, 1), last.samples);
    bool name = false, modality = false;
    for (int i = 0; i < past.info.infoCount; ++i) {
        name = name || std::string(past.info.info[i]) == "Patient Name: Test^Patient";
        modality = modality || std::string(past.info.info[i]) == "Modality: OT";
    }
    EXPECT_TRUE(name);
    EXPECT_TRUE(modality);
    fmtest::Loaded first;
    loadDicom(&first, at("frames.dcm"), 0);
    ASSERT_EQ(first.result, kImageOk);
    // If the first and last frames were alike, the match above would not show which page was read.
    EXPECT_NE(samplesOf(first.bm, 1), last.samples);
}

TEST_F(Dicom, RefusedSyntaxes) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case refused[] = {{"bigendian", "DICOM : No support for big endian !"},
                            {"jpeg2000", "JPEG 2000 compression not supported"}};
    for (const Case& c : refused) {
        fmtest::Loaded l;
        loadDicom(&l, at(std::string(c.name) + ".dcm"));
        EXPECT_EQ(l.result, kImageTryNext) << c.name;
        EXPECT_STREQ(l.info.message, c.message);
    }
    // Bits stored beyond 16: recognised, not decodable.
    Bytes b = fmtest::readFile(at("mono8.dcm"));
    // Group 0028, element 0101, both little-endian. The value's low byte is 8 past the start of
    // the tag, and the loop's bound keeps that index inside the file.
    const uint8_t tag[4] = {0x28, 0x00, 0x01, 0x01};
    for (size_t i = 0; i + 10 < b.size(); ++i)
        if (std::memcmp(&b[i], tag, 4) == 0) {
            // implicit VR: tag, 4-byte length, 2-byte value
            b[i + 8] = 17;
            break;
        }
    fmtest::Loaded l;
    loadDicom(&l, file("bits.dcm", b));
    EXPECT_EQ(l.result, kImageTryNext);
    fmtest::Loaded none;
    // 300 bytes have room for the 128-byte preamble and the "DICM" mark, so the refusal rests on
    // the content, not on the length.
    loadDicom(&none, file("none.dcm", Bytes(300, 0)));
    EXPECT_EQ(none.result, kImageNotRecognised);
}

// A cut frame of planes one after another: only the rows the last plane
// reached are whole pixels.
TEST_F(Dicom, CutPlanarFramesKeepTheRowsOfEveryPlane) {
    const std::string name = "sweep_8_rgb_p1_u_expl_13x7";
    Expected e;
    ASSERT_TRUE(readExpected(at(name + ".expect"), &e));
    const Bytes whole = fmtest::readFile(at(name + ".dcm"));
    // Three planes of 91 bytes make 273, an odd number, so one padding byte follows; 274 bytes
    // back from the end is the first sample.
    const size_t plane = 13 * 7, data = whole.size() - (3 * plane + 1);  // the pixel data end the file
    struct Cut {
        size_t keep;
        int rows;
    };
    // The first cut ends 5 bytes into the fourth row of the third plane, so 3 rows have all their
    // channels. The second ends inside the second plane, so no row has its third channel.
    for (const Cut& c : {Cut{data + 2 * plane + 3 * 13 + 5, 3}, Cut{data + plane + 20, 0}}) {
        SCOPED_TRACE(c.rows);
        fmtest::Loaded l;
        loadDicom(&l, file("cut.dcm", Bytes(whole.begin(), whole.begin() + long(c.keep))), 0, kLoadKeepIncomplete);
        EXPECT_EQ(l.result, kImageReadError);
        EXPECT_STREQ(l.info.message, "Dicom : truncated");
        if (c.rows == 0) continue;
        ASSERT_EQ(l.bm.height, 7);
        const Bytes got = samplesOf(l.bm, 3);
        const size_t rowBytes = 13 * 3;
        EXPECT_EQ(Bytes(got.begin(), got.begin() + long(c.rows * rowBytes)),
                  Bytes(e.samples.begin(), e.samples.begin() + long(c.rows * rowBytes)));
    }
}

// The decoder alone: sizes that differ from the caller's and a buffer too small are refused.
TEST_F(Dicom, LosslessDecoderChecksItsCaller) {
    Bytes b = fmtest::readFile(at("rst8.dcm"));
    // The JPEG stream is found inside the DICOM file by its start marker, FF D8. What follows the
    // stream stays attached to it.
    size_t soi = 0;
    while (soi + 1 < b.size() && !(b[soi] == 0xFF && b[soi + 1] == 0xD8)) ++soi;
    ASSERT_LT(soi + 1, b.size());
    const std::string jpeg = file("f.jpg", Bytes(b.begin() + long(soi), b.end()));
    struct Call {
        int32_t width, height;
        int64_t samples;
        ImageResult result;
    };
    // The frame is 12 x 6, which is 72 samples. A width of 13 disagrees with the stream, and 71
    // samples are one too few.
    const Call calls[] = {{12, 6, 72, kImageOk}, {13, 6, 78, kImageNotRecognised}, {12, 6, 71, kImageNotRecognised}};
    for (const Call& c : calls) {
        // The buffer is larger than the count handed to the decoder, and its 0xAB filling shows a
        // write beyond that count: with 72 one-byte samples, byte 72 must keep its value.
        std::vector<uint8_t> out(size_t(c.samples) * 2 + 64, 0xAB);
        StreamSource src;
        streamSourceInit(&src, jpeg.c_str());
        FileStream* s = streamOpen(&src, kStreamReadBinary);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(losslessJpegDecode(s, c.width, c.height, out.data(), c.samples, nullptr, nullptr), c.result);
        streamClose(s);
        EXPECT_EQ(out[size_t(c.samples)], c.result == kImageOk ? 0xAB : 0xAB) << "no write past the buffer";
    }
    // Coded data cut short are incomplete, not zero bits.
    const Bytes whole(b.begin() + long(soi), b.end());
    // (The frame is followed by the 8-byte sequence delimiter.)
    for (size_t cut : {size_t(12), size_t(20)}) {
        // Of the bytes cut, 8 belong to the delimiter, so the frame itself loses 4 or 12.
        ASSERT_GT(whole.size(), cut + 40);
        const std::string shortJpeg = file("cut.jpg", Bytes(whole.begin(), whole.end() - long(cut)));
        std::vector<uint8_t> out(72 * 2 + 64, 0);
        StreamSource src;
        streamSourceInit(&src, shortJpeg.c_str());
        FileStream* s = streamOpen(&src, kStreamReadBinary);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(losslessJpegDecode(s, 12, 6, out.data(), 72, nullptr, nullptr), kImageReadError) << cut;
        streamClose(s);
    }
}

TEST_F(Dicom, DamagedFilesFailCleanly) {
    // No result is asserted, since a damaged copy may still load: the test passes when the loads
    // return without a crash. The seed moves on with each case used, so the cases are not damaged
    // from the same one.
    uint32_t seed = 11;
    for (const char* name : {"mono16", "rgb8", "palette", "icon", "frames", "rst16", "rle_rgb8", "rle_mono16",
                             "ljpeg_rgb8_sv5", "ljpeg_mono16_sv6", "baseline_mono8"}) {
        const Bytes good = fmtest::readFile(at(std::string(name) + ".dcm"));
        if (good.empty()) continue;
        for (const Bytes& bad : fmtest::damagedCopies(good, seed++, 30, 10)) {
            fmtest::Loaded l;
            loadDicom(&l, file("bad.dcm", bad), 1, kLoadKeepIncomplete | kLoadInfoTexts);
        }
    }
}

}  // namespace
