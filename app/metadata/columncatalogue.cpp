#include "app/metadata/columncatalogue.h"

#include "app/core/files/templatedata.h"
#include "app/metadata/placeholders.h"
#include "app/metadata/templateexpand.h"

namespace {

const ColumnCatalogueEntry kColumns[kColumnCount] = {
    {"Filename", 10, nullptr, 2},
    {"Filename (with extension)", 11, nullptr, 3},
    {"File created date", 0, nullptr, 8},
    {"File modified date", 2, nullptr, 9},
    {"File size", 4, nullptr, 12},
    {"Format name", 5, nullptr, 33},
    {"File type", 6, nullptr, 46},
    {"Image properties", 50, nullptr, 34},
    {"Comment", 51, nullptr, 28},
    {"Caption", 120, nullptr, 154},
    {"Caption Writer", 122, nullptr, 155},
    {"Headline", 105, nullptr, 156},
    {"Special Instruction", 40, nullptr, 157},
    {"Keywords", 25, nullptr, 158},
    {"Categories", 15, nullptr, 159},
    {"Supplemental Categories", 20, nullptr, 160},
    {"Copyright", 116, nullptr, 161},
    {"Byline", 80, nullptr, 162},
    {"Byline Title", 85, nullptr, 163},
    {"Credit", 110, nullptr, 164},
    {"Source", 115, nullptr, 165},
    {"Edit_Status", 7, nullptr, 166},
    {"Priority", 10, nullptr, 167},
    {"Object Cycle", 75, nullptr, 168},
    {"Fixture ID", 22, nullptr, 169},
    {"Program", 65, nullptr, 170},
    {"Document title", 5, nullptr, 171},
    {"Date_Created", 55, nullptr, 172},
    {"Release_Date", 30, nullptr, 173},
    {"City", 90, nullptr, 174},
    {"Sublocation", 92, nullptr, 175},
    {"State Province", 95, nullptr, 176},
    {"Country", 101, nullptr, 177},
    {"Country Code", 100, nullptr, 178},
    {"Original Transmission", 103, nullptr, 179},
    {"Contact", 118, nullptr, 180},
    {"Location", 27, nullptr, 181},
    {"Make", 271, nullptr, 68},
    {"Model", 272, nullptr, 69},
    {"Date Modified", 306, nullptr, 73},
    {"Date Taken", 36867, nullptr, 89},
    {"Date Digitized", 36868, nullptr, 90},
    {"Software", 305, nullptr, 82},
    {"F Number", 33437, nullptr, 96},
    {"ISO Value", 34855, nullptr, 99},
    {"Focal Length", 37386, nullptr, 97},
    {"Shutter speed", 37377, nullptr, 100},
    {"Aperture", 37378, nullptr, 101},
    {"Copyright", 33432, nullptr, 71},
    {"User Comment", 37510, nullptr, 88},
    {"Image Description", 270, nullptr, 130},
    {"Exposure Time", 33434, nullptr, 91},
    {"Exposure Bias", 37380, nullptr, 94},
    {"Flash", 37385, nullptr, 108},
    {"Custom 1", 80, nullptr, 59},
    {"Custom 2", 81, nullptr, 60},
    {"Custom 3", 82, nullptr, 61},
    {"Custom 4", 83, nullptr, 62},
    {"Custom 5", 84, nullptr, 63},
    {"Rating + Color Label", 90, nullptr, 64},
    {"Colour space", 40961, nullptr, 103},
    {"Creator", 0, "dc.creator", 204},
    {"Description", 0, "dc.description", 205},
    {"Rights", 0, "dc.rights", 206},
    {"Subject", 0, "dc.subject", 207},
    {"Title", 0, "dc.title", 208},
    {"AuthorsPosition", 0, "photoshop.AuthorsPosition", 209},
    {"CaptionWriter", 0, "photoshop.CaptionWriter", 210},
    {"City", 0, "photoshop.City", 211},
    {"Country", 0, "photoshop.Country", 212},
    {"Credit", 0, "photoshop.Credit", 213},
    {"Headline", 0, "photoshop.Headline", 214},
    {"Instructions", 0, "photoshop.Instructions", 215},
    {"Source", 0, "photoshop.Source", 216},
    {"State", 0, "photoshop.State", 217},
    {"ModifyDate", 0, "xmp.ModifyDate", 218},
    {"CreateDate", 0, "xmp.CreateDate", 219},
    {"HierarchicalSubject", 0, "lr.hierarchicalSubject", 220},
    {"Lens Model", 42036, nullptr, 149},
};

constexpr int kIdSize = 12;
constexpr int kIdCustomFirst = 59;
constexpr int kIdCustomLast = 63;

bool isCustomId(int id) { return id >= kIdCustomFirst && id <= kIdCustomLast; }

bool containsAny(const QString& text, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (text.contains(QLatin1String(name))) return true;
    return false;
}

}  // namespace

const ColumnCatalogueEntry* columnEntry(int index) {
    return index >= 0 && index < kColumnCount ? &kColumns[index] : nullptr;
}

int columnPlaceholderId(int index) {
    const ColumnCatalogueEntry* entry = columnEntry(index);
    return entry ? entry->id : 0;
}

bool columnIsFileName(int index) { return index == 0 || index == 1; }

QString columnFileName(int mode, const QString& name) {
    if (mode == 1) return name;
    if (mode != 0) return QString();
    if (name == QLatin1String("..")) return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

void columnText(int index, QString* out, const TemplateData& data, const QStringList& customTemplates) {
    out->clear();
    const ColumnCatalogueEntry* entry = columnEntry(index);
    if (!entry) return;
    const int id = entry->id;
    if (id == kIdSize) {
        // An empty file shows nothing rather than "0" with a unit.
        if (placeholderFileSize(data) == 0) return;
        formatPlaceholder(id, entry->code, 0, entry->xmpPath, out, QString(), data);
        return;
    }
    if (isCustomId(id)) {
        const QString text = customTemplates.value(id - kIdCustomFirst);
        // A folder has no image facts: only templates naming its own facts apply.
        if ((data.flags & TemplateFolderEntry) &&
            !containsAny(text, {"{Annotation}", "{Filename}", "{Filename With Ext}", "{Accessed Date}"}))
            return;
        expandTemplateText(text, out, data);
        return;
    }
    switch (id) {
    case 8: case 9: case 73: case 89: case 90:
        formatPlaceholder(id, 0, 0, nullptr, out, QStringLiteral("-"), data);
        return;
    default:
        formatPlaceholder(id, entry->code, 0, entry->xmpPath, out, QString(), data);
        return;
    }
}

bool columnNeedsItemInfo(int index, const QStringList& customTemplates) {
    const ColumnCatalogueEntry* entry = columnEntry(index);
    if (!entry || !isCustomId(entry->id)) return false;
    const QString text = customTemplates.value(entry->id - kIdCustomFirst);
    return !containsAny(text, {"{Categories}", "{File Type}", "{Annotation}", "{Accessed Date}", "{Modified Date}",
                               "{Creation Date}", "{Filename}", "{Filename With Ext}", "{Directory}",
                               "{Folder name}"});
}
