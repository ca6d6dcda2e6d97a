/*
 * Reads colours from text, writes them back as text, and registers both conversions with Qt's
 * meta-type system so that a QVariant can change between RgbaColour and QString. Text starting
 * with # is read as hex, its digit count choosing the layout; other text is looked up in a sorted
 * name table. Text that cannot be read gives a default-constructed RgbaColour. Registration
 * happens during static initialisation.
 */
#include "app/actions/rgbacolour.h"

#include <QVariant>

#include <algorithm>
#include <cstring>

namespace {
// Takes ASCII digits only; other Unicode digits give -1 as well.
int hexDigit(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// The value of n hex digits from position at, or -1.
int hexValue(const QString& text, int at, int n) {
    // The caller makes sure that the n digits lie inside the text. Callers here ask for at most
    // four, so the value stays within 0xFFFF.
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const int d = hexDigit(text.at(at + i));
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The SVG colour names, sorted, as QColor knows them ("transparent" aside).
struct NamedColour {
    const char* name;
    // Packed as 0xRRGGBB, without alpha.
    uint32_t rgb;
};
// Names must stay lower case and in strcmp order, because namedColour searches by halving and
// could miss an entry out of place. Each spelling, such as gray and grey, needs its own entry.
const NamedColour kNamedColours[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},

};

// A colour name in any letter case, blanks ignored, as QColor reads it.
RgbaColour namedColour(const QString& text) {
    QByteArray name;
    for (QChar c : text) {
        // Only the plain space is skipped, so "Light Blue" becomes "lightblue", while a tab stays
        // in the name and spoils the match.
        if (c == QLatin1Char(' ')) continue;
        // Refused before the narrowing to char, which could otherwise turn a foreign character
        // into an ASCII letter.
        if (c.unicode() > 127) return RgbaColour();
        name += char(c.toLower().unicode());
    }
    // Handled apart from the table, whose entries cannot hold an alpha of 0.
    if (name == "transparent") return RgbaColour(0, 0, 0, 0);
    const auto end = std::end(kNamedColours);
    const auto it = std::lower_bound(
        std::begin(kNamedColours), end, name,
        [](const NamedColour& a, const QByteArray& b) { return std::strcmp(a.name, b.constData()) < 0; });
    // The search gives the first name not less than the one asked for, so equality must still be
    // tested: "blu" lands on "blue", and empty text on the first entry.
    if (it == end || name != it->name) return RgbaColour();
    return RgbaColour(int(it->rgb >> 16), int((it->rgb >> 8) & 0xFF), int(it->rgb & 0xFF));
}

// A 16-bit channel to 8 bits, rounded as QColor rounds it.
int from16(int v) { return (v - (v >> 8) + 0x80) >> 8; }

// Meant to run once, since Qt refuses a second converter for the same pair of types. The
// comparator lets QVariant compare the colours by their own equality.
int registerRgbaColour() {
    const int id = qRegisterMetaType<RgbaColour>("RgbaColour");
    QMetaType::registerConverter<RgbaColour, QString>(&RgbaColour::name);
    QMetaType::registerConverter<QString, RgbaColour>(&RgbaColour::fromText);
    QMetaType::registerEqualsComparator<RgbaColour>();
    return id;
}

// Initialised at program start, which is what triggers the registration.
const int kRgbaColourType = registerRgbaColour();
}  // namespace

// Reads 0 if called from another file's static initialiser that happens to run before this one's.
int rgbaColourTypeId() { return kRgbaColourType; }

// Writes six digits for an opaque colour and eight with alpha in front otherwise, forms that
// fromText reads.
QString RgbaColour::name() const {
    if (!valid) return QString();
    const uint32_t v = alpha == 255 ? rgba() & 0xFFFFFFu : rgba();
    // Leading zeros are lost in the number and must be put back, since fromText goes by the digit
    // count: 0x80 becomes #000080.
    return QLatin1Char('#') + QString::number(v, 16).rightJustified(alpha == 255 ? 6 : 8, QLatin1Char('0'));
}

RgbaColour RgbaColour::fromText(const QString& text) {
    // Nothing is trimmed first, so a blank before the # sends the text to the name lookup, where
    // it fails.
    if (!text.startsWith(QLatin1Char('#'))) return namedColour(text);
    const int n = text.size() - 1;
    int r = -1, g = -1, b = -1, a = 255;
    switch (n) {
    case 3:
        // Times 17 repeats the digit, so f gives 255 and 8 gives 136 (0x88). A bad digit gives
        // -17, still negative for the check at the end.
        r = hexValue(text, 1, 1) * 17;
        g = hexValue(text, 2, 1) * 17;
        b = hexValue(text, 3, 1) * 17;
        break;
    case 6:
    case 8: {
        // Eight digits carry alpha first: #80ff0000 is red 255 with alpha 128.
        const int at = n == 8 ? 3 : 1;
        if (n == 8) a = hexValue(text, 1, 2);
        r = hexValue(text, at, 2);
        g = hexValue(text, at + 2, 2);
        b = hexValue(text, at + 4, 2);
        break;
    }
    case 9:
    case 12: {
        const int digits = n / 3;
        int c[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = hexValue(text, 1 + i * digits, digits);
            // Must be tested before the rounding, because from16(-1) is 0 and a bad digit would
            // pass as a valid channel.
            if (c[i] < 0) return RgbaColour();
            // Three digits widen to 16 bits as QColor widens them.
            if (digits == 3) c[i] = c[i] << 4 | c[i] >> 8;
            // The digits 800 widen to 0x8008 and come out as 128; ffff comes out as 255, where
            // adding 0x80 without the subtraction would give 256.
            c[i] = from16(c[i]);
        }
        r = c[0], g = c[1], b = c[2];
        break;
    }
    // Any other digit count is refused, a lone # included.
    default: return RgbaColour();
    }
    if (r < 0 || g < 0 || b < 0 || a < 0) return RgbaColour();
    return RgbaColour(r, g, b, a);
}
