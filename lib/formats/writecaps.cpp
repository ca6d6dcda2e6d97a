/*
 * Fills a caller's list of pixel types from one of three fixed tables, all copied through one
 * bounded helper.
 */
#include "lib/formats/writecaps.h"

#include "lib/core/bitmap.h"

namespace {

void fillTypes(WriteCapability* caps, const int16_t* types, int count) {
    // Entries from count on stay as the caller had them; the second bound protects the list's end.
    for (int i = 0; i < count && i < kWriteCapabilityCount; ++i) caps[i].pixelType = types[i];
}

}  // namespace

void standardWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny4, kPixAny3, kPixGrey, kPixPalette, kPixBilevel};
    fillTypes(caps, kTypes, 5);
}

void bmp565WriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny4, kPixAny3};
    fillTypes(caps, kTypes, 2);
}

void pcxWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixPalette, kPixGrey, kPixBilevel};
    fillTypes(caps, kTypes, 4);
}
