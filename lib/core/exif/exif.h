#pragma once
// Exif blocks of a metadata chain: tag access, the parsed directory tree,
// thumbnails and in-place edits. Every operation uses the first Exif node
// ("Exif", 0, 0, then a TIFF stream) of the chain it is given.
#include <cstdint>

#include "lib/core/metadata_types.h"
#include "lib/core/result.h"

// IFD kinds, used as bits in walk masks and as group kinds of the tree.
enum ExifIfdKind : int32_t {
    kExifIfd0 = 1,
    kExifIfdExif = 2,
    kExifIfdInterop = 4,
    kExifIfdThumbnail = 8,
    kExifIfdGps = 16,
    kExifIfdMakerNote = 32,
};

struct ExifTagEntry {
    uint16_t tag;
    uint16_t type;      // TIFF field type
    const char* name;   // borrowed from the tag tables
    int32_t size;       // bytes of value (0 for ASCII)
    uint8_t* value;     // owned copy of the raw value, null for ASCII
    char* text;         // owned display text, or null
};

struct ExifDirectory {
    int32_t kind;       // one ExifIfdKind
    int32_t count;
    int32_t capacity;
    ExifTagEntry* entries;
};

struct ExifDirectories {
    int32_t count;
    int32_t capacity;
    int32_t bigEndian;
    ExifDirectory* groups;
};

// The C library's broken-down time layout (month 0-11, years since 1900).
struct ExifDateTime {
    int32_t second, minute, hour, day, month, year, weekday, yearDay, dst;
};

// One tag as handed to the exifForEachTag callback.
enum ExifValueKind : int32_t {
    kExifValueNone = -1,
    kExifValueText = 0,      // bytes, not terminated
    kExifValueSigned = 1,
    kExifValueUnsigned = 2,
    kExifValueDate = 3,
    kExifValueRational = 4,  // first element only
    kExifValueGpsCoord = 5,  // degrees, minutes, seconds as num/den pairs
};

struct ExifTagValue {
    int32_t ifdKind;
    int32_t tag;
    int32_t valueKind;
    union {
        struct {
            const uint8_t* bytes;
            int32_t size;
        } text;
        int32_t integer;
        ExifDateTime date;
        struct {
            int32_t denominator;
            int32_t numerator;
        } rational;
        int32_t gps[6];
    } v;
};

typedef void (*ExifForEachCallback)(const ExifTagValue* value, void* user);

enum ExifDateMask : int32_t { kExifDateTaken = 1, kExifDateDigitized = 2, kExifDateModified = 4 };

ExifDirectories* exifParseDirectories(const MetadataBlock* chain);
void exifDirectoriesFree(ExifDirectories* tree);

// order: -1 as the block, 0 big-endian, 1 little-endian. Null without an
// Exif node; an empty list when its header is unusable. Freed with tagListFree.
TagList* tagListFromExif(const MetadataBlock* chain, int order);
// A maker note (its bytes, as tagListFromExif copies them) moved from the
// TIFF offset `from` of its block to `to` of another: the offsets of a
// directory that counts from the TIFF start are moved with it.
void exifMakerNoteRebase(uint8_t* note, uint32_t size, uint32_t from, uint32_t to);
// Whether the Exif standard puts the tag in the Exif IFD (some writers leave
// such tags in IFD0).
bool exifTagBelongsInExifIfd(uint16_t tag);

bool exifFindResolution(const MetadataBlock* chain, int32_t* xDpi, int32_t* yDpi);
int exifGetDates(const MetadataBlock* chain, ExifDateTime* taken, ExifDateTime* digitized,
                 ExifDateTime* modified);
bool exifFindGpsPosition(const MetadataBlock* chain, double* latitude, double* longitude,
                       double* altitude);
bool exifFindInteropIndex(const MetadataBlock* chain, char out[4]);
// *name is malloc'ed; free it with free().
bool exifFindMakerName(const MetadataBlock* chain, char** name);
bool exifFindOrientation(const MetadataBlock* chain, int32_t* orientation);
void exifForEachTag(const MetadataBlock* chain, ExifForEachCallback callback, void* user);
// New malloc'ed text of the first matching tag in the IFD kinds of mask.
char* exifGetTagText(const MetadataBlock* chain, int32_t ifdMask, int32_t tag);
// As exifGetTagText; raw forms for comments and the UTF-16 XP texts, which
// end in two zero bytes. *size counts the value and those two bytes.
bool exifFindTagData(const MetadataBlock* chain, int32_t ifdMask, int32_t tag, char** data,
                   int32_t* size);
uint32_t exifReadU32(const uint8_t* bytes, int bigEndian);

// Tag names: the optional translation file is read once, at the first Exif
// operation or here. Set its path before that; later settings are ignored.
void exifSetTagNamesFile(const char* path);
void exifLoadTagNames();

// Thumbnails and in-place edits.
// Encodes 8-bit grey (components 1) or RGB rows as JPEG into out, which holds
// capacity bytes. kImageCodecError on an encoder error, bad sizes or when out
// is too small.
ImageResult exifEncodeThumbnail(const uint8_t* pixels, int32_t width, int32_t height, int32_t bytesPerRow,
                                int16_t components, uint8_t* out, int32_t capacity, int32_t* jpegLength,
                                int16_t quality);
bool exifFindThumbnailSize(const MetadataBlock* chain, int32_t* width, int32_t* height);
// Replaces the thumbnail, or adds a minimal Exif block holding it.
// kImageBadFormat when the block's thumbnail is not the last thing in it (it
// can only be replaced whole), kImageBadParameter when the block would grow
// past a segment's size.
ImageResult exifSetThumbnail(MetadataBlock** head, const uint8_t* jpeg, uint32_t length);
void exifRemoveThumbnail(MetadataBlock* chain, int unused);
// In-place edits of existing tags; kImageNotRecognised without a usable Exif
// block.
ImageResult exifSetResolution(MetadataBlock* chain, int32_t xDpi, int32_t yDpi);
ImageResult exifSetImageSize(MetadataBlock* chain, int32_t width, int32_t height);
ImageResult exifSetOrientation(MetadataBlock* chain, int32_t orientation);
