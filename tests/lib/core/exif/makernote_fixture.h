#pragma once
// Exif blocks that carry a maker note built field by field, so each maker's
// layout (signature, directory position, byte order, offset base) is under
// the test's control.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exif_test_util.h"

struct NoteField {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes data;  // already in the note's byte order
};

struct Order {
    bool be;
    Bytes u16(std::initializer_list<uint32_t> v) const {
        Bytes b;
        for (uint32_t x : v) {
            const uint8_t hi = uint8_t(x >> 8), lo = uint8_t(x);
            b.push_back(be ? hi : lo);
            b.push_back(be ? lo : hi);
        }
        return b;
    }
    Bytes u32(std::initializer_list<uint32_t> v) const {
        Bytes b;
        for (uint32_t x : v)
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * (be ? 3 - i : i))));
        return b;
    }
    NoteField shortField(uint16_t tag, std::initializer_list<uint32_t> v) const {
        return {tag, 3, uint32_t(v.size()), u16(v)};
    }
    NoteField longField(uint16_t tag, std::initializer_list<uint32_t> v) const {
        return {tag, 4, uint32_t(v.size()), u32(v)};
    }
    NoteField rationalField(uint16_t tag, uint32_t num, uint32_t den) const { return {tag, 5, 1, u32({num, den})}; }
    static NoteField ascii(uint16_t tag, const std::string& s, uint32_t count = 0) {
        Bytes b(s.begin(), s.end());
        b.resize(count ? count : s.size() + 1, 0);
        return {tag, 2, uint32_t(b.size()), b};
    }
    static NoteField bytes(uint16_t tag, uint16_t type, const Bytes& b) { return {tag, type, uint32_t(b.size()), b}; }
};

inline void append(Bytes* to, const Bytes& b) { to->insert(to->end(), b.begin(), b.end()); }
inline Bytes text(const char* s, size_t n) { return Bytes(s, s + n); }

// A directory (count, entries, link 0 unless link is false) followed by its
// long values. ifdPos is where the directory lies counted from the base that
// the value offsets count from.
inline Bytes noteIfd(const std::vector<NoteField>& fields, bool be, uint32_t ifdPos, bool link = true) {
    const Order o{be};
    Bytes values;
    const uint32_t valuesAt = ifdPos + 2 + 12 * uint32_t(fields.size()) + (link ? 4 : 0);
    Bytes out = o.u16({uint32_t(fields.size())});
    for (const NoteField& f : fields) {
        append(&out, o.u16({f.tag, f.type}));
        append(&out, o.u32({f.count}));
        if (f.data.size() <= 4) {
            Bytes inline4 = f.data;
            inline4.resize(4, 0);
            append(&out, inline4);
        } else {
            append(&out, o.u32({valuesAt + uint32_t(values.size())}));
            append(&values, f.data);
            if (values.size() % 2) values.push_back(0);
        }
    }
    if (link) append(&out, o.u32({0}));
    append(&out, values);
    return out;
}

// "Exif\0\0" and a TIFF block whose IFD0 holds Make and Model and whose Exif
// IFD holds the maker note; note(at) builds the note for TIFF offset at.
inline Bytes exifWithNote(bool be, const std::string& make, const std::string& model,
                          const std::function<Bytes(uint32_t)>& note) {
    const Order o{be};
    Bytes makeText(make.begin(), make.end()), modelText(model.begin(), model.end());
    makeText.push_back(0);
    modelText.push_back(0);
    const uint32_t exifIfd = 8 + 2 + 3 * 12 + 4;
    const uint32_t makeAt = exifIfd + 2 + 12 + 4;
    const uint32_t modelAt = makeAt + uint32_t(makeText.size());
    uint32_t noteAt = modelAt + uint32_t(modelText.size());
    noteAt += noteAt % 2;
    const Bytes n = note(noteAt);
    Bytes t = be ? text("MM", 2) : text("II", 2);
    append(&t, o.u16({42}));
    append(&t, o.u32({8}));
    append(&t, o.u16({3}));
    append(&t, o.u16({271, 2}));
    append(&t, o.u32({uint32_t(makeText.size()), makeAt}));
    append(&t, o.u16({272, 2}));
    append(&t, o.u32({uint32_t(modelText.size()), modelAt}));
    append(&t, o.u16({34665, 4}));
    append(&t, o.u32({1, exifIfd, 0}));
    append(&t, o.u16({1, 37500, 7}));
    append(&t, o.u32({uint32_t(n.size()), noteAt, 0}));
    append(&t, makeText);
    append(&t, modelText);
    t.resize(noteAt, 0);
    append(&t, n);
    Bytes block = text("Exif\0\0", 6);
    append(&block, t);
    return block;
}
