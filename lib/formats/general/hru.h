#pragma once
// HRU: a GIF-style palette image with LZW data behind a fixed signature.
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

ImageResult hruRead(FileStream* stream, ReadContext* context);
