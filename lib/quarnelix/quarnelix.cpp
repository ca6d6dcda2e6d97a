/*
 * Connects the library's parts at start-up by handing functions of some modules to others as
 * tables and pointers. libraryInit sets these hooks, gathers the multi-page writers and file
 * namers from the built-in descriptors once, and then starts the format registry, which
 * libraryExit ends.
 */
#include "lib/quarnelix/quarnelix.h"

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/plugin_host.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/external/codecs.h"
#include "lib/external/luradocument.h"
#include "lib/formats/tiff/tiff_strips.h"
#include "lib/ops/convert.h"
#include "lib/ops/transform.h"
#include "lib/quarnelix/format_list.h"

#include <mutex>
#include <vector>

namespace {

// Fits the flip to the two-function orientation table; the optional arguments of the transform are
// passed as null.
ImageResult flipInPlace(BitmapRecord* bitmap) { return transformFlipHorizontal(bitmap, nullptr, nullptr); }

ImageResult rotateInPlace(BitmapRecord* bitmap, int32_t degrees) {
    return transformRotate(bitmap, nullptr, degrees, nullptr, nullptr, nullptr);
}

const OrientationOps kOrientationOps = {flipInPlace, rotateInPlace};

const FormatPluginOps kPluginOps = {pluginRegisterAll, pluginRegisterFromList, pluginUnloadAll, pluginEnsureLoaded,
                                    qemWriteCapabilities};

// Every multi-page name without a module of its own goes to the engine.
const MultiPageWriter kLuraDocument = {"ldf", ldfMultiPageOpen, ldfMultiPageAdd, ldfMultiPageClose};

}  // namespace

void libraryInit(int allFormats, const PluginListItem* pluginList, int pluginCount) {
    readerSetOrientationOps(&kOrientationOps);
    formatSetPluginOps(&kPluginOps);
    writerSetDepthReducer(convertReduceTo8Bits);
    tiffSetWebpDecoder(webpDecodeTiffStrip);
    // The formats' multi-page writers and namers. The lists never change, and
    // threads may initialise the library at once: they are built and handed
    // over once.
    static const std::vector<MultiPageWriter> writers = [] {
        std::vector<MultiPageWriter> all;
        for (int row = 0; row < kFormatBuiltinRows; ++row) {
            const FormatDescriptor* d = formatBuiltinRow(row);
            // Only formats with an open function enter the list. The row stays below
            // kFormatBuiltinRows, so the descriptor pointer is not null.
            if (d->multiPage.open) all.push_back({d->shortName, d->multiPage.open, d->multiPage.add, d->multiPage.close});
        }
        return all;
    }();
    static const std::vector<WrittenFilesNamer> namers = [] {
        std::vector<WrittenFilesNamer> all;
        for (int row = 0; row < kFormatBuiltinRows; ++row) {
            const FormatDescriptor* d = formatBuiltinRow(row);
            if (d->writtenFiles) all.push_back({d->shortName, d->writtenFiles});
        }
        return all;
    }();
    // A thread that arrives during the hand-over waits here until it is done. The vectors are
    // static, so the pointers passed on stay valid after this call returns.
    static std::once_flag handedOver;
    std::call_once(handedOver, [] {
        multiPageSetWriters(writers.data(), writers.size(), &kLuraDocument);
        writerSetNamers(namers.data(), namers.size());
    });
    // Unlike the hand-over, this runs on each call, with that call's plug-in list. It comes last
    // so that the hooks and writers are in place before the registry starts.
    formatRegistryInit(allFormats, formatList(), kFormatBuiltinRows, pluginList, pluginCount);
}

void libraryExit() { formatRegistryExit(); }
