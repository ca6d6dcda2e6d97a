#pragma once
// The forms of the text, watermark, QR code, mask and frame panels, for the
// form inventory.
#include "ui_dlgconvert3dborder.h"
#include "ui_dlgconvertblurredframe.h"
#include "ui_dlgconvertborder.h"
#include "ui_dlgconvertinnerframe.h"
#include "ui_dlgconvertmask.h"
#include "ui_dlgconvertqrcode.h"
#include "ui_dlgconverttext.h"
#include "ui_dlgconvertwatermark.h"
