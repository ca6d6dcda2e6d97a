#pragma once
// Automatic white balance: removes a colour cast measured from the mean
// chroma, stretching each colour channel on its own.
#include <cstdint>

#include "lib/core/bitmap.h"

// limit: fraction of pixels clipped at each end of a channel; contrast:
// fraction of the channel's range added around it. Images without a clear
// cast come back unchanged.
ImageResult adjustWhiteBalance(BitmapRecord* src, BitmapRecord* dst, double limit, double contrast);
