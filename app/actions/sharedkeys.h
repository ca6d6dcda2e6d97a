#pragma once
// The keys of the panels several actions share. Every sharing action's table
// holds them with the same kind, which its key header asserts, so a shared
// panel and the actions it serves read one spelling.
#include "app/actions/actionparams.h"

// The one-value panels: whole numbers for the families with a value, decimals
// for the one-decimal panel.
inline constexpr ParamKey kIntValueKey{"value", ParamKind::Integer};
inline constexpr ParamKey kDblValueKey{"value", ParamKind::Number};
// The three-value panel's rows, top to bottom.
inline constexpr ParamKey kThreeValueKeys[3] = {
    {"value1", ParamKind::Number}, {"value2", ParamKind::Number}, {"value3", ParamKind::Number}};
// The kernel size of the filter family's panel.
inline constexpr ParamKey kFilterSizeKey{"size", ParamKind::Integer};
// The look of the thumbnail-list panels (Retro, Fantasy).
inline constexpr ParamKey kLookEffectKey{"effect", ParamKind::Integer};
