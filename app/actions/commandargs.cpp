#include "app/actions/commandargs.h"

#include <QDir>
#include <QStringList>

#include <cmath>
#include <cstring>

#include "app/actions/catalogue.h"

namespace {
// Whether a stored number is written whole: an integer, or text without a point.
bool storedWhole(const QVariant& v) {
    bool isInteger = false;
    v.toLongLong(&isInteger);
    return isInteger && v.userType() != QMetaType::Double && v.userType() != QMetaType::Float;
}

const char* const kPositionWords[9] = {"top-left",    "top-center", "top-right",     "center-left", "center",
                                       "center-right", "bottom-left", "bottom-center", "bottom-right"};
}  // namespace

namespace cmdline {
QString integer(int64_t v) { return QString::number(v); }

// General form, six significant digits, no trailing zeros.
QString decimal(double v) { return QString::number(v, 'g', 6); }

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

// The anchor's word; fallback for codes outside 0..8.
QString positionWord(int position, const char* fallback) {
    return QLatin1String(position >= 0 && position <= 8 ? kPositionWords[position] : fallback);
}

// x' = t^3 x 127 with t = (x + 127) / 127 - 1 in single precision, truncated.
int cubicResponse(int x) {
    const float t = float(x + 127) / 127.0f - 1.0f;
    return int(t * t * t * 127.0f);
}
}  // namespace cmdline

namespace {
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
        // The one key of a family's table.
        return word + QLatin1Char(' ') + cmdline::intOf(p, e.params[0].key);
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
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i)
        if (entries[i].commandLine && std::strcmp(entries[i].name, actionName) == 0)
            return entries[i].commandLine(params).toLatin1();
    return familyArgs(actionName, params).toLatin1();
}
