// The "Load" and "Save" groups of the format options.
#include "io_fixture.h"

#include <QSettings>

#include <memory>

namespace {

using iotest::IoTest;
using iotest::ZeroedWriteOptions;

// Saves read and write options to a settings file, loads them into a fresh record and compares the
// two. Save and load in a test go through the one QSettings object that store() creates on first
// use, so a value may come from its memory and not from the disk. Beyond the round trip, the tests
// pin the defaults for absent keys, the keys that are read but not written, and the fields that
// have no key.
class FormatOptionsStore : public IoTest {
protected:
    // Created on first call, and later calls return the same object. The fixture keeps ownership,
    // so callers must not delete it.
    QSettings* store() {
        if (!ini) ini.reset(new QSettings(file("options.ini"), QSettings::IniFormat));
        return ini.get();
    }
    std::unique_ptr<QSettings> ini;
};

TEST_F(FormatOptionsStore, ReadOptionsRoundTripEveryStoredKey) {
    // The comparison below goes field by field, so a newly stored option needs a line in both
    // halves or its loss goes unnoticed.
    ReadOptions a;
    a.useAlpha = false;  // differs from the store default
    a.useEmbeddedThumb = false;
    a.useOrgIfSmaller = true;
    a.useHighQuality = false;
    a.sharpen = 33;
    a.gamma = 1.7;
    a.noReadError = true;
    a.useEXIFRotation = false;
    a.useEXIFDpi = false;
    a.useICCProfile = false;
    a.useSystemICC = false;
    a.ICCRGBDefault = 2;
    a.ICCCMYKDefault = 2;
    a.ICCIntent = 3;
    a.ICCBPC = true;
    a.ICCProfile = QStringLiteral("/p/display.icc");
    a.ICCRGBDefaultProfile = QStringLiteral("/p/rgb.icc");
    a.ICCCMYKDefaultProfile = QStringLiteral("/p/cmyk.icc");
    a.composeWithTrans = a.composeWithAlpha = true;
    a.JPEGDCT = 2;
    a.PCDBase = 4;
    a.GrobBpp = 3;
    a.DjVuMaxDpi = a.WMFHighRes = a.PDFCIE = a.ICOIn32bits = true;
    a.PDFDpi = 300;
    a.PDFPageSize = 6;
    a.PDDPage = 2;
    a.RAWFlag = 0;
    a.RAWViewingFlag = 1;
    a.RAWAutoBalance = false;
    a.RAWCameraBalance = true;
    a.RAWAutoBrightness = a.RAWColorMatrix = a.RAWsRGB = a.RAWUseLibRaw = false;
    // 2.25 and 1.5 are exact in binary, so they can be compared for equality after the round trip;
    // gamma 1.7 is not and gets a tolerant check.
    a.EXRGamma = 2.25f;
    a.HDRGamma = 1.5f;
    a.DPXInRGB = false;
    a.PSDFixAlpha = true;
    a.FITSMode = 3;
    a.YUVWidth = 352;
    a.YUVHeight = 288;
    a.YUVOffset = 10;
    a.RAWBpp = 48;
    a.RAWWidth = 640;
    a.RAWHeight = 480;
    a.RAWOffset = 512;
    a.channelOrder = a.channelType = a.byteOrder = 1;
    a.videoFrameP = 7;
    a.save(QStringLiteral("Load"), *store());

    ReadOptions b;
    // b is a new record, so what it holds afterwards comes from the store or from a default, not
    // from a.
    b.load(QStringLiteral("Load"), *store());
    EXPECT_EQ(b.useAlpha, false);
    EXPECT_EQ(b.useEmbeddedThumb, false);
    EXPECT_EQ(b.useOrgIfSmaller, true);
    EXPECT_EQ(b.useHighQuality, false);
    EXPECT_EQ(b.sharpen, 33);
    EXPECT_DOUBLE_EQ(b.gamma, 1.7);
    EXPECT_TRUE(b.noReadError);
    EXPECT_FALSE(b.useEXIFRotation);
    EXPECT_FALSE(b.useEXIFDpi);
    EXPECT_FALSE(b.useICCProfile);
    EXPECT_FALSE(b.useSystemICC);
    EXPECT_EQ(b.ICCRGBDefault, 2);
    EXPECT_EQ(b.ICCCMYKDefault, 2);
    EXPECT_EQ(b.ICCIntent, 3);
    EXPECT_TRUE(b.ICCBPC);
    EXPECT_EQ(b.ICCProfile, a.ICCProfile);
    EXPECT_EQ(b.ICCRGBDefaultProfile, a.ICCRGBDefaultProfile);
    EXPECT_EQ(b.ICCCMYKDefaultProfile, a.ICCCMYKDefaultProfile);
    EXPECT_TRUE(b.composeWithTrans && b.composeWithAlpha);
    EXPECT_EQ(b.JPEGDCT, 2);
    EXPECT_EQ(b.PCDBase, 4);
    EXPECT_EQ(b.GrobBpp, 3);
    EXPECT_TRUE(b.DjVuMaxDpi && b.WMFHighRes && b.PDFCIE && b.ICOIn32bits);
    EXPECT_EQ(b.PDFDpi, 300);
    EXPECT_EQ(b.PDFPageSize, 6);
    EXPECT_EQ(b.PDDPage, 2);
    EXPECT_EQ(b.RAWFlag, 0);
    EXPECT_EQ(b.RAWViewingFlag, 1);
    EXPECT_FALSE(b.RAWAutoBalance);
    EXPECT_TRUE(b.RAWCameraBalance);
    EXPECT_FALSE(b.RAWAutoBrightness || b.RAWColorMatrix || b.RAWsRGB || b.RAWUseLibRaw);
    EXPECT_EQ(b.EXRGamma, 2.25f);
    EXPECT_EQ(b.HDRGamma, 1.5f);
    EXPECT_FALSE(b.DPXInRGB);
    EXPECT_TRUE(b.PSDFixAlpha);
    EXPECT_EQ(b.FITSMode, 3);
    EXPECT_EQ(b.YUVWidth, 352);
    EXPECT_EQ(b.YUVHeight, 288);
    EXPECT_EQ(b.YUVOffset, 10);
    EXPECT_EQ(b.RAWBpp, 48);
    EXPECT_EQ(b.RAWWidth, 640);
    EXPECT_EQ(b.RAWHeight, 480);
    EXPECT_EQ(b.RAWOffset, 512);
    EXPECT_EQ(b.channelOrder + b.channelType + b.byteOrder, 3);
    EXPECT_EQ(b.videoFrameP, 7);
}

TEST_F(FormatOptionsStore, ReadStoreDefaultsAndSessionSwitches) {
    ReadOptions fromEmpty;
    // Nothing has been stored yet, so each value comes from the default that load uses for an
    // absent key. For useAlpha that is true, unlike in a new record.
    fromEmpty.load(QStringLiteral("Load"), *store());
    EXPECT_TRUE(fromEmpty.useAlpha);  // a fresh record holds false
    EXPECT_FALSE(ReadOptions().useAlpha);

    // The on/off switches for sharpening and gamma come back false even though the store says
    // true, while their amounts 77 and 2.5 are taken over.
    store()->setValue(QStringLiteral("Load/useSharpen"), true);
    store()->setValue(QStringLiteral("Load/useGamma"), true);
    store()->setValue(QStringLiteral("Load/sharpen"), 77);
    store()->setValue(QStringLiteral("Load/gamma"), 2.5);
    store()->setValue(QStringLiteral("Load/GIFFullLoading"), true);
    // Like GIFFullLoading, this key is honoured when it is present but is not written by save.
    store()->setValue(QStringLiteral("Load/JPEGDithering"), 0);
    ReadOptions r;
    r.load(QStringLiteral("Load"), *store());
    EXPECT_FALSE(r.useSharpen);
    EXPECT_FALSE(r.useGamma);
    EXPECT_EQ(r.sharpen, 77);
    EXPECT_DOUBLE_EQ(r.gamma, 2.5);
    EXPECT_TRUE(r.GIFFullLoading);
    EXPECT_EQ(r.JPEGDithering, 0);

    // Never written back, and the read-side JPEG quality mirror has no key here.
    QSettings other(file("other.ini"), QSettings::IniFormat);
    // Saved to a second file, because the first one already holds the keys that must turn out to
    // be absent.
    r.save(QStringLiteral("Load"), other);
    EXPECT_FALSE(other.contains(QStringLiteral("Load/GIFFullLoading")));
    EXPECT_FALSE(other.contains(QStringLiteral("Load/JPEGDithering")));
    EXPECT_FALSE(other.contains(QStringLiteral("Load/useOriginalJPEGQuality")));
    // Shows that save wrote something at all; without it an empty file would pass the checks
    // above.
    EXPECT_TRUE(other.contains(QStringLiteral("Load/useAlpha")));
}

TEST_F(FormatOptionsStore, WriteOptionsRoundTripAndDefaults) {
    // Loaded from an empty store, so these are the defaults for absent keys.
    WriteOptions fromEmpty;
    fromEmpty.load(QStringLiteral("Save"), *store());
    EXPECT_EQ(fromEmpty.JPEGQuality, 85);
    EXPECT_TRUE(fromEmpty.JPEGOptimizeHuffmanTable);
    EXPECT_EQ(fromEmpty.JPEGSubSampling, 2);
    EXPECT_EQ(fromEmpty.TIFFCompress, 3);
    EXPECT_EQ(fromEmpty.WebPFileSize, 128u);

    // The memcmp further down also compares padding bytes, which ordinary records leave undefined,
    // so both records live in zeroed storage.
    ZeroedWriteOptions za, zb;
    WriteOptions& a = za.o;
    a.addExtensionIfNeeded = a.keepOriginalDate = a.keepEXIF = a.keepIPTC = a.keepXMP = a.keepICC = false;
    a.WebPMethod = 2;
    a.WebPQuality = 55;
    // This is above 2147483647, the largest 32-bit signed value; read back as signed it would be
    // -294967296.
    a.WebPFileSize = 4000000000u;  // unsigned keys keep their high values
    a.WebPCompress = 6;
    a.WebPStrength = 10;
    a.WebPSharpness = 3;
    a.WebPPreset = 4;
    a.WebPSharpYuv = true;
    a.AvifQuality = 100;
    a.AvifFormat = 2;
    a.AvifSpeed = 9;
    a.JpegXRQuality = 70;
    a.JpegXRColorFormat = 1;
    a.JpegXRFilter = 2;
    a.JpegXLLossless = false;
    a.JpegXLQuality = 60;
    a.JpegXLEffort = 3;
    a.HeicQuality = 40;
    a.JPEGRebuildThumb = false;
    a.useJPEGli = true;
    a.JPEGQuality = 91;
    a.JPEGProgressive = true;
    a.JPEGOptimizeHuffmanTable = false;
    a.useOriginalJPEGQuality = true;
    a.JPEGDCTMethod = 1;
    a.JPEGSubSampling = 0;
    a.JPEGSmoothFactor = 5;
    a.useXYB = true;
    a.PNGCompressionLevel = 3;
    a.PNGFilter = 5;
    a.PNGInterlaced = a.GIFInterlaced = a.IFFCompress = a.PCXCompress = a.TGACompress = a.TGABottomUp = true;
    a.SOFTCompress = a.SGICompress = false;
    a.BMPCompress = a.OS2Header = a.HP49Header = a.GIF87aHeader = true;
    a.TIFFCompress = 5;
    a.TIFFBinaryCompress = 2;
    a.TIFFOnlyOneStrip = true;
    a.TIFFQuality = 66;
    a.PPMInAscii = a.DPXMsbf = true;
    a.DPXInRGB = false;
    a.PDFBinaryCompress = 1;
    a.PDFGreyscaleCompress = 4;
    a.PDFColorCompress = 3;
    a.PDFJpegQuality = 50;
    a.JP2KMode = 3;
    a.JP2KQuality = 20;
    a.JP2KRatio = 12;
    a.JP2KFileSize = 777;
    a.RAWOffset = 128;
    a.channelOrder = 1;
    a.channelType = 4;
    // 1 differs from the default of 80, so the checks after loading can tell a default from a
    // saved value.
    a.wicQuality = a.fpxQuality = a.wlmQuality = a.wmpQuality = 1;  // no keys
    a.ecwRatio = 2;
    a.save(QStringLiteral("Save"), *store());

    // The saved write option of the same name is true, so the flag would change here if loading
    // also updated the read options.
    defaultFormatOptions().read.useOriginalJPEGQuality = false;
    WriteOptions& b = zb.o;
    b.load(QStringLiteral("Save"), *store());
    EXPECT_FALSE(defaultFormatOptions().read.useOriginalJPEGQuality);  // loading touches no other record

    // Every keyed field came back; the keyless ones keep their defaults.
    EXPECT_EQ(b.wicQuality, 80);
    EXPECT_EQ(b.fpxQuality, 80);
    EXPECT_EQ(b.wlmQuality, 80);
    EXPECT_EQ(b.wmpQuality, 80);
    EXPECT_EQ(b.ecwRatio, 10);
    // The fields without keys are copied over by hand so that the byte comparison is left with the
    // stored ones. A new field without a key needs the same treatment.
    b.wicQuality = a.wicQuality;
    b.fpxQuality = a.fpxQuality;
    b.wlmQuality = a.wlmQuality;
    b.wmpQuality = a.wmpQuality;
    b.ecwRatio = a.ecwRatio;
    // Covers the whole record, so a new field that is set above but not saved and loaded fails
    // here without a check of its own. This works only while WriteOptions holds plain values; a
    // pointer or string member could differ in bytes though its contents are equal.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(WriteOptions)), 0) << "a field was lost";
    EXPECT_EQ(b.WebPFileSize, 4000000000u);
    EXPECT_EQ(b.channelType, 4);
}

}  // namespace
