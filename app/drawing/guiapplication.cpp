// The GUI application and its screen.
#include "app/drawing/guiapplication.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
// A variable that is set but empty counts as not set.
bool envSet(const char* name) { return !qEnvironmentVariableIsEmpty(name); }
}  // namespace

QCoreApplication* createGuiApplication(int& argc, char** argv) { return new QGuiApplication(argc, argv); }

void prepareWindowApplication(bool highDpi) {
    if (highDpi) {
        // Either variable with a value leaves the scaling choice to the user's environment.
        if (!envSet("QT_ENABLE_HIGHDPI_SCALING") && !envSet("QT_AUTO_SCREEN_SCALE_FACTOR"))
            QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        // PassThrough keeps a fractional factor such as 1.5 instead of rounding it to a whole one.
        if (!envSet("QT_SCALE_FACTOR_ROUNDING_POLICY"))
            QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("Brimsel"));
}

// On false, out is left untouched, so the caller's values stay as they were.
bool readScreenFacts(ScreenFacts* out) {
    // The cast gives null when there is no application yet or it is a plain QCoreApplication
    // without a screen.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui || QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    out->devicePixelRatio = screen->devicePixelRatio();
    // Qt reports the highest ratio among the screens here, which can differ from the primary
    // screen's own.
    out->applicationPixelRatio = gui->devicePixelRatio();
    out->physicalDpi = screen->physicalDotsPerInch();
    out->logicalDpi = screen->logicalDotsPerInch();
    return true;
}
