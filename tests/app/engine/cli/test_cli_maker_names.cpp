// Exif texts in output names, read by the real program and checked against
// exiftool on the same files: the flash tag by name and by number, and the
// lens names of Canon, Nikon, Pentax and Sony maker notes (built byte by
// byte, see maker_notes.h).
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <vector>

#include "cli_fixture.h"
#include "maker_notes.h"

namespace makernames {

// Pentax's "AOC" note: the lens type's two bytes, in the entry itself.
QByteArray pentaxNote(uint8_t first, uint8_t second) {
    ExifBuilder b(true);
    b.raw(kExifIfd0, 0x3F, 1, 2, QByteArray(1, char(first)) + char(second));
    return QByteArray("AOC\0MM", 6) + ifdAt(b, true, 0);
}

// Sony's "SONY DSC" note: the lens type, a LONG in the entry itself.
QByteArray sonyNote(uint32_t lensType) {
    ExifBuilder b(false);
    b.longValue(kExifIfd0, 0xB027, lensType);
    return QByteArray("SONY DSC \0\0\0", 12) + ifdAt(b, false, 0);
}


class MakerNameTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    }
    bool tools() const { return !exiftool.isEmpty() && !convert.isEmpty(); }

    // A small JPEG from ImageMagick, without metadata of its own.
    QByteArray plainJpeg() {
        const QString file = path(QStringLiteral("plain.jpg"));
        if (!QFileInfo::exists(file))
            QProcess::execute(convert, {QStringLiteral("-size"), QStringLiteral("8x8"), QStringLiteral("xc:gray"),
                                        QStringLiteral("-strip"), file});
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString exiftoolText(const QString& tag, const QString& file) const {
        QProcess p;
        p.start(exiftool, {QStringLiteral("-s3"), QStringLiteral("-") + tag, file});
        p.waitForFinished(120000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Converts in/ into out/ as PNG with the name template; the names made.
    QStringList namesFrom(const QByteArray& nameTemplate, ProgramRun* run) {
        QDir(path(QStringLiteral("out"))).removeRecursively();
        const QString script = writeFile(
            QStringLiteral("names.qvb"),
            "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"n\">\n<Output folder=\"" +
                path(QStringLiteral("out")).toUtf8() + "\" filename=\"" + nameTemplate +
                "\" format=\"PNG\"><Options overwrite=\"3\"/></Output>\n</Tarvel_script>\n");
        *run = runProgram({QStringLiteral("-cli"), script, path(QStringLiteral("in"))});
        QStringList names;
        QDirIterator it(path(QStringLiteral("out")), QDir::Files);
        while (it.hasNext()) names << QFileInfo(it.next()).completeBaseName();
        names.sort();
        return names;
    }
    // What a name template makes of a text from a file: no folders, no ':'.
    static QString asName(QString text) {
        text.replace(QLatin1Char('/'), QLatin1Char('_'));
        text.replace(QLatin1Char(':'), QLatin1Char('-'));
        return text;
    }

    QString exiftool, convert;
};

}  // namespace makernames

using namespace makernames;

TEST_F(MakerNameTest, FlashByNameAndNumberGivesExiftoolsText) {
    if (!tools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    QDir().mkpath(path(QStringLiteral("in")));
    // Flash values cameras write: off, auto fired, on with return light
    // detected (once no text at all), red-eye auto fired, no flash function.
    QStringList expected;
    for (int value : {0x10, 0x19, 0x0F, 0x59, 0x20}) {
        const QString file = writeFile(
            QStringLiteral("in/f%1.jpg").arg(value),
            withExif(plainJpeg(), exifBlock("Canon", "Canon EOS 5D",
                                            ExifBuilder(false).shortValue(kExifIfdExif, 37385, uint16_t(value)),
                                            [](uint32_t) { return QByteArray(); })));
        const QString text = asName(exiftoolText(QStringLiteral("Flash"), file));
        ASSERT_FALSE(text.isEmpty()) << value;
        expected << QStringLiteral("f%1 %2 %2 %2").arg(value).arg(text);
    }
    expected.sort();
    // By name, by decimal number and by hexadecimal number.
    ProgramRun r;
    EXPECT_EQ(namesFrom("{Filename} {EXIF:Flash} {EXIF:37385} {EXIF:x9209}", &r), expected) << r.err.toStdString();
}

TEST_F(MakerNameTest, LensNamesOfFourMakersAreExiftools) {
    if (!tools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    const QByteArray jpeg = plainJpeg();
    ASSERT_FALSE(jpeg.isEmpty());
    struct Case {
        const char* what;
        QByteArray tiff;
    } cases[] = {
        {"Canon EF 24-105mm", exifBlock("Canon", "Canon EOS 5D", ExifBuilder(false),
                                        [](uint32_t at) { return canonNote(at, 237, 24, 105, 128); })},
        // One lens type shared by several lenses: the focal lengths pick it.
        {"Canon type 2 at 24 mm", exifBlock("Canon", "Canon EOS 5D", ExifBuilder(false),
                                            [](uint32_t at) { return canonNote(at, 2, 24, 24, 96); })},
        // No focal lengths recorded: the lens type's number alone names it.
        {"Canon type 237 alone", exifBlock("Canon", "Canon EOS 5D", ExifBuilder(false),
                                           [](uint32_t at) { return canonNote(at, 237, 0, 0, 128); })},
        {"Nikon 18-55 DX", exifBlock("NIKON CORPORATION", "NIKON D50", ExifBuilder(false), [](uint32_t) {
             return nikonNote(hexBytes("8C 40 2D 53 2C 3C 8E 06"));
         })},
        {"Nikon 50mm f/1.4G", exifBlock("NIKON CORPORATION", "NIKON D3", ExifBuilder(false), [](uint32_t) {
             return nikonNote(hexBytes("A0 54 50 50 0C 0C A2 06"));
         })},
        {"Pentax DA 18-55 II", exifBlock("PENTAX Corporation", "PENTAX K10D", ExifBuilder(false),
                                         [](uint32_t) { return pentaxNote(7, 229); })},
        {"Pentax DA* 300", exifBlock("PENTAX Corporation", "PENTAX K20D", ExifBuilder(false),
                                     [](uint32_t) { return pentaxNote(8, 234); })},
        {"Sony Minolta 50mm F1.7", exifBlock("SONY", "DSLR-A700", ExifBuilder(false), [](uint32_t) { return sonyNote(2550); })},
    };
    // One file a case, all named in one run.
    QDir().mkpath(path(QStringLiteral("in")));
    QStringList expected;
    int n = 0;
    for (const Case& c : cases) {
        const QString file = writeFile(QStringLiteral("in/lens%1.jpg").arg(++n), withExif(jpeg, c.tiff));
        const QString name = exiftoolText(QStringLiteral("LensID"), file);
        ASSERT_FALSE(name.isEmpty()) << c.what;
        ASSERT_FALSE(name.contains(QLatin1String(" or "))) << c.what << ": " << name.toStdString();
        expected << QStringLiteral("lens%1 %2").arg(n).arg(asName(name));
    }
    expected.sort();
    ProgramRun r;
    EXPECT_EQ(namesFrom("{Filename} {META:LensID}", &r), expected) << r.err.toStdString();
}
