#include "lib/core/format_table.h"
#include "lib/formats/jpeg.h"

// Functions of the format modules, joined with their table rows by row
// number when the registry is built. A module adds one line per row it
// serves, for example:
//     {0, jpegRead, jpegWrite, jpegWriteCaps, nullptr, nullptr},
// with its functions declared in the module's header.
namespace {

const FormatCodecBinding kBindings[] = {
    {-1, nullptr, nullptr, nullptr, nullptr, nullptr},  // keeps the array non-empty
    {0, jpegRead, jpegWrite, jpegWriteCaps, nullptr, nullptr},
    {27, jpegMacRead, nullptr, nullptr, nullptr, nullptr},
    {204, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {208, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {223, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {334, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {378, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {440, jpegRead, nullptr, nullptr, nullptr, nullptr},
    {555, jpegRead, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const FormatCodecBinding* formatBuiltinCodecs(size_t* count) {
    if (count) *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}
