// Rows handed on as a load makes them (LoadRowSink) and read again for a save
// (LoadRowStream): the same rows, record, metadata and outcome as the load
// that keeps the whole picture, for the pictures whose rows need nothing more
// once read; any other picture is read whole as without a sink.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/loadrows.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/quarnelix/quarnelix.h"
#include "tests/support/icc_profiles.h"

namespace loadrows {

// A sink that keeps every row it is handed, each in a place of its own.
struct Collected {
    bool begun = false;
    LoadRowShape shape{};
    std::vector<uint8_t> rows;
    int32_t filled = 0;
    LoadRowSink sink{begin, slot, fill, this};

    static bool begin(void* user, const LoadRowShape* shape) {
        Collected* c = static_cast<Collected*>(user);
        c->begun = true;
        c->shape = *shape;
        c->rows.assign(size_t(shape->bytesPerLine) * size_t(shape->height), 0);
        return true;
    }
    static uint8_t* slot(void* user, int32_t row) {
        Collected* c = static_cast<Collected*>(user);
        // Asked in order, a few ahead of the rows filled.
        EXPECT_GE(row, c->filled);
        EXPECT_LT(row, c->filled + 64);
        return c->rows.data() + size_t(row) * size_t(c->shape.bytesPerLine);
    }
    static void fill(void* user, int32_t rows) {
        Collected* c = static_cast<Collected*>(user);
        EXPECT_GE(rows, c->filled);
        c->filled = rows;
    }
};

std::vector<uint8_t> pixelsOf(const BitmapRecord& bm) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; bm.pixels && y < bm.height; ++y)
        out.insert(out.end(), bitmapRow(&bm, y), bitmapRow(&bm, y) + bm.bytesPerLine);
    return out;
}

std::vector<uint8_t> chainBytes(const MetadataBlock* chain) {
    std::vector<uint8_t> out;
    for (const MetadataBlock* b = chain; b; b = b->next) {
        out.push_back(uint8_t(b->kind));
        if (b->data) out.insert(out.end(), b->data, b->data + b->size);
    }
    return out;
}

enum Kind { kRgb, kGrey, kCmyk };

class LoadRows : public testing::Test {
protected:
    void SetUp() override {
        libraryInit(0, nullptr, 0);
        char folder[] = "/tmp/brimsel-loadrows-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(folder_.c_str());
        libraryExit();
    }

    std::string path(const std::string& name) {
        files_.push_back(folder_ + "/" + name);
        return files_.back();
    }

    // A JPEG of shades and edges, 203 x 157 (rows end inside the alignment),
    // with an Exif block, an XMP packet, a comment and, when asked, a profile.
    std::string makeJpeg(const std::string& name, Kind kind, bool progressive, bool profile) {
        BitmapRecord bm{};
        const uint16_t type = kind == kGrey ? kPixGrey : kind == kCmyk ? kPixCmyk : kPixRgb;
        EXPECT_EQ(kImageOk, bitmapAllocate(&bm, type, 4, 203, 157));
        if (type == kPixGrey) bm.colorsUsed = 256;
        for (int32_t y = 0; y < bm.height; ++y) {
            uint8_t* row = bitmapRow(&bm, y);
            for (int32_t x = 0; x < bm.width * bm.bytesPerPixel; ++x)
                row[x] = uint8_t((x * 3 + y * 5) ^ ((x / 17 + y / 13) % 2 ? 0x40 : 0));
        }
        static const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        static const char xmp[] = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
        metadataAppendNode(&bm.metadata, metadataNewNode(kMetaExif, exif, int32_t(sizeof exif)));
        metadataAppendNode(&bm.metadata, metadataNewNode(kMetaXmp, xmp, int32_t(sizeof xmp)));
        if (profile) {
            const std::vector<uint8_t> icc =
                kind == kGrey ? testprofiles::linearGrey() : testprofiles::adobeRgbCompatible();
            metadataAppendNode(&bm.metadata, metadataNewNode(kMetaIcc, icc.data(), int32_t(icc.size())));
        }
        bm.comment = strdup("rows as they come");
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("jpeg"));
        p.quality = 90;
        p.progressive = progressive ? 1 : 0;
        p.flags |= kSaveKeepIcc;
        const std::string file = path(name);
        EXPECT_EQ(kImageOk, imageSave(file.c_str(), &bm, &p));
        bitmapFree(&bm);
        return file;
    }

    static LoadParams params(uint32_t flags = 0) {
        LoadParams p;
        loadParamsInit(&p);
        p.flags |= kLoadMetadata | kLoadComments | flags;
        return p;
    }

    std::string folder_;
    std::vector<std::string> files_;
};

// The file's first bytes only, as a cut copy leaves it.
std::string cutCopy(const std::string& from, const std::string& to, double part) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::vector<uint8_t> bytes(1 << 20);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    std::FILE* out = std::fopen(to.c_str(), "wb");
    std::fwrite(bytes.data(), 1, size_t(double(n) * part), out);
    std::fclose(out);
    return to;
}

// Every picture the sink takes gives, through it, the rows the whole load
// stores, with the same record, metadata, comment, result and reason; the
// others it is not offered, and they are read whole as without it.
TEST_F(LoadRows, SinkGetsTheRowsOfTheWholeLoad) {
    const std::string baseline = makeJpeg("baseline.jpg", kRgb, false, false);
    const std::string cut = cutCopy(baseline, path("cut.jpg"), 0.6);
    const std::string damaged = path("damaged.jpg");
    {
        // A stray marker inside the coded rows: libjpeg reads on past the damage.
        cutCopy(baseline, damaged, 1.0);
        std::FILE* f = std::fopen(damaged.c_str(), "r+b");
        std::fseek(f, -900, SEEK_END);
        for (int i = 0; i < 8; ++i) std::fputc(i % 2 ? 0xC5 : 0xFF, f);
        std::fclose(f);
    }
    const struct {
        const char* name;
        std::string file;
        uint32_t flags;
        int16_t iccFlags;
        bool taken;
        ImageResult result;
    } cases[] = {
        {"baseline", baseline, 0, 0, true, kImageOk},
        {"progressive", makeJpeg("progressive.jpg", kRgb, true, false), 0, 0, true, kImageOk},
        {"grey with its profile", makeJpeg("grey.jpg", kGrey, false, true), 0, 2, true, kImageOk},
        {"cmyk kept", makeJpeg("cmyk.jpg", kCmyk, false, false), kLoadKeepCmyk, 0, true, kImageOk},
        {"cut, rows kept", cut, kLoadKeepIncomplete, 0, true, kImageReadError},
        {"cut", cut, 0, 0, true, kImageReadError},
        {"damaged, rows kept", damaged, kLoadKeepIncomplete, 0, true, kImageCorrupt},
        // End-image works on the whole picture: not offered.
        {"cmyk made colour", makeJpeg("cmyk2.jpg", kCmyk, false, false), 0, 0, false, kImageOk},
        {"profile applied", makeJpeg("icc.jpg", kRgb, false, true), 0, 2, false, kImageOk},
        {"rgb read as rgba", baseline, kLoadPreferFourChannels, 0, true, kImageOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadParams p = params(c.flags);
        p.iccFlags = c.iccFlags;
        BitmapRecord whole{};
        ImageInfoRecord wholeInfo;
        const ImageResult wr = imageLoad(c.file.c_str(), &whole, &p, &wholeInfo);
        EXPECT_EQ(c.result, wr);
        // With slots for every row, and without any: the read for its outcome alone.
        for (const bool rowsWanted : {true, false}) {
            SCOPED_TRACE(rowsWanted ? "rows" : "outcome alone");
            Collected collected;
            if (!rowsWanted) collected.sink.slot = nullptr;
            p.rowSink = &collected.sink;
            BitmapRecord sunk{};
            ImageInfoRecord sunkInfo;
            const ImageResult sr = imageLoad(c.file.c_str(), &sunk, &p, &sunkInfo);
            p.rowSink = nullptr;
            EXPECT_EQ(wr, sr);
            EXPECT_STREQ(wholeInfo.message, sunkInfo.message);
            EXPECT_EQ(wholeInfo.transformFlags, sunkInfo.transformFlags);
            EXPECT_EQ(c.taken, collected.begun);
            EXPECT_EQ(c.taken, sunk.pixels == nullptr);
            // Rows kept from a file that ends early: the sink had them, zero past the cut.
            if (whole.pixels && rowsWanted) {
                EXPECT_TRUE(pixelsOf(whole) == (c.taken ? collected.rows : pixelsOf(sunk)));
            }
            if (sr == kImageOk) {
                EXPECT_EQ(whole.width, sunk.width);
                EXPECT_EQ(whole.height, sunk.height);
                EXPECT_EQ(whole.pixelType, sunk.pixelType);
                EXPECT_EQ(whole.bytesPerPixel, sunk.bytesPerPixel);
                EXPECT_EQ(whole.bytesPerLine, sunk.bytesPerLine);
                EXPECT_EQ(whole.colorsUsed, sunk.colorsUsed);
                EXPECT_EQ(whole.xDpi, sunk.xDpi);
                EXPECT_TRUE(chainBytes(whole.metadata) == chainBytes(sunk.metadata));
                EXPECT_STREQ(whole.comment, sunk.comment);
            }
            if (c.taken && sr == kImageOk) {
                EXPECT_EQ(sunk.width, collected.shape.width);
                EXPECT_EQ(sunk.pixelType, collected.shape.pixelType);
                EXPECT_EQ(sunk.bytesPerLine, collected.shape.bytesPerLine);
            }
            bitmapFree(&sunk);
            infoFree(&sunkInfo);
        }
        bitmapFree(&whole);
        infoFree(&wholeInfo);
    }
}

// A sink that refuses leaves a plain whole load; a picture of a reader that
// may add metadata after its rows (PNG) is never offered.
TEST_F(LoadRows, RefusedOrNotOfferedReadsWhole) {
    const std::string jpeg = makeJpeg("in.jpg", kRgb, false, false);
    BitmapRecord whole{};
    LoadParams p = params();
    ASSERT_EQ(kImageOk, imageLoad(jpeg.c_str(), &whole, &p, nullptr));
    SaveParams png;
    saveParamsInit(&png);
    png.formatIndex = int16_t(formatIndexByName("png"));
    const std::string pngFile = path("in.png");
    ASSERT_EQ(kImageOk, imageSave(pngFile.c_str(), &whole, &png));

    bool asked = false;
    const auto refuse = [](void* user, const LoadRowShape*) {
        *static_cast<bool*>(user) = true;
        return false;
    };
    LoadRowSink refusing{refuse, nullptr, nullptr, &asked};
    p.rowSink = &refusing;
    BitmapRecord again{};
    ASSERT_EQ(kImageOk, imageLoad(jpeg.c_str(), &again, &p, nullptr));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(pixelsOf(whole) == pixelsOf(again));
    bitmapFree(&again);

    Collected collected;
    p.rowSink = &collected.sink;
    ASSERT_EQ(kImageOk, imageLoad(pngFile.c_str(), &again, &p, nullptr));
    EXPECT_FALSE(collected.begun);
    EXPECT_TRUE(pixelsOf(whole) == pixelsOf(again));
    bitmapFree(&again);
    bitmapFree(&whole);
}

// The rows read again for a save: in order through the band, asked again
// from the picture read whole, and a failure when the file is no longer the
// picture that was read first, up to its last row.
TEST_F(LoadRows, StreamGivesTheRowsOrFails) {
    const std::string file = makeJpeg("stream.jpg", kRgb, false, false);
    LoadParams p = params();
    BitmapRecord whole{};
    ASSERT_EQ(kImageOk, imageLoad(file.c_str(), &whole, &p, nullptr));
    BitmapRecord shape{};
    Collected collected;
    LoadParams dry = p;
    dry.rowSink = &collected.sink;
    ASSERT_EQ(kImageOk, imageLoad(file.c_str(), &shape, &dry, nullptr));
    ASSERT_EQ(nullptr, shape.pixels);
    const std::vector<uint8_t> want = pixelsOf(whole);
    const size_t line = size_t(shape.bytesPerLine);

    // In order, a few rows a call, then one asked again.
    LoadRowStream* s = loadRowStreamOpen(file.c_str(), &p, &shape);
    ASSERT_NE(nullptr, s);
    std::vector<uint8_t> got(want.size());
    for (int32_t y = 0; y < shape.height; y += 5) {
        const int32_t n = shape.height - y < 5 ? shape.height - y : 5;
        ASSERT_EQ(kImageOk, loadRowStreamFill(got.data() + y * line, y, n, s));
    }
    EXPECT_TRUE(got == want);
    std::vector<uint8_t> row(line);
    ASSERT_EQ(kImageOk, loadRowStreamFill(row.data(), 3, 1, s));
    EXPECT_TRUE(std::equal(row.begin(), row.end(), want.begin() + 3 * long(line)));
    loadRowStreamClose(s);

    // Closed before its rows are taken: the read stops.
    loadRowStreamClose(loadRowStreamOpen(file.c_str(), &p, &shape));

    // Another picture in its place, and the same file cut.
    const std::string other = makeJpeg("other.jpg", kGrey, false, false);
    const std::string cut = cutCopy(file, path("cut.jpg"), 0.7);
    for (const std::string& changed : {other, cut}) {
        LoadRowStream* t = loadRowStreamOpen(changed.c_str(), &p, &shape);
        ASSERT_NE(nullptr, t);
        ImageResult r = kImageOk;
        for (int32_t y = 0; y < shape.height && r == kImageOk; ++y) r = loadRowStreamFill(row.data(), y, 1, t);
        EXPECT_NE(kImageOk, r) << changed;
        loadRowStreamClose(t);
    }
    // Read whole again into the record.
    EXPECT_EQ(kImageReadError, loadRowsInto(other.c_str(), &p, &shape));
    EXPECT_EQ(nullptr, shape.pixels);
    ASSERT_EQ(kImageOk, loadRowsInto(file.c_str(), &p, &shape));
    EXPECT_TRUE(pixelsOf(shape) == want);
    bitmapFree(&shape);
    bitmapFree(&whole);
}

}  // namespace loadrows
