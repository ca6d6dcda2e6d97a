// PostScript writer: one bitmap as a single-page Encapsulated PostScript
// file (DSC 3.0, language level 1). A small procedure set in the prolog reads
// the image's parameters and its hexadecimal pixel data from the file.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/core/bitmap.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/doc_text.h"
#include "lib/formats/general/doc_write.h"

namespace {

// The procedures DisplayImage runs; the writer closes DisplayImage's body.
const char* const kProlog[] = {
    "%%BeginProlog",
    "% Packets of direct-colour pixels: three bytes, then with compression a repeat count less one.",
    "/DirectClassPacket",
    "{",
    "  currentfile color_packet readhexstring pop pop",
    "  compression 0 eq",
    "  { /number_pixels 3 def }",
    "  { currentfile byte readhexstring pop 0 get /number_pixels exch 1 add 3 mul def } ifelse",
    "  0 3 number_pixels 1 sub { pixels exch color_packet putinterval } for",
    "  pixels 0 number_pixels getinterval",
    "} bind def",
    "/DirectClassImage",
    "{",
    "  systemdict /colorimage known",
    "  { columns rows 8 [ columns 0 0 rows neg 0 rows ] { DirectClassPacket } false 3 colorimage }",
    "  { columns rows 8 [ columns 0 0 rows neg 0 rows ] { GrayDirectClassPacket } image } ifelse",
    "} bind def",
    "/GrayDirectClassPacket",
    "{",
    "  currentfile color_packet readhexstring pop pop",
    "  color_packet 0 get 0.299 mul color_packet 1 get 0.587 mul add color_packet 2 get 0.114 mul add cvi",
    "  /gray_packet exch def",
    "  compression 0 eq",
    "  { /number_pixels 1 def }",
    "  { currentfile byte readhexstring pop 0 get /number_pixels exch 1 add def } ifelse",
    "  0 1 number_pixels 1 sub { pixels exch gray_packet put } for",
    "  pixels 0 number_pixels getinterval",
    "} bind def",
    "/GrayPseudoClassPacket",
    "{",
    "  currentfile byte readhexstring pop 0 get 3 mul /offset exch def",
    "  colormap offset get 0.299 mul colormap offset 1 add get 0.587 mul add",
    "  colormap offset 2 add get 0.114 mul add cvi",
    "  /gray_packet exch def",
    "  compression 0 eq",
    "  { /number_pixels 1 def }",
    "  { currentfile byte readhexstring pop 0 get /number_pixels exch 1 add def } ifelse",
    "  0 1 number_pixels 1 sub { pixels exch gray_packet put } for",
    "  pixels 0 number_pixels getinterval",
    "} bind def",
    "/PseudoClassPacket",
    "{",
    "  currentfile byte readhexstring pop 0 get 3 mul /offset exch def",
    "  /entry colormap offset 3 getinterval def",
    "  compression 0 eq",
    "  { /number_pixels 3 def }",
    "  { currentfile byte readhexstring pop 0 get /number_pixels exch 1 add 3 mul def } ifelse",
    "  0 3 number_pixels 1 sub { pixels exch entry putinterval } for",
    "  pixels 0 number_pixels getinterval",
    "} bind def",
    "/PseudoClassImage",
    "{",
    "  currentfile buffer readline pop token pop /class exch def pop",
    "  class 0 gt",
    "  {",
    "    currentfile buffer readline pop token pop /depth exch def pop",
    "    /grays columns 8 add depth sub depth mul 8 idiv string def",
    "    columns rows depth [ columns 0 0 rows neg 0 rows ] { currentfile grays readhexstring pop } image",
    "  }",
    "  {",
    "    currentfile buffer readline pop token pop /colors exch def pop",
    "    /colormap colors 3 mul string def",
    "    currentfile colormap readhexstring pop pop",
    "    systemdict /colorimage known",
    "    { columns rows 8 [ columns 0 0 rows neg 0 rows ] { PseudoClassPacket } false 3 colorimage }",
    "    { columns rows 8 [ columns 0 0 rows neg 0 rows ] { GrayPseudoClassPacket } image } ifelse",
    "  } ifelse",
    "} bind def",
    "/DisplayImage",
    "{",
    "  gsave",
    "  /buffer 512 string def",
    "  /byte 1 string def",
    "  /color_packet 3 string def",
    "  /pixels 768 string def",
    "  currentfile buffer readline pop token pop /x exch def token pop /y exch def pop",
    "  x y translate",
    "  currentfile buffer readline pop token pop /x exch def token pop /y exch def pop",
    "  currentfile buffer readline pop token pop /pointsize exch def pop",
    "  /Times-Roman findfont pointsize scalefont setfont",
    "  x y scale",
    "  currentfile buffer readline pop token pop /columns exch def token pop /rows exch def pop",
    "  currentfile buffer readline pop token pop /class exch def pop",
    "  currentfile buffer readline pop token pop /compression exch def pop",
    "  class 0 gt { PseudoClassImage } { DirectClassImage } ifelse",
    "  grestore",
};

// The output path as the Title comment carries it: Windows-1252, and no
// character that could end the comment or the string (so a file name cannot
// add PostScript).
void titleText(const char* path, char* out, size_t size) {
    // Escaping can at most double a text of 1024 characters to 2048, so the caller's title buffer
    // of 2100 bytes holds the whole result.
    char legacy[1025];
    docTextTo1252(path ? path : "", legacy, sizeof legacy);
    size_t o = 0;
    // Each pass may store an escaped pair, and the zero needs one more place, so a short output
    // buffer ends the text between characters and not inside an escape. The name a(1) comes out as
    // a\(1\).
    for (const char* p = legacy; *p && o + 3 < size; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '(' || c == ')' || c == '\\') {
            out[o++] = '\\';
            out[o++] = char(c);
        } else {
            out[o++] = c < 0x20 || c == 0x7F ? '?' : char(c);
        }
    }
    out[o] = 0;
}

// Hex text of bytes with a newline after every `perLine` values, counted
// through the whole image.
struct HexOut {
    FileStream* stream;
    char buffer[4096];
    size_t used;
    int64_t count;
    // Must be set before the first hexPut, which divides by it.
    int perLine;  // values per line
    // Set by a failed flush and never cleared; the caller looks at it once, after the last flush.
    int failed;
};

// The buffer counts as empty even after a failed write, so hexPut still has room and the row loop
// can run to its end.
void hexFlush(HexOut* o) {
    if (o->used && streamWrite(o->buffer, 1, o->used, o->stream) != o->used) o->failed = 1;
    o->used = 0;
}

// One value (a byte, or a 3-byte pixel) in hex.
void hexPut(HexOut* o, const uint8_t* bytes, int n) {
    static const char kDigits[] = "0123456789abcdef";
    // A value takes at most six digits and a newline, 7 characters, so a reserve of 8 is enough as
    // long as n is 3 or less.
    if (o->used + 8 > sizeof o->buffer) hexFlush(o);
    for (int i = 0; i < n; ++i) {
        o->buffer[o->used++] = kDigits[bytes[i] >> 4];
        o->buffer[o->used++] = kDigits[bytes[i] & 15];
    }
    // With perLine 12 a newline follows values 12, 24 and so on. readhexstring skips characters
    // that are not hex digits, so the breaks may fall anywhere in an image row.
    if (++o->count % o->perLine == 0) o->buffer[o->used++] = '\n';
}

}  // namespace

// Writes the whole document to an open stream and leaves flushing and closing to the caller. The
// prolog dictates the order of output: DisplayImage takes its parameters and pixels from the text
// right behind its call, so every value must stand where a procedure reads it. Failed writes are
// collected and reported at the end. An error of beginWrite or of a row becomes the result, and
// the trailer is still written.
ImageResult psWriteBody(FileStream* stream, WriteContext* ctx) {
    const SaveParams& p = ctx->params;
    const int64_t width = ctx->width, height = ctx->height;
    if (width <= 0 || height <= 0) return kImageBadParameter;
    // The horizontal resolution serves both axes; without one, 72 makes a pixel one point wide and
    // high.
    const double dpi = ctx->xDpi > 0 ? ctx->xDpi : 72;
    // 600 pixels at 300 dpi give 600 * 72 / 300 = 144 points. wpt and hpt keep their fractions for
    // the scale, while w and h are rounded for placing the picture.
    double wpt = double(width) * 72.0 / dpi, hpt = double(height) * 72.0 / dpi;
    long w = long(wpt + 0.5), h = long(hpt + 0.5);
    long x = 0, y = 0;
    const long pageW = p.postscriptPageWidth, pageH = p.postscriptPageHeight;
    // Unless both page sides are set, the picture stays at the origin in its own size. With them
    // it is centred: a width of 144 on a page of 612 gives x = 234, and a picture wider than the
    // page gets a negative x.
    if (pageW > 0 && pageH > 0) {
        x = (pageW - w) / 2;
        y = (pageH - h) / 2;
        if (p.postscriptFillPercent > 0) {
            const long availW = pageW * p.postscriptFillPercent / 100, availH = pageH * p.postscriptFillPercent / 100;
            // The width is filled first and the height follows from the proportions. In a box of
            // 550 x 712, a picture of 600 x 300 pixels becomes 550 x 275; one of 300 x 600 would
            // be 1100 high, so the height is held at 712 and the width becomes 356.
            long fitW = availW, fitH = long(availW * height / width);
            if (fitH > availH) {
                fitH = availH;
                fitW = long(availH * width / height);
            }
            wpt = double(fitW) * 72.0 / dpi;
            hpt = double(fitH) * 72.0 / dpi;
            w = long(wpt + 0.5);
            h = long(hpt + 0.5);
            x = (pageW - w) / 2;
            y = (pageH - h) / 2;
        }
    }

    bool failed = false;
    // Takes the result of each docPrintf, so that one failure is remembered while the rest of the
    // text still goes out.
    auto out = [&](int64_t n) {
        if (n < 0) failed = true;
    };
    char title[2100];
    titleText(writerFinalPath(stream->path, ctx), title, sizeof title);
    const std::time_t now = std::time(nullptr);
    // Starts empty so that a failed conversion leaves an empty date. ctime_r ends its text with a
    // newline, which must go because it would split the comment line.
    char date[64] = "";
    ctime_r(&now, date);
    date[std::strcspn(date, "\n")] = 0;
    out(docPrintf(stream, "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%Creator: (Tarvel)\n%%%%Title: (%.1024s)\n", title));
    // This box begins at the page origin and so includes the margin left of and below the picture,
    // unlike the page's box further down. The right edge comes from the unrounded width: x = 234
    // and wpt = 144 give ceil(377.5) = 378.
    out(docPrintf(stream, "%%%%CreationDate: (%.1024s)\n%%%%BoundingBox: %g %g %g %g\n", date, 0.0, 0.0,
                  std::ceil(double(x) + wpt - 0.5), std::ceil(double(y + h) - 0.5)));
    out(docPrintf(stream, "%%%%DocumentData: Clean7Bit\n%%%%LanguageLevel: 1\n%%%%Orientation: Portrait\n"
                          "%%%%PageOrder: Ascend\n%%%%Pages: 1\n%%%%EndComments\n\n%%%%BeginDefaults\n"
                          "%%%%EndDefaults\n\n"));
    for (const char* line : kProlog) out(docPrintf(stream, "%.255s\n", line));
    out(docPrintf(stream, "} bind def\n%%%%EndProlog\n"));
    // userdict receives the definitions made from here until the matching end in the trailer. The
    // text after DisplayImage is read as data, so nothing else may be printed between it and the
    // parameters.
    out(docPrintf(stream, "%%%%Page:  1 1\n%%%%PageBoundingBox: %ld %ld %ld %ld\nuserdict begin\nDisplayImage\n", x, y,
                  x + w, y + h));
    // Translation, scale and font size, one line each, as DisplayImage reads them. Scaling by wpt
    // and hpt turns the picture into the unit square that the image matrix expects.
    out(docPrintf(stream, "%ld %ld\n%g %g\n%f\n", x, y, wpt, hpt, 0.0));

    const uint16_t cls = ctx->pixelType;
    WriteHeaderRecord hr;
    ctx->headerInit(&hr);
    std::strcpy(hr.formatName, "Postscript");
    hr.planes = 1;
    hr.rowsPerCall = 1;
    int64_t rowBytes;
    if (cls == kPixTrueColor) {
        hr.bitsPerPlane = 24;
        rowBytes = 3 * width;
    } else if (cls == kPixBilevel) {
        hr.bitsPerPlane = 1;
        // Must agree with the length of the prolog's grays string: 10 columns at depth 1 give (10
        // + 8 - 1) * 1 / 8 = 2 bytes there and (10 + 7) / 8 = 2 here.
        rowBytes = (width + 7) / 8;
    } else {
        hr.bitsPerPlane = 8;
        rowBytes = width;
        if (cls == kPixPalette) {
            hr.paletteForm = 0x100;
            hr.paletteBits = 8;
        }
    }
    // bytesPerPlane has 32 bits, so the size is tested before the cast; true colour passes the
    // limit at 715827883 pixels a row.
    ImageResult r = rowBytes > INT32_MAX ? kImageBadParameter : kImageOk;
    if (!r) {
        hr.bytesPerPlane = int32_t(rowBytes);
        // The record must be complete before this call, and its palette and row buffer are used
        // only after it succeeds. endWrite is called only in that case too.
        r = ctx->beginWrite(ctx, &hr);
    }
    if (!r) {
        HexOut hex;
        std::memset(&hex, 0, sizeof hex);
        hex.stream = stream;
        if (cls == kPixTrueColor) {
            // Class 0 leads to DirectClassImage, and compression 0 means that no repeat count
            // follows a pixel. Twelve pixels make a line of 72 digits.
            out(docPrintf(stream, "%lld %lld\n%d\n%d\n", static_cast<long long>(width),
                          static_cast<long long>(height), 0, 0));
            hex.perLine = 12;
        } else if (cls == kPixPalette) {
            // DisplayImage reads class 1 and compression 0; PseudoClassImage then reads a class of
            // its own, where 0 selects the colour table, and the number of colours.
            out(docPrintf(stream, "%lld %lld\n1\n0\n0\n%d\n", static_cast<long long>(width),
                          static_cast<long long>(height), 256));
            // The prolog reads 3 * 256 bytes of colour map before the first pixel, so all entries
            // are written even if the picture uses fewer. Without a palette they are black.
            for (int i = 0; i < 256; ++i) {
                const uint8_t* e = hr.palette ? hr.palette + 3 * i : reinterpret_cast<const uint8_t*>("\0\0\0");
                out(docPrintf(stream, "%02x%02x%02x\n", e[0], e[1], e[2]));
            }
            hex.perLine = 36;
        } else {
            // The second class value is 1 here, so PseudoClassImage reads a depth and then plain
            // sample rows. The compression value is read but plays no part in that branch.
            out(docPrintf(stream, "%lld %lld\n1\n1\n1\n%d\n", static_cast<long long>(width),
                          static_cast<long long>(height), cls == kPixBilevel ? 1 : 8));
            hex.perLine = 36;
        }
        // A true-colour value is a whole pixel, so lines break between pixels; otherwise it is one
        // byte, which in a bilevel row holds eight pixels.
        const int valueBytes = cls == kPixTrueColor ? 3 : 1;
        const int64_t values = rowBytes / valueBytes;
        for (int64_t row = 0; row < height; ++row) {
            // A failed row source or a cancel ends the data: its rows were never filled.
            r = ctx->getLines(ctx, int(row), 1);
            if (r) break;
            for (int64_t i = 0; i < values; ++i) hexPut(&hex, hr.rowBuffer + i * valueBytes, valueBytes);
        }
        // Sends what is left in the buffer, also after a row failure; failed is final only after
        // this.
        hexFlush(&hex);
        if (hex.failed) failed = true;
        ctx->endWrite(ctx);
    }
    // The leading newline closes a hex line that may be unfinished, so that end starts a line of
    // its own.
    out(docPrintf(stream, "\nend\n%%%%PageTrailer\n%%%%Trailer\n%%%%EOF\n"));
    if (!r && failed) r = kImageWriteError;
    return r;
}

ImageResult psWriteImage(StreamSource* source, WriteContext* ctx) {
    FileStream* stream = ctx->streamOpen(source, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    ImageResult r = psWriteBody(stream, ctx);
    // A buffered write may fail only when it is flushed, so this result is checked before the
    // stream is closed; an earlier error is kept.
    if (stream->file && std::fflush(stream->file) != 0 && !r) r = kImageWriteError;
    ctx->streamClose(stream);
    return r;
}
