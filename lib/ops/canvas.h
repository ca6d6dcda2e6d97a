#pragma once
// Operations on the frame of an image: crop, canvas, rectangle fill and the
// automatic crop of uniform borders. Crop, canvas and automatic crop count
// rows from the top of the picture (they honour the bottom-up flag).
#include <cstdint>

#include "lib/core/bitmap.h"

enum AutoCropEdge { kCropTop = 1, kCropBottom = 2, kCropLeft = 4, kCropRight = 8, kCropAllEdges = 255 };

ImageResult transformCrop(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
// An 8-bit RGB copy of a picture (RGBA when it has alpha), by which 16-bit
// and CMYK pictures are matched against colours.
ImageResult colourView(const BitmapRecord* src, BitmapRecord* view);
// colour is red, green, blue, alpha (null: opaque black), turned into the
// picture's own samples (16 bits, CMYK); position 0..8 is a 3 x 3 anchor, any
// other value the centre.
ImageResult transformCanvasResize(BitmapRecord* src, BitmapRecord* dst, int32_t newWidth, int32_t newHeight,
                                  const uint8_t* colour, int position);
// value is a raw pixel in the image's own byte order.
ImageResult bitmapFillRect(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const uint8_t* value);
// 16-bit and CMYK pictures keep their samples: the borders are found on
// their colour view.
ImageResult transformAutoCrop(BitmapRecord* src, BitmapRecord* dst, const uint8_t* colour, int index, int tolerance,
                              int edges);
ImageResult transformAutoCropAllEdges(BitmapRecord* src, BitmapRecord* dst, const uint8_t* colour, int tolerance);
ImageResult transformAutoCropBilevel(BitmapRecord* src, BitmapRecord* dst, const uint8_t* colour);
