/*
 * Checks the table of built-in image formats and the registry built from it. libraryInit builds
 * the registry under a reference count, leaving out an optional stretch of rows unless asked for
 * it and dropping rows whose availability check fails. The matching last libraryExit takes it down
 * and runs the entries' unload callbacks. Tests either hold one reference through the Registry
 * guard or call the pair by hand when the counting itself is tested. Others append entries of
 * their own to check write capabilities, info records and traits, or swap the plug-in folder to
 * change which rows appear.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/libutil.h"
#include "lib/quarnelix/format_list.h"
#include "lib/quarnelix/quarnelix.h"

namespace fs = std::filesystem;

namespace {

// Holds one registry reference for a test.
struct Registry {
    // The constructor and destructor form one init and exit pair, so the reference is given back
    // even when an ASSERT leaves the test early.
    explicit Registry(int allFormats) { libraryInit(allFormats, nullptr, 0); }
    ~Registry() { libraryExit(); }
};

// Both ends belong to the stretch, so it covers 563 - 220 + 1 = 344 rows.
constexpr int kStretchFirst = 220, kStretchLast = 563;

// Rows whose registration depends on an outside library or tool.
bool hasAvailabilityCheck(const char* name) {
    // Whether these rows are registered differs from machine to machine, so tests that walk the
    // table allow them to be absent.
    static const std::set<std::string> checked = {
        "rwz", "webp", "bpg", "guetzli", "jpegli", "lep", "pjg", "dxf", "dwg", "hpgl", "cgm", "svg", "jp2", "lwf", "ldf", "lwfjp2",
        "lwfjpc", "ldfjpm", "eps", "ps", "epi", "pdf", "ai", "exr", "vtf", "flif", "avif", "jpegxl",
        "gpr", "heic", "pdn", "ora", "jb2", "clip", "lip", "xisf"};
    return checked.count(name) != 0;
}

// A name can occur both inside and outside the stretch, as "svg" does in rows 63 and 404. Such a
// name may exist even when the stretch is left out, so its absence cannot be demanded.
bool nameOutsideStretch(const char* name) {
    for (int r = 0; r < kFormatBuiltinRows; ++r)
        if ((r < kStretchFirst || r > kStretchLast) && strcmp(formatBuiltinRow(r)->shortName, name) == 0) return true;
    return false;
}

ImageResult dummyRead(FileStream*, ReadContext*) { return kImageNotRecognised; }
ImageResult dummyWrite(StreamSource*, WriteContext*) { return kImageOk; }

// Sets just the fields it needs. The slots and fields it leaves alone are expected to hold the
// caller's preset of -1 and null.
void capsPaletteAndRgb(WriteCapability* c) {
    c[0].pixelType = kPixPalette;
    c[0].maxColors = 16;
    c[1].pixelType = kPixRgb;
    c[1].extension = "xyz";
}
void capsFourChannel(WriteCapability* c) {
    c[0].pixelType = kPixGrey;
    c[1].pixelType = kPixAny4;
}
void capsTrueColourGroup(WriteCapability* c) { c[0].pixelType = kPixTrueColor; }

// Shared by the callback and the test that checks it, which must reset both before use.
std::atomic<int> gUnloads{0};
std::atomic<int> gDirtyScratch{0};
// Every scratch byte must arrive as zero. Each one that does not is counted, so the test can check
// this after the registry is gone.
void countingUnload(void* scratch) {
    const unsigned char* p = static_cast<const unsigned char*>(scratch);
    for (size_t i = 0; i < kFormatUnloadScratchBytes; ++i)
        if (p[i]) ++gDirtyScratch;
    ++gUnloads;
}

FormatEntry testEntry(const char* name, FormatCapsFn caps) {
    FormatEntry e = {};
    e.shortName = name;
    e.description = "Test";
    e.extensions = "tst";
    e.read = dummyRead;
    // An entry without a capability callback also gets no writer, which makes it read-only.
    e.write = caps ? dummyWrite : nullptr;
    e.writeCapabilities = caps;
    return e;
}

// The remaining fields are zero. The write checks below depend on the pixel type and, for
// palettes, on the number of colours used.
BitmapRecord bitmapOfType(uint16_t type, int16_t colorsUsed = 0) {
    BitmapRecord bm = {};
    bm.pixelType = type;
    bm.colorsUsed = colorsUsed;
    return bm;
}

}  // namespace

TEST(FormatTable, BuiltinRowsMatchTheTable) {
    struct Row {
        int row;
        uint32_t flags;
        const char* name;
        const char* description;
        const char* extensions;
    };
    // The rows include both edges of the optional stretch, 219 and 220 as well as 563 and 564, so
    // an inserted or lost row shifts a name and fails here.
    const Row rows[] = {
        {0, 0x1, "jpeg", "JPEG / JFIF", "jpg,jpeg,jif,jfif,J,jpe"},
        {1, 0x1, "tga", "Truevision Targa", "tga,targa,pix,bpx,ivb"},
        {2, 0x1, "tiff", "TIFF Revision 6", "tif,tim,tiff"},
        {3, 0x0, "pict", "Macintosh Quickdraw/Pict", "pic,pict,pict2,pct"},
        {4, 0x1, "bmp", "Windows Bitmap", "bmp,rle,vga,rl4,rl8,sys"},
        {5, 0x1, "bmp565", "Windows Bitmap RGB565", "bmp"},
        {27, 0x1, "mjpg", "JPEG 8BIM header (Mac)", "jpg,jpeg,jif,jfif,J,jpe"},
        {53, 0x1, "webp", "WebP", "webp,wep"},
        {55, 0x0, "guetzli", "Guetzli JPEG", "jpg"},
        {59, 0x10, "dxf", "AutoCAD DXF", "dxf"},
        {61, 0x10, "hpgl", "HPGL-2", "hp,hpg,plo,hg,hgl,plt,hp1,hp2,hpgl,hpgl2,gl2,prn,prt,spl"},
        {73, 0x0, "eps", "Encapsulated Postscript", "ps,eps"},
        {76, 0x0, "pdf", "Portable Document Format", "pdf"},
        {208, 0x1, "qvf", "Tarvel Frame", "qvf"},
        {219, 0x1, "blp", "BLP textures", "blp"},
        {220, 0x1, "wbc", "WebShots (images)", "wb1,wbc,wbp,wbz"},
        {563, 0x0, "aipd", "AIPD image", "aipd"},
        {564, 0x0, "uyvyi", "YUV 16Bits Interleaved", "yuv,qtl,uyvy"},
        {570, 0x0, "rawe", "Raw", "rawraw,gry,grey"},
    };
    for (const Row& r : rows) {
        const FormatDescriptor* e = formatBuiltinRow(r.row);
        // Stops the test before the checks below would dereference a null row.
        ASSERT_NE(e, nullptr) << r.row;
        EXPECT_EQ(e->flags, r.flags) << r.name;
        EXPECT_STREQ(e->shortName, r.name);
        EXPECT_STREQ(e->description, r.description);
        EXPECT_STREQ(e->extensions, r.extensions);
    }
    // One step outside either end must answer null.
    EXPECT_EQ(formatBuiltinRow(-1), nullptr);
    EXPECT_EQ(formatBuiltinRow(kFormatBuiltinRows), nullptr);

    // The five names that occur twice, each in two rows.
    std::multiset<std::string> names;
    // A multiset keeps repeated names, so count gives the number of rows that carry each one.
    for (int r = 0; r < kFormatBuiltinRows; ++r) names.insert(formatBuiltinRow(r)->shortName);
    std::set<std::string> twice;
    for (const auto& n : names)
        if (names.count(n) > 1) twice.insert(n);
    // A newly added duplicate name fails here. That matters because lookup by name finds the first
    // row alone.
    EXPECT_EQ(twice, (std::set<std::string>{"dwg", "fff", "pjg", "pm", "svg"}));
    for (const auto& n : twice) EXPECT_EQ(names.count(n), 2u) << n;
}

TEST(FormatTable, SharedNamesKeepTheirOwnFunctions) {
    // A short name two rows carry is looked up by its first row; the second
    // keeps its own reader and check, so a list that swapped them would show.
    const FormatDescriptor* svg = formatBuiltinRow(63);
    const FormatDescriptor* svg2 = formatBuiltinRow(404);
    EXPECT_STREQ(svg->shortName, "svg");
    EXPECT_STREQ(svg2->shortName, "svg");
    EXPECT_NE(svg->read, svg2->read);
    EXPECT_NE(svg->isAvailable, svg2->isAvailable);
    EXPECT_STREQ(formatBuiltinRow(483)->shortName, "pm");
    // A multi-page writer has all three steps.
    for (int r = 0; r < kFormatBuiltinRows; ++r) {
        const FormatMultiPage& m = formatBuiltinRow(r)->multiPage;
        // Together the two comparisons demand that open, add and close are all set or all null.
        EXPECT_EQ(m.open != nullptr, m.add != nullptr) << r;
        EXPECT_EQ(m.open != nullptr, m.close != nullptr) << r;
    }
}

TEST(FormatRegistry, DefaultSkipsTheOptionalStretch) {
    Registry reg(0);
    ASSERT_GT(formatCount(), 0);
    // An upper bound, since failed availability checks can lower the count further.
    EXPECT_LE(formatCount(), kFormatBuiltinRows - (kStretchLast - kStretchFirst + 1));
    EXPECT_EQ(formatIndexByName("wbc"), -1);
    EXPECT_EQ(formatIndexByName("aipd"), -1);
    EXPECT_TRUE(formatExists("uyvyi"));
    EXPECT_TRUE(formatExists("rawe"));
    // "jpeg" is row 0 with no availability check, so it has index 0 whichever way the registry is
    // built. Later tests rely on this.
    EXPECT_EQ(formatIndexByName("jpeg"), 0);
    for (int r = 0; r < kFormatBuiltinRows; ++r) {
        const FormatDescriptor* row = formatBuiltinRow(r);
        if (r >= kStretchFirst && r <= kStretchLast) {
            // Skips names that a row outside the stretch also carries.
            if (!nameOutsideStretch(row->shortName)) {
                EXPECT_FALSE(formatExists(row->shortName)) << row->shortName;
            }
        } else if (!hasAvailabilityCheck(row->shortName)) {
            EXPECT_TRUE(formatExists(row->shortName)) << row->shortName;
        }
    }
    // Checked rows that never depend on an outside engine.
    for (const char* name : {"eps", "ps", "epi", "pdf", "ai"}) EXPECT_TRUE(formatExists(name)) << name;
}

TEST(FormatRegistry, AllFormatsKeepsTableOrder) {
    Registry reg(1);
    EXPECT_TRUE(formatExists("wbc"));
    EXPECT_TRUE(formatExists("aipd"));
    // Registered entries are the built-in rows in table order; a row is left
    // out only when its availability check fails.
    int row = 0;
    // Walks the registry and the table side by side. Each table row passed over without a match
    // must be one that is allowed to be missing.
    for (int i = 0; i < formatCount(); ++i) {
        while (row < kFormatBuiltinRows && strcmp(formatBuiltinRow(row)->shortName, formatShortName(i)) != 0) {
            EXPECT_TRUE(hasAvailabilityCheck(formatBuiltinRow(row)->shortName) || row == 404) << row;
            ++row;
        }
        // Running off the table means an entry is out of order or unknown, and the next line would
        // then dereference null.
        ASSERT_LT(row, kFormatBuiltinRows) << formatShortName(i);
        EXPECT_STREQ(formatEntryAt(i)->extensions, formatBuiltinRow(row)->extensions);
        // Moves past the matched row, so the second entry of a repeated name is compared with its
        // own later row.
        ++row;
    }
    // Rows left after the last registered entry were dropped too, so they need the same excuse.
    for (; row < kFormatBuiltinRows; ++row) EXPECT_TRUE(hasAvailabilityCheck(formatBuiltinRow(row)->shortName));
    // Several pages and write support are separate answers: this format has the first without the
    // second.
    EXPECT_TRUE(formatIsMultiPage(formatIndexByName("wbc")));
    EXPECT_FALSE(formatCanWrite(formatIndexByName("wbc")));
}

TEST(FormatRegistry, ReferenceCountAndSecondInit) {
    // The first call builds the registry without the stretch. The test then holds two references
    // and gives them back one at a time.
    libraryInit(0, nullptr, 0);
    const int count = formatCount();
    libraryInit(1, nullptr, 0);  // ignored switch: the registry stays as built
    EXPECT_EQ(formatCount(), count);
    EXPECT_FALSE(formatExists("wbc"));
    libraryExit();
    // One reference remains, so the entries must still be there.
    EXPECT_EQ(formatCount(), count);
    EXPECT_STREQ(formatShortName(0), "jpeg");
    libraryExit();
    EXPECT_EQ(formatCount(), 0);
    EXPECT_EQ(formatShortName(0), nullptr);
    EXPECT_EQ(formatIndexByName("jpeg"), -1);
    libraryExit();  // unpaired: stays absent
    EXPECT_EQ(formatCount(), 0);

    // A single init is enough to build again, so the unpaired exit above left no debt in the
    // count.
    libraryInit(1, nullptr, 0);  // rebuilt with the new switch
    EXPECT_TRUE(formatExists("wbc"));
    libraryExit();
}

TEST(FormatRegistry, BadIndexesAnswerNeutrally) {
    Registry reg(0);
    FormatInfoRecord info;
    BitmapRecord bm = bitmapOfType(kPixRgb);
    // A refused check must still empty the buffer. The index -1 comes first and proves it, as the
    // buffer is already empty for the later ones.
    char ext[16] = "junk";
    // formatCount() is the first index past the end, and the two integer limits catch arithmetic
    // on the index that could overflow.
    for (int index : {-1, formatCount(), INT_MAX, INT_MIN}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(formatShortName(index), nullptr);
        EXPECT_EQ(formatDefaultExtension(index), nullptr);
        EXPECT_EQ(formatEntryAt(index), nullptr);
        EXPECT_FALSE(formatCanRead(index));
        EXPECT_FALSE(formatCanWrite(index));
        EXPECT_EQ(formatGetInfo(index, &info, 1), -1);
        EXPECT_FALSE(formatAcceptsFourChannel(index));
        EXPECT_FALSE(formatWriteCheck(index, &bm, ext, sizeof ext));
        EXPECT_STREQ(ext, "");
        EXPECT_FALSE(formatIsMultiPage(index));
    }
    EXPECT_EQ(formatIndexByName(nullptr), -1);
    EXPECT_EQ(formatIndexByName("JPEG"), -1);  // names compare exactly
    EXPECT_EQ(libraryLzwEnabled(), 1);
}

TEST(FormatRegistry, NameQueries) {
    Registry reg(1);
    const int pjg = formatIndexByName("pjg");
    // This row may be missing here, so its text is checked only if it was registered. The lookups
    // after it use ASSERT because their rows have no availability check.
    if (pjg >= 0) {
        EXPECT_STREQ(formatEntryAt(pjg)->description, "PackJPG");
    }
    const int pm = formatIndexByName("pm");
    ASSERT_GE(pm, 0);
    EXPECT_STREQ(formatEntryAt(pm)->description, "PM");
    const int fff = formatIndexByName("fff");
    ASSERT_GE(fff, 0);
    EXPECT_STREQ(formatEntryAt(fff)->description, "Imacon/Hasselblad RAW");

    // The default extension is the first item of the list: "jpg" from "jpg,jpeg,jif,jfif,J,jpe".
    EXPECT_STREQ(formatDefaultExtension(0), "jpg");
    EXPECT_STREQ(formatDefaultExtension(formatIndexByName("rawe")), "rawraw");
    // A valid entry without extensions answers with an empty string, whereas a bad index answers
    // null.
    EXPECT_STREQ(formatDefaultExtension(formatIndexByName("dbw")), "");  // no extension list
    struct Multi {
        const char* name;
        bool multi;
    } multi[] = {{"tiff", true}, {"dcx", true}, {"ico", true}, {"psd", true}, {"pdf", true},
                 {"wbc", true},  {"jpeg", false}, {"png", false}, {"psb", false}};
    // Similar formats can differ: "psd" allows several pages and "psb" does not.
    for (const Multi& m : multi) EXPECT_EQ(formatIsMultiPage(formatIndexByName(m.name)), m.multi) << m.name;
}

TEST(FormatRegistry, TraitsFollowTheEntrysOwnRow) {
    Registry reg(1);
    // Rows sharing a reader keep their own traits: the Mac JPEG reader gives no estimate.
    const struct {
        const char* name;
        uint32_t traits;
        bool has;
    } cases[] = {
        {"jpeg", kFormatQualityEstimate, true},   {"qvf", kFormatQualityEstimate, true},
        {"mjpg", kFormatQualityEstimate, false},  {"nef", kFormatCameraRaw, true},
        {"fff", kFormatCameraRaw, true},          {"craw", kFormatCameraRaw, false},
        {"uyvyi", kFormatHeaderlessYuv, true},    {"raw", kFormatHeaderlessYuv, false},
        {"pdf", kFormatRenderedDocument | kFormatMultiPage, true},
        {"ps", kFormatRenderedDocument | kFormatMultiPage, false},
        {"png", kFormatWritesRowsInOrder, true},  {"gif", kFormatWritesRowsInOrder, false},
        {"jpeg", 0, false},  // asking for nothing finds nothing
    };
    for (const auto& c : cases) {
        const int index = formatIndexByName(c.name);
        if (index < 0) continue;  // an outside library is missing
        EXPECT_EQ(formatHasTraits(index, c.traits), c.has) << c.name;
        // Index and name must lead to the same table row. This holds for "fff" too, since both
        // lookups take the first of its two rows.
        EXPECT_EQ(formatDescriptorAt(index), formatBuiltinByName(c.name)) << c.name;
    }
    // The second row of a shared name answers for itself.
    int second = -1;
    // The search starts right after the first "fff" and stops at the next one.
    for (int i = formatIndexByName("fff") + 1; i < formatCount() && second < 0; ++i)
        if (strcmp(formatShortName(i), "fff") == 0) second = i;
    ASSERT_GE(second, 0);
    EXPECT_FALSE(formatHasTraits(second, kFormatCameraRaw));

    // A plug-in's entry has no built-in row, even under a built-in name; the
    // writer queries by name still answer for it.
    FormatEntry plugin = testEntry("tiff", nullptr);
    const int iPlugin = formatRegistryAppend(&plugin);
    ASSERT_GE(iPlugin, 0);
    EXPECT_EQ(formatDescriptorAt(iPlugin), nullptr);
    EXPECT_FALSE(formatHasTraits(iPlugin, kFormatWritesRowsInOrder));
    // True because the name "tiff" is looked up in the built-in table, although this entry itself
    // has no writer.
    EXPECT_TRUE(formatIsMultiPage(iPlugin));
    EXPECT_EQ(formatDescriptorAt(-1), nullptr);
}

TEST(FormatTable, BuiltinExtensionsByTraits) {
    // Registered or not, and compared as a whole item of the list.
    const struct {
        const char* extension;
        uint32_t traits;
        bool has;
    } cases[] = {
        {"nef", kFormatCameraRaw, true}, {"ori", kFormatCameraRaw, true}, {"cr3", kFormatCameraRaw, true},
        {"rwz", kFormatCameraRaw, true}, {"NEF", kFormatCameraRaw, false}, {"or", kFormatCameraRaw, false},
        {"raw", kFormatCameraRaw, false}, {"", kFormatCameraRaw, false},  {"pdf", kFormatRenderedDocument, true},
        {"eps", kFormatRenderedDocument, true}, {"jpg", 0, false},
    };
    // No registry is held here, so the answers come from the built-in table. "or" must not match
    // as part of "ori", case counts, and asking for no traits gives false even for a known
    // extension.
    for (const auto& c : cases)
        EXPECT_EQ(formatBuiltinExtensionHasTraits(c.extension, c.traits), c.has) << c.extension;
    EXPECT_FALSE(formatBuiltinExtensionHasTraits(nullptr, kFormatCameraRaw));
    EXPECT_EQ(formatBuiltinByName(nullptr), nullptr);
    EXPECT_EQ(formatBuiltinByName("nosuchformat"), nullptr);
}

TEST(FormatRegistry, ConcurrentInitExitPairsAndQueries) {
    std::atomic<int> failures{0};
    auto worker = [&failures](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            // Alternates the switch, so threads ask for different registries at once. Whichever
            // init comes first decides, and the checks below hold for both kinds.
            libraryInit(i & 1, nullptr, 0);
            // The name is tested first, so the extension is not read when "jpeg" is missing from
            // index 0. Failures go to an atomic, as four threads report them.
            if (formatIndexByName("jpeg") != 0 || strcmp(formatDefaultExtension(0), "jpg") != 0) ++failures;
            libraryExit();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker, 50);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Four threads with 50 rounds each make 200 balanced pairs, so no reference may remain.
    EXPECT_EQ(formatCount(), 0);  // every pair closed: the registry is gone
}

TEST(FormatRegistry, DefaultExtensionBufferIsPerThread) {
    Registry reg(0);
    const int tga = formatIndexByName("tga");
    std::atomic<int> torn{0};
    // Each thread keeps asking for a different extension. With one shared buffer, a thread could
    // read the other's text between the call and the comparison.
    auto reader = [&torn](int index, const char* want) {
        for (int i = 0; i < 2000; ++i) {
            const char* ext = formatDefaultExtension(index);
            if (strcmp(ext, want) != 0) ++torn;
        }
    };
    std::thread a(reader, 0, "jpg"), b(reader, tga, "tga");
    a.join();
    b.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(WriteCaps, AcceptTable) {
    struct Case {
        const char* what;
        std::vector<WriteCapability> caps;
        uint16_t type;
        int16_t colorsUsed;
        bool accepted;
        const char* ext;
    };
    // The colour groups accept each other's types, so a three-channel group takes RGBA and a
    // four-channel one takes BGR, but grey fits neither. A limit of -1 means none, while 16
    // refuses a palette of 256 colours. The slots are tried in order: the RGB slot comes before
    // the group that would also match, so "rgb" wins.
    const Case cases[] = {
        {"empty list takes anything", {}, kPixCmyk, 0, true, ""},
        {"three-channel group takes RGBA", {{kPixAny3, -1, -1, -1, nullptr}}, kPixRgba, 0, true, ""},
        {"four-channel group takes BGR", {{kPixAny4, -1, -1, -1, nullptr}}, kPixBgr, 0, true, ""},
        {"three-channel group refuses grey", {{kPixAny3, -1, -1, -1, nullptr}}, kPixGrey, 0, false, ""},
        {"palette limit too small", {{kPixPalette, 16, -1, -1, nullptr}}, kPixPalette, 256, false, ""},
        {"palette limit enough", {{kPixPalette, 256, -1, -1, "pal"}}, kPixPalette, 256, true, "pal"},
        {"grey without limit", {{kPixGrey, -1, -1, -1, nullptr}}, kPixGrey, 256, true, ""},
        {"first match gives the extension",
         {{kPixBilevel, -1, -1, -1, "one"}, {kPixRgb, -1, -1, -1, "rgb"}, {kPixAny3, -1, -1, -1, "grp"}},
         kPixRgb, 0, true, "rgb"},
        {"CMYK not listed", {{kPixRgb, -1, -1, -1, nullptr}, {kPixGrey, -1, -1, -1, nullptr}}, kPixCmyk, 0, false, ""},
        {"true-colour group takes ARGB", {{kPixTrueColor, -1, -1, -1, nullptr}}, kPixArgb, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteCapability caps[kWriteCapabilityCount];
        // The preset marks all slots as unused before the case fills the first few. A list left
        // entirely unused accepts any type.
        writeCapsPreset(caps);
        for (size_t i = 0; i < c.caps.size(); ++i) caps[i] = c.caps[i];
        BitmapRecord bm = bitmapOfType(c.type, c.colorsUsed);
        // Refilled for each case, so a result that fails to clear or replace the text shows up as
        // "stale".
        char ext[8] = "stale";
        EXPECT_EQ(writeCapsAccept(caps, &bm, ext, sizeof ext), c.accepted);
        EXPECT_STREQ(ext, c.ext);
    }
    // A long wanted extension is cut to the buffer.
    WriteCapability caps[kWriteCapabilityCount];
    writeCapsPreset(caps);
    caps[0] = {kPixRgb, -1, -1, -1, "abcdefghijkl"};
    BitmapRecord bm = bitmapOfType(kPixRgb);
    // Five bytes hold four characters and the terminator.
    char ext[5];
    EXPECT_TRUE(writeCapsAccept(caps, &bm, ext, sizeof ext));
    EXPECT_STREQ(ext, "abcd");
}

TEST(FormatRegistry, EntriesWithCapabilitiesAndInfo) {
    // The counters are globals, so values from an earlier run in the same process must not carry
    // over.
    gUnloads = 0;
    gDirtyScratch = 0;
    {
        // Declared before the entries and therefore destroyed after them: the local entries are
        // out of scope by the time libraryExit runs the unload callbacks.
        Registry reg(0);
        FormatEntry pal = testEntry("tpal", capsPaletteAndRgb);
        FormatEntry four = testEntry("tfour", capsFourChannel);
        FormatEntry group = testEntry("tgroup", capsTrueColourGroup);
        FormatEntry readOnly = testEntry("readonlyname", nullptr);
        // Longer than the record's fields on purpose, as are the name and the extension, to
        // exercise the cutting checked below.
        readOnly.description = "A description that is far longer than the sixty-four bytes of the record field";
        readOnly.extensions = "abcdefghijklmnop,x";
        readOnly.unload = countingUnload;
        // A plug-in entry whose texts the registry owns and frees.
        FormatEntry owned = testEntry(nullptr, nullptr);
        owned.flags = kFormatOwnedTexts;
        // The texts must come from stringDuplicate, because string literals could not be freed.
        owned.shortName = stringDuplicate("towned");
        owned.description = stringDuplicate("Owned");
        owned.extensions = stringDuplicate("own");
        owned.unload = countingUnload;

        const int iPal = formatRegistryAppend(&pal);
        const int iFour = formatRegistryAppend(&four);
        const int iGroup = formatRegistryAppend(&group);
        const int iRead = formatRegistryAppend(&readOnly);
        ASSERT_GE(formatRegistryAppend(&owned), 0);
        // Appended entries get consecutive indexes in the order of the calls.
        ASSERT_EQ(iFour, iPal + 1);

        BitmapRecord pal256 = bitmapOfType(kPixPalette, 256), pal8 = bitmapOfType(kPixPalette, 8);
        BitmapRecord rgb = bitmapOfType(kPixRgb), rgba = bitmapOfType(kPixRgba);
        char ext[16];
        // The entry's limit is 16 colours, so 256 is refused and 8 is accepted below.
        EXPECT_FALSE(formatWriteCheck(iPal, &pal256, ext, sizeof ext));
        EXPECT_TRUE(formatWriteCheck(iPal, &pal8, ext, sizeof ext));
        // The matching slot names no extension, so the buffer ends up empty; the RGB slot below
        // supplies "xyz".
        EXPECT_STREQ(ext, "");
        EXPECT_TRUE(formatWriteCheck(iPal, &rgb, ext, sizeof ext));
        EXPECT_STREQ(ext, "xyz");
        EXPECT_TRUE(formatWriteCheck(iFour, &rgb, ext, sizeof ext));
        EXPECT_TRUE(formatWriteCheck(iRead, &rgba, ext, sizeof ext));  // lists nothing: takes all

        EXPECT_TRUE(formatAcceptsFourChannel(iFour));
        EXPECT_FALSE(formatAcceptsFourChannel(iPal));
        EXPECT_FALSE(formatAcceptsFourChannel(iGroup));  // only the group code 1952 itself counts

        FormatInfoRecord info;
        ASSERT_EQ(formatGetInfo(iPal, &info, 0), 0);
        // Access adds 1 for reading and 2 for writing, so this entry has 3 and the read-only one
        // below has 1.
        EXPECT_EQ(info.access, 3);
        EXPECT_EQ(info.index, iPal);
        EXPECT_EQ(info.capabilities[0].pixelType, kPixPalette);
        EXPECT_EQ(info.capabilities[1].pixelType, kPixRgb);
        EXPECT_EQ(info.capabilities[2].pixelType, -1);

        // Reuses the record filled for the first entry, so the capability slots must be written
        // back to -1 and null, not left as they were.
        ASSERT_EQ(formatGetInfo(iRead, &info, 1), 0);
        EXPECT_EQ(info.access, 1);
        EXPECT_EQ(memcmp(info.shortName, "readonly", 8), 0);  // fills the field, no terminator
        // The 64-byte field keeps 63 characters and a terminator.
        EXPECT_EQ(strlen(info.description), 63u);
        // The record cuts the sixteen-letter item to ten letters, while formatDefaultExtension
        // below returns it whole.
        EXPECT_STREQ(info.defaultExtension, "abcdefghij");
        EXPECT_EQ(info.extensions, readOnly.extensions);
        EXPECT_EQ(info.reserved[0], 0);
        for (const WriteCapability& c : info.capabilities) {
            EXPECT_EQ(c.pixelType, -1);
            EXPECT_EQ(c.maxColors, -1);
            EXPECT_EQ(c.value1, -1);
            EXPECT_EQ(c.extension, nullptr);
        }
        EXPECT_STREQ(formatDefaultExtension(iRead), "abcdefghijklmnop");
        EXPECT_EQ(gUnloads.load(), 0);
    }
    // Two entries carry the callback, the read-only one and the one with owned texts. The inner
    // scope has closed by now, so both unloads have run.
    EXPECT_EQ(gUnloads.load(), 2);
    EXPECT_EQ(gDirtyScratch.load(), 0);
}

TEST(FormatRegistry, AvailabilityChecks) {
    // A plug-in folder holding a loadable "lwf" library makes that row appear.
    const fs::path dir = fs::temp_directory_path() / ("brimsel_plugins_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    Dl_info info;
    // Finds the file that contains a zlib function already loaded in this process, to serve as a
    // library that can be opened.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
    const char* old = getenv("BRIMSEL_PLUGIN_DIR");
    // Copied because a later setenv may invalidate the pointer that getenv returned. The pointer
    // itself is used afterwards just to tell unset from set.
    const std::string saved = old ? old : "";
    setenv("BRIMSEL_PLUGIN_DIR", dir.c_str(), 1);

    // The plug-in folder is still empty, so the rows that need a library from it must be absent
    // while the document rows are present.
    libraryInit(0, nullptr, 0);
    EXPECT_FALSE(formatExists("lwf"));
    EXPECT_FALSE(formatExists("ldf"));
    EXPECT_TRUE(formatExists("eps"));
    EXPECT_TRUE(formatExists("ps"));
    EXPECT_TRUE(formatExists("ai"));
    // The registry has to be gone before the next init, because checks run when it is built and an
    // init on a live registry changes nothing.
    libraryExit();

    // The file name decides which row appears: lwf.so serves "lwf" and CS_DXF.so serves "dxf". No
    // file is supplied for "ldf", so that row stays out.
    fs::copy_file(info.dli_fname, dir / "lwf.so");
    fs::copy_file(info.dli_fname, dir / "CS_DXF.so");
    libraryInit(0, nullptr, 0);
    EXPECT_TRUE(formatExists("lwf"));
    EXPECT_TRUE(formatExists("dxf"));
    EXPECT_FALSE(formatExists("ldf"));
    libraryExit();

    // Restores a set variable, even an empty one, and removes it if it was not set before, so
    // later tests see the original environment.
    if (old)
        setenv("BRIMSEL_PLUGIN_DIR", saved.c_str(), 1);
    else
        unsetenv("BRIMSEL_PLUGIN_DIR");
    fs::remove_all(dir);
}
