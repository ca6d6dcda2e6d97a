#pragma once
// Tool icons drawn in the theme's colours, so that they read on a dark theme
// as well as on a light one.
#include <QIcon>

class QWidget;

// An icon that follows the application palette each time it is drawn (a
// change of theme shows at the next repaint): a drawing in one grey takes
// the button-text colour (disabled: the disabled button text); a coloured
// one keeps its hues, lightened or darkened where it would stand apart from
// the button colour by a contrast below 3.
QIcon themedIcon(const QIcon& icon);
// themedIcon for the icon of every button below root but the colour buttons,
// whose swatch is their colour.
void themeButtonIcons(QWidget* root);
