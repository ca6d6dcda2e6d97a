#pragma once
// Stable ids for well-known formats, independent of the library's table order.
#include <QString>
#include <QStringList>

struct FormatDescriptor;

enum KnownFormat : int {
#define KNOWN_FORMAT(name, shortName) Known##name,
#include "app/core/settings/knownformats.inc"
#undef KNOWN_FORMAT
    KnownFormatCount
};

// The library's short name for an id, or nullptr outside 0..KnownFormatCount-1.
const char* knownFormatShortName(int id);
// The id of the known format of that short name; -1 for other names.
int knownFormatOfName(const char* shortName);
// The built-in format behind an id, registered or not; null for an id
// outside the table and for formats only plug-ins bring.
const FormatDescriptor* knownFormatDescriptor(int id);
// The name the window's tabs give a known format: its title, else its short
// name in capitals.
QString knownFormatTitle(int id);

// The format index recorded for the id when the library started; -1 when the
// registry lacks the format or nothing is recorded for the id.
int knownFormatIndex(int id);
// Whether a format index is the one of a known format; -1 never matches.
bool isKnownFormat(int formatIndex, int id);

// Starts the image library with its plug-in folder and records the indices
// of the known formats.
void initImageLibrary(const QString& pluginFolder, bool allFormats);
// The library's message sink initImageLibrary sets: its texts go to the debug
// output, and to the collector open on the calling thread.
void libraryDebugSink(const char* text, void* user);

// Keeps what the image library says on this thread while it lives (its
// messages, not its traces), so a page's report can name the reader's or
// writer's own reason. A collector opened while another is open on the thread
// takes over until it ends, then hands what it did not give out to the outer one.
class LibraryMessageCollector {
public:
    LibraryMessageCollector();
    ~LibraryMessageCollector();
    LibraryMessageCollector(const LibraryMessageCollector&) = delete;
    LibraryMessageCollector& operator=(const LibraryMessageCollector&) = delete;

    // The distinct lines collected since the last take, joined by "; ", and
    // forgets them. Empty when the library said nothing.
    QString take();
    // The same lines one by one, for a collector that takes them up later.
    QStringList takeLines();
    // take() of the collector open on this thread; empty without one.
    static QString takeOnThisThread();
    void add(const QString& line);

private:
    LibraryMessageCollector* outer;
    QStringList lines;
};
// Shuts the library down again (unloads plug-ins) after initImageLibrary.
void exitImageLibrary();
