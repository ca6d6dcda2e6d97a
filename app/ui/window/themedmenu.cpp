/*
 * Paints the pop-up menu and the menu button by hand where the stock painting does not suit. In
 * the dark style the menu fills its own background and has the style draw each item over it;
 * otherwise QMenu paints as usual.
 */
#include "app/ui/window/themedmenu.h"

#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "app/ui/settings/theme.h"

ThemedMenu::ThemedMenu(QWidget* parent) : QMenu(parent) {
    setWindowFlags(windowFlags() | Qt::Popup | Qt::FramelessWindowHint);
}

ThemedMenu::ThemedMenu(const QString& title, QWidget* parent) : ThemedMenu(parent) { setTitle(title); }

void ThemedMenu::paintEvent(QPaintEvent* event) {
    // The dark style index; its native menu background would stay light.
    if (currentStyleIndex != -2) {
        QMenu::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), QColor(42, 42, 42, 255));
    for (QAction* action : actions()) {
        const QRect geometry = actionGeometry(action);
        // An action without a place in the menu, such as a hidden one, has an empty rectangle.
        if (!geometry.isValid()) continue;
        QStyleOptionMenuItem option;
        initStyleOption(&option, action);
        option.rect = geometry;
        style()->drawControl(QStyle::CE_MenuItem, &option, &painter, this);
    }
}

void MyToolButtonMenu::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Only this paint's copy of the option loses the flag, so the button still opens its menu.
    option.features &= ~QStyleOptionToolButton::HasMenu;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}
