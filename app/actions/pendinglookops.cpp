// Placeholders for the operations declared in pendinglookops.h; see there.
#include "app/actions/pendinglookops.h"

// No argument is read, so the answer is the same for every input, and a caller must not expect dst
// to be filled.
ImageResult adjustWhiteBalance(BitmapRecord*, BitmapRecord*, double, double) { return kImageUnsupportedType; }

ImageResult adjustAlignHistogram(BitmapRecord*, BitmapRecord*, double, double, double) {
    return kImageUnsupportedType;
}

ImageResult adjustNormalizeEx(BitmapRecord*, BitmapRecord*, double, double, double) { return kImageUnsupportedType; }

ImageResult adjustMonoMixer(BitmapRecord*, BitmapRecord*, const ImageRect*, int32_t, int32_t, int32_t, int32_t,
                            const uint8_t*) {
    return kImageUnsupportedType;
}

// Has no separate destination; the refusal leaves the one bitmap as the caller passed it.
ImageResult adjustReplaceColor(BitmapRecord*, const uint8_t*, const uint8_t*, int32_t) {
    return kImageUnsupportedType;
}

ImageResult effectHalftone(BitmapRecord*, BitmapRecord*, double) { return kImageUnsupportedType; }
