#pragma once
// Blend-mode kernels and the blend of an overlay bitmap over a base.
#include <cstdint>

#include "lib/core/bitmap.h"

// Result channel of a per-channel mode (0-11, 13-16, 20) for base b and top t.
int blendModeChannel(int mode, int b, int t);
// Result colour of any kernel mode (21 looks at the base's three channels).
void blendModeColor(int mode, const int base[3], const int top[3], int out[3]);
bool blendModeHasKernel(int mode);

// Overlay over the whole base through a blend mode, stretched (1) or tiled
// (0). Mode 12 is the alpha blend; 17-19 and above 21 give kImageBadParameter.
ImageResult blendBitmapMode(BitmapRecord* base, BitmapRecord* dst, const BitmapRecord* overlay, int opacityPercent,
                            int mode, int stretch);
ImageResult blendBitmapModeStretched(BitmapRecord* base, BitmapRecord* dst, const BitmapRecord* overlay,
                                     int opacityPercent, int mode);
// A stack-blurred copy blended over the image.
ImageResult effectBlendBlurredCopy(BitmapRecord* src, BitmapRecord* dst, int mode, int32_t radius, int opacityPercent);
