#pragma once
// Colour operations driven by a second image or by colour arguments: a grey
// mask laid over the image, the mono mixer and colour replacement. Colours
// are red, green, blue bytes.
#include <cstdint>

#include "lib/core/bitmap.h"

// Dark parts of the mask fade the image toward colour by opacity percent
// (0..100), or become its alpha with useAlpha. stretch resizes the mask to
// the image, otherwise it is tiled; blur softens it first.
ImageResult effectMask(BitmapRecord* image, BitmapRecord* dst, const BitmapRecord* mask, int32_t opacity,
                       const uint8_t* colour, int stretch, int blur, int useAlpha);
// Grey from weighted channels (percent), tinted toward tint by tintAmount
// percent when tint is given and the amount is above 0. True colour and
// palette (the palette entries change, the rectangle does not apply).
ImageResult adjustMonoMixer(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t redWeight,
                            int32_t greenWeight, int32_t blueWeight, int32_t tintAmount, const uint8_t* tint);
// Replaces `find` by `replace` in place: palette entries that match exactly,
// true-colour pixels within the tolerance (a distance in RGB; 0 exact). A grey
// image becomes a palette image of its ramp first.
ImageResult adjustReplaceColor(BitmapRecord* bm, const uint8_t* find, const uint8_t* replace, int32_t tolerance);
