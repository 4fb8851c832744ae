// NuVoUtilsAlgPointsSetOnCurve: turns a curve given as a polyline shape into a
// point set (points and typed segments: lines, three-point arcs, general runs).
//
//   ApiApproxPointsSetCreationData data;
//   data.setRecognize(true);
//   data.setMaxStep(5.0);
//   data.setMaxDeviation(0.05);
//   ApiApproxPointsSet out;
//   NuVoUtilsAlgPointsSetOnCurve alg(curve, placement, data, out);
//   if (alg.execute()) { /* out.points() in the placement's frame */ }
//
// Modes (see ApiApproxPointsSetCreationData):
//   recognize     runs of at least 5 vertices on one circle (radius below 10000,
//                 within arcTolerance; a full circle needs 8 and becomes two arcs)
//                 become arc segments {start, middle, end}; straight runs (every
//                 vertex within 1e-4 of the chord, at least minSegLength long) in
//                 what is left become lines; the rest general runs;
//   useEqualDist  points from startDistance to length - endDistance, in
//                 floor(available / maxStep) equal steps, one general segment;
//   neither       one general run over the whole curve.
// A general run keeps the curve's vertices where the chord from the previous kept
// point would grow longer than maxStep or pass farther than maxDeviation from a
// skipped vertex, and cuts edges longer than maxStep into equal pieces.
// Consecutive segments share their boundary point.
//
// A closed curve (first and last vertex within 1e-6) with a start point set is
// first rearranged to begin at the start point's place and to run towards the via
// point; a start place inside a segment becomes a point of its own (moved onto the
// arc it lies on), a start place at a vertex starts the loop at that vertex.
#pragma once

#include <vector>

#include <NuVoUtilsExport.h>
#include <suite/ApiApproxPointsSet.h>
#include <suite/ApiApproxPointsSetCreationData.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

class JtNode;

class NUVO_API NuVoUtilsAlgPointsSetOnCurve {
public:
  // curve: a JtPolylineSet in its own frame, borrowed, can be null. placement: the
  // frame the points are emitted in (point_out = placement * point); startPoint and
  // viaPoint of the data are in that frame too. placement, data and out are kept
  // by address and must outlive the object.
  NuVoUtilsAlgPointsSetOnCurve(JtNode const* curve, LmTran3D const& placement,
                               ApiApproxPointsSetCreationData const& data, ApiApproxPointsSet& out);

  // Clears out, fills it, and gives its spare room back. False, with out empty,
  // when the curve is not a polyline set or chains into fewer than two points; when
  // maxStep (every mode), maxDeviation (recognition and general mode) or
  // arcTolerance (recognition) is not above 0 or is NaN; when the request would
  // emit more than 1e7 points; and, for equal steps, when less than one maxStep of
  // length is available. True otherwise, also when nothing is recognised.
  bool execute();

private:
  JtNode const* curve_;
  LmTran3D const* placement_;
  ApiApproxPointsSetCreationData const* data_;
  ApiApproxPointsSet* out_;
  std::vector<int> chain_;
  std::vector<LmVec3F> points_;
};
