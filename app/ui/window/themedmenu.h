#pragma once
// The program's pop-up menu: a plain QMenu shown frameless, so that a theme's
// style sheet draws the whole of it; the dark style gets a dark background.
// Also the menu button that draws no menu arrow.
#include <QMenu>
#include <QToolButton>

class ThemedMenu : public QMenu {
    Q_OBJECT
public:
    explicit ThemedMenu(QWidget* parent = nullptr);
    ThemedMenu(const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A tool button that opens a menu but shows no menu indicator.
class MyToolButtonMenu : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};
