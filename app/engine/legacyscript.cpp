/*
 * Reads an old plain-text command script into a list of records, one for each command it
 * recognises. The text is cut into tokens at blanks and line feeds, and a token is matched against
 * imageCommandTable. The row found says which kind of arguments follow, and ArgumentReader fills
 * the record's fields from the next tokens. Reader and parser share one stream position and one
 * argument buffer; after each command the parser looks at the last token in that buffer to decide
 * whether the rest of the line must be skipped. Command words that match nothing can be collected
 * for the caller with their line numbers.
 */
#include "app/engine/legacyscript.h"

#include <QFile>

#include <cmath>

#include "app/core/files/inputfile.h"
#include "app/engine/scriptlimits.h"

// Argument kinds; kinds that read the same tokens share one value.
enum LegacyKind : int32_t {
    // No tokens are read for this kind; it ends in the default branch of readArguments.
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
    // Takes no tokens either, but has its own branch because it stores a fixed number in the
    // record.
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

// A record keeps the index of its row, and the converter reads the keyword back through it. Rows
// with a null keyword match no command. Where several rows share a keyword, the sub-keyword picks
// one, and it is the command's first argument. Keywords are matched here with their case.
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
// Both sizes count one byte that a token cannot use, and a token that fills the remainder is
// refused. The longest accepted command word is therefore 254 bytes and the longest argument 1022.
constexpr int kCommandBuffer = 256;
constexpr int kArgumentBuffer = 1024;

// The decimal integer at the token's start, clamped to 32 bits; 0 when none.
int32_t leadingInt(const QByteArray& t) {
    int i = 0;
    bool negative = false;
    // The sign is consumed only at the very start, so "-12px" gives -12 and "--5" gives 0.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int64_t v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        v = v * 10 + (t[i] - '0');
        // Holding the value at 2147483648 inside the loop keeps a long row of digits from
        // overflowing 64 bits. The limit is one above INT32_MAX so that -2147483648 can still be
        // reached.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    v = negative ? -v : v;
    // Only the positive side needs this last step: 9999999999 becomes 2147483647, while
    // -9999999999 is already at INT32_MIN.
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
    // A lone sign or point is no number. Without this test such a token would still go on to the
    // exponent check.
    if (digits == 0) return 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        int j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        // The exponent counts only if a digit follows it, so "3e" is read as 3 and not turned down
        // as a whole.
        if (j < t.size() && t[j] >= '0' && t[j] <= '9') {
            while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
            i = j;
        }
    }
    bool ok = false;
    const double v = t.left(i).toDouble(&ok);
    // A number too large for a double gives 0 as well, so infinity does not get into a record.
    return ok && std::isfinite(v) ? v : 0;
}

// Values beyond 16 bits stop at the limit instead of wrapping round: 40000 becomes 32767.
int16_t toInt16(int32_t v) { return int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

// The argument reads of one command; each returns false once the data ended
// or the list was empty, which ends the command's argument reading.
class ArgumentReader {
public:
    // Stream and buffer are held by reference and must outlive the reader. The parser reads
    // command words from the same stream and inspects the same buffer after each command.
    ArgumentReader(LegacyScriptStream& stream, QByteArray& buffer) : s(stream), arg(buffer) {}
    // A new command: its list is open until shown empty.
    void start(bool emptyList) {
        // Must be called before each command's reads, or the closed state of the previous list
        // would block them.
        first = true;
        closed = emptyList;
    }
    // The next token as it stands.
    bool word() {
        // Clearing the flag here matters for sub-keywords, which the parser reads with this
        // method. In "noise( uniform )" the ')' is then a left-out value and reads as 0, not as
        // the sign of an empty list.
        first = false;
        return legacyScriptReadToken(s, &arg, kArgumentBuffer) == 1;
    }
    // The next token of the command's arguments. A list that a ')' closes at
    // once is empty: what follows is the next command's, not this one's. A
    // ')' later in a list stands for a value left out.
    bool token() {
        if (closed) return false;
        const bool opening = first;
        if (!word()) return false;
        // Once set, this makes later reads return false without touching the stream, so the tokens
        // of the next command stay unread. The ')' stays in the buffer for the parser to see.
        closed = opening && absent();
        return !closed;
    }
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
        // Set before the reads, so the colour is opaque even when channels are missing. Channels
        // after the first failed read keep what they held.
        c->a = 255;
        return integer(&c->r) && integer(&c->g) && integer(&c->b);
    }
    bool text(QByteArray* out, int limit) {
        // The limit counts bytes, not characters, and cuts the copy only; the whole token stays in
        // the buffer.
        if (!token()) return false;
        *out = arg.left(limit);
        return true;
    }
    // Width then height token of resize and canvas.
    bool size(LegacyCommand* c) {
        if (!token()) return false;
        const bool relative = arg.startsWith('#');
        // The width token alone decides the mode for both sizes. "50% 40%" gives mode 1 with 50
        // and 40, and "#20 #-10" gives mode 2 with 20 and -10.
        c->sizeMode = relative ? 2 : arg.endsWith('%') ? 1 : 0;
        c->width = leadingInt(relative ? arg.mid(1) : arg);
        if (!token()) return false;
        // In the relative mode the first character is dropped here as well, so the height needs
        // its own '#'. A '%' needs no such care because leadingInt stops at it.
        c->height = leadingInt(relative ? arg.mid(1) : arg);
        return true;
    }
    // An orientation token where ')' means the default 1.
    bool orientation(int16_t* out) {
        // At the end of the data the field keeps its value; the default 1 is given only for a ')'.
        if (!token()) return false;
        *out = absent() ? 1 : toInt16(leadingInt(arg));
        return true;
    }

    LegacyScriptStream& s;
    QByteArray& arg;

private:
    bool first = true, closed = false;
};

// Names are compared with their case. The numbers are the ones resamplePanelIndex of the converter
// expects, and 2, for an unknown name, becomes its first panel entry.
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

// Stores a code for the next lower supported count. 100 is below 128 and gives 15, which the
// converter reads as 64. Zero and negative counts fall in the first group too.
int32_t colorsCode(int32_t count) {
    if (count < 16) return 12;
    if (count < 32) return 13;
    if (count < 64) return 14;
    if (count < 128) return 15;
    if (count < 216) return 16;
    if (count < 256) return 17;
    return 18;
}

// Works like colorsCode for grey levels: 16 gives code 4, which the converter turns back into 16,
// and 200 gives code 7, read as 128.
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
    // Pairs are taken from the left, so "a||b" becomes a, carriage return, line feed, b, while
    // three bars in a row give a full line break and then a lone carriage return.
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
    // The limit applies after the bars are expanded, so each double bar counts as two bytes and
    // each single one as one.
    return out.left(511);
}

// The kinds whose tokens need more than a row of plain reads.
void readResize(ArgumentReader& r, LegacyCommand* c) {
    // As an example, "resize( 1 lanczos 50% 50% 0 1 0 )" stores ratio 1, resample code 8, size
    // mode 1, width and height 50 and orientation 1. The remaining two numbers are read only to
    // keep the place in the list.
    if (!r.integer16(&c->ratio) || !r.token()) return;
    c->resample = resampleCode(r.arg);
    if (!r.size(c) || !r.token()) return;
    // The shrink-or-enlarge and the last integer feed no action.
    if (!r.orientation(&c->orientation)) return;
    r.token();
}

void readRotate(ArgumentReader& r, LegacyCommand* c) {
    double smooth = 0;
    if (!r.real(&c->angle) || !r.real(&smooth)) return;
    // The range is enforced while the value is still a double, because converting one that does
    // not fit an int is undefined. The fraction is cut off, so 1.7 gives 1.
    c->smooth = toInt16(int32_t(std::fmax(std::fmin(smooth, 32767.0), -32768.0)));
    r.rgb(&c->rotateColor);
}

void readColors(ArgumentReader& r, LegacyCommand* c) {
    int32_t dither = 0, count = 0;
    if (!r.integer(&dither)) return;
    // The script's dither 2 becomes 5, the value readBinary gives for "floyd", and any other
    // non-zero number becomes 1. "colors( 2 100 )" therefore stores 5 in number2 and code 15 in
    // number1.
    c->number2 = dither == 2 ? 5 : dither != 0 ? 1 : 0;
    if (r.integer(&count)) c->number1 = colorsCode(count);
}

void readGrey(ArgumentReader& r, LegacyCommand* c) {
    int32_t dither = 0, levels = 0;
    if (!r.integer(&dither)) return;
    // Grey knows only dithering on or off, so a 2 is not singled out here as it is for colors.
    c->number2 = dither != 0 ? 1 : 0;
    if (r.integer(&levels)) c->number1 = greyCode(levels);
}

void readBinary(ArgumentReader& r, LegacyCommand* c) {
    if (!r.token()) return;
    // An unknown word gives 1, the same value as plain dithering in the other two commands. The
    // converter takes number2 alone for this command.
    c->number2 = r.arg == "floyd" ? 5 : r.arg == "halft45" ? 2 : r.arg == "halft90" ? 3 : r.arg == "nodither" ? 0 : 1;
    c->number1 = 1;
}

void readSwap(ArgumentReader& r, LegacyCommand* c) {
    // No action exists for this command in the converter. Its token is still read so that the
    // record is complete and the parser's place in the line is right.
    if (!r.token()) return;
    c->number1 = r.arg == "rbg" ? 0 : r.arg == "bgr" ? 1 : r.arg == "brg" ? 2 : r.arg == "grb" ? 3 : 4;
}

void readDeinterlace(ArgumentReader& r, LegacyCommand* c) {
    // The two words are flags added into one number: "even" counts 1 and "dup" 2. Each has its
    // fixed place, so "odd dup" gives 2. With an empty list the result is 0.
    c->number1 = 0;
    if (!r.token()) return;
    if (r.arg == "even") c->number1 += 1;
    if (r.token() && r.arg == "dup") c->number1 += 2;
}

void readText(ArgumentReader& r, LegacyCommand* c) {
    int32_t textColor = 0, backColor = 0;
    if (!r.integer(&textColor)) return;
    // Only the lowest 24 bits are kept, and the converter takes red from the lowest byte: 255 is
    // pure red, 16711680 pure blue.
    c->textColor = uint32_t(textColor) & 0xFFFFFFu;
    if (!r.integer(&backColor)) return;
    c->backColor = uint32_t(backColor) & 0xFFFFFFu;
    QByteArray raw;
    // The order is that of the script, with italic before bold. The chain stops at the first read
    // that fails, and the text comes last, so a list cut short leaves the text unset.
    if (r.text(&c->fontName, 63) && r.integer(&c->fontSize) && r.integer(&c->italic) && r.integer(&c->bold) &&
        r.integer(&c->transparent) && r.integer16(&c->position) && r.integer(&c->marginX) &&
        r.integer(&c->marginY) && r.text(&raw, kArgumentBuffer))
        c->text = legacyText(raw);
}

void readWatermark(ArgumentReader& r, LegacyCommand* c) {
    // Set before the first read so that a missing opacity, or a ')' in its place, leaves the
    // watermark fully opaque instead of at 0.
    c->opacity = 100;
    if (!r.text(&c->watermarkFile, 255)) return;
    if (!r.token()) return;
    if (!r.absent()) c->opacity = leadingInt(r.arg);
    r.integer16(&c->position) && r.integer(&c->noAlpha) && r.integer(&c->deltaX) && r.integer(&c->deltaY);
}

// The tokens a command's kind reads into the record.
void readArguments(ArgumentReader& r, int32_t kind, LegacyCommand* c) {
    // The chained reads below rely on && stopping at the first failure, which leaves the later
    // fields as the new record had them. The order in each chain is the order of tokens in the
    // script, so swapping two reads swaps their values.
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
        case KindResize:
            readResize(r, c);
            break;
        case KindFourInts:
            r.integer(&c->number1) && r.integer(&c->number2) && r.integer(&c->number3) && r.integer(&c->number4);
            break;
        case KindCanvas:
            r.integer16(&c->ratio) && r.size(c) && r.integer16(&c->position) && r.rgb(&c->color) &&
                r.orientation(&c->orientation);
            break;
        case KindRotate:
            readRotate(r, c);
            break;
        case KindTrueColors:
            c->number1 = 19;
            break;
        case KindColors:
            readColors(r, c);
            break;
        case KindGrey:
            readGrey(r, c);
            break;
        case KindBinary:
            readBinary(r, c);
            break;
        case KindSwap:
            readSwap(r, c);
            break;
        case KindDeinterlace:
            readDeinterlace(r, c);
            break;
        case KindDpi:
            // The first token is the keep flag and goes to number3; the two resolutions follow in
            // number1 and number2, where the converter looks for them.
            r.integer(&c->number3) && r.integer(&c->number1) && r.integer(&c->number2);
            break;
        case KindText:
            readText(r, c);
            break;
        case KindAutoCrop:
            r.integer16(&c->tolerance) && r.rgb(&c->color);
            break;
        case KindAutoDeskew:
            r.rgb(&c->color);
            break;
        case KindWatermark:
            readWatermark(r, c);
            break;
        case KindReplace:
            r.rgb(&c->source) && r.rgb(&c->destination);
            break;
        case KindIcc:
            r.text(&c->inputProfile, 255) && r.text(&c->outputProfile, 255) && r.integer(&c->ignoreEmbedded) &&
                r.integer(&c->blackPoint) && r.integer(&c->intent);
            break;
        case KindBorder3D:
            // The single size goes into width, which the converter uses as the border's size.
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
    // Leaves the position on the first byte after the line feed, or at the end of the data when
    // there is no further feed.
    while (s.pos < s.data.size() && s.data[s.pos++] != '\n') {
    }
}
}  // namespace

// Returns 1 when the token was closed by its terminator, and 0 when the data ran out or the token
// reached n - 1 bytes. After a 0 the token may still hold the part that was read.
int legacyScriptReadToken(LegacyScriptStream& s, QByteArray* token, int n) {
    token->clear();
    const QByteArray& d = s.data;
    if (s.pos >= d.size()) return 0;
    const char first = d[s.pos++];
    const bool quoted = first == '"';
    // The first byte is taken without testing it as a terminator. That is why an empty line puts
    // its feed in front of the next word, which the parser removes.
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
        // A line feed closes a quoted token too, so a missing closing quote does not draw the
        // following lines into the text. Inside quotes a blank is ordinary text.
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

// Adds to the records without emptying them; parseLegacyScript does that before the call. The list
// of passed-over words may be null and is otherwise started afresh.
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
        // The loop ends here both at the end of the data and at a word too long for the buffer,
        // and the records read so far are kept.
        if (legacyScriptReadToken(s, &command, kCommandBuffer) != 1) break;
        // After an empty line the word carries that line's feed in front: read
        // as it stands it would match nothing, and the command would be lost.
        const bool afterEmptyLine = command.startsWith('\n');
        if (afterEmptyLine) command.remove(0, 1);
        if (command.startsWith(';') || command.startsWith('#')) {
            // A comment word that already ended at its line feed ("#note")
            // has no rest of line: skipping one would hide the next command.
            if (s.data[s.pos - 1] != '\n') skipLine(s);
            continue;
        }
        const int paren = command.indexOf('(');
        // "name()": an empty list written without the blank.
        const bool emptyList = paren >= 0 && command.mid(paren + 1).startsWith(')');
        // Cuts "resize(" down to "resize" for the table search. This must follow the test for an
        // empty list, which needs the text after the parenthesis.
        if (paren >= 0) command.truncate(paren);
        reader.start(emptyList);
        int row = -1;
        bool subRead = false, subOk = false;
        for (int i = 0; i < kImageCommandCount && row < 0; ++i) {
            const ImageCommandEntry& e = imageCommandTable[i];
            if (!e.keyword || command != e.keyword) continue;
            if (!e.subKeyword) {
                row = i;
                break;
            }
            // An empty list names no sub-keyword.
            if (emptyList) continue;
            // The sub-keyword is read from the stream once and then compared with each row of the
            // same keyword. Reading it again for the next row would swallow the command's first
            // real argument.
            if (!subRead) {
                subRead = true;
                subOk = reader.word();
                if (!subOk) {
                    // When the data ends before a sub-keyword, the first row of that keyword is
                    // taken.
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
                // The arguments of an unknown command are tried as commands one after the other.
                // Comparing the line keeps them from being listed beside the command's own name.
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
        // What follows a closed list is read on as commands.
        if (!emptyList && !argument.startsWith(')')) skipLine(s);
    }
}

bool parseLegacyScript(const QString& path, std::vector<LegacyCommand>* records, QStringList* passedOver) {
    // Both outputs are emptied before the file is opened, so after a failure the caller does not
    // see the results of an earlier script.
    records->clear();
    if (passedOver) passedOver->clear();
    QFile file;
    if (!openRegularFile(path, &file, nullptr)) return false;
    // At most kMaxScriptBytes are read, and text beyond that is not parsed. An empty file still
    // counts as success, with no records.
    parseLegacyScriptData(file.read(kMaxScriptBytes), records, passedOver);
    return true;
}

void freeLegacyScript(std::vector<LegacyCommand>* records) {
    records->clear();
    // Clearing alone keeps the vector's capacity; this asks for the memory to be given back as
    // well.
    records->shrink_to_fit();
}
