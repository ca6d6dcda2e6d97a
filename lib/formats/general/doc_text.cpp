/*
 * Produces the text that document writers put in their files. docPrintf formats into a stack
 * buffer, or a heap one for long output, and passes the result to streamWrite in one call.
 * docTextTo1252 decodes UTF-8 one character at a time and maps each through to1252, while
 * docBaseName returns a pointer into its own argument, so that result lives only as long as the
 * path.
 */
#include "lib/formats/general/doc_text.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "lib/core/stream.h"

int64_t docPrintf(FileStream* stream, const char* format, ...) {
    // uselocale changes this thread only, so other threads' output is untouched.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(0);
    char small[512];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length even when it truncates: 511 characters fit beside the
    // terminator, 512 need the heap buffer. The second pass needs a fresh va_start because the
    // first used up the arguments.
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    char* text = small;
    if (n >= int(sizeof small)) {
        text = static_cast<char*>(std::malloc(size_t(n) + 1));
        if (text) {
            va_start(args, format);
            std::vsnprintf(text, size_t(n) + 1, format, args);
            va_end(args);
        }
    }
    if (cLocale) uselocale(previous);
    if (n < 0 || !text) return -1;
    const size_t written = streamWrite(text, 1, size_t(n), stream);
    if (text != small) std::free(text);
    return written == size_t(n) ? int64_t(n) : -1;
}

namespace {

// Windows-1252 bytes 0x80-0x9F and the characters they stand for (0 unused).
const uint16_t k1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// U+00E9 keeps its value and U+20AC becomes 0x80; code points 0x80-0x9F are not in the table and
// give '?'.
uint8_t to1252(uint32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return uint8_t(c);
    for (int i = 0; i < 32; ++i)
        if (k1252High[i] && k1252High[i] == c) return uint8_t(0x80 + i);
    return '?';
}

}  // namespace

void docTextTo1252(const char* utf8, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t o = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    while (*p && o + 1 < size) {
        uint32_t c = *p;
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0) {
            out[o++] = '?';
            ++p;
            continue;
        }
        // Keeps the lead byte's payload bits: E2 82 AC starts from 2 and ends as 0x20AC.
        if (more > 0) c &= 0x3Fu >> more;
        ++p;
        bool ok = true;
        for (int i = 0; i < more; ++i, ++p) {
            // The terminator fails this test too, so a cut sequence cannot run past the end. p
            // stays on the failing byte, which is then decoded afresh.
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = c << 6 | (*p & 0x3F);
        }
        out[o++] = char(ok ? to1252(c) : '?');
    }
    out[o] = 0;
}

const char* docBaseName(const char* path) {
    if (!path) return "";
    const char* back = std::strrchr(path, '\\');
    if (back) return back + 1;
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
