#include "app/ui/filelist/viewcolumns.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>

#include "app/metadata/placeholders.h"

ItemColumn columnOf(int id) {
    ItemColumn column;
    column.id = id;
    if (id >= 204 && id <= 247)
        column.xmpPath = QString::fromLatin1(placeholderXmpPath(id));
    else if (id >= 0)
        column.tag = placeholderTag(id);
    return column;
}

QVector<ItemColumn> parseColumnList(const QStringList& entries) {
    QVector<ItemColumn> columns;
    for (const QString& entry : entries) {
        const int equals = entry.indexOf(QLatin1Char('='));
        const QString label = equals > 0 ? entry.left(equals) : QString();
        const QString name = equals > 0 ? entry.mid(equals + 1) : entry;
        ItemColumn column;
        if (name.startsWith(QLatin1String("exiftool:"))) {
            // An ExifTool column: its tag name stands where a column without id keeps its text.
            column.text = name.mid(9);
        } else {
            column = columnOf(placeholderIdByName(name.toLatin1().constData()));
        }
        column.title = label;
        columns.append(column);
    }
    return columns;
}

void columnsFromHeaderState(const QByteArray& state, ItemViewSettings* settings) {
    // The header view that decodes the state is a widget: the headless batch,
    // which shows no list, keeps the columns it has.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    const QVector<int>& ids = ItemViewSettings::legacyColumnIds();
    QStandardItemModel model(0, ids.size());
    QHeaderView header(Qt::Horizontal);
    header.setModel(&model);
    if (!state.isEmpty()) header.restoreState(state);
    QVector<ItemColumn> columns;
    int sortPosition = -1;
    for (int visual = 0; visual < header.count(); ++visual) {
        const int logical = header.logicalIndex(visual);
        if (logical < 0 || header.isSectionHidden(logical)) continue;
        if (logical == header.sortIndicatorSection()) sortPosition = columns.size();
        ItemColumn column = columnOf(ids.value(logical, -1));
        column.width = header.sectionSize(logical);
        columns.append(column);
    }
    if (columns != settings->columns) settings->columns = columns;
    if (sortPosition < 0) return;
    settings->sortColumn = sortPosition == 1 ? 0 : sortPosition;
    settings->sortID = columns[sortPosition].id;
    settings->sortOrder = state.isEmpty() ? 0 : (header.sortIndicatorOrder() == Qt::DescendingOrder ? 1 : 0);
}

void readViewColumns(ItemViewSettings* settings, bool hasColumns, const QStringList& columns,
                     const QByteArray& header) {
    if (hasColumns)
        settings->columns = parseColumnList(columns);
    else
        columnsFromHeaderState(header, settings);
}
