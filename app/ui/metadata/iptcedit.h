#pragma once
// Editors of one IPTC-IIM dataset each: a label with the dataset's name, an
// input (a line with a value history, a list of values or a multi-line
// text) and a menu button for the placeholder menu. A changed field is bold.
#include <QPoint>
#include <QString>
#include <QWidget>

#include "app/metadata/iptcvalues.h"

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

class IptcEditBase : public QWidget {
    Q_OBJECT
public:
    explicit IptcEditBase(QWidget* parent = nullptr);

    // `map` holds the stored values the field is compared with (may be null).
    virtual void setup(IptcValueMap* map, int dataset, QSettings& settings);
    virtual void saveHistory(QSettings& settings);
    virtual void storeValue(IptcValueMap& map) = 0;
    virtual void loadValue() = 0;
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
    virtual void insertText(const QString& text) = 0;
    virtual void clear() = 0;
    virtual bool isSorted() const { return false; }
    virtual void setSorted(bool) {}

    void setMenuButtonHidden(bool hidden);
    QString requiredLabel() const;
    int dataset() const { return datasetNumber; }
    bool isRequired() const { return required; }
    AutoCorrect* autoCorrect() const { return correction; }
    QLabel* label() const { return labelWidget; }

signals:
    void menuRequested(int id, QPoint pt);
    void edit();
    void hasChanged(bool v);

public slots:
    void onMenu();

protected:
    // Whether the text differs from the stored value of the dataset.
    bool differs(const QString& text) const;
    // Bold when the text differs; true when this call turned the font bold.
    bool markChange(QWidget* input, const QString& text);

    int datasetNumber = 0;
    IptcValueMap* valueMap = nullptr;
    bool required = false;
    QLabel* labelWidget = nullptr;
    QToolButton* menuButton = nullptr;
    AutoCorrect* correction = nullptr;
};

class IptcEditCombo : public IptcEditBase {
    Q_OBJECT
public:
    explicit IptcEditCombo(QWidget* parent = nullptr);

    void setup(IptcValueMap* map, int dataset, QSettings& settings) override;
    void saveHistory(QSettings& settings) override;
    bool isSorted() const override { return sorted; }
    void setSorted(bool on) override;

    QLineEdit* lineEdit() const;
    QComboBox* comboBox() const { return combo; }
    QStringList history() const;

    // Case-insensitive order; entries differing only in case keep the last.
    static QStringList sortedHistory(const QStringList& entries);

public slots:
    // Lets the user edit the value history; the typed text stays.
    void onEdit();

protected:
    QCompleter* completer = nullptr;
    QStringListModel* historyModel = nullptr;
    QComboBox* combo = nullptr;
    bool sorted = false;
};

class IptcComboBox : public IptcEditCombo {
    Q_OBJECT
public:
    explicit IptcComboBox(QWidget* parent = nullptr);

    void setup(IptcValueMap* map, int dataset, QSettings& settings) override;
    void storeValue(IptcValueMap& map) override;
    void loadValue() override;
    QString text() const override;
    void setText(const QString& text) override;
    void insertText(const QString& text) override;
    void clear() override;

public slots:
    void dataChanged(const QString& str);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class IptcListBox : public IptcEditCombo {
    Q_OBJECT
public:
    explicit IptcListBox(QWidget* parent = nullptr);

    void setup(IptcValueMap* map, int dataset, QSettings& settings) override;
    void storeValue(IptcValueMap& map) override;
    void loadValue() override;
    QString text() const override;
    void setText(const QString& text) override;
    void insertText(const QString& text) override { setText(text); }
    void clear() override;

    QListWidget* valueList() const { return values; }
    QToolButton* deleteButton() const { return removeButton; }

public slots:
    void onAdd(const QString& text);
    void onAdd(int index);
    void onRemove();
    void onCurrentChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void appendValue(const QString& text, bool bold);
    bool holds(const QString& text) const;
    void addTyped();

    QListWidget* values = nullptr;
    QToolButton* removeButton = nullptr;
};

class IptcMultiEditBox : public IptcEditBase {
    Q_OBJECT
public:
    explicit IptcMultiEditBox(QWidget* parent = nullptr);

    void setup(IptcValueMap* map, int dataset, QSettings& settings) override;
    void storeValue(IptcValueMap& map) override;
    void loadValue() override;
    QString text() const override;
    void setText(const QString& text) override;
    void insertText(const QString& text) override;
    void clear() override;

    QPlainTextEdit* editor() const { return textEdit; }

public slots:
    void dataChanged();

private:
    QPlainTextEdit* textEdit = nullptr;
};
