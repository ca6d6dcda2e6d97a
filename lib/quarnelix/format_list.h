#pragma once
// The library's built-in formats: every format's descriptor in format-table
// order (a row's position is its format index). Adding a format means its
// descriptor in its own source file and one line in format_list.inc.
#include "lib/core/format_table.h"

// The count of built-in formats: the lines of the list.
constexpr int kFormatBuiltinRows = 0
#define FORMAT(descriptor) +1
#include "lib/quarnelix/format_list.inc"
#undef FORMAT
    ;

// The kFormatBuiltinRows descriptors in order.
const FormatDescriptor* const* formatList();
// One row of the list; null outside 0..kFormatBuiltinRows-1.
const FormatDescriptor* formatBuiltinRow(int row);
// The first built-in format of that short name, registered or not.
const FormatDescriptor* formatBuiltinByName(const char* shortName);
// Whether a built-in format with every bit of traits (FormatTraits) lists the
// extension, registered or not: a format whose outside library is missing
// still names its files. Callers pass the extension in lower case.
bool formatBuiltinExtensionHasTraits(const char* extension, uint32_t traits);
