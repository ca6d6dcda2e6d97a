/*
 * Lets plug-ins describe their own formats through host callbacks. registerQor loads a file, hands
 * it a QorFormatInfo full of host functions and puts the entries it adds into the registry;
 * ensureQorLoaded runs the same exchange later for one entry that already stands there. Both pass
 * a QorSession through the formatTable pointer, and its lazy flag decides whether a callback makes
 * a new entry or hands back the existing one. Entries hold function pointers into the module, so
 * it is closed here only when it is rejected or leaves nothing to register.
 */
#include "lib/core/plugin_qor.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/core/libutil.h"
#include "lib/core/plugin_files.h"

// Both sides must agree on these offsets: text2 lies at 12 + 128 = 140, text3 at 140 + 64 = 204
// and folder at 204 + 68 = 272.
static_assert(offsetof(QorPluginInfo, version) == 4 && offsetof(QorPluginInfo, text1) == 12 &&
                  offsetof(QorPluginInfo, text2) == 140 && offsetof(QorPluginInfo, text3) == 204 &&
                  offsetof(QorPluginInfo, folder) == 272,
              "plug-in info layout");
// Six function pointers of 8 bytes put formatTable at 48, folder at 56 and errorFlag at 64, so
// this holds only where pointers take 8 bytes.
static_assert(offsetof(QorFormatInfo, formatTable) == 48 && offsetof(QorFormatInfo, errorFlag) == 64,
              "format info layout");

namespace pluginhost {

namespace {

constexpr int kQorMinimumVersion = 402;

typedef int (*QorGetPluginInfoFn)(QorPluginInfo*);
typedef int (*QorGetFormatInfoFn)(QorFormatInfo*);

// Lives on the stack of the function that calls the plug-in, so formatTable is valid only during
// that call. Entries are held by pointer because the plug-in goes on using the address addFormat
// gave it while the vector grows and moves its elements.
struct QorSession {
    bool lazy;
    FormatEntry* target;                             // lazy: the entry being loaded
    std::vector<std::unique_ptr<FormatEntry>> added; // registration: entries until the plug-in returns
};

struct ProbeContext {
    FormatCheckContext check;
    void* reserved[3];
};

// At registration the probe is run once and not stored; a check gets into the entry only through
// qorSetFunction with which 0. When lazy, the names are ignored and the probe, even a null one,
// replaces the entry's check, which ensureQorLoaded runs afterwards.
FormatEntry* qorAddFormat(QorFormatInfo* info, const char* shortName, const char* description, QorProbeFn probe) {
    if (!info || !info->formatTable) return nullptr;
    QorSession* session = static_cast<QorSession*>(info->formatTable);
    if (session->lazy) {
        // The entry is already in the table: only its probe is new.
        session->target->isAvailable = reinterpret_cast<FormatCheckFn>(reinterpret_cast<void (*)()>(probe));
        return session->target;
    }
    if (!shortName) return nullptr;
    if (probe) {
        ProbeContext ctx = {{libraryPluginDirectory}, {nullptr, nullptr, nullptr}};
        // An answer of 0x10000 is a refusal too, since its low 16 bits are 0. The flag set here
        // changes how registerQor records the whole file, not just this format.
        if ((probe(&ctx.check, shortName, description) & 0xFFFF) == 0) {
            info->errorFlag = 1;
            return nullptr;
        }
    }
    std::unique_ptr<FormatEntry> e(new (std::nothrow) FormatEntry());
    if (!e) return nullptr;
    e->flags = kFormatPluginQor;
    e->shortName = shortName;
    e->description = description;
    session->added.push_back(std::move(e));
    return session->added.back().get();
}

// Only the low byte of on counts, so 0x100 switches the probe bit off. The answer is the earlier
// flags with that bit masked out, whatever it was.
uint32_t qorSetProbe(FormatEntry* e, int on) {
    if (!e) return 0;
    const uint32_t old = e->flags & ~uint32_t(kFormatProbe);
    if (on & 0xFF)
        e->flags |= kFormatProbe;
    else
        e->flags &= ~uint32_t(kFormatProbe);
    return old;
}

// The low byte works in reverse: nonzero clears kFormatAlias and 0 sets it. kFormatOpensPath can
// only be added here, not taken away.
uint32_t qorSetFlags(FormatEntry* e, uint32_t value) {
    if (!e) return 0;
    const uint32_t old = e->flags & ~uint32_t(kFormatAlias);
    if (value & 0xFF)
        e->flags &= ~uint32_t(kFormatAlias);
    else
        e->flags |= kFormatAlias;
    if (value & kFormatOpensPath) e->flags |= kFormatOpensPath;
    return old;
}

// Reader and writer bring their capability flag with them. The lazy path depends on this, because
// it clears both flags before the plug-in runs.
void qorSetFunction(FormatEntry* e, int which, void* fn) {
    if (!e) return;
    switch (which) {
    case 0: e->isAvailable = reinterpret_cast<FormatCheckFn>(fn); break;
    case 1: e->unload = reinterpret_cast<FormatUnloadFn>(fn); break;
    case 2:
        e->read = reinterpret_cast<FormatReadFn>(fn);
        e->flags |= kFormatReadable;
        break;
    case 3:
        e->write = reinterpret_cast<FormatWriteFn>(fn);
        e->flags |= kFormatWritable;
        break;
    case 4: e->writeCapabilities = reinterpret_cast<FormatCapsFn>(fn); break;
    default: break;
    }
}

void qorSetValue(FormatEntry* e, int32_t value) {
    if (e) e->pluginValue = value;
}

// Builds a new comma-joined list each time: "abc" followed by "def" gives "abc,def". If the copy
// cannot be made, the old list stays in place.
void qorAppendExtension(FormatEntry* e, const char* extension) {
    if (!e || !extension) return;
    const std::string ext = boundedText(extension, 128);
    std::string list = e->extensions && *e->extensions ? std::string(e->extensions) + "," + ext : ext;
    char* copy = stringDuplicate(list.c_str());
    if (!copy) return;
    keepOwnedList(e->extensions, copy);
    e->extensions = copy;
}

// Stands in for qorAppendExtension when lazy: the entry already carries its extensions, and
// appending would list them twice.
void qorAppendNothing(FormatEntry*, const char*) {}

FormatEntry* qorReturnEntry(QorFormatInfo* info, const char* shortName, const char* description, QorProbeFn probe) {
    return qorAddFormat(info, shortName, description, probe);
}

QorFormatInfo qorFormatInfo(QorSession* session, const char* folder) {
    QorFormatInfo info = {};
    info.addFormat = session->lazy ? qorReturnEntry : qorAddFormat;
    info.setProbe = qorSetProbe;
    info.setFlags = qorSetFlags;
    info.setFunction = qorSetFunction;
    info.setValue = qorSetValue;
    info.appendExtension = session->lazy ? qorAppendNothing : qorAppendExtension;
    info.formatTable = session;
    info.folder = folder;
    info.errorFlag = 0;
    return info;
}

// Loads a library plug-in and checks its version; null (released) when it
// is not one.
void* openQor(const char* path, const char* folder, QorGetFormatInfoFn* getFormatInfo, bool* loaded = nullptr) {
    void* module = dynlibOpen(path);
    // Reported before the checks below, so a caller can tell a file that cannot be loaded from one
    // that loads but is rejected.
    if (loaded) *loaded = module != nullptr;
    if (!module) return nullptr;
    auto getInfo = symbol<QorGetPluginInfoFn>(module, "qorGetPluginInfo");
    QorPluginInfo info;
    memset(&info, 0, sizeof info);
    info.folder = folder;
    *getFormatInfo = symbol<QorGetFormatInfoFn>(module, "qorGetFormatInfo");
    // The info was cleared beforehand, so a plug-in that leaves version unset has 0 there and
    // fails the minimum; 401 fails as well, 402 passes.
    if (!getInfo || getInfo(&info) != 1 || info.version < kQorMinimumVersion || !*getFormatInfo) {
        dynlibClose(module);
        return nullptr;
    }
    return module;
}

void removeFunctions(FormatEntry* e) {
    e->flags &= ~uint32_t(kFormatReadable | kFormatWritable);
    e->read = nullptr;
    e->write = nullptr;
    e->unload = nullptr;
}

}  // namespace

void registerQor(const char* folder, const char* name) {
    char path[kLibraryPathBytes];
    if (!joinFolder(folder, name, path, sizeof path)) return;
    QorGetFormatInfoFn getFormatInfo = nullptr;
    void* module = openQor(path, folder, &getFormatInfo);
    if (!module) return;
    QorSession session;
    session.lazy = false;
    session.target = nullptr;
    QorFormatInfo info = qorFormatInfo(&session, folder);
    getFormatInfo(&info);
    std::vector<int> indexes;
    // The plug-in has returned by now, so the flags, functions and extensions it set after
    // addFormat are in the entries before they reach the registry.
    for (const auto& e : session.added) {
        const int index = formatRegistryAppendLocked(e.get());
        if (index >= 0) indexes.push_back(index);
    }
    if (info.errorFlag) {
        // What the plug-in did add stays usable without file records; the
        // module is kept (and released at teardown) by a record of its own.
        registerFile(name, -1, module);
        return;
    }
    if (indexes.empty()) {
        dynlibClose(module);
        return;
    }
    // Every format from this file gets its own record, and all of them share the one module
    // handle.
    for (int index : indexes) registerFile(name, index, module);
}

void* ensureQorLoaded(FormatEntry* e, const char* folder, const char* path) {
    QorGetFormatInfoFn getFormatInfo = nullptr;
    bool loaded = false;
    void* module = openQor(path, folder, &getFormatInfo, &loaded);
    if (!loaded) {
        removeFunctions(e);
        e->pluginNumber = -1;
        return nullptr;
    }
    if (!module) return nullptr;  // not a plug-in of ours (yet): a later call tries again
    // The plug-in fills a copy, published at the end, so that readers of the
    // table never see the entry half made (flags without their reader).
    FormatEntry work = *e;
    // Starting from bare flags means that reading and writing are offered only if the plug-in sets
    // those functions again in this call.
    work.flags = kFormatOwnedTexts | kFormatPluginQor;
    QorSession session;
    session.lazy = true;
    session.target = &work;
    QorFormatInfo info = qorFormatInfo(&session, folder);
    getFormatInfo(&info);
    if (work.isAvailable) {
        ProbeContext ctx = {{libraryPluginDirectory}, {nullptr, nullptr, nullptr}};
        // Plug-in probes take the names too (harmless extra arguments for a plain check).
        auto probe = reinterpret_cast<QorProbeFn>(reinterpret_cast<void (*)()>(work.isAvailable));
        // A refused format loses its reader, writer and unload function, yet the module is still
        // returned to the caller as loaded.
        if ((probe(&ctx.check, work.shortName, work.description) & 0xFFFF) == 0) removeFunctions(&work);
    }
    work.pluginNumber = -1;
    *e = work;
    return module;
}

}  // namespace pluginhost
