#pragma once
// Tone curves as the Curves action and its panel share them: control points
// in 0..1, a natural cubic spline through them, and the 256-entry tables.
#include <QPointF>
#include <QVector>

#include <cstdint>

typedef QVector<QPointF> CurvePoints;

struct CurveSpline {
    QVector<float> x, y, d;  // points and second derivatives
};

// Natural end conditions (second derivative 0 at both ends).
CurveSpline buildNaturalSpline(const QVector<QPointF>& points);
// The interval holding x is found by bisection; outside the points the end
// interval's cubic is extended. An interval of no width gives 0.
float curveSplineValue(const CurveSpline& spline, float x);
// One curve into 256 levels; a curve without points gives the identity.
void curveToTable(const CurvePoints& curve, uint8_t table[256]);
// One curve fills all three tables, three curves one table each; any other
// count leaves the tables as they are.
void curvesBuildTables(uint8_t tables[768], const QVector<CurvePoints>& curves);
