/*
 * Sends a list of local files to one FTP account as a chain of asynchronous commands: connect, log
 * in, make and enter the account's folder, list it, then for each file make its folder levels and
 * put it. upload() picks the account, starts the chain through toggleSession() and waits in a
 * local event loop until the dialog finishes. onCommandFinished() leads from one step to the next,
 * and next tells the phases apart: -1 while the session is prepared, 0 or more once files are
 * sent. client is null when no session runs, so steps queued by timers check it first.
 */
#include "app/ui/delivery/dlgftpupload.h"

#include "app/platform/ftpclient.h"
#include "app/ui/window/modal.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>

// The range of 0 to 0 gives a busy bar while the session is prepared; onListDone() sets the
// maximum of 100 once files can go.
DlgFtpUpload::DlgFtpUpload(const AppSettings& settings, QWidget* parent)
    : QProgressDialog(QString(), tr("Abort"), 0, 0, parent), settings(settings) {
    connect(this, &QProgressDialog::canceled, this, &DlgFtpUpload::abortUpload);
    // The bar can reach 100 for each file, and Qt would then reset and hide the dialog by itself,
    // though more files may follow.
    setAutoClose(false);
    setAutoReset(false);
    setMinimumDuration(500);
    connect(this, &QDialog::finished, this, [this] { closed = true; });
}

DlgFtpUpload::~DlgFtpUpload() {
    // The client is stopped before the file goes, since a running transfer may still be reading
    // from it. The client is a child object, which Qt deletes.
    if (client) client->abort();
    delete currentFile;
}

void DlgFtpUpload::sayFailure(const QString& text) {
    QMessageBox box(QMessageBox::Warning, tr("FTP"), text, QMessageBox::Ok, this);
    modalExec(&box);
}

bool DlgFtpUpload::upload(const QStringList& fileList, const QString& baseFolder, const QString& accountName) {
    const QVector<FtpAccount> accounts = loadFtpAccounts(settings);
    const FtpAccount* found = nullptr;
    for (const FtpAccount& a : accounts)
        if (a.name == accountName) {
            found = &a;
            break;
        }
    if (!found) return false;
    // Copied, because found points into a local list while the session's later steps still need
    // the account.
    account = *found;
    files = fileList;
    base = baseFolder;
    setWindowModality(Qt::WindowModal);
    toggleSession();
    // A session that failed at once has already sent finished; a loop entered after that would
    // have no signal left to end it.
    if (!closed) {
        QEventLoop loop;
        connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A switch on client: it ends the running session, or starts one for account when there is none.
// Code that only wants to stop must test client first, or it would open a new connection.
void DlgFtpUpload::toggleSession() {
    if (client) {
        client->abort();
        // Deleted later because this can run inside a slot the client is calling. The null pointer
        // takes effect at once, for steps still queued.
        client->deleteLater();
        client = nullptr;
        QApplication::restoreOverrideCursor();
        return;
    }
    next = -1;
    remoteNames.clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    client = new FtpClient(this);
    connect(client, &FtpClient::commandFinished, this, &DlgFtpUpload::onCommandFinished);
    connect(client, &FtpClient::listInfo, this, &DlgFtpUpload::onListInfo);
    connect(client, &FtpClient::dataTransferProgress, this, &DlgFtpUpload::onTransferProgress);

    // The host text may carry a scheme, user or path; only its host counts.
    // Port, login and folder come from the account's own fields.
    QString hostText = account.host;
    if (!hostText.startsWith(QLatin1String("ftp://"))) hostText.prepend(QLatin1String("ftp://"));
    const QUrl url(hostText, QUrl::TolerantMode);
    client->setTransferMode(account.passive ? FtpClient::Passive : FtpClient::Active);
    client->setSecurity(account.noEncryption ? FtpClient::NoEncryption : FtpClient::TlsRequired);
    // Text that yields no usable host is tried as it stands, on port 21 and without the stored
    // user and password.
    if (!url.isValid() || url.host().isEmpty() || url.scheme().toLower() != QLatin1String("ftp")) {
        client->connectToHost(account.host, 21);
        client->login();
        return;
    }
    // An account port above 0 wins; otherwise a port written in the host text counts, and failing
    // that 21.
    client->connectToHost(url.host(), quint16(account.port > 0 ? account.port : url.port(21)));
    // The user name may be stored percent-encoded, so "a%40b" logs in as "a@b"; the password goes
    // as it is.
    if (!account.user.isEmpty())
        client->login(QUrl::fromPercentEncoding(account.user.toLatin1()), account.password);
    else
        client->login();
}

void DlgFtpUpload::enterAccountFolder() {
    const QString path = account.folder;
    accountLevels.clear();
    levelRefused.clear();
    if (path.isEmpty() || path == QLatin1String("/")) {
        client->list();
        return;
    }
    remoteBase = path;
    // One MKD per level, as far as the folder goes: a server makes one
    // folder at a time, and a level that exists already is fine.
    const bool absolute = path.startsWith(QLatin1Char('/'));
    // "/a/b" gives the levels "/a" and "/a/b"; "a/b" gives "a" and "a/b", relative to the folder
    // the login lands in. Doubled or closing slashes add no level.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 1; i <= parts.size(); ++i)
        accountLevels << (absolute ? QStringLiteral("/") : QString()) + QStringList(parts.mid(0, i)).join(QLatin1Char('/'));
    makeNextFolderLevel();
}

// Called again after each reply to MKD, refused or not. Whether the folder can be used is decided
// by the change of folder at the end.
void DlgFtpUpload::makeNextFolderLevel() {
    if (!accountLevels.isEmpty()) {
        levelInHand = accountLevels.takeFirst();
        client->mkdir(levelInHand);
        return;
    }
    // Both commands are given together. If the first fails, onCommandFinished() ends the session,
    // and onListDone() then finds no client.
    client->cd(account.folder);
    client->list();
}

void DlgFtpUpload::onCommandFinished(int id, bool error) {
    QApplication::restoreOverrideCursor();
    if (!client) return;
    switch (client->currentCommand()) {
    case FtpClient::ConnectToHost:
        if (error && client->securityFailed())
            failSession(tr("Unable to connect securely to the FTP server at %1; nothing was sent.").arg(account.host));
        else if (error)
            failSession(tr("Unable to connect to the FTP server at %1. Please check that the host name is correct.")
                            .arg(account.host));
        break;
    case FtpClient::Login:
        if (error && client->securityFailed()) {
            failSession(tr("The FTP server at %1 does not encrypt the file transfers.").arg(account.host));
        } else if (error) {
            failSession(tr("Unable to connect to the FTP server at %1. Please check if the username and password "
                           "is correct.")
                            .arg(account.host));
        } else {
            emit stateChanged(account.noEncryption ? tr("Logged onto %1 without encryption.").arg(account.host)
                                                   : tr("Logged onto %1.").arg(account.host));
            enterAccountFolder();
        }
        break;
    case FtpClient::Put: {
        // Read before the file object is deleted: uploaded() reports the local path, not the name
        // on the server.
        const QString local = currentFile ? currentFile->fileName() : QString();
        delete currentFile;
        currentFile = nullptr;
        if (error) fileFailed(currentRemote, client->errorString());
        else
            emit uploaded(local);
        // The timer lets the client's signal return before the next command is given. A failed
        // file does not end the session.
        QTimer::singleShot(0, this, &DlgFtpUpload::uploadNext);
        break;
    }
    case FtpClient::Mkdir:
        if (next >= 0) {
            // A folder level of a file: one that exists already is fine.
            QTimer::singleShot(0, this, &DlgFtpUpload::continueFile);
        } else {
            // A level of the account's folder; one the server refuses is
            // named should the folder then be out of reach.
            if (error && levelRefused.isEmpty())
                levelRefused = tr("The folder %1 could not be made: %2")
                                   .arg(levelInHand, client->errorString().trimmed());
            makeNextFolderLevel();
        }
        break;
    case FtpClient::Cd:
        if (error) {
            QString text = tr("Unable to go to folder %1").arg(account.folder);
            if (!levelRefused.isEmpty()) text += QStringLiteral("\n") + levelRefused;
            // The server's reply to the change of folder follows.
            failSession(text);
        }
        break;
    case FtpClient::List: QTimer::singleShot(0, this, &DlgFtpUpload::onListDone); break;
    default: break;
    }
}

void DlgFtpUpload::failSession(const QString& text) {
    // The reason (the system's or the server's own reply) goes with the
    // advice, to the log at once and to the user; the session ends here.
    const QString reason = client ? client->errorString().trimmed() : QString();
    const QString shown = reason.isEmpty() ? text : text + QStringLiteral("\n") + reason;
    emit stateChanged(reason.isEmpty() ? text : text + QStringLiteral(" (") + reason + QLatin1Char(')'));
    // Drops the client, so its error text had to be read before this. The message box comes last
    // because it waits for the user.
    abortUpload();
    sayFailure(shown);
}

void DlgFtpUpload::onListInfo(const FtpEntryInfo& info) { remoteNames << info.name; }

void DlgFtpUpload::onTransferProgress(qint64 done, qint64 total) {
    // 512 of 2048 bytes set the bar to 25. A total of 0 or less leaves it alone, which also avoids
    // dividing by zero.
    if (total > 0) setValue(int(done * 100 / total));
}

void DlgFtpUpload::onListDone() {
    // Leaving -1 marks the end of the preparation, so a further listing cannot start the files
    // over.
    if (!client || next >= 0) return;
    next = 0;
    setValue(0);
    setMaximum(100);
    uploadNext();
}

void DlgFtpUpload::fileFailed(const QString& remoteName, const QString& reason) {
    ++failures;
    emit stateChanged(tr("%1: upload failed (%2)").arg(remoteName, reason.trimmed()));
}

// Takes one file per call and moves next on as it does. With 3 files the fourth call finds next at
// 3, ends the session and accepts the dialog.
void DlgFtpUpload::uploadNext() {
    if (!client) return;
    if (next >= files.size()) {
        toggleSession();
        accept();
        return;
    }
    const QString path = files.at(next++);
    setValue(0);
    QString remote;
    // With the base "/out/", "/out/a/b.pdf" becomes "a/b.pdf" and keeps its subfolder; a path
    // outside the base keeps just its file name.
    if (!base.isEmpty() && path.startsWith(base)) remote = path.mid(base.size());
    else
        remote = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    currentRemote = remote;
    setLabelText(tr("Uploading: ") + remote);
    if (!account.overwrite && remoteNames.contains(remote)) {
        sayFailure(tr("The file called %1 already exists.").arg(remote));
        emit stateChanged(tr("%1: already on the server, which this account may not overwrite").arg(remote));
        // The message box ran an event loop in which the session may have ended; toggling without
        // this test would then start another.
        if (client) toggleSession();
        stopped = true;
        reject();
        emit stateChanged(tr("Aborted."));
        return;
    }
    if (!QFile::exists(path)) {
        sayFailure(tr("The file called %1 doesn't exist.").arg(path));
        // No file was opened that could supply an error text, so the system's words for a missing
        // file are used.
        fileFailed(remote, QString::fromLocal8Bit(std::strerror(ENOENT)));
        QTimer::singleShot(0, this, &DlgFtpUpload::uploadNext);
        return;
    }
    currentFile = new QFile(path);
    if (!currentFile->open(QIODevice::ReadOnly)) {
        sayFailure(tr("Unable to load the file %1: %2.").arg(remote, currentFile->errorString()));
        fileFailed(remote, currentFile->errorString());
        delete currentFile;
        currentFile = nullptr;
        QTimer::singleShot(0, this, &DlgFtpUpload::uploadNext);
        return;
    }
    // Folder levels first, then the file by its relative path: the session
    // never leaves the folder it uploads into.
    const QStringList parts = remote.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    pendingDirs.clear();
    // "a/b/c.pdf" gives "a" and "a/b"; the loop stops short of the last part, the file itself.
    for (int i = 1; i < parts.size(); ++i) pendingDirs << QStringList(parts.mid(0, i)).join(QLatin1Char('/'));
    currentRemote = parts.join(QLatin1Char('/'));
    continueFile();
}

void DlgFtpUpload::continueFile() {
    // An abort may come between the timer's start and this call. Each MKD reply leads back here
    // until no level is left, then the file is put.
    if (!client || !currentFile) return;
    if (!pendingDirs.isEmpty()) client->mkdir(pendingDirs.takeFirst());
    else
        client->put(currentFile, currentRemote, FtpClient::Binary);
}

void DlgFtpUpload::abortUpload() {
    // Once the dialog has closed after a stop, a further call must not report the abort again.
    if (stopped && closed) return;
    stopped = true;
    if (client) toggleSession();
    reject();
    emit stateChanged(tr("Aborted."));
}
