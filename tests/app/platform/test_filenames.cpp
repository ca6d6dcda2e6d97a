// File names that are not UTF-8: decoded and encoded back byte for byte.
#include <QFile>
#include <QTextCodec>
#include <QTextDecoder>

#include <gtest/gtest.h>

#include <memory>

#include "app/platform/filenames.h"

namespace {
class FileNames : public ::testing::Test {
protected:
    void SetUp() override {
        installByteKeepingFileNames();
        if (QTextCodec::codecForLocale()->mibEnum() != -106) GTEST_SKIP() << "the locale's codec is not UTF-8";
    }
};
}  // namespace

TEST_F(FileNames, EveryByteSequenceComesBackUnchanged) {
    const struct {
        const char* what;
        QByteArray bytes;
        QString text;  // what valid parts read as; null: not checked
    } cases[] = {
        {"ascii", "plain/name.png", QStringLiteral("plain/name.png")},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xb7", QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xb7")},
        {"byte 0xFF", "a\xff" "b.png", QString()},
        {"lone continuation byte", "x\x80y", QString()},
        {"overlong NUL", "\xc0\x80", QString()},
        {"encoded surrogate", "\xed\xa0\x80", QString()},
        {"past U+10FFFF", "\xf4\x90\x80\x80", QString()},
        {"cut-off sequence at the end", "ok\xe2\x82", QString()},
        {"Latin-1 name", "caf\xe9.jpg", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QFile::decodeName(c.bytes);
        EXPECT_EQ(QFile::encodeName(name), c.bytes);
        if (!c.text.isNull()) {
            EXPECT_EQ(name, c.text);
        }
        // Invalid bytes never turn into the replacement character.
        EXPECT_FALSE(name.contains(QChar(0xfffd)));
        // Read in pieces (as a stream does) it gives the same text.
        std::unique_ptr<QTextDecoder> decoder(QTextCodec::codecForLocale()->makeDecoder());
        QString pieces;
        for (char b : c.bytes) pieces += decoder->toUnicode(&b, 1);
        if (!c.bytes.endsWith("\xe2\x82")) {
            EXPECT_EQ(pieces, name);
        }
    }
    // Text that no file name decodes to is written with '?' instead.
    EXPECT_EQ(QFile::encodeName(QString(QChar(0xd800)) + QLatin1Char('a')), QByteArray("?a"));
    EXPECT_EQ(QFile::encodeName(QString(QChar(0xdc41))), QByteArray("?"));
}
