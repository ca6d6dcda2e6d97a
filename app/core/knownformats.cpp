#include "app/core/knownformats.h"

#include <QDir>
#include <QHash>

// The format registry is optional at build time so that the application
// core builds before the library's registry is linked in; without it no
// format is registered.
#if __has_include("lib/core/format_table.h") && __has_include("lib/core/libutil.h")
#include "lib/core/format_table.h"
#include "lib/core/libutil.h"
#define BRIMSEL_HAVE_FORMAT_REGISTRY 1
#else
#define BRIMSEL_HAVE_FORMAT_REGISTRY 0
#endif

namespace {

const char* const kShortNames[KnownFormatCount] = {
    "avif", "bmp", "eps", "exr", "fits", "gif", "ico", "iff", "hdri", "heic", "jif", "jpeg",
    "guetzli", "jpegli", "jp2", "jpegxl", "jxr", "pcd", "pcx", "pdf", "png", "ps", "psd", "raw",
    "sgi", "soft", "tga", "tiff", "webp", "iwc", "wlm", "ecw", "wmp", "fpx", "wic",
};

QHash<int, int>& knownFormatTable() {
    static QHash<int, int> table;
    return table;
}

bool g_libraryStarted = false;

}  // namespace

const char* knownFormatShortName(int id) {
    return id >= 0 && id < KnownFormatCount ? kShortNames[id] : nullptr;
}

int knownFormatIndex(int id) { return knownFormatTable().value(id, 0); }

void initImageLibrary(const QString& pluginFolder, bool allFormats) {
#if BRIMSEL_HAVE_FORMAT_REGISTRY
    const QByteArray folder = QDir::toNativeSeparators(pluginFolder).toLocal8Bit();
    librarySetDirectory(folder.constData());
    libraryInit(allFormats, nullptr, 0);
    g_libraryStarted = true;
#endif
    for (int id = 0; id < KnownFormatCount; ++id) {
#if BRIMSEL_HAVE_FORMAT_REGISTRY
        knownFormatTable().insert(id, formatIndexByName(kShortNames[id]));
#else
        knownFormatTable().insert(id, -1);
#endif
    }
}

void exitImageLibrary() {
#if BRIMSEL_HAVE_FORMAT_REGISTRY
    if (g_libraryStarted) libraryExit();
#endif
    g_libraryStarted = false;
}
