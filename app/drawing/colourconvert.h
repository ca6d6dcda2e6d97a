#pragma once
// The window's colours and those of parameters and scripts.
#include <QColor>

#include "app/actions/rgbacolour.h"

inline QColor toQColor(const RgbaColour& c) { return c.isValid() ? QColor(c.red, c.green, c.blue, c.alpha) : QColor(); }
inline RgbaColour fromQColor(const QColor& c) {
    return c.isValid() ? RgbaColour(c.red(), c.green(), c.blue(), c.alpha()) : RgbaColour();
}
