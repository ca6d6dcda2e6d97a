// Truncated and bit-flipped Exif and IPTC blocks, derived deterministically
// from valid ones, go through every entry point without a fault (the
// sanitizer builds catch over-reads and overflows).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "exif_test_util.h"
#include "lib/core/exif/exif.h"
#include "lib/core/exif/iptc.h"

namespace {

// Covers most of the TIFF value types, along with GPS, interop, thumbnail and maker note data, so
// that damage can reach many different decoding paths. It is built in either byte order.
Bytes richBlock(bool be) {
    ExifBuilder b;
    b.bigEndian = be;
    b.addAscii(b.ifd0, 271, "Canon");
    b.addAscii(b.ifd0, 272, "Model X");
    b.addShort(b.ifd0, 274, 6);
    b.addRational(b.ifd0, 282, 300, 1);
    b.addRational(b.ifd0, 283, 300, 1);
    b.addShort(b.ifd0, 296, 2);
    b.addAscii(b.ifd0, 306, "2019:12:31 23:59:58");
    b.add(b.ifd0, 40092, 1, 6, Bytes{'h', 0, 'i', 0, 0, 0});
    b.addRational(b.exif, 33434, 1, 250);
    b.addRational(b.exif, 33437, 28, 10);
    b.addAscii(b.exif, 36867, "2021:03:04 05:06:07");
    b.add(b.exif, 36864, 7, 4, Bytes{'0', '2', '3', '2'});
    b.add(b.exif, 37377, 10, 1, b.u32({8, 1}));
    // A signed SHORT, -2; the next line is the FLOAT 1.0, given by its bit pattern.
    b.add(b.exif, 37379, 8, 1, b.u16({0xFFFE}));
    b.add(b.exif, 37380, 11, 1, b.u32({0x3F800000}));
    b.add(b.exif, 37382, 12, 1, b.u32({0, 0x3FF00000}));
    // The maker note stops right after its byte order mark, so a reader must check the length
    // before it reads the rest of the inner header.
    b.add(b.exif, 37500, 7, 12, Bytes{'N', 'i', 'k', 'o', 'n', 0, 2, 0, 0, 0, 'M', 'M'});
    b.add(b.exif, 37510, 7, 14, Bytes{'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 0, 'H', 0, 'i', 0, 'x'});
    b.add(b.exif, 41730, 7, 8, Bytes{2, 0, 2, 0, 0, 1, 1, 2});
    b.addShort(b.exif, 40962, 64);
    b.addAscii(b.interop, 1, "R98");
    b.add(b.gps, 0, 1, 4, Bytes{2, 3, 0, 0});
    b.addAscii(b.gps, 1, "N");
    b.add(b.gps, 2, 5, 3, b.u32({48, 1, 51, 1, 3012, 100}));
    b.addAscii(b.gps, 3, "W");
    b.add(b.gps, 4, 5, 3, b.u32({11, 1, 0, 1, 30, 1}));
    b.add(b.gps, 6, 5, 1, b.u32({1205, 10}));
    b.addLong(b.ifd1, 259, 6);
    // A minimal JPEG of 17 bytes: start mark, one frame header of length 11 for 16 by 16 pixels
    // and one component, end mark.
    b.thumbnail = Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0, 0xFF, 0xD9};
    return b.build();
}

Bytes iptcBlock() {
    const char* signature = "Photoshop 3.0";
    // 14 bytes, so the terminating zero of the 13-character signature is copied too.
    Bytes b(signature, signature + 14);
    Bytes data = {0x1C, 1, 90, 0, 3, 0x1B, 0x25, 0x47};
    // Dataset 25 appears twice to exercise a repeated value. Each dataset is a 0x1C mark, record,
    // number, two-byte length and the text.
    for (const std::string t : {"alpha", "beta"}) {
        for (uint8_t c : Bytes{0x1C, 2, 25, 0, uint8_t(t.size())}) data.push_back(c);
        data.insert(data.end(), t.begin(), t.end());
    }
    for (uint8_t c : Bytes{0x1C, 2, 120, 0, 4, 'c', 'a', 'p', 't'}) data.push_back(c);
    // The resource header: 8BIM, a two-byte id, an empty name and a four-byte size. Only the
    // lowest size byte is filled, so data must stay below 256 bytes; here it has 36.
    for (uint8_t c : {uint8_t('8'), uint8_t('B'), uint8_t('I'), uint8_t('M'), uint8_t(4), uint8_t(4), uint8_t(0),
                      uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(data.size())})
        b.push_back(c);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void noteTag(const ExifTagValue*, void* user) { ++*static_cast<int*>(user); }

void exerciseExif(const Bytes& bytes) {
    // Results are ignored throughout, since damaged input may give any answer; what counts is that
    // no call reads or writes out of bounds. Readers run first because the setters further down
    // change the block.
    MetadataBlock* chain = makeNode(kMetaExif, bytes);
    ExifDirectories* tree = exifParseDirectories(chain);
    // The tree is null when the header is damaged, so the free function has to accept null.
    exifDirectoriesFree(tree);
    for (int order : {-1, 0, 1}) tagListFree(tagListFromExif(chain, order));
    int32_t a, b;
    exifFindResolution(chain, &a, &b);
    ExifDateTime d1, d2, d3;
    exifGetDates(chain, &d1, &d2, &d3);
    double lat, lon, alt;
    exifFindGpsPosition(chain, &lat, &lon, &alt);
    char index[4];
    exifFindInteropIndex(chain, index);
    char* maker = nullptr;
    if (exifFindMakerName(chain, &maker)) std::free(maker);
    exifFindOrientation(chain, &a);
    int seen = 0;
    exifForEachTag(chain, noteTag, &seen);
    // Mask 255 searches all directory kinds, and the small numbers reach the GPS and interop tags.
    for (int tag : {271, 274, 282, 306, 33434, 37377, 37380, 37382, 37510, 40092, 41730, 0, 2, 4, 6, 1})
        std::free(exifGetTagText(chain, 255, tag));
    exifFindThumbnailSize(chain, &a, &b);
    exifSetResolution(chain, 96, 96);
    exifSetImageSize(chain, 10, 20);
    exifSetOrientation(chain, 3);
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
    // Takes the address of chain, so the head may be replaced; the calls that follow use the
    // updated pointer.
    exifSetThumbnail(&chain, jpeg, sizeof jpeg);
    exifRemoveThumbnail(chain, 0);
    // A second parse checks that the edits left a block that can still be walked.
    tree = exifParseDirectories(chain);
    exifDirectoriesFree(tree);
    metadataFreeChain(&chain);
}

void exerciseIptc(const Bytes& bytes) {
    MetadataBlock* chain = makeNode(kMetaIptc, bytes);
    IptcRecord r;
    iptcReadFromChain(chain, &r, 0);
    for (int n : {5, 25, 120}) std::free(iptcGetDataset(chain, n, nullptr));
    iptcChainHasData(chain);
    // Writes back whatever the first read produced, so the second read runs on data this library
    // wrote and not on the damaged input. The record is cleared before it is filled again.
    iptcStoreInChain(&chain, &r);
    iptcClear(&r);
    iptcReadFromChain(chain, &r, 0);
    iptcClear(&r);
    metadataFreeChain(&chain);
}

// Every prefix, then single- and multi-byte damage from a fixed generator.
template <typename Run>
void damageCorpus(const Bytes& valid, Run run) {
    // The bound is inclusive, so the runs go from the empty block to the complete one.
    for (size_t n = 0; n <= valid.size(); ++n) run(Bytes(valid.begin(), valid.begin() + long(n)));
    uint32_t seed = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. The low eight bits are
    // dropped because they repeat after short periods. The fixed seed makes a failing case come
    // back on every run.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int i = 0; i < 3000; ++i) {
        Bytes damaged = valid;
        const int changes = 1 + int(next() % 4);
        for (int c = 0; c < changes; ++c) {
            // The block must not be empty, or this would divide by zero.
            const size_t at = next() % damaged.size();
            switch (next() % 3) {
            case 0: damaged[at] ^= uint8_t(1u << (next() % 8)); break;
            case 1: damaged[at] = 0xFF; break;
            default: damaged[at] = uint8_t(next()); break;
            }
        }
        run(damaged);
    }
}

TEST(ExifCorpus, DamagedBlocksRunClean) {
    // The marker scan reports each bad thumbnail on standard error; keep the log short.
    std::fflush(stderr);
    // Keeps a second descriptor for the real standard error, because freopen closes the first.
    const int saved = dup(2);
    FILE* quiet = std::freopen("/dev/null", "w", stderr);
    for (bool be : {false, true}) damageCorpus(richBlock(be), exerciseExif);
    damageCorpus(iptcBlock(), exerciseIptc);
    // Flushes while the stream still points at /dev/null, so no leftover text reaches the restored
    // descriptor.
    std::fflush(stderr);
    // Skipped if freopen failed, as there is then no redirection to undo.
    if (quiet) dup2(saved, 2);
    close(saved);
    // The undamaged block still reads fully.
    MetadataBlock* chain = makeNode(kMetaExif, richBlock(true));
    double lat, lon;
    EXPECT_EQ(1, exifFindGpsPosition(chain, &lat, &lon, nullptr));
    // 48 + 51/60 + 30.12/3600 = 48.8583667, with the seconds stored as 3012/100.
    EXPECT_NEAR(48.8583667, lat, 1e-6);
    metadataFreeChain(&chain);
}

}  // namespace
