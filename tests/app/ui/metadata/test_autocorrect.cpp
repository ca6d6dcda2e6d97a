// Word replacement attached to the inputs of a metadata editor: typing waits
// half a second, text the program sets is left alone.
#include "app/ui/metadata/autocorrect.h"
#include "gui_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>

#include "app/core/settings/appsettings.h"
#include "app/metadata/autocorrectmanager.h"
#include "app/ui/metadata/editxmpwidget.h"
#include "app/ui/metadata/xmpedit.h"

namespace {

// Checks when typed text is replaced and when it is left alone, using a replacement table of a
// single word pair. SetUp writes the table into the configuration folder and loads it into the
// shared AutoCorrectManager; the tests then attach an AutoCorrect to an input, or let
// EditXMPWidget do so for its fields. replaceNow is called directly, so no test has to wait for
// the timer.
class AutoCorrectField : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        const QString folder = AppSettings::instance()->configFolder();
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("autocorrect.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One pair a line, the typed word and its replacement parted by a tab.
        file.write("teh\tthe\n");
        // Closing flushes the buffered line to disk; load on the next line would otherwise find
        // the file still empty.
        file.close();
        AutoCorrectManager::instance(*AppSettings::instance())->load(*AppSettings::instance());
    }
};

TEST_F(AutoCorrectField, TypedWordsAreReplacedAfterTheWait) {
    QLineEdit line;
    QComboBox combo;
    combo.setEditable(true);
    QPlainTextEdit plain;
    const struct {
        QWidget* widget;
        std::function<QString()> text;
    } inputs[] = {
        {&line, [&] { return line.text(); }},
        {combo.lineEdit(), [&] { return combo.currentText(); }},
        {&plain, [&] { return plain.toPlainText(); }},
    };
    // The combo box itself is attached, while the keys above go to its line edit: the corrector
    // has to watch the inner editor.
    QWidget* attachTo[] = {&line, &combo, &plain};
    for (int i = 0; i < 3; ++i) {
        AutoCorrect corrector;
        corrector.useTable(AutoCorrectManager::instance(*AppSettings::instance()));
        corrector.attach(attachTo[i]);
        attachTo[i]->show();
        QTest::keyClicks(inputs[i].widget, QStringLiteral("teh cat"));
        EXPECT_TRUE(corrector.waitTimer().isActive()) << i;
        EXPECT_TRUE(corrector.waitTimer().isSingleShot());
        EXPECT_EQ(corrector.waitTimer().interval(), 500);
        // Still as typed: the wait is running and nothing has been replaced yet.
        EXPECT_EQ(inputs[i].text(), QStringLiteral("teh cat")) << i;
        corrector.replaceNow();  // what the timeout runs
        EXPECT_EQ(inputs[i].text(), QStringLiteral("the cat")) << i;
        // Putting the result in starts no new wait.
        EXPECT_FALSE(corrector.waitTimer().isActive()) << i;
    }
    // Behind the last letter of "the cat", seven characters, so a user could go on typing after
    // the replacement.
    EXPECT_EQ(plain.textCursor().position(), 7);
}

TEST_F(AutoCorrectField, TextSetByTheProgramStartsNoWait) {
    QLineEdit line;
    AutoCorrect corrector;
    corrector.attach(&line);
    // Disabling around setText is how a program marks a change as its own. The order matters:
    // enabled again too early, the change would start the wait.
    corrector.setEnabled(false);
    line.setText(QStringLiteral("teh"));
    corrector.setEnabled(true);
    EXPECT_FALSE(corrector.waitTimer().isActive());
    EXPECT_EQ(line.text(), QStringLiteral("teh"));

    // An unwatched kind of widget is never changed.
    QSlider slider;
    AutoCorrect other;
    other.attach(&slider);
    slider.setValue(3);
    EXPECT_FALSE(other.waitTimer().isActive());
    // With nothing to correct, the call must simply return.
    other.replaceNow();
}

// The XMP editor hands its fields the table of the configuration folder it
// is given; one given none replaces nothing.
TEST_F(AutoCorrectField, TheEditorHandsItsFieldsTheTable) {
    for (const bool withFolder : {true, false}) {
        EditXMPWidget editor;
        editor.init(withFolder ? AppSettings::instance()->configFolder() : QString(), AppSettings::instance()->store(),
                    [] { return true; }, [](const QString&, const QString&) { return QString(); });
        int checked = 0;
        // The one-line fields: an editable list the corrector watches.
        for (XmpComboBox* field : editor.findChildren<XmpComboBox*>()) {
            const QList<QComboBox*> combos = field->findChildren<QComboBox*>();
            // Skips fields built differently, such as those without exactly one editable list.
            if (combos.size() != 1 || !combos.front()->isEditable()) continue;
            // The same bracket as above, so that the replacement comes from replaceNow alone.
            field->autoCorrect()->setEnabled(false);
            combos.front()->setEditText(QStringLiteral("teh cat"));
            field->autoCorrect()->setEnabled(true);
            field->autoCorrect()->replaceNow();
            EXPECT_EQ(combos.front()->currentText(), withFolder ? QStringLiteral("the cat") : QStringLiteral("teh cat"))
                << withFolder << " " << field->objectName().toStdString();
            ++checked;
        }
        // Guards against a loop that skipped every field and so proved nothing.
        EXPECT_GT(checked, 0);
    }
}

}  // namespace
