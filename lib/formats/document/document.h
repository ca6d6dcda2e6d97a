#pragma once
// Document and scanner formats: NIST IHead pages with their lossless decoder,
// Intergraph rasters, plain-row scanner and document rasters, run-length and
// cell-structured document formats, and the Starbase, Vort and MRF readers.
// CCITT pages go through the fax family's faxReadPage.
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/stream.h"

struct ReadContext;

// ---- NIST IHead

ImageResult nistReadImage(FileStream* stream, ReadContext* ctx);

// Lossless pages: a Huffman table, a predictor number and coded prediction
// differences. Decodes width x height bytes into out; *decoded counts the
// pixels written. Returns 0, 1 when memory runs out, or 10 when the table or
// the data is damaged or ends early (the pixels before stay).
int nistLosslessDecode(const uint8_t* data, int64_t size, int32_t width, int32_t height, int depth, uint8_t* out,
                       int64_t* decoded);

// ---- Intergraph

ImageResult intergraphReadImage(FileStream* stream, ReadContext* ctx);

// ---- plain rows behind small headers

ImageResult inshapeReadImage(FileStream* stream, ReadContext* ctx);
ImageResult enhanceSimplexReadImage(FileStream* stream, ReadContext* ctx);
ImageResult q0ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult imgSoftwareSetReadImage(FileStream* stream, ReadContext* ctx);
ImageResult ricohIs30ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult datacopyReadImage(FileStream* stream, ReadContext* ctx);
ImageResult optocatReadImage(FileStream* stream, ReadContext* ctx);
ImageResult interleafReadImage(FileStream* stream, ReadContext* ctx);

// ---- run-length and cell-structured documents

ImageResult rlc2ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult adexReadImage(FileStream* stream, ReadContext* ctx);
ImageResult cadCameraReadImage(FileStream* stream, ReadContext* ctx);
ImageResult autologicReadImage(FileStream* stream, ReadContext* ctx);
ImageResult psegReadImage(FileStream* stream, ReadContext* ctx);

// ---- Starbase, Vort, MRF

ImageResult starbaseReadImage(FileStream* stream, ReadContext* ctx);
ImageResult vortReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mrfReadImage(FileStream* stream, ReadContext* ctx);
