/*
 * Formats diagnostic texts and hands them to the program through two separate sinks, one for
 * messages and one for traces. Both go through deliver, which copies the sink and its user under
 * the lock and calls the sink after releasing it, so a sink may itself send a message or set
 * another sink.
 */
#include "lib/core/messages.h"

#include "lib/core/result.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Sink and its user change together, so a reader never pairs one with the
// other's partner.
struct Sink {
    std::mutex mutex;
    LibraryMessageSink sink = nullptr;
    void* user = nullptr;
};
Sink gMessages, gTraces;

void setSink(Sink& s, LibraryMessageSink sink, void* user) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = sink;
    s.user = sink ? user : nullptr;
}

void deliver(Sink& s, const char* format, va_list args) {
    LibraryMessageSink sink;
    void* user;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        sink = s.sink;
        user = s.user;
    }
    if (!sink || !format) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    sink(text, user);
}

}  // namespace

void librarySetMessageSink(LibraryMessageSink sink, void* user) { setSink(gMessages, sink, user); }

void librarySetTraceSink(LibraryMessageSink sink, void* user) { setSink(gTraces, sink, user); }

void libraryMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    deliver(gMessages, format, args);
    va_end(args);
}

void libraryNote(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Formatted here first and passed on as an argument of %s, so a percent sign in the finished
    // text is not read as a format again.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    libraryMessage("%s%s", kLibraryNotePrefix, text);
}

void libraryTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    deliver(gTraces, format, args);
    va_end(args);
}

