/*
 * Builds the table of built-in formats and searches it by row, short name or extension.
 * format_list.inc is included twice with a different FORMAT, first to declare the descriptors and
 * then to take their addresses, so the table follows the list's order.
 */
#include "lib/quarnelix/format_list.h"

#include <cstring>

#define FORMAT(descriptor) extern const FormatDescriptor descriptor;
#include "lib/quarnelix/format_list.inc"
#undef FORMAT

namespace {

const FormatDescriptor* const kFormats[] = {
#define FORMAT(descriptor) &descriptor,
#include "lib/quarnelix/format_list.inc"
#undef FORMAT
};

}  // namespace

const FormatDescriptor* const* formatList() { return kFormats; }

const FormatDescriptor* formatBuiltinRow(int row) {
    return row >= 0 && row < kFormatBuiltinRows ? kFormats[row] : nullptr;
}

const FormatDescriptor* formatBuiltinByName(const char* shortName) {
    if (!shortName) return nullptr;
    for (const FormatDescriptor* d : kFormats)
        if (std::strcmp(d->shortName, shortName) == 0) return d;
    return nullptr;
}

bool formatBuiltinExtensionHasTraits(const char* extension, uint32_t traits) {
    // Zero bits would match every format's traits below, so they are answered with false.
    if (!traits) return false;
    for (const FormatDescriptor* d : kFormats)
        if ((d->traits & traits) == traits && formatExtensionMatches(extension, d->extensions)) return true;
    return false;
}
