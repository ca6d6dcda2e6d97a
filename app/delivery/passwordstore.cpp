#include "app/delivery/passwordstore.h"

#include "app/core/settings/appsettings.h"
#include "app/delivery/storedpassword.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <vector>

#ifdef BRIMSEL_HAVE_KEYCHAIN
#include <qt5keychain/keychain.h>
#endif

// "@" is outside the text alphabet: no protected text looks like this.
const char kKeyringReference[] = "@keyring";

namespace {

// Neither "1" nor "0" is in the text alphabet.
const QChar kUtf8Mark = QLatin1Char('1');

bool olderFormIsExact(const QString& password) {
    if (password.endsWith(QLatin1Char(' '))) return false;
    for (QChar c : password) {
        const ushort u = c.unicode();
        if (u > 0xff || u < 0x20 || (u >= 0x7f && u < 0xa0)) return false;
    }
    return true;
}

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

QString protectPassword(const QSettings& store, const QString& password) {
    if (olderFormIsExact(password)) return encryptStoredPassword(store, password);
    // PKCS#7 padding keeps every byte, trailing blanks included.
    QByteArray plain = password.toUtf8();
    const int pad = 16 - plain.size() % 16;
    plain.append(QByteArray(pad, char(pad)));
    CRijndael cipher;
    setupStoredPasswordCipher(&cipher, store);
    std::vector<uint8_t> encrypted(size_t(plain.size()));
    cipher.encrypt(reinterpret_cast<const uint8_t*>(plain.constData()), encrypted.data(), encrypted.size(),
                   CRijndael::ECB);
    plain.fill('\0');
    QByteArray text(int(encrypted.size()) * 8 / 5 + 8, '\0');
    text.truncate(storedPasswordTextEncode(text.data(), text.size(), encrypted.data(), int(encrypted.size())));
    return kUtf8Mark + QString::fromLatin1(text);
}

QString unprotectPassword(const QSettings& store, const QString& stored, bool* ok) {
    if (!stored.startsWith(kUtf8Mark)) return decryptStoredPassword(store, stored, ok);
    if (ok) *ok = false;
    const QByteArray text = stored.mid(1).toLatin1();
    if (text.isEmpty() || text.size() > 8192) return QString();
    std::vector<uint8_t> decoded(size_t(text.size()) * 5 / 8 + 5);
    const int n = storedPasswordTextDecode(decoded.data(), int(decoded.size()), text.constData(), text.size());
    if (n < 16) return QString();
    const int cipherBytes = n / 16 * 16;
    CRijndael cipher;
    setupStoredPasswordCipher(&cipher, store);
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
    return protectPassword(store, password);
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

QString loadDeliveryPassword(const AppSettings& settings, const QString& entry, const QString& stored, bool* unread) {
    if (unread) *unread = false;
    if (stored != QLatin1String(kKeyringReference)) {
        const QString password = unprotectPassword(*settings.store(), stored);
        // One an older file holds is not written back for others to read.
        if (!password.isEmpty()) settings.makeStorePrivate();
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
