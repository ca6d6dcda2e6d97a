// Read options turned into load records and requests.
#include "io_fixture.h"

#include "app/core/io/loadrequest.h"

#include <QFile>

namespace {

using iotest::IoTest;

// Turns ReadOptions into LoadParams records, LoadRequests and ThumbnailRequests and checks the
// resulting fields without loading an image. Params ties a record to a scope: it is initialised
// first, then filled from the options, and its paths are freed at the end. The request tests go on
// to settings that depend on the file name, the forced format and the viewing switch, and to
// copies that must outlive their source. The paths are plain text to these tests, which create no
// files for them.
struct Params {
    LoadParams p;
    Params(const ReadOptions& o, int format, bool forDisplay) {
        loadParamsInit(&p);
        o.toLoadParams(&p, format, forDisplay);
    }
    ~Params() { loadParamsFreePaths(&p); }
};

// Building a std::string from a null pointer is undefined, so a missing path becomes a visible
// word and shows up as a failed comparison.
std::string text(const char* s) { return s ? std::string(s) : std::string("<null>"); }

using LoadParameters = IoTest;

TEST_F(LoadParameters, CopiedFieldsAndFlags) {
    ReadOptions o;
    o.PCDBase = 4;
    o.GrobBpp = 2;
    o.RAWBpp = 48;
    o.channelOrder = 1;
    o.channelType = 3;
    o.byteOrder = 1;
    o.PDFDpi = 150;
    o.PDFPageSize = 6;
    o.EXRGamma = 1.8f;
    o.ICOIn32bits = true;
    o.JPEGDCT = 2;
    o.noReadError = false;
    Params a(o, 7, false);
    // Compared as a whole, so an extra flag fails the test just as a missing one does.
    EXPECT_EQ(a.p.flags, kLoadComments | kLoadFromApplication);
    EXPECT_EQ(a.p.formatIndex, 7);
    EXPECT_EQ(a.p.rowAlignment, 4);
    EXPECT_EQ(a.p.photoCdResolution, 4);
    // Translated, not copied: the option's 2 arrives as 3.
    EXPECT_EQ(a.p.grobBitsPerPixel, 3);
    EXPECT_EQ(a.p.rawBitsPerPixel, 48);
    EXPECT_EQ(a.p.rawPlanes, 1);
    EXPECT_EQ(a.p.rawChannelType, 3);
    // The option's 1 arrives as 0, so the two sides do not share one numbering.
    EXPECT_EQ(a.p.rawByteOrder, 0);  // most significant first: the reader keeps the first byte
    EXPECT_EQ(a.p.vectorDpi, 150);
    // The width sits in the upper 16 bits and the height in the lower 16; 595 x 842 is A4 in
    // points.
    EXPECT_EQ(a.p.pageSize, (595 << 16) | 842);
    EXPECT_FLOAT_EQ(a.p.exrGamma, 1.8f);
    EXPECT_FLOAT_EQ(a.p.rawFloat1, 1.0f);
    EXPECT_EQ(a.p.icoMaskAsAlpha, 1);
    EXPECT_EQ(a.p.jpegDct, 2);

    // With noReadError on, kLoadKeepIncomplete joins the flags. The second record is built from
    // the same options, so its other flags must not change.
    o.noReadError = true;
    Params b(o, -1, false);
    EXPECT_EQ(b.p.flags, kLoadComments | kLoadKeepIncomplete | kLoadFromApplication);
    EXPECT_EQ(b.p.formatIndex, -1);

    const struct {
        int index;
        int32_t field;
    } sizes[] = {{0, 0}, {1, (792 << 16) | 1224}, {13, (612 << 16) | 792}, {14, 0}, {-1, 0}};
    // Indexes 1 and 13 still name a page size, while 0, 14 and -1 give 0 and so leave the field
    // empty.
    for (const auto& c : sizes) EXPECT_EQ(pdfPageSizeField(c.index), c.field) << c.index;
}

TEST_F(LoadParameters, ColourManagementChoices) {
    const QString swop = appFolders().applicationFolder + "/AddOn/ICCProfiles/USWebCoatedSWOP.icc";
    ReadOptions o;
    // Turned off so that the profile path given in the options is used for output.
    o.useSystemICC = false;
    o.ICCProfile = "/p/display.icc";
    o.ICCRGBDefault = 1;
    o.ICCRGBDefaultProfile = "/p/rgb.icc";
    o.ICCCMYKDefault = 1;
    o.ICCIntent = 2;
    o.ICCBPC = true;

    {
        Params d(o, -1, true);
        // For display the flags are 3 and the RGB default is passed on; the record below, not for
        // display, has 1 and no RGB default.
        EXPECT_EQ(d.p.iccFlags, 3);
        EXPECT_EQ(d.p.rgbProfileChoice, 1);
        EXPECT_EQ(text(d.p.rgbProfilePath), "/p/rgb.icc");
        EXPECT_EQ(text(d.p.outputProfilePath), "/p/display.icc");
        EXPECT_EQ(d.p.cmykProfileChoice, 2);  // 1 means the add-on SWOP file
        EXPECT_EQ(text(d.p.cmykProfilePath), swop.toStdString());
        EXPECT_EQ(d.p.iccIntent, 2);
        EXPECT_EQ(d.p.iccBlackPointCompensation, 1);
    }
    {
        Params n(o, -1, false);
        EXPECT_EQ(n.p.iccFlags, 1);
        EXPECT_EQ(n.p.rgbProfileChoice, 0);
        // The options still name an RGB profile here, so the null path shows that forDisplay
        // decides whether it is handed over.
        EXPECT_EQ(n.p.rgbProfilePath, nullptr);
    }
    o.ICCCMYKDefault = 2;
    o.ICCCMYKDefaultProfile = "/p/cmyk.icc";
    {
        Params c(o, -1, false);
        // Choice 2 stands for a profile given by path. The add-on file above and the user's own
        // file reach the reader the same way and differ only in the path.
        EXPECT_EQ(c.p.cmykProfileChoice, 2);
        EXPECT_EQ(text(c.p.cmykProfilePath), "/p/cmyk.icc");
    }
    // The main switch overrides the rest: all the profile settings above are still in the options
    // and the record is for display, yet no flag, path or CMYK choice gets through.
    o.useICCProfile = false;
    {
        Params off(o, -1, true);
        EXPECT_EQ(off.p.iccFlags, 0);
        EXPECT_EQ(off.p.outputProfilePath, nullptr);
        EXPECT_EQ(off.p.rgbProfilePath, nullptr);
        EXPECT_EQ(off.p.cmykProfilePath, nullptr);
        EXPECT_EQ(off.p.cmykProfileChoice, 0);
    }
}

TEST_F(LoadParameters, GeometryAndCameraRawByPath) {
    ReadOptions o;
    // The YUV and RAW numbers differ in each field, so a result shows which set it came from.
    o.YUVWidth = 352;
    o.YUVHeight = 288;
    o.YUVOffset = 16;
    o.RAWWidth = 100;
    o.RAWHeight = 50;
    o.RAWOffset = 8;
    const struct {
        const char* path;
        int format;
        // A .yuv name counts as YUV while no format is forced, and format 3 sends it to the RAW
        // numbers. The .uyvy name keeps the YUV numbers even with format 3.
        bool yuv;
    } geometry[] = {
        {"/d/clip.yuv", -1, true},  {"/d/clip.YUV", -1, true}, {"/d/clip.yuv", 3, false},
        {"/d/clip.uyvy", 3, true},  {"/d/clip.yuv422", -1, true}, {"/d/clip.raw", -1, false},
    };
    for (const auto& c : geometry) {
        LoadRequest r(o);
        o.toLoadRequest(c.path, &r, c.format, false, false);
        EXPECT_EQ(r.params.rawWidth, c.yuv ? 352 : 100) << c.path << " " << c.format;
        EXPECT_EQ(r.params.rawHeight, c.yuv ? 288 : 50) << c.path;
        EXPECT_EQ(r.params.rawHeaderSize, c.yuv ? 16 : 8) << c.path;
    }

    const uint32_t reduced = kLoadReducedRaw | kLoadQuickThumbnail;
    const struct {
        const char* path;
        // For camera raw names 0 asks for the embedded preview, 1 for a reduced image without it
        // and 2 for the full size. Other names ignore the flag.
        int rawFlag;
        bool reducedFlags, preview, fullSize;
    } raw[] = {
        {"/d/a.nef", 0, true, true, false},  {"/d/a.NEF", 1, true, false, false},
        {"/d/a.nef", 2, false, false, true}, {"/d/a.jpg", 0, false, false, false},
        // A camera raw name is its extension, not the letters it ends in.
        {"/d/a.ori", 1, true, false, false}, {"/d/a.nrw", 1, true, false, false},
        {"/d/memori", 1, false, false, false}, {"/d/xnrw", 1, false, false, false},
        {"/d/flori.png", 1, false, false, false}, {"/d/x.nef/flori", 1, false, false, false},
    };
    for (const auto& c : raw) {
        o.RAWFlag = c.rawFlag;
        o.RAWViewingFlag = 2;  // not used when not viewing
        LoadRequest r(o);
        o.toLoadRequest(c.path, &r, -1, false, false);
        // Both bits must be set to count as reduced; comparing with the whole mask keeps one bit
        // alone from passing.
        EXPECT_EQ((r.params.flags & reduced) == reduced, c.reducedFlags) << c.path << " " << c.rawFlag;
        EXPECT_EQ(r.params.embeddedPreview != 0, c.preview) << c.path;
        EXPECT_EQ(r.params.rawFullSize != 0, c.fullSize) << c.path;
    }
    o.RAWFlag = 2;
    // RAWFlag 2 on its own would ask for the full size, so a preview here proves that viewing goes
    // by RAWViewingFlag.
    o.RAWViewingFlag = 0;
    LoadRequest viewing(o);
    o.toLoadRequest("/d/a.cr2", &viewing, -1, true, true);
    EXPECT_NE(viewing.params.embeddedPreview, 0);
}

TEST_F(LoadParameters, RequestsCopyAndThumbnailOptions) {
    // The requests follow the options they are given, never the program's own.
    defaultFormatOptions().read.useSystemICC = false;
    defaultFormatOptions().read.ICCProfile = "/p/program.icc";
    defaultFormatOptions().read.useAlpha = true;
    ReadOptions o;
    o.useSystemICC = false;
    o.ICCProfile = "/p/display.icc";
    o.useEXIFRotation = false;
    sidecarSettings().kinds = QByteArray("\1\0\1\0\1", 5);
    // Kept on the heap so that it can be destroyed before the copies are looked at.
    auto* first = new LoadRequest(o);
    EXPECT_FALSE(first->autoRotate);
    EXPECT_TRUE(first->readSidecar);
    EXPECT_TRUE(first->useICCProfile);
    EXPECT_EQ(first->sidecarSwitches, QByteArray("\1\0\1\0\1", 5));
    LoadRequest copy(*first);
    // Already a complete request, so the assignment has to replace existing contents, not just
    // fill an empty object.
    LoadRequest assigned{ReadOptions()};
    assigned = *first;
    // Destroying the source first proves that the copies own their path strings; a shared pointer
    // would dangle from here on.
    delete first;
    for (const LoadRequest* r : {&copy, &assigned}) {
        EXPECT_EQ(text(r->params.outputProfilePath), "/p/display.icc");
        EXPECT_EQ(r->options.ICCProfile, QStringLiteral("/p/display.icc"));
        EXPECT_FALSE(r->options.useEXIFRotation);
    }
    // The switches contain zero bytes, so a copy made as a C string would stop after the first
    // one.
    EXPECT_EQ(copy.sidecarSwitches.size(), 5);

    o.useAlpha = false;
    o.useOrgIfSmaller = true;
    o.GIFFullLoading = true;
    ThumbnailRequest noAlpha(o);
    // useAlpha off asks for three channels and useOrgIfSmaller adds the preview flag.
    EXPECT_EQ(noAlpha.params.flags, kLoadComments | kLoadMetadata | kLoadPreferThreeChannels | kLoadPreviewIfLarger);
    EXPECT_EQ(noAlpha.params.reduceMode, 2);
    EXPECT_EQ(noAlpha.params.embeddedPreview, 1);
    EXPECT_EQ(noAlpha.params.readerSwitch, 1);
    EXPECT_EQ(noAlpha.params.icoMaskAsAlpha, 1);
    EXPECT_TRUE(noAlpha.fullGif);
    EXPECT_FALSE(noAlpha.options.useEXIFRotation);
    o.useAlpha = true;
    o.useHighQuality = false;
    ThumbnailRequest withAlpha(o);
    EXPECT_EQ(withAlpha.params.flags & kLoadPreferThreeChannels, 0u);
    // The mode follows useHighQuality: 2 above, 0 once it is off.
    EXPECT_EQ(withAlpha.params.reduceMode, 0);
}

}  // namespace
