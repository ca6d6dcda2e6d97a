/*
 * Edits the list of FTP accounts through one form that shows one account at a time. The entries of
 * cbName and the accounts list run in parallel, so position n in one is position n in the other,
 * and every insertion or removal must touch both. showEntry copies an account into the form and
 * storeEntry copies the form back. All of this stays in memory until run sees OK and saves the
 * whole list.
 */
#include "app/ui/delivery/dlgftp.h"

#include "app/ui/delivery/email.h"
#include "app/ui/window/modal.h"
#include "ui_dlgftp.h"
#include "ui_dlghistorylist.h"

#include <QSignalBlocker>

DlgHistoryList::DlgHistoryList(QWidget* parent) : QDialog(parent), ui(new Ui_DlgHistoryListClass) {
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

DlgHistoryList::~DlgHistoryList() { delete ui; }

// Q_INIT_RESOURCE must be used outside any namespace, hence a plain function. The constructor
// calls it before setupUi so that the form can find the resources.
static void initDeliveryResource() { Q_INIT_RESOURCE(delivery); }

DlgFtp::DlgFtp(const AppSettings& settings, QWidget* parent)
    : QDialog(parent), settings(settings), ui(new Ui_DlgFtpClass) {
    initDeliveryResource();
    ui->setupUi(this);
    addPasswordPlaceNote(settings, this, ui->buttonBox);
}

DlgFtp::~DlgFtp() { delete ui; }

// Meant to be called once for each dialog: a second call would double the connections and the
// names.
void DlgFtp::loadSettings() {
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->cbResize, &QCheckBox::toggled, ui->sbWidth, &QWidget::setEnabled);
    connect(ui->cbResize, &QCheckBox::toggled, ui->sbHeight, &QWidget::setEnabled);
    connect(ui->cbName, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DlgFtp::showEntry);
    connect(ui->tbSave, &QToolButton::clicked, this, &DlgFtp::saveEntry);
    connect(ui->tbDel, &QToolButton::clicked, this, &DlgFtp::removeEntry);

    restoreGeometry(ftpDialogGeometry(settings));
    // The accounts must be loaded before the names are added, because the first name added becomes
    // current and makes showEntry read accounts at 0.
    accounts = loadFtpAccounts(settings);
    bool unread = false;
    for (const FtpAccount& a : accounts) {
        unread = unread || a.passwordUnread;
        ui->cbName->addItem(a.name);
    }
    if (unread) sayKeyringSilence(this);
    const QString wanted = ftpDefaultAccountName(settings);
    const int index = ui->cbName->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Index 0 is already current and shown, and -1 means the wanted name is gone; in both cases
    // the first account stays.
    if (index > 0) ui->cbName->setCurrentIndex(index);
}

void DlgFtp::showEntry(int index) {
    // Runs before the range test so that an emptied list, index -1, also disables the button.
    ui->tbDel->setEnabled(index >= 0);
    if (index < 0 || index >= accounts.size()) return;
    const FtpAccount& a = accounts.at(index);
    ui->leHost->setText(a.host);
    ui->leUser->setText(a.user);
    ui->lePasswd->setText(a.password);
    ui->sbPort->setValue(a.port);
    ui->lePath->setText(a.folder);
    ui->cbOverwrite->setChecked(a.overwrite);
    ui->cbPassive->setChecked(a.passive);
    ui->cbNoEncryption->setChecked(a.noEncryption);
    ui->cbResize->setChecked(a.resize);
    ui->sbWidth->setValue(a.width);
    ui->sbHeight->setValue(a.height);
}

void DlgFtp::removeEntry() {
    const int index = ui->cbName->currentIndex();
    if (index < 0) return;
    // The account goes first: removing the item can change the current index and call showEntry,
    // which must find the shortened list.
    accounts.remove(index);
    ui->cbName->removeItem(index);
}

void DlgFtp::saveEntry() {
    DlgHistoryList ask(this);
    for (const FtpAccount& a : accounts) ask.form()->cbList->addItem(a.name);
    const QString name = modalExec(&ask) == QDialog::Accepted ? ask.form()->cbList->currentText() : QString();
    if (name.isEmpty()) return;
    if (ui->cbName->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        // While names and accounts are out of step, and to keep the typed form from being
        // overwritten, showEntry must not run. With A and B stored, saving as C gives the names C,
        // A, B and a blank account in front, which storeEntry then fills from the form.
        const QSignalBlocker block(ui->cbName);
        ui->cbName->insertItem(0, name);
        ui->cbName->setCurrentIndex(0);
        accounts.prepend(FtpAccount());
    }
    storeEntry();
    // With the signals blocked showEntry had no chance to enable the button, for example after the
    // first account was added.
    ui->tbDel->setEnabled(true);
}

void DlgFtp::storeEntry() {
    const int index = ui->cbName->currentIndex();
    if (index < 0 || index >= accounts.size()) return;
    FtpAccount& a = accounts[index];
    a.name = ui->cbName->currentText();
    a.host = ui->leHost->text();
    a.user = ui->leUser->text();
    a.password = ui->lePasswd->text();
    a.port = ui->sbPort->value();
    a.folder = ui->lePath->text();
    a.overwrite = ui->cbOverwrite->isChecked();
    a.passive = ui->cbPassive->isChecked();
    a.noEncryption = ui->cbNoEncryption->isChecked();
    a.resize = ui->cbResize->isChecked();
    a.width = ui->sbWidth->value();
    a.height = ui->sbHeight->value();
}

bool DlgFtp::run() {
    loadSettings();
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // The resize controls are only hidden; their values still pass through showEntry and
    // storeEntry, so stored ones are kept.
    ui->cbResize->hide();
    ui->wResize->hide();
    const bool accepted = modalExec(this) == QDialog::Accepted;
    // Cancel keeps the stored accounts and their passwords as they are; OK
    // keeps what the form shows, as the account it shows.
    if (accepted) {
        storeEntry();
        const QString refused = saveFtpAccounts(settings, accounts, saveGeometry(), ui->cbName->currentText());
        if (!refused.isEmpty()) sayPasswordNotStored(this, refused);
    } else
        saveFtpDialogGeometry(settings, saveGeometry());
    return accepted;
}
