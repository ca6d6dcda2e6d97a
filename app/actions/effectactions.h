#pragma once
// Effect and filter actions: the four table-driven families (one library
// operation per catalogue row) and the actions with their own keys, each a
// thin call into the library on the picture in place.
#include "app/actions/processbase.h"

struct ActionCatalogueEntry;

// Prototype of a family row, or null when the row names no known operation.
ProcessBase* makeFamilyAction(const ActionCatalogueEntry& entry);

// The Fantasy look of index 0..13 (PhotoBar, two Pop variants, Hope, Stamp,
// Charcoal, Thermal 1 and 2, Tritone, Silver, XRay, Mars, two Night vision
// variants); any other index changes nothing and answers false.
bool applyFantasyEffect(BitmapRecord* image, BitmapRecord* dst, int32_t index);

#define BRIMSEL_EFFECT_ACTION(cls, title)                                                              \
    class cls : public ProcessBase {                                                                   \
    public:                                                                                            \
        const char* name() const override { return title; }                                            \
        ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,         \
                   ApplyContext* context) const override;                                              \
    };

BRIMSEL_EFFECT_ACTION(ProcessConvertAddNoise, "Add noise")
BRIMSEL_EFFECT_ACTION(ProcessConvertBloom, "Bloom")
BRIMSEL_EFFECT_ACTION(ProcessConvertCrystallize, "Crystallize")
BRIMSEL_EFFECT_ACTION(ProcessConvertEdgeDetect, "Edge detect")
BRIMSEL_EFFECT_ACTION(ProcessConvertFantasy, "Fantasy")
BRIMSEL_EFFECT_ACTION(ProcessConvertOldCamera, "Old camera")
BRIMSEL_EFFECT_ACTION(ProcessConvertPhotoSpread, "Photo Spread")
BRIMSEL_EFFECT_ACTION(ProcessConvertRetro, "Retro")
BRIMSEL_EFFECT_ACTION(ProcessConvertUnsharp, "Unsharp Mask")
BRIMSEL_EFFECT_ACTION(ProcessConvertVignette, "Vignetting")
BRIMSEL_EFFECT_ACTION(ProcessConvertWaves, "Waves")

#undef BRIMSEL_EFFECT_ACTION
