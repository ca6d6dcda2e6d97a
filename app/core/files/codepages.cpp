/*
 * Maps stored code-page numbers to Qt codecs and shortens a width and height to a ratio text.
 */
#include "app/core/files/codepages.h"

#include <QTextCodec>

namespace {

QTextCodec* utf8Codec() { return QTextCodec::codecForName("UTF-8"); }

}  // namespace

QTextCodec* codecForCodePage(int number) {
    if (number <= 0) return QTextCodec::codecForName("Windows-1252");
    if (number <= 16) return QTextCodec::codecForName(QStringLiteral("ISO 8859-%1").arg(number).toLatin1());
    // 17 + 1233 gives Windows-1250, and 25 gives Windows-1258.
    if (number <= 25) return QTextCodec::codecForName(QStringLiteral("Windows-%1").arg(number + 1233).toLatin1());
    if (number == 27) return QTextCodec::codecForName("Apple Roman");
    return utf8Codec();
}

QString decodeCodePageText(const char* text, int number) {
    if (!text) return QString();
    QTextCodec* codec = codecForCodePage(number);
    if (!codec) codec = utf8Codec();
    return codec->toUnicode(text);
}

QString aspectRatioText(int a, int b) {
    if (a == 0 && b == 0) return QString();
    long long d;
    if (a == b || a == 0) {
        d = b;
    } else if (b != 0) {
        // Widened before the sign is changed, since the smallest int has no positive int
        // counterpart.
        long long x = a < 0 ? -(long long)a : a;
        long long y = b < 0 ? -(long long)b : b;
        while (y != 0) {
            const long long r = x % y;
            x = y;
            y = r;
        }
        d = x;
    } else {
        d = a;
    }
    // 1920 x 1080 has the divisor 120 and gives 16:9; 1366 x 768 has 2, and 683:384 is over the
    // limit of 19, so it becomes 1.78.
    if (d != 0 && a / d <= 19 && b / d <= 19)
        return QStringLiteral("%1:%2").arg(a / d).arg(b / d);
    const double larger = a > b ? a : b;
    const double smaller = a > b ? b : a;
    return QStringLiteral("%1").arg(larger / smaller, 0, 'f', 2);
}

