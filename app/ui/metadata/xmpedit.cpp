/*
 * Builds the editors for XMP properties and keeps their text, history and change state in step.
 * setup() reads the history and flags stored under the property path and only then connects the
 * signals; setValue() loads a value and value() reads the edited one back. The single and
 * multi-line editors compare their text with loadedText to report a change. The list editor
 * instead passes typed or chosen texts through the combo's index signal into appendItem, and
 * reports each addition or removal as a change.
 */
#include "app/ui/metadata/xmpedit.h"

#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStringListModel>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/metadata/fieldeditsupport.h"

using fieldedit::Quiet;

namespace {

// A list becomes one line, so {"a", "b"} is shown as "a; b". XmpComboBox::value() splits at the
// semicolon and trims the parts, which gives the same list back.
QString loadedTextOf(const QVariant& value) {
    if (value.type() == QVariant::StringList || value.type() == QVariant::List)
        return value.toStringList().join(QStringLiteral("; "));
    return value.toString();
}

// A key event may be addressed to the combo or to the line edit inside it, so both count.
bool isKeyPress(QObject* watched, QComboBox* combo, QEvent* event) {
    return (watched == combo || watched == combo->lineEdit()) && event->type() == QEvent::KeyPress;
}

}  // namespace

XmpEditBase::XmpEditBase(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    correction = new AutoCorrect(this);
    captionLabel = new QLabel(this);
    menuButton = fieldedit::createMenuButton(this);
    // The path is read at the click, not at construction, when setup() has not yet filled it.
    connect(menuButton, &QToolButton::clicked, this, [this] {
        emit menuRequested(propertyPath, menuButton->mapToGlobal(menuButton->rect().topRight()));
    });
}

void XmpEditBase::setup(const QString& path, const QString& caption, QSettings& settings) {
    required = settings.value(QStringLiteral("%1_required").arg(path), false).toBool();
    propertyPath = path;
    label = caption;
    // A required field keeps its caption label visible even when labels are hidden; for the others
    // labelShown decides.
    if (!required) captionLabel->setVisible(labelShown);
}

QString XmpEditBase::captionText() const {
    // The ampersand makes the first letter a shortcut: "City" becomes "&City", and Alt+C goes to
    // the buddy the editor sets on captionLabel.
    const QString shown = !label.isEmpty() && labelShown ? QStringLiteral("&") + label : QString();
    return fieldedit::captionWithMarker(shown, required);
}

XmpEditCombo::XmpEditCombo(QWidget* parent) : XmpEditBase(parent) {
    comboBox = fieldedit::createEditableCombo(this);
}

void XmpEditCombo::setup(const QString& path, const QString& caption, QSettings& settings) {
    // The order matters: loadHistory builds its keys from propertyPath, which the base sets, and
    // writes to historyModel, which is null until the completer call receives its address.
    XmpEditBase::setup(path, caption, settings);
    completer = fieldedit::createHistoryCompleter(this, &historyModel);
    loadHistory(settings);
    fieldedit::attachHistory(comboBox, historyModel, completer);
}

void XmpEditCombo::loadHistory(QSettings& settings) {
    sorted = settings.value(QStringLiteral("%1_sort").arg(propertyPath), false).toBool();
    // The texts are stored under the path itself and the sort flag under the path with "_sort"
    // added, as storeXmpFieldHistory writes them.
    QStringList entries = settings.value(propertyPath).toStringList();
    if (sorted) entries = fieldedit::sortHistory(entries);
    historyModel->setStringList(entries);
}

// Sorting happens when the flag is turned on. Turning it off changes only where new entries go;
// the present order stays.
void XmpEditCombo::setSorted(bool on) {
    sorted = on;
    comboBox->setInsertPolicy(on ? QComboBox::InsertAlphabetically : QComboBox::InsertAtTop);
    if (on && historyModel) {
        // Replacing the list can change the combo's text, so what the user has typed is kept and
        // put back.
        const QString kept = comboBox->currentText();
        historyModel->setStringList(fieldedit::sortHistory(historyModel->stringList()));
        comboBox->setEditText(kept);
    }
}

void XmpEditCombo::editHistory() {
    if (historyModel) fieldedit::editComboHistory(this, comboBox, historyModel);
}

QLineEdit* XmpEditCombo::lineEdit() const { return comboBox->lineEdit(); }

QStringList XmpEditCombo::history() const { return historyModel ? historyModel->stringList() : QStringList(); }

void XmpEditCombo::insertIntoLine(const QString& text) {
    const Quiet quiet(correction);
    QLineEdit* line = comboBox->lineEdit();
    // The insert replaces a selection, so it begins at the selection's start, wherever the cursor
    // stands. In "abcdef" with "cd" selected, inserting "XY" gives "abXYef", and positions 2 to 4
    // end up selected.
    const int at = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
    line->insert(text);
    line->setSelection(at, text.size());
}

XmpComboBox::XmpComboBox(QWidget* parent) : XmpEditCombo(parent) {
    comboBox->setDuplicatesEnabled(false);
    comboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    hintLabel = new QLabel(this);
    hintLabel->setObjectName(QStringLiteral("HintLabel"));
    hintLabel->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    top->addWidget(captionLabel);
    top->addWidget(hintLabel);
    layout->addLayout(top);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addWidget(comboBox);
    row->addWidget(menuButton);
    layout->addLayout(row);
}

void XmpComboBox::setup(const QString& path, const QString& caption, QSettings& settings) {
    XmpEditCombo::setup(path, caption, settings);
    captionLabel->setText(captionText());
    captionLabel->setBuddy(comboBox);
    // Connected after the history has been loaded, so filling the combo does not count as a
    // change.
    connect(comboBox, &QComboBox::currentTextChanged, this, &XmpComboBox::dataChanged);
    connect(comboBox->lineEdit(), &QLineEdit::textEdited, this, &XmpComboBox::dataChanged);
    correction->attach(comboBox);
}

void XmpComboBox::setValue(const QVariant& value) {
    loadedText = loadedTextOf(value);
    const Quiet quiet(correction);
    comboBox->lineEdit()->setText(loadedText);
    // Called explicitly because setText is silent when the text stays the same. If the user typed
    // "Rome" and "Rome" is then loaded, this call is what clears the bold mark and emits
    // hasChanged(false).
    dataChanged(comboBox->currentText());
}

QVariant XmpComboBox::value() const {
    const QString text = comboBox->currentText();
    // One semicolon anywhere makes it the only separator: "A; B, C" gives "A" and "B, C", while
    // "A, B" gives "A" and "B". Text without either separator is returned as a plain string, with
    // its spaces untouched.
    const QStringList parts = text.split(text.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(','));
    if (parts.size() == 1) return text;
    QStringList simplified;
    for (const QString& part : parts) simplified.append(part.simplified());
    return simplified;
}

void XmpComboBox::insertText(const QString& text) {
    insertIntoLine(text);
    dataChanged(comboBox->lineEdit()->text());
}

void XmpComboBox::setHint(const QString& text) {
    hintLabel->setText(text);
    hintLabel->setVisible(true);
}

void XmpComboBox::dataChanged(const QString& text) {
    const bool changed = text != loadedText;
    fieldedit::markChange(comboBox, changed);
    emit hasChanged(changed);
}

bool XmpComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (isKeyPress(watched, comboBox, event)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Return acts as Tab and moves the focus on. The original key is swallowed, so it
            // cannot also trigger a dialog's default button. The event queue owns and deletes the
            // posted event.
            QCoreApplication::postEvent(comboBox, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
            return true;
        }
    }
    return XmpEditCombo::eventFilter(watched, event);
}

XmpListBox::XmpListBox(QWidget* parent) : XmpEditCombo(parent) {
    listWidget = fieldedit::layoutListEditor(this, captionLabel, comboBox, menuButton, &deleteButton);
}

void XmpListBox::setup(const QString& path, const QString& caption, QSettings& settings) {
    XmpEditCombo::setup(path, caption, settings);
    const QString text = captionText();
    if (text.isEmpty()) {
        captionLabel->hide();
    } else {
        captionLabel->setText(text);
        captionLabel->setBuddy(comboBox);
    }
    comboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Connected only now, because an index change while the history is attached would otherwise
    // add an entry to the list.
    connectIndex(true);
    connect(listWidget, &QListWidget::itemSelectionChanged, this, &XmpListBox::onCurrentChanged);
    connect(deleteButton, &QToolButton::pressed, this, &XmpListBox::onRemove);
}

// The handle is kept so that exactly this connection can be cut while the combo is changed from
// code. Calls must alternate: a second call with true would overwrite the handle of the first
// connection.
void XmpListBox::connectIndex(bool on) {
    if (on)
        indexConnection = connect(comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                                  QOverload<int>::of(&XmpListBox::appendItem));
    else
        disconnect(indexConnection);
}

// Loaded texts keep the normal font, unlike those appendItem adds, and no hasChanged is emitted. A
// null value or an empty string leaves the list empty.
void XmpListBox::setValue(const QVariant& value) {
    listWidget->clear();
    if (value.isNull() || (value.type() == QVariant::String && value.toString().isEmpty())) return;
    for (const QString& text : value.toStringList()) listWidget->addItem(text);
}

QVariant XmpListBox::value() const {
    QStringList texts;
    for (int i = 0; i < listWidget->count(); ++i) texts.append(listWidget->item(i)->text());
    return texts;
}

void XmpListBox::appendItem(const QString& text) {
    listWidget->clearSelection();
    // The comparison is case-sensitive, so "Paris" and "paris" can both be listed, but a second
    // "Paris" is dropped without a signal.
    if (text.isEmpty() || !listWidget->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) return;
    auto* item = new QListWidgetItem(text, listWidget);
    item->setFont(fieldedit::boldFont(item->font()));
    listWidget->setCurrentItem(item);
    const int index = comboBox->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        const Quiet quiet(correction);
        // Inserting into an empty combo can change its current index, which would call appendItem
        // again; the connection is cut for that time.
        connectIndex(false);
        comboBox->insertItem(0, text);
        connectIndex(true);
    } else {
        comboBox->setCurrentIndex(index);
    }
    emit hasChanged(true);
}

void XmpListBox::appendItem(int index) {
    // sender() is set only while a signal is being delivered, so this overload serves the combo's
    // index signal. Index -1, meaning no entry, is ignored.
    if (auto* box = qobject_cast<QComboBox*>(sender())) {
        if (index >= 0) appendItem(box->itemText(index));
    }
}

void XmpListBox::onRemove() {
    // Deleting an item also takes it out of the widget, and selectedItems() returns its own list,
    // so the deletion does not disturb the loop. The combo's history keeps the text.
    qDeleteAll(listWidget->selectedItems());
    emit hasChanged(true);
}

void XmpListBox::onCurrentChanged() { deleteButton->setEnabled(!listWidget->selectedItems().isEmpty()); }

bool XmpListBox::eventFilter(QObject* watched, QEvent* event) {
    if (isKeyPress(watched, comboBox, event)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The Enter key of the number pad carries KeypadModifier, so it is tested apart from
        // Return. With other modifiers both keys go on to the base class.
        if ((key->key() == Qt::Key_Return && key->modifiers() == Qt::NoModifier) ||
            (key->key() == Qt::Key_Enter && key->modifiers() == Qt::KeypadModifier)) {
            const QString typed = comboBox->currentText();
            if (!typed.isEmpty()) {
                const QStringList parts =
                    typed.split(QRegularExpression(QStringLiteral("[,;]")), Qt::SkipEmptyParts);
                for (const QString& part : parts) {
                    connectIndex(false);
                    int index = comboBox->findText(part, Qt::MatchExactly | Qt::MatchCaseSensitive);
                    if (index < 0) {
                        comboBox->insertItem(0, part);
                        index = 0;
                    }
                    // Going through -1 with the signal cut makes the next setCurrentIndex a real
                    // change even if the entry was already current. That change emits the signal
                    // that leads to appendItem.
                    comboBox->setCurrentIndex(-1);
                    connectIndex(true);
                    comboBox->setCurrentIndex(index);
                }
                comboBox->lineEdit()->selectAll();
            }
            return true;
        }
    }
    return XmpEditCombo::eventFilter(watched, event);
}

XmpMultiEditBox::XmpMultiEditBox(QWidget* parent) : XmpEditBase(parent) {
    hasHistory = false;
    textEdit = fieldedit::layoutMultiEditor(this, captionLabel, menuButton);
}

void XmpMultiEditBox::setup(const QString& path, const QString& caption, QSettings& settings) {
    XmpEditBase::setup(path, caption, settings);
    captionLabel->setText(captionText());
    captionLabel->setBuddy(textEdit);
    connect(textEdit, &QPlainTextEdit::textChanged, this, &XmpMultiEditBox::dataChanged);
    correction->attach(textEdit);
}

void XmpMultiEditBox::setValue(const QVariant& value) {
    // Set before the text, because setPlainText emits textChanged and dataChanged compares with
    // loadedText.
    loadedText = loadedTextOf(value);
    const Quiet quiet(correction);
    textEdit->setPlainText(loadedText);
}

QVariant XmpMultiEditBox::value() const { return textEdit->toPlainText(); }

void XmpMultiEditBox::insertText(const QString& text) {
    {
        const Quiet quiet(correction);
        QTextCursor cursor = textEdit->textCursor();
        const int at = cursor.selectionStart();
        cursor.insertText(text);
        // The cursor ends behind the insert with nothing selected, unlike insertIntoLine.
        // textCursor() returns a copy, so it has to be set back.
        cursor.setPosition(at + text.size());
        textEdit->setTextCursor(cursor);
    }
    dataChanged();
}

void XmpMultiEditBox::dataChanged() {
    const bool changed = textEdit->toPlainText() != loadedText;
    emit hasChanged(fieldedit::markChange(textEdit, changed));
}
