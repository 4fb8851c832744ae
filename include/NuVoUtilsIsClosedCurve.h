// NuVoUtilsIsClosedCurve: whether a curve given as a polyline shape closes on
// itself.
//
//   bool closed = false;
//   NuVoUtilsIsClosedCurve(curve).execute(closed);
#pragma once

#include <NuVoUtilsExport.h>

class JtNode;

class NUVO_API NuVoUtilsIsClosedCurve {
public:
  // curve: a JtPolylineSet, borrowed; can be null.
  explicit NuVoUtilsIsClosedCurve(JtNode const* curve) : curve_(curve) {}
  NuVoUtilsIsClosedCurve& operator=(const NuVoUtilsIsClosedCurve&) = default;
  NuVoUtilsIsClosedCurve& operator=(NuVoUtilsIsClosedCurve&&) = default;

  // closed := the chain's first and last entry are the same vertex, or their
  // points lie within 0.01 of each other (squared distance at most 1e-4, in
  // float); false for an empty chain. False (closed false) when the curve is not a
  // polyline set.
  bool execute(bool& closed);

private:
  JtNode const* curve_;
};
