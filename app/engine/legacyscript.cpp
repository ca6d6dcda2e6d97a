#include "app/engine/legacyscript.h"

#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"
#include "app/actions/processbase.h"
#include "app/core/appsettings.h"
#include "app/core/inputfile.h"
#include "app/engine/scriptfile.h"

// Argument kinds; kinds that read the same tokens share one value.
enum LegacyKind : int32_t {
    KindNone = 0,
    KindInt = 1,
    KindReal = 2,
    KindTwoInts = 3,
    KindThreeReals = 4,
    KindThreeInts = 5,
    KindResize = 7,
    KindFourInts = 8,
    KindCanvas = 9,
    KindRotate = 10,
    KindOneInt = 11,
    KindTrueColors = 12,
    KindColors = 13,
    KindGrey = 14,
    KindBinary = 15,
    KindSwap = 18,
    KindDeinterlace = 20,
    KindDpi = 21,
    KindText = 22,
    KindAutoCrop = 23,
    KindAutoDeskew = 24,
    KindWatermark = 26,
    KindReplace = 27,
    KindIcc = 30,
    KindBorder3D = 31,
    KindAddAlpha = 32,
    KindClear = 33,
};

const ImageCommandEntry imageCommandTable[kImageCommandCount] = {
    {nullptr, nullptr, 0},
    {"truecolors", nullptr, KindTrueColors},
    {"grey", nullptr, KindGrey},
    {"colors", nullptr, KindColors},
    {"binary", nullptr, KindBinary},
    {nullptr, nullptr, 0},
    {"resize", nullptr, KindResize},
    {"crop", nullptr, KindFourInts},
    {"clear", nullptr, KindClear},
    {"canvas", nullptr, KindCanvas},
    {"dpi", nullptr, KindDpi},
    {"xflip", nullptr, KindNone},
    {"yflip", nullptr, KindNone},
    {"rotate", nullptr, KindRotate},
    {"jpegtrans", nullptr, KindOneInt},
    {"autocrop", nullptr, KindAutoCrop},
    {"autodeskew", nullptr, KindAutoDeskew},
    {"text", nullptr, KindText},
    {"watermark", nullptr, KindWatermark},
    {"replace", nullptr, KindReplace},
    {"extract", nullptr, KindOneInt},
    {"addalpha", nullptr, KindAddAlpha},
    {"clean", nullptr, KindOneInt},
    {"icc_convert", nullptr, KindIcc},
    {nullptr, nullptr, 0},
    {"autolevels", nullptr, KindNone},
    {"autocontrast", nullptr, KindNone},
    {"negate", nullptr, KindNone},
    {"brightness", nullptr, KindInt},
    {"contrast", nullptr, KindInt},
    {"gamma", nullptr, KindReal},
    {"balance", nullptr, KindThreeInts},
    {"log", nullptr, KindNone},
    {"solarize", nullptr, KindInt},
    {"posterize", nullptr, KindOneInt},
    {"normalize", nullptr, KindNone},
    {"equalize", nullptr, KindNone},
    {"swap", nullptr, KindSwap},
    {"conbright", nullptr, KindInt},
    {"gammasat", nullptr, KindReal},
    {"hls", nullptr, KindThreeInts},
    {"sepia", nullptr, KindInt},
    {"levels", nullptr, KindTwoInts},
    {"normex", nullptr, KindThreeReals},
    {"align", nullptr, KindThreeReals},
    {"shadow", nullptr, KindTwoInts},
    {nullptr, nullptr, 0},
    {"edetail", nullptr, KindNone},
    {"efocus", nullptr, KindNone},
    {"eedge", nullptr, KindInt},
    {"frestore", nullptr, KindNone},
    {"edgedetect", "light", KindNone},
    {"edgedetect", "medium", KindNone},
    {"edgedetect", "heavy", KindNone},
    {"emboss", nullptr, KindNone},
    {"embossmore", nullptr, KindNone},
    {"average", nullptr, KindOneInt},
    {"soften", nullptr, KindInt},
    {"blur", nullptr, KindInt},
    {"gauss", nullptr, KindOneInt},
    {"maximum", nullptr, KindOneInt},
    {"minimum", nullptr, KindOneInt},
    {"medianb", nullptr, KindOneInt},
    {"medianc", nullptr, KindOneInt},
    {"sharpen", nullptr, KindInt},
    {nullptr, nullptr, 0},
    {"noise", "reduce", KindNone},
    {"noise", "uniform", KindReal},
    {"noise", "gaussian", KindReal},
    {"noise", "laplacian", KindReal},
    {"noise", "poisson", KindReal},
    {nullptr, nullptr, 0},
    {"drops", nullptr, KindThreeInts},
    {"border3d", nullptr, KindBorder3D},
    {"mosaic", nullptr, KindInt},
    {"slice", nullptr, KindNone},
    {"tile", nullptr, KindInt},
    {"shear", nullptr, KindNone},
    {"oil", nullptr, KindInt},
    {"swirl", nullptr, KindInt},
    {"spread", nullptr, KindInt},
    {"lens", nullptr, KindInt},
    {"waves", nullptr, KindThreeReals},
    {"deinter", nullptr, KindDeinterlace},
};

namespace {
constexpr int kCommandBuffer = 256;
constexpr int kArgumentBuffer = 1024;

// The decimal integer at the token's start, clamped to 32 bits; 0 when none.
int32_t leadingInt(const QByteArray& t) {
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int64_t v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        v = v * 10 + (t[i] - '0');
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    v = negative ? -v : v;
    if (v > INT32_MAX) v = INT32_MAX;
    return int32_t(v);
}

// The decimal number at the token's start, in the C locale; 0 when none.
double leadingReal(const QByteArray& t) {
    int i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    int digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        int j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        if (j < t.size() && t[j] >= '0' && t[j] <= '9') {
            while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
            i = j;
        }
    }
    bool ok = false;
    const double v = t.left(i).toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

int16_t toInt16(int32_t v) { return int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

// The argument reads of one command; each returns false once the data ended,
// which ends the command's argument reading.
class ArgumentReader {
public:
    ArgumentReader(LegacyScriptStream& stream, QByteArray& buffer) : s(stream), arg(buffer) {}
    bool token() { return legacyScriptReadToken(s, &arg, kArgumentBuffer) == 1; }
    bool absent() const { return arg.startsWith(')'); }
    bool integer(int32_t* out) {
        if (!token()) return false;
        *out = leadingInt(arg);
        return true;
    }
    bool integer16(int16_t* out) {
        int32_t v = 0;
        if (!integer(&v)) return false;
        *out = toInt16(v);
        return true;
    }
    bool real(double* out) {
        if (!token()) return false;
        *out = leadingReal(arg);
        return true;
    }
    bool rgb(LegacyRgb* c) {
        c->a = 255;
        return integer(&c->r) && integer(&c->g) && integer(&c->b);
    }
    bool text(QByteArray* out, int limit) {
        if (!token()) return false;
        *out = arg.left(limit);
        return true;
    }
    // Width then height token of resize and canvas.
    bool size(LegacyCommand* c) {
        if (!token()) return false;
        const bool relative = arg.startsWith('#');
        c->sizeMode = relative ? 2 : arg.endsWith('%') ? 1 : 0;
        c->width = leadingInt(relative ? arg.mid(1) : arg);
        if (!token()) return false;
        c->height = leadingInt(relative ? arg.mid(1) : arg);
        return true;
    }
    // An orientation token where ')' means the default 1.
    bool orientation(int16_t* out) {
        if (!token()) return false;
        *out = absent() ? 1 : toInt16(leadingInt(arg));
        return true;
    }

    LegacyScriptStream& s;
    QByteArray& arg;
};

int16_t resampleCode(const QByteArray& name) {
    static const struct {
        const char* name;
        int16_t code;
    } kNames[] = {{"linear", 0},   {"cubic", 10},   {"hermite", 3},  {"gaussian", 4}, {"bell", 5},
                  {"bspline", 6},  {"mitchell", 7}, {"lanczos", 8},  {"hanning", 9}};
    for (const auto& n : kNames)
        if (name == n.name) return n.code;
    return 2;
}

int32_t colorsCode(int32_t count) {
    if (count < 16) return 12;
    if (count < 32) return 13;
    if (count < 64) return 14;
    if (count < 128) return 15;
    if (count < 216) return 16;
    if (count < 256) return 17;
    return 18;
}

int32_t greyCode(int32_t levels) {
    if (levels < 8) return 2;
    if (levels < 16) return 3;
    if (levels < 32) return 4;
    if (levels < 64) return 5;
    if (levels < 128) return 6;
    if (levels < 256) return 7;
    return 9;
}

// '|' is a carriage return, "||" a carriage return and line feed.
QByteArray legacyText(const QByteArray& raw) {
    QByteArray out;
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] != '|') {
            out += raw[i];
        } else if (i + 1 < raw.size() && raw[i + 1] == '|') {
            out += "\r\n";
            ++i;
        } else {
            out += '\r';
        }
    }
    return out.left(511);
}

void readArguments(ArgumentReader& r, int32_t kind, LegacyCommand* c) {
    switch (kind) {
        case KindInt:
        case KindOneInt:
            r.integer(&c->number1);
            break;
        case KindReal:
            r.real(&c->real1);
            break;
        case KindTwoInts:
            r.integer(&c->number1) && r.integer(&c->number2);
            break;
        case KindThreeReals:
            r.real(&c->real1) && r.real(&c->real2) && r.real(&c->real3);
            break;
        case KindThreeInts:
            r.integer(&c->number1) && r.integer(&c->number2) && r.integer(&c->number3);
            break;
        case KindResize: {
            if (!r.integer16(&c->ratio) || !r.token()) break;
            c->resample = resampleCode(r.arg);
            if (!r.size(c) || !r.token()) break;
            // The shrink-or-enlarge and the last integer feed no action.
            if (!r.orientation(&c->orientation)) break;
            r.token();
            break;
        }
        case KindFourInts:
            r.integer(&c->number1) && r.integer(&c->number2) && r.integer(&c->number3) && r.integer(&c->number4);
            break;
        case KindCanvas:
            r.integer16(&c->ratio) && r.size(c) && r.integer16(&c->position) && r.rgb(&c->color) &&
                r.orientation(&c->orientation);
            break;
        case KindRotate: {
            double smooth = 0;
            if (!r.real(&c->angle) || !r.real(&smooth)) break;
            c->smooth = toInt16(int32_t(std::fmax(std::fmin(smooth, 32767.0), -32768.0)));
            r.rgb(&c->rotateColor);
            break;
        }
        case KindTrueColors:
            c->number1 = 19;
            break;
        case KindColors: {
            int32_t dither = 0, count = 0;
            if (!r.integer(&dither)) break;
            c->number2 = dither == 2 ? 5 : dither != 0 ? 1 : 0;
            if (r.integer(&count)) c->number1 = colorsCode(count);
            break;
        }
        case KindGrey: {
            int32_t dither = 0, levels = 0;
            if (!r.integer(&dither)) break;
            c->number2 = dither != 0 ? 1 : 0;
            if (r.integer(&levels)) c->number1 = greyCode(levels);
            break;
        }
        case KindBinary:
            if (!r.token()) break;
            c->number2 = r.arg == "floyd" ? 5 : r.arg == "halft45" ? 2 : r.arg == "halft90" ? 3
                       : r.arg == "nodither" ? 0 : 1;
            c->number1 = 1;
            break;
        case KindSwap:
            if (!r.token()) break;
            c->number1 = r.arg == "rbg" ? 0 : r.arg == "bgr" ? 1 : r.arg == "brg" ? 2 : r.arg == "grb" ? 3 : 4;
            break;
        case KindDeinterlace:
            c->number1 = 0;
            if (!r.token()) break;
            if (r.arg == "even") c->number1 += 1;
            if (r.token() && r.arg == "dup") c->number1 += 2;
            break;
        case KindDpi:
            r.integer(&c->number3) && r.integer(&c->number1) && r.integer(&c->number2);
            break;
        case KindText: {
            int32_t textColor = 0, backColor = 0;
            if (!r.integer(&textColor)) break;
            c->textColor = uint32_t(textColor) & 0xFFFFFFu;
            if (!r.integer(&backColor)) break;
            c->backColor = uint32_t(backColor) & 0xFFFFFFu;
            QByteArray raw;
            if (r.text(&c->fontName, 63) && r.integer(&c->fontSize) && r.integer(&c->italic) &&
                r.integer(&c->bold) && r.integer(&c->transparent) && r.integer16(&c->position) &&
                r.integer(&c->marginX) && r.integer(&c->marginY) && r.text(&raw, kArgumentBuffer))
                c->text = legacyText(raw);
            break;
        }
        case KindAutoCrop:
            r.integer16(&c->tolerance) && r.rgb(&c->color);
            break;
        case KindAutoDeskew:
            r.rgb(&c->color);
            break;
        case KindWatermark: {
            c->opacity = 100;
            if (!r.text(&c->watermarkFile, 255)) break;
            if (!r.token()) break;
            if (!r.absent()) c->opacity = leadingInt(r.arg);
            r.integer16(&c->position) && r.integer(&c->noAlpha) && r.integer(&c->deltaX) && r.integer(&c->deltaY);
            break;
        }
        case KindReplace:
            r.rgb(&c->source) && r.rgb(&c->destination);
            break;
        case KindIcc:
            r.text(&c->inputProfile, 255) && r.text(&c->outputProfile, 255) && r.integer(&c->ignoreEmbedded) &&
                r.integer(&c->blackPoint) && r.integer(&c->intent);
            break;
        case KindBorder3D:
            r.integer(&c->width) && r.rgb(&c->color);
            break;
        case KindClear:
            r.integer(&c->number1) && r.integer(&c->number2) && r.integer(&c->number3) && r.integer(&c->number4) &&
                r.rgb(&c->color);
            break;
        default:
            break;
    }
}

void skipLine(LegacyScriptStream& s) {
    while (s.pos < s.data.size() && s.data[s.pos++] != '\n') {
    }
}
}  // namespace

int legacyScriptReadToken(LegacyScriptStream& s, QByteArray* token, int n) {
    token->clear();
    const QByteArray& d = s.data;
    if (s.pos >= d.size()) return 0;
    const char first = d[s.pos++];
    const bool quoted = first == '"';
    if (!quoted) token->append(first);
    const char terminator = quoted ? '"' : ' ';
    bool end = false, full = false;
    for (;;) {
        if (token->size() >= n - 1) {
            full = true;
            break;
        }
        if (s.pos >= d.size()) {
            end = true;
            break;
        }
        const char c = d[s.pos++];
        if (c == terminator || c == '\n') break;
        token->append(c);
    }
    if (quoted && !end && !full) {
        bool blank = false;
        while (!blank && s.pos < d.size()) blank = d[s.pos++] == ' ';
        end = !blank;
    }
    return end || full ? 0 : 1;
}

void parseLegacyScriptData(const QByteArray& data, std::vector<LegacyCommand>* records, QStringList* passedOver) {
    LegacyScriptStream s;
    // Lines ended by CR LF read as in text mode.
    s.data = data;
    s.data.replace("\r\n", "\n");
    if (passedOver) passedOver->clear();
    int lastNamedLine = 0;
    QByteArray command, argument;
    ArgumentReader reader(s, argument);
    for (;;) {
        const int start = s.pos;
        if (legacyScriptReadToken(s, &command, kCommandBuffer) != 1) break;
        // After an empty line the word carries that line's feed in front: read
        // as it stands it would match nothing, and the command would be lost.
        const bool afterEmptyLine = command.startsWith('\n');
        if (afterEmptyLine) command.remove(0, 1);
        if (command.startsWith(';') || command.startsWith('#')) {
            skipLine(s);
            continue;
        }
        const int paren = command.indexOf('(');
        if (paren >= 0) command.truncate(paren);
        int row = -1;
        bool subRead = false, subOk = false;
        for (int i = 0; i < kImageCommandCount && row < 0; ++i) {
            const ImageCommandEntry& e = imageCommandTable[i];
            if (!e.keyword || command != e.keyword) continue;
            if (!e.subKeyword) {
                row = i;
                break;
            }
            if (!subRead) {
                subRead = true;
                subOk = reader.token();
                if (!subOk) {
                    row = i;
                    break;
                }
            }
            if (argument == e.subKeyword) row = i;
        }
        if (row < 0) {
            // A misspelt command is said with its line; blanks and a closing
            // parenthesis left by an earlier command are no words.
            const QByteArray word = command.trimmed();
            if (passedOver && !word.isEmpty() && !word.startsWith(')')) {
                const int line = 1 + s.data.left(start).count('\n') + (afterEmptyLine ? 1 : 0);
                if (line != lastNamedLine)
                    *passedOver << QStringLiteral("\"%1\" on line %2").arg(QString::fromUtf8(word)).arg(line);
                lastNamedLine = line;
            }
            continue;
        }
        LegacyCommand c;
        c.row = row;
        readArguments(reader, imageCommandTable[row].kind, &c);
        records->push_back(c);
        if (!argument.startsWith(')')) skipLine(s);
    }
}

bool parseLegacyScript(const QString& path, std::vector<LegacyCommand>* records, QStringList* passedOver) {
    records->clear();
    if (passedOver) passedOver->clear();
    QFile file;
    if (!openRegularFile(path, &file, nullptr)) return false;
    parseLegacyScriptData(file.read(kMaxScriptBytes), records, passedOver);
    return true;
}

void freeLegacyScript(std::vector<LegacyCommand>* records) {
    records->clear();
    records->shrink_to_fit();
}

namespace {
ProcessBase* findFamilyPrototype(const QList<ProcessBase*>& catalogue, const char* className, const char* flag) {
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const ActionCatalogueEntry& e = entries[i];
        if (!e.flag || std::strcmp(e.className, className) != 0 || std::strcmp(e.flag, flag) != 0) continue;
        for (ProcessBase* p : catalogue)
            if (std::strcmp(p->name(), e.name) == 0) return p;
        return nullptr;
    }
    return nullptr;
}

ProcessBase* findByName(const QList<ProcessBase*>& catalogue, const char* name) {
    for (ProcessBase* p : catalogue)
        if (std::strcmp(p->name(), name) == 0) return p;
    return nullptr;
}

QColor opaque(const LegacyRgb& c) {
    auto channel = [](int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); };
    return QColor(channel(c.r), channel(c.g), channel(c.b));
}

// Red in the lowest byte.
QColor packedColor(uint32_t v) { return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)); }

// The resize panel lists its filters in its own order; a legacy code names
// the same filter by the library's number.
int resamplePanelIndex(int16_t code) {
    switch (code) {
        case 0: return 1;   // linear
        case 3: return 2;   // hermite
        case 4: return 3;   // gaussian
        case 5: return 4;   // bell
        case 6: return 5;   // bspline
        case 7: return 6;   // mitchell
        case 8: return 7;   // lanczos
        case 9: return 8;   // hanning
        case 10: return 9;  // cubic
        default: return 0;  // nearest
    }
}

int greyLevels(int32_t code) {
    switch (code) {
        case 3: return 8;
        case 4: return 16;
        case 5: return 32;
        case 6: return 64;
        case 7: return 128;
        case 9: return 256;
        default: return 4;
    }
}

int colourCount(int32_t code) {
    switch (code) {
        case 12: return 8;
        case 13: return 16;
        case 14: return 32;
        case 15: return 64;
        case 16: return 128;
        case 17: return 216;
        case 18: return 256;
        default: return 4;
    }
}

bool isOneOf(const QByteArray& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

struct Conversion {
    enum Lookup { ByName, NoParams, IntValue, Filter, Missing } lookup = Missing;
    const char* name = nullptr;  // prototype name, or the switch of a family
    QByteArray flag;
};

Conversion conversionFor(const QByteArray& keyword, const char* subKeyword, int32_t kind) {
    static const struct {
        const char* keyword;
        const char* name;
    } kNamed[] = {
        {"resize", "Resize"},          {"canvas", "Canvas resize"},       {"balance", "Color balance"},
        {"crop", "Crop"},              {"autocrop", "Automatic crop"},    {"autodeskew", "Automatic deskew"},
        {"extract", "Extract channel"}, {"clean", "Clean metadata"},      {"rotate", "Rotate"},
        {"deinter", "De-interlace"},   {"dpi", "Set DPI"},                {"watermark", "Watermark"},
        {"icc_convert", "ICC convert"}, {"border3d", "Border 3D"},        {"replace", "Replace color"},
        {"text", "Text"},              {"truecolors", "Change color depth"}, {"grey", "Change color depth"},
        {"colors", "Change color depth"}, {"binary", "Change color depth"}, {"addalpha", "Change color depth"},
        {"xflip", "Mirror"},           {"yflip", "Mirror"},               {"shadow", "Shadow-Highlight"},
        {"hls", "HLS"},                {"posterize", "Posterize"},        {"levels", "Black/White Points"},
        {"edgedetect", "Edge detect"}, {"brightness", "Adjust"},          {"contrast", "Adjust"},
        {"gamma", "Adjust"},           {"gammasat", "Gammasat"},          {"normex", "Normalize Ex"},
        {"align", "Align histogram"},  {"waves", "Waves"},
    };
    Conversion c;
    const QByteArray lower = keyword.toLower();
    for (const auto& n : kNamed)
        if (lower == n.keyword) {
            c.lookup = Conversion::ByName;
            c.name = n.name;
            return c;
        }
    if (lower == "noise") {
        if (subKeyword && std::strcmp(subKeyword, "reduce") == 0) {
            c.lookup = Conversion::NoParams;
            c.flag = "-noise reduce";
        } else if (kind == KindReal) {
            c.lookup = Conversion::ByName;
            c.name = "Add noise";
        }
        return c;
    }
    if (isOneOf(lower, {"autolevels", "autocontrast", "negate", "log", "normalize", "equalize", "edetail", "efocus",
                        "frestore", "emboss", "embossmore", "slice", "shear"})) {
        c.lookup = Conversion::NoParams;
    } else if (isOneOf(lower, {"solarize", "conbright", "sepia", "eedge", "soften", "blur", "sharpen", "mosaic",
                               "tile", "oil", "swirl", "spread", "lens"})) {
        c.lookup = Conversion::IntValue;
    } else if (isOneOf(lower, {"average", "gauss", "maximum", "minimum", "medianb", "medianc"})) {
        c.lookup = Conversion::Filter;
    } else {
        return c;
    }
    c.flag = "-" + lower;
    return c;
}

// Where a command's value comes from: one of the record's fields, read the
// way the command's action takes it, or a fixed text.
enum class From {
    Fixed, Number1, Number2, Number3, Number4, Real1, Real2, Real3, Width, Height, Percent, Relative, Ratio,
    Orientation, Position, Resample, Color, Tolerance, Angle, Smooth, RotateColor, Text, FontName, FontSize, Bold,
    Italic, Filled, TextColor, BackColor, MarginX, MarginY, WatermarkFile, Opacity, NoAlpha, DeltaX, DeltaY,
    SourceColor, DestinationColor, InputProfile, OutputProfile, Intent, IgnoreEmbedded, BlackPoint, KeepAllFields,
    NewFields, Number3Set, GreyLevels, ColourCount, EdgeLevel, NoiseType,
};

// The keys a command sets; every other key of its action keeps the starting
// value of the action's table. A keyword of several rows sets them in order.
const struct LegacyKey {
    const char* keyword;
    const char* key;
    From from;
    const char* fixed;  // the value of From::Fixed, as a script writes it
} kLegacyKeys[] = {
    // A percentage is a unit of the plain width-and-height mode. Older
    // scripts had neither switch: always resize, no gamma step.
    {"resize", "mode", From::Fixed, "0"}, {"resize", "unit", From::Percent, nullptr},
    {"resize", "width", From::Width, nullptr}, {"resize", "height", From::Height, nullptr},
    {"resize", "ratio", From::Ratio, nullptr}, {"resize", "resample", From::Resample, nullptr},
    {"resize", "orientation", From::Orientation, nullptr}, {"resize", "enlarge", From::Fixed, "0"},
    {"resize", "gamma_correct", From::Fixed, "false"},
    {"canvas", "mode", From::Fixed, "0"}, {"canvas", "unit", From::Percent, nullptr},
    {"canvas", "relative", From::Relative, nullptr}, {"canvas", "width", From::Width, nullptr},
    {"canvas", "height", From::Height, nullptr}, {"canvas", "ratio", From::Ratio, nullptr},
    {"canvas", "orientation", From::Orientation, nullptr}, {"canvas", "color", From::Color, nullptr},
    {"canvas", "position", From::Position, nullptr},
    {"balance", "red", From::Number1, nullptr}, {"balance", "green", From::Number2, nullptr},
    {"balance", "blue", From::Number3, nullptr},
    {"crop", "method", From::Fixed, "0"}, {"crop", "value_1", From::Number1, nullptr},
    {"crop", "value_2", From::Number2, nullptr}, {"crop", "value_3", From::Number3, nullptr},
    {"crop", "value_4", From::Number4, nullptr},
    {"autocrop", "method", From::Fixed, "1"}, {"autocrop", "position", From::Fixed, "0"},
    {"autocrop", "color", From::Color, nullptr}, {"autocrop", "tolerance", From::Tolerance, nullptr},
    {"autodeskew", "color", From::Color, nullptr},
    {"extract", "channel", From::Number1, nullptr},
    {"clean", "flags", From::Number1, nullptr},
    {"rotate", "angle", From::Angle, nullptr}, {"rotate", "smooth", From::Smooth, nullptr},
    {"rotate", "color", From::RotateColor, nullptr},
    {"deinter", "eliminate", From::KeepAllFields, nullptr}, {"deinter", "new_fields", From::NewFields, nullptr},
    {"dpi", "x", From::Number1, nullptr}, {"dpi", "y", From::Number2, nullptr},
    {"dpi", "keep", From::Number3Set, nullptr},
    {"watermark", "filename", From::WatermarkFile, nullptr}, {"watermark", "opacity", From::Opacity, nullptr},
    {"watermark", "no_alpha", From::NoAlpha, nullptr}, {"watermark", "position", From::Position, nullptr},
    {"watermark", "delta_x", From::DeltaX, nullptr}, {"watermark", "delta_y", From::DeltaY, nullptr},
    {"icc_convert", "input_profile", From::InputProfile, nullptr},
    {"icc_convert", "output_profile", From::OutputProfile, nullptr},
    {"icc_convert", "rendering", From::Intent, nullptr},
    {"icc_convert", "ignore_embedded", From::IgnoreEmbedded, nullptr},
    {"icc_convert", "black_compensation", From::BlackPoint, nullptr},
    {"border3d", "size", From::Width, nullptr}, {"border3d", "color", From::Color, nullptr},
    {"replace", "src_color", From::SourceColor, nullptr}, {"replace", "dst_color", From::DestinationColor, nullptr},
    {"replace", "tolerance", From::Fixed, "1"},
    {"text", "text", From::Text, nullptr}, {"text", "position", From::Position, nullptr},
    {"text", "marginX", From::MarginX, nullptr}, {"text", "marginY", From::MarginY, nullptr},
    {"text", "angle", From::Fixed, "0"}, {"text", "fontName", From::FontName, nullptr},
    {"text", "fontSize", From::FontSize, nullptr}, {"text", "isBold", From::Bold, nullptr},
    {"text", "isItalic", From::Italic, nullptr}, {"text", "textColor", From::TextColor, nullptr},
    {"text", "useFill", From::Filled, nullptr}, {"text", "fillColor", From::BackColor, nullptr},
    {"truecolors", "method", From::Fixed, "3"},
    {"grey", "method", From::Fixed, "2"}, {"grey", "dither", From::Number2, nullptr},
    {"grey", "ncompo", From::GreyLevels, nullptr},
    {"colors", "method", From::Fixed, "1"}, {"colors", "dither", From::Number2, nullptr},
    {"colors", "ncompo", From::ColourCount, nullptr},
    {"binary", "method", From::Fixed, "0"}, {"binary", "dither", From::Number2, nullptr},
    {"addalpha", "method", From::Fixed, "4"}, {"addalpha", "alpha", From::Number1, nullptr},
    {"xflip", "method", From::Fixed, "1"}, {"yflip", "method", From::Fixed, "0"},
    {"shadow", "shadow", From::Number1, nullptr}, {"shadow", "highlight", From::Number2, nullptr},
    {"hls", "hue", From::Number1, nullptr}, {"hls", "lightness", From::Number2, nullptr},
    {"hls", "saturation", From::Number3, nullptr},
    {"posterize", "count", From::Number1, nullptr},
    {"levels", "black", From::Number1, nullptr}, {"levels", "white", From::Number2, nullptr},
    {"edgedetect", "type", From::EdgeLevel, nullptr},
    {"brightness", "brightness", From::Number1, nullptr}, {"brightness", "contrast", From::Fixed, "0"},
    {"brightness", "gamma", From::Fixed, "1"},
    {"contrast", "brightness", From::Fixed, "0"}, {"contrast", "contrast", From::Number1, nullptr},
    {"contrast", "gamma", From::Fixed, "1"},
    {"gamma", "brightness", From::Fixed, "0"}, {"gamma", "contrast", From::Fixed, "0"},
    {"gamma", "gamma", From::Real1, nullptr},
    {"noise", "type", From::NoiseType, nullptr}, {"noise", "value", From::Real1, nullptr},
    {"gammasat", "value", From::Real1, nullptr},
    {"normex", "black", From::Real1, nullptr}, {"normex", "white", From::Real2, nullptr},
    {"normex", "expansion", From::Real3, nullptr},
    {"align", "black", From::Real1, nullptr}, {"align", "white", From::Real2, nullptr},
    {"align", "align", From::Real3, nullptr},
    {"waves", "value1", From::Real1, nullptr}, {"waves", "value2", From::Real2, nullptr},
    {"waves", "value3", From::Real3, nullptr},
    {"average", "size", From::Number1, nullptr}, {"gauss", "size", From::Number1, nullptr},
    {"maximum", "size", From::Number1, nullptr}, {"minimum", "size", From::Number1, nullptr},
    {"medianb", "size", From::Number1, nullptr}, {"medianc", "size", From::Number1, nullptr},
    {"solarize", "value", From::Number1, nullptr}, {"conbright", "value", From::Number1, nullptr},
    {"sepia", "value", From::Number1, nullptr}, {"eedge", "value", From::Number1, nullptr},
    {"soften", "value", From::Number1, nullptr}, {"blur", "value", From::Number1, nullptr},
    {"sharpen", "value", From::Number1, nullptr}, {"mosaic", "value", From::Number1, nullptr},
    {"tile", "value", From::Number1, nullptr}, {"oil", "value", From::Number1, nullptr},
    {"swirl", "value", From::Number1, nullptr}, {"spread", "value", From::Number1, nullptr},
    {"lens", "value", From::Number1, nullptr},
};

QVariant legacyValue(From from, const char* fixed, const ActionParamRule* rule, const char* subKeyword,
                     const LegacyCommand& r) {
    const QByteArray sub = subKeyword ? subKeyword : "";
    switch (from) {
        case From::Fixed: {
            ActionParamRule typed = *rule;
            typed.start = fixed;
            return paramRuleStart(typed);
        }
        case From::Number1: return r.number1;
        case From::Number2: return r.number2;
        case From::Number3: return r.number3;
        case From::Number4: return r.number4;
        case From::Real1: return r.real1;
        case From::Real2: return r.real2;
        case From::Real3: return r.real3;
        case From::Width: return r.width;
        case From::Height: return r.height;
        case From::Percent: return r.sizeMode == 1 ? 1 : 0;
        case From::Relative: return r.sizeMode == 2;
        case From::Ratio: return int(r.ratio);
        case From::Orientation: return int(r.orientation);
        case From::Position: return int(r.position);
        case From::Resample: return resamplePanelIndex(r.resample);
        case From::Color: return opaque(r.color);
        case From::Tolerance: return int(r.tolerance);
        case From::Angle: return r.angle;
        case From::Smooth: return int(r.smooth);
        case From::RotateColor: return opaque(r.rotateColor);
        case From::Text: return QString::fromUtf8(r.text);
        case From::FontName: return QString::fromUtf8(r.fontName);
        // Old scripts wrote the size as a negative point height, as their
        // font records held it; a positive size means the same height.
        case From::FontSize: return r.fontSize == INT32_MIN ? INT32_MAX : std::abs(r.fontSize);
        case From::Bold: return r.bold;
        case From::Italic: return r.italic;
        case From::Filled: return r.transparent == 0;
        case From::TextColor: return packedColor(r.textColor);
        case From::BackColor: return packedColor(r.backColor);
        case From::MarginX: return r.marginX;
        case From::MarginY: return r.marginY;
        case From::WatermarkFile: return QString::fromUtf8(r.watermarkFile);
        case From::Opacity: return r.opacity;
        case From::NoAlpha: return r.noAlpha;
        case From::DeltaX: return r.deltaX;
        case From::DeltaY: return r.deltaY;
        case From::SourceColor: return opaque(r.source);
        case From::DestinationColor: return opaque(r.destination);
        case From::InputProfile: return QString::fromUtf8(r.inputProfile);
        case From::OutputProfile: return QString::fromUtf8(r.outputProfile);
        case From::Intent: return r.intent;
        case From::IgnoreEmbedded: return r.ignoreEmbedded;
        case From::BlackPoint: return r.blackPoint;
        case From::KeepAllFields: return (r.number1 & 1) ? 0 : 1;
        case From::NewFields: return r.number1 & 2;
        case From::Number3Set: return r.number3 != 0;
        case From::GreyLevels: return greyLevels(r.number1);
        case From::ColourCount: return colourCount(r.number1);
        case From::EdgeLevel: return sub == "heavy" ? 2 : sub == "medium" ? 1 : 0;
        case From::NoiseType:
            return sub == "gaussian" ? 1 : sub == "laplacian" ? 2 : sub == "poisson" ? 3 : 0;
    }
    return QVariant();
}

// The whole parameter list of the command's action: the table's starting
// values, then what the command gives. Only keys of the action's table are
// set: "noise reduce" shares its keyword with "Add noise" but has none.
void fillParams(const ProcessBase& prototype, const QByteArray& keyword, const char* subKeyword,
                const LegacyCommand& r, ActionParams& p) {
    p = actionParamDefaults(prototype.name());
    const ActionParamRule* rules = actionParamTable(prototype.name());
    const QByteArray k = keyword.toLower();
    for (const LegacyKey& row : kLegacyKeys) {
        const ActionParamRule* rule = k == row.keyword ? findParamRule(rules, row.key) : nullptr;
        if (!rule) continue;
        const QVariant v = legacyValue(row.from, row.fixed, rule, subKeyword, r);
        // Old scripts wrote switches as numbers.
        const bool number = v.userType() == QMetaType::Int;
        p.valueRef(row.key) = rule->kind == ParamKind::Switch && number ? QVariant(v.toInt() != 0) : v;
    }
}
}  // namespace

ProcessBase* findNoParamsPrototype(const QList<ProcessBase*>& catalogue, const char* flag) {
    return findFamilyPrototype(catalogue, "ProcessConvertNoParams", flag);
}

ProcessBase* findIntValuePrototype(const QList<ProcessBase*>& catalogue, const char* flag) {
    return findFamilyPrototype(catalogue, "ProcessConvertIntValue", flag);
}

ProcessBase* findFilterPrototype(const QList<ProcessBase*>& catalogue, const char* flag) {
    return findFamilyPrototype(catalogue, "ProcessConvertFilter", flag);
}

QList<ActionInstance> convertLegacyCommands(const std::vector<LegacyCommand>& records,
                                            const QList<ProcessBase*>& catalogue) {
    QList<ActionInstance> actions;
    for (const LegacyCommand& r : records) {
        if (r.row < 0 || r.row >= kImageCommandCount || !imageCommandTable[r.row].keyword) continue;
        const ImageCommandEntry& row = imageCommandTable[r.row];
        const QByteArray keyword(row.keyword);
        const Conversion c = conversionFor(keyword, row.subKeyword, row.kind);
        ProcessBase* prototype = nullptr;
        switch (c.lookup) {
            case Conversion::ByName:
                prototype = findByName(catalogue, c.name);
                break;
            case Conversion::NoParams:
                prototype = findNoParamsPrototype(catalogue, c.flag.constData());
                break;
            case Conversion::IntValue:
                prototype = findIntValuePrototype(catalogue, c.flag.constData());
                break;
            case Conversion::Filter:
                prototype = findFilterPrototype(catalogue, c.flag.constData());
                break;
            case Conversion::Missing:
                break;
        }
        if (!prototype) {
            // Commands that no action does any more (clear, swap, jpegtrans,
            // drops) are left out, and the user is told which.
            std::fprintf(stderr, "NOT FOUND <%s> \n", row.keyword);
            continue;
        }
        ActionInstance instance;
        instance.prototype = prototype;
        fillParams(*prototype, keyword, row.subKeyword, r, instance.params);
        actions.append(instance);
    }
    return actions;
}

QList<ActionInstance> convertLegacyScript(const QString& path, const QList<ProcessBase*>& catalogue,
                                          QStringList* passedOver) {
    std::vector<LegacyCommand> records;
    parseLegacyScript(path, &records, passedOver);
    QList<ActionInstance> actions = convertLegacyCommands(records, catalogue);
    freeLegacyScript(&records);
    return actions;
}
