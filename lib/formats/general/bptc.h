#pragma once
// Block decoding of the later texture codings: BC4 and BC5 (one or two
// channels of alpha-like blocks), BC6H (half floats) and BC7 (RGBA with
// partitions). Each call turns one block into 16 pixels of red, green, blue,
// alpha, row by row.
#include <cstdint>

// One 8-byte BC4 block into 16 channel values, written every stride bytes.
// Signed blocks (-127..127) are moved to 0..255.
void bc4DecodeBlock(const uint8_t* block, bool isSigned, uint8_t* out, int stride);

// One 16-byte BC7 block. Reserved modes give transparent black.
void bc7DecodeBlock(const uint8_t* block, uint8_t* rgba);

// One 16-byte BC6H block, its half floats clamped to 0..1 and scaled to 8
// bits (no transfer curve). Reserved modes give opaque black.
void bc6hDecodeBlock(const uint8_t* block, bool isSigned, uint8_t* rgba);

// The same block as half-float bits, red, green, blue for each pixel.
void bc6hDecodeBlockHalf(const uint8_t* block, bool isSigned, uint16_t* rgb);
