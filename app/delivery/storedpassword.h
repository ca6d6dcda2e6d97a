#pragma once
// Passwords in the settings store (SMTP, proxy, FTP accounts) are padded with
// spaces to whole 16-byte blocks, AES-128 encrypted in ECB mode under the
// stored-password key and written as base32 text with our own alphabet. The
// form is kept so that stores written before stay readable.
#include <QByteArray>
#include <QString>

#include <cstdint>

class QSettings;

// The Rijndael block cipher: AES for 16-byte blocks, the wider blocks of the
// original definition for 24 and 32.
class CRijndael {
public:
    enum Mode { ECB = 0, CBC = 1, CFB = 2 };

    CRijndael();
    virtual ~CRijndael();

    // keyLength and blockSize are 16, 24 or 32; other values leave the
    // cipher without a key, and it then writes nothing.
    void setKey(const uint8_t* key, const uint8_t* chain, int keyLength, int blockSize);
    bool hasKey() const { return keySet; }
    int blockLength() const { return blockSize; }

    // Whole blocks of n bytes; a partial block at the end is left alone.
    // Unknown modes work as ECB.
    void encrypt(const uint8_t* in, uint8_t* out, size_t n, int mode);
    void decrypt(const uint8_t* in, uint8_t* out, size_t n, int mode);
    void encryptBlock(const uint8_t* in, uint8_t* out) const;
    void decryptBlock(const uint8_t* in, uint8_t* out) const;

private:
    bool keySet = false;
    int keyLength = 0;
    int blockSize = 0;
    int rounds = 0;
    uint8_t roundKeys[15 * 32] = {};  // (rounds + 1) round keys of blockSize bytes
    uint8_t initialChain[32] = {};
    uint8_t chain[32] = {};
};

// Base32 in RFC 4648's bit layout with the stored-password alphabet, without
// padding characters. Return the count written; decode gives -1 for a
// character outside the alphabet ("=" counts as 0, lower case as upper).
int storedPasswordTextEncode(char* out, int outSize, const uint8_t* in, int count);
int storedPasswordTextDecode(uint8_t* out, int outSize, const char* text, int count);

// The stored-password key: the setting "storedPasswordKey" of group
// "General" in store, 16 Latin-1 characters; its default is the key that
// stores written before hold their passwords under.
QByteArray storedPasswordKey(const QSettings& store);
extern const char kDefaultStoredPasswordKey[];

// Sets a cipher up for the passwords of store: the key above, a zero chain,
// 16-byte key and block.
void setupStoredPasswordCipher(CRijndael* cipher, const QSettings& store);

QString encryptStoredPassword(CRijndael& cipher, const QString& password);
// A stored text that is not a well-formed encryption under this key (a
// character outside the alphabet, a length no password gives, left-over
// bits, control characters in the result) reads as the empty password, with
// *ok false.
QString decryptStoredPassword(CRijndael& cipher, const QString& stored, bool* ok = nullptr);

// The two conversions with a cipher set up by setupStoredPasswordCipher.
QString encryptStoredPassword(const QSettings& store, const QString& password);
QString decryptStoredPassword(const QSettings& store, const QString& stored, bool* ok = nullptr);
