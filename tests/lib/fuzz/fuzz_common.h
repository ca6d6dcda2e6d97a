#pragma once
// What the fuzz targets and the crasher replay share: one load of a byte
// string saved under a chosen extension, with metadata, comments and the
// information query, at whatever limits the caller set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/core/result.h"

// Starts the library once (a crash of the Ghostscript child traps, as a
// finding); when `smallCaps`, a picture is capped at 8192 a
// side and 64 MB so that size bombs fail fast, else the library's defaults stay.
void fuzzStartLibrary(bool smallCaps);

// BRIMSEL_FUZZ_EXTENSIONS (comma-separated, no dots), which narrows a run to
// one family of formats so that it spends its time there; empty when unset.
std::vector<std::string> fuzzChosenExtensions();

// The default extension of the readable format that a 16-bit choice picks, or
// "" (content detection) for one value in every count + 1.
std::string fuzzExtensionFor(uint16_t choice);

// Writes `data` as the file `name` of the process's private scratch folder
// (removed at exit); its path, or "" when it cannot be written.
std::string fuzzScratchFile(const uint8_t* data, size_t size, const std::string& name);
// The path `name` would have in the scratch folder, or "" without one.
std::string fuzzScratchPath(const std::string& name);
// Removes every file of the scratch folder.
void fuzzClearScratch();

// Saves `data` as a scratch file ending in `.extension` (none when empty),
// loads it and asks for its information. Returns the load's result; `message`
// receives the reader's reason when it left one.
ImageResult fuzzLoadBytes(const uint8_t* data, size_t size, const std::string& extension, std::string* message);

// The input as the targets take it: two bytes choose the extension, the rest is the file.
int fuzzLoadChosen(const uint8_t* data, size_t size);
