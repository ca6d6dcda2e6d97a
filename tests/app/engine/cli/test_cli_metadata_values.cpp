// Metadata values through the real program, checked with exiftool on the
// same files: Exif texts in names (UTF-16 XP tags, numbers for names), dates
// from XMP and Exif shown alike, the XMP action's keyword and empty-field
// switches in XMP and IPTC-IIM alike, what TIFF and PSD results keep, no
// comment without "keep metadata", and names longer than a file name may be.
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "maker_notes.h"

namespace {

using makernames::canonNote;
using makernames::exifBlock;
using makernames::withExif;

class MetadataValues : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        for (const char* tool : {"convert", "exiftool"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        QDir().mkpath(path(QStringLiteral("in")));
    }

    // What exiftool prints; a failure fails the test.
    static QString exiftool(const QStringList& arguments) {
        QProcess p;
        p.start(QStringLiteral("exiftool"), arguments);
        const ProgramEnd end = waitForProgram(&p, 120000);
        EXPECT_TRUE(end.ran && end.status == 0) << arguments.join(' ').toStdString() << "\n" << end.err.toStdString();
        return end.out.trimmed();
    }
    static QString tag(const QString& file, const QString& name) {
        return exiftool({QStringLiteral("-s3"), QStringLiteral("-") + name, file});
    }
    // A small grey JPEG in in/, tagged by exiftool with the given assignments.
    QString photo(const QString& name, const QStringList& tags = {}, const QStringList& convertOptions = {}) {
        const QString file = path(QStringLiteral("in/") + name);
        EXPECT_EQ(QProcess::execute(QStringLiteral("convert"),
                                    QStringList{QStringLiteral("-size"), QStringLiteral("16x12")} + convertOptions +
                                        QStringList{QStringLiteral("xc:gray60"), file}),
                  0);
        if (!tags.isEmpty())
            exiftool(QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} + tags + QStringList{file});
        return file;
    }
    // Runs a preset with `actions` over in/, writing `format` into out/ with
    // the name template and options.
    ProgramRun convert(const QByteArray& actions, const QByteArray& format, const QByteArray& nameTemplate,
                       const QByteArray& options = "keepMeta=\"true\"") {
        QDir(path(QStringLiteral("out"))).removeRecursively();
        const QString script = writeFile(
            QStringLiteral("run.qvb"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"m\">\n" + actions +
                "<Output folder=\"" + path(QStringLiteral("out")).toUtf8() + "\" filename=\"" + nameTemplate +
                "\" format=\"" + format + "\"><Options overwrite=\"0\" " + options +
                "/></Output>\n</Tarvel_script>\n");
        return runProgram({QStringLiteral("-cli"), script, path(QStringLiteral("in"))});
    }
    QStringList outputs() const {
        QStringList names;
        QDirIterator it(path(QStringLiteral("out")), QDir::Files);
        while (it.hasNext()) names << QFileInfo(it.next()).fileName();
        names.sort();
        return names;
    }
    QString output(const QString& name) const { return path(QStringLiteral("out/") + name); }
    // What a name template makes of a text from a file.
    static QString asName(QString text) {
        text.replace(QLatin1Char('/'), QLatin1Char('_'));
        text.replace(QLatin1Char(':'), QLatin1Char('-'));
        return text;
    }
};

TEST_F(MetadataValues, ExifTextsByNameAndNumberAreExiftools) {
    photo(QStringLiteral("p.jpg"),
          {QStringLiteral("-XPTitle=Harbour \xC3\xA9t\xC3\xA9 \xE2\x98\x83"), QStringLiteral("-XPComment=A comment"),
           QStringLiteral("-XPAuthor=Ann Smith"), QStringLiteral("-XPKeywords=boat;sea"),
           QStringLiteral("-XPSubject=Ships"), QStringLiteral("-UserComment=Said in words")});
    struct Row {
        const char* name;     // the placeholder's name
        const char* exiftool;  // exiftool's name of the tag
        int number;
    } rows[] = {{"XPTitle", "XPTitle", 0x9C9B},       {"XPComment", "XPComment", 0x9C9C},
                {"XPAuthor", "XPAuthor", 0x9C9D},     {"XPKeywords", "XPKeywords", 0x9C9E},
                {"XPSubject", "XPSubject", 0x9C9F},   {"User Comment", "UserComment", 37510}};
    QByteArray nameTemplate;
    QString expected;
    for (const Row& r : rows) {
        const QString value = asName(tag(path(QStringLiteral("in/p.jpg")), QLatin1String(r.exiftool)));
        ASSERT_FALSE(value.isEmpty()) << r.exiftool;
        nameTemplate += QByteArray("{EXIF:") + r.name + "}={EXIF:" + QByteArray::number(r.number) + "}={EXIF:x" +
                        QByteArray::number(r.number, 16).toUpper() + "};";
        expected += value + QLatin1Char('=') + value + QLatin1Char('=') + value + QLatin1Char(';');
    }
    const ProgramRun run = convert("", "PNG", nameTemplate);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(outputs(), QStringList{expected + QStringLiteral(".png")});
}

// An XMP date with a zone and an Exif date of the same clock time read the
// same, with the letters option and with the locale's form alike.
TEST_F(MetadataValues, DatesFromXmpAndExifFollowOneRule) {
    const QString xmp = photo(QStringLiteral("x.jpg"), {QStringLiteral("-XMP-xmp:CreateDate=2024:05:17 15:04:05+02:00"),
                                                         QStringLiteral("-XMP-xmp:ModifyDate=2024:05:17 15:04:05+02:00")});
    const QString exif = photo(QStringLiteral("e.jpg"), {QStringLiteral("-EXIF:DateTimeOriginal=2024:05:17 15:04:05"),
                                                          QStringLiteral("-EXIF:ModifyDate=2024:05:17 15:04:05")});
    // exiftool's own reading of both, as the clock showed.
    for (const QString& file : {xmp, exif})
        EXPECT_EQ(exiftool({QStringLiteral("-s3"), QStringLiteral("-d"), QStringLiteral("%Y-%m-%d %H.%M.%S"),
                            QStringLiteral("-CreateDate"), QStringLiteral("-DateTimeOriginal"), file})
                      .split(QLatin1Char('\n'))
                      .first()
                      .trimmed(),
                  QStringLiteral("2024-05-17 15.04.05"));
    const ProgramRun run = convert(
        "", "PNG", "{Filename} {EXIF:Date Taken [Y-m-d H.M.S]} {META:CreateDate [Y-m-d H.M.S]} {EXIF:Date}");
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList names = outputs();
    ASSERT_EQ(names.size(), 2) << names.join(' ').toStdString();
    const QString common = QStringLiteral(" 2024-05-17 15.04.05 2024-05-17 15.04.05 ");
    ASSERT_TRUE(names[0].startsWith(QStringLiteral("e") + common)) << names[0].toStdString();
    ASSERT_TRUE(names[1].startsWith(QStringLiteral("x") + common)) << names[1].toStdString();
    // The locale's form: the same text for both, no zone added.
    EXPECT_EQ(names[0].mid(1), names[1].mid(1));
    EXPECT_FALSE(names[1].contains(QStringLiteral("UTC"))) << names[1].toStdString();
}

TEST_F(MetadataValues, XmpActionAddsKeywordsAndFillsOnlyEmptyFieldsInBothBlocks) {
    photo(QStringLiteral("k.jpg"),
          {QStringLiteral("-XMP-dc:Subject=old"), QStringLiteral("-XMP-dc:Subject=both"),
           QStringLiteral("-IPTC:Keywords=both"), QStringLiteral("-IPTC:Keywords=iim only"),
           QStringLiteral("-XMP-dc:Title=Kept title"), QStringLiteral("-IPTC:ObjectName=Kept name")});
    const QString out = output(QStringLiteral("k.jpg"));
    struct Case {
        const char* switches;  // keepKeywords, onlyEmpty
        const char* fields;
        std::vector<std::pair<const char*, const char*>> expected;  // exiftool tag, value
    } cases[] = {
        // Adding keywords: each block keeps its own and takes the new ones
        // once, also beside "only empty fields", which keeps the title.
        {"<keepKeywords>true</keepKeywords><onlyEmpty>false</onlyEmpty>",
         "<dc_subject><item>both</item><item>new</item></dc_subject>",
         {{"XMP-dc:Subject", "old, both, new"}, {"IPTC:Keywords", "both, iim only, new"}}},
        {"<keepKeywords>true</keepKeywords><onlyEmpty>true</onlyEmpty>",
         "<dc_title>New title</dc_title><dc_subject><item>new</item></dc_subject>",
         {{"XMP-dc:Subject", "old, both, new"}, {"IPTC:Keywords", "both, iim only, new"},
          {"XMP-dc:Title", "Kept title"}, {"IPTC:ObjectName", "Kept name"}}},
        // Only empty fields: the filled title and object name stay, the empty city is set, in both blocks.
        {"<keepKeywords>false</keepKeywords><onlyEmpty>true</onlyEmpty>",
         "<dc_title>New title</dc_title><photoshop_City>Brest</photoshop_City>",
         {{"XMP-dc:Title", "Kept title"}, {"IPTC:ObjectName", "Kept name"}, {"XMP-photoshop:City", "Brest"},
          {"IPTC:City", "Brest"}}},
        // Without the switches the same fields are replaced.
        {"<keepKeywords>false</keepKeywords><onlyEmpty>false</onlyEmpty>",
         "<dc_title>New title</dc_title><dc_subject><item>only</item><item>these</item></dc_subject>",
         {{"IPTC:ObjectName", "New title"}, {"XMP-dc:Subject", "only, these"}, {"IPTC:Keywords", "only, these"}}},
    };
    for (const Case& c : cases) {
        const ProgramRun run =
            convert(QByteArray("<XMP>") + c.switches + "<mode>1</mode>" + c.fields + "</XMP>\n", "JPEG", "{Filename}");
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        for (const auto& e : c.expected)
            EXPECT_EQ(tag(out, QLatin1String(e.first)), QString::fromUtf8(e.second)) << c.switches << " " << e.first;
    }
}

// A camera's JPEG with a comment, an Exif description, software and a maker
// note: Canon's, whose values are found by their place in the Exif block,
// built here and once more as exiftool rewrites it (with a footer in the note
// that holds the note's place); Nikon's, which counts from its own header.
TEST_F(MetadataValues, TiffKeepsExifDescriptionSoftwareAndMakerNote) {
    const QString plain = photo(QStringLiteral("plain.jpg"), {}, {QStringLiteral("-comment"), QStringLiteral("From the JPEG")});
    ExifBuilder exif(false);
    exif.ascii(kExifIfd0, 270, "Said in Exif").ascii(kExifIfd0, 305, "Firmware 1.2");
    const QString canon = writeFile(
        QStringLiteral("in/canon.jpg"),
        withExif(bytesOf(plain), exifBlock("Canon", "Canon EOS 5D", exif, [](uint32_t at) {
                     return canonNote(at, 237, 24, 105, 128);
                 })));
    const QString nikon = writeFile(
        QStringLiteral("in/nikon.jpg"),
        withExif(bytesOf(plain), exifBlock("NIKON CORPORATION", "NIKON D50", exif, [](uint32_t) {
                     return makernames::nikonNote(makernames::hexBytes("8C 40 2D 53 2C 3C 8E 06"));
                 })));
    QFile::remove(plain);
    const QString rewritten = path(QStringLiteral("in/rewritten.jpg"));
    QFile::copy(canon, rewritten);
    exiftool({QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Artist=Ann"), rewritten});

    const ProgramRun run = convert("", "TIFF", "{Filename}");
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList makerNote{QStringLiteral("-s"), QStringLiteral("-MakerNotes:all")};
    for (const QString& input : {canon, rewritten, nikon}) {
        const QString tiff = output(QFileInfo(input).completeBaseName() + QStringLiteral(".tif"));
        ASSERT_TRUE(QFileInfo::exists(tiff)) << outputs().join(' ').toStdString();
        EXPECT_EQ(tag(input, QStringLiteral("Comment")), QStringLiteral("From the JPEG"));
        EXPECT_EQ(tag(tiff, QStringLiteral("EXIF:ImageDescription")), QStringLiteral("Said in Exif"));
        EXPECT_EQ(tag(tiff, QStringLiteral("EXIF:Software")), QStringLiteral("Firmware 1.2"));
        const QString sourceNote = exiftool(makerNote + QStringList{input});
        ASSERT_TRUE(sourceNote.contains(QStringLiteral("Lens"))) << sourceNote.toStdString();
        EXPECT_EQ(exiftool(makerNote + QStringList{tiff}), sourceNote) << input.toStdString();
        // Offsets left behind would make exiftool warn about the maker note.
        EXPECT_EQ(tag(tiff, QStringLiteral("warning")), tag(input, QStringLiteral("warning")));
    }
}

TEST_F(MetadataValues, WithoutKeepMetadataNothingIsWritten) {
    photo(QStringLiteral("m.jpg"),
          {QStringLiteral("-Comment=A comment"), QStringLiteral("-EXIF:Artist=Ann"), QStringLiteral("-GPSLatitude=48.5"),
           QStringLiteral("-GPSLatitudeRef=N"), QStringLiteral("-IPTC:Keywords=kw"), QStringLiteral("-XMP-dc:Title=T")});
    const QStringList groups{QStringLiteral("-s"), QStringLiteral("-G"), QStringLiteral("-Comment"),
                             QStringLiteral("-EXIF:all"), QStringLiteral("-IPTC:all"), QStringLiteral("-XMP:all")};
    struct Case {
        const char* format;
        const char* file;
        bool keep;
    } cases[] = {{"JPEG", "m.jpg", false}, {"PSD", "m.psd", false}, {"PSD", "m.psd", true}};
    for (const Case& c : cases) {
        const ProgramRun run = convert("", c.format, "{Filename}", c.keep ? "keepMeta=\"true\"" : "keepMeta=\"false\"");
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        const QString out = output(QLatin1String(c.file));
        ASSERT_TRUE(QFileInfo::exists(out)) << c.format;
        const QString found = exiftool(groups + QStringList{out});
        if (c.keep) {
            // The same file keeps them all when asked to.
            for (const char* what : {"[EXIF]", "GPSLatitude", "[IPTC]", "[XMP]"})
                EXPECT_TRUE(found.contains(QLatin1String(what))) << c.format << " " << what << "\n" << found.toStdString();
        } else {
            EXPECT_EQ(found, QString()) << c.format;
        }
    }
}

// Names from a title longer than a file name may be: cut to the file
// system's 255 bytes without splitting a character, the extension kept, and
// two titles that differ only past the cut still give two files.
TEST_F(MetadataValues, AnXmpDocumentTypeIsNeverCopiedAndTheTitleStillNamesTheFile) {
    // exiftool writes no DOCTYPE: the segment is put in by hand after SOI.
    const QString plain = photo(QStringLiteral("dtd.jpg"));
    QByteArray laughs = "<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " \"" +
                  QByteArray(i > 1 ? "&lol" + QByteArray::number(i - 1) + ";" : QByteArray("&lol;")).repeated(10) + "\">";
    const QByteArray packet =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><!DOCTYPE x:xmpmeta [" + laughs +
        "<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Harbour at "
        "dawn</rdf:li></rdf:Alt></dc:title><dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">&lol9;&xxe;</rdf:li>"
        "</rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    const QByteArray segment = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray jpeg = file.readAll();
    file.close();
    const int length = segment.size() + 2;
    jpeg.insert(2, QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + segment);
    writeFile(QStringLiteral("in/dtd.jpg"), jpeg);
    for (const char* format : {"JPEG", "PNG", "TIFF"}) {
        SCOPED_TRACE(format);
        const ProgramRun run = convert("", format, "{Filename}-{XMP:Title}");
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("The XMP packet's DTD was dropped"))) << run.err.toStdString();
        const QStringList names = outputs();
        ASSERT_EQ(names.size(), 1);
        EXPECT_TRUE(names.first().startsWith(QStringLiteral("dtd-Harbour at dawn."))) << names.first().toStdString();
        QFile out(output(names.first()));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        const QByteArray bytes = out.readAll();
        EXPECT_FALSE(bytes.contains("DOCTYPE") || bytes.contains("ENTITY") || bytes.contains("&lol")) << format;
        EXPECT_EQ(tag(output(names.first()), QStringLiteral("XMP-dc:Title")), QStringLiteral("Harbour at dawn"));
    }
}

TEST_F(MetadataValues, LongNamesAreShortenedAndStayApart) {
    const QString start = QString(100, QChar(0xE9)) + QString(60, QChar(0x2603));  // 200 + 180 bytes
    for (const char* end : {"one", "two"})
        photo(QStringLiteral("%1.jpg").arg(QLatin1String(end)),
              {QStringLiteral("-XMP-dc:Title=") + start + QLatin1String(end)});
    const ProgramRun run = convert("", "PNG", "{XMP:Title}");
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList names = outputs();
    ASSERT_EQ(names.size(), 2) << run.err.toStdString();
    const QString title = tag(path(QStringLiteral("in/one.jpg")), QStringLiteral("XMP-dc:Title"));
    ASSERT_TRUE(title.startsWith(start));
    for (const QString& name : names) {
        EXPECT_LE(name.toUtf8().size(), 255) << name.toStdString();
        EXPECT_GT(name.toUtf8().size(), 240) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QStringLiteral(".png"))) << name.toStdString();
        // Whole characters of the title, then the mark that tells them apart.
        const int mark = name.lastIndexOf(QLatin1Char('~'));
        ASSERT_GT(mark, 0);
        EXPECT_TRUE(title.startsWith(name.left(mark))) << name.toStdString();
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);
    }
    EXPECT_NE(names[0], names[1]);
}

}  // namespace
