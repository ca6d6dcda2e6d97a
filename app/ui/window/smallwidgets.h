#pragma once
// Small shared pieces of the forms: the colour swatch button, a multi-line
// label that shortens its last visible line, the flat tool button, and the
// scope object that opens and closes a settings group and binds widgets to
// its keys.
#include <QByteArray>
#include <QColor>
#include <QFrame>
#include <QList>
#include <QObject>
#include <QPushButton>
#include <QToolButton>
#include <QVariant>

class QComboBox;
class QSettings;

class MyColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit MyColorButton(QWidget* parent = nullptr);

    QColor currentColor() const { return color; }
    // Lets the chooser edit the alpha channel.
    void setAlphaAllowed(bool allowed) { alphaAllowed = allowed; }
    bool isAlphaAllowed() const { return alphaAllowed; }

signals:
    void colorChanged(QColor color);

public slots:
    void setCurrentColor(QColor c);
    void setCurrentRed(int r);
    void setCurrentGreen(int g);
    void setCurrentBlue(int b);
    void onButtonPressed(bool toggled);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateIcon();

    QColor color;
    bool alphaAllowed = false;
};

class ElidedLabel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool isElided READ isElided)
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return content; }
    bool isElided() const { return elided; }

signals:
    void elisionChanged(bool elided);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString content;
    bool elided = false;
};

class MyToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit MyToolButton(QWidget* parent = nullptr);
};

// One widget bound to one key of a settings group. A copy is a new,
// parentless object with the same fields.
class SettingsPair : public QObject {
public:
    SettingsPair(QWidget* widget = nullptr, const char* key = "", const QVariant& defaultValue = QVariant(),
                 QWidget* partner = nullptr);
    SettingsPair(const SettingsPair& other);
    SettingsPair& operator=(const SettingsPair& other);

    QWidget* widget;
    QWidget* partner;  // the second radio button of a pair: checked stands for true
    QByteArray key;
    QVariant defaultValue;  // invalid: none given
};

// Created on the stack: every key written through the store while it lives
// lands in the group, which it closes when it goes. Its pairs carry widget
// values to and from the group's keys.
class SettingsHelper : public QObject {
    Q_OBJECT
public:
    SettingsHelper(QSettings* store, const QString& group);
    ~SettingsHelper() override;

    QSettings* store() const { return settingsStore; }

    // Puts the stored values into the bound widgets, and the stored geometry
    // into window when one is given (it then travels with saveWidgets).
    void restoreWidgets(QWidget* window = nullptr);
    // Stores the bound widgets' values, in the group opened afresh.
    void saveWidgets();
    // Stores the combo's entries under key in the open group: its typed text
    // first when it is no entry, then up to count entries (-1: all).
    void saveComboHistory(const QComboBox* combo, const char* key, int count);

    QList<SettingsPair> pairs;
    QWidget* geometryWidget = nullptr;

private:
    QSettings* settingsStore;
    QString groupName;
    bool groupBegun = false;
};
