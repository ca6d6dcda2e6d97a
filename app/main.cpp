// Entry point of the program users start: the headless batch runs here, with
// the batch engine and the library alone; a run with a window goes on in the
// window program beside it, which links the widget layers.
#include "app/core/startup/startup.h"
#include "app/core/startup/stopsignals.h"
#include "app/engine/batchstartup.h"
#include "app/platform/processend.h"
#include "app/platform/programfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A headless run hears its stop signals before the libraries' own set-up
// runs (the earliest the program's code can), so that a stop that early
// still ends with the summary.
static void listenBeforeStaticSetUp(int argc, char** argv, char**) {
    if (argc >= 2 && argv[1] && std::strcmp(argv[1], "-cli") == 0) listenForStopSignals();
}
__attribute__((section(".preinit_array"), used)) static void (*const listenEarly)(int, char**,
                                                                                 char**) = listenBeforeStaticSetUp;

// Whether the build checks memory at exit: such a run ends as any other, so
// that the check sees the whole run.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kExitChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kExitChecked = true;
#else
constexpr bool kExitChecked = false;
#endif
#else
constexpr bool kExitChecked = false;
#endif

int main(int argc, char** argv) {
    if (argc >= 2 && argv[1] && std::strcmp(argv[1], "-cli") == 0) {
        const int status = runApplication(argc, argv, batchStartupParts());
        if (kExitChecked) return status;
        // The batch's results are in place and its report is written: the
        // libraries' teardown, and the system's of the memory, would only
        // lengthen its end.
        std::fflush(nullptr);
        endProcessNow(status);
    }
    QString tried;
    runWindowProgram(argv, &tried);
    const int error = errno;
    std::fprintf(stderr, "Brimsel: the main window is not available: %s: %s\n", tried.toLocal8Bit().constData(),
                 std::strerror(error));
    return 1;
}
