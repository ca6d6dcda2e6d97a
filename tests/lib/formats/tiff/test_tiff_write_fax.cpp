// The CCITT fax encoder's bit streams, fax pages checked by libtiff's tools,
// and the writer's failure paths: the 32-bit size limit, failed writes and
// a failed page in a multi-page file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "lib/quarnelix/quarnelix.h"
#include "lib/core/format_table.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/tiff/tiff_encoders.h"
#include "lib/formats/tiff/tiff_write.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

std::string bitsOf(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += char('0' + ((b >> i) & 1));
    return s;
}

class CcittEncoder : public testing::Test {
protected:
    // Codes rows (1 = black) as one strip and returns the coded bits.
    std::string encode(int width, const std::vector<uint8_t>& rows, int compression, int options = 0) {
        const std::string path = dir_.file("strip.bin");
        StreamSource src;
        streamSourceInit(&src, path.c_str());
        FileStream* s = streamOpen(&src, kStreamWriteBinary);
        EXPECT_NE(nullptr, s);
        if (!s) return std::string();
        CcittEncoderState st;
        std::memset(&st, 0, sizeof st);
        st.bytesPerRow = (width + 7) / 8;
        st.rowWidth = width;
        st.options = options;
        st.compression = uint16_t(compression);
        EXPECT_EQ(0, ccittEncoderInit(s, &st));
        ccittBeginStrip(&st);
        EXPECT_EQ(0, ccittEncodeRows(rows.data(), int64_t(rows.size()), &st));
        ccittEndStrip(&st);
        const int64_t written = st.written;
        ccittEncoderClose(&st);
        streamClose(s);
        const std::vector<uint8_t> bytes = readFile(path);
        EXPECT_EQ(written, int64_t(bytes.size()));
        return bitsOf(bytes);
    }
    TempDir dir_;
};

const std::string kEol = "000000000001";

TEST_F(CcittEncoder, RunCodesOfTheOneDimensionalMode) {
    // An all-white fax row: EOL, make-up 1728, terminating 0, padded to a byte.
    EXPECT_EQ(kEol + "010011011" + "00110101" + "000", encode(1728, std::vector<uint8_t>(216, 0), 3));
    // 5000 white pixels: extended make-up 2560 and 2432, then terminating 8.
    EXPECT_EQ(0u, encode(5000, std::vector<uint8_t>(625, 0), 3).find(kEol + "000000011111" + "000000011101" + "10011"));
    // A row starting black begins with a white run of 0.
    EXPECT_EQ(0u, encode(8, {0xFF}, 3).find(kEol + "00110101" + "000101"));
}

TEST_F(CcittEncoder, TwoDimensionalGroup3TagsAndGroup4End) {
    // Three white rows: 1-D, 1-D, then 2-D (V0); the EOL tag bits are 1, 1, 0.
    EXPECT_EQ(kEol + "1" + "10011" + kEol + "1" + "10011" + kEol + "0" + "1" + "000000",
              encode(8, {0, 0, 0}, 3, 1));
    // Group 4: V0 for the white row, then EOFB, padded to a byte.
    EXPECT_EQ("1" + kEol + kEol + "0000000", encode(8, {0}, 4));
}

class TiffWriteFailures : public testing::Test {
protected:
    void SetUp() override {
        libraryInit(0, nullptr, 0);
        index_ = formatIndexByName("tiff");
    }
    void TearDown() override {
        tiffWriteSetSizeLimit(0);
        bitmapFree(&bm_);
        libraryExit();
    }
    // Noise, so no coder can shrink it much.
    void makeNoise(uint16_t type, int w, int h) {
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm_, type, 1, w, h));
        bm_.colorsUsed = type == kPixGrey ? 256 : 0;
        uint32_t seed = 99;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = bitmapRow(&bm_, y);
            for (int x = 0; x < bm_.bytesPerLine; ++x) {
                seed = seed * 1103515245u + 12345u;
                row[x] = uint8_t(seed >> 23);
            }
        }
    }
    SaveParams params(int compression) const {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(index_);
        p.compression = int16_t(compression);
        return p;
    }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    int index_ = -1;
    BitmapRecord bm_{};
    TempDir dir_;
};

TEST_F(TiffWriteFailures, ScannedPageIsReadByLibtiffTools) {
    if (!haveTool("tiffcp") || !haveTool("tiff2pdf")) GTEST_SKIP() << "libtiff-tools missing";
    // A page-like bilevel image: 1728 pixels wide, text-like blocks and rules.
    std::vector<uint8_t> rows;
    makePbm(1728, 300, &rows);
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm_, kPixBilevel, 1, 1728, 300));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 216; ++x) bitmapRow(&bm_, y)[x] = uint8_t(~rows[size_t(y) * 216 + x]);  // 1 is white here
    for (int option : {5, 6, 7}) {
        const std::string file = dir_.file("page.tif"), copy = dir_.file("plain.tif"), log = dir_.file("log.txt");
        SaveParams p = params(option);
        p.tiffOneStrip = 1;
        ASSERT_EQ(kImageOk, imageSave(file.c_str(), &bm_, &p));
        ASSERT_TRUE(runCapture({"tiffcp", "-c", "none", file, copy}, log)) << readText(log);
        EXPECT_EQ(std::string::npos, readText(log).find("arning")) << readText(log);
        // libtiff decoded the fax data; the plain copy holds our pixels.
        fmtest::Loaded plain;
        fmtest::load(&plain, copy);
        ASSERT_EQ(kImageOk, plain.result);
        EXPECT_TRUE(fmtest::rgbOf(bm_).data == fmtest::rgbOf(plain.bm).data) << option;
        ASSERT_TRUE(runCapture({"tiff2pdf", "-o", dir_.file("page.pdf"), file}, log)) << readText(log);
        EXPECT_EQ(std::string::npos, readText(log).find("arning")) << readText(log);
    }
}

TEST_F(TiffWriteFailures, UncompressedPagePastFourGigabytesIsRefused) {
    // No pixels: rows would come from the row source, which must never be asked.
    bm_.width = 40000;
    bm_.height = 40000;
    bm_.pixelType = kPixRgb;
    bm_.bytesPerPixel = 3;
    bm_.bytesPerLine = 120000;
    bm_.components = 3;
    bm_.bitsPerComponent = 8;
    SaveParams p = params(0);
    p.rowSource = [](uint8_t*, int32_t, int32_t, void*) -> ImageResult {
        ADD_FAILURE() << "rows fetched for a refused page";
        return kImageReadError;
    };
    const std::string file = dir_.file("huge.tif");
    EXPECT_EQ(kImageWriteError, imageSave(file.c_str(), &bm_, &p));
    EXPECT_FALSE(exists(file));
    std::memset(&bm_, 0, sizeof bm_);
}

TEST_F(TiffWriteFailures, CompressedOutputPastTheLimitIsRemoved) {
    makeNoise(kPixRgb, 200, 200);
    tiffWriteSetSizeLimit(20000);
    for (int option : {1, 2, 3, 4, 5}) {
        const std::string file = dir_.file("big" + std::to_string(option) + ".tif");
        const SaveParams p = params(option);
        EXPECT_EQ(kImageWriteError, imageSave(file.c_str(), &bm_, &p)) << option;
        EXPECT_FALSE(exists(file)) << option;
    }
}

// A save in a child process whose files may not pass limit bytes: writes
// beyond it fail as on a full disk. Returns the save's result.
int saveWithFileSizeLimit(const std::string& file, BitmapRecord* bm, const SaveParams& p, rlim_t limit) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{limit, limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(imageSave(file.c_str(), bm, &p));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TiffWriteFailures, FailedWriteEndsTheSaveAndLeavesNoFile) {
    makeNoise(kPixRgb, 300, 300);
    for (int option : {0, 1, 2, 4, 5}) {
        const std::string file = dir_.file("full" + std::to_string(option) + ".tif");
        EXPECT_EQ(kImageWriteError, saveWithFileSizeLimit(file, &bm_, params(option), 30000)) << option;
        EXPECT_FALSE(exists(file)) << option;
    }
    bitmapFree(&bm_);
    makeNoise(kPixBilevel, 1728, 800);
    for (int option : {5, 7}) {
        const std::string file = dir_.file("fax" + std::to_string(option) + ".tif");
        EXPECT_EQ(kImageWriteError, saveWithFileSizeLimit(file, &bm_, params(option), 30000)) << option;
        EXPECT_FALSE(exists(file)) << option;
    }
}

TEST_F(TiffWriteFailures, FailedPageStaysOutOfTheChain) {
    makeNoise(kPixGrey, 64, 64);
    const std::string file = dir_.file("pages.tif");
    SaveParams p = params(4);
    MultiPageHandle* h = nullptr;
    ASSERT_EQ(kImageOk, multiPageOpen(&h, file.c_str(), 3, &p));
    ASSERT_EQ(kImageOk, multiPageAdd(h, &bm_, &p));
    tiffWriteSetSizeLimit(6000);
    EXPECT_EQ(kImageWriteError, multiPageAdd(h, &bm_, &p));
    tiffWriteSetSizeLimit(0);
    ASSERT_EQ(kImageOk, multiPageAdd(h, &bm_, &p));
    multiPageClose(h);
    fmtest::Loaded back;
    fmtest::load(&back, file);
    ASSERT_EQ(kImageOk, back.result);
    EXPECT_EQ(2, back.info.imageCount);
    if (haveTool("tiffinfo")) {
        const std::string log = dir_.file("log.txt");
        ASSERT_TRUE(runCapture({"tiffinfo", file}, log));
        const std::string text = readText(log);
        EXPECT_EQ(std::string::npos, text.find("arning")) << text;
        EXPECT_NE(std::string::npos, text.find("directory 1")) << text;
        EXPECT_EQ(std::string::npos, text.find("directory 2")) << text;
    }
}

}  // namespace
