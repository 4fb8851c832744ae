// NuVoUtilsAlignLocationsByCurve: turns located frames that lie along a curve so
// that each follows the curve's direction at its nearest place.
//
//   RWClassicTValOrderedVector<LmTran3D> frames;    // along the curve, in order
//   ApiApproxPointsSetProjectionData data;           // normal Z, approach X
//   NuVoUtilsAlignLocationsByCurve(curve, LmTran3D(), data, frames).execute();
//   // frames[i]: origin and z axis kept, x along the curve (normal Z, approach X)
//
// The curve is a polyline shape, chained end to end and placed by the placement;
// it is closed when it has more than two segments and its ends coincide. A frame's
// place is the nearest segment (of nearly equally near ones, within 1e-6 in
// squared distance, the later) and the parameter of its origin's projection there;
// a place within 1e-4 of a segment's end is that end vertex. Whether the frames run
// with the chain or against it comes from the places of the first frames (on a
// closed curve, the first three places in a row that rise or fall, looking at most
// four frames on). The tangent of a frame is its segment's direction, or at a
// vertex: the edge leaving it for the first frame, the edge arriving for the last,
// the bisector of both for the others (on an open curve's ends, the edge that
// exists); reversed when the frames run against the chain.
//
// Each frame keeps its origin and z axis: x := unit(tangent x z), y := z x x; then
// it is turned about its own axes by rotations (roll, pitch, yaw, radians) chosen by
// the normal and approach directions:
//
//   normal  approach   turns
//   0       2          (0, 3pi/2, 0) then (3pi/2, 0, 0)
//   0       other      (0, 3pi/2, 0) then (2pi, 0, 0)
//   1       2          (pi/2, 0, pi)
//   1       other      (pi/2, 0, 0) then (0, pi/2, 0)
//   2       0          (0, 0, pi/2)
//   2       other      none
//   3, 4, 5 any        none
//
// A frame whose tangent is zero or along its z axis keeps its orientation.
#pragma once

#include <memory>
#include <vector>

#include <NuVoUtilsExport.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/ApiApproxPointsSetProjectionData.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

class JtNode;

class NUVO_API NuVoUtilsAlignLocationsByCurve {
public:
  // curve: a JtPolylineSet, borrowed; can be null. placement: applied to the
  // curve's vertices (the frames are in the placed coordinates). data and
  // locations are kept by address and must outlive the object.
  NuVoUtilsAlignLocationsByCurve(JtNode const* curve, LmTran3D const& placement,
                                 ApiApproxPointsSetProjectionData const& data,
                                 RWClassicTValOrderedVector<LmTran3D>& locations);

  // Aligns every frame in place; true. False, frames untouched, when the curve is
  // not a polyline set or chains into fewer than two points.
  bool execute();

private:
  bool getPolyLineData();
  void getClosestPointParam(LmTran3D const& frame, unsigned& n, double& t) const;
  void getClosestPointParamEverySegment(LmVec3F const& p, unsigned& n) const;
  LmVec3D getTangentDir(LmTran3D const& frame) const;
  LmVec3D bisector(LmVec3F const& p0, LmVec3F const& p1, LmVec3F const& p2) const;
  bool isSameDirection() const;
  void alignLocation(LmTran3D& frame) const;
  unsigned nextEdge(unsigned n) const;
  unsigned prevEdge(unsigned n) const;
  LmVec3F const& getPoint(unsigned i) const { return points_[std::size_t(chain_[i])]; }

  JtNode const* curve_;
  LmTran3F placement_;
  ApiApproxPointsSetProjectionData const* data_;
  RWClassicTValOrderedVector<LmTran3D>* locations_;
  std::vector<int> chain_;
  std::vector<LmVec3F> points_;
  unsigned segmentCount_ = 0;
  unsigned currentLocation_ = 0;
  unsigned locationCount_ = 0;
  bool closed_ = false;
  bool sameDirection_ = true;
  // Segment tree for the nearest place, built when many frames meet many segments.
  struct SegmentIndex;
  std::shared_ptr<const SegmentIndex> index_;
};
