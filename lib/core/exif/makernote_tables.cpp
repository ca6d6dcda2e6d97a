// The makers' tag tables, the array tables keyed by element index, the
// Pentax value lists and the Nikon lens focal lengths: process-wide data that
// the translation file may rename (the Ricoh tables and the lists excepted).
#include <cstddef>

#include "lib/core/exif/makernote.h"

// clang-format off
ExifTagRow kCanonSingleTable[] = {
    {6, kTiffAscii, 32, "Picture info", nullptr, nullptr},
    {7, kTiffAscii, 24, "Firmware version", nullptr, nullptr},
    {8, kTiffLong, 0, "Image number", nullptr, nullptr},
    {9, kTiffAscii, 32, "Owner name", nullptr, nullptr},
    {12, kTiffLong, 0, "Serial Number", nullptr, nullptr},
    {16, kTiffLong, 0, "Model ID", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// An ExifEnumRow list pairs a raw value with its label and ends with the value -1 and a null
// label. Zero cannot mark the end, because the next list already gives it a label. The number
// closing a list's name is the tag or element it serves, here element 1 of kCanonSettingsTable,
// whose row points back at the list.
static ExifEnumRow eCanonSettings1[] = {{1, "Macro", nullptr}, {2, "Normal", nullptr}, {-1, nullptr, nullptr}};
// Only 0 has a label. A running self-timer stores some other number, and that number has no text
// in this list.
static ExifEnumRow eCanonSettings2[] = {{0, "Off", nullptr}, {-1, nullptr, nullptr}};
// The values start at 1, so a value is not its position in the array: "Economy" is value 1 but row
// 0. Rows have to be found by comparing the value.
static ExifEnumRow eCanonSettings3[] = {{1, "Economy", nullptr}, {2, "Normal", nullptr}, {3, "Fine", nullptr}, {4, "RAW", nullptr}, {5, "Superfine", nullptr}, {-1, nullptr, nullptr}};
// The values jump from 6 to 16, so the row after "On + red-eye reduction" is not value 7. Values 7
// to 15 have no label.
static ExifEnumRow eCanonSettings4[] = {{0, "Not fired", nullptr}, {1, "Auto", nullptr}, {2, "On", nullptr}, {3, "Red-eye reduction", nullptr}, {4, "Slow synchro", nullptr}, {5, "Auto + red-eye reduction", nullptr}, {6, "On + red-eye reduction", nullptr}, {16, "External flash", nullptr}, {-1, nullptr, nullptr}};
// The later drive modes refine the earlier ones: 1 is plain continuous shooting, while 3, 4 and 5
// are continuous shooting with a speed attached.
static ExifEnumRow eCanonSettings5[] = {{0, "Single", nullptr}, {1, "Continuous", nullptr}, {2, "Movie", nullptr}, {3, "Continuous, Speed Priority", nullptr}, {4, "Continuous, Low", nullptr}, {5, "Continuous, High", nullptr}, {-1, nullptr, nullptr}};
// Values 3 and 6 carry the same label, so a label cannot be turned back into one raw value. Both
// rows are needed for both values to read as manual focus.
static ExifEnumRow eCanonSettings7[] = {{0, "One-shot AF", nullptr}, {1, "AI Servo AF", nullptr}, {2, "AI Focus AF", nullptr}, {3, "Manual Focus", nullptr}, {4, "Single", nullptr}, {5, "Continuous", nullptr}, {6, "Manual Focus", nullptr}, {-1, nullptr, nullptr}};
// Some values name a pair of files, such as 7 for a raw file together with a JPEG. Value 0 has no
// label.
static ExifEnumRow eCanonSettings9[] = {{1, "JPEG", nullptr}, {2, "CRW+THM", nullptr}, {3, "AVI+THM", nullptr}, {4, "TIF", nullptr}, {5, "TIF+JPEG", nullptr}, {6, "CR2", nullptr}, {7, "CR2+JPEG", nullptr}, {-1, nullptr, nullptr}};
// The sizes are relative names without pixel counts, and they shrink as the value grows.
static ExifEnumRow eCanonSettings10[] = {{0, "Large", nullptr}, {1, "Medium", nullptr}, {2, "Small", nullptr}, {-1, nullptr, nullptr}};
// The values run from 0 to 12 without a gap. "Macro" here is value 10, unrelated to element 1,
// which has its own macro list with other numbers.
static ExifEnumRow eCanonSettings11[] = {{0, "Full auto", nullptr}, {1, "Manual", nullptr}, {2, "Landscape", nullptr}, {3, "Fast shutter", nullptr}, {4, "Slow shutter", nullptr}, {5, "Night", nullptr}, {6, "Gray Scale", nullptr}, {7, "Sepia", nullptr}, {8, "Portrait", nullptr}, {9, "Sports", nullptr}, {10, "Macro", nullptr}, {11, "Black & White", nullptr}, {12, "Pan focus", nullptr}, {-1, nullptr, nullptr}};
// 65535 is the 16-bit pattern of -1, so the scale is really -1 low, 0 normal, 1 high. It is
// written unsigned because a row with the value -1 would end the list before "Low" was reached.
static ExifEnumRow eCanonSettings13[] = {{0, "Normal", nullptr}, {1, "High", nullptr}, {65535, "Low", nullptr}, {-1, nullptr, nullptr}};
// Same content as the contrast list, but a separate array, so changing a label for saturation
// leaves contrast alone.
static ExifEnumRow eCanonSettings14[] = {{0, "Normal", nullptr}, {1, "High", nullptr}, {65535, "Low", nullptr}, {-1, nullptr, nullptr}};
// The raw value is a code and not the ISO number. From 16 upward each step doubles the speed: 16
// is 50, 17 is 100, 18 is 200 and 20 is 800. 15 stands outside this scale as "Auto".
static ExifEnumRow eCanonSettings16[] = {{15, "Auto", nullptr}, {16, "50", nullptr}, {17, "100", nullptr}, {18, "200", nullptr}, {19, "400", nullptr}, {20, "800", nullptr}, {-1, nullptr, nullptr}};
// Value 0 is "Default", which names no metering pattern, so it should not be read as one of the
// five patterns that follow.
static ExifEnumRow eCanonSettings17[] = {{0, "Default", nullptr}, {1, "Spot", nullptr}, {2, "Average", nullptr}, {3, "Evaluative", nullptr}, {4, "Partial", nullptr}, {5, "Center-weighted average", nullptr}, {-1, nullptr, nullptr}};
// The values are not in order of distance: "Super Macro" is 9, after "Far Range" at 7, and
// "Infinity" is 10. Comparing raw values says nothing about which focus is nearer.
static ExifEnumRow eCanonSettings18[] = {{0, "Manual", nullptr}, {1, "Auto", nullptr}, {2, "Not Known", nullptr}, {3, "Macro", nullptr}, {4, "Very Close", nullptr}, {5, "Close", nullptr}, {6, "Middle Range", nullptr}, {7, "Far Range", nullptr}, {8, "Pan Focus", nullptr}, {9, "Super Macro", nullptr}, {10, "Infinity", nullptr}, {-1, nullptr, nullptr}};
// In hexadecimal the values fall into groups: 0x2005 alone, 0x3000 to 0x3004, then 0x4001 and
// 0x4006. "Auto AF point selection" appears in two of them, as 12289 and 16385, so both rows are
// needed.
static ExifEnumRow eCanonSettings19[] = {{8197, "Manual AF point selection", nullptr}, {12288, "None (MF)", nullptr}, {12289, "Auto AF point selection", nullptr}, {12290, "Right", nullptr}, {12291, "Center", nullptr}, {12292, "Left", nullptr}, {16385, "Auto AF point selection", nullptr}, {16390, "Face Detect", nullptr}, {-1, nullptr, nullptr}};
// Aperture priority is 3 and shutter priority 2 here. Other makers' lists number these modes
// differently, so the list cannot stand in for theirs.
static ExifEnumRow eCanonSettings20[] = {{0, "Easy", nullptr}, {1, "Program AE", nullptr}, {2, "Shutter speed priority AE", nullptr}, {3, "Aperture-priority AE", nullptr}, {4, "Manual", nullptr}, {5, "Depth-of-field AE", nullptr}, {6, "M-Dep", nullptr}, {7, "Bulb", nullptr}, {-1, nullptr, nullptr}};
// The first number is an element's index within the settings array, not a tag of the maker note.
// canonSetting in the lens pass looks up rows 22, 23 and 24 here and then searches the group for
// an entry with the same index and name. Without one of these rows it returns -1 and that lens
// value counts as missing. Some indexes, such as 6, 8, 12 and 21, have no row. The closing row has
// a null name.
ExifTagRow kCanonSettingsTable[] = {
    {1, kTiffShort, 0, "Macro", nullptr, eCanonSettings1},
    {2, kTiffShort, 0, "Selftimer", nullptr, eCanonSettings2},
    {3, kTiffShort, 0, "Quality", nullptr, eCanonSettings3},
    {4, kTiffShort, 0, "Flash mode", nullptr, eCanonSettings4},
    {5, kTiffShort, 0, "Drive mode", nullptr, eCanonSettings5},
    {7, kTiffShort, 0, "Focus Mode", nullptr, eCanonSettings7},
    {9, kTiffShort, 0, "Record Mode", nullptr, eCanonSettings9},
    {10, kTiffShort, 0, "Image size", nullptr, eCanonSettings10},
    {11, kTiffShort, 0, "Easy Mode", nullptr, eCanonSettings11},
    {13, kTiffShort, 0, "Contrast", nullptr, eCanonSettings13},
    {14, kTiffShort, 0, "Saturation", nullptr, eCanonSettings14},
    {15, kTiffShort, 0, "Sharpness", nullptr, nullptr},
    {16, kTiffShort, 0, "ISO value", nullptr, eCanonSettings16},
    {17, kTiffShort, 0, "Metering mode", nullptr, eCanonSettings17},
    {18, kTiffShort, 0, "Focus range", nullptr, eCanonSettings18},
    {19, kTiffShort, 0, "AF point", nullptr, eCanonSettings19},
    {20, kTiffShort, 0, "Exposure mode", nullptr, eCanonSettings20},
    {22, kTiffShort, 0, "Lens Type", nullptr, nullptr},
    {23, kTiffShort, 0, "Long focal", nullptr, nullptr},
    {24, kTiffShort, 0, "Short focal", nullptr, nullptr},
    {25, kTiffShort, 0, "Focal units / mm", nullptr, nullptr},
    {26, kTiffShort, 0, "Max aperture", nullptr, nullptr},
    {27, kTiffShort, 0, "Min aperture", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// Value 9 says only that a colour temperature was set by hand. The temperature itself is not part
// of this value.
static ExifEnumRow eCanonShot7[] = {{0, "Auto", nullptr}, {1, "Daylight", nullptr}, {2, "Cloudy", nullptr}, {3, "Tungsten", nullptr}, {4, "Fluorescent", nullptr}, {5, "Flash", nullptr}, {6, "Custom", nullptr}, {7, "Black & White", nullptr}, {8, "Shade", nullptr}, {9, "Manual Temperature (Kelvin)", nullptr}, {-1, nullptr, nullptr}};
// "Off" (0) and "None" (3) are separate raw values with separate labels, so neither can be dropped
// in favour of the other.
static ExifEnumRow eCanonShot8[] = {{0, "Off", nullptr}, {1, "Night Scene", nullptr}, {2, "On", nullptr}, {3, "None", nullptr}, {-1, nullptr, nullptr}};
// The keys are signed 16-bit numbers written unsigned, with 32 units to one EV: 65472 is 65472 -
// 65536 = -64, which gives -2 EV, and 48 gives 1.50 EV. Thirds use rounded steps, so 12 stands for
// 0.33 and 20 for 0.67. Negative keys come first, which makes the order follow the exposure and
// not the stored number.
static ExifEnumRow eCanonShot15[] = {{65472, "-2 EV", nullptr}, {65484, "-1.67 EV", nullptr}, {65488, "-1.50 EV", nullptr}, {65492, "-1.33 EV", nullptr}, {65504, "-1 EV", nullptr}, {65516, "-0.67 EV", nullptr}, {65520, "-0.50 EV", nullptr}, {65524, "-0.33 EV", nullptr}, {0, "0 EV", nullptr}, {12, "0.33 EV", nullptr}, {16, "0.50 EV", nullptr}, {20, "0.67 EV", nullptr}, {32, "1 EV", nullptr}, {44, "1.33 EV", nullptr}, {48, "1.50 EV", nullptr}, {52, "1.67 EV", nullptr}, {64, "2 EV", nullptr}, {-1, nullptr, nullptr}};
// Also keyed by element index, so its numbers overlap those of kCanonSettingsTable: 7 is the white
// balance here and the focus mode there. The array an element came from must be known before a row
// is chosen. Indexes 4 to 6 and 10 to 14 have no row.
ExifTagRow kCanonShotTable[] = {
    {1, kTiffShort, 0, "AutoISO", nullptr, nullptr},
    {2, kTiffShort, 0, "BaseISO", nullptr, nullptr},
    {3, kTiffShort, 0, "MeasuredEV", nullptr, nullptr},
    {7, kTiffShort, 0, "White balance", nullptr, eCanonShot7},
    {8, kTiffShort, 0, "Slow shutter", nullptr, eCanonShot8},
    {9, kTiffShort, 0, "Sequence number", nullptr, nullptr},
    {15, kTiffShort, 0, "Flash Bias", nullptr, eCanonShot15},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// Four sizes times three qualities: the quality runs Basic, Normal, Fine within each size, so
// value 8 is the second quality of the third size, XGA Normal. The sizes are not in ascending
// order, since SXGA takes 4 to 6 and the smaller XGA 7 to 9.
static ExifEnumRow eNikon13[] = {{1, "VGA Basic", nullptr}, {2, "VGA Normal", nullptr}, {3, "VGA Fine", nullptr}, {4, "SXGA Basic", nullptr}, {5, "SXGA Normal", nullptr}, {6, "SXGA Fine", nullptr}, {7, "XGA Basic", nullptr}, {8, "XGA Normal", nullptr}, {9, "XGA Fine", nullptr}, {10, "UXGA Basic", nullptr}, {11, "UXGA Normal", nullptr}, {12, "UXGA Fine", nullptr}, {-1, nullptr, nullptr}};
// The first digit after the maker's name is the table and the rest is the tag: this is tag 4 of
// kNikon1Table. Reading it as tag 14 would send a maintainer to a row that does not exist.
static ExifEnumRow eNikon14[] = {{1, "Color", nullptr}, {2, "Monochrome", nullptr}, {-1, nullptr, nullptr}};
// After the neutral 0 the values come in pairs of plus and minus: 1 and 2 for brightness, 3 and 4
// for contrast.
static ExifEnumRow eNikon15[] = {{0, "Normal", nullptr}, {1, "Bright+", nullptr}, {2, "Bright-", nullptr}, {3, "Contrast+", nullptr}, {4, "Contrast-", nullptr}, {-1, nullptr, nullptr}};
// The value does not grow with the speed: 4 is ISO320 but 5 is ISO100. Values 1 and 3 have no
// label, and nothing should be interpolated for them.
static ExifEnumRow eNikon16[] = {{0, "ISO80", nullptr}, {2, "ISO160", nullptr}, {4, "ISO320", nullptr}, {5, "ISO100", nullptr}, {-1, nullptr, nullptr}};
// "Preset" is value 1, between "Auto" and the named light sources, so a named source starts only
// at 2.
static ExifEnumRow eNikon17[] = {{0, "Auto", nullptr}, {1, "Preset", nullptr}, {2, "Daylight", nullptr}, {3, "Incandescent", nullptr}, {4, "Fluorescent", nullptr}, {5, "Cloudy", nullptr}, {6, "Speedlight", nullptr}, {-1, nullptr, nullptr}};
// This list serves tag 11 of kNikon1Table, not a tag 111. Value 0 means that no adapter is fitted.
static ExifEnumRow eNikon111[] = {{0, "None", nullptr}, {1, "Fisheye", nullptr}, {2, "Wide Adapter", nullptr}, {3, "Telephoto Adapter", nullptr}, {-1, nullptr, nullptr}};
// One of two Nikon tables that give the same tag numbers different meanings. Tag 3 is the image
// quality as a short here, but the colour mode as ASCII in kNikon2Table, so a note must be read
// with the table of its own format. The row for 65535, the highest number a 16-bit tag can take,
// is an ordinary row; the null-named row after it ends the table.
ExifTagRow kNikon1Table[] = {
    {3, kTiffShort, 1, "Image Quality", nullptr, eNikon13},
    {4, kTiffShort, 1, "Color Mode", nullptr, eNikon14},
    {5, kTiffShort, 1, "Image Adjustement", nullptr, eNikon15},
    {6, kTiffShort, 1, "CCD Sensitivity", nullptr, eNikon16},
    {7, kTiffShort, 1, "White balance", nullptr, eNikon17},
    {8, kTiffRational, 1, "Focus", nullptr, nullptr},
    {10, kTiffRational, 1, "Digital Zoom", nullptr, nullptr},
    {11, kTiffShort, 1, "Lens Adapter", nullptr, eNikon111},
    {65535, kTiffUndefined, 0, "Nikon Unknown", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// Starts at 1 for sRGB, while the Pentax colour space list starts at 0 for the same label. Value 1
// therefore means different colour spaces for the two makers.
static ExifEnumRow eNikon230[] = {{1, "sRGB", nullptr}, {2, "Adobe RGB", nullptr}, {-1, nullptr, nullptr}};
// The gaps matter: 2, 4, 5 and 6 have no label. Only 0 and 3 stand for a flash that did not fire,
// so a test for non-zero would count "Not Ready" as fired.
static ExifEnumRow eNikon2135[] = {{0, "Did Not Fire", nullptr}, {1, "Fired, Manual", nullptr}, {3, "Not Ready", nullptr}, {7, "Fired, External", nullptr}, {8, "Fired, Commander Mode", nullptr}, {9, "Fired, TTL Mode", nullptr}, {-1, nullptr, nullptr}};
// Names are not unique in this table: "Serial Number" belongs to tags 29 and 160, "Saturation" to
// 148 and 170. The tag is the key. Row 152 carries the name "LensID" that findLensRecord asks for,
// ignoring case, before nikonLens decodes the record. That row and a few others have type 0, which
// is no TIFF type, since those start at 1.
ExifTagRow kNikon2Table[] = {
    {1, kTiffUndefined, 4, "Data version", nullptr, nullptr},
    {2, kTiffLong, 0, "ISO", nullptr, nullptr},
    {3, kTiffAscii, 0, "Color Mode", nullptr, nullptr},
    {4, kTiffAscii, 0, "Image Quality", nullptr, nullptr},
    {5, kTiffAscii, 0, "White balance", nullptr, nullptr},
    {6, kTiffAscii, 0, "Sharpness", nullptr, nullptr},
    {7, kTiffAscii, 0, "Focus mode", nullptr, nullptr},
    {8, kTiffAscii, 0, "Flash Setting", nullptr, nullptr},
    {9, kTiffAscii, 0, "Flash Type", nullptr, nullptr},
    {11, kTiffSShort, 0, "White Balance Fine Tune", nullptr, nullptr},
    {15, kTiffAscii, 0, "ISO Selection", nullptr, nullptr},
    {19, kTiffShort, 0, "ISO Setting", nullptr, nullptr},
    {22, kTiffShort, 0, "Image Boundary", nullptr, nullptr},
    {26, kTiffAscii, 0, "Image Processing", nullptr, nullptr},
    {29, kTiffAscii, 0, "Serial Number", nullptr, nullptr},
    {30, kTiffShort, 0, "Color Space", nullptr, eNikon230},
    {35, kTiffUndefined, 0, "Picture Control", nullptr, nullptr},
    {128, kTiffAscii, 0, "Image Adjustement", nullptr, nullptr},
    {129, kTiffAscii, 0, "Tone Compensation", nullptr, nullptr},
    {130, kTiffAscii, 0, "Lens Adapter", nullptr, nullptr},
    {131, kTiffByte, 0, "Lens type", nullptr, nullptr},
    {132, kTiffRational, 0, "Lens", nullptr, nullptr},
    {133, 0, 0, "Focus Distance", nullptr, nullptr},
    {134, 0, 0, "Digital zoom", nullptr, nullptr},
    {135, kTiffByte, 0, "Flash mode", nullptr, eNikon2135},
    {136, 0, 0, "AF Point", nullptr, nullptr},
    {141, kTiffAscii, 0, "Color hue", nullptr, nullptr},
    {143, kTiffAscii, 0, "Scene mode", nullptr, nullptr},
    {144, kTiffAscii, 0, "Light source", nullptr, nullptr},
    {146, kTiffSShort, 0, "Hue Adjustment", nullptr, nullptr},
    {148, kTiffAscii, 0, "Saturation", nullptr, nullptr},
    {149, kTiffAscii, 0, "Noise Reduction", nullptr, nullptr},
    {152, 0, 0, "LensID", nullptr, nullptr},
    {160, kTiffAscii, 0, "Serial Number", nullptr, nullptr},
    {165, kTiffLong, 0, "Image Count", nullptr, nullptr},
    {167, kTiffLong, 0, "Shutter Count", nullptr, nullptr},
    {169, kTiffAscii, 0, "Image Optimization", nullptr, nullptr},
    {170, kTiffAscii, 0, "Saturation", nullptr, nullptr},
    {171, kTiffAscii, 0, "Vari Program", nullptr, nullptr},
    {184, kTiffUndefined, 0, "File Info", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// The values start at 1, so a recording mode of 0 has no label.
static ExifEnumRow eCasio11[] = {{1, "Single Shutter", nullptr}, {2, "Panorama", nullptr}, {3, "Night Scene", nullptr}, {4, "Portrait", nullptr}, {5, "Landscape", nullptr}, {-1, nullptr, nullptr}};
// Quality runs from 1 to 3 here. The second Casio table has the same three labels at 0 to 2 for
// its tag 8, so swapping the lists would shift every label by one.
static ExifEnumRow eCasio12[] = {{1, "Economy", nullptr}, {2, "Normal", nullptr}, {3, "Fine", nullptr}, {-1, nullptr, nullptr}};
// The values start at 2 and skip 6, so neither 0 nor 1 has a label.
static ExifEnumRow eCasio13[] = {{2, "Macro", nullptr}, {3, "Auto", nullptr}, {4, "Manual", nullptr}, {5, "Infinity", nullptr}, {7, "Spot AF", nullptr}, {-1, nullptr, nullptr}};
// "Off" is 3 and "On" is 2. A zero or non-zero test would give a wrong answer for this tag.
static ExifEnumRow eCasio14[] = {{1, "Auto", nullptr}, {2, "On", nullptr}, {3, "Off", nullptr}, {4, "Red-eye Reduction", nullptr}, {-1, nullptr, nullptr}};
// Only the odd values 11, 13 and 15 are listed, with 13 as the normal strength in the middle.
static ExifEnumRow eCasio15[] = {{11, "Weak", nullptr}, {13, "Normal", nullptr}, {15, "Strong", nullptr}, {-1, nullptr, nullptr}};
// "Manual" sits apart at 129, which no longer fits a signed byte. The row reads the value as a
// short, which holds it.
static ExifEnumRow eCasio17[] = {{1, "Auto", nullptr}, {2, "Tungsten", nullptr}, {3, "Daylight", nullptr}, {4, "Fluorescent", nullptr}, {5, "Shade", nullptr}, {129, "Manual", nullptr}, {-1, nullptr, nullptr}};
// Most keys are the zoom factor times 65536: 131072 / 65536 = 2x, 262144 / 65536 = 4x, and 104857
// / 65536 is just under 1.6. 65536 itself, a factor of one, is labelled "Off". 65537 does not
// follow this scale and has a row of its own. The keys need more than 16 bits, which is why the
// row for this tag has the long type.
static ExifEnumRow eCasio110[] = {{65536, "Off", nullptr}, {65537, "2x", nullptr}, {104857, "1.6x", nullptr}, {131072, "2x", nullptr}, {262144, "4x", nullptr}, {-1, nullptr, nullptr}};
// Zero is the normal setting here, with "Soft" and "Hard" on 1 and 2. In the second table's
// sharpness list zero is "Soft" and one is "Normal".
static ExifEnumRow eCasio111[] = {{0, "Normal", nullptr}, {1, "Soft", nullptr}, {2, "Hard", nullptr}, {-1, nullptr, nullptr}};
// Normal comes first, then low, then high, so the raw values do not form a rising scale. The
// contrast list of the second table is a rising one, and the two must not be shared.
static ExifEnumRow eCasio112[] = {{0, "Normal", nullptr}, {1, "Low", nullptr}, {2, "High", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eCasio113[] = {{0, "Normal", nullptr}, {1, "Low", nullptr}, {2, "High", nullptr}, {-1, nullptr, nullptr}};
// The labels mix words and steps, and the values do not follow them: 244 is "+3.0" while the
// larger 250 is "+2.0". Both 64 and 80 read as "Normal".
static ExifEnumRow eCasio120[] = {{64, "Normal", nullptr}, {80, "Normal", nullptr}, {100, "High", nullptr}, {125, "+1.0", nullptr}, {244, "+3.0", nullptr}, {250, "+2.0", nullptr}, {-1, nullptr, nullptr}};
// The second Casio table reuses several of these numbers for other things: tag 3 is the focus mode
// here and the thumbnail size there, tag 4 the flash mode here and the thumbnail offset there. The
// lists follow the same split, so a list named eCasio1 plus a tag belongs only to this table.
ExifTagRow kCasio1Table[] = {
    {1, kTiffShort, 1, "Recording Mode", nullptr, eCasio11},
    {2, kTiffShort, 1, "Quality Setting", nullptr, eCasio12},
    {3, kTiffShort, 1, "Focus mode", nullptr, eCasio13},
    {4, kTiffShort, 1, "Flash mode", nullptr, eCasio14},
    {5, kTiffShort, 1, "Flash intensity", nullptr, eCasio15},
    {6, kTiffLong, 1, "Object distance", nullptr, nullptr},
    {7, kTiffShort, 1, "White balance", nullptr, eCasio17},
    {10, kTiffLong, 1, "Digital zoom", nullptr, eCasio110},
    {11, kTiffShort, 1, "Sharpness", nullptr, eCasio111},
    {12, kTiffShort, 1, "Contrast", nullptr, eCasio112},
    {13, kTiffShort, 1, "Saturation", nullptr, eCasio113},
    {20, kTiffShort, 1, "CCD Sensitivity", nullptr, eCasio120},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// Tag 8 of kCasio2Table: the first 2 in the name is the table. Zero is a real quality here,
// "Economy".
static ExifEnumRow eCasio28[] = {{0, "Economy", nullptr}, {1, "Normal", nullptr}, {2, "Fine", nullptr}, {-1, nullptr, nullptr}};
// The codes do not rise with the image size: 21 is 2592x1944 but 22 is the smaller 2304x1728. The
// gap between 5 and 20 has no labels.
static ExifEnumRow eCasio29[] = {{0, "640x480", nullptr}, {4, "1600x1200", nullptr}, {5, "2048x1536", nullptr}, {20, "2288x1712", nullptr}, {21, "2592x1944", nullptr}, {22, "2304x1728", nullptr}, {36, "3008x2008", nullptr}, {-1, nullptr, nullptr}};
// Tag 13 of the second table. Zero is normal focusing, and "Macro" is 1 here but 2 in the first
// table's focus list.
static ExifEnumRow eCasio213[] = {{0, "Normal", nullptr}, {1, "Macro", nullptr}, {-1, nullptr, nullptr}};
// The codes count thirds of a stop, so three steps double the speed: 3 is 50, 6 is 100 and 9 is
// 200. Codes between them, such as 5, have no label here. The Pentax ISO list uses the same
// numbers for the same speeds.
static ExifEnumRow eCasio220[] = {{3, "50", nullptr}, {4, "64", nullptr}, {6, "100", nullptr}, {9, "200", nullptr}, {-1, nullptr, nullptr}};
// Shade is 2 and tungsten 3, unlike in the first table, where tungsten is 2 and shade 5. Manual
// follows directly at 5 and not at 129.
static ExifEnumRow eCasio225[] = {{0, "Auto", nullptr}, {1, "Daylight", nullptr}, {2, "Shade", nullptr}, {3, "Tungsten", nullptr}, {4, "Fluorescent", nullptr}, {5, "Manual", nullptr}, {-1, nullptr, nullptr}};
// A rising scale with the normal setting at 1, so 0 already means a reduced saturation.
static ExifEnumRow eCasio231[] = {{0, "Low", nullptr}, {1, "Normal", nullptr}, {2, "High", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eCasio232[] = {{0, "Low", nullptr}, {1, "Normal", nullptr}, {2, "High", nullptr}, {-1, nullptr, nullptr}};
// Zero is "Soft" and 2 is "Hard". The Minolta settings list has the same labels in the opposite
// order.
static ExifEnumRow eCasio233[] = {{0, "Soft", nullptr}, {1, "Normal", nullptr}, {2, "Hard", nullptr}, {-1, nullptr, nullptr}};
// The name joins table 2 and tag 8210. This tag has two codes for "Tungsten", 9 and 10, and two
// for "Flash", 4 and 12. Values 5, 7, 8 and 11 have no label. Tag 25 of the same table is a white
// balance too, with different numbers.
static ExifEnumRow eCasio28210[] = {{0, "Manual", nullptr}, {1, "Daylight", nullptr}, {2, "Cloudy", nullptr}, {3, "Shade", nullptr}, {4, "Flash", nullptr}, {6, "Fluorescent", nullptr}, {9, "Tungsten", nullptr}, {10, "Tungsten", nullptr}, {12, "Flash", nullptr}, {-1, nullptr, nullptr}};
// Starts at 2, so 0 and 1 have no label. Shutter priority comes before aperture priority.
static ExifEnumRow eCasio212288[] = {{2, "Program AE", nullptr}, {3, "Shutter Priority", nullptr}, {4, "Aperture Priority", nullptr}, {5, "Manual", nullptr}, {6, "Best Shot", nullptr}, {-1, nullptr, nullptr}};
// "Off" is 1 and not 0 here, and no other value has a label.
static ExifEnumRow eCasio212289[] = {{1, "Off", nullptr}, {-1, nullptr, nullptr}};
// The same labels at the same values as the first table's quality list. The row for tag 8 in this
// table numbers them from 0 instead.
static ExifEnumRow eCasio212290[] = {{1, "Economy", nullptr}, {2, "Normal", nullptr}, {3, "Fine", nullptr}, {-1, nullptr, nullptr}};
// Values 4 and 7 have no label. "Manual" is 0, so a zero here is a real focus mode and does not
// mean that the setting is missing.
static ExifEnumRow eCasio212291[] = {{0, "Manual", nullptr}, {1, "Focus Lock", nullptr}, {2, "Macro", nullptr}, {3, "Single-Area Auto Focus", nullptr}, {5, "Infinity", nullptr}, {6, "Multi-Area Auto Focus", nullptr}, {8, "Super Macro", nullptr}, {-1, nullptr, nullptr}};
// Only whether the mode was on is labelled. Which scene was chosen is not part of these two
// values.
static ExifEnumRow eCasio212295[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// Only the neutral value has a label. Any other colour mode number is outside the list.
static ExifEnumRow eCasio212309[] = {{0, "Off", nullptr}, {-1, nullptr, nullptr}};
// The colours sit on the odd values 1, 3, 5 and 7, and the even values above 0 have no label.
static ExifEnumRow eCasio212310[] = {{0, "Off", nullptr}, {1, "Red", nullptr}, {3, "Green", nullptr}, {5, "Blue", nullptr}, {7, "Flesh Tones", nullptr}, {-1, nullptr, nullptr}};
// The numbers do not match the enhancement list just above: 1 is "Blue" here and "Red" there, 5 is
// "Yellow" here and "Blue" there. Only "Off" and "Green" agree.
static ExifEnumRow eCasio212311[] = {{0, "Off", nullptr}, {1, "Blue", nullptr}, {3, "Green", nullptr}, {5, "Yellow", nullptr}, {6, "Red", nullptr}, {7, "Purple", nullptr}, {8, "Pink", nullptr}, {-1, nullptr, nullptr}};
// Some names occur twice with different tags, types and lists: the focus mode is tag 13 as a long
// and tag 12291 as a short, and the white balance is tag 25 as a long and tag 8210 as a short.
// Code that looks an entry up by name alone can get either one. The tags from 12288 upward are
// 0x3000 and following.
ExifTagRow kCasio2Table[] = {
    {2, kTiffShort, 1, "Thumbnail Dimensions", nullptr, nullptr},
    {3, kTiffLong, 1, "Thumbnail Size", nullptr, nullptr},
    {4, kTiffLong, 1, "Thumbnail Offset", nullptr, nullptr},
    {8, kTiffLong, 1, "Quality Mode", nullptr, eCasio28},
    {9, kTiffLong, 1, "Image Size", nullptr, eCasio29},
    {13, kTiffLong, 1, "Focus Mode", nullptr, eCasio213},
    {20, kTiffLong, 1, "Iso Sensitivity", nullptr, eCasio220},
    {25, kTiffLong, 1, "White Balance", nullptr, eCasio225},
    {29, kTiffLong, 1, "Focal Length", nullptr, nullptr},
    {31, kTiffLong, 1, "Saturation", nullptr, eCasio231},
    {32, kTiffLong, 1, "Contrast", nullptr, eCasio232},
    {33, kTiffLong, 1, "Sharpness", nullptr, eCasio233},
    {3584, kTiffLong, 1, "Print Image Matching Info", nullptr, nullptr},
    {8209, kTiffShort, 1, "White Balance Bias", nullptr, nullptr},
    {8210, kTiffShort, 1, "White Balance", nullptr, eCasio28210},
    {8226, kTiffLong, 1, "Object Distance [mm]", nullptr, nullptr},
    {8244, kTiffShort, 1, "Flash Distance", nullptr, nullptr},
    {12288, kTiffShort, 1, "Record Mode", nullptr, eCasio212288},
    {12289, kTiffShort, 1, "Self Timer", nullptr, eCasio212289},
    {12290, kTiffShort, 1, "Quality", nullptr, eCasio212290},
    {12291, kTiffShort, 1, "Focus Mode", nullptr, eCasio212291},
    {12294, kTiffAscii, 0, "Time Zone", nullptr, nullptr},
    {12295, kTiffShort, 1, "Bestshot Mode", nullptr, eCasio212295},
    {12308, kTiffShort, 1, "CCD ISO Sensitivity", nullptr, nullptr},
    {12309, kTiffShort, 1, "Colour Mode", nullptr, eCasio212309},
    {12310, kTiffShort, 1, "Enhancement", nullptr, eCasio212310},
    {12311, kTiffShort, 1, "Filter", nullptr, eCasio212311},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// Five steps from soft to hard with the normal setting in the middle, at 3.
static ExifEnumRow eFujifilm4097[] = {{1, "Soft", nullptr}, {2, "Soft2", nullptr}, {3, "Normal", nullptr}, {4, "Hard", nullptr}, {5, "Hard2", nullptr}, {-1, nullptr, nullptr}};
// The high byte is the kind of light and the low byte a variant: 768, 769 and 770 are 0x300, 0x301
// and 0x302, the three fluorescent types. 256 is 0x100 for daylight and 3840 is 0xF00 for a custom
// setting.
static ExifEnumRow eFujifilm4098[] = {{0, "Auto", nullptr}, {256, "Daylight", nullptr}, {512, "Cloudy", nullptr}, {768, "Daylight Fluorescent", nullptr}, {769, "Day White Fluorescent", nullptr}, {770, "White Fluorescent", nullptr}, {1024, "Incandescent", nullptr}, {3840, "Custom", nullptr}, {-1, nullptr, nullptr}};
// "Low" is 512 here but 768 in the contrast list that follows. "Normal" and "High" agree, which
// makes the difference easy to miss.
static ExifEnumRow eFujifilm4099[] = {{0, "Normal", nullptr}, {256, "High", nullptr}, {512, "Low", nullptr}, {-1, nullptr, nullptr}};
// 768 is "Low" and 512 has no label, so this list cannot be replaced by the saturation list above.
static ExifEnumRow eFujifilm4100[] = {{0, "Normal", nullptr}, {256, "High", nullptr}, {768, "Low", nullptr}, {-1, nullptr, nullptr}};
// "On" is 1 and "Off" is 2, while 0 is "Auto". The flash is off only for value 2.
static ExifEnumRow eFujifilm4112[] = {{0, "Auto", nullptr}, {1, "On", nullptr}, {2, "Off", nullptr}, {3, "Red-eye reduction", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eFujifilm4128[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eFujifilm4129[] = {{0, "Auto", nullptr}, {1, "Manual", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eFujifilm4144[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// Scene programs use small numbers, and the modes with a user-set exposure are multiples of 256:
// 256, 512 and 768 are 0x100, 0x200 and 0x300. Value 3 has no label.
static ExifEnumRow eFujifilm4145[] = {{0, "Auto", nullptr}, {1, "Portrait", nullptr}, {2, "Landscape", nullptr}, {4, "Sports", nullptr}, {5, "Night", nullptr}, {6, "Program AE", nullptr}, {256, "Aperture-priority AE", nullptr}, {512, "Shutter speed priority AE", nullptr}, {768, "Manual", nullptr}, {-1, nullptr, nullptr}};
// This only tells whether the EXR mode was picked automatically. The mode itself is in tag 4148,
// which has the next list.
static ExifEnumRow eFujifilm4147[] = {{0, "Auto", nullptr}, {1, "Manual", nullptr}, {-1, nullptr, nullptr}};
// The modes are 0x100, 0x200 and 0x300. Zero has no label.
static ExifEnumRow eFujifilm4148[] = {{256, "HR (High Resolution)", nullptr}, {512, "SN (Signal to Noise priority)", nullptr}, {768, "DR (Dynamic Range priority)", nullptr}, {-1, nullptr, nullptr}};
// A plain switch for tag 4352. The row's name covers both continuous shooting and bracketing, and
// value 1 does not tell them apart.
static ExifEnumRow eFujifilm4352[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// For this and the next two lists 0 is the good result and 1 the warning, so a non-zero value
// means that something was wrong with the shot.
static ExifEnumRow eFujifilm4864[] = {{0, "No Blur Warning", nullptr}, {1, "Blur Warning", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eFujifilm4865[] = {{0, "Good", nullptr}, {1, "Out of focus", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eFujifilm4866[] = {{0, "Good", nullptr}, {1, "Bad exposure", nullptr}, {-1, nullptr, nullptr}};
// Only 1 and 3 have labels. Value 2 lies between them without one.
static ExifEnumRow eFujifilm5120[] = {{1, "Standard", nullptr}, {3, "Wide", nullptr}, {-1, nullptr, nullptr}};
// The film number in the label is the high byte of the value: 1024 is 0x400, which gives F4, and
// 512 is 0x200, which gives F2.
static ExifEnumRow eFujifilm5121[] = {{0, "F0/Standard", nullptr}, {256, "F1/Studio Portrait", nullptr}, {512, "F2/Fujichrome", nullptr}, {768, "F3/Studio Portrait Ex", nullptr}, {1024, "F4/Velvia", nullptr}, {-1, nullptr, nullptr}};
// Two small values for auto and manual share this list with flag-like ones. 512 and 513 are 0x200
// and 0x201, two widths of the same kind. 32768 is 0x8000, which would be negative in a signed
// 16-bit variable, so the value has to be read unsigned to match.
static ExifEnumRow eFujifilm5122[] = {{0, "Auto", nullptr}, {1, "Manual", nullptr}, {256, "Standard (100%)", nullptr}, {512, "Wide1 (230%)", nullptr}, {513, "Wide2 (400%)", nullptr}, {32768, "Film Simulation", nullptr}, {-1, nullptr, nullptr}};
// Tag 0 is a real tag in this table, the version of the note. A loop over the rows must therefore
// stop at the null name and not at tag 0, or it would end before the first row.
ExifTagRow kFujifilmTable[] = {
    {0, kTiffUndefined, 4, "Maker Note Version", nullptr, nullptr},
    {4096, kTiffAscii, 8, "Quality Setting", nullptr, nullptr},
    {4097, kTiffShort, 1, "Sharpness", nullptr, eFujifilm4097},
    {4098, kTiffShort, 1, "White balance", nullptr, eFujifilm4098},
    {4099, kTiffShort, 1, "Chroma Saturation", nullptr, eFujifilm4099},
    {4100, kTiffShort, 1, "Contrast", nullptr, eFujifilm4100},
    {4112, kTiffShort, 1, "Flash mode", nullptr, eFujifilm4112},
    {4113, kTiffSRational, 1, "Flash Strength", nullptr, nullptr},
    {4128, kTiffShort, 1, "Macro mode", nullptr, eFujifilm4128},
    {4129, kTiffShort, 1, "Focus mode", nullptr, eFujifilm4129},
    {4144, kTiffShort, 1, "Slow Synchro Mode", nullptr, eFujifilm4144},
    {4145, kTiffShort, 1, "Picture Mode", nullptr, eFujifilm4145},
    {4147, kTiffShort, 1, "EXRAuto", nullptr, eFujifilm4147},
    {4148, kTiffShort, 1, "EXRMode", nullptr, eFujifilm4148},
    {4352, kTiffShort, 1, "Continuous/Bracketing Mode", nullptr, eFujifilm4352},
    {4864, kTiffShort, 1, "Blur Status", nullptr, eFujifilm4864},
    {4865, kTiffShort, 1, "Focus Status", nullptr, eFujifilm4865},
    {4866, kTiffShort, 1, "Exposure Status", nullptr, eFujifilm4866},
    {5120, kTiffShort, 1, "DynamicRange", nullptr, eFujifilm5120},
    {5121, kTiffShort, 1, "FilmMode", nullptr, eFujifilm5121},
    {5122, kTiffShort, 1, "DynamicRangeSetting", nullptr, eFujifilm5122},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// The values rise with the quality, and the raw format comes last at 4. Value 0 has no label.
static ExifEnumRow eOlympus513[] = {{1, "SQ", nullptr}, {2, "HQ", nullptr}, {3, "SHQ", nullptr}, {4, "RAW", nullptr}, {-1, nullptr, nullptr}};
// The third value refines the second: both 1 and 2 mean that macro was on.
static ExifEnumRow eOlympus514[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {2, "Super Macro", nullptr}, {-1, nullptr, nullptr}};
// Sanyo's table uses many of the same tag numbers with its own value lists: for tag 513 the value
// 1 is "SQ" here and "Fine" there. The shooting mode, tag 512, has type 0 and no list. As in
// kNikon1Table, a named row for 65535 comes before the end row.
ExifTagRow kOlympusTable[] = {
    {512, 0, 3, "Shooting Mode", nullptr, nullptr},
    {513, kTiffShort, 1, "Compression setting", nullptr, eOlympus513},
    {514, kTiffShort, 1, "Macro mode", nullptr, eOlympus514},
    {516, kTiffRational, 1, "Digital zoom", nullptr, nullptr},
    {519, kTiffAscii, 5, "Firmware version", nullptr, nullptr},
    {520, kTiffAscii, 52, "Picture info", nullptr, nullptr},
    {521, kTiffUndefined, 32, "Camera ID", nullptr, nullptr},
    {65535, kTiffUndefined, 0, "Olympus Unknown", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// Every row has type 0 and no value list, so this table supplies names only and says nothing about
// how a value is stored. Tag 19 has no row between 18 and 20.
ExifTagRow kSigmaTable[] = {
    {2, 0, 0, "Serial Number", nullptr, nullptr},
    {3, 0, 0, "Drive mode", nullptr, nullptr},
    {4, 0, 0, "Resolution Mode", nullptr, nullptr},
    {5, 0, 0, "AF Mode", nullptr, nullptr},
    {6, 0, 0, "Focus Setting", nullptr, nullptr},
    {7, 0, 0, "White balance", nullptr, nullptr},
    {8, 0, 0, "Exposure mode", nullptr, nullptr},
    {9, 0, 0, "Metering mode", nullptr, nullptr},
    {10, 0, 0, "Lens", nullptr, nullptr},
    {11, 0, 0, "Color Space", nullptr, nullptr},
    {12, 0, 0, "Exposure Compensation", nullptr, nullptr},
    {13, 0, 0, "Contrast", nullptr, nullptr},
    {14, 0, 0, "Shadow", nullptr, nullptr},
    {15, 0, 0, "Highlight", nullptr, nullptr},
    {16, 0, 0, "Saturation", nullptr, nullptr},
    {17, 0, 0, "Sharpness", nullptr, nullptr},
    {18, 0, 0, "X3 Fill Light", nullptr, nullptr},
    {20, 0, 0, "Color Adjustement", nullptr, nullptr},
    {21, 0, 0, "Adjustment Mode", nullptr, nullptr},
    {22, 0, 0, "Quality", nullptr, nullptr},
    {23, 0, 0, "Firmware Mode", nullptr, nullptr},
    {24, 0, 0, "Software", nullptr, nullptr},
    {25, 0, 0, "Auto Bracket", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// Quality starts at 0 here. The Olympus list for the same tag number starts at 1 with other
// labels.
static ExifEnumRow eSanyo513[] = {{0, "Normal", nullptr}, {1, "Fine", nullptr}, {2, "Super Fine", nullptr}, {-1, nullptr, nullptr}};
// Two states only, while the Olympus list for tag 514 adds a third one for super macro.
static ExifEnumRow eSanyo514[] = {{0, "Normal", nullptr}, {1, "Macro", nullptr}, {-1, nullptr, nullptr}};
// Apart from 0, the values tell what a series was taken for, not how many pictures it holds.
static ExifEnumRow eSanyo526[] = {{0, "None", nullptr}, {1, "Standard", nullptr}, {2, "Best", nullptr}, {3, "Adjust Exposure", nullptr}, {-1, nullptr, nullptr}};
// This list and several after it hold the same two rows for off and on. Each tag keeps its own
// array, so a label changed for one of them does not change the others.
static ExifEnumRow eSanyo527[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eSanyo528[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eSanyo531[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// Says only whether the timer was used. Its delay is not stored in this value.
static ExifEnumRow eSanyo532[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eSanyo534[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// Both values describe a way of recording, so 0 does not mean off here.
static ExifEnumRow eSanyo535[] = {{0, "Record while down", nullptr}, {1, "Press start, press stop", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eSanyo536[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// The zooms use "Disabled" and "Enabled" instead of off and on: the value tells whether zooming
// was possible, not whether the picture was zoomed.
static ExifEnumRow eSanyo537[] = {{0, "Disabled", nullptr}, {1, "Enabled", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eSanyo539[] = {{0, "Disabled", nullptr}, {1, "Enabled", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eSanyo541[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// Value 1 means that the picture was saved again.
static ExifEnumRow eSanyo542[] = {{0, "No", nullptr}, {1, "Yes", nullptr}, {-1, nullptr, nullptr}};
// The scenes follow 0 for off, and two of them, 4 and 5, are the user's own settings, so their
// labels cannot say what was set.
static ExifEnumRow eSanyo543[] = {{0, "Off", nullptr}, {1, "Sport", nullptr}, {2, "TV", nullptr}, {3, "Night", nullptr}, {4, "User 1", nullptr}, {5, "User 2", nullptr}, {6, "Lamp", nullptr}, {-1, nullptr, nullptr}};
// The rate is 5 times the value plus 5: 0 gives 5 frames/s and 3 gives 20. Zero is thus a real
// rate. The row's name speaks of an interval, but the labels are rates, so a higher value means a
// shorter pause.
static ExifEnumRow eSanyo548[] = {{0, "5 frames/s", nullptr}, {1, "10 frames/s", nullptr}, {2, "15 frames/s", nullptr}, {3, "20 frames/s", nullptr}, {-1, nullptr, nullptr}};
// The flash was switched off for value 2, while 0 leaves the choice to the camera.
static ExifEnumRow eSanyo549[] = {{0, "Auto", nullptr}, {1, "Force", nullptr}, {2, "Disabled", nullptr}, {3, "Red eye", nullptr}, {-1, nullptr, nullptr}};
// No row states a type, as in kSigmaTable, but most rows from 513 on have a value list. "Digital
// zoom" (516) and "Digital Zoom" (539) differ only in case, so a lookup by name that ignores case,
// as findLensRecord does for "LensID", could not separate them. The tag has to decide.
ExifTagRow kSanyoTable[] = {
    {255, 0, 0, "Maker Note Offset", nullptr, nullptr},
    {256, 0, 0, "Thumbnail", nullptr, nullptr},
    {512, 0, 0, "Special Mode", nullptr, nullptr},
    {513, 0, 0, "Quality", nullptr, eSanyo513},
    {514, 0, 0, "Macro", nullptr, eSanyo514},
    {516, 0, 0, "Digital zoom", nullptr, nullptr},
    {519, 0, 0, "Software Version", nullptr, nullptr},
    {520, 0, 0, "Pict Info", nullptr, nullptr},
    {521, 0, 0, "Camera ID", nullptr, nullptr},
    {526, 0, 0, "Sequential Shot", nullptr, eSanyo526},
    {527, 0, 0, "Wide Range", nullptr, eSanyo527},
    {528, 0, 0, "Color Adjustment Mode", nullptr, eSanyo528},
    {531, 0, 0, "QuickShot", nullptr, eSanyo531},
    {532, 0, 0, "Self Timer", nullptr, eSanyo532},
    {534, 0, 0, "Voice Memo", nullptr, eSanyo534},
    {535, 0, 0, "Record Shutter Release", nullptr, eSanyo535},
    {536, 0, 0, "Flicker Reduce", nullptr, eSanyo536},
    {537, 0, 0, "Optical Zoom", nullptr, eSanyo537},
    {539, 0, 0, "Digital Zoom", nullptr, eSanyo539},
    {541, 0, 0, "Light Source Special", nullptr, eSanyo541},
    {542, 0, 0, "Resaved", nullptr, eSanyo542},
    {543, 0, 0, "Scene Select", nullptr, eSanyo543},
    {547, 0, 0, "Manual Focus Distance", nullptr, nullptr},
    {548, 0, 0, "Sequence Shot Interval", nullptr, eSanyo548},
    {549, 0, 0, "Flash mode", nullptr, eSanyo549},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// Sony's notes: only the lens type, which the lens list names.
ExifTagRow kSonyTable[] = {
    {45095, kTiffLong, 1, "LensID", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// The same labels and numbers as the colour mode list of the settings table, kept apart because
// the two belong to different tables.
static ExifEnumRow eMinolta257[] = {{0, "Natural color", nullptr}, {1, "Black & White", nullptr}, {2, "Vivid color", nullptr}, {3, "Solarization", nullptr}, {4, "Adobe RGB", nullptr}, {-1, nullptr, nullptr}};
// The quality falls from 1 to 4, but the last value, 5, is "Extra fine". The raw values therefore
// cannot be compared to find the better picture.
static ExifEnumRow eMinolta258[] = {{0, "Raw", nullptr}, {1, "Super Fine", nullptr}, {2, "Fine", nullptr}, {3, "Standard", nullptr}, {4, "Economy", nullptr}, {5, "Extra fine", nullptr}, {-1, nullptr, nullptr}};
// Tags 258 and 259 have the same name in the table and equal lists. Each has its own array, so a
// change meant for both must be made twice.
static ExifEnumRow eMinolta259[] = {{0, "Raw", nullptr}, {1, "Super Fine", nullptr}, {2, "Fine", nullptr}, {3, "Standard", nullptr}, {4, "Economy", nullptr}, {5, "Extra fine", nullptr}, {-1, nullptr, nullptr}};
// The table begins with the real tag 0, the version, so only the null name marks its end. Tags 258
// and 259 share one name, which means that a search by name cannot tell which of the two it has
// found. The numbers here are tags of the note, while kMinoltaSettingsTable below counts elements
// inside an array.
ExifTagRow kMinoltaTable[] = {
    {0, kTiffUndefined, 1, "Version", nullptr, nullptr},
    {64, kTiffLong, 1, "Compressed Image Size", nullptr, nullptr},
    {129, kTiffLong, 1, "Preview Image Data", nullptr, nullptr},
    {136, kTiffLong, 1, "Preview Image Start", nullptr, nullptr},
    {137, kTiffLong, 1, "Preview Image Length", nullptr, nullptr},
    {257, kTiffLong, 1, "Color Mode", nullptr, eMinolta257},
    {258, kTiffLong, 1, "Minolta Quality", nullptr, eMinolta258},
    {259, kTiffLong, 1, "Minolta Quality", nullptr, eMinolta259},
    {3584, kTiffUndefined, 1, "Print IM", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// Aperture priority is 1 and shutter priority 2, the reverse of the order in the Canon exposure
// list, where shutter priority comes first.
static ExifEnumRow eMinoltaSettings1[] = {{0, "Program", nullptr}, {1, "Aperture Priority", nullptr}, {2, "Shutter Priority", nullptr}, {3, "Manual", nullptr}, {-1, nullptr, nullptr}};
// Zero is "Fill flash" and "Off" is 4. Treating 0 as no flash would get this element wrong.
static ExifEnumRow eMinoltaSettings2[] = {{0, "Fill flash", nullptr}, {1, "Red-eye reduction", nullptr}, {2, "Rear flash sync", nullptr}, {3, "Wireless", nullptr}, {4, "Off", nullptr}, {-1, nullptr, nullptr}};
// Values 4, 6, 9 and 10 have no label. The three custom settings are spread out at 5, 11 and 12,
// and the two fluorescent ones at 7 and 8.
static ExifEnumRow eMinoltaSettings3[] = {{0, "Auto", nullptr}, {1, "Daylight", nullptr}, {2, "Cloudy", nullptr}, {3, "Tungsten", nullptr}, {5, "Custom", nullptr}, {7, "Fluorescent", nullptr}, {8, "Fluorescent 2", nullptr}, {11, "Custom 2", nullptr}, {12, "Custom 3", nullptr}, {-1, nullptr, nullptr}};
// The size falls as the value rises. Value 0 means the full size of the camera, so it gives no
// pixel count.
static ExifEnumRow eMinoltaSettings4[] = {{0, "Full", nullptr}, {1, "1600x1200", nullptr}, {2, "1280x960", nullptr}, {3, "640x480", nullptr}, {-1, nullptr, nullptr}};
// The order matches the quality lists of tags 258 and 259, but the last label is spelled with a
// capital, "Extra Fine". Comparing the label texts across these lists would fail for that value.
static ExifEnumRow eMinoltaSettings5[] = {{0, "Raw", nullptr}, {1, "Super Fine", nullptr}, {2, "Fine", nullptr}, {3, "Standard", nullptr}, {4, "Economy", nullptr}, {5, "Extra Fine", nullptr}, {-1, nullptr, nullptr}};
// Value 3 has no label, so the rows after "Self-timer" no longer sit at the position of their
// value: "Bracketing" is value 4 in row 3.
static ExifEnumRow eMinoltaSettings6[] = {{0, "Single", nullptr}, {1, "Continuous", nullptr}, {2, "Self-timer", nullptr}, {4, "Bracketing", nullptr}, {5, "Interval", nullptr}, {6, "UHS continuous", nullptr}, {7, "HS continuous", nullptr}, {-1, nullptr, nullptr}};
// The same three patterns and numbers as in the Pentax metering list.
static ExifEnumRow eMinoltaSettings7[] = {{0, "Multi-segment", nullptr}, {1, "Center-weighted average", nullptr}, {2, "Spot", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eMinoltaSettings11[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// The value is a code and not a factor: the label "2x" belongs to 2, but 1 means an electronic
// magnification without a stated factor.
static ExifEnumRow eMinoltaSettings12[] = {{0, "Off", nullptr}, {1, "Electronic magnification", nullptr}, {2, "2x", nullptr}, {-1, nullptr, nullptr}};
// The step is the value plus one, in thirds of an EV: 0 gives 1/3, 1 gives 2/3 and 2 gives 3/3,
// which is 1 EV.
static ExifEnumRow eMinoltaSettings14[] = {{0, "1/3 EV", nullptr}, {1, "2/3 EV", nullptr}, {2, "1 EV", nullptr}, {-1, nullptr, nullptr}};
// Tells whether the flash really fired. The flash mode in element 2 is only the setting.
static ExifEnumRow eMinoltaSettings20[] = {{0, "No", nullptr}, {1, "Yes", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eMinoltaSettings26[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// The scale falls from "Hard" at 0 to "Soft" at 2. The Casio and Pentax sharpness lists start with
// "Soft", so this one must not be shared with them.
static ExifEnumRow eMinoltaSettings33[] = {{0, "Hard", nullptr}, {1, "Normal", nullptr}, {2, "Soft", nullptr}, {-1, nullptr, nullptr}};
// Zero means that no subject program was chosen, so the exposure mode in element 1 stands alone.
static ExifEnumRow eMinoltaSettings34[] = {{0, "None", nullptr}, {1, "Portrait", nullptr}, {2, "Text", nullptr}, {3, "Night portrait", nullptr}, {4, "Sunset", nullptr}, {5, "Sports action", nullptr}, {-1, nullptr, nullptr}};
// From 0 to 3 the speed doubles with each step, from 100 to 800. Then 4 is "Auto" and 5 is 64, so
// the highest code is the lowest speed.
static ExifEnumRow eMinoltaSettings36[] = {{0, "100", nullptr}, {1, "200", nullptr}, {2, "400", nullptr}, {3, "800", nullptr}, {4, "Auto", nullptr}, {5, "64", nullptr}, {-1, nullptr, nullptr}};
// One value can stand for several cameras, as 0 and 7 do, so the label cannot always name the
// exact model.
static ExifEnumRow eMinoltaSettings37[] = {{0, "DiMAGE 7/X1/X21 or X31", nullptr}, {1, "DiMAGE 5", nullptr}, {2, "DiMAGE S304", nullptr}, {3, "DiMAGE S404", nullptr}, {4, "DiMAGE 7i", nullptr}, {5, "DiMAGE 7Hi", nullptr}, {6, "DiMAGE A1", nullptr}, {7, "DiMAGE A2 or S414", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eMinoltaSettings38[] = {{0, "Still Image", nullptr}, {1, "Time-lapse Movie", nullptr}, {-1, nullptr, nullptr}};
// The values describe how folders are named, not the name of a folder, although the element is
// called "Folder name".
static ExifEnumRow eMinoltaSettings39[] = {{0, "Standard Form", nullptr}, {1, "Data Form", nullptr}, {-1, nullptr, nullptr}};
// Mirrors the list of tag 257 in kMinoltaTable, label for label. A new colour mode would have to
// be added to both.
static ExifEnumRow eMinoltaSettings40[] = {{0, "Natural color", nullptr}, {1, "Black & White", nullptr}, {2, "Vivid color", nullptr}, {3, "Solarization", nullptr}, {4, "Adobe RGB", nullptr}, {-1, nullptr, nullptr}};
// The centre zone has two values, 1 and 2, which differ only in how the camera was held.
static ExifEnumRow eMinoltaSettings47[] = {{0, "No Zone", nullptr}, {1, "Center Zone (Horizontal Orientation)", nullptr}, {2, "Center Zone (Vertical Orientation)", nullptr}, {3, "Left Zone", nullptr}, {4, "Right Zone", nullptr}, {-1, nullptr, nullptr}};
// Auto focus is 0 and manual focus 1, so a non-zero value means that the user focused.
static ExifEnumRow eMinoltaSettings48[] = {{0, "AF", nullptr}, {1, "MF", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow eMinoltaSettings49[] = {{0, "Wide Focus (normal)", nullptr}, {1, "Spot Focus", nullptr}, {-1, nullptr, nullptr}};
// The value names which of four adjustments was selected. It does not carry the amount of the
// adjustment.
static ExifEnumRow eMinoltaSettings50[] = {{0, "Exposure", nullptr}, {1, "Contrast", nullptr}, {2, "Saturation", nullptr}, {3, "Filter", nullptr}, {-1, nullptr, nullptr}};
// Keyed by element index like the Canon settings, with the long type in every row before the end
// row. Indexes 15, 24, 25 and 43 have no row, so a row's position is not its index. "ISO" (8) has
// no list while "ISO Setting" (36) has one, and the two must not be mixed up. The same goes for
// "Focal length [mm]" (18) and "Focal distance" (19).
ExifTagRow kMinoltaSettingsTable[] = {
    {1, kTiffLong, 1, "Exposure mode", nullptr, eMinoltaSettings1},
    {2, kTiffLong, 1, "Flash mode", nullptr, eMinoltaSettings2},
    {3, kTiffLong, 1, "White blance", nullptr, eMinoltaSettings3},
    {4, kTiffLong, 1, "Image size", nullptr, eMinoltaSettings4},
    {5, kTiffLong, 1, "Image Quality", nullptr, eMinoltaSettings5},
    {6, kTiffLong, 1, "Drive mode", nullptr, eMinoltaSettings6},
    {7, kTiffLong, 1, "Metering mode", nullptr, eMinoltaSettings7},
    {8, kTiffLong, 1, "ISO", nullptr, nullptr},
    {9, kTiffLong, 1, "Shutter speed [s]", nullptr, nullptr},
    {10, kTiffLong, 1, "Aperture", nullptr, nullptr},
    {11, kTiffLong, 1, "Macro mode", nullptr, eMinoltaSettings11},
    {12, kTiffLong, 1, "Digital zoom", nullptr, eMinoltaSettings12},
    {13, kTiffLong, 1, "Exposure Compensation", nullptr, nullptr},
    {14, kTiffLong, 1, "Bracket Step", nullptr, eMinoltaSettings14},
    {16, kTiffLong, 1, "Interval Length", nullptr, nullptr},
    {17, kTiffLong, 1, "Interval Number", nullptr, nullptr},
    {18, kTiffLong, 1, "Focal length [mm]", nullptr, nullptr},
    {19, kTiffLong, 1, "Focal distance", nullptr, nullptr},
    {20, kTiffLong, 1, "Flash fired", nullptr, eMinoltaSettings20},
    {21, kTiffLong, 1, "Date", nullptr, nullptr},
    {22, kTiffLong, 1, "Time", nullptr, nullptr},
    {23, kTiffLong, 1, "Max aperture", nullptr, nullptr},
    {26, kTiffLong, 1, "File Number Memory", nullptr, eMinoltaSettings26},
    {27, kTiffLong, 1, "Last File Number", nullptr, nullptr},
    {28, kTiffLong, 1, "Color Balance Red", nullptr, nullptr},
    {29, kTiffLong, 1, "Color Balance Green", nullptr, nullptr},
    {30, kTiffLong, 1, "Color Balance Blue", nullptr, nullptr},
    {31, kTiffLong, 1, "Saturation", nullptr, nullptr},
    {32, kTiffLong, 1, "Contrast", nullptr, nullptr},
    {33, kTiffLong, 1, "Sharpness", nullptr, eMinoltaSettings33},
    {34, kTiffLong, 1, "Subject Program", nullptr, eMinoltaSettings34},
    {35, kTiffLong, 1, "Flash Exposure Comp", nullptr, nullptr},
    {36, kTiffLong, 1, "ISO Setting", nullptr, eMinoltaSettings36},
    {37, kTiffLong, 1, "Model", nullptr, eMinoltaSettings37},
    {38, kTiffLong, 1, "Interval mode", nullptr, eMinoltaSettings38},
    {39, kTiffLong, 1, "Folder name", nullptr, eMinoltaSettings39},
    {40, kTiffLong, 1, "Color mode", nullptr, eMinoltaSettings40},
    {41, kTiffLong, 1, "Color Filter", nullptr, nullptr},
    {42, kTiffLong, 1, "BWFilter", nullptr, nullptr},
    {44, kTiffLong, 1, "Brightness", nullptr, nullptr},
    {45, kTiffLong, 1, "SpotFocusPointX", nullptr, nullptr},
    {46, kTiffLong, 1, "SpotFocusPointY", nullptr, nullptr},
    {47, kTiffLong, 1, "Wide Focus Zone", nullptr, eMinoltaSettings47},
    {48, kTiffLong, 1, "Focus mode", nullptr, eMinoltaSettings48},
    {49, kTiffLong, 1, "Focus Area", nullptr, eMinoltaSettings49},
    {50, kTiffLong, 1, "DECPosition", nullptr, eMinoltaSettings50},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// Values 4, 5 and 8 have no label. "Very High" is 6, above "High" at 2 and "Normal" at 3, so the
// numbers give no order of quality.
static ExifEnumRow ePanasonic1[] = {{1, "TIFF", nullptr}, {2, "High", nullptr}, {3, "Normal", nullptr}, {6, "Very High", nullptr}, {7, "RAW", nullptr}, {9, "Motion Picture", nullptr}, {-1, nullptr, nullptr}};
// "Manual" stands for both 5 and 11, so the label does not lead back to one value. Values 6, 7 and
// 9 have no label.
static ExifEnumRow ePanasonic3[] = {{1, "Auto", nullptr}, {2, "Daylight", nullptr}, {3, "Cloudy", nullptr}, {4, "Incandescent", nullptr}, {5, "Manual", nullptr}, {8, "Flash", nullptr}, {10, "Black & White", nullptr}, {11, "Manual", nullptr}, {12, "Shade", nullptr}, {-1, nullptr, nullptr}};
// Value 3 has no label. The two later values are forms of auto focus, so everything listed except
// 2 is automatic.
static ExifEnumRow ePanasonic7[] = {{1, "Auto", nullptr}, {2, "Manual", nullptr}, {4, "Auto, Focus button", nullptr}, {5, "Auto, Continuous", nullptr}, {-1, nullptr, nullptr}};
// "Off" is 3 and lies between the two modes that are on, 2 and 4. Neither a zero test nor a
// comparison by size tells whether stabilization was active.
static ExifEnumRow ePanasonic26[] = {{2, "On, Mode 1", nullptr}, {3, "Off", nullptr}, {4, "On, Mode 2", nullptr}, {-1, nullptr, nullptr}};
// 257 and 513 are 0x101 and 0x201: the low byte is 1, as for plain "On", and the high byte names
// the special kind of macro. "Off" is 2.
static ExifEnumRow ePanasonic28[] = {{1, "On", nullptr}, {2, "Off", nullptr}, {257, "Tele-Macro", nullptr}, {513, "Macro Zoom", nullptr}, {-1, nullptr, nullptr}};
// The values run from 1 to 11 without a gap, and 0 has no label.
static ExifEnumRow ePanasonic31[] = {{1, "Normal", nullptr}, {2, "Portrait", nullptr}, {3, "Scenery", nullptr}, {4, "Sports", nullptr}, {5, "Night Portrait", nullptr}, {6, "Program", nullptr}, {7, "Aperture Priority", nullptr}, {8, "Shutter Priority", nullptr}, {9, "Macro", nullptr}, {10, "Spot", nullptr}, {11, "Manual", nullptr}, {-1, nullptr, nullptr}};
// "No" is 1 and "Yes" is 2, so both answers are non-zero and the value must be compared, not
// tested as a flag.
static ExifEnumRow ePanasonic32[] = {{1, "No", nullptr}, {2, "Yes", nullptr}, {-1, nullptr, nullptr}};
// "Off" is 1 in this list as well, so the first real colour effect is 2.
static ExifEnumRow ePanasonic40[] = {{1, "Off", nullptr}, {2, "Warm", nullptr}, {3, "Cool", nullptr}, {4, "Black & White", nullptr}, {5, "Sepia", nullptr}, {-1, nullptr, nullptr}};
// Unlike the audio and colour effect lists, this one has 0 for off and 1 for on.
static ExifEnumRow ePanasonic42[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// Normal comes first, so 1 means lower than normal and 2 higher.
static ExifEnumRow ePanasonic44[] = {{0, "Normal", nullptr}, {1, "Low", nullptr}, {2, "High", nullptr}, {-1, nullptr, nullptr}};
// The same numbers as the contrast list, but the neutral setting is called "Standard" here.
static ExifEnumRow ePanasonic45[] = {{0, "Standard", nullptr}, {1, "Low", nullptr}, {2, "High", nullptr}, {-1, nullptr, nullptr}};
// The value is not the delay: 2 stands for 10 seconds and 3 for 2 seconds, and 1 is off.
static ExifEnumRow ePanasonic46[] = {{1, "Off", nullptr}, {2, "10 s", nullptr}, {3, "2 s", nullptr}, {-1, nullptr, nullptr}};
// The numbers are the ones the standard EXIF orientation tag uses for pure rotations. Its mirrored
// forms, 2, 4, 5 and 7, have no label here.
static ExifEnumRow ePanasonic48[] = {{1, "Horizontal (normal)", nullptr}, {3, "Rotate 180", nullptr}, {6, "Rotate 90 CW", nullptr}, {8, "Rotate 270 CW", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow ePanasonic50[] = {{0, "Normal", nullptr}, {1, "Natural", nullptr}, {2, "Vivid", nullptr}, {-1, nullptr, nullptr}};
// The numbering starts at 1 for the ordinary zoom, so 0 has no label.
static ExifEnumRow ePanasonic52[] = {{1, "Standard", nullptr}, {2, "Extended", nullptr}, {-1, nullptr, nullptr}};
// Without a conversion lens the value is 1, not 0.
static ExifEnumRow ePanasonic53[] = {{1, "Off", nullptr}, {2, "Wide", nullptr}, {3, "Telephoto", nullptr}, {4, "Macro", nullptr}, {-1, nullptr, nullptr}};
// Pentax has a similar pair for its world time tag, but numbered 0 and 1. Value 1 would mean home
// here and the destination there.
static ExifEnumRow ePanasonic58[] = {{1, "Home", nullptr}, {2, "Destination", nullptr}, {-1, nullptr, nullptr}};
// Values 1 to 4 are colour films and 5 to 7 black and white ones. Dynamic is thus 2 or 6,
// depending on the group.
static ExifEnumRow ePanasonic66[] = {{1, "Standard (color)", nullptr}, {2, "Dynamic (color)", nullptr}, {3, "Nature (color)", nullptr}, {4, "Smooth (color)", nullptr}, {5, "Standard (B&W)", nullptr}, {6, "Dynamic (B&W)", nullptr}, {7, "Smooth (B&W)", nullptr}, {-1, nullptr, nullptr}};
// The same as the first six values of the shooting mode list for tag 31. Values above 6 are
// labelled only there.
static ExifEnumRow ePanasonic32769[] = {{1, "Normal", nullptr}, {2, "Portrait", nullptr}, {3, "Scenery", nullptr}, {4, "Sports", nullptr}, {5, "Night Portrait", nullptr}, {6, "Program", nullptr}, {-1, nullptr, nullptr}};
// The tags from 32769 on are 0x8001 and higher, so a tag has to be kept in an unsigned 16-bit or a
// wider type to match these rows. Rows such as 37 and the place names from 103 to 111 state no
// type. "Contrast", "Noise Reduction" and other rows with lists have the short type, which holds
// every key of those lists, up to 513.
ExifTagRow kPanasonicTable[] = {
    {1, kTiffShort, 1, "Image Quality", nullptr, ePanasonic1},
    {2, kTiffAscii, 4, "Firmware Version", nullptr, nullptr},
    {3, kTiffShort, 1, "White Balance", nullptr, ePanasonic3},
    {7, kTiffShort, 1, "Focus Mode", nullptr, ePanasonic7},
    {26, kTiffShort, 1, "Image Stabilization", nullptr, ePanasonic26},
    {28, kTiffShort, 1, "Macro Mode", nullptr, ePanasonic28},
    {31, kTiffShort, 1, "Shooting Mode", nullptr, ePanasonic31},
    {32, kTiffShort, 1, "Audio", nullptr, ePanasonic32},
    {35, kTiffShort, 1, "White Balance Bias", nullptr, nullptr},
    {36, kTiffShort, 1, "Flash Bias", nullptr, nullptr},
    {37, 0, 16, "Internal Serial Number", nullptr, nullptr},
    {38, 0, 4, "Panasonic Exif Version", nullptr, nullptr},
    {40, kTiffShort, 1, "Color Effect", nullptr, ePanasonic40},
    {41, kTiffLong, 1, "Time Since Power On", nullptr, nullptr},
    {42, kTiffShort, 1, "Burst Mode", nullptr, ePanasonic42},
    {43, kTiffLong, 1, "Sequence Number", nullptr, nullptr},
    {44, kTiffShort, 1, "Contrast", nullptr, ePanasonic44},
    {45, kTiffShort, 1, "Noise Reduction", nullptr, ePanasonic45},
    {46, kTiffShort, 1, "SelfTimer", nullptr, ePanasonic46},
    {48, kTiffShort, 1, "Rotation", nullptr, ePanasonic48},
    {50, kTiffShort, 1, "Color Mode", nullptr, ePanasonic50},
    {52, kTiffShort, 1, "Optical Zoom Mode", nullptr, ePanasonic52},
    {53, kTiffShort, 1, "Conversion Lens", nullptr, ePanasonic53},
    {54, kTiffShort, 1, "Travel Day", nullptr, nullptr},
    {58, kTiffShort, 1, "World Time Location", nullptr, ePanasonic58},
    {60, kTiffShort, 1, "Program ISO", nullptr, nullptr},
    {66, kTiffShort, 1, "Film Mode", nullptr, ePanasonic66},
    {70, kTiffShort, 1, "WB Adjust AB", nullptr, nullptr},
    {71, kTiffShort, 1, "WB Adjust GM", nullptr, nullptr},
    {81, kTiffAscii, 0, "Lens Type", nullptr, nullptr},
    {82, kTiffAscii, 0, "Lens Serial Number", nullptr, nullptr},
    {83, kTiffAscii, 0, "Accessory Type", nullptr, nullptr},
    {103, 0, 0, "Location", nullptr, nullptr},
    {105, 0, 0, "Country", nullptr, nullptr},
    {107, 0, 0, "State", nullptr, nullptr},
    {109, 0, 0, "City", nullptr, nullptr},
    {111, 0, 0, "Landmark", nullptr, nullptr},
    {32769, kTiffShort, 1, "SceneMode", nullptr, ePanasonic32769},
    {32772, kTiffShort, 1, "WBRedLevel", nullptr, nullptr},
    {32773, kTiffShort, 1, "WBGreenLevel", nullptr, nullptr},
    {32774, kTiffShort, 1, "WBBlueLevel", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// The raw values mix quality steps and file formats: 3 and 4 are TIFF and RAW, and "Premium"
// follows at 5.
static ExifEnumRow ePentax8[] = {{0, "Good", nullptr}, {1, "Better", nullptr}, {2, "Best", nullptr}, {3, "TIFF", nullptr}, {4, "RAW", nullptr}, {5, "Premium", nullptr}, {-1, nullptr, nullptr}};
// Values 4, 7, 10 and 16 have no label. "Program" and "Program AE" are separate values, 0 and 2.
// Tag 51 has the same name as this one but is stored as three bytes, and this list does not fit
// it.
static ExifEnumRow ePentax11[] = {{0, "Program", nullptr}, {1, "Shutter Speed Priority", nullptr}, {2, "Program AE", nullptr}, {3, "Manual", nullptr}, {5, "Portrait", nullptr}, {6, "Landscape", nullptr}, {8, "Sport", nullptr}, {9, "Night Scene", nullptr}, {11, "Soft", nullptr}, {12, "Surf & Snow", nullptr}, {13, "Candlelight", nullptr}, {14, "Autumn", nullptr}, {15, "Macro", nullptr}, {17, "Fireworks", nullptr}, {18, "Text", nullptr}, {19, "Panorama", nullptr}, {-1, nullptr, nullptr}};
// The two values from 16 on are auto focus modes, apart from the compact range 0 to 5.
static ExifEnumRow ePentax13[] = {{0, "Normal", nullptr}, {1, "Macro", nullptr}, {2, "Infinity", nullptr}, {3, "Manual", nullptr}, {4, "Super Macro", nullptr}, {5, "Pan Focus", nullptr}, {16, "AF-S (Focus-priority)", nullptr}, {17, "AF-C (Focus-priority)", nullptr}, {-1, nullptr, nullptr}};
// 65535 and 65534 are -1 and -2 as 16-bit patterns. They are written unsigned because -1 is the
// end mark of the list: as -1, the first row would end the list at once.
static ExifEnumRow ePentax14[] = {{65535, "Auto", nullptr}, {65534, "Fixed Center", nullptr}, {1, "Upper-left", nullptr}, {2, "Top", nullptr}, {3, "Upper-right", nullptr}, {4, "Left", nullptr}, {5, "Mid-left", nullptr}, {6, "Center", nullptr}, {7, "Mid-right", nullptr}, {8, "Right", nullptr}, {9, "Lower-left", nullptr}, {10, "Bottom", nullptr}, {11, "Lower-right", nullptr}, {-1, nullptr, nullptr}};
// The positions are numbered differently from the selected point list above: the centre is 5 here
// and 6 there. 65535 means "None" here but "Auto" there.
static ExifEnumRow ePentax15[] = {{65535, "None", nullptr}, {0, "Fixed Center or Multiple", nullptr}, {1, "Top-left", nullptr}, {2, "Top-center", nullptr}, {3, "Top-right", nullptr}, {4, "Left", nullptr}, {5, "Center", nullptr}, {6, "Right", nullptr}, {7, "Bottom-left", nullptr}, {8, "Bottom-center", nullptr}, {9, "Bottom-right", nullptr}, {-1, nullptr, nullptr}};
// Two scales share this list. Codes 3 to 21 count thirds of a stop, so 6 is 100 and 9 is 200. From
// 50 on the value is the ISO number itself, as with 100 or 3200. The ranges do not overlap, so one
// lookup serves both, and the label "100" is reached from 6 as well as from 100.
static ExifEnumRow ePentax20[] = {{3, "50", nullptr}, {4, "64", nullptr}, {5, "80", nullptr}, {6, "100", nullptr}, {7, "125", nullptr}, {8, "160", nullptr}, {9, "200", nullptr}, {10, "250", nullptr}, {11, "320", nullptr}, {12, "400", nullptr}, {13, "500", nullptr}, {14, "640", nullptr}, {15, "800", nullptr}, {16, "1000", nullptr}, {17, "1250", nullptr}, {18, "1600", nullptr}, {19, "2000", nullptr}, {20, "2500", nullptr}, {21, "3200", nullptr}, {50, "50", nullptr}, {100, "100", nullptr}, {200, "200", nullptr}, {400, "400", nullptr}, {800, "800", nullptr}, {1600, "1600", nullptr}, {3200, "3200", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow ePentax23[] = {{0, "Multi-segment", nullptr}, {1, "Center-weighted average", nullptr}, {2, "Spot", nullptr}, {-1, nullptr, nullptr}};
// The last two rows are the 16-bit patterns of -2 and -1, written unsigned. "Kelvin" at 17 is
// separate from the named lights, and values 11 to 16 have no label.
static ExifEnumRow ePentax25[] = {{0, "Auto", nullptr}, {1, "Daylight", nullptr}, {2, "Shade", nullptr}, {3, "Fluorescent", nullptr}, {4, "Tungsten", nullptr}, {5, "Manual", nullptr}, {6, "Daylight Fluorescent", nullptr}, {7, "Day White Fluorescent", nullptr}, {8, "White Fluorescent", nullptr}, {9, "Flash", nullptr}, {10, "Cloudy", nullptr}, {17, "Kelvin", nullptr}, {65534, "Unknown", nullptr}, {65535, "User-Selected", nullptr}, {-1, nullptr, nullptr}};
// The fluorescent types are 7, 8 and 9 here but 6, 7 and 8 in the white balance list above, so the
// same raw number means another light in each. Values 5 and 6 have no label, and neither has 0.
static ExifEnumRow ePentax26[] = {{1, "Auto (Daylight)", nullptr}, {2, "Auto (Shade)", nullptr}, {3, "Auto (Flash)", nullptr}, {4, "Auto (Tungsten)", nullptr}, {7, "Auto (DaylightFluorescent)", nullptr}, {8, "Auto (DayWhiteFluorescent)", nullptr}, {9, "Auto (WhiteFluorescent)", nullptr}, {10, "Auto (Cloudy)", nullptr}, {65534, "Unknown", nullptr}, {65535, "User-Selected", nullptr}, {-1, nullptr, nullptr}};
// The numbers are not in order of strength, because the finer steps follow the first three. From
// lowest to highest the values are 5, 0, 3, 1, 4, 2, 6.
static ExifEnumRow ePentax31[] = {{0, "Low", nullptr}, {1, "Normal", nullptr}, {2, "High", nullptr}, {3, "Med Low", nullptr}, {4, "Med High", nullptr}, {5, "Very Low", nullptr}, {6, "Very High", nullptr}, {-1, nullptr, nullptr}};
// Equal to the saturation list, in an array of its own for tag 32.
static ExifEnumRow ePentax32[] = {{0, "Low", nullptr}, {1, "Normal", nullptr}, {2, "High", nullptr}, {3, "Med Low", nullptr}, {4, "Med High", nullptr}, {5, "Very Low", nullptr}, {6, "Very High", nullptr}, {-1, nullptr, nullptr}};
// Numbered like the two lists above, with soft and hard in place of low and high: 5 is the softest
// and 6 the hardest.
static ExifEnumRow ePentax33[] = {{0, "Soft", nullptr}, {1, "Normal", nullptr}, {2, "Hard", nullptr}, {3, "Med Soft", nullptr}, {4, "Med Hard", nullptr}, {5, "Very Soft", nullptr}, {6, "Very Hard", nullptr}, {-1, nullptr, nullptr}};
// The home town is 0 and the destination 1. The cities themselves are in tags 35 and 36.
static ExifEnumRow ePentax34[] = {{0, "Hometown", nullptr}, {1, "Destination", nullptr}, {-1, nullptr, nullptr}};
// Daylight saving for the home town; the next list holds the same pair for the destination.
static ExifEnumRow ePentax37[] = {{0, "No", nullptr}, {1, "Yes", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow ePentax38[] = {{0, "No", nullptr}, {1, "Yes", nullptr}, {-1, nullptr, nullptr}};
// sRGB is 0 here, one less than in the Nikon list.
static ExifEnumRow ePentax55[] = {{0, "sRGB", nullptr}, {1, "Adobe RGB", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow ePentax72[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
static ExifEnumRow ePentax73[] = {{0, "Off", nullptr}, {1, "On", nullptr}, {-1, nullptr, nullptr}};
// The image tones run from 0 to 8 without a gap, with "Natural" as 0, so zero is a real tone.
static ExifEnumRow ePentax79[] = {{0, "Natural", nullptr}, {1, "Bright", nullptr}, {2, "Portrait", nullptr}, {3, "Landscape", nullptr}, {4, "Vibrant", nullptr}, {5, "Monochrome", nullptr}, {6, "Muted", nullptr}, {7, "Reversal Film", nullptr}, {8, "Bleach Bypass", nullptr}, {-1, nullptr, nullptr}};
// Here the values do rise with the strength, from 0 for off to 3 for strong.
static ExifEnumRow ePentax113[] = {{0, "Off", nullptr}, {1, "Weakest", nullptr}, {2, "Weak", nullptr}, {3, "Strong", nullptr}, {-1, nullptr, nullptr}};
// Starts with tag 0, so again only the null name ends the table. "Picture Mode" is both tag 11, a
// short with a list, and tag 51, three bytes without one. Rows such as "Model ID" and "Lens Type"
// have no list here; codes for models and lenses are in the wider MakerCode32 lists further down.
// Signed types are used where a value can be below zero, as for the camera temperature.
ExifTagRow kPentaxTable[] = {
    {0, kTiffByte, 4, "Version", nullptr, nullptr},
    {1, kTiffShort, 1, "Model Type", nullptr, nullptr},
    {2, kTiffShort, 2, "Preview Image Size", nullptr, nullptr},
    {3, kTiffLong, 1, "Preview Image Length", nullptr, nullptr},
    {4, kTiffLong, 1, "Preview Image Offset", nullptr, nullptr},
    {5, kTiffLong, 1, "Model ID", nullptr, nullptr},
    {8, kTiffShort, 1, "Quality", nullptr, ePentax8},
    {11, kTiffShort, 1, "Picture Mode", nullptr, ePentax11},
    {12, kTiffShort, 1, "Flash Mode", nullptr, nullptr},
    {13, kTiffShort, 1, "Focus Mode", nullptr, ePentax13},
    {14, kTiffShort, 1, "AF Point Selected", nullptr, ePentax14},
    {15, kTiffShort, 1, "AF Points In Focus", nullptr, ePentax15},
    {16, kTiffShort, 1, "Focus Position", nullptr, nullptr},
    {18, kTiffLong, 1, "Exposure Time", nullptr, nullptr},
    {19, kTiffShort, 1, "FNumber", nullptr, nullptr},
    {20, kTiffShort, 1, "ISO", nullptr, ePentax20},
    {21, kTiffShort, 1, "Light Reading", nullptr, nullptr},
    {22, kTiffShort, 1, "Exposure Compensation", nullptr, nullptr},
    {23, kTiffShort, 1, "Metering Mode", nullptr, ePentax23},
    {25, kTiffShort, 1, "White Balance", nullptr, ePentax25},
    {26, kTiffShort, 1, "White Balance Mode", nullptr, ePentax26},
    {27, kTiffShort, 1, "Blue Balance", nullptr, nullptr},
    {28, kTiffShort, 1, "Red Balance", nullptr, nullptr},
    {29, kTiffLong, 1, "Focal Length", nullptr, nullptr},
    {31, kTiffShort, 1, "Saturation", nullptr, ePentax31},
    {32, kTiffShort, 1, "Contrast", nullptr, ePentax32},
    {33, kTiffShort, 1, "Sharpness", nullptr, ePentax33},
    {34, kTiffShort, 1, "World Time Location", nullptr, ePentax34},
    {35, kTiffShort, 1, "Hometown City", nullptr, nullptr},
    {36, kTiffShort, 1, "Destination City", nullptr, nullptr},
    {37, kTiffShort, 1, "Hometown DST", nullptr, ePentax37},
    {38, kTiffShort, 1, "Destination DST", nullptr, ePentax38},
    {39, kTiffUndefined, 1, "DSP Firmware Version", nullptr, nullptr},
    {40, kTiffUndefined, 1, "CPU Firmware Version", nullptr, nullptr},
    {41, kTiffLong, 1, "Frame Number", nullptr, nullptr},
    {45, kTiffShort, 1, "Effective LV", nullptr, nullptr},
    {50, kTiffUndefined, 4, "Image Processing", nullptr, nullptr},
    {51, kTiffByte, 3, "Picture Mode", nullptr, nullptr},
    {52, kTiffByte, 4, "Drive Mode", nullptr, nullptr},
    {55, kTiffShort, 1, "ColorSpace", nullptr, ePentax55},
    {60, kTiffByte, 4, "AFPoints In Focus", nullptr, nullptr},
    {63, kTiffByte, 2, "Lens Type", nullptr, nullptr},
    {64, kTiffShort, 1, "Sensitivity Adjust", nullptr, nullptr},
    {65, kTiffShort, 1, "Image Processing Count", nullptr, nullptr},
    {71, kTiffSByte, 1, "Camera Temperature", nullptr, nullptr},
    {72, kTiffShort, 1, "AE Lock", nullptr, ePentax72},
    {73, kTiffShort, 1, "Noise Reduction", nullptr, ePentax73},
    {77, kTiffSLong, 1, "Flash Exposure Comp", nullptr, nullptr},
    {79, kTiffShort, 1, "Image Tone", nullptr, ePentax79},
    {80, kTiffShort, 1, "Color Temperature", nullptr, nullptr},
    {93, kTiffUndefined, 4, "Shutter Count", nullptr, nullptr},
    {105, kTiffUndefined, 4, "Dynamic Range Expansion", nullptr, nullptr},
    {113, kTiffByte, 1, "High ISO Noise Reduction", nullptr, ePentax113},
    {114, kTiffSShort, 1, "AF Adjustment", nullptr, nullptr},
    {512, kTiffShort, 4, "Black Point", nullptr, nullptr},
    {513, kTiffShort, 4, "White Point", nullptr, nullptr},
    {515, kTiffSShort, 9, "Color Matrix A", nullptr, nullptr},
    {516, kTiffSShort, 9, "Color Matrix B", nullptr, nullptr},
    {521, kTiffByte, 16, "AE Metering Segments", nullptr, nullptr},
    {522, kTiffByte, 16, "Flash Metering Segments", nullptr, nullptr},
    {523, kTiffByte, 16, "Slave Flash Metering Segments", nullptr, nullptr},
    {525, kTiffShort, 4, "WB_RGGBLevelsDaylight", nullptr, nullptr},
    {526, kTiffShort, 4, "WB_RGGBLevelsShade", nullptr, nullptr},
    {527, kTiffShort, 4, "WB_RGGBLevelsCloudy", nullptr, nullptr},
    {528, kTiffShort, 4, "WB_RGGBLevelsTungsten", nullptr, nullptr},
    {529, kTiffShort, 4, "WB_RGGBLevelsFluorescentD", nullptr, nullptr},
    {530, kTiffShort, 4, "WB_RGGBLevelsFluorescentN", nullptr, nullptr},
    {531, kTiffShort, 4, "WB_RGGBLevelsFluorescentW", nullptr, nullptr},
    {532, kTiffShort, 4, "WB_RGGBLevelsFlash", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// The tag numbers 1, 2 and 5 appear in kRicohSubTable too, with other names, so entries of the two
// levels must be looked up in their own table. None of the rows has a value list.
ExifTagRow kRicohTable[] = {
    {1, kTiffAscii, 0, "Ricoh Makernote", nullptr, nullptr},
    {2, kTiffAscii, 0, "FirmwareVersion", nullptr, nullptr},
    {5, kTiffUndefined, 0, "SerialNumber", nullptr, nullptr},
    {4096, kTiffShort, 0, "RecordingFormat", nullptr, nullptr},
    {8193, kTiffLong, 0, "Ricoh Subdir", nullptr, nullptr},
    {16385, kTiffLong, 0, "Ricoh Theta Subdir", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// "ZenithEs" is a signed rational and can go below zero, while "CompassEs" is unsigned. The tags
// from 257 on are 0x101 and following. Tag 1 is a short here but ASCII in kRicohTable.
ExifTagRow kRicohSubTable[] = {
    {1, kTiffShort, 0, "Camera type", nullptr, nullptr},
    {2, kTiffShort, 0, "HDR Type", nullptr, nullptr},
    {3, kTiffSRational, 0, "ZenithEs", nullptr, nullptr},
    {4, kTiffRational, 0, "CompassEs", nullptr, nullptr},
    {5, kTiffShort, 0, "Abnormal Acceleration", nullptr, nullptr},
    {257, kTiffShort, 0, "Film ISO", nullptr, nullptr},
    {258, kTiffSRational, 0, "Aperture", nullptr, nullptr},
    {259, kTiffRational, 0, "Exposure Time", nullptr, nullptr},
    {260, kTiffAscii, 0, "SensorSerial1", nullptr, nullptr},
    {261, kTiffAscii, 0, "SensorSerial2", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// The bit 0x100 separates a flash that fired from one that did not: 0x3 reads "Auto, Did not fire,
// Red-eye reduction" and 0x103 "Auto, Fired, Red-eye reduction". Code 0 is a real entry, so a scan
// must end at the null text. "Off" exists only as 0x1, without the bit.
const MakerCode32 kPentaxFlashFirst[] = {
    {0x0, "Auto, Did not fire"}, {0x1, "Off"}, {0x2, "On, Did not fire"},
    {0x3, "Auto, Did not fire, Red-eye reduction"}, {0x100, "Auto, Fired"}, {0x102, "On"},
    {0x103, "Auto, Fired, Red-eye reduction"}, {0x104, "On, Red-eye reduction"}, {0x105, "On, Wireless (Master)"},
    {0x106, "On, Wireless (Control)"}, {0x108, "On, Soft"}, {0x109, "On, Slow-sync"},
    {0x10A, "On, Slow-sync, Red-eye reduction"}, {0x10B, "On, Trailing-curtain Sync"}, {0, nullptr},
};

// Codes overlap those of the first flash list with other meanings: 0x100 is "External, Auto" here
// and "Auto, Fired" there. The two lists must be used for different values. 0x3F and 0x23F share
// the low byte, yet one is the internal flash and the other a problem with an external one. The
// end is the null text, as 0 is a code.
const MakerCode32 kPentaxFlashSecond[] = {
    {0x0, "n/a - Off-Auto-Aperture"}, {0x3F, "Internal"}, {0x100, "External, Auto"},
    {0x23F, "External, Flash Problem"}, {0x300, "External, Manual"}, {0x304, "External, P-TTL Auto"},
    {0x305, "External, Contrast-control Sync"}, {0x306, "External, High-speed Sync"}, {0x30C, "External, Wireless"},
    {0x30D, "External, Wireless, High-speed Sync"}, {0, nullptr},
};

// A mode is a pair, and both numbers are needed: (0, 6) is "Landscape" and (1, 6) is "Auto PICT
// (Landscape)". Within the first number 1 the second one keeps its meaning from group 0, for 4 to
// 8, and likewise within 2 for 0 to 3. From 3 on the second number is 0 in every listed pair. The
// pair (0, 0) is the real mode "Program", so the last row is recognised by its null text only. The
// first number 14 has no entry.
const PentaxPictureMode kPentaxPictureModes[] = {
    {0, 0, "Program"}, {0, 1, "Hi-speed Program"}, {0, 2, "DOF Program"}, {0, 3, "MTF Program"}, {0, 4, "Standard"},
    {0, 5, "Portrait"}, {0, 6, "Landscape"}, {0, 7, "Macro"}, {0, 8, "Sport"}, {0, 9, "Night Scene Portrait"},
    {0, 10, "No Flash"}, {0, 11, "Night Scene"}, {0, 12, "Surf & Snow"}, {0, 13, "Text"}, {0, 14, "Sunset"},
    {0, 15, "Kids"}, {0, 16, "Pet"}, {0, 17, "Candlelight"}, {0, 18, "Museum"}, {0, 19, "Food"},
    {0, 20, "Stage Lighting"}, {0, 21, "Night Snap"}, {1, 4, "Auto PICT (Standard)"},
    {1, 5, "Auto PICT (Portrait)"}, {1, 6, "Auto PICT (Landscape)"}, {1, 7, "Auto PICT (Macro)"},
    {1, 8, "Auto PICT (Sport)"}, {2, 0, "Program (HyP)"}, {2, 1, "Hi-speed Program (HyP)"},
    {2, 2, "DOF Program (HyP)"}, {2, 3, "MTF Program (HyP)"}, {3, 0, "Green Mode"},
    {4, 0, "Shutter Speed Priority"}, {5, 0, "Aperture Priority"}, {6, 0, "Program Tv Shift"},
    {7, 0, "Program Av Shift"}, {8, 0, "Manual"}, {9, 0, "Bulb"}, {10, 0, "Aperture Priority, Off-Auto-Aperture"},
    {11, 0, "Manual, Off-Auto-Aperture"}, {12, 0, "Bulb, Off-Auto-Aperture"},
    {13, 0, "Shutter & Aperture Priority AE"}, {15, 0, "Sensitivity Priority AE"}, {16, 0, "Flash X-Sync Speed AE"}, {0, 0, nullptr},
};

// Apart from the first code, the values are above 0xFFFF, so a 16-bit variable would cut them:
// 0x12994 is 76180 and would become 0x2994. This agrees with the long type of the "Model ID" row.
// The rows are not fully sorted, since 0x12C8C comes before 0x12C78, so a binary search would miss
// entries. Some labels cover several cameras.
const MakerCode32 kPentaxModels[] = {
    {0xD, "Optio 330/430"}, {0x12926, "Optio 230"}, {0x12958, "Optio 330GS"}, {0x12962, "Optio 450/550"},
    {0x1296C, "Optio S"}, {0x12994, "*ist D"}, {0x129B2, "Optio 33L"}, {0x129BC, "Optio 33LF"},
    {0x129C6, "Optio 33WR/43WR/555"}, {0x129D5, "Optio S4"}, {0x12A02, "Optio MX"}, {0x12A0C, "Optio S40"},
    {0x12A16, "Optio S4i"}, {0x12A34, "Optio 30"}, {0x12A52, "Optio S30"}, {0x12A66, "Optio 750Z"},
    {0x12A70, "Optio SV"}, {0x12A75, "Optio SVi"}, {0x12A7A, "Optio X"}, {0x12A8E, "Optio S5i"},
    {0x12A98, "Optio S50"}, {0x12AA2, "*ist DS"}, {0x12AB6, "Optio MX4"}, {0x12AC0, "Optio S5n"},
    {0x12ACA, "Optio WP"}, {0x12AFC, "Optio S55"}, {0x12B10, "Optio S5z"}, {0x12B1A, "*ist DL"},
    {0x12B24, "Optio S60"}, {0x12B2E, "Optio S45"}, {0x12B38, "Optio S6"}, {0x12B4C, "Optio WPi"},
    {0x12B56, "BenQ DC X600"}, {0x12B60, "*ist DS2"}, {0x12B62, "Samsung GX-1S"}, {0x12B6A, "Optio A10"},
    {0x12B7E, "*ist DL2"}, {0x12B80, "Samsung GX-1L"}, {0x12B9C, "K100D"}, {0x12B9D, "K110D"},
    {0x12BA2, "K100D Super"}, {0x12BB0, "Optio T10/T20"}, {0x12BE2, "Optio W10"}, {0x12BF6, "Optio M10"},
    {0x12C1E, "K10D"}, {0x12C20, "Samsung GX10"}, {0x12C28, "Optio S7"}, {0x12C2D, "Optio L20"},
    {0x12C32, "Optio M20"}, {0x12C3C, "Optio W20"}, {0x12C46, "Optio A20"}, {0x12C8C, "Optio M30"},
    {0x12C78, "Optio E30"}, {0x12C7D, "Optio E35"}, {0x12C82, "Optio T30"}, {0x12C96, "Optio W30"},
    {0x12CA0, "Optio A30"}, {0x12CB4, "Optio E40"}, {0x12CBE, "Optio M40"}, {0x12CC8, "Optio Z10"},
    {0x12CD2, "K20D"}, {0x12CDC, "Optio S10"}, {0x12CE6, "Optio A40"}, {0x12CF0, "Optio V10"}, {0x12CFA, "K200D"},
    {0x12D0E, "Optio E50"}, {0x12D18, "Optio M50"}, {0x12D2C, "Optio V20"}, {0x12D40, "Optio W60"},
    {0x12D4A, "Optio M60"}, {0x12D68, "Optio E60"}, {0x12D72, "K-m / K2000 (a)"}, {0x12D73, "K-m / K2000"}, {0, nullptr},
};

// A code is two bytes joined, the first one high: the label "Sigma Lens (8 255)" belongs to 0x8FF,
// which is 8 * 256 + 255. The rows are not sorted, and some codes, such as 0x8EA and 0x8FF, occur
// twice with different texts. A scan that stops at the first hit depends on the row order, so
// sorting or moving rows can change which name comes out. One code can also stand for lenses of
// several makers, as 0x319 does. Code 0 is a real entry, and the null text ends the list.
const MakerCode32 kPentaxLenses[] = {
    {0x0, "M-42 or No Lens"}, {0x100, "K or M Lens"}, {0x200, "A Series Lens"}, {0x300, "SIGMA"},
    {0x311, "smc PENTAX-FA SOFT 85mm F2.8"}, {0x312, "smc PENTAX-F 1.7X AF ADAPTER"},
    {0x313, "smc PENTAX-F 24-50mm F4"}, {0x314, "smc PENTAX-F 35-80mm F4-5.6"},
    {0x315, "smc PENTAX-F 80-200mm F4.7-5.6"}, {0x316, "smc PENTAX-F FISH-EYE 17-28mm F3.5-4.5"},
    {0x317, "smc PENTAX-F 100-300mm F4.5-5.6"}, {0x318, "smc PENTAX-F 35-135mm F3.5-4.5"},
    {0x319, "smc PENTAX-F 35-105mm F4-5.6 or SIGMA or Tokina"}, {0x31A, "smc PENTAX-F* 250-600mm F5.6 ED[IF]"},
    {0x31B, "smc PENTAX-F 28-80mm F3.5-4.5"}, {0x31C, "smc PENTAX-F 35-70mm F3.5-4.5"},
    {0x31D, "PENTAX-F 28-80mm F3.5-4.5 or SIGMA AF 18-125mm F3.5-5.6 DC"}, {0x31E, "PENTAX-F 70-200mm F4-5.6"},
    {0x31F, "smc PENTAX-F 70-210mm F4-5.6"}, {0x320, "smc PENTAX-F 50mm F1.4"}, {0x321, "smc PENTAX-F 50mm F1.7"},
    {0x322, "smc PENTAX-F 135mm F2.8 [IF]"}, {0x323, "smc PENTAX-F 28mm F2.8"},
    {0x324, "SIGMA 20mm F1.8 EX DG ASPHERICAL RF"}, {0x326, "smc PENTAX-F* 300mm F4.5 ED[IF]"},
    {0x327, "smc PENTAX-F* 600mm F4 ED[IF]"}, {0x328, "smc PENTAX-F MACRO 100mm F2.8"},
    {0x329, "smc PENTAX-F MACRO 50mm F2.8 or Sigma 50mm F2,8 MACRO"},
    {0x32C, "Tamron 35-90mm F4 AF or various SIGMA models"}, {0x32E, "SIGMA APO 70-200mm F2.8 EX"},
    {0x332, "smc PENTAX-FA 28-70mm F4 AL"}, {0x333, "SIGMA 28mm F1.8 EX DG ASPHERICAL MACRO"},
    {0x334, "smc PENTAX-FA 28-200mm F3.8-5.6 AL[IF]"}, {0x335, "smc PENTAX-FA 28-80mm F3.5-5.6 AL"},
    {0x3F7, "smc PENTAX-DA FISH-EYE 10-17mm F3.5-4.5 ED[IF]"}, {0x3F8, "smc PENTAX-DA 12-24mm F4 ED AL[IF]"},
    {0x3FA, "smc PENTAX-DA 50-200mm F4-5.6 ED"}, {0x3FB, "smc PENTAX-DA 40mm F2.8 Limited"},
    {0x3FC, "smc PENTAX-DA 18-55mm F3.5-5.6 AL"}, {0x3FD, "smc PENTAX-DA 14mm F2.8 ED[IF]"},
    {0x3FE, "smc PENTAX-DA 16-45mm F4 ED AL"}, {0x3FF, "SIGMA"}, {0x401, "smc PENTAX-FA SOFT 28mm F2.8"},
    {0x402, "smc PENTAX-FA 80-320mm F4.5-5.6"}, {0x403, "smc PENTAX-FA 43mm F1.9 Limited"},
    {0x406, "smc PENTAX-FA 35-80mm F4-5.6"}, {0x40C, "smc PENTAX-FA 50mm F1.4"},
    {0x40F, "smc PENTAX-FA 28-105mm F4-5.6 [IF]"}, {0x410, "TAMRON AF 80-210mm F4-5.6 (178D)"},
    {0x413, "TAMRON SP AF 90mm F2.8 (172E)"}, {0x414, "smc PENTAX-FA 28-80mm F3.5-5.6"},
    {0x416, "TOKINA 28-80mm F3.5-5.6"}, {0x417, "smc PENTAX-FA 20-35mm F4 AL"},
    {0x418, "smc PENTAX-FA 77mm F1.8 Limited"}, {0x419, "TAMRON SP AF 14mm F2.8"},
    {0x41A, "smc PENTAX-FA MACRO 100mm F3.5"},
    {0x41B, "TAMRON AF28-300mm F/3.5-6.3 LD Aspherical[IF] MACRO (285D)"}, {0x41C, "smc PENTAX-FA 35mm F2 AL"},
    {0x41D, "TAMRON AF 28-200mm F/3.8-5.6 LD Super II MACRO (371D)"},
    {0x422, "smc PENTAX-FA 24-90mm F3.5-4.5 AL[IF]"}, {0x423, "smc PENTAX-FA 100-300mm F4.7-5.8"},
    {0x424, "TAMRON AF70-300mm F/4-5.6 LD MACRO"}, {0x425, "TAMRON SP AF 24-135mm F3.5-5.6 AD AL (190D)"},
    {0x426, "smc PENTAX-FA 28-105mm F3.2-4.5 AL[IF]"}, {0x427, "smc PENTAX-FA 31mm F1.8AL Limited"},
    {0x429, "TAMRON AF 28-200mm Super Zoom F3.8-5.6 Aspherical XR [IF] MACRO (A03)"},
    {0x42B, "smc PENTAX-FA 28-90mm F3.5-5.6"}, {0x42C, "smc PENTAX-FA J 75-300mm F4.5-5.8 AL"},
    {0x42D, "TAMRON 28-300mm F3.5-6.3 Ultra zoom XR"}, {0x42E, "smc PENTAX-FA J 28-80mm F3.5-5.6 AL"},
    {0x42F, "smc PENTAX-FA J 18-35mm F4-5.6 AL"}, {0x431, "TAMRON SP AF 28-75mm F2.8 XR Di (A09)"},
    {0x433, "smc PENTAX-D FA 50mm F2.8 MACRO"}, {0x434, "smc PENTAX-D FA 100mm F2.8 MACRO"},
    {0x4F4, "smc PENTAX-DA 21mm F3.2 AL Limited"}, {0x4F5, "Schneider D-XENON 50-200mm"},
    {0x4F6, "Schneider D-XENON 18-55mm"}, {0x4F7, "smc PENTAX-DA 10-17mm F3.5-4.5 ED [IF] Fisheye zoom"},
    {0x4F8, "smc PENTAX-DA 12-24mm F4 ED AL [IF]"}, {0x4F9, "TAMRON XR DiII 18-200mm F3.5-6.3 (A14)"},
    {0x4FA, "smc PENTAX-DA 50-200mm F4-5.6 ED"}, {0x4FB, "smc PENTAX-DA 40mm F2.8 Limited"},
    {0x4FC, "smc PENTAX-DA 18-55mm F3.5-5.6 AL"}, {0x4FD, "smc PENTAX-DA 14mm F2.8 ED[IF]"},
    {0x4FE, "smc PENTAX-DA 16-45mm F4 ED AL"}, {0x501, "smc PENTAX-FA* 24mm F2 AL[IF]"},
    {0x502, "smc PENTAX-FA 28mm F2.8 AL"}, {0x503, "smc PENTAX-FA 50mm F1.7"}, {0x504, "smc PENTAX-FA 50mm F1.4"},
    {0x505, "smc PENTAX-FA* 600mm F4 ED[IF]"}, {0x506, "smc PENTAX-FA* 300mm F4.5 ED[IF]"},
    {0x507, "smc PENTAX-FA 135mm F2.8 [IF]"}, {0x508, "smc PENTAX-FA MACRO 50mm F2.8"},
    {0x509, "smc PENTAX-FA MACRO 100mm F2.8"}, {0x50A, "smc PENTAX-FA* 85mm F1.4 [IF]"},
    {0x50B, "smc PENTAX-FA* 200mm F2.8 ED[IF]"}, {0x50C, "smc PENTAX-FA 28-80mm F3.5-4.7"},
    {0x50D, "smc PENTAX-FA 70-200mm F4-5.6"}, {0x50E, "smc PENTAX-FA* 250-600mm F5.6 ED[IF]"},
    {0x50F, "smc PENTAX-FA 28-105mm F4-5.6"}, {0x510, "smc PENTAX-FA 100-300mm F4.5-5.6"},
    {0x601, "smc PENTAX-FA* 85mm F1.4[IF]"}, {0x602, "smc PENTAX-FA* 200mm F2.8 ED[IF]"},
    {0x603, "smc PENTAX-FA* 300mm F2.8 ED[IF]"}, {0x604, "smc PENTAX-FA* 28-70mm F2.8 AL"},
    {0x605, "smc PENTAX-FA* 80-200mm F2.8 ED[IF]"}, {0x606, "smc PENTAX-FA* 28-70mm F2.8 AL"},
    {0x607, "smc PENTAX-FA* 80-200mm F2.8 ED[IF]"}, {0x608, "smc PENTAX-FA 28-70mm F4AL"},
    {0x609, "smc PENTAX-FA 20mm F2.8"}, {0x60A, "smc PENTAX-FA* 400mm F5.6 ED[IF]"},
    {0x60D, "smc PENTAX-FA* 400mm F5.6 ED[IF]"}, {0x60E, "smc PENTAX-FA* MACRO 200mm F4 ED[IF]"},
    {0x700, "smc PENTAX-DA 21mm F3.2 AL Limited"}, {0x7E5, "smc PENTAX-DA 18-55mm F3.5-5.6 AL II"},
    {0x7E6, "Tamron AF 17-50mm F2.8 XR Di-II LD (Model A16)"}, {0x7E7, "smc PENTAX-DA 18-250mm F3.5-6.3ED AL [IF]"},
    {0x7E9, "smc PENTAX-DA 35mm F2.8 Macro Limited"}, {0x7EA, "smc PENTAX-DA* 300 mm F4ED [IF] SDM (SDM not used)"},
    {0x7EB, "smc PENTAX-DA* 200mm F2.8 ED [IF] SDM (SDM not used)"},
    {0x7EE, "TAMRON AF 18-250mm F3.5-6.3 Di II LD Aspherical [IF] MACRO"},
    {0x7F1, "smc PENTAX-DA* 50-135mm F2.8 ED [IF] SDM (SDM not used)"},
    {0x7F2, "smc PENTAX-DA* 16-50mm F2.8 ED AL [IF] SDM (SDM not used)"},
    {0x7F3, "smc PENTAX-DA 70mm F2.4 Limited"}, {0x7F4, "smc PENTAX-DA 21mm F3.2 AL Limited"},
    {0x8EA, "smc PENTAX-DA* 300 mm F4ED [IF] SDM"}, {0x8EB, "smc PENTAX-DA* 200mm F2.8 ED [IF] SDM"},
    {0x8F1, "smc PENTAX-DA* 50-135mm F2.8 ED [IF] SDM"}, {0x8F2, "smc PENTAX-DA* 16-50mm F2.8 ED AL [IF] SDM"},
    {0x8FF, "Sigma 70-200mm F2.8 EX DG Macro HSM II"}, {0x800, "Sigma 50-150mm F2.8 II APO EX DC HSM"},
    {0x803, "Sigma AF 18-125mm F3.5-5.6 DC"}, {0x804, "Sigma 50mm F1.4 EX DG HSM"},
    {0x807, "Sigma 24-70mm F2.8 IF EX DG HSM"}, {0x808, "Sigma 18-250mm F3.5-6.3 DC OS HSM"},
    {0x80B, "Sigma 10-20mm F3.5 EX DC HSM"}, {0x80C, "Sigma 70-300mm F4-5.6 DG OS"},
    {0x80D, "Sigma 120-400mm F4.5-5.6 APO DG OS HSM"}, {0x80E, "Sigma 17-70mm F2.8-4.0 DC Macro OS HSM"},
    {0x80F, "Sigma 150-500mm F5-6.3 APO DG OS HSM"}, {0x810, "Sigma 70-200mm F2.8 EX DG Macro HSM II"},
    {0x811, "Sigma 50-500mm F4.5-6.3 DG OS HSM"}, {0x812, "Sigma 8-16mm F4.5-5.6 DC HSM"},
    {0x815, "Sigma 17-50mm F2.8 EX DC OS HSM"}, {0x816, "Sigma 85mm F1.4 EX DG HSM"},
    {0x817, "Sigma 70-200mm F2.8 APO EX DG OS HSM"}, {0x819, "Sigma 17-50mm F2.8 EX DC HSM"},
    {0x81B, "Sigma 18-200mm F3.5-6.3 II DC HSM"}, {0x81C, "Sigma 18-250mm F3.5-6.3 DC Macro HSM"},
    {0x81D, "Sigma 35mm F1.4 DG HSM"}, {0x81E, "Sigma 17-70mm F2.8-4 DC Macro HSM Contemporary"},
    {0x81F, "Sigma 18-35mm F1.8 DC HSM"}, {0x820, "Sigma 30mm F1.4 DC HSM | A"},
    {0x8C8, "HD PENTAX-DA 16-85mm F3.5-5.6 ED DC WR"}, {0x8D1, "HD PENTAX-DA 20-40mm F2.8-4 ED Limited DC WR"},
    {0x8D2, "smc PENTAX-DA 18-270mm F3.5-6.3 ED SDM"}, {0x8D3, "HD PENTAX-DA 560mm F5.6 ED AW"},
    {0x8D7, "smc PENTAX-DA 18-135mm F3.5-5.6 ED AL [IF] DC WR"}, {0x8E2, "smc PENTAX-DA* 55mm F1.4 SDM"},
    {0x8E3, "smc PENTAX-DA* 60-250mm F4 [IF] SDM"}, {0x8E8, "smc PENTAX-DA 17-70mm F4 AL [IF] SDM"},
    {0x8EA, "smc PENTAX-DA* 300mm F4 ED [IF] SDM"}, {0x8EB, "smc PENTAX-DA* 200mm F2.8 ED [IF] SDM"},
    {0x8F1, "smc PENTAX-DA* 50-135mm F2.8 ED [IF] SDM"}, {0x8F2, "smc PENTAX-DA* 16-50mm F2.8 ED AL [IF] SDM"},
    {0x8FF, "Sigma Lens (8 255)"}, {0, nullptr},
};

// The large codes have three parts. The top byte is the area mode: 0 single, 1 dynamic, 2 closest
// subject. The next byte is the point, 0 to 4 for centre, top, bottom, left and right, and the low
// half has the bit of that same point set. So 16973832 is 0x01030008: dynamic, point 3, bit 3,
// which is "Dynamic Area, Left". The short codes 0 to 1024 without a mode hold the point times
// 256: 768 is 3 * 256, left.
const MakerCode32 kNikonAfPoints[] = {
    {0, "Center"}, {1, "Single Area, Center"}, {256, "Top"}, {512, "Bottom"}, {768, "Left"}, {1024, "Right"},
    {65538, "Single Area, Top"}, {131076, "Single Area, Bottom"}, {196616, "Single Area, Left"},
    {262160, "Single Area, Right"}, {16777217, "Dynamic Area, Center"}, {16842754, "Dynamic Area, Top"},
    {16908292, "Dynamic Area, Bottom"}, {16973832, "Dynamic Area, Left"}, {17039376, "Dynamic Area, Right"},
    {33554433, "Closest Subject, Center"}, {33619970, "Closest Subject, Top"}, {33685508, "Closest Subject, Bottom"},
    {33751048, "Closest Subject, Left"}, {33816592, "Closest Subject, Right"}, {0, nullptr},
};

namespace {

// One raw focal length byte for which nikonFocalException overrides the formula of the lens pass.
struct FocalException {
    // The byte as it is stored in the lens record, before any conversion.
    uint8_t raw;
    // A double, because some lengths are fractions, such as 4.5 and 10.5.
    double millimetres;
};

// The formula in nikonLensFocalLength, 5 * 2^(raw / 24) rounded, misses the usual lengths at many
// raw values, and this table puts them right: raw 61 would give 29 instead of 28, raw 160 would
// give 508 instead of 500 and raw 176 would give 806 instead of 800. Some rows, like 80 for 50 mm,
// agree with the formula anyway. Neighbouring raw values may share a length, as 24 and 25 do for
// 10 mm, but no raw value occurs twice. Values above 176 are left to the formula.
const FocalException kNikonFocalExceptions[] = {
    {0, 4.5}, {17, 8}, {24, 10}, {25, 10}, {26, 10.5}, {28, 11}, {31, 12}, {36, 14}, {39, 15},
    {41, 16}, {43, 17}, {45, 18}, {47, 19}, {48, 20}, {49, 20}, {55, 24}, {60, 28}, {61, 28},
    {62, 30}, {63, 30}, {68, 35}, {69, 35}, {72, 40}, {73, 40}, {76, 45}, {80, 50}, {83, 55},
    {84, 55}, {85, 58}, {86, 60}, {92, 70}, {94, 75}, {96, 80}, {97, 80}, {98, 85}, {100, 90},
    {101, 90}, {104, 100}, {106, 105}, {110, 120}, {111, 120}, {112, 125}, {114, 135}, {115, 135}, {118, 150},
    {123, 170}, {124, 180}, {125, 180}, {127, 200}, {128, 200}, {129, 210}, {130, 210}, {134, 240}, {141, 290},
    {142, 300}, {152, 400}, {160, 500}, {166, 600}, {176, 800},
};

}  // namespace
// clang-format on

double nikonFocalException(uint8_t raw) {
    // The range loop covers the whole array, so unlike the lists above this table needs no end
    // row. That matters because raw 0 is a valid entry, for 4.5 mm.
    for (const FocalException& f : kNikonFocalExceptions)
        if (f.raw == raw) return f.millimetres;
    // No length in the table is negative, so -1 cannot be mistaken for one. The caller tests for a
    // result of at least 0 and otherwise computes the length: raw 120 is not listed, returns -1
    // here and ends up as 160 mm.
    return -1;
}
