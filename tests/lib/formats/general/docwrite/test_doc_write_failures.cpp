// Bitmaps that cannot be written whole: every writer of this family fails
// with the row source's code or a parameter error and leaves no file.
#include <gtest/gtest.h>

#include <unistd.h>

#include "docwrite_test_util.h"

using namespace doctest;

namespace {

TEST(DocWriteFailures, BrokenBitmapsFailCleanly) {
    fmtest::libraryUp();
    TempDir dir;
    for (const char* format : {"pdf", "ps", "emf", "raw"}) {
        for (Kind kind : {kGrey, kRgb}) {
            SCOPED_TRACE(std::string(format) + " kind " + std::to_string(kind));
            const std::string file = dir.file(std::string("out.") + format);
            // Rows that stop coming halfway.
            Picture pic;
            makePicture(&pic.bm, kind, 40, 20);
            std::free(pic.bm.pixels);
            pic.bm.pixels = nullptr;
            SaveParams p = paramsFor(format);
            p.rowSource = [](uint8_t* row, int32_t index, int32_t, void*) -> ImageResult {
                std::memset(row, 0x55, 40 * 4);
                return index < 10 ? kImageOk : kImageReadError;
            };
            EXPECT_EQ(imageSave(file.c_str(), &pic.bm, &p), kImageReadError);
            EXPECT_FALSE(exists(file));
            // No pixels and nobody to supply them.
            p.rowSource = nullptr;
            EXPECT_NE(imageSave(file.c_str(), &pic.bm, &p), kImageOk);
            EXPECT_FALSE(exists(file));
            // A record that claims no width.
            Picture empty;
            makePicture(&empty.bm, kind, 4, 4);
            empty.bm.width = 0;
            p = paramsFor(format);
            EXPECT_NE(imageSave(file.c_str(), &empty.bm, &p), kImageOk);
            EXPECT_FALSE(exists(file));
            empty.bm.width = 4;
        }
    }
}

TEST(DocWriteFailures, AFullDiskIsAFailureOfTheMultiPageWriters) {
    // Bytes still buffered when a document is finished only meet the full
    // disk at its close: that close must say so, not report success.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
    fmtest::libraryUp();
    TempDir dir;
    const std::string full = dir.file("full");
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    for (const char* format : {"pdf", "tiff", "dcx", "ico", "psd"}) {
        SCOPED_TRACE(format);
        Picture pic;
        makePicture(&pic.bm, kRgb, 8, 8);
        SaveParams p = paramsFor(format);
        MultiPageHandle* h = nullptr;
        ImageResult r = multiPageOpen(&h, full.c_str(), 2, &p);
        // A writer that flushes early meets the full disk at once.
        if (r == kImageOk) {
            for (int page = 0; page < 2 && r == kImageOk; ++page) r = multiPageAdd(h, &pic.bm, &p);
            const ImageResult closed = multiPageClose(h);
            if (r == kImageOk) r = closed;
        }
        EXPECT_EQ(r, kImageWriteError);
    }
    unlink(full.c_str());
}

}  // namespace
