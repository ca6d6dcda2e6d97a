#pragma once
// Uploads a batch's result files to a stored FTP account, one file at a
// time, behind a progress dialog; runs until every file was tried or the
// upload stopped. A file that fails is reported and the next one follows.
#include <QProgressDialog>
#include <QStringList>

#include "app/delivery/ftpaccounts.h"

class FtpClient;
class QFile;
struct FtpEntryInfo;

class DlgFtpUpload : public QProgressDialog {
    Q_OBJECT
public:
    // settings: whose store keeps the accounts.
    explicit DlgFtpUpload(const AppSettings& settings, QWidget* parent = nullptr);
    ~DlgFtpUpload() override;

    // False at once when no stored account has that name; otherwise true
    // once the dialog has closed.
    bool upload(const QStringList& files, const QString& base, const QString& accountName);
    // Every file reached the server.
    bool allUploaded() const { return !stopped && failures == 0 && next >= files.size(); }

signals:
    void stateChanged(QString text);
    void uploaded(QString filename);

public slots:
    void toggleSession();
    void abortUpload();

private slots:
    void onCommandFinished(int id, bool error);
    void onListInfo(const FtpEntryInfo& info);
    void onTransferProgress(qint64 done, qint64 total);
    void onListDone();
    void uploadNext();

private:
    void sayFailure(const QString& text);
    void continueFile();
    // Makes the account's folder level by level, then enters it.
    void enterAccountFolder();
    void makeNextFolderLevel();
    void failSession(const QString& text);
    void fileFailed(const QString& remoteName, const QString& reason);

    const AppSettings& settings;
    int next = -1;
    QStringList files;
    QString base;
    FtpAccount account;
    QStringList remoteNames;
    QString remoteBase;
    FtpClient* client = nullptr;
    QFile* currentFile = nullptr;
    QString currentRemote;   // the file's name on the server, relative
    QStringList pendingDirs;  // folder levels still to make for the file
    QStringList accountLevels;  // levels of the account's folder still to make
    QString levelInHand;        // the level being made
    QString levelRefused;       // a level the server would not make, with its reply
    int failures = 0;
    bool stopped = false;
    bool closed = false;
};
