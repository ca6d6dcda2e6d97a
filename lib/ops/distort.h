#pragma once
// Effects that move pixels without changing them: random displacements
// (shear, slice, spread, tile), smooth warps (swirl, waves) and the mirror
// symmetry.
#include <cstdint>

#include "lib/core/bitmap.h"

// The random effects seed their own generator with the current time in whole
// seconds; the Seeded forms take the seed, so a pattern can be replayed.
ImageResult effectShear(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult effectShearSeeded(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, uint32_t seed);
ImageResult effectSlice(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult effectSliceSeeded(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, uint32_t seed);
// amount at least 1, else 16.
ImageResult effectSpread(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t amount);
ImageResult effectSpreadSeeded(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t amount,
                               uint32_t seed);
// tileSize at least 1, else 16. Gaps between the shifted tiles are white.
ImageResult effectTile(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t tileSize);
ImageResult effectTileSeeded(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t tileSize,
                             uint32_t seed);

// angle in degrees: the turn at the centre, fading to none at the edge.
ImageResult effectSwirl(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t angle);
// Concentric ripples; phase in degrees. A wavelength of 0 or any value that
// is not finite gives 16.
ImageResult effectWaves(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double wavelength, double phase,
                        double amplitude);

// method 0 left half onto the right, 1 top onto bottom, other values both.
ImageResult effectMirrorSymmetry(BitmapRecord* src, BitmapRecord* dst, int32_t method);
