#pragma once
// Bit order within bytes, for formats whose rows or codes run least
// significant bit first (TIFF's fill order 2, X bitmaps, handheld screens).
#include <cstddef>
#include <cstdint>

// Bit order of a byte reversed (bit 0 becomes bit 7).
extern const uint8_t kBitReverse[256];

// Reverses the bit order of each of the count bytes in place.
void reverseBitsInBytes(uint8_t* data, size_t count);
