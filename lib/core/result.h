#pragma once
// Result codes of every library operation.
#include <cstdint>

typedef uint16_t ImageResult;

// Constants of the code type itself, so a conditional that mixes a code with
// a call's result has one type.
inline constexpr ImageResult kImageOk = 0;
inline constexpr ImageResult kImageNoMemory = 1;
inline constexpr ImageResult kImageNotRecognised = 2;
inline constexpr ImageResult kImageCannotOpen = 3;
inline constexpr ImageResult kImageReadError = 4;
inline constexpr ImageResult kImageCannotCreate = 5;
inline constexpr ImageResult kImageWriteError = 6;
inline constexpr ImageResult kImageBadPixelType = 7;  // not writable by this format, or multi-page file full
inline constexpr ImageResult kImageBadFormat = 8;     // bad format index, or no writer
inline constexpr ImageResult kImageTryNext = 9;       // recognised but unusable: detection goes on
inline constexpr ImageResult kImageCorrupt = 10;
inline constexpr ImageResult kImageCodecError = 11;
inline constexpr ImageResult kImageCancelled = 15;
inline constexpr ImageResult kImageBadParameter = 16;     // bad size, rectangle or parameter
inline constexpr ImageResult kImageUnsupportedType = 17;  // pixel type not handled by an operation
inline constexpr ImageResult kImageStopInfo = 0xFFFF;     // internal: stops an information-only read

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

