// Choosing a template file, editing a value history, and a chosen template
// applied to the IPTC and XMP editors.
#include "app/ui/metadata/dlgiptchistoryedit.h"
#include "app/ui/metadata/dlgiptctemplate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

#include "tests/app/metadata/metadata_fixture.h"
#include "app/core/settings/appsettings.h"
#include "app/ui/metadata/iptcedit.h"
#include "app/ui/metadata/xmpedit.h"
#include "gui_fixture.h"

namespace {

// Exercises the template chooser, the history editor and the way a template's values reach the
// IPTC and XMP editors. Template files are written into a temporary folder, the dialogs are
// answered by queued functions that run while the dialog is open, and the results are read from
// the return value, the merge flag and the settings store. The merge choice lives in that shared
// store, so SetUp removes its group before each test.
class TemplateDialogTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // The slash is needed because file names are appended to the folder as they are.
        folder = dir.path() + "/";
        store()->remove("IPTC");
    }
    // A failed ASSERT leaves just this function, so the test goes on with the failure recorded.
    void touch(const QString& name, const QByteArray& bytes = "x") { ASSERT_TRUE(writeFile(folder + name, bytes)); }
    static QSettings* store() { return AppSettings::instance()->store(); }
    // An invalid value means that no choice was stored, which differs from a stored false.
    static QVariant storedMerge() { return store()->value("IPTC/template_merge"); }

    QTemporaryDir dir;
    QString folder;
};

TEST_F(TemplateDialogTest, ListsMatchingNamesWhateverTheirCase) {
    for (const char* name : {"b.XMP", "A.qxmp", "c.iptc", "d.txt", ".hidden.xmp"}) touch(name);
    // The pattern is in small letters and still finds "b.XMP"; "A.qxmp" comes first although it
    // was written later, and the hidden file is left out.
    EXPECT_EQ(listTemplateFiles(folder, "*.xmp;*.qxmp"), QStringList({"A.qxmp", "b.XMP"}));
    EXPECT_EQ(listTemplateFiles(folder, "*.iptc"), QStringList({"c.iptc"}));
    EXPECT_TRUE(listTemplateFiles(folder + "missing/", "*.iptc").isEmpty());
}

TEST_F(TemplateDialogTest, NoTemplateOpensTheFileChooserAndKeepsTheMergeChoice) {
    // An XMP template does not count for the IPTC chooser asked for below, so the folder is as
    // good as empty to it.
    touch("only.xmp");
    QString asked;
    modal::queueAnswer([&](const ModalQuestion& q) {
        asked = q.filter;
        EXPECT_EQ(q.kind, ModalQuestion::OpenFile);
        EXPECT_EQ(q.startPath, folder);
        return QVariant(QStringLiteral("/elsewhere/t.iptc"));
    });
    // Starts as true with nothing stored, so a write to either would show.
    bool merge = true;
    EXPECT_EQ(DlgIptcTemplate::getTemplate(nullptr, folder, store(), &merge, false),
              QStringLiteral("/elsewhere/t.iptc"));
    EXPECT_EQ(asked, QStringLiteral("*.iptc"));
    EXPECT_TRUE(merge);
    EXPECT_FALSE(storedMerge().isValid());
}

TEST_F(TemplateDialogTest, ChooserReturnsTheNameAndStoresTheMergeChoice) {
    touch("b.xmp");
    touch("A.qxmp");
    modal::queueAnswer([](const ModalQuestion& q) {
        auto* combo = q.dialog->findChild<QComboBox*>("comboBox");
        auto* merge = q.dialog->findChild<QCheckBox*>("cbMerge");
        // The list is sorted, not in the order of writing, so index 1 chosen below is "b.xmp".
        EXPECT_EQ(combo->currentText(), QStringLiteral("A.qxmp"));
        EXPECT_FALSE(combo->isEditable());
        EXPECT_FALSE(merge->isHidden());
        EXPECT_FALSE(merge->isChecked());
        combo->setCurrentIndex(1);
        merge->setChecked(true);
        return QVariant(int(QDialog::Accepted));
    });
    // Starts as false, so the true found afterwards must come from the check box.
    bool merge = false;
    EXPECT_EQ(DlgIptcTemplate::getTemplate(nullptr, folder, store(), &merge, true), folder + "b.xmp");
    EXPECT_TRUE(merge);
    EXPECT_TRUE(storedMerge().toBool());

    // Cancelled: nothing returned, nothing stored, the output untouched.
    modal::queueAnswer([](const ModalQuestion& q) {
        // Opposite to what is stored, so a cancelled dialog that saved its box would be noticed.
        q.dialog->findChild<QCheckBox*>("cbMerge")->setChecked(false);
        return QVariant(int(QDialog::Rejected));
    });
    EXPECT_TRUE(DlgIptcTemplate::getTemplate(nullptr, folder, store(), &merge, true).isEmpty());
    EXPECT_TRUE(merge);
    EXPECT_TRUE(storedMerge().toBool());
}

TEST_F(TemplateDialogTest, BrowsingPicksAnyFileAndTheIptcChooserHasNoMergeBox) {
    touch("t.iptc");
    store()->setValue("IPTC/template_merge", true);
    modal::queueAnswer([](const ModalQuestion& q) {
        EXPECT_TRUE(q.dialog->findChild<QCheckBox*>("cbMerge")->isHidden());
        // A cancelled file chooser leaves the dialog open; a chosen file closes it.
        modal::queueValue(QVariant());
        // The click opens the file chooser and returns after it has closed, so its answer has to
        // be queued just before, from inside the outer answer.
        q.dialog->findChild<QToolButton*>("toolButton")->click();
        EXPECT_EQ(q.dialog->result(), int(QDialog::Rejected));
        modal::queueValue(QStringLiteral("/other/place.iptc"));
        q.dialog->findChild<QToolButton*>("toolButton")->click();
        // Passes on the result the dialog gave itself when a file was chosen; a fixed Accepted
        // would hide a dialog that had stayed open.
        return QVariant(q.dialog->result());
    });
    EXPECT_EQ(DlgIptcTemplate::getTemplate(nullptr, folder, store(), nullptr, false),
              QStringLiteral("/other/place.iptc"));
    // With a null merge pointer the stored choice stays as it was.
    EXPECT_TRUE(storedMerge().toBool());
}

TEST_F(TemplateDialogTest, HistoryEditKeepsNonEmptyLinesUntrimmed) {
    QStringList history{"old"};
    modal::queueAnswer([](const ModalQuestion& q) {
        auto* edit = q.dialog->findChild<QPlainTextEdit*>("plainTextEdit");
        EXPECT_EQ(edit->toPlainText(), QStringLiteral("old"));
        // Four lines go in: the empty one is dropped, while the line holding a single space is
        // kept as it is.
        edit->setPlainText("first\n\nsecond\n ");
        return QVariant(int(QDialog::Accepted));
    });
    EXPECT_TRUE(DlgIptcHistoryEdit::editHistory(nullptr, history));
    EXPECT_EQ(history, QStringList({"first", "second", " "}));
    modal::queueValue(int(QDialog::Rejected));
    EXPECT_FALSE(DlgIptcHistoryEdit::editHistory(nullptr, history));
    EXPECT_EQ(history.size(), 3);
}

TEST_F(TemplateDialogTest, ChosenIptcTemplateFillsOnlyItsFields) {
    touch("press.iptc", "<?xml version=\"1.0\"?><iptc_template version=\"1.0\">"
                        "<tag_90><value>Kiel</value></tag_90>"
                        "<tag_25><list><value>sea</value><value>ship</value></list></tag_25>"
                        "<tag_7><value>ignored: no editor</value></tag_7>"
                        "</iptc_template>");
    // A history file inside the temporary folder keeps the test out of the user's own settings.
    QSettings history(dir.filePath("h.ini"), QSettings::IniFormat);
    IptcComboBox city, headline;
    IptcListBox keywords;
    city.setup(nullptr, 90, history);
    headline.setup(nullptr, 105, history);
    keywords.setup(nullptr, 25, history);
    // The template has no tag 105, so this text has to be gone afterwards: applying a template
    // also empties the editors it does not mention.
    headline.setText(QStringLiteral("stale"));
    keywords.setText(QStringLiteral("old"));

    // Accepting without touching the list takes the preselected entry, here the sole template in
    // the folder.
    modal::queueValue(int(QDialog::Accepted));
    const QString path = DlgIptcTemplate::getTemplate(nullptr, folder, store(), nullptr, false);
    IptcValueMap values;
    ASSERT_TRUE(iptcTemplateRead(path, values, false));
    applyIptcTemplate({&city, &headline, &keywords}, values);
    EXPECT_EQ(city.text(), QStringLiteral("Kiel"));
    EXPECT_TRUE(headline.text().isEmpty());
    // The list replaces "old" instead of growing it, and the editor gives its items joined by
    // semicolons.
    EXPECT_EQ(keywords.text(), QStringLiteral("sea;ship"));
}

TEST_F(TemplateDialogTest, XmpTemplateReplacesOrMergesIntoTheEditors) {
    ASSERT_TRUE(xmpInitialize());
    touch("t.qxmp", "<xmp_template version=\"1.0\"><photoshop.City>Kiel</photoshop.City>"
                    "<dc.subject list=\"true\"><value>sea</value></dc.subject></xmp_template>");
    QSettings history(dir.filePath("Xmp.ini"), QSettings::IniFormat);
    XmpComboBox city, title;
    XmpListBox keywords;
    city.setup("photoshop.City", "City", history);
    title.setup("dc.title", "Title", history);
    keywords.setup("dc.subject", "Keywords", history);
    const QList<XmpEditBase*> editors{&city, &title, &keywords};

    for (bool merge : {false, true}) {
        // Set anew in each pass, since the replacing pass has emptied the title and overwritten
        // the rest.
        applyXmpValues(editors, {{"dc.title", QStringLiteral("Dusk")},
                                 {"photoshop.City", QStringLiteral("Bonn")},
                                 {"dc.subject", QStringList{"harbour"}}});
        modal::queueAnswer([merge](const ModalQuestion& q) {
            q.dialog->findChild<QCheckBox*>("cbMerge")->setChecked(merge);
            return QVariant(int(QDialog::Accepted));
        });
        // Starts as the opposite of the expected answer, so an untouched flag fails the check
        // below.
        bool chosenMerge = !merge;
        const QString path = DlgIptcTemplate::getTemplate(nullptr, folder, store(), &chosenMerge, true);
        ASSERT_EQ(chosenMerge, merge);
        const XmpValueMap loaded = loadXmpTemplate(path);
        // To merge, the editors' present values are read, completed from the template and written
        // back whole. To replace, the template's values go in alone, which empties the title
        // because the template has none.
        applyXmpValues(editors, merge ? mergeXmpTemplate(xmpEditorValues(editors), loaded) : loaded);
        // Merging fills only what is empty: the user's city stays.
        EXPECT_EQ(city.value().toString(), merge ? QStringLiteral("Bonn") : QStringLiteral("Kiel")) << merge;
        EXPECT_EQ(title.value().toString(), merge ? QStringLiteral("Dusk") : QString()) << merge;
        // Lists are joined where single values are not: "harbour" stays and "sea" follows it.
        EXPECT_EQ(keywords.value().toStringList(), merge ? QStringList({"harbour", "sea"}) : QStringList{"sea"})
            << merge;
    }
}

}  // namespace
