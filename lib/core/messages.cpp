#include "lib/core/messages.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Sink and its user change together, so a reader never pairs one with the
// other's partner.
std::mutex gSinkMutex;
LibraryMessageSink gSink = nullptr;
void* gUser = nullptr;

}  // namespace

void librarySetMessageSink(LibraryMessageSink sink, void* user) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gSink = sink;
    gUser = sink ? user : nullptr;
}

void libraryMessage(const char* format, ...) {
    LibraryMessageSink sink;
    void* user;
    {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        sink = gSink;
        user = gUser;
    }
    if (!sink || !format) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sink(text, user);
}
