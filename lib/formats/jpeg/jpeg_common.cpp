#include "lib/formats/jpeg/jpeg_common.h"

#include <climits>

#include <jerror.h>

#include "lib/core/checked.h"
#include "lib/core/result.h"

namespace {

void silentOutput(j_common_ptr) {}

// Warnings are counted as libjpeg counts them; those that say the coded data
// are corrupt (the pixels after them are guesses) are kept for the reader.
void noteWarning(j_common_ptr cinfo, int level) {
    if (level != -1) return;
    JpegErrorManager* e = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    ++e->pub.num_warnings;
    const int m = e->pub.msg_code;
    const bool corrupt = m == JWRN_HIT_MARKER || m == JWRN_HUFF_BAD_CODE || m == JWRN_ARITH_BAD_CODE ||
                         m == JWRN_MUST_RESYNC || m == JWRN_BOGUS_PROGRESSION || m == JWRN_NOT_SEQUENTIAL;
    if (corrupt && !e->damage) {
        e->damage = m;
        e->pub.format_message(cinfo, e->damageText);
    }
}

[[noreturn]] void jumpBack(JpegErrorManager* e) { longjmp(e->jump, 1); }

void errorExit(j_common_ptr cinfo) {
    JpegErrorManager* e = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    const int m = e->pub.msg_code;
    switch (e->map) {
    case kJpegMapRead:
        e->code = (m == JERR_INPUT_EMPTY || m == JERR_SOF_UNSUPPORTED) ? kImageCorrupt
                  : m == JERR_UNKNOWN_MARKER                          ? -1
                                                                      : kImageNotRecognised;
        break;
    case kJpegMapEmbedded:
        // Finishing after a cancelled read goes on.
        if (m == JERR_TOO_LITTLE_DATA) return;
        e->code = kImageNoMemory;
        break;
    case kJpegMapThumbnail:
        e->code = m == JERR_SOF_UNSUPPORTED ? kImageCorrupt : kImageNotRecognised;
        break;
    default:
        e->code = kImageCodecError;
        break;
    }
    jumpBack(e);
}

}  // namespace

jpeg_error_mgr* jpegInitErrors(JpegErrorManager* manager, int map) {
    jpeg_error_mgr* err = jpeg_std_error(&manager->pub);
    err->error_exit = errorExit;
    err->output_message = silentOutput;
    err->emit_message = noteWarning;
    err->trace_level = 0;
    manager->map = map;
    manager->code = 0;
    manager->damage = 0;
    manager->damageText[0] = 0;
    return err;
}

long jpegMemoryLimit() {
    // Room for a whole-image coefficient buffer (2 bytes a sample) of the
    // largest four-component image, plus the working buffers.
    const uint64_t pixels = libraryLimits().maxPixelBytes;
    uint64_t limit;
    if (!checkedMulAdd(pixels, 3, uint64_t(64) << 20, &limit) || limit > uint64_t(LONG_MAX)) return LONG_MAX;
    return long(limit);
}
