#include "app/platform/filenames.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTextCodec>

#include <clocale>
#include <cstring>

#include <langinfo.h>

namespace {
constexpr ushort kByteEscape = 0xdc00;  // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

// The length of the valid UTF-8 sequence at p (n bytes available): 1..4 when
// complete and valid, 0 when invalid, -1 when a valid beginning is cut off.
int sequenceLength(const uchar* p, int n) {
    const uchar b = p[0];
    if (b < 0x80) return 1;
    int length;
    uchar low = 0x80, high = 0xbf;  // bounds of the second byte
    if (b >= 0xc2 && b <= 0xdf) length = 2;
    else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        if (b == 0xe0) low = 0xa0;       // no overlong forms
        else if (b == 0xed) high = 0x9f;  // no surrogates
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        if (b == 0xf0) low = 0x90;
        else if (b == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= n) return -1;
        if (i == 1 ? (p[i] < low || p[i] > high) : (p[i] < 0x80 || p[i] > 0xbf)) return 0;
    }
    return length;
}

void appendCodePoint(QString* out, uint c) {
    if (c >= 0x10000) {
        out->append(QChar(QChar::highSurrogate(c)));
        out->append(QChar(QChar::lowSurrogate(c)));
    } else {
        out->append(QChar(ushort(c)));
    }
}

void appendUtf8(QByteArray* out, uint c) {
    if (c < 0x80) {
        out->append(char(c));
    } else if (c < 0x800) {
        out->append(char(0xc0 | (c >> 6)));
        out->append(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out->append(char(0xe0 | (c >> 12)));
        out->append(char(0x80 | ((c >> 6) & 0x3f)));
        out->append(char(0x80 | (c & 0x3f)));
    } else {
        out->append(char(0xf0 | (c >> 18)));
        out->append(char(0x80 | ((c >> 12) & 0x3f)));
        out->append(char(0x80 | ((c >> 6) & 0x3f)));
        out->append(char(0x80 | (c & 0x3f)));
    }
}

class ByteKeepingUtf8Codec : public QTextCodec {
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8 (byte-keeping file names)"); }
    // Outside the registered numbers, so lookups of UTF-8 find Qt's own codec.
    int mibEnum() const override { return -106; }

protected:
    // Streams decode in pieces: a cut-off sequence waits in the state
    // (count in remainingChars, bytes in state_data[0]).
    QString convertToUnicode(const char* in, int length, ConverterState* state) const override {
        QByteArray bytes;
        if (state && state->remainingChars > 0) {
            for (int i = 0; i < state->remainingChars && i < 3; ++i)
                bytes.append(char((state->state_data[0] >> (8 * i)) & 0xff));
            state->remainingChars = 0;
            state->state_data[0] = 0;
        }
        bytes.append(in, length);
        const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
        const int n = bytes.size();
        QString out;
        out.reserve(n);
        for (int i = 0; i < n;) {
            const int len = sequenceLength(p + i, n - i);
            if (len == -1 && state) {
                for (int k = 0; k < n - i; ++k) state->state_data[0] |= uint(p[i + k]) << (8 * k);
                state->remainingChars = n - i;
                break;
            }
            if (len <= 0) {
                out.append(QChar(ushort(kByteEscape + p[i])));
                ++i;
                continue;
            }
            uint c = len == 1 ? p[i] : p[i] & (0x7f >> len);
            for (int k = 1; k < len; ++k) c = (c << 6) | (p[i + k] & 0x3f);
            appendCodePoint(&out, c);
            i += len;
        }
        return out;
    }

    // A high surrogate cut off at the end of a piece waits in state_data[1].
    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const override {
        QByteArray out;
        out.reserve(length * 3);
        QString units;
        if (state && state->remainingChars > 0) {
            units.append(QChar(ushort(state->state_data[1])));
            state->remainingChars = 0;
        }
        units.append(in, length);
        const int n = units.size();
        for (int i = 0; i < n; ++i) {
            const ushort u = units.at(i).unicode();
            if (QChar::isHighSurrogate(u)) {
                if (i + 1 < n && QChar::isLowSurrogate(units.at(i + 1).unicode())) {
                    appendUtf8(&out, QChar::surrogateToUcs4(u, units.at(i + 1).unicode()));
                    ++i;
                } else if (i + 1 == n && state) {
                    state->state_data[1] = u;
                    state->remainingChars = 1;
                } else {
                    out.append('?');
                    if (state) ++state->invalidChars;
                }
            } else if (QChar::isLowSurrogate(u)) {
                if (u >= kByteEscape + 0x80 && u <= kByteEscape + 0xff) {
                    out.append(char(u - kByteEscape));
                } else {
                    out.append('?');
                    if (state) ++state->invalidChars;
                }
            } else {
                appendUtf8(&out, u);
            }
        }
        return out;
    }
};
}  // namespace

void installByteKeepingFileNames() {
    static QTextCodec* installed = nullptr;
    if (installed) return;
    // The C library names the locale's character set at once; only another
    // name needs Qt's search of its codecs, whose ICU alias tables cost a
    // short batch a good part of its start.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        QTextCodec* current = QTextCodec::codecForLocale();
        if (!current || current->mibEnum() != 106) return;
    }
    // Qt owns registered codecs and frees them at exit.
    installed = new ByteKeepingUtf8Codec;
    QTextCodec::setCodecForLocale(installed);
}
