/*
 * Links the program's own format ids to the indexes the image library assigns at run time.
 * initImageLibrary starts the library and looks up each short name once; knownFormatIndex and
 * isKnownFormat then answer from that table, so before the start they find no format.
 */
#include "app/core/knownformats.h"

#include <QDir>
#include <QHash>

#include "app/core/appsettings.h"
#include "lib/core/format_table.h"
#include "lib/core/libutil.h"
#include "lib/core/messages.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

// The position is the format id, so the order must follow the KnownFormat enumeration.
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

// -1 rather than 0 for an id without an entry: 0 is a real format's index.
int knownFormatIndex(int id) { return knownFormatTable().value(id, -1); }

// The first test matters: an absent format has index -1, which would otherwise equal a formatIndex
// of -1.
bool isKnownFormat(int formatIndex, int id) { return formatIndex >= 0 && formatIndex == knownFormatIndex(id); }

void libraryDebugSink(const char* text, void*) { debugPrintf("%s\n", text); }

void initImageLibrary(const QString& pluginFolder, bool allFormats) {
    // The folder the library tries first when it loads outside libraries by name.
    const QByteArray folder = QDir::toNativeSeparators(pluginFolder).toLocal8Bit();
    librarySetDirectory(folder.constData());
    libraryInit(allFormats ? 1 : 0, nullptr, 0);
    librarySetMessageSink(libraryDebugSink, nullptr);
    librarySetTraceSink(libraryDebugSink, nullptr);
    g_libraryStarted = true;
    for (int id = 0; id < KnownFormatCount; ++id) knownFormatTable().insert(id, formatIndexByName(kShortNames[id]));
}

void exitImageLibrary() {
    // The flag makes a call without a start, or a second call, do nothing.
    if (g_libraryStarted) libraryExit();
    g_libraryStarted = false;
}
