#pragma once
// Pixel layouts that readers of several families meet: Atari ST screens
// (GFA Raytrace, Spectrum 512), YUV video samples (raw dumps, handheld
// video frames) and the Lumena CEL layout, which look-alike readers leave to
// its own.
#include <cstdint>

// Colour index 0..15 of one pixel of an Atari ST low-resolution screen
// (200 rows of 80 big-endian words, four interleaved planes).
int atariLowResPixel(const uint8_t* screen, uint16_t row, uint16_t column);

// One pixel's red, green, blue from Y, U, V in 0..255.
void yuvToRgbPixel(uint8_t* destination, int y, int u, int v);

// Bits per pixel (16 or 32) of a Lumena CEL of this size, 0 when its size fits neither.
int lcelDepthForSize(int64_t width, int64_t height, int64_t fileSize);
