// The colour management library (LittleCMS) is opened the first time a
// picture needs it: most batches convert no colours, and a library linked in
// would be mapped, bound and torn down at every start. Its entry points the
// program and the camera raw decoder call are defined here with the library's
// own declarations and reach it through the loader; the first call opens it.
//
// Without the library (not installed, or refused by the loader) every entry
// answers as LittleCMS does for a profile or transform it cannot make: null,
// false or zero. No profile or transform exists then, so the calls that take
// one are never reached with anything to do.
#include "lib/core/colourlibrary.h"

#include <lcms2.h>

#include <cstdio>
#include <cstring>

#include "lib/platform/dynlib.h"

namespace {

const char kColourLibrary[] = "liblcms2.so.2";

void* colourLibrary() {
    static void* const handle = [] {
        void* opened = dynlibOpenSystem(kColourLibrary);
        if (!opened)
            std::fprintf(stderr, "Brimsel: %s cannot be loaded: colour profiles are not read or applied\n",
                         kColourLibrary);
        return opened;
    }();
    return handle;
}

void* colourEntry(const char* name) {
    void* library = colourLibrary();
    return library ? dynlibSymbol(library, name) : nullptr;
}

}  // namespace

bool colourLibraryOpen() { return colourLibrary() != nullptr; }

namespace {

// An outside library that calls LittleCMS itself (libjxl, Ghostscript) is
// closed again after its file, and would take LittleCMS down with it, with
// the state its calls left there, to be loaded anew for the next file. Once
// any library has brought LittleCMS in, the loader keeps it, as if the program
// had called it first.
void keepColourLibraryBroughtIn(const char* path) {
    const char* name = std::strrchr(path, '/');
    if (name && std::strcmp(name + 1, kColourLibrary) == 0) return;  // its own opening
    if (dynlibIsLoaded(kColourLibrary)) colourLibraryOpen();
}

[[maybe_unused]] const bool g_keepsBroughtIn = (dynlibSetAfterOpen(keepColourLibraryBroughtIn), true);

}  // namespace

// The library's entry of the same name, looked up once; null when it is missing.
#define COLOUR_ENTRY(name) static const auto entry = reinterpret_cast<decltype(&::name)>(colourEntry(#name))

extern "C" {

cmsColorSpaceSignature CMSEXPORT _cmsICCcolorSpace(int OurNotation) {
    COLOUR_ENTRY(_cmsICCcolorSpace);
    return entry ? entry(OurNotation) : cmsColorSpaceSignature(0);
}

cmsToneCurve* CMSEXPORT cmsBuildGamma(cmsContext ContextID, cmsFloat64Number Gamma) {
    COLOUR_ENTRY(cmsBuildGamma);
    return entry ? entry(ContextID, Gamma) : nullptr;
}

cmsToneCurve* CMSEXPORT cmsBuildParametricToneCurve(cmsContext ContextID, cmsInt32Number Type,
                                                    const cmsFloat64Number Params[]) {
    COLOUR_ENTRY(cmsBuildParametricToneCurve);
    return entry ? entry(ContextID, Type, Params) : nullptr;
}

void CMSEXPORT cmsFreeToneCurve(cmsToneCurve* Curve) {
    COLOUR_ENTRY(cmsFreeToneCurve);
    if (entry) entry(Curve);
}

cmsHPROFILE CMSEXPORT cmsOpenProfileFromFile(const char* ICCProfile, const char* sAccess) {
    COLOUR_ENTRY(cmsOpenProfileFromFile);
    return entry ? entry(ICCProfile, sAccess) : nullptr;
}

cmsHPROFILE CMSEXPORT cmsOpenProfileFromMem(const void* MemPtr, cmsUInt32Number dwSize) {
    COLOUR_ENTRY(cmsOpenProfileFromMem);
    return entry ? entry(MemPtr, dwSize) : nullptr;
}

cmsBool CMSEXPORT cmsSaveProfileToMem(cmsHPROFILE hProfile, void* MemPtr, cmsUInt32Number* BytesNeeded) {
    COLOUR_ENTRY(cmsSaveProfileToMem);
    return entry ? entry(hProfile, MemPtr, BytesNeeded) : FALSE;
}

cmsBool CMSEXPORT cmsCloseProfile(cmsHPROFILE hProfile) {
    COLOUR_ENTRY(cmsCloseProfile);
    return entry ? entry(hProfile) : FALSE;
}

cmsHPROFILE CMSEXPORT cmsCreate_sRGBProfile(void) {
    COLOUR_ENTRY(cmsCreate_sRGBProfile);
    return entry ? entry() : nullptr;
}

cmsHPROFILE CMSEXPORT cmsCreateRGBProfile(const cmsCIExyY* WhitePoint, const cmsCIExyYTRIPLE* Primaries,
                                          cmsToneCurve* const TransferFunction[3]) {
    COLOUR_ENTRY(cmsCreateRGBProfile);
    return entry ? entry(WhitePoint, Primaries, TransferFunction) : nullptr;
}

cmsHPROFILE CMSEXPORT cmsCreateGrayProfile(const cmsCIExyY* WhitePoint, const cmsToneCurve* TransferFunction) {
    COLOUR_ENTRY(cmsCreateGrayProfile);
    return entry ? entry(WhitePoint, TransferFunction) : nullptr;
}

cmsHPROFILE CMSEXPORT cmsCreateLab2Profile(const cmsCIExyY* WhitePoint) {
    COLOUR_ENTRY(cmsCreateLab2Profile);
    return entry ? entry(WhitePoint) : nullptr;
}

cmsHPROFILE CMSEXPORT cmsCreateXYZProfile(void) {
    COLOUR_ENTRY(cmsCreateXYZProfile);
    return entry ? entry() : nullptr;
}

cmsHPROFILE CMSEXPORT cmsCreateNULLProfile(void) {
    COLOUR_ENTRY(cmsCreateNULLProfile);
    return entry ? entry() : nullptr;
}

const cmsCIExyY* CMSEXPORT cmsD50_xyY(void) {
    COLOUR_ENTRY(cmsD50_xyY);
    return entry ? entry() : nullptr;
}

cmsBool CMSEXPORT cmsWhitePointFromTemp(cmsCIExyY* WhitePoint, cmsFloat64Number TempK) {
    COLOUR_ENTRY(cmsWhitePointFromTemp);
    return entry ? entry(WhitePoint, TempK) : FALSE;
}

cmsColorSpaceSignature CMSEXPORT cmsGetColorSpace(cmsHPROFILE hProfile) {
    COLOUR_ENTRY(cmsGetColorSpace);
    return entry ? entry(hProfile) : cmsColorSpaceSignature(0);
}

cmsBool CMSEXPORT cmsIsMatrixShaper(cmsHPROFILE hProfile) {
    COLOUR_ENTRY(cmsIsMatrixShaper);
    return entry ? entry(hProfile) : FALSE;
}

cmsUInt32Number CMSEXPORT cmsGetProfileInfoASCII(cmsHPROFILE hProfile, cmsInfoType Info, const char LanguageCode[3],
                                                 const char CountryCode[3], char* Buffer, cmsUInt32Number BufferSize) {
    COLOUR_ENTRY(cmsGetProfileInfoASCII);
    return entry ? entry(hProfile, Info, LanguageCode, CountryCode, Buffer, BufferSize) : 0;
}

cmsBool CMSEXPORT cmsWriteTag(cmsHPROFILE hProfile, cmsTagSignature sig, const void* data) {
    COLOUR_ENTRY(cmsWriteTag);
    return entry ? entry(hProfile, sig, data) : FALSE;
}

cmsMLU* CMSEXPORT cmsMLUalloc(cmsContext ContextID, cmsUInt32Number nItems) {
    COLOUR_ENTRY(cmsMLUalloc);
    return entry ? entry(ContextID, nItems) : nullptr;
}

void CMSEXPORT cmsMLUfree(cmsMLU* mlu) {
    COLOUR_ENTRY(cmsMLUfree);
    if (entry) entry(mlu);
}

cmsBool CMSEXPORT cmsMLUsetASCII(cmsMLU* mlu, const char LanguageCode[3], const char CountryCode[3],
                                 const char* ASCIIString) {
    COLOUR_ENTRY(cmsMLUsetASCII);
    return entry ? entry(mlu, LanguageCode, CountryCode, ASCIIString) : FALSE;
}

cmsHTRANSFORM CMSEXPORT cmsCreateTransform(cmsHPROFILE Input, cmsUInt32Number InputFormat, cmsHPROFILE Output,
                                           cmsUInt32Number OutputFormat, cmsUInt32Number Intent,
                                           cmsUInt32Number dwFlags) {
    COLOUR_ENTRY(cmsCreateTransform);
    return entry ? entry(Input, InputFormat, Output, OutputFormat, Intent, dwFlags) : nullptr;
}

void CMSEXPORT cmsDoTransform(cmsHTRANSFORM Transform, const void* InputBuffer, void* OutputBuffer,
                              cmsUInt32Number Size) {
    COLOUR_ENTRY(cmsDoTransform);
    if (entry) entry(Transform, InputBuffer, OutputBuffer, Size);
}

void CMSEXPORT cmsDeleteTransform(cmsHTRANSFORM hTransform) {
    COLOUR_ENTRY(cmsDeleteTransform);
    if (entry) entry(hTransform);
}

}  // extern "C"
