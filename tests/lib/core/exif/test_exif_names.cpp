// The tag-name translation file: read once per process, even when several
// threads start parsing at the same time. Each case runs in a fresh process,
// since the load happens only once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "exif_test_util.h"
#include "lib/core/exif/exif.h"
#include "lib/core/exif/exif_internal.h"

namespace {

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void putText(Bytes& b, const std::string& s) {
    put32(b, uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

Bytes translationFile(uint8_t magicEnd) {
    Bytes f = {'e', 'x', 'i', 'f', 'l', 'n', 'g', magicEnd, 0, 0};
    put32(f, 257);  // IFD0: Orientation with one enumeration text
    put32(f, 274);
    putText(f, "Ausrichtung");
    put32(f, 2);
    put32(f, 6);
    putText(f, "rechts-oben");
    put32(f, 77);  // not an enumeration value of the row
    putText(f, "nie");
    put32(f, 999);  // unknown group: read and skipped
    put32(f, 1);
    putText(f, "x");
    put32(f, 0);
    put32(f, 258);  // a name longer than a name may be: skipped
    put32(f, 33434);
    putText(f, std::string(2000, 'L'));
    put32(f, 0);
    put32(f, 57344);  // fixed phrase 3
    put32(f, 3);
    putText(f, "Zoll");
    put32(f, 0);
    put32(f, 259);  // the GPS table's first row
    put32(f, 0);
    putText(f, "GPS-Version");
    put32(f, 0);
    put32(f, 258);  // cut short: reading stops
    put32(f, 33437);
    put32(f, 50000);
    return f;
}

std::string text(const MetadataBlock* chain, int mask, int tag) {
    char* t = exifGetTagText(chain, mask, tag);
    std::string s = t ? t : "";
    std::free(t);
    return s;
}

const char* nameOf(const ExifDirectories* tree, int kind, int tag) {
    for (int32_t g = 0; g < tree->count; ++g)
        if (tree->groups[g].kind == kind)
            for (int32_t i = 0; i < tree->groups[g].count; ++i)
                if (tree->groups[g].entries[i].tag == tag) return tree->groups[g].entries[i].name;
    return "";
}

// Loads the file while eight threads parse; exits 0 when the names are as expected.
void loadAndCheck(uint8_t magicEnd, bool translated) {
    TempDir dir;
    const std::string path = dir.file("names.lng");
    writeFile(path, translationFile(magicEnd));
    exifSetTagNamesFile(path.c_str());
    ExifBuilder b;
    b.addShort(b.ifd0, 274, 6);
    b.addShort(b.ifd0, 296, 2);
    b.addRational(b.exif, 33434, 1, 250);
    b.add(b.gps, 0, 1, 4, Bytes{2, 3, 0, 0});
    MetadataBlock* chain = makeNode(kMetaExif, b.build());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([chain] { exifDirectoriesFree(exifParseDirectories(chain)); });
    for (std::thread& t : threads) t.join();
    ExifDirectories* tree = exifParseDirectories(chain);
    bool ok = tree != nullptr;
    if (ok && translated) {
        ok = std::strcmp(nameOf(tree, 1, 274), "Ausrichtung") == 0 && text(chain, 1, 274) == "rechts-oben (6)" &&
             text(chain, 1, 296) == "Zoll" && std::strcmp(nameOf(tree, 2, 33434), "Exposure time [s]") == 0 &&
             std::strcmp(nameOf(tree, 16, 0), "GPS-Version") == 0;
    } else if (ok) {
        ok = std::strcmp(nameOf(tree, 1, 274), "Orientation") == 0 && text(chain, 1, 274) == "right-top (6)" &&
             text(chain, 1, 296) == "Inch";
    }
    exifDirectoriesFree(tree);
    metadataFreeChain(&chain);
    // A later path has no effect: the load ran once.
    exifSetTagNamesFile("/nonexistent");
    exifLoadTagNames();
    // Every cut of the file reads without running past it.
    const Bytes full = translationFile(magicEnd);
    for (size_t n = 0; n < full.size(); n += 3) {
        writeFile(path, Bytes(full.begin(), full.begin() + long(n)));
        exifReadTagNamesFile(path.c_str());
    }
    dir.remove();
    std::exit(ok ? 0 : 1);
}

TEST(ExifNames, TranslationFileIsReadOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadAndCheck(0, true), ::testing::ExitedWithCode(0), "");
}

TEST(ExifNames, WrongMagicIsIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadAndCheck(1, false), ::testing::ExitedWithCode(0), "");
}

}  // namespace
