#pragma once
// Result codes of every library operation.
#include <cstdint>

typedef uint16_t ImageResult;

enum : ImageResult {
    kImageOk = 0,
    kImageNoMemory = 1,
    kImageNotRecognised = 2,
    kImageCannotOpen = 3,
    kImageReadError = 4,
    kImageCannotCreate = 5,
    kImageWriteError = 6,
    kImageBadPixelType = 7,      // not writable by this format, or multi-page file full
    kImageBadFormat = 8,         // bad format index, or no writer
    kImageTryNext = 9,           // recognised but unusable: detection goes on
    kImageCorrupt = 10,
    kImageCodecError = 11,
    kImageCancelled = 15,
    kImageBadParameter = 16,     // bad size, rectangle or parameter
    kImageUnsupportedType = 17,  // pixel type not handled by an operation
    kImageStopInfo = 0xFFFF,     // internal: stops an information-only read
};

// Short English text for a result code ("unknown error" for others).
const char* imageResultText(ImageResult code);
