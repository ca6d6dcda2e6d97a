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

// Why a read failed, finer than its ImageResult: a reader names the cause
// with the message it leaves, and load hands both on in the information
// record. The codes are stored values: add at the end.
enum ImageFailure : uint16_t {
    kFailNone = 0,
    kFailTruncated = 1,      // the data end before the picture does
    kFailTooLarge = 2,       // sides or sizes beyond what the library takes
    kFailUnsupported = 3,    // a variant of the format the reader does not decode
    kFailBadHeader = 4,      // a header value out of range or inconsistent
    kFailBadData = 5,        // the coded pixels do not decode
    kFailNoMemory = 6,
    kFailEngineMissing = 7,  // the outside library or program is absent
    kFailOther = 8,          // the reader's own words, of no cause above
    kFailNoSuchPage = 9,     // the page asked for lies past the file's last
};

