// NuVoUtilsCurveLength: the length of a curve given as a polyline shape.
//
//   double len = 0;
//   if (NuVoUtilsCurveLength(curve).execute(len)) { ... }
//
// The polylines are chained end to end; where they fall into several pieces the
// gap from one piece's end to the next piece's start counts into the length.
#pragma once

#include <NuVoUtilsExport.h>

class JtNode;

class NUVO_API NuVoUtilsCurveLength {
public:
  // curve: a JtPolylineSet, borrowed; can be null.
  explicit NuVoUtilsCurveLength(JtNode const* curve) : curve_(curve) {}
  NuVoUtilsCurveLength& operator=(const NuVoUtilsCurveLength&) = default;
  NuVoUtilsCurveLength& operator=(NuVoUtilsCurveLength&&) = default;

  // length := the sum of the chain's segment lengths (model units), 0 for a chain
  // of fewer than two points. False (length 0) when the curve is not a polyline
  // set.
  bool execute(double& length);

private:
  JtNode const* curve_;
};
