/*
 * Finds an action's parameter rules by name and fills parameter lists from them, with starting
 * values or with what a script means by leaving a key out. Both fillers walk the rules up to the
 * null key, and a null table, as for an unknown action, adds nothing from rules.
 */
#include "app/actions/paramtables.h"

#include "app/actions/catalogue.h"
#include "app/actions/filmsim.h"
#include "app/actions/filmsimkeys.h"

#include <QStringList>

#include <cstring>

const ActionParamRule* actionParamTable(const char* actionName) {
    if (!actionName) return nullptr;
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i)
        if (std::strcmp(entries[i].name, actionName) == 0) return entries[i].params;
    return nullptr;
}

ActionParams actionParamDefaults(const char* actionName) {
    ActionParams params;
    for (const ActionParamRule* r = actionParamTable(actionName); r && r->key; ++r) {
        const QVariant v = paramRuleStart(*r);
        if (v.isValid()) params.valueRef(r->key) = v;
    }
    return params;
}

namespace {
// Starts that come from what lies beside the program, not from the table:
// a new panel shows them, and a script that leaves the key out means them.
struct FoundStart {
    const char* action;
    const char* key;
    QString (*value)();
};
const FoundStart kFoundStarts[] = {{"Film Simulation", kFilmSimulationClut, firstFilmTable}};
}  // namespace

void completeActionParams(const char* actionName, const ActionParamRule* rules, ActionParams* params) {
    params->setOwner(actionName);
    for (const ActionParamRule* r = rules; r && r->key; ++r) {
        // The absent value wins over the start, so a script without the key can mean something
        // other than what a new panel shows.
        const char* meant = r->absent ? r->absent : r->start;
        if (meant && !params->find(r->key)) params->valueRef(r->key) = QString::fromUtf8(meant);
    }
    // Runs after the rules, so a value from the script or the table is kept.
    for (const FoundStart& f : kFoundStarts)
        if (actionName && std::strcmp(actionName, f.action) == 0 && !params->find(f.key))
            params->valueRef(f.key) = f.value();
}
