// The defaults every action record takes from the tables kept by action
// name: its parameter rules and its command-line arguments. Kept apart from
// processbase.cpp because the tables know the actions themselves.
#include "app/actions/commandargs.h"
#include "app/actions/paramtables.h"
#include "app/actions/processbase.h"

const ActionParamRule* ProcessBase::paramRules() const { return actionParamTable(name()); }

QByteArray ProcessBase::commandLineArgs(const ActionParams& params) const {
    return actionCommandLineArgs(name(), params);
}
