#include "app/ui/window/themedmenu.h"

ThemedMenu::ThemedMenu(QWidget* parent) : QMenu(parent) {
    setWindowFlags(windowFlags() | Qt::Popup | Qt::FramelessWindowHint);
}

ThemedMenu::ThemedMenu(const QString& title, QWidget* parent) : ThemedMenu(parent) { setTitle(title); }
