#pragma once
// What start-up needs of the batch engine: the headless batch and the summary
// of one stopped before it reached an input.
struct StartupHooks;

StartupHooks batchStartupParts();
