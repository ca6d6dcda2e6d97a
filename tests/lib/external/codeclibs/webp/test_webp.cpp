// WebP through libwebp: files made by cwebp, img2webp and webpmux read as
// dwebp decodes them; what we write decoded by dwebp; the container writer
// for metadata; absent libraries; damaged files.
#include <cstring>

#include "lib/core/metadata.h"
#include "lib/external/codeclibs.h"
#include "lib/core/stream.h"
#include "tests/lib/external/codeclibs/codeclib_test.h"
#include "tests/support/icc_profiles.h"

namespace codeclibs {
namespace {

// Each test starts from the two PNG sources made in SetUp: opaque ref.png and alpha.png, whose
// gradient also runs through alpha. Expected pixels come from dwebp or from those sources, so a
// shared mistake in our reader and writer cannot cancel out.
class WebpTest : public CodecLibTest {
protected:
    void SetUp() override {
        CodecLibTest::SetUp();
        // The skip returns from SetUp, so neither the sources are made nor the test body run when
        // one tool is absent.
        if (!fmtest::haveTools({"cwebp", "dwebp", "img2webp", "webpmux", "convert"}))
            GTEST_SKIP() << "webp tools or ImageMagick missing";
        ASSERT_TRUE(sh("convert -size 37x23 gradient:red-blue -fill yellow -draw 'circle 12,10 16,14' '" +
                       at("ref.png") + "'"));
        // 8-bit sources: cwebp keeps the high byte of 16-bit PNG samples, which we round.
        ASSERT_TRUE(sh("convert -size 21x17 gradient:'rgba(0,255,0,0.1)'-'rgba(255,0,255,1)' -depth 8 '" +
                       at("alpha.png") + "'"));
    }
    // A failed run is recorded without ending the test, and the image is returned as it stands;
    // the pixel comparison that follows then works on whatever it holds.
    oracle::Image dwebp(const std::string& path) {
        oracle::Image im;
        EXPECT_TRUE(fmtest::toolRgb({"dwebp", "-quiet", "-ppm", path, "-o", "-"}, &im)) << path;
        return im;
    }
    // Returns the payload of the first chunk with this four-byte tag. The walk starts at 12,
    // behind "RIFF", the size and "WEBP". A missing chunk and one that claims more bytes than the
    // file has both give an empty result, which the metadata tests use to mean "not written".
    Bytes chunk(const Bytes& file, const char* tag) {
        for (size_t at = 12; at + 8 <= file.size();) {
            // Chunk sizes are little-endian. The top byte is widened before its shift, since
            // shifting a promoted int by 24 could reach the sign bit.
            const uint32_t n = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
            if (!std::memcmp(&file[at], tag, 4) && at + 8 + n <= file.size())
                return Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + n));
            // An odd payload is followed by a pad byte that its size leaves out: a chunk with n =
            // 131 moves the walk on by 8 + 131 + 1 = 140.
            at += 8 + n + n % 2;
        }
        return {};
    }
};

TEST_F(WebpTest, StillFilesReadAsDwebpDecodesThem) {
    struct Case {
        const char* name;
        const char* source;
        const char* options;
        bool alpha;
    };
    // The last column says whether 32 bits per pixel are expected instead of 24. -exact keeps
    // cwebp from altering colours under transparent pixels, which matters because the lossless
    // alpha case is also compared with its source.
    const Case cases[] = {
        {"lossy", "ref.png", "-q 80", false},
        {"lossless", "ref.png", "-lossless", false},
        {"lossless alpha", "alpha.png", "-lossless -exact", true},
        {"lossy alpha", "alpha.png", "-q 70", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = at("still.webp");
        ASSERT_TRUE(sh(std::string("cwebp -quiet ") + c.options + " '" + at(c.source) + "' -o '" + f + "'"));
        Loaded l;
        load(&l, f, nullptr);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("WebP", l.info.formatText);
        EXPECT_EQ(c.alpha ? 32 : 24, l.bm.bytesPerPixel * 8);
        // The PPM from dwebp has no alpha, so this compares colour alone; alpha is checked against
        // the source below.
        EXPECT_TRUE(fmtest::sameRgb(dwebp(f), fmtest::rgbOf(l.bm)));
        // Lossy coding changes samples, so a comparison with the PNG itself makes sense for
        // lossless files; this one covers colour and alpha.
        if (std::strcmp(c.name, "lossless alpha") == 0) {
            Loaded ref;
            load(&ref, at(c.source), nullptr);
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(ref.bm), fmtest::rgbOf(l.bm)));
            EXPECT_EQ(fmtest::alphaOf(ref.bm), fmtest::alphaOf(l.bm));
        }
    }
}

// Page numbers count from 0. The first half picks a page out of full-colour frames and asks for
// one past the end; the second checks that pages of partly updated frames arrive fully composed.
TEST_F(WebpTest, AnimationGivesTheRequestedFrameAndThePageCount) {
    const char* colours[] = {"red", "lime", "blue", "yellow", "magenta"};
    std::string args = "img2webp -lossless";
    for (int i = 0; i < 5; ++i) {
        const std::string f = at("frame" + std::to_string(i) + ".png");
        // Frames differ in background colour and in the column of one black point, so a
        // neighbouring frame returned by mistake cannot match.
        ASSERT_TRUE(sh(std::string("convert -size 19x11 xc:") + colours[i] + " -fill black -draw 'point " +
                       std::to_string(i) + ",3' '" + f + "'"));
        args += " '" + f + "'";
    }
    const std::string anim = at("anim.webp");
    ASSERT_TRUE(sh(args + " -o '" + anim + "' >/dev/null 2>&1"));
    Loaded l;
    // Page 2 is the third frame, blue with its point at 2,3, and is compared with frame2.png
    // below.
    load(&l, anim, nullptr, 2);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(5, l.info.imageCount);
    Loaded third;
    load(&third, at("frame2.png"), nullptr);
    const oracle::Image got = fmtest::rgbOf(l.bm);
    ASSERT_EQ(19, got.width);  // a frame of its own size, here the whole canvas
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(third.bm), got));
    Loaded beyond;
    // With five frames the last page is 4, so page 7 has to fail rather than fall back to another
    // frame.
    load(&beyond, anim, nullptr, 7);
    EXPECT_NE(kImageOk, beyond.result);

    // Frames that change only a spot of a shared picture are stored as small
    // rectangles; every page is the whole composed frame.
    std::string partial = "img2webp -lossless";
    for (int i = 0; i < 3; ++i) {
        const std::string f = at("spot" + std::to_string(i) + ".png");
        // The white 5 x 5 spot covers x = 5 to 9, then 15 to 19, then 25 to 29, always at y = 8 to
        // 12. From one frame to the next just the old and the new spot differ.
        ASSERT_TRUE(sh("convert -size 40x30 gradient:navy-orange -depth 8 -fill white -draw 'rectangle " +
                       std::to_string(5 + 10 * i) + ",8 " + std::to_string(9 + 10 * i) + ",12' '" + f + "'"));
        partial += " '" + f + "'";
    }
    const std::string spots = at("spots.webp");
    ASSERT_TRUE(sh(partial + " -o '" + spots + "' >/dev/null 2>&1"));
    // Pages are loaded separately, so page 2 has to be composed without an earlier load having
    // prepared the canvas.
    for (int page = 0; page < 3; ++page) {
        Loaded frame, source;
        load(&frame, spots, nullptr, page);
        ASSERT_EQ(kImageOk, frame.result) << page;
        load(&source, at("spot" + std::to_string(page) + ".png"), nullptr);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(source.bm), fmtest::rgbOf(frame.bm))) << page;
        // Either pixel layout is accepted, but the sources are opaque: where there is an alpha
        // channel, a composed page must not keep holes from the stored rectangles.
        if (frame.bm.bytesPerPixel == 4) {
            for (uint8_t a : fmtest::alphaOf(frame.bm)) ASSERT_EQ(255, a) << page;
        }
    }
}

TEST_F(WebpTest, MetadataChunksComeThroughTheMuxLibraryOnly) {
    const std::string plain = at("plain.webp"), tagged = at("tagged.webp");
    // A small Exif block (TIFF part only, as the chunk stores it) and an ICC profile.
    const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // These 14 bytes are a complete little-endian TIFF: an 8-byte header pointing to offset 8, a
    // directory with 0 entries and a zero link to the next one.
    fmtest::writeFile(at("exif.bin"), tiff);
    ASSERT_TRUE(testprofiles::writeProfile(at("profile.icc"), testprofiles::srgb()));
    ASSERT_TRUE(sh("cwebp -quiet -q 80 '" + at("ref.png") + "' -o '" + plain + "'"));
    // The blocks go in one after the other: e.webp holds the Exif block, and tagged.webp adds the
    // profile to it.
    ASSERT_TRUE(sh("webpmux -set exif '" + at("exif.bin") + "' '" + plain + "' -o '" + at("e.webp") +
                   "' >/dev/null && webpmux -set icc '" + at("profile.icc") + "' '" + at("e.webp") + "' -o '" +
                   tagged + "' >/dev/null"));
    {
        Loaded l;
        load(&l, tagged, nullptr, 0, kLoadMetadata);
        ASSERT_EQ(kImageOk, l.result);
        const MetadataBlock* exif = metadataFind(l.bm.metadata, kMetaExif);
        ASSERT_NE(nullptr, exif);
        // The chunk holds the bare TIFF part, while the loaded block carries the six-byte
        // "Exif\0\0" prefix in front, so 14 bytes become 20.
        ASSERT_EQ(int32_t(6 + tiff.size()), exif->size);
        EXPECT_EQ(0, std::memcmp(exif->data, "Exif\0\0", 6));
        EXPECT_EQ(0, std::memcmp(exif->data + 6, tiff.data(), tiff.size()));
        EXPECT_NE(nullptr, metadataFind(l.bm.metadata, kMetaIcc));
    }
    // The first Loaded has gone out of scope before the libraries are stopped. The mux library's
    // path then points to a missing file; the picture must still load, with both metadata blocks
    // simply absent.
    stop();
    externalLibrarySetPath(kExtWebpMux, (dir_ + "/missing.so").c_str());
    Loaded l;
    load(&l, tagged, nullptr, 0, kLoadMetadata);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(nullptr, metadataFind(l.bm.metadata, kMetaExif));
    EXPECT_EQ(nullptr, metadataFind(l.bm.metadata, kMetaIcc));
}

TEST_F(WebpTest, WrittenFilesDecodeWithDwebp) {
    Loaded src;
    load(&src, at("ref.png"), nullptr);
    ASSERT_EQ(kImageOk, src.result);
    struct Case {
        const char* name;
        int quality, targetKiB;
        double meanError;
    };
    // Quality -1 asks for lossless coding, hence the allowed error of 0. The last case sets a
    // target of 1 KiB beside its quality and so gets the widest tolerance.
    const Case cases[] = {{"lossless", -1, 0, 0}, {"quality 90", 90, 0, 6}, {"target size", 75, 1, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveParams p = defaults();
        p.quality = int16_t(c.quality);
        p.targetSizeKiB = int16_t(c.targetKiB);
        p.webp.method = 4;
        p.webp.filterStrength = 60;
        const std::string out = at("out.webp");
        ASSERT_EQ(kImageOk, save(&src.bm, out, "webp", p));
        const Bytes file = fmtest::readFile(out);
        // Offset 12 holds the first chunk's tag. Finding the image chunk there shows both the
        // coding used and that no VP8X header was put in front.
        EXPECT_EQ(0, std::memcmp(file.data() + 12, c.quality == -1 ? "VP8L" : "VP8 ", 4));
        EXPECT_LE(meanDiff(fmtest::rgbOf(src.bm), dwebp(out)), c.meanError);
    }
    // Alpha survives a lossless round trip.
    Loaded alpha;
    load(&alpha, at("alpha.png"), nullptr);
    SaveParams p = defaults();
    p.quality = -1;
    ASSERT_EQ(kImageOk, save(&alpha.bm, at("alpha.webp"), "webp", p));
    Loaded back;
    load(&back, at("alpha.webp"), nullptr);
    ASSERT_EQ(kImageOk, back.result);
    EXPECT_EQ(fmtest::alphaOf(alpha.bm), fmtest::alphaOf(back.bm));
}

TEST_F(WebpTest, PresetSharpnessAndSharpYuvReachTheEncoder) {
    Loaded src;
    load(&src, at("ref.png"), nullptr);
    ASSERT_EQ(kImageOk, src.result);
    // Encodes the same picture at quality 80 with at most one option changed and returns the whole
    // file for comparison. The setter runs last, on top of the defaults, and null leaves them
    // alone. dwebp must still decode the result close to the source, so an option that ruins the
    // picture fails too.
    auto encoded = [&](void (*set)(WebpWriteOptions&)) {
        SaveParams p = defaults();
        p.quality = 80;
        if (set) set(p.webp);
        const std::string out = at("options.webp");
        EXPECT_EQ(kImageOk, save(&src.bm, out, "webp", p));
        EXPECT_LE(meanDiff(fmtest::rgbOf(src.bm), dwebp(out)), 8);
        return fmtest::readFile(out);
    };
    const Bytes plain = encoded(nullptr);
    // Each option changes the coded stream; an unknown preset is the default one.
    const struct {
        const char* name;
        void (*set)(WebpWriteOptions&);
        bool changes;
    } cases[] = {{"sharpness 7", [](WebpWriteOptions& o) { o.filterSharpness = 7; }, true},
                 {"text preset", [](WebpWriteOptions& o) { o.preset = WebpPresetChoice::Text; }, true},
                 {"sharp YUV", [](WebpWriteOptions& o) { o.sharpYuv = 1; }, true},
                 {"preset 9", [](WebpWriteOptions& o) { o.preset = WebpPresetChoice(9); }, false}};
    // The comparison is byte for byte, so it relies on equal settings giving equal files; the
    // preset 9 case would fail otherwise.
    for (const auto& c : cases) EXPECT_EQ(c.changes, encoded(c.set) != plain) << c.name;
}

TEST_F(WebpTest, MetadataIsWrittenInAnExtendedContainerOnlyWhenKept) {
    Loaded src;
    load(&src, at("ref.png"), nullptr);
    const Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    const Bytes icc(131, 0x5A);  // odd: the chunk is padded
    // The source gets both blocks as a linked list, Exif first and then ICC, and keeps them for
    // all four cases. What reaches the file therefore depends on the keep settings alone.
    src.bm.metadata = metadataNewNode(kMetaExif, exif.data(), int32_t(exif.size()));
    src.bm.metadata->next = metadataNewNode(kMetaIcc, icc.data(), int32_t(icc.size()));
    struct Case {
        bool keepExif, keepIcc;
        int flags;  // of the VP8X chunk; 0: none added
    };
    // In the VP8X flags 0x08 stands for Exif and 0x20 for an ICC profile, so keeping both gives
    // 0x28.
    const Case cases[] = {{false, false, 0}, {true, false, 0x08}, {false, true, 0x20}, {true, true, 0x28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SaveParams p = defaults();
        p.quality = 80;
        // The two choices travel differently: Exif has a field of its own, the profile a bit in
        // the general flags.
        p.keepExif = c.keepExif ? 1 : 0;
        if (c.keepIcc) p.flags |= kSaveKeepIcc;
        const std::string out = at("meta.webp");
        ASSERT_EQ(kImageOk, save(&src.bm, out, "webp", p));
        const Bytes file = fmtest::readFile(out);
        const uint32_t riff = file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24;
        // The RIFF size leaves out its own tag and size field, 8 bytes, but counts the padding of
        // odd chunks.
        EXPECT_EQ(file.size() - 8, riff);
        ASSERT_EQ(c.flags != 0, std::memcmp(file.data() + 12, "VP8X", 4) == 0);
        if (c.flags) {
            // Offset 20 is the first payload byte of the VP8X chunk: 12 bytes of file header and 8
            // of chunk header come before it.
            EXPECT_EQ(c.flags, file[20]);
        }
        // The six-byte prefix of the Exif block is not stored in the chunk. That leaves 15 bytes,
        // an odd count, so this chunk is padded as well.
        EXPECT_EQ(c.keepExif ? Bytes(exif.begin() + 6, exif.end()) : Bytes(), chunk(file, "EXIF"));
        EXPECT_EQ(c.keepIcc ? icc : Bytes(), chunk(file, "ICCP"));
        if (c.keepExif) {
            EXPECT_TRUE(sh("webpmux -get exif '" + out + "' -o '" + at("got.bin") + "' >/dev/null"));
        }
        EXPECT_LE(meanDiff(fmtest::rgbOf(src.bm), dwebp(out)), 7);
    }
}

TEST_F(WebpTest, ContainerWriterSizesFlagsAndRefusals) {
    // A lossless encoder output with the alpha hint: 0x2F, 14+14 bits of size, then the alpha bit.
    Bytes encoded = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 6, 0, 0, 0,
                     0x2F, 0, 0, 0, 0x10, 0};
    const uint32_t riff0 = uint32_t(encoded.size() - 8);
    // 26 bytes in all give a RIFF size of 18, stored low byte first as 18, 0, 0, 0.
    for (int i = 0; i < 4; ++i) encoded[4 + i] = uint8_t(riff0 >> (8 * i));
    WebpMetadata meta;
    meta.xmp = {'<', 'x', '/', '>', '!'};  // odd: padded
    StreamSource s;
    const std::string out = at("mux.webp");
    streamSourceInit(&s, out.c_str());
    FileStream* f = streamOpen(&s, kStreamWriteBinary);
    ASSERT_NE(nullptr, f);
    uint32_t written = 0;
    // Exif is requested but its data are empty, so the call succeeds and reports XMP alone as
    // written. The canvas size comes from the arguments 5 and 3; the size bits in the stream are
    // all zero.
    EXPECT_TRUE(webpMuxMetadata(f, 5, 3, encoded.data(), encoded.size(), meta, kWebpKeepXmp | kWebpKeepExif, &written));
    streamClose(f);
    EXPECT_EQ(uint32_t(kWebpKeepXmp), written);
    const Bytes file = fmtest::readFile(out);
    // The 26 bytes grow by an 18-byte VP8X chunk (8 of header, 10 of payload), an 8-byte XMP
    // header and 5 bytes of text padded to 6, which makes 58.
    ASSERT_EQ(encoded.size() + 18 + 8 + 6, file.size());
    EXPECT_EQ(file.size() - 8, size_t(file[4] | file[5] << 8 | file[6] << 16));
    // 0x04 marks XMP. 0x10 marks alpha, which the caller did not pass and which has to be read
    // from the VP8L header.
    EXPECT_EQ(0x04 | 0x10, file[20]);
    EXPECT_EQ(4, file[24]);  // width - 1
    EXPECT_EQ(2, file[27]);  // height - 1
    EXPECT_EQ(meta.xmp, chunk(file, "XMP "));
    EXPECT_EQ(0, file.back());
    // A short encoder output is refused.
    f = streamOpen(&s, kStreamWriteBinary);
    // The file header and the first chunk header take 12 + 8 = 20 bytes, so 19 is one too few.
    EXPECT_FALSE(webpMuxMetadata(f, 5, 3, encoded.data(), 19, meta, kWebpKeepXmp, &written));
    streamClose(f);
}

TEST_F(WebpTest, AbsentLibraryAndDamagedFiles) {
    const std::string f = at("x.webp");
    ASSERT_TRUE(sh("cwebp -quiet -q 60 '" + at("ref.png") + "' -o '" + f + "'"));
    // The second file brings lossless data with alpha to the damage check, beside the lossy opaque
    // one.
    ASSERT_TRUE(sh("cwebp -quiet -lossless '" + at("alpha.png") + "' -o '" + at("l.webp") + "'"));
    EXPECT_GT(readDamaged(fmtest::readFile(f), "webp", "webp", 11), 0);
    EXPECT_GT(readDamaged(fmtest::readFile(at("l.webp")), "webp", "webp", 12), 0);
    // The path changes while the libraries are stopped. After the restart "webp" is no longer a
    // known format name, and loading an intact file must end in an error.
    stop();
    externalLibrarySetPath(kExtWebp, (dir_ + "/missing.so").c_str());
    start();
    EXPECT_EQ(-1, formatIndexByName("webp"));
    Loaded l;
    load(&l, f, nullptr);
    EXPECT_NE(kImageOk, l.result);
}

}  // namespace
}  // namespace codeclibs
