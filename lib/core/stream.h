#pragma once
// File streams: one small object over a C file with a table of byte, text and
// endian operations, so plug-ins read and write through the same object as
// built-in code. Also the fixed-order value readers and writers, three small
// text readers, temporary file names and file deletion.
#include <cstdint>
#include <cstdio>

struct StreamSource {
    const char* path;  // borrowed; null opens a stream without a file
    void* user;        // cleared by streamSourceInit, not read by streamOpen
};

enum StreamMode : int {
    kStreamReadBinary = 17,     // "rb"
    kStreamWriteBinary = 18,    // "wb"
    kStreamUpdateBinary = 19,   // "r+b" (20 too)
    kStreamCreateUpdate = 27,   // "w+b", created empty first
    kStreamReadText = 33,       // "r"
    kStreamWriteText = 34,      // "w"
    kStreamUpdateText = 35,     // "r+" (36 too)
    kStreamCreateUpdateText = 43,  // "w+", created empty first
};

constexpr int64_t kNoFileSize = 999999999;

struct FileStream;

// Slot order is part of the plug-in binary interface: do not reorder.
struct FileStreamOps {
    int (*seek)(FileStream*, int32_t offset, int origin);
    int32_t (*tell)(FileStream*);
    int (*getc)(FileStream*);
    size_t (*read)(void* buffer, size_t size, size_t count, FileStream*);
    char* (*readLine)(char* buffer, int size, FileStream*);
    int (*eof)(FileStream*);
    uint16_t (*readU16Le)(FileStream*);
    uint16_t (*readU16Be)(FileStream*);
    uint32_t (*readU32Le)(FileStream*);
    uint32_t (*readU32Be)(FileStream*);
    int (*readF32Be)(FileStream*, double* out);
    int (*readF32Le)(FileStream*, double* out);
    int (*readF64Be)(FileStream*, double* out);
    int (*readF64Le)(FileStream*, double* out);
    int (*putc)(int byte, FileStream*);
    size_t (*write)(const void* data, size_t size, size_t count, FileStream*);
    int (*writeString)(FileStream*, const char* text);
    int (*printf)(FileStream*, const char* format, ...);
    int (*writeU16Le)(uint16_t value, FileStream*);
    int (*writeU16Be)(uint16_t value, FileStream*);
    int (*writeU32Le)(uint32_t value, FileStream*);
    int (*writeU32Be)(uint32_t value, FileStream*);
    int (*writeF32Be)(FileStream*, double value);
    int (*writeF32Le)(FileStream*, double value);
};

struct FileStream {
    FILE* file;        // null for a stream without a path
    int32_t size32;    // low 32 bits of size (read modes only)
    uint8_t borrowed;  // streamClose leaves the file open when set
    FileStreamOps ops;
    char* path;        // owned copy, or null
    int64_t size;      // read modes: file size; other modes 0; no path: kNoFileSize
};

void streamSourceInit(StreamSource* source, const char* path);
FileStream* streamOpen(const StreamSource* source, int mode);
// A non-empty regular file for reading (kStreamReadBinary or kStreamReadText),
// checked through the descriptor it is read from; with noFollow a symbolic
// link as the last part of the path is refused (errno ELOOP). Null on failure,
// errno telling why: EISDIR for a folder, EINVAL for another kind of file
// (*kind, when given, then names it as streamFileKind does).
FileStream* streamOpenInput(const char* path, int mode, bool noFollow, const char** kind = nullptr);
// What a file of that st_mode is, in words: "a named pipe", "a device", "a
// socket", or "no file" for any other kind that is no regular file or folder.
const char* streamFileKind(unsigned mode);
// Whether the stream's path still names the very file the stream reads, and
// not a link: readers that open the input again by its name read the same file.
bool streamStillNamed(const FileStream* stream);
void streamClose(FileStream* stream);
// The system's error number of this thread's first failed write, flush or
// close on a stream since the last call (0 when none), and clears it.
int streamTakeWriteError();
// streamClose for output: false when buffered bytes never reached the file
// (a full disk shows only here).
bool streamFinish(FileStream* stream);
void streamInitReadOps(FileStreamOps* ops);
void streamInitWriteOps(FileStreamOps* ops);

int streamGetc(FileStream* s);
size_t streamRead(void* buffer, size_t size, size_t count, FileStream* s);
int streamSeek(FileStream* s, int32_t offset, int origin);
int32_t streamTell(FileStream* s);
int streamEof(FileStream* s);
// Relative move; 0 does not touch the file.
int streamSkip(FileStream* s, int64_t count);

// 16-bit readers: end of file counts as byte 0xFF, so a missing value reads 0xFFFF.
uint16_t streamReadU16Le(FileStream* s);
uint16_t streamReadU16Be(FileStream* s);
// A short read is not reported; the missing bytes read as 0.
uint32_t streamReadU32Le(FileStream* s);
uint32_t streamReadU32Be(FileStream* s);
uint64_t streamReadU64Le(FileStream* s);
uint64_t streamReadU64Be(FileStream* s);
// 0, or 4 at end of file with *out untouched.
int streamReadF32Le(FileStream* s, double* out);
int streamReadF32Be(FileStream* s, double* out);
int streamReadF64Le(FileStream* s, double* out);
int streamReadF64Be(FileStream* s, double* out);
// 1, or 0 on a short read. Big-endian samples are swapped in place.
int streamReadU16Array(uint16_t* buffer, int32_t count, int littleEndian, FileStream* s);
// Each 16-bit sample brought to 8 bits (rounded); scratch holds 2 * count bytes.
int streamReadU16ArrayTo8(uint8_t* scratch, uint8_t* out, int32_t count, int littleEndian, FileStream* s);

char* streamReadLine(char* buffer, int size, FileStream* s);
int streamReadDecimal(FileStream* s, int32_t* out);
int streamReadToken(FileStream* s, char* buffer, int size, char delimiter);

int streamPutc(int byte, FileStream* s);
size_t streamWrite(const void* data, size_t size, size_t count, FileStream* s);
int streamWriteString(FileStream* s, const char* text);
// Output beyond 511 characters is cut.
int streamPrintf(FileStream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int streamWriteU16Le(uint16_t value, FileStream* s);
int streamWriteU16Be(uint16_t value, FileStream* s);
int streamWriteU32Le(uint32_t value, FileStream* s);
int streamWriteU32Be(uint32_t value, FileStream* s);
int streamWriteF32Le(FileStream* s, double value);
int streamWriteF32Be(FileStream* s, double value);
int fileWriteF32Le(FILE* file, double value);

inline uint32_t endianFromLe32(uint32_t v) { return v; }
inline uint16_t endianFromLe16(uint32_t v) { return uint16_t(v); }
inline uint32_t endianFromBe32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t endianFromBe16(uint32_t v) { return __builtin_bswap16(uint16_t(v)); }

// Room a temporary name needs, terminator included.
constexpr int kTempNameSize = 260;
// Creates an empty file "t_..." in the temporary folder ($TMPDIR or /tmp) and
// writes its path; returns a non-zero number, 0 on failure. The caller deletes it.
uint32_t tempFileName(char* out);
uint32_t tempFileNameAnsi(char* out, int outSize);
int fileDelete(const char* path);
int fileDeleteWide(const char* path);
// Paths are UTF-8 on this platform, so this copies; 0 when it does not fit.
int stringWideToAnsi(const char* wide, char* out, int outSize);
