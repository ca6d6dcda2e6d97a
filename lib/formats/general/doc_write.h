#pragma once
// Writers of the output-only formats: PDF (pdf_write.h), PostScript, EMF and
// raw pixel bytes.
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/result.h"
#include "lib/formats/general/pdf_write.h"

struct FileStream;
struct StreamSource;
struct WriteContext;

// Encapsulated PostScript, one page, hexadecimal image data.
ImageResult psWriteImage(StreamSource* source, WriteContext* ctx);
ImageResult psWriteBody(FileStream* stream, WriteContext* ctx);

// Enhanced metafile: a black frame and the bitmap drawn row by row.
ImageResult emfWriteImage(StreamSource* source, WriteContext* ctx);

// Bare pixel bytes after an optional block of zeros, in the channel order
// and plane mode of the save.
ImageResult rawWriteImage(StreamSource* source, WriteContext* ctx);
void rawWriteCaps(WriteCapability* caps);
void rawCmykFromRgb(const uint8_t* rgb, uint8_t* cmyk);
