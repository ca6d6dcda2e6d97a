#pragma once
// PNG (with animated PNG and Apple's CgBI variant), MNG and the portable
// anymap writer.
#include "lib/core/format_table.h"
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;

// ---- PNG reading
// Deflate yields at most about 1032 bytes per stored byte.
constexpr uint32_t kPngDeflateBestRatio = 1032;
ImageResult pngRead(FileStream* stream, ReadContext* ctx);
// Decodes the PNG at the stream's position. formatText (may be null) names
// the format in place of "Portable Network Graphics" and turns animation
// composition off, as embedding formats want the still image.
ImageResult pngReadImage(FileStream* stream, ReadContext* ctx, const char* formatText, int cgbi);
// Apple's CgBI files: rewritten as a standard PNG, then decoded.
ImageResult pngReadCgbi(FileStream* stream, ReadContext* ctx);
// Decodes ImageMagick's "Raw profile type" text form into a malloc'ed block;
// null when the text is malformed.
unsigned char* pngDecodeRawProfile(const char* text, int* length);

// Composes an APNG up to the page of the context and delivers the canvas;
// 0 when delivered, non-zero to fall back to the still image: kImageCorrupt
// (with the message) when a frame is damaged. `start` is the stream offset
// of the PNG signature.
ImageResult pngComposeAnimation(FileStream* stream, ReadContext* ctx, long start);
// What is wrong with the animation chunks of the PNG at `start` (sequence
// numbers from 0 without a gap, frame data after their frame control, one
// animation control before the image data whose frame count holds), or
// null; the stream position is put back.
const char* pngAnimationDamage(FileStream* stream, long start);

// ---- PNG writing
ImageResult pngWrite(StreamSource* source, WriteContext* ctx);
ImageResult pngWriteImage(FileStream* stream, WriteContext* ctx);
// The usual types plus 16-bit grey, RGB and RGBA.
void pngWriteCaps(WriteCapability* caps);
// For tests: the image data of every picture coded in pieces of this many
// filtered bytes (0: large pictures only, in the writer's own pieces), and
// every row through libpng instead, the reference for the pieced files.
void pngWriteSetPieceBytes(int64_t bytes);
void pngWriteUseLibpngRows(bool on);

// ---- MNG reading (the embedded PNG images as pages)
ImageResult mngRead(FileStream* stream, ReadContext* ctx);

// ---- portable anymap writing
ImageResult pnmWrite(StreamSource* source, WriteContext* ctx);
void pnmWriteCaps(WriteCapability* caps);
void pbmWriteCaps(WriteCapability* caps);
void pgmWriteCaps(WriteCapability* caps);
void ppmWriteCaps(WriteCapability* caps);

// ---- helpers shared by the PNG and MNG readers
// libpng read callback over a FileStream; a short read raises "Read error".
void pngStreamRead(struct png_struct_def* png, unsigned char* data, size_t length);
// Applies the library's size and metadata caps to a libpng read structure.
void pngApplyReadLimits(struct png_struct_def* png);
// libpng error callback: a non-local jump back to the frame that set it up.
// An error pointer given to libpng is a buffer of kPngErrorTextBytes that
// keeps the error's words for the reader's own reason (they then stay out
// of the library's messages).
constexpr size_t kPngErrorTextBytes = 48;
void pngErrorJump(struct png_struct_def* png, const char* message);
// libpng warning callback that drops the warning.
void pngWarningIgnore(struct png_struct_def* png, const char* message);
// The gAMA, cHRM and sRGB chunks libpng read before the image data, over
// what `chunks` already holds (a chunk the image lacks keeps its value).
struct ColourChunks;
void pngTakeColourChunks(struct png_struct_def* png, struct png_info_def* info, ColourChunks* chunks);
