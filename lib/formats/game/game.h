#pragma once
// Game textures and pictures: PlayStation TIM, TIM2 and TXC; DIV and Fenix
// maps; Quake II, Heretic II, Half-Life and Homeworld textures.
#include <cstddef>
#include <cstdint>

#include "lib/core/bytes.h"
#include "lib/core/result.h"
#include "lib/formats/common/begin_image.h"

struct FileStream;
struct ReadContext;

// ---- shared helpers
// Seeks to an absolute offset; false when it lies outside 0..2^31-1.
bool gameSeek(FileStream* stream, int64_t offset);

// ---- PlayStation textures
struct Tim2PictureHeader {
    uint32_t totalSize;
    uint32_t clutSize;
    uint32_t imageSize;
    uint16_t headerSize;
    uint16_t clutColours;
    uint8_t pictureFormat;
    uint8_t mipmaps;
    uint8_t clutType;
    uint8_t imageType;
    uint16_t width;
    uint16_t height;
};

ImageResult timReadImage(FileStream* stream, ReadContext* ctx);
ImageResult tim2ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult txcReadImage(FileStream* stream, ReadContext* ctx);
ImageResult tim2ReadPictureHeader(FileStream* stream, Tim2PictureHeader* header);
ImageResult tim2DecodePicture(FileStream* stream, const Tim2PictureHeader& header, int64_t position, int alignment,
                              ReadContext* ctx);

// ---- Quake-engine, Half-Life and Homeworld textures
extern const uint8_t* const quake2Palette;  // 256 x red, green, blue
ImageResult walReadImage(FileStream* stream, ReadContext* ctx);
ImageResult m8ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mdlReadImage(FileStream* stream, ReadContext* ctx);
ImageResult wad3ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult lifReadImage(FileStream* stream, ReadContext* ctx);

// ---- DIV Game Studio and Fenix maps and collections
ImageResult divMapReadImage(FileStream* stream, ReadContext* ctx);
ImageResult divFpgReadImage(FileStream* stream, ReadContext* ctx);

// ---- game sprites and pictures
extern const uint8_t* const taPalette;  // 256 x blue, green, red
ImageResult gafReadImage(FileStream* stream, ReadContext* ctx);
ImageResult fshReadImage(FileStream* stream, ReadContext* ctx);
ImageResult rsbReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mtxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pzlReadImage(FileStream* stream, ReadContext* ctx);
ImageResult cvpReadImage(FileStream* stream, ReadContext* ctx);
ImageResult celReadImage(FileStream* stream, ReadContext* ctx);

// ---- textures with compressed payloads
ImageResult xyzReadImage(FileStream* stream, ReadContext* ctx);
ImageResult fiReadImage(FileStream* stream, ReadContext* ctx);
ImageResult syjReadImage(FileStream* stream, ReadContext* ctx);
ImageResult blpReadImage(FileStream* stream, ReadContext* ctx);
ImageResult aceReadImage(FileStream* stream, ReadContext* ctx);
