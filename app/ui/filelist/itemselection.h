#pragma once
// The selection of the input list: current row, selected rows in row order,
// selecting one row, and the selection model the views share.
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QModelIndexList>

struct DropItemList;

int selectionCurrentRow(QItemSelectionModel* selection);
// Column-0 indexes of the selected rows, one per row, ascending.
QModelIndexList selectedRowIndexes(QItemSelectionModel* selection);
// A row outside the list clears the selection and the current index.
void selectRow(QItemSelectionModel* selection, int row);

class ItemSelection {
    Q_DECLARE_TR_FUNCTIONS(ItemSelection)
public:
    explicit ItemSelection(QItemSelectionModel* selection = nullptr) : m_selection(selection) {}
    QAbstractItemModel* model() const { return m_selection ? m_selection->model() : nullptr; }
    // The selected rows as drag entries, folders included (made with the
    // entries themselves, in dropitems.cpp).
    DropItemList items() const;

private:
    QItemSelectionModel* m_selection;
};

class ItemSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    explicit ItemSelectionModel(QAbstractItemModel* model = nullptr, QObject* parent = nullptr);

public slots:
    // With extended mode a fully selected list is cleared instead.
    void selectAll(bool extended_mode);
};
