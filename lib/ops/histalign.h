#pragma once
// Tone operations that first measure the brightness range from the
// histogram, ignoring black and white fractions (percent) at its ends.
#include <cstdint>

#include "lib/core/bitmap.h"

// Stretches the measured range to 0..255; expansion (percent, 0 for none)
// limits how much it may widen.
ImageResult adjustNormalizeEx(BitmapRecord* src, BitmapRecord* dst, double blackPercent, double whitePercent,
                              double expansion);
// Slides the measured range so its middle lands on targetMiddle (0..1 of the
// full scale), keeping its width.
ImageResult adjustAlignHistogram(BitmapRecord* src, BitmapRecord* dst, double blackPercent, double whitePercent,
                                 double targetMiddle);
