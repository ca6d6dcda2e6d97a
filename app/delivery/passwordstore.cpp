#include "app/delivery/passwordstore.h"

#include "app/core/settings/appsettings.h"
#include "app/delivery/storedpassword.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef BRIMSEL_HAVE_KEYCHAIN
#include <qt5keychain/keychain.h>
#endif

// "@" is outside the text alphabet: no protected text looks like this.
const char kKeyringReference[] = "@keyring";

namespace {

// Neither "1" nor "0" is in the text alphabet: "1" marks the UTF-8 form under
// the built-in key (or the one the settings name), "0" the same form under
// the user's own key.
const QChar kUtf8Mark = QLatin1Char('1');
const QChar kUserKeyMark = QLatin1Char('0');

#ifdef BRIMSEL_HAVE_KEYCHAIN
const char kService[] = "Brimsel";
// A keyring that does not answer in this time counts as absent.
const int kKeyringWaitMs = 5000;

// Runs a job to its end in a local loop, with a time limit.
bool runJob(QKeychain::Job& job, bool* answered = nullptr) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // never a clear-text copy of its own
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kKeyringWaitMs, &loop, &QEventLoop::quit);
    job.start();
    if (!finished) loop.exec();
    // "No such entry" is an answer; no service, a refusal or silence is not.
    if (answered)
        *answered = finished && (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
    return finished && job.error() == QKeychain::NoError;
}
#endif

// What this session learnt of the keyring from its last write or read.
enum KeyringState { KeyringUnknown, KeyringWorks, KeyringAbsent };
#ifdef BRIMSEL_HAVE_KEYCHAIN
KeyringState g_keyring = KeyringUnknown;
#else
KeyringState g_keyring = KeyringAbsent;
#endif

QString settingsFileShown(const AppSettings& settings) {
    const QSettings* store = settings.store();
    return QDir::toNativeSeparators(store ? store->fileName() : QString());
}

// Whether a read found the keyring silent, and whether the user was told.
bool g_keyringSilent = false;
bool g_keyringSilenceTold = false;

}  // namespace

namespace {

// The user's key: 32 hexadecimal digits (16 bytes) and a line end.
const char kUserKeyFileName[] = "password.key";

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The key of a file that is this user's alone (one others may read or
// change protects nothing); empty with *why otherwise.
QByteArray keyOfFile(int fd, const QString& path, QString* why) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        *why = QStringLiteral("%1 is not a file of your own").arg(path);
        return QByteArray();
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        *why = QStringLiteral("%1 cannot be made readable only by you: %2").arg(path, systemText(errno));
        return QByteArray();
    }
    char text[64];
    ssize_t got;
    do got = ::read(fd, text, sizeof text);
    while (got < 0 && errno == EINTR);
    const QByteArray digits = QByteArray(text, got > 0 ? int(got) : 0).trimmed();
    std::memset(text, 0, sizeof text);
    const QByteArray key = QByteArray::fromHex(digits);
    if (digits.size() != 32 || key.size() != 16) {
        *why = QStringLiteral("%1 holds no key").arg(path);
        return QByteArray();
    }
    return key;
}

}  // namespace

bool userPasswordKey(QByteArray* key, QString* why) {
    QString unused;
    QString& reason = why ? *why : unused;
    const QString folder = userSettingsFolder(true);
    const QString path = folder + QLatin1String(kUserKeyFileName);
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            *key = keyOfFile(fd, path, &reason);
            ::close(fd);
            return !key->isEmpty();
        }
        if (errno != ENOENT) {
            reason = QStringLiteral("%1: %2").arg(path, systemText(errno));
            return false;
        }
        // First use: a new key, written whole under a private name and then
        // linked to its own, so that two programs starting together share one.
        QByteArray made(16, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(made.data()), 4);
        QByteArray temp = QFile::encodeName(folder) + ".password.key.XXXXXX";
        const int out = ::mkostemp(temp.data(), O_CLOEXEC);
        if (out < 0) {
            reason = QStringLiteral("the key file cannot be made in %1: %2").arg(folder, systemText(errno));
            return false;
        }
        const QByteArray text = made.toHex() + '\n';
        const bool written = ::fchmod(out, S_IRUSR | S_IWUSR) == 0 &&
                             ::write(out, text.constData(), size_t(text.size())) == text.size() && ::fsync(out) == 0;
        const int writeError = errno;
        ::close(out);
        const bool linked = written && ::link(temp.constData(), name.constData()) == 0;
        const int linkError = errno;
        ::unlink(temp.constData());
        if (!written || (!linked && linkError != EEXIST)) {
            reason = QStringLiteral("the key file %1 cannot be written: %2").arg(path, systemText(written ? linkError : writeError));
            return false;
        }
        // Made here, or by another program just before: read back as any other.
    }
    reason = QStringLiteral("the key file %1 cannot be read").arg(path);
    return false;
}

namespace {

// The cipher under the user's own key, or false (with *why) without one.
bool setupUserKeyCipher(CRijndael* cipher, QString* why) {
    QByteArray key;
    if (!userPasswordKey(&key, why)) return false;
    const uint8_t zero[16] = {};
    cipher->setKey(reinterpret_cast<const uint8_t*>(key.constData()), zero, 16, 16);
    key.fill('\0');
    return true;
}

}  // namespace

QString protectPassword(const QSettings& store, const QString& password, QString* why) {
    if (why) why->clear();
    // No secret: the older text, which any store reads.
    if (password.isEmpty()) return encryptStoredPassword(store, password);
    CRijndael cipher;
    if (!setupUserKeyCipher(&cipher, why)) return QString();
    // PKCS#7 padding keeps every byte, trailing blanks included.
    QByteArray plain = password.toUtf8();
    const int pad = 16 - plain.size() % 16;
    plain.append(QByteArray(pad, char(pad)));
    std::vector<uint8_t> encrypted(size_t(plain.size()));
    cipher.encrypt(reinterpret_cast<const uint8_t*>(plain.constData()), encrypted.data(), encrypted.size(),
                   CRijndael::ECB);
    plain.fill('\0');
    QByteArray text(int(encrypted.size()) * 8 / 5 + 8, '\0');
    text.truncate(storedPasswordTextEncode(text.data(), text.size(), encrypted.data(), int(encrypted.size())));
    return kUserKeyMark + QString::fromLatin1(text);
}

bool isBuiltInKeyForm(const QString& stored) {
    return !stored.isEmpty() && stored != QLatin1String(kKeyringReference) && !stored.startsWith(kUserKeyMark);
}

QString unprotectPassword(const QSettings& store, const QString& stored, bool* ok) {
    const bool userKey = stored.startsWith(kUserKeyMark);
    if (!userKey && !stored.startsWith(kUtf8Mark)) return decryptStoredPassword(store, stored, ok);
    if (ok) *ok = false;
    const QByteArray text = stored.mid(1).toLatin1();
    if (text.isEmpty() || text.size() > 8192) return QString();
    std::vector<uint8_t> decoded(size_t(text.size()) * 5 / 8 + 5);
    const int n = storedPasswordTextDecode(decoded.data(), int(decoded.size()), text.constData(), text.size());
    if (n < 16) return QString();
    const int cipherBytes = n / 16 * 16;
    CRijndael cipher;
    if (!userKey)
        setupStoredPasswordCipher(&cipher, store);
    else if (!setupUserKeyCipher(&cipher, nullptr))
        return QString();
    std::vector<uint8_t> plain(size_t(cipherBytes), 0);
    cipher.decrypt(decoded.data(), plain.data(), plain.size(), CRijndael::ECB);
    const int pad = plain.back();
    bool padded = pad >= 1 && pad <= 16;
    for (int i = 0; padded && i < pad; ++i) padded = plain[plain.size() - 1 - size_t(i)] == pad;
    QString password;
    if (padded) {
        const QByteArray bytes(reinterpret_cast<const char*>(plain.data()), cipherBytes - pad);
        password = QString::fromUtf8(bytes);
        // A wrong key or altered text shows as bytes that are no UTF-8.
        padded = password.toUtf8() == bytes;
    }
    std::fill(plain.begin(), plain.end(), 0);
    if (!padded) return QString();
    if (ok) *ok = true;
    return password;
}

QString storeDeliveryPassword(const AppSettings& settings, const QString& entry, const QString& password,
                              QString* refusal) {
    const QSettings& store = *settings.store();
    if (refusal) refusal->clear();
#ifdef BRIMSEL_HAVE_KEYCHAIN
    if (password.isEmpty()) {
        QKeychain::DeletePasswordJob job{QString::fromLatin1(kService)};
        job.setKey(entry);
        runJob(job);
        return protectPassword(store, password);
    }
    QKeychain::WritePasswordJob job{QString::fromLatin1(kService)};
    job.setKey(entry);
    job.setTextData(password);
    const bool kept = runJob(job);
    g_keyring = kept ? KeyringWorks : KeyringAbsent;
    if (kept) return QLatin1String(kKeyringReference);
#else
    (void)entry;
#endif
    if (password.isEmpty()) return protectPassword(store, password);
    // The protected form is only as safe as the file it rests in.
    QString why;
    if (!settings.makeStorePrivate(&why)) {
        if (refusal)
            *refusal = QCoreApplication::translate("Passwords",
                                                   "No desktop keyring took the password, and the settings file %1 "
                                                   "cannot be made readable only by you (%2), so the password was "
                                                   "not stored.")
                           .arg(settingsFileShown(settings), why);
        return QString();
    }
    const QString stored = protectPassword(store, password, &why);
    if (stored.isEmpty() && refusal)
        *refusal = QCoreApplication::translate("Passwords",
                                               "No desktop keyring took the password, and your own key for "
                                               "passwords cannot be used (%1), so the password was not stored.")
                       .arg(why);
    return stored;
}

QString deliveryPasswordPlace(const AppSettings& settings) {
    if (g_keyring == KeyringWorks)
        return QCoreApplication::translate("Passwords", "Passwords are kept in the desktop keyring.");
    const QString file = settingsFileShown(settings);
    if (settings.storeLocation == LocationMachine)
        return QCoreApplication::translate("Passwords",
                                           "Without a desktop keyring, passwords are not stored: the settings file "
                                           "%1 is shared by every user of this computer.")
            .arg(file);
    return g_keyring == KeyringAbsent
               ? QCoreApplication::translate("Passwords",
                                             "No desktop keyring answers: passwords are kept in the settings file "
                                             "%1, which is made readable only by you.")
                     .arg(file)
               : QCoreApplication::translate("Passwords",
                                             "Passwords are kept in the desktop keyring; without one, in the "
                                             "settings file %1, which is made readable only by you.")
                     .arg(file);
}

QString loadDeliveryPassword(const AppSettings& settings, const QString& entry, const QString& stored, bool* unread,
                             bool* storeAgain) {
    if (unread) *unread = false;
    if (storeAgain) *storeAgain = false;
    if (stored != QLatin1String(kKeyringReference)) {
        const QString password = unprotectPassword(*settings.store(), stored);
        // One an older file holds is not written back for others to read.
        if (!password.isEmpty()) settings.makeStorePrivate();
        // Under the key every copy of the program has: to be kept anew.
        if (storeAgain) *storeAgain = !password.isEmpty() && isBuiltInKeyForm(stored);
        return password;
    }
    bool answered = false;
#ifdef BRIMSEL_HAVE_KEYCHAIN
    QKeychain::ReadPasswordJob job{QString::fromLatin1(kService)};
    job.setKey(entry);
    if (runJob(job, &answered)) {
        g_keyring = KeyringWorks;
        return job.textData();
    }
    if (!answered) g_keyring = KeyringAbsent;
#else
    (void)entry;
#endif
    if (!answered) {
        g_keyringSilent = true;
        if (unread) *unread = true;
    }
    return QString();
}

bool takeKeyringSilenceNotice() {
    if (!g_keyringSilent || g_keyringSilenceTold) return false;
    g_keyringSilenceTold = true;
    return true;
}
