#pragma once
// Rules every outside-codec adapter follows: where a codec is found, how a
// library is loaded for one call, how a tool is run, and how its output file
// is handed to one of our own readers. Nothing of a codec stays loaded
// between calls; every temporary file lives in a private folder that is
// removed before the call returns.
#include <string>
#include <vector>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct FormatCheckContext;

// ---- finding codecs (absolute paths only, never the working directory)

// Full path of a tool: the plug-in folder first, then Debian's program
// folders. `name` is the plain program name ("jbig2dec"); a Windows ".exe"
// suffix is dropped. False when it is not there or not executable.
bool codecFindTool(const char* name, std::string* path);

// Loads a library by its Windows name ("packJPG", "clip.dll"): the plug-in
// folder first, then Debian's library folders. Null when absent.
void* codecLoadLibrary(const char* dllName);
void codecUnloadLibrary(void* handle);

// One entry point, or null.
void* codecResolveOne(void* library, const char* name);

// Availability probes for the format table.
int codecToolProbe(const char* name);
int codecLibraryProbe(const char* dllName);

// ---- running tools

// Time a tool may run before it is killed; 60 s unless changed (tests shorten it).
int codecToolTimeLimitMs();
void codecSetToolTimeLimitMs(int ms);

// Runs a tool found by codecFindTool with the argument vector, inside the
// call's scratch folder. False when the tool is missing, could not start,
// was killed for time or crashed; a normal exit is true whatever its status,
// since the output file decides.
bool codecRunTool(const std::string& tool, const std::vector<std::string>& args, const std::string& workDir);

// A source path as a tool argument, made absolute: the tool runs in its
// private folder, where a relative path would name nothing (or the wrong
// file), and no absolute path can be taken for an option.
std::string codecPathArgument(const char* path);

// ---- handing the output to our readers

typedef ImageResult (*CodecOutputReader)(FileStream* stream, ReadContext* ctx, const char* formatText);

// Opens `path` for reading (missing or unreadable: 4), runs the reader on it
// and closes it. The caller's scratch folder removes the file afterwards.
ImageResult codecReadOutput(const std::string& path, ReadContext* ctx, CodecOutputReader reader,
                            const char* formatText);

// Readers in the form above, over the PNG, PNM and JPEG modules.
ImageResult codecReadPng(FileStream* stream, ReadContext* ctx, const char* formatText);
ImageResult codecReadPnm(FileStream* stream, ReadContext* ctx, const char* formatText);
ImageResult codecReadJpeg(FileStream* stream, ReadContext* ctx, const char* formatText);
// The JPEG reader with metadata, 8 bits and no preview sizes.
ImageResult codecReadJpegWithMetadata(FileStream* stream, ReadContext* ctx, const char* formatText);
