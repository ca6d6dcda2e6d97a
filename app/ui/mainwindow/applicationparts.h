#pragma once

// Plugs the batch engine, the metadata services, the look and the window into
// the start-up hooks of the application core. The program calls it before
// running; tests that start the program's own way call it too.
void installApplicationParts();

struct ConvertWindowParts;
// The main window the top-level dialog hosts, as the program builds it.
ConvertWindowParts convertWindowParts();
