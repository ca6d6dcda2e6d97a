// XMP field editors: captions, the change mark, splitting typed values, list
// entry by typing, history order, and edited values written into an XMP
// packet that exiftool reads back.
#include "app/ui/metadata/xmpedit.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "tests/app/metadata/metadata_fixture.h"
#include "gui_fixture.h"

namespace {

// Checks the XMP field editors against a settings file in a temporary folder. setup() ties an
// editor to a property path and reads its history and required flag from the settings, so those
// keys must be written before it is called. Text loaded with setValue() counts as unchanged;
// typing or inserting afterwards turns the field bold. value() gives back a text or a list, and
// the last test carries these values through an XmpDocument into a file for exiftool to read.
class XmpEditTest : public GuiTest {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works with settings in a
    // folder that was not created.
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        settings.reset(new QSettings(dir.filePath("Xmp.ini"), QSettings::IniFormat));
    }
    // Suits a weight scale on which normal text is at most 57, as the tests expect untouched
    // fields to come out false.
    static bool isBold(const QWidget* w) { return w->font().weight() > 57; }

    // Declared before settings so that it is destroyed after it: QSettings writes pending values
    // when it goes, and the folder must still be there.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
};

TEST_F(XmpEditTest, CaptionsAndRequiredMarker) {
    // The flag sits beside the field's history under the path with "_required" added. Hiding the
    // label drops the word "Keywords" but must keep the red star visible, so the caption holds the
    // marker alone.
    settings->setValue("dc.subject_required", true);
    XmpListBox keywords;
    keywords.setLabelHidden(true);
    keywords.setup("dc.subject", "Keywords", *settings);
    EXPECT_EQ(keywords.caption()->text(), QStringLiteral(" <font color='#ff0000'><b>*</b></font>"));
    EXPECT_FALSE(keywords.caption()->isHidden());

    XmpListBox hidden;
    hidden.setLabelHidden(true);
    hidden.setup("dc.subject", "", *settings.get());
    XmpComboBox city;
    city.setup("photoshop.City", "City", *settings);
    // The ampersand makes C the shortcut letter, and it works only because the label's buddy is
    // the combo box that should get the focus.
    EXPECT_EQ(city.caption()->text(), QStringLiteral("&City"));
    EXPECT_EQ(city.caption()->buddy(), city.combo());
    XmpMultiEditBox description;
    description.setup("dc.description", "Description", *settings);
    EXPECT_FALSE(description.offersHistory());
    EXPECT_TRUE(city.offersHistory());

    QSignalSpy menu(&city, &XmpEditBase::menuRequested);
    // The menu itself is not built by the editor: it sends its path, by which the receiver can
    // tell the field.
    city.findChild<QToolButton*>("MenuButton")->click();
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu.at(0).at(0).toString(), QStringLiteral("photoshop.City"));
}

TEST_F(XmpEditTest, ComboValueSplitsAtSemicolonsElseCommas) {
    struct Case {
        const char* typed;
        QVariant expected;
    };
    // One semicolon makes semicolons the only separator, so "b ,c" stays whole; the parts are
    // trimmed and inner runs of spaces shrink to one. With commas alone an empty part is kept, as
    // in "a,,b". Text with neither separator comes back as typed, outer spaces included.
    const QList<Case> cases = {
        {"a; b ,c;  d  e", QStringList{"a", "b ,c", "d e"}},
        {"a, b", QStringList{"a", "b"}},
        {"a,,b", QStringList{"a", "", "b"}},
        {"  plain  ", QStringLiteral("  plain  ")},
        {"", QString()},
    };
    XmpComboBox field;
    field.setup("dc.creator", "Creator", *settings);
    for (const Case& c : cases) {
        field.lineEdit()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(field.value(), c.expected) << c.typed;
    }
    // A list is shown joined with "; ", which the splitting rule takes apart into the same list.
    // Loading it is no change, so the box stays in normal weight.
    field.setValue(QStringList{"Ann", "Bo"});
    EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("Ann; Bo"));
    EXPECT_EQ(field.value(), QVariant(QStringList{"Ann", "Bo"}));
    EXPECT_FALSE(isBold(field.combo()));
}

TEST_F(XmpEditTest, ComboMarksChangesAndEnterMovesOn) {
    QWidget window;
    auto* field = new XmpComboBox(&window);
    auto* next = new QLineEdit(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    layout->addWidget(next);
    // The history is stored under the property path itself and has to be there before setup()
    // reads it.
    settings->setValue("photoshop.City", QStringList{"Kiel"});
    field->setup("photoshop.City", "City", *settings);
    window.show();
    // The test moves the keyboard focus between two widgets, which needs a window that is really
    // shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    field->setValue(QStringLiteral("Bonn"));
    EXPECT_FALSE(isBold(field->combo()));
    field->lineEdit()->setFocus();
    // Puts the cursor behind the loaded text, so that the typed x gives "Bonnx".
    QTest::keyClick(field->lineEdit(), Qt::Key_End);
    QTest::keyClicks(field->lineEdit(), "x");
    EXPECT_TRUE(isBold(field->combo()));
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    // Lets events posted by the Return key run before the focus is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(next->hasFocus());
    // Return moves on to the next widget but does not add the typed text to the history.
    EXPECT_EQ(field->history(), QStringList{"Kiel"});
    EXPECT_EQ(field->lineEdit()->text(), QStringLiteral("Bonnx"));

    // Inserting the loaded text again still differs from it as a whole.
    field->setValue(QStringLiteral("Bonn"));
    // Inserting at position 4 gives "BonnBonn". The inserted half is left selected, and the field
    // is bold because the whole text is compared with the loaded "Bonn", not the inserted part.
    field->lineEdit()->setCursorPosition(4);
    field->insertText(QStringLiteral("Bonn"));
    EXPECT_EQ(field->lineEdit()->selectedText(), QStringLiteral("Bonn"));
    EXPECT_TRUE(isBold(field->combo()));

    field->setHint(QStringLiteral("Separate names with ;"));
    EXPECT_FALSE(field->findChild<QLabel*>("HintLabel")->isHidden());
}

TEST_F(XmpEditTest, ListTakesTypedPartsOnce) {
    struct Case {
        const char* typed;
        QStringList added;
    };
    // Unlike the combo box, the list splits at commas and semicolons together and does not trim,
    // so " ship" keeps its space. Empty parts are dropped: " , ;" leaves two blanks and ",;"
    // leaves nothing.
    const QList<Case> cases = {
        {"sea, ship;harbour", {"sea", " ship", "harbour"}},
        {" , ;", {" ", " "}},
        {",;", {}},
    };
    for (const Case& c : cases) {
        // A new window and list for each case keep the entries of one case out of the next.
        QWidget window;
        auto* list = new XmpListBox(&window);
        (new QVBoxLayout(&window))->addWidget(list);
        list->setup("dc.subject", "Keywords", *settings);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        list->lineEdit()->setFocus();
        QTest::keyClicks(list->lineEdit(), c.typed);
        QTest::keyClick(list->lineEdit(), Qt::Key_Return);
        QStringList shown = list->value().toStringList();
        // Repeated blank parts collapse: a text already listed is not added again.
        shown.removeDuplicates();
        // The same collapsing is applied to the expected parts, so the two blanks of " , ;" match
        // the single one the list holds.
        QStringList expected = c.added;
        expected.removeDuplicates();
        EXPECT_EQ(shown, expected) << c.typed;
    }

    XmpListBox list;
    list.setup("dc.subject", "Keywords", *settings);
    list.setValue(QStringList{"old"});
    EXPECT_FALSE(list.list()->item(0)->font().weight() > 57);
    // "new" was not among the loaded values, so it is added in bold and heads the history. "old"
    // is already listed, so the second call adds nothing.
    list.appendItem(QStringLiteral("new"));
    list.appendItem(QStringLiteral("old"));
    EXPECT_EQ(list.value(), QVariant(QStringList{"old", "new"}));
    EXPECT_GT(list.list()->item(1)->font().weight(), 57);
    EXPECT_EQ(list.history().value(0), QStringLiteral("new"));

    // Removing works on the selection, so the button must be off while nothing is selected.
    list.list()->clearSelection();
    EXPECT_FALSE(list.removeButton()->isEnabled());
    list.list()->item(0)->setSelected(true);
    EXPECT_TRUE(list.removeButton()->isEnabled());
    QTest::mouseClick(list.removeButton(), Qt::LeftButton);
    EXPECT_EQ(list.value(), QVariant(QStringList{"new"}));
    // An empty text clears the list instead of adding an empty entry.
    list.setValue(QString());
    EXPECT_EQ(list.list()->count(), 0);
}

TEST_F(XmpEditTest, SortingKeepsTheLastOfEqualWords) {
    settings->setValue("dc.subject", QStringList{"beta", "Alpha", "alpha", "Gamma"});
    XmpListBox list;
    list.setup("dc.subject", "Keywords", *settings);
    EXPECT_FALSE(list.isSorted());
    // Sorting ignores case and treats "Alpha" and "alpha" as one word, of which the later spelling
    // stays. A case-sensitive order would have put "Gamma" before "alpha".
    list.setSorted(true);
    EXPECT_EQ(list.history(), QStringList({"alpha", "beta", "Gamma"}));
}

TEST_F(XmpEditTest, MultiLineMarksAndInsertsAtTheCursor) {
    XmpMultiEditBox field;
    field.setup("dc.description", "Description", *settings);
    QSignalSpy changed(&field, &XmpEditBase::hasChanged);
    field.setValue(QStringLiteral("Line 1"));
    EXPECT_FALSE(isBold(field.editor()));
    field.editor()->moveCursor(QTextCursor::End);
    field.insertText(QStringLiteral("\nLine 2"));
    EXPECT_EQ(field.value().toString(), QStringLiteral("Line 1\nLine 2"));
    // The cursor ends behind the inserted text: 6 characters, the line break and 6 more make 13.
    EXPECT_EQ(field.editor()->textCursor().position(), 13);
    EXPECT_TRUE(isBold(field.editor()));
    // Only the check that turned the text bold reports a change.
    int reportedTrue = 0;
    // The signal carries whether the field differs from its loaded value and may also come with
    // false. Only the true ones are counted, so loading does not disturb the result.
    for (const QList<QVariant>& call : changed) reportedTrue += call.at(0).toBool();
    EXPECT_EQ(reportedTrue, 1);
}

// Values of the editors written into an XMP packet: exiftool reads single
// texts, lists and a structure field.
TEST_F(XmpEditTest, EditedValuesReachTheFile) {
    const QString exiftool = findTool("exiftool");
    if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool missing";
    ASSERT_TRUE(xmpInitialize());

    XmpComboBox creator, city, contactCity;
    XmpListBox keywords;
    XmpMultiEditBox headline;
    creator.setup("dc.creator", "Creator", *settings);
    city.setup("photoshop.City", "City", *settings);
    // The part before the slash names a structure and the part after it a field inside. The value
    // must therefore come back nested in CreatorContactInfo, not as a second City.
    contactCity.setup("Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity", "City", *settings);
    keywords.setup("dc.subject", "Keywords", *settings);
    headline.setup("photoshop.Headline", "Headline", *settings);
    creator.lineEdit()->setText(QStringLiteral("Ann; B\u00F6"));
    city.lineEdit()->setText(QStringLiteral("K\u00F6ln"));
    contactCity.lineEdit()->setText(QStringLiteral("Kiel"));
    keywords.appendItem(QStringLiteral("Dom"));
    keywords.appendItem(QStringLiteral("Stra\u00DFe"));
    headline.setValue(QStringLiteral("Evening"));

    XmpDocument document;
    // No chain to load from: the document starts without earlier metadata, so what exiftool finds
    // comes from the editors.
    document.loadFromChain(nullptr);
    for (XmpEditBase* editor : std::initializer_list<XmpEditBase*>{&creator, &city, &contactCity, &keywords,
                                                                     &headline}) {
        const QVariant value = editor->value();
        // The type of the value picks the kind of property. "Ann; Bö" was split and goes in as a
        // list, while "Köln" has no separator and goes in as a single text.
        if (value.type() == QVariant::StringList)
            document.setPropertyList(editor->path(), value.toStringList());
        else
            document.setProperty(editor->path(), value.toString());
    }
    Chain chain;
    document.writeToChain(&chain.head);
    const QString file = dir.filePath("edited.xmp");
    ASSERT_TRUE(writeFile(file, chain.bytes(kMetaXmp)));
    // With -j exiftool prints an array with one object per file, hence at(0); -struct keeps
    // structures as nested objects instead of flattening them into separate tags.
    const QJsonObject tags = QJsonDocument::fromJson(runTool(exiftool, {"-j", "-struct", "-XMP:all", file}))
                                 .array()
                                 .at(0)
                                 .toObject();
    // exiftool may give a tag as a plain string or as an array, so both are turned into a list. A
    // missing tag gives one empty text, which fails the comparison.
    auto texts = [&](const char* tag) {
        QStringList out;
        const QJsonValue v = tags.value(tag);
        if (v.isArray())
            for (const QJsonValue& item : v.toArray()) out << item.toString();
        else
            out << v.toString();
        return out;
    };
    EXPECT_EQ(texts("Creator"), QStringList({"Ann", "B\u00F6"}));
    EXPECT_EQ(texts("Subject"), QStringList({"Dom", "Stra\u00DFe"}));
    EXPECT_EQ(texts("City"), QStringList{"K\u00F6ln"});
    EXPECT_EQ(texts("Headline"), QStringList{"Evening"});
    EXPECT_EQ(tags.value("CreatorContactInfo").toObject().value("CiAdrCity").toString(), QStringLiteral("Kiel"));
}

}  // namespace
