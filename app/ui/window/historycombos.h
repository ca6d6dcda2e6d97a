#pragma once
// Editable combo boxes with a history: the folder field with its browse
// button, the image-file field, the output name-template field with its
// placeholder menu, and the validator of typed file names. Entries keep the
// platform's native separators; what the widgets hand out has '/'.
#include <QString>
#include <QStringList>
#include <QValidator>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPoint;
class QToolButton;

class MyFolderComboEdit : public QWidget {
    Q_OBJECT
public:
    explicit MyFolderComboEdit(QWidget* parent = nullptr);

    // The line edit's text with '/' separators.
    QString folder() const;
    // The typed text when it is no entry, then up to `limit` entries (-1: all).
    QStringList historyList(int limit) const;
    // Appends the non-empty texts after the existing entries.
    void setHistory(const QStringList& list);
    void setFavoritesVisible(bool visible);
    // Replaces the chooser's default caption when not empty.
    void setDialogCaption(const QString& caption) { dialogCaption = caption; }

    QComboBox* comboBox() const { return combo; }

signals:
    void folderChanged(QString folder);

public slots:
    void setFolder(QString _folder);
    virtual void onButton();
    void onFavorites(QString folder);
    void onIndexChanged(int idx);

protected:
    void connectIndex(bool on);

    QComboBox* combo;
    QToolButton* browseButton;
    QToolButton* favoritesButton;
    QString dialogCaption;
};

class MyFileComboEdit : public MyFolderComboEdit {
    Q_OBJECT
public:
    explicit MyFileComboEdit(QWidget* parent = nullptr);

signals:
    void filenameChanged(QString folder);

public slots:
    void onButton() override;
};

// Typed file names: drops what cannot stand in a file name on Linux or
// Windows and calls a name that would leave its folder not acceptable.
// Placeholders in braces, such as "{Filename}", pass as they are.
class FilenameValidator : public QValidator {
public:
    explicit FilenameValidator(QObject* parent = nullptr, bool noPathCharacters = true);

    State validate(QString& text, int& position) const override;

    bool noPathCharacters;
};

// Pops the placeholder menu for a line edit at a global position.
using PlaceholderMenuFunction = void (*)(const QPoint& globalPos, QLineEdit* edit, int flags);

class MyTemplateComboEdit : public QWidget {
    Q_OBJECT
public:
    explicit MyTemplateComboEdit(QWidget* parent = nullptr);

    // Appends the entries (native separators), empty ones too.
    void setHistory(const QStringList& list);
    // Up to `limit` entries (-1: all) with '/' separators, the current text first.
    QStringList historyList(int limit) const;
    QString currentTemplate() const { return lastTemplate; }
    void setMenuFlags(int flags) { menuFlags = flags; }
    // The menu its button pops; the window that hosts the combo hands it
    // over (without one the button does nothing).
    void setPlaceholderMenu(PlaceholderMenuFunction function) { placeholderMenu = function; }
    int flags() const { return menuFlags; }

    QComboBox* comboBox() const { return combo; }

signals:
    void templateChanged(QString text);

public slots:
    void setTemplate(QString text);
    void onButton();
    void onIndexChanged(int idx);
    void onLineEditChanged(QString text);

private:
    void connectIndex(bool on);

    QComboBox* combo;
    QToolButton* menuButton;
    int menuFlags = 5;  // PlaceholderMenuFilter: no file index, no zoom
    PlaceholderMenuFunction placeholderMenu = nullptr;
    QString lastTemplate;
};
