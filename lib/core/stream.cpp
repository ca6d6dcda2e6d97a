/*
 * Opens files as FileStream objects and moves bytes, numbers of either byte order and short text
 * through them, on top of C stdio; it also makes temporary files. streamOpen and streamOpenInput
 * allocate a stream, and streamClose or streamFinish releases it. The table of function pointers
 * in a stream leads to the same functions that can be called directly. A stream may have no file:
 * reads then act as at the end of the data and writes fail. The cause of a failed stream write is
 * kept per thread until streamTakeWriteError collects it.
 */
#include "lib/core/stream.h"

#include "lib/core/bytes.h"
#include "lib/core/pixelrows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Only the pointer is kept, so the path string must stay alive until the source has been opened.
void streamSourceInit(StreamSource* source, const char* path) {
    source->path = path;
    source->user = nullptr;
}

// streamOpen sends the plain read and write modes elsewhere, so in practice this serves the update
// and create modes. An unknown mode becomes "rb".
static const char* modeString(int mode) {
    switch (mode) {
    case kStreamReadBinary: return "rb";
    case kStreamWriteBinary: return "wb";
    case kStreamUpdateBinary: case kStreamUpdateBinary + 1: return "r+b";
    case kStreamCreateUpdate: return "w+b";
    case kStreamReadText: return "r";
    case kStreamWriteText: return "w";
    case kStreamUpdateText: case kStreamUpdateText + 1: return "r+";
    case kStreamCreateUpdateText: return "w+";
    default: return "rb";
    }
}

static bool isReadMode(int mode) { return mode == kStreamReadBinary || mode == kStreamReadText; }

// A file to write from its start, made if missing, as fopen's "w" does, with
// two differences. A file that is already empty (the private file a save
// writes to, made just before) is not truncated: on ext4 a truncation has the
// file's blocks written out when it closes, which would cost every save a
// disk write at once. And the descriptor is not inherited by the tools the
// library runs meanwhile.
static FILE* openForWriting(const char* path, int mode) {
    // O_TRUNC is left out on purpose: the size is looked at first, and only a regular file that
    // holds something is cut to zero below.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    // The tests run left to right, so st is read only after fstat has filled it. fdopen with "w"
    // does not truncate, which leaves an empty file untouched.
    FILE* f = fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0)
                  ? nullptr
                  : ::fdopen(fd, mode == kStreamWriteText ? "w" : "wb");
    if (!f) {
        // The caller hears why the open failed, not what closing said.
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

// Returns null when the file cannot be opened or memory runs out. A source without a path still
// gives a stream, one with no file behind it.
FileStream* streamOpen(const StreamSource* source, int mode) {
    FileStream* s = static_cast<FileStream*>(std::calloc(1, sizeof(FileStream)));
    if (!s) return nullptr;
    if (!source || !source->path) {
        s->size = kNoFileSize;
    } else {
        const char* path = source->path;
        if (isReadMode(mode)) {
            // streamOpenInput allocates its own stream, so this one is given back first. Symbolic
            // links are followed here.
            std::free(s);
            return streamOpenInput(path, mode, false);
        }
        if (mode == kStreamCreateUpdate || mode == kStreamCreateUpdateText) {
            FILE* f = std::fopen(path, "w+b");
            if (!f) {
                std::free(s);
                return nullptr;
            }
            std::fseek(f, 0, SEEK_SET);
            std::fclose(f);
        }
        s->file = mode == kStreamWriteBinary || mode == kStreamWriteText ? openForWriting(path, mode)
                                                                         : std::fopen(path, modeString(mode));
        if (!s->file) {
            std::free(s);
            return nullptr;
        }
        // The stream owns this copy, which streamClose frees; streamStillNamed compares the open
        // file with what the name leads to later.
        s->path = strdup(path);
        if (!s->path) {
            std::fclose(s->file);
            std::free(s);
            return nullptr;
        }
    }
    // A read mode with a path has returned above, so the read table is set here only for a stream
    // without a file. Update modes get the write table, whose read slots stay null.
    if (isReadMode(mode))
        streamInitReadOps(&s->ops);
    else
        streamInitWriteOps(&s->ops);
    return s;
}

// Takes the st_mode of a stat call. Whatever is not a pipe, device or socket, a directory
// included, gives the last text.
const char* streamFileKind(unsigned mode) {
    return S_ISFIFO(mode)                   ? "a named pipe"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
           : S_ISSOCK(mode)                 ? "a socket"
                                            : "no file";
}

FileStream* streamOpenInput(const char* path, int mode, bool noFollow, const char** kind) {
    if (!path) return nullptr;
    // The file is checked and read through one descriptor: what was checked
    // is what is read, whatever happens to the name meanwhile.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
    // O_NONBLOCK matters for the open itself: without it, opening a named pipe that has no writer
    // would wait, before its kind could be checked. With noFollow, a symbolic link as the last
    // part of the path fails here.
    if (fd < 0) return nullptr;
    struct stat st;
    // An empty or unreadable file is not worth a reader's time; a device or
    // a pipe is no picture.
    const bool statted = fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        // errno tells the caller which case it was: 0 for an empty regular file, EISDIR for a
        // directory, EINVAL for a pipe, device or socket. Only the last sets *kind; otherwise the
        // caller's value stays as it was.
        const int e = !statted ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        if (e == EINVAL && kind) *kind = streamFileKind(unsigned(st.st_mode));
        ::close(fd);
        errno = e;
        return nullptr;
    }
    // Reads block as usual once the file is known to be a regular one.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FileStream* s = static_cast<FileStream*>(std::calloc(1, sizeof(FileStream)));
    char* copy = strdup(path);
    // fdopen is tried only once both allocations have succeeded. When file is null the descriptor
    // still belongs to this function and is closed below; after success the FILE owns it.
    FILE* file = s && copy ? ::fdopen(fd, mode == kStreamReadText ? "r" : "rb") : nullptr;
    if (!file) {
        ::close(fd);
        std::free(copy);
        std::free(s);
        return nullptr;
    }
    s->file = file;
    s->path = copy;
    s->size = st.st_size;
    // The low 32 bits of the size, read as signed: a file of 5 GiB (5368709120 bytes) gives
    // 1073741824, one of 3 GiB gives -1073741824. size holds the full value.
    s->size32 = int32_t(uint32_t(uint64_t(st.st_size)));
    streamInitReadOps(&s->ops);
    return s;
}

// True while the path still leads to the very file that is open, judged by device and inode. lstat
// does not follow links, so a symbolic link at that name gives false even if it points to the
// file.
bool streamStillNamed(const FileStream* s) {
    if (!s || !s->file || !s->path) return false;
    struct stat open, named;
    if (fstat(fileno(s->file), &open) != 0 || lstat(s->path, &named) != 0) return false;
    return S_ISREG(named.st_mode) && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

namespace {
// The system's reason of this thread's first failed write since it was last
// taken: what a writer's own clean-up does afterwards must not hide it.
thread_local int t_writeErrno = 0;

void noteWriteFailure() {
    // A cause already noted is kept. EIO stands in when errno is 0, since 0 in t_writeErrno means
    // that nothing failed.
    if (!t_writeErrno) t_writeErrno = errno ? errno : EIO;
}
}  // namespace

// Returns 0 when no write failed. Taking the value clears it, and it must be taken on the thread
// that did the writing.
int streamTakeWriteError() {
    const int e = t_writeErrno;
    t_writeErrno = 0;
    return e;
}

// Buffered bytes may reach the system only here, so a full disk can show up first in the flush. A
// borrowed FILE is flushed but left open for its owner.
void streamClose(FileStream* s) {
    if (!s) return;
    if (s->file) {
        if (std::fflush(s->file) != 0) noteWriteFailure();
        if (!s->borrowed && std::fclose(s->file) != 0) noteWriteFailure();
    }
    std::free(s->path);
    std::free(s);
}

// Like streamClose, but tells whether the data went out. ferror also catches a write that failed
// earlier, even if the last flush succeeds. The stream is freed in either case and must not be
// used afterwards.
bool streamFinish(FileStream* s) {
    if (!s) return false;
    const bool ok = !s->file || (std::fflush(s->file) == 0 && !std::ferror(s->file));
    if (!ok) noteWriteFailure();
    streamClose(s);
    return ok;
}

// ---- bytes

int streamGetc(FileStream* s) { return s->file ? std::fgetc(s->file) : -1; }

size_t streamRead(void* buffer, size_t size, size_t count, FileStream* s) {
    return s->file ? std::fread(buffer, size, count, s->file) : 0;
}

int streamSeek(FileStream* s, int32_t offset, int origin) {
    return s->file ? std::fseek(s->file, long(offset), origin) : -1;
}

int32_t streamTell(FileStream* s) { return s->file ? int32_t(std::ftell(s->file)) : -1; }

int streamEof(FileStream* s) { return s->file ? std::feof(s->file) : 1; }

int streamSkip(FileStream* s, int64_t count) {
    // A count of 0 succeeds even without a file, and leaves the end-of-file mark alone, which a
    // real seek would clear. A negative count moves back.
    if (count == 0) return 0;
    return s->file ? fseeko(s->file, off_t(count), SEEK_CUR) : -1;
}

// ---- values

uint16_t streamReadU16Le(FileStream* s) {
    // At the end of the data streamGetc gives -1, masked to 0xFFFF, so a read wholly past the end
    // yields 0xFFFF. With one byte 0x12 left the result is 0xFF12.
    const uint32_t b0 = uint32_t(streamGetc(s)) & 0xFFFF;
    const uint32_t b1 = uint32_t(streamGetc(s)) & 0xFFFF;
    return uint16_t(((b1 << 8) | b0) & 0xFFFF);
}

uint16_t streamReadU16Be(FileStream* s) {
    // With one byte 0x12 left, the 0xFFFF of the missing byte covers it and the result is 0xFFFF,
    // unlike the little-endian case.
    const uint32_t b0 = uint32_t(streamGetc(s)) & 0xFFFF;
    const uint32_t b1 = uint32_t(streamGetc(s)) & 0xFFFF;
    return uint16_t(((b0 << 8) | b1) & 0xFFFF);
}

// Builds the value from the most significant byte down. Bytes 01 02 03 04 give 0x01020304
// big-endian and 0x04030201 little-endian. Missing bytes count as zero, unlike in the 16-bit
// reads: 01 02 and then the end gives 0x01020000 or 0x00000201.
template <int N>
static uint64_t readOrdered(FileStream* s, bool bigEndian) {
    uint8_t b[N] = {};
    streamRead(b, 1, N, s);
    uint64_t v = 0;
    for (int i = 0; i < N; ++i) v |= uint64_t(b[bigEndian ? i : N - 1 - i]) << (8 * (N - 1 - i));
    return v;
}

uint32_t streamReadU32Le(FileStream* s) { return uint32_t(readOrdered<4>(s, false)); }
uint32_t streamReadU32Be(FileStream* s) { return uint32_t(readOrdered<4>(s, true)); }
uint64_t streamReadU64Le(FileStream* s) { return readOrdered<8>(s, false); }
uint64_t streamReadU64Be(FileStream* s) { return readOrdered<8>(s, true); }

// Returns 0, or 4 when the data end too soon, and then leaves *out untouched. The bits are put
// together as an integer and copied with memcpy, as reading them through a cast pointer would
// break the aliasing rules.
template <typename Float, typename Bits>
static int readFloat(FileStream* s, double* out, bool bigEndian) {
    uint8_t b[sizeof(Bits)];
    if (streamRead(b, 1, sizeof b, s) != sizeof b) return 4;
    Bits bits = 0;
    for (size_t i = 0; i < sizeof b; ++i) bits |= Bits(b[bigEndian ? i : sizeof b - 1 - i]) << (8 * (sizeof b - 1 - i));
    Float f;
    std::memcpy(&f, &bits, sizeof f);
    *out = double(f);
    return 0;
}

int streamReadF32Le(FileStream* s, double* out) { return readFloat<float, uint32_t>(s, out, false); }
int streamReadF32Be(FileStream* s, double* out) { return readFloat<float, uint32_t>(s, out, true); }
int streamReadF64Le(FileStream* s, double* out) { return readFloat<double, uint64_t>(s, out, false); }
int streamReadF64Be(FileStream* s, double* out) { return readFloat<double, uint64_t>(s, out, true); }

// Returns 1 on success, also for a count of 0 or less, which reads nothing. After a short read it
// returns 0, and the buffer may hold part of the samples, not yet swapped.
int streamReadU16Array(uint16_t* buffer, int32_t count, int littleEndian, FileStream* s) {
    if (count <= 0) return 1;
    if (streamRead(buffer, 2, size_t(count), s) != size_t(count)) return 0;
    // The host is little-endian: big-endian samples need swapping.
    if (!littleEndian)
        for (int32_t i = 0; i < count; ++i) buffer[i] = __builtin_bswap16(buffer[i]);
    return 1;
}

// scratch takes the raw samples and needs 2 * count bytes. After a short read nothing is
// converted.
int streamReadU16ArrayTo8(uint8_t* scratch, uint8_t* out, int32_t count, int littleEndian, FileStream* s) {
    if (count <= 0) return 1;
    if (streamRead(scratch, 2, size_t(count), s) != size_t(count)) return 0;
    samples16To8(scratch, out, count, !littleEndian);
    return 1;
}

// ---- text

char* streamReadLine(char* buffer, int size, FileStream* s) {
    // One place is kept for the closing zero. A line longer than that is handed out in pieces, the
    // rest staying unread for the next call.
    const int limit = size - 1;
    if (limit <= 0) {
        if (size > 0) buffer[0] = 0;
        return nullptr;
    }
    int stored = 0;
    bool endOfFile = false;
    while (stored < limit) {
        const int c = streamGetc(s);
        if (c < 0) {
            endOfFile = true;
            break;
        }
        // A carriage return ends the line and is dropped, while a line feed is stored with the
        // text: "P6" CR LF gives "P6", but "P6" LF gives "P6" and the line feed.
        if (c == 13) break;
        // The line feed of a CR LF pair left by the previous call.
        if (c == 10 && stored == 0) continue;
        buffer[stored++] = char(c);
        // The byte is stored before it is tested, so a tab, another control byte or one above 126
        // also ends the line, as its last character.
        if (c == 10 || c < 32 || c > 126) break;
    }
    buffer[stored] = 0;
    // Null does not mean an empty buffer: a last line without a line end, or a line of one
    // character before a carriage return, is still stored there.
    return (endOfFile || stored < 2) ? nullptr : buffer;
}

static bool isBlank(int c) { return c == 9 || c == 10 || c == 13 || c == 32; }

int streamReadDecimal(FileStream* s, int32_t* out) {
    int c;
    do c = streamGetc(s);
    while (isBlank(c));
    char text[64];
    int n = 0;
    bool endOfFile = c < 0;
    if (!endOfFile) {
        // The first byte that is not blank is taken untested, which lets a sign through: "-12" is
        // read as -12. A letter here makes the value 0.
        text[n++] = char(c);
        for (;;) {
            c = streamGetc(s);
            if (c < 0) {
                endOfFile = true;
                break;
            }
            if (n >= 63) break;  // the 64th byte is consumed
            if (c < '0' || c > '9') {
                // The byte that ended the number goes back, so the next read sees it. s->file
                // cannot be null here, because without a file streamGetc would have given -1.
                std::ungetc(c, s->file);
                break;
            }
            text[n++] = char(c);
        }
    }
    text[n] = 0;
    // atoi semantics without its overflow behaviour.
    errno = 0;
    // strtol stops at its own limits on overflow, and the next line narrows the result to 32 bits:
    // 3000000000 becomes 2147483647.
    const long v = std::strtol(text, nullptr, 10);
    *out = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
    // 0 says the end was met, not that there is no number: "42" as the last bytes of a file sets
    // *out to 42 and returns 0.
    return endOfFile ? 0 : 1;
}

// Reads one word after any blanks. Returns 1, or 0 when the end was met, with the characters read
// so far still in the buffer. A size below 2 has no room for text and reads nothing.
int streamReadToken(FileStream* s, char* buffer, int size, char delimiter) {
    if (size < 1) return 1;
    buffer[0] = 0;
    if (size < 2) return 1;
    int c;
    do c = streamGetc(s);
    while (isBlank(c));
    if (c < 0) return 0;
    int n = 0;
    // Stored without a test, so a delimiter in first place becomes part of the token.
    buffer[n++] = char(c);
    int result = 1;
    while (n < size - 1) {
        c = streamGetc(s);
        if (c < 0) {
            result = 0;
            break;
        }
        // The byte that ends the token is consumed, not put back as in streamReadDecimal. The cast
        // lets bytes above 127 match where char is signed. When the buffer fills up first, the
        // rest of the word stays unread.
        if (char(c) == delimiter || c < 32 || c > 126) break;
        buffer[n++] = char(c);
    }
    buffer[n] = 0;
    return result;
}

// ---- writing

int streamPutc(int byte, FileStream* s) {
    if (!s->file) return -1;
    const int r = std::fputc(byte, s->file);
    if (r == EOF) noteWriteFailure();
    return r;
}

size_t streamWrite(const void* data, size_t size, size_t count, FileStream* s) {
    if (!s->file) return 0;
    const size_t n = std::fwrite(data, size, count, s->file);
    // Noted at once, before another call can change errno. A full count only means that stdio took
    // the data; streamFinish tells whether they got out.
    if (n < count) noteWriteFailure();
    return n;
}

int streamWriteString(FileStream* s, const char* text) {
    return int(streamWrite(text, 1, std::strlen(text), s));
}

// Text beyond 511 bytes is cut off. The result is the number of bytes written, not the full length
// of the formatted text.
static int printTo(FileStream* s, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return streamWriteString(s, text);
}

int streamPrintf(FileStream* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = printTo(s, format, args);
    va_end(args);
    return n;
}

// The result is that of the last byte: 0x1234 writes 34 12 and returns 0x12, or -1 if that byte
// failed. A failure of the first byte is still noted by streamPutc.
int streamWriteU16Le(uint16_t value, FileStream* s) {
    streamPutc(value & 0xFF, s);
    return streamPutc(value >> 8, s);
}

int streamWriteU16Be(uint16_t value, FileStream* s) {
    streamPutc(value >> 8, s);
    return streamPutc(value & 0xFF, s);
}

// The low half goes first: 0x12345678 is written as 78 56 34 12.
int streamWriteU32Le(uint32_t value, FileStream* s) {
    streamWriteU16Le(uint16_t(value), s);
    return streamWriteU16Le(uint16_t(value >> 16), s);
}

int streamWriteU32Be(uint32_t value, FileStream* s) {
    streamWriteU16Be(uint16_t(value >> 16), s);
    return streamWriteU16Be(uint16_t(value), s);
}

// Narrows to single precision and takes the bytes out by shifts, so the host's order does not
// matter: 1.0 has the bits 0x3F800000 and gives 3F 80 00 00 big-endian, 00 00 80 3F little-endian.
static void floatBytes(double value, bool bigEndian, uint8_t b[4]) {
    const float f = float(value);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) b[bigEndian ? 3 - i : i] = uint8_t(bits >> (8 * i));
}

int streamWriteF32Le(FileStream* s, double value) {
    uint8_t b[4];
    floatBytes(value, false, b);
    return streamWrite(b, 1, 4, s) == 4 ? 0 : 4;
}

int streamWriteF32Be(FileStream* s, double value) {
    uint8_t b[4];
    floatBytes(value, true, b);
    return streamWrite(b, 1, 4, s) == 4 ? 0 : 4;
}

// Works on a bare FILE, so a failure shows only in the result, 4, and is not noted for
// streamTakeWriteError.
int fileWriteF32Le(FILE* file, double value) {
    uint8_t b[4];
    floatBytes(value, false, b);
    return std::fwrite(b, 1, 4, file) == 4 ? 0 : 4;
}

// The table's slot takes the plain variadic signature, without the format attribute.
static int opsPrintf(FileStream* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = printTo(s, format, args);
    va_end(args);
    return n;
}

// Clears the whole table, so it must run before the other slots are set. Slots of the other
// direction stay null.
static void initCommonOps(FileStreamOps* ops) {
    std::memset(ops, 0, sizeof *ops);
    ops->seek = streamSeek;
    ops->tell = streamTell;
}

void streamInitReadOps(FileStreamOps* ops) {
    initCommonOps(ops);
    ops->getc = streamGetc;
    ops->read = streamRead;
    ops->readLine = streamReadLine;
    ops->eof = streamEof;
    ops->readU16Le = streamReadU16Le;
    ops->readU16Be = streamReadU16Be;
    ops->readU32Le = streamReadU32Le;
    ops->readU32Be = streamReadU32Be;
    ops->readF32Be = streamReadF32Be;
    ops->readF32Le = streamReadF32Le;
    ops->readF64Be = streamReadF64Be;
    ops->readF64Le = streamReadF64Le;
}

void streamInitWriteOps(FileStreamOps* ops) {
    initCommonOps(ops);
    ops->putc = streamPutc;
    ops->write = streamWrite;
    ops->writeString = streamWriteString;
    ops->printf = opsPrintf;
    ops->writeU16Le = streamWriteU16Le;
    ops->writeU16Be = streamWriteU16Be;
    ops->writeU32Le = streamWriteU32Le;
    ops->writeU32Be = streamWriteU32Be;
    ops->writeF32Be = streamWriteF32Be;
    ops->writeF32Le = streamWriteF32Le;
}

// ---- files

static std::string tempFolder() {
    // An empty TMPDIR counts as unset. Trailing slashes are removed below, but a folder that is
    // just "/" is kept.
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir && *dir) ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Makes an empty file and leaves it in place for the caller to use and delete. out needs
// kTempNameSize bytes; on failure it holds an empty string and the result is 0.
uint32_t tempFileName(char* out) {
    out[0] = 0;
    std::string name = tempFolder() + "/t_XXXXXX";
    // Checked before mkstemp, so a name that does not fit leaves no file behind.
    if (name.size() >= size_t(kTempNameSize)) return 0;
    const int fd = mkstemp(&name[0]);
    if (fd < 0) return 0;
    close(fd);
    std::memcpy(out, name.c_str(), name.size() + 1);
    // The unique part as a number, never 0.
    uint32_t number = 2166136261u;
    // Only the last six characters, those mkstemp filled in, go into the number. 0 is kept for
    // failure, so a result of 0 becomes 1.
    for (size_t i = name.size() - 6; i < name.size(); ++i) number = (number ^ uint8_t(name[i])) * 16777619u;
    return number ? number : 1;
}

uint32_t tempFileNameAnsi(char* out, int outSize) {
    char name[kTempNameSize];
    const uint32_t number = tempFileName(name);
    if (!number) {
        if (outSize > 0) out[0] = 0;
        return 0;
    }
    if (!stringWideToAnsi(name, out, outSize)) {
        // The file exists by now, and without its name the caller could not remove it.
        fileDelete(name);
        return 0;
    }
    return number;
}

int fileDelete(const char* path) { return unlink(path) == 0 ? 0 : -1; }

int fileDeleteWide(const char* path) { return fileDelete(path); }

// Copies the bytes unchanged, whole or not at all. Returns the count with the closing zero: "abc"
// gives 4 and needs an outSize of at least 4; with less, out becomes empty and the result is 0.
int stringWideToAnsi(const char* wide, char* out, int outSize) {
    if (!wide || !out || outSize <= 0) return 0;
    const size_t n = std::strlen(wide) + 1;
    if (n > size_t(outSize)) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, wide, n);
    return int(n);
}
