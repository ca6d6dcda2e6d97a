// Fuzz target over the load entry point at small caps: a file announcing a
// huge picture fails at once, so the runs go to the readers' parsing. The
// first two bytes pick the extension (every readable format, or none for
// content detection); the rest is the file.
#include <cstddef>
#include <cstdint>

#include "tests/lib/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzStartLibrary(true);
    return fuzzLoadChosen(data, size);
}
