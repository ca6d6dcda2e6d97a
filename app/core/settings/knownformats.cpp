#include "app/core/settings/knownformats.h"

#include <QDir>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

#include "app/core/settings/appsettings.h"
#include "lib/core/format_table.h"
#include "lib/core/libutil.h"
#include "lib/core/messages.h"
#include "lib/quarnelix/format_list.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

const char* const kShortNames[KnownFormatCount] = {
#define KNOWN_FORMAT(name, shortName) shortName,
#include "app/core/settings/knownformats.inc"
#undef KNOWN_FORMAT
};

// The library's index of each known format, looked up on first use (a run
// asks for a few of them); kNotLookedUp until then. Worker threads ask too.
constexpr int kNotLookedUp = INT_MIN;
std::array<std::atomic<int>, KnownFormatCount> g_knownIndex;
// Set once initImageLibrary has started the library: before, no format is known.
std::atomic<bool> g_knownIndexReady{false};

bool g_libraryStarted = false;

thread_local LibraryMessageCollector* t_collector = nullptr;

// A few distinct reasons are enough for one line.
const int kCollectedLines = 4;

}  // namespace

const char* knownFormatShortName(int id) {
    return id >= 0 && id < KnownFormatCount ? kShortNames[id] : nullptr;
}

int knownFormatOfName(const char* shortName) {
    for (int id = 0; shortName && id < KnownFormatCount; ++id)
        if (std::strcmp(kShortNames[id], shortName) == 0) return id;
    return -1;
}

const FormatDescriptor* knownFormatDescriptor(int id) {
    // Looked up once: the built-in rows never change.
    static const std::array<const FormatDescriptor*, KnownFormatCount> rows = [] {
        std::array<const FormatDescriptor*, KnownFormatCount> found{};
        for (int i = 0; i < KnownFormatCount; ++i) found[size_t(i)] = formatBuiltinByName(knownFormatShortName(i));
        return found;
    }();
    return id >= 0 && id < KnownFormatCount ? rows[size_t(id)] : nullptr;
}

QString knownFormatTitle(int id) {
    const FormatDescriptor* d = knownFormatDescriptor(id);
    if (d && d->title) return QString::fromLatin1(d->title);
    return QString::fromLatin1(knownFormatShortName(id)).toUpper();
}

// -1 rather than 0 for an id without an entry: 0 is a real format's index.
int knownFormatIndex(int id) {
    if (id < 0 || id >= KnownFormatCount || !g_knownIndexReady.load(std::memory_order_acquire)) return -1;
    int index = g_knownIndex[size_t(id)].load(std::memory_order_relaxed);
    if (index == kNotLookedUp) {
        index = formatIndexByName(kShortNames[id]);
        g_knownIndex[size_t(id)].store(index, std::memory_order_relaxed);
    }
    return index;
}

bool isKnownFormat(int formatIndex, int id) { return formatIndex >= 0 && formatIndex == knownFormatIndex(id); }

void libraryDebugSink(const char* text, void*) {
    debugPrintf("%s\n", text);
    if (t_collector) t_collector->add(QString::fromUtf8(text));
}

LibraryMessageCollector::LibraryMessageCollector() : outer(t_collector) { t_collector = this; }

LibraryMessageCollector::~LibraryMessageCollector() {
    t_collector = outer;
    if (outer)
        for (const QString& line : qAsConst(lines)) outer->add(line);
}

void LibraryMessageCollector::add(const QString& text) {
    const QString line = text.trimmed();
    if (!line.isEmpty() && lines.size() < kCollectedLines && !lines.contains(line)) lines << line;
}

QString LibraryMessageCollector::take() {
    const QString text = lines.join(QStringLiteral("; "));
    lines.clear();
    return text;
}

QStringList LibraryMessageCollector::takeLines() {
    QStringList taken;
    taken.swap(lines);
    return taken;
}

QString LibraryMessageCollector::takeOnThisThread() { return t_collector ? t_collector->take() : QString(); }

void initImageLibrary(const QString& pluginFolder, bool allFormats) {
    // The folder the library tries first when it loads outside libraries by name.
    const QByteArray folder = QDir::toNativeSeparators(pluginFolder).toLocal8Bit();
    librarySetDirectory(folder.constData());
    libraryInit(allFormats ? 1 : 0, nullptr, 0);
    librarySetMessageSink(libraryDebugSink, nullptr);
    // Traces are detail for debugging, never a page's reason.
    librarySetTraceSink([](const char* text, void*) { debugPrintf("%s\n", text); }, nullptr);
    g_libraryStarted = true;
    // A library started again (other formats) may order its table anew.
    for (std::atomic<int>& index : g_knownIndex) index.store(kNotLookedUp, std::memory_order_relaxed);
    g_knownIndexReady.store(true, std::memory_order_release);
}

void exitImageLibrary() {
    if (g_libraryStarted) libraryExit();
    g_libraryStarted = false;
}
