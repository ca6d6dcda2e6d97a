#pragma once
// Choosing an IPTC or XMP template file from the configuration folder, and
// filling editors from a template.
#include <QDialog>
#include <QString>
#include <QStringList>

#include "app/metadata/metadatatemplates.h"

class IptcEditBase;
class QSettings;
class XmpEditBase;

namespace Ui {
class DlgIptcTemplate;
}

// The folder's entries matching one of the ";"-separated patterns (case
// ignored), sorted by their lower-case names.
QStringList listTemplateFiles(const QString& folder, const QString& filter);

class DlgIptcTemplate : public QDialog {
    Q_OBJECT
public:
    DlgIptcTemplate(QWidget* parent, const QString& folder, const QString& filter, bool xmp);
    ~DlgIptcTemplate() override;

    // The chosen template's full path, or empty when cancelled. `merge`,
    // when given, receives the merge choice on acceptance only; store keeps
    // that choice for the next time.
    static QString getTemplate(QWidget* parent, const QString& folder, QSettings* store, bool* merge, bool xmp);

public slots:
    void browse();

private:
    QString chooseTemplate(const QStringList& names, QSettings* store, bool* merge);

    Ui::DlgIptcTemplate* ui;
    QString folderText;
    QString filterText;
    bool xmpKind;
    QString chosenFile;
};

// Every editor is emptied and then receives the template's value for its
// dataset, a list item by item; datasets without an editor are ignored.
void applyIptcTemplate(const QList<IptcEditBase*>& editors, const IptcValueMap& values);
// Every editor shows the map's value for its property (empty when absent).
void applyXmpValues(const QList<XmpEditBase*>& editors, const XmpValueMap& values);
// The editors' values by property path.
XmpValueMap xmpEditorValues(const QList<XmpEditBase*>& editors);
