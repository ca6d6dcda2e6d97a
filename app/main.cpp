// Entry point: start-up lives in the application core; the batch engine, the
// metadata services and the window plug in through its hooks.
#include "app/core/startup.h"
#include "app/ui/mainwindow/applicationparts.h"

int main(int argc, char** argv) {
    installApplicationParts();
    return runApplication(argc, argv);
}
