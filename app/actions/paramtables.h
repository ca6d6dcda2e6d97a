#pragma once
// One parameter table per action, in its record (catalogue.h): the names,
// kinds, ranges and starting values of its keys. Scripts are checked against it, the value panels take
// their ranges from it (every panel starts at its values and stays inside its
// ranges), the plain-text script reader fills whole parameter lists from it
// and the reference in docs/reference.md is made from it.
#include <QVariant>

#include "app/actions/actionparams.h"

// The rules of the action named actionName (its untranslated name); null for
// an unknown name. An action without parameters has an empty table.
const ActionParamRule* actionParamTable(const char* actionName);
// Every key of the action with its starting value, in table order; keys
// without a starting value are left out.
ActionParams actionParamDefaults(const char* actionName);
// Gives params every key of rules it lacks, as a script that leaves the key
// out means it (the rule's absent value, else its start, as text the way a
// script holds it); keys with neither stay absent. params then names
// actionName as its owner.
void completeActionParams(const char* actionName, const ActionParamRule* rules, ActionParams* params);
