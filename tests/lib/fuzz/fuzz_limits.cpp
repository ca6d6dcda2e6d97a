// Fuzz target over the load entry point at the library's default limits:
// run it under a memory cap (libFuzzer's -rss_limit_mb and -malloc_limit_mb)
// so that a file costing more memory than its bytes justify is found as an
// allocation over the cap. Input as for fuzz_load.
#include <cstddef>
#include <cstdint>

#include "tests/lib/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzStartLibrary(false);
    return fuzzLoadChosen(data, size);
}
