// What the device readers share: the run-length codes.
#include "lib/core/readpipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/handheld/handheld.h"

#include <cstring>

void deviceRunInit(DeviceRunState* state, DeviceRunKind kind, int unit) {
    std::memset(state, 0, sizeof *state);
    state->kind = kind;
    // Clamped to the four bytes that value can hold. The zeroed left makes the first deviceRunFill
    // call start with a control byte.
    state->unit = unit < 1 ? 1 : unit > 4 ? 4 : unit;
}

namespace {

// Reads the next control byte (and the repeated unit); false at the end.
bool startRun(StreamByteReader* in, DeviceRunState* s) {
    const int c = byteReaderGet(in);
    if (c < 0) return false;
    switch (s->kind) {
    case kRunPsion:
        s->repeat = c < 128;
        // For example, 5 repeats the next unit 6 times, while 200 announces 56 literal units.
        s->left = c < 128 ? c + 1 : 256 - c;
        break;
    case kRunPalm:
        s->repeat = c >= 128;
        s->left = c >= 128 ? (c & 0x7F) + 1 : c + 1;
        break;
    case kRunTeal:
        s->repeat = (c & 1) != 0;
        s->left = (c >> 1) + 1;
        break;
    }
    // Only a repeated unit is fetched here; literals stay in the input until deviceRunFill copies
    // them.
    return !s->repeat || byteReaderRead(in, s->value, size_t(s->unit)) == size_t(s->unit);
}

}  // namespace

bool deviceRunFill(StreamByteReader* in, DeviceRunState* s, uint8_t* out, size_t count) {
    const size_t unit = size_t(s->unit);
    size_t done = 0;
    while (done < count) {
        if (s->left <= 0 && !startRun(in, s)) return false;
        size_t n = size_t(s->left);
        // A run longer than the request is split: with 10 units left and 6 wanted, 4 remain for
        // the next call.
        if (n > count - done) n = count - done;
        uint8_t* to = out + done * unit;
        if (!s->repeat) {
            if (byteReaderRead(in, to, n * unit) != n * unit) return false;
        } else if (unit == 1) {
            std::memset(to, s->value[0], n);
        } else {
            // Multi-byte units are copied whole, since memset can repeat only a single byte.
            for (size_t i = 0; i < n; ++i) std::memcpy(to + i * unit, s->value, unit);
        }
        done += n;
        s->left -= int32_t(n);
    }
    return true;
}
