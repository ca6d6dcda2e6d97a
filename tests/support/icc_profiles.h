#pragma once
// Colour profiles made by lcms2 for the tests, so that no test reads the
// system's profile folders: sRGB; RGB spaces with the primaries, white
// point and gamma of Adobe RGB (1998) and ROMM RGB; linear grey; and CMYK
// press profiles built of tables, as real press profiles are, whose cyan
// lies far outside sRGB, where a precalculated grid strays most.
#include <lcms2.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The description tools show (exiftool's ProfileDescription), and a copyright.
inline void describe(cmsHPROFILE profile, const char* description) {
    const struct {
        cmsTagSignature tag;
        const char* text;
    } texts[] = {{cmsSigProfileDescriptionTag, description}, {cmsSigCopyrightTag, "No copyright, use freely"}};
    for (const auto& t : texts) {
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        if (!mlu) return;
        cmsMLUsetASCII(mlu, "en", "US", t.text);
        cmsWriteTag(profile, t.tag, mlu);
        cmsMLUfree(mlu);
    }
}

inline std::vector<uint8_t> srgb() { return bytesOf(cmsCreate_sRGBProfile()); }

// An RGB matrix-shaper space with one gamma for all three channels.
inline cmsHPROFILE rgbSpace(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = curve ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
    if (curve) cmsFreeToneCurve(curve);
    return profile;
}

inline std::vector<uint8_t> rgb(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma,
                                const char* description) {
    cmsHPROFILE profile = rgbSpace(white, primaries, gamma);
    if (profile) describe(profile, description);
    return bytesOf(profile);
}

const cmsCIExyY kD50 = {0.3457, 0.3585, 1.0}, kD65 = {0.3127, 0.3290, 1.0};
const cmsCIExyYTRIPLE kAdobePrimaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
const cmsCIExyYTRIPLE kRommPrimaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};

// As icc-profiles-free's "compatible" profile has it: D65, gamma 563/256.
inline std::vector<uint8_t> adobeRgbCompatible() {
    return rgb(kD65, kAdobePrimaries, 563.0 / 256.0, "Compatible with Adobe RGB (1998)");
}

// ROMM RGB (ProPhoto): D50, gamma 1.8; far wider than sRGB.
inline std::vector<uint8_t> rommRgb() { return rgb(kD50, kRommPrimaries, 1.8, "ROMM RGB"); }

// Grey with gamma 1.0: its values move a lot on the way to sRGB.
inline std::vector<uint8_t> linearGrey() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = linear ? cmsCreateGrayProfile(cmsD50_xyY(), linear) : nullptr;
    if (linear) cmsFreeToneCurve(linear);
    if (profile) describe(profile, "Linear grey");
    return bytesOf(profile);
}

// A press of four inks on white paper. Each ink's printed share grows with
// its dot gain (1 - (1 - ink)^dotGain); the printed inks filter the light
// of a linear Adobe RGB space, each mostly in its own channel but a little
// in the others, as real inks do; black replaces `blackShare` of the grey
// that cyan, magenta and yellow have in common.
struct Press {
    double dotGain;
    double blackShare;
    const char* description;
};

// The presses the tests use: one standing in for a coated press profile,
// and a second, different one for a picture that brings its own.
const Press kCoatedPress = {1.3, 0.7, "Test coated press CMYK"};
const Press kOtherPress = {1.15, 0.4, "Test other press CMYK"};

namespace detail {

// The share of red, green and blue light each ink takes: cyan, magenta, yellow, black.
const double kAbsorbed[4][3] = {{0.97, 0.30, 0.08}, {0.10, 0.95, 0.35}, {0.02, 0.10, 0.93}, {0.96, 0.96, 0.96}};

struct PressModel {
    Press press;
    cmsHTRANSFORM toLab, fromLab;  // linear Adobe RGB and Lab (D50), in doubles
};

inline double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// The light left in channel c by the printed inks.
inline double lightLeft(const double printed[4], int c) {
    double light = 1;
    for (int ink = 0; ink < 4; ++ink) light *= 1 - kAbsorbed[ink][c] * printed[ink];
    return light;
}

// CMYK (0..65535) to Lab in the 16-bit ICC encoding.
inline cmsInt32Number printInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const PressModel* m = static_cast<const PressModel*>(cargo);
    double printed[4];
    for (int i = 0; i < 4; ++i) printed[i] = 1 - std::pow(1 - in[i] / 65535.0, m->press.dotGain);
    const double light[3] = {lightLeft(printed, 0), lightLeft(printed, 1), lightLeft(printed, 2)};
    cmsCIELab lab;
    cmsDoTransform(m->toLab, light, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

// Cyan, magenta and yellow that leave `light` with the given black: each ink
// mostly sets its own channel, so solving one channel at a time converges.
inline void solveInks(const double light[3], double printed[4]) {
    for (int round = 0; round < 40; ++round)
        for (int c = 0; c < 3; ++c) {
            double others = 1;
            for (int ink = 0; ink < 4; ++ink)
                if (ink != c) others *= 1 - kAbsorbed[ink][c] * printed[ink];
            printed[c] = others > 0 ? clamp01((1 - light[c] / others) / kAbsorbed[c][c]) : 1;
        }
}

// Lab in the 16-bit ICC encoding to CMYK (0..65535), the inverse of
// printInks within the press's gamut.
inline cmsInt32Number separateInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const PressModel* m = static_cast<const PressModel*>(cargo);
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    double light[3];
    cmsDoTransform(m->fromLab, &lab, light, 1);
    for (double& l : light) l = clamp01(l);
    double printed[4] = {0, 0, 0, 0};
    solveInks(light, printed);
    printed[3] = m->press.blackShare * std::fmin(printed[0], std::fmin(printed[1], printed[2]));
    solveInks(light, printed);
    for (int i = 0; i < 4; ++i) {
        const double ink = 1 - std::pow(1 - printed[i], 1 / m->press.dotGain);
        out[i] = cmsUInt16Number(std::lround(clamp01(ink) * 65535));
    }
    return 1;
}

// Identity curves, then a table, then identity curves: the form the AToB
// and BToA tags store.
inline cmsPipeline* tablePipeline(int inputs, int outputs, int gridPoints, cmsSAMPLER16 sampler, void* cargo) {
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, cmsUInt32Number(inputs), cmsUInt32Number(outputs));
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(gridPoints), cmsUInt32Number(inputs),
                                             cmsUInt32Number(outputs), nullptr);
    if (!lut || !table || !cmsStageSampleCLut16bit(table, sampler, cargo, 0)) {
        if (table) cmsStageFree(table);
        if (lut) cmsPipelineFree(lut);
        return nullptr;
    }
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, cmsUInt32Number(inputs), nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, table);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, cmsUInt32Number(outputs), nullptr));
    return lut;
}

}  // namespace detail

// A CMYK output profile of the press, with Lab as its connection space.
inline std::vector<uint8_t> cmyk(const Press& press) {
    cmsHPROFILE linear = rgbSpace(kD65, kAdobePrimaries, 1.0);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    detail::PressModel model = {press, nullptr, nullptr};
    if (linear && lab) {
        model.toLab = cmsCreateTransform(linear, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        model.fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, linear, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    }
    cmsHPROFILE profile = nullptr;
    cmsPipeline* toPcs = model.toLab ? detail::tablePipeline(4, 3, 9, detail::printInks, &model) : nullptr;
    cmsPipeline* fromPcs = model.fromLab ? detail::tablePipeline(3, 4, 17, detail::separateInks, &model) : nullptr;
    if (toPcs && fromPcs) profile = cmsCreateProfilePlaceholder(nullptr);
    if (profile) {
        cmsSetProfileVersion(profile, 4.3);
        cmsSetDeviceClass(profile, cmsSigOutputClass);
        cmsSetColorSpace(profile, cmsSigCmykData);
        cmsSetPCS(profile, cmsSigLabData);
        cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
        describe(profile, press.description);
        cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
        if (!cmsWriteTag(profile, cmsSigAToB0Tag, toPcs) || !cmsWriteTag(profile, cmsSigBToA0Tag, fromPcs)) {
            cmsCloseProfile(profile);
            profile = nullptr;
        }
    }
    if (toPcs) cmsPipelineFree(toPcs);
    if (fromPcs) cmsPipelineFree(fromPcs);
    if (model.toLab) cmsDeleteTransform(model.toLab);
    if (model.fromLab) cmsDeleteTransform(model.fromLab);
    if (lab) cmsCloseProfile(lab);
    if (linear) cmsCloseProfile(linear);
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

// A profile as a file, for the tools and calls that take a path: in a
// private folder of its own (mkdtemp, in TMPDIR), removed with the object.
// path() is empty when the file could not be made.
class ProfileFile {
public:
    explicit ProfileFile(const std::vector<uint8_t>& bytes) {
        const char* base = std::getenv("TMPDIR");
        std::string folder = std::string(base && *base ? base : "/tmp") + "/brimsel-profile-XXXXXX";
        if (!mkdtemp(&folder[0])) return;
        folder_ = folder;
        if (writeProfile(folder + "/profile.icc", bytes)) path_ = folder + "/profile.icc";
    }
    ~ProfileFile() {
        if (folder_.empty()) return;
        std::remove((folder_ + "/profile.icc").c_str());
        rmdir(folder_.c_str());
    }
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string folder_, path_;
};

}  // namespace testprofiles
