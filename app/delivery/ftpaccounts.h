#pragma once
// The stored FTP destinations of group "FTP": one data-stream byte array per
// account under the keys "1", "2", ..., the password protected like every
// stored password. The choice of no encryption follows the older fields at
// the end of the record, so records written before it read as encrypted.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class AppSettings;
class QSettings;

struct FtpAccount {
    QString name;
    QString host;  // may start with "ftp://"
    QString user;  // empty: anonymous
    QString password;
    int port = 0;
    QString folder;  // empty: the login folder
    bool overwrite = false;
    bool passive = false;
    bool resize = false;  // kept with the record; nothing acts on it
    int width = 0;
    int height = 0;
    bool noEncryption = false;  // plain FTP, login and files in clear: unsafe
    // The stored password refers to the keyring, which did not answer; an
    // empty password then keeps the reference when the account is saved.
    bool passwordUnread = false;
};

// Accounts read back: up to the first missing key, every account the dialog
// saved; the bound only keeps a store edited by hand from making the list
// endless.
constexpr int kMaxFtpAccounts = 10000;

// The password goes in as storedPassword when given (a keyring reference),
// else in its protected form under the key of store.
QByteArray serializeFtpAccount(const QSettings& store, const FtpAccount& account,
                               const QString* storedPassword = nullptr);
// False when the bytes do not start with a readable version 1. The password
// is read as settings keep it (loadDeliveryPassword).
bool deserializeFtpAccount(const AppSettings& settings, const QByteArray& bytes, FtpAccount* account);

// The accounts of group "FTP" in the store of settings; with the group open.
QVector<FtpAccount> readFtpAccounts(const AppSettings& settings);
// Every function below opens the group "FTP" of the store of settings.
QVector<FtpAccount> loadFtpAccounts(const AppSettings& settings);
// Writes the accounts, the dialog geometry and the default name. Empty, or
// why a password was not stored (its account is then kept without one).
QString saveFtpAccounts(const AppSettings& settings, const QVector<FtpAccount>& accounts, const QByteArray& geometry,
                        const QString& defaultName);
// The account dialog's geometry alone, when its accounts are not saved.
void saveFtpDialogGeometry(const AppSettings& settings, const QByteArray& geometry);
// The name saved as the default, and the account dialog's saved geometry.
QString ftpDefaultAccountName(const AppSettings& settings);
QByteArray ftpDialogGeometry(const AppSettings& settings);
// Fills names with the stored account names; the index of the stored
// default name, or -1.
int ftpAccountNames(const AppSettings& settings, QStringList& names);
