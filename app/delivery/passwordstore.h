#pragma once
// Where the delivery passwords rest: the desktop keyring where one runs,
// else the settings store in the protected form of storedpassword.h. The
// settings value is then either that protected text or a reference to the
// keyring entry; both read back to the exact password.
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
QString loadDeliveryPassword(const AppSettings& settings, const QString& entry, const QString& stored,
                             bool* unread = nullptr);
// True once per session, after the keyring first failed to answer a read:
// the user is told then, and not at every later read.
bool takeKeyringSilenceNotice();

// The protected form in the settings store. Passwords the older form carries
// exactly keep it, so stores stay readable both ways; others (text outside
// Latin-1, control characters, trailing blanks) take a UTF-8 form marked by
// a leading character the older alphabet lacks. Both use the key of store
// (storedPasswordKey).
QString protectPassword(const QSettings& store, const QString& password);
QString unprotectPassword(const QSettings& store, const QString& stored, bool* ok = nullptr);

// The settings text that stands for a keyring entry.
extern const char kKeyringReference[];
