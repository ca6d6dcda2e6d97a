#pragma once
// The plug-in host. Three kinds of plug-in files in the plug-in folder become
// entries of the registry: the library's own plug-ins ("T*.dll", or ".so"),
// which export qorGetPluginInfo and qorGetFormatInfo and then read and write
// like built-in formats; picture plug-ins (".usr"), driven row by row through
// their qemLoadPicture and qemSavePicture functions; and Susie plug-ins
// (".spi"), which hand over a whole DIB. Everything a plug-in reports is
// checked before use: a bad size, a null buffer or a failure ends the call
// with a result code, and every text it writes is read within its buffer.
#include <cstddef>
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/plugin_qem.h"
#include "lib/core/plugin_qor.h"
#include "lib/core/plugin_susie.h"

// The caller's list of known plug-ins: their formats are registered without
// loading the files, which are loaded on first use.
struct PluginListItem {
    uint32_t flags;
    const char* fileName;     // inside the plug-in folder
    char* shortName;          // malloc'd; the library owns it from here on
    char* description;        // malloc'd; likewise
    const char* extensions;   // ";"-separated; copied
};

// Scans the plug-in folder and appends its entries; called inside the
// registry build, with formatRegistryMutex held.
void pluginRegisterAll();
// Registers the list, then the folder's other plug-ins. A count of 0
// registers nothing at all. Called like pluginRegisterAll.
void pluginRegisterFromList(const PluginListItem* items, int count);
// Releases every module and empties the file list (registry teardown).
void pluginUnloadAll();
// Loads the plug-in behind a lazily loaded entry, under the registry lock.
// Returns 0 when the entry's plug-in file cannot be loaded.
int pluginEnsureLoaded(int index);

// Module handles and file records currently held (for tests and diagnostics).
int pluginLoadedModuleCount();
int pluginFileCount();
