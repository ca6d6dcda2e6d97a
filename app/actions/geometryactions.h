#pragma once
// The actions that change the image size from their parameters alone:
// Resize, Crop and Canvas resize. Apply and size prediction share one target
// computation each, so the predicted size is the size apply produces.
#include <cstdint>

#include "app/actions/processbase.h"
#include "lib/ops/pixel.h"

// A target size before it is checked. Sides stay within +-2^31, so products
// with an image side fit 64 bits.
struct ActionTargetSize {
    int64_t width, height;
};

// Resolution D of the unit conversions: 72 dots per inch when unknown.
ActionTargetSize computeResizeTarget(int32_t width, int32_t height, int32_t dpi, const ActionParams& params);
ActionTargetSize computeCanvasTarget(int32_t width, int32_t height, int32_t dpi, const ActionParams& params);
// Both sides from 1 to the library's side cap.
bool actionTargetUsable(const ActionTargetSize& size);
// Why an action refuses a result (or what names: a picture it makes on the
// way) of that size, for its failure's line; empty when the size is usable.
QString actionTargetProblem(const ActionTargetSize& size, const char* what = "result");

// The picture's pixel (x, y) in display coordinates as R, G, B, A; 16 outside.
inline ImageResult readBitmapPixel(const BitmapRecord* bm, int32_t x, int32_t y, uint8_t rgba[4]) {
    return pixelGetRgbaAt(bm, x, y, rgba);
}

class ProcessConvertResize : public ProcessBase {
public:
    const char* name() const override { return "Resize"; }
    const char* iconName() const override { return "cmd_resize.png"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
    void predictSize(ImageInfoRecord* info, const ActionParams& params) const override;
    QString paramProblem(const ActionParams& params) const override;
    bool shrinkTarget(int32_t width, int32_t height, int32_t dpi, const ActionParams& params, int32_t* targetWidth,
                      int32_t* targetHeight) const override;
    int16_t loadResizeMode(const ActionParams& params) const override;
};

class ProcessConvertCrop : public ProcessBase {
public:
    const char* name() const override { return "Crop"; }
    const char* iconName() const override { return "cmd_crop.png"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
    void predictSize(ImageInfoRecord* info, const ActionParams& params) const override;
};

class ProcessConvertCanvasResize : public ProcessBase {
public:
    const char* name() const override { return "Canvas resize"; }
    const char* iconName() const override { return "cmd_canvasResize.png"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
    void predictSize(ImageInfoRecord* info, const ActionParams& params) const override;
    // Besides the table: a size below 0 is one to add, so it needs "relative".
    QString paramProblem(const ActionParams& params) const override;
};
