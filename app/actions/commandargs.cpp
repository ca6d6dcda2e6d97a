#include "app/actions/commandargs.h"

#include <QDir>
#include <QStringList>

#include <cmath>
#include <cstring>

#include "app/actions/catalogue.h"
#include "app/actions/metadataactions.h"

namespace {
typedef QString (*ArgsBuilder)(const ActionParams& params);

QString integer(int64_t v) { return QString::number(v); }

// General form, six significant digits, no trailing zeros.
QString decimal(double v) { return QString::number(v, 'g', 6); }

// Whether a stored number is written whole: an integer, or text without a point.
bool storedWhole(const QVariant& v) {
    bool isInteger = false;
    v.toLongLong(&isInteger);
    return isInteger && v.userType() != QMetaType::Double && v.userType() != QMetaType::Float;
}

// A number as it is stored: integers without a decimal point, others in the
// general form.
QString storedNumber(const ActionParams& params, const char* key) {
    const QVariant* v = params.find(key);
    return v && storedWhole(*v) ? integer(paramInt(params, key)) : decimal(paramDouble(params, key));
}

QString intOf(const ActionParams& params, const char* key) { return integer(paramInt(params, key)); }
QString decimalOf(const ActionParams& params, const char* key) { return decimal(paramDouble(params, key)); }

// Red, green and blue of key's colour; an invalid colour gives 0 0 0.
QStringList rgbOf(const ActionParams& params, const char* key) {
    uint8_t c[4];
    paramColorToRgba(c, params, key);
    return {integer(c[0]), integer(c[1]), integer(c[2])};
}

const char* const kPositionWords[9] = {"top-left",    "top-center", "top-right",     "center-left", "center",
                                       "center-right", "bottom-left", "bottom-center", "bottom-right"};

// The anchor's word; fallback for codes outside 0..8.
QString positionWord(int position, const char* fallback) {
    return QLatin1String(position >= 0 && position <= 8 ? kPositionWords[position] : fallback);
}

// x' = t^3 x 127 with t = (x + 127) / 127 - 1 in single precision, truncated.
int cubicResponse(int x) {
    const float t = float(x + 127) / 127.0f - 1.0f;
    return int(t * t * t * 127.0f);
}

QString border3d(const ActionParams& p) {
    const QStringList rgb = rgbOf(p, "color");
    return QStringLiteral("-border3d %1 %2 %3 %4").arg(intOf(p, "size"), rgb[0], rgb[1], rgb[2]);
}

QString addNoise(const ActionParams& p) {
    const int type = paramInt(p, "type");
    const char* word = type == 1 ? "laplacian" : type == 2 ? "poisson" : type == 3 ? "uniform" : "gaussian";
    return QStringLiteral("-noise %1 %2").arg(QLatin1String(word), decimalOf(p, "value"));
}

QString adjust(const ActionParams& p) {
    int b = paramInt(p, "brightness"), c = paramInt(p, "contrast");
    const double g = paramDouble(p, "gamma");
    if (paramInt(p, "version") > 0) {
        b = cubicResponse(b);
        c = cubicResponse(c);
    }
    QString s;
    if (b != 0) s += QStringLiteral("-brightness %1 ").arg(b);
    if (c != 0) s += QStringLiteral("-contrast %1 ").arg(c);
    if (g > 0.001) s += QStringLiteral("-gamma %1 ").arg(decimal(g));
    return s;
}

QString alignHistogram(const ActionParams& p) {
    return QStringLiteral("-align %1 %2 %3").arg(storedNumber(p, "black"), storedNumber(p, "white"),
                                                storedNumber(p, "align"));
}

QString autoCrop(const ActionParams& p) {
    if (paramInt(p, "method") == 0) return QString();
    const QStringList rgb = rgbOf(p, "color");
    return QStringLiteral("-autocrop %1 %2 %3 %4 ").arg(intOf(p, "tolerance"), rgb[0], rgb[1], rgb[2]);
}

QString canvasResize(const ActionParams& p) {
    const int unit = paramInt(p, "unit");
    const bool relative = paramBool(p, "relative");
    QString size;
    if (unit == 0)
        size = QString(relative ? "#%1 #%2" : "%1 %2").arg(intOf(p, "width"), intOf(p, "height"));
    else if (unit == 1)
        size = QString(relative ? "#%1%%%% #%2%%%%" : "%1%%%% %2%%%%").arg(intOf(p, "width2"), intOf(p, "height2"));
    else
        return QString();
    QString s = QStringLiteral("-canvas ") + size + QLatin1Char(' ') + positionWord(paramInt(p, "position"), "top-left");
    const QStringList rgb = rgbOf(p, "color");
    return s + QStringLiteral(" -bgcolor %1 %2 %3").arg(rgb[0], rgb[1], rgb[2]);
}

QString cleanMetadata(const ActionParams& p) {
    return QStringLiteral("-clean %1").arg(cleanMetaLibraryFlags(paramInt(p, "flags")));
}

QString colourDepth(const ActionParams& p) {
    const int dither = paramInt(p, "dither");
    const int method = paramInt(p, "method");
    switch (method) {
        case 0: {
            const char* word = dither == 0   ? "nodither "
                               : dither == 2 ? "halft45 "
                               : dither == 3 ? "halft90 "
                               : dither == 5 ? "floyd "
                                             : "pattern ";
            return QStringLiteral("-binary ") + QLatin1String(word);
        }
        case 1:
        case 2: {
            QString s = dither != 0 ? QStringLiteral("-dither ") : QString();
            return s + (method == 1 ? QStringLiteral("-colors ") : QStringLiteral("-grey ")) + intOf(p, "ncompo");
        }
        case 3:
            return QStringLiteral("-truecolors ");
        default:
            return QString();
    }
}

QString crop(const ActionParams& p) {
    if (paramInt(p, "method") != 0) return QString();
    return QStringLiteral("-crop %1 %2 %3 %4")
        .arg(intOf(p, "value_1"), intOf(p, "value_2"), intOf(p, "value_3"), intOf(p, "value_4"));
}

QString deinterlace(const ActionParams& p) {
    const bool even = paramInt(p, "eliminate") & 1;
    const bool dup = paramInt(p, "new_fields") & 2;
    return QStringLiteral("-deinter %1 %2").arg(QLatin1String(even ? "even" : "odd"), QLatin1String(dup ? "dup" : "int"));
}

QString setDpi(const ActionParams& p) { return QStringLiteral("-dpi %1").arg(intOf(p, "x")); }

QString edgeDetect(const ActionParams& p) {
    const int type = paramInt(p, "type");
    return QStringLiteral("-edgedetect ") + QLatin1String(type == 1 ? "medium" : type == 2 ? "heavy" : "light");
}

QString extractChannel(const ActionParams& p) { return QStringLiteral("-extract %1").arg(intOf(p, "channel")); }

QString gammasat(const ActionParams& p) {
    return QStringLiteral("-gammasat %1").arg(decimal(variantToParamDouble(QVariant(ProcessConvertDblValue::readValue(p)))));
}

QString hls(const ActionParams& p) {
    const QString head = paramBool(p, "colorize") ? QStringLiteral("-colorize ") : QStringLiteral("-hls ");
    return head + QStringLiteral("%1 %2 %3").arg(storedNumber(p, "hue"), storedNumber(p, "lightness"),
                                                 storedNumber(p, "saturation"));
}

QString iccConvert(const ActionParams& p) {
    QString s;
    if (paramBool(p, "ignore_embedded")) s += QStringLiteral("-icc_ie ");
    if (paramBool(p, "black_compensation")) s += QStringLiteral("-icc_bcp ");
    const QString output = p.value("output_profile").toString();
    const QString input = p.value("input_profile").toString();
    s += QStringLiteral("-icc_intent %1 -icc_in ").arg(intOf(p, "rendering"));
    return s + quotedCommandArgument(input) + QStringLiteral(" -icc_out ") + quotedCommandArgument(output);
}

QString mirror(const ActionParams& p) {
    return paramInt(p, "method") != 0 ? QStringLiteral("-xflip") : QStringLiteral("-yflip");
}

QString normalizeEx(const ActionParams& p) {
    return QStringLiteral("-normex %1 %2 %3").arg(storedNumber(p, "black"), storedNumber(p, "white"),
                                                 storedNumber(p, "expansion"));
}

QString points(const ActionParams& p) {
    return QStringLiteral("-levels %1 %2").arg(storedNumber(p, "black"), storedNumber(p, "white"));
}

QString posterize(const ActionParams& p) { return QStringLiteral("-posterize %1").arg(storedNumber(p, "count")); }

QString colourBalance(const ActionParams& p) {
    return QStringLiteral("-balance %1 %2 %3").arg(storedNumber(p, "red"), storedNumber(p, "green"),
                                                  storedNumber(p, "blue"));
}

QString replaceColour(const ActionParams& p) {
    const QStringList from = rgbOf(p, "src_color"), to = rgbOf(p, "dst_color");
    return QStringLiteral("-replace_ex %1 %2 %3 %4 %5 %6 %7")
        .arg(from[0], from[1], from[2], to[0], to[1], to[2], storedNumber(p, "tolerance"));
}

QString resize(const ActionParams& p) {
    QString s;
    if (paramBool(p, "ratio")) s += QStringLiteral("-ratio ");
    static const char* const kMethods[11] = {"quick",    "linear",  "hermite", "gaussian", "bell",    "bspline",
                                             "mitchell", "lanczos", "hanning", "quick",    "lanczos2"};
    const int resample = paramInt(p, "resample");
    s += QStringLiteral("-rtype ") + QLatin1String(resample >= 0 && resample <= 10 ? kMethods[resample] : "quick") +
         QLatin1Char(' ');
    const int enlarge = paramInt(p, "enlarge");
    if (enlarge == 1) s += QStringLiteral("-rflag decr ");
    else if (enlarge == 2)
        s += QStringLiteral("-rflag incr ");
    if (paramBool(p, "orientation")) s += QStringLiteral("-rflag orient ");
    const int mode = paramInt(p, "mode");
    const int unit = paramInt(p, "unit");
    if (unit != 0 && unit != 1) return s;
    const QString pc = unit == 1 ? QStringLiteral("%%") : QString();
    switch (mode) {
        case 1: return s + QStringLiteral("-resize longest ") + intOf(p, "width") + pc + QLatin1Char(' ');
        case 2: return s + QStringLiteral("-resize shortest ") + intOf(p, "width") + pc + QLatin1Char(' ');
        case 5: return s + QStringLiteral("-resize ") + intOf(p, "width") + pc + QStringLiteral(" 0 ");
        case 6: return s + QStringLiteral("-resize 0 ") + intOf(p, "height") + pc + QLatin1Char(' ');
        default: {
            const QString w = intOf(p, "width"), h = intOf(p, "height");
            return s + QStringLiteral("-resize ") + w + pc + QLatin1Char(' ') + h + pc + QLatin1Char(' ');
        }
    }
}

QString rotate(const ActionParams& p) {
    if (paramBool(p, "byexif")) return QStringLiteral("-jpegtrans exif");
    const QString head = paramBool(p, "smooth") ? QStringLiteral("-rotate_flag smooth ") : QString();
    return head + QStringLiteral("-rotate ") + decimalOf(p, "angle");
}

QString shadowHighlight(const ActionParams& p) {
    return QStringLiteral("-shadow %1 %2").arg(storedNumber(p, "shadow"), storedNumber(p, "highlight"));
}

QString swapColour(const ActionParams& p) {
    static const char* const kWords[4] = {"rbg", "bgr", "brg", "grb"};
    const int method = paramInt(p, "method");
    return QStringLiteral("-swap ") + QLatin1String(method >= 0 && method <= 3 ? kWords[method] : "gbr");
}

QString text(const ActionParams& p) {
    const QString body = p.value("text").toString();
    const int position = paramInt(p, "position");
    const QString marginX = intOf(p, "marginX"), marginY = intOf(p, "marginY"), angle = intOf(p, "angle");
    const QString font = p.value("fontName").toString();
    const QString size = decimalOf(p, "fontSize");
    const QStringList fg = rgbOf(p, "textColor"), bg = rgbOf(p, "fillColor");
    QString s = QStringLiteral("-text_font ") + quotedCommandArgument(font) +
                QStringLiteral(" %1 -text_color %2 %3 %4 -text_back %5 %6 %7 ")
                    .arg(size, fg[0], fg[1], fg[2], bg[0], bg[1], bg[2]);
    s += QStringLiteral("-text_flag %1 -text_pos %2 %3 -text_rotation %4 ")
             .arg(positionWord(position, ""), marginX, marginY, angle);
    return s + QStringLiteral("-text ") + quotedCommandArgument(body);
}

QString unsharp(const ActionParams& p) {
    return QStringLiteral("-unsharp %1 %2 %3").arg(intOf(p, "radius"), decimalOf(p, "amount"), decimalOf(p, "threshold"));
}

QString watermark(const ActionParams& p) {
    QString s = QStringLiteral("-wmopacity %1 ").arg(intOf(p, "opacity"));
    s += QStringLiteral("-wmflag ") + positionWord(paramInt(p, "position"), "top-left") + QLatin1Char(' ');
    if (paramInt(p, "size") == 3) s += QStringLiteral("-wmsize %1 ").arg(intOf(p, "perc"));
    return s + QStringLiteral("-wmfile ") + quotedCommandArgument(QDir::toNativeSeparators(p.value("filename").toString()));
}

// The Waves panel and apply keep length, phase and amount in value1..value3.
QString waves(const ActionParams& p) {
    return QStringLiteral("-waves %1 %2 %3").arg(decimalOf(p, "value1"), decimalOf(p, "value2"), decimalOf(p, "value3"));
}

const struct {
    const char* name;
    ArgsBuilder build;
} kBuilders[] = {
    {"Border 3D", border3d},          {"Add noise", addNoise},
    {"Adjust", adjust},               {"Align histogram", alignHistogram},
    {"Automatic crop", autoCrop},     {"Canvas resize", canvasResize},
    {"Clean metadata", cleanMetadata}, {"Change color depth", colourDepth},
    {"Crop", crop},                   {"De-interlace", deinterlace},
    {"Set DPI", setDpi},              {"Edge detect", edgeDetect},
    {"Extract channel", extractChannel}, {"Gammasat", gammasat},
    {"HLS", hls},                     {"ICC convert", iccConvert},
    {"Mirror", mirror},               {"Normalize Ex", normalizeEx},
    {"Black/White Points", points},   {"Posterize", posterize},
    {"Color balance", colourBalance}, {"Replace color", replaceColour},
    {"Resize", resize},               {"Rotate", rotate},
    {"Shadow-Highlight", shadowHighlight}, {"Swap color", swapColour},
    {"Text", text},                   {"Unsharp Mask", unsharp},
    {"Watermark", watermark},         {"Waves", waves},
};

// The families take their command word from the catalogue entry.
QString familyArgs(const char* actionName, const ActionParams& p) {
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const ActionCatalogueEntry& e = entries[i];
        if (std::strcmp(e.name, actionName) != 0 || !e.flag) continue;
        // A prototype without a word has no counterpart.
        if (!*e.flag) return QString();
        const QString word = QLatin1String(e.flag);
        const QByteArray cls(e.className);
        if (cls == "ProcessConvertNoParams") return word;
        if (cls == "ProcessConvertFilter") return word + QLatin1Char(' ') + intOf(p, "size");
        return word + QLatin1Char(' ') + intOf(p, "value");
    }
    return QString();
}
}  // namespace

QString quotedCommandArgument(const QString& value) {
    QString out(QLatin1Char('"'));
    int backslashes = 0;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            out += c;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Backslashes before a quote would escape it: doubled, they stay text.
            out += QString(backslashes, QLatin1Char('\\'));
            out += QStringLiteral("\"\"");
        } else if (c == QLatin1Char('%')) {
            out += QStringLiteral("%%");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            out += QLatin1Char(' ');
        } else {
            out += c;
        }
        backslashes = 0;
    }
    out += QString(backslashes, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

QByteArray actionCommandLineArgs(const char* actionName, const ActionParams& params) {
    if (!actionName) return QByteArray();
    for (const auto& b : kBuilders)
        if (std::strcmp(b.name, actionName) == 0) return b.build(params).toLatin1();
    return familyArgs(actionName, params).toLatin1();
}
