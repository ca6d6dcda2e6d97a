#pragma once
// Exif blocks with a camera's maker note, built byte by byte (no camera files
// are shipped), and JPEG files that carry them; exiftool reads them as it
// reads a camera's.
#include <QByteArray>

#include <vector>

#include "tests/app/metadata/exif_builder.h"

namespace makernames {

// ---- Exif blocks with a maker note ----

// An IFD alone (count, entries, link, then its long values) from a builder's
// IFD0, its long values' offsets counted from `at` within the enclosing block
// instead of from 8 within the builder's own.
inline QByteArray ifdAt(const ExifBuilder& b, bool bigEndian, uint32_t at) {
    QByteArray ifd = b.build().mid(6 + 8);
    auto u16 = [&](int p) { return bigEndian ? (uint8_t(ifd[p]) << 8) | uint8_t(ifd[p + 1]) : (uint8_t(ifd[p + 1]) << 8) | uint8_t(ifd[p]); };
    auto u32 = [&](int p) { return (uint32_t(u16(bigEndian ? p : p + 2)) << 16) | uint32_t(u16(bigEndian ? p + 2 : p)); };
    const int n = u16(0);
    for (int i = 0; i < n; ++i) {
        const int e = 2 + 12 * i;
        const int type = u16(e + 2);
        const uint32_t size = u32(e + 4) * uint32_t(type == 3 ? 2 : (type == 4 || type == 9) ? 4 : (type == 5 || type == 10) ? 8 : 1);
        if (size > 4) ifd.replace(e + 8, 4, b.u32(u32(e + 8) - 8 + at));
    }
    return ifd;
}

// "Exif" block: IFD0 with Make and Model, the Exif IFD with `exif` and the
// maker note that `note(offset)` makes for the place it lands at.
template <class MakeNote>
QByteArray exifBlock(const QByteArray& make, const QByteArray& model, ExifBuilder exif, MakeNote note) {
    exif.ascii(kExifIfd0, 271, make).ascii(kExifIfd0, 272, model);
    const QByteArray first = note(0);
    if (first.isEmpty()) return exif.build();
    // The note's size does not depend on its place: build once, then put the
    // note made for that place over it.
    exif.raw(kExifIfdExif, 37500, 7, uint32_t(first.size()), first);
    QByteArray block = exif.build();
    const int at = block.indexOf(first);
    block.replace(at, first.size(), note(uint32_t(at - 6)));
    return block;
}

// A JPEG with an APP1 segment holding the block, put after the SOI marker.
inline QByteArray withExif(const QByteArray& jpeg, const QByteArray& block) {
    const int length = block.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    return jpeg.left(2) + segment + block + jpeg.mid(2);
}

// Canon: camera settings with lens type, long and short focal (offsets
// from the TIFF start), a lens record (tag 13) and an EOS model id.
inline QByteArray canonNote(uint32_t at, uint16_t lensType, uint16_t shortFocal, uint16_t longFocal, uint16_t maxAperture) {
    ExifBuilder b(false);
    std::vector<uint16_t> words(28, 0);
    words[0] = uint16_t(words.size() * 2);
    words[22] = lensType;
    words[23] = longFocal;
    words[24] = shortFocal;
    words[25] = 1;  // focal units per mm
    words[26] = words[27] = maxAperture;
    QByteArray settings;
    for (uint16_t w : words) settings += b.u16(w);
    b.raw(kExifIfd0, 1, 3, uint32_t(words.size()), settings)
        .raw(kExifIfd0, 13, 7, 16, QByteArray(16, '\0'))
        .longValue(kExifIfd0, 16, 0x80000213);
    return ifdAt(b, false, at);
}

// Nikon's "Nikon" note with its own big-endian TIFF header: the lens type
// and an unenciphered "0100" lens record.
inline QByteArray nikonNote(const QByteArray& eightBytes) {
    // Lens id number, f-stops, min and max focal, two apertures, MCU, lens type.
    ExifBuilder b(true);
    const QByteArray lens = QByteArray("0100\0\0", 6) + eightBytes.left(7);
    b.raw(kExifIfd0, 0x83, 1, 1, eightBytes.mid(7, 1)).raw(kExifIfd0, 0x98, 7, uint32_t(lens.size()), lens);
    return QByteArray("Nikon\0\x02\x10\0\0", 10) + b.build().mid(6);
}

inline QByteArray hexBytes(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }

}  // namespace makernames
