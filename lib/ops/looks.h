#pragma once
// Stylised looks: fixed recipes of tone tables, colour changes, blurs and
// blends. Every number in a recipe belongs to its look. All follow the
// src/dst calling shape; 8-bit images only (deep records give
// kImageUnsupportedType, never a silently truncated copy).
#include <cstdint>

#include "lib/core/bitmap.h"

// Twelve photographic looks, 0..11, applied in place. Another number leaves
// the image unchanged and gives kImageBadParameter.
ImageResult effectRetro(BitmapRecord* bm, int32_t look);
// Directional blur: averages `distance` samples along the angle (degrees).
// Bilevel gives kImageUnsupportedType, a distance outside
// 1..kMotionBlurMaxDistance kImageBadParameter (every sample costs a pass
// over the image).
constexpr int32_t kMotionBlurMaxDistance = 1000;
ImageResult effectMotionBlur(BitmapRecord* src, BitmapRecord* dst, int32_t angle, int32_t distance);

// Four-colour poster.
ImageResult effectHope(BitmapRecord* src, BitmapRecord* dst);
// Negative tinted red.
ImageResult effectMars(BitmapRecord* src, BitmapRecord* dst);
// Green monochrome, optionally grainy; a vignette when power exceeds 0.01.
ImageResult effectNightVision(BitmapRecord* src, BitmapRecord* dst, int addNoise, double vignettePower,
                              double vignetteRadius);
// The middle quarter of the photo repeated in four tints.
ImageResult effectPhotoBar(BitmapRecord* src, BitmapRecord* dst);
// Four half-size copies in four tints; posterized when levels exceed 2.
ImageResult effectPop(BitmapRecord* src, BitmapRecord* dst, int32_t posterizeLevels);

// Sepia tone of strength 0..100 inside the rectangle (true-colour types).
ImageResult effectSepia(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t strength);
// Gradient-map looks: metallic bands, a hue sweep, three tones.
ImageResult effectSilver(BitmapRecord* src, BitmapRecord* dst);
ImageResult effectThermal2(BitmapRecord* src, BitmapRecord* dst);
ImageResult effectTritone(BitmapRecord* src, BitmapRecord* dst);
// Colourised negative with a blurred copy screened over it twice.
ImageResult effectThermal1(BitmapRecord* src, BitmapRecord* dst, int32_t radius);
// Blurred, then black or white by brightness.
ImageResult effectStamp(BitmapRecord* src, BitmapRecord* dst, int32_t radius);
// A contrasty blurred copy screened over the image at opacity percent.
ImageResult effectBloom(BitmapRecord* src, BitmapRecord* dst, int32_t radius, int32_t opacity);

// An old instant print: cast, nearly square crop, sepia or muted colours,
// softness, vignette (power), white frame, optional drop shadow. True-colour
// sources only (kImageBadParameter otherwise).
ImageResult effectOldCamera(BitmapRecord* src, BitmapRecord* dst, double vignettePower, int sepia, int shadow);
// The photo cut into pieces x pieces framed prints scattered over a white
// sheet, each turned by a random angle up to maxAngle degrees. pieces is
// capped at kPhotoSpreadMaxPieces and at the image's width and height.
constexpr int32_t kPhotoSpreadMaxPieces = 64;
ImageResult effectPhotoSpread(BitmapRecord* src, BitmapRecord* dst, int32_t pieces, int32_t maxAngle);
// The same with the draws seeded by the caller (the plain form seeds with the
// current time in seconds).
ImageResult effectPhotoSpreadSeeded(BitmapRecord* src, BitmapRecord* dst, int32_t pieces, int32_t maxAngle,
                                    uint32_t seed);
