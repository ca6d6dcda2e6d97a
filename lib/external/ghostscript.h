#pragma once
// PostScript, EPS and PDF rendered by Ghostscript (libgs, loaded at run time).
// Every run is confined: -dSAFER, a private temporary folder that is removed
// afterwards, and a time limit enforced on a child process.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

constexpr int kGhostscriptPathSize = 512;

struct GhostscriptLocation {
    char dllPath[kGhostscriptPathSize];
    char libPath[kGhostscriptPathSize];  // may stay empty
};

// Returned by ghostscriptRun when the time limit stopped the interpreter.
constexpr int kGhostscriptTimedOut = -1000;
// Returned by ghostscriptRun when the interpreter's process died before it
// answered (a signal, or an exit of its own).
constexpr int kGhostscriptCrashed = -1001;
// Called on the reading thread whenever an interpreter's process died so,
// with the signal that ended it (0 for an exit with a non-zero status): a
// fuzz run turns it into a finding of its own. Null (the default) calls nothing.
typedef void (*GhostscriptCrashHook)(int signal);
void ghostscriptSetCrashHook(GhostscriptCrashHook hook);

// 1 when the library that ghostscriptFindDll names loads; cached per process.
int ghostscriptIsAvailable();
// Fills the location. Returns 1 when the copy in the plug-in folder was taken
// (its lib folder then goes to the interpreter with -I), else 0.
int ghostscriptFindDll(GhostscriptLocation* where);
// Runs one interpreter instance in a child process. Returns the code of
// instance creation or initialisation, 1 when the library or an entry point
// is missing, kGhostscriptTimedOut when the time limit ended it,
// kGhostscriptCrashed when its process died before it answered. The
// interpreter's output streams go to captureFile when given.
int ghostscriptRun(const char* dllPath, const char* const* argv, int argc, const char* captureFile);
// Milliseconds one run may take (default 60000). For tests and batch settings.
void ghostscriptSetTimeLimit(int milliseconds);
// How page sizes and counts of a PDF are asked for: a query of the
// interpreter's PDF procedures, or a DSC outline of the document made by pdf2dsc.
enum GhostscriptInfoMode { kGhostscriptInfoListing = 0, kGhostscriptInfoDsc = 1 };
// The query for releases 10.00 to 10.05 (named in the library's path, or
// reported by the library itself), the outline otherwise.
int ghostscriptPdfInfoMode(const char* dllPath);
// What else shapes a rendered PDF page: the CropBox within the MediaBox and
// the page's turn. Only the query mode reports them.
struct PdfPageGeometry {
    double cropWidth = 0, cropHeight = 0;  // points; 0 when the page has no CropBox
    int rotate = 0;                        // 0, 90, 180 or 270 degrees clockwise
};
// Page count and MediaBox size in points of `page` (0-based; page 1 when past
// the end); the files of the run go into workFolder. 0, or 2 when no information came back.
int ghostscriptPdfPageInfo(const char* pdfPath, double* width, double* height, int* pages, int page,
                           const GhostscriptLocation& where, int addInclude, const char* workFolder, int mode,
                           PdfPageGeometry* geometry = nullptr);
// Reads a DSC outline: the page count, and the size of page `target`
// (1-based; page 1's size stands until the target's own). False when the
// file cannot be opened.
bool ghostscriptReadDscOutline(const char* path, int target, int* width, int* height, int* pages);
// Appends the gs.config words for PDF or PostScript runs; each is a new copy
// that the caller frees.
void ghostscriptConfigArgs(char** argv, int* argc, int maxArgs, int forPdf);
// Skips `count` images of a concatenated binary PNM stream.
void pnmSkipImages(FileStream* stream, int count);

ImageResult epsRead(FileStream* stream, ReadContext* ctx);
ImageResult psRead(FileStream* stream, ReadContext* ctx);
ImageResult pdfRead(FileStream* stream, ReadContext* ctx);
