#pragma once
// Numbers stored in bytes: little- and big-endian readers of 16, 24 and 32
// bits, unsigned and signed, and the byte-order-chosen forms that TIFF-like
// blocks need. Callers check that the bytes lie inside their buffer first.
// The results are unsigned of their own width (uint32_t for 24 bits), so
// shifting one into a wider value never shifts a signed int.
#include <cstdint>

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
inline uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]); }
inline uint32_t le32(const uint8_t* p) { return le24(p) | uint32_t(p[3]) << 24; }
inline uint32_t be32(const uint8_t* p) { return be24(p) << 8 | uint32_t(p[3]); }

inline int16_t les16(const uint8_t* p) { return int16_t(le16(p)); }
inline int16_t bes16(const uint8_t* p) { return int16_t(be16(p)); }
inline int32_t les32(const uint8_t* p) { return int32_t(le32(p)); }
inline int32_t bes32(const uint8_t* p) { return int32_t(be32(p)); }

// The byte order chosen at run time (a file's mark or flag).
inline uint16_t get16(const uint8_t* p, bool bigEndian) { return bigEndian ? be16(p) : le16(p); }
inline uint32_t get32(const uint8_t* p, bool bigEndian) { return bigEndian ? be32(p) : le32(p); }
