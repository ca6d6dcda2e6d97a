#pragma once
// Tone curves as the Curves action, its preview and its editor share them:
// control points in 0..1, one monotone cubic through them, and the
// 256-entry tables.
#include <QPointF>
#include <QVector>

#include <cstdint>

typedef QVector<QPointF> CurvePoints;

// The curve through a list of points: sorted by input, one point per input
// (the first given wins), with a tangent at each point chosen so that the
// curve never swings beyond its neighbouring points (monotone where the
// points are). Fewer than two points make the identity.
struct CurveFunction {
    QVector<double> x, y, slope;
};

CurveFunction buildCurveFunction(const CurvePoints& points);
// The output for input x, clamped to 0..1; flat beyond the first and last
// points.
double curveValue(const CurveFunction& curve, double x);
// One curve into 256 levels, rounded.
void curveToTable(const CurvePoints& curve, uint8_t table[256]);
// One curve fills all three tables, three curves one table each; any other
// count leaves the tables as they are.
void curvesBuildTables(uint8_t tables[768], const QVector<CurvePoints>& curves);
