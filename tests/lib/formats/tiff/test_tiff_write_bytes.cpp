// The TIFF writer's files byte for byte: every pixel type it takes under
// every coding, in strips and in one strip, at one thread and at four, and
// as a page of a multi-page file, against the digests of the files it made
// before its strips were coded in buffers of a strip's size. A digest that
// changes means the files changed; the pixels and layout tests say whether
// the new ones are right.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "lib/core/format_table.h"
#include "lib/core/threads.h"
#include "lib/core/writepipe.h"
#include "lib/quarnelix/quarnelix.h"
#include "tiff_test_util.h"

using namespace tifftest;

// Named: the folder's tests build as one unit.
namespace tiffbytes {

enum Kind { kBilevel, kGrey, kGrey16Colours, kPal3, kPal200, kRgb, kRgba, kCmyk, kRgb16, kRgba16 };

uint32_t noise(uint32_t* seed) {
    *seed = *seed * 1103515245u + 12345u;
    return *seed >> 16;
}

// Wide enough for LZW and Deflate strips of 128 rows in colour, tall enough
// for three of them; shades, edges and grain, so every coder meets runs,
// repeats and literals.
constexpr int kWidth = 2900, kHeight = 260;

void makePicture(BitmapRecord* bm, Kind kind) {
    std::memset(bm, 0, sizeof *bm);
    if (kind == kRgb16 || kind == kRgba16) {
        ASSERT_EQ(kImageOk, bitmapAllocateDeep(bm, kind == kRgb16 ? kPixRgb : kPixRgba, 1, kWidth, kHeight, 16));
    } else {
        static const uint16_t kTypes[] = {kPixBilevel, kPixGrey, kPixGrey, kPixPalette,
                                          kPixPalette, kPixRgb,  kPixRgba, kPixCmyk};
        ASSERT_EQ(kImageOk, bitmapAllocate(bm, kTypes[kind], 1, kWidth, kHeight));
    }
    bm->xDpi = bm->yDpi = 300;
    const int colours = kind == kPal3 ? 3 : kind == kPal200 ? 200 : kind == kGrey16Colours ? 16 : 256;
    if (bm->pixelType == kPixGrey || bm->pixelType == kPixPalette) bm->colorsUsed = int16_t(colours);
    if (bm->pixelType == kPixPalette)
        for (int i = 0; i < 256; ++i) {
            bm->palette[kPalRed + i] = uint8_t(i * 37);
            bm->palette[kPalGreen + i] = uint8_t(255 - i * 11);
            bm->palette[kPalBlue + i] = uint8_t(i * 91 + 5);
        }
    uint32_t seed = 5;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int x = 0; x < kWidth; ++x) {
            const bool disc = (x - 900) * (x - 900) + (y - 130) * (y - 130) < 120 * 120;
            const int v = disc ? 200 : (x / 11 + y) & 0xFF;
            const uint32_t n = noise(&seed);
            switch (kind) {
            case kBilevel: bitRowPut(row, x, (disc != ((x / 7 + y / 5) % 3 == 0)) ^ ((n & 63) == 0)); break;
            case kGrey: row[x] = uint8_t(v ^ (n & 3)); break;
            case kGrey16Colours: row[x] = uint8_t((v >> 4) ^ (n & 1)); break;
            case kPal3:
            case kPal200: row[x] = uint8_t((disc ? 1 : (x / 5 + y / 3) + (n & 1)) % colours); break;
            case kRgb16:
            case kRgba16: {
                const int c = kind == kRgb16 ? 3 : 4;
                uint16_t* p = reinterpret_cast<uint16_t*>(row) + c * x;
                p[0] = uint16_t(v * 257 + (n & 255));
                p[1] = uint16_t(x * 22);
                p[2] = uint16_t(disc ? 1000 : 60000 - y * 97);
                if (c == 4) p[3] = uint16_t(disc ? 65535 : (x + y) * 20);
                break;
            }
            default: {
                const int bpp = bm->bytesPerPixel;
                uint8_t* p = row + x * bpp;
                p[0] = uint8_t(v);
                p[1] = uint8_t(disc ? 30 : x / 3 + (n & 1));
                p[2] = uint8_t(y * 5 + (n & 7));
                if (bpp == 4) p[3] = uint8_t(disc ? 255 : (x + y) * 2);
            }
            }
        }
    }
}

// The file's CRC-32 and its length.
uint64_t digestOf(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::vector<uint8_t> block(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t length = 0;
    for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0; length += n)
        crc = crc32(crc, block.data(), uInt(n));
    std::fclose(f);
    return uint64_t(crc) << 32 | (length & 0xFFFFFFFFu);
}

std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

struct Expected {
    Kind kind;
    const char* name;
    // Options 0 to 7 (none, PackBits, LZW, LZW with the predictor, Deflate,
    // JPEG or Group 3, Group 3 two-dimensional, Group 4), in strips.
    const char* strips[8];
    // Options 0 and 3 in one strip.
    const char* oneStrip[2];
};

const Expected kExpected[] = {
    {kBilevel,
     "bilevel",
     {"a2877c19000171f2", "2de8508600017cbe", "826df32700006f8b", "826df32700006f8b", "fb4bcf1500005bb7",
      "ceeb82a40000f7c4", "2024e08b0000a582", "6bdbd36c0000a2ad"},
     {"695d37f600017192", "826df32700006f8b"}},
    {kGrey,
     "grey",
     {"75c1fa94000b8646", "040a26eb000b56a9", "96b0f6e200082eef", "be3fa5c400045d76", "d7af50280005d076",
      "80682f2f0000ff10", "75c1fa94000b8646", "75c1fa94000b8646"},
     {"a8393a45000b8236", "be3fa5c400045d76"}},
    {kGrey16Colours,
     "grey 16 levels",
     {"e151568c0005c32e", "78088f670005ae89", "e4954f53000285b7", "e4954f53000285b7", "b673f61500022e28",
      "d4b651c300032f1e", "e151568c0005c32e", "e151568c0005c32e"},
     {"fdd14a530005c18e", "e4954f53000285b7"}},
    {kPal3,
     "palette 3",
     {"70c6e5640002e235", "10462ea60002c65d", "653b90ae00028133", "653b90ae00028133", "0c725fe900021419",
      "ac5b6cca0004afc4", "70c6e5640002e235", "70c6e5640002e235"},
     {"846cd33f0002e15e", "653b90ae00028133"}},
    {kPal200,
     "palette 200",
     {"579d63a9000b8c52", "005a4dae0009a1a4", "06cc9c14000691f5", "00e8952400025d69", "ad1c6fe600041953",
      "3b32f17800065736", "579d63a9000b8c52", "579d63a9000b8c52"},
     {"5adee687000b8842", "00e8952400025d69"}},
    {kRgb,
     "rgb",
     {"0e96f9ec00228cfc", "38bc7fab0022d3e1", "17d4f1c600223a29", "ff3c11a9000b5061", "a7bc03b1001a48aa",
      "7268dbc100016998", "0e96f9ec00228cfc", "0e96f9ec00228cfc"},
     {"64c581ab002284dc", "8eaa6582000b4e39"}},
    {kRgba,
     "rgba",
     {"ef484ae3002e0e5a", "0cda7533002e6bc6", "41915f11002ec3ad", "807980e8000caf6e", "efe6599200273b6f",
      "7e6301f500046ff0", "ef484ae3002e0e5a", "ef484ae3002e0e5a"},
     {"93ee9602002e063a", "317ebd29000cae71"}},
    {kCmyk,
     "cmyk",
     {"0a949e6c002e0e4e", "3bb22cc0002e6bba", "50588830002ec3a1", "ae813854000caf62", "4354170000273b63",
      "7fedb2be00046fe4", "0a949e6c002e0e4e", "0a949e6c002e0e4e"},
     {"8d67cad3002e062e", "979da455000cae65"}},
    {kRgb16,
     "rgb 16-bit",
     {"04491b84004510ec", "b8c48d4b00459d07", "a798616d0041fd7e", "a798616d0041fd7e", "fe53108d002bd7fe",
      "1ef4ddec0000ab5c", "04491b84004510ec", "04491b84004510ec"},
     {"642682c4004508cc", "0066ea5b0041fd5b"}},
    {kRgba16,
     "rgba 16-bit",
     {"010cd98d005c139a", "08dda6f6005ccda9", "2e113a42005ddfe2", "2e113a42005ddfe2", "4a1b21fb00414b8e",
      "c971ca5f00018ebc", "010cd98d005c139a", "010cd98d005c139a"},
     {"994eb2f0005c0b7a", "f3ae4fac005de014"}},
};

class TiffWriteBytes : public testing::Test {
protected:
    void SetUp() override { libraryInit(0, nullptr, 0); }
    void TearDown() override {
        librarySetThreads(0);
        libraryExit();
    }

    static SaveParams params(int option, bool oneStrip) {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("tiff"));
        p.compression = int16_t(option);
        p.quality = 85;
        p.tiffOneStrip = oneStrip ? 1 : 0;
        return p;
    }

    // The file's digest; LZW, Deflate and PackBits strips are coded on
    // several threads at once, so for those the same at one thread and at four.
    std::string digest(BitmapRecord* bm, const SaveParams& p) {
        std::string seen;
        const bool batched = p.compression >= 1 && p.compression <= 4;
        for (const int threads : {1, 4}) {
            if (threads > 1 && !batched) break;
            librarySetThreads(threads);
            const std::string file = dir_.file("out.tif");
            EXPECT_EQ(kImageOk, imageSave(file.c_str(), bm, &p));
            const std::string d = hex(digestOf(file));
            if (seen.empty()) seen = d;
            EXPECT_EQ(seen, d) << threads << " threads";
        }
        return seen;
    }

    TempDir dir_;
};

TEST_F(TiffWriteBytes, EveryTypeAndCodingKeepsItsBytes) {
    static const int kOneStripOptions[2] = {0, 3};
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        BitmapRecord bm{};
        makePicture(&bm, e.kind);
        for (int option = 0; option < 8; ++option)
            EXPECT_EQ(e.strips[option], digest(&bm, params(option, false))) << "option " << option;
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(e.oneStrip[k], digest(&bm, params(kOneStripOptions[k], true)))
                << "option " << kOneStripOptions[k] << ", one strip";
        bitmapFree(&bm);
    }
}

// Pages of several kinds in one file, each coded as a file of its own is.
TEST_F(TiffWriteBytes, MultiPageFileKeepsItsBytes) {
    const struct {
        Kind kind;
        int option;
    } kPages[] = {{kRgb, 3}, {kGrey, 2}, {kBilevel, 7}, {kPal200, 4}, {kCmyk, 1}, {kRgb16, 0}};
    std::string seen;
    for (const int threads : {1, 4}) {
        librarySetThreads(threads);
        const std::string file = dir_.file("pages.tif");
        SaveParams p = params(0, false);
        MultiPageHandle* handle = nullptr;
        ASSERT_EQ(kImageOk, multiPageOpen(&handle, file.c_str(), 6, &p));
        for (const auto& page : kPages) {
            BitmapRecord bm{};
            makePicture(&bm, page.kind);
            SaveParams pp = params(page.option, false);
            EXPECT_EQ(kImageOk, multiPageAdd(handle, &bm, &pp));
            bitmapFree(&bm);
        }
        ASSERT_EQ(kImageOk, multiPageClose(handle));
        const std::string d = hex(digestOf(file));
        if (seen.empty()) seen = d;
        EXPECT_EQ(seen, d) << threads << " threads";
    }
    EXPECT_EQ("86c3491a008bb7d2", seen);
}

}  // namespace tiffbytes
