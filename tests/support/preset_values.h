#pragma once
// Values a preset may hold for each key of an action's table, as text the
// way a preset file holds them, and how two values of a key compare by what
// they mean. The panel tests and the window's preset tests share them.
#include <QColor>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <cstring>

#include "app/actions/actionparams.h"
#include "app/engine/scriptvalue.h"

namespace presetvalues {

// Texts a panel can show: what a preset holds for these keys has a form (a
// file, a channel list, curve points); the other texts take any words.
const struct {
    const char* action;
    const char* key;
    const char* value;
} kTextSamples[] = {
    {"Text", "fontName", "DejaVu Sans"},
    {"Levels", "in_low", "10,20,30,40,"},
    {"Levels", "in_high", "200,210,220,230,"},
    {"Levels", "out_low", "5,6,7,8,"},
    {"Levels", "out_high", "250,240,230,220,"},
    {"Levels", "gamma", "1.5,1,0.8,1.2,"},
    {"Curves", "curve_0", "0,0,0.5,0.7,1,1,"},
    {"Curves", "curve_1", "0,0,0.4,0.6,1,1,"},
    {"Curves", "curve_2", "0,0.1,1,0.9,"},
    {"XMP", "xmpRights_Marked", "True"},
    {"XMP", "photoshop_Urgency", "3"},
    {"XMP", "xmp_Rating", "4"},
    {"Film Simulation", "clut", "/elsewhere/films/lookup_Warm.png"},
    {"Watermark", "filename", "/elsewhere/marks/logo.png"},
    {"Add mask", "filename", "/elsewhere/masks/round.png"},
};

// Values a key takes only beside another: the action checks them together.
const struct {
    const char* action;
    const char* key;
    const char* with;
    const char* value;
} kCompanions[] = {
    {"Canvas resize", "width", "relative", "true"},
    {"Canvas resize", "height", "relative", "true"},
    {"Canvas resize", "width3", "relative", "true"},
    {"Canvas resize", "height3", "relative", "true"},
    {"Resize", "width", "unit", "1"},  // pixels are whole
    {"Resize", "height", "unit", "1"},
    {"Resize", "sizeM", "mode", "3"},
    {"Curves", "curve_1", "count", "3"},
    {"Curves", "curve_2", "count", "3"},
};

// Keys an action does not read while another key holds one of some values:
// a panel may show them otherwise.
const struct {
    const char* action;
    const char* key;
    const char* other;
    int count;
    int values[3];
} kUnread[] = {
    {"Resize", "width", "mode", 1, {3}},  // megapixels
    {"Resize", "height", "mode", 1, {3}},
    {"Change color depth", "dither", "method", 2, {3, 4}},  // true colour is never dithered
    {"Change color depth", "ncompo", "method", 3, {0, 3, 4}},  // counts of palettes and grey ramps only
    {"Curves", "curve_1", "count", 1, {1}},  // one curve for all channels
    {"Curves", "curve_2", "count", 1, {1}},
};

// Values an action takes as another value of the same key.
const struct {
    const char* action;
    const char* key;
    int value, means;
} kAliases[] = {
    {"Change color depth", "dither", -1, 0},  // no dither
    {"Change color depth", "ncompo", -1, 256},  // the whole palette or grey ramp
};

inline QString numberText(double v) { return QString::number(v, 'g', 12); }

}  // namespace presetvalues

// The texts a preset may hold for rule of action, inside its range: for a
// number its two ends first, then one value between them (in hundredths,
// the finest step a panel shows); for a switch "true", then "false".
inline QStringList presetValuesInRange(const char* action, const ActionParamRule& rule) {
    using presetvalues::numberText;
    switch (rule.kind) {
        case ParamKind::Integer: {
            if (!rule.choices)
                return {numberText(rule.min), numberText(rule.max), numberText(std::floor((rule.min + rule.max) / 2))};
            QStringList choices;
            for (int v : paramRuleChoices(rule)) choices << QString::number(v);
            return choices;
        }
        case ParamKind::Number:
            return {numberText(rule.min), numberText(rule.max),
                    numberText(std::round((rule.min * 0.3 + rule.max * 0.7) * 100) / 100)};
        case ParamKind::Switch: return {QStringLiteral("true"), QStringLiteral("false")};
        case ParamKind::Colour: return {QStringLiteral("#123456"), QStringLiteral("#fedcba")};
        case ParamKind::Text:
            for (const auto& t : presetvalues::kTextSamples)
                if (std::strcmp(t.action, action) == 0 && std::strcmp(t.key, rule.key) == 0)
                    return {QString::fromUtf8(t.value)};
            return {QStringLiteral("Harbour at dusk")};
        case ParamKind::TextList: break;
    }
    return {};
}

// Sets what key needs beside it in params.
inline void addPresetCompanions(const char* action, const char* key, ActionParams* params) {
    for (const auto& c : presetvalues::kCompanions)
        if (std::strcmp(c.action, action) == 0 && std::strcmp(c.key, key) == 0)
            params->valueRef(c.with) = QString::fromUtf8(c.value);
}

// Whether action reads key at all under params.
inline bool presetKeyRead(const char* action, const char* key, const ActionParams& params) {
    for (const auto& u : presetvalues::kUnread) {
        if (std::strcmp(u.action, action) != 0 || std::strcmp(u.key, key) != 0) continue;
        const QVariant* other = params.find(u.other);
        for (int i = 0; i < u.count; ++i)
            if (other && variantToParamInt(*other) == u.values[i]) return false;
    }
    return true;
}

// The value action takes a number of key as.
inline double presetMeant(const char* action, const char* key, double value) {
    for (const auto& a : presetvalues::kAliases)
        if (std::strcmp(a.action, action) == 0 && std::strcmp(a.key, key) == 0 && value == a.value) return a.means;
    return value;
}

// Two values of a key of action as a preset means them: numbers by the value
// the action takes them as, switches by state, colours by their rgba, texts
// as they are; rule may be null.
inline bool samePresetMeaning(const char* action, const ActionParamRule* rule, const QVariant& given,
                              const QVariant& back) {
    if (rule) {
        switch (rule->kind) {
            case ParamKind::Integer:
            case ParamKind::Number:
                return std::fabs(presetMeant(action, rule->key, given.toDouble()) -
                                 presetMeant(action, rule->key, back.toDouble())) < 1e-9;
            case ParamKind::Switch: return given.toBool() == back.toBool();
            case ParamKind::Colour: return variantToParamColor(given).rgba() == variantToParamColor(back).rgba();
            case ParamKind::Text:
            case ParamKind::TextList: break;
        }
    }
    return scriptValueText(given) == scriptValueText(back);
}
