#pragma once
// Text helpers of the document writers (PDF, PostScript): numbers with a full
// stop whatever the process locale, and file names in the legacy 8-bit code
// page these formats carry.
#include <cstddef>
#include <cstdint>

struct FileStream;

// Formats under the "C" numeric locale (this thread only) and writes the
// text. Returns the bytes written, or -1 when the write failed.
int64_t docPrintf(FileStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// UTF-8 to Windows-1252; characters the code page lacks and broken sequences
// become '?'. Always terminates out (size above 0).
void docTextTo1252(const char* utf8, char* out, size_t size);
// The part of a path after its last slash or backslash.
const char* docBaseName(const char* path);
