// IPTC field editors: labels, change marking, history, list entry by typing,
// read back into a value map, and the values written into a file that
// exiftool reads back.
#include "app/ui/metadata/iptcedit.h"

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
#include "app/core/settings/browsersettings.h"
#include "app/metadata/iptclimits.h"
#include "gui_fixture.h"

namespace {

// A fresh fixture object is built for every test, so history lists and flags written to the
// settings by one test do not reach the next.
class IptcEditTest : public GuiTest {
protected:
    // A failed assertion here leaves settings null, but the framework then skips the test body, so
    // tests may dereference it unchecked.
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        settings.reset(new QSettings(dir.filePath("iptc.ini"), QSettings::IniFormat));
    }
    // Looks at the font of the widget passed in, so callers hand over the inner combo box or text
    // editor that carries the change mark, not the field around it.
    bool isBold(const QWidget* w) const { return w->font().weight() > 57; }

    // Must stay declared before settings: members are destroyed in reverse order, so QSettings can
    // still write its pending values into the ini file before the directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
};

TEST_F(IptcEditTest, RequiredLabelAndShortcutReachTheInput) {
    settings->setValue("105_required", true);
    QWidget window;
    auto* headline = new IptcComboBox(&window);
    auto* caption = new IptcMultiEditBox(&window);
    headline->setup(nullptr, 105, *settings);
    caption->setup(nullptr, 120, *settings);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(headline);
    layout->addWidget(caption);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The ampersand makes the first letter of the label the Alt shortcut. The red star belongs to
    // the required field alone, so caption below is compared without it.
    EXPECT_EQ(headline->label()->text(),
              "&" + iptcDatasetLabel(105) + " <font color='#ff0000'><b>*</b></font>");
    EXPECT_EQ(caption->label()->text(), "&" + iptcDatasetLabel(120));
    EXPECT_EQ(headline->label()->buddy(), headline->comboBox());

    // Focus starts in the other field, so finding it in the headline afterwards proves that the
    // shortcut moved it.
    caption->editor()->setFocus();
    // Taken from the label text, so the test follows a changed label as long as its first letter
    // is in Latin-1.
    const QChar first = iptcDatasetLabel(105).at(0).toLower();
    QTest::keyClick(&window, first.toLatin1(), Qt::AltModifier);
    // An editable combo box and its line edit share focus through a proxy, so either one counts.
    EXPECT_TRUE(headline->comboBox()->hasFocus() || headline->lineEdit()->hasFocus());
}

TEST_F(IptcEditTest, SingleLineEditorMarksChangesAndEnterMovesOn) {
    settings->setValue("90", QStringList{"Kiel", "Bonn"});
    IptcValueMap stored;
    // Declared before window and so destroyed after it: the editor gets the address of this map in
    // setup() and must not outlive it.
    stored.values.insert(90, QStringLiteral("Kiel"));
    QWidget window;
    auto* city = new IptcComboBox(&window);
    auto* next = new QLineEdit(&window);
    next->setObjectName("next");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(city);
    layout->addWidget(next);
    city->setup(&stored, 90, *settings);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // setup() fills the history but not the text. The stored value appears only once loadValue()
    // is called.
    EXPECT_EQ(city->history(), QStringList({"Kiel", "Bonn"}));
    EXPECT_TRUE(city->text().isEmpty());

    city->loadValue();
    EXPECT_EQ(city->text(), QStringLiteral("Kiel"));
    EXPECT_FALSE(isBold(city->comboBox()));

    // Attached after loadValue(), so the signals counted below come from the typing alone.
    QSignalSpy changed(city, &IptcEditBase::hasChanged);
    city->lineEdit()->setFocus();
    // Puts the cursor at the end and drops any selection, so the typed letters extend the value to
    // "Kieler" instead of replacing it.
    QTest::keyClick(city->lineEdit(), Qt::Key_End);
    QTest::keyClicks(city->lineEdit(), "er");
    EXPECT_TRUE(isBold(city->comboBox()));
    ASSERT_FALSE(changed.isEmpty());
    // Only the last signal is checked, which leaves open how often typing may emit. Its argument
    // says whether the text now differs from the stored value.
    EXPECT_TRUE(changed.last().at(0).toBool());

    // Back to the stored value: normal weight again.
    city->setText(QStringLiteral("Kiel"));
    EXPECT_FALSE(isBold(city->comboBox()));

    QTest::keyClick(city->lineEdit(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(next->hasFocus());
    // "Kiel" was already in the history, so confirming it adds no second entry, and "Kieler" was
    // typed but never confirmed.
    EXPECT_EQ(city->comboBox()->count(), 2);

    // Without a value map every programmatic change marks the field.
    IptcComboBox panelField;
    panelField.setup(nullptr, 5, *settings);
    panelField.clear();
    // The field was empty before clear(), so the mark does not depend on the text really being
    // different.
    EXPECT_TRUE(isBold(panelField.comboBox()));
}

TEST_F(IptcEditTest, ListEditorAddsTypedValuesOnce) {
    QWidget window;
    auto* keywords = new IptcListBox(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(keywords);
    keywords->setup(nullptr, 25, *settings);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    keywords->lineEdit()->setFocus();
    QTest::keyClicks(keywords->lineEdit(), "a, b");
    QTest::keyClick(keywords->lineEdit(), Qt::Key_Return);
    // The comma splits the input into "a" and " b". The second part keeps its leading blank, and
    // text() joins the items with a bare semicolon, hence "a; b".
    EXPECT_EQ(keywords->text(), QStringLiteral("a; b"));
    // Newest first: "a" was entered before " b", so it comes second.
    EXPECT_EQ(keywords->history().mid(0, 2), QStringList({" b", "a"}));
    for (int i = 0; i < keywords->valueList()->count(); ++i)
        EXPECT_GT(keywords->valueList()->item(i)->font().weight(), 57) << i;
    QTest::keyClick(keywords->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(keywords->valueList()->count(), 2);

    keywords->setText(QStringLiteral("a;c;;d"));
    // setText() merges into the list rather than replacing it: "a" is already there, the empty
    // part between the two semicolons is dropped, and "c" and "d" are appended.
    EXPECT_EQ(keywords->text(), QStringLiteral("a; b;c;d"));

    keywords->valueList()->clearSelection();
    EXPECT_FALSE(keywords->deleteButton()->isEnabled());
    // Rows 1 and 2 are " b" and "c". Removing two neighbours at once also shows that the first
    // removal does not shift the second onto the wrong row, so "a;d" remains.
    keywords->valueList()->item(1)->setSelected(true);
    keywords->valueList()->item(2)->setSelected(true);
    EXPECT_TRUE(keywords->deleteButton()->isEnabled());
    QTest::mouseClick(keywords->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(keywords->text(), QStringLiteral("a;d"));
    EXPECT_FALSE(keywords->deleteButton()->isEnabled());

    IptcValueMap map;
    keywords->storeValue(map);
    // A list field stores a string list under its dataset number, whereas the text editors store a
    // single string.
    EXPECT_EQ(map.values.value(25).toStringList(), QStringList({"a", "d"}));
}

TEST_F(IptcEditTest, SortedHistoryIgnoresCaseAndKeepsTheLast) {
    struct Case {
        QStringList in, out;
    };
    const QList<Case> cases = {
        {{"b", "A", "a"}, {"a", "b"}},
        {{"Zed", "apple", "Mango"}, {"apple", "Mango", "Zed"}},
        {{}, {}},
    };
    // "A" and "a" count as the same entry and the later spelling wins, so {"b", "A", "a"} becomes
    // {"a", "b"}. A case-sensitive sort would put "Mango" and "Zed" before "apple".
    for (const Case& c : cases) EXPECT_EQ(IptcEditCombo::sortedHistory(c.in), c.out) << c.in.join(',').toStdString();

    // The same list as in the first case, now passed through the settings, so setup() has to apply
    // the sorting itself when the flag is set.
    settings->setValue("20", QStringList{"b", "A", "a"});
    settings->setValue("20_sort", true);
    IptcListBox box;
    box.setup(nullptr, 20, *settings);
    EXPECT_TRUE(box.isSorted());
    EXPECT_EQ(box.history(), QStringList({"a", "b"}));
}

TEST_F(IptcEditTest, MultiLineEditorInsertsAtTheCursorAndStores) {
    IptcValueMap stored;
    stored.values.insert(120, QStringLiteral("Harbour"));
    IptcMultiEditBox caption;
    caption.setup(&stored, 120, *settings);
    caption.loadValue();
    EXPECT_EQ(caption.text(), QStringLiteral("Harbour"));
    EXPECT_FALSE(isBold(caption.editor()));
    // insertText() works at the cursor, so the cursor has to be at the end for the new words to
    // follow "Harbour".
    caption.editor()->moveCursor(QTextCursor::End);
    caption.insertText(QStringLiteral(" at dusk"));
    EXPECT_EQ(caption.text(), QStringLiteral("Harbour at dusk"));
    EXPECT_TRUE(isBold(caption.editor()));
    caption.setText(QStringLiteral("Line 1\nLine 2"));
    // A separate map, so the value read back cannot be the one that was loaded from stored.
    IptcValueMap out;
    caption.storeValue(out);
    EXPECT_EQ(out.values.value(120).toString(), QStringLiteral("Line 1\nLine 2"));
    caption.clear();
    EXPECT_TRUE(caption.text().isEmpty());
}

TEST_F(IptcEditTest, MenuButtonReportsTheDataset) {
    IptcComboBox field;
    field.setup(nullptr, 116, *settings);
    QSignalSpy menu(&field, &IptcEditBase::menuRequested);
    field.findChild<QToolButton*>("MenuButton")->click();
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu.at(0).at(0).toInt(), 116);
    field.setMenuButtonHidden(true);
    // isHidden() is used because the field is never shown: isVisible() would be false here even
    // without the call above.
    EXPECT_TRUE(field.findChild<QToolButton*>("MenuButton")->isHidden());
}

TEST_F(IptcEditTest, OverLongValuesAreRefusedNotCut) {
    IptcValueMap map;
    // 31 ASCII bytes and one two-byte character: 33 bytes in UTF-8, 32 in Windows-1252.
    map.values.insert(90, QString(31, 'x') + QChar(0xFC));
    // The limit counts encoded bytes, not characters: the same 32 characters are too long in UTF-8
    // and just fit in the legacy code page.
    EXPECT_FALSE(iptcValueMapLengthProblem(map, true).isEmpty());
    EXPECT_TRUE(iptcValueMapLengthProblem(map, false).isEmpty());
    Record record;
    QString error;
    EXPECT_FALSE(iptcValueMapToRecord(map, record.get(), true, &error));
    EXPECT_TRUE(error.contains(iptcDatasetLabel(90))) << error.toStdString();
    // A refused value leaves its slot empty instead of holding a shortened text, and the error
    // names the field by its label.
    EXPECT_TRUE(record.slot(90).isEmpty());

    map.values.clear();
    // One entry that is too long is enough to reject the list, although "ok" fits. The map was
    // cleared first so that the city value cannot cause the result.
    map.values.insert(25, QStringList{"ok", QString(65, 'k')});
    EXPECT_FALSE(iptcValueMapLengthProblem(map, true).isEmpty());
}

// Editors filled, read back into a value map and written into a JPEG's IPTC
// block in UTF-8 and in the legacy code page; exiftool reads the fields.
TEST_F(IptcEditTest, EditedValuesReachTheFile) {
    const QString exiftool = findTool("exiftool");
    const QString convert = findTool("convert");
    if (exiftool.isEmpty() || convert.isEmpty()) GTEST_SKIP() << "exiftool or convert missing";
    ASSERT_TRUE(xmpInitialize());
    // These settings are one shared object, so the code page is set here instead of relying on
    // what ran earlier.
    BrowserSettings::instance().iptcCodePage = 0;
    const QString base = dir.filePath("base.jpg");
    ASSERT_FALSE(runTool(convert, {"-size", "8x8", "xc:red", base}).isNull());

    IptcComboBox city;
    IptcListBox keywords;
    IptcMultiEditBox caption;
    city.setup(nullptr, 90, *settings);
    keywords.setup(nullptr, 25, *settings);
    caption.setup(nullptr, 120, *settings);
    // The umlauts and the sharp s take one byte in Windows-1252 and two in UTF-8, so a mix-up of
    // the encodings would show in the text read back.
    city.setText(QStringLiteral("K\u00F6ln"));
    keywords.setText(QStringLiteral("Dom;Rhein;Stra\u00DFe"));
    caption.setText(QStringLiteral("Am Rhein, \u00FCber der Stadt"));

    IptcValueMap map;
    // One map collects all three editors, each under its own dataset number. The list type is
    // spelled out because the three pointers have different types and none could be deduced.
    for (IptcEditBase* editor : std::initializer_list<IptcEditBase*>{&city, &keywords, &caption})
        editor->storeValue(map);

    for (bool keepUtf8 : {true, false}) {
        // Record and chain are created anew in each pass, so the second encoding cannot pick up
        // bytes from the first. The map is shared, since it holds text that is not yet encoded.
        Record record;
        QString error;
        ASSERT_TRUE(iptcValueMapToRecord(map, record.get(), keepUtf8, &error)) << error.toStdString();
        Chain chain;
        iptcRecordWriteToChain(&chain.head, record.get(), IptcWriteIimOnly, keepUtf8);
        const QString file = dir.filePath(keepUtf8 ? "utf8.jpg" : "cp1252.jpg");
        ASSERT_TRUE(writeFile(file, jpegWithApp13(readFile(base), chain.bytes(kMetaIptc))));
        QStringList args = {"-j", "-IPTC:all", file};
        // The legacy file carries no character set mark, so exiftool has to be told how to decode
        // it.
        if (!keepUtf8) args = QStringList{"-charset", "iptc=cp1252"} + args;
        const QJsonObject tags =
            QJsonDocument::fromJson(runTool(exiftool, args)).array().at(0).toObject();
        EXPECT_EQ(tags.value("City").toString(), QStringLiteral("K\u00F6ln")) << keepUtf8;
        EXPECT_EQ(tags.value("Caption-Abstract").toString(), QStringLiteral("Am Rhein, \u00FCber der Stadt"))
            << keepUtf8;
        QStringList words;
        // exiftool writes a repeated field as a JSON array. With a single keyword it would be a
        // plain value and toArray() would return nothing, so the test needs several.
        for (const QJsonValue& v : tags.value("Keywords").toArray()) words << v.toString();
        EXPECT_EQ(words, QStringList({"Dom", "Rhein", "Stra\u00DFe"})) << keepUtf8;
        // The character set field is written for UTF-8 only. It is what lets exiftool decode that
        // file without the extra argument.
        EXPECT_EQ(tags.contains("CodedCharacterSet"), keepUtf8);
    }
}

}  // namespace
