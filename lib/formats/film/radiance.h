#pragma once
// The Radiance RGBE decoder, which the Radiance reader and the containers
// that embed such a picture (Photoshop's HDRI brushes) share.
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

// The Radiance decoder of every row that reads RGBE pictures, from the
// stream's position, with the row's format text.
ImageResult radianceDecode(FileStream* stream, ReadContext* ctx, const char* formatText);
