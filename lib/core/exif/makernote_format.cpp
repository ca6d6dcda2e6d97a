// Value formatters of the maker notes: each writes its text for the values
// it knows and leaves the buffer alone otherwise. Values are read in the
// byte order the walker hands over, and only within their size.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/core/exif/makernote.h"

namespace {

// The first element of an integer value, by its own type.
uint32_t firstUnsigned(const uint8_t* v, int type, uint32_t size, int be) {
    // 16-bit values are zero-extended, so a signed short of -1 comes back as 65535. Rationals,
    // floats, ASCII and values shorter than their type give 0.
    if ((type == kTiffShort || type == kTiffSShort) && size >= 2) return exifReadU16(v, be);
    if ((type == kTiffLong || type == kTiffSLong) && size >= 4) return exifReadU32(v, be);
    if (size >= 1 && (type == kTiffByte || type == kTiffSByte || type == kTiffUndefined)) return v[0];
    return 0;
}

// The list must end with a row whose text is null. The first row with the code wins, and null
// tells the caller to choose its own fallback.
const char* codeText(const MakerCode32* list, uint32_t code) {
    for (const MakerCode32* c = list; c->text; ++c)
        if (c->code == code) return c->text;
    return nullptr;
}

void put(char* out, size_t outSize, const char* text) { std::snprintf(out, outSize, "%s", text); }

// Pentax exposure times and Minolta shutter speeds share one rule.
void putExposure(char* out, size_t outSize, double t, const char* longFormat) {
    // The limit lies just above 0.25 so that a quarter second still prints as "1/4". Adding 0.5
    // rounds the divisor, and makerToInt clamps it for tiny t. Zero and longer times go through
    // longFormat, which must take exactly one double.
    if (t > 0 && t < 0.25001) std::snprintf(out, outSize, "1/%d", makerToInt(1 / t + 0.5));
    else std::snprintf(out, outSize, longFormat, t);
}

// Text of a fixed-size ASCII field of a record.
std::string fieldText(const uint8_t* bytes, size_t n) {
    // The field may fill all n bytes without a terminator, so the length is the first zero byte or
    // n.
    return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), n));
}

void addText(ExifDirectory* group, int tag, const char* name, const std::string& text) {
    exifDirectoryAddTag(group, tag, kTiffAscii, name, 0, nullptr, text.c_str());
}

// The byte is stored with a bias of 128: 131 becomes 3, and 125 wraps to 253, which reads as -3.
// With atNormal given, 128 shows that word instead of "0".
void addSignedByte(ExifDirectory* group, int tag, const char* name, uint8_t raw, const char* atNormal) {
    const uint8_t value = uint8_t(raw - 128);
    char text[16];
    if (raw == 128 && atNormal) put(text, sizeof text, atNormal);
    else std::snprintf(text, sizeof text, "%d", int(int8_t(value)));
    exifDirectoryAddTag(group, tag, kTiffSByte, name, 1, &value, text);
}

// Reads fixed positions up to v[57], so the caller must have checked for 58 bytes. The tags given
// here are numbers within this record, not tags of the note.
void nikonPictureControl(const uint8_t* v, ExifDirectory* group) {
    addText(group, 0, "PictureControlVersion", fieldText(v, 4));
    addText(group, 1, "PictureControlName", fieldText(v + 4, 20));
    addText(group, 2, "PictureControlBase", fieldText(v + 24, 20));
    addText(group, 2, "PictureControlAdjust",
            v[48] == 1 ? "Quick Adjust" : v[48] == 2 ? "Full Control" : "Default Settings");
    static const char* const kAdjustNames[] = {"PictureControlQuickAdjust", "Sharpness", "Contrast", "Brightness",
                                               "Saturation", "HueAdjustment"};
    // Bytes 49 to 54 become tags 6 to 11. Only the last, the hue, calls its neutral value "None".
    for (int i = 0; i < 6; ++i) addSignedByte(group, 6 + i, kAdjustNames[i], v[49 + i], i == 5 ? "None" : "Normal");
    static const char* const kFilters[] = {"Off", "Yellow", "Orange", "Red", "Green"};
    // Codes start at 0x80, so 0x82 gives "Orange". Both bounds are tested before the subtraction
    // because the result indexes the array.
    addText(group, 12, "FilterEffect", v[55] >= 0x80 && v[55] <= 0x84 ? kFilters[v[55] - 0x80] : "n/a");
    static const char* const kToning[] = {"B&W",  "Sepia", "Cyanotype",   "Red",        "Yellow",
                                          "Green", "Blue-green", "Blue", "Purple-blue", "Red-purple"};
    addText(group, 13, "ToningEffect", v[56] >= 0x80 && v[56] <= 0x89 ? kToning[v[56] - 0x80] : "n/a");
    addSignedByte(group, 14, "ToningSaturation", v[57], nullptr);
}

void nikonFileInfo(const uint8_t* v, ExifDirectory* group) {
    addText(group, 0, "FileInfo Version", fieldText(v, 4));
    // Read little-endian first, whatever the order of the note; the ranges below decide whether
    // that reading holds for the last two.
    uint32_t card = exifReadU16(v + 4, 0), directory = exifReadU16(v + 6, 0), file = exifReadU16(v + 8, 0);
    // Some cameras write these two big-endian.
    if (directory < 100 || directory > 999 || file > 9999) {
        // Bytes 00 64 read little-endian as 25600, which is out of range, and big-endian as 100.
        // Both numbers are read again even if only one was out of range; the card number keeps its
        // first reading.
        directory = exifReadU16(v + 6, 1);
        file = exifReadU16(v + 8, 1);
    }
    const struct {
        int tag;
        const char* name;
        uint32_t value;
        const uint8_t* raw;
    } numbers[] = {{1, "MemoryCard Number", card, v + 4},
                   {2, "Directory Number", directory, v + 6},
                   {3, "File Number", file, v + 8}};
    for (const auto& n : numbers) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", n.value);
        // The entry gets the bytes as they stand in the note, while the text holds the number in
        // the order chosen above.
        exifDirectoryAddTag(group, n.tag, kTiffShort, n.name, 2, n.raw, text);
    }
}

// Texts of the bytes of a Pentax drive mode, by byte position.
const char* pentaxDrivePart(int position, uint8_t value) {
    static const char* const kFrames[] = {"Single-frame", "Continuous", "Continuous (Hi)", "Burst"};
    static const char* const kTimer[] = {"No Timer", "Self-timer (12 s)", "Self-timer (2 s)"};
    static const char* const kRelease[] = {"Shutter Button", "Remote Control (3 s delay)", "Remote Control"};
    static const char* const kExposure[] = {"Single Exposure", "Multiple Exposure"};
    // Each limit must match the length of its array. Null makes the caller print the byte as a
    // number.
    switch (position) {
    case 0: return value < 4 ? kFrames[value] : nullptr;
    case 1: return value < 3 ? kTimer[value] : nullptr;
    case 2: return value < 3 ? kRelease[value] : nullptr;
    default: return value < 2 ? kExposure[value] : nullptr;
    }
}

}  // namespace

// makerNoteAddTag has already put the plain text in out, so a case that writes nothing keeps it,
// and an enumeration match later replaces whatever is written here. Tags 35 and 184 add their
// entries to the group before the tag's own entry is added.
void nikonFormatTag(const ExifTagRow* row, const uint8_t* v, int type, uint32_t size, int be, char* out,
                    size_t outSize, ExifDirectory* group) {
    const bool rational = (type == kTiffRational || type == kTiffSRational) && size >= 8;
    switch (row->tag) {
    case 2:
        // Four bytes hold two shorts, and the second is the one shown.
        if (size == 4) std::snprintf(out, outSize, "%d", exifReadU16(v + 2, be));
        return;
    case 131: {
        std::string s;
        // The low bits add up: 6 gives "D G ", with the trailing space kept. With none of the four
        // set, the walker's text stays.
        if (v[0] & 1) s += "MF ";
        if (v[0] & 2) s += "D ";
        if (v[0] & 4) s += "G ";
        if (v[0] & 8) s += "VR ";
        if (!s.empty()) put(out, outSize, s.c_str());
        return;
    }
    case 133:
    case 134: {
        if (!rational) return;
        int64_t num, den;
        exifReadRational(v, type, be, &num, &den);
        // Equality is tested before the zero denominator, so 0/0 also counts as no zoom and gets
        // the word, while 5/0 keeps the walker's text.
        if (num == den) return put(out, outSize, row->tag == 133 ? "N/A" : "Off");
        if (den == 0) return;
        std::snprintf(out, outSize, row->tag == 133 ? "x%.1f m" : "x%.1f", double(num) / double(den));
        return;
    }
    case 136: {
        if (size < 4) return;
        const char* text = codeText(kNikonAfPoints, exifReadU32(v, be));
        // An unknown code blanks the text, so the raw number does not show.
        put(out, outSize, text ? text : "");
        return;
    }
    case 35:
        if (size >= 58) nikonPictureControl(v, group);
        return;
    case 184:
        if (size >= 10) nikonFileInfo(v, group);
        return;
    default: return;
    }
}

void pentaxFormatTag(const ExifTagRow* row, const uint8_t* v, int type, uint32_t size, int be, char* out,
                     size_t outSize, ExifDirectory*) {
    // This is 0 when the type is not an integer one or the value is too short; tags 22 and 77
    // write nothing for 0.
    const uint32_t value = firstUnsigned(v, type, size, be);
    switch (row->tag) {
    case 0:
        if (size == 4) std::snprintf(out, outSize, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
        return;
    case 2:
        if (type == kTiffShort && size == 4)
            std::snprintf(out, outSize, "%dx%d", exifReadU16(v, be), exifReadU16(v + 2, be));
        return;
    case 5:
        if (size == 4)
            if (const char* model = codeText(kPentaxModels, exifReadU32(v, be))) put(out, outSize, model);
        return;
    case 12:
        if (type == kTiffShort && size == 4) {
            const char* first = codeText(kPentaxFlashFirst, exifReadU16(v, be));
            const char* second = codeText(kPentaxFlashSecond, exifReadU16(v + 2, be));
            // Two texts, one for each word, as exiftool joins them.
            if (first && second) std::snprintf(out, outSize, "%s; %s", first, second);
            else if (first || second) put(out, outSize, first ? first : second);
        }
        return;
    case 18:
        // Counts hundred-thousandths: 800 is 0.008 and prints as "1/125". Values from 42949 up
        // keep the walker's text.
        if (value < 42949) putExposure(out, outSize, value / 100000.0, "%.2lf");
        return;
    case 19: return void(std::snprintf(out, outSize, "%.1f", value / 10.0));
    case 22:
        // Tenths around 50: 47 gives "-0.3" and 50 gives "+0.0".
        if (value != 0) std::snprintf(out, outSize, "%+.1f", (double(value) - 50) / 10);
        return;
    case 29: return void(std::snprintf(out, outSize, "%.1f mm", value / 100.0));
    case 39:
    case 40:
        if (size == 4)
            std::snprintf(out, outSize, "%d.%02d.%02d.%02d", uint8_t(~v[0]), uint8_t(~v[1]), uint8_t(~v[2]),
                          uint8_t(~v[3]));
        return;
    case 45: return void(std::snprintf(out, outSize, "%.1f", value / 1024.0));
    case 50: {
        if (size != 4) return;
        static const struct {
            uint8_t b[4];
            const char* text;
        } kProcessing[] = {{{0, 0, 0, 0}, "Unprocessed"}, {{0, 0, 0, 4}, "Digital Filter"}, {{2, 0, 0, 0}, "Cropped"},
                           {{4, 0, 0, 0}, "Color Filter"}, {{16, 0, 0, 0}, "Frame Synthesis"}};
        // Compared byte by byte, so all four must match and the note's byte order plays no part.
        for (const auto& p : kProcessing)
            if (std::memcmp(p.b, v, 4) == 0) return put(out, outSize, p.text);
        return;
    }
    case 51: {
        if (size < 3) return;
        for (const PentaxPictureMode* m = kPentaxPictureModes; m->text; ++m)
            if (m->first == v[0] && m->second == v[1]) {
                const char* steps = v[2] == 0 ? ";  1/2 EV steps" : v[2] == 1 ? ";  1/3 EV steps" : "";
                std::snprintf(out, outSize, "%s%s", m->text, steps);
                return;
            }
        return;
    }
    case 52: {
        if (size != 4) return;
        std::string s;
        // Bytes 0, 1, 0, 0 give "Single-frame;Self-timer (12 s);Shutter Button;Single Exposure". A
        // byte without a text appears as its number, so there are always four parts.
        for (int i = 0; i < 4; ++i) {
            if (i) s += ';';
            const char* part = pentaxDrivePart(i, v[i]);
            s += part ? part : std::to_string(v[i]);
        }
        return put(out, outSize, s.c_str());
    }
    case 63:
        // The key is built high byte first in either byte order: 3 and 44 give 812.
        if (size >= 2)
            if (const char* lens = codeText(kPentaxLenses, uint32_t(v[0]) * 256 + v[1])) put(out, outSize, lens);
        return;
    case 77:
        // Signed: a negative compensation keeps its own sign.
        if (size == 4 && value != 0) std::snprintf(out, outSize, "%+.1f", int32_t(exifReadU32(v, be)) / 256.0);
        return;
    case 105:
        if (size == 4 && v[1] == 0 && v[2] == 0 && v[3] == 0 && v[0] <= 1) put(out, outSize, v[0] ? "On" : "Off");
        return;
    default: return;
    }
}

// row->tag is the index in the settings array, and decodeMinolta passes these words as big-endian
// whatever the order of the note. When nothing is written, elementText falls back to the
// enumeration or the number.
void minoltaFormatSetting(const ExifTagRow* row, const uint8_t* v, int, uint32_t size, int be, char* out,
                          size_t outSize, ExifDirectory*) {
    if (size < 4) return;
    const uint32_t value = exifReadU32(v, be);
    const double d = double(value);
    switch (row->tag) {
    // The integer division drops the remainder, so 48 to 55 all give 2^5 * 3.125 = 100.
    case 8: return void(std::snprintf(out, outSize, "%d", makerToInt(std::pow(2.0, double(value / 8) - 1) * 3.125)));
    // Eight steps halve the time: 48 gives "1.0" and 104 gives "1/128".
    case 9: return putExposure(out, outSize, std::pow(2.0, (48.0 - d) / 8), "%.1f");
    // Sixteen steps double the result: 40 gives 2^2, "4.0".
    case 10:
    case 23: return void(std::snprintf(out, outSize, "%.1f", std::pow(2.0, d / 16 - 0.5)));
    case 13: return void(std::snprintf(out, outSize, "%d", makerToInt(d / 3 - 2)));
    case 18: case 28: case 29: case 30: return void(std::snprintf(out, outSize, "%.4f", d / 256));
    case 19:
        // Whole thousands only: 2500 gives "2 m".
        if (value < 1000) return put(out, outSize, "inf");
        return void(std::snprintf(out, outSize, "%u m", value / 1000));
    // Packed as 16, 8 and 8 bits: 0x07D3050A gives "2003:05:10".
    case 21: return void(std::snprintf(out, outSize, "%4u:%.2u:%.2u", value >> 16, (value >> 8) & 0xFF, value & 0xFF));
    case 22: return void(std::snprintf(out, outSize, "%2u:%.2u:%.2u", value >> 16, (value >> 8) & 0xFF, value & 0xFF));
    case 31: case 32: case 41: return void(std::snprintf(out, outSize, "%d", int32_t(value) - 3));
    // Thirds around 6: 5 gives "-0.3". Working in double lets the result go below zero.
    case 35: return void(std::snprintf(out, outSize, "%.1f", (d - 6) / 3));
    case 44: return void(std::snprintf(out, outSize, "%.4f", d / 8 - 6));
    default: return;
    }
}

void minoltaFormatVersion(const ExifTagRow* row, const uint8_t* v, int, uint32_t size, int, char* out,
                          size_t outSize, ExifDirectory*) {
    if (row->tag == 0 && size == 4) std::snprintf(out, outSize, "%c%c%c%c", v[0], v[1], v[2], v[3]);
}

void canonFormatSetting(const ExifTagRow* row, const uint8_t* v, int, uint32_t size, int be, char* out,
                        size_t outSize, ExifDirectory*) {
    if (row->tag != 16 || size < 2) return;
    const uint32_t value = exifReadU16(v, be);
    // Bit 0x4000 marks a number held directly: 0x4190 gives "400". Other values leave out empty,
    // so elementText looks them up.
    if (value > 20 && (value & 0x4000)) std::snprintf(out, outSize, "%u", value & 0x3FFF);
}

void canonFormatShotInfo(const ExifTagRow* row, const uint8_t* v, int, uint32_t size, int be, char* out,
                         size_t outSize, ExifDirectory*) {
    if (size < 2 || (row->tag != 1 && row->tag != 2)) return;
    // The word is signed, with 32 steps to a doubling: 160 gives 3200 for tag 1 and 100 for tag 2,
    // and -32 gives 50 for tag 1.
    const double iso = 100 * std::pow(2.0, int16_t(exifReadU16(v, be)) / 32.0);
    std::snprintf(out, outSize, "%.lf", row->tag == 1 ? iso : iso / 32);
}

void canonFormatImageNumber(const ExifTagRow*, const uint8_t* v, int, uint32_t size, int be, char* out,
                            size_t outSize, ExifDirectory*) {
    if (size < 4) return;
    const uint32_t value = exifReadU32(v, be);
    // The last four decimal digits are split off: 1181861 gives "118-1861".
    std::snprintf(out, outSize, "%u-%u", value / 10000, value % 10000);
}

void makerFormatUnsigned(const ExifTagRow*, const uint8_t* v, int, uint32_t size, int be, char* out,
                         size_t outSize, ExifDirectory*) {
    // Runs before elementText's own number branch, so values from 0x80000000 up print as positive
    // whatever the row's type.
    if (size >= 4) std::snprintf(out, outSize, "%u", exifReadU32(v, be));
}

// The new-style Olympus notes keep the plain texts.
void olympusEntryCallback(const ExifTagRow*, const uint8_t*, int, uint32_t, int, char*, size_t, ExifDirectory*) {}
