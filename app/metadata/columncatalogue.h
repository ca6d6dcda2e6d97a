#pragma once
// The columns the details view of the input list can show, and the text of
// one column for one item, taken from the placeholder engine so that a cell
// always reads as the same placeholder would in a template.
#include <QString>
#include <QStringList>

struct TemplateData;

// One column kind; the catalogue is indexed from 0.
struct ColumnCatalogueEntry {
    const char* label;    // Latin-1 column name
    int code;             // Exif tag or IPTC dataset; a view column code otherwise
    const char* xmpPath;  // "prefix.property", null when none
    int id;               // the PlaceholderId whose text the column shows
};

inline constexpr int kColumnCount = 79;
// Custom columns show one of the view's five templates.
inline constexpr int kColumnCustomFirst = 54;
inline constexpr int kColumnCustomLast = 58;

// Null for an index outside the catalogue.
const ColumnCatalogueEntry* columnEntry(int index);
// 0 for an index outside the catalogue.
int columnPlaceholderId(int index);
bool columnIsFileName(int index);
// Mode 0: the name without its extension ("..": unchanged); 1: the name; else empty.
QString columnFileName(int mode, const QString& name);
// customTemplates: the view's five custom-column templates. An index outside
// the catalogue gives empty text.
void columnText(int index, QString* out, const TemplateData& data, const QStringList& customTemplates);
// True when the view must load the item's image information before asking
// for the cell (custom columns only).
bool columnNeedsItemInfo(int index, const QStringList& customTemplates);
