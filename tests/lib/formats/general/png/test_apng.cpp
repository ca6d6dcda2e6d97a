// Animated PNG: frames assembled here chunk by chunk, each page checked
// against a composition written from the animation rules in floating point.
#include <gtest/gtest.h>

#include <cmath>

#include "png_fixture.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

using pngtest::Bytes;

struct TestFrame {
    uint32_t width, height, x, y;
    uint8_t dispose, blend;
    Bytes rgba;  // the frame's pixels
};

Bytes fctl(uint32_t sequence, const TestFrame& f) {
    Bytes d;
    pngtest::put32(&d, sequence);
    pngtest::put32(&d, f.width);
    pngtest::put32(&d, f.height);
    pngtest::put32(&d, f.x);
    pngtest::put32(&d, f.y);
    d.insert(d.end(), {0, 1, 0, 10, f.dispose, f.blend});
    return d;
}

// An RGBA animation; with `hidden` a default image that is not a frame
// comes first.
Bytes buildApng(uint32_t width, uint32_t height, const std::vector<TestFrame>& frames, const Bytes* hidden) {
    Bytes out = pngtest::signature();
    pngtest::chunk(&out, "IHDR", pngtest::ihdr(width, height, 8, 6));
    Bytes actl;
    pngtest::put32(&actl, uint32_t(frames.size()));
    pngtest::put32(&actl, 0);
    pngtest::chunk(&out, "acTL", actl);
    uint32_t sequence = 0;
    size_t first = 0;
    if (hidden) {
        pngtest::chunk(&out, "IDAT", pngtest::deflateRows(*hidden, width * 4));
    } else {
        pngtest::chunk(&out, "fcTL", fctl(sequence++, frames[0]));
        pngtest::chunk(&out, "IDAT", pngtest::deflateRows(frames[0].rgba, frames[0].width * 4));
        first = 1;
    }
    for (size_t i = first; i < frames.size(); ++i) {
        pngtest::chunk(&out, "fcTL", fctl(sequence++, frames[i]));
        const Bytes data = pngtest::deflateRows(frames[i].rgba, frames[i].width * 4);
        // Two fdAT chunks per frame: frames may span several.
        const size_t half = data.size() / 2;
        for (const auto& part :
             {Bytes(data.begin(), data.begin() + long(half)), Bytes(data.begin() + long(half), data.end())}) {
            Bytes d;
            pngtest::put32(&d, sequence++);
            d.insert(d.end(), part.begin(), part.end());
            pngtest::chunk(&out, "fdAT", d);
        }
    }
    pngtest::chunk(&out, "IEND", {});
    return out;
}

// Frames 0..page composed by the animation rules: the canvas starts
// transparent black, disposal acts before the next frame, "over" is
// straight-alpha source-over.
Bytes reference(uint32_t width, uint32_t height, const std::vector<TestFrame>& frames, size_t page) {
    Bytes canvas(size_t(width) * height * 4, 0);
    Bytes saved;
    for (size_t i = 0; i <= page; ++i) {
        const TestFrame& f = frames[i];
        if (i > 0) {
            const TestFrame& p = frames[i - 1];
            if (p.dispose == 1)
                for (uint32_t y = 0; y < p.height; ++y)
                    for (uint32_t x = 0; x < p.width * 4; ++x) canvas[((p.y + y) * width + p.x) * 4 + x] = 0;
            if (p.dispose == 2) canvas = saved;
        }
        saved = canvas;
        for (uint32_t y = 0; y < f.height; ++y)
            for (uint32_t x = 0; x < f.width; ++x) {
                uint8_t* c = &canvas[((f.y + y) * width + f.x + x) * 4];
                const uint8_t* s = &f.rgba[(y * f.width + x) * 4];
                if (i == 0 || f.blend == 0) {
                    std::memcpy(c, s, 4);
                    continue;
                }
                const double fa = s[3] / 255.0, ca = c[3] / 255.0;
                const double a = fa + ca * (1 - fa);
                if (a <= 0) continue;
                for (int k = 0; k < 3; ++k) c[k] = uint8_t(std::lround((s[k] * fa + c[k] * ca * (1 - fa)) / a));
                c[3] = uint8_t(std::lround(a * 255));
            }
    }
    return canvas;
}

Bytes pattern(uint32_t w, uint32_t h, int seed, bool partialAlpha) {
    Bytes out;
    for (uint32_t i = 0; i < w * h; ++i) {
        const uint8_t a = partialAlpha ? uint8_t((i * 67 + seed * 31) % 256) : 255;
        out.insert(out.end(), {uint8_t(i * 13 + seed * 40), uint8_t(200 - i * 7 - seed), uint8_t(seed * 60 + i), a});
    }
    return out;
}

std::vector<TestFrame> frames() {
    return {
        {8, 6, 0, 0, 0, 0, pattern(8, 6, 1, true)},    // keeps itself
        {4, 3, 2, 1, 1, 1, pattern(4, 3, 2, true)},    // over, then cleared
        {3, 3, 5, 3, 2, 0, pattern(3, 3, 3, false)},   // source, then undone
        {2, 2, 0, 0, 0, 1, pattern(2, 2, 4, true)},    // over
        {8, 6, 0, 0, 0, 1, pattern(8, 6, 5, true)},    // over everything
    };
}

class Apng : public testing::Test {
protected:
    void SetUp() override { fmtest::libraryUp(); }
    void TearDown() override { libraryExit(); }
};

TEST_F(Apng, PagesEqualAnIndependentComposition) {
    const std::vector<TestFrame> f = frames();
    const Bytes hidden = pattern(8, 6, 9, false);
    for (const Bytes* defaultImage : {static_cast<const Bytes*>(nullptr), &hidden}) {
        SCOPED_TRACE(defaultImage ? "hidden default image" : "first frame is the image");
        pngtest::TempFile file(".png", buildApng(8, 6, f, defaultImage));
        for (size_t page = 0; page < f.size(); ++page) {
            SCOPED_TRACE(page);
            fmtest::Loaded l;
            fmtest::load(&l, file.path, int32_t(page));
            ASSERT_EQ(kImageOk, l.result);
            EXPECT_EQ(int32_t(f.size()), l.info.imageCount);
            EXPECT_EQ(kPixRgba, l.bm.pixelType);
            EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(l.bm), reference(8, 6, f, page), 8));
        }
        ImageInfoRecord info{};
        ASSERT_EQ(kImageOk, imageGetInfo(file.path.c_str(), -1, 0, &info));
        EXPECT_EQ(8, info.width);
        EXPECT_EQ(4, info.components);
        EXPECT_EQ(int32_t(f.size()), info.imageCount);
        infoFree(&info);
        // Past the last frame the still image stands in.
        fmtest::Loaded past;
        fmtest::load(&past, file.path, 40);
        ASSERT_EQ(kImageOk, past.result);
        EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(past.bm), defaultImage ? hidden : f[0].rgba, 8));
    }
}

// Where each chunk of a file lies: its offset (of the length field), type and data length.
struct ChunkAt {
    size_t at;
    std::string type;
    size_t length;
};

std::vector<ChunkAt> chunkPlaces(const Bytes& png) {
    std::vector<ChunkAt> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        out.push_back({at, std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8), length});
        at += 12 + length;
    }
    return out;
}

// The file's chunks, type and data, in order.
std::vector<std::pair<std::string, Bytes>> chunksOf(const Bytes& png) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (const ChunkAt& c : chunkPlaces(png))
        out.emplace_back(c.type, Bytes(png.begin() + long(c.at) + 8, png.begin() + long(c.at + 8 + c.length)));
    return out;
}

Bytes fromChunks(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    Bytes out = pngtest::signature();
    for (const auto& c : chunks) pngtest::chunk(&out, c.first.c_str(), c.second);
    return out;
}

// Damaged animation chunks (Pillow's sequence_*.png and
// syntax_num_frames_invalid.png, and frames past the canvas): the default
// image is read, as the animated PNG's rules ask, and the load says the
// file is damaged rather than "loaded".
TEST_F(Apng, BrokenAnimationsGiveTheDefaultImageAndSaySo) {
    const std::vector<TestFrame> f = frames();
    const auto good = chunksOf(buildApng(8, 6, f, nullptr));
    // Sequence numbers sit in the first four bytes of fcTL and fdAT.
    const auto renumber = [&](std::vector<uint32_t> numbers) {
        auto c = good;
        size_t k = 0;
        for (auto& chunk : c)
            if ((chunk.first == "fcTL" || chunk.first == "fdAT") && k < numbers.size()) {
                const uint32_t v = numbers[k++];
                for (int b = 0; b < 4; ++b) chunk.second[size_t(b)] = uint8_t(v >> (24 - 8 * b));
            }
        return c;
    };
    const char* const order = "PNG : frame sequence numbers out of order !";
    auto twoControls = good;
    twoControls.insert(twoControls.begin() + 2, good[1]);
    auto dataFirst = good;  // the second frame's data ahead of its control
    std::swap(dataFirst[4], dataFirst[5]);
    auto countWrong = good;
    countWrong[1].second[3] = 7;
    std::vector<TestFrame> outside = f;
    outside[2].x = 7;
    const struct {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"starts at 1", fromChunks(renumber({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})), order},
        {"a gap", fromChunks(renumber({0, 1, 2, 4, 5, 6})), order},
        {"a repeat", fromChunks(renumber({0, 1, 1})), order},
        {"backwards", fromChunks(renumber({0, 2, 1})), order},
        {"frame data before its control", fromChunks(dataFirst), order},
        {"two animation controls", fromChunks(twoControls), "PNG : two animation control chunks !"},
        {"frame count", fromChunks(countWrong), "PNG : frame count differs from the animation control !"},
        {"a frame past the canvas", buildApng(8, 6, outside, nullptr), "PNG : a frame lies outside the picture !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pngtest::TempFile file(".png", c.file);
        fmtest::Loaded l;
        fmtest::load(&l, file.path, 3, kLoadKeepIncomplete);
        EXPECT_EQ(kImageCorrupt, l.result);
        EXPECT_STREQ(c.message, l.info.message);
        EXPECT_EQ(1, l.info.imageCount);
        ASSERT_NE(nullptr, l.bm.pixels);
        EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(l.bm), f[0].rgba, 8));
    }
}

// Damage after the still image: a frame chunk that fails its CRC, or frame
// data libpng cannot decode, makes every page that needs the frame load as
// the still image with kImageCorrupt and the reason; the pages before it
// compose as usual. A cut or any flipped byte never gives the still image
// as if it were the page.
TEST_F(Apng, BrokenFramesFallBackToTheStillImage) {
    const std::vector<TestFrame> f = frames();
    const Bytes good = buildApng(8, 6, f, nullptr);
    const std::vector<ChunkAt> chunks = chunkPlaces(good);
    // The chunks of frame n: its fcTL and what follows up to the next fcTL.
    const auto frameChunk = [&](int frame, const char* type, int nth) {
        int frameSeen = -1, typeSeen = 0;
        for (const ChunkAt& c : chunks) {
            if (c.type == "fcTL") ++frameSeen;
            if (frameSeen == frame && c.type == type && typeSeen++ == nth) return c;
        }
        ADD_FAILURE() << "no " << type << " in frame " << frame;
        return chunks[0];
    };
    const auto flipped = [&](size_t at, bool fixCrc) {
        Bytes b = good;
        b[at] ^= 0x10;
        if (fixCrc) pngtest::fixCrcs(&b);
        return b;
    };
    const ChunkAt control1 = frameChunk(1, "fcTL", 0), data2 = frameChunk(2, "fdAT", 0),
                  data3 = frameChunk(3, "fdAT", 1), data4 = frameChunk(4, "fdAT", 0);
    const struct {
        const char* name;
        Bytes file;
        int frame;            // the first page that needs the damaged frame
        const char* message;  // its start, where the rest is libpng's words
        bool exact;
    } cases[] = {
        {"frame data", flipped(data2.at + 8 + 4 + data2.length / 2, false), 2, "PNG : frame 2: fdAT: CRC error !",
         true},
        {"the CRC of the frame's second data chunk", flipped(data3.at + 8 + data3.length + 1, false), 3,
         "PNG : frame 3: fdAT: CRC error !", true},
        {"the delay of a frame control", flipped(control1.at + 8 + 21, false), 1, "PNG : frame 1: fcTL: CRC error !",
         true},
        // The CRC holds, the zlib header does not.
        {"a frame that does not inflate", flipped(data4.at + 8 + 4, true), 4, "PNG : frame 4: fdAT: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pngtest::TempFile file(".png", c.file);
        for (int page = 0; page < int(f.size()); ++page) {
            SCOPED_TRACE(page);
            fmtest::Loaded l;
            fmtest::load(&l, file.path, page, kLoadKeepIncomplete);
            ASSERT_NE(nullptr, l.bm.pixels) << l.result;
            if (page < c.frame) {
                EXPECT_EQ(kImageOk, l.result) << l.info.message;
                EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(l.bm), reference(8, 6, f, size_t(page)), 8));
                continue;
            }
            EXPECT_EQ(kImageCorrupt, l.result);
            if (c.exact) {
                EXPECT_STREQ(c.message, l.info.message);
            } else {
                const std::string message = l.info.message;
                EXPECT_EQ(0u, message.rfind(c.message, 0)) << message;
                EXPECT_GT(message.size(), std::strlen(c.message) + 2) << "libpng's words are kept: " << message;
            }
            EXPECT_EQ(1, l.info.imageCount);
            EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(l.bm), f[0].rgba, 8));
        }
    }

    // Every cut and flip from the first frame data on: page 0 needs only the
    // still image; the last page is either composed whole and loaded, or the
    // load is not a success and says why.
    for (size_t at = frameChunk(1, "fdAT", 0).at; at + 12 < good.size(); at += 5) {
        for (const bool cut : {true, false}) {
            SCOPED_TRACE((cut ? "cut at " : "byte flipped at ") + std::to_string(at));
            Bytes damaged = good;
            if (cut) damaged.resize(at);
            else damaged[at] ^= 0x10;
            pngtest::TempFile file(".png", damaged);
            for (const size_t page : {size_t(0), size_t(4)}) {
                SCOPED_TRACE(page);
                fmtest::Loaded l;
                fmtest::load(&l, file.path, int32_t(page), kLoadKeepIncomplete);
                ASSERT_NE(nullptr, l.bm.pixels) << l.result;
                EXPECT_EQ(kPixRgba, l.bm.pixelType);
                const Bytes rgba = pngtest::rgbaOf(l.bm);
                if (l.result == kImageOk) {
                    EXPECT_TRUE(pngtest::sameRgba(rgba, reference(8, 6, f, page), 8));
                } else {
                    EXPECT_TRUE(pngtest::sameRgba(rgba, f[0].rgba, 8));
                    EXPECT_NE('\0', l.info.message[0]) << l.result;
                }
            }
        }
    }

    // Damage anywhere never crashes, and a load that succeeds delivers the picture's size.
    pngtest::TempFile bad(".png");
    for (const Bytes& b : fmtest::damagedCopies(good, 11, 60, 20)) {
        fmtest::writeFile(bad.path, b);
        for (int32_t page : {0, 4}) {
            fmtest::Loaded d;
            fmtest::load(&d, bad.path, page);
            if (d.result == kImageOk) {
                EXPECT_TRUE(d.bm.pixels && d.bm.width == 8 && d.bm.height == 6);
            }
        }
    }
}

TEST_F(Apng, PaletteFramesAreExpandedToRgba) {
    // Two 4 x 2 palette frames; entry 2 is half transparent, so the second
    // frame blends over the first.
    const Bytes plte = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    const Bytes trns = {255, 255, 128};
    const Bytes first = {0, 1, 0, 1, 1, 0, 1, 0}, second = {2, 2, 1, 2, 2, 2, 2, 0};
    Bytes file = pngtest::signature();
    pngtest::chunk(&file, "IHDR", pngtest::ihdr(4, 2, 8, 3));
    pngtest::chunk(&file, "acTL", Bytes{0, 0, 0, 2, 0, 0, 0, 0});
    pngtest::chunk(&file, "PLTE", plte);
    pngtest::chunk(&file, "tRNS", trns);
    TestFrame f0{4, 2, 0, 0, 0, 0, {}}, f1{4, 2, 0, 0, 0, 1, {}};
    pngtest::chunk(&file, "fcTL", fctl(0, f0));
    pngtest::chunk(&file, "IDAT", pngtest::deflateRows(first, 4));
    pngtest::chunk(&file, "fcTL", fctl(1, f1));
    Bytes fdat = {0, 0, 0, 2};
    const Bytes data = pngtest::deflateRows(second, 4);
    fdat.insert(fdat.end(), data.begin(), data.end());
    pngtest::chunk(&file, "fdAT", fdat);
    pngtest::chunk(&file, "IEND", {});
    for (const Bytes* indices : {&first, &second}) {
        TestFrame& f = indices == &first ? f0 : f1;
        for (uint8_t i : *indices)
            f.rgba.insert(f.rgba.end(), {plte[3 * i], plte[3 * i + 1], plte[3 * i + 2], trns[i]});
    }
    pngtest::TempFile png(".png", file);
    fmtest::Loaded l;
    fmtest::load(&l, png.path, 1);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(kPixRgba, l.bm.pixelType);
    EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(l.bm), reference(4, 2, {f0, f1}, 1), 4));
}

TEST_F(Apng, ThumbnailsSeeTheStillImage) {
    const std::vector<TestFrame> f = frames();
    pngtest::TempFile file(".png", buildApng(8, 6, f, nullptr));
    LoadParams p = pngtest::loadParams(0, 3);
    p.targetWidth = 4;
    p.targetHeight = 3;
    fmtest::Loaded l;
    l.result = imageLoad(file.path.c_str(), &l.bm, &p, &l.info);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(1, l.info.imageCount);
}

}  // namespace
