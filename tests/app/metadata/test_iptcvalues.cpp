// IPTC values: code-page conversion, field texts, value maps, matching and
// writing a record back by mode, checked against exiftool where it helps.
#include "app/metadata/iptcvalues.h"

#include "app/metadata/iptclimits.h"
#include "app/metadata/iptcxmp.h"
#include "app/core/settings/browsersettings.h"
#include "metadata_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

class IptcTest : public XmpTest {
protected:
    void SetUp() override {
        XmpTest::SetUp();
        BrowserSettings::instance().iptcCodePage = 0;
    }
    void TearDown() override { BrowserSettings::instance().iptcCodePage = 0; }

    // A chain whose IPTC node holds the record.
    static void store(Chain& chain, IptcRecord* record) { ASSERT_EQ(iptcStoreInChain(&chain.head, record), kImageOk); }
};

TEST_F(IptcTest, CodePageRoundTripKeepsRepresentableTexts) {
    const struct {
        int codePage;
        QByteArray text;
        QByteArray utf8;
    } cases[] = {
        {0, "K\xF6ln \x80", "K\xC3\xB6ln \xE2\x82\xAC"},
        {5, "\xBC\xD8\xE0", "\xD0\x9C\xD0\xB8\xD1\x80"},  // ISO 8859-5
        {27, "\x8A", "\xC3\xA4"},                          // Apple Roman
        {12, "\xC3\xA9", "\xC3\xA9"},                      // no codec: UTF-8
    };
    for (const auto& c : cases) {
        BrowserSettings::instance().iptcCodePage = c.codePage;
        Record record;
        iptcSetField(record.get(), 120, c.text.constData());
        iptcListAppend(&record->lists[kIptcList118], c.text.constData());
        record->datasets[7].text = static_cast<char*>(calloc(1, 1));  // a text of length 0
        iptcRecordConvertCodec(record.get(), 1);
        EXPECT_EQ(record->utf8, 1);
        EXPECT_EQ(record.slot(120), c.utf8) << c.codePage;
        EXPECT_EQ(record->datasets[120].length, c.utf8.size());
        EXPECT_EQ(record.list(kIptcList118), QList<QByteArray>{c.utf8});
        EXPECT_NE(record->datasets[7].text, nullptr);
        iptcRecordConvertCodec(record.get(), 1);  // already UTF-8: nothing
        EXPECT_EQ(record.slot(120), c.utf8);
        iptcRecordConvertCodec(record.get(), 2);
        EXPECT_EQ(record->utf8, 1);
        iptcRecordConvertCodec(record.get(), 0);
        EXPECT_EQ(record->utf8, 0);
        EXPECT_EQ(record.slot(120), c.text) << c.codePage;
        EXPECT_EQ(record.list(kIptcList118), QList<QByteArray>{c.text});
        iptcRecordConvertCodec(record.get(), 0);
        EXPECT_EQ(record.slot(120), c.text);
    }
}

TEST_F(IptcTest, FieldTextsAndSettingThem) {
    const struct {
        bool keep;
        const char* text;
        QList<QByteArray> keywords;
    } cases[] = {
        {false, "x;;y;", {"x", "y"}},
        {true, "x;;y;", {"old", "x", "y"}},
        {false, "", {"old"}},
        {true, "", {"old"}},
        {false, " a ; b", {" a ", " b"}},
    };
    for (const auto& c : cases) {
        Record record;
        record->utf8 = 1;
        iptcListAppend(&record->lists[kIptcKeywords], "old");
        iptcRecordSetFieldText(record.get(), 25, QString::fromLatin1(c.text), c.keep);
        EXPECT_EQ(record.list(kIptcKeywords), c.keywords) << c.text << " keep " << c.keep;
    }
    Record record;
    record->utf8 = 1;
    iptcRecordSetFieldText(record.get(), 120, QString::fromUtf8("Caf\xC3\xA9"), false);
    EXPECT_EQ(iptcRecordFieldText(record.get(), 120), QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_FALSE(iptcRecordIsEmpty(record.get()));
    iptcRecordSetFieldText(record.get(), 120, QString(), false);
    EXPECT_EQ(record->datasets[120].text, nullptr);
    EXPECT_TRUE(iptcRecordIsEmpty(record.get()));
    iptcRecordSetFieldText(record.get(), 25, "A;B", false);
    EXPECT_EQ(iptcRecordFieldText(record.get(), 25), QStringLiteral("A;B"));
    EXPECT_EQ(iptcRecordFieldText(record.get(), 20), QString());

    Chain chain;
    store(chain, record.get());
    EXPECT_EQ(iptcChainFieldText(chain.head, 25), QStringLiteral("A, B"));
    EXPECT_EQ(iptcChainFieldText(chain.head, 120), QString());
}

TEST_F(IptcTest, ChainTextsDecodeByMarkerOrCodePage) {
    Record record;
    iptcSetField(record.get(), 90, "K\xF6ln");
    Chain latin;
    store(latin, record.get());
    EXPECT_EQ(iptcChainFieldText(latin.head, 90), QString::fromUtf8("K\xC3\xB6ln"));
    BrowserSettings::instance().iptcCodePage = 5;
    EXPECT_EQ(iptcChainFieldText(latin.head, 90), QString::fromUtf8("K\xD1\x96ln"));

    Record utf8;
    utf8->utf8 = 1;
    iptcSetField(utf8.get(), 90, "K\xC3\xB6ln");
    Chain marked;
    store(marked, utf8.get());
    EXPECT_EQ(iptcChainFieldText(marked.head, 90), QString::fromUtf8("K\xC3\xB6ln"));

    // Loading converts to UTF-8 with the configured page.
    Record loaded;
    iptcRecordLoad(latin.head, loaded.get(), 1);
    EXPECT_EQ(loaded->utf8, 1);
    EXPECT_EQ(loaded.slot(90), QByteArray("K\xD1\x96ln"));
    Chain empty;
    Record none;
    iptcRecordLoad(empty.head, none.get(), 1);
    EXPECT_EQ(none->utf8, 1) << "an empty record is converted too";
    EXPECT_TRUE(iptcRecordIsEmpty(none.get()));
}

TEST_F(IptcTest, ValueMapsAndMatching) {
    Record record;
    iptcSetField(record.get(), 120, "Caf\xE9");
    iptcSetField(record.get(), 5, "Title");
    record->datasets[7].text = static_cast<char*>(calloc(1, 1));
    iptcListAppend(&record->lists[kIptcKeywords], "a");
    iptcListAppend(&record->lists[kIptcKeywords], "b");
    iptcListAppend(&record->lists[kIptcLocationName], "Here");

    IptcValueMap map;
    map.values.insert(25, QStringList{"z"});
    iptcRecordToValueMap(map, record.get(), 0, false);
    EXPECT_EQ(map.valueText(120, ";"), QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_FALSE(map.values.contains(7));
    EXPECT_EQ(map.valueText(25, ", "), QStringLiteral("z, a, b"));
    EXPECT_EQ(map.valueText(27, ";"), QStringLiteral("Here"));
    EXPECT_EQ(map.valueText(118, ";"), QString());
    iptcRecordToValueMap(map, record.get(), 0, true);
    EXPECT_EQ(map.valueText(25, ";"), QStringLiteral("a;b"));

    Chain chain;
    store(chain, record.get());
    const struct {
        const char* pattern;
        bool match;
    } cases[] = {{"^Caf\xC3\xA9$", true}, {"Her", true}, {"^b$", true}, {"Title$", true}, {"nothing", false}};
    for (const auto& c : cases)
        EXPECT_EQ(iptcMatchesRegExp(chain.head, QRegularExpression(QString::fromUtf8(c.pattern))), c.match)
            << c.pattern;
    Chain none;
    EXPECT_FALSE(iptcMatchesRegExp(none.head, QRegularExpression(".*")));

    EXPECT_EQ(iptcDatasetLabel(121), QStringLiteral("Local caption"));
    EXPECT_EQ(iptcDatasetLabel(95), QStringLiteral("State/Province"));
    EXPECT_EQ(iptcDatasetLabel(1), QString());
}

TEST_F(IptcTest, ModeZeroLeavesXmpAlone) {
    Record record;
    record->utf8 = 1;
    iptcListAppend(&record->lists[kIptcKeywords], "Places|Europe|Paris");
    iptcListAppend(&record->lists[kIptcKeywords], "Paris");

    Chain withXmp;
    withXmp.add(kMetaXmp, xmpPacket("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"", "<dc:format>x</dc:format>"));
    iptcRecordWriteToChain(&withXmp.head, record.get(), IptcWriteIimOnly, true);
    XmpDocument doc(withXmp.head);
    EXPECT_EQ(doc.propertyList("dc.subject"), QStringList());
    EXPECT_EQ(doc.propertyList("lr.hierarchicalSubject"), QStringList());
    EXPECT_EQ(doc.propertyText("dc.format"), QStringLiteral("x"));
    EXPECT_EQ(iptcChainFieldText(withXmp.head, 25), QStringLiteral("Places|Europe|Paris, Paris"));

    Chain plain;
    iptcRecordWriteToChain(&plain.head, record.get(), 7, true);  // unknown modes write as mode 0
    EXPECT_EQ(plain.count(kMetaXmp), 0);
    EXPECT_EQ(plain.count(kMetaIptc), 1);
}

TEST_F(IptcTest, KeepUtf8OffWritesTheCodePage) {
    Record record;
    record->utf8 = 1;
    iptcSetField(record.get(), 90, "K\xC3\xB6ln");
    Chain chain;
    iptcRecordWriteToChain(&chain.head, record.get(), IptcWriteIimOnly, false);
    EXPECT_EQ(record->utf8, 1);
    EXPECT_EQ(record.slot(90), QByteArray("K\xC3\xB6ln"));
    int16_t marker = 7;
    char* raw = iptcGetDataset(chain.head, 90, &marker);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(QByteArray(raw), QByteArray("K\xF6ln"));
    EXPECT_EQ(marker, 0);
    free(raw);

    iptcRecordWriteToChain(&chain.head, record.get(), IptcWriteIimOnly, true);
    raw = iptcGetDataset(chain.head, 90, &marker);
    EXPECT_EQ(QByteArray(raw), QByteArray("K\xC3\xB6ln"));
    EXPECT_EQ(marker, 1);
    free(raw);
    EXPECT_EQ(chain.count(kMetaIptc), 1);
}

// Fixtures made by exiftool; every write mode read back by exiftool.
class IptcExiftoolTest : public IptcTest {
protected:
    void SetUp() override {
        IptcTest::SetUp();
        exiftool = findTool("exiftool");
        const QString convert = findTool("convert");
        if (exiftool.isEmpty() || convert.isEmpty()) GTEST_SKIP() << "exiftool or convert missing";
        ASSERT_TRUE(dir.isValid());
        base = dir.path() + "/base.jpg";
        ASSERT_FALSE(runTool(convert, {"-size", "8x8", "xc:red", base}).isNull());
        const QString fixture = dir.path() + "/fixture.jpg";
        ASSERT_FALSE(runTool(exiftool, {"-o", fixture, "-IPTC:Keywords=A", "-IPTC:Keywords=B",
                                        "-IPTC:Contact=Desk", "-IPTC:LocalCaption=Local", "-IPTC:EditStatus=Edit",
                                        "-IPTC:City=K\xC3\xB6ln", "-IPTC:Headline=Head", "-IPTC:DateCreated=20240131",
                                        "-IPTC:TimeCreated=08:30:00", base})
                         .isNull());
        iptcBlock = app13Payload(readFile(fixture));
        ASSERT_FALSE(iptcBlock.isEmpty());
        baseJpeg = readFile(base);
    }

    // exiftool's reading of the chain's IPTC node.
    QJsonObject readBack(const Chain& chain) {
        const QString file = dir.path() + QStringLiteral("/check%1.jpg").arg(++files);
        EXPECT_TRUE(writeFile(file, jpegWithApp13(baseJpeg, chain.bytes(kMetaIptc))));
        const QByteArray json = runTool(exiftool, {"-j", "-IPTC:all", file});
        return QJsonDocument::fromJson(json).array().at(0).toObject();
    }

    QString exiftool;
    QString base;
    QTemporaryDir dir;
    QByteArray iptcBlock;
    QByteArray baseJpeg;
    int files = 0;
};

TEST_F(IptcExiftoolTest, EachModeGivesTheExpectedBlocks) {
    Chain source;
    source.add(kMetaIptc, iptcBlock);
    Record loaded;
    iptcRecordLoad(source.head, loaded.get(), 1);
    ASSERT_EQ(loaded.slot(90), QByteArray("K\xC3\xB6ln"));
    iptcRecordSetFieldText(loaded.get(), 105, QStringLiteral("New head"), false);

    // Mode 0, keeping UTF-8: the marker and every dataset.
    Chain m0;
    m0.add(kMetaIptc, iptcBlock);
    iptcRecordWriteToChain(&m0.head, loaded.get(), IptcWriteIimOnly, true);
    QJsonObject o = readBack(m0);
    EXPECT_EQ(o.value("CodedCharacterSet").toString(), QStringLiteral("UTF8"));
    EXPECT_EQ(o.value("City").toString(), QString::fromUtf8("K\xC3\xB6ln"));
    EXPECT_EQ(o.value("Headline").toString(), QStringLiteral("New head"));
    EXPECT_EQ(o.value("Keywords").toVariant().toStringList(), (QStringList{"A", "B"}));
    EXPECT_EQ(o.value("Contact").toString(), QStringLiteral("Desk"));
    EXPECT_EQ(m0.count(kMetaXmp), 0);

    // Mode 0 in the code page: no marker, same texts.
    Chain cp;
    cp.add(kMetaIptc, iptcBlock);
    iptcRecordWriteToChain(&cp.head, loaded.get(), IptcWriteIimOnly, false);
    o = readBack(cp);
    EXPECT_FALSE(o.contains("CodedCharacterSet"));
    EXPECT_EQ(o.value("City").toString(), QString::fromUtf8("K\xC3\xB6ln"));

    // Mode 2: the IPTC-IIM block stays as exiftool made it.
    Chain m2;
    m2.add(kMetaIptc, iptcBlock);
    iptcRecordWriteToChain(&m2.head, loaded.get(), IptcWriteXmpOnly, true);
    EXPECT_EQ(m2.bytes(kMetaIptc), iptcBlock);
    EXPECT_EQ(XmpDocument(m2.head).propertyText("ps.Headline"), QStringLiteral("New head"));

    // Modes 1 and 3 on a record read from the block give identical chains.
    Chain m1, m3;
    m1.add(kMetaIptc, iptcBlock);
    m3.add(kMetaIptc, iptcBlock);
    iptcRecordWriteToChain(&m1.head, loaded.get(), IptcWriteIimAndXmp, true);
    iptcRecordWriteToChain(&m3.head, loaded.get(), IptcWriteXmpUpdateIim, true);
    EXPECT_EQ(m1.bytes(kMetaIptc), m3.bytes(kMetaIptc));
    EXPECT_EQ(m1.bytes(kMetaXmp), m3.bytes(kMetaXmp));
    const QString packet = dir.path() + "/m1.xmp";
    ASSERT_TRUE(writeFile(packet, m1.bytes(kMetaXmp)));
    const QString xmllint = findTool("xmllint");
    if (!xmllint.isEmpty()) {
        EXPECT_FALSE(runTool(xmllint, {"--noout", packet}).isNull());
    }
    const QJsonObject x = QJsonDocument::fromJson(runTool(exiftool, {"-j", "-XMP:all", packet})).array().at(0).toObject();
    EXPECT_EQ(x.value("DateCreated").toString(), QStringLiteral("2024:01:31 08:30:00"));
    EXPECT_EQ(x.value("Subject").toVariant().toStringList(), (QStringList{"A", "B"}));
    EXPECT_EQ(x.value("HierarchicalSubject").toVariant().toStringList(), (QStringList{"A", "B"}));
    EXPECT_EQ(x.value("City").toString(), QString::fromUtf8("K\xC3\xB6ln"));
    EXPECT_EQ(x.value("Headline").toString(), QStringLiteral("New head"));
}

// Values edited from the XMP side must not drop the datasets XMP cannot hold.
TEST_F(IptcExiftoolTest, XmpUpdateKeepsUnmappedDatasets) {
    Chain chain;
    chain.add(kMetaIptc, iptcBlock);
    Record fromIim;
    iptcRecordLoad(chain.head, fromIim.get(), 1);
    iptcRecordWriteToChain(&chain.head, fromIim.get(), IptcWriteXmpOnly, true);

    Record fromXmp;
    iptcRecordFromXmpChain(chain.head, fromXmp.get(), true);
    iptcRecordSetFieldText(fromXmp.get(), 105, QString(), false);
    iptcRecordSetFieldText(fromXmp.get(), 90, QStringLiteral("Bonn"), false);
    iptcRecordWriteToChain(&chain.head, fromXmp.get(), IptcWriteXmpUpdateIim, true);
    const QJsonObject o = readBack(chain);
    EXPECT_EQ(o.value("Contact").toString(), QStringLiteral("Desk"));
    EXPECT_EQ(o.value("LocalCaption").toString(), QStringLiteral("Local"));
    EXPECT_EQ(o.value("EditStatus").toString(), QStringLiteral("Edit"));
    EXPECT_EQ(o.value("City").toString(), QStringLiteral("Bonn"));
    EXPECT_FALSE(o.contains("Headline"));
    EXPECT_EQ(o.value("DateCreated").toString(), QStringLiteral("2024:01:31"));
    EXPECT_EQ(o.value("TimeCreated").toString(), QStringLiteral("08:30:00"));
    EXPECT_EQ(o.value("Keywords").toVariant().toStringList(), (QStringList{"A", "B"}));
    EXPECT_EQ(XmpDocument(chain.head).propertyText("ps.City"), QStringLiteral("Bonn"));
}

TEST(ViewSettingsKeys, IptcCodePageAndUtf8Switch) {
    QTemporaryDir dir;
    QSettings store(dir.path() + "/s.ini", QSettings::IniFormat);
    BrowserSettings settings;
    settings.load(store);
    EXPECT_EQ(settings.iptcCodePage, 0);
    EXPECT_TRUE(settings.iptcUtf8Save);
    EXPECT_EQ(settings.exifDescriptionCodePage, 26);
    store.setValue("IPTC/defaultCodec", 18);
    store.setValue("IPTC/utf8Save", false);
    store.setValue("Browser/exifDescCodec", 2);
    settings.load(store);
    EXPECT_EQ(settings.iptcCodePage, 18);
    EXPECT_FALSE(settings.iptcUtf8Save);
    EXPECT_EQ(settings.exifDescriptionCodePage, 2);
}

}  // namespace

// The longest text each limited dataset takes is the IIM's, as exiftool's
// own table of the application record gives it.
TEST(IptcLimits, AgreeWithExiftoolsApplicationRecord) {
    const QString exiftool = findTool("exiftool");
    if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool missing";
    QXmlStreamReader xml(runTool(exiftool, {"-listx", "-IPTC:all"}));
    QString table;
    QMap<int, int> counts;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("table")) table = xml.attributes().value(QLatin1String("name")).toString();
        if (xml.name() == QLatin1String("tag") && table == QLatin1String("IPTC::ApplicationRecord"))
            counts.insert(xml.attributes().value(QLatin1String("id")).toInt(),
                          xml.attributes().value(QLatin1String("count")).toInt());
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    ASSERT_GT(counts.size(), 40);
    int limited = 0;
    for (int dataset = 0; dataset < 256; ++dataset) {
        const int ours = iptcDatasetMaxLength(dataset);
        if (ours == 0) continue;
        ++limited;
        EXPECT_EQ(ours, counts.value(dataset, -1)) << "dataset " << dataset;
    }
    EXPECT_GE(limited, 20);
}
