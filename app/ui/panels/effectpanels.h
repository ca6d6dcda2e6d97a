#pragma once
// The panels of the neighbourhood filters and the stylising effects with
// plain parameters. Every value lives in a widget; slider and spin box pairs
// follow each other, and the spin box is the one whose edits are reported.
#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconvertbloom.h"
#include "ui_dlgconvertcrystallize.h"
#include "ui_dlgconvertedge.h"
#include "ui_dlgconvertfilter.h"
#include "ui_dlgconvertnoise.h"
#include "ui_dlgconvertoldcamera.h"
#include "ui_dlgconvertphotospread.h"
#include "ui_dlgconvertposterize.h"
#include "ui_dlgconvertunsharp.h"
#include "ui_dlgconvertvignette.h"

// "size": the kernel side, 3..13 (the six named-kernel filters share it).
BRIMSEL_FORM_PANEL(DlgConvertFilter, Ui_DlgConvertFilterClass);
// "radius", "amount", "threshold".
BRIMSEL_FORM_PANEL(DlgConvertUnsharp, Ui_DlgConvertUnsharp);
// "method" (0 random .. 4 triangular), "scale", "random", "edge", "fade".
BRIMSEL_FORM_PANEL(DlgConvertCrystallize, Ui_DlgConvertCrystallize);
// "count", "angle" (degrees).
BRIMSEL_FORM_PANEL(DlgConvertPhotoSpread, Ui_DlgConvertPhotoSpread);
// "type" (0 light, 1 medium, 2 heavy).
BRIMSEL_FORM_PANEL(DlgConvertEdge, Ui_DlgConvertEdgeClass);
// "count": the number of colours, 4..256.
BRIMSEL_FORM_PANEL(DlgConvertPosterize, Ui_DlgConvertPosterizeClass);
// "power", "sepia", "shadow".
BRIMSEL_FORM_PANEL(DlgConvertOldCamera, Ui_DlgConvertOldCameraClass);
// "power", "radius", "xoffset", "yoffset", "color".
BRIMSEL_FORM_PANEL(DlgConvertVignette, Ui_DlgConvertVignetteClass);
// "method" (0..2), "blur", "opacity".
BRIMSEL_FORM_PANEL(DlgConvertBloom, Ui_DlgConvertBloom);

// "type" (0 Gaussian, 1 Laplacian, 2 Poisson, 3 Uniform), "value".
class DlgConvertNoise : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertNoise(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    // Every distribution takes the table's whole intensity range.
    void takeRanges(const ActionParamRule* rules) override;
    // The slider's ticks for a distribution's usual intensities; another
    // type changes nothing.
    void setRangeForType(int type);

    Ui_DlgConvertNoiseClass ui;
};

// The factories of these panels and of the thumbnail and film panels.
void registerEffectPanels();
