#pragma once
// Diagnostic texts of the library. The library never prints: its texts go to
// one sink the program sets (for instance to its debug output). Without a
// sink they are dropped.

// text is one line without its line end, valid during the call. Called from
// any thread the library runs on.
typedef void (*LibraryMessageSink)(const char* text, void* user);

// Null restores the silent default.
void librarySetMessageSink(LibraryMessageSink sink, void* user);
// Formats like printf and hands the text (cut to 1023 bytes) to the sink.
void libraryMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A remark on a file the reader took whole (data past the picture's end): a
// message that begins with kLibraryNotePrefix, so that a report can tell it
// from the reasons of readers that passed a file on to the next.
constexpr const char kLibraryNotePrefix[] = "note: ";
void libraryNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Step-by-step detail for debugging (a reader's chunk list) has a sink of its
// own: whoever collects the messages above as a file's reasons never gets it.
void librarySetTraceSink(LibraryMessageSink sink, void* user);
void libraryTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
