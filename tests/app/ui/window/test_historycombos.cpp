/*
 * Tests the editable history boxes for folders, files and name templates, together with the
 * validator for file names. A test typically fills a box with setHistory, changes it by setter,
 * selection, typing or button, and then compares the entries, the signals and what historyList
 * would store. Folder and template boxes differ in places: picking a folder moves it to the top of
 * the box, while a picked template leads only the list from historyList. File dialogs are answered
 * from a queue that must be filled before the click. The last test sends histories through the
 * settings store and back.
 */
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "app/core/settings/appsettings.h"
#include "app/core/files/folderinputs.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "gui_fixture.h"

namespace {

// Lists the drop-down entries only. Text typed into the line edit does not appear here until the
// box takes it over as an entry.
QStringList entries(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

QStringList numbered(const QString& stem, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << stem + QString::number(i);
    return out;
}

class FolderCombo : public GuiTest {};

// The cases run on one widget and build on each other, so each expected history starts from the
// one before and their order matters. A trailing slash is dropped except for the root, and a known
// folder moves up instead of appearing twice.
TEST_F(FolderCombo, SetFolderShowsAnnouncesAndMovesToTheTop) {
    MyFolderComboEdit edit;
    QComboBox* combo = child<QComboBox>(&edit, "comboBox");
    QSignalSpy spy(&edit, &MyFolderComboEdit::folderChanged);
    // The empty string is dropped from the history, and filling the list announces nothing.
    edit.setHistory({QStringLiteral("/a"), QString(), QStringLiteral("/b"), QStringLiteral("/c")});
    EXPECT_EQ(entries(combo), (QStringList{"/a", "/b", "/c"}));
    EXPECT_EQ(spy.count(), 0);

    struct Case {
        const char* given;
        const char* shown;
        QStringList history;
    } cases[] = {
        {"/out/", "/out", {"/out", "/a", "/b", "/c"}},
        {"/b", "/b", {"/b", "/out", "/a", "/c"}},
        {"/", "/", {"/", "/b", "/out", "/a", "/c"}},
    };
    for (const Case& c : cases) {
        edit.setFolder(QString::fromLatin1(c.given));
        EXPECT_EQ(combo->lineEdit()->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(entries(combo), c.history) << c.given;
        ASSERT_FALSE(spy.isEmpty());
        // Taking the signal out and then expecting an empty spy proves that each change is
        // announced exactly once.
        EXPECT_EQ(spy.takeLast().at(0).toString(), QString::fromLatin1(c.shown));
        EXPECT_TRUE(spy.isEmpty()) << "announced more than once: " << c.given;
    }
    // The root is already current after the last case, so setting it again is silent. An empty
    // folder clears the selection, also without a signal.
    edit.setFolder(QStringLiteral("/"));
    edit.setFolder(QString());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(combo->currentIndex(), -1);
}

TEST_F(FolderCombo, PickingAnEntryMovesItUpAndTypedFolderLeadsTheStoredHistory) {
    MyFolderComboEdit edit;
    QComboBox* combo = child<QComboBox>(&edit, "comboBox");
    edit.setHistory(numbered(QStringLiteral("/f"), 12));
    QSignalSpy spy(&edit, &MyFolderComboEdit::folderChanged);
    // Picking the third entry moves it to index 0. The count stays at 12, so the entry is moved
    // and not copied.
    combo->setCurrentIndex(2);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.last().at(0).toString(), QStringLiteral("/f2"));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("/f2"));
    EXPECT_EQ(combo->count(), 12);

    // Setting the text directly leaves the entries alone, so the typed folder exists only in the
    // line edit until it is stored or confirmed.
    combo->lineEdit()->setText(QStringLiteral("/typed/new"));
    const QStringList stored = edit.historyList(10);
    // The limit applies to the entries behind the current text: 10 of them plus the typed folder
    // make 11. With -1 there is no limit, and all 12 entries plus the typed one give 13.
    ASSERT_EQ(stored.size(), 11);
    EXPECT_EQ(stored[0], QStringLiteral("/typed/new"));
    EXPECT_EQ(stored.mid(1), entries(combo).mid(0, 10));
    EXPECT_EQ(edit.historyList(-1).size(), 13);
    EXPECT_EQ(edit.folder(), QStringLiteral("/typed/new"));

    // Enter in the line edit takes the typed folder as the new current entry.
    edit.show();
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(spy.last().at(0).toString(), QStringLiteral("/typed/new"));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("/typed/new"));
}

TEST_F(FolderCombo, BrowseButtonsAskWithTheirCaptions) {
    MyFolderComboEdit folder;
    QSignalSpy folderSpy(&folder, &MyFolderComboEdit::folderChanged);
    QString caption;
    // Queued before the click, because the button asks its question while the click is being
    // handled. The answer ends in a slash to show that a chosen folder is trimmed like one given
    // to setFolder.
    modal::queueAnswer([&](const ModalQuestion& q) {
        caption = q.caption;
        return QVariant(QStringLiteral("/chosen/"));
    });
    QTest::mouseClick(child<QToolButton>(&folder, "browseButton"), Qt::LeftButton);
    EXPECT_EQ(caption, QStringLiteral("Choose a pathname"));
    ASSERT_EQ(folderSpy.count(), 1);
    EXPECT_EQ(folderSpy.last().at(0).toString(), QStringLiteral("/chosen"));
    // An empty answer stands for a cancelled dialog: the signal count below must stay at 1.
    modal::queueValue(QString());  // cancelled
    QTest::mouseClick(child<QToolButton>(&folder, "browseButton"), Qt::LeftButton);
    EXPECT_EQ(folderSpy.count(), 1);

    MyFileComboEdit file;
    // The only history entry becomes the current text, and the dialog is expected to start from
    // it.
    file.setHistory({QStringLiteral("/img/first.png")});
    file.setDialogCaption(QStringLiteral("Pick a mask"));
    QSignalSpy fileSpy(&file, &MyFileComboEdit::filenameChanged);
    QString start, filter;
    modal::queueAnswer([&](const ModalQuestion& q) {
        caption = q.caption;
        start = q.startPath;
        filter = q.filter;
        return QVariant(QStringLiteral("/img/mask.png"));
    });
    QTest::mouseClick(child<QToolButton>(&file, "browseButton"), Qt::LeftButton);
    EXPECT_EQ(caption, QStringLiteral("Pick a mask"));
    EXPECT_EQ(start, QStringLiteral("/img/first.png"));
    // Every picture the readers take, all of them first, as the other pickers offer.
    EXPECT_EQ(filter, openImageFilter());
    EXPECT_TRUE(filter.startsWith(QStringLiteral("All images (*."))) << filter.left(80).toStdString();
    const QString all = filter.section(QStringLiteral(";;"), 0, 0);
    // An extension is checked only if the readers on this machine take it, since the supported
    // formats can differ between installations.
    for (const char* extension : {"png", "jpg", "tga", "pcx", "ppm", "webp", "svg"})
        if (readablePictureExtensions().contains(QLatin1String(extension))) {
            // The space after the extension makes the match exact, so a longer extension with the
            // same beginning does not pass for it.
            EXPECT_TRUE(all.contains(QStringLiteral("*.%1 ").arg(QLatin1String(extension)))) << extension;
        }
    EXPECT_GE(all.count(QStringLiteral("*.")), 40);
    ASSERT_EQ(fileSpy.count(), 1);
    EXPECT_EQ(fileSpy.last().at(0).toString(), QStringLiteral("/img/mask.png"));
    // The parent was never shown, so isVisible would be false for any child. isVisibleTo tells
    // whether the button itself is hidden.
    EXPECT_FALSE(child<QToolButton>(&file, "favoritesButton")->isVisibleTo(&file));
}

// Forbidden characters are removed from the text, while a name that is complete but unusable stays
// as typed and is rated Intermediate. That covers empty names, dots alone, a trailing dot or
// space, and device names with or without an extension.
TEST(FilenameValidatorTable, StripsWhatNoFileNameHoldsAndRefusesNamesThatLeaveTheFolder) {
    struct Case {
        // When true, separators are dropped, even inside braces, where a colon may stay. When
        // false, separators are kept, but a path that is absolute, starts with a drive or climbs
        // with dots is rated Intermediate.
        bool noPath;
        const char* typed;
        const char* kept;
        QValidator::State state;
    } cases[] = {
        {true, "photo 01.jpg", "photo 01.jpg", QValidator::Acceptable},
        {true, "{Filename}_{Current Date [Y-m-d]}", "{Filename}_{Current Date [Y-m-d]}", QValidator::Acceptable},
        {true, "{Date [H:M]}_x", "{Date [H:M]}_x", QValidator::Acceptable},
        {true, "{a/..\\b}", "{a..b}", QValidator::Acceptable},
        {true, "a\\b:c\"d", "abcd", QValidator::Acceptable},
        {true, "../up", "..up", QValidator::Acceptable},
        {true, "dir/name", "dirname", QValidator::Acceptable},
        {true, "a*b?c<d>e|f", "abcdef", QValidator::Acceptable},
        {true, "tab\there\x01", "tabhere", QValidator::Acceptable},
        {true, "..", "..", QValidator::Intermediate},
        {true, ".", ".", QValidator::Intermediate},
        {true, "", "", QValidator::Intermediate},
        {true, "name.", "name.", QValidator::Intermediate},
        {true, "name ", "name ", QValidator::Intermediate},
        {true, "CON", "CON", QValidator::Intermediate},
        {true, "lpt1.txt", "lpt1.txt", QValidator::Intermediate},
        {true, "console", "console", QValidator::Acceptable},
        {false, "sub/name", "sub/name", QValidator::Acceptable},
        {false, "a\"b", "ab", QValidator::Acceptable},
        {false, "sub/../../etc", "sub/../../etc", QValidator::Intermediate},
        {false, "/etc/passwd", "/etc/passwd", QValidator::Intermediate},
        {false, "c:\\windows", "c:\\windows", QValidator::Intermediate},
        {false, "sub\\..\\..\\x", "sub\\..\\..\\x", QValidator::Intermediate},
        {false, "sub\\name", "sub\\name", QValidator::Acceptable},
        {false, "{Folder}/x", "{Folder}/x", QValidator::Acceptable},
    };
    for (const Case& c : cases) {
        FilenameValidator validator(nullptr, c.noPath);
        QString text = QString::fromLatin1(c.typed);
        // The cursor starts behind the last typed character. Removing characters shortens the
        // text, so validate must pull the position back: seven typed characters that shrink to
        // abcd allow at most 4.
        int position = text.size();
        EXPECT_EQ(validator.validate(text, position), c.state) << c.typed;
        EXPECT_EQ(text, QString::fromLatin1(c.kept)) << c.typed;
        EXPECT_LE(position, text.size()) << c.typed;
    }
}

TEST(FilenameValidatorEdit, TypedCharactersAreDroppedAndTheCursorStaysInside) {
    QLineEdit edit;
    FilenameValidator validator(nullptr, true);
    edit.setValidator(&validator);
    edit.show();
    // The validator runs after every key, so each forbidden character disappears as it is typed
    // and the cursor ends behind the four that remain.
    QTest::keyClicks(&edit, QStringLiteral("a:b\\c\"d"));
    EXPECT_EQ(edit.text(), QStringLiteral("abcd"));
    EXPECT_EQ(edit.cursorPosition(), 4);
    EXPECT_TRUE(edit.hasAcceptableInput());
    // The edit keeps the two dots, because Intermediate input may still become valid, but
    // hasAcceptableInput reports that it cannot be used yet.
    edit.setText(QStringLiteral(".."));
    EXPECT_FALSE(edit.hasAcceptableInput());
}

class TemplateCombo : public GuiTest {};

// Unlike the folder box, this one may announce a change more than once, but each signal must carry
// the final text. Repeating the current template is silent.
TEST_F(TemplateCombo, SetTemplateMovesToTopOnceAndAnnounces) {
    MyTemplateComboEdit edit;
    QComboBox* combo = child<QComboBox>(&edit, "comboBox");
    edit.setHistory({QStringLiteral("{Filename}"), QStringLiteral("a/{Filename}_x"), QStringLiteral("b")});
    EXPECT_EQ(entries(combo), (QStringList{"{Filename}", QDir::toNativeSeparators("a/{Filename}_x"), "b"}));
    QSignalSpy spy(&edit, &MyTemplateComboEdit::templateChanged);

    edit.setTemplate(QStringLiteral("b"));
    EXPECT_EQ(entries(combo), (QStringList{"b", "{Filename}", "a/{Filename}_x"}));
    ASSERT_FALSE(spy.isEmpty());
    for (const auto& args : spy) EXPECT_EQ(args.at(0).toString(), QStringLiteral("b")) << "a stale text announced";
    EXPECT_EQ(edit.currentTemplate(), QStringLiteral("b"));

    spy.clear();
    edit.setTemplate(QStringLiteral("b"));
    EXPECT_TRUE(spy.isEmpty());

    // Clearing empties the line edit and keeps all three entries. It is announced with an empty
    // string, whereas the folder box stays silent when cleared.
    edit.setTemplate(QString());
    EXPECT_EQ(combo->lineEdit()->text(), QString());
    EXPECT_EQ(combo->count(), 3);
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_EQ(spy.last().at(0).toString(), QString());
}

TEST_F(TemplateCombo, PickingOrTypingAnnouncesAndHistoryLeadsWithTheCurrentText) {
    MyTemplateComboEdit edit;
    QComboBox* combo = child<QComboBox>(&edit, "comboBox");
    edit.setHistory({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    QSignalSpy spy(&edit, &MyTemplateComboEdit::templateChanged);
    combo->setCurrentIndex(2);
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_EQ(spy.last().at(0).toString(), QStringLiteral("three"));
    // The current text leads and is not repeated further down. The entries in the box keep their
    // order, as the next list shows, where three is last again.
    EXPECT_EQ(edit.historyList(-1), (QStringList{"three", "one", "two"}));

    edit.show();
    // Selecting everything first makes the typed text replace the picked entry instead of being
    // added to it.
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("{Name}_new"));
    EXPECT_EQ(spy.last().at(0).toString(), QStringLiteral("{Name}_new"));
    EXPECT_EQ(edit.historyList(-1), (QStringList{"{Name}_new", "one", "two", "three"}));
    // The limit of 2 counts the entries behind the current text, so three strings come back.
    EXPECT_EQ(edit.historyList(2), (QStringList{"{Name}_new", "one", "two"}));
}

TEST_F(TemplateCombo, HistoryIsOfferedInAPopupNeverCompletedInPlace) {
    // An editable box completes inline by default: Tab then accepts a history
    // entry over what was typed without the user noticing.
    MyTemplateComboEdit name;
    MyFolderComboEdit folder;
    for (QWidget* owner : {static_cast<QWidget*>(&name), static_cast<QWidget*>(&folder)}) {
        QCompleter* completer = child<QComboBox>(owner, "comboBox")->completer();
        ASSERT_NE(completer, nullptr);
        EXPECT_EQ(completer->completionMode(), QCompleter::PopupCompletion);
    }
}

// The menu callback captures nothing, so it hands the line edit and flags to the test through
// these two globals.
QLineEdit* g_menuEdit = nullptr;
int g_menuFlags = 0;

TEST_F(TemplateCombo, MenuButtonHandsTheLineEditAndFlagsToThePlaceholderMenu) {
    MyTemplateComboEdit edit;
    // An arbitrary value that must reach the callback unchanged.
    edit.setMenuFlags(0x10015);
    edit.setPlaceholderMenu([](const QPoint&, QLineEdit* line, int flags) {
        g_menuEdit = line;
        g_menuFlags = flags;
        // Inserting into the empty line edit changes its text, and that alone must announce the
        // new template, as typing would.
        line->insert(QStringLiteral("{Filename}"));
    });
    QSignalSpy spy(&edit, &MyTemplateComboEdit::templateChanged);
    auto* button = child<QToolButton>(&edit, "MenuButton");
    EXPECT_GE(button->minimumHeight(), 22);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(g_menuEdit, child<QComboBox>(&edit, "comboBox")->lineEdit());
    EXPECT_EQ(g_menuFlags, 0x10015);
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_EQ(spy.last().at(0).toString(), QStringLiteral("{Filename}"));
}

}  // namespace

namespace {

class HistoryStore : public GuiTest {};

// The first pair of boxes lives in its own scope and is gone before the second pair is filled, so
// only the settings store can carry the histories across.
TEST_F(HistoryStore, StoredHistoriesComeBackInOrderWithTheCurrentTextFirst) {
    QSettings* store = AppSettings::instance()->store();
    {
        MyFolderComboEdit folder;
        folder.setHistory({QStringLiteral("/a"), QStringLiteral("/b")});
        folder.setFolder(QStringLiteral("/new/"));
        // The stored list begins with the current folder, so no separate key is needed for it.
        // Since that folder is also the top entry it appears once, and three strings are stored.
        store->setValue(QStringLiteral("Test/folders"), folder.historyList(10));
        MyTemplateComboEdit name;
        name.setHistory({QStringLiteral("{Filename}"), QStringLiteral("x/{Filename}")});
        name.setTemplate(QStringLiteral("x/{Filename}"));
        store->setValue(QStringLiteral("Test/templates"), name.historyList(10));
    }
    MyFolderComboEdit folder;
    folder.setHistory(store->value(QStringLiteral("Test/folders")).toStringList());
    EXPECT_EQ(entries(folder.comboBox()), (QStringList{"/new", "/a", "/b"}));
    MyTemplateComboEdit name;
    name.setHistory(store->value(QStringLiteral("Test/templates")).toStringList());
    EXPECT_EQ(name.historyList(-1), (QStringList{"x/{Filename}", "{Filename}"}));
    // Removing the group deletes both keys below it, so nothing from this test stays in the shared
    // store.
    store->remove(QStringLiteral("Test"));
}

}  // namespace
