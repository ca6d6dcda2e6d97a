#include "app/metadata/placeholders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lcms2.h>

#include "app/core/files/codepages.h"
#include "app/core/io/imageinfo.h"
#include "app/core/files/filesize.h"
#include "app/core/files/iteminfo.h"
#include "app/core/files/pathsplit.h"
#include "app/core/files/templatedata.h"
#include "app/metadata/descriptionfile.h"
#include "app/metadata/exifsummary.h"
#include "app/metadata/iptcvalues.h"
#include "app/metadata/metadatatexts.h"
#include "app/metadata/placeholdercontext.h"
#include "app/metadata/placeholderdates.h"
#include "app/metadata/templateinfocache.h"
#include "app/xmp/xmpdocument.h"
#include "app/core/settings/metadatatextsettings.h"
#include "lib/core/bitmap.h"
#include "lib/core/exif/exif.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"

namespace {

const PlaceholderEntry kTable[] = {
    {"Filename", "Filename", 0, 0, nullptr, 2},
    {"Filename With Ext", "Filename (with extension)", 0, 0, nullptr, 3},
    {"Filename Number", "Filename (last number)", 0, 0, nullptr, 4},
    {"Directory", "Folder", 0, 0, nullptr, 5},
    {"Folder name", "Folder name", 0, 0, nullptr, 6},
    {"Accessed Date", "Accessed date", 0, 0, nullptr, 7},
    {"Creation Date", "Creation date", 0, 0, nullptr, 8},
    {"Modified Date", "Modified date", 0, 0, nullptr, 9},
    {"Size B", "Size (Bytes)", 0, 0, nullptr, 10},
    {"Size KB", "Size (kB)", 0, 0, nullptr, 11},
    {"Size", "Size (Auto)", 0, 0, nullptr, 12},
    {"Annotation", "Annotation", 0, 0, nullptr, 13},
    {"File Index", "File index", 0, 0, nullptr, 14},
    {"Zoom", "Zoom", 0, 0, nullptr, 15},
    {"File Type", "File type", 0, 0, nullptr, 46},
    {"Current Date", "Current date", 0, 0, nullptr, 17},
    {"Check status", "Check status", 0, 0, nullptr, 18},
    {"Rating", "Rating", 0, 0, nullptr, 19},
    {"Color label", "Color label", 0, 0, nullptr, 20},
    {"Rating Nb", "Rating (number)", 0, 0, nullptr, 21},
    {"Color label Nb", "Color label (number)", 0, 0, nullptr, 22},
    {"Categories", "Categories", 0, 0, nullptr, 23},
    {"Format", "Format", 0, 0, nullptr, 24},
    {"Width", "Width", 0, 0, nullptr, 25},
    {"Height", "Height", 0, 0, nullptr, 26},
    {"Bpp", "BPP", 0, 0, nullptr, 27},
    {"Ratio", "Ratio", 0, 0, nullptr, 29},
    {"RatioD", "Ratio (Decimal)", 0, 0, nullptr, 32},
    {"RatioWH", "Ratio (Width/Height)", 0, 0, nullptr, 30},
    {"RatioHW", "Ratio (Height/Width)", 0, 0, nullptr, 31},
    {"Comment", "Comment", 0, 0, nullptr, 28},
    {"DPI", "DPI", 0, 0, nullptr, 36},
    {"DPI-X", "DPI X", 0, 0, nullptr, 37},
    {"DPI-Y", "DPI Y", 0, 0, nullptr, 38},
    {"WidthInch", "Width (inch)", 0, 0, nullptr, 39},
    {"HeightInch", "Height (inch)", 0, 0, nullptr, 40},
    {"WidthCm", "Width (cm)", 0, 0, nullptr, 41},
    {"HeightCm", "Height (cm)", 0, 0, nullptr, 42},
    {"WidthMm", "Width (mm)", 0, 0, nullptr, 43},
    {"HeightMm", "Height (mm)", 0, 0, nullptr, 44},
    {"MPixels", "MPixels", 0, 0, nullptr, 45},
    {"Color Model", "Color model", 0, 0, nullptr, 47},
    {"Compression", "Compression", 0, 0, nullptr, 48},
    {"Color Profile", "Color profile", 0, 0, nullptr, 49},
    {"Bits", "Bits", 0, 0, nullptr, 58},
    {"DstWidth", "Width", 0, 0, nullptr, 194},
    {"DstHeight", "Height", 0, 0, nullptr, 195},
    {"DstBpp", "BPP", 0, 0, nullptr, 196},
    {"DstDPI", "DPI", 0, 0, nullptr, 197},
    {"DstWidthInch", "Width (inch)", 0, 0, nullptr, 198},
    {"DstHeightInch", "Height (inch)", 0, 0, nullptr, 199},
    {"DstWidthCm", "Width (cm)", 0, 0, nullptr, 200},
    {"DstHeightCm", "Height (cm)", 0, 0, nullptr, 201},
    {"Output Filename Ext", "Output filename (with extension)", 0, 0, nullptr, 203},
    {"Output Filename", "Output filename", 0, 0, nullptr, 202},
    {"LineNumber", "", 0, 0, nullptr, -2},
    {"Icons", "", 0, 0, nullptr, -3},
    {"ImageSize", "", 0, 0, nullptr, 52},
    {"PrintSize", "", 0, 0, nullptr, 53},
    {"FileType", "", 0, 0, nullptr, 54},
    {"ImageRatio", "", 0, 0, nullptr, 29},
    {"ImageDPI", "", 0, 0, nullptr, 55},
    {"FileExt", "", 0, 0, nullptr, 56},
    {"META:LensID", "LensID", 0, 0, nullptr, 67},
    {"META:CreateDate", "Create date", 0, 0, nullptr, 249},
    {"META:ModifyDate", "Modify date", 0, 0, nullptr, 250},
    {"Extra:parameters", "Extra", 0, 0, nullptr, 50},
    {"Extra:prompt", "Extra", 0, 0, nullptr, 51},
    {"EXIF:Make", "Maker", 271, 0, nullptr, 68},
    {"EXIF:Model", "Model", 272, 0, nullptr, 69},
    {"EXIF:Artist", "Artist", 315, 0, nullptr, 70},
    {"EXIF:Copyright", "Copyright", 33432, 0, nullptr, 71},
    {"EXIF:Date", "Date/time modified", 306, 0, nullptr, 73},
    {"EXIF:Orientation", "Orientation", 274, 0, nullptr, 74},
    {"EXIF:X-Res", "X-Resolution", 282, 0, nullptr, 75},
    {"EXIF:Y-Res", "Y-Resolution", 283, 0, nullptr, 76},
    {"EXIF:Res Unit", "Resolution unit", 296, 0, nullptr, 77},
    {"EXIF:Primary chroma", "Primary chromaticities", 319, 0, nullptr, 78},
    {"EXIF:YCbCr-Coef", "YCbCr-Coefficients", 529, 0, nullptr, 79},
    {"EXIF:YCbCr-Pos", "YCbCr-Positioning", 531, 0, nullptr, 80},
    {"EXIF:Ref. black/white", "Ref. black/white", 532, 0, nullptr, 81},
    {"EXIF:Software", "Software", 305, 0, nullptr, 82},
    {"EXIF:XPTitle", "XP Title", 40091, 0, nullptr, 83},
    {"EXIF:XPComment", "XP Comment", 40092, 0, nullptr, 84},
    {"EXIF:XPAuthor", "XP Author", 40093, 0, nullptr, 85},
    {"EXIF:XPKeywords", "XP Keywords", 40094, 0, nullptr, 86},
    {"EXIF:XPSubject", "XP Subject", 40095, 0, nullptr, 87},
    {"EXIF:User Comment", "User comment", 37510, 0, nullptr, 88},
    {"EXIF:Date Taken", "Date taken", 36867, 0, nullptr, 89},
    {"EXIF:Date Digitized", "Date digitized", 36868, 0, nullptr, 90},
    {"EXIF:Exposure Time", "Exposure time (s)", 33434, 0, nullptr, 91},
    {"EXIF:Exposure Program", "Exposure program", 34850, 0, nullptr, 92},
    {"EXIF:Exposure Mode", "Exposure mode", 41986, 0, nullptr, 93},
    {"EXIF:Exposure Bias", "Exposure bias", 37380, 0, nullptr, 94},
    {"EXIF:Exposure Index", "Exposure index", 41493, 0, nullptr, 95},
    {"EXIF:F-Number", "F-Number", 33437, 0, nullptr, 96},
    {"EXIF:Focal Length", "Focal length (mm)", 37386, 0, nullptr, 97},
    {"EXIF:Focal Length 35mm", "35mm Focal length", 41989, 0, nullptr, 98},
    {"EXIF:ISO Value", "ISO Value", 34855, 0, nullptr, 99},
    {"EXIF:Shutter Speed", "Shutter speed (s)", 37377, 0, nullptr, 100},
    {"EXIF:Aperture", "Aperture", 37378, 0, nullptr, 101},
    {"EXIF:Max. Aperture", "Max. aperture", 37381, 0, nullptr, 102},
    {"EXIF:Colour space", "Colour space", 40961, 0, nullptr, 103},
    {"EXIF:Digital Zoom", "Digital zoom", 41988, 0, nullptr, 104},
    {"EXIF:Subject Distance", "Subject Distance (m)", 37382, 0, nullptr, 105},
    {"EXIF:Subj. Dist. Range", "Subject Distance Range", 41996, 0, nullptr, 106},
    {"EXIF:Subject Location", "Subject Location", 41492, 0, nullptr, 107},
    {"EXIF:Flash", "Flash", 37385, 0, nullptr, 108},
    {"EXIF:Flash Energy", "Flash Energy", 41483, 0, nullptr, 109},
    {"EXIF:Metering Mode", "Metering Mode", 37383, 0, nullptr, 110},
    {"EXIF:Gain Control", "Gain Control", 41991, 0, nullptr, 111},
    {"EXIF:Light Source", "Light source", 37384, 0, nullptr, 112},
    {"EXIF:White Balance", "White balance", 41987, 0, nullptr, 113},
    {"EXIF:Contrast", "Contrast", 41992, 0, nullptr, 114},
    {"EXIF:Saturation", "Saturation", 41993, 0, nullptr, 115},
    {"EXIF:Sharpness", "Sharpness", 41994, 0, nullptr, 116},
    {"EXIF:Brightness", "Brightness", 37379, 0, nullptr, 117},
    {"EXIF:Spectral Sens.", "Spectral sensitivity", 34852, 0, nullptr, 118},
    {"EXIF:Spatial Freq. response", "Spatial Freq. Response", 41484, 0, nullptr, 119},
    {"EXIF:Sensing Method", "Sensing method", 41495, 0, nullptr, 120},
    {"EXIF:File Source", "File source", 41728, 0, nullptr, 121},
    {"EXIF:CFA Pattern", "CFA pattern", 41730, 0, nullptr, 122},
    {"EXIF:Custom Rendered", "Custom rendered", 41985, 0, nullptr, 123},
    {"EXIF:Device Settings desc.", "Device settings desc.", 41995, 0, nullptr, 124},
    {"EXIF:Scene Type", "Scene type", 41729, 0, nullptr, 125},
    {"EXIF:Scene Capture Type", "Scene capture type", 41990, 0, nullptr, 126},
    {"EXIF:Image-ID", "Image-ID", 42016, 0, nullptr, 127},
    {"EXIF:Image Width", "Image width", 40962, 0, nullptr, 128},
    {"EXIF:Image Height", "Image height", 40963, 0, nullptr, 129},
    {"EXIF:Image Description", "Image description", 270, 0, nullptr, 130},
    {"EXIF:Components Conf.", "Components configuration", 37121, 0, nullptr, 131},
    {"EXIF:Photometric Int.", "Photometric interpretation", 262, 0, nullptr, 132},
    {"EXIF:Focal Plane X-Resolution", "Focal Plane X-Resolution", 41486, 0, nullptr, 133},
    {"EXIF:Focal Plane Y-Resolution", "Focal Plane Y-Resolution", 41487, 0, nullptr, 134},
    {"EXIF:Focal Plane Res. Unit", "Focal Plane Res. Unit", 41488, 0, nullptr, 135},
    {"EXIF:EXIF Version", "EXIF Version", 36864, 0, nullptr, 136},
    {"EXIF:White Point", "White point", 318, 0, nullptr, 137},
    {"EXIF:Lens Make", "Lens Make", 42035, 0, nullptr, 148},
    {"EXIF:Lens Model", "Lens Model", 42036, 0, nullptr, 149},
    {"EXIF:SubSecTime", "SubSecTime", 37520, 0, nullptr, 151},
    {"EXIF:SubSecTimeOriginal", "SubSecTime Original", 37521, 0, nullptr, 152},
    {"EXIF:SubSecTimeDigitized", "SubSecTime Digitized", 37522, 0, nullptr, 153},
    {"EXIF:Latitude Ref", "Latitude ref.", 1, 16, nullptr, 138},
    {"EXIF:Latitude", "Latitude", 2, 16, nullptr, 139},
    {"EXIF:Longitude Ref", "Longitude ref.", 3, 16, nullptr, 140},
    {"EXIF:Longitude", "Longitude", 4, 16, nullptr, 141},
    {"EXIF:Altitude Ref", "Altitude ref.", 5, 16, nullptr, 142},
    {"EXIF:Altitude", "Altitude", 6, 16, nullptr, 143},
    {"EXIF:Direction Ref", "Direction ref.", 16, 16, nullptr, 144},
    {"EXIF:Direction", "Direction", 17, 16, nullptr, 145},
    {"EXIF:Latitude(f)", "Latitude (value)", 2, 16, nullptr, 146},
    {"EXIF:Longitude(f)", "Longitude (value)", 4, 16, nullptr, 147},
    {"EXIF:Location Code", "Location code", 0, 16, nullptr, 150},
    {"IPTC:Caption", "Caption", 120, 0, nullptr, 154},
    {"IPTC:Caption Writer", "Caption writer", 122, 0, nullptr, 155},
    {"IPTC:Headline", "Headline", 105, 0, nullptr, 156},
    {"IPTC:Special Inst.", "Special instructions", 40, 0, nullptr, 157},
    {"IPTC:Keywords", "Keywords", 25, 0, nullptr, 158},
    {"IPTC:Category", "Category", 15, 0, nullptr, 159},
    {"IPTC:Sup. Category", "Supplemental categories", 20, 0, nullptr, 160},
    {"IPTC:Copyright", "Copyright", 116, 0, nullptr, 161},
    {"IPTC:Byline", "Byline", 80, 0, nullptr, 162},
    {"IPTC:Byline Title", "Byline title", 85, 0, nullptr, 163},
    {"IPTC:Credit", "Credit", 110, 0, nullptr, 164},
    {"IPTC:Source", "Source", 115, 0, nullptr, 165},
    {"IPTC:Edit Status", "Edit status", 7, 0, nullptr, 166},
    {"IPTC:Priority", "Priority", 10, 0, nullptr, 167},
    {"IPTC:Cycle", "Cycle", 75, 0, nullptr, 168},
    {"IPTC:Fixture ID", "Fixture ID", 22, 0, nullptr, 169},
    {"IPTC:Program", "Program", 65, 0, nullptr, 170},
    {"IPTC:Object Name", "Document title", 5, 0, nullptr, 171},
    {"IPTC:Created Date", "Created date", 55, 0, nullptr, 172},
    {"IPTC:Released Date", "Released date", 30, 0, nullptr, 173},
    {"IPTC:City", "City", 90, 0, nullptr, 174},
    {"IPTC:Sublocation", "Location", 92, 0, nullptr, 175},
    {"IPTC:State", "State", 95, 0, nullptr, 176},
    {"IPTC:Country", "Country", 101, 0, nullptr, 177},
    {"IPTC:Country Code", "Country code", 100, 0, nullptr, 178},
    {"IPTC:Original Trans. ref.", "Original transmission reference", 103, 0, nullptr, 179},
    {"IPTC:Contact", "Contact", 118, 0, nullptr, 180},
    {"IPTC:Location", "Content location", 27, 0, nullptr, 181},
    {"XMP:Creator", "Creator", 0, 0, "dc.creator", 204},
    {"XMP:Description", "Description", 0, 0, "dc.description", 205},
    {"XMP:rights", "Copyright", 0, 0, "dc.rights", 206},
    {"XMP:subject", "Subject", 0, 0, "dc.subject", 207},
    {"XMP:Title", "Title", 0, 0, "dc.title", 208},
    {"XMP:AuthorsPosition", "Authors position", 0, 0, "photoshop.AuthorsPosition", 209},
    {"XMP:CaptionWriter", "Caption writer", 0, 0, "photoshop.CaptionWriter", 210},
    {"XMP:City", "City", 0, 0, "photoshop.City", 211},
    {"XMP:Country", "Country", 0, 0, "photoshop.Country", 212},
    {"XMP:Credit", "Credit", 0, 0, "photoshop.Credit", 213},
    {"XMP:Headline", "Headline", 0, 0, "photoshop.Headline", 214},
    {"XMP:Instructions", "Instructions", 0, 0, "photoshop.Instructions", 215},
    {"XMP:Source", "Source", 0, 0, "photoshop.Source", 216},
    {"XMP:State", "State", 0, 0, "photoshop.State", 217},
    {"XMP:ModifyDate", "Modify Date", 0, 0, "xmp.ModifyDate", 218},
    {"XMP:CreateDate", "Create Date", 0, 0, "xmp.CreateDate", 219},
    {"XMP:HierarchicalSubject", "Hierarchical Subject", 0, 0, "lr.hierarchicalSubject", 220},
    {"XMP:TransRef", "Transmission reference", 0, 0, "photoshop.TransmissionReference", 221},
    {"XMP:CopyrightInfo", "Copyright info URL", 0, 0, "xmpRights.WebStatement", 222},
    {"XMP:Location", "Location", 0, 0, "Iptc4xmpCore.Location", 223},
    {"XMP:CountryCode", "Country code", 0, 0, "Iptc4xmpCore.CountryCode", 224},
    {"XMP:CoreAddress", "Address", 0, 0, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrExtadr", 225},
    {"XMP:CoreCity", "City", 0, 0, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity", 226},
    {"XMP:CoreState", "State", 0, 0, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrRegion", 227},
    {"XMP:CoreZIP", "ZIP code", 0, 0, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrPcode", 228},
    {"XMP:CoreCountry", "Country", 0, 0, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCtry", 229},
    {"XMP:CoreTelephon", "Telephon number", 0, 0, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiTelWork", 230},
    {"XMP:CoreEmail", "Email", 0, 0, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiEmailWork", 231},
    {"XMP:CoreWeb", "Web site", 0, 0, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiUrlWork", 232},
    {"XMP:ExtPerson", "Person in image", 0, 0, "Iptc4xmpExt.PersonInImage", 233},
    {"XMP:ExtName", "Name of organization represented", 0, 0, "Iptc4xmpExt.OrganisationInImageName", 234},
    {"XMP:ExtCode", "Code of organization represented", 0, 0, "Iptc4xmpExt.OrganisationInImageCode", 235},
    {"XMP:ExtEvent", "Event", 0, 0, "Iptc4xmpExt.Event", 236},
    {"XMP:FwcCustom1", "Custom field 1", 0, 0, "fwc.CustomField1", 237},
    {"XMP:FwcCustom2", "Custom field 2", 0, 0, "fwc.CustomField2", 238},
    {"XMP:FwcCustom3", "Custom field 3", 0, 0, "fwc.CustomField3", 239},
    {"XMP:FwcCustom4", "Custom field 4", 0, 0, "fwc.CustomField4", 240},
    {"XMP:FwcCustom5", "Custom field 5", 0, 0, "fwc.CustomField5", 241},
    {"XMP:FwcCustom6", "Custom field 6", 0, 0, "fwc.CustomField6", 242},
    {"XMP:FwcCustom7", "Custom field 7", 0, 0, "fwc.CustomField7", 243},
    {"XMP:FwcCustom8", "Custom field 8", 0, 0, "fwc.CustomField8", 244},
    {"XMP:FwcCustom9", "Custom field 9", 0, 0, "fwc.CustomField9", 245},
    {"XMP:FwcCustom10", "Custom field 10", 0, 0, "fwc.CustomField10", 246},
    {nullptr, nullptr, 0, 0, nullptr, 0},
};

}  // namespace

const PlaceholderEntry* placeholderTable() { return kTable; }

namespace {

bool equalsIgnoringAsciiCase(const QString& a, const char* b) {
    const int n = a.size();
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        if (c == 0) return false;
        ushort x = a[i].unicode();
        ushort y = c;
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return b[n] == 0;
}

const PlaceholderEntry* rowById(int id) {
    for (const PlaceholderEntry* row = kTable; row->name; ++row)
        if (row->id == id) return row;
    return nullptr;
}

}  // namespace

const PlaceholderEntry* placeholderRowByName(const QString& name) {
    for (const PlaceholderEntry* row = kTable; row->name; ++row)
        if (equalsIgnoringAsciiCase(name, row->name)) return row;
    return nullptr;
}

const char* placeholderName(int id) {
    const PlaceholderEntry* row = rowById(id);
    return row ? row->name : nullptr;
}

int placeholderIdByName(const char* name) {
    if (!name) return -1;
    for (const PlaceholderEntry* row = kTable; row->name; ++row)
        if (std::strcmp(row->name, name) == 0) return row->id;
    return -1;
}

QString placeholderLabel(int id) {
    const PlaceholderEntry* row = rowById(id);
    if (!row) return QString();
    if (id >= PlaceholderExifFirst && id <= PlaceholderExifLast)
        return QCoreApplication::translate("InfoExif", row->menuLabel);
    if ((id >= PlaceholderIptcFirst && id <= PlaceholderIptcLast) ||
        (id >= PlaceholderXmpFirst && id <= PlaceholderXmpLast))
        return QCoreApplication::translate("InfoIptc", row->menuLabel);
    return QString();
}

int placeholderTag(int id) {
    if (id < PlaceholderExifFirst || id > PlaceholderIptcLast) return 0;
    const PlaceholderEntry* row = rowById(id);
    return row ? row->tag : 0;
}

QByteArray placeholderXmpPath(int id) {
    const PlaceholderEntry* row = rowById(id);
    return row && row->xmpPath ? QByteArray(row->xmpPath) : QByteArray();
}

QString placeholderNameByXmpPath(const QByteArray& path) {
    for (const PlaceholderEntry* row = kTable; row->name; ++row)
        if (row->xmpPath && path == row->xmpPath) return QString::fromLatin1(row->name);
    return QString();
}

QMap<int, QString> placeholderTagNameMap() {
    QMap<int, QString> map;
    for (const PlaceholderEntry* row = kTable; row->name; ++row)
        if (row->id >= PlaceholderIptcFirst && row->id <= PlaceholderIptcLast && !map.contains(row->tag))
            map.insert(row->tag, QString::fromLatin1(row->name));
    return map;
}

// ---- the per-expansion context

PlaceholderContext::PlaceholderContext(const TemplateData& data, const QString& path)
    : data(data), path(path), fileNameMode(data.slashInDates == 0) {}

PlaceholderContext::~PlaceholderContext() { exifDirectoriesFree(m_exif); }

const ImageInfoRecord* PlaceholderContext::info() {
    if (!m_infoFound) {
        m_infoFound = true;
        if (data.itemCache) {
            const ImageInfoRecord* record = data.itemCache->info(path);
            if (record && record->formatIndex >= 0) m_info = record;
        } else if (data.imageInfo && data.imageInfo->valid) {
            m_info = &data.imageInfo->info;
        }
    }
    return m_info;
}

const MetadataBlock* PlaceholderContext::chain() {
    if (data.metadata) return data.metadata;
    if (data.imageInfo && data.imageInfo->valid && data.imageInfo->info.metadata) return data.imageInfo->info.metadata;
    if (data.itemCache) return data.itemCache->info(path)->metadata;
    return nullptr;
}

const XmpDocument* PlaceholderContext::xmp() {
    if (!m_xmpLoaded) {
        m_xmpLoaded = true;
        if (const MetadataBlock* c = chain()) m_xmp.reset(new XmpDocument(c));
    }
    return m_xmp.get();
}

const ExifDirectories* PlaceholderContext::exifTree() {
    if (!m_exifParsed) {
        m_exifParsed = true;
        if (const MetadataBlock* c = chain()) m_exif = exifParseDirectories(c);
    }
    return m_exif;
}

// ---- texts

namespace {

constexpr uint32_t kFlagFolder = 0x800;
constexpr uint32_t kFlagChecked = 0x1000;
constexpr uint32_t kFlagHtml = 0x4000;
constexpr uint32_t kFlagSortLists = 0x40000;
constexpr uint32_t kMetaNamedProfile = uint32_t(-4);

QString twoDecimals(double value) { return QString::number(value, 'f', 2); }

int dpiOr72(int dpi) { return dpi > 0 ? dpi : 72; }

// strtol-like: leading blanks, a sign, digits; 0 when there is no number.
// Saturates rather than overflow.
int cNumber(const QString& text, int from, int* end = nullptr, bool* read = nullptr) {
    int i = from;
    const int n = text.size();
    while (i < n && (text[i] == QLatin1Char(' ') || (text[i] >= QChar(9) && text[i] <= QChar(13)))) ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) negative = text[i++] == QLatin1Char('-');
    const int digitsFrom = i;
    long long value = 0;
    while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        if (value < 100000000000LL) value = value * 10 + (text[i].unicode() - '0');
        ++i;
    }
    const bool any = i > digitsFrom;
    if (read) *read = any;
    if (end) *end = any ? i : from;
    if (!any) return 0;
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int(value);
}

}  // namespace

// Text read from a file must not shape an output path: no separators,
// control characters or leading dots.
void makeFileNameSafe(QString* text) {
    for (QChar& c : *text) {
        const ushort u = c.unicode();
        if (u == '/' || u == '\\' || u < 0x20 || u == 0x7F) c = QLatin1Char('_');
    }
    int dots = 0;
    while (dots < text->size() && text->at(dots) == QLatin1Char('.')) ++dots;
    if (dots) text->remove(0, dots);
}

namespace {

bool isDateId(int id) {
    switch (id) {
    case 7: case 8: case 9: case 17: case 73: case 89: case 90: case 249: case 250: return true;
    default: return false;
    }
}

// Ids whose option is a date format, or is consumed while building the text.
bool optionConsumed(int id) { return isDateId(id) || id == 50 || id == 51 || id == 172 || id == 173; }

// Facts of the input path itself, which the user chose.
bool fromInputPath(int id) { return (id >= 2 && id <= 6) || id == 46; }

void splitName(const QString& path, QString* folder, QString* name) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        folder->clear();
        *name = path;
    } else {
        *folder = path.left(slash + 1);
        *name = path.mid(slash + 1);
    }
}

QString nameWithoutExtension(const QString& name, bool folder) {
    if (folder || name == QLatin1String("..")) return name;
    const int dot = nameExtensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

QDateTime fileDate(PlaceholderContext& context, int id) {
    const TemplateData& d = context.data;
    if ((d.flags & 0x10) && d.itemInfo)
        return id == 7 ? d.itemInfo->lastRead() : id == 8 ? d.itemInfo->birthTime() : d.itemInfo->lastModified();
    if (d.flags & 0x2) return id == 7 ? d.accessedDate : id == 8 ? d.creationDate : d.modifiedDate;
    if (d.itemCache)
        return id == 7 ? d.itemCache->accessed(context.path)
                       : id == 8 ? d.itemCache->created(context.path) : d.itemCache->modified(context.path);
    return QDateTime();
}

qint64 fileSizeOf(PlaceholderContext& context) {
    const TemplateData& d = context.data;
    if ((d.flags & 0x10) && d.itemInfo) return d.itemInfo->size();
    if (d.flags & 0x1) return d.fileSize;
    if (d.itemCache) return d.itemCache->size(context.path);
    return 0;
}

uint32_t ratingLabelOf(PlaceholderContext& context) {
    const TemplateData& d = context.data;
    if (d.flags & 0x20) return d.ratingLabel;
    if (d.itemCache)
        return uint32_t(d.itemCache->rating(context.path) & 0xF) |
               (uint32_t(d.itemCache->colorLabel(context.path) & 0xFF) << 8);
    return 0;
}

PlaceholderDateSources dateSources(PlaceholderContext& context) {
    PlaceholderDateSources sources;
    sources.chain = context.chain();
    sources.xmpText = [&context](const char* xmpPath) {
        QString text;
        xmpPlaceholderText(&text, context, xmpPath);
        return text;
    };
    sources.fileDate = [&context](int id) { return fileDate(context, id); };
    return sources;
}

// Size and resolution: the bitmap's first, else the information's.
struct ImageFacts {
    bool known = false;
    int width = 0, height = 0, xDpi = 0, yDpi = 0;
};

ImageFacts imageFacts(PlaceholderContext& context) {
    ImageFacts f;
    if (const BitmapRecord* b = context.data.bitmap) {
        f.known = true;
        f.width = b->width;
        f.height = b->height;
        f.xDpi = b->xDpi;
        f.yDpi = b->yDpi;
    } else if (const ImageInfoRecord* i = context.info()) {
        f.known = true;
        f.width = i->width;
        f.height = i->height;
        f.xDpi = i->xDpi;
        f.yDpi = i->yDpi;
    }
    return f;
}

int infoBpp(const ImageInfoRecord* i) { return int(i->bits) * int(i->components); }

QString colorProfileText(const MetadataBlock* chain) {
    for (const MetadataBlock* node = chain; node; node = node->next) {
        if (node->kind == kMetaNamedProfile && node->data && node->size > 4) {
            const char* text = reinterpret_cast<const char*>(node->data) + 4;
            const size_t max = size_t(node->size - 4);
            return QString::fromLatin1(text, int(strnlen(text, max)));
        }
    }
    IccProfile profile = iccProfileFromChain(chain);
    if (!profile) return QString();
    QString text;
    const cmsUInt32Number needed =
        cmsGetProfileInfoASCII(static_cast<cmsHPROFILE>(profile), cmsInfoDescription, "en", "US", nullptr, 0);
    if (needed > 0) {
        QByteArray buffer(int(needed), '\0');
        cmsGetProfileInfoASCII(static_cast<cmsHPROFILE>(profile), cmsInfoDescription, "en", "US", buffer.data(),
                               needed);
        text = QString::fromLatin1(buffer.constData(), int(qstrnlen(buffer.constData(), uint(needed))));
    }
    iccCloseProfile(profile);
    return text;
}

QString commentText(PlaceholderContext& context) {
    const TemplateData& d = context.data;
    const int codePage = MetadataTextSettings::instance().commentCodePage;
    if (d.comment && *d.comment) return decodeCodePageText(d.comment, codePage);
    if (d.flags & 0x8) return d.imageComment;
    if (const ImageInfoRecord* i = context.info())
        if (i->comment && *i->comment) return decodeCodePageText(i->comment, codePage);
    return QString();
}

void outputText(QString* out, int id, const TemplateData& d) {
    if (id == 203) {
        *out = d.outputName;
        return;
    }
    if (id == 202) {
        QString path = d.outputName;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        splitPath(path, nullptr, out, nullptr);
        return;
    }
    if (!d.predictedInfo) return;
    const ImageInfoRecord& r = d.predictedInfo->info;
    const int xDpi = dpiOr72(r.xDpi), yDpi = dpiOr72(r.yDpi);
    switch (id) {
    case 194: *out = QString::number(r.width); break;
    case 195: *out = QString::number(r.height); break;
    case 196: *out = QString::number(d.predictedInfo->valid ? infoBpp(&r) : 0); break;
    case 197: *out = QString::number(xDpi); break;
    case 198: *out = QString::number(r.width / xDpi); break;
    case 199: *out = QString::number(r.height / yDpi); break;
    case 200: *out = twoDecimals((r.width / xDpi) * 2.54); break;
    case 201: *out = twoDecimals((r.height / yDpi) * 2.54); break;
    default: break;
    }
}

void imageText(QString* out, int id, PlaceholderContext& context) {
    const ImageInfoRecord* info = context.info();
    const BitmapRecord* bitmap = context.data.bitmap;
    switch (id) {
    case 24:
    case 33:
        if (info) *out = QString::fromLatin1(info->formatText, int(strnlen(info->formatText, sizeof info->formatText)));
        return;
    case 27:
        if (info) *out = QString::number(infoBpp(info));
        else if (bitmap) *out = QString::number(int(bitmap->bitsPerComponent) * bitmap->components);
        return;
    case 34:
        if (info) *out = QStringLiteral("%1x%2x%3").arg(info->width).arg(info->height).arg(infoBpp(info));
        else if (bitmap)
            *out = QStringLiteral("%1x%2x%3")
                       .arg(bitmap->width)
                       .arg(bitmap->height)
                       .arg(int(bitmap->bitsPerComponent) * bitmap->components);
        return;
    case 28: *out = commentText(context); return;
    case 47:
        if (info) *out = infoBpp(info) == 1 ? QStringLiteral("Black&White")
                                            : QString::fromLatin1(infoColorModelName(info->colorModel));
        return;
    case 48:
        if (info) {
            char buffer[256] = {0};
            infoCompressionName(buffer, int(sizeof buffer), info->compression, info->compressionText);
            *out = QString::fromLatin1(buffer, int(strnlen(buffer, sizeof buffer)));
        }
        return;
    case 49: *out = colorProfileText(context.chain()); return;
    default: break;
    }
    const ImageFacts f = imageFacts(context);
    if (!f.known) return;
    const double w = f.width, h = f.height;
    switch (id) {
    case 25: *out = QString::number(f.width); break;
    case 26: *out = QString::number(f.height); break;
    case 29: *out = aspectRatioText(f.width, f.height); break;
    case 30: if (f.height) *out = twoDecimals(w / h); break;
    case 31: if (f.width) *out = twoDecimals(h / w); break;
    case 32:
        if (f.width && f.height) *out = twoDecimals(qMax(w, h) / qMin(w, h));
        break;
    case 36:
    case 37: if (f.xDpi != -1) *out = QString::number(dpiOr72(f.xDpi)); break;
    case 38: if (f.yDpi != -1) *out = QString::number(dpiOr72(f.yDpi)); break;
    case 39: *out = QString::number(f.width / dpiOr72(f.xDpi)); break;
    case 40: *out = QString::number(f.height / dpiOr72(f.yDpi)); break;
    case 41: *out = twoDecimals(w / dpiOr72(f.xDpi) * 30.479 / 12); break;
    case 42: *out = twoDecimals(h / dpiOr72(f.yDpi) * 30.479 / 12); break;
    case 43: *out = twoDecimals(w / dpiOr72(f.xDpi) * 30.479 / 12 * 10); break;
    case 44: *out = twoDecimals(h / dpiOr72(f.yDpi) * 30.479 / 12 * 10); break;
    case 45: *out = twoDecimals(w * h / 1000000.0); break;
    default: break;
    }
}

void fileText(QString* out, int id, const QString& option, PlaceholderContext& context) {
    const TemplateData& d = context.data;
    const bool folderItem = d.flags & kFlagFolder;
    QString folder, name;
    splitName(context.path, &folder, &name);
    switch (id) {
    case 2: *out = nameWithoutExtension(name, folderItem); return;
    case 3: *out = name; return;
    case 4: {
        const QString base = nameWithoutExtension(name, folderItem);
        int end = base.size();
        while (end > 0 && !base[end - 1].isDigit()) --end;
        int start = end;
        while (start > 0 && base[start - 1].isDigit()) --start;
        *out = base.mid(start, end - start);
        return;
    }
    case 5: *out = folder; return;
    case 6: {
        const QString trimmed = folder.endsWith(QLatin1Char('/')) ? folder.left(folder.size() - 1) : folder;
        const int slash = trimmed.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) *out = trimmed.mid(slash + 1);
        return;
    }
    case 46: {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0) *out = name.mid(dot + 1).toUpper();
        return;
    }
    case 7:
    case 8:
    case 9: formatDateTimeOption(out, fileDate(context, id), option, d.slashInDates); return;
    case 17: formatDateTimeOption(out, QDateTime::currentDateTime(), option, d.slashInDates); return;
    case 10:
    case 11: {
        qint64 size = fileSizeOf(context);
        if (id == 11) size = (size + 1023) / 1024;
        *out = QLocale::system().toString(size);
        return;
    }
    case 12:
        if (!folderItem) *out = fileSizeText(fileSizeOf(context));
        return;
    case 13:
        if (d.flags & 0x4) {
            *out = d.annotation;
        } else if (d.itemCache) {
            *out = d.itemCache->annotation(context.path);
        } else {
            // Without a cache (an output name, a one-off expansion) the
            // folder's file is read as the Text action reads it.
            DescriptIonFile comments;
            *out = comments.comment(context.path);
        }
        return;
    case 14:
        if (d.fileIndex >= 0 && d.fileCount >= 1) *out = QStringLiteral("%1/%2").arg(d.fileIndex + 1).arg(d.fileCount);
        return;
    case 15:
        if (d.zoom >= 1) *out = QString::number(d.zoom);
        return;
    case 18:
        if (d.flags & kFlagChecked) *out = QStringLiteral("X");
        return;
    case 19: {
        const int rating = int(ratingLabelOf(context) & 0xF);
        if (rating == 0) return;
        // A rating beyond the list of names has no name.
        const QStringList names = MetadataTextSettings::instance().ratingNameList();
        if (rating < names.size()) *out = names[rating];
        return;
    }
    case 20: {
        const int label = int((ratingLabelOf(context) >> 8) & 0xFF);
        const auto& labels = MetadataTextSettings::instance().colorLabels;
        if (label != 0 && label < labels.size())
            *out = labels[label].name.isEmpty() ? labels[label].defaultName : labels[label].name;
        return;
    }
    case 21: *out = QString::number(ratingLabelOf(context) & 0xF); return;
    case 22: *out = QString::number((ratingLabelOf(context) >> 8) & 0xFF); return;
    default: return;
    }
}

QString sortedList(const QString& text) {
    QStringList parts = text.split(QStringLiteral(", "));
    std::stable_sort(parts.begin(), parts.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return parts.join(QStringLiteral(", "));
}

void buildText(int id, int tag, int directory, const char* xmpPath, QString* out, const QString& option,
               PlaceholderContext& context) {
    const TemplateData& d = context.data;
    if (id == 73 || id == 89 || id == 90) {
        exifDateText(out, id, option, d.slashInDates, dateSources(context));
    } else if (id == 249 || id == 250) {
        metaDateText(out, id, option, d.slashInDates, dateSources(context));
    } else if (id == 150) {
        locationCodeText(out, context.chain());
    } else if (id >= PlaceholderExifFirst && id <= PlaceholderExifLast) {
        exifTagPlaceholderText(out, id, tag, directory ? directory : 27, context);
    } else if (id >= PlaceholderIptcFirst && id <= PlaceholderIptcLast) {
        if (const MetadataBlock* chain = context.chain()) *out = iptcChainFieldText(chain, tag);
        if ((d.flags & kFlagSortLists) && (id == 158 || id == 160) && !out->isEmpty()) *out = sortedList(*out);
    } else if (id >= PlaceholderXmpFirst && id <= PlaceholderXmpLast) {
        xmpPlaceholderText(out, context, xmpPath);
        if (xmpPath && std::strstr(xmpPath, "Date") && !out->isEmpty()) {
            const QDateTime when = QDateTime::fromString(*out, Qt::ISODate);
            if (when.isValid()) *out = when.toString(QStringLiteral("yyyy:MM:dd hh:mm:ss"));
        }
    } else if (id >= PlaceholderOutputFirst && id <= 203) {
        outputText(out, id, d);
    } else if (id == 67) {
        lensIdText(out, context.chain());
    } else if (id == 50 || id == 51) {
        extraMetadataText(out, context.chain(), option, id == 50);
    } else if ((id >= 24 && id <= 45 && id != 35) || (id >= 47 && id <= 49)) {
        imageText(out, id, context);
    } else {
        fileText(out, id, option, context);
    }
}

void escapeHtml(QString* text) {
    text->replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text->replace(QLatin1Char('>'), QLatin1String("&gt;"));
    text->replace(QLatin1Char('"'), QLatin1String("&quot;"));
    text->replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

}  // namespace

void applyPlaceholderOption(QString* text, const QString& option) {
    if (text->isEmpty() || option.isEmpty()) return;
    const int length = text->size();
    const QChar first = option[0];
    if (first == QLatin1Char('~')) {
        const int second = option.indexOf(QLatin1Char('~'), 1);
        if (second < 0) return;
        const QString from = option.mid(1, second - 1);
        if (!from.isEmpty()) text->replace(from, option.mid(second + 1));
        return;
    }
    if (first == QLatin1Char('.')) {
        const int dot = text->indexOf(QLatin1Char('.'));
        if (dot > 0) text->truncate(dot);
        text->truncate(2);
        return;
    }
    if (first == QLatin1Char('-')) {
        const int n = cNumber(option, 1);
        if (n < 1) text->clear();
        else if (n < length) text->truncate(n);
        return;
    }
    if (option.endsWith(QLatin1Char('-'))) {
        int n = cNumber(option, 0);
        if (n < 1) n = 1;
        if (n > length) text->clear();
        else *text = text->mid(n - 1);
        return;
    }
    const int dash = option.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        int end = 0;
        bool readN = false, readM = false;
        const int n = cNumber(option, 0, &end, &readN);
        // "%d-%d": the dash must follow the first number directly.
        if (!readN || end >= option.size() || option[end] != QLatin1Char('-')) return;
        const int m = cNumber(option, end + 1, nullptr, &readM);
        if (!readM) return;
        if (n >= 1 && n <= length && m <= length) {
            if (m < n) text->clear();
            else *text = text->mid(n - 1, m - n + 1);
        }
        return;
    }
    const int n = cNumber(option, 0);
    if (n < 1) text->clear();
    else if (n <= length) *text = text->mid(n - 1, 1);
}

void formatPlaceholder(int id, int tag, int directory, const char* xmpPath, QString* out, const QString& option,
                       PlaceholderContext& context) {
    out->clear();
    buildText(id, tag, directory, xmpPath, out, option, context);
    if (context.data.flags & kFlagHtml) escapeHtml(out);
    if (!optionConsumed(id)) applyPlaceholderOption(out, option);
    if (context.fileNameMode && !fromInputPath(id) && !isDateId(id)) makeFileNameSafe(out);
}

void formatPlaceholder(int id, int tag, int directory, const char* xmpPath, QString* out, const QString& option,
                       const TemplateData& data) {
    PlaceholderContext context(data, data.path);
    formatPlaceholder(id, tag, directory, xmpPath, out, option, context);
}

qint64 placeholderFileSize(const TemplateData& data) {
    PlaceholderContext context(data, data.path);
    return fileSizeOf(context);
}

void exifTagPlaceholderText(QString* out, int id, int tag, int directoryMask, PlaceholderContext& context) {
    out->clear();
    const MetadataBlock* chain = context.chain();
    if (!chain) return;
    char* data = nullptr;
    int32_t size = 0;
    if (exifFindTagData(chain, directoryMask, tag, &data, &size)) {
        // These come as raw bytes (UTF-16 ones hold zero bytes): by number as by name.
        if (tag == 37510 || tag == 270 || (tag >= 40091 && tag <= 40095)) {
            *out = exifValueTextSized(tag, data, size);
        } else {
            const int length = int(strnlen(data, size_t(qMax(size, 0))));
            *out = exifValueText(tag, data, length);
            const bool gpsCoordinate =
                (directoryMask & kExifIfdGps) && context.data.gpsAsText == 0 && (tag == 2 || tag == 4 || tag == 6);
            if ((id == 146 || id == 147 || gpsCoordinate) && std::memchr(data, 0xB0, size_t(length))) {
                const QByteArray text(data, length);
                float degrees = 0, minutes = 0, seconds = 0;
                if (std::sscanf(text.constData(), "%f\xB0 %f' %f\"", &degrees, &minutes, &seconds) == 3) {
                    double value = double(degrees) + double(minutes) / 60.0 + double(seconds) / 3600.0;
                    // The reference letters give the hemisphere: south and west are negative.
                    double latitude = 0, longitude = 0;
                    if ((tag == 2 || tag == 4) && exifFindGpsPosition(chain, &latitude, &longitude, nullptr) &&
                        (tag == 2 ? latitude : longitude) < 0)
                        value = -value;
                    *out = QString::asprintf("%.5f", value);
                }
            }
        }
        std::free(data);
        return;
    }
    if (!(directoryMask & kExifIfdMakerNote)) return;
    const ExifDirectories* tree = context.exifTree();
    if (!tree) return;
    for (int g = 0; g < tree->count; ++g) {
        const ExifDirectory& dir = tree->groups[g];
        if (dir.kind != kExifIfdMakerNote) continue;
        for (int e = 0; e < dir.count; ++e) {
            const ExifTagEntry& entry = dir.entries[e];
            if (entry.tag != tag) continue;
            if (entry.text) *out = exifValueText(tag, entry.text, int(std::strlen(entry.text)));
            else out->clear();
            break;
        }
    }
}

void exifTagPlaceholderText(QString* out, int id, int tag, int directoryMask, const TemplateData& data) {
    PlaceholderContext context(data, data.path);
    exifTagPlaceholderText(out, id, tag, directoryMask, context);
}

void xmpPlaceholderText(QString* out, PlaceholderContext& context, const char* xmpPath) {
    out->clear();
    if (!xmpPath || !*xmpPath) return;
    if (context.data.itemCache) {
        *out = context.data.itemCache->xmpText(context.path, QString::fromLatin1(xmpPath));
        return;
    }
    if (const XmpDocument* document = context.xmp()) *out = document->propertyText(xmpPath);
}

void xmpPlaceholderText(QString* out, const TemplateData& data, const char* xmpPath) {
    PlaceholderContext context(data, data.path);
    xmpPlaceholderText(out, context, xmpPath);
}
