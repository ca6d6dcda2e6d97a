#pragma once
// Readers and writers of renderer output: ray-tracer pictures (Cloe, DBW,
// DKB/QRT, MTV/Rayshade, Vivid), Vista and Alias images, Wavefront RLA, Maya
// IFF / Explore TDI with Pegs, and Softimage pictures.
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/stream.h"

struct ReadContext;
struct WriteContext;

ImageResult cloeReadImage(FileStream* stream, ReadContext* ctx);
ImageResult dbwReadImage(FileStream* stream, ReadContext* ctx);
ImageResult dkbReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mtvReadImage(FileStream* stream, ReadContext* ctx);
ImageResult vividReadImage(FileStream* stream, ReadContext* ctx);
ImageResult dkbWriteImage(StreamSource* source, WriteContext* ctx);
ImageResult mtvWriteImage(StreamSource* source, WriteContext* ctx);
ImageResult vividWriteImage(StreamSource* source, WriteContext* ctx);
// Any three-channel type.
void writeCapsThreeChannel(WriteCapability* caps);
// One row of n pixels given as three planes, as 4-byte run records: count,
// then the plane C, B and A values. Runs are 1..255 pixels long.
int writeRgbRunRow(FileStream* stream, int32_t n, const uint8_t* a, const uint8_t* b, const uint8_t* c);

ImageResult vistaReadImage(FileStream* stream, ReadContext* ctx);
ImageResult vistaWriteImage(StreamSource* source, WriteContext* ctx);
void vistaWriteCaps(WriteCapability* caps);
ImageResult aliasReadImage(FileStream* stream, ReadContext* ctx);
ImageResult aliasWriteImage(StreamSource* source, WriteContext* ctx);
void aliasWriteCaps(WriteCapability* caps);
// Runs of 1..255 equal bytes as count, value pairs.
int aliasWriteGreyRunRow(FileStream* stream, int32_t n, const uint8_t* row);

ImageResult rlaReadImage(FileStream* stream, ReadContext* ctx);
ImageResult rlaWriteImage(StreamSource* source, WriteContext* ctx);
// Decodes RLA runs from source into at most limit bytes; returns the bytes produced.
int32_t rlaDecodeRun(const uint8_t* source, int32_t sourceLength, uint8_t* destination, int32_t limit);
// Codes length bytes; destination has room for 2 * length bytes. Returns the coded length.
int32_t rlaEncodeRun(uint8_t* destination, const uint8_t* source, int32_t length);

ImageResult tdiReadImage(FileStream* stream, ReadContext* ctx);
ImageResult tdiWriteImage(StreamSource* source, WriteContext* ctx);
void tdiWriteCaps(WriteCapability* caps);
ImageResult pegsReadImage(FileStream* stream, ReadContext* ctx);
// Codes n bytes with the IFF tile runs; 0 when the output would reach limit.
int32_t iffEncodeRun(const uint8_t* source, int32_t n, uint8_t* destination, int32_t limit);

ImageResult softimageReadImage(FileStream* stream, ReadContext* ctx);
ImageResult softimageWriteImage(StreamSource* source, WriteContext* ctx);
