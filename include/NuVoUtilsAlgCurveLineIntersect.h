// NuVoUtilsAlgCurveLineIntersect: where an infinite line (a pick ray) crosses or
// nearly touches the polyline of a curve node nearest to a pick point.
//
//   RWClassicTValOrderedVector<LmVec3D> hits;
//   NuVoUtilsAlgCurveLineIntersect alg(curveNode, pick, rayPoint, rayDirection, hits);
//   if (alg.execute()) { /* hits: nearest to pick first; may be empty */ }
//
// The curve node is any node whose first level-of-detail shape is a polyline set;
// only that shape is searched. The polyline chosen holds the segment nearest to
// the pick point (the first one within 0.01). The line is clipped to that
// polyline's box grown by 1 on every side; each of its segments not parallel to
// the clipped line meets it where their closest points lie within sqrt(0.001), or
// within sqrt(0.1) when the closest point is inside the segment (more than 1e-4
// from both ends); the hit is the middle of the two closest points. Hits are
// ordered by distance from the pick point, and a hit equal to the one before it
// (within 1e-6 per axis) is dropped. Everything is computed in float, in the
// shape's coordinates; the direction may have any length.
#pragma once

#include <vector>

#include <NuVoUtilsExport.h>
#include <jt/JtSharedPtrVec.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmVec3.h>

class JtNode;
class JtShape;

class NUVO_API NuVoUtilsAlgCurveLineIntersect {
public:
  // node: borrowed; can be null. pickPoint, linePoint, lineDirection, results: kept
  // by address, must outlive the object.
  NuVoUtilsAlgCurveLineIntersect(JtNode* node, LmVec3F const& pickPoint, LmVec3F const& linePoint,
                                 LmVec3F const& lineDirection, RWClassicTValOrderedVector<LmVec3D>& results);
  NuVoUtilsAlgCurveLineIntersect(const NuVoUtilsAlgCurveLineIntersect&) = default;
  NuVoUtilsAlgCurveLineIntersect(NuVoUtilsAlgCurveLineIntersect&&) noexcept = default;
  ~NuVoUtilsAlgCurveLineIntersect();

  // True when a polyline was chosen (results cleared and filled, possibly empty);
  // false, results untouched, for a node without level-of-detail shapes, whose
  // first shape is not a polyline set, or that has no polyline of two indices.
  // @throw RWBoundsErr from the results list.
  bool execute();

private:
  bool findStripClosestToPickPoint(int& strip);
  bool findStripClosestToPickPoint(double& best, int& strip);
  void stripBBox(LmVec3F& min, LmVec3F& max) const;
  bool clipInfinitLineByStripBBox(LmVec3F& p, LmVec3F& q) const;
  bool intersectLineStrip();
  bool intersectSegmentSegment(LmVec3F const& a, LmVec3F const& b, LmVec3F const& p, LmVec3F const& q,
                               LmVec3F& hit) const;
  static bool isInBound(double t);
  void sortIntersections();

  JtNode* node_;
  LmVec3F const* pickPoint_;
  LmVec3F const* linePoint_;
  LmVec3F const* lineDirection_;
  RWClassicTValOrderedVector<LmVec3D>* results_;
  int polylineCount_ = 0;
  std::vector<int> primStarts_;
  std::vector<int> indices_;
  std::vector<LmVec3F> points_;
  int stripStart_ = 0;
  Jt::SharedPtrVec<JtShape> lodShapes_;
  int stripVertexCount_ = 0;
};
