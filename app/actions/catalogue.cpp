#include "app/actions/catalogue.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "app/actions/colourfactories.h"
#include "app/actions/geometryactions.h"
#include "app/actions/metadataactions.h"
#include "app/actions/transformactions.h"
// Text, overlays, frames and effects.
#include "app/actions/effectactions.h"
#include "app/actions/frameactions.h"
#include "app/actions/overlayactions.h"
#include "app/actions/textaction.h"

namespace {
template <class T>
ProcessBase* make(const ActionCatalogueEntry&) {
    return new T;
}

// Own-class entries carry no flag or range; the families do.
#define OWN(n, cls, name, cat, icon, factory) {n, cls, name, cat, icon, nullptr, 0, 0, factory}
#define FAMILY(n, cls, name, flag, cat, icon, lo, hi) {n, cls, name, cat, icon, flag, lo, hi, makeFamilyAction}
#define NOPARAMS(n, name, flag, cat, icon) FAMILY(n, "ProcessConvertNoParams", name, flag, cat, icon, 0, 0)
#define INTVALUE(n, name, flag, cat, icon, lo, hi) FAMILY(n, "ProcessConvertIntValue", name, flag, cat, icon, lo, hi)
#define INTVALUE2(n, name, flag, cat, lo, hi) FAMILY(n, "ProcessConvertIntValue2", name, flag, cat, nullptr, lo, hi)
#define FILTER(n, name, flag) FAMILY(n, "ProcessConvertFilter", name, flag, CategoryBlur, nullptr, 0, 0)

const ActionCatalogueEntry kEntries[kActionCatalogueSize] = {
    OWN(1, "ProcessConvertColors", "Change color depth", CategoryTransform, "cmd_changeColorDepth.png", nullptr),
    OWN(2, "ProcessConvertResize", "Resize", CategoryTransform, "cmd_resize.png", make<ProcessConvertResize>),
    OWN(3, "ProcessConvertCrop", "Crop", CategoryTransform, "cmd_crop.png", make<ProcessConvertCrop>),
    OWN(4, "ProcessConvertCanvasResize", "Canvas resize", CategoryTransform, "cmd_canvasResize.png",
        make<ProcessConvertCanvasResize>),
    OWN(5, "ProcessConvertDpi", "Set DPI", CategoryTransform, nullptr, nullptr),
    OWN(6, "ProcessConvertMirror", "Mirror", CategoryTransform, nullptr, nullptr),
    OWN(7, "ProcessConvertRotate", "Rotate", CategoryTransform, "cmd_rotate.png", nullptr),
    OWN(8, "ProcessConvertAutoCrop", "Automatic crop", CategoryTransform, nullptr, nullptr),
    OWN(9, "ProcessConvertAspectPad", "Aspect Pad", CategoryTransform, nullptr, nullptr),
    OWN(10, "ProcessConvertBlurredFrame", "Blurred frame", CategoryFrame, nullptr, make<ProcessConvertBlurredFrame>),
    OWN(11, "ProcessConvertAutoDeskew", "Automatic deskew", CategoryTransform, nullptr, nullptr),
    OWN(12, "ProcessConvertText", "Text", CategoryAdd, "cmd_addText.png", make<ProcessConvertText>),
    OWN(13, "ProcessConvertWatermark", "Watermark", CategoryAdd, "cmd_addWatermark.png",
        make<ProcessConvertWatermark>),
    OWN(14, "ProcessConvertReplaceColor", "Replace color", CategoryTransform, nullptr, nullptr),
    OWN(15, "ProcessConvertRemoveColor", "Transparent color", CategoryTransform, nullptr, nullptr),
    OWN(16, "ProcessConvertExtractChan", "Extract channel", CategoryChannel, nullptr, nullptr),
    OWN(17, "ProcessConvertCleanMeta", "Clean metadata", CategoryMetadata, nullptr, nullptr),
    OWN(18, "ProcessConvertICC", "ICC convert", CategoryMetadata, nullptr, nullptr),
    OWN(19, "ProcessConvertIptc", "IPTC-IIM/XMP", CategoryMetadata, nullptr, nullptr),
    OWN(20, "ProcessConvertXMP", "XMP", CategoryMetadata, nullptr, nullptr),
    OWN(21, "ProcessConvertQRcode", "QR Code", CategoryAdd, nullptr, make<ProcessConvertQRcode>),
    NOPARAMS(22, "Automatic levels", "-autolevels", CategoryAdjust, "cmd_autoLevels.png"),
    NOPARAMS(23, "Automatic contrast", "-autocontrast", CategoryAdjust, "cmd_autoContrast.png"),
    NOPARAMS(24, "Negative", "-negate", CategoryAdjust, "cmd_negative.png"),
    NOPARAMS(25, "Desaturate", "-desaturate", CategoryAdjust, nullptr),
    OWN(26, "ProcessConvertAdjust", "Adjust", CategoryAdjust, "cmd_balance.png", nullptr),
    OWN(27, "ProcessConvertRGB", "Color balance", CategoryAdjust, nullptr, nullptr),
    NOPARAMS(28, "Logarithmic LUT", "-log", CategoryAdjust, nullptr),
    OWN(29, "ProcessConvertPosterize", "Posterize", CategoryStylize, nullptr, nullptr),
    NOPARAMS(30, "Normalize", "-normalize", CategoryAdjust, nullptr),
    OWN(31, "ProcessConvertSwap", "Swap color", CategoryChannel, nullptr, nullptr),
    INTVALUE(32, "Conbright", "-conbright", CategoryAdjust, nullptr, 0, 100),
    NOPARAMS(33, "Equalize", "-equalize", CategoryAdjust, nullptr),
    INTVALUE(34, "Sepia", "-sepia", CategoryStylize, "cmd_Sepia.png", 0, 100),
    INTVALUE(35, "Solarize", "-solarize", CategoryStylize, nullptr, 0, 255),
    OWN(36, "ProcessConvertGammasat", "Gammasat", CategoryAdjust, nullptr, nullptr),
    OWN(37, "ProcessConvertHLS", "HLS", CategoryAdjust, nullptr, nullptr),
    OWN(38, "ProcessConvertPoints", "Black/White Points", CategoryAdjust, nullptr, nullptr),
    OWN(39, "ProcessConvertNormalizeHist", "Normalize Ex", CategoryAdjust, nullptr, nullptr),
    OWN(40, "ProcessConvertAlignHist", "Align histogram", CategoryAdjust, nullptr, nullptr),
    OWN(41, "ProcessConvertShadow", "Shadow-Highlight", CategoryAdjust, "cmd_shadowHighlight.png", nullptr),
    OWN(42, "ProcessConvertTemperature", "Temperature", CategoryAdjust, nullptr, nullptr),
    OWN(43, "ProcessConvertWhiteBalance", "White Balance", CategoryAdjust, nullptr, nullptr),
    INTVALUE(44, "Exposure", "-exposure", CategoryAdjust, nullptr, -100, 100),
    OWN(45, "ProcessConvertLevels", "Levels", CategoryAdjust, "cmd_levels.png", nullptr),
    OWN(46, "ProcessConvertCurves", "Curves", CategoryAdjust, "cmd_curves.png", nullptr),
    OWN(47, "ProcessConvertUnsharp", "Unsharp Mask", CategoryEnhance, nullptr, make<ProcessConvertUnsharp>),
    OWN(48, "ProcessConvertRemoveAlpha", "Remove alpha channel", CategoryChannel, nullptr, nullptr),
    OWN(49, "ProcessConvertClearTransparentPixels", "Clear transparent pixels", CategoryTransform, nullptr, nullptr),
    NOPARAMS(50, "Enhance detail", "-edetail", CategoryEnhance, nullptr),
    NOPARAMS(51, "Enhance focus", "-efocus", CategoryEnhance, nullptr),
    INTVALUE(52, "Enhance edges", "-eedge", CategoryEnhance, nullptr, 0, 100),
    NOPARAMS(53, "Focus restoration", "-frestore", CategoryEnhance, nullptr),
    OWN(54, "ProcessConvertEdgeDetect", "Edge detect", CategoryStylize, nullptr, make<ProcessConvertEdgeDetect>),
    NOPARAMS(55, "Emboss", "-emboss", CategoryStylize, nullptr),
    NOPARAMS(56, "Emboss more", "-embossmore", CategoryStylize, nullptr),
    FILTER(57, "Average", "-average"),
    INTVALUE(58, "Blur", "-blur", CategoryBlur, nullptr, 0, 100),
    INTVALUE(59, "Soften", "-soften", CategoryBlur, nullptr, 0, 100),
    FILTER(60, "Gaussian blur", "-gauss"),
    FILTER(61, "Maximum", "-maximum"),
    FILTER(62, "Minimum", "-minimum"),
    FILTER(63, "Median box", "-medianb"),
    FILTER(64, "Median cross", "-medianc"),
    INTVALUE(65, "Sharpen", "-sharpen", CategoryEnhance, nullptr, 0, 100),
    NOPARAMS(66, "Reduce noise", "-noise reduce", CategoryNoise, nullptr),
    OWN(67, "ProcessConvertAddNoise", "Add noise", CategoryNoise, nullptr, make<ProcessConvertAddNoise>),
    OWN(68, "ProcessConvertBorder", "Border", CategoryFrame, nullptr, make<ProcessConvertBorder>),
    OWN(69, "ProcessConvertInnerFrame", "Inner Frame", CategoryFrame, nullptr, make<ProcessConvertInnerFrame>),
    OWN(70, "ProcessConvert3DBorder", "Border 3D", CategoryFrame, nullptr, make<ProcessConvert3DBorder>),
    OWN(71, "ProcessConvertOldCamera", "Old camera", CategoryStylize, nullptr, make<ProcessConvertOldCamera>),
    OWN(72, "ProcessConvertVignette", "Vignetting", CategoryStylize, nullptr, make<ProcessConvertVignette>),
    OWN(73, "ProcessConvertMask", "Add mask", CategoryAdd, nullptr, make<ProcessConvertMask>),
    INTVALUE(74, "Mosaic", "-mosaic", CategoryPixelate, nullptr, 1, 64),
    NOPARAMS(75, "Slice", "-slice", CategoryStylize, nullptr),
    INTVALUE(76, "Tile", "-tile", CategoryStylize, nullptr, 1, 64),
    NOPARAMS(77, "Shear", "-shear", CategoryStylize, nullptr),
    INTVALUE(78, "Oil painting", "-oil", CategoryStylize, nullptr, 0, 16),
    INTVALUE(79, "Oil painting 2", "", CategoryStylize, nullptr, 0, 16),
    INTVALUE(80, "Swirl", "-swirl", CategoryStylize, nullptr, 0, 359),
    INTVALUE(81, "Spread", "-spread", CategoryStylize, nullptr, 1, 32),
    INTVALUE(82, "Lens", "-lens", CategoryStylize, nullptr, 0, 100),
    OWN(83, "ProcessConvertWaves", "Waves", CategoryStylize, nullptr, make<ProcessConvertWaves>),
    OWN(84, "ProcessConvertDeinterlace", "De-interlace", CategoryVideo, nullptr, nullptr),
    INTVALUE2(85, "Band", "-band", CategoryStylize, 0, 100),
    OWN(86, "ProcessConvertHalftone", "Halftone", CategoryPixelate, nullptr, nullptr),
    OWN(87, "ProcessConvertPhotoSpread", "Photo Spread", CategoryStylize, nullptr, make<ProcessConvertPhotoSpread>),
    OWN(88, "ProcessConvertRetro", "Retro", CategoryStylize, nullptr, make<ProcessConvertRetro>),
    OWN(89, "ProcessConvertFilm", "Film Simulation", CategoryStylize, nullptr, nullptr),
    OWN(90, "ProcessConvertFantasy", "Fantasy", CategoryStylize, nullptr, make<ProcessConvertFantasy>),
    OWN(91, "ProcessConvertBloom", "Bloom", CategoryStylize, nullptr, make<ProcessConvertBloom>),
    OWN(92, "ProcessConvertSymmetry", "Symmetry", CategoryTransform, nullptr, nullptr),
    OWN(93, "ProcessConvertCrystallize", "Crystallize", CategoryPixelate, nullptr, make<ProcessConvertCrystallize>),
    OWN(94, "ProcessConvertDesaturate", "Saturation", CategoryAdjust, nullptr, nullptr),
    OWN(95, "ProcessConvertBlackWhite", "Mono Mixer", CategoryAdjust, nullptr, nullptr),
    OWN(96, "ProcessConvertOffset", "Offset", CategoryTransform, nullptr, nullptr),
    INTVALUE2(97, "Pointillize", "-point", CategoryPixelate, 3, 100),
};

// Turning, trimming, padding, resolution, field and metadata actions, by class.
const struct {
    const char* className;
    ActionFactory factory;
} kTransformMetadataClasses[] = {
    {"ProcessConvertRotate", make<ProcessConvertRotate>},
    {"ProcessConvertMirror", make<ProcessConvertMirror>},
    {"ProcessConvertSymmetry", make<ProcessConvertSymmetry>},
    {"ProcessConvertAutoDeskew", make<ProcessConvertAutoDeskew>},
    {"ProcessConvertAutoCrop", make<ProcessConvertAutoCrop>},
    {"ProcessConvertAspectPad", make<ProcessConvertAspectPad>},
    {"ProcessConvertOffset", make<ProcessConvertOffset>},
    {"ProcessConvertDpi", make<ProcessConvertDpi>},
    {"ProcessConvertDeinterlace", make<ProcessConvertDeinterlace>},
    {"ProcessConvertCleanMeta", make<ProcessConvertCleanMeta>},
    {"ProcessConvertIptc", make<ProcessConvertIptc>},
    {"ProcessConvertXMP", make<ProcessConvertXMP>},
};

ActionFactory transformMetadataFactory(const char* className) {
    for (const auto& c : kTransformMetadataClasses)
        if (std::strcmp(c.className, className) == 0) return c.factory;
    return nullptr;
}

const char* const kCategoryTitles[CategoryCount] = {"Add",      "Adjust",   "Blur",     "Channel",
                                                    "Enhance",  "Frame",    "Metadata", "Noise",
                                                    "Pixelate", "Stylize",  "Transform", "Video"};
}  // namespace

const ActionCatalogueEntry* actionCatalogueEntries() { return kEntries; }

QList<ProcessBase*> createActionCatalogue() {
    QList<ProcessBase*> list;
    for (const ActionCatalogueEntry& e : kEntries) {
        // Classes register by name in their own families.
        ActionFactory factory = e.factory ? e.factory : transformMetadataFactory(e.className);
        if (!factory) factory = colourActionFactory(e.className);
        if (!factory) continue;
        ProcessBase* p = factory(e);
        if (!p) continue;
        p->category = e.category;
        list.append(p);
    }
    sortActionCatalogue(list);
    return list;
}

namespace {
QString actionSortKey(const ProcessBase* p) { return QCoreApplication::translate("Convert", p->name()).toLower(); }
}  // namespace

bool compareActionsByName(const ProcessBase* a, const ProcessBase* b) { return actionSortKey(a) < actionSortKey(b); }

void sortActionCatalogue(QList<ProcessBase*>& list) {
    std::vector<std::pair<QString, ProcessBase*>> keyed;
    keyed.reserve(size_t(list.size()));
    for (ProcessBase* p : list) keyed.emplace_back(actionSortKey(p), p);
    std::sort(keyed.begin(), keyed.end(),
              [](const std::pair<QString, ProcessBase*>& a, const std::pair<QString, ProcessBase*>& b) {
                  return a.first < b.first;
              });
    for (int i = 0; i < list.size(); ++i) list[i] = keyed[size_t(i)].second;
}

const char* actionCategoryTitle(int category) {
    return category >= 0 && category < CategoryCount ? kCategoryTitles[category] : "";
}

QString actionScriptName(const char* name) {
    QString s = QString::fromLatin1(name);
    s.replace(QLatin1Char(' '), QLatin1Char('_'));
    s.replace(QLatin1Char('/'), QLatin1Char('_'));
    return s;
}

ProcessBase* findActionByScriptName(const QList<ProcessBase*>& list, const QString& elementName) {
    for (ProcessBase* p : list)
        if (actionScriptName(p->name()) == elementName) return p;
    return nullptr;
}

QList<ProcessBase*> actionsInCategory(const QList<ProcessBase*>& list, int category) {
    QList<ProcessBase*> out;
    for (ProcessBase* p : list)
        if (p->category == category) out.append(p);
    return out;
}
