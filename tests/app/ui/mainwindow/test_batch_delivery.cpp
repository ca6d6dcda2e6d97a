// Batches run through the window in the zip and FTP output modes: the results
// reach the archive or the server, the private results folder goes, and
// originals marked for deletion go only after a confirmed delivery.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "app/delivery/emailsettings.h"
#include "app/delivery/ftpaccounts.h"
#include "app/delivery/passwordstore.h"
#include "tests/app/delivery/local_servers.h"
#include "batch_window.h"

namespace {

// Drives the real window and then judges each batch by three traces: the log text, the files on
// disk and what the archive or local server received. A test calls prepare(), picks the output
// mode by its combo index, queues the answers to coming dialogs in the order they will open, and
// then calls convert(). The log is the only source for the name of the private results folder, so
// the helpers parse it from there. Recycle-bin use is a shared application setting, switched off
// for these tests and on again afterwards.
class BatchDeliveryTest : public BatchWindowTest {
protected:
    void SetUp() override {
        BatchWindowTest::SetUp();
        // A skip raised in the base SetUp() only returns from that function, so it has to be
        // tested for here before going on.
        if (IsSkipped()) return;
        AppSettings::instance()->useRecycleBin = false;
    }
    void TearDown() override {
        AppSettings::instance()->useRecycleBin = true;
        BatchWindowTest::TearDown();
    }
    // Delete-original on, its question answered Yes, Convert pressed.
    bool convertDeletingOriginals() {
        // The answer must be queued before convert(), because the question opens while that call
        // is running. A caller that expects further dialogs queues their answers itself, after the
        // Yes.
        child<QCheckBox>(w, "cbDelOrg")->setChecked(true);
        modal::queueValue(int(QMessageBox::Yes));
        return convert();
    }
    // The private folder the batch wrote into, read from its "saved" lines
    // (of the whole log, or of the part given).
    QString resultsFolder(QString text = QString()) const {
        if (text.isEmpty()) text = log();
        const int at = text.indexOf(QStringLiteral("a_small.png : saved"));
        if (at < 0) return QString();
        // Takes the line from its start through the 11 characters of "a_small.png". For
        // "/tmp/x/a_small.png : saved" as the first line, at is 7, lastIndexOf() gives -1 and so
        // start is 0; mid(0, 18) is the full file path and path() leaves "/tmp/x". Without such a
        // line the result is an empty string, which callers have to tell apart from a folder.
        const int start = text.lastIndexOf(QLatin1Char('\n'), at) + 1;
        return QFileInfo(text.mid(start, at - start + 11)).path();
    }
    // A delivery that did not happen keeps the results, names their folder
    // in the log, and says so; the test then removes the folder.
    void expectResultsKept(const char* how, QString text = QString()) {
        if (text.isEmpty()) text = log();
        const QString folder = resultsFolder(text);
        // The assertion leaves this helper only, not the calling test. It also stops an empty
        // folder name from reaching the recursive removal at the end.
        ASSERT_FALSE(folder.isEmpty()) << text.toStdString();
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/a_small.png")));
        EXPECT_TRUE(text.contains(QStringLiteral("Delivery by %1: not done; the converted files were kept in %2")
                                       .arg(QLatin1String(how), QDir::toNativeSeparators(folder + QLatin1Char('/')))))
            << text.toStdString();
        // Nothing else removes a kept folder, so this comes last, and a caller that wants to look
        // at the files must do so before calling this helper.
        QDir(folder).removeRecursively();
    }
    // Path and content of each input.
    QMap<QString, QByteArray> originalBytes() const {
        QMap<QString, QByteArray> bytes;
        for (const QString& f : files) {
            QFile file(f);
            // A file that cannot be opened still gets its key, with empty content, so comparing
            // two snapshots shows a lost original as well as a changed one.
            bytes.insert(f, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        return bytes;
    }
    int originalsLeft() const {
        int n = 0;
        for (const QString& f : files) n += QFileInfo::exists(f) ? 1 : 0;
        return n;
    }
};

// Follows a successful ZIP delivery from the typed name to the cleanup, with unzip as an
// independent judge of the archive.
TEST_F(BatchDeliveryTest, ZipModeArchivesTheResultsThenRemovesTheOriginals) {
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/unzip"))) GTEST_SKIP() << "unzip is not installed";
    prepare();
    child<QComboBox>(w, "cbOutput")->setCurrentIndex(2);
    // The name is typed without an extension; the archive is expected as results.zip.
    child<QLineEdit>(w, "leZIPFile")->setText(dir.filePath(QStringLiteral("results")));
    ASSERT_TRUE(convertDeletingOriginals());

    const QString zip = dir.filePath(QStringLiteral("results.zip"));
    EXPECT_TRUE(log().contains(zip + QStringLiteral(": saved"))) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Delivery by ZIP archive: done."))) << log().toStdString();
    QByteArray listing;
    // With -t unzip checks the stored data of each entry and prints a "testing: " line for it, so
    // the exit code covers integrity and the lines below cover the content.
    EXPECT_EQ(runProgram(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-t"), zip}, &listing), 0)
        << listing.toStdString();
    for (const char* name : {"a_small.png", "b_small.png", "c_small.png"})
        EXPECT_TRUE(listing.contains(QByteArray("testing: ") + name)) << listing.toStdString();
    // Together with the three names above, a count of exactly 3 rules out extra entries.
    EXPECT_EQ(listing.count("testing: "), 3);

    const QString folder = resultsFolder();
    EXPECT_TRUE(QDir(folder).dirName().startsWith(QStringLiteral("Tarvel_zip_"))) << folder.toStdString();
    // An empty folder name would make QDir mean the current directory, which exists, so a log
    // without the saved line fails here instead of passing unnoticed.
    EXPECT_FALSE(QDir(folder).exists()) << "the results folder goes after the delivery";
    EXPECT_EQ(originalsLeft(), 0) << "archived: the originals go";
    EXPECT_FALSE(QFileInfo::exists(out)) << "nothing went to the folder of the Folder mode";
}

// An archive that cannot be made, its folder missing or in /proc where no
// file can be created, is no delivery, with delete-originals on or off: the
// log says why in the system's words and names the folder that keeps the
// results, no archive appears, and every original stays, none in the trash.
TEST_F(BatchDeliveryTest, ZipArchiveThatCannotBeMadeKeepsTheResultsAndEveryOriginal) {
    QTemporaryDir data;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // The home trash lies under XDG_DATA_HOME, so pointing it at a temporary folder lets the test
    // see whether this batch trashed anything, apart from the user's own trash. The recycle bin is
    // turned on for the same reason: with it off, an empty trash would prove nothing.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    AppSettings::instance()->useRecycleBin = true;
    // The system's reason for a file that cannot be created in a folder.
    const auto createError = [](const QString& folder) {
        const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/probe.XXXXXX"));
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // errno is copied at once, since later calls may overwrite it. It is meaningful only if
        // open() failed; when the file could be made, it is removed again and an empty string says
        // there is no error.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            return QString();
        }
        return QString::fromLocal8Bit(std::strerror(error));
    };
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const QString proc = QStringLiteral("/proc");
    // Guards the premise of the /proc cases, whatever user runs the test: if a file could be
    // created there, they would not exercise a failure.
    ASSERT_FALSE(createError(proc).isEmpty()) << "a file could be made in /proc";
    const struct {
        QString folder;
        bool deleteOriginals;
    } cases[] = {{missing, true}, {missing, false}, {proc, true}, {proc, false}};

    prepare();
    child<QComboBox>(w, "cbOutput")->setCurrentIndex(2);
    // One snapshot serves all four cases. Since no case may touch the originals, the same inputs
    // are converted again each time, and damage done by one case would also show in the next.
    const QMap<QString, QByteArray> before = originalBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + (c.deleteOriginals ? " deleting originals" : " keeping originals"));
        const QString zip = c.folder + QStringLiteral("/results.zip");
        child<QLineEdit>(w, "leZIPFile")->setText(zip);
        child<QCheckBox>(w, "cbDelOrg")->setChecked(c.deleteOriginals);
        // The question is expected only when deletion is on. An answer queued without one would
        // stay in the queue and be given to a later dialog.
        if (c.deleteOriginals) modal::queueValue(int(QMessageBox::Yes));
        ASSERT_TRUE(convert());
        const QString text = log();  // each batch starts a new log

        EXPECT_TRUE(text.contains(zip + QStringLiteral(": not saved (cannot create a file in %1: %2)")
                                            .arg(c.folder, createError(c.folder))))
            << text.toStdString();
        EXPECT_FALSE(text.contains(zip + QStringLiteral(": saved"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Delivery by ZIP archive: done"))) << text.toStdString();
        // The notice about kept originals belongs in the log exactly when their deletion was asked
        // for, so this compares with the flag instead of expecting true.
        EXPECT_EQ(text.contains(QStringLiteral("the originals were kept")), c.deleteOriginals) << text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(zip));
        EXPECT_EQ(originalBytes(), before) << "every original stays as it was";
        EXPECT_TRUE(QDir(data.filePath(QStringLiteral("Trash/files"))).isEmpty()) << "nothing went to the trash";

        // The folder the log names holds every result.
        const QString kept = resultsFolder(text);
        // A missing or unreadable image loads as a null QImage of size 0x0, so the size check
        // proves presence, readability and the right dimensions at once.
        for (const auto& result : {std::make_pair("a_small.png", QSize(32, 24)), std::make_pair("b_small.png", QSize(32, 24)),
                                   std::make_pair("c_small.png", QSize(32, 16))})
            EXPECT_EQ(QImage(kept + QLatin1Char('/') + QLatin1String(result.first)).size(), result.second)
                << result.first;
        expectResultsKept("ZIP archive", text);
    }
    EXPECT_FALSE(QFileInfo::exists(missing)) << "the missing folder is not made";
    qputenv("XDG_DATA_HOME", oldData);
}

// Cancels the message dialog after a warning about the unreachable keyring. Three dialogs open in
// turn: the deletion question, the warning and the message dialog, and the queued answers match
// that order.
TEST_F(BatchDeliveryTest, EmailModeHandsTheRecipientOverAndACancelKeepsTheOriginalsAndTheStoredPassword) {
    // The SMTP password rests in a keyring this session cannot reach.
    store()->setValue(QStringLiteral("SMTP/password"), QLatin1String(kKeyringReference));
    prepare();
    child<QComboBox>(w, "cbOutput")->setCurrentIndex(1);
    child<QComboBox>(w, "cbRecipient")->setEditText(QStringLiteral("someone@example.org"));
    child<QCheckBox>(w, "cbDelOrg")->setChecked(true);
    QString recipient, notice;
    modal::queueValue(int(QMessageBox::Yes));  // delete-original question
    modal::queueAnswer([&](const ModalQuestion& q) {
        if (auto* box = qobject_cast<QMessageBox*>(q.dialog)) notice = box->text();
        return QVariant(int(QMessageBox::Ok));
    });
    modal::queueAnswer([&](const ModalQuestion& q) {
        EXPECT_EQ(q.dialog->objectName(), QStringLiteral("DlgEmail"));
        // Read inside the callback, while the dialog is open, to prove that the address typed in
        // the main window was passed on.
        if (auto* box = q.dialog->findChild<QComboBox*>(QStringLiteral("cbRecipient"))) recipient = box->currentText();
        return QVariant(int(QDialog::Rejected));
    });
    // convert() is true here although the message is cancelled: it tells that the batch ran, not
    // that the results were delivered. Delivery has to be read from the log and the files.
    ASSERT_TRUE(convert());
    EXPECT_EQ(recipient, QStringLiteral("someone@example.org"));
    EXPECT_EQ(originalsLeft(), 3) << "not sent: every original stays";
    EXPECT_TRUE(log().contains(QStringLiteral("E-mail not sent: the message was cancelled"))) << log().toStdString();
    expectResultsKept("e-mail");
    EXPECT_TRUE(notice.contains(QStringLiteral("keyring did not answer"))) << notice.toStdString();
    // The failed lookup must not replace the stored reference, for instance with an empty
    // password.
    EXPECT_EQ(store()->value(QStringLiteral("SMTP/password")).toString(), QLatin1String(kKeyringReference));
    store()->remove(QStringLiteral("SMTP"));
}

// The subject left empty: OK waits in the dialog instead of failing the
// delivery after the batch; once it is typed the message goes, and only
// then do the originals and the results folder.
TEST_F(BatchDeliveryTest, EmailModeWaitsForTheSubjectThenSendsAndRemovesTheOriginals) {
    if (!havePython()) GTEST_SKIP() << "python3 missing";
    const QString serverDir = dir.filePath(QStringLiteral("server"));
    QDir().mkpath(serverDir);
    LocalServer server(deliveryScript("smtp_server.py"), {QStringLiteral("--dir"), serverDir});
    ASSERT_GT(server.port(), 0);
    storeLocalSmtpServer(store(), server.port());
    // Stored as empty so that the dialog opens with the subject as its one missing field.
    store()->setValue(QStringLiteral("Email/subject"), QString());
    prepare();
    child<QComboBox>(w, "cbOutput")->setCurrentIndex(1);
    child<QComboBox>(w, "cbRecipient")->setEditText(QStringLiteral("you@example.org"));
    child<QCheckBox>(w, "cbDelOrg")->setChecked(true);
    modal::queueValue(int(QMessageBox::Yes));  // delete-original question
    QString shown;
    bool stayedOpen = false;
    modal::queueAnswer([&](const ModalQuestion& q) {
        // The dialog has to be visible first, otherwise isVisible() after the click could not tell
        // a refused OK from an accepted one.
        q.dialog->show();
        if (auto* line = q.dialog->findChild<QLabel*>(QStringLiteral("lMissing"))) shown = line->text();
        QPushButton* ok = q.dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QTest::mouseClick(ok, Qt::LeftButton);
        stayedOpen = q.dialog->isVisible();
        q.dialog->findChild<QLineEdit*>(QStringLiteral("leSubject"))->setText(QStringLiteral("Results"));
        QTest::mouseClick(ok, Qt::LeftButton);
        // Passes on the result the dialog reached by itself. Had the second click been refused
        // too, this would be Rejected and nothing would be sent.
        return QVariant(q.dialog->result());
    });
    ASSERT_TRUE(convert());
    EXPECT_EQ(shown, QStringLiteral("Missing: subject."));
    EXPECT_TRUE(stayedOpen) << "OK with the subject missing closed the dialog";
    EXPECT_TRUE(log().contains(QStringLiteral("Delivery by e-mail: done."))) << log().toStdString();
    EXPECT_EQ(originalsLeft(), 0) << "sent: the originals go";
    const QString folder = resultsFolder();
    // QFileInfo::exists() is false for an empty name, so without this check a log lacking the
    // saved line would pass as a removed folder.
    ASSERT_FALSE(folder.isEmpty()) << log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "delivered: the results folder goes";
    const QJsonObject parsed = runJsonScript("parse_mail.py", {serverDir + QStringLiteral("/msg-1.eml")});
    EXPECT_EQ(parsed.value("subject").toString(), QStringLiteral("Results"));
    // One attachment for each of the three converted images.
    EXPECT_EQ(parsed.value("attachments").toArray().size(), 3);
    store()->remove(QStringLiteral("SMTP"));
    store()->remove(QStringLiteral("Email"));
}

// Runs two batches over the same inputs, first with a wrong password and then with the right one.
// The order matters: the refused login leaves the originals in place for the second batch, which
// then removes them.
TEST_F(BatchDeliveryTest, FtpModeUploadsAndARefusedLoginKeepsTheOriginals) {
    if (!havePythonModule("pyftpdlib") || !havePythonModule("OpenSSL"))
        GTEST_SKIP() << "python3-pyftpdlib or python3-openssl missing";
    TestCertificates certs;
    if (!certs.ok) GTEST_SKIP() << "openssl could not make test certificates";
    certs.trust();
    const QString root = dir.filePath(QStringLiteral("server"));
    QDir().mkpath(root);
    LocalServer server(deliveryScript("ftp_server.py"), {QStringLiteral("--root"), root, QStringLiteral("--cert"),
                                                          certs.goodCert(), QStringLiteral("--key"), certs.goodKey()});
    ASSERT_GT(server.port(), 0);
    FtpAccount good;
    good.name = QStringLiteral("local");
    good.host = QStringLiteral("127.0.0.1");
    good.user = QStringLiteral("u");
    good.password = QStringLiteral("p");
    good.port = server.port();
    good.folder = QStringLiteral("in");
    good.overwrite = true;
    good.passive = true;
    // Copied from the working account and changed only in name and password, so the login is the
    // only thing that can make this delivery fail.
    FtpAccount wrong = good;
    wrong.name = QStringLiteral("wrong");
    wrong.password = QStringLiteral("not it");
    // Accounts already stored would upset the count of two checked below.
    AppSettings::instance()->store()->remove(QStringLiteral("FTP"));
    // The default account is listed second, so a chooser that merely showed its first entry would
    // be caught.
    saveFtpAccounts(*AppSettings::instance(), {wrong, good}, QByteArray(), good.name);

    prepare();
    // Choosing FTP fills the account chooser with the stored default current.
    child<QComboBox>(w, "cbOutput")->setCurrentIndex(3);
    auto* chooser = child<QComboBox>(w, "cbFtp");
    ASSERT_EQ(chooser->count(), 2);
    EXPECT_EQ(chooser->currentText(), good.name);

    chooser->setCurrentIndex(chooser->findText(wrong.name));
    QString refusal;
    modal::queueValue(int(QMessageBox::Yes));  // delete-original question
    modal::queueAnswer([&](const ModalQuestion& q) {
        refusal = static_cast<QMessageBox*>(q.dialog)->text();
        return QVariant(int(QMessageBox::Ok));
    });
    child<QCheckBox>(w, "cbDelOrg")->setChecked(true);
    ASSERT_TRUE(convert());
    EXPECT_TRUE(refusal.contains(QStringLiteral("username and password"))) << refusal.toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("the originals were kept"))) << log().toStdString();
    EXPECT_EQ(originalsLeft(), 3) << "not delivered: every original stays";
    expectResultsKept("FTP upload");
    // Not even the "in" folder may appear on the server after a refused login.
    EXPECT_TRUE(QDir(root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    chooser->setCurrentIndex(chooser->findText(good.name));
    ASSERT_TRUE(convertDeletingOriginals());
    // The log starts afresh with each batch, so these checks, and the folder looked up below,
    // concern the second run only.
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("Uploading image(s) to server...")));
    EXPECT_TRUE(text.contains(QStringLiteral("c_small.png: uploaded"))) << text.toStdString();
    // The upload has to create the account's "in" folder itself, as the server root was empty
    // until now.
    EXPECT_EQ(QImage(root + QStringLiteral("/in/a_small.png")).size(), QSize(32, 24));
    EXPECT_EQ(QImage(root + QStringLiteral("/in/c_small.png")).size(), QSize(32, 16));
    EXPECT_TRUE(text.contains(QStringLiteral("Delivery by FTP upload: done."))) << text.toStdString();
    EXPECT_FALSE(QDir(resultsFolder()).exists());
    EXPECT_EQ(originalsLeft(), 0) << "uploaded: the originals go";
}

}  // namespace
