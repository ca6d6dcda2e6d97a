/*
 * Stores FTP accounts as numbered binary records and reads them back, passing each password
 * through the password store on the way. Writing and reading a record are mirror images, so their
 * field order has to change together. Saving replaces the whole numbered list, and loading walks
 * it from 1 until a number is missing. The public functions open the group for themselves, except
 * the one that reads the accounts, which needs it open already.
 */
#include "app/delivery/ftpaccounts.h"

#include "app/core/settings/appsettings.h"
#include "app/delivery/passwordstore.h"

#include <QDataStream>
#include <QIODevice>
#include <QSettings>

namespace {

// Keys of group "FTP" besides the numbered account records.
const QLatin1String kGeometryKey("geometry");
const QLatin1String kDefaultAccountKey("default");  // the name of the account chosen last

// Groups of QSettings nest: opening this one inside another FtpGroup would lead to "FTP/FTP".
// Functions that use it must therefore not call each other while theirs is open.
class FtpGroup {
public:
    explicit FtpGroup(const AppSettings& settings) : store(settings.store()) {
        store->beginGroup(QStringLiteral("FTP"));
    }
    ~FtpGroup() { store->endGroup(); }
    QSettings* store;
};

// Built from the name and not the number, so an account keeps its keyring entry when the order of
// the list changes.
QString keyringEntry(const FtpAccount& a) { return QStringLiteral("FTP/") + a.name; }

}  // namespace

QByteArray serializeFtpAccount(const QSettings& store, const FtpAccount& a, const QString* storedPassword) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The order and widths here are the stored format. The int members are cast to qint32 to match
    // what readFtpRecord takes out, and the version comes first so that it can be checked before
    // the rest.
    out << qint32(1) << a.name << a.host << a.user
        << (storedPassword ? *storedPassword : protectPassword(store, a.password))
        << qint32(a.port) << a.folder
        << a.overwrite << a.passive << a.resize << qint32(a.width) << qint32(a.height) << a.noEncryption;
    return bytes;
}

namespace {

// Reads one record; *storeAgain (when given) says its password was read
// from a form under the built-in key.
bool readFtpRecord(const AppSettings& settings, const QByteArray& bytes, FtpAccount* a, bool* storeAgain) {
    QDataStream in(bytes);
    qint32 version = 0;
    in >> version;
    // Fewer than four bytes fail the status check. On either failure *a is left as it was, since
    // the fields are gathered in a local record first.
    if (in.status() != QDataStream::Ok || version != 1) return false;
    FtpAccount r;
    QString stored;
    qint32 port = 0, width = 0, height = 0;
    in >> r.name >> r.host >> r.user >> stored >> port >> r.folder >> r.overwrite >> r.passive >> r.resize >> width >>
        height >> r.noEncryption;
    // A record that ends early keeps empty texts, zeros and false.
    r.password = loadDeliveryPassword(settings, keyringEntry(r), stored, &r.passwordUnread, storeAgain);
    r.port = port;
    r.width = width;
    r.height = height;
    *a = r;
    return true;
}

}  // namespace

bool deserializeFtpAccount(const AppSettings& settings, const QByteArray& bytes, FtpAccount* a) {
    // Without storeAgain, a password under the built-in key is read but nothing is told of it, and
    // nothing is rewritten.
    return readFtpRecord(settings, bytes, a, nullptr);
}

QVector<FtpAccount> readFtpAccounts(const AppSettings& settings) {
    QSettings* store = settings.store();
    QVector<FtpAccount> accounts;
    for (int n = 1; n <= kMaxFtpAccounts; ++n) {
        const QByteArray bytes = store->value(QString::number(n), QByteArray()).toByteArray();
        // A missing number ends the list, whereas an unreadable record is only skipped: with 2
        // damaged, accounts 1 and 3 are still returned.
        if (bytes.isEmpty()) break;
        FtpAccount account;
        bool storeAgain = false;
        if (!readFtpRecord(settings, bytes, &account, &storeAgain)) continue;
        accounts << account;
        // One under the built-in key is kept anew under the user's own.
        QString refusal;
        const QString now =
            storeAgain ? storeDeliveryPassword(settings, keyringEntry(account), account.password, &refusal) : QString();
        // Written back under n, not under the position in the list, which falls behind once a
        // record has been skipped. After a refusal the old record stays.
        if (!now.isEmpty()) store->setValue(QString::number(n), serializeFtpAccount(*store, account, &now));
    }
    return accounts;
}

QVector<FtpAccount> loadFtpAccounts(const AppSettings& settings) {
    FtpGroup group(settings);
    return readFtpAccounts(settings);
}

QString saveFtpAccounts(const AppSettings& settings, const QVector<FtpAccount>& accounts, const QByteArray& geometry,
                        const QString& defaultName) {
    FtpGroup group(settings);
    QSettings* s = group.store;
    s->setValue(kGeometryKey, geometry);
    // Every numbered record goes, so that none left over from a longer list
    // comes back behind the new one.
    for (const QString& key : s->childKeys()) {
        bool numbered = false;
        key.toInt(&numbered);
        if (numbered) s->remove(key);
    }
    QString refused;
    for (int i = 0; i < accounts.size(); ++i) {
        const FtpAccount& a = accounts.at(i);
        // What could not be read is not overwritten with nothing.
        QString refusal;
        // The old record is already gone, so the reference has to be written again here; otherwise
        // the password still in the keyring would no longer be reachable.
        QString stored = a.passwordUnread && a.password.isEmpty()
                             ? QString::fromLatin1(kKeyringReference)
                             : storeDeliveryPassword(settings, keyringEntry(a), a.password, &refusal);
        if (!refusal.isEmpty()) {
            // Protecting an empty text needs no user key, so this works even when that key was the
            // cause of the refusal. With several refusals the last reason is returned.
            stored = protectPassword(*s, QString());
            refused = refusal;
        }
        // Numbers run from 1 without gaps, because reading stops at the first gap.
        s->setValue(QString::number(i + 1), serializeFtpAccount(*s, accounts.at(i), &stored));
    }
    s->setValue(kDefaultAccountKey, defaultName);
    return refused;
}

void saveFtpDialogGeometry(const AppSettings& settings, const QByteArray& geometry) {
    FtpGroup group(settings);
    group.store->setValue(kGeometryKey, geometry);
}

QString ftpDefaultAccountName(const AppSettings& settings) {
    FtpGroup group(settings);
    return group.store->value(kDefaultAccountKey, QString()).toString();
}

QByteArray ftpDialogGeometry(const AppSettings& settings) {
    FtpGroup group(settings);
    return group.store->value(kGeometryKey).toByteArray();
}

int ftpAccountNames(const AppSettings& settings, QStringList& names) {
    const QVector<FtpAccount> accounts = loadFtpAccounts(settings);
    const QString wanted = ftpDefaultAccountName(settings);
    int index = -1;
    for (const FtpAccount& a : accounts) {
        // The size before appending is the index this name is about to get, counted with whatever
        // names held already. With one entry there beforehand, a match on the second account gives
        // 2. Among equal names the first wins.
        if (index < 0 && a.name == wanted) index = names.size();
        names << a.name;
    }
    return index;
}
