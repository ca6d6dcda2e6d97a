#pragma once
// A colour as action parameters and scripts keep it: 8-bit red, green, blue
// and alpha, or no colour at all. It needs nothing of Qt's GUI module, so a
// batch that draws nothing loads none of it; the drawing side converts it to
// and from QColor (app/drawing/colourconvert.h).
#include <QMetaType>
#include <QString>

#include <cstdint>

struct RgbaColour {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    bool valid = false;

    constexpr RgbaColour() = default;
    // Any channel outside 0..255 gives no colour, as QColor has it.
    constexpr RgbaColour(int r, int g, int b, int a = 255)
        : red(uint8_t(r)),
          green(uint8_t(g)),
          blue(uint8_t(b)),
          alpha(uint8_t(a)),
          valid(r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255 && a >= 0 && a <= 255) {
        if (!valid) red = green = blue = 0, alpha = 255;
    }

    bool isValid() const { return valid; }
    // 0xAARRGGBB as QRgb packs it; no colour packs as opaque black.
    uint32_t rgba() const { return uint32_t(alpha) << 24 | uint32_t(red) << 16 | uint32_t(green) << 8 | blue; }
    // "#rrggbb", "#aarrggbb" when not opaque; empty text for no colour.
    QString name() const;
    // "#rgb", "#rrggbb", "#aarrggbb", "#rrrgggbbb" or "#rrrrggggbbbb", or an
    // SVG colour name, in any letter case, read as QColor reads them;
    // anything else is no colour.
    static RgbaColour fromText(const QString& text);

    friend bool operator==(const RgbaColour& a, const RgbaColour& b) {
        return a.valid == b.valid && a.rgba() == b.rgba();
    }
    friend bool operator!=(const RgbaColour& a, const RgbaColour& b) { return !(a == b); }
};
Q_DECLARE_METATYPE(RgbaColour)

// The variant type id of RgbaColour, with its text conversions and equality
// registered (done once, before main).
int rgbaColourTypeId();
