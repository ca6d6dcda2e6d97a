// Placeholder menus: every entry names a placeholder the engine expands, the
// filter bits, and insertion at the cursor of line and plain-text edits.
#include "app/ui/metadata/placeholdermenu.h"
#include "gui_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QSet>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <memory>

#include "app/core/files/templatedata.h"
#include "app/metadata/placeholders.h"
#include "app/metadata/templateexpand.h"
#include "app/ui/window/historycombos.h"
#include "app/ui/window/themedmenu.h"

namespace {

class PlaceholderMenus : public GuiTest {};

// Combines bits that add entries. MenuActionPanels is left out because it also hides others, such
// as 1 and 14, as the filter test below shows.
constexpr int kShowAll = MenuSavedImage | MenuOutputNames | MenuXmp;

// These ids insert date format letters, not a placeholder of their own: 183 gives a bare "y" in
// plain text. What they insert cannot be parsed alone, so the round trip below skips them.
bool isDateLetter(int id) { return (id >= 182 && id <= 193) || id == -1 || id == -2; }

// Every entry's data, depth first, with the titles of the submenus.
void walk(QMenu* menu, QList<QVariant>* data, QStringList* titles) {
    // Submenus contribute their title and then their own entries. Separators and disabled entries
    // are passed over, as they cannot be chosen.
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            titles->append(action->menu()->title());
            walk(action->menu(), data, titles);
        } else if (!action->isSeparator() && action->isEnabled()) {
            data->append(action->data());
        }
    }
}

// The set counts an id once even if several submenus offer it. An entry without a number as data
// would turn up as 0, which insertPlaceholder() refuses, so the first test would catch it.
QSet<int> idsOf(QMenu* menu) {
    QList<QVariant> data;
    QStringList titles;
    walk(menu, &data, &titles);
    QSet<int> ids;
    for (const QVariant& v : data) ids.insert(v.toInt());
    return ids;
}

// The vocabulary id that the text parses to as one whole construct, else -1.
int parsedId(const QString& text) {
    TemplateData data(QStringLiteral("/tmp/x.jpg"));
    QString out;
    int id = -1;
    const int last = parsePlaceholder(text.constData(), text.size(), &out, data, &id);
    // Gives -2 when parsing stops anywhere but at the last character, while -1 remains if it ends
    // there without setting an id. Callers compare with positive ids, so both count as failure.
    return last == text.size() - 1 ? id : -2;
}

TEST_F(PlaceholderMenus, EveryEntryInsertsAPlaceholderTheEngineKnows) {
    // The menu has no parent, so the pointer here owns it. The last argument selects numeric ids
    // as entry data. With false, as further down, the entries carry the placeholder text.
    std::unique_ptr<ThemedMenu> menu(placeholderMenuTree(nullptr, "", placeholderMenuRoot(), kShowAll, true));
    const QSet<int> ids = idsOf(menu.get());
    // Counts distinct ids over the whole tree, so adding or removing a placeholder in the menu
    // means adjusting this number.
    EXPECT_EQ(ids.size(), 198);
    for (int id : ids) {
        // A new edit for each id, so that its text is exactly one insertion and can be parsed as a
        // whole.
        QLineEdit edit;
        ASSERT_TRUE(insertPlaceholder(&edit, id)) << id;
        if (isDateLetter(id)) continue;
        // The enumerator is a bare "#" without braces, so it has no name to look up and is
        // compared directly.
        if (id == 1) {
            EXPECT_EQ(edit.text(), QStringLiteral("#"));
            continue;
        }
        ASSERT_NE(placeholderName(id), nullptr) << id;
        // Round trip: the inserted text has to parse back to the very id it came from, which ties
        // the menu to the engine's vocabulary.
        EXPECT_EQ(parsedId(edit.text()), id) << edit.text().toStdString();
    }

    // With names as data, the root's entries carry exactly what the engine parses.
    std::unique_ptr<ThemedMenu> named(placeholderMenuTree(nullptr, "", placeholderMenuRoot(), kShowAll, false));
    int namedEntries = 0;
    for (QAction* action : named->actions()) {
        // Only the root level is checked in this mode; submenus are not entered.
        if (action->menu() || action->isSeparator()) continue;
        const QString name = action->data().toString();
        if (action->text() == QStringLiteral("# - Numeric enumerator")) {
            EXPECT_FALSE(action->data().isValid());
            continue;
        }
        ++namedEntries;
        // No id is at hand to compare with, so any positive result will do. That rules out both
        // failure values of parsedId().
        EXPECT_GT(parsedId(name), 0) << action->text().toStdString() << " " << name.toStdString();
    }
    // Guards the loop above, which would pass without checking anything if the root had no such
    // entries.
    EXPECT_EQ(namedEntries, 15);

    const QList<ThemedMenu*> exif = exifMenus(nullptr);
    ASSERT_EQ(exif.size(), 3);
    const QStringList titles = {"EXIF - Camera", "EXIF - Image", "EXIF - GPS"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(exif[i]->title(), titles[i]);
        for (QAction* action : exif[i]->actions()) {
            if (action->isSeparator()) continue;
            EXPECT_GE(parsedId(action->data().toString()), 67) << action->text().toStdString();
        }
        // The menus were created without a parent, so each has to be deleted here.
        delete exif[i];
    }

    // The unknown id 9999 is left out without a gap and the others keep the order given, so four
    // ids make three entries.
    std::unique_ptr<ThemedMenu> list(placeholderMenu(QStringLiteral("Insert"), nullptr, {2, 68, 9999, 154}));
    QStringList texts, data;
    for (QAction* action : list->actions()) {
        texts << action->text();
        data << action->data().toString();
    }
    // The visible caption and the inserted name may differ: "Maker" inserts {EXIF:Make}.
    EXPECT_EQ(texts, (QStringList{"Filename", "Maker", "Caption"}));
    EXPECT_EQ(data, (QStringList{"{Filename}", "{EXIF:Make}", "{IPTC:Caption}"}));
}

TEST_F(PlaceholderMenus, FilterBitsHideAndShowEntries) {
    // Ids whose presence depends on the filter. Each case lists those that must appear, and the
    // rest of this list must then be absent.
    const QList<int> optional = {1, 14, 15, 18, 19, 20, 21, 22, 23, 202, 203, 194, 204};
    const struct {
        int filter;
        QList<int> shown;  // of the optional ids
    } cases[] = {
        {0, {1, 14, 15, 18, 19, 20, 21, 22, 23}},
        {MenuActionPanels, {202, 203, 204}},
        {5, {1, 18, 19, 20, 21, 22, 23}},
        {MenuSavedImage | MenuNoStatus, {1, 14, 15, 194}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ThemedMenu> menu(placeholderMenuTree(nullptr, "", placeholderMenuRoot(), c.filter, true));
        const QSet<int> ids = idsOf(menu.get());
        // Comparing the two contains() results tests both directions: a missing entry fails just
        // like one that should be hidden. With MenuNoStatus, for example, 18 to 23 have to
        // disappear.
        for (int id : optional) EXPECT_EQ(ids.contains(id), c.shown.contains(id)) << c.filter << " " << id;
        // Entries outside the optional list stay, whatever the filter.
        EXPECT_TRUE(ids.contains(2) && ids.contains(68) && ids.contains(182)) << c.filter;
    }
    std::unique_ptr<ThemedMenu> plain(placeholderMenuTree(nullptr, "", placeholderMenuRoot(), 0, true));
    QList<QVariant> data;
    QStringList titles;
    walk(plain.get(), &data, &titles);
    EXPECT_FALSE(titles.contains(QStringLiteral("Saved Image")));
    EXPECT_FALSE(titles.contains(QStringLiteral("XMP")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Date format variables")));
    // The ampersand is doubled because a single one would mark a shortcut letter, and title()
    // returns the text with both.
    EXPECT_TRUE(titles.contains(QStringLiteral("IPTC - Keywords&&Categories")));
}

// Insertion has to work for classes derived from QLineEdit too, so the table below runs on one.
class DerivedLineEdit : public QLineEdit {};

TEST_F(PlaceholderMenus, InsertionAtTheCursor) {
    const struct {
        const char* text;
        int cursor;
        int id;
        const char* expected;
        // After a date letter the cursor stays before the closing bracket, so the next letter
        // joins the same format: 182 leaves it at 17 in "{Modified Date [Y]}", and 184 inserted
        // there gives "[Ym]" with the cursor at 18.
        int expectedCursor;
    } cases[] = {
        {"", 0, 2, "{Filename}", 10},
        {"IMG_", 4, 1, "IMG_#", 5},
        {"IMG_", 99, 1, "IMG_#", 5},
        {"{Modified Date}", 5, 182, "{Modified Date [Y]}", 17},
        {"{Modified Date [Y]}", 17, 184, "{Modified Date [Ym]}", 18},
        {"{Modified Date} x", 3, 182, "{Modified Date[Y]} x", 16},
        {"{Modi}", 6, -1, "{Modi [Y-m-d-H-M-S]}", 18},
        {"ab", 1, 183, "ayb", 2},
        {"{Modified Date}", 5, 2, "{Modified Date}{Filename}", 25},
        {"{A}_", 4, 73, "{A}_{EXIF:Date [Y-m-d_H-M-S]}", 29},
        {"{A", 2, 3, "{A{Filename With Ext}", 21},
    };
    // A full placeholder chosen inside another goes behind its closing brace: with the cursor at 5
    // in "{Modified Date}", id 2 is added after 15 characters and the cursor ends at 25. An
    // unclosed "{A" does not count as a placeholder, so insertion happens right at the cursor.
    for (const auto& c : cases) {
        DerivedLineEdit line;
        line.setText(QString::fromLatin1(c.text));
        line.setCursorPosition(c.cursor);
        ASSERT_TRUE(insertPlaceholder(&line, c.id)) << c.text;
        EXPECT_EQ(line.text(), QString::fromLatin1(c.expected)) << c.text << " " << c.id;
        EXPECT_EQ(line.cursorPosition(), c.expectedCursor) << c.text << " " << c.id;
    }

    QTextEdit text;
    text.setPlainText(QStringLiteral("a\nb"));
    QTextCursor cursor = text.textCursor();
    // Position 1 lies between "a" and the line break. The inserted text is 19 characters long, so
    // the cursor ends at 20, still on the first line.
    cursor.setPosition(1);
    text.setTextCursor(cursor);
    ASSERT_TRUE(insertPlaceholder(&text, 3));
    EXPECT_EQ(text.toPlainText(), QStringLiteral("a{Filename With Ext}\nb"));
    EXPECT_EQ(text.textCursor().position(), 20);

    QLineEdit line;
    QSpinBox spin;
    // Id 0, an unknown id and a widget that is no text editor are all refused by the return value,
    // and the line stays empty.
    EXPECT_FALSE(insertPlaceholder(&line, 0));
    EXPECT_FALSE(insertPlaceholder(&line, 9999));
    EXPECT_FALSE(insertPlaceholder(&spin, 2));
    EXPECT_EQ(line.text(), QString());
}

TEST_F(PlaceholderMenus, TemplateComboButtonPopsTheMenuAndInsertsTheChoice) {
    MyTemplateComboEdit edit;  // asks without file index and zoom
    edit.setPlaceholderMenu(showTemplatePlaceholderMenu);
    QSet<int> offered;
    // Queued before the click, because the menu asks for its answer while the click is still being
    // handled. The lambda fills offered by reference at that moment, so the checks on it have to
    // come after the click.
    modal::queueAnswer([&offered](const ModalQuestion& q) -> QVariant {
        if (q.kind != ModalQuestion::Menu || !q.menu) return QVariant();
        offered = idsOf(q.menu);
        // Searches the top level only, which is enough because the filename entry sits in the root
        // menu.
        for (QAction* action : q.menu->actions())
            if (action->data().toInt() == 2) return QVariant::fromValue(action);
        return QVariant();
    });
    QTest::mouseClick(child<QToolButton>(&edit, "MenuButton"), Qt::LeftButton);
    EXPECT_EQ(child<QComboBox>(&edit, "comboBox")->lineEdit()->text(), QStringLiteral("{Filename}"));
    // The choice has to reach both the visible line edit and the value the widget reports.
    EXPECT_EQ(edit.currentTemplate(), QStringLiteral("{Filename}"));
    EXPECT_FALSE(offered.contains(14));
    EXPECT_FALSE(offered.contains(15));
    EXPECT_TRUE(offered.contains(1));

    // A dismissed menu changes nothing.
    modal::queueValue(QVariant());
    QTest::mouseClick(child<QToolButton>(&edit, "MenuButton"), Qt::LeftButton);
    // An insertion in spite of the dismissal would show as a second "{Filename}" behind the first.
    EXPECT_EQ(edit.currentTemplate(), QStringLiteral("{Filename}"));
}

}  // namespace
