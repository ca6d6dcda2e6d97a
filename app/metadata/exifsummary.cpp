#include "app/metadata/exifsummary.h"

#include <QTextCodec>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

#include "app/core/files/codepages.h"
#include "app/core/settings/metadatatextsettings.h"

namespace {

// Bytes before the first NUL, never past length.
int boundedLength(const char* bytes, int length) {
    if (!bytes || length <= 0) return 0;
    const void* nul = std::memchr(bytes, 0, size_t(length));
    return nul ? int(static_cast<const char*>(nul) - bytes) : length;
}

// UTF-16 units of the bytes, little-endian, up to the first NUL unit.
QString utf16LeUpToNul(const char* bytes, int length) {
    QString out;
    for (int i = 0; i + 1 < length; i += 2) {
        const ushort unit = ushort(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
        if (unit == 0) break;
        out += QChar(unit);
    }
    return out;
}

// The 8-byte character-code header of a comment names Unicode.
bool isUnicodeHeader(const char* bytes, int length) {
    return length >= 8 && strncasecmp(bytes, "UNICODE", 8) == 0;
}

// The value's bytes without trailing NULs, as UTF-8.
QString textWithoutTrailingNuls(const ExifTagValue* v) {
    int n = v->v.text.size;
    const uint8_t* b = v->v.text.bytes;
    while (n > 0 && b[n - 1] == 0) --n;
    return QString::fromUtf8(reinterpret_cast<const char*>(b), n);
}

QDateTime dateValue(const ExifTagValue* v) {
    const ExifDateTime& d = v->v.date;
    const QDateTime t(QDate(d.year + 1900, d.month + 1, d.day), QTime(d.hour, d.minute, d.second));
    return t.isValid() ? t : QDateTime();
}

bool isInteger(const ExifTagValue* v) {
    return v->valueKind == kExifValueSigned || v->valueKind == kExifValueUnsigned;
}

// Degrees, minutes and seconds as one value and as the "48°51'23.76"" text.
void gpsCoordinate(const ExifTagValue* v, double* value, QString* text) {
    const int32_t* g = v->v.gps;
    *value = double(g[0]) / g[1] + double(g[2]) / (double(g[3]) * 60.0) + double(g[4]) / (double(g[5]) * 3600.0);
    // 64-bit quotients: INT_MIN / -1 does not fit an int.
    const long long degrees = (long long)g[0] / g[1];
    const long long minutes = (long long)g[2] / g[3];
    const double seconds = g[4] == 0 ? 0.0 : double(g[4]) / g[5];
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%lld\xB0%lld'%.2lf\"", degrees, minutes, seconds);
    *text = QString::fromLatin1(buffer);
}

}  // namespace

ExifSummary::ExifSummary(const MetadataBlock* chain) {
    exifForEachTag(chain, &ExifSummary::addTag, this);
    finish();
}

ExifSummary::~ExifSummary() = default;

void ExifSummary::addTag(const ExifTagValue* v, void* user) {
    ExifSummary* s = static_cast<ExifSummary*>(user);
    const bool text = v->valueKind == kExifValueText;
    const char* bytes = text ? reinterpret_cast<const char*>(v->v.text.bytes) : nullptr;
    const int count = text ? v->v.text.size : 0;

    if (v->ifdKind == kExifIfdInterop) {
        if (v->tag == 1 && text) s->interopIndex = QString::fromUtf8(bytes, boundedLength(bytes, count));
        return;
    }
    if (v->ifdKind == kExifIfdGps) {
        switch (v->tag) {
        case 1:
            if (v->valueKind == kExifValueSigned) s->latitudeReference = v->v.integer & 0xFF;
            break;
        case 3:
            if (v->valueKind == kExifValueSigned) s->longitudeReference = v->v.integer & 0xFF;
            break;
        case 5:
            if (v->valueKind == kExifValueSigned) s->altitudeReference = v->v.integer & 0xFF;
            break;
        case 2:
            if (v->valueKind == kExifValueGpsCoord) {
                gpsCoordinate(v, &s->latitude, &s->latitudeText);
                s->presence |= HasLatitude;
            }
            break;
        case 4:
            if (v->valueKind == kExifValueGpsCoord) {
                gpsCoordinate(v, &s->longitude, &s->longitudeText);
                s->presence |= HasLongitude;
            }
            break;
        case 6:
            if (v->valueKind == kExifValueRational) {
                s->altitude = exifValueAsFloat(v);
                s->presence |= HasAltitude;
            }
            break;
        default: break;
        }
        return;
    }

    auto setInt = [&](int* field, uint32_t bit) {
        if (!isInteger(v)) return;
        s->presence |= bit;
        *field = v->v.integer;
    };
    auto setDate = [&](QDateTime* field, uint32_t bit) {
        if (v->valueKind != kExifValueDate) return;
        *field = dateValue(v);
        s->presence |= bit;
    };
    auto intOrZero = [&]() { return isInteger(v) ? v->v.integer : 0; };
    auto setFraction = [&](int* numerator, int* denominator, uint32_t bit) {
        if (v->valueKind != kExifValueRational) return;
        exposureFraction(v->v.rational.numerator, v->v.rational.denominator, numerator, denominator);
        s->presence |= bit;
    };
    auto setText = [&](QString* field, uint32_t bit) {
        if (!text) return;
        *field = textWithoutTrailingNuls(v);
        s->presence |= bit;
    };

    switch (v->tag) {
    case 271:
    case 272:
        if (text) {
            QString& field = v->tag == 271 ? s->make : s->model;
            field = QString::fromUtf8(bytes, count > 0 ? count - 1 : 0).trimmed();
            s->presence |= v->tag == 271 ? HasMake : HasModel;
        }
        break;
    case 270: setText(&s->description, HasDescription); break;
    case 315: setText(&s->artist, HasArtist); break;
    case 305: setText(&s->software, HasSoftware); break;
    case 42036: setText(&s->lensModel, HasLensModel); break;
    case 40094:
        if (text) {
            QString keywords;
            for (int i = 0; i + 1 < count; i += 2)
                keywords += QChar(ushort(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
            s->xpKeywords = keywords;
            s->presence |= HasXpKeywords;
        }
        break;
    case 37510:
        if (text) {
            s->userComment = decodeUserComment(bytes, count);
            s->presence |= HasUserComment;
        }
        break;
    case 306: setDate(&s->dateTime, HasDateTime); break;
    case 36867: setDate(&s->dateTimeOriginal, HasDateTimeOriginal); break;
    case 36868: setDate(&s->dateTimeDigitized, HasDateTimeDigitized); break;
    case 274: setInt(&s->orientation, HasOrientation); break;
    case 34855: setInt(&s->iso, HasIso); break;
    case 34850: setInt(&s->exposureProgram, HasExposureProgram); break;
    case 40961: setInt(&s->colorSpace, HasColorSpace); break;
    case 18246: setInt(&s->rating, HasRating); break;
    case 18249: setInt(&s->ratingPercent, HasRatingPercent); break;
    case 34864: s->sensitivityType = intOrZero(); break;
    case 34865: s->standardOutputSensitivity = intOrZero(); break;
    case 34866: s->recommendedExposureIndex = intOrZero(); break;
    case 34867: s->isoSpeed = intOrZero(); break;
    case 37383:
        s->meteringMode = intOrZero();
        s->presence |= HasMeteringMode;
        break;
    case 37385:
        s->flash = intOrZero();
        s->presence |= HasFlash;
        break;
    case 37380:
        s->exposureBias = exifValueAsFloat(v);
        s->presence |= HasExposureBias;
        break;
    case 33437:
        s->fNumber = exifValueAsFloat(v);
        s->presence |= HasFNumber;
        break;
    case 37386:
        s->focalLength = int(exifValueAsFloat(v));
        s->presence |= HasFocalLength;
        break;
    case 37378:
        s->aperture = double(float(std::pow(std::sqrt(2.0), double(exifValueAsFloat(v)))));
        s->presence |= HasAperture;
        break;
    case 33434: setFraction(&s->exposureTimeNumerator, &s->exposureTimeDenominator, HasExposureTime); break;
    case 37377: setFraction(&s->shutterSpeedNumerator, &s->shutterSpeedDenominator, HasShutterSpeed); break;
    default: break;
    }
}

void ExifSummary::finish() {
    if (presence & HasLatitude) {
        if (latitudeReference == 'N') {
            latitudeText.prepend(QLatin1Char('N'));
        } else {
            latitude = -latitude;
            latitudeText.prepend(QLatin1Char('S'));
        }
    }
    if (presence & HasLongitude) {
        if (longitudeReference == 'W') {
            longitude = -longitude;
            longitudeText.prepend(QLatin1Char('W'));
        } else {
            longitudeText.prepend(QLatin1Char('E'));
        }
    }
    if (altitudeReference != 0) altitude = -altitude;
    if (iso == 65535) {
        const int sos = standardOutputSensitivity, rei = recommendedExposureIndex, speed = isoSpeed;
        int candidate = 65535;
        switch (sensitivityType) {
        case 1: candidate = sos; break;
        case 2: candidate = rei; break;
        case 3: candidate = speed; break;
        case 4: candidate = sos > 0 ? sos : rei; break;
        case 5: candidate = sos > 0 ? sos : speed; break;
        case 6: candidate = rei > 0 ? rei : speed; break;
        case 7: candidate = sos > 0 ? sos : (rei > 0 ? rei : speed); break;
        default: break;
        }
        if (sensitivityType >= 4 && sensitivityType <= 7 && candidate <= 0) candidate = 65535;
        iso = candidate;
    }
}

float exifValueAsFloat(const ExifTagValue* v) {
    if (!v) return 0.0f;
    if (isInteger(v)) return float(v->v.integer);
    if (v->valueKind == kExifValueRational)
        return v->v.rational.denominator == 0 ? 0.0f
                                               : float(v->v.rational.numerator) / float(v->v.rational.denominator);
    return 0.0f;
}

void exposureFraction(int numerator, int denominator, int* outNumerator, int* outDenominator) {
    // 64-bit so that negating INT_MIN is defined.
    long long n = numerator, d = denominator;
    auto answer = [&](long long a, long long b) {
        const long long lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
        *outNumerator = int(qBound(lo, a, hi));
        *outDenominator = int(qBound(lo, b, hi));
    };
    if (d == 0) return answer(n, 1);
    if (d < 0) {
        n = -n;
        d = -d;
    }
    if (n == 0) return answer(0, 1);
    long long a = std::llabs(n), b = d;
    while (b) {
        const long long t = a % b;
        a = b;
        b = t;
    }
    if (a > 1) {
        n /= a;
        d /= a;
    }
    if (n == 1 || d == 1) return answer(n, d);
    const double q = double(n) / double(d);
    if (q > 0.0 && q < 0.25001) return answer(1, (long long)(1.0 / q + 0.5));
    // The tenths are rounded, not truncated: 2.3 * 10 is 22.999... in binary.
    const double tenths = QString::number(q, 'f', 1).toDouble() * 10.0;
    const long long m = std::llround(qBound(-2147483647.0, tenths, 2147483647.0));
    if (m == 10) return answer(1, 1);
    answer(m, 10);
}

QString decodeUserComment(const char* bytes, int length) {
    if (!bytes || length <= 8) return QString();
    const char* body = bytes + 8;
    const int bodyLength = length - 8;
    if (isUnicodeHeader(bytes, length)) {
        const int units = bodyLength / 2;
        auto le = [&](int i) { return ushort(uint8_t(body[2 * i]) | uint8_t(body[2 * i + 1]) << 8); };
        auto be = [&](int i) { return ushort(uint8_t(body[2 * i]) << 8 | uint8_t(body[2 * i + 1])); };
        // Text changes little from one character to the next in the right byte order.
        long long leSum = 0, beSum = 0;
        for (int i = 1; i < units; ++i) {
            leSum += std::abs(int(le(i)) - int(le(i - 1)));
            beSum += std::abs(int(be(i)) - int(be(i - 1)));
        }
        QString out;
        out.reserve(units);
        for (int i = 0; i < units; ++i) out += QChar(leSum < beSum ? le(i) : be(i));
        return out;
    }
    return QString::fromLatin1(body, boundedLength(body, bodyLength));
}

QString exifValueText(int tag, const char* bytes, int length) {
    if (!bytes || length <= 0) return QString();
    if (tag == 37510) {
        if (length <= 8) return QString();
        if (isUnicodeHeader(bytes, length)) return utf16LeUpToNul(bytes + 8, length - 8);
        return QString::fromLatin1(bytes + 8, boundedLength(bytes + 8, length - 8));
    }
    if (tag >= 40091 && tag <= 40095) return utf16LeUpToNul(bytes, length);
    const int n = boundedLength(bytes, length);
    if (tag == 270) {
        QTextCodec* codec = codecForCodePage(MetadataTextSettings::instance().exifDescriptionCodePage);
        return codec ? codec->toUnicode(bytes, n) : QString::fromUtf8(bytes, n);
    }
    if ((tag == 2 || tag == 4) && std::memchr(bytes, 0xB0, size_t(n))) return QString::fromLatin1(bytes, n);
    return QString::fromUtf8(bytes, n);
}

QString exifValueTextSized(int tag, const char* bytes, int length) {
    if (tag == 37510 && bytes) return decodeUserComment(bytes, length);
    return exifValueText(tag, bytes, length);
}
