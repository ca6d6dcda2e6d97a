#pragma once
// Where the delivery passwords rest: the desktop keyring where one runs,
// else the settings store in the protected form of storedpassword.h. The
// settings value is then either that protected text or a reference to the
// keyring entry; both read back to the exact password.
#include <QByteArray>
#include <QString>

class AppSettings;
class QSettings;

// The settings text for a password kept under `entry` (e.g. "SMTP/password")
// in the store of settings. The keyring is tried first; without one the text
// is the protected form, and the settings file is made readable by its owner
// only before that. When it cannot be, the password is not stored: the result
// is empty and *refusal says why (the caller then writes nothing under the key).
QString storeDeliveryPassword(const AppSettings& settings, const QString& entry, const QString& password,
                              QString* refusal = nullptr);
// Where a password stored now is kept, in words for the dialogs: the
// desktop keyring, or without one the settings file, or why it cannot be kept.
QString deliveryPasswordPlace(const AppSettings& settings);
// The password a text of the store of settings stands for; empty when it
// cannot be read. A password found in the settings file makes that file
// owner-only. `unread` says the text refers to the keyring and the keyring
// did not answer: the text must then stay as it is, not be replaced by the
// empty result.
// storeAgain (when given) says the password was read from a form under the
// built-in key: the caller keeps it anew (storeDeliveryPassword).
QString loadDeliveryPassword(const AppSettings& settings, const QString& entry, const QString& stored,
                             bool* unread = nullptr, bool* storeAgain = nullptr);
// True once per session, after the keyring first failed to answer a read:
// the user is told then, and not at every later read.
bool takeKeyringSilenceNotice();

// The protected form in the settings store: the password's UTF-8 bytes
// under the user's own key (userPasswordKey), marked by a leading character
// the older alphabet lacks. It obscures the password; whoever can read both
// the settings and the key file can read it too. The empty password keeps
// the older text. Empty (with *why) when the key cannot be had.
QString protectPassword(const QSettings& store, const QString& password, QString* why = nullptr);
// Reads that form and the older ones, under the key of store
// (storedPasswordKey): the older text and its UTF-8 form.
QString unprotectPassword(const QSettings& store, const QString& stored, bool* ok = nullptr);
// Whether a stored text is one of the older forms, under a key every copy of
// the program knows.
bool isBuiltInKeyForm(const QString& stored);

// The user's own key for stored passwords: 16 random bytes, made at first use
// in the file "password.key" of the user's settings folder, readable only by
// its owner. False, with *why, when it can be neither read nor made.
bool userPasswordKey(QByteArray* key, QString* why = nullptr);

// The settings text that stands for a keyring entry.
extern const char kKeyringReference[];
