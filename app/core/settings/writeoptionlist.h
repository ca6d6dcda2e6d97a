#pragma once
// The sets of known formats the lines of writeoptionlist.inc name.
#include <cstdint>
#include <initializer_list>

#include "app/core/settings/knownformats.h"

using KnownFormatSet = uint64_t;
static_assert(KnownFormatCount <= 64, "a KnownFormatSet holds every known format");

// Stands for every format, known or not.
constexpr int EveryFormat = -1;

constexpr KnownFormatSet knownFormatSet(std::initializer_list<int> ids) {
    KnownFormatSet set = 0;
    for (int id : ids) set |= id == EveryFormat ? ~KnownFormatSet(0) : KnownFormatSet(1) << id;
    return set;
}

// The known format at the index as a set of one; empty for other formats.
KnownFormatSet knownFormatSetOf(int formatIndex);

// Whether the set names the format (a set of one, as knownFormatSetOf gives).
constexpr bool knownFormatSetHas(KnownFormatSet set, KnownFormatSet format) {
    return set == knownFormatSet({EveryFormat}) || (set & format) != 0;
}
