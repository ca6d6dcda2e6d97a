// Entry point: start-up lives in the application core; the batch engine, the
// metadata services and the window are the parts main hands it.
#include "app/core/startup.h"
#include "app/core/stopsignals.h"
#include "app/ui/mainwindow/applicationparts.h"

#include <cstring>

// A headless run hears its stop signals before the libraries' own set-up
// runs (the earliest the program's code can), so that a stop that early
// still ends with the summary.
static void listenBeforeStaticSetUp(int argc, char** argv, char**) {
    if (argc >= 2 && argv[1] && std::strcmp(argv[1], "-cli") == 0) listenForStopSignals();
}
__attribute__((section(".preinit_array"), used)) static void (*const listenEarly)(int, char**,
                                                                                 char**) = listenBeforeStaticSetUp;

int main(int argc, char** argv) { return runApplication(argc, argv, applicationParts()); }
