// The XMP document: path resolution, reads, writes, chain round trips,
// language alternatives, keywords, ratings and GPS positions, and what
// outside tools make of them.
#include "tests/app/metadata/metadata_fixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Namespace declarations shared by the packets below; a test that uses another prefix adds its
// own.
const QByteArray kNsDecl =
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";

// A path splits at its first dot: ppphotos.a.b keeps a.b as the name. The prefix is matched with
// its case, so Dc is unknown, and an unknown or empty prefix falls back to the Iptc4xmpCore
// namespace. Without a dot the call fails.
TEST(XmpPath, PrefixSelectsNamespace) {
    const struct {
        const char* path;
        bool ok;
        const char* ns;
        const char* name;
    } cases[] = {
        {"exif.GPSLatitude", true, "http://ns.adobe.com/exif/1.0/", "GPSLatitude"},
        {"foo.bar", true, "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/", "bar"},
        {".bar", true, "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/", "bar"},
        {"ps.City", true, "http://ns.adobe.com/photoshop/1.0/", "City"},
        {"photoshop.City", true, "http://ns.adobe.com/photoshop/1.0/", "City"},
        {"Dc.title", true, "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/", "title"},
        {"MP.RegionInfo/MPRI:Regions[1]/MPReg:Rectangle", true, "http://ns.microsoft.com/photo/1.2/",
         "RegionInfo/MPRI:Regions[1]/MPReg:Rectangle"},
        {"ppphotos.a.b", true, "http://ns.prismapresse.com/pp-xmp/1.0/Photos", "a.b"},
        {"nodot", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        // ns starts filled to show that a failing call empties it. What name holds after a failure
        // is left open.
        QByteArray ns = "stale", name;
        EXPECT_EQ(xmpPathToNamespace(c.path, &ns, &name), c.ok) << c.path;
        EXPECT_EQ(ns, QByteArray(c.ns)) << c.path;
        if (c.ok) {
            EXPECT_EQ(name, QByteArray(c.name)) << c.path;
        }
    }
}

// Reads one bag, one alternative and one simple property through the text, list, map and pair
// readers. A simple property reads as a list of one, and a missing property or a path without a
// dot reads as empty text.
TEST_F(XmpTest, ArraysReadAsJoinedTextListAndMap) {
    Chain chain;
    chain.add(kMetaXmp, xmpPacket(kNsDecl,
                                  "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>"
                                  "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>"
                                  "<xmp:Label>Red</xmp:Label>"));
    XmpDocument doc(chain.head);
    EXPECT_FALSE(doc.isEmpty());
    EXPECT_EQ(doc.propertyText("dc.subject"), QStringLiteral("a, b"));
    EXPECT_EQ(doc.propertyList("dc.subject"), (QStringList{"a", "b"}));
    EXPECT_EQ(doc.propertyText("dc.title"), QStringLiteral("T"));
    EXPECT_EQ(doc.propertyText("xmp.Label"), QStringLiteral("Red"));
    EXPECT_EQ(doc.propertyList("xmp.Label"), QStringList{"Red"});
    EXPECT_EQ(doc.propertyText("xmp.Missing"), QString());
    EXPECT_EQ(doc.propertyText("nodot"), QString());

    // The map holds an array twice: whole under its own name and item by item under a 1-based
    // index. Qualifiers such as xml:lang get no key.
    const QMap<QString, QVariant> map = doc.propertyMap();
    EXPECT_EQ(map.value("dc.subject").toStringList(), (QStringList{"a", "b"}));
    EXPECT_EQ(map.value("dc.subject[1]").toString(), QStringLiteral("a"));
    EXPECT_EQ(map.value("dc.subject[2]").toString(), QStringLiteral("b"));
    EXPECT_EQ(map.value("dc.title").toStringList(), QStringList{"T"});
    EXPECT_EQ(map.value("dc.title[1]").toString(), QStringLiteral("T"));
    EXPECT_EQ(map.value("xmp.Label").toString(), QStringLiteral("Red"));
    for (auto it = map.begin(); it != map.end(); ++it) EXPECT_FALSE(it.key().contains("xml:lang")) << it.key().toStdString();

    // Here only the leaves count: two subjects, one title and one label make 4. Pairs write the
    // prefix with a colon, where the map and the property paths use a dot.
    EXPECT_EQ(doc.propertyValues(), (QStringList{"a", "b", "T", "Red"}));
    const auto pairs = doc.propertyPairs();
    ASSERT_EQ(pairs.size(), 4);
    EXPECT_EQ(pairs[0].first, QStringLiteral("dc:subject[1]"));
    EXPECT_EQ(pairs[3], qMakePair(QStringLiteral("xmp:Label"), QStringLiteral("Red")));
}

// A language alternative with a default and a German entry (the toolkit
// alone reads and writes the German one with the default's text): reads give
// each entry once, in order, and an edit of another field leaves both as
// they were.
TEST_F(XmpTest, LanguageAlternativesStayAlternatives) {
    Chain chain;
    chain.add(kMetaXmp, xmpPacket(kNsDecl, "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Hello</rdf:li>"
                                           "<rdf:li xml:lang=\"de\">Hallo &amp; Tsch&#252;ss</rdf:li></rdf:Alt>"
                                           "</dc:title><dc:description><rdf:Alt>"
                                           "<rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:description>"));
    // The text as it stands once the parser has resolved the two escapes in the packet.
    const QString german = QString::fromUtf8("Hallo & Tsch\xC3\xBCss");
    {
        XmpDocument doc(chain.head);
        EXPECT_EQ(doc.propertyText("dc.title"), QStringLiteral("Hello, ") + german);
        EXPECT_EQ(doc.propertyList("dc.title"), (QStringList{"Hello", german}));
        EXPECT_EQ(doc.propertyMap().value(QStringLiteral("dc.title")).toStringList(), (QStringList{"Hello", german}));
        doc.setLocalizedText(QStringLiteral("dc.description"), QStringLiteral("New"));
        doc.writeToChain(&chain.head);
    }
    // Reads the rewritten packet with a new document, so nothing kept in the first one can hide a
    // loss.
    XmpDocument back(chain.head);
    EXPECT_EQ(back.propertyList("dc.title"), (QStringList{"Hello", german}));
    EXPECT_EQ(back.propertyText("dc.description"), QStringLiteral("New"));

    // exiftool reads both entries of the packet written.
    const QString exiftool = findTool("exiftool");
    // The checks above have already run, so skipping loses only the comparison with exiftool.
    if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool is missing";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xmp"));
    ASSERT_TRUE(writeFile(path, chain.bytes(kMetaXmp)));
    const QByteArray tags = runTool(exiftool, {"-j", "-XMP-dc:all", path});
    const QJsonObject o = QJsonDocument::fromJson(tags).array().first().toObject();
    EXPECT_EQ(o.value("Title").toString(), QStringLiteral("Hello"));
    EXPECT_EQ(o.value("Title-de").toString(), german);
}

// The namespace lacks the final slash that the rating test below declares. Text and rating still
// find the value, the list reader does not; 75 percent counts as four stars.
TEST_F(XmpTest, MicrosoftPhotoWithoutFinalSlashIsReadByTextOnly) {
    Chain chain;
    chain.add(kMetaXmp, xmpPacket("xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0\"",
                                  "<MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating>"));
    XmpDocument doc(chain.head);
    EXPECT_EQ(doc.propertyText("MicrosoftPhoto.Rating"), QStringLiteral("75"));
    EXPECT_TRUE(doc.propertyList("MicrosoftPhoto.Rating").isEmpty());
    EXPECT_EQ(doc.rating(), 4);
}

// One document is changed step by step, so later checks build on the writes before them. Setting
// an empty text removes a property, and so does a list without entries.
TEST_F(XmpTest, WritesRemoveSetAndBuildStructures) {
    Chain chain;
    chain.add(kMetaXmp, xmpPacket(kNsDecl, "<xmp:Label>Red</xmp:Label>"));
    XmpDocument doc(chain.head);
    doc.setProperty("xmp.Label", QString());
    EXPECT_EQ(doc.propertyText("xmp.Label"), QString());
    // A text that starts with a NUL character counts as empty, whatever follows it.
    doc.setProperty("xmp.Label", QString(QChar(0)) + "x");
    EXPECT_EQ(doc.propertyText("xmp.Label"), QString());

    doc.setProperty("Iptc4xmpCore.SubjectCode", "x");
    EXPECT_EQ(doc.propertyList("Iptc4xmpCore.SubjectCode"), QStringList{"x"});
    EXPECT_TRUE(doc.propertyMap().value("Iptc4xmpCore.SubjectCode").canConvert<QStringList>());

    // A path with a slash names a field inside a structure, and the write creates the structure
    // that is missing. The field next to it still reads as empty.
    doc.setProperty("Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity", QString::fromUtf8("K\xC3\xB6ln"));
    EXPECT_EQ(doc.propertyText("Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity"),
              QString::fromUtf8("K\xC3\xB6ln"));
    EXPECT_EQ(doc.propertyText("Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiEmailWork"), QString());

    doc.setPropertyByName("dc.rights", "free");
    EXPECT_EQ(doc.propertyText("dc.rights"), QStringLiteral("free"));
    doc.setPropertyList("dc.subject", {"one", "two"});
    EXPECT_EQ(doc.propertyList("dc.subject"), (QStringList{"one", "two"}));
    doc.setPropertyList("dc.subject", {});
    EXPECT_TRUE(doc.propertyList("dc.subject").isEmpty());

    // A malformed toolkit path is one error line and no change.
    testing::internal::CaptureStderr();
    // The unclosed brackets make the toolkit refuse the path. The caller sees no exception, just
    // one line on stderr that starts with 102.
    doc.setProperty("xmp.Bad[[", "v");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("102  ", 0), 0u) << err;
}

// A document on an empty chain has no properties, yet its first write adds a packet. The second
// write must leave the bytes and the block count alone.
TEST_F(XmpTest, EmptyChainGetsOnePacketAndSecondWriteDoesNothing) {
    Chain chain;
    XmpDocument doc(chain.head);
    EXPECT_TRUE(doc.isEmpty());
    doc.writeToChain(&chain.head);
    ASSERT_EQ(chain.count(kMetaXmp), 1);
    const QByteArray packet = chain.bytes(kMetaXmp);
    EXPECT_TRUE(packet.startsWith("<?xpacket begin="));
    EXPECT_TRUE(packet.trimmed().endsWith("<?xpacket end=\"w\"?>"));
    const MetadataBlock* node = chain.find(kMetaXmp);
    // size does not count the NUL, so reading data at index size is still inside the block.
    EXPECT_EQ(node->data[node->size], 0);  // stored with its terminating NUL
    EXPECT_TRUE(doc.isEmpty());
    doc.writeToChain(&chain.head);
    EXPECT_EQ(chain.bytes(kMetaXmp), packet);
    EXPECT_EQ(chain.count(kMetaXmp), 1);

    // A document without tree still leaves an empty node in a chain that had none.
    Chain bare;
    XmpDocument none;
    // With no tree there is nothing to serialise, and the chain gets a block of size 0. Where a
    // chain already has a packet, as in the malformed case below, the bytes stay.
    none.writeToChain(&bare.head);
    ASSERT_EQ(bare.count(kMetaXmp), 1);
    EXPECT_EQ(bare.find(kMetaXmp)->size, 0);
}

// A packet cut off in mid tag leaves the document without a tree. Reads then give empty values,
// writes are dropped, and writeToChain keeps the unreadable bytes instead of replacing them.
TEST_F(XmpTest, MalformedPacketGivesItsReasonAndNoTree) {
    Chain chain;
    const QByteArray bad = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF";
    chain.add(kMetaXmp, bad);
    testing::internal::CaptureStderr();
    XmpDocument doc(chain.head);
    // No bare line naming neither file nor reader: the reader that needs the
    // tree reports the reason with its own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(doc.unreadableReason(), QStringLiteral("XML parsing failure (201)"));
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_EQ(doc.propertyText("dc.title"), QString());
    EXPECT_TRUE(doc.propertyMap().isEmpty());
    doc.setProperty("dc.title", "x");
    doc.writeToChain(&chain.head);
    EXPECT_EQ(chain.bytes(kMetaXmp), bad);
}

TEST_F(XmpTest, PacketNestedTooDeepIsRefusedBeforeTheToolkit) {
    // The toolkit recurses per level: thousands of levels overflow a worker's
    // stack. Markup inside comments, CDATA and quoted values nests nothing.
    const auto nested = [](int levels) {
        return QByteArray("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">") + QByteArray("<b>").repeated(levels) +
               QByteArray("</b>").repeated(levels) + "</rdf:li></rdf:Alt></dc:title>";
    };
    const QByteArray dc = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    const QByteArray decoys = "<!-- " + QByteArray("<b>").repeated(600) + " --><![CDATA[" +
                              QByteArray("<b>").repeated(600) + "]]>";
    // The limit is 500 levels. 600 and 20000 go over it; the decoys hold 600 opening tags that a
    // plain count of brackets would take for nesting.
    const struct {
        QByteArray packet;
        bool refused;
    } cases[] = {
        {xmpPacket(dc, nested(600)), true},
        {xmpPacket(dc, nested(20000)), true},
        {xmpPacket(dc, "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + decoys +
                           "</rdf:li></rdf:Alt></dc:title><dc:source>a &gt; b</dc:source>"),
         false},
        {xmpPacket(dc + " dc:format=\"<b>\"", "<dc:source>x</dc:source>"), false},
    };
    for (const auto& c : cases) {
        Chain chain;
        chain.add(kMetaXmp, c.packet);
        XmpDocument doc(chain.head);
        // The reason is searched for the depth message alone; a packet turned down for something
        // else does not count as refused here.
        EXPECT_EQ(doc.unreadableReason().contains(QLatin1String("nested deeper than 500")), c.refused)
            << doc.unreadableReason().toStdString();
        if (c.refused) {
            EXPECT_EQ(doc.handle(), nullptr);
        }
    }
    Chain plain;
    plain.add(kMetaXmp, xmpPacket(dc, "<dc:source>x</dc:source>"));
    EXPECT_EQ(XmpDocument(plain.head).propertyText("dc.source"), QStringLiteral("x"));
}

// The title is read twice, first from the packet as it stands and then after xmpDropDoctype has
// rewritten the chain, and must be the same. The rewritten packet may hold neither the declaration
// nor references to the lol entities.
TEST_F(XmpTest, ADocumentTypeIsDroppedUnexpandedAndThePacketReadWithoutIt) {
    const QByteArray dc = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    QByteArray laughs = "<!ENTITY lol \"lol\">";
    // Builds nine entities on top of lol, each naming the one before it ten times. lol1 stands for
    // 10 copies and lol9 for a billion, so a reader that expanded it would run out of memory or
    // time.
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " \"" +
                  QByteArray(i > 1 ? "&lol" + QByteArray::number(i - 1) + ";" : QByteArray("&lol;")).repeated(10) + "\">";
    // The expected source is A: the two references to declared entities vanish, while the
    // character reference 65 and the built-in ampersand in the title are kept.
    const QByteArray body = "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Harbour &amp; dawn</rdf:li></rdf:Alt>"
                            "</dc:title><dc:source>&lol9;&xxe;&#65;</dc:source>";
    // A processing instruction and a comment may stand before the declaration, so the search for
    // it cannot stop at the first markup.
    const QByteArray header = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<!-- made by hand -->\n";
    const struct {
        const char* what;
        QByteArray packet;
        XmpDoctypeOutcome outcome;
        const char* title;   // read before and after the rewrite
        const char* source;
    } cases[] = {
        {"no declaration", xmpPacket(dc, "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt>"
                                         "</dc:title>"),
         XmpDoctypeOutcome::None, "T", ""},
        {"billion laughs and an external entity",
         header + "<!DOCTYPE x:xmpmeta [" + laughs + "<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>" + xmpPacket(dc, body),
         XmpDoctypeOutcome::Dropped, "Harbour & dawn", "A"},
        // A ']' or '>' inside quotes or a comment of the subset does not end it.
        {"quoted brackets", "<!DOCTYPE x [<!ENTITY a \"]>\"><!-- ]> --><?pi ]>?>]>" + xmpPacket(dc, body),
         XmpDoctypeOutcome::Dropped, "Harbour & dawn", "A"},
        {"an external subset only", "<!DOCTYPE x SYSTEM \"http://example.com/x.dtd\">" + xmpPacket(dc, body),
         XmpDoctypeOutcome::Dropped, "Harbour & dawn", "A"},
        {"a declaration that never ends", "<!DOCTYPE x [<!ENTITY a \"b\">" + xmpPacket(dc, body),
         XmpDoctypeOutcome::PacketDropped, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chain chain;
        chain.add(kMetaXmp, c.packet);
        EXPECT_EQ(XmpDocument(chain.head).propertyText("dc.title"), QString::fromUtf8(c.title));
        // The outcome tells what was taken: nothing, the declaration, or the whole packet. The
        // last happens when the declaration never closes, since nothing then marks where the
        // packet proper begins; title and source are empty afterwards.
        EXPECT_EQ(xmpDropDoctype(&chain.head), c.outcome);
        const QByteArray now = chain.bytes(kMetaXmp);
        if (c.outcome == XmpDoctypeOutcome::None) {
            EXPECT_EQ(now, c.packet);
        }
        EXPECT_FALSE(now.contains("DOCTYPE") || now.contains("ENTITY") || now.contains("&lol")) << now.toStdString();
        XmpDocument doc(chain.head);
        EXPECT_EQ(doc.propertyText("dc.title"), QString::fromUtf8(c.title));
        EXPECT_EQ(doc.propertyText("dc.source"), QString::fromUtf8(c.source));
        EXPECT_EQ(xmpDropDoctype(&chain.head), XmpDoctypeOutcome::None) << "a second pass finds nothing";
    }
    // Extended-XMP pieces cannot be read alone: one that declares a type goes, with the others.
    Chain extended;
    extended.add(kMetaXmp, xmpPacket(dc, "<dc:source>x</dc:source>"));
    extended.add(kMetaXmpExtension, "http://ns.adobe.com/xmp/extension/GUID<!DOCTYPE x [<!ENTITY a \"b\">]>");
    extended.add(kMetaXmpExtension, "http://ns.adobe.com/xmp/extension/GUID<x:xmpmeta/>");
    EXPECT_EQ(xmpDropDoctype(&extended.head), XmpDoctypeOutcome::Dropped);
    EXPECT_EQ(metadataFind(extended.head, kMetaXmpExtension), nullptr);
    // The main packet declares nothing, so it is kept and still readable.
    EXPECT_EQ(XmpDocument(extended.head).propertyText("dc.source"), QStringLiteral("x"));
}

// xmp:Rating wins when both are there and is cut to an integer, 3.7 to 3; text that is no number
// gives 0. Percent maps to stars in steps: 12 gives one, 13 two, 62 three and 87 four, while 101
// is out of range and gives 0. With neither property the result is -1, the same as for a stored
// -1.
TEST_F(XmpTest, RatingReadsBothForms) {
    const struct {
        const char* body;
        int rating;
    } cases[] = {
        {"<xmp:Rating>3.7</xmp:Rating>", 3},
        {"<xmp:Rating>abc</xmp:Rating>", 0},
        {"<xmp:Rating>-1</xmp:Rating>", -1},
        {"<xmp:Rating>2</xmp:Rating><MicrosoftPhoto:Rating>99</MicrosoftPhoto:Rating>", 2},
        {"<MicrosoftPhoto:Rating>12</MicrosoftPhoto:Rating>", 1},
        {"<MicrosoftPhoto:Rating>13</MicrosoftPhoto:Rating>", 2},
        {"<MicrosoftPhoto:Rating>62</MicrosoftPhoto:Rating>", 3},
        {"<MicrosoftPhoto:Rating>87</MicrosoftPhoto:Rating>", 4},
        {"<MicrosoftPhoto:Rating>100</MicrosoftPhoto:Rating>", 5},
        {"<MicrosoftPhoto:Rating>0</MicrosoftPhoto:Rating>", 0},
        {"<MicrosoftPhoto:Rating>101</MicrosoftPhoto:Rating>", 0},
        {"", -1},
    };
    for (const auto& c : cases) {
        Chain chain;
        chain.add(kMetaXmp,
                  xmpPacket(kNsDecl + " xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0/\"", c.body));
        EXPECT_EQ(XmpDocument(chain.head).rating(), c.rating) << c.body;
    }
}

// Both forms are written together. Five stars become 99 percent, three become 50, and zero and -1
// both become 0, so the percent form cannot tell the last two apart.
TEST_F(XmpTest, SetRatingWritesStarsAndPercent) {
    const struct {
        int stars;
        const char* xmp;
        const char* percent;
    } cases[] = {{5, "5", "99"}, {0, "0", "0"}, {-1, "-1", "0"}, {3, "3", "50"}};
    for (const auto& c : cases) {
        Chain chain;
        XmpDocument doc(chain.head);
        doc.setRating(c.stars);
        EXPECT_EQ(doc.propertyText("xmp.Rating"), QLatin1String(c.xmp));
        EXPECT_EQ(doc.propertyText("MicrosoftPhoto.Rating"), QLatin1String(c.percent));
    }
}

// Degrees plus minutes over 60: 48 + 51.396 / 60 gives 48.8566, negative for S and W. Where a
// third number follows, the result stays at 48 + 51 / 60 = 48.85, so seconds do not count.
TEST_F(XmpTest, GpsPositionFromExifTexts) {
    const struct {
        const char* lat;
        const char* lon;
        bool ok;
        double latitude, longitude;
    } cases[] = {
        {"48,51.396N", "2,21.082E", true, 48.8566, 2.35137},
        {"48,51.396S", "2,21.082W", true, -48.8566, -2.35137},
        {"48,51,23.76N", "2,21,5E", true, 48.85, 2.35},
        {"48,51.396N", "", false, 7, 7},
        {"48,51.396N", "east", false, 48.8566, 7},
    };
    for (const auto& c : cases) {
        QByteArray body = "<exif:GPSLatitude>" + QByteArray(c.lat) + "</exif:GPSLatitude>";
        if (*c.lon) body += "<exif:GPSLongitude>" + QByteArray(c.lon) + "</exif:GPSLongitude>";
        Chain chain;
        chain.add(kMetaXmp, xmpPacket(kNsDecl, body));
        // 7 marks an output that was not written. A missing longitude leaves both alone, but with
        // an unreadable one the latitude has already been stored, so a caller must test the result
        // before using either.
        double lat = 7, lon = 7;
        EXPECT_EQ(XmpDocument(chain.head).gpsPosition(&lat, &lon), c.ok) << c.lat << " " << c.lon;
        EXPECT_NEAR(lat, c.latitude, 1e-4) << c.lat;
        EXPECT_NEAR(lon, c.longitude, 1e-4) << c.lon;
    }
}

// The flat list takes the part after the last bar, the hierarchical list the whole entry, and each
// drops repeats by itself: A|B, C|B, A|B give one B but two hierarchies. An entry that ends in a
// bar gives an empty keyword.
TEST_F(XmpTest, KeywordsFromHierarchies) {
    const struct {
        QStringList entries;
        QStringList flat;
        QStringList hierarchical;
    } cases[] = {
        {{"Places|France|Paris", "Paris"}, {"Paris"}, {"Places|France|Paris", "Paris"}},
        {{"A|B", "C|B", "A|B"}, {"B"}, {"A|B", "C|B"}},
        {{"Tail|"}, {""}, {"Tail|"}},
    };
    for (const auto& c : cases) {
        Chain chain;
        XmpDocument doc(chain.head);
        doc.setKeywordsFromHierarchy(c.entries);
        EXPECT_EQ(doc.propertyList("dc.subject"), c.flat) << c.entries.join(',').toStdString();
        EXPECT_EQ(doc.propertyList("lr.hierarchicalSubject"), c.hierarchical);
    }
    XmpDocument none;
    testing::internal::CaptureStderr();
    none.setKeywords({"a"}, {"b|a"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "4  Null output SXMPMeta pointer\n");
    EXPECT_TRUE(none.isEmpty());
}

// What we serialise is well-formed XML, and exiftool reads back every value.
TEST_F(XmpTest, OutsideToolsReadWhatWeWrite) {
    const QString exiftool = findTool("exiftool");
    const QString xmllint = findTool("xmllint");
    // With only one of the tools installed, its half of the test still runs.
    if (exiftool.isEmpty() && xmllint.isEmpty()) GTEST_SKIP() << "exiftool and xmllint missing";
    Chain chain;
    XmpDocument doc(chain.head);
    doc.setKeywordsFromHierarchy({QString::fromUtf8("Places|France|Paris"), QString::fromUtf8("Caf\xC3\xA9")});
    doc.setRating(4);
    doc.setProperty("exif.GPSLatitude", "48,51.396N");
    doc.setProperty("exif.GPSLongitude", "2,21.082W");
    doc.setProperty("ps.DateCreated", "2024-01-31T08:30:00");
    doc.writeToChain(&chain.head);
    QTemporaryDir dir;
    const QString file = dir.path() + "/out.xmp";
    ASSERT_TRUE(writeFile(file, chain.bytes(kMetaXmp)));
    if (!xmllint.isEmpty()) {
        // xmllint prints nothing for a well-formed file, so the check is for null and not for
        // empty output.
        EXPECT_FALSE(runTool(xmllint, {"--noout", file}).isNull());
    }
    if (exiftool.isEmpty()) return;
    // -n asks exiftool for plain numbers, so the western longitude comes back as a negative
    // decimal. The percent expected below, 75, is what setRating derived from four stars.
    const QByteArray json = runTool(exiftool, {"-j", "-n", "-XMP-dc:Subject", "-XMP-lr:HierarchicalSubject",
                                               "-XMP-xmp:Rating", "-XMP-microsoft:RatingPercent",
                                               "-XMP-photoshop:DateCreated", "-XMP-exif:GPSLatitude",
                                               "-XMP-exif:GPSLongitude", file});
    const QJsonObject o = QJsonDocument::fromJson(json).array().at(0).toObject();
    EXPECT_EQ(o.value("Subject").toVariant().toStringList(), (QStringList{"Paris", QString::fromUtf8("Caf\xC3\xA9")}));
    EXPECT_EQ(o.value("HierarchicalSubject").toVariant().toStringList(),
              (QStringList{"Places|France|Paris", QString::fromUtf8("Caf\xC3\xA9")}));
    EXPECT_EQ(o.value("Rating").toInt(), 4);
    EXPECT_EQ(o.value("RatingPercent").toInt(), 75);
    EXPECT_EQ(o.value("DateCreated").toString(), QStringLiteral("2024:01:31 08:30:00"));
    EXPECT_NEAR(o.value("GPSLatitude").toDouble(), 48.8566, 1e-4);
    EXPECT_NEAR(o.value("GPSLongitude").toDouble(), -2.35137, 1e-4);
}

}  // namespace

#include "app/xmp/xmp_internal.h"

namespace {

// Columns follow single bits, not whole values: 0x1E00 contains the bits of 0x600 and adds two
// marks to its columns. Columns seven and eight exclude each other, eight being marked for the two
// ordered arrays, and the last is blank for arrays and structures.
TEST(XmpTrace, FlagColumnsFollowTheOptionBits) {
    const struct {
        uint32_t options;
        const char* columns;
    } cases[] = {
        {0x80000000u, ".X....X...X"},  // schema node
        {0x0, "......X...X"},          // simple property
        {0x200, ".....XX...."},        // bag
        {0x600, ".....X.X..."},        // seq
        {0x1E00, ".....X.XXX."},       // alternative text
        {0x100, "....X.X...."},        // structure
        {0x20, "...X..X...X"},         // qualifier
        {0x50, "..X...X...X"},         // has a language qualifier
        {0x10000, "X.....X...X"},      // alias
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmpdetail::optionFlagColumns(c.options), QByteArray(c.columns)) << std::hex << c.options;
}

// Without a running toolkit XMP reads empty and writes nothing, silently.
TEST(XmpWithoutToolkit, ReadsEmptyAndWritesNothing) {
    // The toolkit is shared by the whole process, so the test has to start it again at the end for
    // the tests that follow.
    xmpTerminate();
    ASSERT_FALSE(xmpToolkitReady());
    Chain chain;
    chain.add(kMetaXmp, xmpPacket("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"", "<xmp:Rating>3</xmp:Rating>"));
    const QByteArray before = chain.bytes(kMetaXmp);
    testing::internal::CaptureStderr();
    {
        // The document goes out of scope before the toolkit is started again. Its rating is -1, as
        // for a packet with none, although the packet holds a 3.
        XmpDocument doc(chain.head);
        EXPECT_TRUE(doc.isEmpty());
        EXPECT_EQ(doc.rating(), -1);
        doc.setRating(5);
        doc.setKeywords({"a"}, {});
        doc.writeToChain(&chain.head);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(chain.bytes(kMetaXmp), before);
    ASSERT_TRUE(xmpInitialize());
    // The same chain now gives its 3, so the empty reading came from the stopped toolkit and not
    // from the packet.
    EXPECT_EQ(XmpDocument(chain.head).rating(), 3);
}

}  // namespace

namespace {

// One extended-XMP part as a JPEG reader keeps it (kind 50).
QByteArray extendedPart(const QByteArray& guid, const QByteArray& whole, int offset, int length) {
    // 34 characters and the NUL. With 32 characters of GUID and two numbers of 4 bytes the header
    // comes to 75 bytes, which the split test below skips.
    QByteArray part("http://ns.adobe.com/xmp/extension/", 35);  // with its NUL
    part += guid;
    // Total size and offset go in with the high byte first: 3000 becomes 00 00 0B B8.
    for (const uint32_t v : {uint32_t(whole.size()), uint32_t(offset)})
        for (int shift = 24; shift >= 0; shift -= 8) part += char((v >> shift) & 0xFF);
    // mid cuts at the end of the packet, so a length past it gives a shorter piece, not an error.
    return part + whole.mid(offset, length);
}

}  // namespace

// A packet longer than a JPEG segment comes as a main packet naming its
// extended part by a GUID and the part in pieces. Joined, the formats that
// take one packet get the whole description and no pointer to a part that
// is not there; pieces that do not make up the whole leave the chain as it was.
TEST_F(XmpTest, ExtendedPartsJoinIntoOnePacket) {
    const QByteArray guid = "4DA94E766FE4978AF255E9502C7BD0AA";
    const QByteArray description = "Long " + QByteArray(3000, 'x') + " end";
    const QByteArray main = xmpPacket("xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" " + kNsDecl,
                                      "<xmpNote:HasExtendedXMP>" + guid + "</xmpNote:HasExtendedXMP><xmp:Rating>4</xmp:Rating>");
    const QByteArray extended = xmpPacket(kNsDecl, "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
                                                       description + "</rdf:li></rdf:Alt></dc:description>");
    // The second piece takes the size minus half, so an odd size loses no byte.
    const int half = extended.size() / 2;
    {
        Chain chain;
        chain.add(kMetaXmp, main);
        // Pieces in any order.
        chain.add(kMetaXmpExtension, extendedPart(guid, extended, half, extended.size() - half));
        chain.add(kMetaXmpExtension, extendedPart(guid, extended, 0, half));
        ASSERT_TRUE(xmpJoinExtendedParts(&chain.head));
        EXPECT_EQ(chain.count(kMetaXmpExtension), 0);
        EXPECT_EQ(chain.count(kMetaXmp), 1);
        XmpDocument doc(chain.head);
        EXPECT_EQ(doc.propertyText("dc.description"), QString::fromLatin1(description));
        EXPECT_EQ(doc.propertyText("xmp.Rating"), QStringLiteral("4"));
        EXPECT_FALSE(chain.bytes(kMetaXmp).contains("HasExtendedXMP"));
    }
    const struct {
        const char* why;
        QByteArray partGuid;
        int from, length;
    } broken[] = {
        {"a piece missing", guid, 0, half},
        {"another packet's pieces", "00000000000000000000000000000000", 0, extended.size()},
        {"a piece past the whole", guid, half, extended.size()},
    };
    for (const auto& c : broken) {
        Chain chain;
        chain.add(kMetaXmp, main);
        // extendedPart cannot read past the packet, so the third case asks for what is left and
        // then adds 10 filler bytes. That makes the piece run past the total its header states.
        QByteArray part = extendedPart(c.partGuid, extended, c.from, qMin(c.length, extended.size() - c.from));
        if (c.length > extended.size() - c.from) part += QByteArray(10, 'y');
        chain.add(kMetaXmpExtension, part);
        EXPECT_FALSE(xmpJoinExtendedParts(&chain.head)) << c.why;
        EXPECT_EQ(chain.bytes(kMetaXmp), main) << c.why;
        EXPECT_EQ(chain.count(kMetaXmpExtension), 1) << c.why;
    }
    // Nothing to join.
    Chain plain;
    // The packet names an extended part but the chain has none. That counts as success, and the
    // pointer stays in the bytes.
    plain.add(kMetaXmp, main);
    EXPECT_TRUE(xmpJoinExtendedParts(&plain.head));
    EXPECT_EQ(plain.bytes(kMetaXmp), main);
}

// For JPEG the other way: a packet past one segment keeps its small
// properties and moves the largest into parts of a segment each, named by
// the MD5 of the extended packet; joined again it is the same document.
TEST_F(XmpTest, LongPacketSplitsIntoSegmentsAndJoinsBack) {
    // A part has room for 65533 - 75 = 65458 bytes of the extended packet, so 100000 characters
    // need two parts.
    const QByteArray description = "Long " + QByteArray(100000, 'x') + " end";
    const QByteArray packet =
        xmpPacket(kNsDecl, "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + description +
                               "</rdf:li></rdf:Alt></dc:description><xmp:Rating>4</xmp:Rating>"
                               "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>");
    Chain chain;
    chain.add(kMetaXmp, packet);
    ASSERT_TRUE(xmpSplitForSegments(&chain.head));
    // 65533 is the room in a JPEG segment after its 2-byte length; 29 bytes of it go to the XMP
    // signature with its NUL.
    EXPECT_LE(chain.bytes(kMetaXmp).size(), 65533 - 29);
    EXPECT_EQ(chain.count(kMetaXmpExtension), 2);
    XmpDocument main(chain.head);
    EXPECT_EQ(main.propertyText("xmp.Rating"), QStringLiteral("4"));
    EXPECT_EQ(main.propertyText("dc.description"), QString());
    // Each part fits a segment and names the whole by its digest.
    QByteArray whole;
    // Strips the 75-byte header of each part and joins the rest in chain order. The digest below
    // fits only if the parts stand in order of offset.
    for (MetadataBlock* n = chain.head; n; n = n->next) {
        if (n->kind != kMetaXmpExtension) continue;
        EXPECT_LE(n->size, 65533);
        whole += QByteArray(reinterpret_cast<const char*>(n->data) + 75, n->size - 75);
    }
    // The main packet names the parts by this digest in upper-case hex, taken over the whole
    // extended packet and not over one part.
    const QByteArray guid = QCryptographicHash::hash(whole, QCryptographicHash::Md5).toHex().toUpper();
    EXPECT_TRUE(chain.bytes(kMetaXmp).contains(guid));
    ASSERT_TRUE(xmpJoinExtendedParts(&chain.head));
    XmpDocument joined(chain.head);
    EXPECT_EQ(joined.propertyText("dc.description"), QString::fromLatin1(description));
    EXPECT_EQ(joined.propertyList("dc.subject"), (QStringList{"a", "b"}));
    EXPECT_EQ(joined.propertyText("xmp.Rating"), QStringLiteral("4"));

    // A packet that fits stays as it is.
    Chain small;
    small.add(kMetaXmp, xmpPacket(kNsDecl, "<xmp:Rating>2</xmp:Rating>"));
    const QByteArray before = small.bytes(kMetaXmp);
    // True also when nothing was split, so the result does not tell whether the chain now has
    // parts.
    EXPECT_TRUE(xmpSplitForSegments(&small.head));
    EXPECT_EQ(small.bytes(kMetaXmp), before);
    EXPECT_EQ(small.count(kMetaXmpExtension), 0);
}
