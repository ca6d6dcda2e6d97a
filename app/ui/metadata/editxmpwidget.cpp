#include "app/ui/metadata/editxmpwidget.h"

#include <QAction>
#include <QColumnView>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QDir>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>

#include "app/metadata/autocorrectmanager.h"
#include "app/ui/metadata/autocorrect.h"
#include "app/ui/metadata/dlgiptctemplate.h"
#include "app/ui/metadata/placeholdermenu.h"
#include "app/ui/metadata/ratingwidget.h"
#include "app/ui/metadata/xmpedit.h"
#include "app/ui/settings/theme.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedmenu.h"
#include "ui_editxmpwidget.h"

namespace {

// The map key for the keyword editor's value; setValues prefers it to "lr.hierarchicalSubject"
// when a map holds both.
const QString kKeywordsKey = QStringLiteral("HierarchicalKeyword");

// A list counts as empty when it has no entries, any other value when its text is empty; an
// invalid variant therefore counts as empty too.
bool isEmptyValue(const QVariant& value) {
    if (value.type() == QVariant::StringList || value.type() == QVariant::List) return value.toStringList().isEmpty();
    return value.toString().isEmpty();
}

// An ISO date and time as "yyyy-MM-dd hh:mm:ss"; empty when unreadable.
QString shownDate(const QVariant& value) {
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODate);
    return date.isValid() ? date.toString(Qt::ISODate).replace(QLatin1Char('T'), QLatin1Char(' ')) : QString();
}

// Each channel is padded to two hexadecimal digits, so red 255, green 8 and blue 16 give
// "#FF0810". Alpha is not part of the text.
QString colourText(const QColor& c) {
    return QStringLiteral("#%1%2%3")
        .arg(c.red(), 2, 16, QLatin1Char('0'))
        .arg(c.green(), 2, 16, QLatin1Char('0'))
        .arg(c.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

}  // namespace

EditXMPWidget::EditXMPWidget(QWidget* parent) : QWidget(parent), ui(new Ui::EditXMPWidget) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("EditXMPWidget"));
    ui->setupUi(this);
    ui->tabWidget->setCurrentIndex(0);
}

EditXMPWidget::~EditXMPWidget() { delete ui; }

void EditXMPWidget::setActionMode() {
    ui->tabWidget->setTabPosition(QTabWidget::West);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->label_5, ui->lCreationDate, ui->label_6,
                                                      ui->lModificationDate, ui->cbOpenLastTab})
        w->hide();
}

void EditXMPWidget::init(const QString& folder, QSettings* settingsStore, PlaceholderAsText asText,
                         ExpandPlaceholder expand) {
    configFolder = folder;
    store = settingsStore;
    placeholderAsText = std::move(asText);
    expandPlaceholder = std::move(expand);
    // The field settings stay open only for the length of init, while addField hands them to each
    // editor.
    const std::unique_ptr<QSettings> settings = openXmpFieldSettings(folder);
    loadTextLibrary(textLibrary, folder + QStringLiteral("iptc_library.json"));

    ui->scrollArea->setFrameShape(QFrame::NoFrame);
    ui->scrollArea_2->setFrameShape(QFrame::NoFrame);
    QColor back = palette().color(QPalette::Active, QPalette::Window).lighter(126);
    // A theme folder names the background of scrolled pages.
    if (currentStyleIndex > 0) back = scrollBackColor;
    const QString colour = colourText(back);
    // Selecting by object name confines the background to the page itself; a bare rule would pass
    // on to the widgets inside it.
    ui->scrollAreaWidgetContents->setStyleSheet(
        QStringLiteral("#scrollAreaWidgetContents { background: %1; }").arg(colour));
    ui->scrollAreaWidgetContents_2->setStyleSheet(
        QStringLiteral("#scrollAreaWidgetContents_2 { background: %1; }").arg(colour));

    for (const XmpFieldInfo& info : xmpFieldCatalogue()) {
        auto* editor = findChild<XmpEditBase*>(QString::fromLatin1(info.objectName));
        // A catalogue entry for which the form has no editor is passed over and gets no place in
        // `fields`.
        if (!editor) continue;
        if (editor == ui->wKeywords) editor->setLabelHidden(true);
        addField(editor, QString::fromLatin1(info.path), xmpFieldLabel(info), *settings);
    }

    ui->cbUrgency->clear();
    // The order matters: the blank entry comes first, so urgency n sits at index n + 1, and "5:
    // Normal" is at index 6. Both values and setValues count on that shift.
    ui->cbUrgency->addItems({QString(), tr("0: None"), tr("1: High"), QStringLiteral("2"), QStringLiteral("3"),
                             QStringLiteral("4"), tr("5: Normal"), QStringLiteral("6"), QStringLiteral("7"),
                             tr("8: Low")});
    connect(ui->tbDateCreated, &QToolButton::clicked, this, &EditXMPWidget::showDateMenu);

    ui->cvKeywords->hide();
    ui->cbParent->hide();
    ui->wRating->setShowAllStars(false);

    // An empty widget stands in as the column view's preview, and onUpdatePreviewWidget then
    // closes the column around it.
    previewStub = new QWidget(this);
    previewStub->setMaximumSize(0, 0);
    previewStub->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui->cvKeywords->setPreviewWidget(previewStub);
    connect(ui->cvKeywords, &QColumnView::updatePreviewWidget, this, &EditXMPWidget::onUpdatePreviewWidget);

    // The focus is set once the event loop runs again, after the current set-up has finished. With
    // the tab widget as context the call is dropped if that widget is destroyed first.
    QTimer::singleShot(0, ui->tabWidget, [tabs = ui->tabWidget] { tabs->setFocus(); });
}

// Registers one editor: it reads its settings, gets the replacement table and has its signals
// passed on to this widget. A second editor under the same path takes the first one's place in
// `fields`, though both stay connected.
void EditXMPWidget::addField(XmpEditBase* editor, const QString& path, const QString& label, QSettings& settings) {
    editor->setup(path, label, settings);
    // Without a configuration folder there is no replacement table to read.
    if (!configFolder.isEmpty()) editor->autoCorrect()->useTable(AutoCorrectManager::instance(configFolder, store));
    connect(editor, &XmpEditBase::hasChanged, this, &EditXMPWidget::hasChanged);
    connect(editor, &XmpEditBase::menuRequested, this, &EditXMPWidget::onMenuRequested);
    fields.insert(path, editor);
    if (xmpFieldShowsHint(path)) editor->setHint(tr("(Use ; or , to separate the values)"));
}

// The registered editors are read first and the separate controls afterwards, so an entry written
// below the loop overrides one of the same path. Leaving out empty values concerns the loop only:
// the later entries are inserted even when they are empty.
XmpValueMap EditXMPWidget::values() const {
    const bool leaveOutEmpty = ui->cbKeep->isEnabled() && ui->cbKeep->isChecked();
    XmpValueMap map;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const auto* editor = qobject_cast<const XmpEditBase*>(it.value());
        if (!editor) continue;
        const QVariant value = editor->value();
        if (leaveOutEmpty && isEmptyValue(value)) continue;
        map.insert(it.key(), value);
    }
    map.insert(kKeywordsKey, ui->wKeywords->value());
    // Keywords travel under their own key, so the map must not carry "dc.subject" as well, even
    // when a registered field has just put it there.
    map.remove(QStringLiteral("dc.subject"));
    // Index 1 stands for "True" and 2 for "False"; another index, including -1 for no selection,
    // gives an empty text.
    const int status = ui->cbCopyrightStatus->currentIndex();
    map.insert(QStringLiteral("xmpRights.Marked"),
               status == 1 ? QStringLiteral("True") : status == 2 ? QStringLiteral("False") : QString());
    // Undoes the shift made by the leading blank entry: index 6 gives "5", while the blank entry
    // and no selection (-1) both give an empty text.
    const int urgency = ui->cbUrgency->currentIndex();
    map.insert(QStringLiteral("photoshop.Urgency"), urgency <= 0 ? QString() : QString::number(urgency - 1));
    map.insert(QStringLiteral("photoshop.DateCreated"), ui->leDateCreated->text());
    map.insert(QStringLiteral("xmp.Rating"), QString::number(ui->wRating->rating()));
    return map;
}

// An editor whose path is missing from the map is handed an invalid variant, so the loop reaches
// every registered editor and not just those the map names. The separate controls follow, because
// their values need converting to an index, a date text or a number.
void EditXMPWidget::setValues(const XmpValueMap& values) {
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (auto* editor = qobject_cast<XmpEditBase*>(it.value())) editor->setValue(values.value(it.key()));
    }
    // Runs after the loop because the keyword editor may be registered under another path; the
    // value set here then replaces the one the loop gave it.
    if (values.contains(kKeywordsKey))
        ui->wKeywords->setValue(values.value(kKeywordsKey));
    else if (values.contains(QStringLiteral("lr.hierarchicalSubject")))
        ui->wKeywords->setValue(values.value(QStringLiteral("lr.hierarchicalSubject")));

    const QString marked = values.value(QStringLiteral("xmpRights.Marked")).toString();
    ui->cbCopyrightStatus->setCurrentIndex(marked == QLatin1String("True") ? 1 : marked == QLatin1String("False") ? 2 : 0);
    ui->lCreationDate->setText(shownDate(values.value(QStringLiteral("xmp.CreateDate"))));
    ui->lModificationDate->setText(shownDate(values.value(QStringLiteral("xmp.ModifyDate"))));
    const auto urgency = values.constFind(QStringLiteral("photoshop.Urgency"));
    // An index outside the list leaves no entry current.
    ui->cbUrgency->setCurrentIndex(urgency == values.cend() ? 0 : urgency->toInt() + 1);
    const auto created = values.constFind(QStringLiteral("photoshop.DateCreated"));
    if (created != values.cend()) ui->leDateCreated->setText(created->toString());
    const auto rating = values.constFind(QStringLiteral("xmp.Rating"));
    ui->wRating->setRating(rating == values.cend() ? 0 : rating->toInt());
}

QString EditXMPWidget::insertFromTemplate() {
    // Without templates in the folder the plain file chooser offers no merge
    // choice: the chosen file then replaces the values.
    bool merge = false;
    const QString path = DlgIptcTemplate::getTemplate(this, configFolder, store, &merge, true);
    if (path.isEmpty()) return path;
    QString error;
    const XmpValueMap loaded = loadXmpTemplate(path, &error);
    if (!error.isEmpty() || loaded.isEmpty()) {
        // Nothing read leaves every field as it is, replacing or not, and says why.
        QMessageBox box(QMessageBox::Warning, tr("Load template"),
                        error.isEmpty() ? tr("The template holds no values: %1").arg(QDir::toNativeSeparators(path))
                                        : tr("The template cannot be read: %1").arg(error),
                        QMessageBox::Ok, this);
        modalExec(&box);
        return QString();
    }
    // When merging, the present values are read from the form first, combined with the template
    // and written back through setValues as one complete map.
    setValues(merge ? mergeXmpTemplate(values(), loaded) : loaded);
    return path;
}

// Adds text to the field of a path. An editor decides itself where the text goes, whereas a plain
// combo box gets it at the end of its line and one without a line is left alone. An unknown path
// yields a null widget, which fails both casts, so nothing happens.
void EditXMPWidget::insertText(const QString& path, const QString& text) {
    QWidget* target = fields.value(path);
    if (auto* editor = qobject_cast<XmpEditBase*>(target)) {
        editor->insertText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(target)) {
        if (combo->lineEdit()) combo->lineEdit()->setText(combo->lineEdit()->text() + text);
    }
}

// Builds the menu for one field, runs it and acts on the choice. The outcome is one of three: a
// change to the field's history, a library text inserted, or a placeholder inserted. An id without
// a registered editor and a dismissed menu both end the call without effect.
void EditXMPWidget::onMenuRequested(const QString& id, QPoint pt) {
    auto* editor = qobject_cast<XmpEditBase*>(fields.value(id));
    if (!editor) return;
    ThemedMenu menu(this);
    ThemedMenu* insert = placeholderMenu(tr("Insert"), &menu, {2, 3, 4, 5, 6, 7, 8, 9, 12, 10, 11, 13});
    insert->addSeparator();
    for (ThemedMenu* exif : exifMenus(insert)) insert->addMenu(exif);
    menu.addMenu(insert);
    menu.addSeparator();
    // The -1 is the mark that the branches below look for in a chosen action's data to insert the
    // action's own text.
    addLibraryMenu(textLibrary, textLibraryKey(id), &menu, tr("Library"), -1);
    // These stay null for a field without history; as the chosen action is never null at the
    // comparison, that branch is then out of reach.
    QAction* editHistory = nullptr;
    QAction* sort = nullptr;
    if (editor->offersHistory()) {
        editHistory = menu.addAction(tr("Edit history..."));
        sort = menu.addAction(tr("Sort alphabetically"));
        sort->setCheckable(true);
        sort->setChecked(editor->isSorted());
    }
    QAction* chosen = modalExecMenu(&menu, pt);
    if (!chosen) return;
    if (chosen == editHistory || chosen == sort) {
        auto* combo = qobject_cast<XmpEditCombo*>(editor);
        // The state before the change is kept for comparison, so the stored history is written
        // only when entries or sorting really differ, not after a cancelled edit.
        const QStringList before = combo ? combo->history() : QStringList();
        const bool wasSorted = editor->isSorted();
        if (chosen == editHistory) editor->editHistory();
        else
            editor->setSorted(sort->isChecked());
        // The next editor starts from what the user chose here.
        if (combo && (combo->history() != before || combo->isSorted() != wasSorted))
            storeXmpFieldHistory(configFolder, id, combo->history(), combo->isSorted());
    } else if (chosen->data().type() == QVariant::Int && chosen->data().toInt() == -1) {
        insertText(id, chosen->text());
    } else if (chosen->data().isValid()) {
        // Without a callback, or when it returns true, the placeholder itself is inserted.
        // Otherwise the expander supplies the text for this field, and without an expander the
        // inserted text is empty.
        const QString placeholder = chosen->data().toString();
        insertText(id, !placeholderAsText || placeholderAsText()
                           ? placeholder
                           : (expandPlaceholder ? expandPlaceholder(id, placeholder) : QString()));
    }
}

void EditXMPWidget::onKeywordsDoubleClicked(QModelIndex) {}

// Closes the preview column by forcing the width of the stub's grandparent to zero. The stub's
// place in the widget tree belongs to the column view, so both steps upwards are checked for null.
void EditXMPWidget::onUpdatePreviewWidget() {
    QWidget* parent = previewStub ? previewStub->parentWidget() : nullptr;
    QWidget* column = parent ? parent->parentWidget() : nullptr;
    if (!column) return;
    column->setMinimumWidth(0);
    column->setMaximumWidth(0);
}

void EditXMPWidget::showDateMenu() {
    static const struct {
        const char* text;
        const char* placeholder;  // null: the current date and time
    } kSources[] = {
        {"Current", nullptr},
        {"File create date", "{Creation Date}"},
        {"File modified date", "{Modified Date}"},
        {"EXIF date taken", "{EXIF:Date Taken [ISO]}"},
        {"EXIF date digitized", "{EXIF:Date Digitized [ISO]}"},
        {"EXIF date modified", "{EXIF:Date [ISO]}"},
    };
    // The menu holds exactly the table's entries in the table's order, so an action's position in
    // the menu is also its row in kSources. A separator or another action added before the last
    // entry would break that match.
    ThemedMenu menu(this);
    for (const auto& source : kSources) menu.addAction(QString::fromLatin1(source.text));
    QAction* chosen = modalExecMenu(&menu, ui->tbDateCreated->mapToGlobal(ui->tbDateCreated->rect().topRight()));
    if (!chosen) return;
    const int index = menu.actions().indexOf(chosen);
    if (index < 0) return;
    // The placeholder goes into the field unexpanded; only the first entry writes an actual time,
    // in ISO form.
    ui->leDateCreated->setText(kSources[index].placeholder
                                   ? QString::fromLatin1(kSources[index].placeholder)
                                   : QDateTime::currentDateTime().toString(Qt::ISODate));
}
