#include "lib/core/writepipe.h"
#include "lib/formats/bindings.h"

// Multi-page writers of the format modules, found by the registry short name
// of the save's format index ("tiff", "dcx", "ico", "psd", "pdf"). A module
// adds one line, for example:
//     {"tiff", tiffMultiPageOpen, tiffMultiPageAdd, tiffMultiPageClose},
namespace {

const MultiPageWriter kWriters[] = {
    {nullptr, nullptr, nullptr, nullptr},  // keeps the array non-empty
};

}  // namespace

const MultiPageWriter* multiPageBuiltinWriters(size_t* count) {
    if (count) *count = sizeof kWriters / sizeof kWriters[0];
    return kWriters;
}
