#pragma once
// The forms of the metadata panels, for the form inventory.
#include "ui_dlgconvertcleanmeta.h"
#include "ui_dlgconverticc.h"
#include "ui_dlgconvertiptc.h"
#include "ui_dlgconvertxmp.h"
