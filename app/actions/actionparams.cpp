/*
 * Stores an action's settings as a list of key and value pairs and turns the stored variants into
 * checked numbers, switches and colours. The typed readers share one path: readStored looks the
 * key up and reports it when it is absent, a variantTo function or toBool converts the value, and
 * observeRead shows the result to an optional observer. The rule functions work apart from that
 * path, on a table that ends at a null key: they look for unknown keys or refused values and word
 * the first one as a sentence. The observer and the set of reported actions are shared by the
 * whole process.
 */
#include "app/actions/actionparams.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <atomic>

#include <QMutex>
#include <QSet>
#include <QStringList>

namespace {
// Lives as long as the program, so that readers which return a reference have something to refer
// to when the key is absent.
const QVariant kNullValue;
std::atomic<ParamReadObserver> gReadObserver{nullptr};

bool keyEquals(const QByteArray& stored, const char* key) { return key ? stored == key : stored.isEmpty(); }

void observeRead(const char* key, ParamRead how, const QVariant& result) {
    // The pointer is loaded once into a local, so the one tested is the one called even if the
    // observer is cleared in between.
    if (const ParamReadObserver observer = gReadObserver.load(std::memory_order_relaxed)) observer(key, how, result);
}

// The stored value of key, or the null variant after reporting it missing.
const QVariant& readStored(const ActionParams& params, const char* key) {
    // The reference points into the entries of params, so it must not be kept across a change to
    // them.
    if (const QVariant* v = params.find(key)) return *v;
    reportMissingParam(params.owner(), key);
    return kNullValue;
}
}  // namespace

void setParamReadObserver(ParamReadObserver observer) { gReadObserver.store(observer); }

void reportMissingParam(const char* owner, const char* key) {
    // A missing key is a broken preset: said on standard error whatever the
    // debug setting, so it never mixes with a headless batch's output.
    static QMutex mutex;
    static QSet<QByteArray> reported;
    const QByteArray action(owner ? owner : "");
    {
        // The lock covers the set but not the write to stderr. The set holds action names, not
        // keys: an action that lacks two keys gets a line for the first one read only, and all
        // callers with a null owner share the empty name.
        QMutexLocker lock(&mutex);
        if (reported.contains(action)) return;
        reported.insert(action);
    }
    const QByteArray name(key ? key : "");
    const QByteArray line = owner ? "#### PARAMS: ERROR!!!!! the action \"" + action + "\" has no attribute \"" + name +
                                        "\"\n"
                                  : "#### PARAMS: ERROR!!!!! no attribute \"" + name + "\"\n";
    std::fputs(line.constData(), stderr);
}

// A linear search that tells neither the observer nor stderr, which lets paramRuleProblem test for
// optional keys quietly.
const QVariant* ActionParams::find(const char* key) const {
    for (const Entry& e : entries)
        if (keyEquals(e.key, key)) return &e.value;
    return nullptr;
}

const QVariant& ActionParams::value(const char* key) const {
    const QVariant& v = readStored(*this, key);
    observeRead(key, ParamRead::Stored, v);
    return v;
}

// The reference is good only until the next key is added, since appending may move the entries.
// Looping over the non-const list first separates it from copies of these parameters, so writing
// through the result leaves them alone.
QVariant& ActionParams::valueRef(const char* key) {
    for (Entry& e : entries)  // non-const access detaches first
        if (keyEquals(e.key, key)) return e.value;
    entries.append(Entry{key ? QByteArray(key) : QByteArray(), QVariant()});
    return entries.last().value;
}

QVariant& ActionParams::valueRefByString(const QString& key) {
    for (Entry& e : entries)
        if (QString::fromLatin1(e.key) == key) return e.value;
    entries.append(Entry{key.toLatin1(), QVariant()});
    return entries.last().value;
}

RgbaColour variantToParamColor(const QVariant& v) {
    if (v.userType() == rgbaColourTypeId()) return v.value<RgbaColour>();
    if (v.userType() == QMetaType::QString) return RgbaColour::fromText(v.toString());
    // A QColor from the window's panels, converted by the drawing side.
    if (v.canConvert<RgbaColour>()) return v.value<RgbaColour>();
    return RgbaColour();
}

bool paramColor(const ActionParams& params, const char* key, RgbaColour& out) {
    // Uses find rather than readStored because an absent colour is a normal answer here. The
    // observer is not told of it either, whereas paramInt and the others report the 0 or false
    // they return.
    const QVariant* v = params.find(key);
    if (!v) return false;
    out = variantToParamColor(*v);
    observeRead(key, ParamRead::Colour, QVariant::fromValue(out));
    return true;
}

void paramColorToRgba(uint8_t out[4], const ActionParams& params, const char* key) {
    std::memset(out, 0, 4);
    const RgbaColour c = variantToParamColor(readStored(params, key));
    observeRead(key, ParamRead::Colour, QVariant::fromValue(c));
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
    out[3] = c.alpha;
}

// Floating values are clamped before they are rounded, because rounding a number beyond 64 bits is
// undefined: 3e9 gives 2147483647 and 2.6 gives 3. Other types pass through a 64-bit integer and
// are clamped there, so the text "3000000000" also gives 2147483647, while the text "2.6" is no
// whole number and gives 0.
int32_t variantToParamInt(const QVariant& v) {
    const int type = v.userType();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d)) return 0;
        // Rounds as the variant conversion does, once the value is in range.
        return int32_t(qRound64(std::max(double(INT32_MIN), std::min(double(INT32_MAX), d))));
    }
    const qlonglong n = v.toLongLong();
    return int32_t(std::max<qlonglong>(INT32_MIN, std::min<qlonglong>(INT32_MAX, n)));
}

double variantToParamDouble(const QVariant& v) {
    const double d = v.toDouble();
    return std::isfinite(d) ? d : 0.0;
}

int32_t paramInt(const ActionParams& params, const char* key) {
    const int32_t n = variantToParamInt(readStored(params, key));
    // The observer gets the converted number, so a test sees what the action sees and not the
    // stored variant.
    observeRead(key, ParamRead::Int, n);
    return n;
}

double paramDouble(const ActionParams& params, const char* key) {
    const double d = variantToParamDouble(readStored(params, key));
    observeRead(key, ParamRead::Double, d);
    return d;
}

bool paramBool(const ActionParams& params, const char* key) {
    // Text reads as a switch does in a script: "false", "0" and empty are off.
    const bool b = readStored(params, key).toBool();
    observeRead(key, ParamRead::Bool, b);
    return b;
}

namespace {
// Bool is not in the list, so a stored true or false is refused where a rule wants an Integer or a
// Number.
bool isIntegerType(int type) {
    return type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong ||
           type == QMetaType::ULongLong || type == QMetaType::Short || type == QMetaType::UShort ||
           type == QMetaType::Long || type == QMetaType::ULong;
}

// A whole number of the value, from numbers or decimal text.
bool readWholeNumber(const QVariant& v, double* out) {
    const int type = v.userType();
    if (isIntegerType(type)) {
        *out = v.toDouble();
        return true;
    }
    if (type == QMetaType::Double || type == QMetaType::Float) {
        *out = v.toDouble();
        // A stored 5.0 passes as whole and 5.5 does not; infinity has to be ruled out first
        // because it equals its own floor.
        return std::isfinite(*out) && std::floor(*out) == *out;
    }
    if (type != QMetaType::QString) return false;
    // Text is stricter than a stored double: " 12 " is taken after trimming, but "5.0" and "0x10"
    // are refused.
    bool ok = false;
    *out = double(v.toString().trimmed().toLongLong(&ok, 10));
    return ok;
}

bool readNumber(const QVariant& v, double* out) {
    const int type = v.userType();
    bool ok = isIntegerType(type) || type == QMetaType::Double || type == QMetaType::Float;
    if (ok) *out = v.toDouble();
    else if (type == QMetaType::QString)
        *out = v.toString().trimmed().toDouble(&ok);
    return ok && std::isfinite(*out);
}

// The words every switch takes: "yes" or "2" would read as on in one place
// and be refused in another.
bool isSwitchValue(const QVariant& v) {
    if (v.userType() == QMetaType::Bool) return true;
    double n;
    if (isIntegerType(v.userType())) return readWholeNumber(v, &n) && (n == 0 || n == 1);
    // Types other than bool and integers are judged by their text. A stored 1.0 reads as "1" and
    // passes, 0.5 is refused, and a null variant gives empty text and so means off.
    const QString s = v.toString().trimmed();
    // Empty text is how a switch reads as off.
    return s.isEmpty() || s == QLatin1String("0") || s == QLatin1String("1") ||
           s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

bool isColourValue(const QVariant& v) {
    if (v.userType() == rgbaColourTypeId() || v.userType() == QMetaType::QColor) return true;
    if (v.userType() != QMetaType::QString) return false;
    const QString s = v.toString().trimmed();
    // Text needs the leading '#', so a colour name such as "red" is refused here.
    return s.isEmpty() || (s.startsWith(QLatin1Char('#')) && RgbaColour::fromText(s).isValid());
}

QString rangeText(const ActionParamRule& rule) {
    if (rule.choices) return QStringLiteral("one of %1").arg(paramRuleChoicesText(rule));
    const bool whole = rule.kind == ParamKind::Integer;
    // Twelve digits keep a limit such as 1000000 in plain form; the default six would print it as
    // 1e+06.
    return QStringLiteral("%1 from %2 to %3")
        .arg(QLatin1String(whole ? "a whole number" : "a number"))
        .arg(QString::number(rule.min, 'g', 12))
        .arg(QString::number(rule.max, 'g', 12));
}
}  // namespace

QVector<int> paramRuleChoices(const ActionParamRule& rule) {
    QVector<int> choices;
    if (!rule.choices) return choices;
    // A piece that is not a number becomes 0 and would then count as an allowed choice, so a table
    // must have digits between all its commas.
    for (const QByteArray& n : QByteArray(rule.choices).split(',')) choices.append(n.trimmed().toInt());
    return choices;
}

QString paramRuleChoicesText(const ActionParamRule& rule) {
    return QString::fromLatin1(rule.choices ? rule.choices : "").replace(QLatin1Char(','), QLatin1String(", "));
}

QString paramRuleProblem(const ActionParamRule* rules, const ActionParams& params) {
    // Problems are found in the order of the table, not of the parameters, and the first one ends
    // the search.
    for (const ActionParamRule* rule = rules; rule && rule->key; ++rule) {
        const QVariant* v = params.find(rule->key);
        if (!v) continue;
        double n = 0;
        QString wanted;
        switch (rule->kind) {
            case ParamKind::Integer:
                // The range is tested before the cast to int, which keeps the cast from
                // overflowing as long as the limits fit an int. With a range of 0 to 3 and the
                // choices "0,2", the value 1 is in range but still refused as not one of 0, 2.
                if (!readWholeNumber(*v, &n) || n < rule->min || n > rule->max ||
                    (rule->choices && !paramRuleChoices(*rule).contains(int(n))))
                    wanted = rangeText(*rule);
                break;
            case ParamKind::Number:
                if (!readNumber(*v, &n) || n < rule->min || n > rule->max) wanted = rangeText(*rule);
                break;
            case ParamKind::Switch:
                if (!isSwitchValue(*v)) wanted = QStringLiteral("true or false (1 or 0)");
                break;
            case ParamKind::Colour:
                if (!isColourValue(*v)) wanted = QStringLiteral("a colour such as #ff8000");
                break;
            case ParamKind::Text:
            case ParamKind::TextList:
                break;
        }
        // A filled wanted text is the sign of a refusal; Text and TextList leave it empty, so they
        // accept whatever is stored.
        if (!wanted.isEmpty())
            return QStringLiteral("%1=\"%2\" is not %3").arg(QLatin1String(rule->key), v->toString(), wanted);
    }
    return QString();
}

QString paramKeyProblem(const ActionParamRule* rules, const ActionParams& params, const char* const* extraKeys,
                        const char* owner) {
    // known decides what is accepted and shown is what the message offers. The comparison is
    // exact, so "Active" is unknown where "active" is known.
    QStringList known, shown;
    for (const ActionParamRule* rule = rules; rule && rule->key; ++rule) known << QString::fromLatin1(rule->key);
    for (const char* const* extra = extraKeys; extra && *extra; ++extra) known << QString::fromLatin1(*extra);
    // Keys starting with '_' are the program's own bookkeeping: taken, never offered.
    for (const QString& key : qAsConst(known))
        if (!key.startsWith(QLatin1Char('_'))) shown << key;
    for (int i = 0; i < params.size(); ++i) {
        const QString key = QString::fromLatin1(params.keyAt(i));
        if (known.contains(key)) continue;
        return QStringLiteral("unknown attribute \"%1\" (%2)")
            .arg(key, shown.isEmpty() ? QStringLiteral("%1 takes none").arg(QLatin1String(owner))
                                      : QStringLiteral("known: ") + shown.join(QStringLiteral(", ")));
    }
    return QString();
}

bool isActionListStateKey(const QByteArray& key) {
    for (const char* const* k = kActionListStateKeys; *k; ++k)
        if (key == *k) return true;
    return false;
}

const ActionParamRule* findParamRule(const ActionParamRule* rules, const char* key) {
    // A null table finds nothing, but key itself must not be null because strcmp reads it.
    for (const ActionParamRule* r = rules; r && r->key; ++r)
        if (std::strcmp(r->key, key) == 0) return r;
    return nullptr;
}

QVariant paramRuleStart(const ActionParamRule& rule) {
    // No start at all gives a null variant, while an empty start gives the kind's own zero: 0 for
    // Integer, empty text for Text.
    if (!rule.start) return QVariant();
    const QString text = QString::fromUtf8(rule.start);
    switch (rule.kind) {
        case ParamKind::Integer: return text.toInt();
        case ParamKind::Number: return text.toDouble();
        // Only the exact word "true" starts a switch as on; a table that says "1" would start it
        // as off.
        case ParamKind::Switch: return text == QLatin1String("true");
        case ParamKind::Colour: return QVariant::fromValue(RgbaColour::fromText(text));
        case ParamKind::Text: return text;
        case ParamKind::TextList:
            // "a|b" gives two texts. Empty text is handled apart because splitting it would give a
            // list with one empty text instead of an empty list.
            return text.isEmpty() ? QStringList() : text.split(QLatin1Char('|'));
    }
    return QVariant();
}
