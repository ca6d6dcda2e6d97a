#pragma once
// The FTP account dialog: a chooser of stored destinations and the form of
// the current one; "Save settings" stores the form under a chosen name.
#include <QDialog>
#include <QVector>

#include "app/delivery/ftpaccounts.h"

class Ui_DlgFtpClass;
class Ui_DlgHistoryListClass;

// Asks for a name, offering the given ones.
class DlgHistoryList : public QDialog {
    Q_OBJECT
public:
    explicit DlgHistoryList(QWidget* parent = nullptr);
    ~DlgHistoryList() override;
    Ui_DlgHistoryListClass* form() const { return ui; }

private:
    Ui_DlgHistoryListClass* ui;
};

class DlgFtp : public QDialog {
    Q_OBJECT
public:
    // settings: whose store keeps the accounts and their passwords.
    explicit DlgFtp(const AppSettings& settings, QWidget* parent = nullptr);
    ~DlgFtp() override;

    void loadSettings();
    // Runs the dialog and stores the list on OK (Cancel keeps only the
    // dialog's geometry); true on OK.
    bool run();
    const QVector<FtpAccount>& accountList() const { return accounts; }

private slots:
    void showEntry(int index);
    void removeEntry();
    void saveEntry();

private:
    void storeEntry();

    const AppSettings& settings;
    Ui_DlgFtpClass* ui;
    QVector<FtpAccount> accounts;
};
