// NIST IHead pages (plain rows, Group 4 from libtiff's tools, lossless pages
// from a small encoder written from the coding's rules) and Intergraph
// rasters (types 23 and 24 around netpbm and libtiff payloads, type 9 runs
// with and without row headers, chained images).
#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/core/messages.h"
#include "lib/formats/document/document.h"
#include "tests/lib/formats/document/document_fixtures.h"

using namespace doctest;

namespace {

// ---- NIST

Bytes nistHeader(int width, int height, int depth, int compression, int64_t length, int dpi = 500) {
    // Fields are decimal text at fixed offsets, and the spaces end each number. The first field
    // counts the 288 bytes after its own eight, which gives the 296 bytes here.
    Bytes b(296, ' ');
    auto field = [&](size_t at, int64_t v) { putText(b, at, std::to_string(v)); };
    field(0, 288);
    field(114, width);
    field(122, height);
    field(130, depth);
    field(138, dpi);
    field(146, compression);
    // The byte count of the coded data. Plain rows pass 0, as their size follows from width,
    // height and depth.
    field(154, length);
    return b;
}

// Packs codes most significant bit first; bits not reached in the last byte stay zero. Putting the
// value 5 in 3 bits into an empty writer gives the byte 0xA0.
struct BitWriter {
    Bytes out;
    // Bits taken in the last byte. Starting at 8, as if a byte were full, makes the first bit open
    // a new one.
    int used = 8;
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            if ((v >> i) & 1) out.back() |= uint8_t(0x80 >> used);
            ++used;
        }
    }
};

// A canonical table: counts per length 1..10 and the symbols in code order.
struct LosslessTable {
    // counts[i] is the number of codes of length i + 1, and values names the symbol of each code
    // in turn, so the counts must add up to the size of values.
    std::vector<uint8_t> counts, values;
};

// Two codes for each length from 2 to 6: category 0 gets 00, 1 gets 01, 2 gets 100, and so on up
// to 111101 for category 9.
const LosslessTable kTable{{0, 2, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};

// The predictions and categories of the lossless coding, coded with table t.
Bytes losslessEncode(const Bytes& px, int width, int height, int predictor, const LosslessTable& t) {
    // The first byte is the size of the table after it: ten counts plus the symbols, so 20 for
    // kTable. The predictor byte that follows the table is not counted.
    Bytes out{uint8_t(10 + t.values.size())};
    out.insert(out.end(), t.counts.begin(), t.counts.end());
    out.insert(out.end(), t.values.begin(), t.values.end());
    out.push_back(uint8_t(predictor));
    // Canonical codes in the order of the values.
    std::vector<uint32_t> code(10), length(10);
    // The next code to hand out. It grows by one per code and doubles when the length grows, which
    // keeps any code from being the start of a longer one.
    uint32_t c = 0;
    size_t k = 0;
    for (int len = 1; len <= 10; ++len, c <<= 1)
        for (int i = 0; i < t.counts[len - 1]; ++i, ++k, ++c)
            if (k < t.values.size() && t.values[k] < 10 && length[t.values[k]] == 0) {
                // Only the first code of a symbol is kept. A repeated symbol still uses up a code,
                // so the codes after it stay in step with the table.
                code[t.values[k]] = c;
                length[t.values[k]] = uint32_t(len);
            }
    BitWriter w;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto at = [&](int xx, int yy) { return int(px[size_t(yy) * width + xx]); };
            int pred;
            // The first pixel, the first row and the first column lack some neighbours, so they
            // use 128, the left pixel and the pixel above, whatever the predictor.
            if (x == 0 && y == 0) pred = 128;
            else if (y == 0) pred = at(x - 1, 0);
            else if (x == 0) pred = at(0, y - 1);
            else {
                const int a = at(x - 1, y), b = at(x, y - 1), cc = at(x - 1, y - 1);
                // Each half is rounded by itself, and the decoder has to do the same. With b = 4
                // and cc = 3 the term is 2 - 1 = 1, while (b - cc) / 2 would give 0. Entry 0 only
                // fills the place, as predictors start at 1.
                const int all[8] = {0, a, b, cc, a + b - cc, a + b / 2 - cc / 2, b + a / 2 - cc / 2, (a + b) / 2};
                pred = all[predictor];
            }
            // The prediction is not clamped to a byte. Predictor 4 can reach 510 or -255, so the
            // difference lies between -510 and 510 and needs at most 9 bits, the highest category.
            const int d = at(x, y) - pred;
            int cat = 0;
            for (int m = d < 0 ? -d : d; m; m >>= 1) ++cat;
            w.put(code[cat], int(length[cat]));
            // The category's extra bits tell sign and size. In category 3, 5 is written as 101 and
            // -5 as -5 + 8 - 1 = 2, or 010, so a leading zero bit means negative. Category 0 has
            // no extra bits.
            if (cat) w.put(uint32_t(d >= 0 ? d : d + (1 << cat) - 1), cat);
        }
    out.insert(out.end(), w.out.begin(), w.out.end());
    return out;
}

Bytes nistLossless(const Bytes& px, int width, int height, int predictor, const LosslessTable& t = kTable) {
    const Bytes coded = losslessEncode(px, width, height, predictor, t);
    return joined(nistHeader(width, height, 8, 6, int64_t(coded.size())), coded);
}

struct Messages {
    std::vector<std::string> lines;
    Messages() {
        // The sink holds this object's address, so the object must not be copied or moved while it
        // is listening.
        librarySetMessageSink([](const char* t, void* u) { static_cast<Messages*>(u)->lines.push_back(t); }, this);
    }
    // Clears the sink so that no later message is written into a destroyed object.
    ~Messages() { librarySetMessageSink(nullptr, nullptr); }
};

class Nist : public fmtest::FormatFileTest {};

TEST_F(Nist, LosslessPagesOfEveryPredictorGiveTheirBytes) {
    const int w = 37, h = 23;
    for (GreyKind kind : {kFlat, kRamp, kNoise})
        for (int predictor = 1; predictor <= 7; ++predictor) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " predictor " + std::to_string(predictor));
            const Bytes src = greyPicture(kind, w, h, uint32_t(predictor));
            fmtest::Loaded l;
            load(&l, file("lossless.pct", nistLossless(src, w, h, predictor)));
            ASSERT_EQ(kImageOk, l.result);
            EXPECT_EQ(kPixGrey, l.bm.pixelType);
            EXPECT_EQ(src, greyOf(l.bm));
            // No format is named in the load call, so this text shows which reader took the file.
            EXPECT_STREQ("NIST IHDR", l.info.formatText);
        }
}

TEST_F(Nist, PlainRowsAndGroup4Pages) {
    // 8-bit rows as stored; bilevel rows store 1 for black and are inverted.
    const Bytes grey = greyPicture(kRamp, 40, 9, 0);
    fmtest::Loaded g;
    load(&g, file("grey.pct", joined(nistHeader(40, 9, 8, 0, 0, 300), grey)));
    ASSERT_EQ(kImageOk, g.result);
    EXPECT_EQ(grey, greyOf(g.bm));
    EXPECT_EQ(300, g.bm.xDpi);

    const Picture page = pattern(300, 40, 3);
    fmtest::Loaded b;
    load(&b, file("rows.pct", joined(nistHeader(300, 40, 1, 0, 0), packedRows(page, true))));
    ASSERT_EQ(kImageOk, b.result);
    EXPECT_TRUE(samePicture(b.bm, page));

    // The skip comes after the plain rows because those need no outside tool and are checked in
    // any case.
    if (!haveFaxTools()) GTEST_SKIP() << "libtiff tools missing";
    Bytes g4;
    ASSERT_TRUE(tiffCoded(page, "g4", &g4));
    fmtest::Loaded f;
    load(&f, file("g4.pct", joined(nistHeader(300, 40, 1, 4, int64_t(g4.size())), g4)));
    ASSERT_EQ(kImageOk, f.result);
    EXPECT_TRUE(samePicture(f.bm, page));
}

TEST_F(Nist, DamagedLosslessDataKeepsTheRowsDecoded) {
    const int w = 30, h = 20;
    const Bytes src = greyPicture(kNoise, w, h, 5);
    const Bytes good = nistLossless(src, w, h, 4);
    // The coded data cut in half: the rows decoded before the cut stay.
    Bytes cut(good.begin(), good.begin() + long(296 + (good.size() - 296) / 2));
    // The header is written anew with the shorter length, so only the coding itself ends early.
    // With the old length the file would count as short, which gives kImageReadError as in the
    // last case below.
    const Bytes head = nistHeader(w, h, 8, 6, int64_t(cut.size() - 296));
    std::copy(head.begin(), head.end(), cut.begin());
    fmtest::Loaded l;
    load(&l, file("cut.pct", cut), 0, kLoadKeepIncomplete);
    ASSERT_EQ(kImageCorrupt, l.result);
    const Bytes got = greyOf(l.bm);
    // The bitmap keeps its full size even though the later rows were never decoded.
    ASSERT_EQ(src.size(), got.size());
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + w * 4, got.begin()));

    Bytes longTable = good;
    // The first coded byte, the table size, which is 20 in the good file.
    longTable[296] = 27;
    Bytes bigSymbol = good;
    // The symbols start 11 bytes into the coded data, after the size byte and the ten counts.
    for (int i = 0; i < 10; ++i) bigSymbol[296 + 11 + i] = 10;  // every code stands for category 10
    Bytes shortLength = good;
    {
        // The header asks for one byte more than the file holds.
        const Bytes h2 = nistHeader(w, h, 8, 6, int64_t(good.size() - 296 + 1));
        std::copy(h2.begin(), h2.end(), shortLength.begin());
    }
    Bytes noCodes = good;
    for (int i = 0; i < 10; ++i) noCodes[296 + 1 + i] = 0;  // no code matches within 10 bits
    for (const auto& c : {std::make_pair("table over 26 bytes", longTable),
                          std::make_pair("symbol above 9", bigSymbol), std::make_pair("no codes", noCodes)}) {
        fmtest::Loaded d;
        load(&d, file("bad.pct", c.second), 0, kLoadKeepIncomplete);
        EXPECT_EQ(kImageCorrupt, d.result) << c.first;
    }
    fmtest::Loaded s;
    load(&s, file("short.pct", shortLength));
    EXPECT_EQ(kImageReadError, s.result);
}

TEST_F(Nist, TwelveCodesKeepElevenAndSayItOnce) {
    // Twelve codes of length 4 (values 0..9, then two spare ones).
    const LosslessTable twelve{{0, 0, 0, 12, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}};
    const Bytes src = greyPicture(kRamp, 16, 8, 0);
    // This has to stand before the load, since it gathers only messages sent while it exists.
    Messages m;
    fmtest::Loaded l;
    load(&l, file("twelve.pct", nistLossless(src, 16, 8, 1, twelve)));
    ASSERT_EQ(kImageOk, l.result);
    // The two spare codes come last and the encoder never writes them, so losing one does not
    // change the picture.
    EXPECT_EQ(src, greyOf(l.bm));
    int bugs = 0;
    // The whole line is compared, so this text is fixed by the test, and a second copy would fail
    // it too.
    for (const std::string& s : m.lines) bugs += s == "BUG: build_huffsizes!!!";
    EXPECT_EQ(1, bugs);
}

TEST_F(Nist, InformationWithoutDecoding) {
    // The coded data is damaged: get-info reads only the header.
    Bytes page = nistLossless(greyPicture(kRamp, 40, 30, 0), 40, 30, 2);
    // What remains is the 296-byte header, the table size and three of the ten counts, too little
    // to decode a pixel.
    page.resize(300);
    ImageInfoRecord info{};
    EXPECT_EQ(kImageOk, imageGetInfo(file("info.pct", page).c_str(), formatIndexByName("nist"), 0, &info));
    EXPECT_EQ(40, info.width);
    EXPECT_EQ(30, info.height);
    EXPECT_STREQ("NIST IHDR", info.formatText);
    infoFree(&info);
}

TEST_F(Nist, HeadersTheReaderTurnsDown) {
    Bytes longer = nistHeader(8, 8, 8, 0, 0);
    // Eight characters replace the whole length field, so no digit of the old value is left.
    putText(longer, 0, "289     ");
    // A header with the wrong length or depth is not taken for NIST at all. One that is NIST but
    // asks for an unsupported coding gives kImageTryNext and a message. The 64 bytes behind each
    // header would fill an 8 by 8 page of 8-bit pixels, so lack of data is not the cause.
    expectRefusals("nist", {
        {"header length 289", joined(longer, Bytes(64, 0)), kImageNotRecognised, ""},
        {"depth 4", joined(nistHeader(8, 8, 4, 0, 0), Bytes(64, 0)), kImageNotRecognised, ""},
        {"lossless bilevel page", joined(nistHeader(8, 8, 1, 6, 10), Bytes(64, 0)), kImageTryNext,
         "NIST : Lossless bilevel pages not supported !"},
        {"8-bit page with compression 2", joined(nistHeader(8, 8, 8, 2, 10), Bytes(64, 0)), kImageTryNext,
         "NIST : Unknown compression type !"},
    });
}

TEST_F(Nist, DamagedCopiesFailCleanly) {
    const Bytes src = greyPicture(kRamp, 24, 12, 0);
    uint32_t seed = 40;
    for (int predictor : {1, 4, 7}) loadDamagedCopies("nist", nistLossless(src, 24, 12, predictor), seed++);
    loadDamagedCopies("nist", joined(nistHeader(24, 12, 8, 0, 0), src), seed++);
    // Direct calls over cut and flipped coded data stay inside their buffers.
    const Bytes coded = losslessEncode(src, 24, 12, 5, kTable);
    for (const Bytes& bad : fmtest::damagedCopies(coded, 9, 40, 20)) {
        // The buffer holds just the 288 pixels of the page, and the count of decoded pixels may
        // not pass that.
        Bytes out(24 * 12);
        int64_t decoded = 0;
        // The data starts at the table size, without the page header. The return value is not
        // checked because a damaged copy may still decode.
        nistLosslessDecode(bad.data(), int64_t(bad.size()), 24, 12, 8, out.data(), &decoded);
        EXPECT_LE(decoded, 24 * 12);
    }
}

// ---- Intergraph

Bytes ingrBlock(int dataType, int width, int height, int version, int wordsToFollow) {
    Bytes b(512, 0);
    putLe(b, 0, 0x0908, 2);
    // Counts the 16-bit words after the first four bytes: 254 * 2 + 4 = 512 for one block, 510 * 2
    // + 4 = 1024 for two.
    putLe(b, 2, uint32_t(wordsToFollow), 2);
    putLe(b, 4, uint32_t(dataType), 2);
    putLe(b, 184, uint32_t(width), 4);
    putLe(b, 188, uint32_t(height), 4);
    b[511] = uint8_t(version);
    return b;
}

// Version 1: one block; version 2: the second block links to next.
Bytes ingrHeader(int dataType, int width, int height, int version, uint32_t next = 0) {
    if (version < 2) return ingrBlock(dataType, width, height, version, 254);
    Bytes b = ingrBlock(dataType, width, height, version, 510);
    Bytes second(512, 0);
    // The link is an offset from the start of the file, and 0 marks the last image.
    putLe(second, 32, next, 4);
    return joined(b, second);
}

Bytes runRows(const Picture& p, bool rowHeaders, int padWords = 0) {
    Bytes out;
    for (int y = 0; y < p.height; ++y) {
        const std::vector<uint16_t> runs = whiteFirstRuns(p, y);
        if (rowHeaders) {
            putLe(out, out.size(), 0x5900, 2);
            // The count covers the words after it: the row number, the zero word, the runs and any
            // padding. A row of two runs without padding gives 4.
            putLe(out, out.size(), uint32_t(2 + runs.size() + padWords), 2);
            putLe(out, out.size(), uint32_t(y), 2);
            putLe(out, out.size(), 0, 2);
        }
        for (uint16_t r : runs) putLe(out, out.size(), r, 2);
        // Padding is only for rows with headers, whose count lets the reader step over it. Without
        // a header these words would be read as runs.
        for (int i = 0; i < padWords; ++i) putLe(out, out.size(), 0xABCD, 2);
    }
    return out;
}

class Intergraph : public fmtest::FormatFileTest {};

TEST_F(Intergraph, Type9RowsWithAndWithoutHeaders) {
    const Picture src = pattern(333, 30, 11);
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"no row headers", joined(ingrHeader(9, 333, 30, 1), runRows(src, false))},
        {"row headers", joined(ingrHeader(9, 333, 30, 1), runRows(src, true))},
        {"row headers with padding", joined(ingrHeader(9, 333, 30, 2), runRows(src, true, 3))},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        load(&l, file("t9.cit", c.data));
        ASSERT_EQ(kImageOk, l.result) << c.name;
        EXPECT_TRUE(samePicture(l.bm, src)) << c.name;
        EXPECT_STREQ("Intergraph - Type 9", l.info.formatText);
        EXPECT_EQ(1, l.info.imageCount);
    }
}

TEST_F(Intergraph, RunsBeyondTheWidthAndTheRecordAreCut) {
    // Row 0: 6 white, then 100 black cut at the width of 10. Row 1 has a
    // header whose record holds only one run: the rest of the row is white.
    Bytes rows;
    // A count of 4 covers two runs. The second is cut from 100 to the 4 pixels left after the 6
    // white ones.
    for (uint32_t v : {0x5900u, 4u, 0u, 0u, 6u, 100u}) putLe(rows, rows.size(), v, 2);
    // A count of 3 leaves room for one run, the 2. Both fives lie outside the record and must not
    // be drawn.
    for (uint32_t v : {0x5900u, 3u, 1u, 0u, 2u, 5u, 5u}) putLe(rows, rows.size(), v, 2);
    fmtest::Loaded l;
    load(&l, file("cut.cit", joined(ingrHeader(9, 10, 2, 1), rows)));
    ASSERT_EQ(kImageOk, l.result);
    Picture want;
    want.width = 10;
    want.height = 2;
    want.ink = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(samePicture(l.bm, want));

    fmtest::Loaded e;
    // One run of 6 leaves the first row four pixels short with no data left, which is a read error
    // and not a white rest.
    load(&e, file("ended.cit", joined(ingrHeader(9, 10, 2, 1), Bytes{6, 0})), 0, kLoadKeepIncomplete);
    EXPECT_EQ(kImageReadError, e.result);
}

TEST_F(Intergraph, ChainedImagesAreCountedAndPicked) {
    std::vector<Picture> pics = {pattern(64, 8, 1), pattern(80, 6, 2), pattern(48, 10, 3)};
    std::vector<Bytes> parts;
    for (const Picture& p : pics) parts.push_back(runRows(p, false));
    Bytes file3;
    uint32_t at = 0;
    for (size_t i = 0; i < pics.size(); ++i) {
        // The next image starts after this one's 1024 bytes of header and its runs; the last image
        // gets 0 to end the chain.
        const uint32_t next = i + 1 < pics.size() ? at + 1024 + uint32_t(parts[i].size()) : 0;
        file3 = joined(file3, joined(ingrHeader(9, pics[i].width, pics[i].height, 2, next), parts[i]));
        at = next;
    }
    const std::string p = file("chain.cit", file3);
    for (int page : {0, 1, 2, 7}) {
        fmtest::Loaded l;
        load(&l, p, page);
        ASSERT_EQ(kImageOk, l.result) << page;
        EXPECT_EQ(3, l.info.imageCount);
        // A page number past the end, such as 7 of 3, gives the first image.
        EXPECT_TRUE(samePicture(l.bm, pics[page < 3 ? page : 0])) << page;
    }
    // A link back to an image already seen ends the walk.
    Bytes loop = joined(ingrHeader(9, 64, 8, 2, 1024 + uint32_t(parts[0].size())), parts[0]);
    // The second image starts at the very offset its own link names, so it points to itself.
    // Without a check for offsets already visited the walk would not end.
    loop = joined(loop, joined(ingrHeader(9, 80, 6, 2, 1024 + uint32_t(parts[0].size())), parts[1]));
    fmtest::Loaded l;
    load(&l, file("loop.cit", loop), 1);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(2, l.info.imageCount);
    EXPECT_TRUE(samePicture(l.bm, pics[1]));
}

TEST_F(Intergraph, Group3AndGroup4PagesLeastSignificantBitFirst) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools missing";
    const Picture src = pattern(700, 60, 8);
    Bytes g3, g4;
    ASSERT_TRUE(pbmtog3(src, true, &g3, false));
    ASSERT_TRUE(tiffCoded(src, "g4", &g4));
    for (int type : {23, 24}) {
        fmtest::Loaded l;
        // The tiffCoded data are most significant bit first and have to be reversed, while pbmtog3
        // was already asked for the other order.
        load(&l, file("fax.itg", joined(ingrHeader(type, 700, 60, 1), type == 23 ? g3 : reversedBits(g4))));
        ASSERT_EQ(kImageOk, l.result) << type;
        EXPECT_TRUE(samePicture(l.bm, src)) << type;
        EXPECT_STREQ(type == 23 ? "Intergraph - Type 23" : "Intergraph - Type 24", l.info.formatText);
    }
}

// The same Group 4 page least significant bit first (Intergraph type 24)
// and most significant bit first (NIST), cut anywhere in its data: never
// whole, the rows decoded before the cut kept and the rest white.
TEST_F(Intergraph, Group4PagesCutShortSayTruncatedInEitherBitOrder) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools missing";
    const Picture src = pattern(700, 60, 8);
    Bytes g4;
    ASSERT_TRUE(tiffCoded(src, "g4", &g4));
    const struct {
        const char* name;
        Bytes head, data;
    } pages[] = {
        {"itg", ingrHeader(24, 700, 60, 1), reversedBits(g4)},
        {"pct", nistHeader(700, 60, 1, 4, int64_t(g4.size())), g4},
    };
    for (const auto& page : pages) {
        for (int percent = 30; percent <= 95; percent += 5) {
            SCOPED_TRACE(std::string(page.name) + " cut at " + std::to_string(percent) + "%");
            const Bytes whole = joined(page.head, page.data);
            // Only the data is cut. The header stays whole, and the NIST one still states the full
            // length.
            const Bytes cut(whole.begin(), whole.begin() + long(page.head.size() + page.data.size() * percent / 100));
            fmtest::Loaded l;
            load(&l, file(std::string("cut.") + page.name, cut), 0, kLoadKeepIncomplete);
            EXPECT_EQ(kImageReadError, l.result);
            EXPECT_EQ(kFailTruncated, l.info.failure);
            EXPECT_NE(nullptr, std::strstr(l.info.message, "truncated")) << l.info.message;
            // The header gives the height, so the bitmap keeps all 60 rows, unlike a raw fax page
            // that shrinks to the rows decoded.
            ASSERT_EQ(60, l.bm.height);
            // The last row is white paper.
            const uint8_t* last = bitmapRow(&l.bm, 59);
            // A set bit is white in the loaded bitmap.
            for (int x = 0; x < 700; ++x) ASSERT_TRUE(bitRowGet(last, x)) << x;
        }
    }
}

TEST_F(Intergraph, HeadersTheReaderTurnsDown) {
    Bytes wrongType = ingrHeader(9, 8, 8, 1);
    // Changes the header type from 0x0908 to 0x0909 and leaves the rest of the block valid.
    wrongType[0] = 0x09;
    expectRefusals("ingr", {
        {"header type", joined(wrongType, Bytes(64, 0)), kImageNotRecognised, ""},
        {"words to follow 253", joined(ingrBlock(9, 8, 8, 1, 253), Bytes(64, 0)), kImageNotRecognised, ""},
        {"data type 2", joined(ingrHeader(2, 8, 8, 1), Bytes(64, 0)), kImageTryNext,
         "INGR: Data type code not supported!"},
    });
}

TEST_F(Intergraph, DamagedCopiesFailCleanly) {
    const Picture src = pattern(90, 12, 6);
    // This file has one header block and row records with padding; the next has two blocks and
    // bare runs, so damage reaches both ways of reading rows.
    loadDamagedCopies("ingr", joined(ingrHeader(9, 90, 12, 1), runRows(src, true, 1)), 70);
    Bytes chain = joined(ingrHeader(9, 90, 12, 2, 0), runRows(src, false));
    putLe(chain, 512 + 32, 0, 4);
    loadDamagedCopies("ingr", chain, 71);
}

}  // namespace
