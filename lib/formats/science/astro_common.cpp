// Helpers of the scientific formats: the plain grey header and locale-free
// number reading for their text headers.
#include <charconv>
#include <cmath>
#include <cstring>

#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/science/astro.h"

namespace astro {

void greyHeader(ImageHeaderRecord* h, int32_t width, int32_t height, const char* formatText) {
    readerHeaderPixels(h, formatText, width, height, 8);
}

bool textNumber(const char* text, const char* end, double* value) {
    const char* p = text;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // Copied so that a Fortran exponent letter and a leading '+' can be mended.
    char buffer[80];
    size_t n = 0;
    if (p < end && *p == '+') ++p;
    // At most 79 characters are gathered, so a longer run of number characters is parsed from its
    // first 79.
    while (p < end && n + 1 < sizeof buffer) {
        char c = *p;
        // from_chars knows no D exponent, so 1.5D3 is handed over as 1.5E3 and gives 1500.
        if (c == 'D' || c == 'd') c = 'E';
        const bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
        if (!part) break;
        buffer[n++] = c;
        ++p;
    }
    // The plus sign is already gone here. A text that begins with an exponent letter is refused at
    // once, while a lone minus passes and is turned down by from_chars.
    if (n == 0 || !((buffer[0] >= '0' && buffer[0] <= '9') || buffer[0] == '.' || buffer[0] == '-')) return false;
    double v = 0;
    const std::from_chars_result r = std::from_chars(buffer, buffer + n, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        v = buffer[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    } else if (r.ec != std::errc()) {
        return false;
    }
    *value = v;
    return true;
}

int32_t textInteger(const char* text, const char* end, int32_t fallback) {
    double v;
    if (!textNumber(text, end, &v) || std::isnan(v)) return fallback;
    // The limits are tested before the cast, because converting a double outside the int32_t range
    // is undefined. Inside the range the cast drops the fraction: 3.9 gives 3 and -3.9 gives -3.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

int64_t fieldDecimal(const char* field, size_t width) {
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    // Digits are taken up to the first other character, so a field holding 12 between blanks gives
    // 12.
    if (i == width || field[i] < '0' || field[i] > '9') return -1;
    int64_t v = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) v = v * 10 + (field[i] - '0');
    return v;
}

}  // namespace astro
