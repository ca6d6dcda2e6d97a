// The metadata actions read from their script elements and applied to a
// JPEG carrying Exif, IPTC, XMP, a comment and a profile; exiftool reads what
// was written.
#include "action_fixture.h"

#include <QFileInfo>

#include "app/actions/metadataactions.h"
#include "lib/core/exif/exif.h"
#include "lib/core/exif/iptc.h"
#include "tests/support/icc_profiles.h"

namespace {
int nodesOfKind(const MetadataBlock* chain, uint32_t kind) {
    int n = 0;
    for (const MetadataBlock* b = chain; b; b = b->next)
        if (b->kind == kind) ++n;
    return n;
}

class MetadataActions : public ActionScriptTest {
protected:
    void SetUp() override {
        ActionScriptTest::SetUp();
        if (!toolsPresent({"convert", "exiftool"})) GTEST_SKIP() << "ImageMagick or exiftool is missing";
        source = file("meta.jpg");
        ASSERT_TRUE(convert({"-size", "32x24", "xc:gray", source}));
        ASSERT_TRUE(convert({"-size", "16x12", "xc:white", file("thumb.jpg")}));
        QStringList tags = {"-q", "-overwrite_original", "-IPTC:Caption-Abstract=Beach", "-IPTC:Keywords=c",
                            "-IPTC:ObjectName=Old title", "-XMP-dc:Title=Old", "-EXIF:Make=Cam",
                            "-Comment=hello", "-ThumbnailImage<=" + file("thumb.jpg")};
        const QString profile = file(QStringLiteral("srgb.icc"));
        ASSERT_TRUE(testprofiles::writeProfile(profile.toStdString(), testprofiles::srgb()));
        tags << QStringLiteral("-ICC_Profile<=") + profile;
        ASSERT_EQ(runTool("exiftool", tags + QStringList{source}).status, 0);
    }
    QString run(const QByteArray& element) {
        const QString out = file("out.jpg");
        QFile::remove(out);
        EXPECT_TRUE(applyToFile(element, source, out)) << element.constData();
        return out;
    }
    QString source;
};

TEST_F(MetadataActions, CleanRemovesTheChosenKinds) {
    const ActionInstance all = scriptAction("<Clean_metadata flags=\"63\"/>");
    BitmapRecord* bm = load(source);
    ASSERT_NE(bm->comment, nullptr);
    ASSERT_EQ(nodesOfKind(bm->metadata, kMetaIptc), 1);
    ASSERT_EQ(nodesOfKind(bm->metadata, kMetaIcc), 1);
    ASSERT_TRUE(all.prototype->apply(source, bm, all.params, nullptr));
    EXPECT_EQ(bm->comment, nullptr);
    for (uint32_t kind : {kMetaExif, kMetaIptc, kMetaXmp, kMetaIcc}) EXPECT_EQ(nodesOfKind(bm->metadata, kind), 0) << kind;
    const QString out = file("clean.jpg");
    save(bm, out);
    for (const char* tag : {"-EXIF:Make", "-IPTC:Caption-Abstract", "-XMP-dc:Title", "-File:Comment", "-ICC_Profile:all"})
        EXPECT_EQ(exifTool(QLatin1String(tag), out), "") << tag;

    // The thumbnail alone: the Exif block stays.
    const ActionInstance thumb = scriptAction("<Clean_metadata flags=\"8\"/>");
    BitmapRecord* t = load(source);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(exifFindThumbnailSize(t->metadata, &w, &h));
    ASSERT_TRUE(thumb.prototype->apply(source, t, thumb.params, nullptr));
    EXPECT_FALSE(exifFindThumbnailSize(t->metadata, &w, &h));
    EXPECT_EQ(nodesOfKind(t->metadata, kMetaExif), 1);
    EXPECT_NE(t->comment, nullptr);
    EXPECT_EQ(nodesOfKind(t->metadata, kMetaIptc), 1);

    EXPECT_EQ(cleanMetaLibraryFlags(0x3F), 95u);
    EXPECT_EQ(cleanMetaLibraryFlags(0x1), 0x10u);
}

TEST_F(MetadataActions, IptcFieldsFromTemplatesAndTheirValuesBeforeTheEdit) {
    const QString base = QFileInfo(source).completeBaseName();
    // Caption from the file name: IPTC-IIM only, then IPTC-IIM and XMP.
    QString out = run("<IPTC-IIM_XMP mode=\"0\" replace=\"false\" keepKeywords=\"false\" id_120=\"{Filename}\"/>");
    EXPECT_EQ(exifTool("-IPTC:Caption-Abstract", out), base);
    EXPECT_EQ(exifTool("-XMP-dc:Description", out), "");
    EXPECT_EQ(exifTool("-IPTC:ObjectName", out), "Old title");
    out = run("<IPTC-IIM_XMP mode=\"1\" replace=\"false\" keepKeywords=\"false\" id_120=\"{Filename}\"/>");
    EXPECT_EQ(exifTool("-IPTC:Caption-Abstract", out), base);
    EXPECT_EQ(exifTool("-XMP-dc:Description", out), base);

    // Placeholders of fields stand for the values before this action, even
    // in a field set after the one they name.
    out = run("<IPTC-IIM_XMP mode=\"0\" replace=\"false\" keepKeywords=\"false\" id_120=\"New: {IPTC:Caption}\" "
              "id_105=\"{IPTC:Caption}\"/>");
    EXPECT_EQ(exifTool("-IPTC:Caption-Abstract", out), "New: Beach");
    EXPECT_EQ(exifTool("-IPTC:Headline", out), "Beach");

    // Replace starts from nothing, even for a placeholder's own field.
    out = run("<IPTC-IIM_XMP mode=\"0\" replace=\"true\" keepKeywords=\"false\" id_5=\"{IPTC:Caption} again\"/>");
    EXPECT_EQ(exifTool("-IPTC:ObjectName", out), "Beach again");
    EXPECT_EQ(exifTool("-IPTC:Caption-Abstract", out), "");
    EXPECT_EQ(exifTool("-IPTC:Keywords", out), "");

    // Keywords extended or replaced.
    out = run("<IPTC-IIM_XMP mode=\"0\" replace=\"false\" keepKeywords=\"true\" id_25=\"a;b\"/>");
    EXPECT_EQ(exifTool("-IPTC:Keywords", out), "c, a, b");
    out = run("<IPTC-IIM_XMP mode=\"0\" replace=\"false\" keepKeywords=\"false\" id_25=\"a;b\"/>");
    EXPECT_EQ(exifTool("-IPTC:Keywords", out), "a, b");

    // XMP only: the IPTC-IIM block keeps its caption.
    out = run("<IPTC-IIM_XMP mode=\"2\" replace=\"false\" keepKeywords=\"false\" id_120=\"In XMP\"/>");
    EXPECT_EQ(exifTool("-XMP-dc:Description", out), "In XMP");
    EXPECT_EQ(exifTool("-IPTC:Caption-Abstract", out), "Beach");
    EXPECT_EQ(exifTool("-XMP-dc:Title", out), "Old");

    // An unknown write mode is refused with the metadata untouched.
    const ActionInstance bad = scriptAction("<IPTC-IIM_XMP mode=\"4\" replace=\"true\" keepKeywords=\"false\" id_5=\"x\"/>");
    BitmapRecord* bm = load(source);
    EXPECT_FALSE(bad.prototype->apply(source, bm, bad.params, nullptr));
    int16_t utf8 = 0;
    char* caption = iptcGetDataset(bm->metadata, 120, &utf8);
    EXPECT_STREQ(caption, "Beach");
    std::free(caption);
}

// An edit changes only the fields it sets, in the block it writes.
TEST_F(MetadataActions, EditsKeepWhatTheyDoNotSet) {
    // XMP and IPTC-IIM: the XMP title becomes the IIM object name; the IIM
    // keywords, which the packet lacks, and the caption stay.
    QString out = run("<XMP><dc_title>New title</dc_title><mode>1</mode></XMP>");
    EXPECT_EQ(exifTool("-XMP-dc:Title", out), "New title");
    EXPECT_EQ(exifTool("-IPTC:ObjectName", out), "New title");
    EXPECT_EQ(exifTool("-IPTC:Keywords", out), "c");
    EXPECT_EQ(exifTool("-IPTC:Caption-Abstract", out), "Beach");

    // IPTC-IIM only leaves the XMP packet as it was, keywords included.
    ASSERT_EQ(runTool("exiftool", {"-q", "-overwrite_original", "-XMP-dc:Subject=xs", source}).status, 0);
    out = run("<IPTC-IIM_XMP mode=\"0\" replace=\"false\" keepKeywords=\"true\" id_25=\"a;b\"/>");
    EXPECT_EQ(exifTool("-IPTC:Keywords", out), "c, a, b");
    EXPECT_EQ(exifTool("-XMP-dc:Subject", out), "xs");
    EXPECT_EQ(exifTool("-XMP-dc:Title", out), "Old");

    // Both blocks, from either side: each keeps its own values of the
    // fields the action does not set, also where the other block lacks them.
    for (const char* mode : {"1", "3"}) {
        out = run(QByteArray("<IPTC-IIM_XMP mode=\"") + mode +
                  "\" replace=\"false\" keepKeywords=\"false\" id_105=\"Head\"/>");
        EXPECT_EQ(exifTool("-IPTC:Headline", out), "Head") << mode;
        EXPECT_EQ(exifTool("-XMP-photoshop:Headline", out), "Head") << mode;
        EXPECT_EQ(exifTool("-IPTC:Keywords", out), "c") << mode;
        EXPECT_EQ(exifTool("-IPTC:Caption-Abstract", out), "Beach") << mode;
        EXPECT_EQ(exifTool("-IPTC:ObjectName", out), "Old title") << mode;
        EXPECT_EQ(exifTool("-XMP-dc:Title", out), "Old") << mode;
        EXPECT_EQ(exifTool("-XMP-dc:Subject", out), "xs") << mode;
    }
}

TEST_F(MetadataActions, XmpPropertiesFromTemplatesAndLists) {
    const QString base = QFileInfo(source).completeBaseName();
    const QString out =
        run("<XMP><dc_title>{Filename}</dc_title><dc_subject><item>{Filename}</item><item>b</item></dc_subject>"
            "<xmp_Label>n###</xmp_Label>"
            "<Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiEmailWork>me@example.org"
            "</Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiEmailWork></XMP>");
    EXPECT_EQ(exifTool("-XMP-dc:Title", out), base);
    EXPECT_EQ(exifTool("-XMP-dc:Subject", out), "{Filename}, b");  // lists are stored unexpanded
    EXPECT_EQ(exifTool("-XMP-xmp:Label", out), "n001");             // the context's counter
    EXPECT_EQ(exifTool("-XMP-iptcCore:CreatorWorkEmail", out), "me@example.org");
    EXPECT_EQ(exifTool("-IPTC:Caption-Abstract", out), "Beach");

    EXPECT_EQ(xmpPathFromActionKey(QStringLiteral("dc_title")), "dc.title");
    EXPECT_EQ(xmpPathFromActionKey(QStringLiteral("a_B__c_D")), "a.B/c.D");
}

// Title, rights and the like are language alternatives: an existing title
// and rights that were never there both end as default-language items.
TEST_F(MetadataActions, XmpLanguageAlternatives) {
    const QString out = run("<XMP><dc_title>Neu</dc_title><dc_rights>(c) Me</dc_rights>"
                            "<xmpRights_UsageTerms></xmpRights_UsageTerms></XMP>");
    EXPECT_EQ(exifTool("-XMP-dc:Title", out), "Neu");
    EXPECT_EQ(exifTool("-XMP-dc:Rights", out), "(c) Me");
    const QByteArray packet = runTool("exiftool", {"-b", "-XMP", out}).out.toUtf8();
    for (const char* tag : {"<dc:title>", "<dc:rights>"}) {
        const int at = packet.indexOf(tag);
        ASSERT_GE(at, 0) << tag << packet.constData();
        const int next = packet.indexOf('<', at + 1);
        EXPECT_EQ(packet.indexOf("<rdf:Alt>", at), next) << tag;
        EXPECT_EQ(packet.indexOf("xml:lang=\"x-default\"", at), packet.indexOf("<rdf:li", at) + 8) << tag;
    }
    EXPECT_EQ(packet.indexOf("UsageTerms"), -1);
}
// A title with a German entry beside the default one: an edit of another
// field leaves both entries as exiftool read them before, and a placeholder
// of the title gives each entry once.
TEST_F(MetadataActions, XmpEditKeepsTheOtherLanguages) {
    ASSERT_EQ(runTool("exiftool", {"-q", "-overwrite_original", "-XMP-dc:Title-de=Hallo", source}).status, 0);
    ASSERT_EQ(exifTool("-XMP-dc:Title-de", source), "Hallo");
    const QString out = run("<XMP><dc_description>{XMP:dc.title}</dc_description></XMP>");
    EXPECT_EQ(exifTool("-XMP-dc:Title", out), "Old");
    EXPECT_EQ(exifTool("-XMP-dc:Title-de", out), "Hallo");
    EXPECT_EQ(exifTool("-XMP-dc:Description", out), "Old, Hallo");
}
}  // namespace
