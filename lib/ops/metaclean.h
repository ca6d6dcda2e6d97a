#pragma once
// Dropping chosen kinds of metadata from a bitmap's chain.
#include <cstdint>

#include "lib/core/bitmap.h"

enum MetadataCleanFlags {
    kCleanExif = 0x1,
    kCleanIptc = 0x2,
    kCleanIcc = 0x4,
    kCleanExifThumbnail = 0x8,
    kCleanXmp = 0x40,
};

// Works on the chain in place; *head changes when its first node goes.
ImageResult metadataCleanByFlags(MetadataBlock** head, uint32_t flags);
