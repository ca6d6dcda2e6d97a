#include "lib/core/format_table.h"
#include "lib/formats/bmp.h"
#include "lib/formats/gif.h"
#include "lib/formats/jpeg.h"
#include "lib/formats/png.h"
#include "lib/formats/tiff/tiff_read.h"
#include "lib/formats/writecaps.h"

// Functions of the format modules, joined with their table rows by row
// number when the registry is built. A module adds one line per row it
// serves, for example:
//     {0, jpegRead, jpegWrite, jpegWriteCaps, nullptr, nullptr},
// with its functions declared in the module's header.
namespace {

const FormatCodecBinding kBindings[] = {
    {0, jpegRead, jpegWrite, jpegWriteCaps, nullptr, nullptr},
    {2, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {4, bmpRead, bmpWrite, standardWriteCaps, nullptr, nullptr},
    {5, nullptr, bmp565Write, bmp565WriteCaps, nullptr, nullptr},
    {6, bmpRead, nullptr, nullptr, nullptr, nullptr},
    {9, pngRead, pngWrite, standardWriteCaps, nullptr, nullptr},
    {10, mngRead, nullptr, nullptr, nullptr, nullptr},
    {11, gifRead, gifWrite, gifWriteCaps, nullptr, nullptr},
    {14, nullptr, pnmWrite, pnmWriteCaps, nullptr, nullptr},
    {15, nullptr, pnmWrite, pbmWriteCaps, nullptr, nullptr},
    {16, nullptr, pnmWrite, pgmWriteCaps, nullptr, nullptr},
    {17, nullptr, pnmWrite, ppmWriteCaps, nullptr, nullptr},
    {25, bmpRead, nullptr, nullptr, nullptr, nullptr},
    {27, jpegMacRead, nullptr, nullptr, nullptr, nullptr},
    {48, bmpRead, nullptr, nullptr, nullptr, nullptr},
    {51, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {133, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {156, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {192, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {198, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {199, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {204, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {208, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {221, bmpRead, nullptr, nullptr, nullptr, nullptr},
    {222, bmpRead, nullptr, nullptr, nullptr, nullptr},
    {223, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {224, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {225, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {230, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {231, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {232, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {326, pngRead, nullptr, nullptr, nullptr, nullptr},
    {327, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {334, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {335, bmpRead, nullptr, nullptr, nullptr, nullptr},
    {347, bmpRead, nullptr, nullptr, nullptr, nullptr},
    {361, bmpRead, nullptr, nullptr, nullptr, nullptr},
    {368, bmpRead, nullptr, nullptr, nullptr, nullptr},
    {376, bmpRead, nullptr, nullptr, nullptr, nullptr},
    {378, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {380, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {381, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {440, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {510, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {512, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {515, tiffRead, nullptr, nullptr, nullptr, nullptr},
    {554, gifRead, nullptr, nullptr, nullptr, nullptr},
    {555, jpegRead, nullptr, nullptr, nullptr, nullptr},  // mph: a plain JPEG
    {556, bmpRead, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const FormatCodecBinding* formatBuiltinCodecs(size_t* count) {
    if (count) *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}
