#pragma once
// The resize modes and the kernels and windows of the filtered resampler,
// shared by the whole-bitmap resizers and the fixed-point row steps.
#include <cstdint>

typedef int16_t ResizeMode;
enum : int16_t {
    kResizeBilinear = 0,  // area-weighted; 1 and negative modes act the same
    kResizeNearest = 2,
    kResizeHermite = 3,
    kResizeGaussian = 4,
    kResizeBell = 5,
    kResizeBSpline = 6,
    kResizeMitchell = 7,
    kResizeLanczos = 8,  // also every mode above 11
    kResizeHanning = 9,
    kResizeCubic = 10,
    kResizeLanczos2 = 11,
};

struct ResizeFilter {
    double (*kernel)(double x, double support);
    double support;
};
struct FilterContribution {
    double weight;
    int32_t index;
};
// Kernel and support of a filtered mode (3 and above).
const ResizeFilter* resizeFilterForMode(ResizeMode mode);
// Normalised window of destination index i for scale = destination length /
// source length; out needs resizeWindowCapacity entries. Returns the count.
int resizeFilterWindow(const ResizeFilter* filter, double scale, int32_t sourceLength, int32_t i,
                       FilterContribution* out);
int resizeWindowCapacity(const ResizeFilter* filter, double scale);
