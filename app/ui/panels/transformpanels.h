#pragma once
// The panels of the geometry actions besides Resize and Canvas resize, and
// the colour-depth panel. Every value lives in a widget; the enabled states
// follow the mode widgets through their signals, also during a restore.
#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconvertratiopad.h"
#include "ui_dlgconvertautocrop.h"
#include "ui_dlgconvertautodeskew.h"
#include "ui_dlgconvertcolors.h"
#include "ui_dlgconvertcrop.h"
#include "ui_dlgconvertdeinterlace.h"
#include "ui_dlgconvertdpi.h"
#include "ui_dlgconvertmirror.h"
#include "ui_dlgconvertoffset.h"
#include "ui_dlgconvertrotate.h"
#include "ui_dlgconvertsymetry.h"

class QMenu;

// "method" (0 position, 1 edges), "value_1".."value_4".
BRIMSEL_FORM_PANEL(DlgConvertCrop, Ui_DlgConvertCropClass);
// "method" (0 corner pixel, 1 colour), "position", "color", "tolerance",
// "mode" (0 edges, 1 zealous), "edges" and "direction" bit masks.
BRIMSEL_FORM_PANEL(DlgConvertAutoCrop, Ui_DlgConvertAutoCropClass);
// "mode", "color", "ratio".
BRIMSEL_FORM_PANEL(DlgConvertAspectPad, Ui_DlgConvertAspectPadClass);
// "color", "smooth".
BRIMSEL_FORM_PANEL(DlgConvertAutoDeskew, Ui_DlgConvertAutoDeskew);
// "vert", "horz", "color", "method" (0 colour, 1 repeat, 2 wrap).
BRIMSEL_FORM_PANEL(DlgConvertOffset, Ui_DlgConvertOffset);
// "x", "y", "keep". Its edits report no change.
BRIMSEL_FORM_PANEL(DlgConvertDpi, Ui_DlgConvertDpiClass);
// "method" (0 vertical, 1 horizontal).
BRIMSEL_FORM_PANEL(DlgConvertMirror, Ui_DlgConvertMirrorClass);
// "method", "angle", "sides".
BRIMSEL_FORM_PANEL(DlgConvertSymetry, Ui_DlgConvertSymetry);
// "eliminate" (1 even fields, else 0), "new_fields" (2 duplication, else 0).
BRIMSEL_FORM_PANEL(DlgConvertDeinterlace, Ui_DlgConvertDeinterlaceClass);

// "byexif", "angle", "smooth", "crop", "color", "orient".
class DlgConvertRotate : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertRotate(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;
    // The quick-angle menu at the top-right corner of tbMenu.
    void showAngleMenu();

    Ui_DlgConvertRotateClass ui;
    // Tests answer the menu through this instead of a modal popup: given the
    // built menu, it returns the chosen action or null.
    static QAction* (*execAngleMenu)(QMenu* menu, const QPoint& at);
};

// "method" (0 binary, 1 palette, 2 grey, 3 24 bits, 4 32 bits), "dither",
// "ncompo", "alpha", "replace_alpha", "back_color".
class DlgConvertColors : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertColors(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;
    // Refills the dither list for the checked mode button.
    void updateDitherList();

    Ui_DlgConvertColorsClass ui;
};

void registerTransformPanels();
