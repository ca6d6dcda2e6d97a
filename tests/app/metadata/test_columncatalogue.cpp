// The details-view columns: each cell reads as its placeholder does, the
// catalogue agrees with the placeholder vocabulary, and the special columns.
#include "app/core/settings/formatoptions.h"
#include "app/metadata/columncatalogue.h"
#include "metadata_fixture.h"

#include "app/core/io/imageinfo.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/files/templatedata.h"
#include "app/metadata/placeholders.h"
#include "app/metadata/templateexpand.h"
#include "lib/quarnelix/quarnelix.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace {

QString expand(const QString& text, const TemplateData& data) {
    QString out;
    expandTemplateText(text, &out, data);
    return out;
}

QString cell(int index, const TemplateData& data, const QStringList& custom = {}) {
    QString out = QStringLiteral("stale");
    columnText(index, &out, data, custom);
    return out;
}

bool isDateColumn(int id) { return id == 8 || id == 9 || id == 73 || id == 89 || id == 90; }

}  // namespace

// Metadata columns name the same tag, dataset or XMP property as the
// vocabulary row of their placeholder.
TEST(ColumnCatalogue, AgreesWithTheVocabulary) {
    for (int index = 0; index < kColumnCount; ++index) {
        const ColumnCatalogueEntry* entry = columnEntry(index);
        ASSERT_NE(entry, nullptr);
        const int id = entry->id;
        EXPECT_EQ(columnPlaceholderId(index), id);
        if (id >= PlaceholderExifFirst && id <= PlaceholderIptcLast) {
            EXPECT_EQ(entry->code, placeholderTag(id)) << entry->label;
        }
        if (id >= PlaceholderXmpFirst && id <= PlaceholderXmpLast) {
            EXPECT_EQ(QByteArray(entry->xmpPath), placeholderXmpPath(id)) << entry->label;
        }
    }
    EXPECT_EQ(columnPlaceholderId(kColumnCount), 0);
    EXPECT_EQ(columnPlaceholderId(-1), 0);
    EXPECT_EQ(columnEntry(kColumnCount), nullptr);
}

TEST_F(XmpTest, EveryColumnOfARealImageEqualsItsPlaceholder) {
    libraryInit(1, nullptr, 0);
    QTemporaryDir dir;
    QString exiftool;
    const QString file = exiftoolFixture(
        dir, &exiftool,
        {"-IPTC:Source=Agency", "-IPTC:Credit=Ann Photo", "-IPTC:CopyrightNotice=(c) 2024",
         "-IPTC:By-lineTitle=Editor", "-IPTC:Writer-Editor=Bob", "-IPTC:SpecialInstructions=None",
         "-IPTC:Category=NEW", "-IPTC:SupplementalCategories=Harbour", "-IPTC:Sub-location=Quay 4",
         "-IPTC:Province-State=IDF", "-IPTC:Country-PrimaryLocationCode=FRA", "-IPTC:Contact=ann@example.org",
         "-IPTC:DateCreated=2024:05:06", "-IPTC:ReleaseDate=2024:05:08", "-IPTC:ObjectCycle=a",
         "-IPTC:FixtureIdentifier=F1", "-IPTC:OriginatingProgram=Prog", "-IPTC:EditStatus=Draft", "-IPTC:OriginalTransmissionReference=T-1", "-IPTC:Urgency=3",
         "-XMP-dc:Rights=(c) Ann", "-XMP-dc:Description=Boats", "-XMP-photoshop:Credit=Credit X",
         "-XMP-photoshop:Source=Source X", "-XMP-photoshop:State=Lazio", "-XMP-photoshop:Country=Italy",
         "-XMP-photoshop:Instructions=Do", "-XMP-photoshop:AuthorsPosition=Boss",
         "-XMP-photoshop:CaptionWriter=Cid", "-XMP-xmp:ModifyDate=2024-06-01T10:11:12",
         "-XMP-lr:HierarchicalSubject=Place|Rome", "-EXIF:Flash#=1", "-IPTC:ContentLocationName=Harbour", "-ColorSpace#=1", "-UserComment=Nice light",
         "-ShutterSpeedValue=0.008", "-ApertureValue=2.8", "-ModifyDate=2024:05:07 01:02:03",
         "-CreateDate=2024:05:06 07:08:10"});
    if (file.isEmpty()) GTEST_SKIP() << "exiftool or convert missing";
    ImageInfo info;
    ASSERT_TRUE(loadImageInfo(file, &info, 1, ReadOptions()));
    TemplateData data(file);
    data.imageInfo = &info;
    const QStringList custom = {QStringLiteral("{Filename} - {EXIF:Make}"), QStringLiteral("{Width}x{Height}"),
                                QStringLiteral("{IPTC:City}"), QString(), QStringLiteral("#{XMP:Title}")};

    QList<int> blank;
    for (int index = 0; index < kColumnCount; ++index) {
        const ColumnCatalogueEntry* entry = columnEntry(index);
        const int id = entry->id;
        QString same;
        if (id >= 59 && id <= 63) {
            same = custom[id - 59];
        } else if (id == 33) {
            same = QStringLiteral("{Format}");
        } else if (id == 34) {
            same = QStringLiteral("{Width}x{Height}x{Bpp}");
        } else if (id != 64) {
            ASSERT_NE(placeholderName(id), nullptr) << entry->label;
            same = QStringLiteral("{%1%2}").arg(QLatin1String(placeholderName(id)),
                                                 isDateColumn(id) ? QStringLiteral(" [-]") : QString());
        }
        const QString text = cell(index, data, custom);
        EXPECT_EQ(text, expand(same, data)) << index << " " << entry->label;
        // The file system may keep no birth time.
        if (text.isEmpty() && index != 2) blank << index;
    }
    // Everything the fixture wrote shows: only the comment, the empty custom
    // template and the painted rating column stay blank.
    EXPECT_EQ(blank, QList<int>({8, 57, 59}));
    EXPECT_EQ(cell(37, data), QStringLiteral("Brimsel"));
    EXPECT_EQ(cell(29, data), QStringLiteral("Paris"));
    EXPECT_EQ(cell(65, data), QStringLiteral("Shore"));
    EXPECT_EQ(cell(54, data, custom), QStringLiteral("tagged - Brimsel"));
    EXPECT_EQ(cell(kColumnCount, data, custom), QString());
}

TEST(ColumnCatalogue, SizeCustomAndFileNameColumns) {
    QTemporaryDir dir;
    const QString empty = dir.path() + QStringLiteral("/empty.jpg");
    ASSERT_TRUE(writeFile(empty, QByteArray("")));
    TemplateData emptyFile(empty);
    EXPECT_EQ(cell(4, emptyFile), QString());
    const QString small = dir.path() + QStringLiteral("/small.jpg");
    ASSERT_TRUE(writeFile(small, QByteArray(10, 'x')));
    TemplateData smallFile(small);
    EXPECT_EQ(cell(4, smallFile), expand(QStringLiteral("{Size}"), smallFile));
    EXPECT_FALSE(cell(4, smallFile).isEmpty());

    // A folder shows a custom template only when it names the folder's own facts.
    TemplateData folder(dir.path() + QStringLiteral("/sub"));
    folder.flags |= TemplateFolderEntry;
    const QStringList custom = {QStringLiteral("{EXIF:Make}"), QStringLiteral("<{Filename}>")};
    EXPECT_EQ(cell(54, folder, custom), QString());
    EXPECT_EQ(cell(55, folder, custom), QStringLiteral("<sub>"));
    EXPECT_EQ(cell(56, folder, custom), QString());  // no third template

    const struct {
        const char* templateText;
        bool needsInfo;
    } needs[] = {
        {"{Filename} - {EXIF:Make}", false},
        {"{Width}x{Height}", true},
        {"{Folder name}", false},
        {"{filename}", true},  // the names are matched case-sensitively
        {"", true},
    };
    for (const auto& n : needs)
        EXPECT_EQ(columnNeedsItemInfo(kColumnCustomFirst, {QString::fromLatin1(n.templateText)}), n.needsInfo)
            << n.templateText;
    for (int index : {0, 4, 37, 65, kColumnCount, -1})
        EXPECT_FALSE(columnNeedsItemInfo(index, {QStringLiteral("{Width}")})) << index;

    EXPECT_TRUE(columnIsFileName(0));
    EXPECT_TRUE(columnIsFileName(1));
    EXPECT_FALSE(columnIsFileName(2));
    const struct {
        int mode;
        const char* name;
        const char* expected;
    } names[] = {
        {0, "a.b.jpg", "a.b"}, {0, "..", ".."}, {0, "noext", "noext"}, {0, ".hidden", ""},
        {1, "a.b.jpg", "a.b.jpg"}, {2, "a.jpg", ""},
    };
    for (const auto& n : names)
        EXPECT_EQ(columnFileName(n.mode, QString::fromLatin1(n.name)), QString::fromLatin1(n.expected))
            << n.mode << " " << n.name;
}

namespace {

// Ten camera-like files: each varies the values whose texts the columns format.
struct CameraFile {
    const char* make;
    const char* model;
    const char* exposure;
    double fNumber;
    int iso;
    double focal;
    double bias;
    int flash;
    int colourSpace;
    const char* lens;
    const char* city;
};

const CameraFile kCameraFiles[] = {
    {"Canon", "Canon EOS 5D Mark IV", "1/8000", 1.4, 100, 50, 0, 16, 1, "EF50mm f/1.4 USM", "Paris"},
    {"NIKON CORPORATION", "NIKON D850", "1/3", 1.8, 64, 85, -0.7, 0, 1, "AF-S 85mm f/1.8G", "Lyon"},
    {"SONY", "ILCE-7M3", "0.3", 2.0, 12800, 35, 0.3, 1, 1, "FE 35mm F2", "Zürich"},
    {"OLYMPUS CORPORATION", "E-M1MarkII", "1.3", 2.8, 200, 12, 1, 9, 65535, "OLYMPUS M.12-40mm F2.8", "Nice"},
    {"FUJIFILM", "X-T3", "2", 4.0, 160, 23, -2, 24, 1, "XF23mmF2 R WR", "Oslo"},
    {"PENTAX", "PENTAX K-1", "30", 5.6, 400, 105, 2, 25, 1, "smc PENTAX-D FA 100mm", "Köln"},
    {"Panasonic", "DC-GH5", "1/250", 8.0, 800, 4.2, -0.3, 7, 1, "LUMIX G 12-35", "Bern"},
    {"Apple", "iPhone 12", "1/60", 11.0, 32, 5.8, 0, 31, 65535, "iPhone 12 back camera 4.2mm f/1.6", "Rome"},
    {"samsung", "SM-G991B", "0.4", 16.0, 1600, 200, 1.3, 65, 1, "Samsung lens", "Gent"},
    {"LEICA CAMERA AG", "LEICA Q2", "1/4", 22.0, 6400, 600, 3, 5, 1, "SUMMILUX 1:1.7/28 ASPH.", "Wien"},
};

}  // namespace

TEST_F(XmpTest, MetadataColumnsAgreeWithExiftoolOnTenCameraFiles) {
    libraryInit(1, nullptr, 0);
    QTemporaryDir dir;
    QString exiftool;
    const QString probe = exiftoolFixture(dir, &exiftool);
    if (probe.isEmpty()) GTEST_SKIP() << "exiftool or convert missing";
    // IIM dates are the dataset's digits, which the tool shows with colons.
    enum Kind { Text, Number, Time, Date, IimDate };
    const struct {
        int index;
        const char* tag;  // exiftool's tag, family 0
        Kind kind;
        double tolerance;
    } columns[] = {
        {9, "IPTC:Caption-Abstract", Text, 0},  {11, "IPTC:Headline", Text, 0},
        {13, "IPTC:Keywords", Text, 0},         {22, "IPTC:Urgency", Number, 0},
        {27, "IPTC:DateCreated", IimDate, 0},      {29, "IPTC:City", Text, 0},
        {37, "EXIF:Make", Text, 0},             {38, "EXIF:Model", Text, 0},
        {39, "EXIF:ModifyDate", Date, 0},       {40, "EXIF:DateTimeOriginal", Date, 0},
        {41, "EXIF:CreateDate", Date, 0},       {42, "EXIF:Software", Text, 0},
        {43, "EXIF:FNumber", Number, 0.05},     {44, "EXIF:ISO", Number, 0},
        {45, "EXIF:FocalLength", Number, 0.05}, {46, "EXIF:ShutterSpeedValue", Time, 0.005},
        {47, "EXIF:ApertureValue", Number, 0.05}, {48, "EXIF:Copyright", Text, 0},
        {49, "EXIF:UserComment", Text, 0},      {50, "EXIF:ImageDescription", Text, 0},
        {51, "EXIF:ExposureTime", Time, 0.05},  {52, "EXIF:ExposureCompensation", Number, 0.006},
        {53, "EXIF:Flash", Text, 0},           {60, "EXIF:ColorSpace", Text, 0},
        {61, "XMP:Creator", Text, 0},           {65, "XMP:Title", Text, 0},
        {68, "XMP:City", Text, 0},              {78, "EXIF:LensModel", Text, 0},
    };
    // One tool run writes all ten files (its argument file, blocks ended by
    // -execute) and two more read them back, as texts and as numbers.
    QStringList files, script;
    int n = 0;
    for (const CameraFile& c : kCameraFiles) {
        const QString file = dir.path() + QStringLiteral("/cam%1.jpg").arg(n++);
        ASSERT_TRUE(QFile::copy(probe, file));
        files << file;
        const QString day = QStringLiteral("2023:%1:%2").arg(n, 2, 10, QLatin1Char('0')).arg(n + 10);
        const QStringList args = {
            "-q", "-q", "-overwrite_original", "-all=", "-Make=" + QString::fromUtf8(c.make),
            "-Model=" + QString::fromUtf8(c.model), "-ExposureTime=" + QLatin1String(c.exposure),
            "-ShutterSpeedValue=" + QLatin1String(c.exposure), "-FNumber=" + QString::number(c.fNumber),
            "-ApertureValue=" + QString::number(c.fNumber), "-ISO=" + QString::number(c.iso),
            "-FocalLength=" + QString::number(c.focal), "-ExposureCompensation=" + QString::number(c.bias),
            "-EXIF:Flash#=" + QString::number(c.flash), "-ColorSpace#=" + QString::number(c.colourSpace),
            "-LensModel=" + QString::fromUtf8(c.lens), "-Software=Firmware 1." + QString::number(n),
            "-Copyright=(c) Photographer " + QString::number(n), "-UserComment=Shot " + QString::number(n),
            "-ImageDescription=Frame " + QString::number(n), "-ModifyDate=" + day + " 10:11:12",
            "-DateTimeOriginal=" + day + " 08:09:10", "-CreateDate=" + day + " 08:09:11",
            "-IPTC:CodedCharacterSet=UTF8", "-IPTC:City=" + QString::fromUtf8(c.city),
            "-IPTC:Caption-Abstract=Caption " + QString::number(n), "-IPTC:Headline=Head " + QString::number(n),
            "-IPTC:Keywords=k" + QString::number(n), "-IPTC:Keywords=shared", "-IPTC:Urgency=" + QString::number(n % 9),
            "-IPTC:DateCreated=" + day, "-XMP-dc:Title=Title " + QString::number(n),
            "-XMP-dc:Creator=Ann " + QString::number(n), "-XMP-photoshop:City=" + QString::fromUtf8(c.city), file};
        script << args << QStringLiteral("-execute");
    }
    const QString argFile = dir.filePath(QStringLiteral("args.txt"));
    ASSERT_TRUE(writeFile(argFile, script.join(QLatin1Char('\n')).toUtf8() + "\n"));
    ASSERT_FALSE(runTool(exiftool, {"-charset", "filename=utf8", "-@", argFile}).isNull());
    const QJsonArray allTexts = QJsonDocument::fromJson(runTool(exiftool, QStringList{"-j", "-G0"} + files)).array();
    const QJsonArray allNumbers = QJsonDocument::fromJson(runTool(exiftool, QStringList{"-j", "-n", "-G0"} + files)).array();
    ASSERT_EQ(allTexts.size(), files.size());
    ASSERT_EQ(allNumbers.size(), files.size());
    for (int f = 0; f < files.size(); ++f) {
        const CameraFile& c = kCameraFiles[f];
        const QString& file = files[f];
        const QJsonObject texts = allTexts[f].toObject(), numbers = allNumbers[f].toObject();
        ImageInfo info;
        ASSERT_TRUE(loadImageInfo(file, &info, 1, ReadOptions()));
        TemplateData data(file);
        data.imageInfo = &info;
        // The file's own columns (the format name is our library's, the tool has its own words).
        const QString name = texts.value(QStringLiteral("File:FileName")).toString();
        EXPECT_EQ(cell(1, data), name);
        EXPECT_EQ(cell(0, data), name.left(name.lastIndexOf(QLatin1Char('.'))));
        EXPECT_EQ(cell(6, data), texts.value(QStringLiteral("File:FileTypeExtension")).toString().toUpper());
        EXPECT_EQ(cell(7, data), QStringLiteral("%1x%2").arg(texts.value(QStringLiteral("Composite:ImageSize")).toString(),
                                                             QString::number(numbers.value(QStringLiteral("File:BitsPerSample")).toInt() *
                                                                             numbers.value(QStringLiteral("File:ColorComponents")).toInt())));
        const QStringList size = cell(4, data).split(QLatin1Char(' '));
        ASSERT_EQ(size.size(), 2) << cell(4, data).toStdString();
        const double unit = size[1] == QLatin1String("KiB") ? 1024.0 : (size[1] == QLatin1String("B") ? 1.0 : 0.0);
        EXPECT_NEAR(size[0].toDouble() * unit, numbers.value(QStringLiteral("File:FileSize")).toDouble(), 0.005 * 1024)
            << cell(4, data).toStdString();
        // The tool gives the file's local time with its offset from UTC.
        const QDateTime local = QDateTime::fromString(
            texts.value(QStringLiteral("File:FileModifyDate")).toString().left(19), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
        ASSERT_TRUE(local.isValid());
        // A file date reads as the short date and the long time (with its zone).
        const QLocale locale = QLocale::system();
        EXPECT_EQ(cell(3, data), locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                     locale.toString(local, locale.timeFormat(QLocale::LongFormat)));
        for (const auto& col : columns) {
            const QString ours = cell(col.index, data);
            const QString what = QStringLiteral("%1 column %2 (%3)").arg(QString::fromUtf8(c.model)).arg(col.index).arg(QLatin1String(col.tag));
            const QJsonValue text = texts.value(QLatin1String(col.tag));
            const QJsonValue numeric = numbers.value(QLatin1String(col.tag));  // some come as texts
            const double number = numeric.isDouble() ? numeric.toDouble() : numeric.toString().toDouble();
            ASSERT_FALSE(text.isUndefined()) << what.toStdString();
            switch (col.kind) {
            case Text: {
                QString theirs = text.toString();
                if (text.isArray()) {
                    QStringList items;
                    for (const QJsonValue& item : text.toArray()) items << item.toString();
                    theirs = items.join(QStringLiteral(", "));
                }
                EXPECT_EQ(ours, theirs) << what.toStdString();
                break;
            }
            case Number: {
                bool ok = false;
                const double value = QString(ours).remove(QLatin1Char('F')).toDouble(&ok);
                EXPECT_TRUE(ok) << what.toStdString() << ": " << ours.toStdString();
                EXPECT_NEAR(value, number, col.tolerance) << what.toStdString();
                break;
            }
            case Time: {  // "1/n" within one step of n, or seconds with one or two decimals
                const double seconds = number;
                if (ours.startsWith(QLatin1String("1/"))) {
                    EXPECT_NEAR(ours.mid(2).toDouble(), 1.0 / seconds, 0.5 + 1e-6) << what.toStdString();
                } else {
                    bool ok = false;
                    EXPECT_NEAR(ours.toDouble(&ok), seconds, col.tolerance) << what.toStdString() << ": " << ours.toStdString();
                    EXPECT_TRUE(ok) << what.toStdString();
                }
                break;
            }
            case IimDate:
                EXPECT_EQ(ours, text.toString().remove(QLatin1Char(':'))) << what.toStdString();
                break;
            case Date: {
                const QDateTime when = QDateTime::fromString(text.toString(), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
                ASSERT_TRUE(when.isValid()) << what.toStdString();
                EXPECT_EQ(ours, QLocale::system().toString(when, QLocale::ShortFormat)) << what.toStdString();
                break;
            }
            }
        }
    }
}
