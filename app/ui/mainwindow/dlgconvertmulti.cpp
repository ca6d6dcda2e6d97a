/*
 * Edits the list of extra output sizes in a dialog with one row of widgets per entry, and converts
 * that list to and from JSON. run() parses the stored text, turns each entry into a row through
 * addRow(), and on OK collects the rows with rows() and serialises them again. While the dialog is
 * open the widgets are the only copy of the list. rows() finds the fields by object name, so the
 * names given in addRow() must match those it looks for.
 */
#include "app/ui/mainwindow/dlgconvertmulti.h"

#include <QHBoxLayout>
#include <climits>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/window/historycombos.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/smallwidgets.h"
#include "ui_dlgconvertmulti.h"

// Lenient towards single elements: one that is no object, or lacks a key, still gives an entry,
// with an empty folder or a size of 0.
QList<MultiResOutput> parseMultiResOutputs(const QByteArray& bytes) {
    QList<MultiResOutput> outputs;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isArray()) return outputs;
    // JSON numbers are doubles, so a size counts only if it is whole and fits an int: 128.0 gives
    // 128, while 128.5, 3000000000 and the string "128" give 0.
    const auto whole = [](const QJsonValue& v) {
        const double d = v.toDouble(0);
        return v.isDouble() && d == double(qint64(d)) && d >= INT_MIN && d <= INT_MAX ? int(d) : 0;
    };
    for (const QJsonValue& element : doc.array()) {
        const QJsonObject o = element.toObject();
        MultiResOutput entry;
        entry.folder = o.value(QStringLiteral("folder")).toString();
        entry.width = whole(o.value(QStringLiteral("width")));
        entry.height = whole(o.value(QStringLiteral("height")));
        outputs << entry;
    }
    return outputs;
}

// Uses the same three keys as the parser and keeps the order of the list. An empty list gives
// "[]", which parses back to an empty list.
QByteArray serialiseMultiResOutputs(const QList<MultiResOutput>& outputs) {
    QJsonArray array;
    for (const MultiResOutput& entry : outputs) {
        QJsonObject o;
        o.insert(QStringLiteral("folder"), entry.folder);
        o.insert(QStringLiteral("width"), entry.width);
        o.insert(QStringLiteral("height"), entry.height);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

DlgConvertMulti::DlgConvertMulti(QWidget* parent) : QDialog(parent), ui(new Ui_DlgConvertMulti) {
    ui->setupUi(this);
    setWindowTitle(tr("Multiple output"));
    rowsLayout = new QVBoxLayout(ui->scrollAreaWidgetContents);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch stays the last item of the layout and pushes the rows to the top.
    rowsLayout->addStretch();
    connect(ui->toolButton, &QToolButton::clicked, this, &DlgConvertMulti::onAddRow);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

DlgConvertMulti::~DlgConvertMulti() { delete ui; }

bool DlgConvertMulti::run(QSettings* store) {
    const QString group = QStringLiteral("ConvertMulti");
    const QString outputsKey = QStringLiteral("multiRes");  // the rows as JSON
    {
        // The block ends this helper's life before the dialog runs; saving gets a helper of its
        // own afterwards.
        SettingsHelper restoring(store, group);
        restoring.restoreWidgets(this);
        for (const MultiResOutput& entry : parseMultiResOutputs(store->value(outputsKey).toByteArray()))
            addRow(entry.folder, entry.width, entry.height);
    }
    // Cancel leaves before anything is saved, the window's geometry included.
    if (modalExec(this) != QDialog::Accepted) return false;
    SettingsHelper saving(store, group);
    saving.geometryWidget = this;
    saving.saveWidgets();
    store->setValue(outputsKey, serialiseMultiResOutputs(rows()));
    return true;
}

void DlgConvertMulti::addRow(const QString& folder, int width, int height) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* folderEdit = new MyFolderComboEdit;
    folderEdit->setObjectName(QStringLiteral("folder"));
    folderEdit->setFavoritesVisible(false);
    if (!folder.isEmpty()) folderEdit->setFolder(folder);
    layout->addWidget(folderEdit, 1);
    layout->addWidget(new QLabel(tr("Width:")));
    auto* w = new QSpinBox;
    w->setObjectName(QStringLiteral("width"));
    // The range has to come before the value: a spin box starts with a maximum of 99 and would cut
    // 128 down to 99. Stored sizes outside the range are clamped, so 200000 becomes 99999 and -5
    // becomes 0.
    w->setRange(0, 99999);
    w->setValue(width);
    layout->addWidget(w);
    layout->addWidget(new QLabel(tr("Height:")));
    auto* h = new QSpinBox;
    h->setObjectName(QStringLiteral("height"));
    h->setRange(0, 99999);
    h->setValue(height);
    layout->addWidget(h);
    auto* remove = new QToolButton;
    remove->setIcon(QIcon(QStringLiteral(":/tarvel/Resources/ToolRemoveItem.png")));
    layout->addWidget(remove);
    // The clicked button is a child of the row, so the row must not be deleted inside the button's
    // own signal; deleteLater() waits for the event loop. Taking it out of the layout at once
    // keeps it out of rows().
    connect(remove, &QToolButton::clicked, this, [this, row] {
        rowsLayout->removeWidget(row);
        row->deleteLater();
    });
    // Inserts before the stretch: with two rows the count is 3, and the new row goes to index 2.
    // The layout also gives the row its parent, which then owns it.
    rowsLayout->insertWidget(rowsLayout->count() - 1, row);
}

void DlgConvertMulti::onAddRow() { addRow(QString(), 128, 128); }

QList<MultiResOutput> DlgConvertMulti::rows() const {
    QList<MultiResOutput> list;
    for (int i = 0; i < rowsLayout->count(); ++i) {
        QWidget* row = rowsLayout->itemAt(i)->widget();
        // The stretch is a layout item without a widget.
        if (!row) continue;
        auto* folder = row->findChild<MyFolderComboEdit*>(QStringLiteral("folder"));
        auto* w = row->findChild<QSpinBox*>(QStringLiteral("width"));
        auto* h = row->findChild<QSpinBox*>(QStringLiteral("height"));
        if (folder && w && h) list << MultiResOutput{folder->folder(), w->value(), h->value()};
    }
    return list;
}
