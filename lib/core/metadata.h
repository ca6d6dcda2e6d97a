#pragma once
// Metadata chain operations, the adders through which readers collect
// metadata, comments and information texts, tag lists turned into Exif
// blocks, and the ICC profile helpers.
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/core/metadata_types.h"

struct ReadContext;
struct FileStream;

// ---- reader adders: each does nothing unless the load asked for that data
void readerAppendComment(ReadContext* ctx, const char* text, int32_t length);
void readerReadComment(ReadContext* ctx, FileStream* stream, int32_t length);
void readerAddInfo(ReadContext* ctx, const char* name, const char* value, int32_t length);
void readerAddInfoInt(ReadContext* ctx, const char* name, int32_t value);
void readerAddInfoFloat(ReadContext* ctx, const char* name, double value);
void readerReadInfoText(ReadContext* ctx, FileStream* stream, const char* name, int32_t length);
void readerAddMetadata(ReadContext* ctx, uint32_t kind, const void* data, int32_t length);
void readerAddTextPair(ReadContext* ctx, const char* name, const char* value);
void readerCreateTagList(ReadContext* ctx, int bigEndian);
// A new zeroed entry, valid until the next add; null without a list.
TagEntry* readerAddTag(ReadContext* ctx);
void readerCreateMakerNoteList(ReadContext* ctx, const char* name1, const char* name2, int bigEndian);
TagEntry* readerAddMakerNoteTag(ReadContext* ctx);

// ---- tag lists
MetadataBlock* tagListToExif(const TagList* list);
// malloc'ed IFD bytes, null when the list has no entry of the kind.
uint8_t* tagListBuildIfd(const TagList* list, int32_t ifdKind, uint32_t base, int32_t* outLength);

// ---- gamma and chromaticities
// What PNG's gAMA, cHRM and sRGB chunks (also those of MNG and APNG) say of
// the pixels. They travel in the chain as one kMetaColourChunks node and
// stand for a colour profile where the picture has no ICC block.
struct ColourChunks {
    bool hasGamma = false;
    bool hasChromaticities = false;
    bool hasSrgb = false;
    uint8_t srgbIntent = 0;
    uint32_t gamma = 0;               // file gamma x 100000 (45455: 1 / 2.2)
    uint32_t chromaticities[8] = {};  // white, red, green, blue: x then y, each x 100000
};
// False when the chain holds no such node (or a damaged one).
bool metadataGetColourChunks(const MetadataBlock* head, ColourChunks* out);
// Replaces the chain's node; chunks that say nothing remove it.
void metadataSetColourChunks(MetadataBlock** head, const ColourChunks& chunks);
// The node of a reader's chunks, under the same load flag as the other metadata.
void readerAddColourChunks(ReadContext* ctx, const ColourChunks& chunks);
// Whether the pixels lie in a space of their own: an ICC block, or chunks
// that describe something other than sRGB.
bool metadataHasColourProfile(const MetadataBlock* head);

// ---- ICC (profiles are Little CMS handles)
typedef void* IccProfile;
IccProfile iccProfileFromChain(const MetadataBlock* head);
// The profile of the chain's pixels: its ICC block, else one made from its
// colour chunks (a grey or an RGB profile), else null (sRGB).
IccProfile iccProfileOfPixels(const MetadataBlock* head, bool grey);
IccProfile iccOpenNamedProfile(const char* name);
void iccCloseProfile(IccProfile profile);
// Serialised profile bytes (malloc'ed), null on failure.
uint8_t* iccSaveProfile(IccProfile profile, int32_t* size);
// Flags for a transform between the two profiles: one through a table-based
// profile (press CMYK above all), or on samples of more than 8 bits, is
// evaluated pixel by pixel, since lcms's precalculated grid strays from it by
// many levels in dark, saturated colours.
uint32_t iccExactTransformFlags(IccProfile in, IccProfile out, bool deepSamples);
// The Little CMS pixel format of a pixel type's byte layout (16-bit samples
// for more than 8 bits); 0 for deep CMYK, which has none here.
uint32_t iccPixelFormat(uint16_t pixelType, int bitsPerComponent);
// Converts 8- and 16-bit colour pixels from the bitmap's profile (its ICC
// block or colour chunks, see iccProfileOfPixels; or inputName, always with
// forceInput) to outputName and keeps the output profile in place of both. kImageUnsupportedType for bilevel, palette and other depths,
// kImageNotRecognised when a profile cannot be opened, kImageBadParameter
// when a profile does not fit the pixels' colour space; the pixels are then
// unchanged.
ImageResult bitmapIccConvert(BitmapRecord* bitmap, const char* inputName, const char* outputName, int forceInput,
                             int intent);
// The same, with black-point compensation when the switch is set.
ImageResult bitmapIccConvert(BitmapRecord* bitmap, const char* inputName, const char* outputName, int forceInput,
                             int blackPointCompensation, int intent);

// A copy of the picture for a save that does not carry its own profile: the
// pixels are brought from that profile (the chain's ICC block, else its
// gamma and chromaticities; for CMYK without one, the CMYK fallback profile)
// to sRGB, and the copy's ICC block becomes the sRGB profile (pixels that
// had no ICC block stay without one; their colour chunks are dropped). RGB keeps its type and depth, a palette its
// indices (its colours are converted), CMYK becomes RGB, grey stays grey on
// the sRGB tone curve. `out` stays empty, with kImageOk, when nothing needs
// converting: no profile, a profile that already is sRGB, bilevel pixels. A profile that cannot be used leaves `out` empty
// with the error of bitmapIccConvert.
ImageResult bitmapCopyToSrgb(const BitmapRecord* src, BitmapRecord* out, int intent, int blackPointCompensation);

// A profile travels only with pixels of its colour model. After a load, a
// grey profile on 8-bit RGB pixels that are all grey turns them back into
// grey; on any other non-grey pixels it is dropped with a message.
void bitmapFitProfileAfterLoad(BitmapRecord* bitmap);
// Before a save: a profile whose colour model contradicts the pixels (grey
// on colour, colour on grey, CMYK on anything but CMYK) is dropped with a
// message, so no writer receives it.
void bitmapDropContradictingProfile(BitmapRecord* bitmap);

// The profile assumed for CMYK data without an embedded profile.
const char* libraryCmykFallbackProfile();
void librarySetCmykFallbackProfile(const char* path);
