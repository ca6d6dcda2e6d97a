// Fuzz target over the plain-text script reader: the input is a script of one
// image command a line, parsed into records and turned into actions, whose
// parameters are then checked as a preset's would be.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/actions/processbase.h"
#include "app/engine/legacyconvert.h"
#include "tests/app/fuzz/app_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<ProcessBase*>& catalogue = fuzzAppStart();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    std::vector<LegacyCommand> records;
    QStringList passedOver;
    parseLegacyScriptData(bytes, &records, &passedOver);
    const QList<ActionInstance> actions = convertLegacyCommands(records, catalogue);
    for (const ActionInstance& action : actions) {
        action.prototype->keyProblem(action.params);
        action.prototype->paramProblem(action.params);
    }
    freeLegacyScript(&records);
    return 0;
}
