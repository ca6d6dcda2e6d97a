#pragma once
// The settings of one action instance, the instance itself and what apply
// receives besides the image.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdint>

#include "app/actions/rgbacolour.h"

class ProcessBase;

// Ordered keys with variant values. Keys are unique because entries are only
// added through the writable lookups; the list is implicitly shared.
class ActionParams {
public:
    // The value of key; an absent key answers a null variant, so it reads as
    // 0, false or empty, and is reported (reportMissingParam).
    const QVariant& value(const char* key) const;
    // Writable value of key, appended as a null entry when absent; a null key
    // matches the empty key.
    QVariant& valueRef(const char* key);
    // The same, comparing the stored key as Latin-1 text with key.
    QVariant& valueRefByString(const QString& key);

    // Lookup without the error line; null when absent.
    const QVariant* find(const char* key) const;

    int size() const { return entries.size(); }
    bool isEmpty() const { return entries.isEmpty(); }
    const QByteArray& keyAt(int i) const { return entries.at(i).key; }
    const QVariant& valueAt(int i) const { return entries.at(i).value; }

    // The untranslated name of the action these are the parameters of, which
    // the missing-key line names; null when unknown. Copies keep it.
    const char* owner() const { return ownerName; }
    void setOwner(const char* actionName) { ownerName = actionName; }

private:
    struct Entry {
        QByteArray key;
        QVariant value;
    };
    QVector<Entry> entries;
    const char* ownerName = nullptr;  // a constant that lives as long as the program
};

// Says on standard error that an action read a key its parameters lack: at
// most once per action for the whole run (a batch reads the same parameters
// for every file), naming the action and the key.
void reportMissingParam(const char* owner, const char* key);

// How a key was read: through one of the typed readers below, or as it is
// stored (ActionParams::value).
enum class ParamRead { Stored, Int, Double, Bool, Colour };
// Called with every read of a key, its kind and the value it gave (a colour
// as RgbaColour); for tests that check each key is read as its table's kind.
// Null stops it. Set it only while no other thread reads parameters.
typedef void (*ParamReadObserver)(const char* key, ParamRead how, const QVariant& result);
void setParamReadObserver(ParamReadObserver observer);

// A colour value of key: true and the converted colour when present (an
// unconvertible value gives an invalid colour); false, out unchanged and no
// error line when absent.
bool paramColor(const ActionParams& params, const char* key, RgbaColour& out);
// Red, green, blue and alpha of key's colour; an absent or unconvertible
// value gives 0, 0, 0, 255 (an absent key prints the error line).
void paramColorToRgba(uint8_t out[4], const ActionParams& params, const char* key);

// Numeric readers that never hand an out-of-range or non-finite number on:
// parameters from scripts are outside input. An absent key reads as 0 or
// false and is reported as value() reports it.
int32_t paramInt(const ActionParams& params, const char* key);     // clamped to 32 bits
double paramDouble(const ActionParams& params, const char* key);   // non-finite reads as 0
bool paramBool(const ActionParams& params, const char* key);
// The same conversions of a value already read.
int32_t variantToParamInt(const QVariant& v);
double variantToParamDouble(const QVariant& v);
// A stored colour as it is, "#..." text converted, a colour of another type
// through its registered converter (the window's QColor); anything else
// gives no colour.
RgbaColour variantToParamColor(const QVariant& v);

// What a script may hold for one parameter. Keys left out of an action's
// rules, and absent keys, are not checked (a script's reader fills an absent
// key from its rule, see completeActionParams).
enum class ParamKind : int32_t {
    Integer,  // a whole number from min to max
    Number,   // a decimal number from min to max
    Switch,   // true/false, empty (off) or a whole number
    Colour,   // "#rrggbb", "#aarrggbb" or empty
    Text,     // any text
    TextList, // a list of texts
};
struct ActionParamRule {
    const char* key;  // null ends a rule table
    ParamKind kind;
    double min, max;
    // The value a new instance starts with, as a script writes it; null
    // where it is the panel's own (the system's font).
    const char* start = nullptr;
    // What a script that leaves the key out means, where that is not start
    // (parameters from before the key existed); null: start.
    const char* absent = nullptr;
    // The whole numbers of the range that mean something, comma-separated,
    // where the others would be taken as one of them or do nothing; null:
    // every number of the range.
    const char* choices = nullptr;
    // What each value of a choice means, as the reference gives it: "0 fit,
    // 1 longest side"; for a set of flags "a sum of 1 top, 2 bottom". Null
    // for an amount.
    const char* meaning = nullptr;
};
// A key of an action's table as the action reads it. Made by paramKey in a
// constant expression, so that a name the table lacks does not compile: a
// misspelt key cannot be read. It reads wherever a key's name does.
struct ParamKey {
    const char* name;
    ParamKind kind;
    constexpr operator const char*() const { return name; }  // NOLINT(google-explicit-constructor)
};
constexpr bool sameParamKey(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
template <size_t N>
constexpr ParamKey paramKey(const ActionParamRule (&rules)[N], const char* name) {
    for (size_t i = 0; i < N && rules[i].key; ++i)
        if (sameParamKey(rules[i].key, name)) return ParamKey{rules[i].key, rules[i].kind};
    throw "the action's table has no such key";
}
// Whether rules hold key with its kind: for a key a panel shares between
// several actions, checked against each sharing action's table.
template <size_t N>
constexpr bool holdsParamKey(const ActionParamRule (&rules)[N], const ParamKey& key) {
    for (size_t i = 0; i < N && rules[i].key; ++i)
        if (sameParamKey(rules[i].key, key.name)) return rules[i].kind == key.kind;
    return false;
}

// The choices of an Integer rule as numbers; empty when it has none.
QVector<int> paramRuleChoices(const ActionParamRule& rule);
// The choices as a reader reads them: "0, 2".
QString paramRuleChoicesText(const ActionParamRule& rule);
// The rule of key in rules, or null.
const ActionParamRule* findParamRule(const ActionParamRule* rules, const char* key);
// The starting value of a rule as its kind stores it: int, double, bool,
// RgbaColour (none for an empty one), QString or QStringList; null without one.
QVariant paramRuleStart(const ActionParamRule& rule);
// The first value of params that its rule refuses, as a sentence naming the
// key, the value and what is allowed; empty when every value fits.
QString paramRuleProblem(const ActionParamRule* rules, const ActionParams& params);
// The first key of params that neither rules nor extraKeys (null-ended, may be
// null) name, as a sentence naming it and every key that is known; empty
// when every key is known. owner words a list without keys: "this format"
// gives "(this format takes none)".
QString paramKeyProblem(const ActionParamRule* rules, const ActionParams& params, const char* const* extraKeys,
                        const char* owner);

// The keys an entry of the window's action list adds to its parameters in a
// script: "active" = false for an entry kept but not run, "_collapse" for
// one shown collapsed. Every action takes them besides its own keys.
constexpr const char kActionActiveKey[] = "active";
constexpr const char kActionCollapseKey[] = "_collapse";
constexpr const char* const kActionListStateKeys[] = {kActionActiveKey, kActionCollapseKey, nullptr};
bool isActionListStateKey(const QByteArray& key);

struct ActionInstance {
    ProcessBase* prototype = nullptr;  // owned by the catalogue
    ActionParams params;
};

struct ApplyContext {
    int32_t counter = 0;  // running number of output names
    QString outputName;   // output file name with extension, no folder
    // The picture's size in the file when the load decoded it smaller for
    // this action (see ProcessBase::shrinkTarget); 0 when loaded whole.
    int32_t sourceWidth = 0, sourceHeight = 0;
    // The load already resized the picture to this action's target with its
    // mode (see ProcessBase::loadResizeMode).
    bool resizedOnLoad = false;
};
