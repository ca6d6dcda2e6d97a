/*
 * Implements the editors for single IPTC datasets: a common base, a combo box layer with a typed
 * history, and on top of these a one-line, a list and a multi-line editor. setup binds an editor
 * to a map and a dataset number and has to come before loading and storing. loadValue reads the
 * bound map, while storeValue writes to the map it is given, which may be a different one. The
 * text editors judge a change by comparing with the bound map, and a bold font marks it. Their
 * programmatic changes run under Quiet, so that auto-correction does not react to them.
 */
#include "app/ui/metadata/iptcedit.h"

#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStringListModel>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/metadata/autocorrect.h"
#include "app/ui/metadata/fieldeditsupport.h"

namespace {

// Decides how a dataset is stored: these four as a string list, the others as a single text.
// storeText and the list editor's storeValue both depend on it.
bool isRepeatable(int dataset) { return dataset == 20 || dataset == 25 || dataset == 27 || dataset == 118; }

// A repeatable dataset takes the ";"-separated parts as its list.
void storeText(IptcValueMap& map, int dataset, const QString& value) {
    // For dataset 25 the text "a;;b" becomes the two entries "a" and "b"; for a dataset that is
    // not repeatable it is stored unsplit, semicolons included.
    if (isRepeatable(dataset))
        map.values.insert(dataset, value.split(QLatin1Char(';'), Qt::SkipEmptyParts));
    else
        map.values.insert(dataset, value);
}

using fieldedit::Quiet;

// A field's typed history is kept under its dataset number, and whether it
// is shown sorted under the number and "_sort".
QString historyKey(int dataset) { return QString::number(dataset); }
// Dataset 25 thus uses the keys "25" and "25_sort".
QString historySortedKey(int dataset) { return QStringLiteral("%1_sort").arg(dataset); }

}  // namespace

IptcEditBase::IptcEditBase(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    correction = new AutoCorrect(this);
    labelWidget = new QLabel(this);
    menuButton = fieldedit::createMenuButton(this);
    connect(menuButton, &QToolButton::clicked, this, &IptcEditBase::onMenu);
}

// Keeps the pointer and not a copy, so the map must outlive the editor's use of it; later changes
// to the map are seen by the next load or comparison. The required mark comes from a key such as
// "25_required" and is off when the key is missing.
void IptcEditBase::setup(IptcValueMap* map, int dataset, QSettings& settings) {
    datasetNumber = dataset;
    valueMap = map;
    required = settings.value(QStringLiteral("%1_required").arg(dataset), false).toBool();
}

// The base has no history to keep; IptcEditCombo writes its entries and sorting here.
void IptcEditBase::saveHistory(QSettings&) {}

void IptcEditBase::setMenuButtonHidden(bool hidden) { menuButton->setHidden(hidden); }

QString IptcEditBase::requiredLabel() const {
    // The "&" turns the caption's first letter into a keyboard shortcut, which moves the focus to
    // the buddy widget that each editor sets on its label.
    return fieldedit::captionWithMarker(QStringLiteral("&") + iptcDatasetLabel(datasetNumber), required);
}

void IptcEditBase::onMenu() {
    emit menuRequested(datasetNumber, menuButton->mapToGlobal(menuButton->rect().topRight()));
    menuButton->setDown(false);
}

bool IptcEditBase::differs(const QString& text) const {
    // Without a bound map every text counts as changed. Otherwise the comparison is with the map's
    // current text, so typing the original value again removes the difference.
    return !valueMap || text != valueMap->valueText(datasetNumber, QStringLiteral(", "));
}

bool IptcEditBase::markChange(QWidget* input, const QString& text) {
    return fieldedit::markChange(input, differs(text));
}

IptcEditCombo::IptcEditCombo(QWidget* parent) : IptcEditBase(parent) {
    combo = fieldedit::createEditableCombo(this);
}

void IptcEditCombo::setup(IptcValueMap* map, int dataset, QSettings& settings) {
    IptcEditBase::setup(map, dataset, settings);
    // The call creates historyModel, which is null until then; history, onEdit and setSorted test
    // for that.
    completer = fieldedit::createHistoryCompleter(this, &historyModel);
    sorted = settings.value(historySortedKey(dataset), false).toBool();
    QStringList entries = settings.value(historyKey(dataset)).toStringList();
    if (sorted) entries = sortedHistory(entries);
    historyModel->setStringList(entries);
    // Attaching also resets the current index to -1; otherwise the first history entry could
    // appear as if it were the field's value.
    fieldedit::attachHistory(combo, historyModel, completer);
    connect(this, &IptcEditBase::edit, this, &IptcEditCombo::onEdit);
}

void IptcEditCombo::onEdit() {
    if (historyModel) fieldedit::editComboHistory(this, combo, historyModel);
}

void IptcEditCombo::saveHistory(QSettings& settings) {
    settings.setValue(historyKey(datasetNumber), history());
    settings.setValue(historySortedKey(datasetNumber), sorted);
}

// The insert policy governs entries added later, while the present ones are sorted at once.
// Switching sorting off leaves the entries in their present order, since the earlier order is not
// kept. Sorting can also shorten the list: of "Paris" and "paris" only the later one remains.
void IptcEditCombo::setSorted(bool on) {
    sorted = on;
    combo->setInsertPolicy(on ? QComboBox::InsertAlphabetically : QComboBox::InsertAtTop);
    if (on && historyModel) {
        // Replacing the model's list can change the text in the line, so the typed text is saved
        // first and put back afterwards.
        const QString kept = combo->currentText();
        historyModel->setStringList(sortedHistory(historyModel->stringList()));
        combo->setEditText(kept);
    }
}

QLineEdit* IptcEditCombo::lineEdit() const { return combo->lineEdit(); }

QStringList IptcEditCombo::history() const { return historyModel ? historyModel->stringList() : QStringList(); }

QStringList IptcEditCombo::sortedHistory(const QStringList& entries) { return fieldedit::sortHistory(entries); }

IptcComboBox::IptcComboBox(QWidget* parent) : IptcEditCombo(parent) {
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setDuplicatesEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(labelWidget);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(combo);
    row->addWidget(menuButton);
    layout->addLayout(row);
}

void IptcComboBox::setup(IptcValueMap* map, int dataset, QSettings& settings) {
    IptcEditCombo::setup(map, dataset, settings);
    labelWidget->setText(requiredLabel());
    labelWidget->setBuddy(combo);
    // Connected only after the base set-up has filled and attached the history, so that this
    // preparation does not count as a change by the user.
    connect(combo, &QComboBox::currentTextChanged, this, &IptcComboBox::dataChanged);
    connect(combo->lineEdit(), &QLineEdit::textEdited, this, &IptcComboBox::dataChanged);
    correction->attach(combo);
}

void IptcComboBox::storeValue(IptcValueMap& map) { storeText(map, datasetNumber, text()); }

void IptcComboBox::loadValue() {
    // The signals stay on: a text that changes here passes through dataChanged, which finds it
    // equal to the map's and takes the bold mark away.
    const Quiet quiet(correction);
    combo->lineEdit()->setText(valueMap ? valueMap->valueText(datasetNumber, QStringLiteral(", ")) : QString());
}

QString IptcComboBox::text() const { return combo->currentText(); }

void IptcComboBox::setText(const QString& value) {
    {
        const Quiet quiet(correction);
        // Selecting and inserting replaces the whole text as an edit that can be undone;
        // QLineEdit::setText would discard the undo history.
        combo->lineEdit()->selectAll();
        combo->lineEdit()->insert(value);
    }
    // Called directly as well, because replacing a text by an equal one may emit no signal, and
    // the state is to be reported all the same.
    dataChanged(combo->currentText());
}

void IptcComboBox::insertText(const QString& value) {
    {
        const Quiet quiet(correction);
        QLineEdit* line = combo->lineEdit();
        const int at = line->cursorPosition();
        line->insert(value);
        line->setSelection(at, value.size());
    }
    dataChanged(combo->currentText());
}

void IptcComboBox::clear() {
    {
        const Quiet quiet(correction);
        combo->lineEdit()->clear();
    }
    dataChanged(QString());
}

void IptcComboBox::dataChanged(const QString& str) {
    markChange(combo, str);
    emit hasChanged(differs(str));
}

// Makes Return and Enter act like Tab: a Tab press is posted to the combo box and the original key
// is consumed, so the line edit never sees it. The posted key passes through this filter too, but
// matches neither test and goes on to the base.
bool IptcComboBox::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == combo || watched == combo->lineEdit()) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            QCoreApplication::postEvent(combo, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
            return true;
        }
    }
    return IptcEditCombo::eventFilter(watched, event);
}

IptcListBox::IptcListBox(QWidget* parent) : IptcEditCombo(parent) {
    values = fieldedit::layoutListEditor(this, labelWidget, combo, menuButton, &removeButton);
}

void IptcListBox::setup(IptcValueMap* map, int dataset, QSettings& settings) {
    IptcEditCombo::setup(map, dataset, settings);
    labelWidget->setText(requiredLabel());
    labelWidget->setBuddy(combo);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Picking a history entry is what adds a value: the index change arrives at onAdd, and
    // addTyped uses the same route for typed text.
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            QOverload<int>::of(&IptcListBox::onAdd));
    connect(values, &QListWidget::itemSelectionChanged, this, &IptcListBox::onCurrentChanged);
    connect(removeButton, &QToolButton::pressed, this, &IptcListBox::onRemove);
}

// The comparison is exact, so "Rome" and "rome" can stand in the list side by side.
bool IptcListBox::holds(const QString& text) const {
    for (int i = 0; i < values->count(); ++i)
        if (values->item(i)->text() == text) return true;
    return false;
}

void IptcListBox::appendValue(const QString& text, bool bold) {
    // Constructing the item with the list as its parent already appends it, so no separate add
    // call is needed.
    auto* item = new QListWidgetItem(text, values);
    if (bold) item->setFont(fieldedit::boldFont(item->font()));
}

void IptcListBox::onAdd(const QString& text) {
    // Empty text and values already present are ignored without a change signal, so choosing an
    // entry twice has no effect.
    if (text.isEmpty() || holds(text)) return;
    appendValue(text, true);
    values->setCurrentRow(values->count() - 1);
    emit hasChanged(true);
}

void IptcListBox::onAdd(int index) {
    // sender() is null when this is called directly and not through a signal; the editor's own
    // combo box is then used. A negative index, meaning no current entry, adds nothing.
    const auto* box = qobject_cast<QComboBox*>(sender());
    if (!box) box = combo;
    if (index >= 0) onAdd(box->itemText(index));
}

void IptcListBox::onRemove() {
    // Deleting an item also takes it out of the list widget, so no removal by row is needed.
    qDeleteAll(values->selectedItems());
    emit hasChanged(true);
}

void IptcListBox::onCurrentChanged() { removeButton->setEnabled(!values->selectedItems().isEmpty()); }

// Turns the typed line into values: "a,b;c" gives three parts. Each one is looked up in the
// history, put at its top when missing and then made current, which adds it to the list through
// onAdd.
void IptcListBox::addTyped() {
    const QString typed = combo->currentText();
    if (typed.isEmpty()) return;
    const QStringList parts = typed.split(QRegularExpression(QStringLiteral("(,|;)")), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        int index = combo->findText(part, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            combo->insertItem(0, part);
            index = 0;
        }
        // Only the final index change of each part may add a value.
        {
            // The index must first leave its place: setting an index that is already current emits
            // nothing, and the part would not be added.
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(-1);
        }
        combo->setCurrentIndex(index);
    }
    // The typed text stays selected, so the next letter replaces it and a new value can follow at
    // once.
    combo->lineEdit()->selectAll();
}

// Plain Return and the keypad's Enter add the typed values and are consumed here. With other
// modifiers, such as Ctrl+Return, the key goes on to the base.
bool IptcListBox::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == combo || watched == combo->lineEdit()) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return && key->modifiers() == Qt::NoModifier) ||
            (key->key() == Qt::Key_Enter && key->modifiers() == Qt::KeypadModifier)) {
            addTyped();
            return true;
        }
    }
    return IptcEditCombo::eventFilter(watched, event);
}

QString IptcListBox::text() const {
    QStringList all;
    for (int i = 0; i < values->count(); ++i) all.append(values->item(i)->text());
    return all.join(QLatin1Char(';'));
}

// Adds to the list and does not replace it: "a;b" given to a list that holds "a" appends only "b".
// A caller who wants just the new values has to clear the editor first.
void IptcListBox::setText(const QString& text) {
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!holds(part)) appendValue(part, true);
}

void IptcListBox::clear() {
    combo->lineEdit()->clear();
    values->clear();
}

void IptcListBox::loadValue() {
    values->clear();
    if (!valueMap || !valueMap->values.contains(datasetNumber)) return;
    // Loaded values keep the normal font, which sets them apart from the bold ones added later.
    for (const QString& value : valueMap->values.value(datasetNumber).toStringList()) appendValue(value, false);
}

// A repeatable dataset gets the whole list. Another one gets only the first entry, or an empty
// text when the list is empty, since value(0) returns a default there instead of failing.
void IptcListBox::storeValue(IptcValueMap& map) {
    QStringList all;
    for (int i = 0; i < values->count(); ++i) all.append(values->item(i)->text());
    if (isRepeatable(datasetNumber))
        map.values.insert(datasetNumber, all);
    else
        map.values.insert(datasetNumber, all.value(0));
}

IptcMultiEditBox::IptcMultiEditBox(QWidget* parent) : IptcEditBase(parent) {
    textEdit = fieldedit::layoutMultiEditor(this, labelWidget, menuButton);
}

void IptcMultiEditBox::setup(IptcValueMap* map, int dataset, QSettings& settings) {
    IptcEditBase::setup(map, dataset, settings);
    labelWidget->setText(requiredLabel());
    labelWidget->setBuddy(textEdit);
    connect(textEdit, &QPlainTextEdit::textChanged, this, &IptcMultiEditBox::dataChanged);
    correction->attach(textEdit);
}

void IptcMultiEditBox::storeValue(IptcValueMap& map) { storeText(map, datasetNumber, text()); }

void IptcMultiEditBox::loadValue() {
    const Quiet quiet(correction);
    // Blocked signals keep the load from reaching dataChanged and being reported as an edit.
    const QSignalBlocker block(textEdit);
    textEdit->setPlainText(valueMap ? valueMap->valueText(datasetNumber, QStringLiteral(", ")) : QString());
}

QString IptcMultiEditBox::text() const { return textEdit->toPlainText(); }

void IptcMultiEditBox::setText(const QString& value) {
    {
        const Quiet quiet(correction);
        // As in the one-line editor, replacing the selected text keeps the undo history, which
        // setPlainText would clear.
        textEdit->selectAll();
        textEdit->insertPlainText(value);
    }
    dataChanged();
}

void IptcMultiEditBox::insertText(const QString& value) {
    {
        const Quiet quiet(correction);
        // textCursor returns a copy, and inserting through it replaces a selection if there is
        // one. Handing the copy back puts the visible cursor behind the inserted text.
        QTextCursor cursor = textEdit->textCursor();
        cursor.insertText(value);
        textEdit->setTextCursor(cursor);
    }
    dataChanged();
}

void IptcMultiEditBox::clear() {
    {
        const Quiet quiet(correction);
        textEdit->clear();
    }
    dataChanged();
}

void IptcMultiEditBox::dataChanged() { emit hasChanged(markChange(textEdit, textEdit->toPlainText())); }
