// Images behind a text label: VICAR (KEY=VALUE items; grey or three bands,
// bytes or deeper samples), PDS 3 (KEY = VALUE lines, 8-bit grey) and ARN (a
// PDS-like label with a colour table).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/science/science.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/core/format_table.h"

namespace {

// Longer items are read to their end but cut when stored, so a comparison or number sees at most
// 128 characters.
constexpr size_t kItemChars = 128;  // keys and values keep at most this many characters

// The item readers return one of these. kItemEnd is a regular end of the label, while kItemFailed
// leaves key and value possibly half filled, so callers test the result before using either.
enum LabelItem { kItemRead = 0, kItemEnd = 1, kItemFailed = 0x8000 };

inline bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
inline bool isGraph(int c) { return c > 32 && c < 127; }

// At the end of the data nothing was taken, so nothing is put back; the negative value is passed
// on to the caller.
inline int peekByte(StreamByteReader* r) {
    const int c = byteReaderGet(r);
    if (c >= 0) byteReaderUnget(r, 1);
    return c;
}

// Characters past the limit are dropped silently. The caller still consumes them, so the reader
// stays in step with the label.
inline void keep(std::string* s, int c) {
    if (s->size() < kItemChars) s->push_back(char(c));
}

int32_t integerOf(const std::string& value, int32_t fallback = 0) {
    return science::textInteger(value.data(), value.data() + value.size(), fallback);
}

// Skips white space and reads a key of printable characters; the character
// that ended it is left unread. kItemFailed at the end or at a byte above 127.
int readLabelKey(StreamByteReader* r, std::string* key) {
    int c;
    do c = byteReaderGet(r);
    while (c >= 0 && isSpace(c));
    // Any other byte up to 127 is taken as the first character, even a zero byte. That is how
    // padding gets through: it forms a one-byte key, the next zero ends that key, and
    // vicarReadLabelItem then finds no '=' and reports the end.
    if (c < 0 || c > 127) return kItemFailed;
    key->clear();
    keep(key, c);
    for (;;) {
        c = peekByte(r);
        if (c < 0 || c > 127) return kItemFailed;
        // '=' is itself printable, so it needs its own test; without it NL=50 would be read as one
        // key.
        if (c == '=' || !isGraph(c)) return kItemRead;
        byteReaderGet(r);
        keep(key, c);
    }
}

// VICAR: KEY=VALUE, the value quoted ('' stands for a quote inside) or
// running to the next blank or padding byte. A key ended by a blank or the
// padding ends the label.
int vicarReadLabelItem(StreamByteReader* r, std::string* key, std::string* value) {
    if (readLabelKey(r, key) != kItemRead) return kItemFailed;
    // Takes the character readLabelKey left unread. VICAR allows no blank before '=', which is
    // what lets a blank mark the end here.
    if (byteReaderGet(r) != '=') return kItemEnd;
    value->clear();
    int c = byteReaderGet(r);
    if (c < 0) return kItemFailed;
    // The opening quote is stored as well, so a text value reads 'BYTE' with its quotes and every
    // later comparison has to include them.
    keep(value, c);
    if (c == '\'') {
        for (;;) {
            c = byteReaderGet(r);
            if (c < 0) return kItemFailed;
            keep(value, c);
            if (c == '\'') {
                // A quote followed by another is part of the text, so only a lone quote closes the
                // value. Both quotes of a pair are stored: 'IT''S' stays 'IT''S'.
                if (peekByte(r) != '\'') return kItemRead;
                keep(value, byteReaderGet(r));
            }
        }
    }
    // A value starting with '(' is a list such as (1, 2, 3), in which blanks do not end the value;
    // it runs to the closing bracket.
    const bool list = c == '(';
    bool quoted = false;
    for (;;) {
        c = peekByte(r);
        // The label's end bounds the reader, so a value may end there too.
        if (c < 0) return kItemRead;
        // The flag flips before the tests below, so blanks and brackets between quotes belong to
        // the text: in ('A) B',2) only the last bracket ends the list.
        if (c == '\'') quoted = !quoted;
        // The ending byte was only peeked at, so the next call still sees it and can tell a
        // following item from padding.
        if (!quoted && (!isGraph(c) && !(list && c == ' '))) return kItemRead;
        byteReaderGet(r);
        keep(value, c);
        if (list && !quoted && c == ')') return kItemRead;
    }
}

// PDS: KEY = VALUE up to the end of the line; a quoted value may go on over
// several lines. Only END ends the label.
int pdsReadLabelItem(StreamByteReader* r, std::string* key, std::string* value) {
    if (readLabelKey(r, key) != kItemRead) return kItemFailed;
    // The whole key is compared, so END_OBJECT is returned as an ordinary item.
    if (*key == "END") return kItemEnd;
    int c;
    while ((c = peekByte(r)) == ' ' || c == '\t' || c == '=') byteReaderGet(r);
    value->clear();
    // Quotes are counted even after the stored value is full, so a long quoted description still
    // ends at the right line.
    bool quoted = false;
    for (;;) {
        c = byteReaderGet(r);
        // A value needs a line end after it; data that stops in the middle of a line counts as a
        // failure, not as a last item.
        if (c < 0) return kItemFailed;
        if (c == '"') quoted = !quoted;
        // The line end is tested here and not skipped with the blanks above, so a key alone on its
        // line gets an empty value and does not swallow the next line.
        if ((c == '\r' || c == '\n') && !quoted) break;
        keep(value, c);
    }
    if (c == '\r' && peekByte(r) == '\n') byteReaderGet(r);
    while (!value->empty() && (value->back() == ' ' || value->back() == '\t')) value->pop_back();
    return kItemRead;
}

ImageResult labelFail(ReadContext* ctx, ImageFailure cause, const char* message) {
    return readerFail(ctx, kImageTryNext, cause, message);
}

// Rows of width bytes between prefix and suffix bytes.
ImageResult readLabelledRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int64_t prefix,
                             int64_t suffix) {
    // Needs an image already begun, since h->rowBuffer receives the rows. A short row stops with a
    // read error while the rows before it stay delivered; any result but kImageOk from
    // readerPutLines ends the loop too.
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        if (prefix > 0) streamSkip(stream, prefix);
        if (streamRead(h->rowBuffer, 1, size_t(h->width), stream) != size_t(h->width)) return kImageReadError;
        if (suffix > 0) streamSkip(stream, suffix);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

// When this returns kImageOk the image is open and the caller must finish with readerEndImage,
// even if reading rows then fails. On any other result the callers return without that call.
ImageResult beginGrey(ReadContext* ctx, ImageHeaderRecord* h, int32_t width, int32_t height, const char* text) {
    scienceGreyHeader(h, width, height, text);
    h->bestRatio = 1;
    return readerBeginImage(ctx, h);
}

}  // namespace

// ---- VICAR

namespace {

enum VicarOrganisation { kVicarBsq, kVicarBil, kVicarBip };

// Filled by vicarLayout from the label's texts, so that vicarReadBands never has to look at label
// strings.
struct VicarLayout {
    SampleKind kind;
    bool bigEndian;
    VicarOrganisation organisation;
};

// The sample form and band order the label names; 9 with a message naming
// what cannot be read.
ImageResult vicarLayout(ReadContext* ctx, const std::string& format, const std::string& organisation,
                        const std::string& intFormat, const std::string& realFormat, const std::string& compression,
                        int32_t bands, VicarLayout* layout) {
    char text[64];
    // The text is cut to 12 characters, which keeps the longest message at 43 characters, well
    // inside the 64-byte buffer.
    const auto refuse = [&](ImageFailure cause, const char* pattern, const std::string& what) {
        std::snprintf(text, sizeof text, pattern, what.substr(0, 12).c_str());
        return labelFail(ctx, cause, text);
    };
    // Strips the stored quotes for display only. A value without both quotes, or a single quote
    // alone, is returned unchanged.
    const auto bare = [](const std::string& v) {
        return v.size() >= 2 && v.front() == '\'' && v.back() == '\'' ? v.substr(1, v.size() - 2) : v;
    };
    // The checks run in the order sample form, compression, bands, band order, reals, and the
    // first that fails decides the message.
    if (format == "'BYTE'") layout->kind = kSampleU8;
    else if (format == "'HALF'" || format == "'WORD'") layout->kind = kSampleS16;
    else if (format == "'FULL'" || format == "'LONG'") layout->kind = kSampleS32;
    else if (format == "'REAL'") layout->kind = kSampleF32;
    else if (format == "'DOUB'") layout->kind = kSampleF64;
    else return refuse(kFailUnsupported, "VICAR : %s samples not read !", bare(format));
    if (compression != "'NONE'")
        return refuse(kFailUnsupported, "VICAR : %s compression not read !", bare(compression));
    // A count below 1 makes the header bad, whereas 2 or 4 bands are a valid label that is not
    // supported.
    if (bands != 1 && bands != 3)
        return refuse(bands < 1 ? kFailBadHeader : kFailUnsupported, "VICAR : %s bands not read !",
                      std::to_string(bands));
    if (organisation == "'BSQ'") layout->organisation = kVicarBsq;
    else if (organisation == "'BIL'") layout->organisation = kVicarBil;
    else if (organisation == "'BIP'") layout->organisation = kVicarBip;
    else return refuse(kFailBadHeader, "VICAR : %s band order not read !", bare(organisation));
    const bool real = layout->kind == kSampleF32 || layout->kind == kSampleF64;
    // The caller's default is 'VAX', so real samples without a REALFMT item are refused here.
    if (real && realFormat != "'IEEE'" && realFormat != "'RIEEE'")
        return refuse(kFailUnsupported, "VICAR : %s reals not read !", bare(realFormat));
    // For reals 'IEEE' means high byte first and 'RIEEE' low byte first. Integers are taken as
    // high byte first unless INTFMT is exactly 'LOW'.
    layout->bigEndian = real ? realFormat == "'IEEE'" : intFormat != "'LOW'";
    return kImageOk;
}

// Deep samples or three bands: the image area read whole (as far as the file
// holds it), each record being a prefix and N1 samples; BSQ records are the
// lines of one band after another, BIL the bands of one line, BIP the bands
// of one pixel. Deep samples are stretched over the image's range; three
// bands become RGB. Only rows whose every band arrived are delivered.
ImageResult vicarReadBands(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, const VicarLayout& layout,
                           int32_t bands, int32_t prefix, int32_t recordSize) {
    const int64_t w = h->width, lines = h->height, bytes = sampleKindBytes(layout.kind);
    // n1 is the samples in a record, n2 the records in a group. For 100 x 50 pixels in three
    // bands, BSQ gives n1 = 100, n2 = 50 and 150 records; BIL gives 100, 3 and 150; BIP gives 3,
    // 100 and 5000.
    const int64_t n1 = layout.organisation == kVicarBip ? bands : w;
    const int64_t n2 = layout.organisation == kVicarBsq ? lines : layout.organisation == kVicarBil ? bands : w;
    const int64_t records = n2 * (layout.organisation == kVicarBsq ? bands : lines);
    // A stated record size may add padding after the samples, but one that is absent or too small
    // is replaced by what prefix and samples need. The result is therefore at least 1 and can be
    // divided by below.
    const int64_t record = std::max<int64_t>(recordSize, prefix + n1 * bytes);
    const int64_t left = streamBytesLeft(stream);
    // Counts whole records only; a record cut in the middle is ignored.
    const int64_t present = std::min<int64_t>(records, left > 0 ? left / record : 0);
    // This buffer serves twice: first for the file's records, then for the finished bytes. The
    // complete rows have at most one output byte per sample byte read, so they always fit.
    uint8_t* raw = static_cast<uint8_t*>(scienceAlloc(uint64_t(present) * uint64_t(record), 1));
    double* values = static_cast<double*>(scienceAlloc(uint64_t(w * lines * bands), sizeof(double)));
    double* samples = static_cast<double*>(scienceAlloc(uint64_t(n1), sizeof(double)));
    ImageResult r = raw && values && samples ? kImageOk : kImageNoMemory;
    if (r == kImageOk && !streamReadExactly(stream, raw, size_t(present * record))) r = kImageReadError;
    int64_t rows = 0;
    if (r == kImageOk) {
        for (int64_t i = 0; i < present; ++i) {
            samplesToDoubles(raw + i * record + prefix, size_t(n1), layout.kind, layout.bigEndian, samples);
            const int64_t outer = i / n2, inner = i % n2;
            for (int64_t k = 0; k < n1; ++k) {
                // The starting values are those of BIP; the branches below change only what
                // differs for the other two orders.
                int64_t band = k, y = outer, x = inner;
                if (layout.organisation == kVicarBsq) band = outer, y = inner, x = k;
                else if (layout.organisation == kVicarBil) band = inner, x = k;
                // Stored line by line with the bands of a pixel side by side, so the complete rows
                // form one unbroken run at the front.
                values[(y * w + x) * bands + band] = samples[k];
            }
        }
        // In BSQ a row is complete only once the last band has reached it: with three bands of 50
        // lines and 120 records, 120 - 100 = 20 rows. In the other orders each full group of n2
        // records completes one row.
        if (layout.organisation == kVicarBsq) rows = present > (bands - 1) * lines ? present - (bands - 1) * lines : 0;
        else rows = present / n2;
        // Values past this count may belong to rows with missing bands, so they are kept out of
        // the stretch as well as the output.
        const size_t count = size_t(rows * w * bands);
        // Byte samples keep their values and are only reordered. All samples are already in
        // values, so overwriting raw loses nothing.
        if (layout.kind == kSampleU8)
            for (size_t i = 0; i < count; ++i) raw[i] = uint8_t(values[i]);
        else stretchToBytes(values, count, raw);
    }
    const size_t rowBytes = size_t(w * bands);
    for (int64_t y = 0; y < rows && r == kImageOk; ++y) {
        std::memcpy(h->rowBuffer, raw + size_t(y) * rowBytes, rowBytes);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // The rows that did arrive are delivered first, and only then is the image reported as short.
    // An earlier failure keeps its own result.
    if (r == kImageOk && rows < lines) r = kImageReadError;
    std::free(raw);
    std::free(values);
    std::free(samples);
    return r;
}

}  // namespace

ImageResult vicarReadImage(FileStream* stream, ReadContext* ctx) {
    // Only the name of the first item is tested here; the reader then starts again at byte 0 to
    // parse that item with its value.
    char signature[7];
    if (streamRead(signature, 1, 7, stream) != 7 || std::memcmp(signature, "LBLSIZE", 7) != 0)
        return kImageNotRecognised;
    streamSeekInside(stream, 0);
    StreamByteReader reader;
    byteReaderInit(&reader, stream, 1024);
    std::string key, value;
    // The first pass only finds the label's size. The second starts over with that size as its
    // limit and meets LBLSIZE again, which matches no key below and is passed over.
    if (vicarReadLabelItem(&reader, &key, &value) != kItemRead) return kImageNotRecognised;
    const int32_t labelSize = integerOf(value);
    if (labelSize <= 0) return kImageNotRecognised;
    // The label is read no further than its stated size.
    streamSeekInside(stream, 0);
    byteReaderInit(&reader, stream, labelSize);
    // Tells the two reasons for a failed item apart: with the whole label in the file its contents
    // are at fault, otherwise the file was cut.
    const bool labelInFile = labelSize <= stream->size;
    int32_t width = 0, height = 0, prefix = 0, binaryRecords = 0, recordSize = 0, bands = 1;
    // These stand when the label lacks the item. They carry quotes because vicarLayout compares
    // quoted texts.
    std::string format = "'BYTE'", organisation = "'BSQ'", intFormat = "'HIGH'", realFormat = "'VAX'";
    std::string compression = "'NONE'";
    for (;;) {
        const int item = vicarReadLabelItem(&reader, &key, &value);
        if (item == kItemEnd) break;
        if (item != kItemRead) {
            // A label that fills its size exactly ends with its last item.
            if (labelInFile && reader.left == 0 && reader.position == reader.filled) break;
            return labelInFile ? kImageNotRecognised : readerCutShort(ctx, "VICAR");
        }
        // Two names can set the same field, and when a key or its partner occurs again the last
        // one wins.
        if (key == "RECORD_BYTES" || key == "NS") width = integerOf(value);
        else if (key == "LINES" || key == "NL") height = integerOf(value);
        else if (key == "NBB") prefix = integerOf(value);
        else if (key == "NLB") binaryRecords = integerOf(value);
        else if (key == "RECSIZE") recordSize = integerOf(value);
        else if (key == "NB") bands = integerOf(value);
        else if (key == "FORMAT") format = value;
        else if (key == "ORG") organisation = value;
        else if (key == "INTFMT") intFormat = value;
        else if (key == "REALFMT") realFormat = value;
        else if (key == "COMPRESS") compression = value;
    }
    VicarLayout layout{kSampleU8, true, kVicarBsq};
    const ImageResult refused =
        vicarLayout(ctx, format, organisation, intFormat, realFormat, compression, bands, &layout);
    if (refused) return refused;
    // A negative prefix has to stop here, because vicarReadBands adds it to an address and to the
    // record size.
    if (width <= 0 || height <= 0 || prefix < 0) return kImageNotRecognised;
    // Binary label records, when there are any, stand between the label and the rows.
    const int64_t binaryBytes = binaryRecords > 0 && recordSize > 0 ? int64_t(binaryRecords) * recordSize : 0;
    if (!streamSeekInside(stream, labelSize + binaryBytes)) return readerCutShort(ctx, "VICAR");
    ImageHeaderRecord h;
    // Single-band bytes need neither stretching nor reordering, so they are passed on row by row
    // without holding the image in memory.
    if (layout.kind == kSampleU8 && bands == 1) {
        ImageResult r = beginGrey(ctx, &h, width, height, "Video Image Communication And Retrieval");
        if (r) return r;
        r = readLabelledRows(stream, ctx, &h, prefix, 0);
        readerEndImage(ctx, 0, 0, nullptr);
        return r;
    }
    // Deep samples are reduced to one byte per band, so the header says 8 or 24 bits whatever the
    // file's sample size.
    readerHeaderPixels(&h, "Video Image Communication And Retrieval", width, height, 8 * bands);
    h.bestRatio = 1;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = vicarReadBands(stream, ctx, &h, layout, bands, prefix, recordSize);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- PDS

namespace {

// Kinds 0, 2 and 4 have their mark at the first byte; 1 and 3 have the same marks two bytes later,
// and pdsReadImage refuses those as compressed. The 14 bytes read are the length of the longest
// mark, so a shorter file is not recognised.
int pdsReadSignature(FileStream* stream, int* kind) {
    char head[14];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head) return kImageNotRecognised;
    if (std::memcmp(head, "NJPL1I00PDS", 11) == 0) *kind = 0;
    else if (std::memcmp(head + 2, "NJPL1I00PDS", 11) == 0) *kind = 1;
    else if (std::memcmp(head, "CCSD3Z", 6) == 0) *kind = 2;
    else if (std::memcmp(head + 2, "CCSD3Z", 6) == 0) *kind = 3;
    else if (std::memcmp(head, "PDS_VERSION_ID", 14) == 0) *kind = 4;
    else return kImageNotRecognised;
    return kImageOk;
}

struct PdsLabel {
    int32_t width, height;       // LINE_SAMPLES, IMAGE_LINES or LINES
    int32_t prefix, suffix;      // LINE_PREFIX_BYTES, LINE_SUFFIX_BYTES
    int32_t sampleBits;          // SAMPLE_BITS; 8 when absent
    int32_t recordBytes, labelRecords;
    std::string imagePointer;    // value of ^IMAGE, empty when absent
};

// The data offset: ^IMAGE as a record number (counted from 1) or as a byte
// number with <BYTES>, else the label's records. -1 for data in another file.
int64_t pdsDataOffset(const PdsLabel& label) {
    const std::string& p = label.imagePointer;
    if (p.empty()) return int64_t(label.recordBytes) * label.labelRecords;
    if (p[0] == '(' || p[0] == '"') return -1;
    const int64_t n = integerOf(p);
    // A number below 1 cannot count from 1, so the data is taken to start at the beginning of the
    // file.
    if (n < 1) return 0;
    if (p.find("<BYTES>") != std::string::npos) return n - 1;
    // With 800-byte records, ^IMAGE = 5 gives 4 * 800 = 3200, the same place as 3201 <BYTES>.
    return (n - 1) * label.recordBytes;
}

}  // namespace

ImageResult pdsReadImage(FileStream* stream, ReadContext* ctx) {
    int kind = 0;
    if (pdsReadSignature(stream, &kind) != kImageOk) return kImageNotRecognised;
    if (kind == 1 || kind == 3) return labelFail(ctx, kFailUnsupported, "PDS: Can't load compressed files!");
    streamSeekInside(stream, 0);
    StreamByteReader reader;
    byteReaderInit(&reader, stream, -1);
    std::string key, value;
    if (pdsReadLabelItem(&reader, &key, &value) != kItemRead) return kImageNotRecognised;
    // The mark at the start is not enough: the first item's value must also name one of these
    // label types.
    if (value.find("SFDU_LABEL") == std::string::npos && value.find("PDS3") == std::string::npos)
        return kImageNotRecognised;
    PdsLabel label{};
    label.sampleBits = 8;
    // Image keywords count at the top level and inside the IMAGE object,
    // not inside other objects (histograms, tables) that use the same names.
    int depth = 0, imageDepth = 0;
    for (;;) {
        const int item = pdsReadLabelItem(&reader, &key, &value);
        if (item == kItemEnd) break;
        // A PDS label has to reach its END line; running out of data first is a read error.
        if (item != kItemRead) return kImageReadError;
        // Tested before any keyword. The rest of the comment's line was already taken as its
        // value, so no words in it can be mistaken for items.
        if (key.find("/*") != std::string::npos) continue;
        if (key == "OBJECT") {
            ++depth;
            if (imageDepth == 0 && value == "IMAGE") imageDepth = depth;
            continue;
        }
        if (key == "END_OBJECT") {
            if (depth == imageDepth) imageDepth = -1;  // one image object only
            if (depth > 0) --depth;
            continue;
        }
        // The keys that place the data count only outside every object, while the size keys below
        // also count in the image object.
        if (depth == 0) {
            if (key == "RECORD_BYTES") label.recordBytes = integerOf(value);
            else if (key == "LABEL_RECORDS") label.labelRecords = integerOf(value);
            else if (key == "^IMAGE") label.imagePointer = value;
        }
        // An object nested inside IMAGE is one level deeper than imageDepth, so its LINES does not
        // replace the image's height.
        if (depth == 0 || depth == imageDepth) {
            if (key == "IMAGE_LINES" || key == "LINES") label.height = integerOf(value);
            else if (key == "LINE_SAMPLES") label.width = integerOf(value);
            else if (key == "LINE_PREFIX_BYTES") label.prefix = integerOf(value);
            else if (key == "LINE_SUFFIX_BYTES") label.suffix = integerOf(value);
            else if (key == "SAMPLE_BITS") label.sampleBits = integerOf(value);
        }
    }
    // Fields not found are still 0: that is refused for width and height but accepted for the
    // others. Ruling out negative values keeps the computed offset from going below 0 for any
    // reason but data in another file.
    if (label.width <= 0 || label.height <= 0 || label.prefix < 0 || label.suffix < 0 || label.recordBytes < 0 ||
        label.labelRecords < 0)
        return kImageNotRecognised;
    if (label.sampleBits != 8) return labelFail(ctx, kFailBadHeader, "PDS: Bad BitsPerSample !");
    const int64_t offset = pdsDataOffset(label);
    if (offset < 0) return labelFail(ctx, kFailUnsupported, "PDS: Image data in another file !");
    if (!streamSeekInside(stream, offset)) return kImageReadError;
    ImageHeaderRecord h;
    ImageResult r = beginGrey(ctx, &h, label.width, label.height, "Planetary Data System");
    if (r) return r;
    r = readLabelledRows(stream, ctx, &h, label.prefix, label.suffix);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- ARN

namespace {

// Upper limit for a record; with it, label records times record size stays far within 64 bits.
constexpr int32_t kMaxRecordBytes = 1 << 20;

struct ArnLabel {
    int32_t recordBytes;
    int32_t labelRecords;
    int32_t lines, lineSamples, sampleBits;
};

// Expects the stream at the start of the file and on success leaves it just past the label's
// records. Fields missing from the label stay 0.
ImageResult arnReadLabel(FileStream* stream, ArnLabel* label) {
    *label = ArnLabel{};
    char line[256];
    bool simple = false, inImage = false, ended = false;
    int depth = 0;
    bool first = true;
    while (streamReadLine(line, sizeof line, stream)) {
        first = false;
        char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        char* keyEnd = p;
        while (*keyEnd && *keyEnd != ' ' && *keyEnd != '\r' && *keyEnd != '\n') ++keyEnd;
        const std::string key(p, keyEnd);
        char* v = keyEnd;
        while (*v == ' ' || *v == '\t' || *v == '=') ++v;
        char* valueEnd = v;
        while (*valueEnd && *valueEnd != '\r' && *valueEnd != '\n') ++valueEnd;
        const std::string value(v, valueEnd);
        if (key == "SIMPLE") {
            // Only the first 18 characters are compared, so text may follow them. A shorter value
            // simply differs.
            simple = value.compare(0, 18, "T  / ARN PROVISION") == 0;
        } else if (key == "RECORD_BYTES") {
            label->recordBytes = integerOf(value);
        } else if (key == "LABEL_RECORDS") {
            label->labelRecords = integerOf(value);
        } else if (key == "OBJECT") {
            ++depth;
            // Matches any object whose name begins with IMAGE.
            if (value.compare(0, 5, "IMAGE") == 0) inImage = true;
        } else if (key == "END_OBJECT") {
            --depth;
            inImage = false;
        } else if (key == "END") {
            inImage = false;
            // END closes one level and ends the label when none is left. After balanced objects
            // depth goes from 0 to -1 and reading stops; with two objects still open it goes from
            // 2 to 1 and reading continues.
            if (--depth <= 0) {
                ended = true;
                break;
            }
        } else if (inImage) {
            if (key == "LINES") label->lines = integerOf(value);
            else if (key == "LINE_SAMPLES") label->lineSamples = integerOf(value);
            else if (key == "SAMPLE_BITS") label->sampleBits = integerOf(value);
        }
    }
    // Without the ARN statement the file belongs to another format, so this is settled before a
    // missing END is reported as a read error.
    if (first || !simple) return kImageNotRecognised;
    // The label of a cut file runs on to the end of what is there.
    if (!ended && (streamEof(stream) || streamTell(stream) >= stream->size)) return kImageReadError;
    // The record size divides every block size below.
    if (label->recordBytes < 1 || label->recordBytes > kMaxRecordBytes || label->labelRecords < 0)
        return kImageNotRecognised;
    return streamSeekInside(stream, int64_t(label->labelRecords) * label->recordBytes) ? kImageOk : kImageReadError;
}

}  // namespace

ImageResult arnReadImage(FileStream* stream, ReadContext* ctx) {
    char signature[6];
    const size_t got = streamRead(signature, 1, 6, stream);
    // An empty read is an error, whereas a few bytes that do not make up the signature only mean
    // another format.
    if (got == 0) return kImageReadError;
    if (got != 6 || std::memcmp(signature, "SIMPLE", 6) != 0) return kImageNotRecognised;
    streamSeekInside(stream, 0);
    ArnLabel label;
    ImageResult r = arnReadLabel(stream, &label);
    // Past the ARN statement the file is ours: one that ends early was cut.
    if (r) return readerCutIfEarly(ctx, r, nullptr);
    if (label.sampleBits != 8) return labelFail(ctx, kFailBadHeader, "ARN: Bad BitsPerSample !");
    const int64_t rb = label.recordBytes;
    const int64_t labelEnd = int64_t(label.labelRecords) * rb;
    // Blocks fill whole records, so 1024 bytes are rounded up: with rb = 800 that is 2 * 800 =
    // 1600, and each 256-byte colour table below takes 800.
    const int64_t skipped = rb * ((1024 + rb - 1) / rb);
    const int64_t table = rb * ((256 + rb - 1) / rb);
    // Three planes of 256 values, one after another, not triples. With rb = 800 and two label
    // records the tables start at 3200, 4000 and 4800, and the pixels at 5600.
    uint8_t palette[3 * 256];
    for (int c = 0; c < 3; ++c)
        if (!streamSeekInside(stream, labelEnd + skipped + c * table) ||
            streamRead(palette + 256 * c, 1, 256, stream) != 256)
            return readerCutShort(ctx, nullptr);
    // The last table read stops after 256 bytes, so the padding up to the next record has to be
    // passed before the pixels.
    if (!streamSeekInside(stream, labelEnd + skipped + 3 * table)) return readerCutShort(ctx, nullptr);
    ImageHeaderRecord h;
    r = beginGrey(ctx, &h, label.lineSamples, label.lines, "Astronomical Research Network");
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    // The colour table is handed over only when the image is closed, after the rows, so it has to
    // be kept until then.
    readerEndImage(ctx, kPalFormPlanes, 8, palette);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtArn = {kFormatProbe, "arn", "Astronomical Research Network", "arn", arnReadImage};
// extern is needed because a const object at namespace level is otherwise visible in its own
// source file only. The img ending is shared with PDS, so the signature tests in the readers have
// to tell the two apart.
extern const FormatDescriptor fmtVicar = {kFormatProbe, "vicar", "Vicar", "vic,vicar,img", vicarReadImage};
extern const FormatDescriptor fmtPds = {kFormatProbe, "pds", "Planetary Data System", "pds,img", pdsReadImage};
