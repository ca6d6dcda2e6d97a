#pragma once
// Monochrome tool icons drawn in the theme's text colour, so that they read
// on a dark theme as well as on a light one.
#include <QIcon>

class QWidget;

// An icon whose single-coloured drawings (every visible pixel one grey)
// take the application palette's button-text colour, looked up each time
// the icon is drawn (a change of theme shows at the next repaint); the
// disabled form takes the palette's disabled button text. A coloured icon
// is returned as it is.
QIcon themedIcon(const QIcon& icon);
// themedIcon for the icon of every button below root.
void themeButtonIcons(QWidget* root);
