/*
 * Puts each modal question to a shared queue of prepared answers before any real dialog opens. The
 * wrappers describe their question to answered(), which takes the next answer, or cancels and
 * records the question in strict mode; otherwise the wrapper runs the Qt dialog. Answers must be
 * queued before the code that asks, in the order the questions will come, because one queue serves
 * all kinds.
 */
#include "app/ui/window/modal.h"
#include <QMessageBox>

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QQueue>

namespace {

struct ModalState {
    QQueue<ModalAnswer> answers;
    bool strict = false;
    QStringList unanswered;
};

// One instance lives as long as the process, so answers left over from one test stay for the next
// unless reset() is called.
ModalState& state() {
    static ModalState s;
    return s;
}

// True when a queued answer or strict mode decides the question; the answer
// is left in `out` (invalid for a cancel).
bool answered(const ModalQuestion& q, QVariant* out) {
    ModalState& s = state();
    if (!s.answers.isEmpty()) {
        // Taken off the queue before it runs, so an answer that itself triggers another modal
        // question gets the next answer, not itself again.
        const ModalAnswer answer = s.answers.dequeue();
        *out = answer ? answer(q) : QVariant();
        return true;
    }
    // Reached only with an empty queue: queued answers win over strict mode.
    if (s.strict) {
        // The caption, and a message box's text: enough to tell which question it was.
        const auto* box = qobject_cast<const QMessageBox*>(q.dialog);
        s.unanswered.append(box ? q.caption + QStringLiteral(": ") + box->text() : q.caption);
        *out = QVariant();
        return true;
    }
    return false;
}

}  // namespace

int modalExec(QDialog* dialog) {
    QVariant v;
    if (answered({ModalQuestion::Dialog, dialog->windowTitle(), dialog, QString(), QString()}, &v)) {
        // A dialog the answer closed keeps its own result; otherwise the value decides.
        const int code = v.isValid() ? v.toInt() : int(QDialog::Rejected);
        // A dialog that was not shown gets no done() call, so callers should rely on the returned
        // code, not on dialog->result().
        if (dialog->isVisible()) dialog->done(code);
        return code;
    }
    return dialog->exec();
}

QColor modalGetColor(const QColor& initial, QWidget* parent, const QString& title, bool showAlpha) {
    QVariant v;
    // The start colour travels as text with alpha first: opaque red is "#ffff0000". A cancel
    // yields an invalid QColor, as the real chooser does.
    if (answered({ModalQuestion::Color, title, nullptr, initial.name(QColor::HexArgb), QString(), showAlpha}, &v))
        return v.value<QColor>();
    return QColorDialog::getColor(initial, parent, title,
                                  showAlpha ? QColorDialog::ShowAlphaChannel : QColorDialog::ColorDialogOptions());
}

QString modalGetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
    QVariant v;
    // An invalid answer converts to an empty string, the same result as a cancelled QFileDialog.
    if (answered({ModalQuestion::Folder, caption, nullptr, dir, QString()}, &v)) return v.toString();
    return QFileDialog::getExistingDirectory(parent, caption, dir, QFileDialog::ShowDirsOnly);
}

QString modalGetOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    QVariant v;
    if (answered({ModalQuestion::OpenFile, caption, nullptr, dir, filter}, &v)) return v.toString();
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList modalGetOpenFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    QVariant v;
    if (answered({ModalQuestion::OpenFiles, caption, nullptr, dir, filter}, &v)) return v.toStringList();
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QAction* modalExecMenu(QMenu* menu, const QPoint& globalPos) {
    QVariant v;
    ModalQuestion q{ModalQuestion::Menu, menu->title(), nullptr, QString(), QString()};
    q.menu = menu;
    q.at = globalPos;
    // A cancel gives a null action, like a menu dismissed without a choice.
    if (answered(q, &v)) return v.value<QAction*>();
    return menu->exec(globalPos);
}

namespace modal {

void queueAnswer(ModalAnswer answer) { state().answers.enqueue(std::move(answer)); }

void queueValue(const QVariant& value) {
    // The value is copied into the answer and returned whatever the question is, so its type must
    // suit the question it meets.
    queueAnswer([value](const ModalQuestion&) { return value; });
}

// A count above zero after a step means it asked fewer questions than expected.
int pendingAnswers() { return state().answers.size(); }

void setStrict(bool strict) { state().strict = strict; }

QStringList takeUnanswered() {
    QStringList out;
    out.swap(state().unanswered);
    return out;
}

// The strict setting survives a reset.
void reset() {
    state().answers.clear();
    state().unanswered.clear();
}

}  // namespace modal
