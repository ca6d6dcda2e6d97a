// The details-view columns: each cell reads as its placeholder does, the
// catalogue agrees with the placeholder vocabulary, and the special columns.
#include "app/metadata/columncatalogue.h"
#include "metadata_fixture.h"

#include "app/core/imageinfo.h"
#include "app/core/imageinfoload.h"
#include "app/core/templatedata.h"
#include "app/metadata/placeholders.h"
#include "app/metadata/templateexpand.h"
#include "lib/quarnelix/quarnelix.h"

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
    ASSERT_TRUE(loadImageInfo(file, &info, 1));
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
