#include "lib/core/format_table.h"

// Functions of the format modules, joined with their table rows by row
// number when the registry is built. A module adds one line per row it
// serves, for example:
//     {0, jpegRead, jpegWrite, jpegWriteCaps, nullptr, nullptr},
// with its functions declared in the module's header.
namespace {

const FormatCodecBinding kBindings[] = {
    {-1, nullptr, nullptr, nullptr, nullptr, nullptr},  // keeps the array non-empty
};

}  // namespace

const FormatCodecBinding* formatBuiltinCodecs(size_t* count) {
    if (count) *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}
