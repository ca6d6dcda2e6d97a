#pragma once
// Small Exif blocks built in memory, in either byte order, so tests control
// each tag's type and bytes; and the Exif block of a JPEG written by a tool.
#include <QByteArray>
#include <QList>
#include <QMap>

#include <cstdint>
#include <utility>
#include <vector>

#include "lib/core/exif/exif.h"

class ExifBuilder {
public:
    explicit ExifBuilder(bool bigEndian) : m_be(bigEndian) {}

    ExifBuilder& ascii(int ifd, uint16_t tag, const QByteArray& text) {
        return raw(ifd, tag, 2, uint32_t(text.size() + 1), text + '\0');
    }
    ExifBuilder& shortValue(int ifd, uint16_t tag, uint16_t v) { return raw(ifd, tag, 3, 1, u16(v)); }
    ExifBuilder& longValue(int ifd, uint16_t tag, uint32_t v) { return raw(ifd, tag, 4, 1, u32(v)); }
    ExifBuilder& rational(int ifd, uint16_t tag, int32_t num, int32_t den, bool isSigned = false) {
        return raw(ifd, tag, isSigned ? 10 : 5, 1, u32(uint32_t(num)) + u32(uint32_t(den)));
    }
    ExifBuilder& rationals(int ifd, uint16_t tag, const std::vector<std::pair<int32_t, int32_t>>& values) {
        QByteArray b;
        for (const auto& v : values) b += u32(uint32_t(v.first)) + u32(uint32_t(v.second));
        return raw(ifd, tag, 5, uint32_t(values.size()), b);
    }
    ExifBuilder& raw(int ifd, uint16_t tag, uint16_t type, uint32_t count, const QByteArray& bytes) {
        m_fields[ifd].append(Field{tag, type, count, bytes});
        return *this;
    }

    // "Exif", two NULs, then the TIFF stream.
    QByteArray build() const {
        QMap<int, QList<Field>> fields = m_fields;
        const int order[] = {kExifIfd0, kExifIfdExif, kExifIfdGps, kExifIfdInterop};
        // Pointer entries get their targets once the layout is known.
        if (fields.contains(kExifIfdInterop)) fields[kExifIfdExif].append(Field{40965, 4, 1, u32(0)});
        if (fields.contains(kExifIfdExif)) fields[kExifIfd0].append(Field{34665, 4, 1, u32(0)});
        if (fields.contains(kExifIfdGps)) fields[kExifIfd0].append(Field{34853, 4, 1, u32(0)});
        QMap<int, uint32_t> offsets;
        uint32_t pos = 8;
        for (int kind : order)
            if (fields.contains(kind)) {
                offsets[kind] = pos;
                pos += 2 + 12 * uint32_t(fields[kind].size()) + 4;
            }
        uint32_t dataPos = pos;
        QByteArray ifds, data;
        for (int kind : order) {
            if (!fields.contains(kind)) continue;
            QList<Field>& list = fields[kind];
            for (Field& f : list) {
                if (f.tag == 40965) f.bytes = u32(offsets[kExifIfdInterop]);
                if (f.tag == 34665) f.bytes = u32(offsets[kExifIfdExif]);
                if (f.tag == 34853) f.bytes = u32(offsets[kExifIfdGps]);
            }
            ifds += u16(uint16_t(list.size()));
            for (const Field& f : list) {
                ifds += u16(f.tag) + u16(f.type) + u32(f.count);
                if (f.bytes.size() <= 4) {
                    ifds += f.bytes + QByteArray(4 - f.bytes.size(), '\0');
                } else {
                    ifds += u32(dataPos + uint32_t(data.size()));
                    data += f.bytes;
                    if (data.size() % 2) data += '\0';
                }
            }
            ifds += u32(0);
        }
        QByteArray tiff = m_be ? QByteArray("MM", 2) : QByteArray("II", 2);
        tiff += u16(42) + u32(8) + ifds + data;
        return QByteArray("Exif\0\0", 6) + tiff;
    }

    QByteArray u16(uint16_t v) const {
        const char b[2] = {char(m_be ? v >> 8 : v), char(m_be ? v : v >> 8)};
        return QByteArray(b, 2);
    }
    QByteArray u32(uint32_t v) const {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i) b[m_be ? 3 - i : i] = char(v >> (8 * i));
        return b;
    }

private:
    struct Field {
        uint16_t tag, type;
        uint32_t count;
        QByteArray bytes;
    };
    bool m_be;
    QMap<int, QList<Field>> m_fields;
};

// The Exif payload of a JPEG's first APP1 segment ("Exif", two NULs, TIFF).
inline QByteArray jpegExifBlock(const QByteArray& jpeg) {
    int pos = 2;
    while (pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        const uint8_t marker = uint8_t(jpeg[pos + 1]);
        const int length = (uint8_t(jpeg[pos + 2]) << 8) | uint8_t(jpeg[pos + 3]);
        if (marker == 0xE1 && jpeg.mid(pos + 4, 6) == QByteArray("Exif\0\0", 6)) return jpeg.mid(pos + 4, length - 2);
        if (marker == 0xDA) break;
        pos += 2 + length;
    }
    return QByteArray();
}
