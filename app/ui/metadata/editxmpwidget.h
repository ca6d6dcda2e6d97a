#pragma once
// The XMP editor: the field catalogue on seven tabs, converting between its
// widgets and a map from property path to value. Every field's context menu
// inserts placeholders and library texts and edits the field's history.
#include <QMap>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/metadata/metadatatemplates.h"
#include "app/ui/metadata/xmpfields.h"

class QSettings;
class XmpEditBase;

namespace Ui {
class EditXMPWidget;
}

class EditXMPWidget : public QWidget {
    Q_OBJECT
public:
    explicit EditXMPWidget(QWidget* parent = nullptr);
    ~EditXMPWidget() override;

    // Whether a chosen placeholder is inserted as its text.
    using PlaceholderAsText = std::function<bool()>;
    // The text to insert for a placeholder into the field of a path otherwise.
    using ExpandPlaceholder = std::function<QString(const QString& path, const QString& placeholder)>;

    // Tabs on the west side, no file dates, no tab memory.
    void setActionMode();
    // Reads "Xmp.ini" and "iptc_library.json" of configFolder and registers
    // the fields; the folder keeps the templates and field histories, store
    // the template chooser's own choices.
    void init(const QString& configFolder, QSettings* store, PlaceholderAsText placeholderAsText,
              ExpandPlaceholder expandPlaceholder);
    XmpValueMap values() const;
    void setValues(const XmpValueMap& values);
    // Lets the user choose an XMP template and puts its values in, merged or
    // in place of the fields' own; the chosen path, or empty when none was
    // chosen or the template gave nothing (which it says, changing nothing).
    QString insertFromTemplate();
    void insertText(const QString& path, const QString& text);
    void addField(XmpEditBase* editor, const QString& path, const QString& label, QSettings& settings);

    // The form's widget of that object name, for tests and the panel.
    template <class T>
    T* formWidget(const char* name) const {
        return findChild<T*>(QString::fromLatin1(name));
    }
    QWidget* field(const QString& path) const { return fields.value(path); }
    const TextLibrary& library() const { return textLibrary; }

signals:
    void hasChanged(bool v);

public slots:
    void onMenuRequested(const QString& id, QPoint pt);
    void onKeywordsDoubleClicked(QModelIndex idx);
    void onUpdatePreviewWidget();

private:
    void showDateMenu();

    Ui::EditXMPWidget* ui;
    QString configFolder;
    QSettings* store = nullptr;
    PlaceholderAsText placeholderAsText;
    ExpandPlaceholder expandPlaceholder;
    TextLibrary textLibrary;
    QMap<QString, QWidget*> fields;
    QWidget* previewStub = nullptr;
};
