#include "lib/quarnelix/quarnelix.h"

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/external/codecs.h"
#include "lib/external/luradocument.h"
#include "lib/external/tempcodec.h"
#include "lib/formats/bindings.h"
#include "lib/formats/general/tiff_strips.h"
#include "lib/ops/convert.h"
#include "lib/ops/transform.h"

#include <mutex>
#include <vector>

namespace {

ImageResult flipInPlace(BitmapRecord* bitmap) { return transformFlipHorizontal(bitmap, nullptr, nullptr); }

ImageResult rotateInPlace(BitmapRecord* bitmap, int32_t degrees) {
    return transformRotate(bitmap, nullptr, degrees, nullptr, nullptr, nullptr);
}

const OrientationOps kOrientationOps = {flipInPlace, rotateInPlace};

// Every multi-page name without a module of its own goes to the engine.
const MultiPageWriter kLuraDocument = {"ldf", ldfMultiPageOpen, ldfMultiPageAdd, ldfMultiPageClose};

}  // namespace

void libraryInit(int allFormats, const PluginListItem* pluginList, int pluginCount) {
    readerSetOrientationOps(&kOrientationOps);
    writerSetDepthReducer(convertReduceTo8Bits);
    tiffSetWebpDecoder(webpDecodeTiffStrip);
    // The engines' own trios beside the format modules' (JPM documents). The
    // list never changes, and threads may initialise the library at once: it
    // is built and handed over once.
    static const std::vector<MultiPageWriter> writers = [] {
        size_t writerCount = 0;
        const MultiPageWriter* moduleWriters = multiPageBuiltinWriters(&writerCount);
        std::vector<MultiPageWriter> all(moduleWriters, moduleWriters + writerCount);
        all.push_back({"ldfjpm", jpmMultiPageOpen, jpmMultiPageAdd, jpmMultiPageClose});
        return all;
    }();
    static std::once_flag handedOver;
    std::call_once(handedOver, [] {
        multiPageSetWriters(writers.data(), writers.size(), &kLuraDocument);
        size_t namerCount = 0;
        const WrittenFilesNamer* namers = writtenFilesBuiltinNamers(&namerCount);
        writerSetNamers(namers, namerCount);
    });
    size_t bindingCount = 0, externalCount = 0, tempCount = 0;
    const FormatCodecBinding* builtin = formatBuiltinCodecs(&bindingCount);
    const FormatCodecBinding* external = externalCodecs(&externalCount);
    const FormatCodecBinding* temp = tempCodecBindings(&tempCount);
    std::vector<FormatCodecBinding> bindings(builtin, builtin + bindingCount);
    bindings.insert(bindings.end(), external, external + externalCount);
    bindings.insert(bindings.end(), temp, temp + tempCount);
    formatRegistryInit(allFormats, bindings.data(), bindings.size(), pluginList, pluginCount);
}

void libraryExit() { formatRegistryExit(); }
