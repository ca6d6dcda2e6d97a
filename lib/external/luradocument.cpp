#include "lib/external/luradocument.h"


#include "lib/core/libutil.h"
#include "lib/core/messages.h"
#include "lib/platform/dynlib.h"

namespace {

const char* const kEntryPoints[] = {
    "ILD_Compress_StartProcess", "ILD_Compress_SetProp",   "ILD_Compress_SetCallback",
    "ILD_Compress_Compress",     "ILD_Compress_AppendPage", "ILD_Compress_EndProcess",
};

}  // namespace

ImageResult ldfMultiPageOpen(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx) {
    *state = nullptr;
    void* engine = libraryLoadPluginDll("ldf.dll", 0);
    if (!engine) return kImageNotRecognised;
    for (const char* name : kEntryPoints)
        if (!dynlibSymbol(engine, name)) {
            libraryMessage("Can't get address of function!");
            libraryFreeDll(engine);
            return kImageNotRecognised;
        }
    // The engine's compression interface has no binding on this platform.
    libraryFreeDll(engine);
    return kImageNotRecognised;
}

ImageResult ldfMultiPageAdd(void* state, WriteContext* ctx) {
    if (!state) return kImageNotRecognised;
    const uint16_t t = ctx->pixelType;
    if (!(t & kPixTrueColor) && t != kPixGrey && t != kPixBilevel) return kImageBadPixelType;
    return kImageNotRecognised;
}

void ldfMultiPageClose(void* state, WriteContext* ctx) {}
