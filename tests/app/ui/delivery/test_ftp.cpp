/*
 * Checks FTP and ZIP delivery of converted files from stored accounts through the dialogs down to
 * the bytes that arrive. The account tests write and read the shared settings store, which the
 * fixture clears of FTP entries first. Upload tests save an account, build a batch folder, run the
 * delivery and then compare its log, the message box, the server's command log and the files under
 * the server's root. Modal dialogs are answered by handlers, which have to be queued before the
 * call that opens the dialog. Two further tests talk to the FTP client directly, with small
 * in-process servers that send scripted replies.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>

#include "app/core/settings/appsettings.h"
#include "app/delivery/ftpaccounts.h"
#include "app/delivery/storedpassword.h"
#include "app/platform/ftpclient.h"
#include "app/ui/delivery/batchdelivery.h"
#include "app/ui/delivery/dlgftp.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/window/convertdialog.h"
#include "gui_fixture.h"
#include "tests/app/delivery/local_servers.h"

namespace {

// A file that cannot be opened yields "<missing>" instead of an empty array, so a comparison tells
// an absent file from one that arrived empty.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Gives each test a settings store without FTP entries. The store belongs to the one AppSettings
// instance, so accounts saved by an earlier test would otherwise show up in the counts and
// choosers checked here.
class FtpTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // QSettings removes a key together with everything below it, so this drops the numbered
        // accounts, the default name and the dialog geometry in one call.
        store()->remove(QStringLiteral("FTP"));
    }
    static QSettings* store() { return AppSettings::instance()->store(); }
    static const AppSettings& settings() { return *AppSettings::instance(); }
    // Builds an account for a server on the loopback address. The encryption choice is left at its
    // default, which the tests rely on to get TLS without asking for it. The password holds a
    // space, so a server has to be started with that same password; tests that start one without
    // the option set the password to "p" instead.
    static FtpAccount account(const QString& name, int port, const QString& folder = QString()) {
        FtpAccount a;
        a.name = name;
        a.host = QStringLiteral("127.0.0.1");
        a.user = QStringLiteral("u");
        a.password = QStringLiteral("p w");
        a.port = port;
        a.folder = folder;
        a.overwrite = true;
        a.passive = true;
        return a;
    }
};

TEST_F(FtpTest, StoredAccountsLayoutAndLimits) {
    FtpAccount a = account(QStringLiteral("Server"), 2121, QStringLiteral("/in"));
    a.width = 640;
    const QByteArray bytes = serializeFtpAccount(*store(), a);
    // A QDataStream string is stored as a byte count and then UTF-16 text. "Server" has 6
    // characters of 2 bytes, so the count is 12, or 0x0c, after the four version bytes 00000001.
    EXPECT_EQ(bytes.left(8).toHex(), QByteArray("000000010000000c")) << "version 1, then the name's byte count";
    EXPECT_FALSE(bytes.contains(QString(QStringLiteral("p w")).toUtf8()));
    FtpAccount back;
    ASSERT_TRUE(deserializeFtpAccount(settings(), bytes, &back));
    EXPECT_EQ(back.password, a.password);
    EXPECT_EQ(back.port, 2121);
    EXPECT_EQ(back.width, 640);
    EXPECT_TRUE(back.passive && back.overwrite && !back.resize);
    EXPECT_FALSE(back.noEncryption);
    a.noEncryption = true;
    ASSERT_TRUE(deserializeFtpAccount(settings(), serializeFtpAccount(*store(), a), &back));
    EXPECT_TRUE(back.noEncryption);
    // A record from before the choice existed (it ends after the height)
    // reads as encrypted, every older field intact.
    ASSERT_TRUE(deserializeFtpAccount(settings(), serializeFtpAccount(*store(), a).chopped(1), &back));
    // The previous read left this field true in the same object, so false here shows that a field
    // absent from the record is reset and not merely left alone.
    EXPECT_FALSE(back.noEncryption);
    EXPECT_EQ(back.width, 640);
    // A record cut short keeps empty and zero fields.
    ASSERT_TRUE(deserializeFtpAccount(settings(), bytes.left(30), &back));
    // The version, the name's count and the name take 4 + 4 + 12 = 20 of the 30 bytes. The 10 left
    // cannot hold the host, which needs 4 + 18 bytes as a stream string. The port was 2121 from
    // the read before, so zero shows a reset here too.
    EXPECT_EQ(back.port, 0);
    EXPECT_EQ(back.host, QString());

    // Every account saved comes back, also past sixteen; a shorter list
    // saved later leaves no record of the longer one behind.
    QVector<FtpAccount> many;
    // The account's number is both its port and part of its name, so a record that comes back in
    // the wrong place can be recognised.
    for (int i = 1; i <= 20; ++i) many << account(QStringLiteral("n%1").arg(i), i);
    saveFtpAccounts(settings(), many, QByteArray(), QStringLiteral("n3"));
    EXPECT_EQ(loadFtpAccounts(settings()).size(), 20);
    many.resize(17);
    saveFtpAccounts(settings(), many, QByteArray(), QStringLiteral("n3"));
    // With 17 accounts saved, 18 is the first number past the new end. If it had stayed, a reader
    // that goes on until a number is missing would pick up the old accounts again.
    EXPECT_FALSE(store()->contains(QStringLiteral("FTP/18")));
    const QVector<FtpAccount> seventeen = loadFtpAccounts(settings());
    ASSERT_EQ(seventeen.size(), 17);
    EXPECT_EQ(seventeen.last().name, QStringLiteral("n17"));
    QStringList names;
    // The result is the position of the default account in the list, counted from zero: "n3" is
    // the third name, so 2.
    EXPECT_EQ(ftpAccountNames(settings(), names), 2);
    EXPECT_EQ(names.size(), 17);

    // A bad version is skipped; a missing number ends the list.
    store()->setValue(QStringLiteral("FTP/2"), QByteArray("\0\0\0\2", 4));
    // The length given with the bytes just stored is needed because the array starts with zero
    // bytes, where a plain C string would end. Removing number 4 leaves 5 to 17 in the store, out
    // of reach behind the gap.
    store()->remove(QStringLiteral("FTP/4"));
    const QVector<FtpAccount> read = loadFtpAccounts(settings());
    // Number 1 is read, 2 is skipped for its version, 3 is read and the missing 4 stops the
    // search. That leaves two accounts, with n3 in second place.
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read.at(1).name, QStringLiteral("n3"));
}

// Runs the account dialog several times against the same store, each run starting from what the
// one before left there. The order of the blocks therefore matters: the empty chooser in the
// second run proves the first Cancel, and the later edits need the "Office" account from the
// second run.
TEST_F(FtpTest, AccountDialogSavesUnderANewNameOnOkAndCancelStoresNothing) {
    // The same entry saved in the dialog twice: closed with Cancel, then with OK.
    const auto fill = [this](int closeWith) {
        // The handler is kept in the queue after fill has returned, so the closing code is
        // captured by value. Its checks run while the dialog is open, and its return value becomes
        // the dialog's result.
        return [this, closeWith](const ModalQuestion& q) {
            auto* chooser = child<QComboBox>(q.dialog, "cbName");
            // Holds for both runs. In the second it also shows that the account added before
            // Cancel lived only in the closed dialog.
            EXPECT_EQ(chooser->count(), 0);
            EXPECT_FALSE(child<QToolButton>(q.dialog, "tbDel")->isEnabled());
            EXPECT_EQ(q.dialog->windowTitle(), QStringLiteral("Upload to an FTP server"));
            child<QLineEdit>(q.dialog, "leHost")->setText(QStringLiteral("ftp.example.org"));
            child<QLineEdit>(q.dialog, "lePasswd")->setText(QStringLiteral("secret"));
            child<QSpinBox>(q.dialog, "sbPort")->setValue(2121);
            auto* plain = child<QCheckBox>(q.dialog, "cbNoEncryption");
            EXPECT_FALSE(plain->isChecked()) << "encrypted unless the user chose otherwise";
            EXPECT_TRUE(plain->text().contains(QStringLiteral("unsafe")));
            plain->setChecked(true);
            // The save button opens a second modal dialog that asks for the name, and the click
            // returns only when that one is closed. Its answer must therefore be queued before the
            // click, from inside the handler of the outer dialog.
            modal::queueAnswer([this](const ModalQuestion& ask) {
                EXPECT_EQ(ask.dialog->windowTitle(), QStringLiteral("History"));
                child<QComboBox>(ask.dialog, "cbList")->setEditText(QStringLiteral("Office"));
                return QVariant(int(QDialog::Accepted));
            });
            child<QToolButton>(q.dialog, "tbSave")->click();
            // The name typed in the inner dialog is now the chosen entry, and with one entry in
            // the list the remove button has something to act on.
            EXPECT_EQ(chooser->currentText(), QStringLiteral("Office"));
            EXPECT_TRUE(child<QToolButton>(q.dialog, "tbDel")->isEnabled());
            return QVariant(closeWith);
        };
    };
    modal::queueAnswer(fill(QDialog::Rejected));
    {
        // The block ends the dialog's life before the store is examined, so anything written while
        // it closes or is destroyed is already counted.
        DlgFtp dlg(settings());
        EXPECT_FALSE(dlg.run());
    }
    EXPECT_TRUE(loadFtpAccounts(settings()).isEmpty()) << "Cancel writes no account and no password";
    EXPECT_FALSE(store()->contains(QStringLiteral("FTP/default")));
    // The window's geometry is the exception: it is stored on Cancel as well, since it is no part
    // of the accounts.
    EXPECT_TRUE(store()->contains(QStringLiteral("FTP/geometry")));

    modal::queueAnswer(fill(QDialog::Accepted));
    {
        DlgFtp dlg(settings());
        EXPECT_TRUE(dlg.run());
    }
    const QVector<FtpAccount> stored = loadFtpAccounts(settings());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.at(0).host, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(stored.at(0).password, QStringLiteral("secret"));
    EXPECT_EQ(stored.at(0).port, 2121);
    EXPECT_TRUE(stored.at(0).noEncryption);
    // The account shown when OK was pressed becomes the default.
    EXPECT_EQ(store()->value(QStringLiteral("FTP/default")).toString(), QStringLiteral("Office"));

    // OK uses what the form shows: a port changed without the save button
    // is kept, on the account shown.
    modal::queueAnswer([this](const ModalQuestion& q) {
        // The save button is deliberately not clicked, so the new port exists only in the form
        // when the dialog closes.
        child<QSpinBox>(q.dialog, "sbPort")->setValue(2200);
        return QVariant(int(QDialog::Accepted));
    });
    {
        DlgFtp dlg(settings());
        EXPECT_TRUE(dlg.run());
    }
    ASSERT_EQ(loadFtpAccounts(settings()).size(), 1);
    EXPECT_EQ(loadFtpAccounts(settings()).at(0).port, 2200);
    EXPECT_EQ(loadFtpAccounts(settings()).at(0).name, QStringLiteral("Office"));
    // Cancel drops the edit.
    modal::queueAnswer([this](const ModalQuestion& q) {
        child<QSpinBox>(q.dialog, "sbPort")->setValue(2300);
        return QVariant(int(QDialog::Rejected));
    });
    {
        DlgFtp dlg(settings());
        EXPECT_FALSE(dlg.run());
    }
    // The port is still the 2200 from the OK before, not the 2300 typed before Cancel.
    EXPECT_EQ(loadFtpAccounts(settings()).at(0).port, 2200);

    // Removing the last entry disables the remove button.
    modal::queueAnswer([this](const ModalQuestion& q) {
        // With no choice made in this run, the form already shows the stored default account,
        // including its encryption choice.
        EXPECT_EQ(child<QLineEdit>(q.dialog, "leHost")->text(), QStringLiteral("ftp.example.org"));
        EXPECT_TRUE(child<QCheckBox>(q.dialog, "cbNoEncryption")->isChecked());
        child<QToolButton>(q.dialog, "tbDel")->click();
        EXPECT_FALSE(child<QToolButton>(q.dialog, "tbDel")->isEnabled());
        return QVariant(int(QDialog::Accepted));
    });
    // Unlike the dialogs above, this one is not confined to a block, because its picture is taken
    // after run() has returned.
    DlgFtp again(settings());
    EXPECT_TRUE(again.run());
    // The directory macro has to expand to a string literal, as it is joined to the file name at
    // compile time.
    again.grab().save(QStringLiteral(BRIMSEL_BINARY_DIR "/delivery_ftp_accounts.png"));
    EXPECT_TRUE(loadFtpAccounts(settings()).isEmpty());
}

// Covers the way from the button on the output tab through the account dialog and back to the
// tab's own chooser, which has to be filled again from the store after OK.
TEST_F(FtpTest, OutputTabButtonEditsAccountsAndFillsTheChooser) {
    saveFtpAccounts(settings(), {account(QStringLiteral("one"), 21), account(QStringLiteral("two"), 21)}, QByteArray(),
                    QStringLiteral("two"));
    ConvertDialog dialog;
    // The window is created with the dialog as parent, so Qt deletes it with the dialog and no
    // delete is needed here.
    auto* window = new DlgConvert(*AppSettings::instance(), &dialog);
    dialog.setConvertWidget(window);
    modal::queueAnswer([](const ModalQuestion& q) {
        EXPECT_EQ(q.dialog->objectName(), QStringLiteral("DlgFtpClass"));
        return QVariant(int(QDialog::Accepted));
    });
    child<QToolButton>(window, "tbFtpSettings")->click();
    auto* chooser = child<QComboBox>(window, "cbFtp");
    // The account dialog was accepted unchanged, so both accounts are offered and the stored
    // default, "two", is selected although it is not the first.
    ASSERT_EQ(chooser->count(), 2);
    EXPECT_EQ(chooser->currentText(), QStringLiteral("two"));
}

// Adds what a real upload needs: a folder for the server's files, its command log, certificates
// and helpers that build a batch and deliver it. Each test starts its own server, as the options
// differ.
class FtpUploadTest : public FtpTest {
protected:
    void SetUp() override {
        FtpTest::SetUp();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the members
        // filled in further down are set whenever a body runs.
        if (!havePythonModule("pyftpdlib")) GTEST_SKIP() << "python3-pyftpdlib missing";
        if (!havePythonModule("OpenSSL")) GTEST_SKIP() << "python3-openssl missing (the server's TLS)";
        if (!certs.ok) GTEST_SKIP() << "openssl could not make test certificates";
        // Makes the certificates' authority acceptable to the client in this process. Without it
        // the encrypted uploads would stop at the handshake, as the unknown authority case further
        // down does.
        certs.trust();
        root = work.filePath(QStringLiteral("root"));
        QDir().mkpath(root);
        serverLog = work.filePath(QStringLiteral("commands.log"));
    }
    // A server that requires TLS on both connections and the control
    // connection's session on every data connection, with the certificate
    // for 127.0.0.1; more arguments follow.
    QStringList tlsServer(const QStringList& more = {}) const {
        // Extra arguments go at the end, after the fixed options, so a test can add an option with
        // its value as two list entries.
        return QStringList{QStringLiteral("--root"), root, QStringLiteral("--log"), serverLog, QStringLiteral("--cert"),
                           certs.goodCert(), QStringLiteral("--key"), certs.goodKey(),
                           QStringLiteral("--require-reuse")} +
               more;
    }
    // The commands the server received, each after "TLS " or "plain "; the
    // log starts empty.
    QStringList commands() const {
        // When there is no log file, the text from readAll makes this a list with the single entry
        // "<missing>", not an empty list. A check for exact commands therefore also fails if the
        // server logged nothing at all.
        return QString::fromUtf8(readAll(serverLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The folder test calls this while its server is running and then expects fresh commands in
    // the file, so the server script must not hold one log file open for its whole life.
    void clearCommands() const { QFile::remove(serverLog); }
    // A batch folder with a file at the top, one in a sub-folder and a
    // generated larger one.
    QString makeBatch(const QString& name) {
        // The slash at the end is part of the value: file names are appended to it directly, here
        // and in the tests that add files of their own.
        const QString batch = work.filePath(name) + QLatin1Char('/');
        QDir().mkpath(batch + QStringLiteral("sub/deep"));
        // The two escaped bytes are the UTF-8 form of one accented letter, so this name shows
        // whether text outside ASCII survives the trip to the server.
        writeFile(batch + QString::fromUtf8("caf\xc3\xa9.png"), "top");
        writeFile(batch + QStringLiteral("sub/deep/c.png"), "nested");
        QByteArray big;
        // The cast keeps the low byte. As 13 is odd, every 256 bytes in a row hold each byte value
        // once, carriage return (i = 1 gives 13) and line feed included, so a transfer that
        // translated line ends would change the file.
        for (int i = 0; i < 300000; ++i) big += char(i * 13);
        writeFile(batch + QStringLiteral("big.bin"), big);
        return batch;
    }
    // Runs a whole delivery through the same entry point for each upload test and returns its log
    // lines in order. The account is passed by name and looked up in the settings, so it must have
    // been saved first.
    QStringList deliver(const QString& batch, const QString& accountName, const QStringList& originals,
                        bool* delivered) {
        QStringList log;
        BatchDelivery job;
        // Mode 3 takes the FTP route; the ZIP test uses mode 2 with the same structure.
        job.mode = 3;
        job.tempFolder = batch;
        job.ftpAccount = accountName;
        job.originals = originals;
        // Without the recycle bin, originals are deleted outright after a successful delivery,
        // which lets the tests judge by whether the file still exists.
        job.useRecycleBin = false;
        *delivered = deliverBatchOutput(nullptr, settings(), job, [&](const QString& line) { log << line; }).delivered;
        return log;
    }
    TestCertificates certs;
    // Holds the server's root, its log, the batches and the originals, and removes them all when
    // the fixture is destroyed. The servers are local to the test bodies, so they are gone by
    // then.
    QTemporaryDir work;
    QString root;
    QString serverLog;
};

TEST_F(FtpUploadTest, PassiveAndActiveUploadsArriveIntact) {
    // The password option matches the one in account(), so the space in it has to pass through the
    // PASS command unchanged.
    LocalServer server(deliveryScript("ftp_server.py"), tlsServer({QStringLiteral("--password"), QStringLiteral("p w")}));
    ASSERT_GT(server.port(), 0);
    for (bool passive : {true, false}) {
        FtpAccount a = account(passive ? QStringLiteral("passive") : QStringLiteral("active"), server.port(),
                               QStringLiteral("incoming"));
        a.passive = passive;
        saveFtpAccounts(settings(), {a}, QByteArray(), a.name);
        const QString batch = makeBatch(a.name);
        // Read before the delivery, because a successful one removes the batch folder and with it
        // the only local copy.
        const QByteArray big = readAll(batch + QStringLiteral("big.bin"));
        const QString original = writeFile(work.filePath(a.name + QStringLiteral(".orig")), "o");
        bool delivered = false;
        // The second run finds the folders made by the first.
        const QStringList log = deliver(batch, a.name, {original}, &delivered);
        EXPECT_TRUE(delivered) << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Logged onto 127.0.0.1.")));
        EXPECT_TRUE(log.contains(QStringLiteral("c.png: uploaded")));
        EXPECT_EQ(readAll(root + QStringLiteral("/incoming/sub/deep/c.png")), QByteArray("nested"));
        EXPECT_EQ(readAll(root + QString::fromUtf8("/incoming/caf\xc3\xa9.png")), QByteArray("top"));
        EXPECT_EQ(readAll(root + QStringLiteral("/incoming/big.bin")), big) << (passive ? "passive" : "active");
        EXPECT_FALSE(QFile::exists(original)) << "delivered: the original goes";
        EXPECT_FALSE(QDir(batch).exists());
    }
    // Nothing but the request for TLS went in clear.
    const QStringList seen = commands();
    EXPECT_EQ(seen.filter(QRegularExpression(QStringLiteral("^plain "))),
              (QStringList{QStringLiteral("plain AUTH TLS"), QStringLiteral("plain AUTH TLS")}));
    // One login for each of the two accounts, with the password inside the encrypted connection.
    EXPECT_EQ(seen.filter(QStringLiteral("TLS PASS p w")).size(), 2);
    // An account set to active mode still gets passive data connections
    // when encrypted.
    EXPECT_TRUE(seen.filter(QRegularExpression(QStringLiteral("^TLS (EPRT|PORT)"))).isEmpty());
    // With overwrite off, a name already on the server stops the upload.
    FtpAccount careful = account(QStringLiteral("careful"), server.port(), QStringLiteral("incoming"));
    // The folder and the three file names are those of the runs above, so each file of the next
    // batch is already on the server.
    careful.overwrite = false;
    saveFtpAccounts(settings(), {careful}, QByteArray(), QString());
    QString box;
    modal::queueAnswer([&](const ModalQuestion& q) {
        box = static_cast<QMessageBox*>(q.dialog)->text();
        return QVariant(int(QMessageBox::Ok));
    });
    // Starts as the opposite of the expected result, so the check below depends on the delivery's
    // own answer.
    bool delivered = true;
    const QStringList log = deliver(makeBatch(QStringLiteral("again")), careful.name, {}, &delivered);
    EXPECT_FALSE(delivered);
    // The message names a single file: the upload ends at the first clash instead of asking about
    // each.
    EXPECT_EQ(box, QStringLiteral("The file called big.bin already exists."));
    EXPECT_TRUE(log.contains(QStringLiteral("Aborted.")));
    // The outcome of the delivery closes the log.
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("Delivery by FTP upload: not done"))) << log.last().toStdString();
}

// An account's folder of several new levels is made one level at a time,
// as FTP servers make folders; one the server cannot make is refused with
// the server's own replies.
TEST_F(FtpUploadTest, EveryMissingLevelOfTheAccountFolderIsMade) {
    {
        // This server is stopped at the end of the block, before the one that refuses writing is
        // started.
        LocalServer server(deliveryScript("ftp_server.py"), tlsServer());
        ASSERT_GT(server.port(), 0);
        // One relative path, one absolute path with a slash at its end, and the first again for
        // the case where nothing is missing.
        for (const char* folder : {"up/sub", "/abs/deep/er/", "up/sub"}) {
            SCOPED_TRACE(folder);
            FtpAccount a = account(QStringLiteral("levels"), server.port(), QLatin1String(folder));
            a.password = QStringLiteral("p");
            saveFtpAccounts(settings(), {a}, QByteArray(), a.name);
            clearCommands();
            bool delivered = false;
            // The second "up/sub" finds both levels there already.
            const QStringList log = deliver(makeBatch(QStringLiteral("levels")), a.name, {}, &delivered);
            EXPECT_TRUE(delivered) << log.join(QLatin1Char('\n')).toStdString();
            // The server's root stands for "/", so the absolute folder lies below it as well. The
            // doubled slash this gives for "/abs/deep/er/" has no effect on the path.
            const QString into = root + QLatin1Char('/') + QString::fromLatin1(folder);
            EXPECT_EQ(readAll(into + QStringLiteral("/sub/deep/c.png")), QByteArray("nested"));
            const QStringList made = commands().filter(QRegularExpression(QStringLiteral("^TLS (MKD|CWD) ")));
            // The levels are built up from the start of the path: "up/sub" gives "up" and then
            // "up/sub". The client does not ask first whether a level exists, so the third run
            // sends the same commands and has to carry on when the server refuses to make them
            // again. The final CWD uses the folder as the account spells it, slash included.
            const QStringList expected =
                QString::fromLatin1(folder) == QLatin1String("up/sub")
                    ? QStringList{"TLS MKD up", "TLS MKD up/sub", "TLS CWD up/sub"}
                    : QStringList{"TLS MKD /abs", "TLS MKD /abs/deep", "TLS MKD /abs/deep/er", "TLS CWD /abs/deep/er/"};
            // Only the start of the list is compared, since making the batch's own sub-folders
            // adds more MKD commands after it.
            EXPECT_EQ(made.mid(0, expected.size()), expected);
        }
    }
    LocalServer readOnly(deliveryScript("ftp_server.py"), tlsServer({QStringLiteral("--readonly")}));
    ASSERT_GT(readOnly.port(), 0);
    FtpAccount a = account(QStringLiteral("refused"), readOnly.port(), QStringLiteral("new/level"));
    a.password = QStringLiteral("p");
    saveFtpAccounts(settings(), {a}, QByteArray(), a.name);
    QString box;
    modal::queueAnswer([&](const ModalQuestion& q) {
        box = static_cast<QMessageBox*>(q.dialog)->text();
        return QVariant(int(QMessageBox::Ok));
    });
    bool delivered = true;
    const QStringList log = deliver(makeBatch(QStringLiteral("refused")), a.name, {}, &delivered);
    EXPECT_FALSE(delivered);
    // The folder, the level the server would not make with its reply, and
    // its reply to entering the folder.
    EXPECT_TRUE(box.startsWith(QStringLiteral("Unable to go to folder new/level\nThe folder new could not be made: 550")))
        << box.toStdString();
    // One 550 belongs to making "new" and one to entering "new/level".
    EXPECT_EQ(box.count(QStringLiteral("550")), 2) << box.toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("Unable to go to folder new/level")).size(), 1)
        << log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(FtpUploadTest, RefusalsAreReportedAndOriginalsKept) {
    LocalServer server(deliveryScript("ftp_server.py"), tlsServer({QStringLiteral("--readonly")}));
    ASSERT_GT(server.port(), 0);
    // The two accounts share one server: the first fails at login, the second logs in and then
    // fails at writing.
    FtpAccount wrong = account(QStringLiteral("wrong"), server.port());
    wrong.password = QStringLiteral("not it");
    FtpAccount readOnly = account(QStringLiteral("readonly"), server.port());
    readOnly.password = QStringLiteral("p");
    saveFtpAccounts(settings(), {wrong, readOnly}, QByteArray(), QString());

    QString box;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    modal::queueAnswer([&](const ModalQuestion& q) {
        box = static_cast<QMessageBox*>(q.dialog)->text();
        icon = static_cast<QMessageBox*>(q.dialog)->icon();
        return QVariant(int(QMessageBox::Ok));
    });
    const QString original = writeFile(work.filePath(QStringLiteral("orig.png")), "o");
    bool delivered = true;
    QStringList log = deliver(makeBatch(QStringLiteral("b1")), QStringLiteral("wrong"), {original}, &delivered);
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(box.contains(QStringLiteral("username and password"))) << box.toStdString();
    EXPECT_EQ(icon, QMessageBox::Warning) << "a failure is a warning, as in the e-mail dialogs";
    EXPECT_TRUE(log.contains(QStringLiteral("Aborted.")));
    EXPECT_TRUE(QFile::exists(original));

    // A server that refuses writing: every file is reported, none is lost.
    const QString batch = makeBatch(QStringLiteral("b2"));
    // A name with a line break inside, which sent as it stands would end the STOR line and start a
    // command of its own.
    writeFile(batch + QStringLiteral("evil\r\nDELE x.png"), "injected");
    log = deliver(batch, QStringLiteral("readonly"), {original}, &delivered);
    EXPECT_FALSE(delivered);
    // Three files from makeBatch and the one with the line break make four failures; the first
    // refusal does not end the run.
    EXPECT_EQ(log.filter(QStringLiteral("upload failed")).size(), 4) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFile::exists(original));
    // No file and no folder was made, whatever the last name contained.
    EXPECT_TRUE(QDir(root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // A server that is down: the refusal ends the upload at once, with the
    // system's reason in the log and in the message.
    QTcpServer probe;
    // Listening without a port number lets the system choose a free one. It is read before
    // close(), as a closed QTcpServer reports port 0; afterwards nobody listens there and a
    // connection is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    FtpAccount down = account(QStringLiteral("down"), probe.serverPort());
    probe.close();
    saveFtpAccounts(settings(), {down}, QByteArray(), QString());
    // The icon still holds Warning from the failed login, so it is reset for the later check to
    // mean something.
    icon = QMessageBox::NoIcon;
    modal::queueAnswer([&](const ModalQuestion& q) {
        box = static_cast<QMessageBox*>(q.dialog)->text();
        icon = static_cast<QMessageBox*>(q.dialog)->icon();
        return QVariant(int(QMessageBox::Ok));
    });
    log = deliver(makeBatch(QStringLiteral("b4")), down.name, {original}, &delivered);
    EXPECT_FALSE(delivered);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_TRUE(box.contains(QStringLiteral("Unable to connect")) && box.contains(QStringLiteral("refused")))
        << box.toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("Unable to connect")).size(), 1) << log.join(QLatin1Char('\n')).toStdString();
    // value(0) gives an empty string when no line matched, where at(0) would stop the program.
    EXPECT_TRUE(log.filter(QStringLiteral("Unable to connect")).value(0).contains(QStringLiteral("refused")));
    EXPECT_TRUE(QFile::exists(original));

    // An account that no longer exists uploads nothing and says nothing.
    log = deliver(makeBatch(QStringLiteral("b3")), QStringLiteral("gone"), {}, &delivered);
    // No answer is queued for this case, in keeping with a delivery that shows no message.
    EXPECT_FALSE(delivered);
}

// Several files of awkward sizes (empty, one byte, one read, past the
// write mark), session after session: every data connection is a TLS session
// of its own that must end cleanly for the server to confirm the file, so a
// round that stalls or loses a file's tail shows.
TEST_F(FtpUploadTest, RepeatedTlsSessionsUploadEveryFileWhole) {
    // Without a password option this server takes "p", which the account below is given.
    LocalServer server(deliveryScript("ftp_server.py"), tlsServer());
    ASSERT_GT(server.port(), 0);
    FtpAccount a = account(QStringLiteral("tls"), server.port(), QStringLiteral("in"));
    a.password = QStringLiteral("p");
    saveFtpAccounts(settings(), {a}, QByteArray(), a.name);
    // 65536 is 64 KiB, 262145 is one byte more than 256 KiB, and 1000003 is no multiple of either
    // block size, so its last piece is a short one.
    const struct {
        const char* name;
        int size;
    } files[] = {{"empty.png", 0}, {"one.png", 1}, {"read.png", 65536}, {"sub/mark.png", 262145}, {"big.png", 1000003}};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const QString batch = work.filePath(QStringLiteral("round%1/").arg(round));
        QDir().mkpath(batch + QStringLiteral("sub"));
        for (const auto& f : files) {
            QByteArray bytes(f.size, '\0');
            // The round number is mixed in because each round overwrites the same names on the
            // server. A file left over from the round before would have the right size but other
            // bytes: one.png holds 3 in round 3 and 4 in round 4.
            for (int i = 0; i < f.size; ++i) bytes[i] = char((i * 31 + round) & 255);
            writeFile(batch + QLatin1String(f.name), bytes);
        }
        bool delivered = false;
        const QStringList log = deliver(batch, a.name, {}, &delivered);
        // An assertion is used so that the first bad round ends the test with its log, instead of
        // repeating the failure in the rounds after it.
        ASSERT_TRUE(delivered) << log.join(QLatin1Char('\n')).toStdString();
        for (const auto& f : files) {
            const QByteArray got = readAll(root + QStringLiteral("/in/") + QLatin1String(f.name));
            ASSERT_EQ(got.size(), f.size) << f.name;
            // The empty file has no last byte, and its index would be -1, so it is let through on
            // its size alone. For big.png in round 0 the last byte is 1000002 * 31 & 255 = 254;
            // both sides are cast to char, so the sign of char makes no difference.
            EXPECT_TRUE(got.isEmpty() || got.at(f.size - 1) == char(((f.size - 1) * 31 + round) & 255)) << f.name;
        }
    }
    // The pattern matches any unencrypted command other than exactly "AUTH TLS", so over all ten
    // rounds nothing else may have gone out in clear.
    EXPECT_TRUE(commands().filter(QRegularExpression(QStringLiteral("^plain (?!AUTH TLS$)"))).isEmpty());
}

// A server that reads a data connection only a while after its handshake
// sends its session tickets when the client has already sent the whole
// file; a client that closed then would answer with a reset, which throws
// away what the server had not read yet, and the server would keep a cut
// file and confirm it.
TEST_F(FtpUploadTest, AServerThatReadsLateGetsEveryFileWhole) {
    LocalServer server(deliveryScript("ftp_server.py"),
                       tlsServer({QStringLiteral("--read-delay"), QStringLiteral("0.5")}));
    ASSERT_GT(server.port(), 0);
    FtpAccount a = account(QStringLiteral("late"), server.port(), QStringLiteral("in"));
    a.password = QStringLiteral("p");
    saveFtpAccounts(settings(), {a}, QByteArray(), a.name);
    const QString batch = work.filePath(QStringLiteral("late/"));
    QDir().mkpath(batch);
    // One file of many reads and one small enough to be sent at once, both of which the client
    // finishes sending long before the server starts to read.
    const int sizes[] = {204093, 3000};
    for (int i = 0; i < 2; ++i) {
        QByteArray bytes(sizes[i], '\0');
        for (int k = 0; k < sizes[i]; ++k) bytes[k] = char((k * 7 + i) & 255);
        writeFile(batch + QStringLiteral("f%1.ppm").arg(i), bytes);
    }
    bool delivered = false;
    const QStringList log = deliver(batch, a.name, {}, &delivered);
    ASSERT_TRUE(delivered) << log.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < 2; ++i) {
        const QByteArray got = readAll(root + QStringLiteral("/in/f%1.ppm").arg(i));
        // This is the check that catches a cut file: the delivery was already reported as done, so
        // only the size on the server can show the loss.
        ASSERT_EQ(got.size(), sizes[i]) << i;
        // The last bytes are 204092 * 7 & 255 = 164 for the first file and (2999 * 7 + 1) & 255 =
        // 2 for the second.
        EXPECT_EQ(got.at(sizes[i] - 1), char(((sizes[i] - 1) * 7 + i) & 255)) << i;
    }
}

// Under the default setting the login goes out only over TLS: a server
// without it, or one whose certificate names another host or comes from an
// authority nobody trusts, gets the request for TLS and nothing more.
TEST_F(FtpUploadTest, WithoutTrustedTlsNothingButTheRequestIsSent) {
    TestCertificates stranger;  // its authority is not trusted
    ASSERT_TRUE(stranger.ok);
    // Each case breaks one condition only: no TLS at all, a trusted authority with the wrong host,
    // or the right host with an unknown authority. The reason is a piece of text the message must
    // contain, so a refusal on other grounds does not pass.
    const struct {
        const char* what;
        QStringList tls;
        const char* reason;
    } cases[] = {
        {"no TLS", {}, "AUTH TLS"},
        {"another host's certificate",
         {QStringLiteral("--cert"), certs.wrongCert(), QStringLiteral("--key"), certs.wrongKey()},
         "host name"},
        {"unknown authority",
         {QStringLiteral("--cert"), stranger.goodCert(), QStringLiteral("--key"), stranger.goodKey()},
         "certificate"},
    };
    const QString original = writeFile(work.filePath(QStringLiteral("orig.png")), "o");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The servers of all cases write to the same log file, and the comparison below takes in
        // the whole of it.
        clearCommands();
        LocalServer server(deliveryScript("ftp_server.py"),
                           QStringList{QStringLiteral("--root"), root, QStringLiteral("--log"), serverLog} + k.tls);
        ASSERT_GT(server.port(), 0);
        // Saved again in each case, since every new server gets a port of its own.
        saveFtpAccounts(settings(), {account(QStringLiteral("strict"), server.port())}, QByteArray(), QString());
        QString box;
        modal::queueAnswer([&](const ModalQuestion& q) {
            box = static_cast<QMessageBox*>(q.dialog)->text();
            return QVariant(int(QMessageBox::Ok));
        });
        bool delivered = true;
        const QStringList log = deliver(makeBatch(QStringLiteral("strict")), QStringLiteral("strict"), {original},
                                        &delivered);
        EXPECT_FALSE(delivered);
        EXPECT_TRUE(box.startsWith(QStringLiteral("Unable to connect securely to the FTP server at 127.0.0.1")))
            << box.toStdString();
        EXPECT_TRUE(box.contains(QLatin1String(k.reason), Qt::CaseInsensitive)) << box.toStdString();
        EXPECT_EQ(log.filter(QStringLiteral("Unable to connect securely")).size(), 1)
            << log.join(QLatin1Char('\n')).toStdString();
        // Comparing the full list, not a part of it, shows that neither the user name nor the
        // password followed the request.
        EXPECT_EQ(commands(), QStringList{QStringLiteral("plain AUTH TLS")});
        EXPECT_TRUE(QFile::exists(original));
        EXPECT_TRUE(QDir(root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // Plain FTP when the user chose it, and said so in the log; active mode
    // as the account asks.
    clearCommands();
    // Started without a certificate, so this server offers no TLS and the upload can work only
    // unencrypted.
    LocalServer server(deliveryScript("ftp_server.py"), {QStringLiteral("--root"), root, QStringLiteral("--log"), serverLog});
    ASSERT_GT(server.port(), 0);
    FtpAccount plain = account(QStringLiteral("plain"), server.port());
    plain.password = QStringLiteral("p");
    plain.noEncryption = true;
    plain.passive = false;
    saveFtpAccounts(settings(), {plain}, QByteArray(), QString());
    bool delivered = false;
    const QStringList log = deliver(makeBatch(QStringLiteral("plain")), plain.name, {original}, &delivered);
    EXPECT_TRUE(delivered) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Logged onto 127.0.0.1 without encryption.")));
    // The account names no folder, so the batch's own folders are made directly in the server's
    // root.
    EXPECT_EQ(readAll(root + QStringLiteral("/sub/deep/c.png")), QByteArray("nested"));
    EXPECT_TRUE(commands().contains(QStringLiteral("plain PASS p")));
    // Active mode is honoured here, unlike on an encrypted connection: the client announces an
    // address of its own with EPRT.
    EXPECT_FALSE(commands().filter(QStringLiteral("plain EPRT")).isEmpty());
    EXPECT_TRUE(commands().filter(QStringLiteral("AUTH")).isEmpty());
}

// A control connection that answers each command verb with the pieces of a
// scripted reply, each piece written on its own a little after the one
// before, so that the client reads replies cut at odd places.
class ScriptedFtpControl {
public:
    // Looked up by the first word of a command; a verb without an entry is answered with a 500
    // reply. It may be filled in after construction, but before the client sends the command.
    QMap<QByteArray, QList<QByteArray>> replies;
    // Sent as soon as a client connects, so a different greeting has to be set before
    // connectToHost.
    QList<QByteArray> greeting{"220 ready\r\n"};
    // The commands as received, arguments included and line ends removed, in order of arrival.
    QStringList received;
    quint16 port() const { return server.serverPort(); }

    ScriptedFtpControl() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket* peer = server.nextPendingConnection();
            send(peer, greeting);
            QObject::connect(peer, &QTcpSocket::readyRead, [this, peer] {
                // One readyRead may bring several commands or part of one. The loop takes the
                // complete lines and leaves the rest in the socket's buffer for the next signal.
                while (peer->canReadLine()) {
                    const QByteArray line = peer->readLine().trimmed();
                    received << QString::fromUtf8(line);
                    send(peer, replies.value(line.split(' ').value(0), {"500 unknown\r\n"}));
                }
            });
        });
    }

private:
    static void send(QTcpSocket* peer, const QList<QByteArray>& pieces) {
        // Piece i goes out 5 * i milliseconds from now, so four pieces leave at 0, 5, 10 and 15.
        // The socket is the timer's context, which drops pieces still waiting when it is deleted.
        // Each piece is copied into the lambda, because the list may be a temporary that is gone
        // by then.
        for (int i = 0; i < pieces.size(); ++i)
            QTimer::singleShot(5 * i, peer, [peer, piece = pieces.at(i)] {
                peer->write(piece);
                // Hands the piece to the system at once; left in Qt's buffer it could be joined
                // with the next, and the cut would be lost.
                peer->flush();
            });
    }
    // Declared last and so destroyed first: the server and its sockets are gone before the members
    // their handlers use.
    QTcpServer server;
};

// Runs the client's queue to its end; false when it did not end in time.
bool runFtpQueue(FtpClient& client, bool* failed) {
    // The commands are queued by the caller before this runs, and they make progress only once the
    // event loop is entered, so the signal cannot be missed. On a timeout the caller's failure
    // flag is left as it was, which is why the result must be checked before it.
    bool over = false;
    QEventLoop loop;
    // The loop is the connection's context, so the connection ends with this function and the
    // lambda cannot touch its locals later, even if the client is used again.
    QObject::connect(&client, &FtpClient::done, &loop, [&](bool error) {
        *failed = error;
        over = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return over;
}

TEST_F(FtpTest, RepliesCutOrJoinedAcrossReadsAreTakenWhole) {
    // Multi-line replies hold lines that look like replies of their own; a
    // preliminary and a final reply come in one piece.
    QTcpServer listing;
    ASSERT_TRUE(listing.listen(QHostAddress::LocalHost));
    QObject::connect(&listing, &QTcpServer::newConnection, [&] {
        // The listing is sent as soon as the data connection opens, without waiting for NLST.
        // disconnectFromHost first writes out what is pending, and the close then marks the end of
        // the list.
        QTcpSocket* peer = listing.nextPendingConnection();
        peer->write("a.png\r\nb.png\r\n");
        peer->disconnectFromHost();
    });
    ScriptedFtpControl control;
    // Joined, the lines are "220-Welcome", "220-still", " 220 indented", "230 other code" and "220
    // ready". Only the last has the opening code at its start followed by a space, so only it ends
    // the reply. The cuts fall inside the code, between the code and its dash, and between
    // carriage return and line feed.
    control.greeting = {"22", "0-Welcome\r\n220", "-still\r\n 220 indented\r", "\n230 other code\r\n220 ready\r\n"};
    control.replies["USER"] = {"331 pass", "word\r\n"};
    // Here "123 not the end" has the form of a preliminary reply, and the cut after "230-" leaves
    // a line that could be taken for a short one. The login is complete only at "230 logged in".
    control.replies["PASS"] = {"230-in\r\n123 not the end\r\n230-", "nor this\r\n230 logged in\r\n"};
    control.replies["TYPE"] = {"200 ok\r\n"};
    control.replies["EPSV"] = {"229 Entering (|||" + QByteArray::number(listing.serverPort()) + "|)\r\n"};
    control.replies["NLST"] = {"150 here\r\n226 sent\r\n"};
    FtpClient client;
    // Set before connecting; otherwise the client would ask for TLS first, which this script does
    // not know.
    client.setSecurity(FtpClient::NoEncryption);
    QStringList finished, names;
    QObject::connect(&client, &FtpClient::commandFinished, [&](int, bool error) {
        // Records the command's number and, after a failure, the error text, so a clean run is a
        // list of bare numbers that can be compared as a whole.
        finished << QStringLiteral("%1%2").arg(int(client.currentCommand())).arg(error ? QStringLiteral(" ") + client.errorString() : QString());
    });
    QObject::connect(&client, &FtpClient::listInfo, [&](const FtpEntryInfo& info) { names << info.name; });
    client.connectToHost(QStringLiteral("127.0.0.1"), control.port());
    client.login(QStringLiteral("u"), QStringLiteral("p"));
    client.list();
    bool failed = true;
    ASSERT_TRUE(runFtpQueue(client, &failed));
    EXPECT_FALSE(failed) << finished.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(finished, (QStringList{QString::number(FtpClient::ConnectToHost), QString::number(FtpClient::Login),
                                     QString::number(FtpClient::List)}));
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png")}));
    EXPECT_EQ(control.received, (QStringList{QStringLiteral("USER u"), QStringLiteral("PASS p"),
                                             QStringLiteral("TYPE A"), QStringLiteral("EPSV"), QStringLiteral("NLST")}));

    // Under TLS, a reply riding along with the go-ahead for AUTH TLS was
    // sent in clear by whoever sits between: it is refused, and nothing more
    // is sent.
    ScriptedFtpControl injected;
    // Both lines are one piece, so they reach the client together and before any handshake.
    injected.replies["AUTH"] = {"234 go ahead\r\n230 logged in\r\n"};
    // No security setting is made, so the default that demands TLS applies.
    FtpClient strict;
    strict.connectToHost(QStringLiteral("127.0.0.1"), injected.port());
    strict.login(QStringLiteral("u"), QStringLiteral("p"));
    ASSERT_TRUE(runFtpQueue(strict, &failed));
    // The flag was false after the first client, so it is this run that set it.
    EXPECT_TRUE(failed);
    EXPECT_TRUE(strict.securityFailed()) << strict.errorString().toStdString();
    EXPECT_EQ(injected.received, QStringList{QStringLiteral("AUTH TLS")});
}

// A control connection that answers each command from a table; the data
// port it names is past the port range by exactly `trap`'s port, so a client
// that wraps the number connects to `trap`.
TEST_F(FtpTest, PassivePortsPastTheRangeAreRefused) {
    QTcpServer trap;
    ASSERT_TRUE(trap.listen(QHostAddress::LocalHost));
    // With port 40000, for example, the number named is 105536, and keeping only its low 16 bits
    // gives 40000 again.
    const uint wrapped = 65536 + trap.serverPort();
    // In each case one of the two passive commands names the port past the range and the other is
    // refused, so each reply parser is tried by itself. For 105536 the PASV pair is 412 and 64:
    // 412 does not fit in a byte, and cut down to 156 it would lead to 156 * 256 + 64 = 40000.
    const struct {
        const char* what;
        QByteArray epsv, pasv;
    } cases[] = {
        {"EPSV", "229 Entering (|||" + QByteArray::number(wrapped) + "|)", "500 no"},
        {"PASV", "500 no",
         "227 Entering (127,0,0,1," + QByteArray::number(wrapped / 256) + "," + QByteArray::number(wrapped % 256) +
             ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTcpServer control;
        ASSERT_TRUE(control.listen(QHostAddress::LocalHost));
        // USER is answered with 230, logged in already, so the script needs no entry for PASS.
        const QMap<QByteArray, QByteArray> replies{
            {"USER", "230 in"}, {"TYPE", "200 ok"}, {"EPSV", c.epsv}, {"PASV", c.pasv}};
        QObject::connect(&control, &QTcpServer::newConnection, [&] {
            QTcpSocket* peer = control.nextPendingConnection();
            peer->write("220 hello\r\n");
            QObject::connect(peer, &QTcpSocket::readyRead, [peer, &replies] {
                while (peer->canReadLine()) {
                    const QByteArray verb = peer->readLine().trimmed().split(' ').value(0);
                    peer->write(replies.value(verb, "500 unknown") + "\r\n");
                }
            });
        });
        FtpClient client;
        client.setSecurity(FtpClient::NoEncryption);
        bool failed = false, over = false;
        QEventLoop loop;
        QObject::connect(&client, &FtpClient::done, [&](bool error) {
            failed = error;
            over = true;
            loop.quit();
        });
        client.connectToHost(QStringLiteral("127.0.0.1"), control.serverPort());
        client.login(QStringLiteral("u"), QStringLiteral("p"));
        client.list();
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        // If the signal had come before this point, its quit() would have been lost on a loop not
        // yet running, and exec would wait for the timer.
        if (!over) loop.exec();
        EXPECT_TRUE(over && failed);
        // Gives a connection that did reach the trap the chance to be noticed before the check
        // that there is none.
        QCoreApplication::processEvents();
        EXPECT_FALSE(trap.hasPendingConnections()) << "the data connection went to a wrapped port";
        while (QTcpSocket* s = trap.nextPendingConnection()) s->abort();
    }
}

// Follows one archive through creation, a refused and an accepted replacement, and the removal of
// originals after delivery. The batch folder is reused throughout and has to survive until the
// last step, which removes it.
TEST_F(FtpTest, ZipDeliveryNamesAsksAndReplaces) {
    QTemporaryDir work;
    const QString batch = work.filePath(QStringLiteral("batch/"));
    QDir().mkpath(batch + QStringLiteral("sub"));
    writeFile(batch + QStringLiteral("a.png"), "a");
    writeFile(batch + QStringLiteral("sub/b.png"), "b");
    // A link to a file outside the batch. It is missing from the member list expected below, so
    // links are left out of the archive and not followed.
    QFile::link(QStringLiteral("/etc/hostname"), batch + QStringLiteral("link.png"));
    const QString original = writeFile(work.filePath(QStringLiteral("orig.png")), "o");
    QStringList log;
    auto logger = [&](const QString& line) { log << line; };

    QString shown;
    ASSERT_TRUE(runZipDelivery(nullptr, work.filePath(QStringLiteral("out")), batch, logger, &shown));
    // The name given was "out"; the extension is added by the delivery.
    const QString zip = work.filePath(QStringLiteral("out.zip"));
    EXPECT_EQ(log, (QStringList{QStringLiteral("Saving ZIP file..."), zip + QStringLiteral(": saved")}));
    EXPECT_EQ(shown, work.path());
    // Reading the members back needs Python. Without it this check is passed over and the rest of
    // the test still runs.
    if (havePython()) {
        QStringList names;
        for (const QJsonValue& m : runJsonScript("read_zip.py", {zip}).value("members").toArray())
            names << m.toObject().value("name").toString();
        EXPECT_EQ(names, (QStringList{QStringLiteral("a.png"), QStringLiteral("sub/b.png")}));
    }

    // An existing archive: No keeps it, Yes replaces it whole.
    modal::queueValue(int(QMessageBox::No));
    EXPECT_FALSE(runZipDelivery(nullptr, zip, batch, logger, &shown));
    // The extension is recognised in capitals too, so none is added. The name is new, so no
    // question is asked and no answer is queued.
    ASSERT_TRUE(runZipDelivery(nullptr, work.filePath(QStringLiteral("UP.ZIP")), batch, logger, &shown));
    EXPECT_TRUE(QFile::exists(work.filePath(QStringLiteral("UP.ZIP"))));
    EXPECT_FALSE(QFile::exists(work.filePath(QStringLiteral("UP.ZIP.zip"))));
    // Leaves a.png as the only regular file, so the new archive must have one member; sub/b.png
    // could only come from the old one.
    QDir(batch + QStringLiteral("sub")).removeRecursively();
    modal::queueValue(int(QMessageBox::Yes));
    BatchDelivery job;
    job.mode = 2;
    job.tempFolder = batch;
    job.zipFile = zip;
    // An original renamed over after it was read is not the one converted: it stays.
    const QString swapped = writeFile(work.filePath(QStringLiteral("swapped.png")), "read");
    // Taken while the path still leads to the file with the content "read", as a record of what
    // was converted.
    const FileIdentity swappedRead = identityAt(swapped);
    const QString newer = writeFile(work.filePath(QStringLiteral("newer.png")), "never converted");
    // The C function is used because it puts the new file in the place of an existing one, which
    // QFile::rename refuses to do.
    ASSERT_EQ(::rename(QFile::encodeName(newer).constData(), QFile::encodeName(swapped).constData()), 0);
    job.originals = QStringList{original, swapped};
    // Runs parallel to the originals, entry by entry. The first identity still matches its path,
    // so that file is removed; the second belongs to the file that was replaced, so the one now
    // there is kept.
    job.originalsRead = {identityAt(original), swappedRead};
    job.useRecycleBin = false;
    log.clear();
    EXPECT_TRUE(deliverBatchOutput(nullptr, settings(), job, logger).delivered);
    EXPECT_FALSE(QFile::exists(original));
    QFile kept(swapped);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("never converted"));
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Original kept: %1: the file changed during the batch").arg(swapped)))
        << log.join(QLatin1Char('\n')).toStdString();
    // The kept original does not make the delivery fail, and the batch folder is removed as usual.
    EXPECT_FALSE(QDir(batch).exists());
    if (havePython()) {
        const QJsonArray members = runJsonScript("read_zip.py", {zip}).value("members").toArray();
        EXPECT_EQ(members.size(), 1) << "old members do not survive";
    }
}

}  // namespace
