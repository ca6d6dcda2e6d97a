/*
 * Turns a resize mode into a kernel with its support, and a destination index into the weighted
 * source pixels it is made of. resizeFilterForMode picks the table entry, whose kernel
 * resizeFilterWindow then evaluates at each source pixel under the window, scaling the weights to
 * sum to one. A caller first sizes its buffer with resizeWindowCapacity for the same filter and
 * scale.
 */
#include "lib/core/resize_filters.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

double kernelHermite(double x, double) {
    const double a = std::fabs(x);
    return a >= 1 ? 0 : (2 * a - 3) * x * x + 1;
}
double kernelGaussian(double x, double) { return std::exp(-2 * x * x) * 0.7978845608028654; }
double kernelBell(double x, double) {
    const double a = std::fabs(x);
    if (a < 0.5) return 0.75 - x * x;
    if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
    return 0;
}
double kernelBSpline(double x, double) {
    const double a = std::fabs(x);
    if (a < 1) return 0.5 * a * a * a - x * x + 2.0 / 3.0;
    if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
    return 0;
}
double kernelMitchell(double x, double) {
    const double a = std::fabs(x);
    if (a < 1) return (7.0 / 6.0) * a * a * a - 2 * x * x + 8.0 / 9.0;
    if (a < 2) return -(7.0 / 18.0) * a * a * a + 2 * x * x - (10.0 / 3.0) * a + 16.0 / 9.0;
    return 0;
}
inline double sinc(double t) {
    if (t == 0) return 1;
    const double p = kPi * t;
    return std::sin(p) / p;
}
double kernelLanczos(double x, double) { return std::fabs(x) >= 3 ? 0 : sinc(x) * sinc(x / 3); }
// Has no cutoff of its own and would rise again past 1, so it counts on resizeFilterWindow passing
// distances within the support.
double kernelHanning(double x, double) { return 0.5 + 0.5 * std::cos(kPi * x); }
double kernelCubic(double x, double) {
    if (x < -2 || x >= 2) return 0;
    if (x < -1) return (x + 2) * (x + 2) * (x + 2) / 6;
    if (x < 0) return (4 - 6 * x * x - 3 * x * x * x) / 6;
    if (x < 1) return (4 - 6 * x * x + 3 * x * x * x) / 6;
    return (2 - x) * (2 - x) * (2 - x) / 6;
}

// Indexed by mode - 3; Lanczos2 is the Lanczos kernel with support 2.
const ResizeFilter kFilters[] = {
    {kernelHermite, 1},  {kernelGaussian, 1.25}, {kernelBell, 1.5},    {kernelBSpline, 2},
    {kernelMitchell, 2}, {kernelLanczos, 3},     {kernelHanning, 1},   {kernelCubic, 2},
    {kernelLanczos, 2},
};

}  // namespace

const ResizeFilter* resizeFilterForMode(ResizeMode mode) {
    if (mode < kResizeHermite || mode > kResizeLanczos2) return &kFilters[kResizeLanczos - kResizeHermite];
    return &kFilters[mode - kResizeHermite];
}

int resizeWindowCapacity(const ResizeFilter* f, double scale) {
    const double c = std::max(1 / scale, 1.0);
    const double s = std::max(c * f->support, 0.5);
    return int(2 * s + 3);
}

int resizeFilterWindow(const ResizeFilter* f, double scale, int32_t srcLen, int32_t i, FilterContribution* out) {
    // A reduction stretches the kernel over the source. Going from 8 pixels to 4, scale 0.5 gives
    // c = 2; with support 1, index 1 has its centre at 3 and takes pixels 1 to 4, at kernel
    // positions -0.75, -0.25, 0.25 and 0.75.
    const double c = std::max(1 / scale, 1.0);
    const double support = c * f->support;
    const double centre = (i + 0.5) / scale;
    const int32_t start = int32_t(std::max(centre - support + 0.5, 0.0));
    const int32_t stop = int32_t(std::min(centre + support + 0.5, double(srcLen)));
    const int cap = resizeWindowCapacity(f, scale);
    int n = 0;
    double density = 0;
    for (int32_t k = start; k < stop && n < cap; ++k, ++n) {
        const double w = f->kernel((k - centre + 0.5) / c, f->support);
        out[n] = FilterContribution{w, k};
        density += w;
    }
    // Windows cut off at the image edge lose weight, and dividing by the sum restores it; a sum of
    // zero is left undivided.
    if (density != 0 && density != 1) {
        const double inv = 1 / density;
        for (int k = 0; k < n; ++k) out[k].weight *= inv;
    }
    return n;
}
