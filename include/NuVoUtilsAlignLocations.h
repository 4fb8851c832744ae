// NuVoUtilsAlignLocations: turns the located frames placed at the points of a point
// set so that one axis follows the curve and one keeps the frame's normal.
//
//   RWClassicTValOrderedVector<LmTran3D> frames;  // one per point, origins at the points
//   ApiApproxPointsSetProjectionData data;         // normal Z, approach X
//   NuVoUtilsAlignLocations(pointsSet, data, frames, false).execute();
//   // frames[i]: x along the curve, z the old z, origin kept
//
// Point i is the origin of frame i; the point set gives only the segments. The
// tangent at a point is the direction to the next point, or on an arc segment the
// tangent of the circle through the arc's three points (arcs flatter than a radius
// of 1e-4 use the chords); where two segments meet, and at every point of a line
// or general run, it is the bisector of the incoming and outgoing directions (at a
// reversal: the outgoing direction crossed with the frame's z axis). A tangent that
// comes out zero is replaced by the frame's y axis. The last point takes the
// tangent the walk ends with.
//
// Each frame keeps its origin. With T the tangent and N the frame's z axis (each
// negated for the directions 3, 4, 5) and C = unit(T x N): keepApproach keeps T
// exact and makes N := unit(T x C), otherwise N stays and T := unit(N x C), each
// turned to the side of its old direction. The axes are then
//
//   normal \ approach   0 or 3     1 or 4     2 or 5
//   0 or 3              N, C, T    N, T, C    N, C, T
//   1 or 4              T, N, C    C, N, T    C, N, T
//   2 or 5              T, C, N    C, T, N    C, T, N
//
// (x, y, z in that order), with C negated where the frame would not be
// right-handed. A frame whose tangent and normal are parallel or zero, or whose
// directions lie outside 0 to 5, is left as it was.
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtExtCircle3.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/ApiApproxPointsSet.h>
#include <suite/ApiApproxPointsSetProjectionData.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

class NUVO_API NuVoUtilsAlignLocations {
public:
  // pointsSet: only its segments are read. locations: one frame per point, aligned
  // in place. keepApproach: which of tangent and normal stays exact (see above).
  // The three objects are kept by address and must outlive this one; the location
  // count is taken now.
  NuVoUtilsAlignLocations(ApiApproxPointsSet const& pointsSet, ApiApproxPointsSetProjectionData const& data,
                          RWClassicTValOrderedVector<LmTran3D>& locations, bool keepApproach);

  // Aligns every location; true. A point set without segments, or no locations,
  // changes nothing.
  // @throw RWBoundsErr for a segment naming a point without a location (the
  //        locations before it stay aligned).
  bool execute();
  // Appends one unit tangent per point walked, in point order, and the last
  // point's; true.
  // @throw RWBoundsErr as execute.
  bool calcTangents(RWClassicTValOrderedVector<LmVec3D>& tangents);

private:
  template <class Visit>
  void walk(Visit&& visit);
  void alignLocation(LmVec3D const& tangent, LmTran3D& frame) const;
  LmVec3D bisector(LmVec3D const& p, LmVec3D const& q, LmTran3D const& frame) const;
  LmVec3D getTangentFromLinear(unsigned i) const;
  LmVec3D getTangentToCurCircle(unsigned i) const;
  bool setCurCircle(unsigned i);
  LmVec3D point(unsigned i) const { return (*locations_)[i].getTranslation(); }

  ApiApproxPointsSet const* pointsSet_;
  ApiApproxPointsSetProjectionData const* data_;
  RWClassicTValOrderedVector<LmTran3D>* locations_;
  bool keepApproach_;
  unsigned locationCount_;
  JtExtCircle3f currentCircle_;
};
