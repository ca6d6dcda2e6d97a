// IPTC and XMP template files: the values they carry, what a damaged or
// foreign file yields, and that a template fills only the fields it names.
#include "app/metadata/metadatatemplates.h"

#include "metadata_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace {

struct IptcCase {
    const char* name;
    QByteArray xml;
    QMap<int32_t, QVariant> expected;
};

QByteArray iptcFile(const QByteArray& body, const QByteArray& version = "1.0") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iptc_template version=\"" + version + "\">" + body +
           "</iptc_template>\n";
}

TEST(IptcTemplate, ReadsValuesAndLists) {
    const QList<IptcCase> cases = {
        {"caption", iptcFile("<tag_120><value>Sunset \xC3\xBC" "ber Kiel</value></tag_120>"),
         {{120, QStringLiteral("Sunset \u00FCber Kiel")}}},
        {"list with an empty item", iptcFile("<tag_25><list><value>a</value><value/><value>c</value></list></tag_25>"),
         {{25, QStringList{"a", "", "c"}}}},
        {"two lists append",
         iptcFile("<tag_25><list><value>a</value></list><list><value>b</value></list></tag_25>"),
         {{25, QStringList{"a", "b"}}}},
        {"empty value creates nothing", iptcFile("<tag_5><value></value></tag_5>"), {}},
        {"other version", iptcFile("<tag_5><value>x</value></tag_5>", "2.0"), {}},
        {"no version", "<iptc_template><tag_5><value>x</value></tag_5></iptc_template>", {}},
        {"letters after tag_", iptcFile("<tag_ab><value>x</value></tag_ab>"), {{0, QStringLiteral("x")}}},
    };
    QTemporaryDir dir;
    for (const IptcCase& c : cases) {
        const QString path = dir.filePath("t.iptc");
        ASSERT_TRUE(writeFile(path, c.xml));
        IptcValueMap map;
        QString error;
        EXPECT_TRUE(iptcTemplateRead(path, map, false, &error)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(map.utf8, 1) << c.name;
        EXPECT_EQ(map.values, c.expected) << c.name;
    }
}

// Templates written by Python's XML library in the encodings an XML writer
// may choose: the reader goes by the declaration (or the byte-order mark).
TEST(IptcTemplate, FilesFromAnotherXmlWriterInAnyEncoding) {
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : findTool("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 missing";
    QTemporaryDir dir;
    const char* script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.Element('iptc_template', version='1.0')\n"
        "ET.SubElement(ET.SubElement(root, 'tag_90'), 'value').text = 'Z\\u00fcrich'\n"
        "lst = ET.SubElement(ET.SubElement(root, 'tag_25'), 'list')\n"
        "for k in ('caf\\u00e9', '\\u00c5land & <sea>'): ET.SubElement(lst, 'value').text = k\n"
        "for e in sys.argv[2:]: ET.ElementTree(root).write(sys.argv[1] + '/t-' + e + '.iptc', encoding=e, xml_declaration=True)\n";
    ASSERT_TRUE(writeFile(dir.filePath("w.py"), script));
    const char* encodings[] = {"UTF-8", "ISO-8859-1", "UTF-16", "windows-1252"};
    QStringList args = {dir.filePath("w.py"), dir.path()};
    for (const char* encoding : encodings) args << QLatin1String(encoding);
    ASSERT_FALSE(runTool(python, args).isNull());
    for (const char* encoding : encodings) {
        const QString path = dir.filePath(QStringLiteral("t-%1.iptc").arg(QLatin1String(encoding)));
        IptcValueMap map;
        QString error;
        EXPECT_TRUE(iptcTemplateRead(path, map, false, &error)) << encoding << ": " << error.toStdString();
        EXPECT_EQ(map.values.value(90), QVariant(QStringLiteral("Z\u00fcrich"))) << encoding;
        EXPECT_EQ(map.values.value(25), QVariant(QStringList{QStringLiteral("caf\u00e9"), QStringLiteral("\u00c5land & <sea>")}))
            << encoding;
    }
}

TEST(IptcTemplate, MergeKeepsExistingValuesAndFillsEmptyOnes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("t.iptc");
    ASSERT_TRUE(writeFile(path, iptcFile("<tag_5><value>new</value></tag_5><tag_90><value>Kiel</value></tag_90>")));
    IptcValueMap map;
    map.values.insert(5, QStringLiteral("old"));
    map.values.insert(90, QString());
    ASSERT_TRUE(iptcTemplateRead(path, map, true));
    EXPECT_EQ(map.values.value(5).toString(), QStringLiteral("old"));
    EXPECT_EQ(map.values.value(90).toString(), QStringLiteral("Kiel"));
}

TEST(IptcTemplate, MalformedOrMissingFileIsReportedAndChangesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.iptc");
    ASSERT_TRUE(writeFile(path, iptcFile("<tag_5><value>x</value></tag_5><tag_90><value>y</value>")
                                    .replace("</iptc_template>", "")));
    IptcValueMap map;
    map.values.insert(116, QStringLiteral("kept"));
    QString error;
    EXPECT_FALSE(iptcTemplateRead(path, map, false, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(map.values.size(), 1);
    EXPECT_EQ(map.values.value(116).toString(), QStringLiteral("kept"));

    error.clear();
    EXPECT_FALSE(iptcTemplateRead(dir.filePath("missing.iptc"), map, false, &error));
    EXPECT_FALSE(error.isEmpty());
}

QByteArray xmpTemplateFile(const QByteArray& body, const QByteArray& version = "1.0") {
    return "<?xml version=\"1.0\"?>\n<root><xmp_template version=\"" + version + "\">" + body +
           "</xmp_template></root>\n";
}

struct XmpCase {
    const char* name;
    QByteArray file;
    XmpValueMap expected;
};

TEST_F(XmpTest, XmpTemplateFilesGiveTheirValues) {
    const QList<XmpCase> cases = {
        {"path with a slash",
         xmpTemplateFile("<Iptc4xmpCore.CreatorContactInfo_Iptc4xmpCore.CiAdrCity>Kiel"
                         "</Iptc4xmpCore.CreatorContactInfo_Iptc4xmpCore.CiAdrCity>"),
         {{"Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity", QStringLiteral("Kiel")}}},
        {"white space kept, empty dropped",
         xmpTemplateFile("<dc.title> </dc.title><dc.rights></dc.rights>"), {{"dc.title", QStringLiteral(" ")}}},
        {"list",
         xmpTemplateFile("<dc.subject list=\"true\"><value>sea</value><value>ship</value></dc.subject>"
                         "<dc.creator list=\"true\"/>"),
         {{"dc.subject", QStringList{"sea", "ship"}}, {"dc.creator", QStringList()}}},
        {"foreign element ends the list",
         xmpTemplateFile("<dc.subject list=\"true\"><value>a</value><other/><value>b</value></dc.subject>"
                         "<dc.title>t</dc.title>"),
         {{"dc.subject", QStringList{"a"}}, {"value", QStringLiteral("b")}}},
        {"dc.Subject renamed",
         xmpTemplateFile("<dc.subject>lower</dc.subject><dc.Subject>upper</dc.Subject>"),
         {{"dc.subject", QStringLiteral("upper")}}},
        {"other version", xmpTemplateFile("<dc.title>t</dc.title>", "2.0"), {}},
        // A sidecar's packet in its wrapper, as other programs write it,
        // after a byte-order mark and a blank line too.
        {"wrapped packet",
         "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" +
             xmpPacket("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"", "<dc:format>image/jpeg</dc:format>") +
             "<?xpacket end=\"w\"?>\n",
         {{"dc.format", QStringLiteral("image/jpeg")}}},
        {"packet after a mark and a blank line",
         "\xef\xbb\xbf\n" + xmpPacket("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"", "<dc:format>image/png</dc:format>"),
         {{"dc.format", QStringLiteral("image/png")}}},
        {"packet", xmpPacket("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
                             "<dc:format>image/jpeg</dc:format><dc:subject><rdf:Bag><rdf:li>a</rdf:li>"
                             "<rdf:li>b</rdf:li></rdf:Bag></dc:subject>"),
         {{"dc.format", QStringLiteral("image/jpeg")},
          {"dc.subject", QStringList{"a", "b"}},
          {"dc.subject[1]", QStringLiteral("a")},
          {"dc.subject[2]", QStringLiteral("b")}}},
    };
    QTemporaryDir dir;
    for (const XmpCase& c : cases) {
        const QString path = dir.filePath("t.qxmp");
        ASSERT_TRUE(writeFile(path, c.file));
        QString error;
        const XmpValueMap map = loadXmpTemplate(path, &error);
        EXPECT_EQ(map, c.expected) << c.name << ": " << map.keys().join(' ').toStdString();
        EXPECT_TRUE(error.isEmpty()) << c.name << ": " << error.toStdString();
    }
}

// A sidecar written by exiftool, as it is: every value exiftool reads back
// from it, with structures, language alternatives, lists and escapes.
TEST_F(XmpTest, PacketWrittenByExiftoolGivesTheValuesExiftoolReads) {
    const QString exiftool = findTool("exiftool");
    if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool missing";
    QTemporaryDir dir;
    const QString sidecar = dir.filePath("made.xmp");
    ASSERT_FALSE(runTool(exiftool, {"-q", "-o", sidecar, "-XMP-dc:Subject=sea", "-XMP-dc:Subject=ship & co",
                                    QString::fromUtf8("-XMP-dc:Title=Dusk \xc3\xbc \xe2\x82\xac"), "-XMP-dc:Creator=Ann",
                                    "-XMP-dc:Creator=Bob", "-XMP-dc:Rights=(c) <Ann>", "-XMP-photoshop:City=Kiel",
                                    "-XMP-iptcCore:CreatorCity=Bonn", "-XMP-xmp:Rating=3"})
                     .isNull());
    ASSERT_TRUE(readFile(sidecar).startsWith("<?xpacket")) << "exiftool wraps its packets";
    const QString& packet = sidecar;

    const QJsonArray read = QJsonDocument::fromJson(runTool(exiftool, {"-j", "-struct", "-XMP:all", packet})).array();
    ASSERT_EQ(read.size(), 1);
    const QJsonObject tool = read[0].toObject();
    QString error;
    const XmpValueMap map = loadXmpTemplate(packet, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    const QString keys = map.keys().join(' ');
    const struct {
        const char* ours;
        QJsonValue theirs;
    } texts[] = {
        {"dc.title", tool["Title"]},
        {"dc.rights", tool["Rights"]},
        {"photoshop.City", tool["City"]},
        {"Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity", tool["CreatorContactInfo"].toObject()["CiAdrCity"]},
        {"xmp.Rating", QJsonValue(QString::number(tool["Rating"].toInt()))},
    };
    for (const auto& t : texts) {
        ASSERT_TRUE(t.theirs.isString()) << t.ours;
        EXPECT_EQ(map.value(QLatin1String(t.ours)).toString(), t.theirs.toString()) << t.ours << " of " << keys.toStdString();
    }
    for (const auto& [ours, theirs] : {std::pair{"dc.subject", "Subject"}, std::pair{"dc.creator", "Creator"}}) {
        QStringList want;
        for (const QJsonValue& v : tool[QLatin1String(theirs)].toArray()) want << v.toString();
        ASSERT_EQ(want.size(), 2) << theirs;
        EXPECT_EQ(map.value(QLatin1String(ours)).toStringList(), want) << ours << " of " << keys.toStdString();
    }
}

TEST(XmpTemplateMerge, AddsToWhatTheUserHadAndFillsOnlyEmptyValues) {
    const XmpValueMap current = {{"HierarchicalKeyword", QStringList{"Places|Kiel", "boat"}},
                                 {"dc.title", QStringLiteral("Dusk")},
                                 {"photoshop.City", QString()},
                                 {"dc.creator", QStringList{"Ann"}},
                                 {"xmp.Rating", QStringLiteral("0")}};
    const XmpValueMap fromTemplate = {{"dc.subject", QStringList{"boat", "sea"}},
                                      {"dc.title", QStringLiteral("Template title")},
                                      {"photoshop.City", QStringLiteral("Bonn")},
                                      {"dc.creator", QStringList{"Ann", "Bob"}},
                                      {"dc.rights", QStringLiteral("(c) Bob")},
                                      {"xmp.Rating", QStringLiteral("3")}};
    const XmpValueMap merged = mergeXmpTemplate(current, fromTemplate);
    EXPECT_EQ(merged.value("HierarchicalKeyword").toStringList(), QStringList({"Places|Kiel", "boat", "sea"}));
    EXPECT_EQ(merged.value("dc.title").toString(), QStringLiteral("Dusk"));
    EXPECT_EQ(merged.value("photoshop.City").toString(), QStringLiteral("Bonn"));
    EXPECT_EQ(merged.value("dc.creator").toStringList(), QStringList({"Ann", "Bob"}));
    EXPECT_EQ(merged.value("dc.rights").toString(), QStringLiteral("(c) Bob"));
    EXPECT_EQ(merged.value("xmp.Rating").toString(), QStringLiteral("3"));
    EXPECT_FALSE(merged.contains("dc.subject"));

    // Keywords kept as dc.subject by the caller stay under that key.
    const XmpValueMap flat = mergeXmpTemplate({{"dc.subject", QStringList{"harbour"}}},
                                              {{"dc.subject", QStringList{"sea", "harbour"}}});
    EXPECT_EQ(flat.value("dc.subject").toStringList(), QStringList({"harbour", "sea"}));
}

TEST_F(XmpTest, MalformedXmpTemplateIsReportedAndGivesNothing) {
    QTemporaryDir dir;
    const QList<QByteArray> files = {
        xmpTemplateFile("<dc.title>t</dc.title><dc.rights>r<b>x</b></dc.rights>"),
        xmpTemplateFile("<dc.title>t</dc.title>").replace("</root>", ""),
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF>broken",
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF>broken",
    };
    for (const QByteArray& bytes : files) {
        const QString path = dir.filePath("bad.xmp");
        ASSERT_TRUE(writeFile(path, bytes));
        QString error;
        EXPECT_TRUE(loadXmpTemplate(path, &error).isEmpty()) << bytes.constData();
        EXPECT_FALSE(error.isEmpty()) << bytes.constData();
    }
    QString error;
    EXPECT_TRUE(loadXmpTemplate(dir.filePath("missing.xmp"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
