/*
 * Runs the e-mail dialog for a finished batch and hands the filled form to sendEmail. Each run
 * loads the SMTP record and the form's remembered values, shows the dialog, sends if it was
 * accepted, and then saves the form again whatever the outcome. missingText is the one test of
 * whether a message can go: it drives the OK button while the user types and is asked once more
 * after the dialog closes. The SMTP record is written back only if its own dialog was accepted.
 */
#include "app/ui/delivery/dlgemail.h"

#include "app/core/settings/appsettings.h"
#include "app/ui/delivery/dlgemailsettings.h"
#include "app/ui/delivery/email.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/smallwidgets.h"
#include "ui_dlgemail.h"

#include <QSettings>

namespace {

const QString kEmailGroup = QStringLiteral("Email");
const char kRecipientKey[] = "recipient";  // the typed recipients, newest first

// The controls that mirror one key of group "Email" each.
QList<SettingsPair> emailControls(Ui_DlgEmail* ui) {
    // Used both to restore and to save, so a control added here is remembered without further
    // code.
    return {
        {ui->leSubject, "subject", QString()},
        {ui->teText, "text", QString()},
        {ui->cbUseClient, "default", false},
        {ui->cbZIP, "useArchive", false},
    };
}

}  // namespace

// The settings are kept by reference and must outlive the dialog. The tick box for the mail client
// has two slots, one for the SMTP button and one for the missing line, since it changes what is
// required. The message text is not watched because an empty one is allowed.
DlgEmail::DlgEmail(const AppSettings& settings, QWidget* parent)
    : QDialog(parent), settings(settings), ui(new Ui_DlgEmail) {
    ui->setupUi(this);
    connect(ui->cbUseClient, &QCheckBox::toggled, this, &DlgEmail::onUseClientToggled);
    connect(ui->pbSMTP, &QPushButton::clicked, this, &DlgEmail::onSmtpSettings);
    connect(ui->cbUseClient, &QCheckBox::toggled, this, &DlgEmail::onFormChanged);
    connect(ui->cbRecipient, &QComboBox::currentTextChanged, this, &DlgEmail::onFormChanged);
    connect(ui->leSubject, &QLineEdit::textChanged, this, &DlgEmail::onFormChanged);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

DlgEmail::~DlgEmail() { delete ui; }

void DlgEmail::onUseClientToggled(bool on) { ui->pbSMTP->setEnabled(!on); }

// The nested dialog edits smtp in place. Its Cancel leaves smtpEdited as it was, so an earlier OK
// in the same run still counts.
void DlgEmail::onSmtpSettings() {
    DlgEmailSettings dialog(settings, this);
    if (dialog.run(smtp)) smtpEdited = true;
    onFormChanged();
}

// Blanks alone count as missing. With no recipient and no server but all else filled in, both are
// named in one line, separated by a comma.
QString DlgEmail::missingText() const {
    QStringList missing;
    if (ui->cbRecipient->currentText().trimmed().isEmpty()) missing << tr("recipient");
    if (ui->leSubject->text().trimmed().isEmpty()) missing << tr("subject");
    // The mail client brings its own server and sender.
    if (!ui->cbUseClient->isChecked()) {
        if (smtp.server.trimmed().isEmpty()) missing << tr("SMTP server (under \"SMTP settings...\")");
        if (smtp.address.trimmed().isEmpty()) missing << tr("sender address (under \"SMTP settings...\")");
    }
    return missing.isEmpty() ? QString() : tr("Missing: %1.").arg(missing.join(QStringLiteral(", ")));
}

void DlgEmail::onFormChanged() {
    const QString missing = missingText();
    ui->lMissing->setText(missing);
    ui->lMissing->setVisible(!missing.isEmpty());
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(missing.isEmpty());
}

bool DlgEmail::run(const QStringList& files, const QString& recipient) {
    QSettings* store = settings.store();
    smtp.load(settings, QStringLiteral("SMTP"));
    smtpEdited = false;
    if (smtp.anyPasswordUnread()) sayKeyringSilence(this);
    {
        SettingsHelper group(store, kEmailGroup);
        group.pairs = emailControls(ui);
        group.restoreWidgets(this);
        ui->cbRecipient->addItems(store->value(QLatin1String(kRecipientKey), QStringList()).toStringList());
    }
    // Called by hand because toggled is emitted only on a change: a restored value equal to the
    // box's present one would leave the button and the line untouched.
    onUseClientToggled(ui->cbUseClient->isChecked());
    onFormChanged();
    if (!recipient.isEmpty()) {
        // An exact, case-sensitive match avoids a second entry for a recipient already in the
        // history; an unknown one goes to the top and becomes current.
        int index = ui->cbRecipient->findText(recipient, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            ui->cbRecipient->insertItem(0, recipient);
            index = 0;
        }
        ui->cbRecipient->setCurrentIndex(index);
    }

    bool sent = false;
    // Set before the dialog opens, so closing it in any way but OK already has its reason; the
    // branches below replace it.
    failure = tr("the message was cancelled");
    const bool accepted = modalExec(this) == QDialog::Accepted;
    if (accepted && !missingText().isEmpty()) {
        // Accepted other than through the disabled OK: still nothing goes.
        failure = missingText();
    } else if (accepted) {
        const QString typed = ui->cbRecipient->currentText();
        // A newly typed recipient joins the list here so that the history saved at the end
        // includes it.
        if (!typed.isEmpty() && ui->cbRecipient->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            ui->cbRecipient->addItem(typed);
        EmailRequest request;
        request.useDefaultClient = ui->cbUseClient->isChecked();
        request.recipient = typed;
        request.subject = ui->leSubject->text();
        request.text = ui->teText->toPlainText();
        request.useArchive = ui->cbZIP->isChecked();
        failure.clear();
        sent = sendEmail(this, files, request, smtp, &failure);
    }

    // The SMTP values go back only when the user changed them: what was read
    // (perhaps without its password) is never written back as it stands.
    if (smtpEdited) {
        const QString refused = smtp.save(settings, QStringLiteral("SMTP"));
        if (!refused.isEmpty()) sayPasswordNotStored(this, refused);
    }
    // The form is saved after a cancelled or failed run too, so subject and text are there for
    // another try.
    SettingsHelper group(store, kEmailGroup);
    group.pairs = emailControls(ui);
    group.geometryWidget = this;
    group.saveWidgets();
    group.saveComboHistory(ui->cbRecipient, kRecipientKey, -1);
    return sent;
}
