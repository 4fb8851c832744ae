// NuVoUtilsAlgCurveNormalAtPoint: a normal of a planar curve at a point: a start
// point on the curve and a unit direction.
//
//   NuVoUtilsAlgCurveNormalAtPoint alg(curveNode, first, pick);
//   if (alg.execute()) {
//     LmVec3F start = alg.normalStartPoint(), dir = alg.normalDirection();
//   }
//
// The second point (a pick) chooses the polyline (as the line-curve intersection
// does) and, within it, the segment: the one nearest to the second point among
// those onto whose line the first point projects within the segment (or at most
// 0.1 beyond one of its ends, which then counts as that end). When the second
// point lies on the curve (within 0.01), the normal starts at the first point's
// foot on that segment and lies in the curve's plane, along (b - a) x n, n the
// plane normal of the shape's first 100 vertices; otherwise it runs from the
// first point's foot on the segment to the first point. The curve node is any node
// whose first level-of-detail shape is exactly a polyline set (not a subclass).
// Everything is in float, in the shape's coordinates.
#pragma once

#include <vector>

#include <NuVoUtilsExport.h>
#include <jt/JtSharedPtrVec.h>
#include <suite/LmVec3.h>

class JtNode;
class JtShape;

class NUVO_API NuVoUtilsAlgCurveNormalAtPoint {
public:
  // node: borrowed; can be null. firstPoint, secondPoint: kept by address, must
  // outlive the object.
  NuVoUtilsAlgCurveNormalAtPoint(JtNode* node, LmVec3F const& firstPoint, LmVec3F const& secondPoint);
  NuVoUtilsAlgCurveNormalAtPoint(const NuVoUtilsAlgCurveNormalAtPoint&) = default;
  ~NuVoUtilsAlgCurveNormalAtPoint();

  // True with the normal found. False for a node without level-of-detail shapes, a
  // first shape that is not a polyline set, a chosen polyline of fewer than two
  // vertices, no segment near enough, a foot outside the segment, no plane normal,
  // or a zero direction; the results then keep what they held (the start point may
  // be set).
  bool execute();

  LmVec3F normalStartPoint() const { return normalStartPoint_; }
  LmVec3F normalDirection() const { return normalDirection_; }

private:
  bool findClosestStrip(int& strip);
  bool findClosestStrip(double& best, int& strip);
  bool dropNormalOnStrip(int strip);
  bool dropNormalToSegment(int k);
  bool raiseNormalOnSegment(int strip, int k);
  bool getPlaneNorm(int strip, LmVec3F& normal) const;
  static bool isInRange(double t);
  LmVec3F const& stripVertex(int position) const;

  JtNode* node_;
  LmVec3F const* firstPoint_;
  LmVec3F const* secondPoint_;
  LmVec3F normalStartPoint_;
  LmVec3F normalDirection_;
  int polylineCount_ = 0;
  std::vector<int> primStarts_;
  std::vector<int> indices_;
  std::vector<LmVec3F> points_;
  int stripStart_ = 0;
  Jt::SharedPtrVec<JtShape> lodShapes_;
  int stripVertexCount_ = 0;
};
