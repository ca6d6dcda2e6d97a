/*
 * Lets the user pick a template file and moves values between maps and field editors. getTemplate
 * lists the matching files and shows the dialog, or goes straight to the file chooser when there
 * are none. Inside the dialog a browsed file takes precedence over the entry of the combo box. The
 * free functions at the end are independent of the dialog and work on editor lists that the caller
 * supplies.
 */
#include "app/ui/metadata/dlgiptctemplate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QMap>
#include <QPlainTextEdit>
#include <QToolButton>

#include "app/ui/metadata/iptcedit.h"
#include "app/ui/metadata/xmpedit.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/smallwidgets.h"
#include "ui_dlgiptctemplate.h"

namespace {

QString chooserCaption(bool xmp) {
    return xmp ? DlgIptcTemplate::tr("XMP file") : DlgIptcTemplate::tr("IPTC file");
}

}  // namespace

QStringList listTemplateFiles(const QString& folder, const QString& filter) {
    QDir dir(folder);
    // The patterns apply to directories too, so a folder with a matching name is listed beside the
    // files.
    const QStringList names = dir.entryList(filter.split(QLatin1Char(';'), Qt::SkipEmptyParts),
                                            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                            QDir::NoSort);
    // A multi-map keeps names that differ only in case, such as "A.xmp" and "a.xmp", where a plain
    // map would drop one.
    QMultiMap<QString, QString> byLower;
    for (const QString& name : names) byLower.insert(name.toLower(), name);
    return byLower.values();
}

DlgIptcTemplate::DlgIptcTemplate(QWidget* parent, const QString& folder, const QString& filter, bool xmp)
    : QDialog(parent), ui(new Ui::DlgIptcTemplate), folderText(folder), filterText(filter), xmpKind(xmp) {
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->toolButton, &QToolButton::clicked, this, &DlgIptcTemplate::browse);
}

DlgIptcTemplate::~DlgIptcTemplate() { delete ui; }

void DlgIptcTemplate::browse() {
    chosenFile = modalGetOpenFileName(this, chooserCaption(xmpKind), folderText, filterText);
    // A chosen file closes the dialog as accepted; a cancelled chooser leaves it open with the
    // combo box still usable.
    if (!chosenFile.isEmpty()) accept();
}

QString DlgIptcTemplate::chooseTemplate(const QStringList& names, QSettings* store, bool* merge) {
    // The group is open only while restoring and while saving.
    auto bindMerge = [&](SettingsHelper& binding) {
        binding.pairs.append(SettingsPair(ui->cbMerge, "template_merge"));
    };
    {
        SettingsHelper restoring(store, QStringLiteral("IPTC"));
        bindMerge(restoring);
        restoring.restoreWidgets();
    }
    ui->comboBox->setEditable(false);
    ui->comboBox->addItems(names);
    ui->comboBox->setCurrentIndex(0);
    ui->cbMerge->setVisible(merge != nullptr);
    // Returning here skips the saving below, so a cancelled dialog leaves both the stored merge
    // choice and the caller's flag unchanged.
    if (modalExec(this) != QDialog::Accepted) return QString();
    {
        SettingsHelper saving(store, QStringLiteral("IPTC"));
        bindMerge(saving);
        saving.saveWidgets();
    }
    if (merge) *merge = ui->cbMerge->isChecked();
    // Folder and name are joined without a separator, so the folder text must end with one.
    return chosenFile.isEmpty() ? folderText + ui->comboBox->currentText() : chosenFile;
}

QString DlgIptcTemplate::getTemplate(QWidget* parent, const QString& folder, QSettings* store, bool* merge,
                                     bool xmp) {
    const QString filter = xmp ? QStringLiteral("*.xmp;*.qxmp") : QStringLiteral("*.iptc");
    const QStringList names = listTemplateFiles(folder, filter);
    // This path writes nothing to `merge`, so the caller has to give the flag a value beforehand.
    if (names.isEmpty()) return modalGetOpenFileName(parent, chooserCaption(xmp), folder, filter);
    DlgIptcTemplate dialog(parent, folder, filter, xmp);
    return dialog.chooseTemplate(names, store, merge);
}

void applyIptcTemplate(const QList<IptcEditBase*>& editors, const IptcValueMap& values) {
    for (IptcEditBase* editor : editors) {
        editor->clear();
        // A dataset that the template lacks yields an invalid variant, which takes neither branch
        // below and leaves the editor just cleared.
        const QVariant value = values.values.value(editor->dataset());
        if (value.type() == QVariant::StringList) {
            for (const QString& item : value.toStringList()) editor->insertText(item);
        } else if (value.isValid()) {
            editor->insertText(value.toString());
        }
    }
}

void applyXmpValues(const QList<XmpEditBase*>& editors, const XmpValueMap& values) {
    for (XmpEditBase* editor : editors) editor->setValue(values.value(editor->path()));
}

XmpValueMap xmpEditorValues(const QList<XmpEditBase*>& editors) {
    XmpValueMap values;
    // When two editors share a path, the later one's value is the one kept.
    for (const XmpEditBase* editor : editors) values.insert(editor->path(), editor->value());
    return values;
}
