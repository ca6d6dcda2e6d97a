// Entry point of the program users start: the headless batch runs here, with
// the batch engine and the library alone; a run with a window goes on in the
// window program beside it, which links the widget layers.
#include "app/core/startup/startup.h"
#include "app/core/startup/stopsignals.h"
#include "app/engine/batchstartup.h"
#include "app/platform/programfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// A headless run hears its stop signals before the libraries' own set-up
// runs (the earliest the program's code can), so that a stop that early
// still ends with the summary.
static void listenBeforeStaticSetUp(int argc, char** argv, char**) {
    if (argc >= 2 && argv[1] && std::strcmp(argv[1], "-cli") == 0) listenForStopSignals();
}
__attribute__((section(".preinit_array"), used)) static void (*const listenEarly)(int, char**,
                                                                                 char**) = listenBeforeStaticSetUp;

int main(int argc, char** argv) {
    if (argc >= 2 && argv[1] && std::strcmp(argv[1], "-cli") == 0)
        return runApplication(argc, argv, batchStartupParts());
    QString tried;
    runWindowProgram(argv, &tried);
    const int error = errno;
    std::fprintf(stderr, "Brimsel: the main window is not available: %s: %s\n", tried.toLocal8Bit().constData(),
                 std::strerror(error));
    return 1;
}
