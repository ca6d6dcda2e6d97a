#pragma once
// Plug-in host hooks used by the registry.
#include "lib/core/format_table.h"

// Scan the plug-in folder and append its entries to the registry (called
// with the registry lock held while it is built).
void pluginRegisterAll();
// Register the given plug-in files, then the ones found in the plug-in folder.
void pluginRegisterFromList(const char* const* list, int count);
// Unload every plug-in library (at registry teardown).
void pluginUnloadAll();
// Load the plug-in behind a lazily loaded entry; non-zero when ready.
int pluginEnsureLoaded(int index);
// Fill the capabilities from a picture plug-in.
void qemWriteCapabilities(int index, WriteCapability* caps);
