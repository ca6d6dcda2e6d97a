#include "lib/quarnelix/format_list.h"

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
