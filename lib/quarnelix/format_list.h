#pragma once
// The library's built-in formats: every format's descriptor in format-table
// order (a row's position is its format index). Adding a format means its
// descriptor in its own source file and one line in format_list.inc.
#include "lib/core/format_table.h"

// The kFormatBuiltinRows descriptors in order.
const FormatDescriptor* const* formatList();
// One row of the list; null outside 0..kFormatBuiltinRows-1.
const FormatDescriptor* formatBuiltinRow(int row);
