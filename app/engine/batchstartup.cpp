/*
 * Hands start-up two function pointers, so it can run or summarise a batch through the hooks
 * alone.
 */
#include "app/engine/batchstartup.h"

#include "app/core/startup/startup.h"
#include "app/engine/batchtally.h"
#include "app/engine/commandlinebatch.h"

StartupHooks batchStartupParts() {
    StartupHooks hooks;
    hooks.runCommandLineBatch = runCommandLineBatch;
    hooks.unreachedBatchSummary = unreachedBatchSummary;
    return hooks;
}
