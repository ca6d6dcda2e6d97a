/*
 * Fills a writer's capability table with the pixel types it takes, in the order listed. The fixed
 * lists go through fillTypes, while writeCapsFill takes the caller's types together with
 * extensions. Entries past the list and fields not named here keep their values, so the caller
 * must have set up the table first.
 */
#include "lib/formats/common/writecaps.h"

#include "lib/core/bitmap.h"

namespace {

// A list longer than kWriteCapabilityCount is cut, not refused.
void fillTypes(WriteCapability* caps, const int16_t* types, int count) {
    for (int i = 0; i < count && i < kWriteCapabilityCount; ++i) caps[i].pixelType = types[i];
}

}  // namespace

// Both arrays are read at the same index, so each needs count entries, or kWriteCapabilityCount if
// that is less.
void writeCapsFill(WriteCapability* caps, const int16_t* types, const char* const* extensions, int count) {
    for (int i = 0; i < count && i < kWriteCapabilityCount; ++i) {
        caps[i].pixelType = types[i];
        caps[i].extension = extensions[i];
    }
}

void standardWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny4, kPixAny3, kPixGrey, kPixPalette, kPixBilevel};
    // The count is written by hand and must not exceed the list's length, or fillTypes reads past
    // it; the same holds for the functions below.
    fillTypes(caps, kTypes, 5);
}

// Five, six and five bits: no room for alpha, which the save flattens.
void bmp565WriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3};
    fillTypes(caps, kTypes, 1);
}

void pcxWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixPalette, kPixGrey, kPixBilevel};
    fillTypes(caps, kTypes, 4);
}

void writeCapsTrueColour(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny4, kPixAny3};
    fillTypes(caps, kTypes, 2);
}

// The same two types as writeCapsTrueColour, with the three-channel one first.
void writeCapsThreeFourChannel(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixAny4};
    fillTypes(caps, kTypes, 2);
}

void writeCapsPaletteGreyBilevel(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixPalette, kPixGrey, kPixBilevel};
    fillTypes(caps, kTypes, 3);
    // Entry 0 is the palette type, so kPixPalette must stay first in the list for the limit to
    // land on it.
    caps[0].maxColors = 256;
}

void writeCapsColourGrey(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixAny4, kPixGrey};
    fillTypes(caps, kTypes, 3);
}

void writeCapsBilevel(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixBilevel};
    fillTypes(caps, kTypes, 1);
}

void writeCapsThreeChannelGreyBilevel(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixGrey, kPixBilevel};
    fillTypes(caps, kTypes, 3);
}

// The types of writeCapsColourGrey, with the four-channel one first.
void writeCapsTrueColourGrey(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny4, kPixAny3, kPixGrey};
    fillTypes(caps, kTypes, 3);
}

void pclWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixBilevel};
    fillTypes(caps, kTypes, 2);
}

void writeCapsGrey(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixGrey};
    fillTypes(caps, kTypes, 1);
}
