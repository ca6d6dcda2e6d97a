/*
 * Runs editable combo boxes whose drop-down doubles as a history, and checks typed file names. In
 * the folder and file boxes a value that is set, chosen in a dialog or picked from the list moves
 * to entry 0 and is then announced; the template box reorders only in setTemplate and also
 * announces text while it is being typed. Reordering runs between connectIndex(false) and
 * connectIndex(true), so the index changes it causes do not re-enter onIndexChanged. The validator
 * works apart from the boxes: it strips refused characters first, then judges what is left.
 */
#include "app/ui/window/historycombos.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

#include "app/ui/window/formatlists.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedicon.h"

namespace {

// Reorders entries without announcing the texts they pass through on the way.
void moveToTop(QComboBox* combo, int found, const QString& text, bool insert) {
    // Only the line edit is silenced. The combo still emits currentIndexChanged while entries
    // move, so callers disconnect their own slot around this call.
    const QSignalBlocker blockEdit(combo->lineEdit());
    // Removing before inserting keeps an entry from appearing twice: with A, B, C and found = 2, C
    // is taken out and put back in front, giving C, A, B. A negative found means there is no old
    // entry to drop.
    if (found >= 0) combo->removeItem(found);
    if (insert) {
        combo->insertItem(0, text);
        combo->setCurrentIndex(0);
    }
}

QString slashed(const QString& text) { return QDir::fromNativeSeparators(text); }

// History entries are offered in a list under the box: an inline completion
// would replace what the user typed without being noticed (Tab accepts it).
void completeInPopup(QComboBox* combo) {
    // A combo has a completer only once it is editable, so setEditable(true) must come before this
    // call.
    if (QCompleter* completer = combo->completer()) {
        completer->setCompletionMode(QCompleter::PopupCompletion);
        // Matches the case-sensitive findText calls below: "Photos" and "photos" are separate
        // entries.
        completer->setCaseSensitivity(Qt::CaseSensitive);
    }
}

}  // namespace

MyFolderComboEdit::MyFolderComboEdit(QWidget* parent) : QWidget(parent) {
    combo = new QComboBox(this);
    combo->setObjectName(QStringLiteral("comboBox"));
    combo->setEditable(true);
    completeInPopup(combo);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    browseButton = new QToolButton(this);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    browseButton->setText(QStringLiteral("..."));
    browseButton->setMinimumHeight(22);
    favoritesButton = new QToolButton(this);
    favoritesButton->setObjectName(QStringLiteral("favoritesButton"));
    favoritesButton->setPopupMode(QToolButton::MenuButtonPopup);
    favoritesButton->hide();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(combo);
    layout->addWidget(browseButton);
    layout->addWidget(favoritesButton);
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(combo);
    // The slot is virtual, so this one connection also runs MyFileComboEdit's override when the
    // widget is a file box.
    connect(browseButton, &QToolButton::clicked, this, &MyFolderComboEdit::onButton);
    connectIndex(true);
}

// Calls must alternate between off and on: a second connect without a disconnect between them
// would run onIndexChanged twice for one change.
void MyFolderComboEdit::connectIndex(bool on) {
    if (on)
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MyFolderComboEdit::onIndexChanged);
    else
        disconnect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                   &MyFolderComboEdit::onIndexChanged);
}

QString MyFolderComboEdit::folder() const { return slashed(combo->lineEdit()->text()); }

void MyFolderComboEdit::setFolder(QString _folder) {
    if (_folder.isEmpty()) {
        // Clears the selection and the shown text but keeps the history. onIndexChanged ignores
        // the index -1, so folderChanged is not emitted for an empty folder.
        combo->setCurrentIndex(-1);
        return;
    }
    // The root keeps its only separator.
    if (_folder.size() > 1 && _folder.endsWith(QLatin1Char('/'))) _folder.chop(1);
    const QString text = QDir::toNativeSeparators(_folder);
    // Text already shown is neither moved nor announced again, so a listener that passes the
    // announced folder straight back does not start a loop.
    if (combo->lineEdit()->text() == text) return;
    combo->lineEdit()->setText(text);
    const int found = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    connectIndex(false);
    moveToTop(combo, found, text, true);
    connectIndex(true);
    // Emitted after the slot is connected again and the list is in its final order, so a listener
    // sees a settled widget. The text carries native separators, unlike folder().
    emit folderChanged(text);
}

void MyFolderComboEdit::onIndexChanged(int idx) {
    if (idx < 0) return;
    // Copied out first, because moveToTop removes entry idx before it inserts the text again.
    const QString text = combo->itemText(idx);
    connectIndex(false);
    moveToTop(combo, idx, text, true);
    connectIndex(true);
    emit folderChanged(text);
}

void MyFolderComboEdit::onButton() {
    const QString caption = dialogCaption.isEmpty() ? tr("Choose a pathname") : dialogCaption;
    const QString chosen = modalGetExistingDirectory(this, caption, combo->lineEdit()->text());
    // A cancelled chooser returns an empty string, which setFolder would take as a request to
    // clear the field.
    if (!chosen.isEmpty()) setFolder(chosen);
}

void MyFolderComboEdit::onFavorites(QString folder) {
    if (!folder.isEmpty()) setFolder(folder);
}

QStringList MyFolderComboEdit::historyList(int limit) const {
    QStringList out;
    const QString typed = combo->lineEdit()->text();
    // The lookup uses the native text, as the entries are stored; only the output is converted to
    // '/'.
    if (combo->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) out.append(slashed(typed));
    // The limit counts stored entries only: with limit 5 and a typed text that is no entry, the
    // list can hold six.
    const int n = limit < 0 ? combo->count() : qMin(limit, combo->count());
    for (int i = 0; i < n; ++i) out.append(slashed(combo->itemText(i)));
    return out;
}

void MyFolderComboEdit::setHistory(const QStringList& list) {
    // The first item added to an empty combo becomes current by itself; with the slot connected,
    // loading the history would emit folderChanged.
    connectIndex(false);
    for (const QString& entry : list)
        if (!entry.isEmpty()) combo->addItem(QDir::toNativeSeparators(entry));
    connectIndex(true);
}

void MyFolderComboEdit::setFavoritesVisible(bool visible) { favoritesButton->setVisible(visible); }

MyFileComboEdit::MyFileComboEdit(QWidget* parent) : MyFolderComboEdit(parent) {
    layout()->setContentsMargins(0, 0, 0, 0);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    favoritesButton->hide();
    // Every folderChanged is passed on as filenameChanged, so both signals fire for a file box.
    connect(this, &MyFolderComboEdit::folderChanged, this, &MyFileComboEdit::filenameChanged);
}

void MyFileComboEdit::onButton() {
    // The dialog starts at the newest history entry, not at the text being typed.
    const QString start = combo->count() > 0 ? combo->itemText(0) : QString();
    const QString caption = dialogCaption.isEmpty() ? tr("Choose a file") : dialogCaption;
    // Any picture the readers take, as the other picture pickers offer.
    const QString chosen = modalGetOpenFileName(this, caption, start, openImageFilter());
    if (!chosen.isEmpty()) setFolder(chosen);
}

FilenameValidator::FilenameValidator(QObject* parent, bool noPath) : QValidator(parent), noPathCharacters(noPath) {}

namespace {

// Control characters and DEL are dropped even inside a placeholder's braces.
bool refusedAnywhere(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }

// Characters no Windows file name holds; '/' also ends a name on Linux.
bool refusedInName(QChar c, bool noPath) {
    switch (c.unicode()) {
    case '"': case '*': case '?': case '<': case '>': case '|':
        return true;
    case '\\': case '/': case ':':
        // With folders allowed these three are kept here, and validate() looks for a leading root
        // or drive afterwards.
        return noPath;
    default:
        return false;
    }
}

bool isDeviceName(const QString& part) {
    // Only the part before the first dot counts, in any case: "con.txt" gives "CON" and is
    // refused.
    const QString base = part.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    if (plain.contains(base)) return true;
    // The length test comes first, so base[3] exists: "COM1" matches, while "COM10" and "COM0" do
    // not.
    return base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base[3] >= QLatin1Char('1') && base[3] <= QLatin1Char('9');
}

// A name part that stays inside its folder and is valid on both systems.
bool goodPart(const QString& part) {
    // An empty part comes from an empty name, a doubled separator or a trailing one.
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    // Windows drops trailing dots and spaces, so such a name would end up as a different one on
    // disk.
    if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' '))) return false;
    return !isDeviceName(part);
}

}  // namespace

// Cleans the text in place and never returns Invalid, so an unfinished name can still be typed on:
// "con" is Intermediate, "cont" is Acceptable.
QValidator::State FilenameValidator::validate(QString& text, int& position) const {
    const int length = text.size();
    QString kept;
    kept.reserve(length);
    int depth = 0;
    for (QChar c : text) {
        if (refusedAnywhere(c)) continue;
        // Separators would make folders even inside a placeholder's braces.
        if (noPathCharacters && (c == QLatin1Char('/') || c == QLatin1Char('\\'))) continue;
        // Characters inside braces skip the name check: "a*b{x?y}" becomes "ab{x?y}". A '}'
        // without an opening brace is kept and leaves depth at 0.
        if (c == QLatin1Char('{')) ++depth;
        else if (c == QLatin1Char('}') && depth > 0) --depth;
        else if (depth == 0 && refusedInName(c, noPathCharacters)) continue;
        kept.append(c);
    }
    text = kept;
    // Keeps the cursor inside the shortened text: "ab*" with the cursor at 3 becomes "ab" with the
    // cursor at 2.
    if (text.size() != length && position > text.size()) position = text.size();

    if (noPathCharacters) return goodPart(text) ? Acceptable : Intermediate;
    // With folders allowed the name still may not climb out or start at a root.
    // A backslash separates folders on Windows even where Linux takes it as a character.
    const QString path = QString(text).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Catches "/x", "\\server" and "C:x" alike, since backslashes were already turned into '/' in
    // this copy; the user's text keeps them.
    if (path.startsWith(QLatin1Char('/')) || (path.size() > 1 && path[1] == QLatin1Char(':'))) return Intermediate;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (!goodPart(part)) return Intermediate;
    return Acceptable;
}

MyTemplateComboEdit::MyTemplateComboEdit(QWidget* parent) : QWidget(parent) {
    combo = new QComboBox(this);
    combo->setObjectName(QStringLiteral("comboBox"));
    combo->setEditable(true);
    completeInPopup(combo);
    combo->view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    menuButton = new QToolButton(this);
    menuButton->setObjectName(QStringLiteral("MenuButton"));
    menuButton->setIcon(themedIcon(QIcon(QStringLiteral("ICONS:arrow_right.png"))));
    menuButton->setMinimumHeight(22);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(combo);
    layout->addWidget(menuButton);
    connect(menuButton, &QToolButton::clicked, this, &MyTemplateComboEdit::onButton);
    connectIndex(true);
    // Typing does not change the index, so edits reach templateChanged through this connection. It
    // stays in place when connectIndex(false) is called.
    connect(combo->lineEdit(), &QLineEdit::textChanged, this, &MyTemplateComboEdit::onLineEditChanged);
}

void MyTemplateComboEdit::connectIndex(bool on) {
    if (on)
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &MyTemplateComboEdit::onIndexChanged);
    else
        disconnect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                   &MyTemplateComboEdit::onIndexChanged);
}

void MyTemplateComboEdit::onButton() {
    if (!placeholderMenu) return;
    // frameGeometry() is relative to the button's parent, so the parent must do the mapping to
    // global coordinates.
    const QPoint corner = menuButton->frameGeometry().topRight();
    placeholderMenu(menuButton->parentWidget()->mapToGlobal(corner), combo->lineEdit(), menuFlags);
}

void MyTemplateComboEdit::onLineEditChanged(QString text) {
    lastTemplate = text;
    emit templateChanged(text);
}

// Picking an entry leaves the order of the list alone, unlike in the folder box.
void MyTemplateComboEdit::onIndexChanged(int idx) {
    if (idx < 0) return;
    lastTemplate = combo->itemText(idx);
    emit templateChanged(lastTemplate);
}

void MyTemplateComboEdit::setTemplate(QString text) {
    if (combo->lineEdit()->text() == text) return;
    const int found = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->lineEdit()->setText(text);
    connectIndex(false);
    // An empty template is not stored, and an empty entry already present is removed. That removal
    // can put a neighbour's text into the line edit, which the check below undoes.
    moveToTop(combo, found, text, !text.isEmpty());
    connectIndex(true);
    // An emptied history leaves the line edit as the text asked for.
    if (combo->lineEdit()->text() != text) {
        // Silent, because the requested text is announced once more at the end anyway.
        const QSignalBlocker block(combo->lineEdit());
        combo->lineEdit()->setText(text);
    }
    lastTemplate = text;
    emit templateChanged(text);
}

void MyTemplateComboEdit::setHistory(const QStringList& list) {
    // Only the index slot is off: if the first entry becomes current in an empty combo, its text
    // still reaches lastTemplate and templateChanged through onLineEditChanged.
    connectIndex(false);
    for (const QString& entry : list) combo->addItem(QDir::toNativeSeparators(entry));
    connectIndex(true);
}

QStringList MyTemplateComboEdit::historyList(int limit) const {
    QStringList out;
    for (int i = 0; i < combo->count() && (limit < 0 || out.size() < limit); ++i)
        out.append(slashed(combo->itemText(i)));
    const QString typed = combo->lineEdit()->text();
    if (typed.isEmpty()) return out;
    // Typed text that is no entry goes in front; otherwise the selected entry moves there: a, b, c
    // with b current gives b, a, c.
    if (combo->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        out.prepend(slashed(typed));
    } else if (combo->currentIndex() >= 0) {
        const QString current = slashed(combo->itemText(combo->currentIndex()));
        out.removeOne(current);
        out.prepend(current);
    }
    return out;
}
