#pragma once
// The library's own plug-ins ("T*.dll", or ".so"): they export
// qorGetPluginInfo and qorGetFormatInfo, add their formats through the
// host's functions and then read and write like built-in formats.
#include <cstddef>
#include <cstdint>

#include "lib/core/format_table.h"

// ---- binary interface of the library's own plug-ins (keep the layouts)

// Filled by qorGetPluginInfo.
struct QorPluginInfo {
    uint32_t reserved;      // cleared by the host
    uint16_t version;       // plug-in interface version, at least 402
    uint8_t unused[6];
    char text1[128];        // the plug-in's own texts; the host clears their
    char text2[64];         // first bytes and never reads them
    char text3[68];
    const char* folder;     // the plug-in folder, given to the plug-in
};

// A plug-in's probe: the check context (three null slots follow its member
// at registration), the short name and the description. The low 16 bits of
// the answer are 0 when the format is not usable.
typedef int (*QorProbeFn)(const FormatCheckContext* check, const char* shortName, const char* description);

// Handed to qorGetFormatInfo; the plug-in adds its formats through it.
struct QorFormatInfo {
    FormatEntry* (*addFormat)(QorFormatInfo* info, const char* shortName, const char* description,
                              QorProbeFn probe);
    uint32_t (*setProbe)(FormatEntry* entry, int on);
    uint32_t (*setFlags)(FormatEntry* entry, uint32_t value);
    // which: 0 availability check, 1 unload, 2 reader, 3 writer, 4 write capabilities
    void (*setFunction)(FormatEntry* entry, int which, void* function);
    void (*setValue)(FormatEntry* entry, int32_t value);
    void (*appendExtension)(FormatEntry* entry, const char* extension);
    void* formatTable;      // the host's own record; plug-ins pass it back unread
    const char* folder;     // the plug-in folder
    int32_t errorFlag;      // set when a probe refused a format
};

namespace pluginhost {
// Registers the formats of the plug-in file; called with the registry lock held.
void registerQor(const char* folder, const char* name);
// Loads the plug-in behind a lazily registered entry and fills the entry;
// the loaded module, or null. The caller holds the registry lock.
void* ensureQorLoaded(FormatEntry* e, const char* folder, const char* path);
}  // namespace pluginhost
