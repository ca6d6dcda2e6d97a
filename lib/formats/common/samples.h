#pragma once
// Stored samples of the scientific and image-processing rasters: their
// kinds and one decoder into doubles, in either byte order.
#include <cstddef>
#include <cstdint>

// How stored samples are laid out.
enum SampleKind : int {
    kSampleU8,
    kSampleS8,
    kSampleU16,
    kSampleS16,
    kSampleU32,
    kSampleS32,
    kSampleF32,
    kSampleF64,
    kSampleS64,
    kSampleU64,
    kSampleF16,
};

// Bytes of one stored sample of the kind.
int sampleKindBytes(SampleKind kind);
// Decodes n stored samples into doubles.
void samplesToDoubles(const uint8_t* raw, size_t n, SampleKind kind, bool bigEndian, double* out);
