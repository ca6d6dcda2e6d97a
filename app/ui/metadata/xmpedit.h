/*
 * Declares a common interface for property editors, so that a form can handle them alike through
 * XmpEditBase. An owner calls setup() with path, caption and settings, then setValue(), listens to
 * hasChanged and reads value(). XmpEditCombo adds a combo with a stored history, shared by the
 * single-text and the list editor; the multi-line editor derives from the base directly and has no
 * history.
 */
#pragma once
// Editors of one XMP property each: a single text with prepared values, a
// list of texts, or a multi-line text. A text differing from the value last
// loaded is bold.
#include <QPoint>
#include <QString>
#include <QVariant>
#include <QWidget>

class AutoCorrect;
class QComboBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QSettings;
class QStringListModel;
class QToolButton;

class XmpEditBase : public QWidget {
    Q_OBJECT
public:
    explicit XmpEditBase(QWidget* parent = nullptr);

    // Meant to be called once per editor: the concrete classes connect their signals here, and a
    // second call would connect them twice.
    virtual void setup(const QString& path, const QString& label, QSettings& settings);
    virtual void setValue(const QVariant& value) = 0;
    virtual QVariant value() const = 0;
    virtual void insertText(const QString& text) = 0;
    // The defaults from here to editHistory do nothing, so callers need not know whether an editor
    // has a hint or a history.
    virtual void setHint(const QString&) {}
    virtual bool isSorted() const { return false; }
    virtual void setSorted(bool) {}
    virtual void editHistory() {}

    // Only stores the flag; setup() applies it, so call this first.
    void setLabelHidden(bool hidden) { labelShown = !hidden; }
    QString captionText() const;
    QString path() const { return propertyPath; }
    bool isRequired() const { return required; }
    bool offersHistory() const { return hasHistory; }
    QLabel* caption() const { return captionLabel; }
    AutoCorrect* autoCorrect() const { return correction; }

signals:
    // Carries the state, not just the event: false tells that the text equals the loaded one
    // again. The list editor sends only true.
    void hasChanged(bool v);
    // Sent by the menu button with the property path and a global position, the button's top right
    // corner.
    void menuRequested(const QString& id, QPoint p);

protected:
    QString propertyPath;
    QString label;
    // Stays null except in XmpComboBox, which creates it hidden and shows it in setHint.
    QLabel* hintLabel = nullptr;
    QLabel* captionLabel = nullptr;
    QToolButton* menuButton = nullptr;
    bool required = false;
    bool labelShown = true;
    AutoCorrect* correction = nullptr;
    bool hasHistory = true;
};

class XmpEditCombo : public XmpEditBase {
    Q_OBJECT
public:
    explicit XmpEditCombo(QWidget* parent = nullptr);

    void setup(const QString& path, const QString& label, QSettings& settings) override;
    bool isSorted() const override { return sorted; }
    void setSorted(bool on) override;
    void editHistory() override;

    QComboBox* combo() const { return comboBox; }
    QLineEdit* lineEdit() const;
    QStringList history() const;

protected:
    void loadHistory(QSettings& settings);
    // Inserts at the cursor, replacing a selection, and selects the insert.
    void insertIntoLine(const QString& text);

    // Completer and model are null until setup(), which is why setSorted, editHistory and history
    // test the model first.
    QCompleter* completer = nullptr;
    QStringListModel* historyModel = nullptr;
    QComboBox* comboBox = nullptr;
    bool sorted = false;
};

class XmpComboBox : public XmpEditCombo {
    Q_OBJECT
public:
    explicit XmpComboBox(QWidget* parent = nullptr);

    void setup(const QString& path, const QString& label, QSettings& settings) override;
    void setValue(const QVariant& value) override;
    QVariant value() const override;
    void insertText(const QString& text) override;
    void setHint(const QString& text) override;

public slots:
    void dataChanged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The text as last loaded, with lists already joined; dataChanged compares with it.
    QString loadedText;
};

class XmpListBox : public XmpEditCombo {
    Q_OBJECT
public:
    explicit XmpListBox(QWidget* parent = nullptr);

    void setup(const QString& path, const QString& label, QSettings& settings) override;
    void setValue(const QVariant& value) override;
    QVariant value() const override;
    void insertText(const QString& text) override { insertIntoLine(text); }

    QListWidget* list() const { return listWidget; }
    QToolButton* removeButton() const { return deleteButton; }

public slots:
    void appendItem(const QString& text);
    // Takes an index of the combo that sent the signal, not a row of the list.
    void appendItem(int index);
    void onRemove();
    void onCurrentChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectIndex(bool on);

    QListWidget* listWidget = nullptr;
    QToolButton* deleteButton = nullptr;
    // Valid while the combo's index signal is connected; connectIndex renews it at each
    // reconnection.
    QMetaObject::Connection indexConnection;
};

class XmpMultiEditBox : public XmpEditBase {
    Q_OBJECT
public:
    explicit XmpMultiEditBox(QWidget* parent = nullptr);

    void setup(const QString& path, const QString& label, QSettings& settings) override;
    void setValue(const QVariant& value) override;
    QVariant value() const override;
    void insertText(const QString& text) override;

    QPlainTextEdit* editor() const { return textEdit; }

public slots:
    void dataChanged();

private:
    QPlainTextEdit* textEdit = nullptr;
    QString loadedText;
};
