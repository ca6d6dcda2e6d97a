#pragma once
// Actions that turn, mirror, straighten, trim, pad, shift, re-scale by
// resolution or rebuild video fields. None predicts a size: their result
// depends on the pixels or the metadata, not on the parameters alone.
#include <cstdint>

#include "app/actions/processbase.h"

// Size of the largest upright rectangle inside a width x height picture
// turned by angle degrees, with the proportions of the picture after a turn
// by the nearest multiple of 90 degrees.
void rotatedCropSize(int32_t width, int32_t height, double angle, int32_t* cropWidth, int32_t* cropHeight);

// The canvas a picture is padded to so that it gets the aspect ratio
// (width / height) ratio, or its inverse when mode is not 0; false for a
// ratio that is not positive and finite.
bool aspectPadSize(int32_t width, int32_t height, double ratio, int mode, int64_t* newWidth, int64_t* newHeight);

class ProcessConvertRotate : public ProcessBase {
public:
    const char* name() const override { return "Rotate"; }
    const char* iconName() const override { return "cmd_rotate.png"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertMirror : public ProcessBase {
public:
    const char* name() const override { return "Mirror"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertSymmetry : public ProcessBase {
public:
    const char* name() const override { return "Symmetry"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertAutoDeskew : public ProcessBase {
public:
    const char* name() const override { return "Automatic deskew"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertAutoCrop : public ProcessBase {
public:
    const char* name() const override { return "Automatic crop"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertAspectPad : public ProcessBase {
public:
    const char* name() const override { return "Aspect Pad"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertOffset : public ProcessBase {
public:
    const char* name() const override { return "Offset"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertDpi : public ProcessBase {
public:
    const char* name() const override { return "Set DPI"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertDeinterlace : public ProcessBase {
public:
    const char* name() const override { return "De-interlace"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};
