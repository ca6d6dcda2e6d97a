// Entry point of the window program, which the program users start hands a
// run with a window to: start-up with every part, the window's included.
#include "app/core/startup/startup.h"
#include "app/ui/mainwindow/applicationparts.h"

int main(int argc, char** argv) { return runApplication(argc, argv, applicationParts()); }
