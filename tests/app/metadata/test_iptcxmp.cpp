// IPTC-IIM datasets carried to XMP and back.
#include "app/metadata/iptcxmp.h"

#include "metadata_fixture.h"

namespace {

const QByteArray kNsDecl =
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
    "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"";

TEST(IptcXmpMapping, DatasetsWithXmpCounterpart) {
    const QList<int> mapped = {5,  10, 12, 15,  20,  25,  30,  40,  55,  80,  85, 90,
                               92, 95, 100, 101, 103, 105, 110, 115, 116, 120, 122};
    for (int n = 0; n < 256; ++n) EXPECT_EQ(iptcDatasetHasXmpMapping(n), mapped.contains(n)) << n;
}

TEST_F(XmpTest, KeywordsFillBothBags) {
    Record record;
    record->utf8 = 1;
    for (const char* k : {"Places|France|Paris", "Sky", "|||", "|Lead|"}) iptcListAppend(&record->lists[kIptcKeywords], k);
    Chain chain;
    iptcRecordToXmpChain(&chain.head, record.get(), true);
    XmpDocument doc(chain.head);
    EXPECT_EQ(doc.propertyList("dc.subject"), (QStringList{"Paris", "Sky", "Lead"}));
    EXPECT_EQ(doc.propertyList("lr.hierarchicalSubject"), (QStringList{"Places|France|Paris", "Sky", "|Lead|"}));

    // Without the keywords switch both bags stay as they were.
    Record other;
    iptcListAppend(&other->lists[kIptcKeywords], "Other");
    XmpDocument tree;
    ASSERT_TRUE(xmpFromIptcRecord(tree, chain.find(kMetaXmp), other.get(), false));
    EXPECT_EQ(tree.propertyList("dc.subject"), (QStringList{"Paris", "Sky", "Lead"}));
}

TEST_F(XmpTest, RecordValuesBecomeXmpProperties) {
    const struct {
        const char* date;
        const char* time;
        const char* created;
    } dates[] = {
        {"20240131", "083000", "2024-01-31T08:30:00"},
        {"20240131", nullptr, "2024-01-31T00:00:00"},
        {"20240131", "996000", "2024-01-31T00:00:00"},
        {"20240131", "083000+0100", "2024-01-31T08:30:00"},
        {"2024-01-31", "083000", "2024-01-31"},
    };
    for (const auto& d : dates) {
        Record record;
        iptcSetField(record.get(), 55, d.date);
        if (d.time) iptcSetField(record.get(), 60, d.time);
        iptcSetField(record.get(), 30, d.date);
        Chain chain;
        iptcRecordToXmpChain(&chain.head, record.get(), true);
        XmpDocument doc(chain.head);
        EXPECT_EQ(doc.propertyText("ps.DateCreated"), QLatin1String(d.created)) << d.date;
        EXPECT_EQ(doc.propertyText("xmpDM.releaseDate"), QString()) << "no prefix of that name";
        EXPECT_EQ(doc.propertyMap().value("xmpDM.releaseDate").toString().left(10),
                  QString::fromLatin1(d.created).left(10));
    }

    // A code-page record is carried as UTF-8; a missing dataset removes its property.
    Chain chain;
    chain.add(kMetaXmp, xmpPacket(kNsDecl, "<photoshop:Headline>Old</photoshop:Headline>"
                                           "<photoshop:City>Old</photoshop:City>"));
    Record record;
    record->utf8 = 0;
    iptcSetField(record.get(), 90, "K\xF6ln");
    iptcSetField(record.get(), 80, "Ann");
    iptcSetField(record.get(), 5, "Title");
    iptcListAppend(&record->lists[kIptcSupplementalCategory], "S1");
    iptcListAppend(&record->lists[kIptcSupplementalCategory], "S2");
    iptcRecordToXmpChain(&chain.head, record.get(), true);
    EXPECT_EQ(chain.count(kMetaXmp), 1);
    XmpDocument doc(chain.head);
    EXPECT_EQ(doc.propertyText("ps.Headline"), QString());
    EXPECT_EQ(doc.propertyText("ps.City"), QString::fromUtf8("K\xC3\xB6ln"));
    EXPECT_EQ(doc.propertyList("dc.creator"), QStringList{"Ann"});
    EXPECT_EQ(doc.propertyList("dc.title"), QStringList{"Title"});  // a simple property
    EXPECT_EQ(doc.propertyList("ps.SupplementalCategories"), (QStringList{"S1", "S2"}));
}

// Into a writer's XMP the record goes beside what the packet has: a value
// the packet holds wins, a field it lacks is filled; with no packet one is made.
TEST_F(XmpTest, MirrorFillsOnlyWhatThePacketLacks) {
    Record record;
    record->utf8 = 1;
    iptcSetField(record.get(), 90, "Brest");
    iptcSetField(record.get(), 120, "From IPTC");
    iptcListAppend(&record->lists[kIptcKeywords], "iim");
    iptcListAppend(&record->lists[kIptcSupplementalCategory], "sup \xC3\xBC");
    Chain chain;
    chain.add(kMetaXmp, xmpPacket(kNsDecl, "<dc:description>From XMP</dc:description>"
                                           "<dc:subject><rdf:Bag><rdf:li>xmp</rdf:li></rdf:Bag></dc:subject>"));
    iptcRecordMirrorToXmpChain(&chain.head, record.get());
    XmpDocument doc(chain.head);
    EXPECT_EQ(doc.propertyText("dc.description"), QStringLiteral("From XMP"));
    EXPECT_EQ(doc.propertyList("dc.subject"), QStringList{"xmp"});
    EXPECT_EQ(doc.propertyText("photoshop.City"), QStringLiteral("Brest"));
    EXPECT_EQ(doc.propertyList("photoshop.SupplementalCategories"), QStringList{QString::fromUtf8("sup \xC3\xBC")});

    Chain none;
    iptcRecordMirrorToXmpChain(&none.head, record.get());
    XmpDocument made(none.head);
    EXPECT_EQ(made.propertyText("dc.description"), QStringLiteral("From IPTC"));
    EXPECT_EQ(made.propertyList("dc.subject"), QStringList{"iim"});

    // A packet that does not parse stays as it is.
    Chain broken;
    broken.add(kMetaXmp, "<x:xmpmeta><rdf:RDF>");
    iptcRecordMirrorToXmpChain(&broken.head, record.get());
    EXPECT_EQ(broken.bytes(kMetaXmp), QByteArray("<x:xmpmeta><rdf:RDF>"));
}

TEST_F(XmpTest, UnparsablePacketIsLeftAlone) {
    Chain chain;
    const QByteArray bad = "<x:xmpmeta><broken";
    chain.add(kMetaXmp, bad);
    Record record;
    iptcSetField(record.get(), 105, "Headline");
    testing::internal::CaptureStderr();
    iptcRecordToXmpChain(&chain.head, record.get(), true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(chain.bytes(kMetaXmp), bad);

    Record back;
    testing::internal::CaptureStderr();
    iptcRecordFromXmpChain(chain.head, back.get(), false);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(back->utf8, 1);
    EXPECT_EQ(back.slot(105), QByteArray());
}

TEST_F(XmpTest, XmpValuesFillTheRecord) {
    Chain chain;
    chain.add(kMetaXmp,
              xmpPacket(kNsDecl,
                        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Sunset</rdf:li>"
                        "<rdf:li xml:lang=\"de\">Abend</rdf:li></rdf:Alt></dc:title>"
                        "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>"
                        "<dc:subject><rdf:Bag><rdf:li>B</rdf:li></rdf:Bag></dc:subject>"
                        "<lr:hierarchicalSubject><rdf:Bag><rdf:li>A|B</rdf:li></rdf:Bag></lr:hierarchicalSubject>"
                        "<photoshop:DateCreated>2024-01-31T08:30:00+01:00</photoshop:DateCreated>"
                        "<xmpDM:releaseDate>2023-12-24T18:05:09</xmpDM:releaseDate>"
                        "<photoshop:City>K\xC3\xB6ln</photoshop:City>"
                        "<photoshop:Urgency>5</photoshop:Urgency>"));
    Record flat;
    iptcRecordFromXmpChain(chain.head, flat.get(), false);
    EXPECT_EQ(flat->utf8, 1);
    EXPECT_EQ(flat.slot(5), QByteArray("Sunset"));
    EXPECT_EQ(flat.slot(80), QByteArray("Ann"));
    EXPECT_EQ(flat.slot(90), QByteArray("K\xC3\xB6ln"));
    EXPECT_EQ(flat.slot(10), QByteArray("5"));
    EXPECT_EQ(flat.slot(55), QByteArray());
    EXPECT_EQ(flat.slot(60), QByteArray());
    EXPECT_EQ(flat.slot(30), QByteArray("20231224"));
    EXPECT_EQ(flat.slot(35), QByteArray("180509"));
    EXPECT_EQ(flat.list(kIptcKeywords), QList<QByteArray>{"B"});

    Record deep;
    iptcRecordFromXmpChain(chain.head, deep.get(), true);
    EXPECT_EQ(deep.list(kIptcKeywords), QList<QByteArray>{"A|B"});

    // The document form keeps or clears what the record held before.
    XmpDocument doc(chain.head);
    Record kept;
    iptcSetField(kept.get(), 118 - 1, "other");
    iptcListAppend(&kept->lists[kIptcKeywords], "old");
    doc.toIptcRecord(kept.get(), false, true);
    EXPECT_EQ(kept.slot(117), QByteArray("other"));
    EXPECT_EQ(kept.list(kIptcKeywords), QList<QByteArray>{"B"});
    doc.toIptcRecord(kept.get(), false, false);
    EXPECT_EQ(kept.slot(117), QByteArray());
    EXPECT_EQ(kept->utf8, 1);
}

}  // namespace
