#pragma once
// Actions that put a second picture into the image: a watermark file, a grey
// mask file, and a QR Code symbol of a text expanded for the current file.
#include "app/actions/processbase.h"

class ProcessConvertWatermark : public ProcessBase {
public:
    const char* name() const override { return "Watermark"; }
    const char* iconName() const override { return "cmd_addWatermark.png"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertMask : public ProcessBase {
public:
    const char* name() const override { return "Add mask"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertQRcode : public ProcessBase {
public:
    const char* name() const override { return "QR Code"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};
