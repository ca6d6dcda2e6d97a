/*
 * Turns PostScript, EPS and PDF pages into pixels by running the Ghostscript library in a process
 * of its own. psRead and pdfRead find the page size, choose a pixel size, build an argument list
 * and hand it to ghostscriptRun, which starts this same program again; a constructor there spots
 * the marker argument, runs the interpreter and sends its code back through a pipe. The page lands
 * in a scratch folder, where readRendered gives it to the TIFF or PNM reader. ghostscriptFindDll
 * must come before a run, since it supplies the library path. Shared state is the cached
 * availability, the time limit, the crash hook and the opened libraries.
 */
#include "lib/external/ghostscript.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/general/pnm.h"
#include "lib/formats/tiff/tiff_read.h"
#include "lib/platform/dynlib.h"
#include "lib/platform/subprocess.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"
#include "lib/formats/general/doc_write.h"
#include "lib/formats/general/pdf_write.h"

// Declared outside the unnamed namespace on purpose: inside it the name would mean a separate
// variable of this file and not the C library's environment, which startChild passes on.
extern char** environ;

namespace {

// ---- interpreter entry points

typedef int (*GsNewInstance)(void** instance, void* callerHandle);
typedef void (*GsDeleteInstance)(void* instance);
// The callbacks return the number of bytes handled; for the input one, 0 means end of input.
typedef int (*GsSetStdio)(void* instance, int (*in)(void*, char*, int), int (*out)(void*, const char*, int),
                          int (*err)(void*, const char*, int));
typedef int (*GsInitWithArgs)(void* instance, int argc, char** argv);
typedef int (*GsRunString)(void* instance, const char* text, int userErrors, int* exitCode);
typedef int (*GsExit)(void* instance);

// Members have no initial values: use them only after resolveInterpreter returned true, which
// means that all six were found.
struct GsApi {
    GsNewInstance newInstance;
    GsSetStdio setStdio;
    GsInitWithArgs initWithArgs;
    GsRunString runString;
    GsExit exit;
    GsDeleteInstance deleteInstance;
};

// Paired by index with the slots array in resolveInterpreter, so both lists must keep the same
// order and length.
const char* const kEntryNames[] = {"gsapi_new_instance", "gsapi_set_stdio", "gsapi_init_with_args",
                                   "gsapi_run_string",   "gsapi_exit",      "gsapi_delete_instance"};

// Searched in this order by ghostscriptFindDll; the first folder that holds the library wins.
const char* const kSystemFolders[] = {"/usr/lib/x86_64-linux-gnu/", "/usr/lib/aarch64-linux-gnu/", "/usr/lib64/",
                                      "/usr/lib/", "/usr/local/lib/"};
const char kSystemLibrary[] = "libgs.so.10";
// Appended directly to the plug-in directory, which therefore has to end with a slash.
const char kPluginLibrary[] = "gs/bin/libgs.so";
const char kPluginLibFolder[] = "gs/lib";

// -1 until the first question, then 0 or 1 for the rest of the process.
std::atomic<int> gAvailable{-1};
// Milliseconds for one run. ghostscriptRun reads it once when it sets its deadline, so a change
// does not touch a run under way.
std::atomic<int> gTimeLimitMs{60000};
std::atomic<GhostscriptCrashHook> gCrashHook{nullptr};

// Capture descriptor of the child; -1 when none.
int gCaptureFd = -1;

// The interpreter runs in a fresh process: this program again, started by
// ghostscriptRun with kChildMarker as its first argument and run by
// runChildProcess before the program's own code. A copy of a process whose
// other threads held locks (the time zone's, the allocator's) would wait on
// them forever. The child's standard output and error are the capture (or
// nothing), and it answers on descriptor kAnswerFd.
const char kChildMarker[] = "--quarnelix-ghostscript-child";
// The first number after the three standard streams. startChild puts the pipe there and
// runInterpreterProcess writes there, so both sides depend on this value.
constexpr int kAnswerFd = 3;

// Reports end of input at once, so an interpreter that asks for input cannot wait for it.
int stdinNone(void*, char*, int) { return 0; }

// One write may take only part of the text, hence the loop. The first failed write ends it and the
// rest is dropped without telling the caller.
void writeAll(int fd, const char* text, int length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, size_t(length));
        if (n <= 0) return;
        text += n;
        length -= int(n);
    }
}

// The interpreter's text goes to the capture file when one is asked for and
// is dropped otherwise: it never reaches the program's own output.
int outputToCapture(void*, const char* text, int length) {
    // The full length is returned even when the text was dropped; a smaller number would look like
    // a failed write to the interpreter.
    if (gCaptureFd >= 0) writeAll(gCaptureFd, text, length);
    return length;
}

// All or nothing: a text that does not fit with its closing zero leaves an empty string, never a
// shortened path that could name another file. With size 4, "abc" fits and "abcd" gives "". The
// size must be at least 1.
bool copyText(char* out, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    if (n + 1 > size) {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, text, n + 1);
    return true;
}

// stat follows symbolic links, so a library name that links to the real file counts; folders and
// devices do not.
bool fileExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Child side of a run: never returns.
[[noreturn]] void runChild(const GsApi& api, const char* const* argv, int argc, int resultFd, const char* scratch) {
    // The interpreter may write to its temporary folder even when safe: make
    // that our private one, which goes away after the run.
    setenv("TMPDIR", scratch, 1);
    // Ghostscript looks at TEMP when TMPDIR is not set; both are set so that neither leads out of
    // the scratch folder.
    setenv("TEMP", scratch, 1);
    // Leaving with status 0 and no answer is not taken for a crash: ghostscriptRun then keeps its
    // starting code of 1.
    if (chdir(scratch) != 0) _exit(0);
    std::vector<char*> args;
    // The interpreter treats the first word as the program name and skips it; without it the first
    // real option would be lost.
    args.push_back(const_cast<char*>("gs"));
    for (int i = 0; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
    // The closing null is not an argument, which is why the count passed below is the size less
    // one.
    args.push_back(nullptr);
    void* instance = nullptr;
    int code = api.newInstance(&instance, nullptr);
    if (code >= 0) {
        api.setStdio(instance, stdinNone, outputToCapture, outputToCapture);
        code = api.initWithArgs(instance, int(args.size()) - 1, args.data());
        // Only a plain 0 goes on to the start procedure. Any other code is already the result and
        // is sent back as it is.
        if (code == 0) {
            int exitCode = 0;
            code = api.runString(instance, "systemdict /start get exec\n", 0, &exitCode);
        }
        // The library wants exit before its instance is deleted, also after a failed
        // initialisation.
        api.exit(instance);
        api.deleteInstance(instance);
    }
    // Raw bytes of an int are enough, because the same program stands at both ends of the pipe.
    writeAll(resultFd, reinterpret_cast<const char*>(&code), int(sizeof code));
    // _exit skips the exit handlers and static destructors of a program whose main never ran.
    _exit(0);
}

// ---- argument vector

struct ArgList {
    // Holds copies, so callers may pass temporaries. Adding a word may move the strings, so
    // pointers from view() hold only until the next add.
    std::vector<std::string> owned;
    void add(const std::string& s) { owned.push_back(s); }
    template <typename... T>
    void addf(const char* format, T... values) {
        // Text beyond 1099 characters is cut. That is ample for the numeric options made here,
        // such as "-g1275x1650"; paths go through add, which has no limit.
        char buffer[1100];
        std::snprintf(buffer, sizeof buffer, format, values...);
        owned.emplace_back(buffer);
    }
    // Borrowed pointers without a closing null: the ArgList must outlive them and the count has to
    // be passed along.
    std::vector<const char*> view() const {
        std::vector<const char*> v;
        for (const std::string& s : owned) v.push_back(s.c_str());
        return v;
    }
};

// ghostscriptConfigArgs hands over allocated words; each is copied into the list and then freed
// here.
void addConfigWords(ArgList* args, int forPdf) {
    char* words[256];
    int count = 0;
    ghostscriptConfigArgs(words, &count, 256, forPdf);
    for (int i = 0; i < count; ++i) {
        args->add(words[i]);
        std::free(words[i]);
    }
}

int runArgs(const GhostscriptLocation& where, const ArgList& args, const char* capture) {
    const std::vector<const char*> v = args.view();
    return ghostscriptRun(where.dllPath, v.data(), int(v.size()), capture);
}

// Lines of a text file, cut at CR or LF and at 1023 characters.
template <typename F>
bool forEachLine(const std::string& path, F visit) {
    // A CR LF pair ends two lines, so "a\r\nb" visits "a", "" and "b"; visitors must accept empty
    // text. False means only that the file could not be opened.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\r' || c == '\n') {
            visit(line);
            line.clear();
        } else if (line.size() < 1023) {
            // Past 1023 characters the rest is dropped up to the line end, so an endless line
            // cannot fill memory and its tail is not taken for a new line.
            line.push_back(char(c));
        }
    }
    // The last line may lack its line end; an empty rest is not visited.
    if (!line.empty()) visit(line);
    std::fclose(f);
    return true;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Values from DSC comments are outside input: sizes and counts stay in range.
constexpr double kMaxPoints = 200000.0;
constexpr int kMaxPages = 1000000;
// 75,000,000 pixels: at four bytes each, as in CMYK, they fill the 300000000 bytes that the
// readers pass as -dMaxBitmap.
constexpr int64_t kMaxRenderPixels = 300000000 / 4;
constexpr int kMaxRenderSide = 65535;

// sscanf accepts "nan" and "inf" as numbers, so finiteness is tested as well as the range.
// Negative values down to -200000 pass, since box corners may be negative.
bool sane(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxPoints; }

// The product is taken in 64 bits: two sides of 65535 give about 4.29 billion, too much for an
// int. 8000 x 9000 is 72 million and passes; 9000 x 9000 is 81 million and does not.
bool renderSizeOk(int64_t w, int64_t h) {
    return w >= 1 && h >= 1 && w <= kMaxRenderSide && h <= kMaxRenderSide && w * h <= kMaxRenderPixels;
}

// Pixels of a side, as pdftoppm counts them: every pixel the page touches, so
// the last row and column are never cut. The small tolerance keeps an exact
// product (612 points at 150 dpi) from rounding up by floating-point noise.
int pixelsFor(double points, double dpi) { return int(std::ceil(std::fabs(points) * dpi / 72.0 - 1e-7)); }

// A path as a PostScript string literal.
std::string postScriptString(const std::string& text) {
    // Brackets and backslashes get a backslash, so /tmp/a(1).pdf becomes (/tmp/a\(1\).pdf).
    // Unescaped, a bracket in a file name could end the literal early and the rest would run as
    // program text.
    std::string out = "(";
    for (const char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + ")";
}

// The child works in its scratch folder, where a relative path would no longer lead to the
// document. The result also starts with a slash, so a file name that begins with "-" is not read
// as an option. Empty when the path cannot be resolved.
std::string absolutePath(const char* path) {
    char* real = realpath(path, nullptr);
    if (!real) return std::string();
    std::string out(real);
    std::free(real);
    return out;
}

// A PDF that rendered nothing and lacks the %%EOF line that ends every
// complete one was cut.
bool documentCut(FileStream* stream, const ReadContext* ctx, ImageResult r) {
    // A missing end matters only when no image came out and none was begun; a document that
    // rendered keeps its result.
    if (r != kImageNotRecognised || ctx->begun || stream->size <= 0) return false;
    char tail[1025] = {};
    // Only the last 1024 bytes are searched: a file of 5000 bytes is read from 3976, a shorter one
    // from its start.
    const int64_t from = stream->size > 1024 ? stream->size - 1024 : 0;
    // streamSeek takes a 32-bit offset; a larger file, or a failed seek, is not called cut.
    if (from > INT32_MAX || streamSeek(stream, int32_t(from), SEEK_SET) != 0) return false;
    const size_t got = streamRead(tail, 1, 1024, stream);
    // The bound keeps the five-byte comparison within the bytes that were read.
    for (size_t i = 0; i + 5 <= got; ++i)
        if (std::memcmp(tail + i, "%%EOF", 5) == 0) return false;
    return true;
}

// Reads the interpreter's output file as an image into ctx. skip and resolution serve the PNM
// branch only.
ImageResult readRendered(const std::string& path, ReadContext* ctx, bool tiff, int skip, int16_t resolution,
                         const char* description) {
    StreamSource source;
    streamSourceInit(&source, path.c_str());
    FileStream* out = streamOpen(&source, kStreamReadBinary);
    if (!out) {
        // The interpreter's own words went to standard error; the page's reason is this.
        readerSetMessage(ctx, "GS : the document rendered no page");
        return kImageNotRecognised;
    }
    // While the rendered file is read, sourceBytes holds that file's size; the document's own
    // value is put back before returning.
    const int64_t saved = ctx->sourceBytes;
    ctx->sourceBytes = out->size;
    ImageResult r;
    if (tiff) {
        r = tiffReadImage(out, ctx, description);
    } else {
        // The PNM file holds the rendered pages one after another, so the pages before the wanted
        // one are stepped over.
        pnmSkipImages(out, skip);
        r = pnmReadImage(out, ctx, description, resolution);
    }
    ctx->sourceBytes = saved;
    streamClose(out);
    return r;
}

// A run that the time limit stopped, or whose interpreter crashed.
void reportRunFailure(ReadContext* ctx, int code) {
    // ghostscriptRun has already logged a crash, so only the reader's message is set here. It does
    // not log a time-out, hence the two calls below.
    if (code == kGhostscriptCrashed) {
        readerSetMessage(ctx, "GS : the interpreter crashed !");
        return;
    }
    libraryMessage("GS : time limit reached, rendering stopped");
    readerSetMessage(ctx, "GS : time limit reached !");
}

// Growing byte buffer for metadata collected while scanning.
struct Bytes {
    // open is true between the begin and end comments of a block; only then are hex lines added to
    // data.
    std::vector<uint8_t> data;
    bool open = false;
};

// -1 marks anything that is not a hex digit, including the end of file and negative char values.
int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Starts at index 2 to pass the "% " that leads each comment line: "% 3842" gives the bytes 0x38
// and 0x42. The limit is tested before each byte, so out does not grow past it.
void appendHex(std::vector<uint8_t>* out, const std::string& line, size_t limit) {
    for (size_t i = 2; i + 1 < line.size() && out->size() < limit; ++i) {
        const int hi = hexValue(line[i]), lo = hexValue(line[i + 1]);
        // A pair that is not all hex moves on by one character, so blanks between pairs do no
        // harm.
        if (hi < 0 || lo < 0) continue;
        out->push_back(uint8_t(hi * 16 + lo));
        // Steps over the second digit; the loop's own step then reaches the next pair.
        ++i;
    }
}

// The 13 characters and closing zero that introduce Photoshop resources in a JPEG APP13 segment.
// Both EPS sources of IPTC data put it in front, so their blocks have the same form.
const uint8_t kPhotoshopPrefix[14] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
// 64 MiB, 67108864 bytes, which keeps the int32_t casts of metadata sizes in range.
constexpr size_t kMetadataCap = 64u << 20;

// The interpreter's library at path, opened once and kept for the process;
// null when it does not load (asked again next time). The interpreter runs in
// a process of its own; closing the library again in this one after every
// page only repeats the loading, and leaves each running thread's record of
// its thread-local storage behind, which the sanitizer run's leak checker
// reads at the end and falls over.
void* interpreterLibrary(const char* path) {
    static std::mutex mutex;
    static std::map<std::string, void*> opened;
    // Held while loading too, so two threads that ask for the same path load it once.
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = opened.find(path);
    if (found != opened.end()) return found->second;
    void* handle = dynlibOpen(path);
    // A failure is not stored, so a library that appears later can still be found.
    if (handle) opened.emplace(path, handle);
    return handle;
}

// The interpreter's entry points in the library at dllPath; false when the
// library does not load or lacks one.
bool resolveInterpreter(const char* dllPath, GsApi* api) {
    void* lib = dllPath ? interpreterLibrary(dllPath) : nullptr;
    if (!lib) return false;
    // Same order as kEntryNames; a swapped pair would call one function with another's arguments.
    void** slots[] = {reinterpret_cast<void**>(&api->newInstance), reinterpret_cast<void**>(&api->setStdio),
                      reinterpret_cast<void**>(&api->initWithArgs), reinterpret_cast<void**>(&api->runString),
                      reinterpret_cast<void**>(&api->exit), reinterpret_cast<void**>(&api->deleteInstance)};
    for (size_t i = 0; i < 6; ++i) {
        *slots[i] = dynlibSymbol(lib, kEntryNames[i]);
        // Stops at the first missing name and leaves the later members unset.
        if (!*slots[i]) return false;
    }
    return true;
}

// Starts this program again as the interpreter's process (see kChildMarker):
// its standard input on nothing, output and error on the capture file or
// nothing, the answer pipe on kAnswerFd, working in scratch, with the signal
// dispositions and mask a new program gets. -1 when it could not start.
pid_t startChild(const char* dllPath, const char* const* argv, int argc, const char* captureFile,
                 const std::string& scratch, int answerFd) {
    // The layout runInterpreterProcess expects: 1 the marker, 2 the library, 3 the scratch folder,
    // 4 whether there is a capture, from 5 on the interpreter's own arguments. Change both places
    // together.
    std::vector<std::string> words = {"brimsel-ghostscript", kChildMarker, dllPath, scratch, captureFile ? "1" : "0"};
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
    std::vector<char*> childArgv;
    // The pointers are taken only once words is complete, because adding a string may move the
    // earlier ones.
    for (std::string& w : words) childArgv.push_back(&w[0]);
    childArgv.push_back(nullptr);

    // A descriptor already numbered kAnswerFd would keep its close-on-exec flag through dup2.
    int answer = answerFd;
    // Asks for the lowest free number from 4 up, so the later dup2 has a different source and
    // really makes a copy without the close-on-exec flag.
    if (answer == kAnswerFd) answer = fcntl(answerFd, F_DUPFD_CLOEXEC, kAnswerFd + 1);
    if (answer < 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // These actions run in the child in the order they are added. The capture file is opened
    // before the change of folder, so its path is taken from the caller's working folder.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureFile)
        posix_spawn_file_actions_addopen(&actions, 1, captureFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error joins standard output, so both end up in the capture or in nothing.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The copy on kAnswerFd survives the start of the new program, while the original closes
    // itself. The child's end then closes the pipe, which the parent waits for.
    posix_spawn_file_actions_adddup2(&actions, answer, kAnswerFd);
    posix_spawn_file_actions_addchdir_np(&actions, scratch.c_str());
    sigset_t none, all;
    // Blocked and ignored signals pass through exec. Without this reset the interpreter would
    // start with whatever the calling thread had set.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // /proc/self/exe names the running program's own file, however it was started or found. An
    // error comes back as the return value, not in errno.
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, childArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // A duplicate left open in the parent would keep the pipe's writing end alive, and the end of
    // the child would go unnoticed until the time limit.
    if (answer != answerFd) close(answer);
    return rc == 0 ? pid : -1;
}

// The interpreter's process, when this program was started as one: it runs
// before anything else of the program and never reaches main.
__attribute__((constructor)) void runInterpreterProcess(int argc, char** argv, char**) {
    // glibc passes argc and argv to constructors, which lets this run ahead of main. An ordinary
    // start fails the test and continues as usual. Five words are needed because argv[4] is read
    // below.
    if (argc < 5 || !argv[1] || std::strcmp(argv[1], kChildMarker) != 0) return;
    GsApi api;
    // Works this early in the start-up because interpreterLibrary keeps its mutex and map as local
    // statics, built on first use.
    if (!resolveInterpreter(argv[2], &api)) {
        // Sent as a proper answer, so the parent sees code 1 and not a crash.
        const int missing = 1;
        writeAll(kAnswerFd, reinterpret_cast<const char*>(&missing), int(sizeof missing));
        _exit(0);
    }
    // Standard output is the capture, when there is one.
    gCaptureFd = argv[4][0] == '1' ? 1 : -1;
    // argv + 5 skips the program name and the four words that startChild put before the
    // interpreter's arguments.
    runChild(api, argv + 5, argc - 5, kAnswerFd, argv[3]);
}

}  // namespace

// ---- locating and running the interpreter

int ghostscriptFindDll(GhostscriptLocation* where) {
    where->dllPath[0] = where->libPath[0] = 0;
    // A system copy is only the fallback: a plug-in library that loads replaces it and returns 1,
    // and otherwise an absolute path from the environment replaces it. dllPath stays empty when
    // nothing is found.
    for (const char* folder : kSystemFolders) {
        const std::string candidate = std::string(folder) + kSystemLibrary;
        if (fileExists(candidate.c_str())) {
            copyText(where->dllPath, sizeof where->dllPath, candidate.c_str());
            break;
        }
    }
    char plugins[kGhostscriptPathSize];
    if (dynlibPluginDirectory(plugins, sizeof plugins)) {
        const std::string dll = std::string(plugins) + kPluginLibrary;
        // The plug-in is taken only when it really loads, whereas the system copy is accepted by
        // its presence on disk.
        if (interpreterLibrary(dll.c_str())) {
            copyText(where->dllPath, sizeof where->dllPath, dll.c_str());
            // The 1 returned below tells callers that this folder belongs with the library and may
            // be passed with -I.
            copyText(where->libPath, sizeof where->libPath, (std::string(plugins) + kPluginLibFolder).c_str());
            return 1;
        }
    }
    // Only absolute paths are taken from the environment.
    const char* dll = std::getenv("TARVEL_GS_DLL");
    if (dll && dll[0] == '/') {
        copyText(where->dllPath, sizeof where->dllPath, dll);
        const char* lib = std::getenv("TARVEL_GS_LIB");
        if (lib && lib[0] == '/') copyText(where->libPath, sizeof where->libPath, lib);
    }
    return 0;
}

// The first result is kept for the process, so a library installed later or a changed environment
// is not noticed. Threads that ask first at the same moment may each look for themselves.
int ghostscriptIsAvailable() {
    int known = gAvailable.load();
    if (known >= 0) return known;
    GhostscriptLocation where;
    ghostscriptFindDll(&where);
    known = where.dllPath[0] && interpreterLibrary(where.dllPath) ? 1 : 0;
    gAvailable.store(known);
    return known;
}

// Zero or a negative value restores the default of one minute.
void ghostscriptSetTimeLimit(int milliseconds) { gTimeLimitMs.store(milliseconds > 0 ? milliseconds : 60000); }

void ghostscriptSetCrashHook(GhostscriptCrashHook hook) { gCrashHook.store(hook); }

// Returns the interpreter's own code when it answered, kGhostscriptTimedOut or kGhostscriptCrashed
// when it was stopped or died, and 1 when it could not be started or ended quietly without an
// answer. Each argument must be a valid string. Blocks until the child is gone.
int ghostscriptRun(const char* dllPath, const char* const* argv, int argc, const char* captureFile) {
    libraryTrace("GS: (%s)", dllPath ? dllPath : "");
    // Looked at here too, so that a library without the interpreter starts no process.
    GsApi api;
    if (!resolveInterpreter(dllPath, &api)) return 1;
    size_t total = 0;
    for (int i = 0; i < argc; ++i) {
        libraryTrace("ARG %d %s ", i, argv[i]);
        total += std::strlen(argv[i]);
    }
    libraryTrace("==> %zu ", total);

    // Lives until this function returns, by which time the child has been waited for and no longer
    // works in the folder.
    ScratchFolder scratch;
    if (!scratch.ok()) return 1;
    int pipeFds[2];
    // Close-on-exec from the start: a process that another thread launches at this moment would
    // otherwise keep the writing end open, and the end of the pipe would not show.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
    const pid_t pid = startChild(dllPath, argv, argc, captureFile, scratch.path(), pipeFds[1]);
    // The parent's own writing end has to go, or read could never report the end of the pipe.
    close(pipeFds[1]);
    int code = 1;
    if (pid > 0) {
        // The child answers with its code and closes the pipe when it ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gTimeLimitMs.load());
        bool answered = false, timedOut = false;
        size_t got = 0;
        int value = 0;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // The steady clock makes the limit independent of changes to the system time.
            if (left <= 0) {
                timedOut = true;
                break;
            }
            pollfd p = {pipeFds[0], POLLIN, 0};
            // Waits at most a second at a time, then works out the remaining time again.
            const int n = poll(&p, 1, int(left > 1000 ? 1000 : left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) continue;
            // Continues after the bytes already received, in case the answer comes in pieces.
            const ssize_t r = read(pipeFds[0], reinterpret_cast<char*>(&value) + got, sizeof value - got);
            // Zero is the closed pipe, the normal way out of the loop.
            if (r <= 0) break;
            got += size_t(r);
            // The loop goes on after the answer until the pipe closes, so a child that answers but
            // does not end still meets the deadline. With all four bytes in, the next read asks
            // for none, returns 0 and leaves the loop.
            if (got == sizeof value) answered = true;
        }
        // Has to come before waitpid, which would otherwise wait for a child that may never end.
        if (timedOut) kill(pid, SIGKILL);
        int status = 0;
        // Collects the child so that it does not remain as a zombie; a signal that interrupts the
        // wait only repeats it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child that ends without its answer crashed, whatever the
        // interpreter printed: its streams went to the capture or nowhere.
        const bool died = !timedOut && !answered && (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status)));
        // The time-out is tested first: it wins even over an answer already received, and the kill
        // above is not reported as a crash.
        if (timedOut) {
            code = kGhostscriptTimedOut;
        } else if (died) {
            const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            libraryMessage("GS : the interpreter crashed (%s %d)", signal ? "signal" : "exit status",
                           signal ? signal : WEXITSTATUS(status));
            code = kGhostscriptCrashed;
            // The hook gets the signal number, or 0 when the child ended with a non-zero exit
            // status.
            if (GhostscriptCrashHook hook = gCrashHook.load()) hook(signal);
        } else if (answered) {
            code = value;
        }
        if (answered && code != 0) libraryTrace("ERROR: %d ", code);
    }
    close(pipeFds[0]);
    return code;
}

// Appends words to argv from *argc on, so the caller sets *argc beforehand and later frees each
// word. Without a gs.config in the program folder nothing is added.
void ghostscriptConfigArgs(char** argv, int* argc, int maxArgs, int forPdf) {
    char folder[kGhostscriptPathSize];
    if (!dynlibProgramDirectory(folder, sizeof folder)) return;
    FILE* f = std::fopen((std::string(folder) + "gs.config").c_str(), "r");
    if (!f) return;
    char line[258];
    const char* key = forPdf ? "PDF:" : "PS:";
    while (std::fgets(line, sizeof line, f)) {
        // Only lines with the wanted key at their very start count: "PS: -dA -dB" adds two words
        // for PostScript and none for PDF.
        if (!startsWith(line, key)) continue;
        char* save = nullptr;
        for (char* w = strtok_r(line + std::strlen(key), " \t\r\n", &save); w; w = strtok_r(nullptr, " \t\r\n", &save)) {
            if (*argc >= maxArgs) break;
            argv[(*argc)++] = strdup(w);
        }
    }
    std::fclose(f);
}

// Chooses how ghostscriptPdfPageInfo asks for page data. A release in the path settles it without
// loading anything; otherwise the library's revision number decides, and when that is not
// available the outline mode stays.
int ghostscriptPdfInfoMode(const char* dllPath) {
    if (!dllPath) return kGhostscriptInfoDsc;
    for (const char* release : {"gs10.00", "gs10.01", "gs10.02", "gs10.03", "gs10.04", "gs10.05"})
        if (std::strstr(dllPath, release)) return kGhostscriptInfoListing;
    // Debian names the library by its soname only: ask it for its release.
    struct Revision {
        // Matches the structure that gsapi_revision fills, member by member; the size passed with
        // it lets the library reject another layout.
        const char* product;
        const char* copyright;
        long revision;
        long revisionDate;
    };
    typedef int (*GsRevision)(Revision*, int);
    int mode = kGhostscriptInfoDsc;
    if (void* lib = interpreterLibrary(dllPath)) {
        if (auto revision = reinterpret_cast<GsRevision>(dynlibSymbol(lib, "gsapi_revision"))) {
            Revision r = {};
            // Ghostscript writes release 10.05.1 as 10051, so the range covers 10.00 up to 10.05,
            // like the names above.
            if (revision(&r, int(sizeof r)) == 0 && r.revision >= 10000 && r.revision < 10060)
                mode = kGhostscriptInfoListing;
        }
    }
    return mode;
}

// Sizes and page count are changed only by lines that hold usable values, so the caller's own
// serve as defaults. The result tells only whether the file could be opened.
bool ghostscriptReadDscOutline(const char* path, int target, int* width, int* height, int* pages) {
    // Starts as page 1, so the media lines of the header, before any %%Page, are used too.
    int current = 1;
    auto media = [&](const char* line, const char* heightFirst, const char* widthFirst) {
        double a = 0, b = 0;
        // The size comes in either order: "y792x612" and "x612y792" both give width 612 and height
        // 792.
        if (std::sscanf(line, heightFirst, &a, &b) == 2 && sane(a) && sane(b)) {
            *height = int(a);
            *width = int(b);
        } else if (std::sscanf(line, widthFirst, &a, &b) == 2 && sane(a) && sane(b)) {
            *width = int(a);
            *height = int(b);
        }
    };
    return forEachLine(path, [&](const std::string& s) {
        const char* line = s.c_str();
        if (startsWith(line, "%%Page:")) {
            int n = 0;
            // Tries "%%Page: 3 3", "(3) 3", "() 3" and "(3)" in turn, each giving 3; any other
            // label counts as page 1.
            if (std::sscanf(line, "%%%%Page: %d", &n) != 1 && std::sscanf(line, "%%%%Page: (%*d) %d", &n) != 1 &&
                std::sscanf(line, "%%%%Page: () %d", &n) != 1 && std::sscanf(line, "%%%%Page: (%d)", &n) != 1)
                n = 1;
            current = n;
        } else if (startsWith(line, "%%Pages:")) {
            int n = 0;
            if (std::sscanf(line, "%%%%Pages: %d", &n) == 1 && n >= 1 && n <= kMaxPages) *pages = n;
        } else if (current == 1 || current == target) {
            // Media lines of page 1 count as well as the target's, so a target page without its
            // own keeps the first page's size.
            if (startsWith(line, "%%PageMedia:")) {
                media(line, "%%%%PageMedia: y%lfx%lf", "%%%%PageMedia: x%lfy%lf");
            } else if (startsWith(line, "%%DocumentMedia:")) {
                media(line, "%%%%DocumentMedia: y%lfx%lf", "%%%%DocumentMedia: x%lfy%lf");
            } else if (current == target && startsWith(line, "%%PageOrientation:") &&
                       (std::strstr(line, "Seascape") || std::strstr(line, "Landscape"))) {
                // Swaps the size known at this line, so it relies on the media line having come
                // before.
                std::swap(*width, *height);
            }
        }
    });
}

int ghostscriptPdfPageInfo(const char* pdfPath, double* width, double* height, int* pages, int page,
                           const GhostscriptLocation& where, int addInclude, const char* workFolder, int mode,
                           PdfPageGeometry* geometry) {
    // Callers count pages from 0, the interpreter from 1.
    const int target = page + 1;
    *pages = 1;
    ArgList args;
    bool ok;
    if (mode == kGhostscriptInfoListing) {
        // The page count and one page's box, asked for directly: the
        // interpreter's full listing walks every page and grows with the
        // square of a page tree that names one page many times.
        const std::string capture = std::string(workFolder) + "/info.txt";
        for (const char* a : {"-dNODISPLAY", "-dQUIET", "-dSAFER", "-dBATCH"}) args.add(a);
        // In safe mode the interpreter may open only files it is given leave for; this names the
        // document.
        args.add(std::string("--permit-file-read=") + pdfPath);
        args.add("-c");
        // Prints lines such as "PAGES 3", "BOX 0 0 612 792" and "ROTATE 90", which the code below
        // parses. The first ifelse keeps a target within the count and otherwise takes page 1: of
        // 3 pages, target 2 stays 2 and target 5 becomes 1. pget also finds values that a page
        // inherits from its parents.
        args.add(postScriptString(pdfPath) + " (r) file runpdfbegin pdfpagecount dup (PAGES ) print = " +
                 std::to_string(target) + " 1 index 1 index ge { exch pop } { pop pop 1 } ifelse " +
                 "pdfgetpage dup null ne { dup /MediaBox pget { (BOX) print { ( ) print =only } forall (\n) print } if" +
                 " dup /CropBox pget { (CROP) print { ( ) print =only } forall (\n) print } if" +
                 " /Rotate pget { (ROTATE ) print = } if } { pop } ifelse runpdfend quit");
        // The code is not looked at: what reached the capture decides, and missing lines leave the
        // caller's defaults.
        runArgs(where, args, capture.c_str());
        double media[4] = {0, 0, 0, 0}, crop[4] = {0, 0, 0, 0}, turn = 0;
        bool haveMedia = false, haveCrop = false;
        auto box = [](const char* line, const char* format, double* b) {
            // Corners may come in either order, which fabs evens out later, but a box without
            // width or height is refused.
            return std::sscanf(line, format, &b[0], &b[1], &b[2], &b[3]) == 4 && sane(b[0]) && sane(b[1]) &&
                   sane(b[2]) && sane(b[3]) && b[2] != b[0] && b[3] != b[1];
        };
        ok = forEachLine(capture, [&](const std::string& s) {
            const char* line = s.c_str();
            int n = 0;
            if (std::sscanf(line, "PAGES %d", &n) == 1 && n >= 1 && n <= kMaxPages) {
                *pages = n;
            } else if (box(line, "BOX %lf %lf %lf %lf", media)) {
                haveMedia = true;
                *width = std::fabs(media[2] - media[0]);
                *height = std::fabs(media[3] - media[1]);
            } else if (box(line, "CROP %lf %lf %lf %lf", crop)) {
                haveCrop = true;
            } else if (std::sscanf(line, "ROTATE %lf", &turn) == 1 && !sane(turn)) {
                // An absurd angle is dropped here, because lround below needs a value within the
                // range of a long.
                turn = 0;
            }
        });
        unlink(capture.c_str());
        if (geometry) {
            *geometry = PdfPageGeometry();
            // The interpreter renders the CropBox within the MediaBox.
            if (haveMedia && haveCrop) {
                // The overlap of both boxes, each with its corners put in order. Media 0 0 612 792
                // with crop 50 50 700 500 gives 50 to 612 across and 50 to 500 up, so 562 x 450.
                const double x0 = std::max(std::min(media[0], media[2]), std::min(crop[0], crop[2]));
                const double x1 = std::min(std::max(media[0], media[2]), std::max(crop[0], crop[2]));
                const double y0 = std::max(std::min(media[1], media[3]), std::min(crop[1], crop[3]));
                const double y1 = std::min(std::max(media[1], media[3]), std::max(crop[1], crop[3]));
                // Boxes that do not overlap leave the geometry without a crop size, and the page
                // is not cropped.
                if (x1 > x0 && y1 > y0) {
                    geometry->cropWidth = x1 - x0;
                    geometry->cropHeight = y1 - y0;
                }
            }
            // Turns are whole quarters; others do not turn the page.
            const long quarter = std::lround(turn);
            // Brings the turn into 0 to 270: -90 becomes 270 and 450 becomes 90, while 45 is left
            // out.
            if (quarter % 90 == 0) geometry->rotate = int(((quarter % 360) + 360) % 360);
        }
    } else {
        // The outline procedure opens the PDF and writes the outline itself:
        // the safe mode stays on and allows exactly those two files.
        const std::string outline = std::string(workFolder) + "/outline.dsc";
        for (const char* a : {"-dNODISPLAY", "-dQUIET", "-dSAFER"}) args.add(a);
        args.add(std::string("--permit-file-read=") + pdfPath);
        args.add("--permit-file-write=" + outline);
        // pdf2dsc.ps takes its input and output files from these two names, PDFname and DSCname.
        args.add(std::string("-sPDFname=") + pdfPath);
        args.add("-sDSCname=" + outline);
        if (addInclude && where.libPath[0]) args.add(std::string("-I") + where.libPath);
        for (const char* a : {"pdf2dsc.ps", "-c", "quit", "-c", "quit"}) args.add(a);
        runArgs(where, args, nullptr);
        // The caller's size goes in as the default, for an outline that names no media.
        int w = int(*width), h = int(*height);
        ok = ghostscriptReadDscOutline(outline.c_str(), target, &w, &h, pages);
        *width = w;
        *height = h;
        unlink(outline.c_str());
    }
    return ok ? 0 : 2;
}

// Leaves the stream at the header of image number count, so that pnmReadImage can start there.
// Stops early where the data ends or does not look like a PNM header.
void pnmSkipImages(FileStream* stream, int count) {
    char kind = '6';
    for (int i = 0; i < count; ++i) {
        const int p = streamGetc(stream);
        const int k = streamGetc(stream);
        if (p != 'P' || k < 0) return;
        if (k == '4' || k == '5' || k == '6') kind = char(k);
        int32_t values[3] = {0, 0, 0};
        // A bitmap (P4) has only width and height; the grey and colour kinds add the largest
        // sample value.
        const int needed = kind == '4' ? 2 : 3;
        for (int v = 0; v < needed; ++v) {
            int c = streamGetc(stream);
            for (;;) {
                // A comment runs to the end of its line and may stand before any number.
                if (c == '#') {
                    while (c >= 0 && c != '\n' && c != '\r') c = streamGetc(stream);
                } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                    c = streamGetc(stream);
                } else {
                    break;
                }
            }
            if (c < '0' || c > '9') return;
            int64_t n = 0;
            while (c >= '0' && c <= '9') {
                // Once n reaches nine digits further ones are read but not added, so it stays
                // below 1000000000 and fits int32_t.
                if (n < 100000000) n = n * 10 + (c - '0');
                // After the last number this takes the single blank that separates header and
                // pixels, so the stream then stands on the first pixel byte.
                c = streamGetc(stream);
            }
            values[v] = int32_t(n);
        }
        const int64_t w = values[0], h = values[1];
        // Bitmap rows are padded to whole bytes: width 10 takes (10 + 7) / 8 = 2 bytes a row. A P6
        // image of 100 x 50 takes 15000. With sides below 1000000000 the products fit 64 bits.
        int64_t bytes = kind == '4' ? (w + 7) / 8 * h : kind == '5' ? w * h : 3 * w * h;
        // Sample values above 255 are stored in two bytes.
        if (values[2] > 255) bytes *= 2;
        if (bytes <= 0 || bytes > stream->size) return;
        streamSkip(stream, bytes);
    }
}

// ---- PDF

namespace {

// The first XMP packet of the file, scanned line by line.
void collectPdfXmp(FileStream* stream, ReadContext* ctx) {
    std::string line;
    std::vector<uint8_t> packet;
    bool inPacket = false;
    std::vector<char> buffer(32000);
    // Takes one finished line and returns true when the scan is over, either because the packet is
    // complete or because it grew too large.
    auto finishLine = [&]() -> bool {
        if (!inPacket && startsWith(line.c_str(), "<?xpacket begin=")) inPacket = true;
        if (inPacket) {
            // A packet beyond the cap is given up whole; no partial XMP is stored.
            if (packet.size() + line.size() + 1 > kMetadataCap) return true;
            packet.insert(packet.end(), line.begin(), line.end());
            packet.push_back('\n');
            if (startsWith(line.c_str(), "<?xpacket end=")) {
                readerAddMetadata(ctx, kMetaXmp, packet.data(), int32_t(packet.size()));
                return true;
            }
        }
        line.clear();
        return false;
    };
    for (;;) {
        const size_t n = streamRead(buffer.data(), 1, buffer.size(), stream);
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n' || c == '\r') {
                if (finishLine()) return;
            } else {
                line.push_back(c);
                // PDF streams are binary and may go on for long without a line end, so a piece of
                // 4095 bytes is treated as a line to bound the buffer.
                if (line.size() >= 4095 && finishLine()) return;
            }
        }
    }
}

}  // namespace

// Also serves files that are PostScript under another name. For a real PDF it asks the page's size
// first, since the device needs its pixel size before it renders.
ImageResult pdfRead(FileStream* stream, ReadContext* ctx) {
    if (!stream || !stream->path) return kImageNotRecognised;
    char head[48] = {};
    streamSeek(stream, 0, SEEK_SET);
    streamRead(head, 1, sizeof head, stream);
    // The header may also stand at 30, right after the binary header of a DOS EPS file. The 48
    // bytes read cover both places.
    if (!std::strncmp(head, "%!PS-Adobe", 10) || !std::strncmp(head + 30, "%!PS-Adobe", 10)) {
        // psRead starts from the stream's position, so this seek tells it where the PostScript
        // begins.
        streamSeek(stream, std::strncmp(head, "%!PS-Adobe", 10) ? 30 : 0, SEEK_SET);
        return psRead(stream, ctx);
    }
    if (std::strncmp(head, "%PDF-", 5) || !ghostscriptIsAvailable()) return kImageNotRecognised;
    const std::string input = absolutePath(stream->path);
    if (input.empty()) return kImageNotRecognised;

    GhostscriptLocation where;
    const int plugin = ghostscriptFindDll(&where);
    ScratchFolder work;
    if (!work.ok()) return kImageCannotCreate;
    const LoadParams& p = ctx->params;
    // US Letter in points, kept when the interpreter gives no size.
    double width = 612, height = 792;
    int pages = 1;
    PdfPageGeometry geometry;
    ghostscriptPdfPageInfo(input.c_str(), &width, &height, &pages, p.page, where, plugin, work.path().c_str(),
                           ghostscriptPdfInfoMode(where.dllPath), &geometry);
    ctx->imageCount = pages;
    if (p.flags & kLoadMetadata) collectPdfXmp(stream, ctx);
    // The device takes the page as the interpreter shows it: cut to its
    // CropBox and turned, so nothing of it falls outside.
    const bool cropped = geometry.cropWidth > 0 && geometry.cropHeight > 0;
    if (cropped) {
        width = geometry.cropWidth;
        height = geometry.cropHeight;
    }
    // A quarter turn exchanges the sides: 612 x 792 with a turn of 90 is rendered as 792 x 612.
    if (geometry.rotate == 90 || geometry.rotate == 270) std::swap(width, height);

    const int dpi = p.vectorDpi < 1 ? 72 : p.vectorDpi;
    // At 150 dpi 612 points give 1275 pixels; at 72 dpi 595.28 points give 596, because a pixel
    // touched in part counts.
    const int pw = pixelsFor(width, dpi), ph = pixelsFor(height, dpi);
    if (!renderSizeOk(pw, ph)) return kImageBadParameter;

    const std::string output = work.file("page.tif");
    // tiff32nc keeps four CMYK channels, tiff24nc gives RGB.
    const char* device = (p.flags & kLoadKeepCmyk) ? "-sDEVICE=tiff32nc" : "-sDEVICE=tiff24nc";
    ArgList args;
    args.add("-dBATCH");
    // The quick load takes page 1, whatever page was asked for.
    if (p.flags & kLoadQuick) {
        args.add("-dFirstPage=1");
        args.add("-dLastPage=1");
        args.add("-dMaxBitmap=300000000");
        args.add(device);
    } else {
        args.add("-dMaxBitmap=300000000");
        args.add(device);
        args.addf("-dFirstPage=%d", p.page + 1);
        args.addf("-dLastPage=%d", p.page + 1);
    }
    for (const char* a : {"-q", "-dNOPAUSE", "-dSAFER", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4"}) args.add(a);
    args.addf("-g%dx%d", pw, ph);
    args.addf("-r%dx%d", dpi, dpi);
    args.add("-sOutputFile=" + output);
    if (plugin && where.libPath[0]) args.add(std::string("-I") + where.libPath);
    if (p.documentOption) args.add("-dUseCIEColor");
    // Must go with the cropped size above; without it the interpreter would place the whole
    // MediaBox on a device sized for the CropBox.
    if (cropped) args.add("-dUseCropBox");
    // Options work in order, so the configured words have to stand before the input file.
    addConfigWords(&args, 1);
    args.add(input);
    args.add("-c");
    args.add("quit");
    // Only a time-out or a crash fails here. After any other code the output is still tried, and a
    // missing file gets its own message in readRendered.
    if (const int code = runArgs(where, args, nullptr); code == kGhostscriptTimedOut || code == kGhostscriptCrashed) {
        reportRunFailure(ctx, code);
        return kImageCodecError;
    }
    const ImageResult r = readRendered(output, ctx, true, 0, 0, "Portable Document Format");
    // Set again after reading, since the rendered file holds one page and the document's own count
    // should stand.
    ctx->imageCount = pages;
    return documentCut(stream, ctx, r) ? readerCutShort(ctx, "PDF") : r;
}

// ---- PostScript and EPS

ImageResult epsRead(FileStream* stream, ReadContext* ctx) {
    char line[128] = {};
    streamSeek(stream, 0, SEEK_SET);
    if (!streamReadLine(line, sizeof line, stream)) return kImageNotRecognised;
    int a = 0, b = 0;
    // Stricter than psRead: both numbers must be there, as in "%!PS-Adobe-3.0 EPSF-3.0". In the
    // format "%%" stands for one percent sign.
    if (std::sscanf(line, "%%!PS-Adobe-%d.0 EPSF-%d.0", &a, &b) != 2) return kImageNotRecognised;
    streamSeek(stream, 0, SEEK_SET);
    return psRead(stream, ctx);
}

namespace {

// Reads tag 34377 of a little-endian TIFF preview into an IPTC block.
void dosEpsPreviewIptc(FileStream* stream, ReadContext* ctx) {
    // In the DOS EPS header the offset and length of the TIFF preview stand at bytes 20 and 24.
    streamSeek(stream, 20, SEEK_SET);
    const uint32_t tiff = streamReadU32Le(stream);
    const uint32_t tiffLength = streamReadU32Le(stream);
    if (!tiff || !tiffLength || int64_t(tiff) + 8 > stream->size) return;
    streamSeek(stream, int32_t(tiff), SEEK_SET);
    // 0x4949 is "II", the mark of little-endian TIFF, and 42 is the format's fixed second word.
    if (streamReadU16Le(stream) != 0x4949 || streamReadU16Le(stream) != 42) return;
    // Offsets inside the preview count from its own start, not from the start of the file.
    const int64_t ifd = int64_t(tiff) + streamReadU32Le(stream);
    if (ifd + 2 > stream->size) return;
    streamSeek(stream, int32_t(ifd), SEEK_SET);
    const int count = streamReadU16Le(stream);
    for (int i = 0; i < count && !streamEof(stream); ++i) {
        const uint16_t tag = streamReadU16Le(stream);
        // The field type is read only to move on; each entry is 12 bytes of tag, type, count and
        // value.
        streamReadU16Le(stream);
        const uint32_t n = streamReadU32Le(stream);
        const uint32_t value = streamReadU32Le(stream);
        if (tag != 34377) continue;
        const int64_t at = int64_t(tiff) + value;
        // The length comes from the file, so it is checked against the cap and the file's end
        // before memory is taken.
        if (n == 0 || n > kMetadataCap || at + n > stream->size) return;
        std::vector<uint8_t> block(kPhotoshopPrefix, kPhotoshopPrefix + 14);
        block.resize(14 + size_t(n));
        streamSeek(stream, int32_t(at), SEEK_SET);
        if (streamRead(block.data() + 14, 1, n, stream) != n) return;
        readerAddMetadata(ctx, kMetaIptc, block.data(), int32_t(block.size()));
        return;
    }
}

// What psRead learns while it copies the document. The first box is in whole-page points, hx and
// hy are the finer box, and photoshopLimit includes the 14 bytes of the prefix.
struct PsScan {
    bool eps = false;
    bool haveBox = false;
    bool boxAtEnd = false;
    double llx = 0, lly = 0, urx = 0, ury = 0;
    double hx0 = 0, hy0 = 0, hx1 = 0, hy1 = 0;
    int pages = 1;
    int imageWidth = 0, imageHeight = 0;
    bool metadata = false;
    Bytes icc, photoshop;
    size_t photoshopLimit = 0;
};

// The tests form one chain, so a structure comment inside an open metadata block is handled as a
// comment, and only the remaining lines are read as hex.
void scanPsLine(const std::string& s, PsScan* scan, ReadContext* ctx) {
    const char* line = s.c_str();
    if (startsWith(line, "%!PS-Adobe-")) {
        int a = 0, b = 0;
        if (std::sscanf(line, "%%!PS-Adobe-%d.0 EPSF-%d.0", &a, &b) == 2 && b != 0) scan->eps = true;
    } else if (startsWith(line, "%%BoundingBox:")) {
        double v[4];
        // A header box of "(atend)" is given in the trailer, where the last one holds.
        if (!scan->haveBox && std::strstr(line, "(atend)")) scan->boxAtEnd = true;
        // Without "(atend)" the first usable box holds and later ones, for instance of embedded
        // pictures, are ignored. With it each usable box replaces the one before.
        if ((!scan->haveBox || scan->boxAtEnd) &&
            std::sscanf(line, "%%%%BoundingBox: %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) == 4 && sane(v[0]) &&
            sane(v[1]) && sane(v[2]) && sane(v[3])) {
            scan->haveBox = true;
            scan->llx = v[0], scan->lly = v[1], scan->urx = v[2], scan->ury = v[3];
        }
    } else if (startsWith(line, "%%Pages:")) {
        int n = 0;
        if (std::sscanf(line, "%%%%Pages: %d", &n) == 1 && n >= 1 && n <= kMaxPages) scan->pages = n;
    } else if (startsWith(line, "%%HiResBoundingBox")) {
        double v[4];
        if (std::sscanf(line, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) == 4 &&
            sane(v[0]) && sane(v[1]) && sane(v[2]) && sane(v[3]))
            scan->hx0 = v[0], scan->hy0 = v[1], scan->hx1 = v[2], scan->hy1 = v[3];
    } else if (startsWith(line, "%ImageData")) {
        int w = 0, h = 0;
        // The first describes the picture; later ones belong to pictures placed in it.
        if (scan->imageWidth == 0 && std::sscanf(line, "%%ImageData: %d %d", &w, &h) == 2 && w > 0 && h > 0 &&
            w <= kMaxRenderSide && h <= kMaxRenderSide)
            scan->imageWidth = w, scan->imageHeight = h;
    } else if (scan->metadata) {
        // Starting again clears the data, so each profile is passed on by itself at its end
        // comment.
        if (startsWith(line, "%%BeginICCProfile:")) {
            scan->icc.open = true;
            scan->icc.data.clear();
        } else if (startsWith(line, "%%EndICCProfile")) {
            if (scan->icc.open && !scan->icc.data.empty())
                readerAddMetadata(ctx, kMetaIcc, scan->icc.data.data(), int32_t(scan->icc.data.size()));
            scan->icc.open = false;
        } else if (startsWith(line, "%BeginPhotoshop:")) {
            int n = 0;
            if (std::sscanf(line, "%%BeginPhotoshop: %d", &n) == 1 && n > 0 && size_t(n) <= kMetadataCap) {
                scan->photoshop.open = true;
                scan->photoshop.data.assign(kPhotoshopPrefix, kPhotoshopPrefix + 14);
                // For an announced length of 100 the block stops at 114 bytes, prefix included.
                scan->photoshopLimit = size_t(n) + 14;
            }
        } else if (startsWith(line, "%EndPhotoshop")) {
            if (scan->photoshop.open)
                readerAddMetadata(ctx, kMetaIptc, scan->photoshop.data.data(), int32_t(scan->photoshop.data.size()));
            scan->photoshop.open = false;
        } else if (scan->icc.open) {
            appendHex(&scan->icc.data, s, kMetadataCap);
        } else if (scan->photoshop.open) {
            appendHex(&scan->photoshop.data, s, scan->photoshopLimit);
        }
    }
}

// The second form has a Ctrl-D (byte 4) in front, which some printer drivers send first.
bool beginsPostScript(const char* b) { return (b[0] == '%' && b[1] == '!') || (b[0] == 4 && b[1] == '%' && b[2] == '!'); }

}  // namespace

// Copies the PostScript to a scratch file, scanning its comments on the way, then renders the
// copy. The copy is needed because a translate goes in front and a showpage may go behind.
ImageResult psRead(FileStream* stream, ReadContext* ctx) {
    // Not always 0: pdfRead may have moved the stream to 30.
    int64_t start = streamTell(stream);
    char head[5] = {};
    if (streamRead(head, 1, 5, stream) < 2) return kImageNotRecognised;
    if (!std::strncmp(head, "%PDF-", 5)) return kImageNotRecognised;
    const LoadParams& p = ctx->params;
    int64_t limit = -1;
    if (!beginsPostScript(head)) {
        streamSeek(stream, int32_t(start), SEEK_SET);
        // The bytes C5 D0 D3 C6, the mark of a DOS EPS file, whose header gives the offset and
        // length of the PostScript part.
        if (streamReadU32Le(stream) == 0xC6D3D0C5u) {
            const uint32_t offset = streamReadU32Le(stream);
            const uint32_t length = streamReadU32Le(stream);
            if (!offset || int64_t(offset) + 3 > stream->size) return kImageNotRecognised;
            streamSeek(stream, int32_t(offset), SEEK_SET);
            char b[3] = {};
            streamRead(b, 1, 3, stream);
            if (!beginsPostScript(b)) return kImageNotRecognised;
            if (p.flags & kLoadMetadata) dosEpsPreviewIptc(stream, ctx);
            // From here on only the PostScript section counts, so the binary previews around it
            // are not copied.
            start = offset;
            limit = length;
        } else {
            return kImageNotRecognised;
        }
    }
    // Asked only after the signature tests, so a foreign file does not load the interpreter.
    if (!ghostscriptIsAvailable()) return kImageNotRecognised;
    ScratchFolder work;
    if (!work.ok()) return kImageCannotOpen;
    const std::string psPath = work.file("input.ps");
    FILE* ps = std::fopen(psPath.c_str(), "wb");
    if (!ps) return kImageCannotOpen;
    // Keeps room at the start of the file, because the box may be known only after the last line.
    // The blanks allow for longer numbers than these zeros.
    static const char kPlaceholder[] = "%f %f translate                                \n";
    char first[128];
    std::snprintf(first, sizeof first, kPlaceholder, 0.0, 0.0);
    const size_t firstLength = std::strlen(first);
    std::fwrite(first, 1, firstLength, ps);

    PsScan scan;
    scan.metadata = (p.flags & kLoadMetadata) != 0;
    // The tests and the preview reader have moved the stream, so copying starts with a seek.
    streamSeek(stream, int32_t(start), SEEK_SET);
    std::vector<char> chunk(1 << 20);
    std::string line;
    bool lineOpen = true;
    int64_t left = limit >= 0 ? limit : INT64_MAX;
    bool writeFailed = false;
    while (left > 0) {
        const size_t want = size_t(left < int64_t(chunk.size()) ? left : int64_t(chunk.size()));
        const size_t n = streamRead(chunk.data(), 1, want, stream);
        if (n == 0) break;
        left -= int64_t(n);
        // Remembered and not acted on at once; the result is checked together with fclose below.
        if (std::fwrite(chunk.data(), 1, n, ps) != n) writeFailed = true;
        for (size_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c == '\r' || c == '\n') {
                // The second half of a CR LF pair gives an empty line, which is not scanned.
                if (!line.empty()) scanPsLine(line, &scan, ctx);
                line.clear();
                lineOpen = true;
            } else if (lineOpen) {
                // Comments are short, so a line keeps at most 10000 characters for the scan; the
                // copy in the file is complete.
                if (line.size() < 10000)
                    line.push_back(c);
                else
                    lineOpen = false;
            }
        }
    }
    if (!line.empty()) scanPsLine(line, &scan, ctx);
    // An EPS never shows its page; a document that showed none still has one to give.
    if (scan.eps)
        std::fputs("\nshowpage\n", ps);
    else
        std::fputs("\ncurrentpagedevice /PageCount get 0 eq { showpage } if\n", ps);
    // The origin moves to the bounding box's corner; numbers in the C locale.
    std::snprintf(first, sizeof first, "%f %f translate  ", -scan.llx, -scan.lly);
    // Written only when shorter than the reserved line, so the document behind it is not
    // overwritten. A corner at 72 72 gives "-72.000000 -72.000000 translate", and the old blanks
    // and line end remain after it.
    if (std::strlen(first) < firstLength) {
        std::fseek(ps, 0, SEEK_SET);
        std::fwrite(first, 1, std::strlen(first), ps);
    }
    // fclose writes out what is still buffered, so its failure counts as a failed write.
    if (std::fclose(ps) != 0 || writeFailed) return kImageCannotOpen;

    int width = int(scan.urx - scan.llx), height = int(scan.ury - scan.lly);
    // Without a usable box both sides are 0 and the page becomes US Letter.
    if (width == 0) width = 612;
    if (height == 0) height = 792;
    // Width in the upper 16 bits and height in the lower: 0x0253034A means 595 x 842. The pair
    // replaces the box size only when both are at least 1.
    const int pageW = (p.pageSize >> 16) & 0xFFFF, pageH = p.pageSize & 0xFFFF;
    if (pageW >= 1 && pageH >= 1) width = pageW, height = pageH;
    double r;
    int pw, ph;
    // A picture saved with its pixel size (Photoshop's %ImageData) comes back
    // at that size unless another resolution than the default is asked for.
    const bool native = scan.imageWidth > 0 && scan.hx1 > scan.hx0 && scan.hy1 > scan.hy0 &&
                        (p.vectorDpi < 1 || (p.vectorDpi == 72 && !(pageW >= 1 && pageH >= 1)));
    if (p.vectorDpi > 0 && !native) {
        r = p.vectorDpi;
        pw = pixelsFor(width, r);
        ph = pixelsFor(height, r);
    } else if (native) {
        pw = scan.imageWidth;
        ph = scan.imageHeight;
        // The resolution that makes the fine box as wide as the stored picture: 600 pixels over
        // 144 points give 600 * 72 / 144 = 300 dpi.
        r = scan.imageWidth * 72.0 / (scan.hx1 - scan.hx0);
    } else {
        r = 72;
        pw = std::abs(width);
        ph = std::abs(height);
    }
    ctx->imageCount = scan.pages;
    // Tested before the interpreter starts, because all these sizes come from the document or the
    // caller.
    if (!renderSizeOk(pw, ph) || !(r > 0 && r < 100000)) return kImageBadParameter;

    GhostscriptLocation where;
    const int plugin = ghostscriptFindDll(&where);
    const bool cmyk = (p.flags & kLoadKeepCmyk) != 0;
    // CMYK needs the TIFF device; other pages go into one PNM file, from which readRendered picks
    // the wanted one.
    const std::string output = work.file(cmyk ? "page.tif" : "pages.pnm");
    ArgList args;
    args.add("-dMaxBitmap=300000000");
    args.add(cmyk ? "-sDEVICE=tiff32nc" : "-sDEVICE=pnmraw");
    for (const char* a : {"-q", "-dNOPAUSE", "-dSAFER", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4"}) args.add(a);
    args.addf("-g%dx%d", pw, ph);
    args.addf("-r%.2f", r);
    args.add("-sOutputFile=" + output);
    if (plugin && where.libPath[0]) args.add(std::string("-I") + where.libPath);
    if (p.documentOption) args.add("-dUseCIEColor");
    addConfigWords(&args, 0);
    args.add(psPath);
    args.add("-c");
    args.add("quit");
    // As in pdfRead, other codes still lead to an attempt to read the output.
    if (const int code = runArgs(where, args, nullptr); code == kGhostscriptTimedOut || code == kGhostscriptCrashed) {
        reportRunFailure(ctx, code);
        return kImageCodecError;
    }
    const char* description = scan.eps ? "Encapsuled Postscript" : "Postscript";
    const ImageResult result = readRendered(output, ctx, cmyk, p.page, int16_t(r), description);
    ctx->imageCount = scan.pages;
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtEps = {0, "eps", "Encapsulated Postscript", "ps,eps",
    epsRead, nullptr, nullptr, formatAlwaysAvailable, {}, nullptr, kFormatRenderedDocument};
// The one PostScript row with a writer; the EPS, EPI, AI and PDX rows only read.
extern const FormatDescriptor fmtPs = {0, "ps", "Postscript", "ps,ps1,ps2,ps3,eps,prn",
    psRead, psWriteImage, pcxWriteCaps, formatAlwaysAvailable, {}, nullptr, kFormatRenderedDocument};
extern const FormatDescriptor fmtEpi = {0, "epi", "EPS Interchange Format", "epi,ept",
    psRead, nullptr, nullptr, formatAlwaysAvailable, {}, nullptr, kFormatRenderedDocument};
extern const FormatDescriptor fmtPdf = {0, "pdf", "Portable Document Format", "pdf",
    pdfRead, pdfWriteImage, pdfWriteCaps, formatAlwaysAvailable, {pdfMultiPageOpen, pdfMultiPageAdd, pdfMultiPageClose},
    nullptr, kFormatMultiPage | kFormatRenderedDocument};
// Uses pdfRead because it takes both kinds of content: it renders PDF itself and passes PostScript
// on to psRead.
extern const FormatDescriptor fmtAi = {0, "ai", "Adobe Illustrator", "ai",
    pdfRead, nullptr, nullptr, formatAlwaysAvailable, {}, nullptr, kFormatRenderedDocument};
extern const FormatDescriptor fmtPdx = {0, "pdx", "Mayura Draw", "pdx", psRead,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatRenderedDocument};
