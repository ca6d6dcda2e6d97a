// The README's reference of preset elements is made from the program's own
// tables: every action with the keys and starting values of its panel and
// the ranges its script check takes, every format element with its keys, the
// output format names and the placeholder names. This test fails when the
// README and the tables differ; scripts/readme-reference.sh rewrites the
// README's part (it runs this test with BRIMSEL_WRITE_README set).
#include "panel_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "app/actions/catalogue.h"
#include "app/core/formatoptions.h"
#include "app/core/formatsettings.h"
#include "app/core/knownformats.h"
#include "app/engine/scriptvalue.h"
#include "app/metadata/placeholders.h"
#include "lib/core/format_table.h"

namespace {
// Builds a Markdown text from the action, format and placeholder tables and holds it against the
// part of README.md between these two markers. readmeReference joins the sections: an action's
// values come from a newly made panel and its ranges from the action's rules, while format values
// come from default WriteOptions. The test then either compares the two texts or writes the new
// one into the README. The markers belong to the compared text and are also how the old part is
// found, so changing one means changing the README with it.
const char kRefBegin[] = "<!-- reference: made by scripts/readme-reference.sh -->\n";
const char kRefEnd[] = "<!-- end of reference -->\n";

// The stored type decides, not the value: 5 held as an int is a "whole number", 5.0 held as a
// double a "number". A type not listed counts as text.
QString refTypeText(const QVariant& v) {
    switch (v.userType()) {
        case QMetaType::Bool: return QStringLiteral("switch");
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: return QStringLiteral("whole number");
        case QMetaType::Double:
        case QMetaType::Float: return QStringLiteral("number");
        case QMetaType::QColor: return QStringLiteral("colour");
        case QMetaType::QStringList:
        case QMetaType::QVariantList: return QStringLiteral("list of texts");
        default: return QStringLiteral("text");
    }
}

// Up to 12 significant digits without trailing zeros: 100.0 gives 100 and 0.5 stays 0.5, but
// 1000000000000 turns into 1e+12.
QString refNumber(double v) { return QString::number(v, 'g', 12); }

// Walks the rules up to the entry with a null key; a null table gives no text. The result brings
// its own comma, such as ", 1 to 100", so the caller can put it straight after the type.
QString refRuleText(const ActionParamRule* rules, const QByteArray& key) {
    for (const ActionParamRule* r = rules; r && r->key; ++r)
        if (key == r->key && (r->kind == ParamKind::Integer || r->kind == ParamKind::Number))
            return QStringLiteral(", %1 to %2").arg(refNumber(r->min), refNumber(r->max));
    return QString();
}

// A list of a and b shows as `a|b`. An empty value becomes the plain word, since a pair of
// backticks with nothing between them would not show as code.
QString refValueText(const QVariant& v) {
    const QString text = v.userType() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char('|'))
                                                                 : scriptValueText(v);
    return text.isEmpty() ? QStringLiteral("empty") : QLatin1Char('`') + text + QLatin1Char('`');
}

// Replaces the angle brackets, the ampersand and the double quote, which is enough for element
// text and for attributes in double quotes.
QString refXmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

QString refActionSection(const ActionCatalogueEntry& entry) {
    const ProcessBase* action = PanelTest::prototype(entry.name);
    QString element = QString::fromLatin1(entry.name);
    // XML names can hold neither a space nor a slash, so a name like "A/B C" becomes A_B_C.
    element.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
    ActionParams params;
    if (action) {
        std::unique_ptr<QWidget> panel = PanelTest::makePanel(entry.name);
        if (panel) params = action->getParams(panel.get());
    }
    QString text = QStringLiteral("- `%1`").arg(element);
    // Also ends the work when there is no prototype or no panel, as params is then still empty.
    // The loop below relies on this when it uses action without a null check.
    if (params.isEmpty()) return text + QStringLiteral(": no attributes.\n\n      <%1/>\n\n").arg(element);
    text += QStringLiteral(":\n");
    const bool xmp = element == QLatin1String("XMP");
    QString example = QStringLiteral("      <%1").arg(element);
    QString children;
    int line = example.size();
    for (int i = 0; i < params.size(); ++i) {
        const QByteArray& key = params.keyAt(i);
        const QVariant& v = params.valueAt(i);
        // The starting font is the system's; the reference must not depend on it.
        const bool font = key == "fontName";
        // One arg call fills all four places at once, so a "%1" inside a value stays as it is;
        // chained calls would replace it.
        text += QStringLiteral("  - `%1` %2%3, starts at %4\n")
                    .arg(QString::fromLatin1(key), refTypeText(v), refRuleText(action->paramRules(), key),
                         font ? QStringLiteral("the system's font") : refValueText(v));
        // The sample element joins a list with commas, unlike the bars in the description above.
        const QString value = font ? QStringLiteral("Sans")
                              : v.userType() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(','))
                                                                       : scriptValueText(v);
        // XMP carries its values as child elements, which are gathered here and put in after the
        // loop.
        if (xmp) {
            children += QStringLiteral("<%1>%2</%1>").arg(QString::fromLatin1(key), refXmlEscaped(value));
            continue;
        }
        const QString attribute = QStringLiteral(" %1=\"%2\"").arg(QString::fromLatin1(key), refXmlEscaped(value));
        // An attribute that would pass 100 characters starts a new line, indented by the element
        // name's length to stand under the first attribute. It is never split, so a very long one
        // still exceeds the limit.
        if (line + attribute.size() > 100) {
            example += QStringLiteral("\n       ") + QString(element.size(), QLatin1Char(' '));
            line = 8 + element.size();
        }
        example += attribute;
        line += attribute.size();
    }
    example += xmp ? QStringLiteral(">%1</%2>").arg(children, element) : QStringLiteral("/>");
    return text + QLatin1Char('\n') + example + QStringLiteral("\n\n");
}

QString refFormatSection() {
    QString text;
    const WriteOptions defaults;
    for (const QString& element : formatSettingsElements()) {
        QList<FormatSettingKey> keys;
        formatSettingKeys(element, &keys);
        // A name that belongs to no format gives a negative index; its values then come from the
        // last entry of toFormatSettings, so the order of that list matters here.
        const int index = formatIndexByName(element.toLower().toLatin1().constData());
        const FormatSettingsEntry values =
            index >= 0 ? defaults.formatSettingsFor(index) : defaults.toFormatSettings().last();
        text += QStringLiteral("- `%1`:").arg(element);
        for (const FormatSettingKey& k : keys) {
            QVariant start;
            for (const auto& p : values.params)
                if (p.first == k.name) start = p.second;
            const QString kind = k.isSwitch ? QStringLiteral("switch")
                                            : QStringLiteral("%1 to %2").arg(refNumber(k.min), refNumber(k.max));
            text += QStringLiteral(" `%1` %2 (%3);").arg(QLatin1String(k.name), kind, refValueText(start));
        }
        // Drops the semicolon after the last key so that the full stop can take its place. For an
        // element without keys it drops the colon instead.
        text.chop(1);
        text += QStringLiteral(".\n");
    }
    return text;
}

QStringList writableFormatNames() {
    QStringList names;
    // Formats without a short name are left out even when they can be written.
    for (int i = 0; i < formatCount(); ++i)
        if (formatCanWrite(i) && formatShortName(i)) names << QString::fromLatin1(formatShortName(i)).toUpper();
    return names;
}

QString refWrapped(const QStringList& words, const QString& separator) {
    QString text, line;
    for (const QString& w : words) {
        const QString piece = QLatin1Char('`') + w + QLatin1Char('`') + separator;
        // With two-letter words and a comma, a piece is 5 characters and 6 with its space: sixteen
        // fill 96, and the seventeenth would reach 101 and goes to the next line.
        if (line.size() + piece.size() > 100) {
            text += line.trimmed() + QLatin1Char('\n');
            line.clear();
        }
        line += piece + QLatin1Char(' ');
    }
    line = line.trimmed();
    // Only the very last separator goes; lines broken earlier keep theirs. An empty list gives a
    // lone line break.
    if (line.endsWith(separator)) line.chop(separator.size());
    return text + line + QLatin1Char('\n');
}

QString readmeReference() {
    QString text = QString::fromLatin1(kRefBegin);
    text += QStringLiteral(
        "### Every action\n\n"
        "Each action's element name, then each attribute: its type, the range the script check takes (where it\n"
        "has one) and the value a new panel starts with; then an element with those values. Switches are `true`\n"
        "or `false`, colours `#rrggbb` (or `#aarrggbb` when not opaque). Every action also takes\n"
        "`active=\"false\"` (kept, not run).\n\n");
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
    // A null name ends the table, while rows with an empty name are passed over.
    for (const PlaceholderEntry* row = placeholderTable(); row && row->name; ++row)
        if (*row->name && !placeholders.contains(QString::fromLatin1(row->name)))
            placeholders << QLatin1Char('{') + QString::fromLatin1(row->name) + QLatin1Char('}');
    text += QStringLiteral("\n### Placeholder names\n\n");
    text += refWrapped(placeholders, QStringLiteral(","));
    return text + QString::fromLatin1(kRefEnd);
}

TEST(ReadmeReference, ReadmeHoldsTheReferenceOfTheTables) {
    // With the program's table of known formats, which names each format's settings.
    initImageLibrary(QString(), true);
    // Must run between the library's start and exit, because the format tables are read here; the
    // finished string outlives them.
    const QString made = readmeReference();
    exitImageLibrary();
    QFile f(QStringLiteral(BRIMSEL_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString readme = QString::fromUtf8(f.readAll());
    f.close();
    const int begin = readme.indexOf(QLatin1String(kRefBegin));
    const int end = readme.indexOf(QLatin1String(kRefEnd));
    // Since begin is at least 0, the second test also catches a missing end marker, whose position
    // is -1.
    ASSERT_TRUE(begin >= 0 && end > begin) << "README.md lacks the reference markers";
    // The cut includes the end marker: with begin 100, end 500 and a marker of 26 characters it is
    // 426 long.
    const QString held = readme.mid(begin, end + int(qstrlen(kRefEnd)) - begin);
    // Being set is enough, even to an empty value. This branch returns before the comparison, so a
    // rewriting run does not fail over the difference it has just removed.
    if (qEnvironmentVariableIsSet("BRIMSEL_WRITE_README")) {
        readme.replace(begin, held.size(), made);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(readme.toUtf8());
        return;
    }
    // As std::string, gtest prints the texts readably and shows which lines differ.
    EXPECT_EQ(held.toStdString(), made.toStdString()) << "run scripts/readme-reference.sh";
}
}  // namespace
