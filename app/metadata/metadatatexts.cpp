#include "app/metadata/metadatatexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextCodec>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/metadata/lensid.h"
#include "lib/core/exif/exif.h"
#include "lib/core/metadata.h"

namespace {

const char kCodeAlphabet[] = "23456789CFGHJMPQRVWX";
constexpr int kSeparatorPosition = 8;
constexpr int kPairCodeLength = 10;
constexpr int kMaxDigits = 15;
constexpr int kGridRows = 5, kGridColumns = 4;
// Integer units of the finest cell: 8000 pair steps per degree, then 5^5 rows / 4^5 columns.
constexpr long long kLatitudeUnits = 8000LL * 3125;
constexpr long long kLongitudeUnits = 8000LL * 1024;

// Degrees in whole units of the finest cell. The product is first rounded to
// six decimals so that decimal inputs such as 35.6 stay on their own cell edge.
long long toUnits(double degrees, long long units) {
    return (long long)std::floor(std::round(degrees * double(units) * 1e6) / 1e6);
}

// Degrees of a GPS text "48° 51' 23.76"", or false without three numbers.
bool parseGpsText(const char* text, double* value) {
    if (!text || !std::strchr(text, '\xB0')) return false;
    double d = 0, m = 0, s = 0;
    if (std::sscanf(text, "%lf\xB0 %lf' %lf\"", &d, &m, &s) != 3) return false;
    *value = d + m / 60.0 + s / 3600.0;
    return true;
}

// The first character of a GPS reference tag's text.
char gpsReference(const MetadataBlock* chain, int tag) {
    char* text = exifGetTagText(chain, kExifIfdGps, tag);
    const char c = text ? text[0] : 0;
    std::free(text);
    return c;
}

}  // namespace

int openLocationCode(double latitude, double longitude, int length, char* buffer, int bufferSize) {
    if (!buffer || length < 2 || (length < kPairCodeLength && length % 2 == 1)) return 0;
    if (length > kMaxDigits) length = kMaxDigits;
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) return 0;
    latitude = std::fmin(90.0, std::fmax(-90.0, latitude));
    long long lat = toUnits(latitude, kLatitudeUnits) + 90LL * kLatitudeUnits;
    if (lat < 0) lat = 0;
    // The top edge belongs to the cell below it.
    if (lat >= 180LL * kLatitudeUnits) lat = 180LL * kLatitudeUnits - 1;
    const long long lonRange = 360LL * kLongitudeUnits;
    long long lon = toUnits(std::fmod(longitude, 360.0), kLongitudeUnits) + 180LL * kLongitudeUnits;
    lon %= lonRange;
    if (lon < 0) lon += lonRange;

    char digits[kMaxDigits];
    for (int i = kMaxDigits - 1; i >= kPairCodeLength; --i) {
        digits[i] = kCodeAlphabet[(lat % kGridRows) * kGridColumns + lon % kGridColumns];
        lat /= kGridRows;
        lon /= kGridColumns;
    }
    for (int i = kPairCodeLength - 2; i >= 0; i -= 2) {
        digits[i] = kCodeAlphabet[lat % 20];
        digits[i + 1] = kCodeAlphabet[lon % 20];
        lat /= 20;
        lon /= 20;
    }
    // Short codes are padded with '0' up to the separator.
    const int written = length >= kSeparatorPosition ? length + 1 : kSeparatorPosition + 1;
    if (bufferSize < written + 1) return 0;
    int out = 0;
    for (int i = 0; i < kSeparatorPosition; ++i) buffer[out++] = i < length ? digits[i] : '0';
    buffer[out++] = '+';
    for (int i = kSeparatorPosition; i < length; ++i) buffer[out++] = digits[i];
    buffer[out] = 0;
    return out;
}

void locationCodeText(QString* out, const MetadataBlock* chain) {
    out->clear();
    if (!chain) return;
    char* latText = exifGetTagText(chain, kExifIfdGps, 2);
    char* lonText = exifGetTagText(chain, kExifIfdGps, 4);
    double latitude = 0, longitude = 0;
    // A degree text without three numbers gives no code.
    const bool ok = parseGpsText(latText, &latitude) && parseGpsText(lonText, &longitude);
    std::free(latText);
    std::free(lonText);
    if (!ok) return;
    if (gpsReference(chain, 1) == 'S') latitude = -latitude;
    if (gpsReference(chain, 3) == 'W') longitude = -longitude;
    char buffer[256];
    if (openLocationCode(latitude, longitude, 10, buffer, sizeof buffer) > 0) *out = QString::fromLatin1(buffer);
}

namespace {
// The list's name for a maker-note lens id: a record whose identifier is the
// id, or one that goes on after it with more fields (a Canon id without its
// type); never one that only contains it ("12" is no part of "128"). The
// list files lenses under their maker; the camera's Make names it, else the
// model's first word (Pentax bodies made by Ricoh).
QString listedLensName(const QString& make, const QString& model, const QString& lensId) {
    QString id = lensId;
    if (id.endsWith(QLatin1Char(' '))) id.chop(1);
    if (id.trimmed().isEmpty()) return QString();
    for (const QString& maker : {make, model}) {
        if (maker.trimmed().isEmpty()) continue;
        const QVector<LensRecord> records = MyLensID::instance().find(maker.trimmed(), id);
        for (const LensRecord& r : records)
            if (r.id == id) return r.name;
        for (const LensRecord& r : records)
            if (r.id.startsWith(id + QLatin1Char(' '))) return r.name;
    }
    // Canon's record without focal lengths ("0 0 237") names the lens by its
    // number alone: the list's first lens of that number, as exiftool names it.
    const QStringList words = id.split(QLatin1Char(' '));
    if (words.size() == 3 && words[0] == QLatin1String("0") && words[1] == QLatin1String("0")) {
        const QString tail = QLatin1Char(' ') + words[2];
        for (const QString& maker : {make, model}) {
            if (maker.trimmed().isEmpty()) continue;
            for (const LensRecord& r : MyLensID::instance().find(maker.trimmed(), QString()))
                if (r.id.endsWith(tail) && r.id.count(QLatin1Char(' ')) == 2) return r.name;
        }
    }
    return QString();
}

bool isPentax(const QString& make, const QString& model) {
    return make.startsWith(QLatin1String("pentax"), Qt::CaseInsensitive) ||
           make.startsWith(QLatin1String("ricoh"), Qt::CaseInsensitive) ||
           model.startsWith(QLatin1String("pentax"), Qt::CaseInsensitive);
}
}  // namespace

void lensIdText(QString* out, const MetadataBlock* chain) {
    out->clear();
    if (!chain) return;
    ExifDirectories* tree = exifParseDirectories(chain);
    if (!tree) return;
    QString maker, model;
    for (int g = 0; g < tree->count; ++g) {
        const ExifDirectory& dir = tree->groups[g];
        for (int i = 0; i < dir.count; ++i) {
            const ExifTagEntry& e = dir.entries[i];
            const QString text = e.text ? QString::fromUtf8(e.text) : QString();
            if (dir.kind == kExifIfd0) {
                if (e.tag == 271) maker = text;
                else if (e.tag == 272) model = text;
            } else if (dir.kind == kExifIfdExif) {
                if (e.tag == 42036 && !text.trimmed().isEmpty()) *out = maker + QLatin1Char(' ') + text;
            } else if (dir.kind == kExifIfdMakerNote) {
                if (e.name && qstricmp(e.name, "LensID") == 0) {
                    const QString name = listedLensName(maker, model, text);
                    if (!name.isEmpty()) *out = name;
                } else if (e.tag == 63 && e.value && e.size >= 2 && isPentax(maker, model)) {
                    // Pentax's lens type: the list by its two bytes, else the
                    // maker-note module's own name for it.
                    QString name = listedLensName(maker, model, QStringLiteral("%1 %2").arg(e.value[0]).arg(e.value[1]));
                    if (name.isEmpty() && !text.contains(QRegularExpression(QStringLiteral("^[0-9 ]*$")))) name = text;
                    if (!name.isEmpty()) *out = name;
                }
            }
        }
    }
    exifDirectoriesFree(tree);
}

void extraMetadataText(QString* out, const MetadataBlock* chain, const QString& option, bool parameters) {
    out->clear();
    const MetadataBlock* node = nullptr;
    for (const MetadataBlock* n = chain; n; n = n->next)
        if (n->kind == kMetaTextPairs) {
            node = n;
            break;
        }
    if (!node || !node->data || node->size < 4) return;
    const char* data = reinterpret_cast<const char*>(node->data);
    const int size = node->size;
    uint32_t count;
    std::memcpy(&count, data, 4);
    // Every text must end inside the node.
    int pos = 4;
    auto nextText = [&](QByteArray* text) {
        if (pos >= size) return false;
        const void* nul = std::memchr(data + pos, 0, size_t(size - pos));
        if (!nul) return false;
        const int end = int(static_cast<const char*>(nul) - data);
        *text = QByteArray(data + pos, end - pos);
        pos = end + 1;
        return true;
    };
    QByteArray value;
    bool found = false;
    for (uint32_t i = 0; i < count && !found; ++i) {
        QByteArray name;
        if (!nextText(&name) || !nextText(&value)) return;
        found = parameters ? name == "parameters" : (name == "prompt" || name == "invokeai_metadata");
    }
    if (!found) return;
    // Generators write UTF-8 (iTXt chunks); bytes that are no UTF-8 are Latin-1 tEXt.
    QTextCodec::ConverterState state;
    QString text = QTextCodec::codecForName("UTF-8")->toUnicode(value.constData(), value.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) text = QString::fromLatin1(value);
    if (option.isEmpty()) {
        *out = text;
        return;
    }
    if (parameters) {
        // A field's value runs to the next comma or line end: "CFG scale: 7.5",
        // "Sampler: DPM++ 2M Karras" and the last field of a line included.
        QStringList words = option.split(QLatin1Char(' '));
        for (QString& word : words) word = QRegularExpression::escape(word);
        const QRegularExpression expression(
            QStringLiteral("%1:\\s*([^,\\r\\n]*[^,\\s])").arg(words.join(QLatin1String("\\s"))));
        const QRegularExpressionMatch match = expression.match(text);
        if (match.hasMatch()) *out = match.captured(1);
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return;
    *out = jsonFindKey(document.object(), option);
}

QString jsonFindKey(const QJsonValue& value, const QString& key) {
    QStringList found;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == key) return it.value().isString() ? it.value().toString() : QString();
            const QString inner = jsonFindKey(it.value(), key);
            if (!inner.isEmpty()) found << inner;
        }
    } else if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            const QString inner = jsonFindKey(element, key);
            if (!inner.isEmpty()) found << inner;
        }
    }
    return found.join(QLatin1Char(';'));
}
