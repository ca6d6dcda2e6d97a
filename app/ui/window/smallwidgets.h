#pragma once
// Small shared pieces of the forms: the colour swatch button, a multi-line
// label that shortens its last visible line, the flat tool button, and the
// scope object that opens and closes a settings group.
#include <QColor>
#include <QFrame>
#include <QObject>
#include <QPushButton>
#include <QToolButton>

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

// Created on the stack: every key written through the store while it lives
// lands in the group, which it closes when it goes.
class SettingsHelper : public QObject {
    Q_OBJECT
public:
    SettingsHelper(QSettings* store, const QString& group);
    ~SettingsHelper() override;

    QSettings* store() const { return settingsStore; }

private:
    QSettings* settingsStore;
    QString groupName;
    bool groupBegun = false;
};
