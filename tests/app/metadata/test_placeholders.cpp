// Information templates: syntax, options, file and image facts, each metadata
// family, and output names built from hostile metadata.
#include "app/metadata/placeholders.h"
#include "app/metadata/templateexpand.h"
#include "exif_builder.h"
#include "metadata_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include "app/core/io/imageinfo.h"
#include "app/core/files/templatedata.h"
#include "app/metadata/iptcvalues.h"
#include "app/metadata/templateinfocache.h"
#include "app/core/settings/browsersettings.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/quarnelix/quarnelix.h"

namespace {

// A record for path whose facts all come from its fields, not the disk.
struct Data : TemplateData {
    // Zero flags mark no fact as valid and keep the record from reading the disk. plainText lands
    // in slashInDates, which does more than its name says: at 0 the text is treated as an output
    // name, so (( )) groups are resolved and metadata values lose their path separators.
    explicit Data(const QString& path = QStringLiteral("C:/pics/IMG_1234.JPG"), int plainText = 1)
        : TemplateData(path) {
        flags = 0;
        slashInDates = plainText;
    }
};

// Expands against data.path as it stands, whereas expandTemplate first builds the path from a
// folder and a file name.
QString expand(const QString& text, const TemplateData& data) {
    QString out;
    expandTemplateText(text, &out, data);
    return out;
}

// Template -> expected text, for one record.
struct Expansion {
    const char* text;
    const char* expected;
};

void expectExpansions(std::initializer_list<Expansion> cases, const TemplateData& data) {
    for (const Expansion& c : cases)
        EXPECT_EQ(expand(QString::fromLatin1(c.text), data), QString::fromLatin1(c.expected)) << c.text;
}

// A valid image information of the given size, resolution and channels of 8 bits.
void setImage(ImageInfo* info, int width, int height, int xDpi, int yDpi, int components) {
    info->valid = 1;
    info->info.formatIndex = 1;
    info->info.width = width;
    info->info.height = height;
    info->info.xDpi = int16_t(xDpi);
    info->info.yDpi = int16_t(yDpi);
    // With 8 bits a channel, the bits per pixel follow from components: 3 gives 24 and 4 gives 32.
    info->info.bits = 8;
    info->info.components = int16_t(components);
}

// Fields are pairs of IPTC dataset number and value, such as 90 for the city and 120 for the
// caption. Keywords are appended in the order given, which the tests of sorted and unsorted lists
// depend on.
void addIptc(Chain& chain, const QList<QPair<int, QByteArray>>& fields, const QList<QByteArray>& keywords = {}) {
    Record record;
    record->utf8 = 1;
    for (const auto& f : fields) iptcSetField(record.get(), f.first, f.second.constData());
    for (const QByteArray& k : keywords) iptcListAppend(&record->lists[kIptcKeywords], k.constData());
    // A failed ASSERT returns from this helper only and the calling test runs on. The macro also
    // needs a function returning void, so the helper cannot hand back a value.
    ASSERT_EQ(iptcStoreInChain(&chain.head, record.get()), kImageOk);
}

// A prefix used in a packet must be declared here or the XML does not parse. The photoshop prefix
// is declared although FamilyChain writes no such property, so a lookup of photoshop.City finds
// nothing.
const QByteArray kNamespaces = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                               "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"";

}  // namespace

// Each row is one rule of the scanner. A run of # is the least width of the counter, so 7 in ####
// gives 0007 and 12345 is not cut. A backslash escapes # and itself but is kept before other
// characters, and {{ stands for one brace. Names ignore case, and at most one space may precede
// the option.
TEST(TemplateSyntax, ScannerCases) {
    Chain paris;
    addIptc(paris, {{90, "Paris"}});
    struct Case {
        const char* text;
        // A counter of -1 leaves the # run as text, just as TemplateCountersOff does.
        int counter;
        uint32_t flags;
        // At 0 a (( )) group is kept only if something inside it produced a value: "a((#))c" with
        // counter 5 gives "a5c", but "a((b))c" gives "ac" because fixed text alone does not count.
        // At 1 the parentheses are ordinary text.
        int plainText;
        bool withCity;
        QString expected;
    };
    const QString longName = QStringLiteral("{") + QString(600, QLatin1Char('a')) + QStringLiteral("}");
    // The option has the form ~from~to, so the underscore of IMG_1234 is replaced by 300 letters
    // z.
    const QString longOption =
        QStringLiteral("{Filename [~_~") + QString(300, QLatin1Char('z')) + QStringLiteral("]}");
    const QString wideRun(600, QLatin1Char('#'));
    const Case cases[] = {
        {"IMG_####", 7, 0, 1, false, "IMG_0007"},
        {"IMG_####", 12345, 0, 1, false, "IMG_12345"},
        {"IMG_####", 7, TemplateCountersOff, 1, false, "IMG_####"},
        {"IMG_####", -1, 0, 1, false, "IMG_####"},
        {"####################", 42, 0, 1, false, QString(18, QLatin1Char('0')) + "42"},
        {"a\\#b", 3, 0, 1, false, "a#b"},
        {"a\\\\b", 3, 0, 1, false, "a\\b"},
        {"a\\xb\\", 3, 0, 1, false, "a\\xb\\"},
        {"{{Filename}", 0, 0, 1, false, "{Filename}"},
        {"{filename}-{FILENAME}", 0, 0, 1, false, "IMG_1234-IMG_1234"},
        {"{exif:306}", 0, 0, 1, false, "{exif:306}"},
        {"{EXIF:xC612}", 0, 0, 1, false, "{EXIF:xC612}"},
        {"{Filename [1-3]}", 0, 0, 1, false, "IMG"},
        {"{Filename[1-3]}", 0, 0, 1, false, "IMG"},
        {"{Filename  [1-3]}", 0, 0, 1, false, "{Filename  [1-3]}"},
        {"{Unknown}", 0, 0, 1, false, "{Unknown}"},
        {"{Filename", 0, 0, 1, false, "{Filename"},
        {"{Tag status}", 0, 0x1000, 1, false, "X"},
        {"photo((_{IPTC:City}))", 0, 0, 0, true, "photo_Paris"},
        {"photo((_{IPTC:City}))", 0, 0, 0, false, "photo"},
        {"a((b))c", 0, 0, 0, false, "ac"},
        {"a((#))c", 5, 0, 0, false, "a5c"},
        {"a((b))c", 0, 0, 1, false, "a((b))c"},
        {"a))b", 0, 0, 0, false, "ab"},
        {"(x))y", 0, 0, 0, false, "(x))y"},
        {"end(", 0, 0, 0, false, "end("},
        {"((open {Filename}", 0, 0, 0, false, "open IMG_1234"},
        {"((x((y{IPTC:City}))", 0, 0, 0, false, "x"},
    };
    for (const Case& c : cases) {
        Data d(QStringLiteral("C:/pics/IMG_1234.JPG"), c.plainText);
        d.counter = c.counter;
        d.flags = c.flags;
        // The record only points at the chain, so paris must outlive every expansion.
        if (c.withCity) d.metadata = paris.head;
        EXPECT_EQ(expand(QString::fromUtf8(c.text), d), c.expected) << c.text;
    }
    // Names, options and '#' runs of any length: no fixed buffers.
    Data d;
    d.counter = 9;
    EXPECT_EQ(expand(longName, d), longName);
    EXPECT_EQ(expand(longOption, d), QStringLiteral("IMG") + QString(300, QLatin1Char('z')) + QStringLiteral("1234"));
    // A run of 600 # signs is left as text even though the counter is set, unlike the run of 20 in
    // the table, which is filled.
    EXPECT_EQ(expand(wideRun + QStringLiteral("x"), d), wideRun + QStringLiteral("x"));
    // A character beyond Latin-1 ends the name.
    EXPECT_EQ(expand(QStringLiteral("{Filename\u20ACx}"), d), QStringLiteral("IMG_1234"));
    // A closing brace more than 1024 characters on is not looked for: a long
    // template of unclosed braces is text, found in one pass.
    const QString farOption = QStringLiteral("{Filename [") + QString(1020, QLatin1Char('z')) + QStringLiteral("]}");
    // The opening part is 11 characters long, so the closing brace lies 1032 characters after the
    // opening one. That is past the limit, and the text stays although the name is valid.
    EXPECT_EQ(expand(farOption, d), farOption);
    // Text beyond the limit does not count as a placeholder, so it is not reported as unknown
    // either.
    EXPECT_EQ(unknownPlaceholders(farOption), QStringList());
    const QString unclosed = QStringLiteral("{a").repeated(200000);
    // The 400,000 characters before it must not keep the closed placeholder at the end from being
    // found.
    EXPECT_EQ(expand(unclosed + QStringLiteral("{Filename}"), d), unclosed + QStringLiteral("IMG_1234"));
    EXPECT_EQ(unknownPlaceholders(unclosed), QStringList());
}

TEST(TemplateSyntax, ExpandTemplateBuildsThePathAndLeavesTheCallersRecord) {
    Data d{QString()};
    QString out;
    // The folder comes without a final slash and {Directory} adds it; the second call passes one
    // and must not get two.
    expandTemplate(QStringLiteral("{Directory}|{Filename With Ext}"), &out, QStringLiteral("/in/sub"),
                   QStringLiteral("a.png"), d);
    EXPECT_EQ(out, QStringLiteral("/in/sub/|a.png"));
    expandTemplate(QStringLiteral("{Directory}|{Filename}"), &out, QStringLiteral("/in/"), QStringLiteral("b.png"), d);
    EXPECT_EQ(out, QStringLiteral("/in/|b"));
    // The path is set on a copy, so one record can serve for many files.
    EXPECT_TRUE(d.path.isEmpty());
}

// The answer depends on the kind of placeholder, not on the metadata family alone: a tag number
// such as {EXIF:306} or a property path such as {XMP:dc.title} needs no item info, while the named
// {EXIF:Make} and {XMP:Title} do. A placeholder inside a (( )) group counts like one outside.
TEST(TemplateSyntax, NeedsItemInfoPerIdClass) {
    const struct {
        const char* text;
        bool needs;
    } cases[] = {
        {"plain text", false},
        {"IMG_###", false},
        {"{Filename}_{Filename With Ext}_{Directory}_{Folder name}", false},
        {"{Accessed Date}{Creation Date}{Modified Date}", false},
        {"{Size B}{Size KB}{Size}{File Index}", false},
        {"{META:CreateDate}{META:ModifyDate}", false},
        {"{EXIF:306}{EXIF:x9003}{XMP:dc.title}", false},
        {"{Unknown}", false},
        {"{Annotation}", true},
        {"{Zoom}", true},
        {"{Current Date}", true},
        {"{Check status}", true},
        {"{File Type}", true},
        {"{Width}", true},
        {"{EXIF:Make}", true},
        {"{IPTC:City}", true},
        {"{XMP:Title}", true},
        {"{DstWidth}", true},
        {"{Filename}((_{META:LensID}))", true},
    };
    for (const auto& c : cases) EXPECT_EQ(templateNeedsItemInfo(QString::fromLatin1(c.text)), c.needs) << c.text;
}

// Positions count from 1 and ranges include both ends, so "2-4" of IMG_1234 is MG_ and "3-" starts
// at the G. "-3" takes the first three characters, not the last. A range whose end lies past the
// text, or whose start is 0, leaves the text whole, but a reversed range empties it. The "."
// option gives the first two characters in all its rows, wherever the dot is. A start too large
// for an int acts like one past the end.
TEST(PlaceholderOption, EveryForm) {
    const struct {
        const char* text;
        const char* option;
        const char* expected;
    } cases[] = {
        {"IMG_1234", "-3", "IMG"},        {"IMG_1234", "-0", ""},          {"IMG_1234", "-99", "IMG_1234"},
        {"IMG_1234", "3-", "G_1234"},     {"IMG_1234", "0-", "IMG_1234"},  {"IMG_1234", "50-", ""},
        {"IMG_1234", "2-4", "MG_"},       {"IMG_1234", "2-40", "IMG_1234"}, {"IMG_1234", "4-2", ""},
        {"IMG_1234", "0-3", "IMG_1234"},  {"IMG_1234", "a-b", "IMG_1234"}, {"IMG_1234", "4", "_"},
        {"IMG_1234", "40", "IMG_1234"},   {"IMG_1234", "0", ""},           {"IMG_1234", "x", ""},
        {"IMG_1234", "~_~-", "IMG-1234"}, {"IMG_1234", "~_~", "IMG1234"},  {"IMG_1234", "~_", "IMG_1234"},
        {"2024.report", ".", "20"},       {"report.v2", ".", "re"},        {".hidden", ".", ".h"},
        {"IMG_1234", "99999999999999-", ""},
    };
    for (const auto& c : cases) {
        QString text = QString::fromLatin1(c.text);
        applyPlaceholderOption(&text, QString::fromLatin1(c.option));
        EXPECT_EQ(text, QString::fromLatin1(c.expected)) << c.text << " [" << c.option << "]";
    }
    // No option on an empty text: {Filename} of ".hidden" stays empty.
    Data d(QStringLiteral("/x/.hidden"));
    // The part before the only dot is empty, so the option has nothing to work on.
    EXPECT_EQ(expand(QStringLiteral("<{Filename [.]}>"), d), QStringLiteral("<>"));
    EXPECT_EQ(expand(QStringLiteral("{Filename With Ext [.]}"), d), QStringLiteral(".h"));
}

TEST(PlaceholderFacts, FileFacts) {
    Data d;
    expectExpansions(
        {
        {"{Filename}", "IMG_1234"},       {"{Filename With Ext}", "IMG_1234.JPG"}, {"{Filename Number}", "1234"},
        {"{File Type}", "JPG"},           {"{Directory}", "C:/pics/"},             {"{Folder name}", "pics"},
        {"{Size KB}", "0"},               {"{Zoom}", ""},                          {"{File Index}", ""},
        {"{Check status}", ""},           {"{Rating}", ""},                        {"{Categories}{Bits}{Icons}", ""},
        },
        d);

    // A folder name has no extension to remove, so the dot and what follows stay in {Filename}.
    // The size stays empty even though fileSize is set and marked valid.
    Data folder(QStringLiteral("/photos/my.photos"));
    folder.flags = TemplateFolderEntry | TemplateSizeValid;
    folder.fileSize = 4096;
    EXPECT_EQ(expand(QStringLiteral("{Filename}|{Size}|{Filename Number}"), folder), QStringLiteral("my.photos||"));

    Data facts;
    // Each group of facts is read from the record only when its flag is set; without them the
    // placeholders above were empty or 0.
    facts.flags = TemplateSizeValid | TemplateDatesValid | TemplateAnnotationValid | TemplateRatingValid | TemplateChecked;
    // One byte is the edge case for {Size KB}, which must show 1 and not 0.
    facts.fileSize = 1;
    facts.modifiedDate = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    facts.annotation = QStringLiteral("beach day");
    // The index counts from 0 and is shown from 1, so 2 of 10 reads "3/10".
    facts.fileIndex = 2;
    facts.fileCount = 10;
    facts.zoom = 150;
    // The rating sits in the low byte and the colour label in the next one, so this holds rating 3
    // and label 2.
    facts.ratingLabel = 3 | (2 << 8);
    EXPECT_EQ(expand(QStringLiteral("{Size KB}|{Size B}|{Size}"), facts), QStringLiteral("1|1|1 Bytes"));
    EXPECT_EQ(expand(QStringLiteral("{Modified Date [Y-m-d]}|{Annotation [-5]}|{File Index}|{Zoom}"), facts),
              QStringLiteral("2024-05-06|beach|3/10|150"));
    EXPECT_EQ(expand(QStringLiteral("{Rating}|{Rating Nb}|{Color label Nb}|{Check status}"), facts),
              QStringLiteral("Average|3|2|X"));
    facts.fileSize = 1234567;
    // {Size B} groups its digits as the system locale does, so the expected text has to be built
    // the same way.
    EXPECT_EQ(expand(QStringLiteral("{Size B}"), facts), QLocale::system().toString(qint64(1234567)));
    // 1234567 / 1048576 is 1.177, shown with two decimals.
    EXPECT_EQ(expand(QStringLiteral("{Size}"), facts), QStringLiteral("1.18 MiB"));
    // A rating beyond the names has no name.
    facts.ratingLabel = 9;
    EXPECT_EQ(expand(QStringLiteral("<{Rating}>"), facts), QStringLiteral("<>"));

    // With the facts taken from the file itself.
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/two.bin");
    ASSERT_TRUE(writeFile(file, QByteArray(2000, 'x')));
    // Uses TemplateData directly, since Data would clear the flags that let size and dates come
    // from the disk.
    TemplateData onDisk(file);
    EXPECT_EQ(expand(QStringLiteral("{Size KB}|{Modified Date [Y]}"), onDisk),
              QStringLiteral("2|") + QString::number(QDate::currentDate().year()));
}

TEST(PlaceholderFacts, ImageAndOutputFacts) {
    ImageInfo info;
    // The vertical resolution is 0 on purpose: 72 is used instead, so the height is 500 / 72 =
    // 6.94 inches. Inches are cut to whole numbers, giving 6, and 1000 / 300 = 3.33 gives 3. The
    // width in centimetres is worked out from the uncut value, 3.33 * 2.54 = 8.47.
    setImage(&info, 1000, 500, 300, 0, 3);
    std::strcpy(info.info.formatText, "JPEG");
    Data d;
    d.imageInfo = &info;
    expectExpansions(
        {
        {"{Width}x{Height}", "1000x500"}, {"{Bpp}", "24"},          {"{Format}", "JPEG"},
        {"{RatioWH}", "2.00"},            {"{RatioHW}", "0.50"},    {"{RatioD}", "2.00"},
        {"{DPI}|{DPI-Y}", "300|72"},      {"{WidthInch}", "3"},     {"{HeightInch}", "6"},
        {"{WidthCm}", "8.47"},            {"{WidthMm}", "84.66"},   {"{MPixels}", "0.50"},
        {"{DstWidth}{DstWidthCm}", ""},
        },
        d);

    ImageInfo output;
    setImage(&output, 1000, 600, 300, 300, 4);
    d.predictedInfo = &output;
    d.outputName = QStringLiteral("C:\\out\\result.png");
    // Output centimetres start from the whole inches, unlike {WidthCm}: 1000 pixels at 300 dpi are
    // cut to 3 inches and give 3 * 2.54 = 7.62, where {WidthCm} gives 8.47 for the same width.
    EXPECT_EQ(expand(QStringLiteral("{DstWidth}x{DstHeight}x{DstBpp}|{DstDPI}|{DstWidthInch}|{DstWidthCm}|{DstHeightCm}"), d),
              QStringLiteral("1000x600x32|300|3|7.62|5.08"));
    // The folder is dropped at a backslash too, and the extension goes with it.
    EXPECT_EQ(expand(QStringLiteral("{Output Filename}"), d), QStringLiteral("result"));

    // HTML escaping comes before the option.
    Data html;
    html.flags = TemplateCommentValid | TemplateHtml;
    html.imageComment = QStringLiteral("a<b\"c&\n");
    EXPECT_EQ(expand(QStringLiteral("{Comment}"), html), QStringLiteral("a&lt;b&quot;c&<br>"));
    // The first five characters are counted in the escaped text, so "a&lt;" is the whole result.
    // An option can therefore also cut through an entity.
    EXPECT_EQ(expand(QStringLiteral("{Comment [-5]}"), html), QStringLiteral("a&lt;"));
}

namespace {

// exiftool's values by "group:tag" (family 0), as texts or numbers.
QJsonObject exiftoolValues(const QString& exiftool, const QString& file, bool numeric) {
    // -j prints JSON and -G0 puts the family 0 group before each tag name, which gives keys like
    // "EXIF:Make"; -n asks for plain numbers instead of readable texts.
    QStringList args = {"-j", "-G0"};
    if (numeric) args << "-n";
    args << file;
    const QJsonArray all = QJsonDocument::fromJson(runTool(exiftool, args)).array();
    // The JSON is an array with one object per file. Output that does not parse gives an empty
    // object, which the caller checks for.
    return all.isEmpty() ? QJsonObject() : all.first().toObject();
}

// Lists are joined with a comma and a space, the form the placeholders use, so both sides can be
// compared as strings.
QString jsonText(const QJsonValue& value) {
    if (value.isArray()) {
        QStringList items;
        for (const QJsonValue& item : value.toArray()) items << jsonText(item);
        return items.join(QStringLiteral(", "));
    }
    return value.isDouble() ? QString::number(value.toDouble(), 'g', 15) : value.toString();
}

}  // namespace

TEST_F(XmpTest, MetadataPlaceholdersAgreeWithExiftool) {
    libraryInit(1, nullptr, 0);
    QTemporaryDir dir;
    QString exiftool;
    const QString file = exiftoolFixture(dir, &exiftool);
    if (file.isEmpty()) GTEST_SKIP() << "exiftool or convert missing";
    TemplateData data(file);
    // Replaces the default flags instead of adding to them.
    data.flags = TemplateTemporaryCache;
    // Captures data by reference, so a flag set later in the test affects the calls after it.
    auto text = [&](const char* placeholder) {
        QString out;
        expandTemplate(QString::fromLatin1(placeholder), &out, dir.path(), QStringLiteral("tagged.jpg"), data);
        return out;
    };
    // Texts agree with exiftool's texts.
    const struct {
        const char* placeholder;
        const char* tag;
    } texts[] = {
        {"{EXIF:Make}", "EXIF:Make"},
        {"{EXIF:Model}", "EXIF:Model"},
        {"{EXIF:Artist}", "EXIF:Artist"},
        {"{EXIF:Software}", "EXIF:Software"},
        {"{EXIF:Copyright}", "EXIF:Copyright"},
        {"{EXIF:Image Description}", "EXIF:ImageDescription"},
        {"{EXIF:Lens Model}", "EXIF:LensModel"},
        {"{EXIF:271}", "EXIF:Make"},
        {"{EXIF:x110}", "EXIF:Model"},
        {"{EXIF:Exposure Time}", "EXIF:ExposureTime"},
        {"{EXIF:Latitude Ref}", "EXIF:GPSLatitudeRef"},
        {"{IPTC:City}", "IPTC:City"},
        {"{IPTC:Caption}", "IPTC:Caption-Abstract"},
        {"{IPTC:Byline}", "IPTC:By-line"},
        {"{IPTC:Headline}", "IPTC:Headline"},
        {"{IPTC:Country}", "IPTC:Country-PrimaryLocationName"},
        {"{IPTC:Object Name}", "IPTC:ObjectName"},
        {"{XMP:Title}", "XMP:Title"},
        {"{XMP:City}", "XMP:City"},
        {"{XMP:Creator}", "XMP:Creator"},
        {"{XMP:Headline}", "XMP:Headline"},
        {"{XMP:Location}", "XMP:Location"},
        {"{XMP:photoshop.City}", "XMP:City"},
    };
    const QJsonObject theirTexts = exiftoolValues(exiftool, file, false);
    const QJsonObject theirNumbers = exiftoolValues(exiftool, file, true);
    ASSERT_FALSE(theirTexts.isEmpty());
    for (const auto& t : texts) {
        // Without this check a tag missing on their side would read as empty text and match a
        // placeholder that failed to expand.
        ASSERT_TRUE(theirTexts.contains(QLatin1String(t.tag))) << t.tag;
        EXPECT_EQ(text(t.placeholder), jsonText(theirTexts.value(QLatin1String(t.tag)))) << t.placeholder;
    }
    // Numbers agree with exiftool's numeric values.
    const struct {
        const char* placeholder;
        const char* tag;
    } numbers[] = {
        {"{EXIF:F-Number}", "EXIF:FNumber"},
        {"{EXIF:ISO Value}", "EXIF:ISO"},
        {"{EXIF:Focal Length}", "EXIF:FocalLength"},
        {"{EXIF:Focal Length 35mm}", "EXIF:FocalLengthIn35mmFormat"},
        {"{EXIF:X-Res}", "EXIF:XResolution"},
        {"{EXIF:Image Width}", "EXIF:ExifImageWidth"},
        {"{EXIF:Exposure Bias}", "EXIF:ExposureCompensation"},
        {"{EXIF:Latitude(f)}", "EXIF:GPSLatitude"},
        {"{EXIF:Longitude(f)}", "EXIF:GPSLongitude"},
    };
    for (const auto& n : numbers) {
        bool ours = false, theirs = false;
        const double a = text(n.placeholder).toDouble(&ours);
        const double b = jsonText(theirNumbers.value(QLatin1String(n.tag))).toDouble(&theirs);
        ASSERT_TRUE(ours && theirs) << n.placeholder << ": " << text(n.placeholder).toStdString();
        // The decimal coordinates are printed with five places, so exact equality cannot be
        // expected.
        EXPECT_NEAR(a, b, 1e-4) << n.placeholder;
    }
    // Where the formats differ from exiftool's, the engine's own forms hold.
    EXPECT_EQ(text("{EXIF:Date Taken [Y-m-d H.M.S]}"), QStringLiteral("2024-05-06 07.08.09"));
    // 0x9003 is 36867. The number form is not handled as a date, so the [Y] option changes nothing
    // here, while {EXIF:Date Taken} does obey its date option.
    EXPECT_EQ(text("{EXIF:x9003 [Y]}"), text("{EXIF:36867}"));
    EXPECT_EQ(text("{IPTC:Keywords}"), QStringLiteral("b, A, c"));
    // Through the file-facts cache an XMP list is joined with single spaces.
    EXPECT_EQ(text("{XMP:subject}"), QStringLiteral("x y"));
    EXPECT_EQ(text("{XMP:CreateDate}"), QStringLiteral("2024:05:06 07:08:09"));
    data.flags |= TemplateSortLists;
    EXPECT_EQ(text("{IPTC:Keywords}"), QStringLiteral("A, b, c"));
    EXPECT_EQ(text("{Width}x{Height}"), QStringLiteral("8x8"));
    EXPECT_FALSE(text("{Format}").isEmpty());
}

namespace {

// Exif, IPTC and XMP of one chain, built in memory.
struct FamilyChain : Chain {
    FamilyChain(const QByteArray& make, const QByteArray& city, const QByteArray& title, const QByteArray& caption = "") {
        // The latitude is 48 degrees, 51 minutes and 2400/100 = 24 seconds, which makes 48 + 51/60
        // + 24/3600 = 48.85667 in decimal form.
        ExifBuilder exif(false);
        exif.ascii(kExifIfd0, 271, make)
            .ascii(kExifIfdExif, 36867, "2024:05:06 07:08:09")
            .ascii(kExifIfdGps, 1, "N")
            .rationals(kExifIfdGps, 2, {{48, 1}, {51, 1}, {2400, 100}});
        add(kMetaExif, exif.build());
        QList<QPair<int, QByteArray>> fields = {{90, city}};
        // Without a caption the field is left out altogether, not stored empty.
        if (!caption.isEmpty()) fields << qMakePair(120, caption);
        addIptc(*this, fields, {"b", "A", "c"});
        // The title is pasted into the XML as it is, so it must not contain characters such as <
        // or &.
        add(kMetaXmp, xmpPacket(kNamespaces,
                                "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + title +
                                    "</rdf:li></rdf:Alt></dc:title>"
                                    "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li><rdf:li>c</rdf:li>"
                                    "</rdf:Bag></dc:subject><xmp:CreateDate>2024-05-06T07:08:09</xmp:CreateDate>"));
    }
};

}  // namespace

// Tag numbers that no standard directory holds are looked up in the maker
// note, whose decoded texts they show.
TEST(PlaceholderMakerNote, TagNumbersReachTheDecodedNote) {
    // A Nikon note with its own big-endian header: ISO (tag 2), colour space
    // (tag 30) and shutter count (tag 167).
    QByteArray note("Nikon\0\x02\x10\0\0MM\0\x2a\0\0\0\x08", 18);
    // The lengths are given because the data contains zero bytes, at which a plain C string would
    // end. This is the number of entries, so it has to change when one is added or removed.
    note += QByteArray("\0\x03", 2);
    note += QByteArray("\0\x02\0\x03\0\0\0\x02\0\0\0\xc8", 12);
    note += QByteArray("\0\x1e\0\x03\0\0\0\x01\0\x02\0\0", 12);
    note += QByteArray("\0\xa7\0\x04\0\0\0\x01\0\0\x10\xe1", 12);
    note += QByteArray(4, '\0');
    ExifBuilder exif(false);
    exif.ascii(kExifIfd0, 271, "NIKON CORPORATION")
        .ascii(kExifIfd0, 272, "NIKON D70")
        .raw(kExifIfdExif, 37500, 7, uint32_t(note.size()), note);
    Chain chain;
    chain.add(kMetaExif, exif.build());
    Data d;
    d.metadata = chain.head;
    // 0xA7 is 167, so the hexadecimal and decimal forms must agree. Tag 271 is answered by the
    // standard directory, and 99, which neither place holds, gives empty text.
    expectExpansions({{"{EXIF:2}|{EXIF:30}|{EXIF:167}|{EXIF:xA7}", "200|Adobe RGB|4321|4321"},
                      {"{EXIF:271}|{EXIF:99}", "NIKON CORPORATION|"}},
                     d);
}

// South and west are negative in the decimal forms, in either byte order,
// as exiftool's composite GPS position gives them; the reference letters and
// the degree texts stay as they are.
TEST(PlaceholderGps, DecimalCoordinatesCarryTheHemisphere) {
    const struct {
        const char* latitudeRef;
        const char* longitudeRef;
        const char* expected;
    } cases[] = {
        {"S", "W", "-33.50000|-70.25000|-33.50000|-70.25000"},
        {"N", "E", "33.50000|70.25000|33.50000|70.25000"},
        {"S", "E", "-33.50000|70.25000|-33.50000|70.25000"},
    };
    // Both byte orders have to give the same text: 33 + 30/60 = 33.5 and 70 + 15/60 = 70.25, with
    // the sign taken from the reference letter.
    for (const bool big : {false, true})
        for (const auto& c : cases) {
            ExifBuilder exif(big);
            exif.ascii(kExifIfdGps, 1, c.latitudeRef)
                .rationals(kExifIfdGps, 2, {{33, 1}, {30, 1}, {0, 1}})
                .ascii(kExifIfdGps, 3, c.longitudeRef)
                .rationals(kExifIfdGps, 4, {{70, 1}, {15, 1}, {0, 1}});
            Chain chain;
            chain.add(kMetaExif, exif.build());
            Data d;
            d.metadata = chain.head;
            const QString both = QStringLiteral("{EXIF:Latitude(f)}|{EXIF:Longitude(f)}");
            // The (f) names give decimals under the default setting. The plain names do so only
            // after gpsAsText is cleared below, and a new record in each round restores the
            // default.
            QString text = expand(both, d) + QLatin1Char('|');
            d.gpsAsText = 0;
            text += expand(QStringLiteral("{EXIF:Latitude}|{EXIF:Longitude}"), d);
            EXPECT_EQ(text, QLatin1String(c.expected)) << c.latitudeRef << c.longitudeRef << (big ? " big" : " little");
        }
}

TEST_F(XmpTest, EachMetadataFamily) {
    FamilyChain chain("Brimsel", "Paris", "Shore");
    Data d;
    d.metadata = chain.head;
    // 0x10F is 271, so the first row asks for one tag in three ways. The XMP date is stored in ISO
    // form but shown with colons like an Exif date, and [-4] then cuts that text. Read straight
    // from the chain, the subject list is joined with commas, not with the single spaces of the
    // cached route.
    expectExpansions(
        {
        {"{EXIF:Make}|{EXIF:271}|{EXIF:x10F}", "Brimsel|Brimsel|Brimsel"},
        {"{EXIF:Date Taken [Y-m-d]}", "2024-05-06"},
        {"{EXIF:Latitude Ref}|{EXIF:Latitude(f)}", "North|48.85667"},
        {"{IPTC:City}|{IPTC:Keywords}", "Paris|b, A, c"},
        {"{IPTC:City [-3]}", "Par"},
        {"{XMP:Title}|{XMP:dc.title}|{XMP:subject}", "Shore|Shore|a, b, c"},
        {"{XMP:CreateDate}|{XMP:CreateDate [-4]}", "2024:05:06 07:08:09|2024"},
        {"{META:CreateDate [Y]}", "2024"},
        {"{XMP:photoshop.City}|{IPTC:Caption}", "|"},
        },
        d);
    EXPECT_EQ(expand(QStringLiteral("{EXIF:x9003}"), d), expand(QStringLiteral("{EXIF:36867}"), d));
    // Two empty texts would also satisfy the comparison above, so the value itself has to be
    // checked.
    EXPECT_FALSE(expand(QStringLiteral("{EXIF:36867}"), d).isEmpty());
    // GPS texts in degrees by default, decimal degrees on request.
    EXPECT_NE(expand(QStringLiteral("{EXIF:Latitude}"), d), QStringLiteral("48.85667"));
    d.gpsAsText = 0;
    EXPECT_EQ(expand(QStringLiteral("{EXIF:Latitude}"), d), QStringLiteral("48.85667"));
    d.flags = TemplateSortLists;
    EXPECT_EQ(expand(QStringLiteral("{IPTC:Keywords}"), d), QStringLiteral("A, b, c"));
    // The chain of the image information serves when the record has none.
    ImageInfo info;
    info.valid = 1;
    info.info.metadata = chain.head;
    Data viaInfo;
    viaInfo.imageInfo = &info;
    EXPECT_EQ(expand(QStringLiteral("{IPTC:City}-{XMP:Title}"), viaInfo), QStringLiteral("Paris-Shore"));
    info.valid = 0;  // the chain stays the test's
    // Without metadata, every family gives empty text and drops its group.
    Data none(QStringLiteral("/p/a.jpg"), 0);
    EXPECT_EQ(expand(QStringLiteral("a(({EXIF:Make}{IPTC:City}{XMP:Title}{EXIF:306}{XMP:dc.title}))"), none),
              QStringLiteral("a"));
}

TEST_F(XmpTest, HostileMetadataStaysInsideTheOutputFolder) {
    FamilyChain chain("a\\b", "../../x", "/etc/passwd", "line\nbreak\x01");
    Data name(QStringLiteral("/in/photo.jpg"), 0);  // output-name mode
    name.metadata = chain.head;
    // The city "../../x" loses its leading dots and its slashes become underscores, giving
    // "_.._x". The title becomes "_etc_passwd", and the backslash, the line break and the control
    // character are replaced by underscores as well.
    const QString expanded = expand(QStringLiteral("{IPTC:City}/{XMP:Title}_{EXIF:Make}_{IPTC:Caption}"), name);
    EXPECT_EQ(expanded, QStringLiteral("_.._x/_etc_passwd_a_b_line_break_"));
    // The one separator the user typed stays; nothing climbs out.
    const QString folder = QStringLiteral("/out");
    // cleanPath resolves any ".." that got through, so a climbing path would no longer start with
    // the folder.
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + expanded);
    EXPECT_TRUE(path.startsWith(folder + QLatin1Char('/'))) << path.toStdString();
    // One slash starts /out, one follows it and one is the template's own; a fourth would have
    // come from a value.
    EXPECT_EQ(path.count(QLatin1Char('/')), 3);
    // Options must not undo the cleaning: [4-] cuts into the dots of the city, and [~x~/] would
    // itself put a slash in the value, so the result has to be cleaned after the option is
    // applied.
    for (const char* text : {"{EXIF:271}", "{XMP:dc.title}", "{IPTC:City [4-]}", "{IPTC:City [~x~/]}"}) {
        const QString value = expand(QString::fromLatin1(text), name);
        EXPECT_FALSE(value.contains(QLatin1Char('/')) || value.contains(QLatin1Char('\\')) ||
                     value.startsWith(QLatin1Char('.')))
            << text << " -> " << value.toStdString();
    }
    // Text overlays show the values as they are.
    Data overlay(QStringLiteral("/in/photo.jpg"), 1);
    overlay.metadata = chain.head;
    EXPECT_EQ(expand(QStringLiteral("{IPTC:City}|{XMP:Title}|{EXIF:Make}"), overlay),
              QStringLiteral("../../x|/etc/passwd|a\\b"));
}
