// Saving: working copies for the writer's types, safe replacement of the
// target, the rebuilt Exif thumbnail and multi-page output.
#include "io_fixture.h"

#include "app/core/io/imageinfo.h"
#include "app/core/io/imageload.h"
#include "app/core/io/imagesave.h"
#include "app/core/io/staging.h"
#include "app/core/io/loadrequest.h"
#include "app/core/io/outputguard.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "lib/core/exif/exif.h"
#include "lib/ops/convert.h"
#include "tests/support/icc_profiles.h"

namespace {

using namespace iotest;

class Saving : public IoTest {
protected:
    void TearDown() override {
        bitmapFree(&bm);
        multiPageOverrideWriters(nullptr, 0);
        IoTest::TearDown();
    }
    SaveRequest qappRequest() const {
        SaveRequest r;
        defaultFormatOptions().write.toSaveParams(&r, qappIndex(), 3, 0);
        return r;
    }
    QStringList folderContents(const QString& folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    BitmapRecord bm{};
};

// Source of the given type with distinct values; a palette gets a ramp.
void makeSource(BitmapRecord* bm, uint16_t type, int16_t transparentIndex = -1) {
    if (type == kPixRgb || type == kPixRgba) return makeGradient(bm, type, 6, 4);
    // CMYK and the one-byte types: a byte pattern.
    ASSERT_EQ(bitmapAllocate(bm, type, 4, 6, 4), kImageOk);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < bm->bytesPerLine; ++x) bitmapRow(bm, y)[x] = uint8_t(x * 40 + y);
    if (type == kPixPalette) {
        for (int i = 0; i < 256; ++i) bm->palette[kPalRed + i] = bm->palette[kPalGreen + i] = uint8_t(i);
        bm->transparentIndex = transparentIndex;
    }
}

TEST_F(Saving, WorkingCopyForTheWritersTypes) {
    const struct {
        uint16_t source;
        std::vector<int16_t> caps;
        uint16_t written;
        int16_t transparent;
    } cases[] = {
        {kPixPalette, {kPixGrey, kPixAny3}, kPixRgb, -1},  // a JPEG-like writer
        {kPixPalette, {kPixAny3, kPixAny4}, kPixRgba, 5},
        {kPixPalette, {kPixAny3, kPixAny4}, kPixRgb, -1},
        {kPixPalette, {kPixGrey}, kPixGrey, -1},
        {kPixRgb, {kPixBilevel}, kPixBilevel, -1},
        {kPixRgb, {kPixPalette}, kPixPalette, -1},
        {kPixRgb, {kPixGrey, kPixBilevel}, kPixGrey, -1},
        {kPixGrey, {kPixPalette, kPixAny3}, kPixPalette, -1},
        {kPixGrey, {kPixAny3}, kPixRgb, -1},
        {kPixBilevel, {kPixGrey, kPixAny3}, kPixGrey, -1},
        {kPixBilevel, {kPixAny3}, kPixRgb, -1},
        {kPixRgba, {kPixAny3, kPixAny4}, kPixRgba, -1},
        {kPixRgba, {}, kPixRgb, -1},  // an empty list takes everything but four channels
        {kPixRgb, {}, kPixRgb, -1},
        {kPixCmyk, {kPixAny3}, kPixRgb, -1},
    };
    for (const auto& c : cases) {
        makeSource(&bm, c.source, c.transparent);
        setWriterCaps(c.caps);
        ASSERT_EQ(saveImage(file("out.qapp"), &bm, qappRequest()), kImageOk) << c.source << " to " << c.written;
        EXPECT_EQ(lastWritten().pixelType, c.written) << "source " << c.source << " caps " << c.caps.size();
        EXPECT_EQ(bm.pixelType, c.source);  // the caller's bitmap keeps its type
        bitmapFree(&bm);
    }
}

WriteCapability capEntry(int16_t type, int16_t maxColors = -1, int32_t width = -1, int32_t height = -1,
                         const char* extension = nullptr) {
    return WriteCapability{type, maxColors, width, height, extension};
}

// A palette of 256 entries whose pixels use only the first `used`.
void makeFewColourPalette(BitmapRecord* bm, int used) {
    ASSERT_EQ(bitmapAllocate(bm, kPixPalette, 4, 16, 4), kImageOk);
    for (int i = 0; i < 256; ++i) {
        bm->palette[kPalRed + i] = uint8_t(i * 7);
        bm->palette[kPalGreen + i] = uint8_t(255 - i);
        bm->palette[kPalBlue + i] = uint8_t(i * 3);
    }
    bm->colorsUsed = 256;
    bm->transparentIndex = -1;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 16; ++x) bitmapRow(bm, y)[x] = uint8_t((x + 16 * y) % used);
}

// Writers that take only few colours, black and white or fixed sizes get
// the nearest picture they can hold, and the extension of the entry used.
TEST_F(Saving, FewColourWritersGetAPictureTheyTake) {
    enum Source { Grey, Palette14, Palette2, Rgb, Rgba, Bilevel, RgbScreen, BilevelScreen };
    const std::vector<WriteCapability> palm = {capEntry(kPixGrey, 16), capEntry(kPixGrey, 4), capEntry(kPixBilevel)};
    const std::vector<WriteCapability> prc = {capEntry(kPixPalette, 216), capEntry(kPixGrey, 216),
                                              capEntry(kPixBilevel)};
    const std::vector<WriteCapability> degas = {capEntry(kPixBilevel, 2, 640, 400, "pi3"),
                                                capEntry(kPixPalette, 16, 320, 200, "pi1"),
                                                capEntry(kPixGrey, 16, 320, 200, "pi1")};
    const struct {
        Source source;
        std::vector<WriteCapability> caps;
        uint16_t written;
        int maxColours;  // the written picture's colour count at most; 0 unchecked
        const char* extension;
    } cases[] = {
        {Grey, {capEntry(kPixBilevel)}, kPixBilevel, 0, ""},
        {Palette14, {capEntry(kPixBilevel)}, kPixBilevel, 0, ""},
        {Palette2, {capEntry(kPixBilevel)}, kPixBilevel, 0, ""},
        {Grey, palm, kPixGrey, 16, ""},
        {Rgb, palm, kPixGrey, 16, ""},
        {Palette14, prc, kPixPalette, 14, ""},  // unused entries dropped, nothing lost
        {Palette14, {capEntry(kPixPalette, 8)}, kPixPalette, 8, ""},
        {Grey, {capEntry(kPixPalette, 16)}, kPixPalette, 16, ""},
        {Rgba, {capEntry(kPixPalette, 256)}, kPixPalette, 256, ""},
        {Bilevel, {capEntry(kPixGrey, 16)}, kPixGrey, 16, ""},
        {RgbScreen, degas, kPixPalette, 16, "pi1"},
        {BilevelScreen, degas, kPixBilevel, 2, "pi3"},
    };
    for (const auto& c : cases) {
        switch (c.source) {
        case Grey: makeSource(&bm, kPixGrey); break;
        case Palette14: makeFewColourPalette(&bm, 14); break;
        case Palette2: makeFewColourPalette(&bm, 2); break;
        case Rgb: makeGradient(&bm, kPixRgb, 6, 4); break;
        case Rgba: makeGradient(&bm, kPixRgba, 6, 4); break;
        case Bilevel: ASSERT_EQ(bitmapAllocate(&bm, kPixBilevel, 4, 9, 3), kImageOk); break;
        case RgbScreen: makeGradient(&bm, kPixRgb, 320, 200); break;
        case BilevelScreen: ASSERT_EQ(bitmapAllocate(&bm, kPixBilevel, 4, 640, 400), kImageOk); break;
        }
        setWriterCapEntries(c.caps);
        const uint16_t sourceType = bm.pixelType;
        EXPECT_TRUE(writerRefusal(qappIndex(), &bm).isEmpty()) << "case " << int(&c - cases);
        EXPECT_EQ(writerExtension(qappIndex(), &bm).toStdString(), c.extension) << "case " << int(&c - cases);
        ASSERT_EQ(saveImage(file("few.qapp"), &bm, qappRequest()), kImageOk) << "case " << int(&c - cases);
        EXPECT_EQ(lastWritten().pixelType, c.written) << "case " << int(&c - cases);
        if (c.maxColours) {
            EXPECT_GE(lastWritten().colorsUsed, 1) << "case " << int(&c - cases);
            EXPECT_LE(lastWritten().colorsUsed, c.maxColours) << "case " << int(&c - cases);
        }
        EXPECT_EQ(bm.pixelType, sourceType);
        bitmapFree(&bm);
    }
}

TEST_F(Saving, PaletteCompactionKeepsEveryColour) {
    makeFewColourPalette(&bm, 14);
    setWriterCapEntries({capEntry(kPixPalette, 216)});
    ASSERT_EQ(saveImage(file("pal.qapp"), &bm, qappRequest()), kImageOk);
    ASSERT_EQ(lastWritten().colorsUsed, 14);
    // Indices in use were 0..13 already: the first row keeps its values.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(lastWritten().firstRow[x], x % 14);
}

TEST_F(Saving, APictureThatCanNeverFitIsRefusedWithItsType) {
    makeGradient(&bm, kPixRgb, 10, 10);
    setWriterCapEntries({capEntry(kPixBilevel, 2, 640, 400, "pi3"), capEntry(kPixPalette, 16, 320, 200, "pi1")});
    const QString reason = writerRefusal(qappIndex(), &bm);
    EXPECT_TRUE(reason.contains(QStringLiteral("RGB"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("10 x 10"))) << reason.toStdString();
    EXPECT_EQ(saveImage(file("never.qapp"), &bm, qappRequest()), kImageBadPixelType);
    EXPECT_FALSE(QFileInfo::exists(file("never.qapp")));
}

TEST_F(Saving, AlphaIsFlattenedOnWhite) {
    ASSERT_EQ(bitmapAllocate(&bm, kPixRgba, 4, 2, 1), kImageOk);
    const uint8_t px[8] = {200, 0, 0, 0, 0, 100, 50, 255};  // transparent red, opaque
    std::memcpy(bm.pixels, px, 8);
    setWriterCaps({kPixAny3});
    ASSERT_EQ(saveImage(file("flat.qapp"), &bm, qappRequest()), kImageOk);
    ASSERT_EQ(lastWritten().pixelType, kPixRgb);
    const std::vector<uint8_t> expected = {255, 255, 255, 0, 100, 50};
    EXPECT_EQ(std::vector<uint8_t>(lastWritten().firstRow.begin(), lastWritten().firstRow.begin() + 6), expected);
    EXPECT_EQ(bm.pixels[3], 0);  // the source keeps its alpha

    // The file reads back as it was written.
    BitmapRecord back{};
    LoadRequest r(defaultFormatOptions().read);
    ASSERT_EQ(loadImage(file("flat.qapp"), &back, r, nullptr), kImageOk);
    EXPECT_EQ(pixelAt(&back, 0, 0), (std::vector<uint8_t>{255, 255, 255}));
    bitmapFree(&back);
}

// Vista's 32-bit pixels carry alpha: a partly transparent picture keeps it,
// and reads back as it was.
TEST_F(Saving, VistaKeepsAlpha) {
    makeGradient(&bm, kPixRgba, 7, 5);
    SaveRequest r;
    const int vista = formatIndexByName("vista");
    ASSERT_GE(vista, 0);
    defaultFormatOptions().write.toSaveParams(&r, vista, 3, 0);
    ASSERT_EQ(saveImage(file("alpha.vst"), &bm, r), kImageOk);
    QFile f(file("alpha.vst"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(uint8_t(f.read(17).at(16)), 32);  // bits per pixel
    BitmapRecord back{};
    LoadRequest load(defaultFormatOptions().read);
    ASSERT_EQ(loadImage(file("alpha.vst"), &back, load, nullptr), kImageOk);
    ASSERT_EQ(back.bytesPerPixel, 4);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(pixelAt(&back, x, y), pixelAt(&bm, x, y)) << x << "," << y;
    bitmapFree(&back);
}

// The raw and rawe rows differ only in their extensions: a palette picture
// goes out as the same RGB bytes from both, never as grey from one of them.
TEST_F(Saving, RawAndRaweWriteAPaletteAlike) {
    ASSERT_EQ(bitmapAllocate(&bm, kPixPalette, 4, 3, 1), kImageOk);
    const uint8_t index[3] = {0, 1, 2};
    std::memcpy(bm.pixels, index, 3);
    const uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) bm.palette[c * 256 + i] = colours[i][c];
    bm.colorsUsed = 3;
    QByteArray written[2];
    int n = 0;
    for (const char* name : {"raw", "rawe"}) {
        SaveRequest r;
        defaultFormatOptions().write.toSaveParams(&r, formatIndexByName(name), 3, 0);
        const QString out = file(QStringLiteral("p.") + QLatin1String(name));
        ASSERT_EQ(saveImage(out, &bm, r), kImageOk) << name;
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        written[n++] = f.readAll();
        EXPECT_TRUE(writerReduction(formatIndexByName(name), &bm).isEmpty()) << name;
    }
    EXPECT_EQ(written[0], QByteArray("\xff\x00\x00\x00\xff\x00\x0a\x14\x1e", 9));
    EXPECT_EQ(written[1], written[0]);
}

// GIF holds one transparent entry: fully transparent pixels take it, partly
// transparent ones are composed on white, as ImageMagick reads the file.
TEST_F(Saving, GifMarksFullyTransparentPixels) {
    ASSERT_EQ(bitmapAllocate(&bm, kPixRgba, 4, 4, 1), kImageOk);
    const uint8_t px[16] = {0, 255, 0, 0, 255, 0, 0, 128, 0, 0, 255, 255, 30, 60, 90, 255};
    std::memcpy(bm.pixels, px, 16);
    SaveRequest r;
    const int gif = formatIndexByName("gif");
    ASSERT_GE(gif, 0);
    defaultFormatOptions().write.toSaveParams(&r, gif, 3, 0);
    ASSERT_EQ(saveImage(file("clear.gif"), &bm, r), kImageOk);

    BitmapRecord back{};
    LoadRequest load(defaultFormatOptions().read);
    ASSERT_EQ(loadImage(file("clear.gif"), &back, load, nullptr), kImageOk);
    ASSERT_EQ(back.pixelType, kPixPalette);
    ASSERT_GE(back.transparentIndex, 0);
    const uint8_t* row = bitmapRow(&back, 0);
    EXPECT_EQ(row[0], back.transparentIndex);
    for (int x = 1; x < 4; ++x) EXPECT_NE(row[x], back.transparentIndex) << x;
    bitmapFree(&back);

    if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick is missing";
    std::string alpha, rgb;
    ASSERT_EQ(runTool({"convert", file("clear.gif").toStdString(), "-alpha", "extract", "-depth", "8", "gray:-"}, &alpha),
              0);
    ASSERT_EQ(runTool({"convert", file("clear.gif").toStdString(), "-alpha", "off", "-depth", "8", "rgb:-"}, &rgb), 0);
    EXPECT_EQ(alpha, std::string("\x00\xff\xff\xff", 4));
    ASSERT_EQ(rgb.size(), 12u);
    EXPECT_NEAR(uint8_t(rgb[3]), 255, 1);  // half-transparent red on white
    EXPECT_NEAR(uint8_t(rgb[4]), 127, 2);
    EXPECT_NEAR(uint8_t(rgb[5]), 127, 2);
    EXPECT_EQ(rgb.substr(6, 3), std::string("\x00\x00\xff", 3));
}

TEST_F(Saving, ReplacesOnlyWhenComplete) {
    makeGradient(&bm, kPixRgb, 6, 4);
    writeBytes("keep.qapp", "old contents");
    QFile::setPermissions(file("keep.qapp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);

    // A format without a writer fails: the old file stays, nothing is left behind.
    SaveRequest noWriter = qappRequest();
    noWriter.params.formatIndex = int16_t(knownFormatIndex(KnownJpegXl) >= 0 && !formatCanWrite(knownFormatIndex(KnownJpegXl))
                                              ? knownFormatIndex(KnownJpegXl)
                                              : -1);
    EXPECT_NE(saveImage(file("keep.qapp"), &bm, noWriter), kImageOk);
    QFile old(file("keep.qapp"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old contents"));
    old.close();
    EXPECT_EQ(folderContents(work.path()), QStringList({"app", "keep.qapp"}));

    ASSERT_EQ(saveImage(file("keep.qapp"), &bm, qappRequest()), kImageOk);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_TRUE(old.readAll().startsWith("QAPP"));
    EXPECT_EQ(QFileInfo(file("keep.qapp")).permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOwner),
              QFile::ReadGroup | QFile::WriteOwner);
    EXPECT_EQ(folderContents(work.path()), QStringList({"app", "keep.qapp"}));
}

TEST_F(Saving, GridCompanionsBesideTheTarget) {
    // The grid writer names its data files after the final target, not the
    // private file it writes through; colour grids leave no target at all.
    SaveRequest grid;
    defaultFormatOptions().write.toSaveParams(&grid, formatIndexByName("arcib"), 3, 0);
    makeSource(&bm, kPixGrey);
    ASSERT_EQ(saveImage(file("grey.hdr"), &bm, grid), kImageOk);
    bitmapFree(&bm);
    makeSource(&bm, kPixRgb);
    ASSERT_EQ(saveImage(file("colour.hdr"), &bm, grid), kImageOk);
    EXPECT_EQ(folderContents(work.path()),
              QStringList({"app", "colour_blue.flt", "colour_blue.hdr", "colour_green.flt", "colour_green.hdr",
                           "colour_red.flt", "colour_red.hdr", "grey.flt", "grey.hdr"}));
    EXPECT_TRUE(QFileInfo(file("grey.hdr")).size() > 0);
}

TEST_F(Saving, APartlyWrittenResultIsWrittenWholeOrNotAtAll) {
    SaveRequest grid;
    defaultFormatOptions().write.toSaveParams(&grid, formatIndexByName("arcib"), 3, 0);
    makeSource(&bm, kPixRgb);
    // Staged: the six files wait in one private folder, nothing is in place yet.
    StagedOutput staged;
    ASSERT_EQ(stageImage(file("c.hdr"), &bm, grid, &staged), kImageOk);
    EXPECT_EQ(staged.targets.size(), 6);
    EXPECT_TRUE(QFileInfo(staged.folder).isDir());
    EXPECT_EQ(folderContents(work.path()).size(), 2);  // "app" and the private folder
    const QString single = temporaryBeside(file("d.png"));
    ASSERT_FALSE(single.isEmpty());
    // A process ending at once removes both and puts nothing in place from then on.
    EXPECT_EXIT(
        {
            abandonPartialOutputs();
            const bool refused = !commitStaged(&staged) && temporaryBeside(file("e.png")).isEmpty();
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(folderContents(work.path()), QStringList{QStringLiteral("app")});
    dropStaged(&staged);
    removePartial(single);
    // In a process that goes on, a staged result goes in place whole, and its private folder goes.
    ASSERT_EQ(stageImage(file("c.hdr"), &bm, grid, &staged), kImageOk);
    int replaced = -1;
    ASSERT_TRUE(commitStaged(&staged, &replaced));
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(folderContents(work.path()),
              QStringList({"app", "c_blue.flt", "c_blue.hdr", "c_green.flt", "c_green.hdr", "c_red.flt", "c_red.hdr"}));
}

TEST_F(Saving, NamesInsideTheFileAreTheTargets) {
    // Formats that write their own name (a PDF title, an XPM array) see the
    // final name, not the private file the save writes through.
    auto request = [](const char* format) {
        SaveRequest r;
        defaultFormatOptions().write.toSaveParams(&r, formatIndexByName(format), 3, 0);
        return r;
    };
    auto contents = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    makeSource(&bm, kPixPalette);
    ASSERT_EQ(saveImage(file("named.xpm"), &bm, request("xpm")), kImageOk);
    EXPECT_TRUE(contents(file("named.xpm")).contains("static char *named_xpm[]"));
    ASSERT_EQ(saveImage(file("single.pdf"), &bm, request("pdf")), kImageOk);
    EXPECT_TRUE(contents(file("single.pdf")).contains("/Title (single.pdf)"));

    const SaveRequest pdf = request("pdf");
    MultiPageOutput* out = openMultiPageWriter(file("pages.pdf"), 2, pdf.params);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(addMultiPage(out, &bm, pdf.params), kImageOk);
    EXPECT_EQ(addMultiPage(out, &bm, pdf.params), kImageOk);
    ASSERT_EQ(closeMultiPageWriter(out), kImageOk);
    EXPECT_TRUE(contents(file("pages.pdf")).contains("/Title (pages.pdf)"));
}

TEST_F(Saving, UnwritableFolderFailsCleanly) {
    const QString folder = file("locked");
    QDir().mkpath(folder);
    bool locked = false;
    if (geteuid() != 0) {
        locked = QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    } else if (haveTool("chattr")) {
        // Permissions do not stop root; the immutable attribute does where the file system has it.
        locked = runTool({"chattr", "+i", folder.toStdString()}) == 0;
    }
    if (!locked) GTEST_SKIP() << "cannot make a folder unwritable here";
    makeGradient(&bm, kPixRgb, 6, 4);
    const ImageResult r = saveImage(folder + "/out.qapp", &bm, qappRequest());
    if (geteuid() == 0)
        runTool({"chattr", "-i", folder.toStdString()});
    else
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(r, kImageCannotCreate);
    EXPECT_TRUE(folderContents(folder).isEmpty());
}

// A batch checks its own output folder once, making the missing levels for a
// probe file and removing them after. Batches started together into new
// folders under one new parent make and remove levels under each other's
// feet; none of them may be refused for it.
TEST_F(Saving, FolderCheckOfBatchesStartedTogether) {
    QFile plain(file("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(folderTakesFilesError(file("plain/out")), ENOTDIR);
    EXPECT_EQ(folderTakesFilesError(file("deep/a/b")), 0);
    EXPECT_FALSE(QFileInfo::exists(file("deep")));

    constexpr int kBatches = 6;
    for (int round = 0; round < 40; ++round) {
        const QString parent = file(QStringLiteral("round%1/out").arg(round));
        std::atomic<int> ready{0};
        std::atomic<int> refused{0};
        std::atomic<int> reason{0};
        std::vector<std::thread> batches;
        for (int i = 0; i < kBatches; ++i)
            batches.emplace_back([&, i] {
                ++ready;
                while (ready < kBatches) std::this_thread::yield();
                if (const int error = folderTakesFilesError(parent + QStringLiteral("/%1").arg(i))) {
                    ++refused;
                    reason = error;
                }
            });
        for (std::thread& t : batches) t.join();
        ASSERT_EQ(refused, 0) << "round " << round << ": " << std::strerror(reason);
        // Each batch removed its own level; a parent another still used may stay, empty.
        EXPECT_TRUE(folderContents(parent).isEmpty()) << "round " << round;
    }
}

// While a keeper lives the checked folder stays for the saves; at its end
// the levels it made go where nothing was written, and stay where something was.
TEST_F(Saving, KeptCheckedFoldersGoOnlyWhenEmpty) {
    {
        CheckedFolderKeeper keep;
        CheckedFolderKeeper nested;  // does nothing of its own
        ASSERT_EQ(folderTakesFilesError(file("kept/a/b")), 0);
        ASSERT_EQ(folderTakesFilesError(file("used/out")), 0);
        EXPECT_TRUE(QFileInfo(file("kept/a/b")).isDir());
        EXPECT_TRUE(folderContents(file("kept/a/b")).isEmpty());  // no probe left
        QFile result(file("used/out/result.jpg"));
        ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(QFileInfo::exists(file("kept")));
    EXPECT_TRUE(QFileInfo::exists(file("used/out/result.jpg")));
    // A run ending at once releases them early; later checks keep nothing.
    CheckedFolderKeeper keep;
    ASSERT_EQ(folderTakesFilesError(file("fresh/out")), 0);
    releaseCheckedFolders();
    EXPECT_FALSE(QFileInfo::exists(file("fresh")));
    ASSERT_EQ(folderTakesFilesError(file("later/out")), 0);
    EXPECT_FALSE(QFileInfo::exists(file("later")));
}

TEST_F(Saving, RebuiltExifThumbnailFollowsTheImage) {
    // An old 160 x 120 thumbnail of a landscape original.
    BitmapRecord old{};
    makeGradient(&old, kPixRgb, 160, 120);
    BitmapRecord carrier{};
    ASSERT_EQ(bitmapAllocate(&carrier, kPixRgb, 4, 1, 1), kImageOk);
    ASSERT_TRUE(rebuildExifThumbnail(&old, &carrier));  // a minimal block holding it
    const std::vector<uint8_t> exifWithThumb(carrier.metadata->data, carrier.metadata->data + carrier.metadata->size);
    bitmapFree(&old);
    bitmapFree(&carrier);

    const struct {
        uint16_t type;
        int32_t w, h;
        int32_t tw, th;
    } cases[] = {{kPixRgb, 300, 400, 120, 160},  // portrait: the box turns
                 {kPixRgb, 800, 400, 160, 80},   {kPixRgba, 400, 300, 160, 120},
                 {kPixPalette, 400, 300, 160, 120}, {kPixGrey, 90, 60, 90, 60}};
    for (const auto& c : cases) {
        ASSERT_EQ(bitmapAllocate(&bm, c.type, 4, c.w, c.h), kImageOk);
        addBlock(&bm, kMetaExif, exifWithThumb);
        EXPECT_TRUE(rebuildExifThumbnail(&bm, &bm)) << c.type;
        int32_t tw = 0, th = 0;
        ASSERT_TRUE(exifFindThumbnailSize(bm.metadata, &tw, &th));
        EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
        bitmapFree(&bm);
    }

    // Without an old thumbnail the box is 160 x 120.
    ASSERT_EQ(bitmapAllocate(&bm, kPixRgb, 4, 640, 480), kImageOk);
    ASSERT_TRUE(rebuildExifThumbnail(&bm, &bm));
    int32_t tw = 0, th = 0;
    exifFindThumbnailSize(bm.metadata, &tw, &th);
    EXPECT_EQ(tw, 160);
    EXPECT_EQ(th, 120);
}

TEST_F(Saving, StaleThumbnailRemovedWhenNoneCanBeMade) {
    // A large old thumbnail of flat colour: its box asks for a new one that,
    // made from noise, no longer fits an Exif block.
    BitmapRecord flat{};
    ASSERT_EQ(bitmapAllocate(&flat, kPixRgb, 4, 600, 450), kImageOk);
    std::vector<uint8_t> jpeg(size_t(flat.bytesPerLine) * 450 + 4096);
    int32_t length = 0;
    ASSERT_EQ(exifEncodeThumbnail(flat.pixels, 600, 450, flat.bytesPerLine, 3, jpeg.data(), int32_t(jpeg.size()),
                                  &length, 80),
              kImageOk);
    bitmapFree(&flat);
    ASSERT_EQ(bitmapAllocate(&bm, kPixRgb, 4, 1200, 900), kImageOk);
    exifSetThumbnail(&bm.metadata, jpeg.data(), uint32_t(length));
    int32_t tw = 0, th = 0;
    ASSERT_TRUE(exifFindThumbnailSize(bm.metadata, &tw, &th));
    ASSERT_EQ(tw, 600);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width * 3; ++x) {
            seed = seed * 1103515245u + 12345u;
            bitmapRow(&bm, y)[x] = uint8_t(seed >> 24);
        }
    EXPECT_FALSE(rebuildExifThumbnail(&bm, &bm));
    EXPECT_FALSE(exifFindThumbnailSize(bm.metadata, &tw, &th));
    EXPECT_NE(metadataFind(bm.metadata, kMetaExif), nullptr);  // the block itself stays
}

TEST_F(Saving, JpegThumbnailOfAResizedImage) {
    const int jpeg = knownFormatIndex(KnownJpeg);
    if (!formatCanWrite(jpeg) || !formatCanRead(jpeg) || !haveTool("exiftool") || !haveTool("convert"))
        GTEST_SKIP() << "JPEG module or exiftool missing";
    // A camera-like original with a 160 x 120 thumbnail, then a portrait crop of it.
    ASSERT_EQ(runTool({"convert", "-seed", "1", "-size", "640x480", "plasma:", file("cam.jpg").toStdString()}), 0);
    ASSERT_EQ(runTool({"convert", "-size", "160x120", "gradient:", file("th.jpg").toStdString()}), 0);
    ASSERT_EQ(runTool({"exiftool", "-q", "-overwrite_original", "-Orientation=Horizontal (normal)",
                       "-ThumbnailImage<=" + file("th.jpg").toStdString(), file("cam.jpg").toStdString()}),
              0);
    LoadRequest r(defaultFormatOptions().read);
    r.params.flags |= kLoadMetadata;
    ASSERT_EQ(loadImage(file("cam.jpg"), &bm, r, nullptr), kImageOk);
    BitmapRecord part{};
    const ImageRect rect{100, 0, 300, 400};
    ASSERT_EQ(bitmapCrop(&bm, &part, &rect), kImageOk);
    SaveRequest s;
    defaultFormatOptions().write.toSaveParams(&s, jpeg, 3, 0);
    ASSERT_EQ(saveImage(file("crop.jpg"), &part, s), kImageOk);
    bitmapFree(&part);
    std::string out;
    ASSERT_EQ(runTool({"exiftool", "-b", "-ThumbnailImage", file("crop.jpg").toStdString()}, &out), 0);
    writeBytes("thumb.jpg", QByteArray(out.data(), int(out.size())));
    std::string size;
    ASSERT_EQ(runTool({"identify", "-format", "%wx%h", file("thumb.jpg").toStdString()}, &size), 0);
    EXPECT_EQ(size, "120x160");
}

TEST_F(Saving, CmykAWriterCannotHoldGoesThroughItsProfile) {
    const int png = knownFormatIndex(KnownPng);
    if (!haveTool("convert") || !haveTool("exiftool") || !formatCanWrite(png))
        GTEST_SKIP() << "ImageMagick, exiftool or the PNG writer missing";
    const std::string cmyk = file("press.icc").toStdString(), srgb = file("sRGB.icc").toStdString();
    ASSERT_TRUE(testprofiles::writeProfile(cmyk, testprofiles::cmyk(testprofiles::kOtherPress)));
    ASSERT_TRUE(testprofiles::writeProfile(srgb, testprofiles::srgb()));
    ASSERT_EQ(runTool({"convert", "-size", "16x16", "xc:cmyk(180,0,0,30)", "xc:cmyk(20,200,190,10)", "+append",
                       "-profile", cmyk, "-quality", "100", "-sampling-factor", "1x1", file("cmyk.jpg").toStdString()}),
              0);
    // Loaded as CMYK with its profile, as for a writer that holds CMYK.
    LoadRequest r(defaultFormatOptions().read);
    r.params.flags |= kLoadMetadata | kLoadKeepCmyk;
    ASSERT_EQ(loadImage(file("cmyk.jpg"), &bm, r, nullptr), kImageOk);
    ASSERT_EQ(bm.pixelType, kPixCmyk);
    // Kept or not, the profile gives the colours; kept, the sRGB profile goes with them.
    for (bool keep : {false, true}) {
        SaveRequest s;
        fillSaveRequest(defaultFormatOptions(), &s, png, 3, 0);
        if (keep) s.params.flags |= kSaveKeepIcc;
        else
            s.params.flags &= ~uint32_t(kSaveKeepIcc);
        const std::string out = file(keep ? "kept.png" : "dropped.png").toStdString();
        ASSERT_EQ(saveImage(QString::fromStdString(out), &bm, s), kImageOk);
        EXPECT_EQ(bm.pixelType, kPixCmyk);  // the caller's picture stays
        std::string got, expected, description;
        ASSERT_EQ(runTool({"convert", out, "-depth", "8", "rgb:-"}, &got), 0);
        ASSERT_EQ(runTool({"convert", file("cmyk.jpg").toStdString(), "-intent", "relative", "-profile", srgb, "-depth",
                           "8", "rgb:-"},
                          &expected),
                  0);
        ASSERT_EQ(got.size(), expected.size());
        int most = 0;
        for (size_t i = 0; i < got.size(); ++i)
            most = std::max(most, std::abs(int(uint8_t(got[i])) - int(uint8_t(expected[i]))));
        EXPECT_LE(most, 2) << keep;
        runTool({"exiftool", "-s3", "-ICC_Profile:ProfileDescription", out}, &description);
        EXPECT_EQ(description.find("sRGB") != std::string::npos, keep) << description;
    }
}

// A multi-page writer that records one line per page.
ImageResult pagesOpen(StreamSource* source, int32_t, void** state, WriteContext* ctx) {
    FileStream* s = ctx->streamOpen(source, kStreamWriteBinary);
    *state = s;
    return s ? kImageOk : kImageCannotCreate;
}
ImageResult pagesAdd(void* state, WriteContext* ctx) {
    if (ctx->width == 13) return kImageWriteError;  // a page the test wants to fail
    const std::string line = "page " + std::to_string(ctx->width) + "\n";
    return streamWrite(line.data(), 1, line.size(), static_cast<FileStream*>(state)) == line.size() ? kImageOk
                                                                                                    : kImageWriteError;
}
ImageResult pagesClose(void* state, WriteContext* ctx) {
    ctx->streamClose(static_cast<FileStream*>(state));
    return kImageOk;
}

TEST_F(Saving, MultiPageOutput) {
    const MultiPageWriter writers[] = {{"tiff", pagesOpen, pagesAdd, pagesClose}};
    multiPageOverrideWriters(writers, 1);
    SaveParams p;
    defaultFormatOptions().write.fillSaveParams(&p, knownFormatIndex(KnownTiff), 3, 0);

    MultiPageOutput* out = openMultiPageWriter(file("book.tif"), 3, p);
    ASSERT_NE(out, nullptr);
    for (int w : {4, 5, 6}) {
        makeGradient(&bm, kPixRgb, w, 2);
        EXPECT_EQ(addMultiPage(out, &bm, p), kImageOk);
        bitmapFree(&bm);
    }
    EXPECT_FALSE(QFileInfo::exists(file("book.tif")));  // nothing in place before the end
    ASSERT_EQ(closeMultiPageWriter(out), kImageOk);
    QFile f(file("book.tif"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("page 4\npage 5\npage 6\n"));
    f.close();

    // A page that fails keeps the old file.
    out = openMultiPageWriter(file("book.tif"), 2, p);
    ASSERT_NE(out, nullptr);
    makeGradient(&bm, kPixRgb, 13, 2);
    EXPECT_EQ(addMultiPage(out, &bm, p), kImageWriteError);
    EXPECT_EQ(closeMultiPageWriter(out), kImageWriteError);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("page 4\npage 5\npage 6\n"));
    EXPECT_EQ(folderContents(work.path()), QStringList({"app", "book.tif"}));

    // Formats without several pages give no writer.
    SaveParams single = p;
    single.formatIndex = int16_t(qappIndex());
    EXPECT_EQ(openMultiPageWriter(file("x.qapp"), 2, single), nullptr);
    EXPECT_EQ(folderContents(work.path()), QStringList({"app", "book.tif"}));
}

// A page of a DCX or PDF document is flattened as a file of its own is:
// where an RGBA page is transparent it shows white, not the blue stored
// under it, and the same white as a one-page save of it.
TEST_F(Saving, DocumentPagesAreFlattenedAsSinglePagesAre) {
    ASSERT_EQ(bitmapAllocate(&bm, kPixRgba, 4, 6, 4), kImageOk);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            uint8_t* p = bitmapRow(&bm, y) + 4 * x;
            p[0] = 0, p[1] = 0, p[2] = 255, p[3] = x < 3 ? 0 : 255;  // blue, clear on the left
        }
    BitmapRecord red{};
    makeGradient(&red, kPixRgb, 5, 3);
    for (const char* name : {"dcx", "pdf"}) {
        SCOPED_TRACE(name);
        const int format = formatIndexByName(name);
        ASSERT_GE(format, 0);
        SaveRequest r;
        defaultFormatOptions().write.toSaveParams(&r, format, 3, 0);
        const QString document = file(QStringLiteral("book.") + QLatin1String(name));
        MultiPageOutput* out = openMultiPageWriter(document, 2, r.params);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(addMultiPage(out, &red, r.params), kImageOk);
        EXPECT_EQ(addMultiPage(out, &bm, r.params), kImageOk);
        ASSERT_EQ(closeMultiPageWriter(out), kImageOk);
        const QString single = file(QStringLiteral("one.") + QLatin1String(name));
        ASSERT_EQ(saveImage(single, &bm, r), kImageOk);
        EXPECT_FALSE(writerTransparencyLoss(r.params, &bm).isEmpty());
        if (QLatin1String(name) == QLatin1String("dcx")) {
            // The second page as our reader decodes it, beside the single file.
            for (const QString& f : {document, single}) {
                BitmapRecord back{};
                LoadRequest load(defaultFormatOptions().read);
                load.params.page = f == document ? 1 : 0;
                ASSERT_EQ(loadImage(f, &back, load, nullptr), kImageOk) << f.toStdString();
                BitmapRecord rgb{};
                ASSERT_EQ(convertBitmapType(&back, &rgb, kTargetRgb, kDitherNone), kImageOk);
                EXPECT_EQ(pixelAt(&rgb, 0, 0), (std::vector<uint8_t>{255, 255, 255})) << f.toStdString();
                EXPECT_EQ(pixelAt(&rgb, 5, 0), (std::vector<uint8_t>{0, 0, 255})) << f.toStdString();
                bitmapFree(&rgb);
                bitmapFree(&back);
            }
        } else if (haveTool("pdftoppm")) {
            std::string ppm;
            ASSERT_EQ(runTool({"pdftoppm", "-r", "72", "-f", "2", "-l", "2", document.toStdString()}, &ppm), 0);
            ASSERT_GE(ppm.size(), 3u);
            // The last bytes are the bottom row's last pixel (opaque blue); the
            // first pixel of the picture sits after the header.
            const size_t header = ppm.size() - 6 * 4 * 3;
            EXPECT_EQ(ppm.substr(header, 3), std::string("\xff\xff\xff", 3));
            EXPECT_EQ(ppm.substr(ppm.size() - 3), std::string("\x00\x00\xff", 3));
        }
    }
    bitmapFree(&red);
}

}  // namespace
