#pragma once
// What the IPTC and XMP field editors share: the change mark, the sorted
// history, the menu button and the guard around programmatic input changes.
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPlainTextEdit>
#include <QSpacerItem>
#include <QStringListModel>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include "app/ui/metadata/autocorrect.h"
#include "app/ui/metadata/dlgiptchistoryedit.h"

namespace fieldedit {

constexpr int kBoldWeight = 75;
constexpr int kNormalWeight = 50;
constexpr int kBoldThreshold = 57;

// Turns auto-correction off for the lifetime of a programmatic change.
struct Quiet {
    explicit Quiet(AutoCorrect* a) : correction(a) { correction->setEnabled(false); }
    ~Quiet() { correction->setEnabled(true); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
    AutoCorrect* correction;
};

// Bold while changed; true when this call turned the font bold.
inline bool markChange(QWidget* input, bool changed) {
    QFont font = input->font();
    if (changed && font.weight() <= kBoldThreshold) {
        font.setWeight(kBoldWeight);
        input->setFont(font);
        return true;
    }
    if (!changed && font.weight() > kBoldThreshold) {
        font.setWeight(kNormalWeight);
        input->setFont(font);
    }
    return false;
}

// Case-insensitive order; entries differing only in case keep the last.
inline QStringList sortHistory(const QStringList& entries) {
    QMap<QString, QString> byKey;
    for (const QString& entry : entries) byKey.insert(entry.toLower(), entry);
    return byKey.values();
}

inline QToolButton* createMenuButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("MenuButton"));
    button->setIcon(QIcon(QStringLiteral("ICONS:arrow_right.png")));
    button->setFocusPolicy(Qt::ClickFocus);
    return button;
}

inline QString captionWithMarker(const QString& caption, bool required) {
    return required ? caption + QStringLiteral(" <font color='#ff0000'><b>*</b></font>") : caption;
}

// An editable combo box inserting at the top; the owner filters its keys,
// which reach the line directly as well as through the combo box.
inline QComboBox* createEditableCombo(QWidget* owner) {
    auto* combo = new QComboBox(owner);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::InsertAtTop);
    combo->installEventFilter(owner);
    combo->lineEdit()->installEventFilter(owner);
    return combo;
}

// A case-insensitive completer over a new history model. It offers its entries
// in a popup: inline completion replaces typed text unnoticed.
inline QCompleter* createHistoryCompleter(QObject* owner, QStringListModel** model) {
    auto* completer = new QCompleter(owner);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    *model = new QStringListModel(owner);
    completer->setModel(*model);
    return completer;
}

inline void attachHistory(QComboBox* combo, QStringListModel* model, QCompleter* completer) {
    combo->setModel(model);
    combo->lineEdit()->setCompleter(completer);
    combo->setCurrentIndex(-1);
}

inline QGridLayout* tightGrid(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

inline void addVerticalSpacer(QGridLayout* grid, int row) {
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 1);
}

// Caption, combo box and menu button above the value list with its delete button.
inline QListWidget* layoutListEditor(QWidget* owner, QLabel* caption, QComboBox* combo, QToolButton* menu,
                                     QToolButton** deleteButton) {
    auto* list = new QListWidget(owner);
    list->setSelectionMode(QAbstractItemView::ContiguousSelection);
    *deleteButton = new QToolButton(owner);
    (*deleteButton)->setObjectName(QStringLiteral("DeleteButton"));
    (*deleteButton)->setIcon(QIcon(QStringLiteral(":/tarvel/Resources/delete.png")));
    (*deleteButton)->setEnabled(false);
    QGridLayout* grid = tightGrid(owner);
    grid->addWidget(caption, 0, 0);
    grid->addWidget(combo, 1, 0);
    grid->addWidget(menu, 1, 1);
    grid->addWidget(list, 2, 0, 2, 1);
    grid->addWidget(*deleteButton, 2, 1);
    addVerticalSpacer(grid, 3);
    return list;
}

// Caption above a plain-text edit in which Tab moves the focus.
inline QPlainTextEdit* layoutMultiEditor(QWidget* owner, QLabel* caption, QToolButton* menu) {
    auto* edit = new QPlainTextEdit(owner);
    edit->setTabChangesFocus(true);
    QGridLayout* grid = tightGrid(owner);
    grid->addWidget(caption, 0, 0);
    grid->addWidget(edit, 1, 0, 2, 1);
    grid->addWidget(menu, 1, 1);
    addVerticalSpacer(grid, 2);
    return edit;
}

inline QFont boldFont(QFont font) {
    font.setWeight(kBoldWeight);
    return font;
}

// The user edits the history as text; the typed line stays as it was.
inline void editComboHistory(QWidget* parent, QComboBox* combo, QStringListModel* model) {
    QStringList entries = model->stringList();
    if (!DlgIptcHistoryEdit::editHistory(parent, entries)) return;
    const QString kept = combo->lineEdit()->text();
    model->setStringList(entries);
    combo->lineEdit()->setText(kept);
}

}  // namespace fieldedit
