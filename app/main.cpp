// Entry point: start-up lives in the application core; the batch engine, the
// metadata services and the window are the parts main hands it.
#include "app/core/startup.h"
#include "app/ui/mainwindow/applicationparts.h"

int main(int argc, char** argv) { return runApplication(argc, argv, applicationParts()); }
