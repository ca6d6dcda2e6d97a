// DICOM images: Part 10 files and ACR-NEMA style files, native samples of
// 8, 12 or 16 bits reduced to 8, RLE, baseline JPEG through the JPEG reader
// and lossless JPEG through our own decoder. Each frame is a page.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/formats/science/science.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/core/format_table.h"

namespace {

// What the header walk collects for the decoder. The defaults stand for elements a file leaves
// out: one frame of one 8-bit unsigned sample per pixel. Rows and columns start at 0.
struct DicomHeaderState {
    int32_t frames = 1, rows = 0, columns = 0, samplesPerPixel = 1;
    int32_t bitsAllocated = 8, bitsStored = 8, pixelRepresentation = 0;
    int32_t windowCenter = 0, windowWidth = 0, rescaleIntercept = 0;
    int32_t planarConfiguration = 0;  // 1: each colour plane of a frame after the other
    uint8_t palette[256 * 3] = {};
    bool palettePresent = false;
    bool encapsulated = false;
    char transferSyntax[258] = "";
    char photometric[258] = "";
    int64_t frameItemLength = -1;  // encapsulated: length of the page's item
};

// How the pixel data is packed, as derived from the transfer syntax UID.
enum Syntax { kNative, kBaseline, kLossless, kRle, kJpeg2000 };

Syntax syntaxOf(const char* uid) {
    if (std::strcmp(uid, "1.2.840.10008.1.2.4.50") == 0) return kBaseline;
    if (std::strcmp(uid, "1.2.840.10008.1.2.4.57") == 0 || std::strcmp(uid, "1.2.840.10008.1.2.4.70") == 0)
        return kLossless;
    if (std::strcmp(uid, "1.2.840.10008.1.2.5") == 0) return kRle;
    // Matches the UIDs that end in 90 to 93. The prefix is 21 characters long, so uid[21] is the
    // last digit and uid[22] must be the terminator.
    if (std::strncmp(uid, "1.2.840.10008.1.2.4.9", 21) == 0 && uid[21] >= '0' && uid[21] <= '3' && uid[22] == 0)
        return kJpeg2000;
    // A UID not listed above is taken as uncompressed samples.
    return kNative;
}

// Names an element whose text value is passed on as image information.
struct InfoRow {
    uint16_t group, element;
    const char* name;
};

// Searched from start to end for each text value. Some rows, such as Window Center, are also
// handled by storeValue; the two uses are independent.
const InfoRow dicomInfoTable[] = {
    {0x0008, 0x0020, "Study Date"}, {0x0008, 0x0022, "Acquisition Date"}, {0x0008, 0x0023, "Image Date"},
    {0x0008, 0x0030, "Study Time"}, {0x0008, 0x0032, "Acquisition Time"}, {0x0008, 0x0033, "Image Time"},
    {0x0008, 0x0050, "Accession Number"}, {0x0008, 0x0060, "Modality"}, {0x0008, 0x0070, "Manufacturer"},
    {0x0008, 0x0080, "Institution Name"}, {0x0008, 0x0081, "Institution Address"},
    {0x0008, 0x0090, "Refering Physician's Name"}, {0x0008, 0x0100, "Code Value"},
    {0x0008, 0x0102, "Coding Scheme Designator"}, {0x0008, 0x1010, "Station Name"},
    {0x0008, 0x1030, "Study Description"}, {0x0008, 0x103E, "Series Description"},
    {0x0008, 0x1040, "Institutional Dept. Name"}, {0x0008, 0x1050, "Performing Physician''s Name"},
    {0x0008, 0x1060, "Name Phys(s) Read Study"}, {0x0008, 0x1090, "Manufacturer's Model Name"},
    {0x0010, 0x0010, "Patient Name"}, {0x0010, 0x0030, "Patient Date of Birth"}, {0x0010, 0x0040, "Patient Sex"},
    {0x0010, 0x1005, "Patient's Birth Name"}, {0x0010, 0x1010, "Patient Age"}, {0x0010, 0x1030, "Patient Weight"},
    {0x0018, 0x0010, "Contrast/Bolus Agent"}, {0x0018, 0x0022, "Scan Options"}, {0x0018, 0x0050, "Slice Thickness"},
    {0x0018, 0x0060, "KVP"}, {0x0018, 0x0071, "Acquisition Condition"}, {0x0018, 0x0088, "Spacing Between Slices"},
    {0x0018, 0x0090, "Data Collection Diameter"}, {0x0018, 0x1000, "Device Serial Number"},
    {0x0018, 0x1020, "Software Version"}, {0x0018, 0x1030, "Protocol Name"},
    {0x0018, 0x1100, "Reconstruction Diameter"}, {0x0018, 0x1120, "Gantry/Detector Tilt"},
    {0x0018, 0x1130, "Table Height"}, {0x0018, 0x1140, "Rotation Direction"}, {0x0018, 0x1151, "X-ray Tube Current"},
    {0x0018, 0x1152, "Exposure"}, {0x0018, 0x1160, "Filter Type"}, {0x0018, 0x1210, "Convolution Kernel"},
    {0x0018, 0x5020, "Processing Function"}, {0x0018, 0x5100, "Patient Position"},
    {0x0020, 0x0000, "Relationship Group Length"}, {0x0020, 0x000D, "Study Instance UID"},
    {0x0020, 0x000E, "Series Instance UID"}, {0x0020, 0x0010, "Study ID"}, {0x0020, 0x0011, "Series Number"},
    {0x0020, 0x0013, "Image Number"}, {0x0020, 0x0032, "Image Position Patient"},
    {0x0020, 0x0037, "Image Orientation Patient"}, {0x0020, 0x0052, "Frame of Reference UID"},
    {0x0020, 0x1041, "Slice Location"}, {0x0028, 0x0000, "Image Presentation Group Length"},
    {0x0028, 0x0002, "Samples Per Pixel"}, {0x0028, 0x0004, "Photometric Interpretation"},
    {0x0028, 0x0008, "Number of Frames"}, {0x0028, 0x0009, "Frame Increment Pointer"},
    {0x0028, 0x0030, "Pixel Spacing"}, {0x0028, 0x0100, "Bits Allocated"}, {0x0028, 0x0101, "Bits Stored"},
    {0x0028, 0x0102, "High Bit"}, {0x0028, 0x0103, "Pixel Representation"},
    {0x0028, 0x0106, "Smallest Image Pixel Value"}, {0x0028, 0x0107, "Largest Image Pixel Value"},
    {0x0028, 0x1050, "Window Center"}, {0x0028, 0x1051, "Window Width"},
};

// Compares two bytes with the entries of a list that ends in nullptr.
bool isVr(const uint8_t* b, const char* const* list) {
    for (; *list; ++list)
        if (b[0] == uint8_t((*list)[0]) && b[1] == uint8_t((*list)[1])) return true;
    return false;
}

// An element with one of these VRs has two unused bytes after the VR and then a 32-bit length, so
// its header takes 12 bytes instead of 8.
const char* const kLongVrs[] = {"OB", "OW", "OF", "OD", "OL", "OV", "SQ", "UT", "UN", "UC", "UR", "SV", "UV", nullptr};
// These VRs carry a 16-bit length right after the VR. The list serves to tell explicit from
// implicit elements while the mode is undecided.
const char* const kShortVrs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "PN", "SH",
                                 "SL", "SS", "ST", "TM", "UI", "UL", "US", "RT", "UK", nullptr};
// Values of these VRs may be reported as text; the list draws on both lists above.
const char* const kTextVrs[] = {"AS", "CS", "DA", "DS", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UI", "UT", nullptr};

// Leading integer and decimal number of a text value; the C locale's
// decimal point whatever the process locale.
int32_t leadingInt(const char* text) {
    while (*text == ' ' || *text == '+') ++text;
    // from_chars accepts neither leading blanks nor a plus sign, hence the loop above. It stops at
    // the first character that is no digit, so 40.5 gives 40, and text without a number leaves 0.
    long v = 0;
    std::from_chars(text, text + std::strlen(text), v);
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
}
int32_t decimalInt(const char* text) {
    while (*text == ' ' || *text == '+') ++text;
    double v = 0;
    std::from_chars(text, text + std::strlen(text), v);
    // The fraction is dropped, so -1024.0 gives -1024. The limits are tested before the cast,
    // which is undefined for values outside int32_t.
    return v > 2e9 ? INT32_MAX : (v < -2e9 ? INT32_MIN : int32_t(v));
}

constexpr int kMaxNesting = 64;

// State of one pass over the elements. ends is a stack of which the first depth entries are in
// use, the innermost last; depth 0 means the main data set.
struct Walk {
    FileStream* stream;
    DicomHeaderState* st;
    ReadContext* ctx;
    int page;
    int mode;           // 0 undecided (VRs looked for per element), 1 explicit, 2 implicit
    // Together with lastVr this lets an element without a VR be judged by the last VR met.
    bool vrSeen;
    uint8_t lastVr[2];
    int64_t ends[kMaxNesting];  // open sequences and items: end offset, -1 undefined
    int depth;
};

int64_t position(const Walk& w) { return streamTell(w.stream); }

// Pops each sequence or item whose end has been reached. One of undefined length stays open until
// its delimiter comes, and it also keeps the ones around it open.
void closeEnded(Walk* w) {
    while (w->depth > 0 && w->ends[w->depth - 1] >= 0 && position(*w) >= w->ends[w->depth - 1]) --w->depth;
}

// Must be called with the stream at the first byte of the content, as the end is counted from
// there: 60 bytes at offset 1000 end at 1060. False means kMaxNesting levels are open already, and
// callers treat that as a corrupt file.
bool open(Walk* w, int64_t length) {
    if (w->depth >= kMaxNesting) return false;
    w->ends[w->depth++] = length < 0 ? -1 : position(*w) + length;
    return true;
}

// Keeps the values that decoding needs. Numbers are taken from the little-endian bytes in n, and
// numbers written as text from text, which must be zero-terminated.
void storeValue(Walk* w, uint16_t group, uint16_t element, const uint8_t* value, int64_t length, const char* text) {
    DicomHeaderState& st = *w->st;
    // Takes a number of 4, 2 or 1 bytes according to the length, so the bytes 00 02 give 512. An
    // empty value would give 0.
    const uint32_t n = length >= 4 ? uint32_t(value[0] | value[1] << 8 | value[2] << 16 | uint32_t(value[3]) << 24)
                                   : (length >= 2 ? uint32_t(value[0] | value[1] << 8) : (length == 1 ? value[0] : 0));
    if (group == 0x0002 && element == 0x0010) infoTextCopy(st.transferSyntax, sizeof st.transferSyntax, text);
    if (group != 0x0028) return;
    switch (element) {
    case 0x0002: st.samplesPerPixel = int32_t(n); break;
    case 0x0004: infoTextCopy(st.photometric, sizeof st.photometric, text); break;
    case 0x0006: st.planarConfiguration = int32_t(n); break;
    case 0x0008: st.frames = leadingInt(text); break;
    case 0x0010: st.rows = int32_t(n); break;
    case 0x0011: st.columns = int32_t(n); break;
    case 0x0100: st.bitsAllocated = int32_t(n); break;
    case 0x0101: st.bitsStored = int32_t(n); break;
    case 0x0103: st.pixelRepresentation = int32_t(n); break;
    case 0x1050: st.windowCenter = leadingInt(text); break;
    case 0x1051: st.windowWidth = leadingInt(text); break;
    case 0x1052: st.rescaleIntercept = decimalInt(text); break;
    case 0x1201: case 0x1202: case 0x1203: {
        const int channel = element - 0x1201;
        // Palette entries are 16 bits wide, and at most 256 of them fit the palette.
        const int64_t entries = length / 2 > 256 ? 256 : length / 2;
        // Keeps the high byte of each little-endian entry. The three channels arrive as separate
        // elements and are woven into red, green, blue triples.
        for (int64_t i = 0; i < entries; ++i) st.palette[3 * i + channel] = value[2 * i + 1];
        st.palettePresent = true;
        break;
    }
    default: break;
    }
}

// Walks the elements up to the pixel data of the wanted page.
ImageResult dicomReadHeader(FileStream* stream, DicomHeaderState* st, ReadContext* ctx, int page) {
    uint8_t head[132];
    const size_t got = streamRead(head, 1, sizeof head, stream);
    // The first 8 bytes of a file without the DICM mark: element (0008,0000) with a 4-byte value,
    // stored without a VR.
    static const uint8_t kAcr[8] = {0x08, 0, 0, 0, 0x04, 0, 0, 0};
    const bool part10 = got == 132 && std::memcmp(head + 128, "DICM", 4) == 0;
    if (!part10 && (got < 8 || std::memcmp(head, kAcr, 8) != 0)) return kImageNotRecognised;
    // The test read 132 bytes, so a file without the mark has to go back to 0, where its first
    // element lies.
    if (streamSeek(stream, part10 ? 132 : 0, SEEK_SET) != 0) return kImageReadError;
    Walk w{stream, st, ctx, page, 0, false, {0, 0}, {}, 0};
    bool pixelBegun = false;
    // Starts at -1 because the first item of encapsulated pixel data is the offset table and not a
    // frame.
    int itemCount = -1;
    uint8_t small[8];
    for (;;) {
        // Must run before the next header is read, since the depth decides below whether an
        // element belongs to the main data set.
        closeEnded(&w);
        uint8_t h[8];
        // Group, element and the next four bytes are common to all forms. Those four bytes are a
        // 32-bit length, or a VR followed by a 16-bit length.
        if (streamRead(h, 1, 8, stream) != 8) break;
        const uint16_t group = uint16_t(h[0] | h[1] << 8), element = uint16_t(h[2] | h[3] << 8);
        const uint8_t* vr = h + 4;
        int64_t length;
        const uint8_t* elementVr = nullptr;
        // Items and delimiters carry no VR, even in explicit files, so their length is read
        // directly.
        if (group == 0xFFFE) {
            length = int32_t(uint32_t(h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24));
        } else {
            // Explicit elements after the meta group follow the transfer syntax.
            if (group != 0x0002 && w.mode == 0 && st->transferSyntax[0])
                w.mode = std::strcmp(st->transferSyntax, "1.2.840.10008.1.2") == 0 ? 2 : 1;
            // Group 2 is explicit in any file. While the mode is undecided, an element counts as
            // explicit if its bytes 4 and 5 spell a known VR.
            const bool explicitVr = group == 0x0002 || w.mode == 1 || (w.mode == 0 && (isVr(vr, kLongVrs) || isVr(vr, kShortVrs)));
            if (explicitVr && isVr(vr, kLongVrs)) {
                uint8_t l[4];
                if (streamRead(l, 1, 4, stream) != 4) break;
                length = int32_t(uint32_t(l[0] | l[1] << 8 | l[2] << 16 | uint32_t(l[3]) << 24));
                elementVr = vr;
            } else if (explicitVr) {
                length = h[6] | h[7] << 8;
                elementVr = vr;
            } else {
                length = int32_t(uint32_t(h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24));
            }
            if (elementVr) {
                w.vrSeen = true;
                std::memcpy(w.lastVr, elementVr, 2);
            }
        }
        // Lengths are read as signed numbers, so 0xFFFFFFFF becomes -1, the mark of an undefined
        // length. Other negative ones keep their low 16 bits: 0xFFFF0010 becomes 16.
        if (length < -1) length &= 0xFFFF;
        const bool undefined = length == -1;

        // The depth test leaves out the pixel data of an icon inside a sequence.
        if (group == 0x7FE0 && element == 0x0010 && w.depth == 0) {
            // Native data: the stream now stands at the first sample of frame 0, whatever page is
            // wanted, and the caller skips to the page. An undefined or zero length means that
            // items follow.
            if (!undefined && length > 0) return kImageOk;
            pixelBegun = true;
            continue;
        }
        if (group == 0xFFFE) {
            if (element == 0xE000 && pixelBegun && w.depth == 0) {
                st->encapsulated = true;
                // Compares before counting. For page 0 the first item compares -1 and is skipped,
                // and the second compares 0 and is taken. The stream is left at the first byte of
                // that item.
                if (itemCount++ == page) {
                    st->frameItemLength = undefined ? -1 : length;
                    return kImageOk;
                }
                // An unwanted item can be passed over only if its length is known.
                if (undefined || streamSkip(stream, length) != 0) break;
                continue;
            }
            if (element == 0xE0DD) {
                // The end of the items without a match means the page does not exist. The caller
                // sees encapsulated set and can try a lower page.
                if (pixelBegun && w.depth == 0) break;
                // Closes the innermost level. The depth test lets a stray delimiter pass without
                // harm to the stack.
                if (w.depth > 0) --w.depth;
                continue;
            }
            if (element == 0xE00D) {
                if (w.depth > 0) --w.depth;
                continue;
            }
            if (element == 0xE000) {  // an item of a sequence: its elements follow
                if (!open(&w, length)) return kImageCorrupt;
                continue;
            }
            continue;
        }
        // An undefined length marks a sequence even where no VR is given. A sequence of known
        // length in an implicit file is not noticed here and is read over like a plain value.
        const bool sequence = (elementVr && elementVr[0] == 'S' && elementVr[1] == 'Q') || undefined;
        if (sequence) {
            // The content is not skipped: the loop goes on with the elements inside, one level
            // deeper.
            if (!open(&w, length)) return kImageCorrupt;
            continue;
        }
        if (length <= 0) continue;
        if (length >= 65535) {
            // The end is compared with the file size first, so that a length reaching past the end
            // counts as a cut file and not as a successful seek.
            if (position(w) + length > stream->size || streamSkip(stream, length) != 0) break;
            continue;
        }
        // Values up to 65534 bytes, with room for a terminator.
        uint8_t* value = length <= 4 ? small : static_cast<uint8_t*>(std::malloc(size_t(length) + 1));
        if (!value) return kImageNoMemory;
        const bool whole = streamRead(value, 1, size_t(length), stream) == size_t(length);
        char shortText[8] = {};
        // small has no terminator, so short values are copied into a zeroed buffer for use as
        // text. Longer ones have the spare byte of their allocation.
        if (length <= 4) std::memcpy(shortText, value, size_t(length));
        else value[length] = 0;
        const char* text = length <= 4 ? shortText : reinterpret_cast<const char*>(value);
        if (whole) {
            // Elements inside sequences (an icon's rows, say) describe something else.
            if (w.depth == 0) storeValue(&w, group, element, value, length, text);
            // Tested after storeValue, which has just filled transferSyntax. The walk has to stop
            // here, because it reads all numbers in little-endian order.
            if (group == 0x0002 && element == 0x0010 && std::strcmp(st->transferSyntax, "1.2.840.10008.1.2.2") == 0) {
                if (value != small) std::free(value);
                return readerFail(ctx, kImageTryNext, kFailUnsupported, "DICOM : No support for big endian !");
            }
            // An element without a VR follows the last VR seen. If the file has shown none so far,
            // the value is taken as text, and the table then decides whether it is reported.
            const bool textual = elementVr ? isVr(elementVr, kTextVrs) : (w.vrSeen ? isVr(w.lastVr, kTextVrs) : true);
            if (textual)
                for (const InfoRow& row : dicomInfoTable)
                    if (row.group == group && row.element == element) readerAddInfo(ctx, row.name, text, int32_t(length));
        }
        if (value != small) std::free(value);
        // A value cut off by the end of the file was not stored, and nothing can follow it.
        if (!whole) break;
    }
    // A file with the mark that ends before the pixel data (or inside an
    // element) was cut; one whose elements stop short of them is not ours.
    if (streamEof(stream) || streamTell(stream) >= stream->size) return kImageReadError;
    return kImageNotRecognised;
}

// Copies the stream from its position to a temporary file and decodes the
// lossless frame from it.
ImageResult decodeLosslessFrame(FileStream* stream, ReadContext* ctx, const DicomHeaderState& st, void* frame,
                                int64_t samples, int* components, int* precision) {
    // The decoder gets a stream of its own in which the JPEG data starts at offset 0. Once the
    // name exists, the file is deleted on success and on failure alike.
    char temp[kTempNameSize];
    if (!tempFileName(temp)) return kImageReadError;
    StreamSource src;
    streamSourceInit(&src, temp);
    FileStream* out = ctx->streamOpen ? ctx->streamOpen(&src, kStreamWriteBinary) : streamOpen(&src, kStreamWriteBinary);
    if (!out) {
        fileDeleteWide(temp);
        return kImageReadError;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = streamRead(buffer, 1, sizeof buffer, stream)) > 0) streamWrite(buffer, 1, n, out);
    streamClose(out);
    FileStream* in = streamOpen(&src, kStreamReadBinary);
    // Stands as the result if the temporary file cannot be opened again.
    ImageResult r = kImageReadError;
    if (in) {
        r = losslessJpegDecode(in, st.columns, st.rows, frame, samples, components, precision);
        streamClose(in);
    }
    fileDeleteWide(temp);
    return r;
}

// Moves the stream to the first start-of-image marker among the next 65 bytes.
bool findJpegStart(FileStream* stream) {
    int previous = -1;
    for (int i = 0; i < 65; ++i) {
        const int c = streamGetc(stream);
        if (c < 0) return false;
        // Steps back over both marker bytes, so that a decoder starting here meets FF D8 first.
        // Without a marker the stream stays where the search ended.
        if (previous == 0xFF && c == 0xD8) return streamSeek(stream, -2, SEEK_CUR) == 0;
        previous = c;
    }
    return false;
}

// PackBits into exactly `length` bytes from a bounded source.
bool unpackBits(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t length) {
    size_t in = 0, out = 0;
    while (out < length) {
        if (in >= srcSize) return false;
        const uint8_t n = src[in++];
        if (n < 128) {
            // A small control byte n announces n + 1 literal bytes. With 02 0A 0B 0C FE 07 the
            // first control copies 0A 0B 0C, and FE (254) then repeats 07 three times, as 257 -
            // 254 is 3.
            size_t count = size_t(n) + 1;
            if (in + count > srcSize) return false;
            // A run longer than the space left is clipped, while a source that ends before the
            // output is full makes the call fail.
            if (count > length - out) count = length - out;
            std::memcpy(dst + out, src + in, count);
            in += size_t(n) + 1;
            out += count;
        } else {
            if (in >= srcSize) return false;
            size_t count = 257 - size_t(n);
            if (count > length - out) count = length - out;
            std::memset(dst + out, src[in++], count);
            out += count;
        }
    }
    return true;
}

// An RLE frame: a header of segment offsets, one segment per byte plane
// (most significant bytes first within a sample).
ImageResult decodeRleFrame(FileStream* stream, const DicomHeaderState& st, uint8_t* frame8, uint16_t* frame16) {
    const int64_t length = st.frameItemLength;
    // The segment header alone takes 64 bytes: a count and 15 offsets of 4 bytes each. The test
    // also refuses a page without a known item length, which is held as -1.
    if (length < 64 || streamTell(stream) + length > stream->size) return kImageReadError;
    uint8_t* item = static_cast<uint8_t*>(checkedMalloc(uint64_t(length)));
    if (!item) return kImageNoMemory;
    if (streamRead(item, 1, size_t(length), stream) != size_t(length)) {
        std::free(item);
        return kImageReadError;
    }
    const int bytesPerSample = st.bitsAllocated > 8 ? 2 : 1;
    const uint32_t segments = uint32_t(item[0] | item[1] << 8 | item[2] << 16 | uint32_t(item[3]) << 24);
    const int64_t pixels = int64_t(st.columns) * st.rows;
    // There must be one segment per byte of a pixel: 3 for 8-bit colour, 2 for 16-bit grey. More
    // than 15 offsets would not fit the header.
    ImageResult r = segments == uint32_t(st.samplesPerPixel * bytesPerSample) && segments <= 15 ? kImageOk : kImageCorrupt;
    uint8_t* plane = r == kImageOk ? static_cast<uint8_t*>(checkedMalloc(uint64_t(pixels))) : nullptr;
    if (r == kImageOk && !plane) r = kImageNoMemory;
    for (uint32_t s = 0; s < segments && r == kImageOk; ++s) {
        const uint8_t* o = item + 4 + 4 * s;
        const uint32_t start = uint32_t(o[0] | o[1] << 8 | o[2] << 16 | uint32_t(o[3]) << 24);
        // Offsets count from the start of the item and must point behind its header. Each segment
        // may be read up to the end of the item; unpackBits stops once the plane is full.
        if (start < 64 || start >= uint64_t(length) ||
            !unpackBits(item + start, size_t(length - start), plane, size_t(pixels))) {
            r = kImageReadError;
            break;
        }
        // With two bytes per sample, segments 0 and 1 belong to sample 0, segments 2 and 3 to
        // sample 1, and so on.
        const int sample = int(s) / bytesPerSample;
        const bool high = bytesPerSample == 2 && s % 2 == 0;
        for (int64_t i = 0; i < pixels; ++i) {
            const int64_t at = i * st.samplesPerPixel + sample;
            // Each segment fills one byte of the sample and keeps the other. A high byte 01
            // followed by a low byte 2C gives 0x012C, or 300.
            if (bytesPerSample == 1) frame8[at] = plane[i];
            else frame16[at] = uint16_t(high ? (frame16[at] & 0xFF) | plane[i] << 8 : (frame16[at] & 0xFF00) | plane[i]);
        }
    }
    std::free(plane);
    std::free(item);
    return r;
}

// Native frames of planar configuration 1 hold all red samples, then all
// green, then all blue: they become pixels of three samples.
template <typename T>
bool interleavePlanes(T* samples, int64_t pixels, int planes) {
    // Works from a copy, because writing in place would overwrite samples still to be moved. With
    // 2 pixels, entry 5 of the result, the blue of pixel 1, comes from copy[2 * 2 + 1]. False
    // means no memory, and the samples are then unchanged.
    T* copy = static_cast<T*>(checkedMalloc(uint64_t(pixels) * uint64_t(planes) * sizeof(T)));
    if (!copy) return false;
    std::memcpy(copy, samples, size_t(pixels) * size_t(planes) * sizeof(T));
    for (int64_t i = 0; i < pixels; ++i)
        for (int p = 0; p < planes; ++p) samples[i * planes + p] = copy[p * pixels + i];
    std::free(copy);
    return true;
}

}  // namespace

ImageResult dicomReadImage(FileStream* stream, ReadContext* ctx) {
    DicomHeaderState* st = new (std::nothrow) DicomHeaderState();
    if (!st) return kImageNoMemory;
    int page = ctx->params.page < 0 ? 0 : ctx->params.page;
    ImageResult r = dicomReadHeader(stream, st, ctx, page);
    // A page past the last frame gives the last one.
    if (r != kImageOk && st->encapsulated && page > 0) {
        // With 5 frames, page 9 becomes 4. If the header names a single frame, or the page should
        // have existed by its count, the first frame is taken instead.
        page = st->frames > 1 && page >= st->frames ? st->frames - 1 : 0;
        *st = DicomHeaderState();
        // The second walk tests the file mark again and so has to start at offset 0, with a fresh
        // state.
        streamSeek(stream, 0, SEEK_SET);
        r = dicomReadHeader(stream, st, ctx, page);
    }
    if (r == kImageReadError) r = readerCutShort(ctx, "DICOM");
    if (r != kImageOk) {
        delete st;
        return r;
    }
    const Syntax syntax = syntaxOf(st->transferSyntax);
    // Checked before anything is allocated from these sizes.
    if (st->columns > 32000 || st->rows > 32000) r = kImageNotRecognised;
    else if (syntax == kJpeg2000) {
        r = readerFail(ctx, kImageTryNext, kFailUnsupported, "JPEG 2000 compression not supported");
    } else if (st->bitsStored < 1 || st->bitsStored > 16 ||
               (st->bitsAllocated != 8 && st->bitsAllocated != 12 && st->bitsAllocated != 16) ||
               (st->samplesPerPixel != 1 && st->samplesPerPixel != 3)) {
        r = readerFail(ctx, kImageTryNext, kFailUnsupported, "DICOM : Sample layout not supported !");
    }
    if (r != kImageOk) {
        delete st;
        return r;
    }
    if (st->frames < 1) st->frames = 1;
    ctx->imageCount = st->frames;
    // For native data the header walk succeeds whatever the page is, so the page is limited here:
    // with 10 frames, page 12 shows frame 9.
    if (page >= st->frames) page = st->frames - 1;

    const int spp = st->samplesPerPixel;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "DICOM", st->columns, st->rows, int16_t(8 * spp));
    h.bytesPerPlane = st->columns * spp;
    if (syntax == kBaseline || std::strcmp(st->transferSyntax, "1.2.840.10008.1.2.4.70") == 0) h.compression = kCompressJpeg;

    if (syntax == kBaseline) {
        // The JPEG reader takes the stream and context over, so this path leaves before the frame
        // buffer is made and the image is begun below.
        r = findJpegStart(stream) ? jpegReadImage(stream, ctx, "DICOM", 0) : ImageResult(kImageReadError);
        delete st;
        return r;
    }

    const int64_t samples = int64_t(st->columns) * st->rows * spp;
    const bool mono1 = std::strncmp(st->photometric, "MONOCHROME1", 11) == 0;
    const bool mono = mono1 || std::strncmp(st->photometric, "MONOCHROME2", 11) == 0;
    // Every path decodes the frame into one buffer: bytes, or 16-bit values.
    bool deep = st->bitsAllocated > 8;
    // Two bytes per sample are reserved even for 8-bit data, because the lossless path learns the
    // real precision only while decoding. Samples that are not filled stay 0.
    uint8_t* frame = static_cast<uint8_t*>(checkedCalloc(uint64_t(samples) * 2 + 16));
    if (!frame) {
        delete st;
        return kImageNoMemory;
    }
    // A second view of the same memory; deep tells which of the two holds the samples.
    uint16_t* frame16 = reinterpret_cast<uint16_t*>(frame);
    r = readerBeginImage(ctx, &h);
    if (r != kImageOk) {
        std::free(frame);
        delete st;
        return r;
    }
    int64_t rowsRead = st->rows;
    bool planar = false;
    ImageResult decodeResult = kImageOk;
    if (syntax == kLossless) {
        int components = 0, precision = 0;
        const int64_t skip = findJpegStart(stream) ? 0 : -1;
        decodeResult = skip < 0 ? ImageResult(kImageNotRecognised)
                                : decodeLosslessFrame(stream, ctx, *st, frame, samples, &components, &precision);
        // The precision found in the JPEG data replaces the guess made from the allocated bits.
        deep = precision > 8;
        if (decodeResult != kImageOk) rowsRead = 0;
    } else if (syntax == kRle) {
        decodeResult = decodeRleFrame(stream, *st, frame, frame16);
        if (decodeResult != kImageOk) rowsRead = 0;
    } else {
        // Native samples; 12-bit ones are packed two in three bytes.
        int64_t frameBytes = samples * (st->bitsAllocated / 8);
        // Packed frames are rounded up to whole 16-bit words: 5 samples take 60 bits, so 8 bytes.
        if (st->bitsAllocated == 12) frameBytes = (12 * samples + 15) / 16 * 2;
        // Frames lie one after another. If the skip fails, the zero size leads to a read error
        // below.
        if (page > 0 && streamSkip(stream, int64_t(page) * frameBytes) != 0) frameBytes = 0;
        // 16-bit and 12-bit data needs unpacking and gets a buffer of its own; 8-bit data is read
        // straight into the frame, so raw must be freed only when it differs from frame.
        uint8_t* raw = deep ? static_cast<uint8_t*>(checkedMalloc(uint64_t(frameBytes) + 4)) : frame;
        if (!raw) decodeResult = kImageNoMemory;
        const size_t got = raw ? streamRead(raw, 1, size_t(frameBytes), stream) : 0;
        if (got < size_t(frameBytes) || frameBytes == 0) decodeResult = kImageReadError;
        // Only rows whose every sample arrived count; with planes one after
        // another those are the rows the last plane holds.
        const int64_t samplesGot =
            st->bitsAllocated == 12 ? int64_t(got) * 2 / 3 : int64_t(got) / (st->bitsAllocated / 8);
        const int64_t pixels = int64_t(st->columns) * st->rows;
        planar = spp == 3 && st->planarConfiguration == 1;
        // The first two planes must be complete before a row has all its colours. For 100 x 100
        // pixels, 25000 samples leave 5000 in the last plane, so 50 rows count.
        if (planar) rowsRead = samplesGot > 2 * pixels ? (samplesGot - 2 * pixels) / st->columns : 0;
        else rowsRead = samplesGot / (int64_t(st->columns) * spp);
        // Joins the bytes by hand, so the result does not depend on the byte order of the machine.
        if (st->bitsAllocated == 16)
            for (int64_t i = 0; i < int64_t(got) / 2; ++i) frame16[i] = uint16_t(raw[2 * i] | raw[2 * i + 1] << 8);
        // An even sample needs the first 2 bytes of its group of 3 and an odd one all 3, so the
        // loop stops at the last sample that arrived complete.
        if (st->bitsAllocated == 12)
            for (int64_t i = 0; i < samples && (i / 2) * 3 + (i & 1 ? 3 : 2) <= int64_t(got); ++i) {
                const uint8_t* p = raw + (i / 2) * 3;
                // The bytes AB CD EF give the samples 0xABC and 0xDEF.
                frame16[i] = i & 1 ? uint16_t((p[1] & 0x0F) << 8 | p[2]) : uint16_t(p[0] << 4 | p[1] >> 4);
            }
        if (raw != frame) std::free(raw);
        if (planar && rowsRead > 0 &&
            !(deep ? interleavePlanes(frame16, pixels, spp) : interleavePlanes(frame, pixels, spp)))
            decodeResult = kImageNoMemory, rowsRead = 0;
    }

    // 16-bit monochrome without a palette is stretched from its own range;
    // other deep samples are windowed or scaled by the stored bits.
    const bool stretch = deep && mono && !st->palettePresent && st->bitsAllocated != 12;
    const bool isSigned = st->pixelRepresentation == 1;
    // Only samples of complete rows enter the range, so the zeros of a cut frame do not shift it.
    const int64_t total = rowsRead * st->columns * spp;
    int32_t low = 0, high = 0;
    if (stretch) {
        // The start values lie outside the range of any 16-bit sample, signed or not, so the first
        // sample replaces both.
        low = 0x10000, high = -0x10000;
        for (int64_t i = 0; i < total; ++i) {
            const int32_t v = isSigned ? int16_t(frame16[i]) : frame16[i];
            if (v < low) low = v;
            if (v > high) high = v;
        }
    } else if (st->windowWidth != 0) {
        // The window is given in rescaled units and is moved back to stored values. Centre 40,
        // width 400 and intercept -1024 give c = 1064, low 864 and high 1264. Signed samples are
        // compared after adding 32768, so the centre moves by the same amount.
        const int32_t c = st->windowCenter + (isSigned ? 32768 : 0) - st->rescaleIntercept;
        low = c - st->windowWidth / 2;
        high = c + st->windowWidth / 2;
    }
    // Twelve stored bits give 4095. The earlier test for 1 to 16 bits keeps the shift valid and
    // the divisor below above 0.
    const int32_t maxValue = int32_t((1u << st->bitsStored) - 1);
    r = kImageOk;
    for (int64_t y = 0; y < rowsRead && r == kImageOk; ++y) {
        uint8_t* row = h.rowBuffer;
        const int64_t base = y * st->columns * spp;
        for (int64_t i = 0; i < int64_t(st->columns) * spp; ++i) {
            if (!deep) {
                // Signed bytes move up by half the range, so -128 is black.
                row[i] = isSigned ? uint8_t(frame[base + i] ^ 0x80) : frame[base + i];
                continue;
            }
            const uint16_t v = frame16[base + i];
            int64_t out;
            if (stretch) {
                const int32_t s = isSigned ? int16_t(v) : v;
                // With a range of -1000 to 3000, the sample 1000 gives 2000 * 255 / 4000 = 127. A
                // flat image becomes 0 throughout, which also avoids dividing by zero.
                out = high > low ? int64_t(s - low) * 255 / (high - low) : 0;
            } else if (st->palettePresent) {
                // The sample is an index into a palette of 256 entries, so larger values use the
                // last one.
                out = v > 255 ? 255 : v;
            } else if (st->windowWidth != 0 && st->bitsAllocated == 16) {
                const int32_t w = isSigned ? int16_t(v) + 32768 : v;
                // Reached by 16-bit images that are not marked as monochrome. With low 864 and
                // high 1264, the value 1064 gives 200 * 255 / 401 = 127. The added 1 keeps the
                // divisor above 0 when the window is one value wide.
                out = w < low ? 0 : (w > high ? 255 : int64_t(w - low) * 255 / (high - low + 1));
            } else if (isSigned) {
                // Two's complement in the stored bits, moved up by half the range.
                const int32_t half = maxValue / 2 + 1;
                // The mask drops bits above the stored ones before the sign is worked out. With 12
                // bits, 0xFFF becomes -1 and then 2047 * 255 / 4095 = 127.
                int32_t s = int32_t(v & uint32_t(maxValue));
                if (s >= half) s -= 2 * half;
                out = int64_t(s + half) * 255 / maxValue;
            } else {
                // Bits above the stored ones can make the value too large, so it is clamped to
                // keep the result within a byte.
                out = int64_t(v > maxValue ? maxValue : v) * 255 / maxValue;
            }
            row[i] = uint8_t(out);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // The rows that arrived have been put out by now, so a cut or damaged frame still reports its
    // error. A failure while putting lines takes precedence.
    if (r == kImageOk) r = decodeResult;
    if (st->palettePresent)
        readerEndImage(ctx, 0, 8, st->palette);
    else
        readerEndImage(ctx, mono1 ? int(kPalFormGreyInverted) : 0, 0, nullptr);
    std::free(frame);
    delete st;
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtDicom = {kFormatProbe, "dicom", "Dicom", "dcm,acr,dic,dicom,dc3", dicomReadImage};
