#include "app/actions/curvetables.h"

#include <cmath>
#include <cstring>

CurveSpline buildNaturalSpline(const QVector<QPointF>& points) {
    CurveSpline s;
    const int n = points.size();
    s.x.resize(n);
    s.y.resize(n);
    s.d.fill(0.0f, n);
    for (int i = 0; i < n; ++i) {
        s.x[i] = float(points[i].x());
        s.y[i] = float(points[i].y());
    }
    if (n < 3) return s;
    QVector<float> u(n, 0.0f);
    for (int i = 1; i < n - 1; ++i) {
        const float sig = (s.x[i] - s.x[i - 1]) / (s.x[i + 1] - s.x[i - 1]);
        const float p = sig * s.d[i - 1] + 2.0f;
        s.d[i] = (sig - 1.0f) / p;
        u[i] = (s.y[i + 1] - s.y[i]) / (s.x[i + 1] - s.x[i]) - (s.y[i] - s.y[i - 1]) / (s.x[i] - s.x[i - 1]);
        u[i] = (6.0f * u[i] / (s.x[i + 1] - s.x[i - 1]) - sig * u[i - 1]) / p;
    }
    s.d[n - 1] = 0.0f;
    for (int k = n - 2; k >= 0; --k) s.d[k] = s.d[k] * s.d[k + 1] + u[k];
    return s;
}

float curveSplineValue(const CurveSpline& s, float x) {
    const int n = s.x.size();
    if (n == 0) return 0.0f;
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (x < s.x[mid]) hi = mid;
        else
            lo = mid;
    }
    const float h = s.x[hi] - s.x[lo];
    if (std::fabs(h) <= 0.0001f) return 0.0f;
    const float a = (s.x[hi] - x) / h, b = (x - s.x[lo]) / h;
    return a * s.y[lo] + b * s.y[hi] + ((a * a * a - a) * s.d[lo] + (b * b * b - b) * s.d[hi]) * (h * h) / 6.0f;
}

void curveToTable(const CurvePoints& curve, uint8_t table[256]) {
    if (curve.isEmpty()) {
        for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
        return;
    }
    // A point that repeats the previous input point's level in x or in y is
    // left out: the spline needs distinct x and a flat run keeps its first point.
    QVector<QPointF> kept;
    kept.reserve(curve.size());
    float prevX = 0, prevY = 0;
    for (int i = 0; i < curve.size(); ++i) {
        const float x = float(curve[i].x()) * 255.0f, y = float(curve[i].y()) * 255.0f;
        if (i == 0 || (std::fabs(x - prevX) > 0.0001f && std::fabs(y - prevY) > 0.0001f)) kept.append(QPointF(x, y));
        prevX = x;
        prevY = y;
    }
    const CurveSpline spline = buildNaturalSpline(kept);
    for (int i = 0; i < 256; ++i) {
        const float v = curveSplineValue(spline, float(i));
        // Points out of order can give a non-finite value: it counts as 0.
        if (!(v > 0.0f)) table[i] = 0;
        else if (v > 255.0f)
            table[i] = 255;
        else
            table[i] = uint8_t(int(v));
    }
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
