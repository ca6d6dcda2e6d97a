/*
 * Turns files of several formats into something the program's own readers understand, by running
 * an external command-line tool or calling a dynamically loaded library. The tool readers check
 * that the stream has a path on disk or copy it into a scratch folder, run the tool there and pass
 * its output file to a PNG, PNM or JPEG reader. The library readers load the library, resolve its
 * entry points, call it and unload it on every way out. Rawzor works on memory buffers instead,
 * and its restored bytes go through a scratch file to the camera-raw reader. A missing tool or
 * library gives kImageNotRecognised. The descriptors at the end tie each reader to its
 * availability probe.
 */
#include "lib/external/tempcodec.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/format_table.h"
#include "lib/core/stream.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/external/camraw.h"
#include "lib/external/codec_adapter.h"
#include "lib/platform/subprocess.h"

namespace {

// Library names and entry points.
const char kPackJpgLibrary[] = "packJPG";
// The entry point as the Windows library exports it, and the same C++
// function under this platform's name mangling (an ELF export cannot carry
// the Windows name: its "@@" marks a symbol version).
const char kPackJpgEntry[] = "?convert_packJPG@@YA_NPAD00@Z";
// In this scheme 15 is the length of the function name, Pc is a char pointer and each S_ repeats
// that type, so the name fits only a function taking three char pointers, as PackJpgConvertFn
// declares.
const char kPackJpgEntryItanium[] = "_Z15convert_packJPGPcS_S_";
const char kClipLibrary[] = "clip";

const char kRawzorLibrary[] = "rwz_sdk";
// A restored raw file larger than this is a damaged size field, not a photo.
constexpr uint32_t kRawzorMaxRestored = 1u << 30;

// All three pointers are to writable memory, so callers must pass buffers of their own and not
// string constants or the stream's path.
typedef bool (*PackJpgConvertFn)(char* input, char* output, char* message);
// The information record's first field receives the restored size.
typedef int (*RawzorCheckFn)(const uint8_t* data, int size, int32_t* info);
// The full restore and the thumbnail restore share this signature, which lets rawzorRead choose
// between them in a single call.
typedef int (*RawzorRestoreFn)(const uint8_t* data, int size, uint8_t* out, int outSize);
typedef int (*ClipConvertFn)(const char* source, const char* output);

// Gives null for a null stream, a null path or an empty path, so callers need one test only. The
// pointer still belongs to the stream.
const char* sourcePath(FileStream* stream) { return stream && stream->path && *stream->path ? stream->path : nullptr; }

// One tool run: the tool writes `outputName` in a private folder, which our
// reader then takes; the folder goes with everything in it.
ImageResult runToolAndRead(const char* tool, const std::vector<std::string>& argsBefore, const char* outputName,
                           const std::vector<std::string>& argsAfter, ReadContext* ctx, CodecOutputReader reader,
                           const char* formatText) {
    // Looked up before anything is created, so a missing tool costs no scratch folder.
    std::string toolPath;
    if (!codecFindTool(tool, &toolPath)) return kImageNotRecognised;
    // Must stay in scope until codecReadOutput has returned, because the output file lives in this
    // folder.
    ScratchFolder scratch;
    if (!scratch.ok()) return kImageReadError;
    const std::string output = scratch.file(outputName);
    // The output path goes between the two argument lists. For JBIG 2 that gives -o, the path of
    // out.pbm, then the source; for Lepton the source comes first and the output path last.
    std::vector<std::string> args = argsBefore;
    args.push_back(output);
    args.insert(args.end(), argsAfter.begin(), argsAfter.end());
    if (!codecRunTool(toolPath, args, scratch.path())) return kImageReadError;
    return codecReadOutput(output, ctx, reader, formatText);
}

// Copies the source byte for byte; false when it cannot be read or written.
bool copySource(FileStream* stream, const std::string& target) {
    FILE* out = fopen(target.c_str(), "wb");
    if (!out) return false;
    // A caller may already have read from the stream, so the copy starts again from the first
    // byte.
    if (streamSeek(stream, 0, SEEK_SET) != 0) {
        fclose(out);
        return false;
    }
    char block[4096];
    bool ok = true;
    for (;;) {
        const size_t n = streamRead(block, 1, sizeof block, stream);
        if (n == 0) break;
        if (fwrite(block, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    // Buffered bytes may reach the disk only at the close, so a failing close counts as a failed
    // copy even when each fwrite succeeded.
    if (fclose(out) != 0) ok = false;
    return ok;
}

// Serves both Clip Studio formats: lip selects the entry point and the signature test. The
// signature is checked on the stream before the library sees the file, while the library itself
// opens the file by its path.
ImageResult clipLikeRead(FileStream* stream, ReadContext* ctx, bool lip) {
    void* lib = codecLoadLibrary(kClipLibrary);
    if (!lib) return kImageNotRecognised;
    const char* entry = lip ? "sqlite_from_lip" : "sqlite_from_clip";
    auto convert = reinterpret_cast<ClipConvertFn>(codecResolveOne(lib, entry));
    ImageResult r = kImageOk;
    const char* src = sourcePath(stream);
    if (!convert || !src) r = kImageNotRecognised;
    if (r == kImageOk) {
        if (lip) {
            char magic[15];
            // An SQLite file starts with these 15 characters and a zero byte; the zero is left out
            // of the comparison.
            if (streamSeek(stream, 0, SEEK_SET) != 0 || streamRead(magic, 1, 15, stream) != 15) r = kImageReadError;
            else if (memcmp(magic, "SQLite format 3", 15) != 0) r = kImageNotRecognised;
            streamSeek(stream, 0, SEEK_SET);
        } else {
            char tag[8];
            if (streamSeek(stream, 0, SEEK_SET) != 0 || streamRead(tag, 1, 8, stream) != 8) {
                r = kImageReadError;
            } else if (memcmp(tag, "CSFCHUNK", 8) != 0) {
                r = kImageNotRecognised;
            } else {
                // This read is needed for its side effect: it moves the stream from byte 8 to byte
                // 16, where the offset of the first chunk is stored.
                streamReadU64Be(stream);  // file size, not used
                const uint64_t head = streamReadU64Be(stream);
                // The offset is held against the file size and the int32_t range before the cast,
                // since a larger value would turn into a different position. At that offset the
                // CHNKHead tag must follow.
                if (head > uint64_t(stream->size) || head > 0x7FFFFFFFu || streamSeek(stream, int32_t(head), SEEK_SET) != 0 ||
                    streamRead(tag, 1, 8, stream) != 8)
                    r = kImageReadError;
                else if (memcmp(tag, "CHNKHead", 8) != 0)
                    r = kImageNotRecognised;
            }
        }
    }
    if (r != kImageOk) {
        codecUnloadLibrary(lib);
        return r;
    }
    ScratchFolder scratch;
    if (!scratch.ok()) {
        codecUnloadLibrary(lib);
        return kImageReadError;
    }
    const std::string output = scratch.file("out.png");
    // Success is judged by the output file that codecReadOutput finds, not by the value returned
    // here.
    convert(src, output.c_str());
    codecUnloadLibrary(lib);
    return codecReadOutput(output, ctx, codecReadPng, "Clip Studio");
}

}  // namespace

ImageResult jbig2Read(FileStream* stream, ReadContext* ctx) {
    const char* src = sourcePath(stream);
    if (!src) return kImageNotRecognised;
    return runToolAndRead("jbig2dec", {"-o"}, "out.pbm", {codecPathArgument(src)}, ctx, codecReadPnm, "JBIG 2");
}

ImageResult rsvgRead(FileStream* stream, ReadContext* ctx) {
    const char* src = sourcePath(stream);
    if (!src) return kImageNotRecognised;
    return runToolAndRead("rsvg-convert", {"-o"}, "out.png", {codecPathArgument(src)}, ctx, codecReadPng, "SVG");
}

ImageResult bpgRead(FileStream* stream, ReadContext* ctx) {
    const char* src = sourcePath(stream);
    if (!src) return kImageNotRecognised;
    return runToolAndRead("bpgdec", {"-o"}, "out.png", {codecPathArgument(src)}, ctx, codecReadPng, "BPG");
}

// This tool takes source and output as plain positional arguments, so the source is in the leading
// list and the trailing one is empty.
ImageResult leptonRead(FileStream* stream, ReadContext* ctx) {
    const char* src = sourcePath(stream);
    if (!src) return kImageNotRecognised;
    return runToolAndRead("lepton", {codecPathArgument(src)}, "out", {}, ctx, codecReadJpegWithMetadata, "Lepton");
}

ImageResult packJpgToolRead(FileStream* stream, ReadContext* ctx) {
    std::string toolPath;
    if (!codecFindTool("packJPG", &toolPath)) return kImageNotRecognised;
    ScratchFolder scratch;
    if (!scratch.ok()) return kImageReadError;
    // The tool writes its JPEG beside its input, so the input is copied into
    // the private folder first.
    const std::string packed = scratch.file("t.pjg");
    if (!copySource(stream, packed)) return kImageCannotOpen;
    if (!codecRunTool(toolPath, {"-np", packed}, scratch.path())) return kImageReadError;
    // The output has the name of the copied input with its extension changed, t.pjg to t.jpg, so
    // the two names must be kept in step.
    return codecReadOutput(scratch.file("t.jpg"), ctx, codecReadJpegWithMetadata, "PackJPG");
}

ImageResult packJpgLibraryRead(FileStream* stream, ReadContext* ctx) {
    void* lib = codecLoadLibrary(kPackJpgLibrary);
    if (!lib) return kImageNotRecognised;
    void* entry = codecResolveOne(lib, kPackJpgEntry);
    // Only one of the two names can be expected in a given build of the library, so the second is
    // tried when the first does not resolve.
    if (!entry) entry = codecResolveOne(lib, kPackJpgEntryItanium);
    auto convert = reinterpret_cast<PackJpgConvertFn>(entry);
    const char* src = sourcePath(stream);
    if (!convert || !src) {
        codecUnloadLibrary(lib);
        return kImageNotRecognised;
    }
    // Unlike the tool, the library is given an output path of its own, so the source is read in
    // place and only the result lands in the scratch folder.
    ScratchFolder scratch;
    if (!scratch.ok()) {
        codecUnloadLibrary(lib);
        return kImageReadError;
    }
    // Local strings give the library writable, zero-terminated paths, as its signature asks for.
    std::string input(src), output = scratch.file("t.jpg");
    char message[256] = {0};
    convert(&input[0], &output[0], message);
    codecUnloadLibrary(lib);
    const ImageResult r = codecReadOutput(output, ctx, codecReadJpeg, "PackJpeg");
    // No output means the library did not take the file.
    if (r == kImageReadError && access(output.c_str(), F_OK) != 0) return kImageNotRecognised;
    return r;
}

ImageResult rawzorRead(FileStream* stream, ReadContext* ctx) {
    void* lib = codecLoadLibrary(kRawzorLibrary);
    if (!lib) return kImageNotRecognised;
    auto check = reinterpret_cast<RawzorCheckFn>(codecResolveOne(lib, "m_rwz_check"));
    auto decompress = reinterpret_cast<RawzorRestoreFn>(codecResolveOne(lib, "m_rwz_decompress"));
    // Optional: it is missing from the test below, and without it a thumbnail request falls back
    // to the full restore.
    auto metaAndThumbnail = reinterpret_cast<RawzorRestoreFn>(codecResolveOne(lib, "m_rwz_get_meta_and_thumbnail"));
    // The library takes the size as an int.
    if (!check || !decompress || !stream || stream->size <= 0 || stream->size > INT32_MAX) {
        codecUnloadLibrary(lib);
        return kImageNotRecognised;
    }
    // The range test above makes this cast exact and keeps the allocation from being zero bytes
    // long.
    const int size = int(stream->size);
    uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!data) {
        codecUnloadLibrary(lib);
        return kImageNoMemory;
    }
    if (streamSeek(stream, 0, SEEK_SET) != 0 || streamRead(data, 1, size_t(size), stream) != size_t(size)) {
        std::free(data);
        codecUnloadLibrary(lib);
        return kImageReadError;
    }
    // Room beyond the one field we use, whatever else the library fills in.
    int32_t info[64] = {0};
    if (check(data, size, info) != 0) {
        std::free(data);
        codecUnloadLibrary(lib);
        return kImageNotRecognised;
    }
    // Read as unsigned so that a negative size fails the upper limit too: -1 becomes 4294967295,
    // far above 1 << 30. The same limit keeps the later cast back to int exact.
    const uint32_t restoredSize = uint32_t(info[0]);
    if (restoredSize == 0 || restoredSize > kRawzorMaxRestored) {
        std::free(data);
        codecUnloadLibrary(lib);
        return kImageReadError;
    }
    // Zeroed, so a library that restores less leaves no stale memory in the file.
    uint8_t* restored = static_cast<uint8_t*>(std::calloc(restoredSize, 1));
    if (!restored) {
        std::free(data);
        codecUnloadLibrary(lib);
        return kImageNoMemory;
    }
    // Thumbnail mode needs both the caller's flag and the optional entry point.
    const bool thumbnail = (ctx->params.flags & kLoadQuickThumbnail) && metaAndThumbnail;
    (thumbnail ? metaAndThumbnail : decompress)(data, size, restored, int(restoredSize));
    // The restored bytes are in a buffer allocated here, so neither the input nor the library is
    // needed from this point on.
    std::free(data);
    codecUnloadLibrary(lib);

    // Declared at function level because cameraRawRead reads from this folder; it has to outlive
    // the raw stream closed below.
    ScratchFolder scratch;
    const std::string path = scratch.ok() ? scratch.file("restored.raw") : std::string();
    FILE* out = path.empty() ? nullptr : fopen(path.c_str(), "wb");
    bool written = out && fwrite(restored, 1, restoredSize, out) == restoredSize;
    // The file is closed before it is opened again for reading, so that all buffered bytes are in
    // it.
    if (out && fclose(out) != 0) written = false;
    std::free(restored);
    if (!written) return kImageNotRecognised;
    StreamSource source;
    streamSourceInit(&source, path.c_str());
    FileStream* raw = streamOpen(&source, kStreamReadBinary);
    if (!raw) return kImageNotRecognised;
    const ImageResult r = cameraRawRead(raw, ctx);
    streamClose(raw);
    return r;
}

ImageResult clipRead(FileStream* stream, ReadContext* ctx) { return clipLikeRead(stream, ctx, false); }
ImageResult lipRead(FileStream* stream, ReadContext* ctx) { return clipLikeRead(stream, ctx, true); }

int jbig2IsAvailable(const FormatCheckContext*) { return codecToolProbe("jbig2dec"); }
int rsvgIsAvailable(const FormatCheckContext*) { return codecToolProbe("rsvg-convert"); }
int bpgIsAvailable(const FormatCheckContext*) { return codecToolProbe("bpgdec"); }
int leptonIsAvailable(const FormatCheckContext*) { return codecToolProbe("lepton"); }
int packJpgToolIsAvailable(const FormatCheckContext*) { return codecToolProbe("packJPG"); }
int packJpgLibraryIsAvailable(const FormatCheckContext*) { return codecLibraryProbe(kPackJpgLibrary); }
// Both the clip and the lip rows use this probe, since one library holds both entry points.
int clipIsAvailable(const FormatCheckContext*) { return codecLibraryProbe(kClipLibrary); }
int rawzorIsAvailable(const FormatCheckContext*) { return codecLibraryProbe(kRawzorLibrary); }

// ---- format table rows
extern const FormatDescriptor fmtRwz = {0, "rwz", "Rawzor", "rwz", rawzorRead, nullptr, nullptr, rawzorIsAvailable,
    {}, nullptr, kFormatCameraRaw};
extern const FormatDescriptor fmtBpg = {kFormatAlias, "bpg", "BPG", "bpg", bpgRead, nullptr, nullptr, bpgIsAvailable};
extern const FormatDescriptor fmtLep = {kFormatAlias, "lep", "Lepton", "lep",
    leptonRead, nullptr, nullptr, leptonIsAvailable};
extern const FormatDescriptor fmtPjg = {kFormatAlias, "pjg", "PackJPG", "pjg",
    packJpgToolRead, nullptr, nullptr, packJpgToolIsAvailable};
// Shares the pjg extension with the row above but goes through the library, so either route can
// serve when the other is not installed.
extern const FormatDescriptor fmtPjg2 = {kFormatAlias, "pjg", "PackJpeg", "pjg",
    packJpgLibraryRead, nullptr, nullptr, packJpgLibraryIsAvailable};
extern const FormatDescriptor fmtJb2 = {kFormatAlias, "jb2", "JBIG-2", "jb2",
    jbig2Read, nullptr, nullptr, jbig2IsAvailable};
extern const FormatDescriptor fmtClip = {0, "clip", "Clip Studio Paint", "clip",
    clipRead, nullptr, nullptr, clipIsAvailable};
extern const FormatDescriptor fmtLip = {0, "lip", "Clip Studio Paint", "lip",
    lipRead, nullptr, nullptr, clipIsAvailable};
extern const FormatDescriptor fmtSvg2 = {0, "svg", "SVG", "svg", rsvgRead, nullptr, nullptr, rsvgIsAvailable};
