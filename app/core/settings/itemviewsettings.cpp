/*
 * Loads and saves the list's view settings in the store's "Browser" group, driven by a table that
 * ties each key to a member and its default. Loading fills the plain fields from the table first,
 * then hands the column data to the reader passed in, or falls back to the default columns without
 * one. Saving goes through the same table, so the columns, which have no row there, are never
 * written here.
 */
#include "app/core/settings/itemviewsettings.h"

#include <QSettings>

#include "app/core/settings/settingstable.h"

// Only the ids are set, so titles stay empty and widths 0 (not given). The member initializer of
// columns calls this too, so a fresh record already has these seven.
QVector<ItemColumn> ItemViewSettings::defaultColumns() {
    // Name, size, type, modified date, width, height, folder.
    static const int ids[] = {2, 12, 54, 9, 25, 26, 5};
    QVector<ItemColumn> list;
    for (int id : ids) {
        ItemColumn column;
        column.id = id;
        list.append(column);
    }
    return list;
}

// The position in this list is the section number in a saved header state: section 3 is id 12,
// section 9 is id 54. Reordering or removing an entry would attach old widths and positions to the
// wrong columns.
const QVector<int>& ItemViewSettings::legacyColumnIds() {
    static const QVector<int> ids{2,   -2,  -3,  12,  9,   8,   89,  52,  53,  54,  19,  20,  18,
                                  28,  5,   29,  25,  26,  55,  56,  68,  69,  99,  100, 97,  101,
                                  139, 141, 154, 155, 156, 158, 160, 162, 163, 164, 165, 161, 180,
                                  174, 175, 176, 177, 171, 73,  23,  91,  13,  96,  149};
    return ids;
}

// The keys of group "Browser" that this record keeps; a save writes back
// only the sort keys.
const std::vector<SettingsRow<ItemViewSettings>>& itemViewSettingsRows() {
    using I = ItemViewSettings;
    // A fresh record supplies the defaults, so they are stated only once, at the members.
    static const I d;
    constexpr SettingsForm plain = SettingsForm::Plain;
    constexpr SettingsSave readOnly = SettingsSave::No;
    static const std::vector<SettingsRow<I>> rows = {
        {"viewAs", &I::viewAs, d.viewAs, plain, readOnly},
        {"filter", &I::filter, d.filter, plain, readOnly},
        {"customFilter", &I::customFilter, d.customFilter, plain, readOnly},
        {"recognizeByExt", &I::recognizeByExt, d.recognizeByExt, plain, readOnly},
        {"onTheFly", &I::onTheFly, d.onTheFly, plain, readOnly},
        {"allowCustomOrder", &I::allowCustomOrder, d.allowCustomOrder, plain, readOnly},
        {"sizeInBytes", &I::sizeInBytes, d.sizeInBytes, plain, readOnly},
        {"useTooltips", &I::useTooltips, d.useTooltips, plain, readOnly},
        {"tooltips", &I::tooltips, d.tooltips, plain, readOnly},
        {"showHiddenFiles", &I::showHiddenFiles, d.showHiddenFiles, plain, readOnly},
        {"custom1Ext", &I::custom1Ext, d.custom1Ext, plain, readOnly},
        {"custom2Ext", &I::custom2Ext, d.custom2Ext, plain, readOnly},
        {"thumbnailFilter", &I::thumbnailFilter, d.thumbnailFilter, plain, readOnly},
        {"sortColumn", &I::sortColumn, d.sortColumn},
        {"sortID", &I::sortID, d.sortID},
        {"sortOrder", &I::sortOrder, d.sortOrder},
        {"sortNameMethod", &I::sortNameMethod, d.sortNameMethod, plain, readOnly},
        {"mixFileFolder", &I::mixFileFolder, d.mixFileFolder, plain, readOnly},
        {"folderAlphabeticalSorting", &I::folderAlphabeticalSorting, d.folderAlphabeticalSorting, plain,
         readOnly},
        {"useFileDateWhenNoExif", &I::useFileDateWhenNoExif, d.useFileDateWhenNoExif, plain, readOnly},
    };
    return rows;
}

void ItemViewSettings::load(QSettings& store, ColumnsReader columnsReader) {
    store.beginGroup(QStringLiteral("Browser"));
    readSettingsRows(store, itemViewSettingsRows(), *this);
    // Must follow the row read, as it overrides whatever sortNameMethod was stored. The 1 is not
    // saved, but sortColumn is, so the next load derives it again.
    if (sortColumn == -5) sortNameMethod = 1;
    const QString columnsKey = QStringLiteral("columns");
    const bool hasColumns = store.contains(columnsKey);
    const QStringList stored = store.value(columnsKey).toStringList();
    // The old header counts only when "columns" is missing; a key that is present but empty still
    // sets hasColumns, which lets the reader tell the two cases apart.
    const QByteArray header = hasColumns ? QByteArray() : store.value(QStringLiteral("header")).toByteArray();
    if (columnsReader)
        columnsReader(this, hasColumns, stored, header);
    else
        columns = defaultColumns();
    store.endGroup();
}

void ItemViewSettings::save(QSettings& store) const {
    store.beginGroup(QStringLiteral("Browser"));
    writeSettingsRows(store, itemViewSettingsRows(), *this);
    store.endGroup();
}
