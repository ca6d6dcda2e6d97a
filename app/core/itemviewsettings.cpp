#include "app/core/itemviewsettings.h"

#include <QSettings>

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

const QVector<int>& ItemViewSettings::legacyColumnIds() {
    static const QVector<int> ids{2,   -2,  -3,  12,  9,   8,   89,  52,  53,  54,  19,  20,  18,
                                  28,  5,   29,  25,  26,  55,  56,  68,  69,  99,  100, 97,  101,
                                  139, 141, 154, 155, 156, 158, 160, 162, 163, 164, 165, 161, 180,
                                  174, 175, 176, 177, 171, 73,  23,  91,  13,  96,  149};
    return ids;
}

namespace {

// A column is stored as "id|title|text|tag|xmpPath"; missing parts are empty.
ItemColumn columnFromText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('|'));
    ItemColumn column;
    bool ok = false;
    column.id = parts.value(0).toInt(&ok);
    if (!ok) column.id = -1;
    column.title = parts.value(1);
    column.text = parts.value(2);
    column.tag = parts.value(3).toInt();
    column.xmpPath = parts.value(4);
    return column;
}

QString columnToText(const ItemColumn& c) {
    return QStringLiteral("%1|%2|%3|%4|%5").arg(c.id).arg(c.title, c.text).arg(c.tag).arg(c.xmpPath);
}

}  // namespace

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
    if (sortColumn == -5) sortNameMethod = 1;
    mixFileFolder = store.value(QStringLiteral("mixFileFolder"), d.mixFileFolder).toBool();
    folderAlphabeticalSorting =
        store.value(QStringLiteral("folderAlphabeticalSorting"), d.folderAlphabeticalSorting).toBool();
    useFileDateWhenNoExif = store.value(QStringLiteral("useFileDateWhenNoExif"), d.useFileDateWhenNoExif).toBool();
    const QStringList stored = store.value(QStringLiteral("columns")).toStringList();
    if (!stored.isEmpty()) {
        columns.clear();
        for (const QString& text : stored) columns.append(columnFromText(text));
    } else {
        columns = defaultColumns();
    }
    store.endGroup();
}

void ItemViewSettings::save(QSettings& store) const {
    store.beginGroup(QStringLiteral("Browser"));
    store.setValue(QStringLiteral("sortColumn"), sortColumn);
    store.setValue(QStringLiteral("sortID"), sortID);
    store.setValue(QStringLiteral("sortOrder"), sortOrder);
    QStringList stored;
    for (const ItemColumn& c : columns) stored << columnToText(c);
    store.setValue(QStringLiteral("columns"), stored);
    store.endGroup();
}
