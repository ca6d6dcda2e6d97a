// Every action panel form against the widgets, kinds, ranges, defaults and
// texts it is specified with. A widget that shows an action's key has no
// range or value of its own: the panel gives it the table's (SavedPresets).
// A panel group adds its forms to kForms and its
// widgets to kFormRows.
#include <QComboBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QStringList>

#include <map>
#include <memory>

#include "panel_fixture.h"
#include "ui_dlgconvert3dblvalues.h"
#include "ui_dlgconvertadjust.h"
#include "ui_dlgconvertblackwhite.h"
#include "ui_dlgconvertdblvalue.h"
#include "ui_dlgconvertdesaturate.h"
#include "ui_dlgconvertextractchan.h"
#include "ui_dlgconverthls.h"
#include "ui_dlgconvertintvalue.h"
#include "ui_dlgconvertlevels.h"
#include "ui_dlgconvertpoints.h"
#include "ui_dlgconvertremovecolor.h"
#include "ui_dlgconvertreplacecolor.h"
#include "ui_dlgconvertrgb.h"
#include "ui_dlgconvertshadow.h"
#include "ui_dlgconvertswap.h"
#include "ui_dlgconverttemperature.h"
#include "ui_dlgconvertwhitebalance.h"
#include "ui_dlgcurves.h"
#include "ui_dlgconvertcanvas.h"
#include "ui_dlgconvertresize.h"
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
// Filters and effects.
#include "ui_dlgconvertbloom.h"
#include "ui_dlgconvertcrystallize.h"
#include "ui_dlgconvertedge.h"
#include "ui_dlgconvertfantasy.h"
#include "ui_dlgconvertfilter.h"
#include "ui_dlgconvertnoise.h"
#include "ui_dlgconvertoldcamera.h"
#include "ui_dlgconvertphotospread.h"
#include "ui_dlgconvertposterize.h"
#include "ui_dlgconvertretro.h"
#include "ui_dlgconvertunsharp.h"
#include "ui_dlgconvertvignette.h"
#include "ui_dlgfilm.h"
#include "forms_text_frames.h"
#include "forms_metadata.h"

namespace {

template <class Ui>
void buildForm(QWidget* form) {
    Ui ui;
    ui.setupUi(form);
}

struct FormBuilder {
    const char* form;
    void (*build)(QWidget*);
};
const FormBuilder kForms[] = {
    {"DlgConvertIntValueClass", buildForm<Ui_DlgConvertIntValueClass>},
    {"DlgConvertDblValueClass", buildForm<Ui_DlgConvertDblValueClass>},
    {"DlgConvert3DblValuesClass", buildForm<Ui_DlgConvert3DblValuesClass>},
    {"DlgConvertExtractChanClass", buildForm<Ui_DlgConvertExtractChanClass>},
    {"DlgConvertSwapClass", buildForm<Ui_DlgConvertSwapClass>},
    {"DlgConvertReplaceColorClass", buildForm<Ui_DlgConvertReplaceColorClass>},
    {"DlgConvertRemoveColor", buildForm<Ui_DlgConvertRemoveColor>},
    {"DlgConvertLevelsClass", buildForm<Ui_DlgConvertLevelsClass>},
    {"DlgCurves", buildForm<Ui_DlgCurves>},
    // Colour and tone adjustments.
    {"DlgConvertAdjustClass", buildForm<Ui_DlgConvertAdjustClass>},
    {"DlgConvertRGBClass", buildForm<Ui_DlgConvertRGBClass>},
    {"DlgConvertHLSClass", buildForm<Ui_DlgConvertHLSClass>},
    {"DlgConvertPointsClass", buildForm<Ui_DlgConvertPointsClass>},
    {"DlgConvertShadowClass", buildForm<Ui_DlgConvertShadowClass>},
    {"DlgConvertDesaturate", buildForm<Ui_DlgConvertDesaturate>},
    {"DlgConvertBlackWhite", buildForm<Ui_DlgConvertBlackWhite>},
    {"DlgConvertTemperature", buildForm<Ui_DlgConvertTemperature>},
    {"DlgConvertWhiteBalanceClass", buildForm<Ui_DlgConvertWhiteBalanceClass>},
    {"DlgConvertResizeClass", buildForm<Ui_DlgConvertResizeClass>},
    {"DlgConvertCanvas", buildForm<Ui_DlgConvertCanvas>},
    {"DlgConvertAspectPadClass", buildForm<Ui_DlgConvertAspectPadClass>},
    {"DlgConvertAutoCropClass", buildForm<Ui_DlgConvertAutoCropClass>},
    {"DlgConvertAutoDeskew", buildForm<Ui_DlgConvertAutoDeskew>},
    {"DlgConvertColorsClass", buildForm<Ui_DlgConvertColorsClass>},
    {"DlgConvertCropClass", buildForm<Ui_DlgConvertCropClass>},
    {"DlgConvertDpiClass", buildForm<Ui_DlgConvertDpiClass>},
    {"DlgConvertMirrorClass", buildForm<Ui_DlgConvertMirrorClass>},
    {"DlgConvertOffset", buildForm<Ui_DlgConvertOffset>},
    {"DlgConvertRotateClass", buildForm<Ui_DlgConvertRotateClass>},
    {"DlgConvertSymetry", buildForm<Ui_DlgConvertSymetry>},
    {"DlgConvertDeinterlaceClass", buildForm<Ui_DlgConvertDeinterlaceClass>},
    // Filters and effects.
    {"DlgConvertCrystallize", buildForm<Ui_DlgConvertCrystallize>},
    {"DlgConvertNoiseClass", buildForm<Ui_DlgConvertNoiseClass>},
    {"DlgConvertEdgeClass", buildForm<Ui_DlgConvertEdgeClass>},
    {"DlgConvertOldCameraClass", buildForm<Ui_DlgConvertOldCameraClass>},
    {"DlgConvertPhotoSpread", buildForm<Ui_DlgConvertPhotoSpread>},
    {"DlgConvertBloom", buildForm<Ui_DlgConvertBloom>},
    {"DlgConvertVignetteClass", buildForm<Ui_DlgConvertVignetteClass>},
    {"DlgConvertUnsharp", buildForm<Ui_DlgConvertUnsharp>},
    {"DlgConvertFilterClass", buildForm<Ui_DlgConvertFilterClass>},
    {"DlgConvertPosterizeClass", buildForm<Ui_DlgConvertPosterizeClass>},
    {"DlgConvertRetro", buildForm<Ui_DlgConvertRetro>},
    {"DlgConvertFantasy", buildForm<Ui_DlgConvertFantasy>},
    {"DlgFilm", buildForm<Ui_DlgFilm>},
#include "forms_text_frames_builders.inc"
#include "forms_metadata_builders.inc"
};

// One object of a form. An empty object name stands for the form itself.
// props holds "name=value" pairs separated by ';', each compared with the
// widget's property as text, besides these made-up ones:
//   size    the form's initial size, "WxH"
//   title   the form's window title (on a widget, its own title property)
//   order   the form's named widgets in creation order, joined by ','
//   cell    "row,column" in its grid layout
//   items   the combo box's item texts, joined by '|'
//   reset   "1": the shared reset icon and no text
//   pixmap  the label shows a picture
//   minsize, maxsize  "WxH"
struct FormRow {
    const char* form;
    const char* object;
    const char* kind;
    const char* props;
};

#define SLIDER(form, name, lo, hi, tick, cell)                                                                       \
    {form, name, "QSlider",                                                                                          \
     "minimum=" #lo ";maximum=" #hi ";value=" #lo ";tickInterval=" #tick ";orientation=1;tickPosition=2;cell=" cell}
#define RESET(form, name, cell) {form, name, "QToolButton", "reset=1;cell=" cell}
#define SPIN(form, name, lo, hi, value, cell)                                                                        \
    {form, name, "QSpinBox", "minimum=" #lo ";maximum=" #hi ";value=" #value ";singleStep=1;cell=" cell}
// A slider and a spin box whose range and value come from the action's table.
#define TABLE_SLIDER(form, name, tick, cell) \
    {form, name, "QSlider", "tickInterval=" #tick ";orientation=1;tickPosition=2;cell=" cell}
#define TABLE_SPIN(form, name, cell) {form, name, "QSpinBox", "singleStep=1;cell=" cell}

const FormRow kFormRows[] = {
    // The one-integer panel.
    {"DlgConvertIntValueClass", "", "QWidget", "size=240x40;title=;order=sbValue,tbReset,hsValue,lValue"},
    TABLE_SPIN("DlgConvertIntValueClass", "sbValue", "0,2"),
    RESET("DlgConvertIntValueClass", "tbReset", "0,3"),
    TABLE_SLIDER("DlgConvertIntValueClass", "hsValue", 10, "0,1"),
    {"DlgConvertIntValueClass", "lValue", "QLabel", "text=Intensity;cell=0,0"},
    // The one-decimal panel.
    {"DlgConvertDblValueClass", "", "QWidget", "size=240x45;title=;order=hsValue,sbValue,tbReset,lValue"},
    TABLE_SLIDER("DlgConvertDblValueClass", "hsValue", 20, "0,1"),
    {"DlgConvertDblValueClass", "sbValue", "QDoubleSpinBox",
     "singleStep=0.1;decimals=2;cell=0,2"},
    RESET("DlgConvertDblValueClass", "tbReset", "0,3"),
    {"DlgConvertDblValueClass", "lValue", "QLabel", "text=Intensity;cell=0,0"},
    // The three-value panel: placeholders that the panel replaces.
    {"DlgConvert3DblValuesClass", "", "QWidget",
     "size=395x134;title=;order=tbReset1,tbReset3,hsVal3,tbReset2,sbVal1,sbVal3,hsVal2,hsVal1,sbVal2,"
     "lVal1,lVal2,lVal3"},
    RESET("DlgConvert3DblValuesClass", "tbReset1", "0,3"),
    RESET("DlgConvert3DblValuesClass", "tbReset2", "1,3"),
    RESET("DlgConvert3DblValuesClass", "tbReset3", "2,3"),
    TABLE_SLIDER("DlgConvert3DblValuesClass", "hsVal1", 4000, "0,1"),
    TABLE_SLIDER("DlgConvert3DblValuesClass", "hsVal2", 400, "1,1"),
    TABLE_SLIDER("DlgConvert3DblValuesClass", "hsVal3", 400, "2,1"),
    {"DlgConvert3DblValuesClass", "sbVal1", "QDoubleSpinBox",
     "singleStep=1;decimals=2;cell=0,2"},
    {"DlgConvert3DblValuesClass", "sbVal2", "QDoubleSpinBox",
     "singleStep=1;decimals=2;cell=1,2"},
    {"DlgConvert3DblValuesClass", "sbVal3", "QDoubleSpinBox",
     "singleStep=1;decimals=2;cell=2,2"},
    {"DlgConvert3DblValuesClass", "lVal1", "QLabel", "text=;cell=0,0"},
    {"DlgConvert3DblValuesClass", "lVal2", "QLabel", "text=;cell=1,0"},
    {"DlgConvert3DblValuesClass", "lVal3", "QLabel", "text=;cell=2,0"},
    // Extract channel: no button on.
    {"DlgConvertExtractChanClass", "", "QWidget", "size=240x108;title=;order=rbR,rbG,rbB,rbA"},
    {"DlgConvertExtractChanClass", "rbR", "QRadioButton", "text=Red;checked=false;autoExclusive=true"},
    {"DlgConvertExtractChanClass", "rbG", "QRadioButton", "text=Green;checked=false"},
    {"DlgConvertExtractChanClass", "rbB", "QRadioButton", "text=Blue;checked=false"},
    {"DlgConvertExtractChanClass", "rbA", "QRadioButton", "text=Alpha;checked=false"},
    // Swap color: the panel fills the list.
    {"DlgConvertSwapClass", "", "QWidget", "size=240x40;title=;order=label_41,cbTo"},
    {"DlgConvertSwapClass", "label_41", "QLabel", "text=RGB \u2192"},
    {"DlgConvertSwapClass", "cbTo", "QComboBox", "items=;currentIndex=-1"},
    // Replace color.
    {"DlgConvertReplaceColorClass", "", "QWidget",
     "size=240x196;title=;order=label_20,sbOrgR,label_21,sbOrgG,cpOrgColor,label_22,sbOrgB,lArrow,label_27,sbTol,"
     "label_25,sbDstR,label_24,sbDstG,cpDstColor,label_26,sbDstB"},
    {"DlgConvertReplaceColorClass", "label_20", "QLabel", "text=Red;cell=0,0"},
    SPIN("DlgConvertReplaceColorClass", "sbOrgR", 0, 255, 0, "0,1"),
    {"DlgConvertReplaceColorClass", "label_21", "QLabel", "text=Green;scaledContents=true;cell=1,0"},
    SPIN("DlgConvertReplaceColorClass", "sbOrgG", 0, 255, 0, "1,1"),
    {"DlgConvertReplaceColorClass", "cpOrgColor", "MyColorButton", "cell=1,2"},
    {"DlgConvertReplaceColorClass", "label_22", "QLabel", "text=Blue;cell=2,0"},
    SPIN("DlgConvertReplaceColorClass", "sbOrgB", 0, 255, 0, "2,1"),
    {"DlgConvertReplaceColorClass", "lArrow", "QLabel", "text=;scaledContents=true;pixmap=1;cell=3,1"},
    {"DlgConvertReplaceColorClass", "label_27", "QLabel", "text=Tolerance;cell=3,2"},
    SPIN("DlgConvertReplaceColorClass", "sbTol", 0, 255, 0, "3,3"),
    {"DlgConvertReplaceColorClass", "label_25", "QLabel", "text=Red;cell=4,0"},
    SPIN("DlgConvertReplaceColorClass", "sbDstR", 0, 255, 0, "4,1"),
    {"DlgConvertReplaceColorClass", "label_24", "QLabel", "text=Green;scaledContents=true;cell=5,0"},
    SPIN("DlgConvertReplaceColorClass", "sbDstG", 0, 255, 0, "5,1"),
    {"DlgConvertReplaceColorClass", "cpDstColor", "MyColorButton", "cell=5,2"},
    {"DlgConvertReplaceColorClass", "label_26", "QLabel", "text=Blue;cell=6,0"},
    SPIN("DlgConvertReplaceColorClass", "sbDstB", 0, 255, 0, "6,1"),
    // Transparent color: the tolerance stops at 100.
    {"DlgConvertRemoveColor", "", "QWidget",
     "size=198x121;title=DlgConvertRemoveColor;order=label_21,sbOrgR,label_20,sbOrgG,cpOrgColor,label_22,sbOrgB,"
     "label_27,sbTol"},
    {"DlgConvertRemoveColor", "label_21", "QLabel", "text=Green;scaledContents=true;cell=1,0"},
    SPIN("DlgConvertRemoveColor", "sbOrgR", 0, 255, 0, "0,1"),
    {"DlgConvertRemoveColor", "label_20", "QLabel", "text=Red;cell=0,0"},
    SPIN("DlgConvertRemoveColor", "sbOrgG", 0, 255, 0, "1,1"),
    {"DlgConvertRemoveColor", "cpOrgColor", "MyColorButton", "cell=1,2"},
    {"DlgConvertRemoveColor", "label_22", "QLabel", "text=Blue;cell=2,0"},
    SPIN("DlgConvertRemoveColor", "sbOrgB", 0, 255, 0, "2,1"),
    {"DlgConvertRemoveColor", "label_27", "QLabel", "text=Tolerance"},
    {"DlgConvertRemoveColor", "sbTol", "QSpinBox", "minimum=0;maximum=100;value=0"},
    // Levels.
    {"DlgConvertLevelsClass", "", "QWidget",
     "size=435x304;title=;order=cbType,wHistogram,wSlider,sbLow,sbGamma,sbHigh,label,wOutSlider,sbLowOut,sbHighOut"},
    {"DlgConvertLevelsClass", "cbType", "QComboBox", "items=Luminance|RGB|RGB+Luminance|Red|Green|Blue;currentIndex=0"},
    {"DlgConvertLevelsClass", "wHistogram", "MyHistogram", "minsize=256x128;maxsize=256x128"},
    {"DlgConvertLevelsClass", "wSlider", "LevelSlider", "minsize=0x22"},
    {"DlgConvertLevelsClass", "sbLow", "QSpinBox", "minimum=0;maximum=255;value=0"},
    // The toolkit's own maximum stays.
    {"DlgConvertLevelsClass", "sbGamma", "QDoubleSpinBox",
     "minimum=0.1;maximum=99.99;singleStep=0.1;decimals=2;value=1"},
    {"DlgConvertLevelsClass", "sbHigh", "QSpinBox", "minimum=0;maximum=255;value=255"},
    {"DlgConvertLevelsClass", "label", "QLabel", "text=Output"},
    {"DlgConvertLevelsClass", "wOutSlider", "LevelSlider", "minsize=0x16"},
    {"DlgConvertLevelsClass", "sbLowOut", "QSpinBox", "minimum=0;maximum=255;value=0"},
    {"DlgConvertLevelsClass", "sbHighOut", "QSpinBox", "minimum=0;maximum=255;value=255"},
    // Curves.
    {"DlgCurves", "", "QWidget",
     "size=429x481;title=Curves;order=tbLuminosity,tbRGB,tbRed,tbGreen,tbBlue,widget,label,pbReset"},
    {"DlgCurves", "tbLuminosity", "QToolButton", "text=Luminance;checkable=true;checked=false"},
    {"DlgCurves", "tbRGB", "QToolButton", "text=RGB;checkable=true;checked=false"},
    {"DlgCurves", "tbRed", "QToolButton", "text=Red;checkable=true;checked=false"},
    {"DlgCurves", "tbGreen", "QToolButton", "text=Green;checkable=true;checked=false"},
    {"DlgCurves", "tbBlue", "QToolButton", "text=Blue;checkable=true;checked=false"},
    {"DlgCurves", "widget", "CurvesView", ""},
    {"DlgCurves", "label", "QLabel", "text=Right click to remove control point"},
    {"DlgCurves", "pbReset", "QPushButton", "text=Reset"},
    // Adjust.
    {"DlgConvertAdjustClass", "", "QWidget",
     "size=240x96;title=;order=label_30,hsBright,sbBright,label_31,hsContrast,sbContrast,label_32,hsGamma,sbGamma,"
     "tbReset2,tbReset3,tbReset1"},
    {"DlgConvertAdjustClass", "label_30", "QLabel", "text=Brightness;cell=0,0"},
    TABLE_SLIDER("DlgConvertAdjustClass", "hsBright", 20, "0,1"),
    TABLE_SPIN("DlgConvertAdjustClass", "sbBright", "0,2"),
    {"DlgConvertAdjustClass", "label_31", "QLabel", "text=Contrast;cell=1,0"},
    TABLE_SLIDER("DlgConvertAdjustClass", "hsContrast", 20, "1,1"),
    TABLE_SPIN("DlgConvertAdjustClass", "sbContrast", "1,2"),
    {"DlgConvertAdjustClass", "label_32", "QLabel", "text=Gamma;cell=2,0"},
    TABLE_SLIDER("DlgConvertAdjustClass", "hsGamma", 50, "2,1"),
    {"DlgConvertAdjustClass", "sbGamma", "QDoubleSpinBox",
     "singleStep=0.1;decimals=2;cell=2,2"},
    RESET("DlgConvertAdjustClass", "tbReset1", "0,3"),
    RESET("DlgConvertAdjustClass", "tbReset2", "1,3"),
    RESET("DlgConvertAdjustClass", "tbReset3", "2,3"),
    // Color balance: no resets.
    {"DlgConvertRGBClass", "", "QWidget",
     "size=240x87;title=;order=label_34,hsRed,sbRed,label_33,hsGreen,sbGreen,label_35,hsBlue,sbBlue"},
    {"DlgConvertRGBClass", "label_34", "QLabel", "text=Red;cell=0,0"},
    TABLE_SLIDER("DlgConvertRGBClass", "hsRed", 20, "0,1"),
    TABLE_SPIN("DlgConvertRGBClass", "sbRed", "0,2"),
    {"DlgConvertRGBClass", "label_33", "QLabel", "text=Green;cell=1,0"},
    TABLE_SLIDER("DlgConvertRGBClass", "hsGreen", 20, "1,1"),
    TABLE_SPIN("DlgConvertRGBClass", "sbGreen", "1,2"),
    {"DlgConvertRGBClass", "label_35", "QLabel", "text=Blue;cell=2,0"},
    TABLE_SLIDER("DlgConvertRGBClass", "hsBlue", 20, "2,1"),
    TABLE_SPIN("DlgConvertRGBClass", "sbBlue", "2,2"),
    // HLS: the hue slider is made late but sits in row 0; row 1 stays empty.
    {"DlgConvertHLSClass", "", "QWidget",
     "size=247x120;title=;order=label_34,sbHue,label_33,hsLight,sbLight,label_35,hsSat,sbSat,hsHue,tbReset1,"
     "tbReset2,tbReset3,cbColorize"},
    {"DlgConvertHLSClass", "label_34", "QLabel", "text=Hue;cell=0,0"},
    TABLE_SPIN("DlgConvertHLSClass", "sbHue", "0,2"),
    {"DlgConvertHLSClass", "label_33", "QLabel", "text=Lightness;cell=2,0"},
    TABLE_SLIDER("DlgConvertHLSClass", "hsLight", 20, "2,1"),
    TABLE_SPIN("DlgConvertHLSClass", "sbLight", "2,2"),
    {"DlgConvertHLSClass", "label_35", "QLabel", "text=Saturation;cell=3,0"},
    TABLE_SLIDER("DlgConvertHLSClass", "hsSat", 20, "3,1"),
    TABLE_SPIN("DlgConvertHLSClass", "sbSat", "3,2"),
    TABLE_SLIDER("DlgConvertHLSClass", "hsHue", 20, "0,1"),
    {"DlgConvertHLSClass", "tbReset1", "QToolButton", "reset=1;toolTip=;cell=0,3"},
    RESET("DlgConvertHLSClass", "tbReset2", "2,3"),
    RESET("DlgConvertHLSClass", "tbReset3", "3,3"),
    {"DlgConvertHLSClass", "cbColorize", "QCheckBox", "text=Colorize;checked=false;cell=4,0"},
    // Black/White Points.
    {"DlgConvertPointsClass", "", "QWidget",
     "size=240x68;title=;order=label_39,hsBlack,sbBlack,label_40,hsWhite,sbWhite,tbReset2,tbReset1"},
    {"DlgConvertPointsClass", "label_39", "QLabel", "text=Black point;cell=0,0"},
    TABLE_SLIDER("DlgConvertPointsClass", "hsBlack", 20, "0,1"),
    TABLE_SPIN("DlgConvertPointsClass", "sbBlack", "0,2"),
    {"DlgConvertPointsClass", "label_40", "QLabel", "text=White point;cell=1,0"},
    TABLE_SLIDER("DlgConvertPointsClass", "hsWhite", 20, "1,1"),
    TABLE_SPIN("DlgConvertPointsClass", "sbWhite", "1,2"),
    RESET("DlgConvertPointsClass", "tbReset1", "0,3"),
    RESET("DlgConvertPointsClass", "tbReset2", "1,3"),
    // Shadow-Highlight.
    {"DlgConvertShadowClass", "", "QWidget",
     "size=240x68;title=;order=label_37,hsShadow,sbShadow,label_38,hsHighlight,sbHighlight,tbReset1,tbReset2"},
    {"DlgConvertShadowClass", "label_37", "QLabel", "text=Shadow;cell=0,0"},
    TABLE_SLIDER("DlgConvertShadowClass", "hsShadow", 20, "0,1"),
    TABLE_SPIN("DlgConvertShadowClass", "sbShadow", "0,2"),
    {"DlgConvertShadowClass", "label_38", "QLabel", "text=Highlight;cell=1,0"},
    TABLE_SLIDER("DlgConvertShadowClass", "hsHighlight", 20, "1,1"),
    TABLE_SPIN("DlgConvertShadowClass", "sbHighlight", "1,2"),
    RESET("DlgConvertShadowClass", "tbReset1", "0,3"),
    RESET("DlgConvertShadowClass", "tbReset2", "1,3"),
    // Saturation: made in a mixed order, titled with its own name.
    {"DlgConvertDesaturate", "", "QWidget",
     "size=272x210;title=DlgConvertDesaturate;order=label_35,label_34,sbCyan,label_38,hsMagenta,sbGreen,hsCyan,"
     "sbRed,hsGreen,sbMagenta,hsRed,hsBlue,label_36,hsYellow,label_37,sbYellow,label_33,sbBlue"},
    {"DlgConvertDesaturate", "label_34", "QLabel", "text=Red;cell=0,0"},
    {"DlgConvertDesaturate", "label_33", "QLabel", "text=Green;cell=1,0"},
    {"DlgConvertDesaturate", "label_35", "QLabel", "text=Blue;cell=2,0"},
    {"DlgConvertDesaturate", "label_38", "QLabel", "text=Cyan;cell=3,0"},
    {"DlgConvertDesaturate", "label_36", "QLabel", "text=Magenta;cell=4,0"},
    {"DlgConvertDesaturate", "label_37", "QLabel", "text=Yellow;cell=5,0"},
    TABLE_SLIDER("DlgConvertDesaturate", "hsRed", 20, "0,1"),
    TABLE_SLIDER("DlgConvertDesaturate", "hsGreen", 20, "1,1"),
    TABLE_SLIDER("DlgConvertDesaturate", "hsBlue", 20, "2,1"),
    TABLE_SLIDER("DlgConvertDesaturate", "hsCyan", 20, "3,1"),
    TABLE_SLIDER("DlgConvertDesaturate", "hsMagenta", 20, "4,1"),
    TABLE_SLIDER("DlgConvertDesaturate", "hsYellow", 20, "5,1"),
    TABLE_SPIN("DlgConvertDesaturate", "sbRed", "0,2"),
    TABLE_SPIN("DlgConvertDesaturate", "sbGreen", "1,2"),
    TABLE_SPIN("DlgConvertDesaturate", "sbBlue", "2,2"),
    TABLE_SPIN("DlgConvertDesaturate", "sbCyan", "3,2"),
    TABLE_SPIN("DlgConvertDesaturate", "sbMagenta", "4,2"),
    TABLE_SPIN("DlgConvertDesaturate", "sbYellow", "5,2"),
    // Mono Mixer: the saturation slider reaches 102, its spin box 100.
    {"DlgConvertBlackWhite", "", "QWidget",
     "size=334x172;title=Mono mixer;order=label_34,hsRed,sbRed,label_33,hsGreen,sbGreen,label_35,hsBlue,sbBlue,"
     "cbColorize,cpColor,label,hsSaturation,sbSaturation"},
    {"DlgConvertBlackWhite", "label_34", "QLabel", "text=Red;cell=0,0"},
    TABLE_SLIDER("DlgConvertBlackWhite", "hsRed", 20, "0,1"),
    {"DlgConvertBlackWhite", "sbRed", "QSpinBox", "suffix=%;cell=0,2"},
    {"DlgConvertBlackWhite", "label_33", "QLabel", "text=Green;cell=1,0"},
    TABLE_SLIDER("DlgConvertBlackWhite", "hsGreen", 20, "1,1"),
    {"DlgConvertBlackWhite", "sbGreen", "QSpinBox", "suffix=%;cell=1,2"},
    {"DlgConvertBlackWhite", "label_35", "QLabel", "text=Blue;cell=2,0"},
    TABLE_SLIDER("DlgConvertBlackWhite", "hsBlue", 20, "2,1"),
    {"DlgConvertBlackWhite", "sbBlue", "QSpinBox", "suffix=%;cell=2,2"},
    {"DlgConvertBlackWhite", "cbColorize", "QCheckBox", "text=Colorize;checked=true"},
    {"DlgConvertBlackWhite", "cpColor", "MyColorButton", ""},
    {"DlgConvertBlackWhite", "label", "QLabel", "text=Saturation"},
    {"DlgConvertBlackWhite", "hsSaturation", "QSlider",
     "pageStep=10;tickInterval=20;orientation=1;tickPosition=2"},
    {"DlgConvertBlackWhite", "sbSaturation", "QSpinBox", "suffix=%"},
    // Temperature.
    {"DlgConvertTemperature", "", "QWidget", "size=400x42;title=;order=lValue,hsValue,sbValue,label,tbReset"},
    {"DlgConvertTemperature", "lValue", "QLabel", "text=Cooler"},
    {"DlgConvertTemperature", "hsValue", "QSlider",
     "tickInterval=10;orientation=1;tickPosition=2"},
    {"DlgConvertTemperature", "sbValue", "QSpinBox", ""},
    {"DlgConvertTemperature", "label", "QLabel", "text=Warmer"},
    {"DlgConvertTemperature", "tbReset", "QToolButton", "reset=1"},
    // White Balance.
    {"DlgConvertWhiteBalanceClass", "", "QWidget", "size=251x68;title=;order=label_34,sbLimit,label_35,sbContrast"},
    {"DlgConvertWhiteBalanceClass", "label_34", "QLabel", "text=Cut limit"},
    {"DlgConvertWhiteBalanceClass", "sbLimit", "QDoubleSpinBox",
     "singleStep=0.1;decimals=2"},
    {"DlgConvertWhiteBalanceClass", "label_35", "QLabel", "text=Contrast"},
    {"DlgConvertWhiteBalanceClass", "sbContrast", "QDoubleSpinBox",
     "singleStep=0.1;decimals=2"},
    // Resize: one box per unit in each grid row.
    {"DlgConvertResizeClass", "", "QWidget", "size=364x309;title="},
    {"DlgConvertResizeClass", "lPreset", "QLabel", "text=Presets"},
    {"DlgConvertResizeClass", "cbPreset", "QComboBox",
     "currentIndex=0;items=Custom|Original size|Photo 4x6 inches (10x15 cm)|Photo 5x7 inches (13x18 cm)|"
     "Photo 6x8 inches (15x20 cm)|Photo 8x10 inches (20x25 cm)"},
    {"DlgConvertResizeClass", "label", "QLabel", "text=Mode;scaledContents=true"},
    {"DlgConvertResizeClass", "cbMode", "QComboBox",
     "currentIndex=0;items=Fit|Fill|Longest side|Shortest side|Mpixels|Width|Height"},
    {"DlgConvertResizeClass", "lWidth", "QLabel", "text=Width;cell=0,0"},
    SPIN("DlgConvertResizeClass", "sbWInt", 0, 99999, 800, "0,1"),
    {"DlgConvertResizeClass", "sbWIntP", "QDoubleSpinBox",
     "minimum=0;maximum=800;decimals=2;value=100;suffix=%;prefix=;cell=0,2"},
    {"DlgConvertResizeClass", "sbWDbl", "QDoubleSpinBox", "minimum=0;maximum=99999;decimals=2;value=1;cell=0,3"},
    {"DlgConvertResizeClass", "lHeight", "QLabel", "text=Height;cell=1,0"},
    SPIN("DlgConvertResizeClass", "sbHInt", 0, 99999, 600, "1,1"),
    {"DlgConvertResizeClass", "sbHIntP", "QDoubleSpinBox",
     "minimum=0;maximum=800;decimals=2;value=100;suffix=%;prefix=;cell=1,2"},
    {"DlgConvertResizeClass", "sbHDbl", "QDoubleSpinBox", "minimum=0;maximum=99999;decimals=2;value=1;cell=1,3"},
    {"DlgConvertResizeClass", "lSize", "QLabel", "text=Size;cell=2,0"},
    SPIN("DlgConvertResizeClass", "sbSInt", 0, 99999, 1024, "2,1"),
    {"DlgConvertResizeClass", "sbSIntP", "QDoubleSpinBox", "minimum=0;maximum=800;value=100;suffix=%;cell=2,2"},
    // Only the value is set: the toolkit's range applies.
    {"DlgConvertResizeClass", "sbSDbl", "QDoubleSpinBox", "minimum=0;maximum=99.99;decimals=2;value=1;cell=2,3"},
    {"DlgConvertResizeClass", "lISize", "QLabel", "text=Image size;cell=3,0"},
    {"DlgConvertResizeClass", "sbISize", "QDoubleSpinBox", "minimum=0.1;maximum=99.99;value=1;cell=3,1"},
    {"DlgConvertResizeClass", "cbUnit", "QComboBox", "currentIndex=0;items=pixels|percent|inches|cm|mm"},
    {"DlgConvertResizeClass", "cbRatio", "QCheckBox", "text=Keep ratio;checked=true"},
    {"DlgConvertResizeClass", "cbGammaCorrect", "QCheckBox", "text=Use gamma correction;checked=false"},
    {"DlgConvertResizeClass", "cbOrient", "QCheckBox", "text=Follow orientation;checked=false"},
    {"DlgConvertResizeClass", "wEnlarge", "QWidget", ""},
    {"DlgConvertResizeClass", "label_2", "QLabel", "text=Enlarge/Reduce"},
    {"DlgConvertResizeClass", "cbEnlarge", "QComboBox", "currentIndex=0;items=Always|Reduce only|Enlarge only"},
    {"DlgConvertResizeClass", "wResample", "QWidget", ""},
    {"DlgConvertResizeClass", "label_7", "QLabel", "text=Resample"},
    {"DlgConvertResizeClass", "cbResample", "QComboBox",
     "currentIndex=0;maxVisibleItems=20;items=Nearest Neighbour|Bilinear"},
    // Canvas resize: the size block can hide as a whole.
    {"DlgConvertCanvas", "", "QWidget", "size=331x292;title="},
    {"DlgConvertCanvas", "cbPreset", "QComboBox",
     "currentIndex=0;items=Custom|Original size|Photo 4x6 inches (10x15 cm)|Photo 5x7 inches (13x18 cm)|"
     "Photo 6x8 inches (15x20 cm)|Photo 8x10 inches (20x25 cm)"},
    {"DlgConvertCanvas", "cbMode", "QComboBox",
     "currentIndex=0;items=Normal|Square - Longest side|Square - Shortest side"},
    {"DlgConvertCanvas", "wSize", "QWidget", ""},
    SPIN("DlgConvertCanvas", "sbWInt", 0, 99999, 800, "0,1"),
    SPIN("DlgConvertCanvas", "sbHInt", 0, 99999, 600, "1,1"),
    {"DlgConvertCanvas", "sbWIntP", "QDoubleSpinBox", "suffix=%;prefix=;cell=0,2"},
    {"DlgConvertCanvas", "sbHIntP", "QDoubleSpinBox", "suffix=%;prefix=;cell=1,2"},
    {"DlgConvertCanvas", "sbWDbl", "QDoubleSpinBox", "minimum=0;maximum=99999;decimals=2;value=1;cell=0,3"},
    {"DlgConvertCanvas", "sbHDbl", "QDoubleSpinBox", "minimum=0;maximum=99999;decimals=2;value=1;cell=1,3"},
    {"DlgConvertCanvas", "cbUnit", "QComboBox", "currentIndex=0;items=pixels|percent|inches|cm|mm"},
    {"DlgConvertCanvas", "cbRelative", "QCheckBox", "text=Relative;checked=false"},
    {"DlgConvertCanvas", "cbRatio", "QCheckBox", "text=Keep ratio;checked=true"},
    {"DlgConvertCanvas", "cbOrient", "QCheckBox", "text=Follow orientation;checked=false"},
    {"DlgConvertCanvas", "rbColor", "QRadioButton", "text=Background color;checked=true;cell=0,0"},
    {"DlgConvertCanvas", "cpColor", "MyColorButton", "cell=0,1"},
    {"DlgConvertCanvas", "label_9", "QLabel", "text=Alpha;cell=0,3"},
    TABLE_SPIN("DlgConvertCanvas", "sbAlpha", "0,4"),
    {"DlgConvertCanvas", "rbPixel", "QRadioButton", "text=Color of pixel at;checked=false;cell=1,0"},
    {"DlgConvertCanvas", "cbPixel", "QComboBox", "items=;cell=1,1"},
    {"DlgConvertCanvas", "label_4", "QLabel", "text=Position"},
    {"DlgConvertCanvas", "cbPosition", "QComboBox",
     "currentIndex=0;items=Top-Left|Top-Center|Top-Right|Center-Left|Center|Center-Right|Bottom-Left|"
     "Bottom-Center|Bottom-Right"},
    // Aspect Pad.
    {"DlgConvertAspectPadClass", "", "QWidget", "size=240x99"},
    {"DlgConvertAspectPadClass", "label_3", "QLabel", "text=Ratio"},
    {"DlgConvertAspectPadClass", "sbRatio", "QDoubleSpinBox",
     "singleStep=1;decimals=2"},
    {"DlgConvertAspectPadClass", "label", "QLabel", "text=Background color"},
    {"DlgConvertAspectPadClass", "cpColor", "MyColorButton", ""},
    {"DlgConvertAspectPadClass", "label_2", "QLabel", "text=Orientation"},
    {"DlgConvertAspectPadClass", "cbMode", "QComboBox", "currentIndex=0;items=Landscape|Portrait"},
    // Automatic crop: two separate radio pairs, none of the first on.
    {"DlgConvertAutoCropClass", "", "QWidget", "size=300x210"},
    {"DlgConvertAutoCropClass", "rbPixel", "QRadioButton", "text=Color of pixel at;checked=false"},
    {"DlgConvertAutoCropClass", "cbPixel", "QComboBox", "items="},
    {"DlgConvertAutoCropClass", "rbColor", "QRadioButton", "text=Color;checked=false"},
    {"DlgConvertAutoCropClass", "cpColor", "MyColorButton", ""},
    {"DlgConvertAutoCropClass", "label_11", "QLabel", "text=Tolerance"},
    {"DlgConvertAutoCropClass", "sbTol", "QSpinBox", ""},
    {"DlgConvertAutoCropClass", "groupBox", "QGroupBox", ""},
    {"DlgConvertAutoCropClass", "rbEdges", "QRadioButton", "text=Edges;checked=true;cell=0,0"},
    {"DlgConvertAutoCropClass", "rbZealous", "QRadioButton", "text=Zealous;checked=false;cell=0,4"},
    {"DlgConvertAutoCropClass", "cbTop", "QCheckBox", "text=Top;checked=true;enabled=true;cell=1,1"},
    {"DlgConvertAutoCropClass", "cbBottom", "QCheckBox", "text=Bottom;checked=true;cell=1,2"},
    {"DlgConvertAutoCropClass", "cbLeft", "QCheckBox", "text=Left;checked=true;cell=2,1"},
    {"DlgConvertAutoCropClass", "cbRight", "QCheckBox", "text=Right;checked=true;cell=2,2"},
    {"DlgConvertAutoCropClass", "cbHorizontal", "QCheckBox", "text=Horizontal;checked=true;enabled=false;cell=1,5"},
    {"DlgConvertAutoCropClass", "cbVertical", "QCheckBox", "text=Vertical;checked=true;enabled=false;cell=2,5"},
    // Automatic deskew.
    {"DlgConvertAutoDeskew", "", "QWidget", "size=215x67;title=;order=label,cpColor,cbSmooth"},
    {"DlgConvertAutoDeskew", "label", "QLabel", "text=Background color"},
    {"DlgConvertAutoDeskew", "cbSmooth", "QCheckBox", "text=Use anti-aliasing;checked=false"},
    // Change color depth: the panel fills the lists and checks a mode.
    {"DlgConvertColorsClass", "", "QWidget", "size=382x229"},
    {"DlgConvertColorsClass", "rbBinary", "QRadioButton", "text=Binary;checked=false;cell=0,0"},
    {"DlgConvertColorsClass", "rbGrey", "QRadioButton", "text=Grayscale;checked=false;cell=1,0"},
    {"DlgConvertColorsClass", "cbGrey", "QComboBox", "items=;cell=1,1"},
    {"DlgConvertColorsClass", "rbColors", "QRadioButton", "text=Colors;checked=false;cell=2,0"},
    {"DlgConvertColorsClass", "cbColors", "QComboBox", "items=;cell=2,1"},
    {"DlgConvertColorsClass", "lDither", "QLabel", "text=Dithering"},
    {"DlgConvertColorsClass", "cbDither", "QComboBox", "items=;sizeAdjustPolicy=0;cell=3,1"},
    {"DlgConvertColorsClass", "rb24B", "QRadioButton", "text=24 bits;checked=false"},
    {"DlgConvertColorsClass", "cpBackColor", "MyColorButton",
     "toolTip=Background color to use if image has an alpha channel"},
    {"DlgConvertColorsClass", "rb32B", "QRadioButton", "text=32 bits;checked=false"},
    {"DlgConvertColorsClass", "lAlpha", "QLabel", "text=Alpha"},
    {"DlgConvertColorsClass", "sbAlpha", "QSpinBox", ""},
    {"DlgConvertColorsClass", "cbReplace", "QCheckBox", "text=Replace alpha for 32bits images;checked=false"},
    // Crop: the right edge stops at 9999.
    {"DlgConvertCropClass", "", "QWidget", "size=240x261"},
    {"DlgConvertCropClass", "rbPosition", "QRadioButton", "text=from position;checked=false;cell=0,0"},
    {"DlgConvertCropClass", "label", "QLabel", "text=(pixels);cell=0,3"},
    {"DlgConvertCropClass", "label_12", "QLabel", "text=X;cell=1,1"},
    {"DlgConvertCropClass", "sbX", "QSpinBox", "minimum=0;maximum=99999;value=0;enabled=false;cell=1,2"},
    {"DlgConvertCropClass", "sbY", "QSpinBox", "minimum=0;maximum=99999;value=0;enabled=false;cell=2,2"},
    {"DlgConvertCropClass", "label_14", "QLabel", "text=Width;cell=3,1"},
    {"DlgConvertCropClass", "sbW", "QSpinBox", "minimum=0;maximum=99999;value=0;enabled=false;cell=3,2"},
    {"DlgConvertCropClass", "sbH", "QSpinBox", "minimum=0;maximum=99999;value=0;enabled=false;cell=4,2"},
    {"DlgConvertCropClass", "rbEdge", "QRadioButton", "text=from edge;checked=true;cell=5,0"},
    {"DlgConvertCropClass", "label_18", "QLabel", "text=Top;cell=6,1"},
    {"DlgConvertCropClass", "sbT", "QSpinBox", "minimum=0;maximum=99999;value=0;enabled=true;cell=6,2"},
    {"DlgConvertCropClass", "label_19", "QLabel", "text=Bottom;cell=7,1"},
    {"DlgConvertCropClass", "sbB", "QSpinBox", "minimum=0;maximum=99999;cell=7,2"},
    {"DlgConvertCropClass", "label_17", "QLabel", "text=Left;cell=8,1"},
    {"DlgConvertCropClass", "sbL", "QSpinBox", "minimum=0;maximum=99999;cell=8,2"},
    {"DlgConvertCropClass", "label_16", "QLabel", "text=Right;cell=9,1"},
    {"DlgConvertCropClass", "sbR", "QSpinBox", "minimum=0;maximum=9999;cell=9,2"},
    // Set DPI.
    {"DlgConvertDpiClass", "", "QWidget", "size=240x90;order=label_28,sbX,label_29,sbY,cbSize"},
    {"DlgConvertDpiClass", "label_28", "QLabel", "text=X;cell=0,0"},
    TABLE_SPIN("DlgConvertDpiClass", "sbX", "0,1"),
    {"DlgConvertDpiClass", "label_29", "QLabel", "text=Y;cell=1,0"},
    TABLE_SPIN("DlgConvertDpiClass", "sbY", "1,1"),
    {"DlgConvertDpiClass", "cbSize", "QCheckBox", "text=Keep print size;checked=false;cell=2,0"},
    // Mirror: neither direction on.
    {"DlgConvertMirrorClass", "", "QWidget", "size=240x60;order=rbVert,rbHorz"},
    {"DlgConvertMirrorClass", "rbVert", "QRadioButton", "text=Vertical;checked=false"},
    {"DlgConvertMirrorClass", "rbHorz", "QRadioButton", "text=Horizontal;checked=false"},
    // Offset.
    {"DlgConvertOffset", "", "QWidget", "size=370x250;title="},
    {"DlgConvertOffset", "label_5", "QLabel", "text=Left"},
    {"DlgConvertOffset", "label_6", "QLabel", "text=Right;alignment=130"},
    {"DlgConvertOffset", "label_2", "QLabel", "text=Offset X;cell=1,0"},
    {"DlgConvertOffset", "hsHorz", "QSlider",
     "orientation=1;tickPosition=2;tickInterval=1000;cell=1,1"},
    {"DlgConvertOffset", "sbHorz", "QSpinBox", "cell=1,2"},
    RESET("DlgConvertOffset", "tbHorzReset", "1,3"),
    {"DlgConvertOffset", "label", "QLabel", "text=pixels;cell=1,4"},
    {"DlgConvertOffset", "label_7", "QLabel", "text=Down"},
    {"DlgConvertOffset", "label_8", "QLabel", "text=Up;alignment=130"},
    {"DlgConvertOffset", "label_3", "QLabel", "text=Offset Y;cell=1,0"},
    {"DlgConvertOffset", "hsVert", "QSlider",
     "orientation=1;invertedControls=false;tickPosition=2;tickInterval=1000"},
    {"DlgConvertOffset", "sbVert", "QSpinBox", "cell=1,2"},
    RESET("DlgConvertOffset", "tbVertReset", "1,3"),
    {"DlgConvertOffset", "groupBox", "QGroupBox", ""},
    {"DlgConvertOffset", "rbColor", "QRadioButton", "text=Background color;checked=false"},
    {"DlgConvertOffset", "cpColor", "MyColorButton", "toolTip="},
    {"DlgConvertOffset", "rbRepeat", "QRadioButton", "text=Repeat edges pixels;checked=false"},
    {"DlgConvertOffset", "rbWrap", "QRadioButton", "text=Wrap image around;checked=false"},
    // Rotate.
    {"DlgConvertRotateClass", "", "QWidget", "size=300x241"},
    {"DlgConvertRotateClass", "rbAngle", "QRadioButton", "text=Angle;checked=true"},
    {"DlgConvertRotateClass", "groupBox", "QGroupBox", "flat=false;checkable=false"},
    {"DlgConvertRotateClass", "label_3", "QLabel", "text=-180\u00b0;toolTip="},
    {"DlgConvertRotateClass", "label", "QLabel", "text=Angle;alignment=131"},
    {"DlgConvertRotateClass", "sbAngle", "QDoubleSpinBox",
     "singleStep=0.1;decimals=2"},
    {"DlgConvertRotateClass", "tbMenu", "QToolButton", "text=;popupMode=0;autoRaise=false;arrowType=2"},
    {"DlgConvertRotateClass", "label_4", "QLabel", "text=180\u00b0;toolTip=;alignment=131"},
    {"DlgConvertRotateClass", "hsAngle", "QSlider",
     "orientation=1;tickPosition=1;tickInterval=10"},
    {"DlgConvertRotateClass", "rbExif", "QRadioButton", "text=EXIF Orientation;checked=false"},
    {"DlgConvertRotateClass", "label_2", "QLabel", "text=Background color"},
    {"DlgConvertRotateClass", "cpBackColor", "MyColorButton", ""},
    {"DlgConvertRotateClass", "cbCrop", "QCheckBox", "text=Auto crop;checked=false"},
    {"DlgConvertRotateClass", "cbSmooth", "QCheckBox", "text=Use anti-aliasing;checked=false"},
    {"DlgConvertRotateClass", "cbOrient", "QComboBox", "currentIndex=0;items=All|Only portrait|Only landscape"},
    // Symmetry: sides and angle wait for the kaleidoscope.
    {"DlgConvertSymetry", "", "QWidget", "size=400x89;title=;order=label,cbMethod,label_2,sbSides,label_3,sbAngle"},
    {"DlgConvertSymetry", "label", "QLabel", "text=Method;cell=0,0"},
    {"DlgConvertSymetry", "cbMethod", "QComboBox",
     "currentIndex=0;items=Horizontal|Vertical|Vertical and Horizontal|Kaleidoscope;cell=0,1"},
    {"DlgConvertSymetry", "label_2", "QLabel", "text=Sides;cell=1,0"},
    {"DlgConvertSymetry", "sbSides", "QSpinBox", "enabled=false;cell=1,1"},
    {"DlgConvertSymetry", "label_3", "QLabel", "text=Angle;cell=2,0"},
    {"DlgConvertSymetry", "sbAngle", "QSpinBox", "enabled=false;cell=2,1"},
    // De-interlace: no field choice on.
    {"DlgConvertDeinterlaceClass", "", "QWidget", "order=groupBox,rbOdd,rbEven,groupBox_2,rbDup,rbInterp"},
    {"DlgConvertDeinterlaceClass", "rbOdd", "QRadioButton", "text=Odd fields;checked=false"},
    {"DlgConvertDeinterlaceClass", "rbEven", "QRadioButton", "text=Even fields;checked=false"},
    {"DlgConvertDeinterlaceClass", "rbDup", "QRadioButton", "text=Duplication;checked=false"},
    {"DlgConvertDeinterlaceClass", "rbInterp", "QRadioButton", "text=Interpolation;checked=false"},
    // Crystallize: the scale slider counts hundredths of its spin box.
    {"DlgConvertCrystallize", "", "QWidget",
     "size=273x167;title=;order=label,cbMethod,label_3,hsEdges,tbResetEdges,tbResetRandom,label_2,hsRandom,"
     "tbResetScale,label_4,sbScale,sbRandom,sbEdges,hsScale,cbFade"},
    {"DlgConvertCrystallize", "label", "QLabel", "text=Shape"},
    {"DlgConvertCrystallize", "cbMethod", "QComboBox",
     "currentIndex=0;items=Random|Square|Hexagonal|Octogonal|Triangular"},
    {"DlgConvertCrystallize", "label_2", "QLabel", "text=Scale;cell=0,0"},
    TABLE_SLIDER("DlgConvertCrystallize", "hsScale", 1000, "0,1"),
    {"DlgConvertCrystallize", "hsScale", "QSlider", "singleStep=1;pageStep=10;tracking=true;invertedAppearance=false"},
    {"DlgConvertCrystallize", "sbScale", "QDoubleSpinBox", "decimals=2;cell=0,2"},
    RESET("DlgConvertCrystallize", "tbResetScale", "1,3"),
    {"DlgConvertCrystallize", "label_3", "QLabel", "text=Random;cell=2,0"},
    TABLE_SLIDER("DlgConvertCrystallize", "hsRandom", 1000, "2,1"),
    {"DlgConvertCrystallize", "sbRandom", "QDoubleSpinBox", "cell=2,2"},
    RESET("DlgConvertCrystallize", "tbResetRandom", "3,3"),
    {"DlgConvertCrystallize", "label_4", "QLabel", "text=Edges;cell=4,0"},
    TABLE_SLIDER("DlgConvertCrystallize", "hsEdges", 10, "4,1"),
    {"DlgConvertCrystallize", "sbEdges", "QDoubleSpinBox", "singleStep=0.01;cell=4,2"},
    RESET("DlgConvertCrystallize", "tbResetEdges", "4,3"),
    {"DlgConvertCrystallize", "cbFade", "QCheckBox", "text=Fade edges;checked=false"},
    // Add noise: the panel sets the intensity ranges.
    {"DlgConvertNoiseClass", "", "QWidget", "size=244x67;title=;order=label,cbType,label_2,hsValue,sbValue"},
    {"DlgConvertNoiseClass", "label", "QLabel", "text=Type"},
    {"DlgConvertNoiseClass", "cbType", "QComboBox", "currentIndex=0;items=Gaussian|Laplacian|Poisson|Uniform"},
    {"DlgConvertNoiseClass", "label_2", "QLabel", "text=Intensity"},
    SLIDER("DlgConvertNoiseClass", "hsValue", 0, 1000, 40, "none"),
    {"DlgConvertNoiseClass", "sbValue", "QDoubleSpinBox", "minimum=0;maximum=99.99;value=0"},
    // Edge detect.
    {"DlgConvertEdgeClass", "", "QWidget", "size=302x40;title=;order=label,cbType"},
    {"DlgConvertEdgeClass", "label", "QLabel", "text=Intensity"},
    {"DlgConvertEdgeClass", "cbType", "QComboBox", "currentIndex=0;items=Light|Medium|Heavy"},
    // Old camera.
    {"DlgConvertOldCameraClass", "", "QWidget", "size=232x88;title=;order=label,sbPower,cbSepia,cbShadow"},
    {"DlgConvertOldCameraClass", "label", "QLabel", "text=Power"},
    {"DlgConvertOldCameraClass", "sbPower", "QDoubleSpinBox", "singleStep=0.1"},
    {"DlgConvertOldCameraClass", "cbSepia", "QCheckBox", "text=Sepia;checked=false"},
    {"DlgConvertOldCameraClass", "cbShadow", "QCheckBox", "text=Shadow;checked=false"},
    // Photo Spread: the angle slider counts hundredths of a degree.
    {"DlgConvertPhotoSpread", "", "QWidget",
     "size=400x80;title=;order=hsAngle,label_3,label_2,sbAngle,hsCount,sbCount"},
    {"DlgConvertPhotoSpread", "label_2", "QLabel", "text=Count;cell=0,0"},
    TABLE_SLIDER("DlgConvertPhotoSpread", "hsCount", 2, "0,1"),
    {"DlgConvertPhotoSpread", "hsCount", "QSlider", "singleStep=1;pageStep=10;tracking=true"},
    TABLE_SPIN("DlgConvertPhotoSpread", "sbCount", "0,2"),
    {"DlgConvertPhotoSpread", "label_3", "QLabel", "text=Angle;cell=1,0"},
    TABLE_SLIDER("DlgConvertPhotoSpread", "hsAngle", 100, "1,1"),
    {"DlgConvertPhotoSpread", "sbAngle", "QDoubleSpinBox", "cell=1,2"},
    // Bloom.
    {"DlgConvertBloom", "", "QWidget", "size=400x90;title=;order=label_11,sbMethod,label_9,sbOpacity,label_10,sbBlur"},
    {"DlgConvertBloom", "label_11", "QLabel", "text=Method;cell=0,0"},
    TABLE_SPIN("DlgConvertBloom", "sbMethod", "0,1"),
    {"DlgConvertBloom", "label_9", "QLabel", "text=Opacity;cell=1,0"},
    TABLE_SPIN("DlgConvertBloom", "sbOpacity", "1,1"),
    {"DlgConvertBloom", "label_10", "QLabel", "text=Blur;cell=2,0"},
    TABLE_SPIN("DlgConvertBloom", "sbBlur", "2,1"),
    // Vignetting: the panel starts power, radius and colour elsewhere.
    {"DlgConvertVignetteClass", "", "QWidget",
     "size=247x121;title=;order=label,label_2,sbRadius,label_3,sbXOffset,sbPower,label_4,sbYOffset,label_5,cpColor"},
    {"DlgConvertVignetteClass", "label", "QLabel", "text=Power;cell=0,0"},
    {"DlgConvertVignetteClass", "sbPower", "QDoubleSpinBox", "singleStep=0.1;cell=0,1"},
    {"DlgConvertVignetteClass", "label_2", "QLabel", "text=Radius;cell=1,0"},
    {"DlgConvertVignetteClass", "sbRadius", "QDoubleSpinBox",
     "singleStep=0.1;cell=1,1"},
    {"DlgConvertVignetteClass", "label_3", "QLabel", "text=X-Offset;cell=2,0"},
    TABLE_SPIN("DlgConvertVignetteClass", "sbXOffset", "2,1"),
    {"DlgConvertVignetteClass", "label_4", "QLabel", "text=Y-Offset;cell=2,2"},
    TABLE_SPIN("DlgConvertVignetteClass", "sbYOffset", "2,3"),
    {"DlgConvertVignetteClass", "label_5", "QLabel", "text=Color"},
    {"DlgConvertVignetteClass", "cpColor", "MyColorButton", ""},
    // Unsharp Mask: the decimal sliders count hundredths.
    {"DlgConvertUnsharp", "", "QWidget",
     "size=400x133;title=DlgConvertUnsharp;order=label_9,hsRadius,sbRadius,tbReset1,label_10,hsAmount,sbAmount,"
     "tbReset2,label_11,hsThreshold,sbThreshold,tbReset3"},
    {"DlgConvertUnsharp", "label_9", "QLabel", "text=Radius;cell=0,0"},
    TABLE_SLIDER("DlgConvertUnsharp", "hsRadius", 20, "0,1"),
    TABLE_SPIN("DlgConvertUnsharp", "sbRadius", "0,2"),
    RESET("DlgConvertUnsharp", "tbReset1", "0,3"),
    {"DlgConvertUnsharp", "label_10", "QLabel", "text=Amount;cell=1,0"},
    TABLE_SLIDER("DlgConvertUnsharp", "hsAmount", 200, "1,1"),
    {"DlgConvertUnsharp", "sbAmount", "QDoubleSpinBox", "cell=1,2"},
    RESET("DlgConvertUnsharp", "tbReset2", "1,3"),
    {"DlgConvertUnsharp", "label_11", "QLabel", "text=Threshold;cell=2,0"},
    TABLE_SLIDER("DlgConvertUnsharp", "hsThreshold", 200, "2,1"),
    {"DlgConvertUnsharp", "sbThreshold", "QDoubleSpinBox", "cell=2,2"},
    RESET("DlgConvertUnsharp", "tbReset3", "2,3"),
    // Named-kernel filters and Posterize: the panels fill the lists.
    {"DlgConvertFilterClass", "", "QWidget", "size=240x40;title=;order=label_42,cbSize"},
    {"DlgConvertFilterClass", "label_42", "QLabel", "text=Filter size"},
    {"DlgConvertFilterClass", "cbSize", "QComboBox", "items="},
    {"DlgConvertPosterizeClass", "", "QWidget", "size=223x40;title=;order=label,cbColors"},
    {"DlgConvertPosterizeClass", "label", "QLabel", "text=# of colors"},
    {"DlgConvertPosterizeClass", "cbColors", "QComboBox", "items="},
    // Retro: a strip of thumbnails over the vignette group.
    {"DlgConvertRetro", "", "QWidget", "size=453x195;title="},
    {"DlgConvertRetro", "lvThumb", "QListView",
     "maxsize=16777215x110;iconSize=90x90;gridSize=95x95;flow=1;resizeMode=1;viewMode=1;uniformItemSizes=true"},
    {"DlgConvertRetro", "gbVignette", "QGroupBox", "checkable=true;checked=true"},
    {"DlgConvertRetro", "label", "QLabel", "text=Power"},
    {"DlgConvertRetro", "sbPower", "QDoubleSpinBox", "minimum=0.01;singleStep=0.1;value=1"},
    // Fantasy: a grid of thumbnails.
    {"DlgConvertFantasy", "", "QWidget", "size=401x338;title=;order=lvThumb"},
    {"DlgConvertFantasy", "lvThumb", "QListView",
     "minsize=0x160;iconSize=84x80;gridSize=90x90;flow=0;resizeMode=0;viewMode=1;uniformItemSizes=true"},
    // Film simulation: the folder button is never shown.
    {"DlgFilm", "", "QWidget", "size=556x210;title=Film simulation;order=lvThumb,label,hsIntensity,sbIntensity,pbFolder"},
    {"DlgFilm", "lvThumb", "QListWidget",
     "maxsize=16777215x156;editTriggers=0;dragDropMode=0;iconSize=96x96;movement=0;flow=1;resizeMode=0;viewMode=1;"
     "uniformItemSizes=false"},
    {"DlgFilm", "label", "QLabel", "text=Intensity"},
    {"DlgFilm", "hsIntensity", "QSlider",
     "tickPosition=1;tickInterval=0;orientation=1;invertedControls=false"},
    {"DlgFilm", "sbIntensity", "QSpinBox", ""},
    {"DlgFilm", "pbFolder", "QPushButton", "text=..."},
#include "forms_text_frames_rows.inc"
#include "forms_metadata_rows.inc"
};

QString sizeText(const QSize& s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

QString gridCell(QWidget* form, QWidget* w) {
    for (QGridLayout* grid : form->findChildren<QGridLayout*>()) {
        const int i = grid->indexOf(w);
        if (i < 0) continue;
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        return QStringLiteral("%1,%2").arg(row).arg(column);
    }
    return QStringLiteral("none");
}

QString namedWidgetsInOrder(QWidget* form) {
    QStringList names;
    for (QWidget* w : form->findChildren<QWidget*>())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            names << w->objectName();
    return names.join(QLatin1Char(','));
}

// The property of w named key as the table writes it.
QString propertyText(QWidget* form, QWidget* w, const QString& key) {
    if (key == QLatin1String("size")) return sizeText(w->size());
    if (key == QLatin1String("title") && w == form) return w->windowTitle();
    if (key == QLatin1String("order")) return namedWidgetsInOrder(form);
    if (key == QLatin1String("cell")) return gridCell(form, w);
    if (key == QLatin1String("minsize")) return sizeText(w->minimumSize());
    if (key == QLatin1String("maxsize")) return sizeText(w->maximumSize());
    if (key == QLatin1String("items")) {
        QStringList items;
        auto* combo = qobject_cast<QComboBox*>(w);
        for (int i = 0; combo && i < combo->count(); ++i) items << combo->itemText(i);
        return items.join(QLatin1Char('|'));
    }
    if (key == QLatin1String("reset")) {
        // The shared reset icon, loaded from the resources, and no text.
        const QIcon icon = w->property("icon").value<QIcon>();
        const bool ok = !icon.pixmap(16).isNull() && w->property("text").toString().isEmpty();
        return QLatin1String(ok ? "1" : "0");
    }
    if (key == QLatin1String("pixmap")) {
        auto* label = qobject_cast<QLabel*>(w);
        return QLatin1String(label && label->pixmap() && !label->pixmap()->isNull() ? "1" : "0");
    }
    const QVariant v = w->property(key.toLatin1().constData());
    if (!v.isValid()) return QStringLiteral("<no property>");
    if (v.userType() == QMetaType::Bool) return QLatin1String(v.toBool() ? "true" : "false");
    if (v.userType() == QMetaType::Double) return QString::number(v.toDouble());
    if (v.userType() == QMetaType::QSize) return sizeText(v.toSize());
    if (v.userType() == QMetaType::QString) return v.toString();
    bool isInt = false;
    const int n = v.toInt(&isInt);
    return isInt ? QString::number(n) : v.toString();
}

class FormInventory : public PanelTest {};

TEST_F(FormInventory, EveryFormHoldsItsSpecifiedWidgets) {
    std::map<std::string, std::unique_ptr<QWidget>> built;
    for (const FormBuilder& f : kForms) {
        auto form = std::make_unique<QWidget>();
        f.build(form.get());
        EXPECT_EQ(form->objectName(), QLatin1String(f.form));
        built[f.form] = std::move(form);
    }
    for (const FormRow& row : kFormRows) {
        SCOPED_TRACE(std::string(row.form) + " " + row.object);
        auto it = built.find(row.form);
        ASSERT_NE(it, built.end()) << "no builder for the form";
        QWidget* form = it->second.get();
        QWidget* w = *row.object ? form->findChild<QWidget*>(QLatin1String(row.object)) : form;
        ASSERT_NE(w, nullptr) << "missing";
        EXPECT_STREQ(w->metaObject()->className(), row.kind);
        const QStringList props = QString::fromUtf8(row.props).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& prop : props) {
            const int eq = prop.indexOf(QLatin1Char('='));
            ASSERT_GT(eq, 0) << prop.toStdString();
            const QString key = prop.left(eq);
            EXPECT_EQ(propertyText(form, w, key).toStdString(), prop.mid(eq + 1).toStdString()) << key.toStdString();
        }
    }
}

TEST_F(FormInventory, AFormKeepsTheNameItsWidgetAlreadyHas) {
    QWidget form;
    form.setObjectName(QStringLiteral("myPanel"));
    Ui_DlgConvertIntValueClass ui;
    ui.setupUi(&form);
    EXPECT_EQ(form.objectName(), QLatin1String("myPanel"));
    EXPECT_EQ(ui.sbValue->parent(), &form);
}

}  // namespace
