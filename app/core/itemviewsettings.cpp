/*
 * Loads the browser's view settings from the "Browser" group of a settings store and writes the
 * sort choice back. load fills each field from its key and falls back to the value of a freshly
 * constructed object. The column list takes another road: load hands the raw stored values to a
 * function registered through setColumnsReader, or uses the default columns while none is
 * registered, so the registration has to come before the first load that should honour stored
 * columns.
 */
#include "app/core/itemviewsettings.h"

#include <QSettings>

QVector<ItemColumn> ItemViewSettings::defaultColumns() {
    // Name, size, type, modified date, width, height, folder.
    static const int ids[] = {2, 12, 54, 9, 25, 26, 5};
    QVector<ItemColumn> list;
    for (int id : ids) {
        ItemColumn column;
        // The order of the ids is the order of the columns; the other members of a column keep
        // their initial values.
        column.id = id;
        list.append(column);
    }
    return list;
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Negative ids are valid entries.
const QVector<int>& ItemViewSettings::legacyColumnIds() {
    static const QVector<int> ids{2,   -2,  -3,  12,  9,   8,   89,  52,  53,  54,  19,  20,  18,
                                  28,  5,   29,  25,  26,  55,  56,  68,  69,  99,  100, 97,  101,
                                  139, 141, 154, 155, 156, 158, 160, 162, 163, 164, 165, 161, 180,
                                  174, 175, 176, 177, 171, 73,  23,  91,  13,  96,  149};
    return ids;
}

namespace {
ColumnsReader g_columnsReader = nullptr;
}

// One reader serves the whole process: a second call replaces the first, and null brings the
// default columns back at the next load.
void ItemViewSettings::setColumnsReader(ColumnsReader reader) { g_columnsReader = reader; }

void ItemViewSettings::load(QSettings& store) {
    const ItemViewSettings d;
    store.beginGroup(QStringLiteral("Browser"));
    viewAs = store.value(QStringLiteral("viewAs"), d.viewAs).toInt();
    filter = store.value(QStringLiteral("filter"), d.filter).toInt();
    customFilter = store.value(QStringLiteral("customFilter"), d.customFilter).toInt();
    recognizeByExt = store.value(QStringLiteral("recognizeByExt"), d.recognizeByExt).toBool();
    onTheFly = store.value(QStringLiteral("onTheFly"), d.onTheFly).toBool();
    allowCustomOrder = store.value(QStringLiteral("allowCustomOrder"), d.allowCustomOrder).toBool();
    sizeInBytes = store.value(QStringLiteral("sizeInBytes"), d.sizeInBytes).toBool();
    useTooltips = store.value(QStringLiteral("useTooltips"), d.useTooltips).toBool();
    tooltips = store.value(QStringLiteral("tooltips"), d.tooltips).toString();
    showHiddenFiles = store.value(QStringLiteral("showHiddenFiles"), d.showHiddenFiles).toBool();
    custom1Ext = store.value(QStringLiteral("custom1Ext"), d.custom1Ext).toStringList();
    custom2Ext = store.value(QStringLiteral("custom2Ext"), d.custom2Ext).toStringList();
    thumbnailFilter = store.value(QStringLiteral("thumbnailFilter"), d.thumbnailFilter).toInt();
    sortColumn = store.value(QStringLiteral("sortColumn"), d.sortColumn).toInt();
    sortID = store.value(QStringLiteral("sortID"), d.sortID).toInt();
    sortOrder = store.value(QStringLiteral("sortOrder"), d.sortOrder).toInt();
    sortNameMethod = store.value(QStringLiteral("sortNameMethod"), d.sortNameMethod).toInt();
    // Has to follow both reads above: a sort column of -5 forces method 1, whatever was stored for
    // the method.
    if (sortColumn == -5) sortNameMethod = 1;
    mixFileFolder = store.value(QStringLiteral("mixFileFolder"), d.mixFileFolder).toBool();
    folderAlphabeticalSorting =
        store.value(QStringLiteral("folderAlphabeticalSorting"), d.folderAlphabeticalSorting).toBool();
    useFileDateWhenNoExif = store.value(QStringLiteral("useFileDateWhenNoExif"), d.useFileDateWhenNoExif).toBool();
    // Asked separately because a missing key and a stored empty list both read as an empty list;
    // the reader is told which it was.
    const bool hasColumns = store.contains(QStringLiteral("columns"));
    const QStringList stored = store.value(QStringLiteral("columns")).toStringList();
    // The header is read only when there is no "columns" key, so the two never compete.
    const QByteArray header = hasColumns ? QByteArray() : store.value(QStringLiteral("header")).toByteArray();
    if (g_columnsReader)
        g_columnsReader(this, hasColumns, stored, header);
    else
        columns = defaultColumns();
    store.endGroup();
}

void ItemViewSettings::save(QSettings& store) const {
    store.beginGroup(QStringLiteral("Browser"));
    store.setValue(QStringLiteral("sortColumn"), sortColumn);
    store.setValue(QStringLiteral("sortID"), sortID);
    store.setValue(QStringLiteral("sortOrder"), sortOrder);
    store.endGroup();
}
