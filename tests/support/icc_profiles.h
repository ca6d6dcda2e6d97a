#pragma once
// Colour profiles made by lcms2 for the tests, so that no test reads the
// system's profile folders: sRGB, and an RGB space with the primaries, white
// point and gamma of Adobe RGB (1998), as icc-profiles-free's "compatible"
// profile has them.
#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testprofiles {

// The profile's bytes (empty when lcms2 failed); the profile is closed.
inline std::vector<uint8_t> bytesOf(cmsHPROFILE profile) {
    std::vector<uint8_t> out;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        out.resize(size);
        if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
    }
    if (profile) cmsCloseProfile(profile);
    return out;
}

inline std::vector<uint8_t> srgb() { return bytesOf(cmsCreate_sRGBProfile()); }

inline std::vector<uint8_t> adobeRgbCompatible() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = gamma ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
    if (gamma) cmsFreeToneCurve(gamma);
    if (profile) {
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", "Compatible with Adobe RGB (1998)");
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    return bytesOf(profile);
}

// Writes the bytes to path; false when they are empty or the file cannot be written.
inline bool writeProfile(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace testprofiles
