#pragma once
// The GUI application of a run with a window or with text to draw, and the
// facts of its screen.
#include <QCoreApplication>

#include "app/core/drawing/drawingservices.h"

QCoreApplication* createGuiApplication(int& argc, char** argv);
// Before the application exists: Qt's high-DPI scaling unless the user set
// Qt's own variables (with highDpi), and the desktop file name.
void prepareWindowApplication(bool highDpi);
bool readScreenFacts(ScreenFacts* out);
