// Rows served through outside libraries and programs.
#include "lib/external/codecs.h"
#include "lib/formats/jpeg.h"
#include "lib/formats/writecaps.h"

namespace {

const FormatCodecBinding kExternal[] = {
    // HEIF, AVIF and JPEG XL through libheif, libavif and libjxl; Guetzli through its program
    {"heic", heifRead, heicWrite, writeCapsThreeFourChannel, heifIsAvailable, nullptr},
    {"avif", avifRead, avifWrite, writeCapsThreeFourChannel, avifIsAvailable, nullptr},
    {"jpegxl", jpegxlRead, jpegxlWrite, writeCapsColourGrey, jpegxlIsAvailable, nullptr},
    {"guetzli", nullptr, guetzliWrite, jpegWriteCaps, guetzliIsAvailable, nullptr},
    // jpegli has no library on this platform: the row keeps its own check and the standard JPEG writer.
    {"jpegli", nullptr, jpegWrite, jpegWriteCaps, nullptr, nullptr},
};

}  // namespace

const FormatCodecBinding* externalCodecs(size_t* count) {
    if (count) *count = sizeof kExternal / sizeof kExternal[0];
    return kExternal;
}
