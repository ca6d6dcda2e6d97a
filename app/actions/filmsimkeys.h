#pragma once
// The parameter table of Film simulation and a constant for each key.
// The action and its panel name a key only through these, so a key
// the table lacks does not compile.
#include "app/actions/actionparams.h"

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kFilmSimulationParams[] = {
    {"intensity", ParamKind::Integer, 0, 100, "100"},
    // The panel's own: the first film of the add-on folder.
    {"clut", ParamKind::Text, 0, 0, nullptr},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kFilmSimulationIntensity = paramKey(kFilmSimulationParams, "intensity");
inline constexpr ParamKey kFilmSimulationClut = paramKey(kFilmSimulationParams, "clut");
