// Code-page codecs (checked against Python's codecs), aspect-ratio texts and
// the recursive image listing.
#include "app/core/files/codepages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// 1920x1080 divides by 120 to 16:9, while 1366x768 only comes down to 683:384 and is given as
// 1.78. The decimal form puts the larger side on top, so 768x1366 reads 1.78 as well. 19:1 is
// still written as terms and 20:1 is not; a single zero side gives 1:0 or 0:1, two zeros give no
// text.
TEST(AspectRatioText, ReducesSmallTermsElseGivesDecimalRatio) {
    const struct {
        int w, h;
        const char* text;
    } cases[] = {
        {1920, 1080, "16:9"}, {1024, 768, "4:3"}, {1366, 768, "1.78"}, {3000, 2000, "3:2"},
        {100, 100, "1:1"},    {5, 0, "1:0"},      {0, 5, "0:1"},      {768, 1366, "1.78"},
        {19, 1, "19:1"},      {20, 1, "20.00"},   {0, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aspectRatioText(c.w, c.h).toStdString(), c.text) << c.w << "x" << c.h;
}

// In these cases -1 acts like 0, the ISO pages go by their own number, 17 to 25 follow
// windows-1250 to 1258, and 30, past the named pages, gives UTF-8.
TEST(CodecForCodePage, NumbersSelectTheNamedCodec) {
    const struct {
        int number;
        const char* name;
    } cases[] = {
        {-1, "windows-1252"}, {0, "windows-1252"}, {1, "ISO-8859-1"},  {2, "ISO-8859-2"},
        {15, "ISO-8859-15"},  {16, "ISO-8859-16"}, {17, "windows-1250"}, {18, "windows-1251"},
        {25, "windows-1258"}, {26, "UTF-8"},       {27, "Apple Roman"}, {30, "UTF-8"},
    };
    for (const auto& c : cases) {
        QTextCodec* codec = codecForCodePage(c.number);
        ASSERT_NE(codec, nullptr) << c.number;
        // Codecs are compared by pointer, so a name that is only an alias still matches the same
        // codec object.
        EXPECT_EQ(codec, QTextCodec::codecForName(c.name)) << c.number << " gave " << codec->name().constData();
    }
    // There is no ISO 8859-12: no codec, and decoding falls back to UTF-8.
    EXPECT_EQ(codecForCodePage(12), nullptr);
    EXPECT_EQ(decodeCodePageText("\xC3\xA9t\xC3\xA9", 12), QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
    // The same byte 0xE9 tells the pages apart: an e with acute under number 0, a Cyrillic letter
    // under 18.
    EXPECT_EQ(decodeCodePageText("\xE9t\xE9", 0), QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(decodeCodePageText("\xE9", 18), QString::fromUtf8("\xD0\xB9"));  // Cyrillic short i
}

// Every byte 0x20..0xFF that Python decodes strictly must decode the same here.
TEST(CodecForCodePage, AgreesWithPythonCodecs) {
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) GTEST_SKIP() << "python3 missing";
    // Prints one line for each byte that decodes: page number, byte value, then the code points in
    // hex. Adding 1233 turns 17 into cp1250 and 25 into cp1258. Bytes that Python leaves undefined
    // are not printed, so Qt's choice for them stays untested.
    const char* script =
        "import sys\n"
        "names = {n: 'iso8859_%d' % n for n in range(1, 17) if n != 12}\n"
        "names.update({n: 'cp%d' % (n + 1233) for n in range(17, 26)})\n"
        "names.update({0: 'cp1252', 27: 'mac_roman'})\n"
        "for n, name in sorted(names.items()):\n"
        "    for b in range(0x20, 0x100):\n"
        "        try: c = bytes([b]).decode(name)\n"
        "        except UnicodeDecodeError: continue\n"
        "        print(n, b, ' '.join('%x' % ord(ch) for ch in c))\n";
    QProcess p;
    p.start(python, {QStringLiteral("-c"), QString::fromLatin1(script)});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    int compared = 0;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.split(' ');
        // The piece after the last newline is empty and has too few fields.
        if (f.size() < 3) continue;
        const int number = f[0].toInt();
        const char byte = char(f[1].toInt());
        // Qt's ISO 8859-11 is the Windows Thai superset: C1 bytes are printable there.
        if (number == 11 && uint8_t(byte) < 0xA0 && uint8_t(byte) >= 0x80) continue;
        QString expected;
        // One QChar per code point is enough, since these single-byte pages map to nothing beyond
        // the 16-bit range.
        for (int i = 2; i < f.size(); ++i) expected += QChar(f[i].toUInt(nullptr, 16));
        QTextCodec* codec = codecForCodePage(number);
        ASSERT_NE(codec, nullptr) << number;
        EXPECT_EQ(codec->toUnicode(QByteArray(1, byte)), expected)
            << "code page " << number << " byte " << int(uint8_t(byte));
        ++compared;
    }
    // Guards against passing on little or no script output. There are 26 pages (15 ISO, 9 Windows
    // and 2 more) of at most 224 bytes each, so 5824 is the ceiling and over 4000 must really have
    // been compared.
    EXPECT_GT(compared, 20 * 200);
}

}  // namespace
