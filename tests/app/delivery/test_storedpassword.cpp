/*
 * Checks how mail and FTP passwords are kept in the settings, from the block cipher up to whole
 * account records. The lowest tests compare the cipher with published vectors; the next ones cover
 * the older stored form, whose key comes from the settings or is built in. The last group covers
 * the newer form, which starts with 0 and uses a key file of the user's own, and shows that
 * loading older records rewrites them in that form. The tests share one settings store and its
 * folder, so those that change a key or write records remove them again.
 */
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include "app/core/settings/appsettings.h"
#include "app/delivery/emailsettings.h"
#include "app/delivery/ftpaccounts.h"
#include "app/delivery/passwordstore.h"
#include "app/delivery/storedpassword.h"

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The pointer is valid only while the array lives and isn't changed, so callers pass named arrays
// rather than temporaries.
const uint8_t* bytes(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

// The store of the test run's settings, whose key the stored passwords use.
QSettings* store() { return AppSettings::instance()->store(); }
const AppSettings& settings() { return *AppSettings::instance(); }

// Key, chain, plain and cipher are hex text. The chain is the initial block for CBC and CFB and
// stays empty for ECB, which has none.
struct KnownAnswer {
    const char* key;
    const char* chain;
    int mode;
    const char* plain;
    const char* cipher;
};

// FIPS-197 appendix C and the first blocks of SP 800-38A's CBC and CFB128.
const KnownAnswer kKnownAnswers[] = {
    {"000102030405060708090a0b0c0d0e0f", "", CRijndael::ECB, "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "", CRijndael::ECB, "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", CRijndael::ECB,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", CRijndael::CBC,
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", CRijndael::CFB,
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"},
};

TEST(StoredPasswordCipher, KnownAnswers) {
    for (const KnownAnswer& k : kKnownAnswers) {
        const QByteArray key = hex(k.key), plain = hex(k.plain), expected = hex(k.cipher);
        QByteArray chain = hex(k.chain);
        // Stretches the empty chain of the ECB cases to a full block, so setKey gets a pointer to
        // 16 bytes. ECB doesn't chain blocks, so what those bytes hold has no effect.
        chain.resize(16);
        // Each direction has its own object, so decryption can't profit from any state that
        // encryption left behind.
        CRijndael enc, dec;
        enc.setKey(bytes(key), bytes(chain), key.size(), 16);
        dec.setKey(bytes(key), bytes(chain), key.size(), 16);
        QByteArray out(plain.size(), '\0'), back(plain.size(), '\0');
        enc.encrypt(bytes(plain), reinterpret_cast<uint8_t*>(out.data()), size_t(plain.size()), k.mode);
        // The CBC and CFB vectors are two blocks long: the first depends on the initial chain, the
        // second on the cipher text before it, so wrong chaining shows up here.
        EXPECT_EQ(out.toHex(), expected.toHex()) << k.key << " mode " << k.mode;
        dec.decrypt(bytes(out), reinterpret_cast<uint8_t*>(back.data()), size_t(out.size()), k.mode);
        EXPECT_EQ(back.toHex(), plain.toHex()) << k.key << " mode " << k.mode;
    }
}

TEST(StoredPasswordCipher, WideBlocksRoundTripAndPartialBlockIsLeftAlone) {
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // Blocks of 24 and 32 bytes belong to Rijndael but not to AES, so there is no vector above for
    // them and only the round trip is checked.
    for (int block : {24, 32}) {
        CRijndael c;
        c.setKey(bytes(key), nullptr, 32, block);
        QByteArray plain(block + 5, 'x');
        QByteArray out(plain.size(), '\0'), back(plain.size(), '\0');
        c.encrypt(bytes(plain), reinterpret_cast<uint8_t*>(out.data()), size_t(plain.size()), CRijndael::ECB);
        EXPECT_NE(out.left(block), plain.left(block));
        // Five bytes don't fill a block, so the cipher must not write them; they still hold the
        // zeros the buffer was made with. Decryption is then given the whole block only.
        EXPECT_EQ(out.mid(block), QByteArray(5, '\0'));
        c.decrypt(bytes(out), reinterpret_cast<uint8_t*>(back.data()), size_t(block), CRijndael::ECB);
        EXPECT_EQ(back.left(block), plain.left(block));
    }
    CRijndael bad;
    // Key lengths are 16, 24 or 32 bytes. Another length has to leave the object without a key,
    // which callers can tell from hasKey.
    bad.setKey(bytes(key), nullptr, 20, 16);
    EXPECT_FALSE(bad.hasKey());
}

TEST(StoredPassword, RoundTripsAndTextLengths) {
    struct Case {
        QString password;
        int textLength;
    };
    // The lengths follow from whole blocks of 16 bytes written with 5 bits per character: 128 bits
    // take 26 characters, 256 take 52 and 384 take 77. Hence 16 letters still give 26 and 17 give
    // 52. The empty password has a form of its own, and -1 means that the length isn't checked.
    const Case cases[] = {
        {QString(), 8},
        {QStringLiteral("a"), 26},
        {QString(15, QLatin1Char('b')), 26},
        {QString(16, QLatin1Char('c')), 26},
        {QString(17, QLatin1Char('d')), 52},
        {QString(31, QLatin1Char('e')), 52},
        {QString(32, QLatin1Char('f')), 52},
        {QString(33, QLatin1Char('g')), 77},
        {QStringLiteral("in ner  spaces"), 26},
        {QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"), 26},
        {QString(400, QLatin1Char('h')), -1},
    };
    for (const Case& c : cases) {
        const QString stored = encryptStoredPassword(*store(), c.password);
        if (c.textLength > 0) {
            EXPECT_EQ(stored.size(), c.textLength) << c.password.toStdString();
        }
        EXPECT_NE(stored, c.password);
        bool ok = false;
        EXPECT_EQ(decryptStoredPassword(*store(), stored, &ok), c.password);
        EXPECT_TRUE(ok);
        EXPECT_EQ(decryptStoredPassword(*store(), stored.toLower()), c.password) << "lower case decodes alike";
    }
    // The stored form of existing settings stays readable.
    EXPECT_EQ(encryptStoredPassword(*store(), QStringLiteral("secret")), encryptStoredPassword(*store(), QStringLiteral("secret   ")));
    EXPECT_EQ(decryptStoredPassword(*store(), QString()), QString());
    EXPECT_EQ(decryptStoredPassword(*store(), encryptStoredPassword(*store(), QStringLiteral("\xe9t\xe9"))), QStringLiteral("\xe9t\xe9"));
    // An accented Latin letter survives the older form, but the euro sign comes back as a question
    // mark. Passwords with such characters need the newer form.
    EXPECT_EQ(decryptStoredPassword(*store(), encryptStoredPassword(*store(), QString::fromUtf8("\xe2\x82\xac"))), QStringLiteral("?"));
}

TEST(StoredPassword, EmptyPasswordIsEightFirstCharacters) {
    const QString stored = encryptStoredPassword(*store(), QString());
    // Eight characters of 5 bits hold 40 bits, fewer than the 128 of one cipher block, so the
    // empty password can't be confused with an encrypted one.
    ASSERT_EQ(stored.size(), 8);
    EXPECT_EQ(stored, QString(8, stored.at(0)));
}

TEST(StoredPassword, UnreadableTextsReadAsMissing) {
    const QString good = encryptStoredPassword(*store(), QStringLiteral("hunter22"));
    QString tail = good;
    // 26 characters carry 130 bits, two more than a block needs. The replacement differs from the
    // last character whichever it was, and the text must be refused although its length is right.
    tail[25] = tail[25] == QLatin1Char('U') ? QLatin1Char('E') : QLatin1Char('U');  // bits past the block
    const QString cases[] = {
        QStringLiteral("not base32 at all!"),
        good.left(20),
        good + good.left(3),
        tail,
        QString(26, QLatin1Char('H')).replace(3, 1, QLatin1Char('N')),
    };
    for (const QString& text : cases) {
        bool ok = true;
        EXPECT_EQ(decryptStoredPassword(*store(), text, &ok), QString()) << text.toStdString();
        EXPECT_FALSE(ok) << text.toStdString();
    }
}

TEST(StoredPassword, KeyComesFromTheSettings) {
    const QString underDefault = encryptStoredPassword(*store(), QStringLiteral("pw"));
    // From here on, both encryption and decryption read this key from the store. No object holds
    // the earlier one, so the change takes effect with the next call.
    store()->setValue(QStringLiteral("General/storedPasswordKey"), QStringLiteral("0123456789abcdef"));
    const QString underOther = encryptStoredPassword(*store(), QStringLiteral("pw"));
    EXPECT_NE(underDefault, underOther);
    bool ok = true;
    EXPECT_EQ(decryptStoredPassword(*store(), underDefault, &ok), QString()) << "a wrong key gives no garbage";
    EXPECT_FALSE(ok);
    EXPECT_EQ(decryptStoredPassword(*store(), underOther), QStringLiteral("pw"));
    store()->setValue(QStringLiteral("General/storedPasswordKey"), QStringLiteral("short"));
    // A key text of the wrong length is passed over for the built-in key, so the result equals the
    // first text. The comparison works because equal input under an equal key gives equal text.
    EXPECT_EQ(encryptStoredPassword(*store(), QStringLiteral("pw")), underDefault);
    // The store is shared with the other tests, which expect the built-in key. The constant is
    // pinned next because texts already stored under it would become unreadable if it changed.
    store()->remove(QStringLiteral("General/storedPasswordKey"));
    EXPECT_EQ(QByteArray(kDefaultStoredPasswordKey), QByteArray("t9G7d3B7w1H8c7U1"));
}

// Every password the user can type comes back exactly, whichever form it is kept in.
const char* const kAnyPasswords[] = {
    "", "plain", "S3cr\xc3\xa9t pass", "P\xc3\xa4sswo\xcc\x88rd\xe2\x82\xac end  ", "  leading", "tab\there",
    "\xf0\x9f\x94\x91 key", "\xe5\xaf\x86\xe7\xa0\x81\xe5\xaf\x86\xe7\xa0\x81\xe5\xaf\x86\xe7\xa0\x81", "sixteen chars!!!",
    "                ",
};

TEST(ProtectedPassword, EveryPasswordRoundTripsAndOlderTextsStayReadable) {
    for (const char* text : kAnyPasswords) {
        const QString password = QString::fromUtf8(text);
        const QString stored = protectPassword(*store(), password);
        // The empty password is left out because every string contains the empty one. For the
        // others, the plain text must not appear in the stored form.
        EXPECT_FALSE(!password.isEmpty() && stored.contains(password)) << text;
        bool ok = false;
        EXPECT_EQ(unprotectPassword(*store(), stored, &ok), password) << text;
        EXPECT_TRUE(ok) << text;
    }
    // The older texts, under the built-in key, stay readable.
    EXPECT_EQ(unprotectPassword(*store(), encryptStoredPassword(*store(), QStringLiteral("older"))), QStringLiteral("older"));
    // Altered texts of the newer form read as missing.
    const QString good = protectPassword(*store(), QString::fromUtf8("\xe2\x82\xac"));
    QString flipped = good;
    // Picks whichever of two letters isn't already there, so the text really changes whatever the
    // cipher produced.
    flipped[5] = flipped[5] == QLatin1Char('H') ? QLatin1Char('N') : QLatin1Char('H');
    for (const QString& bad : {QStringLiteral("1"), good.left(10), flipped, good + QStringLiteral("!")}) {
        bool ok = true;
        EXPECT_EQ(unprotectPassword(*store(), bad, &ok), QString()) << bad.toStdString();
        EXPECT_FALSE(ok) << bad.toStdString();
    }
}

TEST(ProtectedPassword, WithoutAKeyringThePasswordsRestProtectedInAPrivateStore) {
    // Clears the records at the start as well as at the end, because a failed ASSERT leaves the
    // test before its closing cleanup.
    store()->remove(QStringLiteral("SMTP"));
    store()->remove(QStringLiteral("FTP"));
    const QString unicode = QString::fromUtf8("P\xc3\xa4sswo\xcc\x88rd\xe2\x82\xac end  ");
    SmtpSettings smtp;
    smtp.password = unicode;
    smtp.proxyPassword = QStringLiteral("proxy pass ");
    smtp.save(settings(), QStringLiteral("SMTP"));
    FtpAccount account;
    account.name = QStringLiteral("server");
    account.password = QString::fromUtf8("\xf0\x9f\x94\x91 key ");
    saveFtpAccounts(settings(), {account}, QByteArray(), account.name);
    // QSettings may hold changes in memory; they must be on disk before the file is read directly
    // below.
    store()->sync();

    const QString stored = store()->value(QStringLiteral("SMTP/password")).toString();
    EXPECT_NE(stored, QLatin1String(kKeyringReference)) << "no keyring runs here";
    EXPECT_EQ(unprotectPassword(*store(), stored), unicode);
    SmtpSettings back;
    back.load(settings(), QStringLiteral("SMTP"));
    EXPECT_EQ(back.password, unicode);
    EXPECT_EQ(back.proxyPassword, QStringLiteral("proxy pass "));
    const QVector<FtpAccount> accounts = loadFtpAccounts(settings());
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts.first().password, account.password);

    QFile file(store()->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << store()->fileName().toStdString();
    const QByteArray bytes = file.readAll();
    // The outer spaces are trimmed from the search text, so a password is found even if the file
    // holds it without them.
    for (const QString& secret : {unicode, smtp.proxyPassword, account.password})
        EXPECT_FALSE(bytes.contains(secret.trimmed().toUtf8())) << secret.toStdString();
    // In Qt's permission flags the two low hex digits stand for group and others, so the mask
    // demands that neither may read, write or execute the file.
    EXPECT_EQ(QFileInfo(file).permissions() & 0x0077, 0) << "the store is its owner's only";
    store()->remove(QStringLiteral("SMTP"));
    store()->remove(QStringLiteral("FTP"));
}

TEST(ProtectedPassword, PasswordsRestUnderTheUsersOwnKeyAndOlderOnesAreKeptAnew) {
    store()->remove(QStringLiteral("SMTP"));
    store()->remove(QStringLiteral("FTP"));
    const QString keyFile = userSettingsFolder(false) + QStringLiteral("password.key");
    // A password protected now makes the key on first use: a file of its own, the user's only.
    const QString stored = protectPassword(*store(), QStringLiteral("S3cr\xe9t pass"));
    ASSERT_TRUE(stored.startsWith(QLatin1Char('0'))) << stored.toStdString();
    QFile key(keyFile);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly)) << keyFile.toStdString();
    const QByteArray keyText = key.readAll();
    key.close();
    // The key is kept as hex text, so its 16 bytes take 32 digits. Trimming allows for a line
    // break at the end.
    EXPECT_EQ(QByteArray::fromHex(keyText.trimmed()).size(), 16) << keyText.toStdString();
    EXPECT_EQ(QFileInfo(keyFile).permissions() & 0x0077, 0);
    EXPECT_EQ(protectPassword(*store(), QStringLiteral("S3cr\xe9t pass")), stored) << "one key for every password";
    // Not the built-in key: the older form's reading of it is never the password. (That
    // form has no check of its own, so a random key's text may read as some other bytes.)
    bool ok = true;
    // The leading 0 marks the newer form and isn't part of the cipher text, so it is cut off
    // before the older reader gets the rest.
    EXPECT_NE(decryptStoredPassword(*store(), stored.mid(1), &ok), QStringLiteral("S3cr\xe9t pass"));
    // With the key file moved away, the stored text must read as missing, not as garbage. This
    // shows that the user's key can't be replaced by the built-in one when reading.
    ASSERT_TRUE(QFile::rename(keyFile, keyFile + QStringLiteral(".kept")));
    EXPECT_EQ(unprotectPassword(*store(), stored, &ok), QString());
    EXPECT_FALSE(ok);
    // QFile::rename doesn't overwrite an existing file, so a key that may have been made in the
    // meantime has to go first. The result is ignored because there may be none.
    QFile::remove(keyFile);
    ASSERT_TRUE(QFile::rename(keyFile + QStringLiteral(".kept"), keyFile));
    EXPECT_EQ(unprotectPassword(*store(), stored), QStringLiteral("S3cr\xe9t pass"));

    // Stores written before hold the older texts: read, then kept anew.
    store()->setValue(QStringLiteral("SMTP/password"), encryptStoredPassword(*store(), QStringLiteral("older smtp")));
    FtpAccount account;
    account.name = QStringLiteral("server");
    account.password = QStringLiteral("older ftp");
    const QString olderFtp = encryptStoredPassword(*store(), account.password);
    // The third argument supplies the older password text for the record; without it, as in the
    // comparison further down, the account is written with a newly protected one.
    store()->setValue(QStringLiteral("FTP/1"), serializeFtpAccount(*store(), account, &olderFtp));
    SmtpSettings smtp;
    // Loading isn't a pure read: it returns the older password and also puts the newer form in its
    // place in the store, which the checks below look up directly.
    smtp.load(settings(), QStringLiteral("SMTP"));
    EXPECT_EQ(smtp.password, QStringLiteral("older smtp"));
    const QVector<FtpAccount> accounts = loadFtpAccounts(settings());
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts.first().password, QStringLiteral("older ftp"));
    const QString smtpNow = store()->value(QStringLiteral("SMTP/password")).toString();
    EXPECT_TRUE(smtpNow.startsWith(QLatin1Char('0'))) << smtpNow.toStdString();
    EXPECT_EQ(unprotectPassword(*store(), smtpNow), QStringLiteral("older smtp"));
    const QByteArray ftpNow = store()->value(QStringLiteral("FTP/1")).toByteArray();
    // Whole records can be compared because protecting the same password twice under one key gives
    // the same text, as checked earlier in this test.
    EXPECT_EQ(ftpNow, serializeFtpAccount(*store(), accounts.first())) << "the record under the user's key";
    store()->remove(QStringLiteral("SMTP"));
    store()->remove(QStringLiteral("FTP"));
}

}  // namespace
