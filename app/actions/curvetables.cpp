#include "app/actions/curvetables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Inputs closer than this count as one: the editor refuses a second point there.
constexpr double kSameInput = 1e-4;

double clampUnit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
}  // namespace

CurveFunction buildCurveFunction(const CurvePoints& points) {
    CurvePoints sorted = points;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QPointF& l, const QPointF& r) { return l.x() < r.x(); });
    CurveFunction f;
    for (const QPointF& p : sorted) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
        if (!f.x.isEmpty() && p.x() - f.x.last() < kSameInput) continue;
        f.x.append(p.x());
        f.y.append(p.y());
    }
    const int n = f.x.size();
    if (n < 2) {
        // Nothing to draw a curve through: the picture stays as it is.
        f.x = {0.0, 1.0};
        f.y = {0.0, 1.0};
        f.slope = {1.0, 1.0};
        return f;
    }
    // The tangents of a monotone piecewise cubic (Fritsch and Butland, as in
    // PCHIP): inside, the weighted harmonic mean of the two secants, 0 at a
    // turning point; at the ends a three-point estimate kept from turning
    // the first or last stretch back. None exceeds three times a
    // neighbouring secant, so the curve never swings beyond the outputs of
    // the points around it and a flat stretch stays flat.
    QVector<double> h(n - 1), secant(n - 1);
    for (int k = 0; k + 1 < n; ++k) {
        h[k] = f.x[k + 1] - f.x[k];
        secant[k] = (f.y[k + 1] - f.y[k]) / h[k];
    }
    f.slope.resize(n);
    for (int k = 1; k + 1 < n; ++k) {
        const double a = secant[k - 1], b = secant[k];
        if (a * b <= 0) {
            f.slope[k] = 0;
            continue;
        }
        const double wa = 2 * h[k] + h[k - 1], wb = h[k] + 2 * h[k - 1];
        f.slope[k] = (wa + wb) / (wa / a + wb / b);
    }
    const auto sign = [](double v) { return (v > 0) - (v < 0); };
    const auto endSlope = [&](double h0, double h1, double m0, double m1) {
        const double d = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
        if (sign(d) != sign(m0)) return 0.0;
        if (sign(m0) != sign(m1) && std::fabs(d) > 3 * std::fabs(m0)) return 3 * m0;
        return d;
    };
    if (n == 2) {
        f.slope[0] = f.slope[1] = secant[0];
    } else {
        f.slope[0] = endSlope(h[0], h[1], secant[0], secant[1]);
        f.slope[n - 1] = endSlope(h[n - 2], h[n - 3], secant[n - 2], secant[n - 3]);
    }
    return f;
}

double curveValue(const CurveFunction& f, double x) {
    const int n = f.x.size();
    if (n == 0) return clampUnit(x);
    if (!(x > f.x[0])) return clampUnit(f.y[0]);
    if (!(x < f.x[n - 1])) return clampUnit(f.y[n - 1]);
    const int k = int(std::upper_bound(f.x.begin(), f.x.end(), x) - f.x.begin()) - 1;
    const double h = f.x[k + 1] - f.x[k], t = (x - f.x[k]) / h;
    const double t2 = t * t, t3 = t2 * t;
    // Cubic Hermite on the stretch between points k and k + 1.
    const double v = (2 * t3 - 3 * t2 + 1) * f.y[k] + (t3 - 2 * t2 + t) * h * f.slope[k] +
                     (-2 * t3 + 3 * t2) * f.y[k + 1] + (t3 - t2) * h * f.slope[k + 1];
    return clampUnit(v);
}

void curveToTable(const CurvePoints& curve, uint8_t table[256]) {
    const CurveFunction f = buildCurveFunction(curve);
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(std::lround(curveValue(f, i / 255.0) * 255.0));
}

void curvesBuildTables(uint8_t tables[768], const QVector<CurvePoints>& curves) {
    if (curves.size() == 1) {
        curveToTable(curves[0], tables);
        std::memcpy(tables + 256, tables, 256);
        std::memcpy(tables + 512, tables, 256);
    } else if (curves.size() == 3) {
        for (int k = 0; k < 3; ++k) curveToTable(curves[k], tables + 256 * k);
    }
}
