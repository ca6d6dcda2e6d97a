/*
 * Drives the email and SMTP settings dialogs, the FTP dialog where passwords are concerned, and
 * the sending and archiving code behind them, then checks what ended up in the settings store, the
 * archive or the server's folder. A dialog is answered by a function queued with
 * modal::queueAnswer before the dialog opens: it receives the open dialog, edits its fields and
 * returns the result to close with. Answers are used in the order in which the dialogs appear, and
 * one that opens a second dialog queues that dialog's answer first. The store is shared by the
 * tests, so what one leaves there can reach the next unless it is removed.
 */
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include "app/core/settings/appsettings.h"
#include "app/delivery/emailsettings.h"
#include "app/delivery/ftpaccounts.h"
#include "app/delivery/passwordstore.h"
#include "app/delivery/storedpassword.h"
#include "app/ui/delivery/dlgemail.h"
#include "app/ui/delivery/dlgemailsettings.h"
#include "app/ui/delivery/dlgftp.h"
#include "app/ui/delivery/email.h"
#include "gui_fixture.h"
#include "tests/app/delivery/local_servers.h"

namespace {

// The store belongs to the one AppSettings instance and outlives a test, so SetUp drops the SMTP
// and Email groups to start from defaults. The FTP group is not cleared here; the tests that write
// accounts remove it themselves.
class EmailDialogTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        store()->remove(QStringLiteral("SMTP"));
        store()->remove(QStringLiteral("Email"));
    }
    static QSettings* store() { return AppSettings::instance()->store(); }
    static const AppSettings& settings() { return *AppSettings::instance(); }
    static QStringList storedRecipients() {
        return store()->value(QStringLiteral("Email/recipient")).toStringList();
    }
};

// Follows one set of values all the way: defaults from an empty group, the dialog's fields, back
// into the struct, into the store in protected form, and out again through a second load.
TEST_F(EmailDialogTest, SettingsDialogDefaultsClampAndProtectedPasswords) {
    SmtpSettings s;
    s.load(settings(), QStringLiteral("SMTP"));
    EXPECT_EQ(s.port, 25);
    EXPECT_EQ(s.proxyPort, 25);
    // Queued here but run inside dlg.run() below, after s.port has been set to 70000; the spin box
    // cuts that down to its maximum of 65535.
    modal::queueAnswer([this](const ModalQuestion& q) {
        EXPECT_EQ(child<QSpinBox>(q.dialog, "sbPort")->value(), 65535) << "a stored port above the range";
        EXPECT_EQ(child<QComboBox>(q.dialog, "cbAuth")->currentText(), QStringLiteral("None"));
        EXPECT_FALSE(child<QWidget>(q.dialog, "wAuth")->isEnabled());
        EXPECT_FALSE(child<QCheckBox>(q.dialog, "cbSSL")->isChecked());
        EXPECT_FALSE(child<QWidget>(q.dialog, "wProxy")->isEnabled());
        EXPECT_EQ(child<QSpinBox>(q.dialog, "sbProxyPort")->value(), 25);
        EXPECT_EQ(child<QLineEdit>(q.dialog, "leUserPasswd")->echoMode(), QLineEdit::Password);
        // Index 1 selects a kind of authentication, and the group with user and password must
        // become usable at once, without the dialog being reopened. The proxy group works the same
        // way.
        child<QComboBox>(q.dialog, "cbAuth")->setCurrentIndex(1);
        EXPECT_TRUE(child<QWidget>(q.dialog, "wAuth")->isEnabled());
        child<QComboBox>(q.dialog, "cbProxyType")->setCurrentIndex(2);
        EXPECT_TRUE(child<QWidget>(q.dialog, "wProxy")->isEnabled());
        // Every TCP port can be typed, five digits too, in both port boxes.
        for (const char* name : {"sbPort", "sbProxyPort"}) {
            auto* box = child<QSpinBox>(q.dialog, name);
            box->setFocus();
            // With the old text selected, the typed digits replace it instead of being added to
            // it. Real key presses are used because setValue would bypass the check of what is
            // typed.
            box->selectAll();
            QTest::keyClicks(box, QStringLiteral("21853"));
            EXPECT_EQ(box->value(), 21853) << name;
            EXPECT_EQ(box->minimum(), 1) << name;
            EXPECT_EQ(box->maximum(), 65535) << name;
        }
        child<QLineEdit>(q.dialog, "leUserPasswd")->setText(QStringLiteral("mail-pass"));
        child<QLineEdit>(q.dialog, "leProxyPasswd")->setText(QStringLiteral("proxy-pass"));
        return QVariant(int(QDialog::Accepted));
    });
    s.port = 70000;
    {
        DlgEmailSettings dlg(settings());
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Email settings"));
        ASSERT_TRUE(dlg.run(s));
        dlg.grab().save(QStringLiteral(BRIMSEL_BINARY_DIR "/delivery_email_settings.png"));
    }
    // run() has written the fields back: the typed port replaces 70000, and auth and proxy hold
    // the indexes chosen in their combo boxes.
    EXPECT_EQ(s.port, 21853);
    EXPECT_EQ(s.proxyPort, 21853);
    EXPECT_EQ(s.auth, 1);
    EXPECT_EQ(s.proxy, 2);
    s.save(settings(), QStringLiteral("SMTP"));
    // The stored text must differ from the typed password and still turn back into it through
    // unprotectPassword.
    const QString stored = store()->value(QStringLiteral("SMTP/password")).toString();
    const QString storedProxy = store()->value(QStringLiteral("SMTP/proxyPassword")).toString();
    EXPECT_NE(stored, QStringLiteral("mail-pass"));
    EXPECT_EQ(unprotectPassword(*store(), stored), QStringLiteral("mail-pass"));
    EXPECT_EQ(unprotectPassword(*store(), storedProxy), QStringLiteral("proxy-pass"));
    SmtpSettings back;
    back.load(settings(), QStringLiteral("SMTP"));
    EXPECT_EQ(back.password, QStringLiteral("mail-pass"));
    EXPECT_EQ(back.proxyPassword, QStringLiteral("proxy-pass"));
    EXPECT_EQ(back.port, 21853);

    // A stored text that does not decrypt reads as no password.
    store()->setValue(QStringLiteral("SMTP/password"), QStringLiteral("garbage!"));
    // "back" still holds "mail-pass" from the load before, so the empty result also shows that
    // load overwrites the field and does not just leave it.
    back.load(settings(), QStringLiteral("SMTP"));
    EXPECT_EQ(back.password, QString());
}

TEST_F(EmailDialogTest, EncryptionIsRequiredUnlessTheUserTurnsItOff) {
    // What older stores hold keeps reading; their unchecked box becomes STARTTLS required.
    struct Stored {
        // An invalid QVariant means that the key is absent from the store.
        QVariant secure, security;
        int expected;
    };
    // Without "security" the older "secure" flag decides: true means implicit TLS; false, or no
    // flag at all, means STARTTLS required. A stored SmtpNoEncryption is honoured, while the value
    // 7 falls back to STARTTLS required, not to an unencrypted connection.
    const Stored stored[] = {
        {QVariant(), QVariant(), SmtpStartTlsRequired},
        {false, QVariant(), SmtpStartTlsRequired},
        {true, QVariant(), SmtpImplicitTls},
        {false, int(SmtpNoEncryption), SmtpNoEncryption},
        {false, 7, SmtpStartTlsRequired},
    };
    for (const Stored& k : stored) {
        // The group is emptied in each round, as a key left from the former row would count in a
        // row that wants it absent.
        store()->remove(QStringLiteral("SMTP"));
        if (k.secure.isValid()) store()->setValue(QStringLiteral("SMTP/secure"), k.secure);
        if (k.security.isValid()) store()->setValue(QStringLiteral("SMTP/security"), k.security);
        SmtpSettings s;
        s.load(settings(), QStringLiteral("SMTP"));
        EXPECT_EQ(s.security, k.expected) << k.secure.toString().toStdString() << k.security.toString().toStdString();
    }
    // In the dialog the two choices exclude each other; neither means STARTTLS required.
    struct Choice {
        bool ssl, none;
        int expected;
    };
    const Choice choices[] = {{false, false, SmtpStartTlsRequired}, {true, false, SmtpImplicitTls},
                              {false, true, SmtpNoEncryption}, {true, true, SmtpNoEncryption}};
    for (const Choice& k : choices) {
        modal::queueAnswer([&k](const ModalQuestion& q) {
            // The box starts unchecked in every round, also after a round that saved "no
            // encryption", because the dialog is filled from the fresh settings object and not
            // from the store.
            EXPECT_FALSE(child<QCheckBox>(q.dialog, "cbNoEncryption")->isChecked());
            EXPECT_TRUE(child<QCheckBox>(q.dialog, "cbNoEncryption")->text().contains(QLatin1String("unsafe")));
            // click() sends the same signals as a user's click, which the mutual exclusion may
            // depend on. In the last row SSL is clicked first and "no encryption" second, and the
            // later choice wins.
            if (k.ssl) child<QCheckBox>(q.dialog, "cbSSL")->click();
            if (k.none) child<QCheckBox>(q.dialog, "cbNoEncryption")->click();
            return QVariant(int(QDialog::Accepted));
        });
        SmtpSettings s;
        DlgEmailSettings dlg(settings());
        ASSERT_TRUE(dlg.run(s));
        EXPECT_EQ(s.security, k.expected) << k.ssl << k.none;
        s.save(settings(), QStringLiteral("SMTP"));
        // The rounds share the store without clearing it, so save has to replace the choice of the
        // round before.
        SmtpSettings back;
        back.load(settings(), QStringLiteral("SMTP"));
        EXPECT_EQ(back.security, k.expected);
    }
}

// Covers the order of the recipient history and what a cancelled dialog still stores. The first
// run is handed a recipient that is already in the history, the second one a new recipient.
TEST_F(EmailDialogTest, RecipientHistoryAndCancelStillSaves) {
    store()->setValue(QStringLiteral("Email/recipient"),
                      QStringList{QStringLiteral("a@x"), QStringLiteral("b@x"), QStringLiteral("c@x")});
    // The handed-over third entry is shown; Cancel after the settings dialog's
    // OK keeps the new SMTP values, subject and text.
    modal::queueAnswer([this](const ModalQuestion& q) {
        EXPECT_EQ(q.dialog->windowTitle(), QStringLiteral("Send email"));
        EXPECT_EQ(child<QComboBox>(q.dialog, "cbRecipient")->currentText(), QStringLiteral("c@x"));
        // Must be queued before the click below: the click opens the settings dialog and returns
        // only once that dialog has been answered.
        modal::queueAnswer([this](const ModalQuestion& settings) {
            child<QLineEdit>(settings.dialog, "leServer")->setText(QStringLiteral("smtp.example.org"));
            return QVariant(int(QDialog::Accepted));
        });
        child<QPushButton>(q.dialog, "pbSMTP")->click();
        child<QLineEdit>(q.dialog, "leSubject")->setText(QStringLiteral("kept subject"));
        child<QPlainTextEdit>(q.dialog, "teText")->setPlainText(QStringLiteral("kept text"));
        child<QComboBox>(q.dialog, "cbRecipient")->setEditText(QStringLiteral("typed@x"));
        return QVariant(int(QDialog::Rejected));
    });
    {
        DlgEmail dlg(settings());
        EXPECT_FALSE(dlg.run({}, QStringLiteral("c@x")));
    }
    EXPECT_EQ(store()->value(QStringLiteral("SMTP/server")).toString(), QStringLiteral("smtp.example.org"));
    EXPECT_EQ(store()->value(QStringLiteral("Email/subject")).toString(), QStringLiteral("kept subject"));
    EXPECT_EQ(store()->value(QStringLiteral("Email/text")).toString(), QStringLiteral("kept text"));
    // After Cancel the typed recipient stands first and the three older ones follow in their old
    // order. The next test, which ends with OK, expects the typed one last.
    EXPECT_EQ(storedRecipients(), (QStringList{QStringLiteral("typed@x"), QStringLiteral("a@x"), QStringLiteral("b@x"),
                                               QStringLiteral("c@x")}));

    // A new handed-over recipient stands at the top; the "Use default mail
    // client" box disables the SMTP button.
    store()->setValue(QStringLiteral("Email/default"), true);
    // "new@x" is not in the history, so it is added at index 0 and selected, where "c@x" above was
    // shown from its existing place.
    modal::queueAnswer([this](const ModalQuestion& q) {
        auto* combo = child<QComboBox>(q.dialog, "cbRecipient");
        EXPECT_EQ(combo->currentIndex(), 0);
        EXPECT_EQ(combo->currentText(), QStringLiteral("new@x"));
        EXPECT_FALSE(child<QPushButton>(q.dialog, "pbSMTP")->isEnabled());
        // Unchecking the box gives the SMTP button back at once, without the dialog being
        // reopened.
        child<QCheckBox>(q.dialog, "cbUseClient")->setChecked(false);
        EXPECT_TRUE(child<QPushButton>(q.dialog, "pbSMTP")->isEnabled());
        return QVariant(int(QDialog::Rejected));
    });
    DlgEmail dlg(settings());
    dlg.run({}, QStringLiteral("new@x"));
    dlg.grab().save(QStringLiteral(BRIMSEL_BINARY_DIR "/delivery_send_email.png"));
    EXPECT_EQ(storedRecipients().first(), QStringLiteral("new@x"));
}

// The first answer fills in and accepts the email dialog; the second closes the warning that
// follows and keeps its title and text for the check.
TEST_F(EmailDialogTest, FailedSendShowsTheReasonAndTypedRecipientGoesLast) {
    store()->setValue(QStringLiteral("Email/recipient"), QStringList{QStringLiteral("a@x")});
    store()->setValue(QStringLiteral("SMTP/server"), QStringLiteral("127.0.0.1"));
    store()->setValue(QStringLiteral("SMTP/address"), QStringLiteral("me@x"));
    modal::queueAnswer([this](const ModalQuestion& q) {
        child<QComboBox>(q.dialog, "cbRecipient")->setEditText(QStringLiteral("typed"));
        child<QLineEdit>(q.dialog, "leSubject")->setText(QStringLiteral("S"));
        return QVariant(int(QDialog::Accepted));
    });
    QString warning;
    modal::queueAnswer([&](const ModalQuestion& q) {
        warning = q.dialog->windowTitle() + QLatin1Char('|') + static_cast<QMessageBox*>(q.dialog)->text();
        return QVariant(int(QMessageBox::Ok));
    });
    {
        DlgEmail dlg(settings());
        EXPECT_FALSE(dlg.run({}, QString()));
        // "typed" has no "@", so the message fails validation, and the reason given is about the
        // address and not about a connection.
        EXPECT_EQ(warning, QStringLiteral("Email|Validation failed: Invalid recipient address: 'typed'"));
    }
    // The typed recipient is remembered although the sending failed, so the user can correct it
    // next time.
    EXPECT_EQ(storedRecipients(), (QStringList{QStringLiteral("a@x"), QStringLiteral("typed")}));

    // Accepted by other means than OK while the subject is missing: nothing
    // is sent, no server is asked, and the reason is the dialog's own line.
    modal::queueAnswer([this](const ModalQuestion& q) {
        // The answer's return value closes the dialog as accepted without using the OK button,
        // which is disabled while the subject is missing. run() therefore has to check the fields
        // again by itself.
        child<QLineEdit>(q.dialog, "leSubject")->clear();
        return QVariant(int(QDialog::Accepted));
    });
    DlgEmail dlg(settings());
    EXPECT_FALSE(dlg.run({}, QStringLiteral("you@x")));
    EXPECT_EQ(dlg.failureText(), QStringLiteral("Missing: subject."));
}

// OK goes ahead only when the message has what it needs; until then it is
// disabled and a line says what is missing, updated as the user types.
TEST_F(EmailDialogTest, OkWaitsForWhatTheMessageNeedsAndSaysWhatIsMissing) {
    struct Case {
        bool mailClient;
        const char* server;
        const char* sender;
        const char* recipient;
        const char* subject;
        const char* missing;
    };
    // Text made of spaces counts as missing. The missing parts are named in a fixed order:
    // recipient, subject, server, sender. With the mail client chosen, server and sender are not
    // asked for.
    const Case cases[] = {
        {false, "127.0.0.1", "me@x", "", "", "Missing: recipient, subject."},
        {false, "127.0.0.1", "me@x", "you@x", "   ", "Missing: subject."},
        {false, "127.0.0.1", "me@x", " ", "S", "Missing: recipient."},
        {false, "", "", "you@x", "S",
         "Missing: SMTP server (under \"SMTP settings...\"), sender address (under \"SMTP settings...\")."},
        {true, "", "", "you@x", "", "Missing: subject."},
        {true, "", "", "you@x", "S", ""},
        {false, "127.0.0.1", "me@x", "you@x", "S", ""},
    };
    for (const Case& k : cases) {
        const std::string label = std::string(k.recipient) + "|" + k.subject + "|" + k.server;
        store()->setValue(QStringLiteral("SMTP/server"), QLatin1String(k.server));
        store()->setValue(QStringLiteral("SMTP/address"), QLatin1String(k.sender));
        store()->setValue(QStringLiteral("Email/default"), k.mailClient);
        // A stored subject makes setText below a real change also in the rows with an empty
        // subject; setting the text a field already has would send no signal, and the line would
        // not be updated.
        store()->setValue(QStringLiteral("Email/subject"), QStringLiteral("stored"));
        const QString missing = QString::fromUtf8(k.missing);
        modal::queueAnswer([&](const ModalQuestion& q) {
            // isVisible() is true only for a widget whose parents are on screen as well, so the
            // dialog has to be shown before the line is checked.
            q.dialog->show();
            child<QComboBox>(q.dialog, "cbRecipient")->setEditText(QLatin1String(k.recipient));
            child<QLineEdit>(q.dialog, "leSubject")->setText(QLatin1String(k.subject));
            QPushButton* ok = q.dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            auto* line = child<QLabel>(q.dialog, "lMissing");
            EXPECT_EQ(ok->isEnabled(), missing.isEmpty()) << label;
            EXPECT_EQ(line->isVisible(), !missing.isEmpty()) << label;
            if (!missing.isEmpty()) {
                EXPECT_EQ(line->text(), missing) << label;
                // Neither a click on the disabled button nor the Return key may close the dialog.
                // result() then still has its starting value, which equals Rejected.
                QTest::mouseClick(ok, Qt::LeftButton);
                QTest::keyClick(q.dialog, Qt::Key_Return);
                EXPECT_TRUE(q.dialog->isVisible()) << label << ": OK closed the dialog";
                EXPECT_EQ(q.dialog->result(), int(QDialog::Rejected)) << label;
            }
            // Cancel: no case sends.
            return QVariant(int(QDialog::Rejected));
        });
        DlgEmail dlg(settings());
        EXPECT_FALSE(dlg.run({}, QString()));
        // Cancel gives a reason of its own, also in the rows where something was missing, so the
        // two outcomes can be told apart.
        EXPECT_EQ(dlg.failureText(), QStringLiteral("the message was cancelled")) << label;
    }

    // What is filled in later, the SMTP server among it, opens the way.
    store()->setValue(QStringLiteral("SMTP/server"), QString());
    store()->setValue(QStringLiteral("SMTP/address"), QStringLiteral("me@x"));
    store()->setValue(QStringLiteral("Email/default"), false);
    store()->setValue(QStringLiteral("Email/subject"), QString());
    // Walks one dialog from blocked to ready and back. Subject and server are missing at first;
    // typing a subject leaves the server; the settings dialog supplies that and OK opens; clearing
    // the recipient closes it again.
    modal::queueAnswer([this](const ModalQuestion& q) {
        QPushButton* ok = q.dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        auto* line = child<QLabel>(q.dialog, "lMissing");
        EXPECT_EQ(line->text(), QStringLiteral("Missing: subject, SMTP server (under \"SMTP settings...\")."));
        child<QLineEdit>(q.dialog, "leSubject")->setText(QStringLiteral("Results"));
        EXPECT_EQ(line->text(), QStringLiteral("Missing: SMTP server (under \"SMTP settings...\")."));
        EXPECT_FALSE(ok->isEnabled());
        modal::queueAnswer([this](const ModalQuestion& smtp) {
            child<QLineEdit>(smtp.dialog, "leServer")->setText(QStringLiteral("smtp.example.org"));
            return QVariant(int(QDialog::Accepted));
        });
        child<QPushButton>(q.dialog, "pbSMTP")->click();
        EXPECT_TRUE(ok->isEnabled());
        // isHidden() asks whether the line itself was hidden. isVisible() would also be false just
        // because the dialog is not on screen, and so would prove nothing here.
        EXPECT_TRUE(line->isHidden());
        child<QComboBox>(q.dialog, "cbRecipient")->setEditText(QString());
        EXPECT_EQ(line->text(), QStringLiteral("Missing: recipient."));
        EXPECT_FALSE(ok->isEnabled());
        return QVariant(int(QDialog::Rejected));
    });
    DlgEmail dlg(settings());
    EXPECT_FALSE(dlg.run({}, QStringLiteral("you@x")));
}

// Takes results the whole way: collected from a folder, packed into one archive, sent to a local
// server, and read back from the message file that the server wrote.
TEST_F(EmailDialogTest, ArchiveOfResultsReachesTheServer) {
    if (!havePython()) GTEST_SKIP() << "python3 missing";
    QTemporaryDir work;
    const QString serverDir = work.filePath(QStringLiteral("server"));
    // The trailing slash matters: the names below are appended directly, and the collected paths
    // are compared with the same prefix.
    const QString batch = work.filePath(QStringLiteral("batch/"));
    QDir().mkpath(serverDir);
    QDir().mkpath(batch + QStringLiteral("sub"));
    writeFile(batch + QStringLiteral("b.png"), "bee");
    writeFile(batch + QStringLiteral("A.png"), "ay");
    writeFile(batch + QStringLiteral("sub/c.png"), "sea");
    writeFile(batch + QStringLiteral(".hidden"), "no");
    QStringList files;
    // The folder's own files come first and those of the sub-folder after them; ".hidden" is left
    // out.
    collectFolderFiles(files, batch, true);
    EXPECT_EQ(files, (QStringList{batch + QStringLiteral("A.png"), batch + QStringLiteral("b.png"),
                                  batch + QStringLiteral("sub/c.png")}));

    LocalServer server(deliveryScript("smtp_server.py"), {QStringLiteral("--dir"), serverDir});
    // Without a port the server did not start, and everything after this would fail for that
    // reason alone.
    ASSERT_GT(server.port(), 0);
    storeLocalSmtpServer(store(), server.port());
    store()->setValue(QStringLiteral("Email/useArchive"), true);
    modal::queueAnswer([this](const ModalQuestion& q) {
        child<QLineEdit>(q.dialog, "leSubject")->setText(QStringLiteral("Results"));
        child<QPlainTextEdit>(q.dialog, "teText")->setPlainText(QStringLiteral("See attached."));
        return QVariant(int(QDialog::Accepted));
    });
    DlgEmail dlg(settings());
    ASSERT_TRUE(dlg.run(files, QStringLiteral("you@example.org")));

    const QString message = serverDir + QStringLiteral("/msg-1.eml");
    const QJsonObject parsed = runJsonScript("parse_mail.py", {message});
    EXPECT_EQ(parsed.value("subject").toString(), QStringLiteral("Results"));
    // Only the start is compared: the user's text is followed by a separator line and further
    // lines that this test does not fix.
    EXPECT_TRUE(parsed.value("text").toString().startsWith(QStringLiteral("See attached.\n----------------\n")));
    const QJsonArray attachments = parsed.value("attachments").toArray();
    // Three files were handed over, but with "useArchive" set they travel as a single attachment.
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments.at(0).toObject().value("name").toString(), QStringLiteral("archive.zip"));
    EXPECT_EQ(attachments.at(0).toObject().value("type").toString(), QStringLiteral("application/zip"));
}

// Puts a shell script named xdg-email first in PATH and reads back which arguments it was started
// with.
TEST_F(EmailDialogTest, MailClientHandOffGetsAnArgumentListAndLiveAttachments) {
    QTemporaryDir work;
    const QString bin = work.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString record = work.filePath(QStringLiteral("args.txt"));
    // The stand-in records its arguments and whether each attachment exists.
    const QString tool = writeFile(bin + QStringLiteral("/xdg-email"),
                                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                       record.toUtf8() +
                                       "'\nwhile [ $# -gt 0 ]; do if [ \"$1\" = --attach ]; then "
                                       "test -f \"$2\" && echo present >> '" +
                                       record.toUtf8() + "'; fi; shift; done\n");
    // The script must be executable, or the search through PATH would pass over it.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ':' + oldPath);
    const QString result = writeFile(work.filePath(QStringLiteral("r.png")), "png");

    struct Case {
        QString recipient;
        bool passed;
    };
    // The second recipient could be read as an address with extra mail parameters and the third as
    // an option of the tool, so neither may appear among the arguments. The hand-off itself still
    // takes place without them.
    const Case cases[] = {{QStringLiteral("friend@example.org"), true},
                          {QStringLiteral("x@y?attach=/etc/passwd"), false},
                          {QStringLiteral("--help"), false}};
    for (const Case& k : cases) {
        // With the old record gone, opening the file below proves that the tool ran in this round.
        QFile::remove(record);
        EmailRequest request;
        request.useDefaultClient = true;
        request.useArchive = true;
        request.recipient = k.recipient;
        request.subject = QStringLiteral("S");
        request.text = QStringLiteral("T");
        // The result is false for a completed hand-off too, so the record is what shows that it
        // happened.
        EXPECT_FALSE(sendEmail(nullptr, {result}, request, SmtpSettings()));
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList args = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Guards the fixed positions read below, as at() on a list that is too short would abort
        // the test program.
        ASSERT_GE(args.size(), 7);
        EXPECT_EQ(args.at(0), QStringLiteral("--utf8"));
        EXPECT_EQ(args.at(1), QStringLiteral("--subject"));
        const int attach = args.indexOf(QStringLiteral("--attach"));
        ASSERT_GT(attach, 0);
        const QString archive = args.at(attach + 1);
        EXPECT_TRUE(archive.endsWith(QStringLiteral("/archive.zip")));
        // The mail client may read it only when the user sends: it stays,
        // in a results folder that start-up clears once it is old.
        EXPECT_TRUE(QFile::exists(archive)) << "the archive outlives the hand-off";
        const QFileInfo folder(QFileInfo(archive).absolutePath());
        // The archive lies in a folder of its own directly below the temporary folder; both sides
        // are made absolute so that they compare alike.
        EXPECT_EQ(folder.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        EXPECT_TRUE(folder.fileName().startsWith(QStringLiteral("Tarvel_email_"))) << folder.fileName().toStdString();
        // sendEmail leaves the folder in place for the mail client, so the test removes it itself.
        QDir(folder.absoluteFilePath()).removeRecursively();
        // The script's last line shows that the archive was already complete on disk when the
        // client started; the exists() check above covers the time after the hand-off.
        EXPECT_EQ(args.last(), QStringLiteral("present"));
        EXPECT_EQ(args.contains(k.recipient), k.passed) << k.recipient.toStdString();
    }
    // PATH belongs to the whole process, and later tests start programs through it.
    qputenv("PATH", oldPath);
}

// An archive of attachments that would miss one is not made, and the reason
// names the file.
TEST(EmailArchive, AnAttachmentThatCannotBeReadMakesNoArchive) {
    QTemporaryDir dir;
    const QString present = writeFile(dir.filePath(QStringLiteral("a.png")), "png");
    const QString gone = dir.filePath(QStringLiteral("gone.png"));
    const QString zip = dir.filePath(QStringLiteral("archive.zip"));
    QString why;
    // The run with a readable file shows that the call works in this folder, so the refusal below
    // is down to the missing file.
    EXPECT_TRUE(zipFilesForEmail(zip, {present}, &why)) << why.toStdString();
    EXPECT_TRUE(QFile::exists(zip));
    // Removed so that an archive found by the last check could only come from the failing call.
    ASSERT_TRUE(QFile::remove(zip));
    EXPECT_FALSE(zipFilesForEmail(zip, {present, gone}, &why));
    // The reason is the path of the file followed by the system's own error text.
    EXPECT_EQ(why, gone + QStringLiteral(": No such file or directory"));
    // With a.png as the sole entry, neither a half-written archive nor a temporary file has been
    // left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.png")}) << "nothing is left behind";
}

// Results of one name from two sub-folders (a batch that keeps its folder
// structure) both reach the archive: one at the top, the other under its
// folder.
TEST(EmailArchive, ResultsOfOneNameFromTwoFoldersBothGoIn) {
    if (!havePython()) GTEST_SKIP() << "python3 missing";
    QTemporaryDir dir;
    const QString batch = dir.filePath(QStringLiteral("batch/"));
    QDir().mkpath(batch + QStringLiteral("a"));
    QDir().mkpath(batch + QStringLiteral("b"));
    writeFile(batch + QStringLiteral("y.png"), "why");
    writeFile(batch + QStringLiteral("a/x.png"), "first");
    writeFile(batch + QStringLiteral("b/x.png"), "second");
    QStringList files;
    // The order of the list decides the names: y.png comes first, then a/x.png, which gets the
    // short name x.png, and then b/x.png, which has to keep its folder.
    collectFolderFiles(files, batch, true);
    const QString zip = dir.filePath(QStringLiteral("archive.zip"));
    QString why;
    ASSERT_TRUE(zipFilesForEmail(zip, files, &why)) << why.toStdString();
    const QJsonArray members = runJsonScript("read_zip.py", {zip}).value(QStringLiteral("members")).toArray();
    QStringList got;
    // Name and checksum are joined into one text, so contents swapped between the two x.png files
    // would show as well as a wrong name.
    for (const QJsonValue& m : members)
        got << m.toObject().value("name").toString() + QLatin1Char('=') + m.toObject().value("sha256").toString();
    const QStringList expected{QStringLiteral("y.png=") + sha256Hex("why"),
                               QStringLiteral("x.png=") + sha256Hex("first"),
                               QStringLiteral("b/x.png=") + sha256Hex("second")};
    EXPECT_EQ(got.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
}

// The note on where passwords are kept takes room of its own: the settings
// dialogs open tall enough that no field is squeezed below its text.
TEST_F(EmailDialogTest, PasswordNoteLeavesEveryFieldItsHeight) {
    DlgEmailSettings email(settings());
    DlgFtp ftp(settings());
    for (QDialog* dialog : {static_cast<QDialog*>(&email), static_cast<QDialog*>(&ftp)}) {
        dialog->show();
        // The layout settles while events are handled; before that, the fields' heights are not
        // the ones a user would see.
        QApplication::processEvents();
        int fields = 0;
        // The pattern picks the dialogs' own fields by the start of their object name. The editors
        // inside spin boxes are line edits too, but they are named differently and are passed
        // over.
        for (QLineEdit* field : dialog->findChildren<QLineEdit*>(QRegularExpression(QStringLiteral("^le")))) {
            EXPECT_GE(field->height(), field->sizeHint().height())
                << dialog->objectName().toStdString() << " " << field->objectName().toStdString();
            ++fields;
        }
        // Without a lower bound the test would also pass if the pattern matched no field at all.
        EXPECT_GE(fields, 4) << dialog->objectName().toStdString();
        dialog->hide();
    }
}

// The stored user, password and proxy stay the same in all rows; only the three choices change.
// This shows that values left over from an earlier choice are not used once that choice is off.
TEST_F(EmailDialogTest, SmtpConfigFollowsAuthenticationAndProxyChoices) {
    SmtpSettings s;
    s.address = QStringLiteral("me@x");
    s.server = QStringLiteral("mail.x");
    s.port = 587;
    s.user = QStringLiteral("stored-user");
    s.password = QStringLiteral("stored-pass");
    s.proxyServer = QStringLiteral("proxy.x");
    s.proxyPort = 1080;
    EmailRequest r;
    r.recipient = QStringLiteral("you@x");
    struct Case {
        int auth, proxy;
        int security;
        QString user;
        QNetworkProxy::ProxyType type;
    };
    // With auth 0 the stored user must not reach the configuration. Proxy 0 leaves the default
    // proxy in force, 1 gives SOCKS5, and both 2 and 3 give an HTTP proxy.
    const Case cases[] = {
        {0, 0, SmtpStartTlsRequired, QString(), QNetworkProxy::DefaultProxy},
        {1, 1, SmtpImplicitTls, QStringLiteral("stored-user"), QNetworkProxy::Socks5Proxy},
        {1, 2, SmtpNoEncryption, QStringLiteral("stored-user"), QNetworkProxy::HttpProxy},
        {0, 3, SmtpStartTlsRequired, QString(), QNetworkProxy::HttpProxy},
    };
    for (const Case& k : cases) {
        s.auth = k.auth;
        s.proxy = k.proxy;
        s.security = k.security;
        const SmtpConfig c = smtpConfigFor(r, s, {});
        EXPECT_EQ(c.user, k.user);
        EXPECT_EQ(c.password.isEmpty(), k.user.isEmpty());
        EXPECT_EQ(c.security, k.security);
        EXPECT_EQ(c.proxy.type(), k.type);
        // With proxy 0 the stored proxy server and port are not expected to appear, so the port is
        // compared just for the other choices.
        if (k.proxy) {
            EXPECT_EQ(c.proxy.port(), 1080);
        }
        // The port stays at the stored 587 whichever encryption is chosen.
        EXPECT_EQ(c.port, 587);
    }
}

TEST_F(EmailDialogTest, NoMailClientIsSaid) {
    QTemporaryDir empty;
    const QByteArray oldPath = qgetenv("PATH");
    // PATH now names one empty folder, so no mail tool can be found, whatever is installed on the
    // machine.
    qputenv("PATH", empty.path().toUtf8());
    QString text;
    modal::queueAnswer([&](const ModalQuestion& q) {
        text = static_cast<QMessageBox*>(q.dialog)->text();
        return QVariant(int(QMessageBox::Ok));
    });
    EmailRequest request;
    request.useDefaultClient = true;
    request.recipient = QStringLiteral("a@b");
    EXPECT_FALSE(sendEmail(nullptr, {}, request, SmtpSettings()));
    // Put back before the check, so that PATH is right again for the tests that follow.
    qputenv("PATH", oldPath);
    EXPECT_EQ(text, QStringLiteral("MAPI not installed on your system!"));
}

// Without a keyring (the test's session bus leads nowhere) a password goes
// into the settings file only once that file is readable by its owner alone;
// where it cannot be made so (a machine-wide store), no password is stored
// and the dialog says why. The dialogs say where passwords are kept.
TEST_F(EmailDialogTest, APasswordGoesOnlyIntoASettingsFileOnlyItsOwnerCanRead) {
    AppSettings* app = AppSettings::instance();
    const QString file = store()->fileName();
    store()->setValue(QStringLiteral("SMTP/server"), QStringLiteral("smtp.example.org"));
    store()->setValue(QStringLiteral("SMTP/password"), protectPassword(*store(), QStringLiteral("older")));
    // QSettings writes with a delay; without the sync the file might not exist yet when its
    // permissions are changed.
    store()->sync();
    const QFile::Permissions shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // Qt reports the rights of the current user next to those of the owner. The user's bits are
    // masked out, so that the result can be compared with flags made of owner, group and other
    // alone.
    const auto mode = [&] { return QFileInfo(file).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser); };
    ASSERT_TRUE(QFile::setPermissions(file, shared));
    const auto placeNote = [](QWidget* dialog) {
        auto* note = dialog->findChild<QLabel*>(QStringLiteral("lPasswordPlace"));
        // A dialog without the label gives an empty text, which fails the checks below instead of
        // crashing on a null pointer.
        return note ? note->text() : QString();
    };
    FtpAccount office;
    office.name = QStringLiteral("office");
    office.host = QStringLiteral("ftp.example.org");
    office.user = QStringLiteral("me");
    office.password = QStringLiteral("ftp-pass");
    // Reads the account back from its stored bytes, so the check sees what is in the store and not
    // what the office object still holds.
    const auto storedFtpPassword = [&] {
        FtpAccount read;
        EXPECT_TRUE(deserializeFtpAccount(settings(), store()->value(QStringLiteral("FTP/1")).toByteArray(), &read));
        return read.password;
    };

    // The user's own file: made owner-only when a password is found in it,
    // or before one is written, and it stays so when written.
    SmtpSettings smtp;
    // Reading is enough to change the mode: the file was readable for all, a password is found in
    // it, and afterwards it is owner-only.
    smtp.load(settings(), QStringLiteral("SMTP"));
    EXPECT_EQ(smtp.password, QStringLiteral("older"));
    EXPECT_EQ(mode(), ownerOnly);
    // Opened up again, so that save has to restrict the file itself and cannot profit from what
    // the load did.
    ASSERT_TRUE(QFile::setPermissions(file, shared));
    smtp.auth = 1;
    smtp.password = QStringLiteral("smtp-pass");
    EXPECT_EQ(smtp.save(settings(), QStringLiteral("SMTP")), QString());
    EXPECT_EQ(mode(), ownerOnly);
    // With the old group gone the saved account becomes number 1, the key that storedFtpPassword
    // reads.
    store()->remove(QStringLiteral("FTP"));
    EXPECT_EQ(saveFtpAccounts(settings(), {office}, QByteArray(), office.name), QString());
    // Makes QSettings write the file out now; the mode is checked once more because it has to hold
    // after the writing too.
    store()->sync();
    EXPECT_EQ(mode(), ownerOnly);
    EXPECT_EQ(unprotectPassword(*store(), store()->value(QStringLiteral("SMTP/password")).toString()), QStringLiteral("smtp-pass"));
    EXPECT_EQ(storedFtpPassword(), office.password);
    {
        DlgEmailSettings dialog(settings());
        EXPECT_TRUE(placeNote(&dialog).contains(QDir::toNativeSeparators(file))) << placeNote(&dialog).toStdString();
        EXPECT_TRUE(placeNote(&dialog).contains(QStringLiteral("readable only by you")));
        DlgFtp ftp(settings());
        EXPECT_EQ(placeNote(&ftp), placeNote(&dialog));
    }

    // A machine-wide store: the dialogs say so, and saving drops the
    // passwords it held instead of writing them for every user to read.
    const int location = app->storeLocation;
    // Changes just the recorded location. The store and its file stay the same, so what is tested
    // is how the code treats a machine-wide store and not the rights of a real one.
    app->storeLocation = LocationMachine;
    {
        DlgEmailSettings dialog(settings());
        EXPECT_TRUE(placeNote(&dialog).contains(QStringLiteral("passwords are not stored"))) << placeNote(&dialog).toStdString();
    }
    QString said;
    // The first answer accepts the FTP dialog unchanged; the second one closes the message shown
    // because the password could not be kept.
    modal::queueAnswer([](const ModalQuestion&) { return QVariant(int(QDialog::Accepted)); });
    modal::queueAnswer([&](const ModalQuestion& q) {
        said = static_cast<QMessageBox*>(q.dialog)->text();
        return QVariant(int(QMessageBox::Ok));
    });
    {
        DlgFtp ftp(settings());
        // Saving counts as done even though the password was dropped: the account stays, and the
        // message tells the user about the rest.
        EXPECT_TRUE(ftp.run());
    }
    EXPECT_TRUE(said.contains(QStringLiteral("cannot be made readable only by you"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("the password was not stored"))) << said.toStdString();
    EXPECT_EQ(storedFtpPassword(), QString());
    // Here smtp still holds "smtp-pass". save returns the reason as text, where an empty text
    // means success, and the key is removed rather than left with the older password.
    EXPECT_FALSE(smtp.save(settings(), QStringLiteral("SMTP")).isEmpty());
    EXPECT_FALSE(store()->contains(QStringLiteral("SMTP/password")));
    // The instance is shared by the whole test program, so a location left at machine-wide would
    // make later tests drop their passwords.
    app->storeLocation = location;
    store()->remove(QStringLiteral("FTP"));
}

// The store holds a reference in place of the password, and the reference cannot be resolved here.
// Closing dialogs must not replace it with the empty text the field shows, since that would lose
// the way to a password still kept in the keyring.
TEST_F(EmailDialogTest, WithoutAKeyringStoredReferencesSurviveTheDialogsAndTheUserIsToldOnce) {
    // An earlier session kept the passwords in the keyring; this one has none
    // (the test's session bus leads nowhere).
    const QString reference = QLatin1String(kKeyringReference);
    store()->setValue(QStringLiteral("SMTP/server"), QStringLiteral("smtp.example.org"));
    store()->setValue(QStringLiteral("SMTP/auth"), 1);
    store()->setValue(QStringLiteral("SMTP/password"), reference);
    // The proxy password is stored in the file itself, so one group mixes a reference that cannot
    // be resolved with a password that can be read.
    store()->setValue(QStringLiteral("SMTP/proxyPassword"), protectPassword(*store(), QStringLiteral("proxy-pass")));
    store()->remove(QStringLiteral("FTP"));
    FtpAccount office;
    office.name = QStringLiteral("office");
    office.host = QStringLiteral("ftp.example.org");
    // The reference is passed as the text to store in the password's place; office itself has no
    // password.
    store()->setValue(QStringLiteral("FTP/1"), serializeFtpAccount(*store(), office, &reference));

    QStringList notices;
    // Collects the text of the message boxes it answers, so the number of notices can be counted
    // at the end.
    const auto notice = [&](const ModalQuestion& q) {
        if (auto* box = qobject_cast<QMessageBox*>(q.dialog)) notices << box->text();
        return QVariant(int(QMessageBox::Ok));
    };
    // Cancel at once: nothing of the SMTP group is written back.
    modal::queueAnswer(notice);
    modal::queueAnswer([](const ModalQuestion&) { return QVariant(int(QDialog::Rejected)); });
    {
        DlgEmail dlg(settings());
        dlg.run({}, QString());
    }
    EXPECT_EQ(store()->value(QStringLiteral("SMTP/password")).toString(), reference);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains(QStringLiteral("keyring did not answer"))) << notices.first().toStdString();

    // The e-mail dialog cancelled after OK in the settings dialog, whose
    // fields `edit` changes.
    const auto afterSettings = [](const std::function<void(QDialog*)>& edit) {
        modal::queueAnswer([edit](const ModalQuestion& q) {
            modal::queueAnswer([edit](const ModalQuestion& settings) {
                edit(settings.dialog);
                return QVariant(int(QDialog::Accepted));
            });
            q.dialog->findChild<QPushButton*>(QStringLiteral("pbSMTP"))->click();
            return QVariant(int(QDialog::Rejected));
        });
        DlgEmail dlg(settings());
        dlg.run({}, QString());
    };
    // The password left as it showed: the other values change, the reference
    // stays; the user is not told again.
    afterSettings([this](QDialog* settings) {
        // The unresolved reference shows as an empty field while the proxy password shows as
        // itself. Accepting the dialog like this must keep the reference and still save the
        // changed server.
        EXPECT_EQ(child<QLineEdit>(settings, "leUserPasswd")->text(), QString());
        EXPECT_EQ(child<QLineEdit>(settings, "leProxyPasswd")->text(), QStringLiteral("proxy-pass"));
        child<QLineEdit>(settings, "leServer")->setText(QStringLiteral("mail.example.org"));
    });
    EXPECT_EQ(store()->value(QStringLiteral("SMTP/server")).toString(), QStringLiteral("mail.example.org"));
    EXPECT_EQ(store()->value(QStringLiteral("SMTP/password")).toString(), reference);
    EXPECT_EQ(unprotectPassword(*store(), store()->value(QStringLiteral("SMTP/proxyPassword")).toString()),
              QStringLiteral("proxy-pass"));
    // A password typed in its place replaces it.
    afterSettings([this](QDialog* settings) {
        child<QLineEdit>(settings, "leUserPasswd")->setText(QStringLiteral("new-pass"));
    });
    // With something typed into the field, the reference gives way to the new password in its
    // protected form.
    EXPECT_EQ(unprotectPassword(*store(), store()->value(QStringLiteral("SMTP/password")).toString()), QStringLiteral("new-pass"));

    // The FTP accounts likewise: Cancel writes nothing; OK keeps the edited
    // host and, the password field left empty, the reference.
    for (const int closeWith : {int(QDialog::Rejected), int(QDialog::Accepted)}) {
        modal::queueAnswer([this, closeWith](const ModalQuestion& q) {
            EXPECT_EQ(child<QLineEdit>(q.dialog, "lePasswd")->text(), QString());
            child<QLineEdit>(q.dialog, "leHost")->setText(QStringLiteral("ftp2.example.org"));
            return QVariant(closeWith);
        });
        DlgFtp ftp(settings());
        EXPECT_EQ(ftp.run(), closeWith == QDialog::Accepted);
        // The stored bytes are read field by field because the check needs the raw text in the
        // password's place, where deserializeFtpAccount gives the account's password. The order
        // must match the stored layout: version, name, host, user, password.
        QDataStream in(store()->value(QStringLiteral("FTP/1")).toByteArray());
        qint32 version = 0;
        QString name, host, user, password;
        in >> version >> name >> host >> user >> password;
        EXPECT_EQ(host, closeWith == QDialog::Accepted ? QStringLiteral("ftp2.example.org") : office.host);
        EXPECT_EQ(password, reference) << closeWith;
    }
    // SMTP and FTP dialogs have both met the unresolved reference several times by now, and the
    // single notice from the first dialog must still be the only one.
    EXPECT_EQ(notices.size(), 1) << "the keyring's silence is said once";
}

}  // namespace
