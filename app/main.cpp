// Entry point: start-up, the headless road and the window live in the
// application core.
#include "app/core/startup.h"

int main(int argc, char** argv) { return runApplication(argc, argv); }
