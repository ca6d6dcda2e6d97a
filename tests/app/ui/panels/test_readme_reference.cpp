// The reference of preset elements in docs/reference.md is made from the
// program's own tables: every action with the keys and starting values of its
// panel and the ranges its script check takes, every format element with its
// keys, the output format names and the placeholder names. This test fails
// when the document and the tables differ; scripts/write-reference.sh
// rewrites its part (it runs this test with BRIMSEL_WRITE_REFERENCE set).
#include "panel_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/settings/formatsettings.h"
#include "app/core/settings/knownformats.h"
#include "app/engine/scriptvalue.h"
#include "app/metadata/placeholders.h"
#include "lib/core/format_table.h"

namespace {
// Both marker lines belong to the compared text, line break included. The document is read without
// Qt's text translation, so a marker followed by anything but a bare newline is not found.
// referenceText() writes both again, which lets a rewritten document be found by the next run.
const char kRefBegin[] = "<!-- reference: made by scripts/write-reference.sh -->\n";
const char kRefEnd[] = "<!-- end of reference -->\n";

// ParamKind::Text leaves the switch and takes the last return, which also gives a word to a value
// outside the named kinds.
QString refKindText(ParamKind kind) {
    switch (kind) {
        case ParamKind::Integer: return QStringLiteral("whole number");
        case ParamKind::Number: return QStringLiteral("number");
        case ParamKind::Switch: return QStringLiteral("switch");
        case ParamKind::Colour: return QStringLiteral("colour");
        case ParamKind::TextList: return QStringLiteral("list of texts");
        case ParamKind::Text: break;
    }
    return QStringLiteral("text");
}

// Twelve significant digits without trailing zeros: 0.25 stays 0.25 and 2147483647 is written in
// full. From 1e12 on the result would turn to exponent form.
QString refNumber(double v) { return QString::number(v, 'g', 12); }

// An empty value becomes the bare word "empty", since a pair of backquotes with nothing between
// them would not show as code. A list of a and b reads `a|b`.
QString refValueText(const QVariant& v) {
    const QString text = v.userType() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char('|'))
                                                                 : scriptValueText(v);
    return text.isEmpty() ? QStringLiteral("empty") : QLatin1Char('`') + text + QLatin1Char('`');
}

// Replaces <, >, & and the double quote, which is enough both for the text of an element and for
// an attribute held in double quotes.
QString refXmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

// An action's section, from its parameter table alone.
QString refActionSection(const ActionCatalogueEntry& entry) {
    // One pass over the table builds two texts: the bullet for each key goes to text, the sample
    // element to example, or to children for XMP. They are joined only at the end, so the sample
    // stands below the whole list.
    const QString element = actionScriptName(entry.name);
    const ActionParamRule* rules = actionParamTable(entry.name);
    QString text = QStringLiteral("- `%1`").arg(element);
    // A missing table and a table that holds only its end row, the one with a null key, both mean
    // an action without attributes.
    if (!rules || !rules->key) return text + QStringLiteral(": no attributes.\n\n      <%1/>\n\n").arg(element);
    text += QStringLiteral(":\n");
    const bool xmp = element == QLatin1String("XMP");
    QString example = QStringLiteral("      <%1").arg(element);
    QString children;
    // Counts the characters of the sample's current line. For "Text" it starts at 11: six spaces,
    // the bracket and four letters.
    int line = example.size();
    for (const ActionParamRule* r = rules; r->key; ++r) {
        const QString key = QString::fromLatin1(r->key);
        const QVariant start = paramRuleStart(*r);
        // The starting font is the desktop's; the reference must not depend on it.
        const bool font = key == QLatin1String("fontName");
        // A list of choices wins over the numeric range, so a number with named choices shows
        // these instead of its limits. Texts, switches and colours without choices get no range.
        const QString range = r->choices ? QStringLiteral(", one of %1").arg(paramRuleChoicesText(*r))
                              : r->kind == ParamKind::Integer || r->kind == ParamKind::Number
                                  ? QStringLiteral(", %1 to %2").arg(refNumber(r->min), refNumber(r->max))
                                  : QString();
        // The film list is the add-on folder's.
        const bool film = key == QLatin1String("clut");
        // The order of the cases matters: the two values that depend on the machine or a folder
        // come before the table's own start. A key with no start but with a meaning when left out
        // gets an empty text here, and the next step then adds its phrase without a leading "; ".
        QString starts = font ? QStringLiteral("starts at the desktop's general sans face (fontconfig's `sans-serif`)")
                         : film ? QStringLiteral("starts at the first film in `AddOn/clut`")
                         : start.isValid() ? QStringLiteral("starts at ") + refValueText(start)
                         : r->absent       ? QString()
                                           : QStringLiteral("not set unless given");
        if (r->absent)
            starts += QLatin1String(starts.isEmpty() ? "" : "; ") + QStringLiteral("left out, it means ") +
                      refValueText(QString::fromUtf8(r->absent));
        // A choice names what each of its values does.
        const QString meaning = r->meaning ? QStringLiteral(": ") + QString::fromUtf8(r->meaning) : QString();
        text += QStringLiteral("  - `%1` %2%3, %4%5\n").arg(key, refKindText(r->kind), range, starts, meaning);
        // A key without a starting value is listed above but has no place in the sample. The font
        // passes, because the next line gives it a fixed value whatever the table holds.
        if (!start.isValid() && !font) continue;
        // "Sans" is fixed, so the made text is the same on machines with different fonts.
        const QString value = font ? QStringLiteral("Sans")
                              : start.userType() == QMetaType::QStringList ? start.toStringList().join(QLatin1Char(','))
                                                                           : scriptValueText(start);
        if (xmp) {
            children += QStringLiteral("<%1>%2</%1>").arg(key, refXmlEscaped(value));
            continue;
        }
        const QString attribute = QStringLiteral(" %1=\"%2\"").arg(key, refXmlEscaped(value));
        // Breaks the line before an attribute that would pass the limit; an attribute is not split
        // itself. For "Text" the new line has 7 + 4 = 11 spaces, and the attribute's own leading
        // space puts its name right below the first one. The 8 in the new count takes in the line
        // break as well.
        if (line + attribute.size() > 100) {
            example += QStringLiteral("\n       ") + QString(element.size(), QLatin1Char(' '));
            line = 8 + element.size();
        }
        example += attribute;
        line += attribute.size();
    }
    // The XMP example sets one field besides its options.
    if (xmp) children += QStringLiteral("<dc_title>Harbour at dusk</dc_title>");
    example += xmp ? QStringLiteral(">%1</%2>").arg(children, element) : QStringLiteral("/>");
    return text + QLatin1Char('\n') + example + QStringLiteral("\n\n");
}

// The known formats must be loaded when this runs, which is why the test calls referenceText()
// between starting and leaving the image library.
QString refFormatSection() {
    QString text;
    for (const QString& element : formatSettingsElements()) {
        QList<FormatSettingKey> keys;
        formatSettingKeys(element, &keys);
        text += QStringLiteral("- `%1`:").arg(element);
        for (const FormatSettingKey& k : keys) {
            const QVariant& start = k.start;
            const QString kind = k.isSwitch ? QStringLiteral("switch")
                                            : QStringLiteral("%1 to %2").arg(refNumber(k.min), refNumber(k.max));
            text += QStringLiteral(" `%1` %2 (%3);").arg(QLatin1String(k.name), kind, refValueText(start));
        }
        // Drops the last key's semicolon so that a full stop can take its place. For an element
        // without keys the colon goes instead.
        text.chop(1);
        text += QStringLiteral(".\n");
    }
    return text;
}

// Formats that can only be read and those without a short name are left out. The order is that of
// the library's format table, so a change of order there also changes the reference.
QStringList writableFormatNames() {
    QStringList names;
    for (int i = 0; i < formatCount(); ++i)
        if (formatCanWrite(i) && formatShortName(i)) names << QString::fromLatin1(formatShortName(i)).toUpper();
    return names;
}

// Fills lines with backquoted words. The limit is tested with the separator but before the
// trailing space: a line of 95 characters and a piece of 6 make 101, so the piece starts a new
// line.
QString refWrapped(const QStringList& words, const QString& separator) {
    QString text, line;
    for (const QString& w : words) {
        const QString piece = QLatin1Char('`') + w + QLatin1Char('`') + separator;
        if (line.size() + piece.size() > 100) {
            text += line.trimmed() + QLatin1Char('\n');
            line.clear();
        }
        line += piece + QLatin1Char(' ');
    }
    line = line.trimmed();
    // Only the very last separator goes; lines broken earlier keep theirs. An empty list gives a
    // single line break.
    if (line.endsWith(separator)) line.chop(separator.size());
    return text + line + QLatin1Char('\n');
}

// The order of the sections is the order in the document, and the comparison is exact, so any
// change of wording here calls for a rewrite of the document too.
QString referenceText() {
    QString text = QString::fromLatin1(kRefBegin);
    text += QStringLiteral(
        "### Every action\n\n"
        "Each action's element name, then each attribute: its type, the range a preset may hold (a value\n"
        "outside it makes the preset unusable) and the value a new panel starts with, which is also what a\n"
        "preset that leaves the attribute out means unless said otherwise; then an element with those\n"
        "values. Switches are `true` or `false`, colours `#rrggbb` (or `#aarrggbb` when not opaque).\n"
        "Every action also takes `active=\"false\"` (kept, not run); any other attribute an action does not\n"
        "list makes the preset unusable. The XMP action takes its fields as child elements\n"
        "(`<dc_title>...</dc_title>`, `__` between the steps of a structure); a field it does not know makes\n"
        "the preset unusable. The IPTC-IIM/XMP action takes its fields as `id_N` attributes, N the IIM\n"
        "dataset's number from 1 to 255 (`id_120=\"Caption\"`, `id_25` the keywords).\n\n");
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) text += refActionSection(entries[i]);
    text += QStringLiteral(
        "### Format elements\n\n"
        "Inside `Output`, an element named by a format's short name sets its write options; each key, its range\n"
        "and its starting value. Any other element, key or value makes the preset unusable. Other writers take\n"
        "an element without attributes.\n\n");
    text += refFormatSection();
    text += QStringLiteral(
        "\n### Output format names\n\n"
        "`format` takes one of these names (any letter case); a name such as `JPG` or `TIF` is refused.\n\n");
    text += refWrapped(writableFormatNames(), QStringLiteral(","));
    QStringList placeholders;
    // A null name ends the table, while an empty name only skips its row. The names are written in
    // braces, the way a text uses them.
    for (const PlaceholderEntry* row = placeholderTable(); row && row->name; ++row)
        if (*row->name && !placeholders.contains(QString::fromLatin1(row->name)))
            placeholders << QLatin1Char('{') + QString::fromLatin1(row->name) + QLatin1Char('}');
    text += QStringLiteral("\n### Placeholder names\n\n");
    text += refWrapped(placeholders, QStringLiteral(","));
    return text + QString::fromLatin1(kRefEnd);
}

TEST(ReferenceDoc, DocumentHoldsTheReferenceOfTheTables) {
    // With the program's table of known formats, which names each format's settings.
    initImageLibrary(QString(), true);
    // The text is made while the library is up, because the format sections read its tables; from
    // here on only strings are compared.
    const QString made = referenceText();
    exitImageLibrary();
    QFile f(QStringLiteral(BRIMSEL_SOURCE_DIR "/docs/reference.md"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString doc = QString::fromUtf8(f.readAll());
    f.close();
    const int begin = doc.indexOf(QLatin1String(kRefBegin));
    const int end = doc.indexOf(QLatin1String(kRefEnd));
    ASSERT_TRUE(begin >= 0 && end > begin) << "docs/reference.md lacks the reference markers";
    // The part held runs from the start of the first marker to the end of the second. With the
    // markers found at 100 and 500 and 26 characters in the closing one, that is 500 + 26 - 100 =
    // 426 characters.
    const QString held = doc.mid(begin, end + int(qstrlen(kRefEnd)) - begin);
    // In writing mode only this part is exchanged and the rest of the document is kept as read.
    // The test then returns before the comparison, which would still look at the old text in held.
    if (qEnvironmentVariableIsSet("BRIMSEL_WRITE_REFERENCE")) {
        doc.replace(begin, held.size(), made);
        // Truncating matters when the new reference is shorter: otherwise the end of the old file
        // would stay behind it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(doc.toUtf8());
        return;
    }
    EXPECT_EQ(held.toStdString(), made.toStdString()) << "run scripts/write-reference.sh";
}
}  // namespace
