#include "app/ui/delivery/dlgemail.h"

#include "app/core/appsettings.h"
#include "app/ui/delivery/dlgemailsettings.h"
#include "app/ui/delivery/email.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/smallwidgets.h"
#include "ui_dlgemail.h"

#include <QSettings>

DlgEmail::DlgEmail(QWidget* parent) : QDialog(parent), ui(new Ui_DlgEmail) {
    ui->setupUi(this);
    connect(ui->cbUseClient, &QCheckBox::toggled, this, &DlgEmail::onUseClientToggled);
    connect(ui->pbSMTP, &QPushButton::clicked, this, &DlgEmail::onSmtpSettings);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

DlgEmail::~DlgEmail() { delete ui; }

void DlgEmail::onUseClientToggled(bool on) { ui->pbSMTP->setEnabled(!on); }

void DlgEmail::onSmtpSettings() {
    DlgEmailSettings settings(this);
    settings.run(smtp);
}

bool DlgEmail::run(const QStringList& files, const QString& recipient) {
    QSettings* store = AppSettings::instance()->store();
    smtp.load(QStringLiteral("SMTP"));
    {
        SettingsHelper group(store, QStringLiteral("Email"));
        restoreGeometry(store->value(QStringLiteral("geometry")).toByteArray());
        ui->cbRecipient->addItems(store->value(QStringLiteral("recipient"), QStringList()).toStringList());
        ui->leSubject->setText(store->value(QStringLiteral("subject"), QString()).toString());
        ui->teText->setPlainText(store->value(QStringLiteral("text"), QString()).toString());
        ui->cbUseClient->setChecked(store->value(QStringLiteral("default"), false).toBool());
        ui->cbZIP->setChecked(store->value(QStringLiteral("useArchive"), false).toBool());
    }
    onUseClientToggled(ui->cbUseClient->isChecked());
    if (!recipient.isEmpty()) {
        int index = ui->cbRecipient->findText(recipient, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            ui->cbRecipient->insertItem(0, recipient);
            index = 0;
        }
        ui->cbRecipient->setCurrentIndex(index);
    }

    bool sent = false;
    if (modalExec(this) == QDialog::Accepted) {
        const QString typed = ui->cbRecipient->currentText();
        if (!typed.isEmpty() && ui->cbRecipient->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            ui->cbRecipient->addItem(typed);
        EmailRequest request;
        request.useDefaultClient = ui->cbUseClient->isChecked();
        request.recipient = typed;
        request.subject = ui->leSubject->text();
        request.text = ui->teText->toPlainText();
        request.useArchive = ui->cbZIP->isChecked();
        sent = sendEmail(this, files, request, smtp);
    }

    smtp.save(QStringLiteral("SMTP"));
    SettingsHelper group(store, QStringLiteral("Email"));
    store->setValue(QStringLiteral("geometry"), saveGeometry());
    group.saveComboHistory(ui->cbRecipient, "recipient", -1);
    store->setValue(QStringLiteral("subject"), ui->leSubject->text());
    store->setValue(QStringLiteral("text"), ui->teText->toPlainText());
    store->setValue(QStringLiteral("default"), ui->cbUseClient->isChecked());
    store->setValue(QStringLiteral("useArchive"), ui->cbZIP->isChecked());
    return sent;
}
