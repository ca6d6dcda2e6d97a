// Stand-in for one of the library's own plug-ins: three raw RGB formats
// ("QORT", width, height, rows) read and written through the contexts'
// function tables. QOR_STUB_VERSION sets the reported interface version and
// QOR_STUB_REFUSE names a format its probe turns down.
#include <cstdlib>
#include <cstring>

#include "lib/core/plugin_host.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"

extern "C" {
// Registers three formats that share one reader, one writer and one probe, and counts in this
// C-linkage variable how often registration ran. The reader and writer get all their services from
// the context: they begin the image, move one row at a time through the header's rowBuffer, and
// stop at the first non-zero result.
int stubFormatInfoCalls = 0;
}

namespace {

uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A bad signature returns 2 before the image is begun, so endImage is not called for it. After
// beginImage, endImage runs whatever the result, and a short row yields 4.
ImageResult readQort(FileStream* stream, ReadContext* ctx) {
    unsigned char head[12];
    if (stream->ops.read(head, 1, 12, stream) != 12 || memcmp(head, "QORT", 4) != 0) return 2;
    ImageHeaderRecord h;
    ctx->headerInit(&h);
    h.width = int32_t(le32(head + 4));
    h.height = int32_t(le32(head + 8));
    h.planes = 1;
    h.bitsPerPlane = 24;
    // Three bytes a pixel without padding, so a width of 5 reads 15 bytes a row.
    h.bytesPerPlane = h.width * 3;
    strcpy(h.formatText, "QOR test");
    ImageResult r = ctx->beginImage(ctx, &h);
    for (int y = 0; y < h.height && r == 0; ++y) {
        if (stream->ops.read(h.rowBuffer, 1, size_t(h.bytesPerPlane), stream) != size_t(h.bytesPerPlane)) r = 4;
        else r = ctx->putLines(ctx, -1, -1, 1);
    }
    ctx->endImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult writeQort(StreamSource* source, WriteContext* ctx) {
    FileStream* out = ctx->streamOpen(source, 18);
    if (!out) return 5;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = 24;
    strcpy(h.formatName, "QOR test");
    ImageResult r = ctx->beginWrite(ctx, &h);
    // endWrite is paired with a successful beginWrite only, while the stream is closed on both
    // paths.
    if (r == 0) {
        unsigned char head[12] = {'Q', 'O', 'R', 'T'};
        for (int i = 0; i < 4; ++i) {
            // Sizes go out low byte first, as le32 reads them back: 300 becomes 2C 01 00 00.
            head[4 + i] = uint8_t(uint32_t(ctx->width) >> (8 * i));
            head[8 + i] = uint8_t(uint32_t(ctx->height) >> (8 * i));
        }
        out->ops.write(head, 1, 12, out);
        for (int y = 0; y < ctx->height && r == 0; ++y) {
            r = ctx->getLines(ctx, y, 1);
            if (r == 0) out->ops.write(h.rowBuffer, 1, size_t(ctx->width) * 3, out);
        }
        ctx->endWrite(ctx);
    }
    ctx->streamClose(out);
    return r;
}

void qortCaps(WriteCapability* caps) { caps[0].pixelType = kPixAny3; }

// Without a working pluginDirectory callback the answer is 0. With QOR_STUB_REFUSE set to "qort2",
// that format gets 0x10000 while qort1 and qort3 still get 1.
int probe(const FormatCheckContext* check, const char* shortName, const char*) {
    const char* refuse = getenv("QOR_STUB_REFUSE");
    char folder[4096];
    if (!check || !check->pluginDirectory || !check->pluginDirectory(folder, sizeof folder)) return 0;
    return refuse && shortName && strcmp(refuse, shortName) == 0 ? 0x10000 : 1;
}

}  // namespace

extern "C" int qorGetPluginInfo(QorPluginInfo* info) {
    const char* v = getenv("QOR_STUB_VERSION");
    info->version = uint16_t(v ? atoi(v) : 402);
    strcpy(info->text1, "Stub plug-in");
    return 1;
}

extern "C" int qorGetFormatInfo(QorFormatInfo* info) {
    ++stubFormatInfoCalls;
    const char* names[] = {"qort1", "qort2", "qort3"};
    const char* extensions[] = {"qr1", "qr2", "qr3"};
    for (int i = 0; i < 3; ++i) {
        FormatEntry* e = info->addFormat(info, names[i], "QOR test", probe);
        if (!e) continue;
        // The number picks the function slot, and the cast drops the type, so the compiler cannot
        // catch a function put in the wrong slot.
        info->setFunction(e, 2, reinterpret_cast<void*>(readQort));
        info->setFunction(e, 3, reinterpret_cast<void*>(writeQort));
        info->setFunction(e, 4, reinterpret_cast<void*>(qortCaps));
        info->setProbe(e, 1);
        info->appendExtension(e, extensions[i]);
        // All three formats also claim "qrx", so that extension alone does not tell them apart.
        info->appendExtension(e, "qrx");
    }
    return 1;
}
