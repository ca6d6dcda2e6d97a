// Write options turned into save records, and the per-format settings maps.
#include "io_fixture.h"

#include "app/core/settings/formatsettings.h"
#include "app/core/io/imagesave.h"


namespace {

using iotest::IoTest;
using iotest::ZeroedWriteOptions;

using SaveParameters = IoTest;

// Starts from a fresh SaveParams, so a field that fillSaveParams leaves alone shows its own
// default. The default kind of 3 selects the colour settings, and a sourceQuality of 0 never
// replaces the quality in the options.
SaveParams fill(const WriteOptions& o, int format, int kind = 3, int sourceQuality = 0) {
    SaveParams p;
    o.fillSaveParams(&p, format, kind, sourceQuality);
    return p;
}

TEST_F(SaveParameters, JpegQualityAndJpegli) {
    const int jpeg = knownFormatIndex(KnownJpeg);
    ASSERT_GE(jpeg, 0);
    WriteOptions o;
    o.JPEGQuality = 77;
    // The source quality counts only with the switch on, and even then not when it is low: 92
    // replaces the set 77, while 5 and 0 leave 77 in place. With the switch off, 92 is ignored.
    const struct {
        bool original;
        int source;
        int quality;
    } cases[] = {{true, 92, 92}, {true, 5, 77}, {true, 0, 77}, {false, 92, 77}};
    for (const auto& c : cases) {
        o.useOriginalJPEGQuality = c.original;
        EXPECT_EQ(fill(o, jpeg, 3, c.source).quality, c.quality) << c.original << " " << c.source;
    }
    o.JPEGProgressive = true;
    o.JPEGSubSampling = 0;
    o.JPEGDCTMethod = 1;
    o.JPEGSmoothFactor = 4;
    o.useXYB = true;
    // useJPEGli is still at its default here, so the record keeps the JPEG index, yet useXYB
    // already reaches jpegliSwitch.
    const SaveParams p = fill(o, jpeg);
    EXPECT_EQ(p.formatIndex, jpeg);
    EXPECT_EQ(p.progressive, 1);
    EXPECT_EQ(p.jpegSubsampling, 0);
    EXPECT_EQ(p.jpegDct, 1);
    EXPECT_EQ(p.smoothing, 4);
    EXPECT_EQ(p.jpegliSwitch, 1);

    // Without a jpegli encoder the JPEG writer stays in charge.
    o.useJPEGli = true;
    const int jpegli = knownFormatIndex(KnownJpegli);
    EXPECT_EQ(fill(o, jpeg).formatIndex, jpegli >= 0 ? jpegli : jpeg);
}

// The kind picks which option is read: 1 takes the binary setting, 2 the greyscale one and 3 the
// colour one. TIFF has no separate greyscale setting, so kinds 2 and 3 both read TIFFCompress.
TEST_F(SaveParameters, CompressionByImageKind) {
    WriteOptions o;
    const int pdf = knownFormatIndex(KnownPdf), tiff = knownFormatIndex(KnownTiff);
    ASSERT_GE(tiff, 0);
    if (pdf >= 0) {
        // The option's number is not always the record's. Greyscale 4 becomes 5 and colour 2
        // becomes 3, while greyscale 0 and binary 3 pass through unchanged.
        o.PDFGreyscaleCompress = 4;
        EXPECT_EQ(fill(o, pdf, 2).compression, 5);
        o.PDFGreyscaleCompress = 0;
        EXPECT_EQ(fill(o, pdf, 2).compression, 0);
        o.PDFBinaryCompress = 3;
        EXPECT_EQ(fill(o, pdf, 1).compression, 3);
        o.PDFColorCompress = 2;
        EXPECT_EQ(fill(o, pdf, 3).compression, 3);
    }
    // Binary values shift by one from 3 upwards: 2 stays 2, 3 becomes 4 and 6 becomes 7. In the
    // last two rows binary is 6 but must be ignored, and the colour value passes through
    // unshifted.
    const struct {
        int kind, binary, colour, expected;
    } tiffCases[] = {{1, 6, 0, 7}, {1, 2, 0, 2}, {1, 3, 0, 4}, {2, 6, 5, 5}, {3, 6, 1, 1}};
    for (const auto& c : tiffCases) {
        o.TIFFBinaryCompress = c.binary;
        o.TIFFCompress = c.colour;
        EXPECT_EQ(fill(o, tiff, c.kind).compression, c.expected) << c.kind << " " << c.binary;
    }
}

TEST_F(SaveParameters, ModesAndCommonFields) {
    WriteOptions o;
    const int webp = knownFormatIndex(KnownWebp), jp2 = knownFormatIndex(KnownJp2);
    if (webp >= 0) {
        // Method 2 is marked by quality -1 and no target size. Method 1 fills the target size, and
        // the 128 is the default because the test sets no size.
        o.WebPMethod = 2;
        const SaveParams lossless = fill(o, webp);
        EXPECT_EQ(lossless.quality, -1);
        EXPECT_EQ(lossless.targetSizeKiB, 0);
        o.WebPMethod = 1;
        EXPECT_EQ(fill(o, webp).targetSizeKiB, 128);
    }
    if (jp2 >= 0) {
        // The default JP2KMode gives quality 100 with neither ratio nor target size. Mode 2 drops
        // quality to 0 and hands control to the ratio, whose 4 is again a default.
        const SaveParams lossless = fill(o, jp2);
        EXPECT_EQ(lossless.quality, 100);
        EXPECT_EQ(lossless.compressionRatio, 0);
        EXPECT_EQ(lossless.targetSizeKiB, 0);
        o.JP2KMode = 2;
        EXPECT_EQ(fill(o, jp2).quality, 0);
        EXPECT_EQ(fill(o, jp2).compressionRatio, 4);
    }

    // Any format, even none, carries the keep switches and the small switches.
    o.keepEXIF = false;
    o.keepICC = false;
    o.DPXMsbf = true;
    o.RAWOffset = 64;
    o.channelType = 2;
    o.OS2Header = o.GIF87aHeader = o.PPMInAscii = o.TIFFOnlyOneStrip = o.HP49Header = true;
    const SaveParams none = fill(o, -1);
    EXPECT_EQ(none.formatIndex, -1);
    EXPECT_EQ(none.quality, 100);
    EXPECT_EQ(none.keepExif, 0);
    EXPECT_EQ(none.keepIptc, 1);
    EXPECT_EQ(none.flags & kSaveKeepIcc, 0u);
    EXPECT_EQ(none.dpx.byteOrder, DpxByteOrder::MostSignificantFirst);
    EXPECT_EQ(none.rawHeaderSize, 64);
    EXPECT_EQ(none.rawChannelOrder, 2);
    // The sum reaches 5 when each of the five switches arrives as 1.
    EXPECT_EQ(none.bmpOs2Header + none.gif87a + none.pnmAscii + none.tiffOneStrip + none.grobHp49Header, 5);
    o.keepICC = true;
    // Compares the whole word, so the ICC bit must be the only flag these options set; keepEXIF
    // and keepIPTC travel in fields of their own.
    EXPECT_EQ(fill(o, -1).flags, uint32_t(kSaveKeepIcc));

    SaveRequest r;
    o.keepOriginalDate = false;
    o.JPEGRebuildThumb = true;
    o.toSaveParams(&r, -1, 3, 0);
    EXPECT_FALSE(r.keepOriginalDate);
    EXPECT_TRUE(r.rebuildThumbnail);
}

// Options a go out as a list of entries and come back into b, which must end up identical. A field
// left at its default in a would match even if it never travelled, so a new setting needs a
// non-default value here to be covered.
TEST_F(SaveParameters, SettingsMapsRoundTrip) {
    for (int id : {KnownBmp, KnownGif, KnownJp2, KnownWebp, KnownJxr, KnownJpegXl, KnownHeic, KnownAvif, KnownPcx,
                   KnownPdf, KnownPng, KnownTga, KnownTiff})
        if (knownFormatIndex(id) < 0) GTEST_SKIP() << knownFormatShortName(id) << " is not listed: its fields cannot travel";
    ZeroedWriteOptions za, zb;
    WriteOptions& a = za.o;
    a.BMPCompress = a.OS2Header = a.GIFInterlaced = a.GIF87aHeader = true;
    a.JP2KMode = 3;
    // Lies above 2147483647, so it does not fit a signed 32-bit integer and checks that the map
    // keeps the full unsigned range.
    a.JP2KFileSize = 3000000000u;
    a.WebPMethod = 1;
    a.WebPFileSize = 99;
    a.WebPSharpYuv = true;
    a.WebPPreset = 3;
    a.JpegXRColorFormat = 2;
    a.JpegXLLossless = false;
    a.HeicQuality = 33;
    a.AvifSpeed = 2;
    a.JPEGQuality = 61;
    a.JPEGRebuildThumb = false;
    a.useOriginalJPEGQuality = true;
    a.JPEGSmoothFactor = 9;
    a.PCXCompress = true;
    a.PDFBinaryCompress = 1;
    a.PDFJpegQuality = 44;
    a.PNGCompressionLevel = 2;
    a.PNGFilter = 4;
    a.TGABottomUp = true;
    a.TIFFCompress = 1;
    a.TIFFOnlyOneStrip = true;
    a.keepEXIF = a.keepXMP = false;
    const QList<FormatSettingsEntry> list = a.toFormatSettings();
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.last().name, QString("formats_settings"));

    WriteOptions& b = zb.o;
    for (const FormatSettingsEntry& e : list) {
        if (e.params.isEmpty()) continue;  // guetzli's entry has no keys: nothing travels
        EXPECT_TRUE(b.applyFormatSettings(e.name, e.params)) << e.name.toStdString();
    }
    // memcmp reads padding as well as fields, so a and b must start with the same padding bytes;
    // two plain WriteOptions locals would not guarantee that.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(WriteOptions)), 0);

    // Elements in index order, only for formats with settings.
    int last = -1;
    // Stops one short of the end because the last entry, "formats_settings", is not a format name.
    // Starting last at -1 also rejects an unknown name, and the strict comparison rejects a
    // repeated one.
    for (int i = 0; i + 1 < list.size(); ++i) {
        const int index = formatIndexByName(list[i].name.toLatin1().constData());
        EXPECT_TRUE(hasFormatSettings(index)) << list[i].name.toStdString();
        EXPECT_GT(index, last);
        last = index;
    }
    EXPECT_FALSE(hasFormatSettings(-1));
    EXPECT_FALSE(hasFormatSettings(knownFormatIndex(KnownIff)));
}

TEST_F(SaveParameters, ApplyingSettingsEntries) {
    WriteOptions o;
    const WriteOptions d;
    // A map may be partial: only the keys it holds are written, and the other PNG fields stay
    // equal to those of the untouched d.
    const FormatSettingsParams level = {{"level", 1}};
    EXPECT_TRUE(o.applyFormatSettings("png", level));
    EXPECT_EQ(o.PNGCompressionLevel, 1);
    EXPECT_EQ(o.PNGFilter, d.PNGFilter);
    EXPECT_EQ(o.PNGInterlaced, d.PNGInterlaced);

    EXPECT_FALSE(o.applyFormatSettings("WebP", {{"quality", 1}}));  // callers lower-case names
    EXPECT_EQ(o.WebPQuality, d.WebPQuality);
    EXPECT_FALSE(o.applyFormatSettings("unknown", {}));

    // The "jpegli" element does not read useJPEGli, so that key is passed over without failing the
    // call. Its quality lands in JPEGQuality, the field that JPEG uses too.
    EXPECT_TRUE(o.applyFormatSettings("jpegli", {{"useJPEGli", true}, {"useXYB", true}, {"quality", 50}}));
    EXPECT_FALSE(o.useJPEGli);
    EXPECT_TRUE(o.useXYB);
    EXPECT_EQ(o.JPEGQuality, 50);
    // Relies on the call before it: useXYB is still true from there, so the false given here would
    // show if "jpeg" read that key.
    EXPECT_TRUE(o.applyFormatSettings("jpeg", {{"useJPEGli", true}, {"useXYB", false}}));
    EXPECT_TRUE(o.useJPEGli);
    EXPECT_TRUE(o.useXYB);  // not a key of the "jpeg" element

    EXPECT_TRUE(o.applyFormatSettings("formats_settings", {{"keepEXIF", false}}));
    EXPECT_FALSE(o.keepEXIF);
    EXPECT_TRUE(o.keepICC && o.keepIPTC && o.keepXMP);

    const int jpeg = knownFormatIndex(KnownJpeg);
    const FormatSettingsEntry e = d.formatSettingsFor(jpeg);
    EXPECT_EQ(e.name, QString("jpeg"));
    // The order of the keys is part of the result, since the entries are checked by position. The
    // size is asserted first so that the indexing below stays in range.
    ASSERT_EQ(e.params.size(), 9);
    EXPECT_EQ(e.params[0].first, QByteArray("useJPEGli"));
    EXPECT_EQ(e.params[1].second.toInt(), 85);
    EXPECT_TRUE(d.formatSettingsFor(-1).name.isEmpty());
    EXPECT_TRUE(d.formatSettingsFor(-1).params.isEmpty());
    const int guetzli = knownFormatIndex(KnownGuetzli);
    if (guetzli >= 0) {
        EXPECT_TRUE(d.formatSettingsFor(guetzli).params.isEmpty());
    }
}

}  // namespace
