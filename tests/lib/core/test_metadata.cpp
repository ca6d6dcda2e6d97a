/*
 * Checks the picture metadata layer end to end: what a read keeps in its context, how blocks are
 * chained, found and removed, how tag lists become Exif bytes, and how ICC profiles steer colour
 * conversion. The early tests call the adders on a bare zeroed context and inspect its fields; the
 * later ones attach profiles to bitmaps and convert them. Expected bytes are written out by hand,
 * while colours and finished Exif files are compared with transicc and exiftool where those are
 * installed. Message sink and CMYK fallback are library-wide settings, so a test that changes one
 * puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lib/ops/pnm_oracle.h"
#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "tests/support/icc_profiles.h"

namespace {

// A bare context with only the load flags set, as the adders see it mid-read.
struct Ctx {
    // Owned by this wrapper. Tests reach into it directly, and whatever the adders hang on it is
    // released by the destructor, so no test may free those fields itself.
    ReadContext* c;
    explicit Ctx(uint32_t flags) {
        // Zeroed memory matters: the destructor walks all the pointers and infoCount, even in a
        // test that filled none of them.
        c = static_cast<ReadContext*>(std::calloc(1, sizeof(ReadContext)));
        c->params.flags = flags;
    }
    ~Ctx() {
        // Most tests create no tag lists, so the two tagListFree calls are regularly given null.
        metadataFreeChain(&c->metadata);
        tagListFree(c->tagList);
        tagListFree(c->makerNoteList);
        std::free(c->makerName1);
        std::free(c->makerName2);
        std::free(c->comment);
        for (int i = 0; i < c->infoCount; ++i) std::free(c->infoTexts[i]);
        std::free(c);
    }
    int chainLength() const {
        int n = 0;
        for (MetadataBlock* b = c->metadata; b; b = b->next) ++n;
        return n;
    }
};

// Copies by the block's size instead of stopping at a zero byte, so blocks with embedded
// terminators, such as the text pairs, can be compared whole.
std::string bytesOf(const MetadataBlock* b) { return std::string(reinterpret_cast<char*>(b->data), size_t(b->size)); }

// Collects standard output only; a caller that wants error text too adds 2>&1 to the command. The
// exit status is dropped and a failed popen gives an empty string, so a failure shows up only
// through the text the caller compares.
std::string runCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(Metadata, AddersKeepOnlyWhatWasAsked) {
    // With no load flag set, each adder must leave the context as it was, even for well-formed
    // input.
    Ctx off(0);
    readerAddMetadata(off.c, kMetaExif, "Exif\0\0MM", 8);
    readerAppendComment(off.c, "hello", 0);
    readerAddInfo(off.c, "Name", "value", 0);
    readerAddTextPair(off.c, "a", "b");
    EXPECT_EQ(nullptr, off.c->metadata);
    EXPECT_EQ(nullptr, off.c->comment);
    EXPECT_EQ(0, off.c->infoCount);

    Ctx on(kLoadMetadata);
    // Two ICC pieces in a row must be joined into one block: 60000 + 5000 = 65000 bytes, with the
    // last byte, at index 64999, coming from the second piece.
    std::vector<uint8_t> part1(60000, 0x11), part2(5000, 0x22);
    readerAddMetadata(on.c, kMetaIcc, part1.data(), int32_t(part1.size()));
    readerAddMetadata(on.c, kMetaIcc, part2.data(), int32_t(part2.size()));
    // The zero inside the literal separates the namespace from the packet, and only the packet is
    // kept. The length is sizeof minus one, so the literal's own terminator is not passed as data.
    const char xmp[] = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>";
    readerAddMetadata(on.c, kMetaXmp, xmp, sizeof xmp - 1);
    // Passed in as plain XMP, but the extension namespace makes the adder file it under its own
    // kind, and here the namespace stays in the stored block.
    const char ext[] = "http://ns.adobe.com/xmp/extension/\0GUIDGUID";
    readerAddMetadata(on.c, kMetaXmp, ext, sizeof ext - 1);
    readerAddMetadata(on.c, kMetaIptc, "\x1c\x02\x00\x00\x01\x41\x42", 7);
    readerAddMetadata(on.c, kMetaAdobe, "Adobe\0\0\0\0\0\0\0\0", 13);
    readerAddMetadata(on.c, kMetaAdobe, "Adobe\0\0\0", 8);      // too short
    readerAddMetadata(on.c, kMetaAdobe, "NotAdobe12345", 13);   // wrong signature
    readerAddMetadata(on.c, kMetaXmp, "http://only-namespace", 21);  // nothing after the namespace
    readerAddTextPair(on.c, "k1", "v1");
    readerAddTextPair(on.c, "k2", "v2");

    // Eleven calls leave six blocks: the second ICC piece and the second text pair join existing
    // blocks, and two Adobe blocks and the bare namespace are refused. The chain keeps the order
    // in which the kinds first arrived.
    ASSERT_EQ(6, on.chainLength());
    MetadataBlock* b = on.c->metadata;
    EXPECT_EQ(kMetaIcc, b->kind);
    EXPECT_EQ(65000, b->size);
    EXPECT_EQ(0x22, b->data[64999]);
    b = b->next;
    EXPECT_EQ(kMetaXmp, b->kind);
    EXPECT_EQ("<x:xmpmeta/>", bytesOf(b));
    b = b->next;
    EXPECT_EQ(kMetaXmpExtension, b->kind);
    EXPECT_EQ(int32_t(sizeof ext - 1), b->size);
    b = b->next;
    EXPECT_EQ(kMetaIptc, b->kind);
    // Seven bytes went in; the block reports eight, the added one being zero.
    EXPECT_EQ(8, b->size);
    EXPECT_EQ(0, b->data[7]);
    b = b->next;
    EXPECT_EQ(kMetaAdobe, b->kind);
    b = b->next;
    EXPECT_EQ(kMetaTextPairs, b->kind);
    // The layout is a four-byte pair count, lowest byte first here, then each key and value with
    // its terminator: 4 + 4 * 3 = 16 bytes. Adding the second pair must also raise the count from
    // 1 to 2.
    EXPECT_EQ(std::string("\x02\0\0\0k1\0v1\0k2\0v2\0", 16), bytesOf(b));
}

TEST(Metadata, CommentsAndInfoTexts) {
    Ctx c(kLoadComments | kLoadInfoTexts);
    // A length of 0 means the text runs to its terminator; a positive length, as in the third
    // call, cuts it.
    readerAppendComment(c.c, "first", 0);
    readerAppendComment(c.c, "\x01skipped", 0);
    // A leading newline is accepted although a leading \x01 is not. The seven bytes are the
    // newline plus "second", so the line break in the joined comment comes from the text itself
    // and the appender adds no separator.
    readerAppendComment(c.c, "\nsecond-cut", 7);
    EXPECT_STREQ("first\nsecond", c.c->comment);

    readerAddInfo(c.c, "Bad", "\x07value", 0);
    readerAddInfo(c.c, "Cut", "abcdef", 3);
    // The number of decimals depends on the size of the value: a small one gets four, so 0.0005
    // does not print as zero, while 2.5 gets two.
    readerAddInfoFloat(c.c, "Small", 0.0005);
    readerAddInfoFloat(c.c, "Big", 2.5);
    readerAddInfoInt(c.c, "Int", -42);
    ASSERT_EQ(4, c.c->infoCount);
    EXPECT_STREQ("Cut: abc", c.c->infoTexts[0]);
    EXPECT_STREQ("Small: 0.0005", c.c->infoTexts[1]);
    EXPECT_STREQ("Big: 2.50", c.c->infoTexts[2]);
    EXPECT_STREQ("Int: -42", c.c->infoTexts[3]);
    // Four texts are already stored, since "Bad" was refused for its control character, so value i
    // lands in slot 4 + i and slot 63 holds 59. Texts beyond the limit are dropped and do not
    // overwrite earlier ones.
    for (int i = 0; i < 70; ++i) readerAddInfoInt(c.c, "N", i);
    EXPECT_EQ(kInfoTextMax, c.c->infoCount);
    EXPECT_STREQ("N: 59", c.c->infoTexts[63]);
}

TEST(Metadata, ReadCommentAndInfoFromStream) {
    char path[kTempNameSize];
    ASSERT_NE(0u, tempFileName(path));
    FILE* f = std::fopen(path, "wb");
    std::fputs("hello!World?tail", f);
    std::fclose(f);
    StreamSource src;
    streamSourceInit(&src, path);
    FileStream* s = streamOpen(&src, kStreamReadBinary);
    ASSERT_NE(nullptr, s);
    Ctx c(kLoadComments | kLoadInfoTexts);
    // The reads follow one another through the 16-byte file: five bytes give "hello", the next
    // seven are "!World?", whose last byte gives way to the terminator. The request for 1000 bytes
    // then exceeds the file and must leave the comment alone.
    readerReadComment(c.c, s, 5);
    readerReadInfoText(c.c, s, "Title", 7);  // last byte becomes the terminator
    readerReadComment(c.c, s, 1000);         // longer than the file: skipped
    EXPECT_STREQ("hello", c.c->comment);
    ASSERT_EQ(1, c.c->infoCount);
    EXPECT_STREQ("Title: !World", c.c->infoTexts[0]);
    Ctx off(0);
    // Even when comments are not wanted, the reader has to step over the six bytes, or whatever is
    // parsed next would start in the wrong place.
    streamSeek(s, 0, SEEK_SET);
    readerReadComment(off.c, s, 6);
    EXPECT_EQ(6, streamTell(s));
    EXPECT_EQ(nullptr, off.c->comment);
    streamClose(s);
    fileDelete(path);
}

TEST(Metadata, FindAddRemove) {
    MetadataBlock* head = nullptr;
    // Appends at the tail, so the chain has the order of the calls below and the checks can count
    // on positions.
    auto add = [&](uint32_t kind, const char* text) {
        MetadataBlock* n = metadataNewNode(kind, text, int32_t(std::strlen(text)));
        MetadataBlock** tail = &head;
        while (*tail) tail = &(*tail)->next;
        *tail = n;
    };
    add(kMetaExif, "Exif\0\0II");    // strlen stops at 4: too short to be removed
    add(kMetaExif, "ExifData");
    add(kMetaXmp, "http://ns");
    add(kMetaXmp, "<?xpacket begin");
    add(kMetaXmp, "<x:xmpmeta x");
    add(kMetaXmp, "plain xmp text");
    add(kMetaIptc, "iptc");
    // Two Exif nodes come first, so the first XMP node is the third in the chain; a find returns
    // the earliest match.
    EXPECT_EQ(head->next->next, metadataFind(head, kMetaXmp));
    EXPECT_EQ(nullptr, metadataFindIcc(head));
    // The last argument decides whether a missing kind is created: 0 only looks, 1 adds a node.
    // Asking again with 1 must return the same node, not a second one.
    EXPECT_EQ(nullptr, metadataFindOrAdd(&head, kMetaIcc, 0));
    MetadataBlock* icc = metadataFindOrAdd(&head, kMetaIcc, 1);
    ASSERT_NE(nullptr, icc);
    EXPECT_EQ(icc, metadataFindIcc(head));
    EXPECT_EQ(icc, metadataFindOrAdd(&head, kMetaIcc, 1));

    // Exif and XMP removal looks at the content as well as the kind. "ExifData" and the XMP nodes
    // starting with a namespace, an xpacket or an xmpmeta tag go, while the four-byte "Exif" and
    // the plain text stay. The ICC node goes without any such content.
    metadataRemove(&head, kMetaExif);
    metadataRemove(&head, kMetaXmp);
    metadataRemove(&head, kMetaIcc);
    std::vector<std::string> left;
    for (MetadataBlock* n = head; n; n = n->next) left.push_back(bytesOf(n));
    EXPECT_EQ((std::vector<std::string>{"Exif", "plain xmp text", "iptc"}), left);
    metadataFreeChain(&head);
    EXPECT_EQ(nullptr, head);
}

TEST(Metadata, TagListIfdBytes) {
    Ctx c(0);
    readerCreateTagList(c.c, 1);
    readerCreateTagList(c.c, 0);  // created once: stays Motorola
    TagEntry* e = readerAddTag(c.c);
    ASSERT_NE(nullptr, e);
    e->tag = 0x0112;
    e->type = 3;
    e->count = 1;
    e->value = 6;
    e->ifdKind = 1;
    int32_t length = 0;
    uint8_t* ifd = tagListBuildIfd(c.c->tagList, 1, 0, &length);
    ASSERT_NE(nullptr, ifd);
    // Big-endian directory: entry count 1, tag 0x0112, type 3 (SHORT), count 1, value, then a zero
    // offset for the next directory, 2 + 12 + 4 = 18 bytes. A single SHORT fills only half of the
    // four-byte value field, and the builder repeats the 6 in the other half.
    const uint8_t expect[] = {0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 6, 0, 0, 0, 0};
    ASSERT_EQ(int32_t(sizeof expect), length);
    EXPECT_EQ(0, std::memcmp(expect, ifd, sizeof expect));
    std::free(ifd);
    // No tag has directory kind 2, so there is nothing to build: the result is null and the
    // length, still 18 from the call above, is reset to 0.
    EXPECT_EQ(nullptr, tagListBuildIfd(c.c->tagList, 2, 0, &length));
    EXPECT_EQ(0, length);
    readerCreateMakerNoteList(c.c, "Canon", "hdr", 0);
    TagEntry* m = readerAddMakerNoteTag(c.c);
    ASSERT_NE(nullptr, m);
    // A new maker note tag starts with directory kind -1, meaning that none has been assigned yet.
    EXPECT_EQ(-1, m->ifdKind);
    EXPECT_STREQ("Canon", c.c->makerName1);
}

TEST(Metadata, ExifBlockFromTagListReadsBack) {
    // Runs once per byte order, 0 for Intel and 1 for Motorola; the values read back must be the
    // same both times.
    for (int big = 0; big < 2; ++big) {
        Ctx c(0);
        readerCreateTagList(c.c, big);
        // Short numeric values go in through value; anything else is a heap copy stored in the
        // entry, which the lambda does not free. The kinds used are 1 for the main directory, 2
        // for the Exif one and 16 for GPS.
        auto tag = [&](uint16_t t, uint16_t type, int32_t ifd, int32_t count, int32_t value, const char* data,
                       int32_t len) {
            TagEntry* e = readerAddTag(c.c);
            e->tag = t;
            e->type = type;
            e->ifdKind = ifd;
            e->count = count;
            e->value = value;
            if (data) {
                e->data = static_cast<uint8_t*>(std::malloc(size_t(len)));
                std::memcpy(e->data, data, size_t(len));
                e->dataLength = len;
            }
        };
        tag(0x010F, 2, 1, 10, 0, "TestMaker", 10);     // Make
        tag(0x0110, 2, 1, 4, 0, "Cam", 4);             // Model, fits the value field
        tag(0x0112, 3, 1, 1, 8, nullptr, 0);           // Orientation
        // Tag data is taken as already being in the list's byte order, so the rational 72/1 has to
        // be spelled out separately for each order.
        tag(0x011A, 5, 1, 1, 0, big ? "\0\0\0\x48\0\0\0\x01" : "\x48\0\0\0\x01\0\0\0", 8);  // XResolution 72
        tag(0x8827, 3, 2, 1, 400, nullptr, 0);         // ISO
        tag(0x9003, 2, 2, 20, 0, "2024:01:02 03:04:05", 20);
        tag(0x0000, 1, 16, 4, 0, "\x02\x03\x00\x00", 4);  // GPSVersionID
        MetadataBlock* exif = tagListToExif(c.c->tagList);
        ASSERT_NE(nullptr, exif);
        EXPECT_EQ(kMetaExif, exif->kind);
        // Six bytes of Exif signature are followed by the eight-byte TIFF header: order mark, the
        // number 42 and the offset 8 of the first directory, counted from the order mark.
        EXPECT_EQ(0, std::memcmp(exif->data, big ? "Exif\0\0MM\0\x2a\0\0\0\x08" : "Exif\0\0II\x2a\0\x08\0\0\0", 14));

        if (oracle::toolExists("exiftool")) {
            char path[kTempNameSize];
            ASSERT_NE(0u, tempFileName(path));
            // The added suffix makes this a second file next to the one tempFileName reserved,
            // which is why two deletes follow.
            const std::string file = std::string(path) + ".exif";
            FILE* f = std::fopen(file.c_str(), "wb");
            // Skips the six signature bytes so that the file begins with the TIFF header, which
            // exiftool reads as a file of its own.
            std::fwrite(exif->data + 6, 1, size_t(exif->size - 6), f);
            std::fclose(f);
            // Three -s options print bare values, one per line, and -n keeps them numeric, so
            // orientation comes out as 8 and not as a phrase.
            const std::string out = runCommand("exiftool -s -s -s -n -Make -Model -Orientation -XResolution -ISO "
                                               "-DateTimeOriginal -GPSVersionID " + file + " 2>&1");
            EXPECT_EQ("TestMaker\nCam\n8\n72\n400\n2024:01:02 03:04:05\n2 3 0 0\n", out) << "order " << big;
            const std::string verbose = runCommand("exiftool -v " + file + " 2>&1");
            EXPECT_EQ(std::string::npos, verbose.find("Warning")) << verbose;
            fileDelete(file.c_str());
            fileDelete(path);
        }
        metadataFreeChain(&exif);
    }
}

// Opening by name must give a profile whatever the name: null, an empty string and a path that
// does not exist all end in an RGB profile. Built-in names are matched without regard to case, as
// "*SRGB" and "*labd65" show.
TEST(Metadata, NamedProfiles) {
    struct Case {
        const char* name;
        cmsColorSpaceSignature space;
    } cases[] = {
        {nullptr, cmsSigRgbData},      {"", cmsSigRgbData},        {"*SRGB", cmsSigRgbData},
        {"*labd65", cmsSigLabData},    {"*XYZ", cmsSigXYZData},    {"*gray22", cmsSigGrayData},
        {"/no/such/profile.icc", cmsSigRgbData},
    };
    for (const Case& c : cases) {
        IccProfile p = iccOpenNamedProfile(c.name);
        ASSERT_NE(nullptr, p) << (c.name ? c.name : "null");
        EXPECT_EQ(c.space, cmsGetColorSpace(p)) << (c.name ? c.name : "null");
        iccCloseProfile(p);
    }
    IccProfile null = iccOpenNamedProfile("*null");
    ASSERT_NE(nullptr, null);
    iccCloseProfile(null);
    // The CMYK fallback is a setting with an installed default.
    const std::string saved = libraryCmykFallbackProfile();
    librarySetCmykFallbackProfile("/x/y.icc");
    EXPECT_STREQ("/x/y.icc", libraryCmykFallbackProfile());
    librarySetCmykFallbackProfile(saved.c_str());
}

TEST(Metadata, BitmapIccConvertMatchesTransicc) {
    const testprofiles::ProfileFile adobeFile(testprofiles::adobeRgbCompatible());
    const char* adobe = adobeFile.path();
    ASSERT_NE('\0', *adobe);
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 5, 3));
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width * 3; ++x) bitmapRow(&bm, y)[x] = uint8_t((x * 53 + y * 101) & 0xFF);
    // Copies the record only, so its pixel pointer is the one bm has. It serves for the original
    // bytesPerLine and must not be freed; the original pixel bytes are in the vector below.
    BitmapRecord orig = bm;
    std::vector<uint8_t> before(bm.pixels, bm.pixels + bm.bytesPerLine * bm.height);

    // A grey output profile cannot take RGB data: nothing changes, the caller
    // learns why, and the text goes to the library's sink, not to a stream.
    std::string messages;
    // The lambda captures nothing and reaches the string through the user pointer. The sink has to
    // be cleared before that string goes out of scope.
    librarySetMessageSink([](const char* text, void* user) { *static_cast<std::string*>(user) += text; }, &messages);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kImageBadParameter, bitmapIccConvert(&bm, nullptr, "*Gray22", 0, 0));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    librarySetMessageSink(nullptr, nullptr);
    EXPECT_EQ("ICC: Output profile is not operating in proper color space", messages);
    EXPECT_EQ(0, std::memcmp(before.data(), bm.pixels, before.size()));
    EXPECT_EQ(nullptr, bm.metadata);

    EXPECT_EQ(kImageOk, bitmapIccConvert(&bm, "*srgb", adobe, 1, 0));
    ASSERT_NE(nullptr, metadataFindIcc(bm.metadata));
    if (oracle::toolExists("transicc")) {
        std::ostringstream input;
        for (int32_t y = 0; y < bm.height; ++y)
            for (int32_t x = 0; x < bm.width; ++x) {
                // Steps by bytesPerLine and not by three times the width, because rows may carry
                // padding.
                const uint8_t* p = before.data() + y * orig.bytesPerLine + 3 * x;
                input << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << "\n";
            }
        const std::string out =
            runCommand("printf '" + input.str() + "q\\n' | transicc -t0 -n -i '*sRGB' -o " + adobe + " 2>/dev/null");
        std::istringstream lines(out);
        for (int32_t y = 0; y < bm.height; ++y)
            for (int32_t x = 0; x < bm.width; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    double v;
                    // Stops at the first missing number; if transicc printed too little, the
                    // comparison must not go on with a stale value.
                    ASSERT_TRUE(bool(lines >> v));
                    EXPECT_NEAR(std::round(v), bitmapRow(&bm, y)[3 * x + ch], 1.0) << x << "," << y;
                }
    }
    bitmapFree(&bm);
}

// transicc's levels for the given input lines (its own floating-point path,
// not the precalculated one a transform may use), clamped and rounded.
std::vector<double> transiccLevels(const std::string& in, const std::string& out, const std::string& lines) {
    // Profile names go into the shell command as they are, so a name with a star must arrive
    // already quoted. The lines carry a backslash and an n, not real line breaks; the shell's
    // printf turns them into newlines, and the final q ends transicc.
    const std::string text =
        runCommand("printf '" + lines + "q\\n' | transicc -t1 -n -i " + in + " -o " + out + " 2>/dev/null");
    std::istringstream values(text);
    std::vector<double> levels;
    // Floating-point output can leave the 8-bit range, where stored pixels cannot: -3.2 becomes 0
    // and 260.4 becomes 255. Reading ends at the first token that is not a number, so callers
    // check the count.
    for (double v; values >> v;) levels.push_back(std::round(v < 0 ? 0 : (v > 255 ? 255 : v)));
    return levels;
}

// Reads at most 1 MiB and puts the profile at the head of the chain, ahead of any block already
// there. A failed assertion here ends only this helper; the calling test carries on.
void attachProfileFile(BitmapRecord* bm, const char* path) {
    FILE* f = std::fopen(path, "rb");
    ASSERT_NE(nullptr, f);
    std::vector<uint8_t> bytes(1 << 20);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // The node must hold its own copy of the bytes, since the vector is gone when this function
    // returns.
    MetadataBlock* node = metadataNewNode(kMetaIcc, bytes.data(), int32_t(n));
    ASSERT_NE(nullptr, node);
    node->next = bm->metadata;
    bm->metadata = node;
}

// Gives an empty string when the chain yields no profile, which then fails a search for the
// expected name.
std::string profileDescription(const BitmapRecord& bm) {
    IccProfile p = iccProfileFromChain(bm.metadata);
    if (!p) return std::string();
    char text[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    iccCloseProfile(p);
    return text;
}

TEST(Metadata, CopyToSrgbConvertsFromTheProfileAsTransiccDoes) {
    if (!oracle::toolExists("transicc")) GTEST_SKIP() << "transicc missing";
    using testprofiles::ProfileFile;
    // These are named objects because the path pointers taken below are used until the end of the
    // test.
    const ProfileFile rommFile(testprofiles::rommRgb()), cmykFile(testprofiles::cmyk(testprofiles::kCoatedPress)),
        greyFile(testprofiles::linearGrey());  // linear grey: its values move a lot
    const char *romm = rommFile.path(), *cmyk = cmykFile.path(), *grey = greyFile.path();
    for (const char* made : {romm, cmyk, grey}) ASSERT_NE('\0', *made);
    const std::string saved = libraryCmykFallbackProfile();
    librarySetCmykFallbackProfile(cmyk);
    // Saturated and dark colours; the CMYK ones are where a precalculated
    // grid strays most (cyan with little black).
    const uint8_t samples[][4] = {{198, 41, 40, 0}, {8, 180, 59, 40}, {180, 0, 0, 30}, {195, 0, 45, 90},
                                  {128, 128, 128, 200}, {20, 230, 250, 255}};
    // The sample count is also the picture width, with one row per picture. Grey takes the first
    // column, RGB the first three, CMYK all four, and RGBA uses the fourth as alpha.
    const int n = int(sizeof samples / sizeof samples[0]);
    struct Case {
        const char* name;
        uint16_t type;
        int bits;
        const char* profile;  // attached to the picture; null: none (CMYK takes the fallback)
        const char* input;    // transicc's input profile
        int components;       // transicc's input numbers per pixel
    } cases[] = {{"ROMM RGB", kPixRgb, 8, romm, romm, 3},     {"ROMM RGBA", kPixRgba, 8, romm, romm, 3},
                 {"ROMM RGB 16", kPixRgb, 16, romm, romm, 3}, {"CMYK", kPixCmyk, 8, nullptr, cmyk, 4},
                 {"linear grey", kPixGrey, 8, grey, grey, 1}, {"ROMM palette", kPixPalette, 8, romm, romm, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapRecord bm{};
        ASSERT_EQ(kImageOk, c.bits == 16 ? bitmapAllocateDeep(&bm, c.type, 4, n, 1, 16)
                                         : bitmapAllocate(&bm, c.type, 4, n, 1));
        std::ostringstream lines;
        for (int i = 0; i < n; ++i) {
            const int channels = c.type == kPixCmyk || c.type == kPixRgba ? 4 : c.type == kPixGrey ? 1 : 3;
            // A palette picture: pixel i shows entry n - 1 - i, whose colour is sample i.
            for (int ch = 0; c.type == kPixPalette && ch < 3; ++ch) {
                bm.pixels[i] = uint8_t(n - 1 - i);
                // The palette is three planes of 256 entries, one per channel. With six samples,
                // pixel 0 holds index 5 and its green is at 256 + 5; the reversed order exposes
                // code that mistakes the pixel position for the index.
                bm.palette[ch * 256 + n - 1 - i] = samples[i][ch];
            }
            for (int ch = 0; c.type != kPixPalette && ch < channels; ++ch) {
                const uint8_t v = samples[i][ch];
                if (c.bits == 16) {
                    // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes
                    // 65535 and 198 becomes 50886. Dividing by 257 later brings the result back to
                    // transicc's scale.
                    const uint16_t w = uint16_t(v * 257);
                    std::memcpy(bm.pixels + 2 * (i * channels + ch), &w, 2);
                } else {
                    bm.pixels[i * channels + ch] = v;
                }
            }
            // transicc takes CMYK as ink percentages, so 255 is sent as 100; the other kinds go in
            // as 0 to 255. Alpha is not sent, since components is 3 for RGBA although its pixels
            // have four channels.
            for (int ch = 0; ch < c.components; ++ch)
                lines << (c.components == 4 ? samples[i][ch] * 100.0 / 255 : samples[i][ch]) << " ";
            lines << "\\n";
        }
        if (c.profile) attachProfileFile(&bm, c.profile);
        const std::vector<uint8_t> before(bm.pixels, bm.pixels + bm.bytesPerLine);
        BitmapRecord out{};
        ASSERT_EQ(kImageOk, bitmapCopyToSrgb(&bm, &out, 1, 0));
        ASSERT_NE(nullptr, out.pixels);
        EXPECT_EQ(0, std::memcmp(before.data(), bm.pixels, before.size()));  // the source stays
        // CMYK is the one kind whose pixel type changes, to RGB; the others, palette included,
        // keep theirs.
        EXPECT_EQ(c.type == kPixCmyk ? uint16_t(kPixRgb) : c.type, out.pixelType);
        EXPECT_EQ(c.bits, out.bitsPerComponent);
        EXPECT_NE(std::string::npos, profileDescription(out).find("sRGB")) << profileDescription(out);
        const std::vector<double> expected = transiccLevels(c.input, "'*sRGB'", lines.str());
        // For RGBA three channels are compared but pixels lie four apart, so the count and the
        // step differ.
        const int outChannels = out.pixelType == kPixGrey ? 1 : 3, outStep = c.type == kPixRgba ? 4 : outChannels;
        // The output profile is sRGB, so transicc prints three numbers per pixel even for grey
        // input: 6 * 3 = 18.
        ASSERT_EQ(size_t(n) * 3, expected.size());
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < outChannels; ++ch) {
                double got = c.type == kPixPalette ? out.palette[ch * 256 + out.pixels[i]] : out.pixels[i * outStep + ch];
                if (c.bits == 16) {
                    uint16_t w;
                    std::memcpy(&w, out.pixels + 2 * (i * outStep + ch), 2);
                    got = w / 257.0;
                }
                // A grey result is the neutral transicc gives for it.
                EXPECT_NEAR(expected[size_t(i) * 3 + ch], got, 1.0) << "pixel " << i << " channel " << ch;
            }
        // Alpha is no colour and must come through the conversion unchanged.
        if (c.type == kPixRgba) {
            for (int i = 0; i < n; ++i) EXPECT_EQ(samples[i][3], out.pixels[i * 4 + 3]) << "alpha " << i;
        }
        bitmapFree(&out);
        bitmapFree(&bm);
    }
    librarySetCmykFallbackProfile(saved.c_str());
}

TEST(Metadata, CopyToSrgbLeavesWhatNeedsNoConversion) {
    IccProfile srgb = iccOpenNamedProfile("*srgb");
    int32_t srgbSize = 0;
    // Saved once as bytes and attached afresh in each case; the nodes copy it, so it is freed once
    // after the loop.
    uint8_t* srgbBytes = iccSaveProfile(srgb, &srgbSize);
    iccCloseProfile(srgb);
    ASSERT_NE(nullptr, srgbBytes);
    struct Case {
        const char* name;
        uint16_t type;
        bool srgbProfile;
        ImageResult result;
    } cases[] = {{"untagged RGB", kPixRgb, false, kImageOk},
                 {"sRGB-tagged RGB", kPixRgb, true, kImageOk},
                 {"palette", kPixPalette, true, kImageOk},
                 {"bilevel", kPixBilevel, true, kImageOk},
                 // An RGB profile on grey pixels says nothing usable.
                 {"grey with an RGB profile", kPixGrey, true, kImageBadParameter}};
    for (const Case& c : cases) {
        BitmapRecord bm{};
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, c.type, 4, 3, 2));
        if (c.srgbProfile) {
            MetadataBlock* node = metadataNewNode(kMetaIcc, srgbBytes, srgbSize);
            node->next = bm.metadata;
            bm.metadata = node;
        }
        BitmapRecord out{};
        EXPECT_EQ(c.result, bitmapCopyToSrgb(&bm, &out, 1, 0)) << c.name;
        // An empty output together with kImageOk tells the caller to go on using the source. The
        // failing grey case leaves it empty too, so a caller has to look at both the result and
        // the pixels.
        EXPECT_EQ(nullptr, out.pixels) << c.name;
        bitmapFree(&bm);
    }
    std::free(srgbBytes);
}

}  // namespace
