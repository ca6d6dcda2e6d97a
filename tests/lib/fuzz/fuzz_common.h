#pragma once
// What the fuzz targets and the crasher replay share: one load of a byte
// string saved under a chosen extension, with metadata, comments and the
// information query, at whatever limits the caller set.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/core/result.h"

// Starts the library once; when `smallCaps`, a picture is capped at 8192 a
// side and 64 MB so that size bombs fail fast, else the library's defaults stay.
void fuzzStartLibrary(bool smallCaps);

// The default extension of the readable format that a 16-bit choice picks, or
// "" (content detection) for one value in every count + 1.
std::string fuzzExtensionFor(uint16_t choice);

// Saves `data` as a scratch file ending in `.extension` (none when empty),
// loads it and asks for its information. Returns the load's result; `message`
// receives the reader's reason when it left one.
ImageResult fuzzLoadBytes(const uint8_t* data, size_t size, const std::string& extension, std::string* message);

// The input as the targets take it: two bytes choose the extension, the rest is the file.
int fuzzLoadChosen(const uint8_t* data, size_t size);
