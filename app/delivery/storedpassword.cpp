/*
 * Turns passwords into the text kept in the settings store and back again. On the way out a
 * password is padded, encrypted block by block and spelled in a 32-character alphabet; on the way
 * in the text is decoded, its length and spare bits are checked, the blocks are decrypted and the
 * padding is cut. The key comes from the store or falls back to the built-in default. A cipher
 * object needs a successful setKey before it converts anything, and the block routines share one
 * pair of substitution tables.
 */
#include "app/delivery/storedpassword.h"

#include "app/platform/debuglog.h"

#include <QSettings>

#include <algorithm>
#include <cstring>
#include <vector>

const char kDefaultStoredPasswordKey[] = "t9G7d3B7w1H8c7U1";

namespace {

// 32 distinct upper-case letters and digits; existing stores depend on the order.
const char kAlphabet[] = "HN4TQW7KRBX2FDZ9MC5PLVJ3GS8Y6AEU";

// Doubles a value in GF(2^8): a bit shifted out at the top is folded back with 0x1b, so 0x80 gives
// 0x1b and 0x57 gives 0xae.
uint8_t xtime(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

// Xors together the doublings of a that match the set bits of b, since addition in this field is
// xor.
uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

struct Tables {
    uint8_t sbox[256];
    uint8_t inverse[256];
    Tables() {
        // The S-box from its definition: the multiplicative inverse in
        // GF(2^8) followed by the affine map.
        for (int x = 0; x < 256; ++x) {
            // Zero has no inverse and keeps 0, so sbox[0] is 0x63. For x = 1 the inverse is 1, the
            // value and its four rotations xor to 0x1f, and the entry is 0x7c.
            uint8_t inv = 0;
            if (x) {
                for (int y = 1; y < 256; ++y)
                    if (gmul(uint8_t(x), uint8_t(y)) == 1) {
                        inv = uint8_t(y);
                        break;
                    }
            }
            uint8_t s = inv;
            for (int i = 1; i < 5; ++i) s ^= uint8_t((inv << i) | (inv >> (8 - i)));
            s ^= 0x63;
            sbox[x] = s;
            inverse[s] = uint8_t(x);
        }
    }
};

// The constructor finds each inverse by trial, so the tables are built once, on the first call,
// and shared by all cipher objects.
const Tables& tables() {
    static const Tables t;
    return t;
}

// Row shift per row for 4, 6 and 8 columns.
void shiftOffsets(int columns, int offsets[4]) {
    offsets[0] = 0;
    offsets[1] = 1;
    offsets[2] = columns == 8 ? 3 : 2;
    offsets[3] = columns == 8 ? 4 : 3;
}

bool validLength(int n) { return n == 16 || n == 24 || n == 32; }

}  // namespace

CRijndael::CRijndael() = default;
CRijndael::~CRijndael() {
    std::memset(roundKeys, 0, sizeof roundKeys);
}

// Clears keySet first and sets it again only at the end, so a null key or a bad length leaves
// encrypt and decrypt doing nothing. A null chainBlock means a zero chain; otherwise blockLen
// bytes are read from it. A successful call also restarts the chain.
void CRijndael::setKey(const uint8_t* key, const uint8_t* chainBlock, int keyLen, int blockLen) {
    keySet = false;
    if (!key || !validLength(keyLen) || !validLength(blockLen)) return;
    const Tables& t = tables();
    keyLength = keyLen;
    blockSize = blockLen;
    const int nk = keyLen / 4, nb = blockLen / 4;
    // A 16-byte key and block give 10 rounds. A key or block of 32 bytes gives 14, and with
    // 32-byte blocks the 15 round keys exactly fill roundKeys.
    rounds = std::max(nk, nb) + 6;
    std::memset(initialChain, 0, sizeof initialChain);
    if (chainBlock) std::memcpy(initialChain, chainBlock, size_t(blockLen));
    std::memcpy(chain, initialChain, sizeof chain);

    const int words = nb * (rounds + 1);
    std::vector<uint8_t> w(size_t(words) * 4);
    std::memcpy(w.data(), key, size_t(keyLen));
    uint8_t rcon = 1;
    // Each word is the word nk places back xored with the previous one, which at every nk-th word
    // is first rotated, substituted and mixed with rcon. With a 16-byte key and block, words 0 to
    // 3 are the key and 4 to 43 are derived.
    for (int i = nk; i < words; ++i) {
        uint8_t temp[4];
        std::memcpy(temp, &w[size_t(i - 1) * 4], 4);
        if (i % nk == 0) {
            const uint8_t first = temp[0];
            temp[0] = uint8_t(t.sbox[temp[1]] ^ rcon);
            temp[1] = t.sbox[temp[2]];
            temp[2] = t.sbox[temp[3]];
            temp[3] = t.sbox[first];
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // With a 32-byte key (nk = 8) the word halfway between two rotated ones is substituted
            // too, without rotation or rcon.
            for (uint8_t& b : temp) b = t.sbox[b];
        }
        for (int j = 0; j < 4; ++j) w[size_t(i) * 4 + j] = uint8_t(w[size_t(i - nk) * 4 + j] ^ temp[j]);
    }
    std::memcpy(roundKeys, w.data(), w.size());
    keySet = true;
}

// Works on local copies and writes out only at the end, so in and out may be the same buffer.
void CRijndael::encryptBlock(const uint8_t* in, uint8_t* out) const {
    const Tables& t = tables();
    const int nb = blockSize / 4;
    int offsets[4];
    shiftOffsets(nb, offsets);
    uint8_t s[32], tmp[32];
    for (int i = 0; i < blockSize; ++i) s[i] = uint8_t(in[i] ^ roundKeys[i]);
    for (int round = 1; round <= rounds; ++round) {
        // Byte i of the block is row i % 4 of column i / 4.
        for (int c = 0; c < nb; ++c)
            for (int r = 0; r < 4; ++r) tmp[c * 4 + r] = t.sbox[s[((c + offsets[r]) % nb) * 4 + r]];
        // The last round has no column mix; decryptBlock depends on this, as it goes from the last
        // round key straight to the inverse substitution.
        if (round != rounds) {
            for (int c = 0; c < nb; ++c) {
                uint8_t* col = tmp + c * 4;
                const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                col[0] = uint8_t(xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3);
                col[1] = uint8_t(a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3);
                col[2] = uint8_t(a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3));
                col[3] = uint8_t((xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3));
            }
        }
        const uint8_t* k = roundKeys + round * blockSize;
        for (int i = 0; i < blockSize; ++i) s[i] = uint8_t(tmp[i] ^ k[i]);
    }
    std::memcpy(out, s, size_t(blockSize));
}

// Undoes encryptBlock step by step from the last round key down to key 0. The mix is undone after
// the round key is removed, because encryption mixed before adding it; key 0 went in before any
// mix, so round 0 skips that step.
void CRijndael::decryptBlock(const uint8_t* in, uint8_t* out) const {
    const Tables& t = tables();
    const int nb = blockSize / 4;
    int offsets[4];
    shiftOffsets(nb, offsets);
    uint8_t s[32], tmp[32];
    const uint8_t* last = roundKeys + rounds * blockSize;
    for (int i = 0; i < blockSize; ++i) s[i] = uint8_t(in[i] ^ last[i]);
    for (int round = rounds - 1; round >= 0; --round) {
        for (int c = 0; c < nb; ++c)
            for (int r = 0; r < 4; ++r) tmp[((c + offsets[r]) % nb) * 4 + r] = t.inverse[s[c * 4 + r]];
        const uint8_t* k = roundKeys + round * blockSize;
        for (int i = 0; i < blockSize; ++i) s[i] = uint8_t(tmp[i] ^ k[i]);
        if (round != 0) {
            for (int c = 0; c < nb; ++c) {
                uint8_t* col = s + c * 4;
                const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                // The factors 14, 11, 13 and 9 invert the 2, 3, 1, 1 mix of encryptBlock.
                col[0] = uint8_t(gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9));
                col[1] = uint8_t(gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13));
                col[2] = uint8_t(gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11));
                col[3] = uint8_t(gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14));
            }
        }
    }
    std::memcpy(out, s, size_t(blockSize));
}

// In CBC and CFB the chain carries the last cipher block over to the next block and the next call,
// so one message may be split at block boundaries. decrypt uses the same chain, so another message
// or a change of direction needs a new setKey. ECB leaves the chain alone.
void CRijndael::encrypt(const uint8_t* in, uint8_t* out, size_t n, int mode) {
    if (!keySet) return;
    const size_t bs = size_t(blockSize);
    uint8_t buf[32];
    for (size_t off = 0; off + bs <= n; off += bs) {
        if (mode == CBC) {
            for (size_t i = 0; i < bs; ++i) buf[i] = uint8_t(chain[i] ^ in[off + i]);
            encryptBlock(buf, chain);
            std::memcpy(out + off, chain, bs);
        } else if (mode == CFB) {
            encryptBlock(chain, buf);
            for (size_t i = 0; i < bs; ++i) out[off + i] = uint8_t(buf[i] ^ in[off + i]);
            std::memcpy(chain, out + off, bs);
        } else {
            encryptBlock(in + off, out + off);
        }
    }
}

void CRijndael::decrypt(const uint8_t* in, uint8_t* out, size_t n, int mode) {
    if (!keySet) return;
    const size_t bs = size_t(blockSize);
    uint8_t buf[32], saved[32];
    for (size_t off = 0; off + bs <= n; off += bs) {
        if (mode == CBC) {
            // Saved before out is written, since with in and out the same buffer the cipher block
            // would be lost, and it is the next chain value.
            std::memcpy(saved, in + off, bs);
            decryptBlock(saved, buf);
            for (size_t i = 0; i < bs; ++i) out[off + i] = uint8_t(buf[i] ^ chain[i]);
            std::memcpy(chain, saved, bs);
        } else if (mode == CFB) {
            std::memcpy(saved, in + off, bs);
            // CFB runs the block cipher forwards for decryption too; only the xor with the text
            // undoes the encryption.
            encryptBlock(chain, buf);
            for (size_t i = 0; i < bs; ++i) out[off + i] = uint8_t(buf[i] ^ saved[i]);
            std::memcpy(chain, saved, bs);
        } else {
            decryptBlock(in + off, out + off);
        }
    }
}

int storedPasswordTextEncode(char* out, int outSize, const uint8_t* in, int count) {
    // Characters needed for a last group of 1 to 4 bytes: 1 byte is 8 bits and takes 2 characters,
    // 4 bytes are 32 bits and take 7.
    static const int kTailChars[5] = {8, 2, 4, 5, 7};
    int written = 0;
    int pos = 0;
    // The body runs once even for count 0, which gives eight times the first character;
    // decryptStoredPassword recognises that as the empty password.
    do {
        const int take = std::min(5, count - pos);
        uint64_t bits = 0;
        // Missing bytes of a short group count as zero, which keeps the shifts below the same for
        // every group. The single byte 0xff gives the indices 31 and 28, written as "U6".
        for (int i = 0; i < 5; ++i) bits = (bits << 8) | (i < take ? in[pos + i] : 0);
        const int chars = take >= 5 || take <= 0 ? 8 : kTailChars[take];
        for (int i = 0; i < chars; ++i) {
            if (written >= outSize) return written;
            out[written++] = kAlphabet[(bits >> (35 - 5 * i)) & 31];
        }
        pos += 5;
    } while (pos < count);
    return written;
}

int storedPasswordTextDecode(uint8_t* out, int outSize, const char* text, int count) {
    static int8_t lookup[256];
    static const bool built = [] {
        std::memset(lookup, -1, sizeof lookup);
        for (int i = 0; i < 32; ++i) {
            const unsigned char c = static_cast<unsigned char>(kAlphabet[i]);
            lookup[c] = int8_t(i);
            if (c >= 'A' && c <= 'Z') lookup[c - 'A' + 'a'] = int8_t(i);
        }
        lookup['='] = 0;
        return true;
    }();
    (void)built;
    int written = 0;
    uint64_t bits = 0;
    int inGroup = 0;
    bool padding = false;
    for (int i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Groups before the bad character have already been written to out by now.
        if (lookup[c] < 0) return -1;
        if (c == '=') padding = true;
        bits = (bits << 5) | uint64_t(lookup[c]);
        ++inGroup;
        if (inGroup == 8 || i + 1 == count || padding) {
            // A short last group is moved up to its place in the 40 bits and still yields five
            // bytes. So 26 characters give 20 bytes, of which 16 are the cipher block; the caller
            // has to work out the real length.
            bits <<= 5 * (8 - inGroup);
            for (int b = 0; b < 5; ++b) {
                if (written >= outSize) return written;
                out[written++] = uint8_t(bits >> (32 - 8 * b));
            }
            bits = 0;
            inGroup = 0;
        }
    }
    return written;
}

QByteArray storedPasswordKey(const QSettings& store) {
    QByteArray key(kDefaultStoredPasswordKey);
    const QString stored =
        store.value(QStringLiteral("General/storedPasswordKey"), QString::fromLatin1(key)).toString();
    const QByteArray bytes = stored.toLatin1();
    // Only a key of the cipher's length is usable.
    if (bytes.size() == 16) key = bytes;
    else
        debugPrintf("storedPasswordKey: the setting is not 16 characters; the default key is used\n");
    return key;
}

// storedPasswordKey returns 16 bytes in every case, so this setKey is not refused.
void setupStoredPasswordCipher(CRijndael* cipher, const QSettings& store) {
    const QByteArray key = storedPasswordKey(store);
    const uint8_t zero[16] = {};
    cipher->setKey(reinterpret_cast<const uint8_t*>(key.constData()), zero, 16, 16);
}

namespace {

// Characters for a number of bytes: 16 give 3 * 8 + 2 = 26 and 32 give 52. Zero bytes give 0 here,
// while the encoder writes 8, hence the std::max in encryptStoredPassword.
int encodedLength(int bytes) {
    static const int kTailChars[5] = {0, 2, 4, 5, 7};
    return bytes / 5 * 8 + kTailChars[bytes % 5];
}

// Longest stored text read back; far above any password a user types.
const int kMaxStoredText = 8192;

}  // namespace

QString encryptStoredPassword(CRijndael& cipher, const QString& password) {
    QString padded = password;
    // A length that is already a multiple of 16 gets no padding: 16 characters stay one block, 17
    // become two, and the empty password has none.
    if (padded.size() % 16) padded += QString(16 - padded.size() % 16, QLatin1Char(' '));
    QByteArray plain = padded.toLatin1();  // outside Latin-1 becomes "?"
    std::vector<uint8_t> encrypted(size_t(plain.size()));
    cipher.encrypt(reinterpret_cast<const uint8_t*>(plain.constData()), encrypted.data(), encrypted.size(), CRijndael::ECB);
    // Only after the encryption, which reads this buffer.
    plain.fill('\0');
    const int textSize = std::max(8, encodedLength(int(encrypted.size())));
    QByteArray text(textSize, '\0');
    const int n = storedPasswordTextEncode(text.data(), text.size(), encrypted.data(), int(encrypted.size()));
    text.truncate(n);
    return QString::fromLatin1(text);
}

QString decryptStoredPassword(CRijndael& cipher, const QString& stored, bool* ok) {
    // Set first, so that each early return below reports a failure unless it sets the flag itself.
    if (ok) *ok = false;
    const QByteArray text = stored.toLatin1();
    if (text.isEmpty()) {
        if (ok) *ok = true;
        return QString();
    }
    if (text.size() > kMaxStoredText) return QString();
    // Room for the five bytes that a short last group yields: 26 characters reserve 21 bytes and
    // decode to 20.
    std::vector<uint8_t> decoded(size_t(text.size()) * 5 / 8 + 5);
    const int n = storedPasswordTextDecode(decoded.data(), int(decoded.size()), text.constData(), text.size());
    if (n < 0) return QString();
    // The empty password is one group of the alphabet's first character.
    if (text.size() == 8 && std::all_of(decoded.begin(), decoded.begin() + n, [](uint8_t b) { return b == 0; })) {
        if (ok) *ok = true;
        return QString();
    }
    // Only texts of whole cipher blocks come from the writer, and the bits
    // past the last block are zero.
    const int blocks = n / 16;
    // Looks for the block count whose encoding has exactly this length: 26 characters are one
    // block, 52 two, 77 three. A text of 27 characters matches none and is refused.
    int cipherBytes = -1;
    for (int k = blocks; k >= 1; --k)
        if (encodedLength(k * 16) == text.size()) {
            cipherBytes = k * 16;
            break;
        }
    if (cipherBytes < 0) return QString();
    // 26 characters hold 130 bits, 2 more than a block; those land in byte 16 and must be zero.
    for (int i = cipherBytes; i < n; ++i)
        if (decoded[size_t(i)]) return QString();
    std::vector<uint8_t> plain(static_cast<size_t>(cipherBytes), 0);
    cipher.decrypt(decoded.data(), plain.data(), plain.size(), CRijndael::ECB);
    // A wrong key or altered text shows as control characters.
    for (uint8_t b : plain)
        if (b < 0x20 || (b >= 0x7f && b < 0xa0)) {
            std::fill(plain.begin(), plain.end(), 0);
            return QString();
        }
    QString password = QString::fromLatin1(reinterpret_cast<const char*>(plain.data()), int(plain.size()));
    std::fill(plain.begin(), plain.end(), 0);
    // Padding cannot be told from spaces that ended the password itself, so both are cut.
    int end = password.size();
    while (end > 0 && password.at(end - 1) == QLatin1Char(' ')) --end;
    password.truncate(end);
    if (ok) *ok = true;
    return password;
}

// The key is read from store on each call, so a changed setting applies from the next call on.
QString encryptStoredPassword(const QSettings& store, const QString& password) {
    CRijndael cipher;
    setupStoredPasswordCipher(&cipher, store);
    return encryptStoredPassword(cipher, password);
}

QString decryptStoredPassword(const QSettings& store, const QString& stored, bool* ok) {
    CRijndael cipher;
    setupStoredPasswordCipher(&cipher, store);
    return decryptStoredPassword(cipher, stored, ok);
}
