/*
 * Reads and changes a list's selection through Qt's selection model, with column 0 standing for
 * the whole row: selectedRowIndexes collects those indexes, and selectAll compares their number
 * with the row count to recognise a fully selected list.
 */
#include "app/ui/filelist/itemselection.h"

#include <QMap>

int selectionCurrentRow(QItemSelectionModel* selection) {
    if (!selection) return -1;
    const QModelIndex current = selection->currentIndex();
    return current.isValid() ? current.row() : -1;
}

QModelIndexList selectedRowIndexes(QItemSelectionModel* selection) {
    if (!selection) return {};
    QMap<int, QModelIndex> rows;
    // The selection model promises no order for its indexes; the map keyed by row sorts them, and
    // indexes of other columns are skipped.
    for (const QModelIndex& index : selection->selectedIndexes())
        if (index.column() == 0) rows.insert(index.row(), index);
    return rows.values();
}

void selectRow(QItemSelectionModel* selection, int row) {
    if (!selection) return;
    const QModelIndex index = row >= 0 && selection->model() ? selection->model()->index(row, 0) : QModelIndex();
    if (!index.isValid()) {
        // Qt's clear drops the current index too, while clearSelection, used in selectAll, leaves
        // it.
        selection->clear();
        return;
    }
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows |
                                          QItemSelectionModel::Current);
}

ItemSelectionModel::ItemSelectionModel(QAbstractItemModel* model, QObject* parent)
    : QItemSelectionModel(model, parent) {}

void ItemSelectionModel::selectAll(bool extended_mode) {
    QAbstractItemModel* m = model();
    if (!m) return;
    const int count = m->rowCount();
    if (count == 0) return;
    if (extended_mode && selectedRowIndexes(this).size() == count) {
        clearSelection();
        return;
    }
    select(QItemSelection(m->index(0, 0), m->index(count - 1, 0)),
           QItemSelectionModel::Select | QItemSelectionModel::Current);
}
