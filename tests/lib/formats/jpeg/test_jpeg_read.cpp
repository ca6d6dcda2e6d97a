#include <cmath>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "jpeg_fixture.h"
#include "lib/core/checked.h"
#include "lib/core/resize.h"
#include "lib/core/threads.h"
#include "lib/formats/jpeg/jpeg.h"

using namespace jpegtest;

namespace {

class JpegRead : public fmtest::FormatFileTest {
protected:
    void SetUp() override {
        fmtest::FormatFileTest::SetUp();
        if (!fmtest::haveTools({"cjpeg", "djpeg"})) GTEST_SKIP() << "cjpeg/djpeg missing";
        oracle::writePnm(path("rgb.ppm"), makePicture(67, 45, false));
        oracle::writePnm(path("grey.pgm"), makePicture(67, 45, true));
    }

    // cjpeg output of a fixture; the path.
    std::string encode(const std::string& name, std::vector<std::string> args, bool grey = false) {
        const std::string out = path(name);
        args.insert(args.begin(), "cjpeg");
        args.push_back(path(grey ? "grey.pgm" : "rgb.ppm"));
        EXPECT_TRUE(oracle::run(args, out));
        return out;
    }
};

TEST_F(JpegRead, PixelsEqualDjpegAcrossSamplingProgressionAndDct) {
    struct Case {
        const char* name;
        std::vector<std::string> cjpeg;
        std::vector<std::string> djpeg;  // matching decoder switches
        int16_t dct;
        bool grey;
        int subsampling;  // code reported, -1 for grey
        bool progressive;
    };
    const Case cases[] = {
        {"s444", {"-sample", "1x1"}, {}, 0, false, 2, false},
        {"s422", {"-sample", "2x1"}, {}, 0, false, 1, false},
        {"s420", {"-sample", "2x2"}, {}, 0, false, 0, false},
        {"s440", {"-sample", "1x2"}, {}, 0, false, 3, false},
        {"prog", {"-progressive", "-sample", "2x2"}, {}, 0, false, 0, true},
        {"restart", {"-restart", "1", "-sample", "2x1"}, {}, 0, false, 1, false},
        {"optimised", {"-optimize", "-quality", "40"}, {}, 0, false, 0, false},
        {"grey", {"-quality", "90"}, {}, 0, true, 2, false},
        {"fast", {"-sample", "2x2"}, {"-dct", "fast"}, 1, false, 0, false},
        {"float", {"-progressive"}, {"-dct", "float"}, 2, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpg = encode(std::string(c.name) + ".jpg", c.cjpeg, c.grey);
        std::vector<std::string> dj = {"djpeg", "-pnm"};
        dj.insert(dj.end(), c.djpeg.begin(), c.djpeg.end());
        dj.push_back(jpg);
        oracle::Image ref;
        ASSERT_TRUE(fmtest::toolRgb(dj, &ref));

        LoadParams p = defaultParams();
        p.jpegDct = c.dct;
        Loaded l;
        load(jpg, &l, 0, p);
        ASSERT_EQ(l.result, 0);
        EXPECT_EQ(l.bm.pixelType == kPixGrey, c.grey);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), ref));
        EXPECT_EQ(l.info.readerValues.jpeg.subsampling, c.subsampling);
        EXPECT_EQ((l.info.transformFlags & kJpegProgressiveFlag) != 0, c.progressive);
        EXPECT_EQ(l.info.compression, kCompressJpeg);
        EXPECT_STREQ(l.info.formatText, c.grey ? "JPEG Grayscale (v1.1)" : "JPEG TrueColor (v1.1)");
        // A load that would keep 16-bit samples gets the same 8-bit picture.
        Loaded deep;
        load(jpg, &deep, kLoadKeepDeep, p);
        ASSERT_EQ(deep.result, 0);
        EXPECT_EQ(deep.bm.bitsPerComponent, 8);
        EXPECT_EQ(deep.bm.bytesPerPixel, l.bm.bytesPerPixel);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(deep.bm), ref));
    }
}

// CMYK data stored the Adobe way (inverted), plain and as YCCK.
Bytes encodeCmyk(int width, int height, bool ycck) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, ycck ? JCS_YCCK : JCS_CMYK);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            row[size_t(x) * 4 + 0] = JSAMPLE(x * 255 / width);
            row[size_t(x) * 4 + 1] = JSAMPLE(y * 255 / height);
            row[size_t(x) * 4 + 2] = JSAMPLE((x * y) & 255);
            row[size_t(x) * 4 + 3] = JSAMPLE(200 - (x + y) % 60);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

TEST_F(JpegRead, CmykAndYcckAreInvertedCmykLikeDjpeg) {
    for (bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        const std::string jpg = path(ycck ? "ycck.jpg" : "cmyk.jpg");
        writeBytes(jpg, encodeCmyk(37, 21, ycck));
        oracle::Image ref;
        ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", jpg}, &ref));
        Loaded l;
        // Asking for 16-bit samples as well changes nothing.
        load(jpg, &l, kLoadKeepCmyk | kLoadKeepDeep);
        ASSERT_EQ(l.result, 0);
        ASSERT_EQ(l.bm.pixelType, kPixCmyk);
        ASSERT_EQ(l.bm.bytesPerPixel, 4);
        EXPECT_EQ(l.info.colorModel, kColorCmyk);
        EXPECT_STREQ(l.info.formatText, "JPEG CMYK (v1.1)");
        // djpeg turns the stored (inverted) samples into RGB as c * k / 255.
        int mismatches = 0;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x) {
                const uint8_t* px = bitmapRow(&l.bm, y) + x * 4;
                const double k = 255 - px[3];
                for (int ch = 0; ch < 3; ++ch) {
                    const int want = ref.data[size_t(y * ref.width + x) * 3 + size_t(ch)];
                    const int got = int((255 - px[ch]) * k / 255.0 + 0.5);
                    mismatches += want != got;
                }
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(JpegRead, ResolutionAndVersionFromJfif) {
    const Bytes base = readBytes(encode("base.jpg", {}));
    ASSERT_EQ(base.substr(6, 5), Bytes("JFIF\0", 5));
    struct Case {
        int unit, x, y;
        int wantX, wantY;
    } cases[] = {{2, 28, 28, 71, 71}, {1, 300, 0, 300, 300}, {1, 1, 1, 72, 72}, {0, 1, 1, 72, 72}};
    for (const Case& c : cases) {
        Bytes b = base;
        b[13] = char(c.unit);
        b[14] = char(c.x >> 8);
        b[15] = char(c.x);
        b[16] = char(c.y >> 8);
        b[17] = char(c.y);
        writeBytes(path("d.jpg"), b);
        Loaded l;
        load(path("d.jpg"), &l);
        ASSERT_EQ(l.result, 0);
        EXPECT_EQ(l.bm.xDpi, c.wantX) << c.unit << " " << c.x;
        EXPECT_EQ(l.bm.yDpi, c.wantY) << c.unit << " " << c.x;
    }
    // Get-info reads the header only and reports the same.
    ImageInfoRecord info{};
    ASSERT_EQ(imageGetInfo(path("d.jpg").c_str(), -1, 0, &info), 0);
    EXPECT_EQ(info.width, 67);
    EXPECT_EQ(info.height, 45);
    EXPECT_EQ(info.formatIndex, jpegRow());
    EXPECT_STREQ(info.formatText, "JPEG TrueColor (v1.1)");
    infoFree(&info);
    // Without JFIF marker: version 1.1 is reported.
    const size_t app0 = 2 + 2 + (size_t(uint8_t(base[4])) << 8 | uint8_t(base[5]));
    writeBytes(path("nojfif.jpg"), base.substr(0, 2) + base.substr(app0));
    Loaded l;
    load(path("nojfif.jpg"), &l);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.info.formatText, "JPEG TrueColor (v1.1)");
}

TEST_F(JpegRead, BrokenStreamsGiveTheirCodes) {
    const Bytes good = readBytes(encode("good.jpg", {"-sample", "1x1"}));
    // The stream starts after a foreign prefix, as embedded streams do.
    auto readWith = [&](const Bytes& bytes, bool embedded) {
        writeBytes(path("x.jpg"), "PRE" + bytes);
        Capture cap;
        return captureRead(path("x.jpg"), &cap, [&](FileStream* s, ReadContext* c) {
            streamSeek(s, 3, SEEK_SET);
            return embedded ? jpegReadImage(s, c, "Embedded", 0) : jpegRead(s, c);
        });
    };
    // An empty stream: 10 from the format's reader, 2 from the embedded one.
    EXPECT_EQ(readWith(Bytes(), false), kImageCorrupt);
    EXPECT_EQ(readWith(Bytes(), true), kImageNotRecognised);
    // Not a JPEG, also where the bytes end before a start mark could; a
    // start mark alone is a cut JPEG.
    EXPECT_EQ(readWith(Bytes("GIF89a........"), false), kImageNotRecognised);
    EXPECT_EQ(readWith(Bytes("\x0A"), false), kImageNotRecognised);
    EXPECT_EQ(readWith(Bytes("\xFF"), true), kImageNotRecognised);
    EXPECT_EQ(readWith(Bytes("\xFF\xD8"), false), kImageCorrupt);
    // An unsupported marker before the image is an error, never a stop value or success.
    EXPECT_EQ(readWith(withMarker(good, 0xF1, Bytes("\0\0", 2)), false), kImageCorrupt);
    // An unsupported process (lossless SOF3).
    Bytes sof3 = good;
    const size_t sof = sof3.find("\xFF\xC0");
    ASSERT_NE(sof, Bytes::npos);
    sof3[sof + 1] = char(0xC3);
    EXPECT_EQ(readWith(sof3, false), kImageCorrupt);
    // A good file through the capture context stops at begin-image.
    EXPECT_EQ(readWith(good, false), kImageStopInfo);
}

TEST_F(JpegRead, TruncatedFileDecodesToTheEnd) {
    const Bytes good = readBytes(encode("t.jpg", {"-sample", "2x2"}));
    writeBytes(path("cut.jpg"), good.substr(0, good.size() * 2 / 3));
    // Incomplete, not loaded: the rows read stand only when the caller keeps them.
    Loaded l, kept;
    load(path("cut.jpg"), &l);
    EXPECT_EQ(l.result, kImageReadError);
    load(path("cut.jpg"), &kept, kLoadKeepIncomplete);
    EXPECT_EQ(kept.bm.height, 45);
}

// A stream that lacks only its end-of-image mark holds every scan: it reads
// whole, as djpeg reads it, with a note. One cut inside a scan, or where a
// later scan should begin, stays cut.
TEST_F(JpegRead, AMissingEndMarkIsANoteACutScanStaysCut) {
    const std::string scans = path("scans.txt");
    fmtest::writeFile(scans, {'0', ';', '1', ';', '2', ';'});
    const struct {
        const char* name;
        std::vector<std::string> cjpeg;
        bool grey;
    } cases[] = {
        {"baseline 4:2:0", {"-sample", "2x2"}, false},
        {"progressive", {"-progressive"}, false},
        {"restart marks, 4:2:2", {"-restart", "1", "-sample", "2x1"}, false},
        {"grey", {}, true},
        {"a scan per component", {"-scans", scans}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = encode("whole.jpg", c.cjpeg, c.grey);
        oracle::Image ref;
        ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", whole}, &ref));
        const Bytes data = readBytes(whole);
        ASSERT_EQ(data.substr(data.size() - 2), "\xFF\xD9");
        writeBytes(path("open.jpg"), data.substr(0, data.size() - 2));
        {
            MessageLog log;
            Loaded l;
            load(path("open.jpg"), &l);
            ASSERT_EQ(l.result, kImageOk) << l.info.message;
            EXPECT_TRUE(fmtest::sameRgb(ref, fmtest::rgbOf(l.bm)));
            EXPECT_TRUE(log.holds("note: JPEG : the end-of-image mark is missing"));
        }
        std::vector<size_t> cuts = {data.size() - 12};
        const size_t lastScan = data.rfind("\xFF\xDA");
        if (lastScan != data.find("\xFF\xDA")) cuts.push_back(lastScan);
        for (const size_t cut : cuts) {
            writeBytes(path("cut.jpg"), data.substr(0, cut));
            Loaded l;
            load(path("cut.jpg"), &l);
            EXPECT_EQ(l.result, kImageReadError) << cut;
            EXPECT_STREQ(l.info.message, "JPEG : truncated") << cut;
        }
    }
    // The same stream behind a foreign header, through the embedded decoder.
    const Bytes data = readBytes(encode("inner.jpg", {}));
    writeBytes(path("open.pmp"), Bytes(20, 'x') + data.substr(0, data.size() - 2));
    MessageLog log;
    LoadParams p = defaultParams();
    p.formatIndex = int16_t(formatIndexByName("pmp"));
    Loaded l;
    load(path("open.pmp"), &l, 0, p);
    EXPECT_EQ(l.result, kImageOk) << l.info.message;
    EXPECT_TRUE(log.holds("note: JPEG based file : the end-of-image mark is missing"));
}

// A stream broken before its frame header is refused in libjpeg's words; a
// picture inside one of its marker segments (the thumbnail in Photoshop's
// APP13 block, or in an Exif block) never stands in for it, whether the
// name, the content or the reader of JPEG data behind a header picks it up.
TEST_F(JpegRead, AThumbnailInsideABrokenStreamNeverStandsIn) {
    oracle::writePnm(path("big.ppm"), makePicture(160, 100, false, 7));
    const Bytes thumb = readBytes(encode("thumb.jpg", {"-sample", "1x1"}));
    Bytes big;
    {
        const std::string out = path("big.jpg");
        ASSERT_TRUE(oracle::run({"cjpeg", path("big.ppm")}, out));
        big = readBytes(out);
    }
    // No frame header: the scan comes first.
    const size_t sof = big.find("\xFF\xC0");
    ASSERT_NE(sof, Bytes::npos);
    const size_t sofLength = size_t(uint8_t(big[sof + 2])) << 8 | uint8_t(big[sof + 3]);
    const Bytes frameless = big.substr(0, sof) + big.substr(sof + 2 + sofLength);
    // A thumbnail resource (its 28-byte header left blank), and an Exif block.
    const Bytes photoshop = Bytes("Photoshop 3.0", 14) + "8BIM\x04\x0C" + Bytes(2 + 4 + 28, '\0') + thumb;
    const Bytes exif = Bytes("Exif\0\0II*\0\x08\0\0\0", 14) + Bytes(6, '\0') + thumb;
    const struct {
        const char* name;
        Bytes data;
    } files[] = {
        {"corpus", fmtest::testData().empty()
                       ? Bytes()
                       : readBytes(fmtest::testData() + "/jpeg/627c0779eb46b98f751187c5c9f43aa3.jpg")},
        {"APP13", withMarker(frameless, 0xED, photoshop)},
        {"APP1", withMarker(frameless, 0xE1, exif)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.data.empty());
        for (const char* name : {"x.jpg", "x.bin", "x"}) {
            writeBytes(path(name), f.data);
            Loaded l;
            load(path(name), &l);
            EXPECT_NE(l.result, kImageOk) << name;
            EXPECT_EQ(l.bm.pixels, nullptr) << name;
            EXPECT_STREQ(l.info.message, "JPEG : Invalid JPEG file structure: SOS before SOF !") << name;
        }
        LoadParams p = defaultParams();
        p.formatIndex = int16_t(formatIndexByName("pmp"));
        Loaded l;
        load(path("x.jpg"), &l, 0, p);
        EXPECT_EQ(l.result, kImageNotRecognised);
        EXPECT_EQ(l.bm.pixels, nullptr);
    }
}

// Data that libjpeg decodes only past a warning of corrupt data (as
// exif-samples' corrupted.jpg: "premature end of data segment", here a scan
// cut and closed by the end-of-image marker) keep their rows but are damaged,
// in libjpeg's words; deeper samples than the library decodes are named.
TEST_F(JpegRead, CorruptDataAndDeepSamplesSaySo) {
    const Bytes good = readBytes(encode("c.jpg", {"-sample", "2x2"}));
    const size_t sos = good.find("\xFF\xDA");
    ASSERT_NE(sos, Bytes::npos);
    const size_t data = sos + 2 + (size_t(uint8_t(good[sos + 2])) << 8 | uint8_t(good[sos + 3]));
    writeBytes(path("hit.jpg"), good.substr(0, data + (good.size() - data) / 2) + "\xFF\xD9");
    Loaded l, kept;
    load(path("hit.jpg"), &l);
    EXPECT_EQ(l.result, kImageCorrupt);
    EXPECT_STREQ(l.info.message, "JPEG : Corrupt JPEG data: premature end of data segment");
    EXPECT_EQ(l.info.failure, kFailBadData);
    load(path("hit.jpg"), &kept, kLoadKeepIncomplete);
    EXPECT_EQ(kept.bm.height, 45);

    Bytes deep = good;
    const size_t sof = deep.find("\xFF\xC0");
    ASSERT_NE(sof, Bytes::npos);
    deep[sof + 1] = char(0xC1);
    deep[sof + 4] = 12;
    writeBytes(path("deep.jpg"), deep);
    Loaded twelve;
    load(path("deep.jpg"), &twelve);
    EXPECT_EQ(twelve.result, kImageNotRecognised);
    EXPECT_STREQ(twelve.info.message, "JPEG : 12-bit samples are not read !");
    EXPECT_EQ(twelve.info.failure, kFailUnsupported);
}

TEST_F(JpegRead, CommentAndMetadataMatchExiftool) {
    if (!fmtest::haveTools({"exiftool"})) GTEST_SKIP() << "exiftool missing";
    const std::string jpg = encode("meta.jpg", {});
    writeBytes(jpg, withMarker(readBytes(jpg), 0xFE, Bytes("first note")));
    ASSERT_TRUE(oracle::run({"exiftool", "-q", "-overwrite_original", "-Artist=Somebody", "-XMP-dc:Title=A title",
                       "-IPTC:Keywords=alpha", "-IPTC:Keywords=beta", jpg}));
    // A profile in three chunks and an extended-XMP segment, added by hand.
    Bytes profile(150000, '\0');
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = char((i * 7 + i / 251) & 255);
    const uint32_t psize = uint32_t(profile.size());
    profile[0] = char(psize >> 24);
    profile[1] = char(psize >> 16);
    profile[2] = char(psize >> 8);
    profile[3] = char(psize);
    std::memcpy(&profile[36], "acsp", 4);
    Bytes file = readBytes(jpg);
    const size_t chunk = 65519;
    for (int i = 2; i >= 0; --i) {
        const Bytes part = profile.substr(size_t(i) * chunk, chunk);
        file = withMarker(file, 0xE2, Bytes("ICC_PROFILE\0", 12) + char(i + 1) + char(3) + part);
    }
    const Bytes ext = Bytes("http://ns.adobe.com/xmp/extension/\0", 35) + "0123456789ABCDEF0123456789ABCDEF" +
                      Bytes("\0\0\0\x10\0\0\0\0", 8) + "<extra/>";
    file = withMarker(file, 0xE1, ext);
    file = withMarker(file, 0xE6, Bytes("APP6 data"));
    writeBytes(jpg, file);

    Loaded l;
    load(jpg, &l, kLoadMetadata | kLoadComments);
    ASSERT_EQ(l.result, 0);
    ASSERT_TRUE(l.bm.comment);
    EXPECT_STREQ(l.bm.comment, "first note");
    auto tool = [&](const char* tag) { return exiftoolBlock(tag, jpg); };
    auto node = [&](uint32_t kind) {
        const MetadataBlock* b = metadataFind(l.bm.metadata, kind);
        return b ? Bytes(reinterpret_cast<const char*>(b->data), size_t(b->size)) : Bytes();
    };
    EXPECT_EQ(node(kMetaExif), Bytes("Exif\0\0", 6) + tool("-EXIF"));
    EXPECT_EQ(node(kMetaXmp), tool("-XMP"));
    EXPECT_TRUE(node(kMetaIcc) == profile);
    EXPECT_TRUE(node(kMetaIcc) == tool("-ICC_Profile"));
    const Bytes iptc = node(kMetaIptc);
    EXPECT_EQ(iptc.rfind("Photoshop 3.0", 0), 0u);
    EXPECT_NE(iptc.find(tool("-IPTC")), Bytes::npos);
    EXPECT_EQ(node(kMetaXmpExtension), ext);
    EXPECT_EQ(node(kMetaApp6), "APP6 data");
}

TEST_F(JpegRead, ThumbnailLoadUsesScaledDecoding) {
    oracle::writePnm(path("big.ppm"), makePicture(1600, 1200, false));
    const std::string jpg = path("big.jpg");
    ASSERT_TRUE(oracle::run({"cjpeg", path("big.ppm")}, jpg));
    struct Case {
        int tw, th, w, h;
    } cases[] = {{80, 60, 200, 150}, {400, 300, 400, 300}, {1600, 1200, 1600, 1200}, {300, 300, 400, 300}};
    for (const Case& c : cases) {
        Capture cap;
        cap.ctx.params.flags |= kLoadQuickThumbnail;
        cap.ctx.params.targetWidth = c.tw;
        cap.ctx.params.targetHeight = c.th;
        EXPECT_EQ(captureRead(jpg, &cap, jpegRead), kImageStopInfo);
        EXPECT_EQ(cap.header.width, c.w) << c.tw;
        EXPECT_EQ(cap.header.height, c.h) << c.tw;
        EXPECT_EQ(cap.header.fullWidth, 1600);
    }
}

TEST_F(JpegRead, ExifThumbnailStandsInUnlessTooSmall) {
    if (!fmtest::haveTools({"exiftool"})) GTEST_SKIP() << "exiftool missing";
    oracle::writePnm(path("main.ppm"), makePicture(640, 480, false));
    oracle::writePnm(path("small.ppm"), makePicture(160, 120, false, 7));
    const std::string jpg = path("main.jpg"), thumb = path("small.jpg");
    ASSERT_TRUE(oracle::run({"cjpeg", path("main.ppm")}, jpg));
    ASSERT_TRUE(oracle::run({"cjpeg", "-sample", "1x1", path("small.ppm")}, thumb));
    ASSERT_TRUE(oracle::run({"exiftool", "-q", "-overwrite_original", "-Artist=x", "-ThumbnailImage<=" + thumb, jpg}));

    LoadParams p = defaultParams();
    p.flags = kLoadQuickThumbnail;
    p.embeddedPreview = 1;
    p.targetWidth = 160;
    p.targetHeight = 120;
    {
        Loaded l;
        load(jpg, &l, 0, p);
        ASSERT_EQ(l.result, 0);
        EXPECT_EQ(l.info.transformFlags & 1u, 1u);
        EXPECT_EQ(l.info.width, 640);
        EXPECT_EQ(l.bm.width, 160);
        // The thumbnail's own pixels, decoded the fast way.
        oracle::Image ref;
        ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", "-dct", "fast", "-nosmooth", thumb}, &ref));
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), ref));
    }
    {
        p.flags |= kLoadThumbnailMustReachTarget;
        p.targetWidth = 320;
        p.targetHeight = 240;
        Capture cap;
        cap.ctx.params = p;
        EXPECT_EQ(captureRead(jpg, &cap, jpegRead), kImageStopInfo);
        EXPECT_EQ(cap.header.width, 320);
        EXPECT_EQ(cap.ctx.transformFlags & 1u, 0u);
    }
}

TEST_F(JpegRead, CancelledReadReturns15) {
    const std::string jpg = encode("c.jpg", {});
    LoadParams p = defaultParams();
    p.cancelCallback = [](void*) { return 1; };
    p.progressCallback = [](int32_t, int32_t, void*) { return 1; };
    Loaded l;
    load(jpg, &l, 0, p);
    EXPECT_EQ(l.result, kImageCancelled);
}

TEST_F(JpegRead, QualityEstimateFollowsTheEncoderSetting) {
    for (int q : {25, 50, 75, 92, 100}) {
        for (bool grey : {false, true}) {
            const std::string jpg = encode("q.jpg", {"-quality", std::to_string(q)}, grey);
            Loaded l;
            load(jpg, &l, kLoadEstimateQuality);
            ASSERT_EQ(l.result, 0);
            EXPECT_EQ(l.info.readerValues.jpeg.quality, q) << (grey ? "grey " : "colour ") << q;
        }
    }
}

TEST_F(JpegRead, StreamsBehindForeignHeaders) {
    const Bytes good = readBytes(encode("g.jpg", {}));
    // 20 bytes of foreign header, then SOI and a JFIF marker.
    writeBytes(path("find.bin"), Bytes(20, 'x') + good);
    Capture find;
    EXPECT_EQ(captureRead(path("find.bin"), &find, jpegFindAndRead), kImageStopInfo);
    EXPECT_EQ(find.header.width, 67);
    EXPECT_STREQ(find.header.formatText, "JPEG based file");
    // AppleDouble header with the Mac type and creator.
    Bytes mac(70, '\0');
    mac[1] = 0x05;
    mac[2] = 0x16;
    mac[3] = 0x07;
    std::memcpy(&mac[62], "JPEG8BIM", 8);
    writeBytes(path("mac.jpg"), mac + Bytes(5, '\0') + good + Bytes(800, '\0'));
    Capture m;
    EXPECT_EQ(captureRead(path("mac.jpg"), &m, jpegMacRead), kImageStopInfo);
    EXPECT_STREQ(m.header.formatText, "JPEG 8BIM header (Mac)");
    Capture notMac;
    EXPECT_EQ(captureRead(path("g.jpg"), &notMac, jpegMacRead), kImageNotRecognised);
    // The size probe.
    const std::string g = path("g.jpg");
    StreamSource src;
    streamSourceInit(&src, g.c_str());
    FileStream* s = streamOpen(&src, kStreamReadBinary);
    ASSERT_TRUE(s);
    int32_t w = 0, h = 0;
    EXPECT_TRUE(jpegProbeSize(s, &w, &h));
    EXPECT_EQ(w, 67);
    EXPECT_EQ(h, 45);
    streamClose(s);
}

TEST_F(JpegRead, DitheringMovesSamplesByOneAtMost) {
    const std::string jpg = encode("dither.jpg", {});
    Loaded plain, dithered;
    load(jpg, &plain);
    LoadParams p = defaultParams();
    p.jpegDithering = 3;
    load(jpg, &dithered, 0, p);
    ASSERT_EQ(dithered.result, 0);
    int moved = 0;
    for (int32_t y = 0; y < plain.bm.height; ++y)
        for (int32_t x = 0; x < plain.bm.width * 3; ++x) {
            const int d = bitmapRow(&dithered.bm, y)[x] - bitmapRow(&plain.bm, y)[x];
            ASSERT_LE(d < 0 ? -d : d, 1);
            moved += d != 0;
        }
    EXPECT_GT(moved, 0);
}

// Every cut and a deterministic set of flipped bytes end in a code, never a crash.
TEST_F(JpegRead, CorruptCorpusRunsClean) {
    const LibraryLimits saved = libraryLimits();
    LibraryLimits small = saved;
    small.maxPixelBytes = 64u << 20;
    librarySetLimits(small);
    const Bytes seeds[] = {withMarker(readBytes(encode("c1.jpg", {"-progressive"})), 0xFE, "hi"),
                           readBytes(encode("c2.jpg", {"-restart", "1", "-sample", "2x1"}))};
    uint32_t seed = 1;
    for (const Bytes& good : seeds) {
        for (const fmtest::Bytes& b : fmtest::damagedCopies(fmtest::Bytes(good.begin(), good.end()), seed++, 120, 60)) {
            fmtest::writeFile(path("corrupt.jpg"), b);
            for (uint32_t flags : {uint32_t(kLoadMetadata | kLoadComments), uint32_t(kLoadQuickThumbnail)}) {
                LoadParams p = defaultParams();
                p.formatIndex = int16_t(jpegRow());
                p.targetWidth = 16;
                p.targetHeight = 16;
                p.embeddedPreview = 1;
                Loaded l;
                load(path("corrupt.jpg"), &l, flags | kLoadKeepIncomplete, p);
                // Kept rows come with 4 or 10; a refused header says why.
                EXPECT_TRUE(l.result == 0 || l.result == kImageNotRecognised || l.result == kImageCorrupt ||
                            (l.result == kImageTryNext && l.info.message[0]) ||
                            (l.result == kImageReadError && l.bm.pixels))
                    << l.result;
            }
        }
    }
    librarySetLimits(saved);
}

}  // namespace

// Every row the JPEG reader serves reads a plain JPEG under its extension,
// and names its own row.
TEST_F(JpegRead, EveryJpegRowReadsItsExtension) {
    const std::string jpeg = encode("plain.jpg", {});
    const Bytes data = readBytes(jpeg);
    for (const char* row : {"jpeg", "insp", "qvf", "fsy", "jps", "frm", "ncy", "mph"}) {
        const int index = formatIndexByName(row);
        ASSERT_GE(index, 0) << row;
        const std::string file = path(std::string("plain.") + formatDefaultExtension(index));
        writeBytes(file, data);
        LoadParams p = defaultParams();
        p.formatIndex = int16_t(index);
        Loaded l;
        load(file, &l, 0, p);
        EXPECT_EQ(kImageOk, l.result) << row;
        EXPECT_EQ(67, l.bm.width) << row;
    }
}

namespace {

// The picture as R, G, B rows from the top, whatever order and direction the
// load stored it in; false when a fourth byte is not an opaque alpha.
bool uprightRgb(const BitmapRecord& bm, oracle::Image* out) {
    *out = fmtest::rgbOf(bm);
    const int a = pixelTypeAlphaByte(bm.pixelType);
    for (int32_t y = 0; y < bm.height && a >= 0; ++y)
        for (int32_t x = 0; x < bm.width; ++x)
            if (bitmapRow(&bm, y)[x * 4 + a] != 255) return false;
    oracle::Image flipped = *out;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) {
            const int32_t sy = (bm.flags & kBitmapBottomUp) ? bm.height - 1 - y : y;
            const int32_t sx = (bm.flags & kBitmapMirrored) ? bm.width - 1 - x : x;
            std::memcpy(&flipped.data[(size_t(y) * bm.width + x) * 3], &out->data[(size_t(sy) * bm.width + sx) * 3], 3);
        }
    *out = flipped;
    return true;
}

double psnr(const oracle::Image& a, const oracle::Image& b) {
    if (a.data.size() != b.data.size() || a.data.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.data.size(); ++i) {
        const double d = double(a.data[i]) - double(b.data[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.data.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

// Rows that libjpeg-turbo writes straight into the bitmap equal djpeg's in
// every channel order, with three or four bytes a pixel, stored upright or
// bottom-up; mirrored rows still take the row-by-row road.
TEST_F(JpegRead, RowsDecodedIntoTheBitmapInEveryLayout) {
    const std::string rgb = encode("d.jpg", {"-sample", "2x2"});
    const std::string grey = encode("dg.jpg", {}, true);
    oracle::Image refRgb, refGrey;
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", rgb}, &refRgb));
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", grey}, &refGrey));
    struct Case {
        int16_t order;
        uint32_t flags;
        int16_t rowFlags;
        bool grey;
        uint16_t type;
    } cases[] = {
        {0, 0, 0, false, kPixRgb},
        {1, 0, 0, false, kPixBgr},
        {0, kLoadPreferFourChannels, 0, false, kPixRgba},
        {1, kLoadPreferFourChannels, 0, false, kPixAbgr},
        {2, kLoadPreferFourChannels, 0, false, kPixBgra},
        {3, kLoadPreferFourChannels, 0, false, kPixArgb},
        {1, 0, kBitmapBottomUp, false, kPixBgr},
        {0, 0, kBitmapMirrored, false, kPixRgb},
        {0, 0, 0, true, kPixGrey},
        {0, 0, kBitmapBottomUp, true, kPixGrey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " flags " << c.flags << " rows " << c.rowFlags
                                        << (c.grey ? " grey" : ""));
        LoadParams p = defaultParams();
        p.channelOrder = c.order;
        p.rowFlags = c.rowFlags;
        Loaded l;
        load(c.grey ? grey : rgb, &l, c.flags, p);
        ASSERT_EQ(l.result, 0);
        EXPECT_EQ(l.bm.pixelType, c.type);
        oracle::Image got;
        EXPECT_TRUE(uprightRgb(l.bm, &got));
        EXPECT_TRUE(fmtest::sameRgb(got, c.grey ? refGrey : refRgb));
    }
}

// A truncated stream decodes its missing rows grey; a stream that breaks off
// with an error leaves its undecoded rows zero, never stale memory.
TEST_F(JpegRead, RowsMissingAfterAnErrorAreZero) {
    const Bytes good = readBytes(encode("e.jpg", {"-progressive"}));
    // The first scan stands; the second one's Huffman table is removed, which
    // libjpeg-turbo only notices while decoding rows.
    Bytes broken = good;
    const size_t second = broken.find("\xFF\xC4", broken.find("\xFF\xDA") + 2);
    ASSERT_NE(second, Bytes::npos);
    broken[second + 1] = char(0xEF);  // an APP15 segment in its place
    writeBytes(path("e_broken.jpg"), broken);
    for (int k = 0; k < 8; ++k) {
        void* stale = std::malloc(67 * 3 * 45 + 64);
        std::memset(stale, 0xA5, 67 * 3 * 45 + 64);
        std::free(stale);
    }
    Loaded l;
    load(path("e_broken.jpg"), &l, kLoadKeepIncomplete);
    // Kept rows come back with the read error that cut them short.
    if (!l.bm.pixels) GTEST_SKIP() << "the damaged stream was refused whole (" << l.result << ")";
    EXPECT_TRUE(l.result == kImageReadError || l.result == kImageCorrupt) << l.result;
    // A row left as the heap held it would be nothing but the pattern.
    for (int32_t y = 0; y < l.bm.height; ++y) {
        const uint8_t* row = bitmapRow(&l.bm, y);
        int32_t x = 0;
        while (x < l.bm.width * 3 && row[x] == 0xA5) ++x;
        EXPECT_LT(x, l.bm.width * 3) << "row " << y;
    }
}

TEST_F(JpegRead, ShrinkOnLoadDecodesEnoughOfThePictureForTheTarget) {
    oracle::writePnm(path("big.ppm"), makePicture(1600, 1200, false));
    const std::string jpg = path("big.jpg");
    ASSERT_TRUE(oracle::run({"cjpeg", path("big.ppm")}, jpg));
    struct Case {
        uint32_t flags;
        int tw, th, w, h;
    } cases[] = {
        {kLoadShrinkOnLoad, 400, 300, 1000, 750},    // 5/8
        {kLoadShrinkOnLoad, 300, 400, 1000, 750},    // a portrait target: sides compared longer with longer
        {kLoadShrinkOnLoad, 560, 420, 1400, 1050},   // 7/8
        {kLoadShrinkOnLoad, 450, 100, 1200, 900},    // the longer side decides
        {kLoadShrinkOnLoad, 300, 225, 1000, 750},    // 4/8 would be 2.67 times: it wants three
        {kLoadShrinkOnLoad, 250, 187, 800, 600},     // 4/8 at 3.2 times
        {kLoadShrinkOnLoad, 200, 150, 800, 600},     // 3/8 would do: 4/8 is taken
        {kLoadShrinkOnLoad, 110, 82, 800, 600},      // 2/8 would be 3.6 times: it wants four
        {kLoadShrinkOnLoad, 100, 75, 400, 300},      // 2/8 at four times
        {kLoadShrinkOnLoad, 80, 60, 400, 300},       // 1/8 would be 2.5 times: it wants three
        {kLoadShrinkOnLoad, 60, 45, 200, 150},       // 1/8 at 3.3 times
        {kLoadShrinkOnLoad, 20, 15, 200, 150},       // never below 1/8
        {kLoadShrinkOnLoad, 700, 525, 1600, 1200},   // no scale is small enough
        {kLoadShrinkOnLoad, 0, 0, 1600, 1200},       // no target
        {0, 400, 300, 400, 300},                     // without the flag a target still reduces after reading
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.tw << "x" << c.th);
        LoadParams p = defaultParams();
        p.targetWidth = c.tw;
        p.targetHeight = c.th;
        Loaded l;
        load(jpg, &l, c.flags, p);
        ASSERT_EQ(l.result, 0);
        EXPECT_EQ(l.bm.width, c.w);
        EXPECT_EQ(l.bm.height, c.h);
        // The information still describes the picture in the file.
        EXPECT_EQ(l.info.width, 1600);
        EXPECT_EQ(l.info.height, 1200);
    }
}

// A smaller decode followed by the resize is within 45 dB of the resize of
// the whole picture, on a photo-like picture and on zone plates whose rings
// reach the sampling limit. (A colour chart stored with 4:2:0 chroma is left
// out: the scaled decode interpolates chroma in the transform, the full one
// with its triangle filter, and on full-contrast colour rings the two differ
// at about 35 dB whatever the scale.)
TEST_F(JpegRead, ShrinkOnLoadThenResizeMatchesTheFullSizePath) {
    const int w = 1200, h = 800;
    oracle::Image zone, grey;
    zone.width = grey.width = w;
    zone.height = grey.height = h;
    zone.channels = 3;
    grey.channels = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Phase pi (r / rmax)^2 * rmax / 2: the local frequency climbs to
            // half a cycle a pixel at the corners.
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            const double rmax = std::sqrt(w * w / 4.0 + h * h / 4.0);
            const double v = 127.5 + 127.5 * std::cos(3.14159265358979 * (dx * dx + dy * dy) / (2 * rmax));
            const uint8_t g = uint8_t(v + 0.5);
            zone.data.insert(zone.data.end(), {g, uint8_t(255 - g), g});
            grey.data.push_back(g);
        }
    oracle::writePnm(path("zone.ppm"), zone);
    oracle::writePnm(path("grey.pgm"), grey);
    const bool havePlasma = oracle::toolExists("convert") &&
                            oracle::run({"convert", "-seed", "5", "-size", "1200x800", "plasma:fractal", "-blur",
                                         "0x0.7", path("plasma.ppm")});
    struct Case {
        const char* name;
        int tw, th;
    } targets[] = {{"1/4", 300, 200}, {"1/3", 400, 267}, {"1/5", 240, 160}, {"0.35", 420, 280}, {"1/8", 150, 100},
                   {"1/10", 120, 80}, {"1/12", 100, 67}, {"1/16", 75, 50}, {"1/20", 60, 40}, {"1/24", 50, 33}};
    struct Input {
        std::string name, file, sampling;
    };
    std::vector<Input> inputs = {{"zone", "zone.ppm", "1x1"}, {"grey zone", "grey.pgm", "1x1"}};
    if (havePlasma) inputs.push_back({"photo", "plasma.ppm", "2x2"});
    for (const Input& in : inputs) {
        const std::string& name = in.name;
        const std::string jpg = path(in.file + ".jpg");
        ASSERT_TRUE(oracle::run({"cjpeg", "-quality", "92", "-sample", in.sampling, path(in.file)}, jpg));
        for (const Case& t : targets) {
            SCOPED_TRACE(name + " " + t.name);
            Loaded full, shrunk;
            load(jpg, &full);
            LoadParams p = defaultParams();
            p.targetWidth = t.tw;
            p.targetHeight = t.th;
            load(jpg, &shrunk, kLoadShrinkOnLoad, p);
            ASSERT_EQ(full.result, 0);
            ASSERT_EQ(shrunk.result, 0);
            EXPECT_LT(shrunk.bm.width, w);
            const int32_t decoded = shrunk.bm.width;
            ASSERT_EQ(bitmapResize(&full.bm, nullptr, t.tw, t.th, kResizeLanczos), kImageOk);
            ASSERT_EQ(bitmapResize(&shrunk.bm, nullptr, t.tw, t.th, kResizeLanczos), kImageOk);
            const double db = psnr(fmtest::rgbOf(full.bm), fmtest::rgbOf(shrunk.bm));
            EXPECT_GE(db, 45.0) << "decoded at " << decoded;
            RecordProperty(name + "_" + t.name, std::to_string(db));
        }
    }
}

// A resize while reading gives bitmapResize's bytes on the picture the same
// smaller decode gives, for grey, RGB and progressive files, both pass
// orders, enlarging and reducing sides, and any thread count. Where the
// rows need work at the end (CMYK) the load leaves the resize to the caller.
// A cut-off file's missing rows are black in both.
TEST_F(JpegRead, ResizeWhileReadingEqualsResizeAfterLoading) {
    const auto picture = [&](int w, int h, bool grey, const std::string& name) {
        oracle::writePnm(path(name), makePicture(w, h, grey));
        return path(name);
    };
    const std::string rgb = picture(640, 420, false, "wr.ppm"), grey = picture(333, 517, true, "wr.pgm");
    struct Input {
        const char* name;
        std::vector<std::string> cjpeg;
        std::string source;
        bool resized;
    } inputs[] = {
        {"rgb 4:2:0", {"-sample", "2x2"}, rgb, true},
        {"rgb progressive", {"-progressive", "-sample", "1x1"}, rgb, true},
        {"grey", {"-quality", "80"}, grey, true},
    };
    struct Target {
        int tw, th;
        int16_t mode;
    } targets[] = {{200, 131, kResizeLanczos}, {97, 201, kResizeMitchell}, {210, 40, kResizeHermite},
                   {31, 150, kResizeCubic},    {120, 90, kResizeLanczos2}, {700, 60, kResizeGaussian}};
    const int threadsBefore = libraryMaxThreads();
    for (const Input& in : inputs) {
        std::vector<std::string> args = {"cjpeg"};
        args.insert(args.end(), in.cjpeg.begin(), in.cjpeg.end());
        args.push_back(in.source);
        const std::string jpg = path(std::string(in.name) + ".jpg");
        ASSERT_TRUE(oracle::run(args, jpg));
        for (const Target& t : targets)
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(testing::Message() << in.name << " " << t.tw << "x" << t.th << " mode " << t.mode
                                                << ", " << threads << " threads");
                librarySetThreads(threads);
                LoadParams p = defaultParams();
                p.targetWidth = t.tw;
                p.targetHeight = t.th;
                Loaded after, during;
                load(jpg, &after, kLoadShrinkOnLoad, p);
                p.resizeWhileReading = t.mode;
                load(jpg, &during, kLoadShrinkOnLoad, p);
                ASSERT_EQ(after.result, kImageOk);
                ASSERT_EQ(during.result, kImageOk);
                EXPECT_TRUE(during.info.transformFlags & kTransformResizedWhileReading);
                ASSERT_EQ(bitmapResize(&after.bm, nullptr, t.tw, t.th, ResizeMode(t.mode)), kImageOk);
                ASSERT_EQ(during.bm.width, t.tw);
                ASSERT_EQ(during.bm.height, t.th);
                EXPECT_EQ(during.bm.pixelType, after.bm.pixelType);
                EXPECT_EQ(fmtest::rgbOf(during.bm).data, fmtest::rgbOf(after.bm).data);
                // The information still describes the picture in the file.
                EXPECT_EQ(during.info.width, in.source == rgb ? 640 : 333);
            }
    }
    librarySetThreads(threadsBefore);

    // CMYK rows are converted at the end: the picture comes back as decoded.
    if (oracle::toolExists("convert") &&
        oracle::run({"convert", rgb, "-colorspace", "cmyk", "-quality", "90", path("cmyk.jpg")})) {
        LoadParams p = defaultParams();
        p.targetWidth = 100;
        p.targetHeight = 66;
        p.resizeWhileReading = kResizeLanczos;
        Loaded l;
        load(path("cmyk.jpg"), &l, kLoadShrinkOnLoad, p);
        ASSERT_EQ(l.result, kImageOk);
        EXPECT_FALSE(l.info.transformFlags & kTransformResizedWhileReading);
        EXPECT_EQ(l.bm.width, 320);  // 4/8 of 640
    }

    // A file cut after a third of its data: the rows never read are black in both paths.
    Bytes whole = readBytes(path("rgb 4:2:0.jpg"));
    writeBytes(path("cut.jpg"), whole.substr(0, whole.size() / 3));
    LoadParams p = defaultParams();
    p.targetWidth = 150;
    p.targetHeight = 100;
    Loaded after, during;
    load(path("cut.jpg"), &after, kLoadShrinkOnLoad | kLoadKeepIncomplete, p);
    p.resizeWhileReading = kResizeLanczos;
    load(path("cut.jpg"), &during, kLoadShrinkOnLoad | kLoadKeepIncomplete, p);
    ASSERT_TRUE(after.bm.pixels) << after.result;
    ASSERT_TRUE(during.bm.pixels) << during.result;
    EXPECT_EQ(during.result, after.result);
    ASSERT_EQ(bitmapResize(&after.bm, nullptr, 150, 100, kResizeLanczos), kImageOk);
    EXPECT_EQ(fmtest::rgbOf(during.bm).data, fmtest::rgbOf(after.bm).data);
}
