#include "app/actions/actionparams.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <algorithm>

namespace {
const QVariant kNullValue;

bool keyEquals(const QByteArray& stored, const char* key) { return key ? stored == key : stored.isEmpty(); }

QColor variantToColor(const QVariant& v) {
    if (v.userType() == QMetaType::QColor) return v.value<QColor>();
    // Texts such as "#ff0000" or colour names convert; anything else is invalid.
    if (v.canConvert<QColor>()) return v.value<QColor>();
    return QColor();
}
}  // namespace

const QVariant* ActionParams::find(const char* key) const {
    for (const Entry& e : entries)
        if (keyEquals(e.key, key)) return &e.value;
    return nullptr;
}

const QVariant& ActionParams::value(const char* key) const {
    if (const QVariant* v = find(key)) return *v;
    // A missing key is a broken preset: said on standard error whatever the
    // debug setting, so it never mixes with a headless batch's output.
    std::fputs("#### PARAMS: ERROR!!!!!\n", stderr);
    return kNullValue;
}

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

bool paramColor(const ActionParams& params, const char* key, QColor& out) {
    const QVariant* v = params.find(key);
    if (!v) return false;
    out = variantToColor(*v);
    return true;
}

void paramColorToRgba(uint8_t out[4], const ActionParams& params, const char* key) {
    std::memset(out, 0, 4);
    const QColor c = variantToColor(params.value(key));
    out[0] = uint8_t(c.red());
    out[1] = uint8_t(c.green());
    out[2] = uint8_t(c.blue());
    out[3] = uint8_t(c.alpha());
}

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

int32_t paramInt(const ActionParams& params, const char* key) { return variantToParamInt(params.value(key)); }

double paramDouble(const ActionParams& params, const char* key) { return variantToParamDouble(params.value(key)); }

bool paramBool(const ActionParams& params, const char* key) { return params.value(key).toBool(); }
