/*
 * Builds the placeholder menus from static row tables and writes the chosen placeholder into a
 * text field. A row's id is the link between the two halves: the tree builder stores it in the
 * menu action, and the insertion code turns it into text and picks a position in the field. Filter
 * bits decide which rows a menu shows, and the same id also selects the translation context of the
 * label. Two other builders make menus whose actions carry the finished braced name instead of an
 * id, so a caller has to know which kind of data its menu holds.
 */
#include "app/ui/metadata/placeholdermenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTextEdit>

#include "app/metadata/placeholders.h"
#include "app/ui/window/historycombos.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedmenu.h"

namespace {

// A null label ends a table. The tables carry no length, so one without this last row would be
// read past its end.
constexpr PlaceholderMenuRow kEnd = {nullptr, 0, nullptr};
// An empty but non-null label means a separator line, which keeps it distinct from the end row.
// Its id 0 matches no case in hidden(), so separators stay whatever the filter is.
#define SEPARATOR {"", 0, nullptr}

// The ids 182 to 193 index the letter string in insertedText, so order and numbering here must
// stay in step with it: 190 is index 8, the letter B. The two negative ids stand for whole
// patterns; insertedText answers them itself, before any lookup by name.
const PlaceholderMenuRow kDateLetters[] = {
    {QT_TRANSLATE_NOOP("MenuTemplate", "Y - Year"), 182, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "y - Year without century (00-99)"), 183, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "m - Month as decimal (01-12)"), 184, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "d - Day as decimal (01-31)"), 185, nullptr},
    SEPARATOR,
    {QT_TRANSLATE_NOOP("MenuTemplate", "H - Hour (01-24)"), 186, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "h - Hour (01-12)"), 187, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "M - Minute (00-59)"), 188, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "S - Second (00-59)"), 189, nullptr},
    SEPARATOR,
    {QT_TRANSLATE_NOOP("MenuTemplate", "B - Month name (eg. february)"), 190, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "b - Abbreviated month name (eg. feb)"), 191, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "A - Weekday name (eg. wednesday)"), 192, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "a - Abbreviated weekday name (eg. wed)"), 193, nullptr},
    SEPARATOR,
    {QT_TRANSLATE_NOOP("Info", "Y-m-d-H-M-S"), -1, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Y_m_d_H_M_S"), -2, nullptr},
    kEnd,
};

// The filter can drop the file index, the zoom and ids 18 to 23 from this submenu, while the three
// dates stay. Ids 249 and 250 lie past the 247 where the XMP range of treeContext stops, so their
// labels are looked up under Info, as they are marked here.
const PlaceholderMenuRow kExtra[] = {
    {QT_TRANSLATE_NOOP("Info", "Create date"), 249, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Modify date"), 250, nullptr},
    {QT_TRANSLATE_NOOP("Info", "File index"), 14, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Zoom"), 15, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Current date"), 17, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Check status"), 18, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Rating"), 19, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Rating (number)"), 21, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Color label"), 20, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Color label (number)"), 22, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Categories"), 23, nullptr},
    kEnd,
};

// Row order is the order in the menu and is independent of the ids, so rows can be moved freely.
// Changing an id changes what gets inserted.
const PlaceholderMenuRow kImage[] = {
    {QT_TRANSLATE_NOOP("Info", "Format"), 24, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Color model"), 47, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Compression"), 48, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Width"), 25, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Height"), 26, nullptr},
    {QT_TRANSLATE_NOOP("Info", "BPP"), 27, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Comment"), 28, nullptr},
    {QT_TRANSLATE_NOOP("Info", "DPI"), 36, nullptr},
    {QT_TRANSLATE_NOOP("Info", "DPI-X"), 37, nullptr},
    {QT_TRANSLATE_NOOP("Info", "DPI-Y"), 38, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Width (inch)"), 39, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Height (inch)"), 40, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Width (cm)"), 41, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Height (cm)"), 42, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Width (mm)"), 43, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Height (mm)"), 44, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Ratio"), 29, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Ratio Decimal"), 32, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Width/Height Ratio"), 30, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Height/Width Ratio"), 31, nullptr},
    {QT_TRANSLATE_NOOP("Info", "MPixels"), 45, nullptr},
    kEnd,
};

// Some labels repeat those of kImage, but the ids differ: Width is 25 there and 194 here. hidden()
// recognises this table by its address, so a copy of it under another name would escape the
// filter.
const PlaceholderMenuRow kSavedImage[] = {
    {QT_TRANSLATE_NOOP("Info", "Width"), 194, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Height"), 195, nullptr},
    {QT_TRANSLATE_NOOP("Info", "BPP"), 196, nullptr},
    {QT_TRANSLATE_NOOP("Info", "DPI"), 197, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Width (inch)"), 198, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Height (inch)"), 199, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Width (cm)"), 200, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Height (cm)"), 201, nullptr},
    kEnd,
};

// QT_TRANSLATE_NOOP marks a string for extraction and leaves the plain literal, so the context
// named in a row is gone at run time and treeContext has to find it again from the id. LensID is
// marked under Info among InfoExif rows, so its translation is found only while 67 lies outside
// the EXIF id range.
const PlaceholderMenuRow kExifCamera[] = {
    {QT_TRANSLATE_NOOP("InfoExif", "Maker"), 68, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Model"), 69, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Artist"), 70, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Copyright"), 71, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Date/time modified"), 73, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Orientation"), 74, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "X-Resolution"), 75, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Y-Resolution"), 76, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Resolution unit"), 77, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Primary chromaticities"), 78, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "YCbCr-Coefficients"), 79, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "YCbCr-Positioning"), 80, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Ref. black/white"), 81, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Software"), 82, nullptr},
    SEPARATOR,
    {QT_TRANSLATE_NOOP("Info", "LensID"), 67, nullptr},
    SEPARATOR,
    {QT_TRANSLATE_NOOP("InfoExif", "XP Title"), 83, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "XP Comment"), 84, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "XP Author"), 85, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "XP Keywords"), 86, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "XP Subject"), 87, nullptr},
    kEnd,
};

// The ids jump from 137 to 148 because those between belong to the GPS table, and 150 does too.
// Tables group rows for the user, whereas the id ranges serve the translation context; neither can
// be derived from the other.
const PlaceholderMenuRow kExifImage[] = {
    {QT_TRANSLATE_NOOP("InfoExif", "User comment"), 88, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Date taken"), 89, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Date digitized"), 90, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Exposure Time (s)"), 91, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Exposure Program"), 92, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Exposure Mode"), 93, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Exposure Bias"), 94, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Exposure Index"), 95, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "F-Number"), 96, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Focal length (mm)"), 97, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "35mm Focal length"), 98, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "ISO Value"), 99, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Shutter speed (s)"), 100, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Aperture"), 101, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Max. aperture"), 102, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Colour space"), 103, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Digital zoom"), 104, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Subject Distance (m)"), 105, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Subject Distance Range"), 106, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Subject location"), 107, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Flash"), 108, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Flash energy"), 109, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Metering mode"), 110, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Gain control"), 111, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Light source"), 112, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "White balance"), 113, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Contrast"), 114, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Saturation"), 115, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Sharpness"), 116, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Brightness"), 117, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Spectral sensitivity"), 118, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Spatial freq. response"), 119, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Sensing method"), 120, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "File source"), 121, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "CFA pattern"), 122, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Custom rendered"), 123, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Device settings desc."), 124, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Scene type"), 125, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Scene capture type"), 126, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Image-ID"), 127, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Image width"), 128, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Image height"), 129, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Image description"), 130, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Components configuration"), 131, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Photometric interpretation"), 132, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Focal Plane X-Resolution"), 133, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Focal Plane Y-Resolution"), 134, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Focal Plane Res. Unit"), 135, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "EXIF Version"), 136, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "White point"), 137, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Lens Make"), 148, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Lens Model"), 149, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "SubSecTime"), 151, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "SubSecTime Original"), 152, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "SubSecTime Digitized"), 153, nullptr},
    kEnd,
};

const PlaceholderMenuRow kExifGps[] = {
    {QT_TRANSLATE_NOOP("InfoExif", "Latitude ref."), 138, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Latitude"), 139, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Latitude (value)"), 146, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Longitude ref."), 140, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Longitude"), 141, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Longitude (value)"), 147, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Altitude ref."), 142, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Altitude"), 143, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Direction ref."), 144, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Direction"), 145, nullptr},
    {QT_TRANSLATE_NOOP("InfoExif", "Location Code"), 150, nullptr},
    kEnd,
};

// The rows of the five IPTC tables run from id 154 to 181 and are all marked under InfoIptc, so
// these ids must stay inside the IPTC range that treeContext tests.
const PlaceholderMenuRow kIptcCaption[] = {
    {QT_TRANSLATE_NOOP("InfoIptc", "Caption"), 154, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Caption writer"), 155, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Headline"), 156, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Special instructions"), 157, nullptr},
    kEnd,
};

const PlaceholderMenuRow kIptcKeywords[] = {
    {QT_TRANSLATE_NOOP("InfoIptc", "Keywords"), 158, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Category"), 159, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Supplemental categories"), 160, nullptr},
    kEnd,
};

const PlaceholderMenuRow kIptcCredits[] = {
    {QT_TRANSLATE_NOOP("InfoIptc", "Copyright"), 161, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Byline"), 162, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Byline title"), 163, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Credit"), 164, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Source"), 165, nullptr},
    kEnd,
};

const PlaceholderMenuRow kIptcStatus[] = {
    {QT_TRANSLATE_NOOP("InfoIptc", "Edit status"), 166, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Priority"), 167, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Cycle"), 168, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Fixture ID"), 169, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Program"), 170, nullptr},
    kEnd,
};

// Id 181 is the last one before the date letters begin at 182. listContext tests the IPTC range
// before the letters, so the upper end of that range must stay below 182.
const PlaceholderMenuRow kIptcOrigin[] = {
    {QT_TRANSLATE_NOOP("InfoIptc", "Document title"), 171, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Created date"), 172, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Released date"), 173, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "City"), 174, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Location"), 175, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "State"), 176, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Country"), 177, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Country code"), 178, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Original transmission reference"), 179, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Contact"), 180, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Content location"), 181, nullptr},
    kEnd,
};

// The labels share the InfoIptc context with the IPTC tables, and treeContext maps the XMP ids up
// to 247 to it. Like kSavedImage, this table is identified by address in hidden() and appears only
// when the filter asks for it.
const PlaceholderMenuRow kXmp[] = {
    {QT_TRANSLATE_NOOP("InfoIptc", "Creator"), 204, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Description"), 205, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Copyright"), 206, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Subject"), 207, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Title"), 208, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Authors position"), 209, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Caption writer"), 210, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "City"), 211, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Country"), 212, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Credit"), 213, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Headline"), 214, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Instructions"), 215, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "Source"), 216, nullptr},
    {QT_TRANSLATE_NOOP("InfoIptc", "State"), 217, nullptr},
    kEnd,
};

// Rows with a child table have id 0 and open a submenu. Their labels must be marked under
// MenuTemplate, because the recursive call translates them as menu titles in that context. The
// doubled ampersand shows as a single one, since Qt reads a lone ampersand as a shortcut marker.
const PlaceholderMenuRow kRoot[] = {
    {QT_TRANSLATE_NOOP("MenuTemplate", "# - Numeric enumerator"), 1, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "Date format variables"), 0, kDateLetters},
    SEPARATOR,
    {QT_TRANSLATE_NOOP("Info", "Filename"), 2, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Filename (with extension)"), 3, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Filename (last number)"), 4, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Folder"), 5, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Folder name"), 6, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Accessed date"), 7, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Creation date"), 8, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Modified date"), 9, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Size (Auto)"), 12, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Size (Bytes)"), 10, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Size (kB)"), 11, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Type"), 46, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Annotation"), 13, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Output filename"), 202, nullptr},
    {QT_TRANSLATE_NOOP("Info", "Output filename (with extension)"), 203, nullptr},
    {QT_TRANSLATE_NOOP("MenuTemplate", "Extra"), 0, kExtra},
    SEPARATOR,
    {QT_TRANSLATE_NOOP("MenuTemplate", "Image"), 0, kImage},
    {QT_TRANSLATE_NOOP("MenuTemplate", "Saved Image"), 0, kSavedImage},
    {QT_TRANSLATE_NOOP("MenuTemplate", "EXIF - Camera"), 0, kExifCamera},
    {QT_TRANSLATE_NOOP("MenuTemplate", "EXIF - Image"), 0, kExifImage},
    {QT_TRANSLATE_NOOP("MenuTemplate", "EXIF - GPS"), 0, kExifGps},
    {QT_TRANSLATE_NOOP("MenuTemplate", "IPTC - Caption"), 0, kIptcCaption},
    {QT_TRANSLATE_NOOP("MenuTemplate", "IPTC - Keywords&&Categories"), 0, kIptcKeywords},
    {QT_TRANSLATE_NOOP("MenuTemplate", "IPTC - Credits"), 0, kIptcCredits},
    {QT_TRANSLATE_NOOP("MenuTemplate", "IPTC - Status"), 0, kIptcStatus},
    {QT_TRANSLATE_NOOP("MenuTemplate", "IPTC - Origin"), 0, kIptcOrigin},
    {QT_TRANSLATE_NOOP("MenuTemplate", "XMP"), 0, kXmp},
    kEnd,
};

#undef SEPARATOR

// Covers the two whole patterns as well as the single letters, since both belong inside the square
// brackets of a date placeholder and not in braces of their own.
bool isDateLetter(int id) { return (id >= 182 && id <= 193) || id == -1 || id == -2; }

// The filter mixes two kinds of bits. MenuSavedImage, MenuXmp and MenuOutputNames must be set for
// their rows to appear, while the MenuNo bits remove rows. A filter of 0 therefore hides the saved
// image and XMP submenus and both output names, and shows everything else.
bool hidden(const PlaceholderMenuRow& row, int filter) {
    if (row.children == kSavedImage) return !(filter & MenuSavedImage);
    if (row.children == kXmp) return !(filter & MenuXmp);
    // Submenu rows all share id 0, so they are settled by table address before the ids are looked
    // at.
    if (row.children) return false;
    switch (row.id) {
    case 14: return filter & MenuNoFileIndex;
    case 15: return filter & MenuNoZoom;
    case 1: return filter & MenuNoCounter;
    case 202: case 203: return !(filter & MenuOutputNames);
    // Ids 18 to 23 are the check status, rating, colour label and category rows, dropped as one
    // group.
    default: return row.id >= 18 && row.id <= 23 && (filter & MenuNoStatus);
    }
}

// Menu entries and their translation contexts.
const char* treeContext(int id) {
    // The context returned must equal the one in the row's QT_TRANSLATE_NOOP. On a mismatch
    // QCoreApplication::translate finds no entry and gives back the English source text. Ids in
    // none of the ranges, including -1 and -2, fall through to Info.
    if (id >= PlaceholderExifFirst && id <= PlaceholderExifLast) return "InfoExif";
    if (id == 0 || id == 1 || (id >= 182 && id <= 193)) return "MenuTemplate";
    if ((id >= PlaceholderIptcFirst && id <= PlaceholderIptcLast) || (id >= PlaceholderXmpFirst && id <= 247))
        return "InfoIptc";
    return "Info";
}

// Counterpart of treeContext for the flat menus of placeholderMenu, whose labels come from
// PlaceholderEntry and not from the tables above. XMP ids have no case of their own here and end
// up under Info.
const char* listContext(int id) {
    if (id >= PlaceholderExifFirst && id <= PlaceholderExifLast) return "InfoExif";
    if (id >= PlaceholderIptcFirst && id <= PlaceholderIptcLast) return "InfoIptc";
    if (id == 0 || id == 1 || (id >= 182 && id <= 193)) return "MenuTemplate";
    return "Info";
}

// An id without a name gives a null string, which callers detect with isEmpty(), rather than an
// empty pair of braces.
QString bracedName(int id) {
    const char* name = placeholderName(id);
    return name ? QLatin1Char('{') + QLatin1String(name) + QLatin1Char('}') : QString();
}

// The text an id inserts; empty for an id without one.
QString insertedText(int id, bool* dateLetters) {
    // One letter for each id from 182, in the order of kDateLetters: 182 gives Y, 186 gives H and
    // 193, index 11, gives the final a.
    static const char kLetters[] = "YymdHhMSBbAa";
    *dateLetters = isDateLetter(id);
    if (id >= 182 && id <= 193) return QString(QLatin1Char(kLetters[id - 182]));
    if (id == -1) return QStringLiteral("Y-m-d-H-M-S");
    if (id == -2) return QStringLiteral("Y_m_d_H_M_S");
    switch (id) {
    case 0: return QString();
    case 1: return QStringLiteral("#");
    // These three EXIF dates are inserted with a ready date pattern in square brackets. Letters
    // chosen later then find the closing bracket and extend the pattern. The surrounding braces
    // are added by insertPlaceholder.
    case 73: return QStringLiteral("EXIF:Date [Y-m-d_H-M-S]");
    case 89: return QStringLiteral("EXIF:Date Taken [Y-m-d_H-M-S]");
    case 90: return QStringLiteral("EXIF:Date Digitized [Y-m-d_H-M-S]");
    default: {
        const char* name = placeholderName(id);
        return name ? QString::fromLatin1(name) : QString();
    }
    }
}

}  // namespace

// Gives the unfiltered table, including rows that hidden() would drop. It is static data: the
// caller must not free it and has to stop at the row with a null label.
const PlaceholderMenuRow* placeholderMenuRoot() { return kRoot; }

// Walks one table and calls itself for child tables, so menu depth follows the nesting of the
// tables. With dataAsId the actions carry the integer id that insertPlaceholder expects; without
// it they carry the name in braces, ready to be used as text. The label tests must keep their
// order: null ends the loop, and only then may the first character be read to spot a separator.
ThemedMenu* placeholderMenuTree(QWidget* parent, const char* title, const PlaceholderMenuRow* rows, int filter,
                                bool dataAsId) {
    auto* menu = new ThemedMenu(QCoreApplication::translate("MenuTemplate", title), parent);
    for (const PlaceholderMenuRow* row = rows; row->label; ++row) {
        if (hidden(*row, filter)) continue;
        if (row->children) {
            // QMenu::addMenu does not take ownership of a menu, so the submenu gets this menu as
            // parent and is deleted with it. Submenus carry ids even when dataAsId is false; the
            // tables passed by exifMenus have no children, so this does not affect them.
            menu->addMenu(placeholderMenuTree(menu, row->label, row->children, filter, true));
        } else if (!*row->label) {
            menu->addSeparator();
        } else {
            QAction* action = menu->addAction(QCoreApplication::translate(treeContext(row->id), row->label));
            if (row->id == 0) {
                action->setEnabled(false);
            } else if (dataAsId) {
                action->setData(row->id);
            } else {
                // An id without a name leaves the action without data, so a reader of the data
                // gets an invalid QVariant.
                const QString name = bracedName(row->id);
                if (!name.isEmpty()) action->setData(name);
            }
        }
    }
    return menu;
}

// Builds the menu anew on each call, so filter and language are current. It has to ask for ids as
// action data, because the choice is read back with toInt().
void showPlaceholderMenu(const QPoint& globalPos, QWidget* edit, int filter) {
    ThemedMenu* menu = placeholderMenuTree(edit, "", kRoot, filter, true);
    QAction* chosen = modalExecMenu(menu, globalPos);
    // No choice, or an action without data, leaves the field unchanged. The data must be read
    // before the menu is deleted, since the action goes away with it.
    if (chosen && chosen->data().isValid()) insertPlaceholder(edit, chosen->data().toInt());
    delete menu;
}

// Returns true when text was inserted. Date letters go into the brackets of a nearby placeholder,
// and anything else becomes a new placeholder that must not split an existing one. The position is
// worked out on a copy of the text, which then replaces the whole content; a selection is not
// taken into account.
bool insertPlaceholder(QWidget* edit, int id) {
    bool dateLetters = false;
    const QString part = insertedText(id, &dateLetters);
    // Id 0 and ids without a name end here, before the field is touched.
    if (part.isEmpty()) return false;
    // A subclass of QLineEdit is still a line edit.
    auto* line = qobject_cast<QLineEdit*>(edit);
    auto* plain = line ? nullptr : qobject_cast<QTextEdit*>(edit);
    // A null pointer or a widget of another class fails both casts and is left alone.
    if (!line && !plain) return false;
    const QString text = line ? line->text() : plain->toPlainText();
    const int length = text.size();
    // The bound keeps the cursor within 0 to length, so the index arithmetic below can rely on it.
    // It may equal length, which is one past the last character.
    int cursor = qBound(0, line ? line->cursorPosition() : plain->textCursor().position(), length);

    int at = cursor;
    QString inserted = part;
    int cursorAfter = -1;  // within inserted; -1: after it
    if (dateLetters) {
        // Goes back from the cursor to the nearest opening brace, or to the start of the text if
        // there is none. The test against length comes first because the cursor may stand behind
        // the last character, where text[open] must not be read. A cursor behind a finished
        // placeholder still reaches that placeholder, so letters can be added to it from there.
        int open = cursor;
        while (open > 0 && (open >= length || text[open] != QLatin1Char('{'))) --open;
        // Searching forward from the brace meets an existing closing bracket before the closing
        // brace, so a pattern already present is extended and not doubled.
        int close = open;
        while (close < length && text[close] != QLatin1Char(']') && text[close] != QLatin1Char('}')) ++close;
        // If neither closing character is found, close equals length and the bare letter goes in
        // at the cursor, as it does in an empty field. With {EXIF:Date [Y]} and the cursor at 5,
        // open is 0 and close is 13, so the letter m gives {EXIF:Date [Ym]}.
        if (close > 0 && close < length) {
            at = close;
            if (text[close] == QLatin1Char('}')) {
                const bool spaceAfter = close + 1 < length && text[close + 1] == QLatin1Char(' ');
                // The placeholder has no pattern yet, so the letter brings its own brackets: Y
                // turns {Date} into {Date [Y]}.
                inserted = (spaceAfter ? QStringLiteral("[") : QStringLiteral(" [")) + part + QLatin1Char(']');
                // Puts the cursor just before the new closing bracket, so that typing continues
                // inside the pattern.
                cursorAfter = inserted.size() - 1;
            }
        }
    } else {
        // Counts the braces left of the cursor; an odd difference means it stands inside a
        // placeholder. In {Folder} with the cursor at 3 the depth is 1, the closing brace is at 7
        // and the insertion moves to 8.
        int depth = 0;
        for (int i = 0; i < cursor; ++i) {
            if (text[i] == QLatin1Char('{')) ++depth;
            else if (text[i] == QLatin1Char('}')) --depth;
        }
        // Inside braces: the placeholder goes after the one the cursor is in.
        if (depth % 2 != 0) {
            const int close = text.indexOf(QLatin1Char('}'), cursor);
            // An unclosed brace has no end to step over, so the new text goes to the end of the
            // field.
            at = close < 0 ? length : close + 1;
        }
        // The counter is a bare # and gets no braces, but it too is moved out of a placeholder the
        // cursor is in.
        if (id != 1) inserted = QLatin1Char('{') + part + QLatin1Char('}');
    }
    const QString result = text.left(at) + inserted + text.mid(at);
    // For {Date [Y]} at is 5 and cursorAfter is 3, which gives position 8, directly before the
    // closing bracket. Without cursorAfter the cursor lands behind the inserted text.
    const int newCursor = at + (cursorAfter < 0 ? inserted.size() : cursorAfter);
    if (line) {
        // Replacing the text moves the cursor, so the position has to be set afterwards. The same
        // order holds for the text edit below. Both setters also clear the undo history of the
        // field.
        line->setText(result);
        line->setCursorPosition(newCursor);
    } else {
        plain->setPlainText(result);
        // textCursor() returns a copy, so moving it has no effect until it is handed back with
        // setTextCursor().
        QTextCursor c = plain->textCursor();
        c.setPosition(newCursor);
        plain->setTextCursor(c);
    }
    return true;
}

// Makes a flat menu in the order of ids, a repeated id giving a repeated entry. The actions carry
// the braced name as a string, so they do not suit insertPlaceholder, which needs an id.
ThemedMenu* placeholderMenu(const QString& title, QWidget* parent, const QList<int>& ids) {
    auto* menu = new ThemedMenu(title, parent);
    for (int id : ids) {
        const char* name = placeholderName(id);
        // Ids without a name are skipped. For the others the code relies on placeholderRowByName
        // finding a row for whatever name placeholderName returns, as the result is used
        // unchecked.
        if (!name) continue;
        const PlaceholderEntry* row = placeholderRowByName(QString::fromLatin1(name));
        QAction* action = menu->addAction(QCoreApplication::translate(listContext(id), row->menuLabel));
        action->setData(bracedName(id));
    }
    return menu;
}

// Gives the camera, image and GPS tables as three separate menus, in that order, with braced names
// as data. The titles repeat the source strings used in kRoot, so the same translations apply.
// Filter 0 hides nothing here, because none of the filtered ids occur in these tables.
QList<ThemedMenu*> exifMenus(QWidget* parent) {
    return {placeholderMenuTree(parent, "EXIF - Camera", kExifCamera, 0, false),
            placeholderMenuTree(parent, "EXIF - Image", kExifImage, 0, false),
            placeholderMenuTree(parent, "EXIF - GPS", kExifGps, 0, false)};
}

// Takes a QLineEdit in its signature, so a non-null field passes the widget test in
// insertPlaceholder.
void showTemplatePlaceholderMenu(const QPoint& globalPos, QLineEdit* edit, int filter) {
    showPlaceholderMenu(globalPos, edit, filter);
}
