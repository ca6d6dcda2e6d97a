// The Commodore 64 bitmap family: memory dumps told apart by their exact size
// and load address, three run-length coded members and the black-and-white
// bitmaps.
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/homecomputer/c64.h"
#include "lib/core/format_table.h"

namespace {

// Recognises a dump by its exact size and its two-byte little-endian load address, or by two
// signature bytes for the run-length coded members, and turns it into a 320 x 200 picture. A
// reader names a layout or a member record; a loader checks the file, fills a zeroed buffer and
// passes the part offsets through decodeAt to c64DecodeBitmap, which frees that buffer whatever
// the outcome. The black-and-white readers skip that path and reorder the bitmap bytes into rows
// themselves. Apart from c64ReadDoodle, which rewinds, the readers start at the stream's current
// position and do not restore it.
struct C64Layout {
    const char* text;
    int32_t fileSize;
    uint16_t loadAddress;
    // Offsets count from the start of the file, load address included, so a part stored first lies
    // at 2. The same value plus the load address less 2 gives its place in memory.
    int32_t bitmap, screen, color, background;  // color 0: hires
};

// Some background offsets fall on another part of the dump (or past the end,
// where the buffer is zero); they are used as the programs' files have them.
const C64Layout kArtist64 = {"Artist 64", 10242, 0x4000, 2, 8194, 9218, 10241};
const C64Layout kBlazingPaddles = {"Blazing Paddles", 10242, 0xA000, 2, 8194, 9218, 8066};
// The bitmap offset follows from the load address: 0x7EEF + 275 - 2 is 0x8000.
const C64Layout kCduPaint = {"CDU Paint", 10277, 0x7EEF, 275, 8275, 9275, 10275};
const C64Layout kCheese = {"Cheese", 20482, 0x8000, 2, 16898, 18434, 0};
const C64Layout kDolphinEd = {"DolphinEd", 10242, 0x5800, 2050, 1026, 2, 10050};
// Each 1000-byte part sits in a 1024-byte block: colour at 2, screen at 2 + 1024 = 1026, bitmap at
// 2050. The bitmap ends at 10050, which leaves the last byte of the file for the background.
const C64Layout kDrazPaint = {"Draz Paint", 10051, 0x5800, 2050, 1026, 2, 10050};
// The background offset 10049 is past the 10004 bytes of the file but inside the 10240-byte
// minimum buffer, so it reads as zero, colour 0.
const C64Layout kFacePainter = {"FacePainter", 10004, 0x4000, 2, 8002, 9002, 10049};
const C64Layout kGarfield = {"CreateWithGarfield", 10007, 0x8000, 2, 8002, 9002, 10002};
// This size and load address also pass the tests of readKoalaLayout, which takes the background
// from 10002 instead of 10001, so the two readers can give the same file different backgrounds.
const C64Layout kGigaPaintMulti = {"GigaPaint Multi", 10003, 0x6000, 2, 8002, 9002, 10001};
// With colour 0 the decoder takes the hires path and never uses the background value, but the
// offset must still lie inside the buffer; 0 does.
const C64Layout kHiEddi = {"Hi-Eddi", 9218, 0x2000, 2, 8194, 0, 0};
const C64Layout kImageSystemHires = {"Image System (Hires)", 9194, 0x4000, 2, 8194, 0, 0};
const C64Layout kInterPaintHires = {"Interpaint (Hires)", 9002, 0x4000, 2, 8002, 0, 0};
const C64Layout kImageSystemMulti = {"Image System (Multicolor)", 10218, 0x3C00, 1026, 9218, 2, 9218};
const C64Layout kMicroIllustrator = {"Micro Illustrator Uncompressed", 10022, 0x18DC, 2022, 22, 1022, 0};
const C64Layout kPaintMagic = {"Paint Magic", 9332, 0x3F8E, 116, 8308, 8119, 8116};
const C64Layout kPicasso64 = {"Picasso 64", 10050, 0x1800, 2050, 1026, 2, 2050};
const C64Layout kRainbowPainter = {"Rainbow Painter", 10242, 0x5C00, 1026, 2, 9218, 9218};
const C64Layout kSaracen = {"Saracen Paint", 10018, 0x7800, 1026, 2, 9218, 1010};
const C64Layout kVidcom = {"Vidcom 64", 10050, 0x5800, 2050, 1026, 2, 2027};

// Takes over the buffer: c64DecodeBitmap frees it on success and on every failure, so a caller
// must neither free nor read it after this call.
ImageResult decodeAt(ReadContext* ctx, C64Image* image, int32_t bitmap, int32_t screen, int32_t color,
                     int32_t background, const char* text) {
    image->bitmapOffset = bitmap;
    image->screenOffset = screen;
    image->colorOffset = color;
    image->background = background;
    return c64DecodeBitmap(ctx, image, text);
}

// A wrong size is refused before anything is read. A wrong load address is found only after the
// whole file has been consumed, so a caller that wants to try another layout has to rewind first.
ImageResult c64LoadByLayout(FileStream* stream, ReadContext* ctx, const C64Layout& layout) {
    C64Image image;
    const ImageResult r = c64ReadWholeFile(stream, &image, layout.fileSize);
    // No free is needed here, because c64ReadWholeFile leaves no buffer behind when it fails.
    if (r) return r;
    // Low byte first: the bytes 00 40 give 0x4000. Both bytes exist even for a tiny file, since
    // the buffer has a minimum size.
    if ((image.buffer[0] | image.buffer[1] << 8) != layout.loadAddress) {
        c64ImageFree(&image);
        return kImageNotRecognised;
    }
    return decodeAt(ctx, &image, layout.bitmap, layout.screen, layout.color, layout.background, layout.text);
}

// Moves the stream past the two bytes, so the next read in c64LoadBilevel starts at the bitmap. A
// file too short to hold an address counts as a mismatch.
bool loadAddressIs(FileStream* stream, uint16_t address) {
    uint8_t b[2];
    return streamRead(b, 1, 2, stream) == 2 && (b[0] | b[1] << 8) == address;
}

// The load address and 8000 bitmap bytes; a set bit is white.
ImageResult c64LoadBilevel(FileStream* stream, ReadContext* ctx, const char* text, int64_t fileSize, uint16_t address) {
    // The size is tested first, so a mismatch leaves the stream where it was. Of an 8194-byte file
    // only 2 + 8000 bytes are read and the last 192 are ignored.
    if (stream->size != fileSize || !loadAddressIs(stream, address)) return kImageNotRecognised;
    uint8_t* bitmap = static_cast<uint8_t*>(std::malloc(8000));
    if (!bitmap) return kImageNoMemory;
    // A short read here is reported as not recognised, whereas c64ReadWholeFile reports a read
    // error for the same event.
    if (streamRead(bitmap, 1, 8000, stream) != 8000) {
        std::free(bitmap);
        return kImageNotRecognised;
    }
    ImageHeaderRecord h;
    ImageResult r = c64BeginImage(ctx, &h, 320, 200, 1, 40, 0, text);
    if (r) {
        std::free(bitmap);
        return r;
    }
    for (int32_t y = 0; y < 200 && r == kImageOk; ++y) {
        // The bitmap is stored in cells of 8 bytes, top to bottom, 40 cells to a band of 320
        // bytes, so neighbouring bytes of a row are 8 apart. For y = 13 and c = 2 the byte is 1 *
        // 320 + 5 + 16 = 341.
        for (int32_t c = 0; c < 40; ++c) h.rowBuffer[c] = bitmap[(y / 8) * 320 + y % 8 + c * 8];
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // Reached after a failed row too, since the loop stops instead of returning; r keeps the row's
    // error.
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(bitmap);
    return r;
}

// The parts are the load address, 8000 bitmap, 1000 screen, 1000 colour and one background byte: 2
// + 8000 + 1000 + 1000 + 1 = 10003. The two longer sizes have 3 or 5 further bytes that are loaded
// but not used.
ImageResult readKoalaLayout(FileStream* stream, ReadContext* ctx, const char* text) {
    if (stream->size != 10003 && stream->size != 10006 && stream->size != 10008) return kImageNotRecognised;
    C64Image image;
    // An expected size of 0 switches off the exact test, because three sizes have already been
    // admitted above.
    const ImageResult r = c64ReadWholeFile(stream, &image, 0);
    if (r) return r;
    const uint8_t high = image.buffer[1];
    // The low address byte must be zero and the high byte one of five values, so 0x6000 passes and
    // 0x5800 does not.
    if (image.buffer[0] != 0 || (high != 0x00 && high != 0x20 && high != 0x40 && high != 0x44 && high != 0x60)) {
        c64ImageFree(&image);
        return kImageNotRecognised;
    }
    return decodeAt(ctx, &image, 2, 8002, 9002, 10002, text);
}

// A run-length coded member: two signature bytes, then runs that decode to
// `taken` bytes. A file that ends before `needed` bytes still shows what it
// held (the rest zero) and reports 4.
struct RleMember {
    uint8_t first, second;
    C64RunCode code;
    // Both the wanted count and the capacity come from taken, so a run cannot write beyond it.
    // Where needed is one less, the final decoded byte may be absent without the file counting as
    // short.
    size_t taken, needed;
    // These index the decoded data, which has no load address in front, so they are 2 lower than
    // in an uncompressed dump: 0, 8000, 9000 and 10000 against Koala's 2, 8002, 9002 and 10002.
    int32_t bitmap, screen, color, background;
    const char* text;
};

ImageResult readRleMember(FileStream* stream, ReadContext* ctx, const RleMember& m) {
    uint8_t sig[2];
    // The signature is consumed here, so the byte reader set up below begins at the first run.
    if (streamRead(sig, 1, 2, stream) != 2 || sig[0] != m.first || sig[1] != m.second) return kImageNotRecognised;
    C64Image image;
    // Size 0 is raised to the 10240-byte minimum, which holds the largest taken value, 10002. The
    // zero fill supplies whatever a short file fails to produce.
    if (c64ImageAlloc(&image, 0)) return kImageNoMemory;
    StreamByteReader* in = static_cast<StreamByteReader*>(std::malloc(sizeof(StreamByteReader)));
    if (!in) {
        c64ImageFree(&image);
        return kImageNoMemory;
    }
    byteReaderInit(in, stream, -1);
    const size_t produced = c64DecodeRuns(in, m.code, image.buffer, m.taken, m.taken);
    std::free(in);
    const ImageResult r = decodeAt(ctx, &image, m.bitmap, m.screen, m.color, m.background, m.text);
    // The buffer is already gone at this point; only the byte count is still needed. An error from
    // decoding wins over the short-file result.
    return c64ShortResult(r, produced >= m.needed);
}

// Value before count: FE 05 03 stands for three bytes of 05, and a count of 0 for none. The
// background at 10000 is the 10001st byte, hence needed.
const RleMember kKoalaRle = {0x00, 0x60, {0xFE, false, false, false}, 10002, 10001, 0, 8000, 9000, 10000,
                             "Koala Paint (Compressed)"};
// Count before value, the reverse of Koala: C2 03 05 stands for three bytes of 05.
const RleMember kAmica = {0x00, 0x40, {0xC2, true, false, false}, 10002, 10001, 0, 8000, 9000, 10000, "Amica Paint"};
// Screen memory comes first and fills a 1024-byte block, then the bitmap: 1024 + 8000 = 9024, and
// every one of those bytes is needed. Colour 0 makes it hires.
const RleMember kDoodleRle = {0x00, 0x5C, {0xFE, false, false, false}, 9024, 9024, 1024, 0, 0, 0,
                              "Doodle C64 (Compressed)"};

}  // namespace

// The three readers accept exactly the same files and differ only in the text they give the
// picture.
ImageResult c64ReadKoala(FileStream* s, ReadContext* c) { return readKoalaLayout(s, c, "Koala Paint"); }
ImageResult c64ReadInterPaint(FileStream* s, ReadContext* c) { return readKoalaLayout(s, c, "InterPaint Multicolor"); }
ImageResult c64ReadRunPaint(FileStream* s, ReadContext* c) { return readKoalaLayout(s, c, "RunPaint Multicolor"); }

// The size decides the mode: 9009 bytes is hires and 10018 multicolour. Both need load address
// 0x2000 and share the bitmap and screen offsets.
ImageResult c64ReadArtStudio(FileStream* stream, ReadContext* ctx) {
    const bool hires = stream->size == 9009;
    if (!hires && stream->size != 10018) return kImageNotRecognised;
    C64Image image;
    const ImageResult r = c64ReadWholeFile(stream, &image, 0);
    if (r) return r;
    if (image.buffer[0] != 0x00 || image.buffer[1] != 0x20) {
        c64ImageFree(&image);
        return kImageNotRecognised;
    }
    if (hires) return decodeAt(ctx, &image, 2, 8002, 0, 0, "Art Studio");
    // The background follows the screen directly at 9002, and colour memory starts 16 bytes later
    // at 9018, ending exactly at 10018.
    return decodeAt(ctx, &image, 2, 8002, 9018, 9002, "Advanced Art Studio");
}

ImageResult c64ReadDoodle(FileStream* stream, ReadContext* ctx) {
    static const struct {
        int32_t size;
        uint16_t address;
    } kTries[] = {{9218, 0x1C00}, {9218, 0x5C00}, {9344, 0x5C00}};
    // Only "not recognised" moves on to the next try; success or any other error ends the search.
    // A 9218-byte file at 0x5C00 is read in full, refused by the first entry, then read again and
    // accepted by the second.
    for (const auto& t : kTries) {
        // A try that failed on the address has read the file to its end, so without the rewind the
        // next one would come up short.
        streamSeek(stream, 0, SEEK_SET);
        const C64Layout layout = {"Doodle C64", t.size, t.address, 1026, 2, 0, 0};
        const ImageResult r = c64LoadByLayout(stream, ctx, layout);
        if (r != kImageNotRecognised) return r;
    }
    return kImageNotRecognised;
}

ImageResult c64ReadKoalaRle(FileStream* s, ReadContext* c) { return readRleMember(s, c, kKoalaRle); }
ImageResult c64ReadAmica(FileStream* s, ReadContext* c) { return readRleMember(s, c, kAmica); }
ImageResult c64ReadDoodleRle(FileStream* s, ReadContext* c) { return readRleMember(s, c, kDoodleRle); }

// No two of the layouts used from here to c64ReadVidcom share both size and load address. Where
// the size is the same, as with 10242 bytes for Artist 64, Blazing Paddles, DolphinEd and Rainbow
// Painter, the address decides.
ImageResult c64ReadArtist64(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kArtist64); }
ImageResult c64ReadBlazingPaddles(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kBlazingPaddles); }
ImageResult c64ReadCduPaint(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kCduPaint); }
ImageResult c64ReadCheese(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kCheese); }
ImageResult c64ReadDolphinEd(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kDolphinEd); }
ImageResult c64ReadDrazPaint(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kDrazPaint); }
ImageResult c64ReadFacePainter(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kFacePainter); }
ImageResult c64ReadGarfield(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kGarfield); }
ImageResult c64ReadGigaPaintMulti(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kGigaPaintMulti); }
ImageResult c64ReadHiEddi(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kHiEddi); }
ImageResult c64ReadImageSystemHires(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kImageSystemHires); }
ImageResult c64ReadInterPaintHires(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kInterPaintHires); }
ImageResult c64ReadImageSystemMulti(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kImageSystemMulti); }
ImageResult c64ReadMicroIllustrator(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kMicroIllustrator); }
ImageResult c64ReadPaintMagic(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kPaintMagic); }
ImageResult c64ReadPicasso64(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kPicasso64); }
ImageResult c64ReadRainbowPainter(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kRainbowPainter); }
ImageResult c64ReadSaracen(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kSaracen); }
ImageResult c64ReadVidcom(FileStream* s, ReadContext* c) { return c64LoadByLayout(s, c, kVidcom); }

// Tests the same size and address as c64ReadFunGraphics, so the file's contents cannot tell the
// two apart; only the text differs. Gigacad and Mono Magic are such a pair as well, at 8194 bytes.
ImageResult c64ReadHires(FileStream* s, ReadContext* c) { return c64LoadBilevel(s, c, "Hires C64", 8002, 0x2000); }
ImageResult c64ReadFunGraphics(FileStream* s, ReadContext* c) {
    return c64LoadBilevel(s, c, "Fun Graphics Machine Hires", 8002, 0x2000);
}
ImageResult c64ReadGigacad(FileStream* s, ReadContext* c) { return c64LoadBilevel(s, c, "Gigacad Hires", 8194, 0x2000); }
ImageResult c64ReadMonoMagic(FileStream* s, ReadContext* c) { return c64LoadBilevel(s, c, "Mono Magic", 8194, 0x2000); }
// The file holds no screen memory, so its colours are the plain black and white.
ImageResult c64ReadGigaPaintHires(FileStream* s, ReadContext* c) {
    return c64LoadBilevel(s, c, "GigaPaint Hi-res", 8002, 0x6000);
}

// ---- format table rows
extern const FormatDescriptor fmtKoa = {0, "koa", "Koala Paint", "koa,kla", c64ReadKoala};
// A const object at namespace scope is private to its source file by default; extern on the
// definition makes the row visible to other files.
extern const FormatDescriptor fmtGg = {0, "gg", "Koala Paint (Compressed)", "gg", c64ReadKoalaRle};
extern const FormatDescriptor fmtA64 = {0, "a64", "Artist 64", "a64", c64ReadArtist64};
extern const FormatDescriptor fmtCipt = {0, "cipt", "InterPaint (Multicolor)", "ipt", c64ReadInterPaint};
extern const FormatDescriptor fmtRpm = {0, "rpm", "RunPaint (Multicolor)", "rpm", c64ReadRunPaint};
extern const FormatDescriptor fmtP64 = {0, "p64", "Picasso 64", "p64", c64ReadPicasso64};
extern const FormatDescriptor fmtSar = {0, "sar", "Saracen Paint", "sar", c64ReadSaracen};
extern const FormatDescriptor fmtDrz = {0, "drz", "Draz Paint", "drz", c64ReadDrazPaint};
extern const FormatDescriptor fmtVid = {0, "vid", "Vidcom 64", "vid", c64ReadVidcom};
// One row serves both modes, since c64ReadArtStudio picks hires or multicolour by file size.
extern const FormatDescriptor fmtOcp = {0, "ocp", "Advanced Art Studio", "ocp,art,pic", c64ReadArtStudio};
extern const FormatDescriptor fmtCdu = {0, "cdu", "CDU Paint", "cdu", c64ReadCduPaint};
extern const FormatDescriptor fmtPi = {0, "pi", "Blazing Paddles", "pi", c64ReadBlazingPaddles};
extern const FormatDescriptor fmtCism = {0, "cism", "Image System (Multicolor)", "ism", c64ReadImageSystemMulti};
extern const FormatDescriptor fmtRp = {0, "rp", "Rainbow Painter", "rp", c64ReadRainbowPainter};
extern const FormatDescriptor fmtMil = {0, "mil", "Micro Illustrator Uncompressed", "mil", c64ReadMicroIllustrator};
extern const FormatDescriptor fmtPmg = {0, "pmg", "Paint Magic", "pmg", c64ReadPaintMagic};
extern const FormatDescriptor fmtHed = {0, "hed", "Hi-Eddi", "hed", c64ReadHiEddi};
extern const FormatDescriptor fmtCish = {0, "cish", "Image System (Hires)", "ish", c64ReadImageSystemHires};
extern const FormatDescriptor fmtCiph = {0, "ciph", "InterPaint (Hires)", "iph", c64ReadInterPaintHires};
extern const FormatDescriptor fmtAmi = {0, "ami", "Amica Paint", "ami,[b]", c64ReadAmica};
extern const FormatDescriptor fmtHir = {0, "hir", "Hires C64", "hir,hbm", c64ReadHires};
extern const FormatDescriptor fmtDd = {0, "dd", "Doodle C64", "dd", c64ReadDoodle};
extern const FormatDescriptor fmtJj = {0, "jj", "Doodle C64 (Compressed)", "jj", c64ReadDoodleRle};
extern const FormatDescriptor fmtFpt = {0, "fpt", "Face Painter", "fpt", c64ReadFacePainter};
extern const FormatDescriptor fmtDol = {0, "dol", "DolphinEd", "dol", c64ReadDolphinEd};
extern const FormatDescriptor fmtChe = {0, "che", "Cheese", "che", c64ReadCheese};
extern const FormatDescriptor fmtMon = {0, "mon", "Mono Magic", "mon", c64ReadMonoMagic};
extern const FormatDescriptor fmtGcd = {0, "gcd", "Gigacad (Hires)", "gcd", c64ReadGigacad};
// The one row here whose first field is not 0.
extern const FormatDescriptor fmtGig = {kFormatProbe, "gig", "GigaPaint Multi", "gig", c64ReadGigaPaintMulti};
extern const FormatDescriptor fmtGih = {0, "gih", "GigaPaint Hi-res", "gih", c64ReadGigaPaintHires};
extern const FormatDescriptor fmtFgs = {0, "fgs", "Fun Graphics Machine Hires", "fgs", c64ReadFunGraphics};
extern const FormatDescriptor fmtCwg = {0, "cwg", "CreateWithGarfield", "cwg", c64ReadGarfield};
