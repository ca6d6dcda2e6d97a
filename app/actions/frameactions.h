#pragma once
// The frame actions: nested rounded frames with a drop shadow (Border), a
// raised bevel (Border 3D), the picture on a blurred copy of itself (Blurred
// frame) and a band with a line inside the edges (Inner Frame).
#include "app/actions/processbase.h"

class ProcessConvertBorder : public ProcessBase {
public:
    const char* name() const override { return "Border"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvert3DBorder : public ProcessBase {
public:
    const char* name() const override { return "Border 3D"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertBlurredFrame : public ProcessBase {
public:
    const char* name() const override { return "Blurred frame"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertInnerFrame : public ProcessBase {
public:
    const char* name() const override { return "Inner Frame"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};
