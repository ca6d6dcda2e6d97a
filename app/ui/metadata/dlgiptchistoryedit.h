#pragma once
// Editing a field's value history as plain text, one entry a line.
#include <QDialog>
#include <QStringList>

namespace Ui {
class DlgIptcHistoryEditClass;
}

class DlgIptcHistoryEdit : public QDialog {
    Q_OBJECT
public:
    explicit DlgIptcHistoryEdit(QWidget* parent = nullptr);
    ~DlgIptcHistoryEdit() override;

    // True, with `history` replaced by the edited non-empty lines, when accepted.
    static bool editHistory(QWidget* parent, QStringList& history);

private:
    Ui::DlgIptcHistoryEditClass* ui;
};
