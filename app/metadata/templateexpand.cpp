/*
 * Expands information templates by walking the text from left to right and asking one scanner,
 * scan(), what stands at the current position. parsePlaceholder() renders the construct found and
 * returns how far it reached, and expandWith() copies everything else through as plain text while
 * handling "((...))" groups. The two query functions at the end walk with the same scanner but
 * render nothing, so they agree with expansion on what counts as a placeholder. One
 * PlaceholderContext serves a whole expansion and is handed to each formatter.
 */
#include "app/metadata/templateexpand.h"

#include <memory>

#include "app/core/files/templatedata.h"
#include "app/metadata/placeholdercontext.h"
#include "app/metadata/placeholders.h"
#include "app/metadata/templateinfocache.h"

namespace {

// A counter wider than this is not a counter but text.
constexpr int kMaxCounterWidth = 511;
// A brace whose closing brace is further than this is text: placeholder names
// and options are short, and an unbounded search from every brace would make
// a long template with unclosed braces take time by the square of its length.
constexpr int kMaxConstructLength = 1024;

enum class Construct { None, Counter, Literal, ExifTag, Vocabulary, XmpPath };

// Result of one scan. last is relative to the scanned position and stays -1 exactly when kind is
// None; option may already be filled then, so test last or kind first.
struct Parsed {
    Construct kind = Construct::None;
    int last = -1;  // index of the last character consumed
    int id = -1;
    const PlaceholderEntry* row = nullptr;
    // Width of the run for a Counter, tag number for an ExifTag.
    int tag = 0;
    QString literal;  // the text of a Counter's width or a Literal
    QString option;
    QByteArray xmpPath;
};

// Names and options are Latin-1: a wider character ends them.
QString latin1Prefix(const QChar* text, int length) {
    int n = 0;
    while (n < length && text[n].unicode() <= 0xFF && text[n].unicode() != 0) ++n;
    return QString(text, n);
}

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

int digitValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    // Larger than either base in use, so a character that is no digit ends the number.
    return 99;
}

// The number at from, up to the first character that is not a digit of base;
// no tag number is that large, so a longer run stops growing.
int leadingNumber(const QString& text, int from, int base) {
    qint64 value = 0;
    for (int i = from; i < text.size(); ++i) {
        const int d = digitValue(text[i]);
        if (d >= base) break;
        // Growth stops above 0xFFFFFF, so the value never exceeds 0xFFFFFFF and cannot overflow;
        // further digits are still skipped. "10Fz" in base 16 gives 271 and stops at z.
        if (value <= 0xFFFFFF) value = value * base + d;
    }
    return int(qMin<qint64>(value, 0x7FFFFFFF));
}

// Reads at most remaining characters and renders nothing. The order of the tests matters: escapes
// come before the search for a closing brace, and numeric Exif tags before the vocabulary. Group
// parentheses are not known here.
Parsed scan(const QChar* text, int remaining, bool countersOn) {
    Parsed p;
    if (remaining <= 0) return p;
    const QChar c0 = text[0];
    // The whole run is one counter: "###" gives last 2 and tag 3. With counters off, # is plain
    // text.
    if (countersOn && c0 == QLatin1Char('#')) {
        int n = 1;
        while (n < remaining && text[n] == QLatin1Char('#')) ++n;
        p.last = n - 1;
        if (n > kMaxCounterWidth) {
            p.kind = Construct::Literal;
            p.literal = QString(n, QLatin1Char('#'));
        } else {
            p.kind = Construct::Counter;
            p.tag = n;
        }
        return p;
    }
    const QChar c1 = remaining >= 2 ? text[1] : QChar();
    // Only these two pairs are escapes; a backslash before another character stays as typed.
    if (c0 == QLatin1Char('\\') && remaining >= 2 && (c1 == QLatin1Char('\\') || c1 == QLatin1Char('#'))) {
        p.kind = Construct::Literal;
        p.literal = QString(c1);
        p.last = 1;
        return p;
    }
    if (c0 != QLatin1Char('{')) return p;
    // "{{Filename}}" therefore yields "{Filename}}": the name is no longer preceded by a brace,
    // and closing braces need no escape.
    if (remaining >= 2 && c1 == QLatin1Char('{')) {
        p.kind = Construct::Literal;
        p.literal = QStringLiteral("{");
        p.last = 1;
        return p;
    }
    // The first closing brace ends the construct, so neither a name nor an option can contain one.
    int close = -1, open = -1;
    for (int i = 0; i < qMin(remaining, kMaxConstructLength); ++i) {
        if (open < 0 && text[i] == QLatin1Char('[')) open = i;
        if (text[i] == QLatin1Char('}')) {
            close = i;
            break;
        }
    }
    if (close < 0) return p;
    QString name;
    // "{Filename [2-4]}" has open 10 and close 15, which gives option "2-4" and, with the one
    // space before the bracket dropped, name "Filename". A bracket that does not end right before
    // the brace stays part of the name.
    if (open >= 0 && open < close && text[close - 1] == QLatin1Char(']')) {
        p.option = latin1Prefix(text + open + 1, close - 1 - (open + 1));
        const int nameEnd = (open > 1 && text[open - 1] == QLatin1Char(' ')) ? open - 1 : open;
        name = latin1Prefix(text + 1, nameEnd - 1);
    } else {
        name = latin1Prefix(text + 1, close - 1);
    }
    if (name.startsWith(QLatin1String("EXIF:")) && name.size() > 5) {
        const QChar n0 = name[5];
        const QChar n1 = name.size() > 6 ? name[6] : QChar();
        bool numeric = false;
        if (isDigit(n0)) {
            p.tag = leadingNumber(name, 5, 10);
            numeric = true;
        } else if (n0 == QLatin1Char('x') && (isDigit(n1) || n1 == QLatin1Char('A') || n1 == QLatin1Char('B'))) {
            p.tag = leadingNumber(name, 6, 16);
            numeric = true;
        }
        if (numeric) {
            p.kind = Construct::ExifTag;
            p.option.clear();
            p.last = close;
            return p;
        }
    }
    // "Tag status" is an alias, in any letter case, for the "Check status" row.
    const PlaceholderEntry* row = name.compare(QLatin1String("Tag status"), Qt::CaseInsensitive) == 0
                                      ? placeholderRowByName(QStringLiteral("Check status"))
                                      : placeholderRowByName(name);
    if (row) {
        p.kind = Construct::Vocabulary;
        p.row = row;
        p.id = row->id;
        p.last = close;
        return p;
    }
    // Tried after the vocabulary, so a row with such a name wins and keeps its option; here the
    // option is dropped.
    if (name.startsWith(QLatin1String("XMP:"))) {
        p.kind = Construct::XmpPath;
        p.xmpPath = name.mid(4).toLatin1();
        p.option.clear();
        p.last = close;
        return p;
    }
    // An unknown name is not consumed, so the caller keeps the brace as typed.
    return p;
}

bool countersOn(const TemplateData& data) { return !(data.flags & TemplateCountersOff) && data.counter >= 0; }

}  // namespace

// Returns the index of the last character consumed, or -1 for plain text. An empty *out with a
// result of 0 or more means a placeholder without a value. *idOut is set only for vocabulary rows.
int parsePlaceholder(const QChar* text, int remaining, QString* out, PlaceholderContext& context, int* idOut) {
    if (idOut) *idOut = -1;
    out->clear();
    const Parsed p = scan(text, remaining, countersOn(context.data));
    switch (p.kind) {
    case Construct::None: return -1;
    case Construct::Counter: {
        // Zero-padded to the run's width; the width is bounded, so is the text.
        QString digits = QString::number(context.data.counter);
        // Counter 7 in "###" becomes "007"; 1234 in "##" is not cut.
        if (digits.size() < p.tag) digits.prepend(QString(p.tag - digits.size(), QLatin1Char('0')));
        *out = digits;
        break;
    }
    case Construct::Literal: *out = p.literal; break;
    case Construct::ExifTag:
        exifTagPlaceholderText(out, 0, p.tag, 0xFFFF, context);
        // Metadata text may hold path separators, which would change the meaning of an output
        // name.
        if (context.fileNameMode) makeFileNameSafe(out);
        break;
    case Construct::Vocabulary:
        if (idOut) *idOut = p.id;
        formatPlaceholder(p.id, p.row->tag, p.row->directory, p.row->xmpPath, out, p.option, context);
        break;
    case Construct::XmpPath:
        xmpPlaceholderText(out, context, p.xmpPath.constData());
        if (context.fileNameMode) makeFileNameSafe(out);
        break;
    }
    return p.last;
}

int parsePlaceholder(const QChar* text, int remaining, QString* out, const TemplateData& data, int* idOut) {
    PlaceholderContext context(data, data.path);
    return parsePlaceholder(text, remaining, out, context, idOut);
}

namespace {

// out must not be the template string itself, because it is cleared before the template is read.
void expandWith(const QString& templateText, QString* out, PlaceholderContext& context) {
    out->clear();
    const bool plainText = context.data.slashInDates != 0;
    const QChar* text = templateText.constData();
    const int length = templateText.size();
    int depth = 0;
    bool groupOpen = false;
    int groupCount = 0;
    QString saved;
    QString piece;
    int pos = 0;
    while (pos < length) {
        const int r = parsePlaceholder(text + pos, length - pos, &piece, context, nullptr);
        if (r >= 0) {
            out->append(piece);
            // Only text from constructs counts. In "(( at {EXIF:33434}))" a tag without text
            // leaves the count at 0, and " at " goes too.
            if (groupOpen) groupCount += piece.size();
            pos += r + 1;
            continue;
        }
        const QChar c = text[pos];
        const bool nextSame = pos + 1 < length && text[pos + 1] == c;
        if (!plainText && c == QLatin1Char('(')) {
            // Groups do not nest: another "((" moves the restore point and restarts the count.
            if (nextSame) {
                groupOpen = true;
                groupCount = 0;
                saved = *out;
                pos += 2;
                continue;
            }
            if (pos + 1 < length) ++depth;
        } else if (!plainText && c == QLatin1Char(')')) {
            // depth tracks single parentheses, so in "(({Filename} (x)))" the first ")" closes
            // "(x" and only the last two end the group.
            if (depth == 0 && nextSame) {
                if (groupOpen && groupCount == 0) *out = saved;
                saved.clear();
                groupOpen = false;
                pos += 2;
                continue;
            }
            --depth;
        }
        out->append(c);
        ++pos;
    }
}

}  // namespace

void expandTemplateText(const QString& templateText, QString* out, const TemplateData& data) {
    PlaceholderContext context(data, data.path);
    expandWith(templateText, out, context);
}

void expandTemplate(const QString& templateText, QString* out, const QString& folder, const QString& name,
                    const TemplateData& data) {
    // The path and cache are changed on a copy, leaving the caller's record as it was. The
    // temporary cache is owned here and outlives the expansion that uses it.
    TemplateData copy(data);
    std::unique_ptr<TemplateInfoCache> cache;
    if (copy.flags & TemplateTemporaryCache) {
        cache.reset(new TemplateInfoCache());
        copy.itemCache = cache.get();
    }
    // A separator is added only between two non-empty parts: "a/b" and "c.jpg" give "a/b/c.jpg",
    // while a folder without any slash gets a backslash.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !name.isEmpty())
        copy.path = folder + (folder.contains(QLatin1Char('/')) ? QStringLiteral("/") : QStringLiteral("\\")) + name;
    else
        copy.path = folder + name;
    expandTemplateText(templateText, out, copy);
}

// Stops at the first vocabulary placeholder whose id is not in the cheap list.
bool templateNeedsItemInfo(const QString& templateText) {
    const QChar* text = templateText.constData();
    const int length = templateText.size();
    int pos = 0;
    while (pos < length) {
        // A blank record: counters on, no facts; only the kind of each construct matters.
        const Parsed p = scan(text + pos, length - pos, true);
        const int id = p.id;
        // PlaceholderFilename (2) and PlaceholderDirectory (5) are cheap; PlaceholderCheckStatus
        // (18) is not.
        const bool cheap = id == -1 || (id >= 1 && id <= 12) || id == 14 || id == 16 || id == 249 || id == 250;
        if (!cheap) return true;
        pos += p.last >= 0 ? p.last + 1 : 1;
    }
    return false;
}

// Lists unrecognized constructs with their braces, once each, in order of first appearance.
QStringList unknownPlaceholders(const QString& templateText) {
    QStringList names;
    const QChar* text = templateText.constData();
    const int length = templateText.size();
    int pos = 0;
    while (pos < length) {
        const Parsed p = scan(text + pos, length - pos, true);
        if (p.last >= 0) {
            pos += p.last + 1;
            continue;
        }
        if (text[pos] == QLatin1Char('{')) {
            int close = -1;
            // Same length limit as in scan(), so a brace that closes too far away is text here as
            // well.
            for (int i = pos + 1; i < qMin(length, pos + kMaxConstructLength) && close < 0; ++i)
                if (text[i] == QLatin1Char('}')) close = i;
            if (close > pos) {
                const QString name = templateText.mid(pos, close - pos + 1);
                if (!names.contains(name)) names << name;
                // Skips the whole piece: "{foo {Filename}" is reported as one name.
                pos = close + 1;
                continue;
            }
        }
        ++pos;
    }
    return names;
}
