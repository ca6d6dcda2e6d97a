// Every action's parameter table, through the script reader: a preset holding
// each table's starting values is accepted whole, and a value just outside a
// ranged attribute makes the preset unusable with a message naming the
// action, the attribute, the value and the range. The plain-text reader fills
// every key of the tables.
#include <QColor>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "tests/app/engine/cli/cli_fixture.h"

#include "app/actions/paramtables.h"
#include "app/engine/legacyconvert.h"
#include "app/engine/scriptfile.h"
#include "app/engine/scriptvalue.h"

namespace {
class ParamTableTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        actions = createActionCatalogue();
    }
    void TearDown() override {
        qDeleteAll(actions);
        ScriptTest::TearDown();
    }

    // The table's starting values as an element, with key set to value when
    // key is given; the XMP action's keys are child elements.
    static QByteArray element(const char* name, const char* key = nullptr, const QString& value = QString()) {
        const QString tag = actionScriptName(name);
        const bool xmp = tag == QLatin1String("XMP");
        QString attributes, children;
        for (const ActionParamRule* r = actionParamTable(name); r && r->key; ++r) {
            const QVariant start = paramRuleStart(*r);
            QString text = start.userType() == QMetaType::QStringList ? start.toStringList().join(QLatin1Char(','))
                                                                      : scriptValueText(start);
            if (key && qstrcmp(key, r->key) == 0) text = value;
            else if (!start.isValid() && qstrcmp(r->key, "fontName") != 0) continue;
            else if (!start.isValid()) text = QStringLiteral("Sans");
            if (xmp) children += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(r->key), text.toHtmlEscaped());
            else attributes += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(r->key), text.toHtmlEscaped());
        }
        return (QStringLiteral("<%1%2>%3</%1>").arg(tag, attributes, children)).toUtf8();
    }

    QStringList problemsOf(const QByteArray& actionElement, QList<ActionInstance>* read = nullptr) {
        const QByteArray script = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                  "<Tarvel_script version=\"1.0\" name=\"t\">\n" +
                                  actionElement +
                                  "\n<Output format=\"PNG\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n";
        QString name;
        QList<FormatSettings> formats;
        ActionParams output, options;
        QStringList problems;
        const QList<ActionInstance> result = loadScriptFile(writeFile(QStringLiteral("t.qvb"), script), &name, actions,
                                                            &formats, &output, &options, &problems);
        if (read) *read = result;
        return problems;
    }

    QList<ProcessBase*> actions;
};

TEST_F(ParamTableTest, EveryStartingValueIsAcceptedAndEveryRangeIsHeld) {
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    int ranged = 0;
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const char* name = entries[i].name;
        SCOPED_TRACE(name);
        const ActionParamRule* rules = actionParamTable(name);
        ASSERT_NE(rules, nullptr) << "no parameter table";
        QList<ActionInstance> read;
        EXPECT_EQ(problemsOf(element(name), &read), QStringList());
        ASSERT_EQ(read.size(), 1);
        for (const ActionParamRule* r = rules; r->key; ++r) {
            EXPECT_TRUE(!paramRuleStart(*r).isValid() || read[0].params.find(r->key)) << r->key;
            if (r->kind != ParamKind::Integer && r->kind != ParamKind::Number) continue;
            SCOPED_TRACE(r->key);
            ASSERT_LE(r->min, r->max);
            ASSERT_TRUE(!r->start || (std::atof(r->start) >= r->min && std::atof(r->start) <= r->max));
            // Just above the top, or just below the bottom of a range that
            // reaches the top of the 32-bit numbers.
            const double step = r->kind == ParamKind::Integer ? 1 : std::max(0.5, (r->max - r->min) / 1000);
            const double outside = r->max < 2147483647.0 ? r->max + step : r->min - step;
            if (outside < -2147483648.0) continue;  // every whole number fits
            const QString value = QString::number(outside, 'g', 12);
            const QStringList problems = problemsOf(element(name, r->key, value));
            ASSERT_EQ(problems.size(), 1) << problems.join(QLatin1Char('\n')).toStdString();
            const QString allowed =
                r->choices ? QStringLiteral("one of %1").arg(paramRuleChoicesText(*r))
                           : QStringLiteral("a %1 from %2 to %3")
                                 .arg(QLatin1String(r->kind == ParamKind::Integer ? "whole number" : "number"),
                                      QString::number(r->min, 'g', 12), QString::number(r->max, 'g', 12));
            const QString wanted = QStringLiteral("action \"%1\": %2=\"%3\" is not %4")
                                       .arg(QLatin1String(name), QLatin1String(r->key), value, allowed);
            EXPECT_EQ(problems[0], wanted);
            ++ranged;
            // Inside the range, a number that is no choice is refused as well.
            for (double n = r->min; r->choices && n <= r->max; ++n) {
                if (paramRuleChoices(*r).contains(int(n))) continue;
                const QString between = QString::number(n);
                EXPECT_EQ(problemsOf(element(name, r->key, between)),
                          QStringList{QStringLiteral("action \"%1\": %2=\"%3\" is not %4")
                                          .arg(QLatin1String(name), QLatin1String(r->key), between, allowed)});
            }
        }
    }
    EXPECT_GT(ranged, 0);
}

TEST_F(ParamTableTest, PlainTextCommandsFillEveryKeyOfTheirActionsTable) {
    std::vector<LegacyCommand> records;
    parseLegacyScriptData(QByteArrayLiteral("resize( 1 lanczos 50% 50% 0 1 0 )\ncanvas( 1 #10 #20 4 255 0 0 )\n"
                                            "text( 255 0 Arial -12 0 1 0 0 10 10 Hello )\nbrightness( 20 )\n"
                                            "grey( 0 200 )\nnoise( gaussian 25 )\nnoise( reduce )\nsepia( 40 )\n"
                                            "waves( 1.5 2 30 )\nnormex( 1 2 3 )\ndeinter( even dup )\n"),
                          &records);
    const QList<ActionInstance> read = convertLegacyCommands(records, actions);
    ASSERT_EQ(read.size(), 11);
    for (const ActionInstance& a : read) {
        SCOPED_TRACE(a.prototype->name());
        const ActionParamRule* rules = actionParamTable(a.prototype->name());
        for (int i = 0; i < a.params.size(); ++i)
            EXPECT_NE(findParamRule(rules, a.params.keyAt(i).constData()), nullptr) << a.params.keyAt(i).constData();
        for (const ActionParamRule* r = rules; r && r->key; ++r)
            EXPECT_TRUE(!r->start || a.params.find(r->key)) << r->key;
        EXPECT_EQ(a.prototype->paramProblem(a.params), QString()) << flatten(a.params).toStdString();
    }
    // What each command gives survives the filling.
    EXPECT_EQ(read[0].params.find("unit")->toInt(), 1);
    EXPECT_EQ(read[0].params.find("width")->toInt(), 50);
    EXPECT_EQ(read[0].params.find("resample")->toInt(), 7);
    EXPECT_EQ(read[2].params.find("text")->toString(), QStringLiteral("Hello"));
    EXPECT_EQ(read[2].params.find("fontSize")->toInt(), 12);
    EXPECT_EQ(read[2].params.find("textColor")->value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(read[3].params.find("brightness")->toInt(), 20);
    EXPECT_DOUBLE_EQ(read[3].params.find("gamma")->toDouble(), 1.0);
    EXPECT_EQ(read[5].params.find("type")->toInt(), 1);
    EXPECT_TRUE(read[6].params.isEmpty());
    EXPECT_DOUBLE_EQ(read[9].params.find("expansion")->toDouble(), 3.0);
}
}  // namespace

namespace {
// The numbers a meaning names: "0 fit, 1 longest side" gives 0 and 1; "a
// sum of 1 top, 2 bottom" gives 1 and 2, with *flags set.
QVector<int> meaningNumbers(const QString& meaning, bool* flags) {
    QString text = meaning;
    *flags = text.startsWith(QLatin1String("a sum of "));
    if (*flags) text = text.mid(9);
    else if (text.startsWith(QLatin1String("where "))) text = text.section(QLatin1Char(':'), 1).trimmed();
    QVector<int> numbers;
    for (const QString& item : text.split(QStringLiteral(", "))) {
        // An item starts with its number; "-1 and 0 none" names two.
        const QStringList words = item.split(QLatin1Char(' '));
        bool ok = false;
        int v = words.value(0).toInt(&ok);
        if (ok) numbers.append(v);
        if (ok && words.value(1) == QLatin1String("and") && (v = words.value(2).toInt(&ok), ok)) numbers.append(v);
    }
    return numbers;
}
}  // namespace

// Every attribute whose numbers name choices (modes, kinds, places, flags)
// says in the reference what each one does, and names exactly the values the
// attribute takes; an amount (a size, a strength) names nothing.
TEST_F(ParamTableTest, EveryChoiceNamesItsValues) {
    // Short ranges that are amounts, not choices.
    const struct {
        const char* action;
        const char* key;
    } amounts[] = {
        {"Average", "size"},      {"Gaussian blur", "size"}, {"Maximum", "size"},
        {"Minimum", "size"},      {"Median box", "size"},    {"Median cross", "size"},
        {"Oil painting", "value"}, {"Oil painting 2", "value"},
    };
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const char* action = entries[i].name;
        for (const ActionParamRule* r = actionParamTable(action); r && r->key; ++r) {
            SCOPED_TRACE(std::string(action) + " " + r->key);
            bool amount = false;
            for (const auto& a : amounts) amount |= qstrcmp(a.action, action) == 0 && qstrcmp(a.key, r->key) == 0;
            const bool shortRange = r->kind == ParamKind::Integer && r->max - r->min <= 16;
            if ((shortRange || r->choices) && !amount) {
                EXPECT_NE(r->meaning, nullptr) << "its choices have no names";
            }
            if (amount) {
                EXPECT_EQ(r->meaning, nullptr);
            }
            if (!r->meaning) continue;
            bool flags = false;
            QVector<int> named = meaningNumbers(QString::fromUtf8(r->meaning), &flags);
            std::sort(named.begin(), named.end());
            if (flags) {
                // Flags: powers of two that add up to the largest value.
                int sum = 0;
                for (int f : named) {
                    EXPECT_EQ(f & (f - 1), 0) << f << " is no single flag";
                    sum += f;
                }
                EXPECT_EQ(sum, int(r->max));
                continue;
            }
            QVector<int> values = paramRuleChoices(*r);
            if (values.isEmpty() && shortRange)
                for (int v = int(r->min); v <= int(r->max); ++v) values.append(v);
            if (values.isEmpty()) {
                // A wide range (dither codes): the names lie inside it.
                for (int v : named) EXPECT_TRUE(v >= r->min && v <= r->max) << v;
                continue;
            }
            EXPECT_EQ(named, values) << r->meaning;
        }
    }
}
