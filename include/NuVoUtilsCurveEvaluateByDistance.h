// NuVoUtilsCurveEvaluateByDistance: the point at a signed distance along a curve
// from a given point.
//
//   LmVec3D p;
//   NuVoUtilsCurveEvaluateByDistance eval(curve, LmTran3D::unit(), d1, d2, start, 25.0);
//   if (eval.execute(p)) { /* p lies 25 along the curve from start, towards d2 */ }
//
// A positive distance runs the way the direction points d1 -> d2 give (see
// NuVoUtilsCurveEvaluate for the direction rule), a negative one the other way.
// On an open curve a distance that leaves the curve (by more than 1e-6) fails; on a
// closed curve it goes round, by the remainder of the curve's length.
#pragma once

#include <NuVoUtilsCurveEvaluate.h>

class NUVO_API NuVoUtilsCurveEvaluateByDistance : public NuVoUtilsCurveEvaluate {
public:
  // curve: a JtPolylineSet, borrowed, can be null. placement: applied to the curve
  // first; d1, d2, start in the placed frame. distance: signed, model units.
  NuVoUtilsCurveEvaluateByDistance(JtNode const* curve, LmTran3D const& placement, LmVec3D const& d1,
                                   LmVec3D const& d2, LmVec3D const& start, double distance);

  // execute (inherited): point := the point at the distance. False, point
  // untouched, when the curve is not a polyline set, chains into fewer than two
  // points, or the distance leaves an open curve.

private:
  bool evaluatePoint(LmVec3D& point) override;

  LmVec3D start_;
  double distance_;
};
