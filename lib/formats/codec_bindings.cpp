#include "lib/core/format_table.h"
#include "lib/formats/gif.h"

// Functions of the format modules, joined with their table rows by row
// number when the registry is built. A module adds one line per row it
// serves, for example:
//     {0, jpegRead, jpegWrite, jpegWriteCaps, nullptr, nullptr},
// with its functions declared in the module's header.
namespace {

const FormatCodecBinding kBindings[] = {
    {11, gifRead, gifWrite, gifWriteCaps, nullptr, nullptr},
    {554, gifRead, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const FormatCodecBinding* formatBuiltinCodecs(size_t* count) {
    if (count) *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}
