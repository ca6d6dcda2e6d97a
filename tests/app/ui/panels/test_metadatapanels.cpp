// The metadata panels: their forms, their parameters both ways, the IPTC
// field menu and templates, and panel values carried by the actions into a
// JPEG that exiftool reads back.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QXmlStreamReader>

#include <cstring>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/io/imagesave.h"
#include "app/xmp/xmpdocument.h"
#include "app/ui/metadata/editxmpwidget.h"
#include "app/ui/metadata/iptcedit.h"
#include "app/ui/metadata/ratingwidget.h"
#include "app/ui/metadata/xmpedit.h"
#include "app/ui/panels/metadatapanels.h"
#include "app/ui/window/modal.h"
#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "panel_fixture.h"
#include "tests/support/private_folders.h"

namespace {

// Fills the metadata panels through their widgets and through setParams, hands the parameters they
// report to the matching action and compares the tags exiftool finds in the saved JPEG with the
// values put in. The tests that go as far as a file chain sourceJpeg, applyPanel and a reading of
// exiftool's JSON, and skip that part when the tools are not installed. Settings live in one
// temporary folder shared by the suite, while pictures go to a folder per test. Dialogs are
// answered from a queue that must be filled before the click that opens them and be empty when the
// test ends.
QTemporaryDir* g_root = nullptr;

// State falls into two groups. g_root, the settings and the XMP library last for the whole suite;
// dir, written and the queue of modal answers belong to one test and are cleared in TearDown.
class MetadataPanels : public PanelTest {
public:
    // The order counts: the private folders must be in place before AppSettings::instance() is
    // first called, or the settings could be set up on the user's own folders.
    static void SetUpTestSuite() {
        g_root = new QTemporaryDir;
        startWithPrivateFolders(g_root->path());
        AppSettings::instance();
        xmpInitialize();
    }
    // Undoes the setup from the top down. The folder goes last, because deleting the QTemporaryDir
    // removes it from disk, together with the settings files in it.
    static void TearDownTestSuite() {
        xmpTerminate();
        AppSettings::destroyInstance();
        exitImageLibrary();
        delete g_root;
        g_root = nullptr;
    }

protected:
    // An answer left in the queue would be given to the wrong question, so the queue is emptied
    // before the test and not just after it.
    void SetUp() override {
        modal::reset();
        modal::setStrict(true);
        ASSERT_TRUE(dir.isValid());
    }
    // Fails a test that raised a question without an answer, and one that queued an answer no
    // question used up. Both checks must come before reset(), which wipes what they look at.
    void TearDown() override {
        EXPECT_TRUE(modal::takeUnanswered().isEmpty());
        EXPECT_EQ(modal::pendingAnswers(), 0);
        modal::reset();
        // The settings folder is shared by the suite, so a template left there would still be on
        // offer in the next test. A name written twice is listed twice; the second remove finds
        // nothing and does no harm.
        for (const QString& name : written) QFile::remove(configFolder() + name);
    }
    // The callers append a bare file name, so the path has to end in a separator.
    static QString configFolder() { return AppSettings::instance()->configFolder(); }
    // Opening for writing truncates, so a second call with the same name replaces the content. The
    // QFile closes when the function returns, which puts the bytes on disk before a panel reads
    // them.
    void putConfig(const QString& name, const QByteArray& bytes) {
        QFile f(configFolder() + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        written << name;
    }
    // Runs a tool and returns its standard output, waiting up to 60000 ms, one minute. Neither the
    // exit code nor the error output is looked at: a command that fails shows itself through the
    // values its caller then compares.
    static QByteArray run(const QString& tool, const QStringList& args) {
        QProcess p;
        p.start(QStandardPaths::findExecutable(tool), args);
        EXPECT_TRUE(p.waitForFinished(60000)) << tool.toStdString();
        return p.readAllStandardOutput();
    }
    static bool haveTools() {
        return !QStandardPaths::findExecutable("exiftool").isEmpty() &&
               !QStandardPaths::findExecutable("convert").isEmpty();
    }
    // A small JPEG with a caption, keywords, a title, a comment and Exif.
    QString sourceJpeg() {
        const QString path = dir.filePath("in.jpg");
        run("convert", {"-size", "16x12", "xc:gray", path});
        // Later checks rely on these values being in the source: the title "Old", the rating 4 and
        // the caption "Beach" show what a panel kept, the keyword "old" what it replaced.
        // -overwrite_original keeps exiftool from leaving a backup copy beside the picture.
        run("exiftool", {"-q", "-overwrite_original", "-IPTC:Caption-Abstract=Beach", "-IPTC:Keywords=old",
                         "-XMP-dc:Title=Old", "-XMP-xmp:Rating=4", "-EXIF:Make=Cam", "-Comment=hello", path});
        return path;
    }
    // Applies a panel's parameters with its action to in and writes out.
    QString applyPanel(const char* actionName, QWidget* panel, const QString& in) {
        const ProcessBase* action = prototype(actionName);
        ActionParams params;
        // The parameters come from the panel as it stands, so what is tested is what its widgets
        // hold and not the values the test passed in.
        EXPECT_TRUE(action && panelParams(panel, &params));
        BitmapRecord bm;
        std::memset(&bm, 0, sizeof bm);
        LoadParams load;
        loadParamsInit(&load);
        // Added to the default flags, not put in their place. Without the file's own metadata in
        // the record the action would have nothing to merge with, and values such as the old
        // rating could not reach the output.
        load.flags |= kLoadMetadata | kLoadComments;
        EXPECT_EQ(imageLoad(QFile::encodeName(in).constData(), &bm, &load, nullptr), kImageOk);
        ApplyContext context;
        context.outputName = QStringLiteral("out.jpg");
        EXPECT_TRUE(action->apply(in, &bm, params, &context));
        const QString out = dir.filePath("out.jpg");
        // The options test writes this file twice. If the second save failed, the first result
        // would still be there and exiftool would read that one.
        QFile::remove(out);
        SaveRequest request;
        defaultFormatOptions().write.toSaveParams(&request, formatIndexByName("jpeg"), 3, 0);
        // Set after toSaveParams has filled the request, so that the three blocks are kept
        // whatever the default write options say; otherwise a block missing from the file could
        // not be blamed on the panel or its action.
        request.params.keepExif = request.params.keepIptc = request.params.keepXmp = 1;
        EXPECT_EQ(saveImage(out, &bm, request), kImageOk);
        // The loaded picture belongs to this function and is released here; the caller gets just
        // the path of the file.
        bitmapFree(&bm);
        return out;
    }
    // Returns false and leaves *out untouched for a widget that is not a convert panel.
    static bool panelParams(QWidget* panel, ActionParams* out) {
        auto* p = qobject_cast<DlgConvertPanel*>(panel);
        if (!p) return false;
        *out = p->getParams();
        return true;
    }
    // exiftool's tags of a file by "Group:Name", lists kept as lists.
    static QJsonObject tags(const QString& file) {
        // exiftool -j prints an array with one object per file, hence at(0). Output that is not
        // JSON ends as an empty object, so the lookups come back empty and the comparisons with a
        // real value fail. -G puts the group before the name, and -struct keeps structures nested
        // instead of flattening them.
        return QJsonDocument::fromJson(run("exiftool", {"-j", "-G", "-struct", "-a", file})).array().at(0).toObject();
    }
    // Tells a key that is missing from one whose text is empty: the first gives "<absent>", the
    // second an empty string.
    static QString key(const ActionParams& p, const char* name) {
        const QVariant* v = p.find(name);
        return v ? v->toString() : QStringLiteral("<absent>");
    }

    QTemporaryDir dir;
    QStringList written;
};

TEST_F(MetadataPanels, IptcPanelWritesOnlyFilledFields) {
    const auto widget = makePanel("IPTC-IIM/XMP");
    auto* panel = qobject_cast<DlgConvertIptc*>(widget.get());
    ASSERT_NE(panel, nullptr);
    // Empty fields are left out altogether, so an untouched panel reports its three options and no
    // dataset. This is how the action knows which datasets to leave alone.
    EXPECT_EQ(describe(panel->getParams()), "keepKeywords=bool:true replace=bool:false mode=int:0 ");

    panel->ui.wCity->lineEdit()->setText("Kiel");
    panel->ui.wKeywords->setText("sea;ship");
    panel->ui.cbCountryCode->lineEdit()->setText("DEU");
    panel->ui.cbMode->setCurrentIndex(2);
    // City was filled in before the keywords, yet id_25 comes first: the order is not that of the
    // editing.
    EXPECT_EQ(describe(panel->getParams()),
              "id_25=QString:sea;ship id_90=QString:Kiel id_100=QString:DEU keepKeywords=bool:true replace=bool:false "
              "mode=int:2 ");
    // XMP first: only fields with an XMP counterpart are offered.
    EXPECT_TRUE(panel->ui.wContact->isHidden());
    // The field must be disabled as well as hidden. isHidden() is used because the panel is not on
    // screen, where isVisible() would be false for the City field too.
    EXPECT_FALSE(panel->ui.wContact->isEnabled());
    EXPECT_FALSE(panel->ui.wCity->isHidden());
    panel->ui.cbMode->setCurrentIndex(0);
    EXPECT_FALSE(panel->ui.wContact->isHidden());

    // Restoring: absent fields stay, present ones are set; a missing mode is index 0.
    panel->setParams(makeParams({{"id_5", "Title"}, {"keepKeywords", false}, {"replace", true}, {"mode", 3}}));
    EXPECT_EQ(panel->ui.wObjectName->text(), QStringLiteral("Title"));
    // The parameters just restored have no id_90, so the "Kiel" typed earlier has to remain. A
    // restore into a used panel therefore merges with what is there.
    EXPECT_EQ(panel->ui.wCity->text(), QStringLiteral("Kiel"));
    EXPECT_FALSE(panel->ui.cbAdd->isChecked());
    EXPECT_EQ(panel->ui.cbMode->currentIndex(), 3);
    panel->setParams(makeParams({{"id_100", "FRA"}}));
    EXPECT_EQ(panel->ui.cbCountryCode->currentText(), QStringLiteral("FRA"));
    // Unlike the fields, the mode does not stay as it was: it stood at 3, and parameters without
    // "mode" bring it back to 0.
    EXPECT_EQ(panel->ui.cbMode->currentIndex(), 0);

    // These two boxes take a code of three characters, which leaves no room for an inserted field
    // name, so their menu button is hidden.
    for (IptcComboBox* code : {panel->ui.wCategory, panel->ui.wLocCode}) {
        EXPECT_TRUE(code->findChild<QToolButton*>("MenuButton")->isHidden());
        EXPECT_EQ(code->lineEdit()->maxLength(), 3);
    }
}

TEST_F(MetadataPanels, IptcFieldMenuInsertsFromOtherFields) {
    const auto widget = makePanel("IPTC-IIM/XMP");
    auto* panel = qobject_cast<DlgConvertIptc*>(widget.get());
    QStringList offered;
    // The answer is a function and not a fixed value because the menu exists only once the button
    // is clicked. It notes the offered names and returns the City action, which the panel then
    // treats as the user's choice; an empty QVariant stands for no choice.
    modal::queueAnswer([&](const ModalQuestion& q) -> QVariant {
        QMenu* from = q.menu->actions().at(1)->menu();
        EXPECT_EQ(from->title(), QStringLiteral("Insert from"));
        for (QAction* a : from->actions()) offered << a->text();
        for (QAction* a : from->actions())
            if (a->text() == QStringLiteral("City")) return QVariant::fromValue(a);
        return QVariant();
    });
    panel->ui.wCaption->findChild<QToolButton*>("MenuButton")->click();
    // The caption's own name must not be among the 26, since a field cannot be inserted into
    // itself.
    EXPECT_EQ(offered.size(), 26);
    EXPECT_FALSE(offered.contains("Caption"));
    EXPECT_FALSE(offered.contains("Priority"));
    // What is inserted is the name of dataset 90 in braces, a placeholder and not the present text
    // of the City field.
    EXPECT_EQ(panel->ui.wCaption->text(), QLatin1Char('{') + iptcFieldName(90) + QLatin1Char('}'));
    EXPECT_FALSE(iptcFieldName(90).isEmpty());
    // A dataset number without a name gives an empty string, so callers can test for that.
    EXPECT_TRUE(iptcFieldName(121).isEmpty());
}

// A template fills the panel; the action writes its fields; exiftool reads them.
TEST_F(MetadataPanels, IptcTemplateReachesTheFile) {
    if (!haveTools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    putConfig("press.iptc",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><iptc_template version=\"1.0\">"
              "<tag_120><value>Harbour at dusk</value></tag_120>"
              "<tag_90><value>K\xC3\xB6ln</value></tag_90>"
              "<tag_25><list><value>sea</value><value>ship</value><value>dusk</value></list></tag_25>"
              "<tag_100><value>DEU</value></tag_100></iptc_template>");
    const auto widget = makePanel("IPTC-IIM/XMP");
    auto* panel = qobject_cast<DlgConvertIptc*>(widget.get());
    // The template has no headline. Loading must empty the field, as a template replaces the form,
    // whereas setParams leaves absent fields alone.
    panel->ui.wHeadline->lineEdit()->setText("cleared by the template");
    // Stands for confirming the dialog that the button opens. It has to be queued first, because
    // the click does not return until the dialog has been answered.
    modal::queueValue(int(QDialog::Accepted));
    panel->ui.pbLoadTemplate->click();
    EXPECT_TRUE(panel->ui.wHeadline->text().isEmpty());
    EXPECT_EQ(panel->ui.wKeywords->valueList()->count(), 3);
    EXPECT_TRUE(panel->ui.cbCountryCode->currentText().isEmpty());
    // The source already holds the keyword "old". Without keeping, the file must end with the
    // template's three keywords and not four.
    panel->ui.cbAdd->setChecked(false);
    panel->ui.cbMode->setCurrentIndex(1);

    const QJsonObject t = tags(applyPanel("IPTC-IIM/XMP", panel, sourceJpeg()));
    EXPECT_EQ(t.value("IPTC:Caption-Abstract").toString(), QStringLiteral("Harbour at dusk"));
    EXPECT_EQ(t.value("IPTC:City").toString(), QStringLiteral("K\u00F6ln"));
    EXPECT_EQ(t.value("IPTC:Keywords").toArray().size(), 3);
    EXPECT_EQ(t.value("XMP:Subject").toArray().at(2).toString(), QStringLiteral("dusk"));
    // With the mode at 1 the same value must turn up in both places, the IPTC block and the XMP.
    EXPECT_EQ(t.value("XMP:City").toString(), QStringLiteral("K\u00F6ln"));

    // A broken template is reported and leaves the fields as they are.
    putConfig("press.iptc", "<iptc_template version=\"1.0\"><tag_90><value>x</tag_90>");
    // The two answers are used in the order they are queued: first the choice of the template,
    // then the message that reports the error.
    modal::queueValue(int(QDialog::Accepted));
    modal::queueValue(int(QMessageBox::Ok));
    panel->ui.pbLoadTemplate->click();
    EXPECT_EQ(panel->ui.wCity->text(), QStringLiteral("K\u00F6ln"));
}

// Every dataset of the IPTC panel, each with its own value, is read back by
// exiftool under the name its own table of the application record gives that
// dataset number; repeatable datasets as lists.
TEST_F(MetadataPanels, EveryIptcPanelFieldIsReadByExiftool) {
    if (!haveTools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    // Maps dataset numbers to exiftool's tag names, taken from its own listing, so the names
    // expected below do not come from the program under test.
    QMap<int, QString> names;
    QXmlStreamReader xml(run("exiftool", {"-listx", "-IPTC:all"}));
    // Turned on or off by each table element, so tags of the other IPTC tables, whose numbers
    // could clash with these, are left out.
    bool application = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("table"))
            application = xml.attributes().value("name") == QLatin1String("IPTC::ApplicationRecord");
        else if (application && xml.name() == QLatin1String("tag"))
            names.insert(xml.attributes().value("id").toInt(), xml.attributes().value("name").toString());
    }
    // Guards against a listing that could not be read: with too few names the comparisons below
    // would fail for a reason that has nothing to do with the panel.
    ASSERT_GT(names.size(), 30);

    const auto widget = makePanel("IPTC-IIM/XMP");
    auto* panel = qobject_cast<DlgConvertIptc*>(widget.get());
    ASSERT_NE(panel, nullptr);
    const QSet<int> lists = {20, 25, 27, 118};
    const QMap<int, QString> codes = {{15, "ABC"}, {26, "XYZ"}, {100, "DEU"}};
    ActionParams params;
    QMap<int, QStringList> expected;
    for (int dataset : {120, 122, 105, 40, 15, 25, 20, 80, 85, 110, 115, 116, 118, 7, 22, 65, 70, 26, 27, 90, 92, 95,
                        101, 5, 103, 100}) {
        QStringList values = {codes.value(dataset, QStringLiteral("d%1 \u00E9").arg(dataset))};
        if (lists.contains(dataset)) values << QStringLiteral("second %1").arg(dataset);
        params.valueRefByString(QStringLiteral("id_%1").arg(dataset)) = values.join(';');
        expected.insert(dataset, values);
    }
    // Keeping the old keywords would add the source's "old" to the list of dataset 25 and break
    // the comparison.
    params.valueRef("keepKeywords") = false;
    params.valueRef("replace") = false;
    params.valueRef("mode") = 1;
    panel->setParams(params);

    const QJsonObject t = tags(applyPanel("IPTC-IIM/XMP", panel, sourceJpeg()));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QString tag = QStringLiteral("IPTC:") + names.value(it.key());
        // A dataset exiftool has no name for would be looked up as a bare "IPTC:", so the test
        // stops here and prints the number.
        ASSERT_FALSE(names.value(it.key()).isEmpty()) << it.key();
        const QJsonValue v = t.value(tag);
        // exiftool prints one value as a plain JSON value and several as an array, so both are
        // brought to a list. Going through QVariant also turns a JSON number into text, for which
        // QJsonValue::toString() would return an empty string.
        const QStringList got = v.isArray() ? v.toVariant().toStringList() : QStringList{v.toVariant().toString()};
        EXPECT_EQ(got, it.value()) << "dataset " << it.key() << " as " << tag.toStdString();
    }
}

TEST_F(MetadataPanels, XmpPanelKeysAndTheFileTheyMake) {
    if (!haveTools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    const auto widget = makePanel("XMP");
    auto* panel = qobject_cast<DlgConvertXMP*>(widget.get());
    ASSERT_NE(panel, nullptr);
    // -1 restores as no stars, which writes no rating: the file keeps its own.
    panel->setParams(makeParams({{"xmp_Rating", 3}}));
    EXPECT_EQ(key(panel->getParams(), "xmp_Rating"), QStringLiteral("3"));
    panel->setParams(makeParams({{"xmp_Rating", -1}}));
    EXPECT_EQ(panel->ui.widget->formWidget<RatingWidget>("wRating")->rating(), 0);
    // No stars means the key is left out, not sent as 0, so the action has no rating to write.
    EXPECT_EQ(key(panel->getParams(), "xmp_Rating"), QStringLiteral("<absent>"));
    panel->setParams(makeParams({{"dc_title", "Harbour"},
                                 {"dc_creator", "Ann; Bo"},
                                 {"HierarchicalKeyword", QStringList{"Places|Kiel", "sea"}},
                                 {"Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiAdrCity", "Lund"},
                                 {"photoshop_Urgency", "2"}}));
    const ActionParams params = panel->getParams();
    EXPECT_EQ(key(params, "dc_title"), QStringLiteral("Harbour"));
    EXPECT_EQ(key(params, "Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiAdrCity"), QStringLiteral("Lund"));
    EXPECT_EQ(key(params, "photoshop_Urgency"), QStringLiteral("2"));
    EXPECT_EQ(key(params, "dc_description"), QStringLiteral("<absent>"));
    EXPECT_EQ(key(params, "xmpRights_Marked"), QStringLiteral("<absent>"));

    const QJsonObject t = tags(applyPanel("XMP", panel, sourceJpeg()));
    EXPECT_EQ(t.value("XMP:Title").toString(), QStringLiteral("Harbour"));
    // One text in the form becomes two entries of the array: it is split at ';' and the space
    // after it is dropped.
    EXPECT_EQ(t.value("XMP:Creator").toArray(), QJsonArray({"Ann", "Bo"}));
    EXPECT_EQ(t.value("XMP:HierarchicalSubject").toArray(), QJsonArray({"Places|Kiel", "sea"}));
    // A hierarchical keyword also gives a plain one, made from its last part: "Places|Kiel"
    // becomes "Kiel", while "sea" has no levels and stays as it is.
    EXPECT_EQ(t.value("XMP:Subject").toArray(), QJsonArray({"Kiel", "sea"}));
    EXPECT_EQ(t.value("XMP:CreatorContactInfo").toObject().value("CiAdrCity").toString(), QStringLiteral("Lund"));
    EXPECT_EQ(t.value("XMP:Urgency").toInt(), 2);
    // The 4 comes from the source picture, as the panel reported no rating.
    EXPECT_EQ(t.value("XMP:Rating").toInt(), 4);
}

// Every field of the XMP panel, each with its own value, lands in the file
// where exiftool looks for that property: the namespace it knows it by (its
// group) and the property's name, structure fields inside their structure.
TEST_F(MetadataPanels, EveryXmpPanelFieldIsReadByExiftool) {
    if (!haveTools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    const auto widget = makePanel("XMP");
    auto* panel = qobject_cast<DlgConvertXMP*>(widget.get());
    ASSERT_NE(panel, nullptr);
    // Written as prefix and property, "photoshop.City". The key for the panel, the value and the
    // tag for exiftool are all derived from this one text, so a new field needs just one entry
    // here.
    const QStringList paths = {
        "dc.title", "dc.creator", "photoshop.AuthorsPosition", "dc.description", "photoshop.CaptionWriter",
        "dc.rights", "xmpRights.UsageTerms", "xmpRights.WebStatement", "Iptc4xmpCore.Location", "photoshop.City",
        "photoshop.State", "photoshop.Country", "Iptc4xmpCore.CountryCode", "photoshop.Credit", "photoshop.Source",
        "photoshop.Headline", "photoshop.Instructions", "photoshop.TransmissionReference", "Iptc4xmpCore.SubjectCode",
        "Iptc4xmpExt.PersonInImage", "Iptc4xmpExt.Sublocation", "Iptc4xmpExt.City", "Iptc4xmpExt.ProvinceState",
        "Iptc4xmpExt.CountryName", "Iptc4xmpExt.OrganisationInImageName", "Iptc4xmpExt.OrganisationInImageCode",
        "Iptc4xmpExt.Event", "fwc.CustomField1", "fwc.CustomField5", "fwc.CustomField10"};
    const QStringList contact = {"CiAdrExtadr", "CiAdrCity", "CiAdrRegion", "CiAdrPcode",
                                 "CiAdrCtry",   "CiTelWork", "CiEmailWork", "CiUrlWork"};
    // The namespace prefixes of the paths and the names exiftool gives the same namespaces in its
    // finer grouping; a prefix used in paths needs an entry here.
    const QMap<QString, QString> groups = {{"dc", "XMP-dc"},
                                           {"photoshop", "XMP-photoshop"},
                                           {"xmpRights", "XMP-xmpRights"},
                                           {"Iptc4xmpCore", "XMP-iptcCore"},
                                           {"Iptc4xmpExt", "XMP-iptcExt"},
                                           {"fwc", "XMP-fwc"}};
    ActionParams params;
    // The panel's keys: '.' as '_', a structure's '/' as "__".
    auto keyOf = [](QString path) { return path.replace(QLatin1Char('/'), QLatin1String("__")).replace('.', '_'); };
    auto valueOf = [](const QString& name) { return QStringLiteral("v-%1 \u00E4").arg(name); };
    for (const QString& path : paths) params.valueRefByString(keyOf(path)) = valueOf(path.section('.', 1));
    // CiAdrCity becomes the key "Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiAdrCity": the
    // slash turns into two underscores first, then the dots into one each.
    for (const QString& field : contact)
        params.valueRefByString(keyOf("Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore." + field)) = valueOf(field);
    // These fields take a fixed form, a truth value, a date, a digit, a number of stars or a list,
    // so they cannot carry the made-up text and are set and checked one by one.
    params.valueRef("xmpRights_Marked") = QStringLiteral("True");
    params.valueRef("photoshop_DateCreated") = QStringLiteral("2024-05-06");
    params.valueRef("photoshop_Urgency") = QStringLiteral("2");
    params.valueRef("xmp_Rating") = 3;
    params.valueRef("HierarchicalKeyword") = QStringList{"Places|Kiel", "sea"};
    panel->setParams(params);

    // -G1 is needed here and not -G, which would call both photoshop.City and Iptc4xmpExt.City
    // "XMP:City" and hide which namespace was written.
    const QJsonObject t = QJsonDocument::fromJson(run("exiftool", {"-j", "-G1", "-struct", "-a",
                                                                   applyPanel("XMP", panel, sourceJpeg())}))
                              .array()
                              .at(0)
                              .toObject();
    // One text, or a list of one text where the property is an array.
    auto text = [&](const QString& tag) {
        const QJsonValue v = t.value(tag);
        return v.isArray() && v.toArray().size() == 1 ? v.toArray().at(0).toVariant().toString()
                                                       : v.toVariant().toString();
    };
    for (const QString& path : paths) {
        const QString name = path.section('.', 1);
        // exiftool's names start with a capital: "dc.title" becomes "XMP-dc:Title", and
        // "photoshop.City" stays "XMP-photoshop:City".
        const QString tag = groups.value(path.section('.', 0, 0)) + ':' + name.left(1).toUpper() + name.mid(1);
        EXPECT_EQ(text(tag), valueOf(name)) << path.toStdString() << " as " << tag.toStdString();
    }
    // The contact fields sit inside one structure, so they are looked up in that object and not as
    // tags of their own.
    const QJsonObject card = t.value("XMP-iptcCore:CreatorContactInfo").toObject();
    for (const QString& field : contact) EXPECT_EQ(card.value(field).toString(), valueOf(field)) << field.toStdString();
    EXPECT_EQ(t.value("XMP-xmpRights:Marked"), QJsonValue(true));  // the JSON output's form of "True"
    // exiftool shows dates with colons, so 2024-05-06 comes back as 2024:05:06.
    EXPECT_EQ(text("XMP-photoshop:DateCreated"), QStringLiteral("2024:05:06"));
    EXPECT_EQ(text("XMP-photoshop:Urgency"), QStringLiteral("2"));
    EXPECT_EQ(text("XMP-xmp:Rating"), QStringLiteral("3"));
    EXPECT_EQ(t.value("XMP-lr:HierarchicalSubject").toArray(), QJsonArray({"Places|Kiel", "sea"}));
    EXPECT_EQ(t.value("XMP-dc:Subject").toArray(), QJsonArray({"Kiel", "sea"}));
}

// The Options tab: the keys it writes, restored, and what they do to a file
// that already holds a title, a rating and a keyword.
TEST_F(MetadataPanels, XmpPanelOptionsReachTheFile) {
    const auto widget = makePanel("XMP");
    auto* panel = qobject_cast<DlgConvertXMP*>(widget.get());
    ASSERT_NE(panel, nullptr);
    // A new panel leaves the option out, in contrast to the IPTC panel, which reports its mode
    // from the start.
    EXPECT_EQ(key(panel->getParams(), "mode"), QStringLiteral("<absent>"));
    panel->setParams(makeParams({{"dc_title", "New"},
                                 {"photoshop_Headline", "Head"},
                                 {"xmp_Rating", 2},
                                 {"HierarchicalKeyword", QStringList{"fresh"}},
                                 {"keepKeywords", true},
                                 {"onlyEmpty", true},
                                 {"mode", 1}}));
    EditXMPWidget* editor = panel->ui.widget;
    EXPECT_TRUE(editor->formWidget<QCheckBox>("cbAdd")->isChecked());
    // The check box named cbReplace carries the key "onlyEmpty": ticked, it lets the panel fill
    // gaps and leaves existing values in place.
    EXPECT_TRUE(editor->formWidget<QCheckBox>("cbReplace")->isChecked());
    EXPECT_EQ(editor->formWidget<QComboBox>("cbMode")->currentIndex(), 1);
    const ActionParams params = panel->getParams();
    EXPECT_EQ(key(params, "keepKeywords"), QStringLiteral("true"));
    EXPECT_EQ(key(params, "onlyEmpty"), QStringLiteral("true"));
    EXPECT_EQ(key(params, "mode"), QStringLiteral("1"));

    // The skip stands here and not at the top, so the checks of the form above still run on a
    // machine without the tools.
    if (!haveTools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    const QString in = sourceJpeg();
    // sourceJpeg writes keywords to the IPTC block but no XMP subject; one is needed to show that
    // the new keyword is added to what is there.
    run("exiftool", {"-q", "-overwrite_original", "-XMP-dc:Subject=old", in});
    const QJsonObject t = tags(applyPanel("XMP", panel, in));
    // With "onlyEmpty" the title stays "Old" and the rating 4, although the panel holds "New" and
    // 2. The headline was missing from the file and is therefore filled in. Keywords follow
    // "keepKeywords" instead, so "fresh" is put behind "old".
    EXPECT_EQ(t.value("XMP:Title").toString(), QStringLiteral("Old"));
    EXPECT_EQ(t.value("XMP:Rating").toInt(), 4);
    EXPECT_EQ(t.value("XMP:Headline").toString(), QStringLiteral("Head"));
    EXPECT_EQ(t.value("XMP:Subject").toArray(), QJsonArray({"old", "fresh"}));
    // The IPTC-IIM block follows the XMP and keeps what XMP does not hold.
    EXPECT_EQ(t.value("IPTC:Headline").toString(), QStringLiteral("Head"));
    EXPECT_TRUE(t.value("IPTC:Keywords").toVariant().toStringList().contains("fresh"));
    EXPECT_EQ(t.value("IPTC:Caption-Abstract").toString(), QStringLiteral("Beach"));

    // Without the options the file's values are replaced and IPTC-IIM is left.
    panel->setParams(makeParams({{"dc_title", "New"}, {"HierarchicalKeyword", QStringList{"fresh"}}}));
    // Missing option keys must untick the boxes, otherwise the options of the first restore would
    // still apply to this run.
    EXPECT_FALSE(editor->formWidget<QCheckBox>("cbAdd")->isChecked());
    // The input can be used again because applyPanel writes its result to a separate file.
    const QJsonObject plain = tags(applyPanel("XMP", panel, in));
    EXPECT_EQ(plain.value("XMP:Title").toString(), QStringLiteral("New"));
    EXPECT_EQ(plain.value("XMP:Subject").toArray(), QJsonArray({"fresh"}));
    EXPECT_FALSE(plain.contains("IPTC:Headline"));
}

TEST_F(MetadataPanels, CleanMetadataFlagsReachTheFile) {
    const auto widget = makePanel("Clean metadata");
    auto* panel = qobject_cast<DlgConvertCleanMeta*>(widget.get());
    ASSERT_NE(panel, nullptr);
    // The string shows the boxes in the order of the loop below, lowest bit first. 63 sets the six
    // low bits and ticks all six; 18 = 2 + 16 ticks the second and the fifth; 34 = 2 + 32 the
    // second and the sixth. 64 lies above the six bits and ticks none.
    const struct {
        int flags;
        const char* checked;
    } cases[] = {{63, "111111"}, {18, "010010"}, {64, "000000"}, {34, "010001"}};
    for (const auto& c : cases) {
        panel->setParams(makeParams({{"flags", c.flags}}));
        QString shown;
        for (QCheckBox* b : {panel->ui.cbComment, panel->ui.cbExif, panel->ui.cbXmp, panel->ui.cbExifThumb,
                             panel->ui.cbIptc, panel->ui.cbIcc})
            shown += b->isChecked() ? '1' : '0';
        EXPECT_EQ(shown, QLatin1String(c.checked)) << c.flags;
    }
    // The panel still holds the last case, 34. It went in as an int and comes out unsigned.
    EXPECT_EQ(describe(panel->getParams()), "flags=uint:34 ");

    if (!haveTools()) GTEST_SKIP() << "exiftool or ImageMagick missing";
    // 1 + 2 + 16 = 19 stands for the comment, Exif and IPTC. The XMP title is checked too, since
    // what was not ticked has to stay in the file.
    panel->setParams(makeParams({{"flags", 1 | 2 | 16}}));
    const QJsonObject t = tags(applyPanel("Clean metadata", panel, sourceJpeg()));
    EXPECT_FALSE(t.contains("EXIF:Make"));
    EXPECT_FALSE(t.contains("IPTC:Caption-Abstract"));
    EXPECT_FALSE(t.contains("File:Comment"));
    EXPECT_EQ(t.value("XMP:Title").toString(), QStringLiteral("Old"));
}

TEST_F(MetadataPanels, IccPanelRestoresAndChoosesProfiles) {
    const auto widget = makePanel("ICC convert");
    auto* panel = qobject_cast<DlgConvertICC*>(widget.get());
    ASSERT_NE(panel, nullptr);
    panel->setParams(makeParams({{"input_profile", "/p/in.icc"},
                                 {"output_profile", ""},
                                 {"rendering", 3},
                                 {"ignore_embedded", true},
                                 {"black_compensation", false}}));
    EXPECT_EQ(panel->ui.cbRendering->currentText(), QStringLiteral("Absolute colorimetric"));
    // An empty profile is still reported, as a key with an empty text; this panel does not leave
    // out empty values as the IPTC panel does.
    EXPECT_EQ(describe(panel->getParams()),
              "input_profile=QString:/p/in.icc output_profile=QString: rendering=int:3 ignore_embedded=bool:true "
              "black_compensation=bool:false ");
    panel->setParams(makeParams({{"rendering", 7}}));
    // A rendering number beyond the list leaves the combo box without a choice, instead of falling
    // back to the first entry.
    EXPECT_EQ(panel->ui.cbRendering->currentIndex(), -1);

    // The lambda runs while the dialog is being asked for, the one moment at which its caption and
    // filter can be checked, and its return value is taken as the file chosen.
    modal::queueAnswer([](const ModalQuestion& q) {
        EXPECT_EQ(q.caption, QStringLiteral("Load ICC profile"));
        EXPECT_EQ(q.filter, QStringLiteral("*.icc;;*.icm"));
        return QVariant(QStringLiteral("/p/out.icm"));
    });
    panel->ui.tbOutput->click();
    EXPECT_EQ(panel->ui.leOutput->text(), QStringLiteral("/p/out.icm"));
    // An invalid QVariant is a cancelled dialog; the path chosen before must then stay in the
    // field.
    modal::queueValue(QVariant());
    panel->ui.tbOutput->click();
    EXPECT_EQ(panel->ui.leOutput->text(), QStringLiteral("/p/out.icm"));
}

}  // namespace

namespace {
// Pictures of the four panels to look at, in the build folder.
TEST_F(MetadataPanels, PanelPicturesToLookAt) {
    for (const char* name : {"IPTC-IIM/XMP", "XMP", "Clean metadata", "ICC convert"}) {
        const auto panel = makePanel(name);
        // As the action list does with a new panel.
        auto* p = qobject_cast<DlgConvertPanel*>(panel.get());
        p->setParams(p->getParams());
        // Takes the size the panel asks for but at least 360 pixels in width; the 0 leaves the
        // height to the hint.
        panel->resize(panel->sizeHint().expandedTo(QSize(360, 0)));
        panel->show();
        // Showing a widget only queues the events for layout and painting; they are run here so
        // that the picture shows the finished panel.
        QCoreApplication::processEvents();
        // Whatever is not a letter becomes an underscore, since a slash in the name would be read
        // as a folder: "IPTC-IIM/XMP" gives "IPTC_IIM_XMP".
        QString file = QString::fromLatin1(name).replace(QRegularExpression("[^A-Za-z]"), "_");
        EXPECT_TRUE(panel->grab().save(QStringLiteral("metadata_panel_%1.png").arg(file)));
        // A panel without tabs is done after its first picture. With tabs, further pages are saved
        // under their index, since a grab shows just the current page.
        if (auto* tabs = panel->findChild<QTabWidget*>("tabWidget")) {
            for (int i : {1, 2, 6}) {
                tabs->setCurrentIndex(i);
                QCoreApplication::processEvents();
                EXPECT_TRUE(panel->grab().save(QStringLiteral("metadata_panel_%1_%2.png").arg(file).arg(i)));
            }
        }
    }
}
}  // namespace
