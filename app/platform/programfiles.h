#pragma once
// The two executables of the program: "brimsel", the one users start, runs
// the headless batch itself and hands a run with a window to "brimsel-window"
// beside it, which links the widget layers the batch does without.
#include <QString>

#include <string>

// The folder of this process's executable, without "/" at its end: the
// system's own record of it, else Qt's search.
QString programFolder();

// The program users start, beside this process's executable: what a saved
// job script or a desktop menu entry runs.
QString programFilePath();

// The drawing module beside this process's executable, which a batch opens
// when it draws (text, frames, drawings); empty when the system cannot say
// where the executable is.
std::string drawingModuleFilePath();

// Replaces this process with the window program beside the executable that
// runs now, handing it argv unchanged. Returns only when that cannot be done:
// the path it tried goes to *tried and errno says why.
void runWindowProgram(char** argv, QString* tried);
