// Fuzz target over the plain-text script reader: the input is a script of one
// image command a line, parsed into records and turned into actions, whose
// parameters are then checked as a preset's would be.
#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/actions/catalogue.h"
#include "app/actions/processbase.h"
#include "app/engine/legacyconvert.h"
#include "app/engine/scriptfile.h"
#include "app/engine/scriptvalue.h"
#include "tests/app/fuzz/app_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<ProcessBase*>& catalogue = fuzzAppStart();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    std::vector<LegacyCommand> records;
    QStringList passedOver;
    parseLegacyScriptData(bytes, &records, &passedOver);
    const QList<ActionInstance> actions = convertLegacyCommands(records, catalogue);
    QList<ScriptAction> usable;
    for (const ActionInstance& action : actions) {
        const bool refused = !action.prototype->keyProblem(action.params).isEmpty() ||
                             !action.prototype->paramProblem(action.params).isEmpty() ||
                             !unwritableTextProblem(action.params).isEmpty();
        if (!refused) usable << ScriptAction{actionScriptName(action.prototype->name()), action.params};
    }
    // What the reader lets through, the window can save as a preset.
    QByteArray preset;
    QBuffer device(&preset);
    if (!writeScript(&device, QStringLiteral("fuzz"), usable, {}, ActionParams(), ActionParams())) __builtin_trap();
    freeLegacyScript(&records);
    return 0;
}
