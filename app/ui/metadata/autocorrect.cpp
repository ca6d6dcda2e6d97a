/*
 * Replaces listed words in one input widget once its text has stopped changing. Each text change
 * restarts a single-shot timer whose timeout runs replaceNow, which reads the widget's text,
 * passes it to the table and writes the result back. The enabled flag is shared with the owning
 * editor: while it is off, a change starts no wait.
 */
#include "app/ui/metadata/autocorrect.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/metadata/autocorrectmanager.h"

namespace {

constexpr int kWaitMs = 500;

}  // namespace

AutoCorrect::AutoCorrect(QObject* parent) : QObject(parent) {}

void AutoCorrect::attach(QWidget* widget) {
    target = widget;
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        connect(combo, &QComboBox::editTextChanged, this, &AutoCorrect::restartTimer);
    else if (auto* line = qobject_cast<QLineEdit*>(widget))
        connect(line, &QLineEdit::textChanged, this, &AutoCorrect::restartTimer);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        connect(plain, &QPlainTextEdit::textChanged, this, &AutoCorrect::restartTimer);
    timer.setSingleShot(true);
    // Attaching again must not make one timeout run the replacement twice.
    connect(&timer, &QTimer::timeout, this, &AutoCorrect::replaceNow, Qt::UniqueConnection);
}

void AutoCorrect::restartTimer() {
    if (enabled) timer.start(kWaitMs);
}

void AutoCorrect::replaceNow() {
    timer.stop();  // a direct run stands for the pending one
    const AutoCorrectManager* manager = table;
    if (!manager || manager->isEmpty() || !target) return;
    auto* combo = qobject_cast<QComboBox*>(target);
    auto* line = combo ? nullptr : qobject_cast<QLineEdit*>(target);
    auto* plain = combo || line ? nullptr : qobject_cast<QPlainTextEdit*>(target);
    QString text;
    if (combo) text = combo->currentText();
    else if (line) text = line->text();
    else if (plain) text = plain->toPlainText();
    else return;
    QString result;
    if (!manager->replaceWords(text, &result)) return;
    // Writing the result changes the text and so reaches restartTimer again; with the flag off
    // that starts no new wait.
    enabled = false;
    if (combo) {
        combo->setCurrentText(result);
    } else if (line) {
        line->setText(result);
    } else {
        plain->setPlainText(result);
        // setPlainText leaves the cursor at the start, which would send the next typed letters
        // there.
        plain->moveCursor(QTextCursor::End);
    }
    enabled = true;
}
