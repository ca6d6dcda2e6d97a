// JPEG in TIFF: each strip or tile is a JPEG stream, often abbreviated, with
// the shared tables in JPEGTables. libjpeg's error exit longjmps back into the
// operation that called it; those operations own no C++ objects, so nothing
// with a destructor is skipped.
#include "lib/formats/tiff/tiff_jpeg.h"

#include <cstring>

#include <jerror.h>

namespace {

constexpr size_t kInputSize = 4096;
const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

void errorExit(j_common_ptr cinfo) {
    TiffJpegError* err = reinterpret_cast<TiffJpegError*>(cinfo->err);
    longjmp(err->recovery, 1);
}

void silentMessage(j_common_ptr) {}

void initSource(j_decompress_ptr cinfo) {
    reinterpret_cast<TiffJpegSource*>(cinfo->src)->startOfStrip = true;
}

void tablesInitSource(j_decompress_ptr cinfo) {
    TiffJpegSource* src = reinterpret_cast<TiffJpegSource*>(cinfo->src);
    src->pub.next_input_byte = src->tables;
    src->pub.bytes_in_buffer = src->tablesSize;
}

boolean fillInput(j_decompress_ptr cinfo) {
    TiffJpegSource* src = reinterpret_cast<TiffJpegSource*>(cinfo->src);
    size_t want = kInputSize;
    if (src->bytesLeft >= 0 && int64_t(want) > src->bytesLeft) want = size_t(src->bytesLeft);
    size_t got = want ? src->input.read(src->input.user, src->buffer, want) : 0;
    if (src->bytesLeft >= 0) src->bytesLeft -= int64_t(got);
    if (got == 0) {
        if (src->startOfStrip) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = kFakeEoi;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    src->startOfStrip = false;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
    TiffJpegSource* src = reinterpret_cast<TiffJpegSource*>(cinfo->src);
    if (count <= 0) return;
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        src->pub.bytes_in_buffer = 0;
        fillInput(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
}

void termSource(j_decompress_ptr) {}

void destroy(TiffJpegState* state) {
    if (state->alive) jpeg_destroy_decompress(&state->cinfo);
    state->alive = false;
}

}  // namespace

ImageResult tiffJpegInit(TiffJpegState* state, const ByteSource* input, const TiffDirectory* dir) {
    std::memset(state, 0, sizeof *state);
    state->cinfo.err = jpeg_std_error(&state->error.pub);
    state->error.pub.error_exit = errorExit;
    state->error.pub.output_message = silentMessage;
    state->ycbcr = dir->planarConfig == 1 && dir->photometric == 6;
    state->maxWidth = dir->width > dir->tileWidth ? dir->width : dir->tileWidth;
    state->maxHeight = dir->height > dir->tileLength ? dir->height : dir->tileLength;
    if (setjmp(state->error.recovery)) {
        destroy(state);
        return kImageReadError;
    }
    jpeg_create_decompress(&state->cinfo);
    state->alive = true;
    TiffJpegSource* src = &state->source;
    src->buffer = static_cast<uint8_t*>(
        (*state->cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&state->cinfo), JPOOL_PERMANENT, kInputSize));
    src->input = *input;
    src->bytesLeft = -1;
    src->pub.fill_input_buffer = fillInput;
    src->pub.skip_input_data = skipInput;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = termSource;
    state->cinfo.src = &src->pub;
    if (dir->jpegTables && dir->jpegTablesSize > 0) {
        src->bytesLeft = 0;  // the tables alone: their end reads as an end of image
        src->tables = dir->jpegTables;
        src->tablesSize = dir->jpegTablesSize;
        src->pub.init_source = tablesInitSource;
        jpeg_read_header(&state->cinfo, FALSE);
        state->tablesLoaded = true;
    }
    src->pub.init_source = initSource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->tables = nullptr;
    return kImageOk;
}

ImageResult tiffJpegStartStrip(TiffJpegState* state, int64_t byteCount) {
    if (!state->alive) return kImageReadError;
    if (setjmp(state->error.recovery)) {
        destroy(state);
        return kImageReadError;
    }
    j_decompress_ptr cinfo = &state->cinfo;
    state->source.bytesLeft = byteCount;
    state->source.pub.bytes_in_buffer = 0;
    state->source.pub.next_input_byte = nullptr;
    jpeg_read_header(cinfo, TRUE);
    if (int64_t(cinfo->image_width) > state->maxWidth || int64_t(cinfo->image_height) > state->maxHeight) {
        destroy(state);
        return kImageReadError;
    }
    if (state->ycbcr) {
        cinfo->jpeg_color_space = JCS_YCbCr;
        cinfo->out_color_space = JCS_RGB;
    } else if (cinfo->jpeg_color_space == JCS_YCCK) {
        cinfo->out_color_space = JCS_CMYK;
    } else {
        cinfo->jpeg_color_space = JCS_UNKNOWN;
        cinfo->out_color_space = JCS_UNKNOWN;
    }
    jpeg_start_decompress(cinfo);
    return kImageOk;
}

ImageResult tiffJpegReadRows(TiffJpegState* state, uint8_t* rowBuffer, size_t rowBufferSize, const TiffRowSink* sink,
                             int32_t firstRow) {
    if (!state->alive) return kImageReadError;
    if (setjmp(state->error.recovery)) {
        destroy(state);
        return kImageReadError;
    }
    j_decompress_ptr cinfo = &state->cinfo;
    const uint64_t rowSize = uint64_t(cinfo->output_width) * uint64_t(cinfo->output_components);
    if (rowSize > rowBufferSize) {
        destroy(state);
        return kImageReadError;
    }
    ImageResult result = kImageOk;
    while (cinfo->output_scanline < cinfo->output_height) {
        const int32_t row = firstRow + int32_t(cinfo->output_scanline);
        JSAMPROW line = rowBuffer;
        if (jpeg_read_scanlines(cinfo, &line, 1) != 1) break;
        result = sink->put(sink->user, row);
        if (result) break;
    }
    if (result) {
        jpeg_abort_decompress(cinfo);
        return result;
    }
    jpeg_finish_decompress(cinfo);
    return kImageOk;
}

void tiffJpegDestroy(TiffJpegState* state) { destroy(state); }
