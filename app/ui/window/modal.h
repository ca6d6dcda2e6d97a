#pragma once
// The one road for every modal question of the window: message boxes, our
// own dialogs and the colour, folder and file choosers. A test queues the
// answers it wants; in strict mode an unanswered question is recorded and
// cancelled instead of blocking on an event loop nobody drives.
#include <QColor>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QWidget;

// Runs a built dialog modally and returns its result code.
int modalExec(QDialog* dialog);

// The colour chooser, with the alpha channel when showAlpha is set.
QColor modalGetColor(const QColor& initial, QWidget* parent, const QString& title, bool showAlpha);
// The folder chooser, showing folders only.
QString modalGetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);
QString modalGetOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QStringList modalGetOpenFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
// Pops a menu at a global position; the chosen entry, or null when dismissed.
QAction* modalExecMenu(QMenu* menu, const QPoint& globalPos);

// What a queued answer receives: the kind of question, its caption, and for
// modalExec the dialog itself (built, not shown yet); null for a chooser.
struct ModalQuestion {
    enum Kind { Dialog, Color, Folder, OpenFile, OpenFiles, Menu } kind;
    QString caption;
    QDialog* dialog;
    QString startPath;  // choosers: the start folder or file
    QString filter;     // file choosers
    bool showAlpha = false;  // colour chooser
    QMenu* menu = nullptr;   // built, not shown yet
    QPoint at{};             // menu: the global position it pops up at
};

// The answer: for a dialog its result code (an int), for a colour chooser a
// QColor, for the folder and file choosers a QString or QStringList, for a
// menu the chosen QAction*; an invalid QVariant cancels.
using ModalAnswer = std::function<QVariant(const ModalQuestion&)>;

namespace modal {
// Answers the next question with `answer` (first in, first out).
void queueAnswer(ModalAnswer answer);
// Queues a fixed value.
void queueValue(const QVariant& value);
// Questions still queued.
int pendingAnswers();
// Strict mode: a question with no queued answer is recorded and cancelled.
void setStrict(bool strict);
// Captions of the questions that strict mode cancelled; clears the record.
QStringList takeUnanswered();
// Drops queued answers and the record.
void reset();
}  // namespace modal
