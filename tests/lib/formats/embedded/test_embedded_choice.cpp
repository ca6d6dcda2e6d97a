// Which picture a member reads: the requested image of several, thumbnail
// loads that stop early, fallbacks, rebuilt streams and the refusal messages.
#include <gtest/gtest.h>

#include "tests/lib/formats/embedded/embedded_fixtures.h"

namespace {

using namespace embtest;
using fmtest::Bytes;

class EmbeddedChoice : public fmtest::FormatFileTest {
protected:
    void SetUp() override {
        FormatFileTest::SetUp();
        static const Pictures pictures = makePictures();
        if (!pictures.ok) GTEST_SKIP() << "ImageMagick's convert and cjpeg are needed to make the pictures";
        p_ = &pictures;
    }
    // The picture read alone, as RGB.
    oracle::Image alone(Inner inner) {
        fmtest::Loaded l;
        fmtest::load(&l, file(std::string("alone.") + extensionOf(inner), pick(*p_, inner)));
        EXPECT_EQ(kImageOk, l.result);
        return fmtest::rgbOf(l.bm);
    }
    void load(fmtest::Loaded* l, const char* shortName, const Bytes& data, int32_t page = 0, uint32_t flags = 0) {
        fmtest::load(l, file(std::string("file.") + shortName, data), page, flags, formatIndexByName(shortName));
    }
    const Pictures* p_ = nullptr;
};


// PowerPoint picture records: a JPEG, a PNG and another JPEG.
Bytes powerPoint(const Pictures& p) {
    Bytes b = ole();
    b.resize(512);
    const std::pair<uint32_t, const Bytes*> pictures[] = {
        {0xF01D46A0u, &p.jpeg}, {0xF01E6E00u, &p.png}, {0xF01D46A0u, &p.jpegStandard}};
    for (const auto& pic : pictures) {
        const size_t at = b.size();
        le32(&b, at, pic.first);
        le32(&b, at + 4, uint32_t(17 + pic.second->size()));
        put(&b, at + 25, *pic.second);
    }
    return b;
}

TEST_F(EmbeddedChoice, RequestedImageAndCountOfMultiImageMembers) {
    const Bytes pps = powerPoint(*p_);
    fmtest::Loaded third;
    load(&third, "pps", pps, 2);
    ASSERT_EQ(kImageOk, third.result);
    EXPECT_TRUE(fmtest::sameRgb(alone(kJpegStandard), fmtest::rgbOf(third.bm)));
    EXPECT_EQ(3, third.info.imageCount);
    // A thumbnail load stops at the requested picture.
    fmtest::Loaded thumb;
    load(&thumb, "pps", pps, 0, kLoadQuickThumbnail);
    ASSERT_EQ(kImageOk, thumb.result);
    EXPECT_EQ(1, thumb.info.imageCount);

    // PhotoStudio: a request past the count reads the last entry.
    Bytes psf = text("FSPA");
    le32(&psf, 28, 4);
    const Bytes* entries[] = {&p_->jpeg, &p_->jpeg, &p_->jpeg, &p_->jpegStandard};
    size_t at = 400;
    for (int i = 0; i < 4; ++i) {
        le32(&psf, 76 + 48 * size_t(i), uint32_t(at - 16));
        put(&psf, at, *entries[i]);
        at = psf.size() + 10;
    }
    fmtest::Loaded last;
    load(&last, "psf", psf, 7);
    ASSERT_EQ(kImageOk, last.result);
    EXPECT_TRUE(fmtest::sameRgb(alone(kJpegStandard), fmtest::rgbOf(last.bm)));
    EXPECT_EQ(4, last.info.imageCount);

    // Eroiica: the count is the file's; a request past the TIFFs reads the last one.
    Bytes eif = text("\x7C\x3E\x24\x24\x27\x58\x21\x01", 8);
    le16(&eif, 30, 5);
    for (int i = 0; i < 3; ++i) put(&eif, eif.size() + 8, p_->tiff);
    fmtest::Loaded fifth;
    load(&fifth, "eif", eif, 4);
    ASSERT_EQ(kImageOk, fifth.result);
    EXPECT_EQ(5, fifth.info.imageCount);

    // TilePic: a request past the count starts the JPEG reader at 0, which refuses.
    Bytes tjp = text("TPC\x0A");
    be32(&tjp, 24, 1);
    be32(&tjp, 40, 64);
    put(&tjp, 64, p_->jpeg);
    fmtest::Loaded beyond;
    load(&beyond, "tjp", tjp, 3);
    EXPECT_NE(kImageOk, beyond.result);

    // Xara: the GIF preview is image 0; JPEG and PNG pictures follow it.
    Bytes xar = text("XARA");
    le32(&xar, 20, uint32_t(p_->gif.size()));
    put(&xar, 24, p_->gif);
    append(&xar, p_->jpeg);
    append(&xar, p_->png);
    fmtest::Loaded preview, png, none;
    load(&preview, "xar", xar, 0);
    ASSERT_EQ(kImageOk, preview.result);
    EXPECT_EQ(3, preview.info.imageCount);
    EXPECT_TRUE(fmtest::sameRgb(alone(kGif), fmtest::rgbOf(preview.bm)));
    load(&png, "xar", xar, 2);
    ASSERT_EQ(kImageOk, png.result);
    EXPECT_TRUE(fmtest::sameRgb(alone(kPng), fmtest::rgbOf(png.bm)));
    load(&none, "xar", xar, 5);
    EXPECT_EQ(kImageTryNext, none.result);
    EXPECT_STREQ("XARA : No images !", none.info.message);
    // The file is sound; only the page asked is past its pictures.
    EXPECT_EQ(kFailNoSuchPage, none.info.failure);

    // Mindjongg: image 1 is a GIF read as its first frame; the request stays 1.
    Bytes ipg = text("\x05IPK01");
    le32(&ipg, 84, 100);
    le32(&ipg, 88, uint32_t(p_->bmp.size()));
    put(&ipg, 100, p_->bmp);
    append(&ipg, p_->gif);
    fmtest::Loaded second;
    load(&second, "ipg", ipg, 1);
    ASSERT_EQ(kImageOk, second.result);
    EXPECT_TRUE(fmtest::sameRgb(alone(kGif), fmtest::rgbOf(second.bm)));
    EXPECT_EQ(2, second.info.imageCount);
    EXPECT_EQ(1, second.info.pageRequested);
}

// A Multi-Picture file of three JPEGs; entry offsets count from the MP header.
Bytes multiPicture(const Pictures& p, bool app0First) {
    Bytes b = {0xFF, 0xD8, 0xFF, uint8_t(app0First ? 0xE0 : 0xE1), 0x00, 22};
    append(&b, text("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20));
    append(&b, {0xFF, 0xE2, 0x00, 92});
    append(&b, text("MPF\0", 4));
    const size_t header = b.size();
    append(&b, text("II*\0\x08\0\0\0", 8));
    le16(&b, b.size(), 2);
    for (uint32_t tag : {0xB001u, 0xB002u}) {
        const size_t at = b.size();
        le16(&b, at, tag);
        le16(&b, at + 2, tag == 0xB001u ? 4 : 7);
        le32(&b, at + 4, tag == 0xB001u ? 1 : 48);
        le32(&b, at + 8, tag == 0xB001u ? 3 : 38);
    }
    le32(&b, b.size(), 0);
    const size_t entries = b.size();
    b.resize(entries + 48);
    append(&b, Bytes(p.jpeg.begin() + 2, p.jpeg.end()));
    const size_t second = b.size();
    append(&b, p.jpeg);
    const size_t third = b.size();
    append(&b, p.jpegStandard);
    le32(&b, entries + 16 + 8, uint32_t(second - header));
    le32(&b, entries + 32 + 8, uint32_t(third - header));
    return b;
}

TEST_F(EmbeddedChoice, MultiPictureIndex) {
    const Bytes mpo = multiPicture(*p_, false);
    fmtest::Loaded third, past;
    load(&third, "mpo", mpo, 2);
    ASSERT_EQ(kImageOk, third.result);
    EXPECT_TRUE(fmtest::sameRgb(alone(kJpegStandard), fmtest::rgbOf(third.bm)));
    EXPECT_EQ(3, third.info.imageCount);
    EXPECT_STREQ("MPO", third.info.formatText);
    // A picture the index does not hold is no picture: the first never stands in.
    load(&past, "mpo", mpo, 5);
    EXPECT_EQ(kImageCorrupt, past.result);
    EXPECT_EQ(nullptr, past.bm.pixels);
    EXPECT_STREQ("MPO : No such image !", past.info.message);
    EXPECT_EQ(kFailNoSuchPage, past.info.failure);
    // The index is found behind a first segment other than Exif (JFIF, say).
    fmtest::Loaded app0;
    load(&app0, "mpo", multiPicture(*p_, true), 2);
    ASSERT_EQ(kImageOk, app0.result);
    EXPECT_TRUE(fmtest::sameRgb(alone(kJpegStandard), fmtest::rgbOf(app0.bm)));
    EXPECT_EQ(3, app0.info.imageCount);
    // A plain JFIF file without an index is left to the JPEG reader.
    fmtest::Loaded plain;
    load(&plain, "mpo", p_->jpegStandard, 0);
    EXPECT_EQ(kImageNotRecognised, plain.result);
}

TEST_F(EmbeddedChoice, FallbacksOfMembersWithoutFullSignatures) {
    // PhotoLine: a PNG near the start is the preview; without one the JPEG at 150 is.
    Bytes near = text("Photo Line Document");
    put(&near, 40, p_->png);
    Bytes far = text("Photo Line Document");
    put(&far, 150, p_->jpeg);
    fmtest::Loaded a, b;
    load(&a, "pld", near);
    ASSERT_EQ(kImageOk, a.result);
    EXPECT_TRUE(fmtest::sameRgb(alone(kPng), fmtest::rgbOf(a.bm)));
    load(&b, "pld", far);
    ASSERT_EQ(kImageOk, b.result);
    EXPECT_TRUE(fmtest::sameRgb(alone(kJpeg), fmtest::rgbOf(b.bm)));

    // Sony: a JPEG that does not start the file is found within its first 512 bytes.
    Bytes later(300, 0x20);
    append(&later, p_->jpeg);
    fmtest::Loaded sony;
    load(&sony, "pmp", later);
    ASSERT_EQ(kImageOk, sony.result);
    EXPECT_STREQ("JPEG based file", sony.info.formatText);
    // Start marks that begin no picture are passed over: one without a
    // marker after it, one whose header does not decode; the JPEG at 300 is read.
    Bytes falseStarts = later;
    put(&falseStarts, 10, {0xFF, 0xD8, 0xD8, 0xD8});
    put(&falseStarts, 100, {0xFF, 0xD8, 0xFF, 0xE0, 0xE0, 0xE0, 0x20});
    fmtest::Loaded past;
    load(&past, "pmp", falseStarts);
    ASSERT_EQ(kImageOk, past.result) << past.info.message;
    EXPECT_TRUE(fmtest::sameRgb(alone(kJpeg), fmtest::rgbOf(past.bm)));

    // SketchUp in its UTF-16 form: the preview is read and the count is 0.
    Bytes skp = text("\xFF\xFE\xFF\x0E", 4);
    for (const char* c = "SketchUp Model"; *c; ++c) append(&skp, {uint8_t(*c), 0});
    put(&skp, 48, p_->png);
    fmtest::Loaded sketch;
    load(&sketch, "skp", skp);
    ASSERT_EQ(kImageOk, sketch.result);
    EXPECT_EQ(0, sketch.info.imageCount);
}

TEST_F(EmbeddedChoice, SeattleChainAndWebShotsVariants) {
    // Three Seattle FilmWorks files in a chain: the count is 3, a fourth is not there.
    const Bytes sfw = sfwFromJpeg(p_->jpegStandard);
    Bytes pwp = text("SFW95\0", 6);
    pwp.resize(20);
    for (int i = 0; i < 3; ++i) {
        const size_t at = pwp.size();
        le32(&pwp, at + 256 + 4, uint32_t(sfw.size()));
        put(&pwp, at + 256 + 16, sfw);
    }
    le32(&pwp, pwp.size() + 256 + 4, 0);
    fmtest::Loaded second, fifth;
    load(&second, "pwp", pwp, 1);
    ASSERT_EQ(kImageOk, second.result);
    EXPECT_EQ(3, second.info.imageCount);
    load(&fifth, "pwp", pwp, 5);
    EXPECT_EQ(kImageNotRecognised, fifth.result);

    // WebShots: the first variant finds plain JPEGs in a second scan; records are not read.
    Bytes plain = text("\x43\xAB\x91\x67\x98\x00", 6);
    put(&plain, 40, p_->jpeg);
    Bytes record = text("WWBB00");
    put(&record, 16, "WWBB0000");
    put(&record, 24, p_->jpeg);
    fmtest::Loaded a, c;
    load(&a, "wbc", plain);
    ASSERT_EQ(kImageOk, a.result);
    EXPECT_TRUE(fmtest::sameRgb(alone(kJpeg), fmtest::rgbOf(a.bm)));
    load(&c, "wbc", record);
    EXPECT_EQ(kImageNotRecognised, c.result);
}

TEST_F(EmbeddedChoice, CasioDirectoryPrefersCompleteJpegs) {
    // Blocks follow the directory in its order; a QV-10 block starts with 3.
    auto casio = [&](std::vector<std::pair<uint32_t, Bytes>> blocks) {
        Bytes b = text("\x07\x20MM", 4);
        be16(&b, 4, uint32_t(blocks.size()));
        for (size_t i = 0; i < blocks.size(); ++i) {
            be16(&b, 6 + 16 * i, blocks[i].first);
            be32(&b, 8 + 16 * i, uint32_t(blocks[i].second.size()));
        }
        b.resize(6 + 16 * blocks.size());
        for (const auto& block : blocks) append(&b, block.second);
        return b;
    };
    Bytes qv10(200, 0);
    be16(&qv10, 0, 2);
    fmtest::Loaded nine, seven, unsupported;
    load(&nine, "cam", casio({{3, qv10}, {9, p_->jpeg}}));
    ASSERT_EQ(kImageOk, nine.result);
    EXPECT_STREQ("QV Camera", nine.info.formatText);
    load(&seven, "cam", casio({{12, p_->jpeg}, {7, p_->jpegStandard}}));
    ASSERT_EQ(kImageOk, seven.result);
    EXPECT_STREQ("QV-7000x Camera", seven.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(alone(kJpegStandard), fmtest::rgbOf(seven.bm)));
    load(&unsupported, "cam", casio({{3, qv10}}));
    EXPECT_EQ(kImageTryNext, unsupported.result);
    EXPECT_STREQ("CAM : Not supported !", unsupported.info.message);
    // A QV-10 block is rebuilt into a JPEG of 480 by 240; scans that hold no
    // picture leave the JPEG reader to answer, and lengths past the block are refused.
    Bytes block(136 + 30, 0);
    be16(&block, 0, 3);
    for (int c = 0; c < 3; ++c) be16(&block, 2 + 2 * size_t(c), 10);
    for (int t = 0; t < 128; ++t) block[8 + size_t(t)] = 1;
    fmtest::Loaded rebuilt, overlong;
    load(&rebuilt, "cam", casio({{3, block}}));
    EXPECT_NE(kImageTryNext, rebuilt.result);
    be16(&block, 2, 5000);
    load(&overlong, "cam", casio({{3, block}}));
    EXPECT_NE(kImageOk, overlong.result);
}

// A QV-10 block holds the quantisation tables and the three scans of a
// 480 x 240 picture (luma sampled 3 by 2, standard Huffman tables): the
// rebuilt picture is whole and decodes as djpeg decodes the same scans.
TEST_F(EmbeddedChoice, CasioQv10BlockGivesTheWholePicture) {
    if (!fmtest::haveTools({"cjpeg", "djpeg"})) GTEST_SKIP() << "libjpeg-turbo's tools are missing";
    const std::string ppm = file("qv.ppm", fmtest::syntheticPpm(480, 240, 0, 11));
    const std::string scans = file("scans.txt", text("0;\n1;\n2;\n"));
    const std::string jpg = path("qv.jpg");
    ASSERT_TRUE(oracle::run({"cjpeg", "-sample", "3x2,1x1,1x1", "-scans", scans, "-outfile", jpg, ppm}));
    const Bytes j = fmtest::readFile(jpg);
    Bytes tables, data[3];
    int scan = -1;
    for (size_t at = 2; at + 4 <= j.size();) {
        const uint8_t marker = j[at + 1];
        const size_t length = size_t(j[at + 2]) << 8 | j[at + 3];
        if (marker == 0xDB) tables.insert(tables.end(), j.begin() + long(at) + 5, j.begin() + long(at) + 69);
        at += 2 + length;
        if (marker != 0xDA) continue;
        // Entropy-coded data run to the next marker that is not a stuffed zero.
        const size_t start = at;
        while (at + 1 < j.size() && !(j[at] == 0xFF && j[at + 1] != 0)) ++at;
        data[++scan] = Bytes(j.begin() + long(start), j.begin() + long(at));
        if (j[at + 1] == 0xD9) break;
    }
    ASSERT_EQ(2, scan);
    ASSERT_EQ(128u, tables.size());
    Bytes block(8, 0);
    be16(&block, 0, 3);
    for (int c = 0; c < 3; ++c) be16(&block, 2 + 2 * size_t(c), uint32_t(data[c].size()));
    append(&block, tables);
    for (const Bytes& d : data) append(&block, d);
    Bytes cam = text("\x07\x20MM", 4);
    be16(&cam, 4, 1);
    be16(&cam, 6, 3);
    be32(&cam, 8, uint32_t(block.size()));
    cam.resize(22);
    append(&cam, block);
    fmtest::Loaded l;
    load(&l, "cam", cam);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("QV-10 Camera", l.info.formatText);
    oracle::Image reference;
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", jpg}, &reference));
    EXPECT_TRUE(fmtest::sameRgb(reference, fmtest::rgbOf(l.bm)));
}

TEST_F(EmbeddedChoice, RebuiltStreams) {
    // Konica: the JPEG without its quantisation tables, which the reader supplies.
    static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    static const int kLuma[64] = {12, 8,  9,  10, 9,  7,  12, 10, 10, 10, 14, 13, 12, 14, 18, 31,
                                  20, 18, 17, 17, 18, 38, 27, 28, 22, 31, 45, 39, 47, 46, 44, 39,
                                  43, 42, 50, 56, 71, 60, 50, 53, 67, 53, 42, 43, 62, 85, 63, 67,
                                  74, 76, 80, 81, 80, 48, 60, 88, 94, 87, 78, 93, 71, 78, 80, 77};
    static const int kChroma[14] = {15, 16, 16, 22, 19, 22, 44, 24, 24, 44, 92, 61, 52, 61};
    int natural[2][64];
    for (int k = 0; k < 64; ++k) {
        natural[0][kZigzag[k]] = kLuma[k];
        natural[1][kZigzag[k]] = k < 14 ? kChroma[k] : 92;
    }
    std::string tables;
    for (auto& t : natural) {
        for (int v : t) tables += std::to_string(v) + " ";
        tables += "\n";
    }
    const std::string tablePath = path("konica.txt"), ppm = path("konica.ppm"), jpg = path("konica.jpg");
    fmtest::writeFile(tablePath, Bytes(tables.begin(), tables.end()));
    fmtest::writeFile(ppm, fmtest::syntheticPpm(24, 16, 0, 5));
    ASSERT_TRUE(oracle::run({"cjpeg", "-quality", "50", "-qtables", tablePath, "-qslots", "0,1,1", "-outfile", jpg,
                             ppm}));
    const Bytes jpeg = fmtest::readFile(jpg);
    size_t sof = 2;
    while (sof + 4 < jpeg.size() && jpeg[sof + 1] != 0xC0) sof += 2 + (size_t(jpeg[sof + 2]) << 8 | jpeg[sof + 3]);
    Bytes kqp = text("BM");
    put(&kqp, 30, "JPEG");
    le32(&kqp, 10, 1200);
    Bytes stored = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x28};
    stored.resize(28);
    append(&stored, Bytes(jpeg.begin() + long(sof), jpeg.end()));
    put(&kqp, 1200, stored);
    fmtest::Loaded konica, direct;
    load(&konica, "kqp", kqp);
    fmtest::load(&direct, jpg);
    ASSERT_EQ(kImageOk, konica.result);
    EXPECT_STREQ("Konica Camera File", konica.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(direct.bm), fmtest::rgbOf(konica.bm)));

    // DWG: a header entry, a bitmap entry and a PNG entry: the bitmap is read.
    const Bytes dib(p_->bmp.begin() + 14, p_->bmp.end());
    Bytes dwg = text("AC1018");
    le32(&dwg, 13, 32);
    dwg.resize(52);
    dwg.push_back(3);
    const uint8_t codes[3] = {1, 2, 6};
    const uint32_t offsets[3] = {0, 200, uint32_t(200 + dib.size())};
    const uint32_t sizes[3] = {0, uint32_t(dib.size()), uint32_t(p_->png.size())};
    for (int i = 0; i < 3; ++i) {
        put(&dwg, 53 + 9 * size_t(i), {codes[i]});
        le32(&dwg, 54 + 9 * size_t(i), offsets[i]);
        le32(&dwg, 58 + 9 * size_t(i), sizes[i]);
    }
    put(&dwg, 200, dib);
    append(&dwg, p_->png);
    fmtest::Loaded preview;
    fmtest::load(&preview, file("drawing.dwg", dwg), 0, 0, -1);
    ASSERT_EQ(kImageOk, preview.result);
    EXPECT_STREQ("DWG preview", preview.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(alone(kBmp), fmtest::rgbOf(preview.bm)));
}

TEST_F(EmbeddedChoice, GalleryWalkKeepsAGoodPictureBeforeDamage) {
    Bytes sdg = text("SGA3");
    put(&sdg, 11, p_->bmp);
    le16(&sdg, sdg.size(), 0);
    const size_t second = sdg.size();
    put(&sdg, second, "SGA3");
    put(&sdg, second + 11, p_->bmp);
    le16(&sdg, sdg.size(), 0);
    fmtest::Loaded both;
    load(&both, "sdg", sdg, 1);
    ASSERT_EQ(kImageOk, both.result);
    EXPECT_EQ(2, both.info.imageCount);
    // The second entry cut short: the first picture still loads.
    Bytes cut(sdg.begin(), sdg.begin() + long(second + 20));
    fmtest::Loaded first;
    load(&first, "sdg", cut, 0);
    EXPECT_EQ(kImageOk, first.result);
}

TEST_F(EmbeddedChoice, MembersWithoutTheirPictureSayWhy) {
    Bytes wpg = text("\xFFWPC\x10\0\0\0\x01\x16\x01\0", 12);
    wpg.resize(16);
    append(&wpg, {0x0B, 10});
    for (uint32_t v : {16000u, 10u, 1u, 75u, 75u}) le16(&wpg, wpg.size(), v);
    append(&wpg, {0x10, 0});
    Bytes tpf = Bytes(12, 0);
    append(&tpf, text("TPF0"));
    tpf.resize(64, 0x20);
    Bytes ulead = text("IIO2");
    ulead.resize(700);
    Bytes inddOpen = text("\x06\x06\xED\xF5\xD8\x1D\x46\xE5<xmpGImg:image>QUJD", 27);
    const struct {
        const char* member;
        Bytes data;
        const char* message;
    } cases[] = {
        {"pps", ole() + Bytes(600, 0), "PPS : No images !"},
        {"pzp", ole() + Bytes(600, 0), "PZP : No images !"},
        {"aphp", text("\0\0\0\x18XPB!", 8) + Bytes(64, 0), "PHP : No images !"},
        {"upe4", ulead, "PE4 : No images !"},
        {"ssp", text("AXSSP") + Bytes(64, 0), "SSP : No images !"},
        {"btn", tpf, "BTN : No images !"},
        {"cncd", text("COVER EDITOR") + Bytes(64, 0), "NCD : No images !"},
        {"cnct", text("COVER EDITOR") + Bytes(64, 0), "NCD : No images !"},
        {"tsk", text("MSCF") + Bytes(64, 0), "TSK : No images !"},
        {"crd", text("\x09" "CardMaker") + Bytes(64, 0), "CRD : No images !"},
        {"skp", text("\x0ESketchUp Model") + Bytes(64, 0), "SKP : No preview !"},
        {"indd", inddOpen, "INDD : No images !"},
        {"wpg", wpg, "WPG : No bitmap !"},
    };
    for (const auto& c : cases) {
        fmtest::Loaded l;
        load(&l, c.member, c.data);
        EXPECT_EQ(kImageTryNext, l.result) << c.member;
        EXPECT_STREQ(c.message, l.info.message) << c.member;
        EXPECT_EQ(kFailUnsupported, l.info.failure) << c.member;
    }
}

}  // namespace

// A file of a format no reader takes, whose first bytes hold start marks of
// no picture, is claimed by nobody: the scan for a JPEG inside it does not
// call it a cut JPEG (wuffs' own image format).
TEST_F(EmbeddedChoice, StartMarksOfNoPictureAreNotAJpeg) {
    const std::string nie = fmtest::testData() + "/wuffs/animated-red-blue.000000.nie";
    for (int format : {-1, formatIndexByName("pmp")}) {
        fmtest::Loaded l;
        fmtest::load(&l, nie, 0, 0, format);
        EXPECT_EQ(kImageNotRecognised, l.result) << format;
        EXPECT_STREQ("", l.info.message) << format;
    }
}
