#pragma once
// What only Qt's GUI module can do for the layers below the window: create a
// GUI application and read the screen, convert the window's colour and font
// values, read drawings, and draw text and frames into pictures. The window
// program and the tests link these services in (app/drawing); the program
// users start opens them from a module beside it the first time a batch needs
// one, so that a batch that draws nothing maps none of Qt's GUI libraries.
#include <QString>

class ActionParams;
class QByteArray;
class QCoreApplication;
class QSettings;
class QVariant;
struct ApplyResult;
struct BitmapRecord;
struct TextParams;

// The primary screen as a window sees it.
struct ScreenFacts {
    double devicePixelRatio = 1;       // the screen's
    double applicationPixelRatio = 1;  // the application's
    double physicalDpi = 0, logicalDpi = 0;
};

struct DrawingServices {
    // The table's size, so that a module of another build is refused.
    size_t size = sizeof(DrawingServices);

    // A GUI application over the arguments.
    QCoreApplication* (*createGuiApplication)(int& argc, char** argv) = nullptr;
    // What a window application needs before it exists: the high-DPI
    // settings (with highDpi) and the desktop file name.
    void (*prepareWindowApplication)(bool highDpi) = nullptr;
    // False without a real screen: no GUI application, or the offscreen platform.
    bool (*screenFacts)(ScreenFacts* out) = nullptr;

    // The colour (QColor) and font (QFont) members of the settings tables,
    // which only the window's records have (settingstable.h).
    QVariant (*colourMemberValue)(const void* colour) = nullptr;
    void (*setColourMember)(void* colour, const QVariant& value) = nullptr;
    void (*readColourMember)(QSettings& store, const QString& key, const QVariant& fallback, bool allowAlpha,
                             void* colour) = nullptr;
    QVariant (*colourMemberText)(const void* colour, bool allowAlpha) = nullptr;
    QVariant (*fontMemberValue)(const void* font) = nullptr;
    void (*setFontMember)(void* font, const QVariant& value) = nullptr;

    // The size of the drawing (SVG, SVGZ) at path; false when it cannot be read.
    bool (*drawingSize)(const QString& path, int* width, int* height) = nullptr;
    // The drawing at path, or in contents when given, into out (an empty
    // record) at its own size, with its size; on a checkerboard for a
    // thumbnail. False when it cannot be read or the size is refused.
    bool (*renderDrawing)(const QString& path, const QByteArray* contents, bool checkerboard, BitmapRecord* out,
                          int* width, int* height) = nullptr;

    // The Text action's text on a picture prepared for painting.
    bool (*drawText)(BitmapRecord* image, const TextParams& params, const QString& text) = nullptr;
    // The Border and Inner Frame actions.
    ApplyResult (*drawBorder)(BitmapRecord* image, const ActionParams& params) = nullptr;
    ApplyResult (*drawInnerFrame)(BitmapRecord* image, const ActionParams& params) = nullptr;
};

// The name under which a program or the module offers its table.
#define BRIMSEL_DRAWING_ENTRY "brimselDrawingServices"

// The services linked into this program, else opened from the module beside
// the executable on first use (from any thread); null when the module cannot
// be opened, and drawingServicesProblem says why.
const DrawingServices* drawingServices();
QString drawingServicesProblem();
// Whether the running application is a GUI application (and the services
// therefore already at hand): fonts, and so text and drawings, need one.
bool guiApplicationRuns();
