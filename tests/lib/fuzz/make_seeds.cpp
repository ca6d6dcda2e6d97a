// Writes a small picture with every writer of the library into a folder, as
// seeds for the load fuzz targets: each reader with a writer starts from a
// file of its own format. Usage: make_seeds FOLDER
// For each writer one true-colour picture and one of palette, grey or
// bilevel (the first kind it takes) are kept, as seed-FORMAT-KIND.EXTENSION,
// when the library reads the file back; writers whose pictures go to
// companion files or to headerless samples give none.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "tests/lib/fuzz/fuzz_common.h"

namespace {

struct Kind {
    const char* name;
    uint16_t type;
    bool trueColour;
};
const Kind kKinds[] = {
    {"rgb", kPixRgb, true}, {"rgba", kPixRgba, true}, {"palette", kPixPalette, false},
    {"grey", kPixGrey, false}, {"bilevel", kPixBilevel, false},
};

// 16 x 12 pixels of ramps, a few colours, so every codec has something to code.
bool makePicture(BitmapRecord* bm, const Kind& kind) {
    std::memset(bm, 0, sizeof *bm);
    if (bitmapAllocate(bm, kind.type, 1, 16, 12) != kImageOk) return false;
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x) {
            switch (kind.type) {
            case kPixBilevel:
                if ((x + y) % 3 == 0) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                break;
            case kPixGrey: row[x] = uint8_t(x * 16 + y); break;
            case kPixPalette: row[x] = uint8_t((x / 4 + y / 3) % 6); break;
            default:
                for (int c = 0; c < bm->bytesPerPixel; ++c)
                    row[x * bm->bytesPerPixel + c] = uint8_t(c == 3 ? 255 - y * 16 : (x * 16) ^ (y * 20 + c * 60));
            }
        }
    }
    if (kind.type == kPixPalette) {
        bm->colorsUsed = 6;
        for (int i = 0; i < 6; ++i) {
            bm->palette[i] = uint8_t(i * 50);
            bm->palette[256 + i] = uint8_t(255 - i * 40);
            bm->palette[512 + i] = uint8_t(i * 90 % 256);
        }
    }
    return true;
}

// The names in a folder, "." and ".." left out.
int countFiles(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    int n = 0;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
    return n;
}

// The file alone, and one the library reads back.
bool usableSeed(const std::string& scratch, const std::string& path) {
    if (countFiles(scratch) != 1) return false;
    LoadParams lp;
    loadParamsInit(&lp);
    BitmapRecord back;
    ImageInfoRecord info;
    const ImageResult r = imageLoad(path.c_str(), &back, &lp, &info);
    bitmapFree(&back);
    infoFree(&info);
    return r == kImageOk;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in && out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    fuzzStartLibrary(true);
    const std::string folder = argv[1];
    int written = 0;
    for (int i = 0; i < formatCount(); ++i) {
        const char* ext = formatDefaultExtension(i);
        if (!formatCanWrite(i) || !ext || !*ext) continue;
        bool haveTrueColour = false, haveIndexed = false;
        for (const Kind& kind : kKinds) {
            if (kind.trueColour ? haveTrueColour : haveIndexed) continue;
            BitmapRecord bm;
            if (!makePicture(&bm, kind)) continue;
            SaveParams sp;
            saveParamsInit(&sp);
            sp.formatIndex = int16_t(i);
            const std::string name = std::string("seed-") + formatShortName(i) + "-" + kind.name + "." + ext;
            fuzzClearScratch();
            const std::string path = fuzzScratchPath(name);
            const ImageResult r = imageSave(path.c_str(), &bm, &sp);
            bitmapFree(&bm);
            const std::string scratch = path.substr(0, path.rfind('/'));
            if (r != kImageOk || !usableSeed(scratch, path) || !copyFile(path, folder + "/" + name))
                continue;
            (kind.trueColour ? haveTrueColour : haveIndexed) = true;
            ++written;
        }
    }
    fuzzClearScratch();
    std::printf("%d seeds in %s\n", written, folder.c_str());
    return 0;
}
