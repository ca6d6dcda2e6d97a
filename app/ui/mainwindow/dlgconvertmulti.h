#pragma once
// The "Multiple output" dialog: the list of extra reduced copies a batch
// writes beside every result, kept in the settings as compact JSON.
#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

#include "app/engine/convertparams.h"

class QVBoxLayout;
class QSettings;
class Ui_DlgConvertMulti;

// Entries of a stored list; text that is no JSON array gives none.
QList<MultiResOutput> parseMultiResOutputs(const QByteArray& bytes);
QByteArray serialiseMultiResOutputs(const QList<MultiResOutput>& outputs);

class DlgConvertMulti : public QDialog {
    Q_OBJECT
public:
    explicit DlgConvertMulti(QWidget* parent = nullptr);
    ~DlgConvertMulti() override;

    // Loads the list kept in store, runs modally and stores the rows on OK.
    bool run(QSettings* store);
    void addRow(const QString& folder, int width, int height);
    QList<MultiResOutput> rows() const;

public slots:
    void onAddRow();

private:
    Ui_DlgConvertMulti* ui;
    QVBoxLayout* rowsLayout = nullptr;
};
