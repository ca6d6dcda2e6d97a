/*
 * Looks up, by class name, the function that creates an action of the tone, colour, colour-mode or
 * film group. Names and functions sit in one constant table, which colourActionFactory searches
 * from the front.
 */
#include "app/actions/colourfactories.h"

#include <cstring>

#include "app/actions/colouractions.h"
#include "app/actions/filmsim.h"
#include "app/actions/modeactions.h"
#include "app/actions/toneactions.h"

namespace {
template <class T>
ProcessBase* makeAction(const ActionCatalogueEntry&) {
    return new T;
}

struct NamedFactory {
    const char* className;
    ActionFactory factory;
};

// The name string is made from the class token itself, so renaming a class also changes the name
// it is found by.
#define ENTRY(cls) {#cls, makeAction<cls>}
const NamedFactory kFactories[] = {
    ENTRY(ProcessConvertAdjust),        ENTRY(ProcessConvertLevels),
    ENTRY(ProcessConvertCurves),        ENTRY(ProcessConvertPoints),
    ENTRY(ProcessConvertShadow),        ENTRY(ProcessConvertTemperature),
    ENTRY(ProcessConvertWhiteBalance),  ENTRY(ProcessConvertGammasat),
    ENTRY(ProcessConvertAlignHist),     ENTRY(ProcessConvertNormalizeHist),
    ENTRY(ProcessConvertHLS),           ENTRY(ProcessConvertRGB),
    ENTRY(ProcessConvertDesaturate),    ENTRY(ProcessConvertBlackWhite),
    ENTRY(ProcessConvertSwap),          ENTRY(ProcessConvertExtractChan),
    ENTRY(ProcessConvertPosterize),     ENTRY(ProcessConvertHalftone),
    ENTRY(ProcessConvertColors),        ENTRY(ProcessConvertICC),
    ENTRY(ProcessConvertRemoveAlpha),   ENTRY(ProcessConvertClearTransparentPixels),
    ENTRY(ProcessConvertRemoveColor),   ENTRY(ProcessConvertReplaceColor),
    ENTRY(ProcessConvertFilm),
};
#undef ENTRY
}  // namespace

// The match is exact, case included, and className must not be null, since strcmp reads it.
ActionFactory colourActionFactory(const char* className) {
    for (const NamedFactory& f : kFactories)
        if (std::strcmp(f.className, className) == 0) return f.factory;
    return nullptr;
}
