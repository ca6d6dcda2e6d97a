// Tag tables of the standard IFDs, the value formatters and the optional
// translation file that replaces names and value texts once per process.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "lib/core/exif/exif_internal.h"

// clang-format off
static ExifEnumRow eIfd0274[] = {{1, "top-left", nullptr}, {2, "top-right", nullptr}, {3, "bottom-right", nullptr}, {4, "bottom-left", nullptr}, {5, "left-top", nullptr}, {6, "right-top", nullptr}, {7, "right-bottom", nullptr}, {8, "left-bottom", nullptr}, {-1, nullptr, nullptr}};
// Enum lists end at the row whose value is -1, because the loops that walk them test only for that
// value. A real value of -1 can therefore never have a text. The third field starts as null and
// later holds the translated text, which is why these arrays are not const.
static ExifEnumRow eIfd0531[] = {{1, "centered", nullptr}, {2, "co-sited", nullptr}, {-1, nullptr, nullptr}};
// The fields are tag, type, count, name, translated name and enum list. Lookups scan from the top
// and the rows are not strictly sorted (34855 stands before 33432), so do not replace the scan
// with a binary search. The last row must keep its null name, since that ends every walk. Rows
// with type 0 state no expected type; exifEnumText then picks the width from the value's size.
ExifTagRow kExifIfd0Table[] = {
    {256, 0, 0, "Image width", nullptr, nullptr},
    {257, 0, 0, "Image length", nullptr, nullptr},
    {258, 0, 0, "Bits per sample", nullptr, nullptr},
    {259, 0, 0, "Compression", nullptr, nullptr},
    {262, 0, 0, "Photometric interpretation", nullptr, nullptr},
    {266, 0, 0, "Fill order", nullptr, nullptr},
    {269, 0, 0, "Document name", nullptr, nullptr},
    {270, 0, 0, "Image description", nullptr, nullptr},
    {271, 0, 0, "Camera Manufacturer", nullptr, nullptr},
    {272, 0, 0, "Camera Model", nullptr, nullptr},
    {273, 0, 0, "Strip offsets", nullptr, nullptr},
    {274, 0, 0, "Orientation", nullptr, eIfd0274},
    {277, 0, 0, "Samples per pixel", nullptr, nullptr},
    {278, 0, 0, "Rows per strip", nullptr, nullptr},
    {279, 0, 0, "Strip byte counts", nullptr, nullptr},
    {282, 0, 0, "X Resolution", nullptr, nullptr},
    {283, 0, 0, "Y Resolution", nullptr, nullptr},
    {284, 0, 0, "Planar configuration", nullptr, nullptr},
    {296, 0, 0, "Resolution unit", nullptr, nullptr},
    {301, 0, 0, "Transfer function", nullptr, nullptr},
    {305, 0, 0, "Software", nullptr, nullptr},
    {306, 0, 0, "Date modified", nullptr, nullptr},
    {315, 0, 0, "Artist", nullptr, nullptr},
    {318, 0, 0, "White Point", nullptr, nullptr},
    {319, 0, 0, "Primary chromaticities", nullptr, nullptr},
    {342, 0, 0, "Transfer range", nullptr, nullptr},
    {512, 0, 0, "JPEGProc", nullptr, nullptr},
    {513, 0, 0, "Thumbnail offset", nullptr, nullptr},
    {514, 0, 0, "Thumbnail length", nullptr, nullptr},
    {529, 0, 0, "YCbCr Coefficients", nullptr, nullptr},
    {530, 0, 0, "YCbCr SubSampling", nullptr, nullptr},
    {531, 0, 0, "YCbCr Positioning", nullptr, eIfd0531},
    {532, 0, 0, "Reference black white", nullptr, nullptr},
    {18246, 0, 0, "Rating", nullptr, nullptr},
    {18249, 0, 0, "Rating percent", nullptr, nullptr},
    {34855, 0, 0, "ISO", nullptr, nullptr},
    {33432, 0, 0, "Copyright", nullptr, nullptr},
    {40091, 0, 0, "XPTitle", nullptr, nullptr},
    {40092, 0, 0, "XPComment", nullptr, nullptr},
    {40093, 0, 0, "XPAuthor", nullptr, nullptr},
    {40094, 0, 0, "XPKeywords", nullptr, nullptr},
    {40095, 0, 0, "XPSubject", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

static ExifEnumRow eExif34850[] = {{0, "Unidentified", nullptr}, {1, "Manual", nullptr}, {2, "Normal", nullptr}, {3, "Aperture priority", nullptr}, {4, "Shutter priority", nullptr}, {5, "Creative (slow)", nullptr}, {6, "Action (high-speed)", nullptr}, {7, "Portrait mode", nullptr}, {8, "Landscape mode", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif37383[] = {{0, "Unknown", nullptr}, {1, "Average", nullptr}, {2, "Center weight", nullptr}, {3, "Spot", nullptr}, {4, "Multi-spot", nullptr}, {5, "Multi-segment", nullptr}, {6, "Partial", nullptr}, {-1, nullptr, nullptr}};
// The values have gaps, here from 3 to 17. A value without a row, such as 4, falls through
// exifFormatRow to the plain formatter and shows as its number.
static ExifEnumRow eExif37384[] = {{0, "Unknown", nullptr}, {1, "Daylight", nullptr}, {2, "Fluorescent", nullptr}, {3, "Tungsten", nullptr}, {17, "Standard light A", nullptr}, {18, "Standard light B", nullptr}, {19, "Standard light C", nullptr}, {20, "D55", nullptr}, {21, "D65", nullptr}, {22, "D75", nullptr}, {-1, nullptr, nullptr}};
// Values 1 and 2 share one text, but exifFormatRow appends the number, so they still read
// differently: "Inch (1)" and "Inch (2)".
static ExifEnumRow eExif41488[] = {{1, "Inch", nullptr}, {2, "Inch", nullptr}, {3, "cm", nullptr}, {4, "mm", nullptr}, {5, "um", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif41495[] = {{1, "Not defined", nullptr}, {2, "One-chip color area sensor", nullptr}, {3, "Two-chip color area sensor", nullptr}, {4, "Three-chip color area sensor", nullptr}, {5, "Color sequential area sensor", nullptr}, {6, "Trilinear sensor", nullptr}, {7, "Color sequential linear sensor", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif41985[] = {{0, "Normal process", nullptr}, {1, "Custom process", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif41986[] = {{0, "Auto", nullptr}, {1, "Manual", nullptr}, {2, "Auto bracket", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif41987[] = {{0, "Auto", nullptr}, {1, "Manual", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif41990[] = {{0, "Standard", nullptr}, {1, "Landscape", nullptr}, {2, "Portrait", nullptr}, {3, "Night scene", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif41991[] = {{0, "None", nullptr}, {1, "Low gain up", nullptr}, {2, "High gain up", nullptr}, {3, "Low gain down", nullptr}, {4, "High gain down", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif41992[] = {{0, "Normal", nullptr}, {1, "Soft", nullptr}, {2, "Hard", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif41993[] = {{0, "Normal", nullptr}, {1, "Low", nullptr}, {2, "High", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif41994[] = {{0, "Normal", nullptr}, {1, "Soft", nullptr}, {2, "Hard", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eExif41996[] = {{0, "Unknown", nullptr}, {1, "Macro", nullptr}, {2, "Close View", nullptr}, {3, "Distant View", nullptr}, {-1, nullptr, nullptr}};
// Some tags, such as 33432, also appear in the IFD0 table with their own row. A translation
// applies to one table's row only, so each copy is translated under its own group number.
ExifTagRow kExifExifTable[] = {
    {33421, 0, 0, "CFA Repeat pattern dim", nullptr, nullptr},
    {33422, 0, 0, "CFA Pattern", nullptr, nullptr},
    {33423, 0, 0, "Battery level", nullptr, nullptr},
    {33432, 0, 0, "Copyright", nullptr, nullptr},
    {33434, 0, 0, "Exposure time [s]", nullptr, nullptr},
    {33437, 0, 0, "F-Number", nullptr, nullptr},
    {33723, 0, 0, "IPTC/NAA", nullptr, nullptr},
    {34665, 0, 0, "Exif offset", nullptr, nullptr},
    {34675, 0, 0, "Inter color profile", nullptr, nullptr},
    {34850, 0, 0, "Exposure program", nullptr, eExif34850},
    {34852, 0, 0, "Spectral sensitivity", nullptr, nullptr},
    {34853, 0, 0, "GPS info", nullptr, nullptr},
    {34855, 0, 0, "ISO speed ratings", nullptr, nullptr},
    {34856, 0, 0, "OECF", nullptr, nullptr},
    {36864, 0, 0, "EXIF version", nullptr, nullptr},
    {36867, 0, 0, "Date taken", nullptr, nullptr},
    {36868, 0, 0, "Date digitized", nullptr, nullptr},
    {37121, 0, 0, "Components configuration", nullptr, nullptr},
    {37122, 0, 0, "Compressed bits per pixel", nullptr, nullptr},
    {37377, 0, 0, "Shutter speed [s]", nullptr, nullptr},
    {37378, 0, 0, "Aperture", nullptr, nullptr},
    {37379, 0, 0, "Brightness", nullptr, nullptr},
    {37380, 0, 0, "Exposure bias value", nullptr, nullptr},
    {37381, 0, 0, "Max aperture", nullptr, nullptr},
    {37382, 0, 0, "Subject distance (m)", nullptr, nullptr},
    {37383, 0, 0, "Metering mode", nullptr, eExif37383},
    {37384, 0, 0, "Light source", nullptr, eExif37384},
    {37385, 0, 0, "Flash", nullptr, nullptr},
    {37386, 0, 0, "Focal length [mm]", nullptr, nullptr},
    {37500, 0, 0, "Maker note", nullptr, nullptr},
    {37510, 0, 0, "User comment", nullptr, nullptr},
    {37520, 0, 0, "SubSecTime", nullptr, nullptr},
    {37521, 0, 0, "SubSecTimeOriginal", nullptr, nullptr},
    {37522, 0, 0, "SubSecTimeDigitized", nullptr, nullptr},
    {40960, 0, 0, "FlashPix Version", nullptr, nullptr},
    {40961, 0, 0, "Colour space", nullptr, nullptr},
    {40962, 0, 0, "EXIF image width", nullptr, nullptr},
    {40963, 0, 0, "EXIF image length", nullptr, nullptr},
    {40965, 0, 0, "Interoperability offset", nullptr, nullptr},
    {41483, 0, 0, "Flash energy", nullptr, nullptr},
    {41484, 0, 0, "Spatial frequency response", nullptr, nullptr},
    {41486, 0, 0, "Focal plane X-Resolution", nullptr, nullptr},
    {41487, 0, 0, "Focal plane Y-Resolution", nullptr, nullptr},
    {41488, 0, 0, "Focal plane res. unit", nullptr, eExif41488},
    {41492, 0, 0, "Subject location", nullptr, nullptr},
    {41493, 0, 0, "Exposure index", nullptr, nullptr},
    {41495, 0, 0, "Sensing method", nullptr, eExif41495},
    {41728, 0, 0, "File source", nullptr, nullptr},
    {41729, 0, 0, "Scene type", nullptr, nullptr},
    {41730, 0, 0, "CFA Pattern", nullptr, nullptr},
    {41985, 0, 0, "Custom rendered", nullptr, eExif41985},
    {41986, 0, 0, "Exposure mode", nullptr, eExif41986},
    {41987, 0, 0, "White balance", nullptr, eExif41987},
    {41988, 0, 0, "Digital zoom", nullptr, nullptr},
    {41989, 0, 0, "Focal length (35mm)", nullptr, nullptr},
    {41990, 0, 0, "Scene capture type", nullptr, eExif41990},
    {41991, 0, 0, "Gain control", nullptr, eExif41991},
    {41992, 0, 0, "Contrast", nullptr, eExif41992},
    {41993, 0, 0, "Saturation", nullptr, eExif41993},
    {41994, 0, 0, "Sharpness", nullptr, eExif41994},
    {41995, 0, 0, "Device Setting Description", nullptr, nullptr},
    {41996, 0, 0, "Subject distance range", nullptr, eExif41996},
    {42016, 0, 0, "Image unique ID", nullptr, nullptr},
    {42033, 0, 0, "Serial number", nullptr, nullptr},
    {42035, 0, 0, "Lens make", nullptr, nullptr},
    {42036, 0, 0, "Lens model", nullptr, nullptr},
    {42037, 0, 0, "Lens serial number", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// GPS reference values are stored as letters, so the keys are character codes: 78 is 'N' and 83 is
// 'S'. exifFormatGps compares them with the first byte of the value.
static ExifEnumRow eGps1[] = {{78, "North", nullptr}, {83, "South", nullptr}, {-1, nullptr, nullptr}};
// 69 is 'E' and 87 is 'W'.
static ExifEnumRow eGps3[] = {{69, "East", nullptr}, {87, "West", nullptr}, {-1, nullptr, nullptr}};
// The altitude reference is a plain byte, so its keys are the numbers 0 and 1 and not character
// codes.
static ExifEnumRow eGps5[] = {{0, "Above Sea Level", nullptr}, {1, "Below Sea Level", nullptr}, {-1, nullptr, nullptr}};
// 65 is 'A' and 86 is 'V'.
static ExifEnumRow eGps9[] = {{65, "Measurement In Progress", nullptr}, {86, "Measurement Interoperability", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eGps10[] = {{2, "2-Dimensional Measurement", nullptr}, {3, "3-Dimensional Measurement", nullptr}, {-1, nullptr, nullptr}};
// 77 is 'M' and 84 is 'T'.
static ExifEnumRow eGps14[] = {{77, "Magnetic North", nullptr}, {84, "True North", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eGps19[] = {{78, "North", nullptr}, {83, "South", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eGps21[] = {{69, "East", nullptr}, {87, "West", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eGps23[] = {{77, "Magnetic North", nullptr}, {84, "True North", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eGps30[] = {{0, "No Correction", nullptr}, {1, "Differential Corrected", nullptr}, {-1, nullptr, nullptr}};
// Tag 0 is a real tag here, although 0 also marks the closing row. Only the null name tells the
// two apart. exifFindRow steps over this first row, while exifFindRowAll can return it.
ExifTagRow kExifGpsTable[] = {
    {0, kTiffByte, 0, "Version ID", nullptr, nullptr},
    {1, kTiffAscii, 0, "Latitude Ref", nullptr, eGps1},
    {2, kTiffRational, 0, "Latitude", nullptr, nullptr},
    {3, kTiffAscii, 0, "Longitude Ref", nullptr, eGps3},
    {4, kTiffRational, 0, "Longitude", nullptr, nullptr},
    {5, 0, 0, "Altitude Ref", nullptr, eGps5},
    {6, kTiffRational, 0, "Altitude", nullptr, nullptr},
    {7, kTiffRational, 0, "TimeStamp", nullptr, nullptr},
    {8, kTiffAscii, 0, "Satellites", nullptr, nullptr},
    {9, kTiffAscii, 0, "Status", nullptr, eGps9},
    {10, kTiffAscii, 2, "Measure Mode", nullptr, eGps10},
    {11, 0, 0, "DOP", nullptr, nullptr},
    {12, kTiffAscii, 0, "Speed Ref", nullptr, nullptr},
    {13, kTiffRational, 0, "Speed", nullptr, nullptr},
    {14, kTiffAscii, 0, "Track Ref", nullptr, eGps14},
    {15, 0, 0, "Track", nullptr, nullptr},
    {16, kTiffAscii, 0, "Img Direction Ref", nullptr, nullptr},
    {17, 0, 0, "Img Direction", nullptr, nullptr},
    {18, kTiffAscii, 0, "Map Datum", nullptr, nullptr},
    {19, kTiffAscii, 0, "Dest Latitude Ref", nullptr, eGps19},
    {20, 0, 0, "Dest Latitude", nullptr, nullptr},
    {21, kTiffAscii, 0, "Dest Longitude Ref", nullptr, eGps21},
    {22, 0, 0, "Dest Longitude", nullptr, nullptr},
    {23, kTiffAscii, 0, "Dest Bearing Ref", nullptr, eGps23},
    {24, 0, 0, "Dest Bearing", nullptr, nullptr},
    {25, kTiffAscii, 0, "Dest Distance Ref", nullptr, nullptr},
    {26, 0, 0, "Dest Distance", nullptr, nullptr},
    {27, 0, 0, "Processing Method", nullptr, nullptr},
    {28, 0, 0, "Area Information", nullptr, nullptr},
    {29, 0, 0, "Date Stamp", nullptr, nullptr},
    {30, 0, 0, "Differential", nullptr, eGps30},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// These tags are small numbers that mean other things in the GPS table (1 is a latitude reference
// there), so a tag can only be looked up once the kind of IFD is known.
ExifTagRow kExifInteropTable[] = {
    {1, 0, 0, "IOP index", nullptr, nullptr},
    {2, 0, 0, "IOP version", nullptr, nullptr},
    {4097, 0, 0, "IOP width", nullptr, nullptr},
    {4098, 0, 0, "IOP height", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};
// Fixed phrases: the row's tag is the phrase number.
static ExifTagRow kExifFixedTable[] = {
    {0, 0, 0, "Uncalibrated", nullptr, nullptr},
    {1, 0, 0, "RGB uncompressed", nullptr, nullptr},
    {2, 0, 0, "A directly photographed image", nullptr, nullptr},
    {3, 0, 0, "Inch", nullptr, nullptr},
    {4, 0, 0, "Centimeter", nullptr, nullptr},
    {5, 0, 0, "No flash", nullptr, nullptr},
    {6, 0, 0, "Flash fired", nullptr, nullptr},
    {7, 0, 0, "Strobe return light not detected", nullptr, nullptr},
    {8, 0, 0, "Strobe return light detected", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on

namespace {

// Indexed by the colour code of a CFA pattern cell. Only 0 to 6 are valid indexes, and the caller
// must check the range first.
const char* const kCfaColours[] = {"Red", "Green", "Blue", "Cyan", "Magenta", "Yellow", "White"};

// Float to int without the undefined cast of out-of-range values.
int32_t toInt(double v) {
    // NaN is the only value that is not equal to itself. It fails both range tests below as well,
    // so it has to be caught here before the cast.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    // The lowest int is written as a subtraction because 2147483648 alone does not fit an int.
    if (v <= -2147483648.0) return -2147483647 - 1;
    // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2. Callers that want rounding add 0.5
    // first.
    return int32_t(v);
}

// Euclid's algorithm for values that are not negative; callers strip the sign first. For 10 and
// 600 the first step swaps them, the second leaves remainder 0, and the result is 10. If one
// argument is 0 the other is returned, so the result is 0, and unusable as a divisor, only when
// both are 0.
int64_t gcd64(int64_t a, int64_t b) {
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Cuts the text to the buffer and always ends it with a zero when outSize is above 0. Null counts
// as empty text. It returns void so that formatters can write "return copyText(...)" and leave in
// one statement.
void copyText(char* out, size_t outSize, const char* text) {
    std::snprintf(out, outSize, "%s", text ? text : "");
}

}  // namespace

// The returned pointer belongs to the row or is a literal, so the caller must not free it.
// replaceText frees a translated name when it stores a new one, so a pointer kept across another
// load of the names file would dangle.
const char* exifRowName(const ExifTagRow* row) { return row->translated ? row->translated : row->name; }
const char* exifEnumRowText(const ExifEnumRow* row) { return row->translated ? row->translated : row->text; }

// Phrase numbers start at 0, so the walk must end on the null name and not on tag 0. An unknown
// number gives an empty text, never null, and the result can go straight to a formatter.
const char* exifFixedText(int number) {
    for (const ExifTagRow* r = kExifFixedTable; r->name; ++r)
        if (r->tag == number) return exifRowName(r);
    return "";
}

// The thumbnail IFD uses the same tags as IFD0 and so shares its table and translations. An
// unknown kind gives null, which both row finders accept and answer with null.
ExifTagRow* exifTableForKind(int ifdKind) {
    switch (ifdKind) {
    case kExifIfd0:
    case kExifIfdThumbnail: return kExifIfd0Table;
    case kExifIfdExif: return kExifExifTable;
    case kExifIfdInterop: return kExifInteropTable;
    case kExifIfdGps: return kExifGpsTable;
    default: return nullptr;
    }
}

// Finds the row for a tag but treats tag 0 as the end of the table, so asking for tag 0 always
// gives null. Code that needs the row of tag 0 must use exifFindRowAll.
ExifTagRow* exifFindRow(ExifTagRow* table, int tag) {
    if (!table) return nullptr;
    // A first row with tag 0 and a name is a real entry, as in the GPS table. Without this step
    // the loop would take it for the end and find nothing in that table.
    ExifTagRow* r = table->tag == 0 && table->name ? table + 1 : table;
    for (; r->name && r->tag != 0; ++r)
        if (r->tag == tag) return r;
    return nullptr;
}

// Ends on the null name alone, so rows with tag 0 can be found too. The translation reader relies
// on this to reach the GPS version row and fixed phrase 0.
ExifTagRow* exifFindRowAll(ExifTagRow* table, int tag) {
    if (!table) return nullptr;
    for (ExifTagRow* r = table; r->name; ++r)
        if (r->tag == tag) return r;
    return nullptr;
}

// Needs eight readable bytes at v and does not check for them. The 64-bit results hold both
// ranges: the bytes FF FF FF FF become 4294967295 for an unsigned rational and -1 for a signed
// one. They also let callers negate the lowest 32-bit value without overflow.
void exifReadRational(const uint8_t* v, int type, int be, int64_t* num, int64_t* den) {
    const uint32_t n = exifReadU32(v, be), d = exifReadU32(v + 4, be);
    if (type == kTiffSRational) {
        *num = int32_t(n);
        *den = int32_t(d);
    } else {
        *num = n;
        *den = d;
    }
}

// Reads the first element only, however many the value holds. An unknown type, a value shorter
// than one element, and types without a number, such as ASCII and undefined, all give 0, so a
// result of 0 does not prove that a 0 was stored.
double exifReadValue(const uint8_t* v, uint32_t size, int type, int be) {
    if (type <= 0 || type >= kTiffTypeCount || size < uint32_t(exifTypeSize(type))) return 0;
    switch (type) {
    case kTiffByte: return v[0];
    case kTiffSByte: return int8_t(v[0]);
    case kTiffShort: return exifReadU16(v, be);
    // The cast through int16_t restores the sign: 0xFFFF becomes -1 and not 65535.
    case kTiffSShort: return int16_t(exifReadU16(v, be));
    case kTiffLong: return exifReadU32(v, be);
    case kTiffSLong: return int32_t(exifReadU32(v, be));
    case kTiffRational:
    case kTiffSRational: {
        int64_t n, d;
        exifReadRational(v, type, be, &n, &d);
        // A zero denominator gives 0, which keeps infinity and NaN out of the formatters. Those
        // that want to show such a value read both halves again with exifReadRational.
        return d == 0 ? 0.0 : double(n) / double(d);
    }
    case kTiffFloat: {
        const uint32_t bits = exifReadU32(v, be);
        float f;
        // The bits are copied because reading them through a float pointer would break the
        // aliasing rules.
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case kTiffDouble: {
        const uint64_t hi = exifReadU32(v, be), lo = exifReadU32(v + 4, be);
        // exifReadU32 has already put the bytes of each half in order. What remains is which half
        // comes first: the high one in big-endian data, the low one in little-endian data.
        const uint64_t bits = be ? (hi << 32 | lo) : (lo << 32 | hi);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    default: return 0;
    }
}

// Prints a whole number when the fraction reduces to one and two decimals otherwise: 6/3 gives "2"
// and 10/4 gives "2.50". A zero numerator is tested first, so 0/0 prints "0", while 5/0 prints
// "5/0".
void exifFormatRational(char* out, size_t outSize, int64_t num, int64_t den) {
    if (num == 0) return copyText(out, outSize, "0");
    if (den == 0) return void(std::snprintf(out, outSize, "%d/%d", toInt(double(num)), 0));
    if (den == 1) return void(std::snprintf(out, outSize, "%d", toInt(double(num))));
    const int64_t mag = num < 0 ? -num : num;
    // Values at the edge of the 32-bit range are treated as having no meaning and print as "0/0".
    // This comes after the tests for denominators 0 and 1, so such a numerator over 1 still prints
    // as a number.
    if (mag == 2147483647 || mag == 2147483648LL || den == 2147483647 || den == -2147483648LL)
        return copyText(out, outSize, "0/0");
    // Both arguments are made positive for gcd64. The numerator is not 0 at this point, so the
    // divisor is at least 1.
    const int64_t g = gcd64(mag, den < 0 ? -den : den);
    const int64_t n = num / g, d = den / g;
    if (d == 1) std::snprintf(out, outSize, "%d", toInt(double(n)));
    else std::snprintf(out, outSize, "%.2f", double(float(n) / float(d)));
}

// Prints a number without trailing zeros. With no format, six decimals are printed and the last
// two cut off, not rounded: 1.5 goes from "1.500000" to "1.5000" to "1.5", and 0.99999 becomes
// "0.9999".
void exifFormatFloat(char* out, size_t outSize, double value, const char* format) {
    // The largest double has 309 digits before the point, so it fits here with its sign and six
    // decimals.
    char buf[512];
    std::snprintf(buf, sizeof buf, format ? format : "%.6f", value);
    size_t len = std::strlen(buf);
    if (!format && len > 2) buf[len -= 2] = 0;
    // Zeros may be stripped only after a decimal point; otherwise "100" would shrink to "1". The
    // point goes too when nothing is left behind it, so "50.0" becomes "50".
    if (std::strchr(buf, '.')) {
        while (len > 0 && buf[len - 1] == '0') buf[--len] = 0;
        if (len > 0 && buf[len - 1] == '.') buf[--len] = 0;
    }
    copyText(out, outSize, buf);
}

// Text bytes with inner zero bytes shown as spaces.
static void commentText(char* out, size_t outSize, const uint8_t* bytes, size_t n) {
    // With outSize 0 the subtraction on the next line would wrap around to a huge limit.
    if (outSize == 0) return;
    if (n > outSize - 1) n = outSize - 1;
    // A zero byte copied as it is would end the text early for anyone who reads it as a C string.
    for (size_t i = 0; i < n; ++i) out[i] = bytes[i] ? char(bytes[i]) : ' ';
    out[n] = 0;
}

// A user comment starts with eight bytes that name its character code, and the text follows. The
// caller must pass an outSize of at least 1, which exifFormatValue checks.
static void formatUserComment(char* out, size_t outSize, uint32_t size, const uint8_t* v) {
    out[0] = 0;
    // Eight bytes or fewer leave no text after the code.
    if (size < 9) return;
    size_t len = size;
    if (len > outSize - 1) len = outSize - 1;
    // Checked again because a small buffer may have cut the length to below nine, and the
    // subtraction of 8 further down needs a longer one.
    if (len < 9) return;
    // Four spaces right after the code are taken as a blank comment, and the result stays empty.
    if (len >= 13 && std::memcmp(v + 8, "    ", 4) == 0) return;
    // The count of 8 includes the closing zero, so the whole code must match, in any letter case.
    // These comments are passed on as raw bytes with their code in front. The result has zero
    // bytes inside, and strlen on it stops after the code.
    if (strncasecmp(reinterpret_cast<const char*>(v), "UNICODE", 8) == 0) {
        std::memcpy(out, v, len);
        out[len] = 0;
        return;
    }
    if (strncasecmp(reinterpret_cast<const char*>(v), "ASCII", 6) == 0)
        return commentText(out, outSize, v + 8, len - 8);
    // A zero among the first eight bytes is taken as padding of a character code, so those bytes
    // are dropped. Without one, the writer is assumed to have left the code out, and the text
    // starts at the first byte.
    const bool header = std::memchr(v, 0, 8) != nullptr;
    commentText(out, outSize, header ? v + 8 : v, header ? len - 8 : len);
}

// Works in two stages. The first switch handles tags with their own notation and mostly returns; a
// case that breaks, because type or size is not what it expects, falls to the second switch, which
// formats by type alone. The result is empty when the type is unknown or the value is shorter than
// one element. v must have size readable bytes.
void exifFormatValue(char* out, size_t outSize, int tag, int type, uint32_t size, const uint8_t* v,
                     int be) {
    if (!out || outSize == 0) return;
    out[0] = 0;
    if (type <= 0 || type >= kTiffTypeCount || size < uint32_t(exifTypeSize(type))) return;
    // Holds the first element as a number, or 0 for text and undefined data. Cases that need exact
    // halves or raw bytes go back to v.
    const double value = exifReadValue(v, size, type, be);
    const bool rational = type == kTiffRational || type == kTiffSRational;
    switch (tag) {
    case kTagResolutionUnit: {
        const int u = toInt(value);
        // Unit 2 is the inch and unit 3 the centimetre, while their phrase numbers are 3 and 4.
        // The phrases come from the fixed table so that they can be translated.
        if (u == 2) return copyText(out, outSize, exifFixedText(3));
        if (u == 3) return copyText(out, outSize, exifFixedText(4));
        return void(std::snprintf(out, outSize, "%d", u));
    }
    case 33434: {  // exposure time
        if (!rational) return void(std::snprintf(out, outSize, "%.2lf", value));
        int64_t n, d;
        exifReadRational(v, type, be, &n, &d);
        // With no usable denominator only the numerator is shown.
        if (d == 0) return void(std::snprintf(out, outSize, "%d", toInt(double(n))));
        // Moves the sign to the numerator, so that gcd64 gets a positive second argument and the
        // tests below can assume d is above 0.
        if (d < 0) {
            n = -n;
            d = -d;
        }
        // Reducing comes first so that 10/600 is recognised as 1/60. As d is above 0, g is at
        // least 1.
        const int64_t g = gcd64(n < 0 ? -n : n, d);
        if (g > 1) {
            n /= g;
            d /= g;
        }
        if (n == 0) return copyText(out, outSize, "0");
        if (n == 1 && d != 1) return void(std::snprintf(out, outSize, "1/%d", toInt(double(d))));
        if (d == 1) return void(std::snprintf(out, outSize, "%d", toInt(double(n))));
        const double q = double(n) / double(d);
        // Short times that do not reduce to 1/n are rounded to the nearest such fraction: 3/40 is
        // 0.075, its inverse is 13.33, and "1/13" is printed. The limit lies just above a quarter
        // to leave room for rounding errors. Longer times get one decimal, so 2/5 prints "0.4".
        if (q > 0 && q < 0.25001) return void(std::snprintf(out, outSize, "1/%d", toInt(1 / q + 0.5)));
        return void(std::snprintf(out, outSize, "%.1f", q));
    }
    case 33437: return void(std::snprintf(out, outSize, "%2.1f", value));
    case 36864:
    case 40960:
        // The version is four digit characters without a separator: "0230" prints as "02.30". A
        // shorter value is left to the formatting by type.
        if (size >= 4) return void(std::snprintf(out, outSize, "%c%c.%c%c", v[0], v[1], v[2], v[3]));
        break;
    case 37121:
        if (type == kTiffUndefined && size == 4) {
            if (v[0] == 4 && v[1] == 5 && v[2] == 6 && v[3] == 0) return copyText(out, outSize, exifFixedText(1));
            if (v[0] == 1 && v[1] == 2 && v[2] == 3 && v[3] == 0) return copyText(out, outSize, "YCbCr");
            // Any other order prints as hex, read as little-endian whatever the file uses, so the
            // same four bytes always give the same text: 1, 2, 3, 4 prints "4030201".
            return void(std::snprintf(out, outSize, "%x", exifReadU32(v, 0)));
        }
        break;
    case 37377: {  // shutter speed as APEX
        if (value <= -2147483648.0) return copyText(out, outSize, "0");
        // Exponents beyond 99 either way make no sensible time and print as "0.00".
        if (std::fabs(std::trunc(value)) > 99) return void(std::snprintf(out, outSize, "%.2lf", 0.0));
        // The APEX value is the negative base-2 logarithm of the time: 6 gives 1/64 second and
        // prints "1/64", 1 prints "0.50" and -1 prints "2.00".
        const double t = 1.0 / std::pow(2.0, value);
        if (t > 0 && t < 0.25001) return void(std::snprintf(out, outSize, "1/%d", toInt(1 / t + 0.5)));
        return void(std::snprintf(out, outSize, "%.2lf", t));
    }
    case 37378:
    case 37381:
        // An APEX aperture is a power of the square root of two: 4 gives "F4.0" and 5 gives 5.657,
        // printed as "F5.7".
        return void(std::snprintf(out, outSize, "F%.1f", double(float(std::pow(1.4142135623730951, value)))));
    case 37382: {
        // A distance in any other type leaves the text empty and does not reach the formatting by
        // type.
        if (!rational) return;
        int64_t n, d;
        exifReadRational(v, type, be, &n, &d);
        // Avoids the division by zero: 5/0 shows as "5/0" and 0/0 as "0".
        if (d == 0) return exifFormatRational(out, outSize, n, d);
        // Metres with their fraction: 1.5 m is not 2 m.
        return exifFormatFloat(out, outSize, double(n) / double(d), nullptr);
    }
    case 37385: {
        // The Exif standard's flash values (fired, return light, mode,
        // function, red-eye), worded as exiftool words them.
        static const struct {
            int value;
            const char* text;
        } kFlash[] = {{0x00, "No Flash"},
                      {0x01, "Fired"},
                      {0x05, "Fired, Return not detected"},
                      {0x07, "Fired, Return detected"},
                      {0x08, "On, Did not fire"},
                      {0x09, "On, Fired"},
                      {0x0D, "On, Return not detected"},
                      {0x0F, "On, Return detected"},
                      {0x10, "Off, Did not fire"},
                      {0x14, "Off, Did not fire, Return not detected"},
                      {0x18, "Auto, Did not fire"},
                      {0x19, "Auto, Fired"},
                      {0x1D, "Auto, Fired, Return not detected"},
                      {0x1F, "Auto, Fired, Return detected"},
                      {0x20, "No flash function"},
                      {0x30, "Off, No flash function"},
                      {0x41, "Fired, Red-eye reduction"},
                      {0x45, "Fired, Red-eye reduction, Return not detected"},
                      {0x47, "Fired, Red-eye reduction, Return detected"},
                      {0x49, "On, Red-eye reduction"},
                      {0x4D, "On, Red-eye reduction, Return not detected"},
                      {0x4F, "On, Red-eye reduction, Return detected"},
                      {0x50, "Off, Red-eye reduction"},
                      {0x58, "Auto, Did not fire, Red-eye reduction"},
                      {0x59, "Auto, Fired, Red-eye reduction"},
                      {0x5D, "Auto, Fired, Red-eye reduction, Return not detected"},
                      {0x5F, "Auto, Fired, Red-eye reduction, Return detected"}};
        const int f = toInt(value);
        // The whole value is matched, not single bits, so only listed combinations get words. 0x19
        // prints "Auto, Fired", while an unlisted value such as 2 prints its number.
        for (const auto& row : kFlash)
            if (row.value == f) return copyText(out, outSize, row.text);
        return void(std::snprintf(out, outSize, "%d", f));
    }
    // One decimal, dropped when it is zero: 50 prints "50" and 18.5 prints "18.5".
    case 37386: return exifFormatFloat(out, outSize, value, "%.1f");
    case kTagUserComment: return formatUserComment(out, outSize, size, v);
    // Windows stores these texts as UTF-16, so the bytes are copied unchanged and closed with two
    // zero bytes instead of one. The result is not a plain C string; the reader has to convert it.
    case 40091: case 40092: case 40093: case 40094: case 40095: {
        if (outSize < 2) return;
        // Keeps two bytes free for the wide terminator. The test above stops this subtraction from
        // wrapping.
        const size_t n = size < outSize - 2 ? size : outSize - 2;
        std::memcpy(out, v, n);
        out[n] = 0;
        out[n + 1] = 0;
        return;
    }
    case 40961: {
        const int c = toInt(value);
        if (c == 1) return copyText(out, outSize, "sRGB");
        // 65535 is the Exif value for an uncalibrated colour space.
        if (c == 65535) return copyText(out, outSize, exifFixedText(0));
        return void(std::snprintf(out, outSize, "%d", c));
    }
    case 41728:
        if (type == kTiffUndefined && size == 1) {
            if (v[0] == 3) return copyText(out, outSize, "DSC");
            return void(std::snprintf(out, outSize, "%d", v[0]));
        }
        break;
    case 41729:
        if (type == kTiffUndefined && size == 1) {
            if (v[0] == 1) return copyText(out, outSize, exifFixedText(2));
            return void(std::snprintf(out, outSize, "%d", v[0]));
        }
        break;
    case 41730:
        if (size >= 5) {
            std::string s;
            // The first four bytes hold the pattern's two dimensions, and one byte per cell
            // follows. A 2x2 pattern has 8 bytes, so (8 - 5) / 2 + 1 gives 2 pairs, at offsets 4
            // and 6. The cells 0, 1, 1, 2 print as "[Red,Green][Green,Blue]". With an odd size the
            // count includes a half pair, which the check in the loop drops.
            const uint32_t pairs = (size - 5) / 2 + 1;
            for (uint32_t i = 0; i < pairs; ++i) {
                const uint32_t at = 4 + 2 * i;
                if (at + 1 >= size) break;  // a pair must lie inside the value
                const uint8_t a = v[at], b = v[at + 1];
                s += "[";
                s += a <= 6 ? kCfaColours[a] : "Unknown";
                s += ",";
                s += b <= 6 ? kCfaColours[b] : "Unknown";
                s += "]";
            }
            return copyText(out, outSize, s.c_str());
        }
        break;
    default: break;
    }
    // Reached by tags without a notation of their own and by the cases above that broke out.
    // Numeric types show their first element only.
    switch (type) {
    case kTiffAscii: {
        size_t n = size < outSize - 1 ? size : outSize - 1;
        std::memcpy(out, v, n);
        out[n] = 0;
        // The stored text may hold a zero before its end, so the length is taken again before
        // trailing spaces are trimmed.
        n = std::strlen(out);
        if (tag == kTagMake || tag == kTagModel)
            while (n > 0 && out[n - 1] == ' ') out[--n] = 0;
        return;
    }
    case kTiffSByte:
    case kTiffSShort:
    case kTiffSLong: return void(std::snprintf(out, outSize, "%u", uint32_t(toInt(value))));
    case kTiffByte:
    case kTiffShort: return void(std::snprintf(out, outSize, "%d", toInt(value)));
    case kTiffLong: return void(std::snprintf(out, outSize, "%d", int32_t(exifReadU32(v, be))));
    case kTiffRational:
    case kTiffSRational: {
        int64_t n, d;
        exifReadRational(v, type, be, &n, &d);
        // Both halves keep the 32-bit form the formatter always saw.
        return exifFormatRational(out, outSize, int32_t(uint32_t(n)), int32_t(uint32_t(d)));
    }
    case kTiffUndefined: {
        // Undefined data is copied raw, at most 255 bytes of it. Zero bytes inside stay, so a C
        // string reader sees only the part before the first one.
        size_t n = size < 255 ? size : 255;
        if (n > outSize - 1) n = outSize - 1;
        std::memcpy(out, v, n);
        out[n] = 0;
        return;
    }
    case kTiffFloat:
    case kTiffDouble: return exifFormatFloat(out, outSize, value, nullptr);
    default: return;
    }
}

// Tries the row's enum list first and adds the number to the text, so orientation 6 becomes
// "right-top (6)". Without a list or a match the value goes to exifFormatValue. A null row gives
// an empty text. outSize must be at least 1, because the first byte is written unchecked.
void exifFormatRow(char* out, size_t outSize, const ExifTagRow* row, int type, uint32_t size,
                   const uint8_t* value, int be) {
    out[0] = 0;
    if (!row) return;
    if (row->enums) {
        const int32_t key = toInt(exifReadValue(value, size, type, be));
        for (const ExifEnumRow* e = row->enums; e->value != -1; ++e)
            if (e->value == key) {
                std::snprintf(out, outSize, "%s (%d)", exifEnumRowText(e), key);
                return;
            }
    }
    exifFormatValue(out, outSize, row->tag, type, size, value, be);
}

// Finds the row and formats through it in one call. A tag that is not in the table, and tag 0 in
// any table, leaves the text empty and sets the name to null. Pass null for name when it is not
// wanted; otherwise the name stays owned by the row.
void exifFormatByTable(char* out, size_t outSize, int tag, int type, uint32_t size,
                       const uint8_t* value, ExifTagRow* table, int be, const char** name) {
    ExifTagRow* row = exifFindRow(table, tag);
    exifFormatRow(out, outSize, row, type, size, value, be);
    if (name) *name = row ? exifRowName(row) : nullptr;
}

// Unlike exifFormatRow, this goes by the type in the table row and not by the one in the entry,
// and it adds no number to the text. It returns 1 only when an enum text was found. On 0 the
// buffer may still hold plain text or a number, so the result does not tell whether out is empty.
// outSize must be at least 1.
int exifEnumText(const ExifTagRow* row, const uint8_t* value, uint32_t size, int be, char* out,
                 size_t outSize) {
    out[0] = 0;
    if (!row || size == 0) return 0;
    if (row->type == kTiffAscii) {
        // Text is accepted only at the exact length the row demands. Measure Mode has count 2, so
        // a digit and its closing zero pass, while an ASCII row with count 0 leaves out empty.
        if (int64_t(size) == row->count) {
            const size_t n = size < outSize - 1 ? size : outSize - 1;
            std::memcpy(out, value, n);
            out[n] = 0;
        }
        return 0;
    }
    int32_t key;
    // The size checks keep each read inside the value. Rows without a type are read as 32 bits
    // when four bytes are there, and otherwise as a single byte.
    if (row->type == kTiffByte) key = value[0];
    else if (row->type == kTiffShort && size >= 2) key = exifReadU16(value, be);
    else if (size >= 4) key = int32_t(exifReadU32(value, be));
    else key = value[0];
    if (row->enums)
        for (const ExifEnumRow* e = row->enums; e->value != -1; ++e)
            if (e->value == key) {
                copyText(out, outSize, exifEnumRowText(e));
                return 1;
            }
    std::snprintf(out, outSize, "%d", key);
    return 0;
}

// Does not clear out first. An empty value, an unhandled tag, an unexpected size or an unknown
// letter leaves the buffer as it was, so the caller must fill it beforehand if it wants a default.
void exifFormatGps(char* out, size_t outSize, const ExifTagRow* row, int tag, uint32_t size,
                   const uint8_t* v, int be) {
    if (size == 0) return;
    switch (tag) {
    case 0:
        if (size == 4) std::snprintf(out, outSize, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
        return;
    case 1: case 3: case 5: case 9: case 14: case 19: case 21: case 23:
        // Only the first byte counts, so "N" with its closing zero matches key 78.
        if (row && row->enums)
            for (const ExifEnumRow* e = row->enums; e->value != -1; ++e)
                if (e->value == v[0]) return copyText(out, outSize, exifEnumRowText(e));
        return;
    case 2: case 4: case 20: case 22: {
        // A coordinate is three rationals of eight bytes each: degrees, minutes and seconds.
        if (size != 24) return;
        int64_t n[3], d[3];
        for (int i = 0; i < 3; ++i) {
            // Coordinates are unsigned rationals whatever the entry claims.
            n[i] = exifReadU32(v + 8 * i, be);
            d[i] = exifReadU32(v + 8 * i + 4, be);
        }
        char degrees[64], minutes[32];
        double seconds;
        // Some writers put the whole coordinate into the degrees as a fraction and leave the
        // minutes at 0/1. 4875/100 is 48.75 degrees, so 48 is printed, the rest of 0.75 times 60
        // gives 45 minutes, and the seconds are 0.
        if (n[1] == 0 && d[1] == 1 && d[2] == 1) {
            const float deg = d[0] ? float(n[0]) / float(d[0]) : 0.0f;
            std::snprintf(degrees, sizeof degrees, "%d", toInt(deg));
            const double m = (double(deg) - std::trunc(double(deg))) * 60.0;
            std::snprintf(minutes, sizeof minutes, "%d", toInt(m));
            seconds = (m - std::trunc(m)) * 60.0;
        } else {
            if (d[0] == 1) std::snprintf(degrees, sizeof degrees, "%d", toInt(double(n[0])));
            else exifFormatRational(degrees, sizeof degrees, int32_t(uint32_t(n[0])), int32_t(uint32_t(d[0])));
            // A fraction in the minutes moves into the seconds: 61/2 is 30.5, so 30 minutes are
            // printed and 30 seconds are added to the stored ones. Zero denominators count as 0.
            const double m = d[1] ? double(n[1]) / double(d[1]) : 0.0;
            std::snprintf(minutes, sizeof minutes, "%d", toInt(std::floor(m)));
            seconds = (d[2] ? double(n[2]) / double(d[2]) : 0.0) + (m - std::floor(m)) * 60.0;
        }
        // The degree sign is the single Latin-1 byte B0, so the result is not valid UTF-8. The
        // space after it also ends the hex escape; a hex digit there would become part of it.
        std::snprintf(out, outSize, "%s\xB0 %s' %.2lf\"", degrees, minutes, seconds);
        return;
    }
    case 6: case 17: case 26:
        if (size == 8) {
            // Both halves are read as signed, whatever type the entry has. With a zero denominator
            // nothing is written.
            const int32_t n = int32_t(exifReadU32(v, be)), d = int32_t(exifReadU32(v + 4, be));
            if (d != 0) std::snprintf(out, outSize, "%.2lf", double(n) / double(d));
        }
        return;
    default: return;
    }
}

// ---- Translation file ----

namespace {

// Ties a group number of the translation file to the table it translates. The numbers are part of
// the file format and must not change.
struct TranslationGroup {
    uint32_t id;
    ExifTagRow* table;
};

// The fixed phrases have a group of their own, so they are translated like tag names. Other
// numbers are passed on to the maker note tables.
ExifTagRow* translationTable(uint32_t id) {
    static const TranslationGroup kGroups[] = {
        {257, kExifIfd0Table}, {258, kExifExifTable}, {259, kExifGpsTable},
        {260, kExifInteropTable}, {57344, kExifFixedTable}};
    for (const TranslationGroup& g : kGroups)
        if (g.id == id) return g.table;
    return exifMakerNoteTable(id);
}

// A reader over the file's bytes; every read is bounded.
struct Cursor {
    // p and left always move together, so left is the number of bytes still readable at p. A
    // failed read moves neither.
    const uint8_t* p;
    size_t left;
    bool u32(uint32_t* v) {
        if (left < 4) return false;
        *v = exifReadU32(p, 0);
        p += 4;
        left -= 4;
        return true;
    }
    // A text of length n: null when it is longer than the names may be.
    bool text(uint32_t n, const uint8_t** at) {
        // Comparing the length with what is left, instead of adding it to the pointer, cannot
        // overflow for any 32-bit length. A text over 1023 bytes is still stepped over and
        // reported as null, so the next field is read from the right place.
        if (n > left) return false;
        *at = n <= 1023 ? p : nullptr;
        p += n;
        left -= n;
        return true;
    }
};

// Stores a private copy, because text points into the file's bytes, which are gone once the reader
// returns. The slot must hold null or a pointer from malloc. The old text is freed only after the
// new copy exists, so when memory runs out the previous translation stays.
void replaceText(char** slot, const uint8_t* text, uint32_t n) {
    char* copy = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (!copy) return;
    std::memcpy(copy, text, n);
    copy[n] = 0;
    std::free(*slot);
    *slot = copy;
}

// Guards the path only. The tables have no lock and rely on the once flag for being filled before
// they are read.
std::mutex gPathMutex;
std::string gTagNamesPath;
std::once_flag gTagNamesOnce;

}  // namespace

// Returns 0 when the file cannot be opened or its header does not match, and 1 once the header is
// accepted, even if the records break off later; the translations read up to then stay. It writes
// to the shared tables without a lock, so calling it directly while other threads format values is
// a data race.
int exifReadTagNamesFile(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    std::string bytes;
    char chunk[65536];
    size_t got;
    // Reading stops once 64 MiB are held, which bounds the memory a wrong path can use. Records
    // beyond that are ignored.
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < (64u << 20))
        bytes.append(chunk, got);
    std::fclose(f);
    // The header is ten bytes: the word in any letter case, a zero, and two bytes that are skipped
    // unread. The length test comes first so that the compare and the index stay inside the data.
    if (bytes.size() < 10 || strncasecmp(bytes.data(), "EXIFLNG", 7) != 0 || bytes[7] != 0) return 0;
    Cursor c{reinterpret_cast<const uint8_t*>(bytes.data()) + 10, bytes.size() - 10};
    // Each record holds group, tag, name length, name and value count, then for each value its
    // number, text length and text. All numbers are 32-bit little-endian. The loop ends when a
    // record cannot be read in full, which is also how the normal end of the file shows.
    for (;;) {
        uint32_t group, tag, nameLength, values;
        const uint8_t* name;
        if (!c.u32(&group) || !c.u32(&tag) || !c.u32(&nameLength) || !c.text(nameLength, &name) ||
            !c.u32(&values))
            break;
        // The row may be null for an unknown group or tag. The record's values are still read
        // below, since skipping them would leave the cursor in the middle of the record.
        ExifTagRow* row = exifFindRowAll(translationTable(group), int(tag));
        if (row && nameLength > 0 && name) replaceText(&row->translated, name, nameLength);
        for (uint32_t i = 0; i < values; ++i) {
            uint32_t value, textLength;
            const uint8_t* text;
            // A huge value count does no harm, because the first read past the end leaves here.
            if (!c.u32(&value) || !c.u32(&textLength) || !c.text(textLength, &text)) return 1;
            if (!row || !row->enums || !text || textLength == 0) continue;
            // The list is walked to its end without a break, so any rows that share the value
            // would all get the text.
            for (ExifEnumRow* e = row->enums; e->value != -1; ++e)
                if (uint32_t(e->value) == value) replaceText(&e->translated, text, textLength);
        }
    }
    return 1;
}

// Must be called before the first exifEnsureTagNames. A later call changes the stored path but has
// no effect, as the file is loaded only once per process. Null means no translation file.
void exifSetTagNamesFile(const char* path) {
    std::lock_guard<std::mutex> lock(gPathMutex);
    gTagNamesPath = path ? path : "";
}

void exifEnsureTagNames() {
    // Threads that arrive during the load wait until it is done, so after this call the tables can
    // be read without a lock. A missing or bad file also uses up the one attempt, and the built-in
    // English texts stay.
    std::call_once(gTagNamesOnce, [] {
        std::string path;
        {
            // The path is copied so that the lock is not held while the file is read.
            std::lock_guard<std::mutex> lock(gPathMutex);
            path = gTagNamesPath;
        }
        if (!path.empty()) exifReadTagNamesFile(path.c_str());
    });
}

void exifLoadTagNames() { exifEnsureTagNames(); }

// Answers from fixed ranges and not from kExifExifTable, so it also accepts tags that have no row
// there, such as 34864. 34853, the GPS pointer, lies between two ranges, and 40965, the
// interoperability pointer, lies just past the end of one, so both give false.
bool exifTagBelongsInExifIfd(uint16_t tag) {
    // The tags the Exif standard places in the Exif IFD (its pointer tags excepted).
    static const uint16_t kRanges[][2] = {
        {33434, 33434}, {33437, 33437}, {34850, 34850}, {34852, 34852}, {34855, 34856}, {34858, 34859},
        {34864, 34867}, {36864, 36864}, {36867, 36868}, {36873, 36873}, {36880, 36882}, {37121, 37122},
        {37377, 37386}, {37396, 37396}, {37500, 37500}, {37510, 37510}, {37520, 37522}, {37888, 37893},
        {40960, 40964}, {41483, 41996}, {42016, 42016}, {42032, 42043}, {42080, 42081}, {42240, 42240},
    };
    // Both ends belong to the range; a single tag is written with equal ends, as in 33434 to
    // 33434.
    for (const auto& r : kRanges)
        if (tag >= r[0] && tag <= r[1]) return true;
    return false;
}
