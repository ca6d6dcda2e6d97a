#pragma once
// The program's pop-up menu: a plain QMenu shown frameless, so that a theme's
// style sheet draws the whole of it.
#include <QMenu>

class ThemedMenu : public QMenu {
    Q_OBJECT
public:
    explicit ThemedMenu(QWidget* parent = nullptr);
    ThemedMenu(const QString& title, QWidget* parent = nullptr);
};
