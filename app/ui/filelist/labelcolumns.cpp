/*
 * Supplies the text a column index puts on a thumbnail label line, from the built-in source or
 * from one set in its place. The table kRows turns the index into a placeholder id and a code.
 * Custom ids then expand a template from the caller's list, and the other ids go through
 * formatPlaceholder. In the built-in source an index absent from the table yields id 0 and an
 * empty text.
 */
#include "app/ui/filelist/labelcolumns.h"

#include "app/core/iteminfo.h"
#include "app/core/templatedata.h"
#include "app/metadata/placeholders.h"
#include "app/metadata/templateexpand.h"

LabelColumnSource::~LabelColumnSource() = default;

namespace {

struct Row {
    int index;
    int code;
    int id;
};

// The catalogue rows the default label lines and the file-fact columns use.
const Row kRows[] = {
    {0, 10, 2},     {1, 11, 3},     {2, 0, 8},      {3, 2, 9},      {4, 4, 12},     {5, 5, 33},
    {6, 6, 46},     {7, 50, 34},    {8, 51, 28},    {39, 306, 73},  {40, 36867, 89}, {41, 36868, 90},
    {54, 80, 59},   {55, 81, 60},   {56, 82, 61},   {57, 83, 62},   {58, 84, 63},   {59, 90, 64},
};

const Row* rowOf(int index) {
    for (const Row& row : kRows)
        if (row.index == index) return &row;
    return nullptr;
}

// Ids 59 to 63 select templates 0 to 4, hence the subtraction of 59 below: column 56 has id 61 and
// takes template 2. A list too short for that gives an empty template.
bool isCustom(int id) { return id >= 59 && id <= 63; }

class BuiltInColumns : public LabelColumnSource {
public:
    int placeholderId(int index) const override {
        const Row* row = rowOf(index);
        return row ? row->id : 0;
    }
    bool isFileName(int index) const override { return index == 0 || index == 1; }
    bool needsItemInfo(int index, const QVector<QString>& custom) const override {
        const Row* row = rowOf(index);
        if (!row || !isCustom(row->id)) return false;
        static const char* const cheap[] = {"{Categories}",     "{File Type}",     "{Annotation}",
                                            "{Accessed Date}",  "{Modified Date}", "{Creation Date}",
                                            "{Filename}",       "{Filename With Ext}", "{Directory}",
                                            "{Folder name}"};
        const QString templ = custom.value(row->id - 59);
        for (const char* c : cheap)
            if (templ.contains(QLatin1String(c))) return false;
        return true;
    }
    QString fileNameText(int index, const QString& name) const override {
        if (index == 1) return name;
        if (index != 0) return QString();
        if (name == QLatin1String("..")) return name;
        // Only the last extension goes: a.tar.gz becomes a.tar. Without the test above, ".." would
        // lose its last dot and read ".".
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        return dot < 0 ? name : name.left(dot);
    }
    QString text(int index, const TemplateData& data, const QVector<QString>& custom) const override {
        const Row* row = rowOf(index);
        QString out;
        if (!row) return out;
        if (row->id == 12 && data.itemInfo && data.itemInfo->size() == 0) return out;
        if (isCustom(row->id)) {
            const QString templ = custom.value(row->id - 59);
            // A folder gets a custom line only if the template holds at least one of these four
            // placeholders; otherwise the line is empty.
            if (data.flags & TemplateFolderEntry) {
                static const char* const folderOk[] = {"{Annotation}", "{Filename}", "{Filename With Ext}",
                                                       "{Accessed Date}"};
                bool any = false;
                for (const char* c : folderOk) any = any || templ.contains(QLatin1String(c));
                if (!any) return out;
            }
            expandTemplateText(templ, &out, data);
            return out;
        }
        if (row->id == 8 || row->id == 9 || row->id == 73 || row->id == 89 || row->id == 90) {
            formatPlaceholder(row->id, 0, 0, nullptr, &out, QStringLiteral("-"), data);
            return out;
        }
        formatPlaceholder(row->id, row->code, 0, nullptr, &out, QString(), data);
        return out;
    }
};

const BuiltInColumns g_builtIn;
const LabelColumnSource* g_source = nullptr;

}  // namespace

// Callers get a reference to the source in force at that moment, so a replaced source must stay
// alive until nobody holds it.
const LabelColumnSource& labelColumnSource() { return g_source ? *g_source : g_builtIn; }

void setLabelColumnSource(const LabelColumnSource* source) { g_source = source; }
