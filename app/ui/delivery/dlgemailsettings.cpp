/*
 * Shows an SmtpSettings record in a form and copies the form back on OK. The caller's record is
 * the only result: it stays untouched until the dialog is accepted, and storing it is left to the
 * caller. Two slots grey out the login and proxy fields while the first entry of their list is
 * chosen.
 */
#include "app/ui/delivery/dlgemailsettings.h"

#include "app/delivery/emailsettings.h"
#include "app/ui/delivery/email.h"
#include "app/ui/window/modal.h"
#include "ui_dlgemailsettings.h"

DlgEmailSettings::DlgEmailSettings(const AppSettings& settings, QWidget* parent)
    : QDialog(parent), ui(new Ui_DlgEmailSettings) {
    ui->setupUi(this);
    addPasswordPlaceNote(settings, this, ui->buttonBox);
    connect(ui->cbAuth, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DlgEmailSettings::onAuthChanged);
    connect(ui->cbProxyType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgEmailSettings::onProxyChanged);
    // TLS from the first byte and no encryption exclude each other.
    connect(ui->cbSSL, &QCheckBox::toggled, this, [this](bool on) {
        if (on) ui->cbNoEncryption->setChecked(false);
    });
    connect(ui->cbNoEncryption, &QCheckBox::toggled, this, [this](bool on) {
        if (on) ui->cbSSL->setChecked(false);
    });
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Setting up the form ran before the connections, so the starting state has to be applied by
    // hand.
    onAuthChanged(ui->cbAuth->currentIndex());
    onProxyChanged(ui->cbProxyType->currentIndex());
}

DlgEmailSettings::~DlgEmailSettings() { delete ui; }

void DlgEmailSettings::onAuthChanged(int index) { ui->wAuth->setEnabled(index != 0); }
void DlgEmailSettings::onProxyChanged(int index) { ui->wProxy->setEnabled(index != 0); }

// The list positions are stored as the numbers themselves, so the order of entries in cbAuth and
// cbProxyType must match the values of auth and proxy.
bool DlgEmailSettings::run(SmtpSettings& s) {
    ui->leAddress->setText(s.address);
    ui->leServer->setText(s.server);
    ui->sbPort->setValue(s.port);
    ui->cbAuth->setCurrentIndex(s.auth);
    ui->leUserName->setText(s.user);
    ui->leUserPasswd->setText(s.password);
    ui->cbSSL->setChecked(s.security == SmtpImplicitTls);
    ui->cbNoEncryption->setChecked(s.security == SmtpNoEncryption);
    ui->cbProxyType->setCurrentIndex(s.proxy);
    ui->leProxyServer->setText(s.proxyServer);
    ui->sbProxyPort->setValue(s.proxyPort);
    ui->leProxyUser->setText(s.proxyUser);
    ui->leProxyPasswd->setText(s.proxyPassword);
    // Needed although the indexes were just set: a combo box stays silent when the new index
    // equals the old one.
    onAuthChanged(ui->cbAuth->currentIndex());
    onProxyChanged(ui->cbProxyType->currentIndex());
    if (modalExec(this) != QDialog::Accepted) return false;
    s.address = ui->leAddress->text();
    s.server = ui->leServer->text();
    s.port = ui->sbPort->value();
    s.auth = ui->cbAuth->currentIndex();
    s.user = ui->leUserName->text();
    // Greyed-out fields are read as well, so a user name and password survive while the login is
    // switched off.
    s.password = ui->leUserPasswd->text();
    // Three states from two boxes: with neither ticked the result is SmtpStartTlsRequired, which
    // is also how that value is shown above.
    s.security = ui->cbSSL->isChecked()          ? SmtpImplicitTls
                 : ui->cbNoEncryption->isChecked() ? SmtpNoEncryption
                                                   : SmtpStartTlsRequired;
    s.proxy = ui->cbProxyType->currentIndex();
    s.proxyServer = ui->leProxyServer->text();
    s.proxyUser = ui->leProxyUser->text();
    s.proxyPassword = ui->leProxyPasswd->text();
    s.proxyPort = ui->sbProxyPort->value();
    return true;
}
