#pragma once
// The library's entry points: the one place that knows every layer (the
// pipeline and registry, the operations, the format modules and the outside
// engines) and joins them.

struct PluginListItem;  // lib/core/plugin_host.h

// Builds the format registry on the first call, with the format modules'
// readers and writers, and adds a reference on later ones (their arguments
// are ignored). pluginList may be null.
void libraryInit(int allFormats, const PluginListItem* pluginList, int pluginCount);
// Drops one reference; the last tears the registry down and unloads plug-ins.
void libraryExit();
