// NuVoUtilsCurveLengthToPoint: the length of a curve from its first point to the
// place nearest a given point.
//
//   double len = 0;
//   NuVoUtilsCurveLengthToPoint(curve, q).execute(len);
//
// The place is the first segment within 0.01 of q (else the nearest), at q's
// projection onto that segment's line, not clamped: a q before the first point
// gives the (unsigned) distance from the first point to its projection.
#pragma once

#include <NuVoUtilsCurveEvaluate.h>

class NUVO_API NuVoUtilsCurveLengthToPoint : public NuVoUtilsCurveEvaluate {
public:
  // curve: a JtPolylineSet in its own frame, borrowed, can be null. q: model units.
  NuVoUtilsCurveLengthToPoint(JtNode const* curve, LmVec3D const& q);

  // length := 0, then the length to q's place. False (length 0) when the curve is
  // not a polyline set or chains into fewer than two points.
  bool execute(double& length);

private:
  LmVec3D q_;
};
