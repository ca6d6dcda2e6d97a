#include "lib/core/format_table.h"
#include "lib/formats/png.h"
#include "lib/formats/writecaps.h"

// Functions of the format modules, joined with their table rows by row
// number when the registry is built. A module adds one line per row it
// serves, for example:
//     {0, jpegRead, jpegWrite, jpegWriteCaps, nullptr, nullptr},
// with its functions declared in the module's header.
namespace {

const FormatCodecBinding kBindings[] = {
    {-1, nullptr, nullptr, nullptr, nullptr, nullptr},  // keeps the array non-empty
    {9, pngRead, pngWrite, standardWriteCaps, nullptr, nullptr},
    {10, mngRead, nullptr, nullptr, nullptr, nullptr},
    {14, nullptr, pnmWrite, pnmWriteCaps, nullptr, nullptr},
    {15, nullptr, pnmWrite, pbmWriteCaps, nullptr, nullptr},
    {16, nullptr, pnmWrite, pgmWriteCaps, nullptr, nullptr},
    {17, nullptr, pnmWrite, ppmWriteCaps, nullptr, nullptr},
    {326, pngRead, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const FormatCodecBinding* formatBuiltinCodecs(size_t* count) {
    if (count) *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}
