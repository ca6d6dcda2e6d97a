#include "lib/core/plugin_host.h"

// The plug-in folder is scanned here; until plug-ins are supported no entry
// is added and nothing is loaded.
void pluginRegisterAll() {}

void pluginRegisterFromList(const char* const* list, int count) {
    (void)list;
    (void)count;
    pluginRegisterAll();
}

void pluginUnloadAll() {}

int pluginEnsureLoaded(int index) {
    (void)index;
    return 0;
}

void qemWriteCapabilities(int index, WriteCapability* caps) {
    (void)index;
    (void)caps;
}
