/*
 * Looks up the table of drawing functions once and keeps either the table or the reason it is
 * absent. drawingServices and drawingServicesProblem both go through services(), so whichever is
 * called first runs the search: a symbol already in the process comes first, then the module file.
 * Both routes end in fromEntry, which checks the table before it is handed out.
 */
#include "app/core/drawing/drawingservices.h"

#include <QCoreApplication>

#include <mutex>
#include <string>

#include <dlfcn.h>

#include "app/platform/programfiles.h"

namespace {
using Entry = const DrawingServices* (*)();

struct Found {
    const DrawingServices* table = nullptr;
    QString problem;
};

Found fromEntry(void* symbol, const QString& where) {
    Found found;
    const DrawingServices* table = symbol ? reinterpret_cast<Entry>(symbol)() : nullptr;
    // The size is the table's first member, so it is read before anything else is relied on; a
    // missing entry symbol gives null and ends in the same message.
    if (table && table->size == sizeof(DrawingServices)) found.table = table;
    else found.problem = QStringLiteral("%1 does not belong to this program").arg(where);
    return found;
}

Found findServices() {
    // The window program and the tests link them in and offer the entry.
    if (void* linked = dlsym(RTLD_DEFAULT, BRIMSEL_DRAWING_ENTRY))
        return fromEntry(linked, QStringLiteral("this program"));
    const std::string path = drawingModuleFilePath();
    Found found;
    if (path.empty()) {
        found.problem = QStringLiteral("the drawing module is not found: the program's folder is not known");
        return found;
    }
    const QString name = QString::fromLocal8Bit(path.c_str());
    // Opened once and kept: the process uses it to its end.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        found.problem =
            QStringLiteral("the drawing module cannot be opened: %1").arg(QString::fromLocal8Bit(dlerror()));
        return found;
    }
    return fromEntry(dlsym(module, BRIMSEL_DRAWING_ENTRY), name);
}

Found& services() {
    static Found found;
    static std::once_flag once;
    // Threads that arrive during the search wait here until found is filled; a failed search is
    // kept too and not repeated.
    std::call_once(once, [] { found = findServices(); });
    return found;
}
}  // namespace

const DrawingServices* drawingServices() { return services().table; }

QString drawingServicesProblem() { return services().problem; }

bool guiApplicationRuns() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->inherits("QGuiApplication");
}
