// Replays files of tests/crashers at the library's default limits, each under
// its own extension, inside a memory cap: a file must load (status 0) or fail
// with its reason printed (status 1), never crash or reach the cap.
// Usage: crasher_replay [--memory-mb N] FILE...
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/core/result.h"
#include "tests/lib/fuzz/fuzz_common.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REPLAY_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define REPLAY_UNDER_ASAN 1
#endif

namespace {

std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot + 1);
}

// The address space a load may take. AddressSanitizer reserves terabytes of
// shadow, so there the test sets its own per-allocation cap instead.
bool capMemory(uint64_t megabytes) {
#ifdef REPLAY_UNDER_ASAN
    (void)megabytes;
    return true;
#else
    const rlimit cap{rlim_t(megabytes << 20), rlim_t(megabytes << 20)};
    return setrlimit(RLIMIT_AS, &cap) == 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 2 && !std::strcmp(argv[1], "--memory-mb")) {
        const long mb = std::strtol(argv[2], nullptr, 10);
        if (mb <= 0 || !capMemory(uint64_t(mb))) {
            std::fprintf(stderr, "cannot set the memory cap %s\n", argv[2]);
            return 2;
        }
        first = 3;
    }
    fuzzStartLibrary(false);
    int status = 0;
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string message;
        const ImageResult r = fuzzLoadBytes(bytes.data(), bytes.size(), extensionOf(argv[i]), &message);
        if (r == kImageOk) {
            std::printf("%s: loaded\n", argv[i]);
        } else {
            std::printf("%s: refused, %s%s%s\n", argv[i], imageResultText(r), message.empty() ? "" : ": ",
                        message.c_str());
            status = 1;
        }
    }
    return status;
}
