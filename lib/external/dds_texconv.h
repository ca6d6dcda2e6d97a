#pragma once
// DirectDraw Surface textures whose DXGI format our own decoder does not
// take go through texconv from the plug-in folder, which leaves a PNG.
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

// The DDS reader with the texconv route.
ImageResult ddsReadWithTexconv(FileStream* stream, ReadContext* context);
