#pragma once
// A multi-page TIFF whose second page cannot be read, for the tests
// of inputs whose pages do not all load.
#include <QByteArray>
#include <QFile>
#include <QString>

// Points every strip of a little-endian TIFF's second page past the file's
// end, so that page cannot be read while the first one can.
inline bool breakSecondTiffPage(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    QByteArray b = f.readAll();
    auto u16 = [&b](qint64 at) {
        return at + 2 <= b.size() ? quint32(uchar(b[int(at)]) | uchar(b[int(at + 1)]) << 8) : 0u;
    };
    auto u32 = [&b, &u16](qint64 at) { return u16(at) | u16(at + 2) << 16; };
    if (!b.startsWith("II*")) return false;
    const quint32 first = u32(4);
    const quint32 second = u32(first + 2 + 12 * u16(first));
    if (second == 0) return false;
    bool patched = false;
    for (quint32 i = 0, n = u16(second); i < n; ++i) {
        const qint64 entry = second + 2 + 12 * qint64(i);
        if (u16(entry) != 273 || u16(entry + 2) != 4) continue;  // StripOffsets as LONG
        const quint32 count = u32(entry + 4);
        const qint64 values = count == 1 ? entry + 8 : qint64(u32(entry + 8));
        for (quint32 k = 0; k < count && values + 4 * k + 4 <= b.size(); ++k) {
            const quint32 past = quint32(b.size()) + 4096;
            for (int j = 0; j < 4; ++j) b[int(values + 4 * k + j)] = char((past >> (8 * j)) & 0xff);
            patched = true;
        }
    }
    return patched && f.seek(0) && f.write(b) == b.size();
}
