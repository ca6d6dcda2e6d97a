#pragma once
// Action parameters from key/value pairs, as a preset would hand them over.
#include <QVariant>

#include <initializer_list>
#include <utility>

#include "app/actions/actionparams.h"

namespace acttest {

typedef std::initializer_list<std::pair<const char*, QVariant>> Keys;

inline ActionParams paramsOf(Keys keys) {
    ActionParams p;
    for (const auto& k : keys) p.valueRef(k.first) = k.second;
    return p;
}

}  // namespace acttest
