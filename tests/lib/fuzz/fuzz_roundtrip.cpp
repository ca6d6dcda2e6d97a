// Fuzz target over the writers: a small picture built from the input (pixel
// type, size, row alignment, pixels, palette, comment and metadata blocks) is
// saved with a writer the input picks, under write options the input sets,
// and read back. A save that reports success must leave a file (or its
// companion files) that the format's own reader (where it has one) reads at
// the size written, unless the format stores no size or a rounded one. Layout of the input:
//   0-1  writer choice (every writable format, or BRIMSEL_FUZZ_EXTENSIONS)
//   2    pixel kind (top bit: any option values follow the header)
//   3    width - 1      4 height - 1      5 alignment, colours
//   6-8  write options  9-12 lengths of the comment, XMP, Exif and ICC blocks
//   then the option values when asked for, those blocks, then the palette and
//   pixels (repeated to fill).
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/writepipe.h"
#include "tests/lib/fuzz/fuzz_common.h"

namespace {

struct Kind {
    uint16_t type;
    int bits;  // per component
};
const Kind kKinds[] = {
    {kPixBilevel, 1}, {kPixGrey, 8}, {kPixPalette, 8}, {kPixRgb, 8},   {kPixRgba, 8},
    {kPixCmyk, 8},    {kPixGrey, 16}, {kPixRgb, 16},   {kPixRgba, 16}, {kPixBgr, 8},
};

// Writers whose files are not read back as written, each for its reason.
struct ReadBackRule {
    const char* format;
    bool noSize;  // the file holds no size: the reader is told it, so it is not read back at all
    const char* reason;
};
const ReadBackRule kReadBackRules[] = {
    {"raw", true, "headerless samples"},
    {"rawe", true, "headerless samples"},
    {"uyvy", true, "headerless samples"},
    {"uyvyi", true, "headerless samples"},
    {"palm", false, "the width is stored rounded up to 16 pixels, as the format's readers take it"},
};

const ReadBackRule* readBackRule(int index) {
    const char* name = formatShortName(index);
    for (const ReadBackRule& r : kReadBackRules)
        if (name && std::strcmp(name, r.format) == 0) return &r;
    return nullptr;
}

// Every writer, or in the chosen family's order those whose default
// extension it lists, so that a choice picks the same writer as the seeds.
std::vector<int> writableFormats() {
    std::vector<int> out;
    std::vector<std::string> chosen = fuzzChosenExtensions();
    if (chosen.empty()) chosen.emplace_back();
    for (const std::string& wanted : chosen)
        for (int i = 0; i < formatCount(); ++i) {
            const char* ext = formatDefaultExtension(i);
            if (formatCanWrite(i) && ext && *ext && (wanted.empty() || wanted == ext)) out.push_back(i);
        }
    return out;
}

// Reads n bytes of the input, or fewer at its end.
struct Cursor {
    const uint8_t* p;
    size_t left;
    std::vector<uint8_t> take(size_t n) {
        n = std::min(n, left);
        std::vector<uint8_t> out(p, p + n);
        p += n;
        left -= n;
        return out;
    }
};

void addBlock(BitmapRecord* bm, uint32_t kind, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    MetadataBlock* node = metadataNewNode(kind, bytes.data(), int32_t(bytes.size()));
    if (!node) return;
    MetadataBlock** tail = &bm->metadata;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

// Names the case on standard error, so that a finding tells what broke, and stops.
[[noreturn]] void fail(int index, const Kind& kind, int32_t width, int32_t height, const char* what, ImageResult r,
                       int32_t gotWidth = 0, int32_t gotHeight = 0, const ImageInfoRecord* info = nullptr) {
    const char* reader = info && info->formatIndex >= 0 ? formatShortName(info->formatIndex) : nullptr;
    std::fprintf(stderr, "roundtrip: writer %s, type %d of %d bits, %dx%d: %s (%s, read %dx%d by %s: %s)\n",
                 formatShortName(index), kind.type, kind.bits, width, height, what, imageResultText(r), gotWidth,
                 gotHeight, reader ? reader : "no reader", info ? info->message : "");
    std::fflush(stderr);
    __builtin_trap();
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int roundTrip(const uint8_t* data, size_t size) {
    static const std::vector<int> writers = writableFormats();
    // The writers in the order the input's first two bytes choose among, so
    // that a finding of one family can be kept as a file for all of them.
    if (std::getenv("BRIMSEL_FUZZ_LIST_WRITERS")) {
        for (size_t i = 0; i < writers.size(); ++i) std::printf("%zu %s\n", i, formatShortName(writers[i]));
        std::exit(0);
    }
    if (size < 13 || writers.empty()) return 0;
    const int index = writers[(data[0] | data[1] << 8) % writers.size()];
    const Kind kind = kKinds[(data[2] & 0x7F) % (sizeof kKinds / sizeof kKinds[0])];
    const int32_t width = data[3] % 64 + 1, height = data[4] % 64 + 1;
    const int alignment = (data[5] & 1) ? 4 : 1;
    const int colours = (data[5] >> 1) + 1;  // 1..128 palette entries

    SaveParams sp;
    saveParamsInit(&sp);
    sp.formatIndex = int16_t(index);
    sp.quality = int16_t(data[6] % 101);
    sp.compression = int16_t(data[7] & 15);
    sp.pngLevel = int16_t((data[7] >> 4) % 10);
    sp.pngFilter = int16_t((data[7] >> 4) % 6);
    sp.progressive = data[8] & 1;
    sp.tiffOneStrip = (data[8] >> 1) & 1;
    sp.gif87a = (data[8] >> 2) & 1;
    sp.bmpOs2Header = (data[8] >> 3) & 1;
    sp.pnmAscii = (data[8] >> 4) & 1;
    sp.jpegOptimize = (data[8] >> 5) & 1;
    sp.jpegSubsampling = int16_t((data[8] >> 6) - 1);
    if (data[8] & 0x80) sp.flags |= kSaveKeepIcc;

    Cursor in{data + 13, size - 13};
    // Kind's top bit: the next bytes set the writers' numeric options to any
    // 16-bit values, as a caller that does not check them would pass them.
    if (data[2] & 0x80) {
        int16_t preset = int16_t(sp.webp.preset), chroma = int16_t(sp.heif.chroma);
        int16_t byteOrder = int16_t(sp.dpx.byteOrder);
        int16_t* const fields[] = {&sp.quality, &sp.compression, &sp.pngLevel, &sp.pngFilter, &sp.jpegSubsampling,
                                   &sp.smoothing, &sp.jpegDct, &sp.compressionRatio, &sp.targetSizeKiB,
                                   &sp.webp.method, &sp.webp.filterStrength, &sp.webp.filterSharpness, &preset,
                                   &chroma, &sp.heif.speed, &sp.jpegXlEffort, &sp.rawPlaneMode,
                                   &sp.rawChannelOrder, &byteOrder, &sp.dpx.inRgb};
        for (int16_t* f : fields) {
            const std::vector<uint8_t> v = in.take(2);
            if (v.size() == 2) *f = int16_t(v[0] | v[1] << 8);
        }
        sp.webp.preset = WebpPresetChoice(preset);
        sp.heif.chroma = ChromaSubsampling(chroma);
        sp.dpx.byteOrder = DpxByteOrder(byteOrder);
        const std::vector<uint8_t> more = in.take(4);
        if (more.size() == 4) {
            sp.targaOption = more[0];
            sp.jpegXr.colorFormat = JxrColorFormat(more[1]);
            sp.jpegXr.overlap = JxrOverlap(more[2]);
            sp.rawHeaderSize = more[3];
        }
    }
    const std::vector<uint8_t> comment = in.take(data[9]);
    const std::vector<uint8_t> xmp = in.take(data[10] * 4u);
    const std::vector<uint8_t> exif = in.take(data[11] * 4u);
    const std::vector<uint8_t> icc = in.take(data[12] * 4u);

    BitmapRecord bm;
    std::memset(&bm, 0, sizeof bm);
    if (bitmapAllocateDeep(&bm, kind.type, alignment, width, height, kind.bits) != kImageOk) return 0;
    if (bm.palette) {
        bm.colorsUsed = int16_t(colours);
        const std::vector<uint8_t> pal = in.take(size_t(colours) * 3);
        for (size_t i = 0; i < pal.size(); ++i) bm.palette[(i % 3) * 256 + i / 3] = pal[i];
    }
    // The rest of the input, repeated, gives every byte of every row.
    const std::vector<uint8_t> pixels = in.take(in.left);
    const size_t bytes = size_t(bm.bytesPerLine) * size_t(height);
    for (size_t i = 0; !pixels.empty() && i < bytes; ++i) bm.pixels[i] = pixels[i % pixels.size()];
    if (kind.type == kPixPalette)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) bitmapRow(&bm, y)[x] %= uint8_t(colours);
    if (!comment.empty()) {
        bm.comment = static_cast<char*>(std::calloc(comment.size() + 1, 1));
        if (bm.comment) std::memcpy(bm.comment, comment.data(), comment.size());
    }
    addBlock(&bm, kMetaXmp, xmp);
    addBlock(&bm, kMetaExif, exif);
    addBlock(&bm, kMetaIcc, icc);

    fuzzClearScratch();
    const std::string path = fuzzScratchPath(std::string("out.") + formatDefaultExtension(index));
    const ImageResult saved = path.empty() ? kImageCannotCreate : imageSave(path.c_str(), &bm, &sp);
    if (saved == kImageOk) {
        const ReadBackRule* rule = readBackRule(index);
        if (exists(path) && !(rule && rule->noSize)) {
            LoadParams lp;
            loadParamsInit(&lp);
            // The format's own reader: by its name alone the file may go to
            // another format's first (".pic" is half a dozen formats'), and
            // which one takes a shared name is detection's choice.
            if (formatCanRead(index)) lp.formatIndex = int16_t(index);
            BitmapRecord back;
            ImageInfoRecord info;
            const ImageResult loaded = imageLoad(path.c_str(), &back, &lp, &info);
            // Only a format with a reader of its own is checked: some writers have none.
            if (formatCanRead(index) && loaded != kImageOk)
                fail(index, kind, width, height, "saved, then not read", loaded, 0, 0, &info);
            if (loaded == kImageOk && (info.formatIndex == index || formatCanRead(index)) && !rule &&
                (back.width != width || back.height != height))
                fail(index, kind, width, height, "read at another size", loaded, back.width, back.height, &info);
            bitmapFree(&back);
            infoFree(&info);
        } else if (!exists(path)) {
            // Everything went to companion files: there must be some.
            bool any = false;
            for (const char* n : {"out_red", "out_green", "out_blue", "out"})
                for (const char* e : {".hdr", ".flt"}) any = any || exists(fuzzScratchPath(std::string(n) + e));
            if (!any) fail(index, kind, width, height, "saved, but no file", saved);
        }
    }
    fuzzClearScratch();
    bitmapFree(&bm);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzStartLibrary(true);
    return roundTrip(data, size);
}
