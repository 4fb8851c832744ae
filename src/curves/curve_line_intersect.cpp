// Line-curve intersection: the nearest polyline, the line clipped to its grown
// box, then segment against segment.
#include <NuVoUtilsAlgCurveLineIntersect.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include <NuVoUtilsInterface.h>
#include <jt/JtGeomFunctions.h>
#include <jtk/JtShape.h>

#include "curves/closest_polyline.h"

namespace {

// Parameters this close to a segment's ends count as the ends.
const float kBound = 1e-4f;
// Hits: closest points within sqrt(0.001) anywhere, within sqrt(0.1) inside.
const float kHitAnywhereSq = 0.001f;
constexpr double kHitInsideSq = 0.1;
// Segments whose cross product with the clipped line is shorter (squared) are parallel.
const float kParallelSq = 1e-6f;
// A direction component below this makes the line parallel to that pair of faces.
const float kParallelAxis = 1e-4f;

}  // namespace

NuVoUtilsAlgCurveLineIntersect::NuVoUtilsAlgCurveLineIntersect(JtNode* node, LmVec3F const& pickPoint,
                                                               LmVec3F const& linePoint, LmVec3F const& lineDirection,
                                                               RWClassicTValOrderedVector<LmVec3D>& results)
    : node_(node), pickPoint_(&pickPoint), linePoint_(&linePoint), lineDirection_(&lineDirection), results_(&results) {}

NuVoUtilsAlgCurveLineIntersect::~NuVoUtilsAlgCurveLineIntersect() = default;

bool NuVoUtilsAlgCurveLineIntersect::execute() {
  lodShapes_.setLength(0);
  NuVoUtilsInterface::getLODShapes(node_, lodShapes_);
  if (lodShapes_.length() == 0) return false;
  int strip = -1;
  const bool result = findStripClosestToPickPoint(strip);
  if (result && intersectLineStrip()) sortIntersections();
  return result;
}

bool NuVoUtilsAlgCurveLineIntersect::findStripClosestToPickPoint(int& strip) {
  const JtShape* first = lodShapes_.at(0);
  if (first == nullptr || !first->isA(JtPolylineSet::classTypeID())) return false;
  double best = FLT_MAX;
  strip = -1;
  if (!findStripClosestToPickPoint(best, strip) || strip < 0) return false;
  return nuvo::curves::polylineRange(primStarts_, indices_, strip, stripStart_, stripVertexCount_);
}

bool NuVoUtilsAlgCurveLineIntersect::findStripClosestToPickPoint(double& best, int& strip) {
  if (!nuvo::curves::readPolylines(lodShapes_.at(0), polylineCount_, primStarts_, indices_, points_)) return false;
  nuvo::curves::closestPolyline(primStarts_, indices_, points_, polylineCount_, *pickPoint_, best, strip);
  return true;
}

void NuVoUtilsAlgCurveLineIntersect::stripBBox(LmVec3F& min, LmVec3F& max) const {
  static const LmVec3F margin(1.0f, 1.0f, 1.0f);
  min = LmVec3F(FLT_MAX, FLT_MAX, FLT_MAX);
  max = LmVec3F(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (int k = 0; k < stripVertexCount_; ++k) {
    const LmVec3F& v = points_[std::size_t(indices_[std::size_t(stripStart_ + k)])];
    for (std::size_t a = 0; a < 3; ++a) {
      min[a] = std::min(min[a], v[a]);
      max[a] = std::max(max[a], v[a]);
    }
  }
  min = min - margin;
  max = max + margin;
}

bool NuVoUtilsAlgCurveLineIntersect::clipInfinitLineByStripBBox(LmVec3F& p, LmVec3F& q) const {
  LmVec3F lo, hi;
  stripBBox(lo, hi);
  const LmVec3F& o = *linePoint_;
  // The clip is the same for every length of the direction; a unit direction
  // keeps the parallel test meaningful for short ones.
  LmVec3F d = *lineDirection_;
  if (!d.normalize()) return false;
  float tmin = -FLT_MAX, tmax = FLT_MAX;
  for (std::size_t a = 0; a < 3; ++a) {
    if (std::fabs(d[a]) < kParallelAxis) {
      if (!(lo[a] <= o[a] && o[a] <= hi[a])) return false;
      continue;
    }
    float t1 = (lo[a] - o[a]) / d[a], t2 = (hi[a] - o[a]) / d[a];
    if (t1 > t2) std::swap(t1, t2);
    tmin = std::max(tmin, t1);
    tmax = std::min(tmax, t2);
    if (tmin > tmax) return false;
  }
  p = o + d * tmin;
  q = o + d * tmax;
  return true;
}

bool NuVoUtilsAlgCurveLineIntersect::intersectSegmentSegment(LmVec3F const& a, LmVec3F const& b, LmVec3F const& p,
                                                             LmVec3F const& q, LmVec3F& hit) const {
  const LmVec3F c = (b - a).cross(q - p);
  if (c.dot(c) <= kParallelSq) return false;
  LmVec3F c1, c2;
  double s = 0.0, t = 0.0;
  const float e = nuvo::geom::segmentSegmentClosest(a, b, p, q, c1, c2, s, t);
  if (!(e < kHitAnywhereSq || (isInBound(s) && double(e) < kHitInsideSq))) return false;
  hit = (c1 + c2) * 0.5f;
  return true;
}

bool NuVoUtilsAlgCurveLineIntersect::isInBound(double t) {
  return t > double(kBound) && t < double(1.0f - kBound);
}

bool NuVoUtilsAlgCurveLineIntersect::intersectLineStrip() {
  results_->clear();
  LmVec3F p, q;
  if (!clipInfinitLineByStripBBox(p, q) || p.equal(q)) return false;
  for (int k = 1; k < stripVertexCount_; ++k) {
    const LmVec3F& a = points_[std::size_t(indices_[std::size_t(stripStart_ + k - 1)])];
    const LmVec3F& b = points_[std::size_t(indices_[std::size_t(stripStart_ + k)])];
    LmVec3F hit;
    if (intersectSegmentSegment(a, b, p, q, hit)) results_->append(LmVec3D(hit));
  }
  return results_->entries() > 0;
}

void NuVoUtilsAlgCurveLineIntersect::sortIntersections() {
  const std::size_t n = results_->entries();
  const LmVec3D pick(*pickPoint_);
  std::vector<double> dist(n);
  for (std::size_t i = 0; i < n; ++i) {
    const LmVec3D d = (*results_)(i)-pick;
    dist[i] = d.dot(d);
  }
  // Nearest first; equal distances keep their order.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(), [&dist](std::size_t a, std::size_t b) { return dist[a] < dist[b]; });
  std::vector<LmVec3D> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = (*results_)(order[i]);
  for (std::size_t i = 0; i < n; ++i) (*results_)(i) = sorted[i];
  for (std::size_t i = n; i-- > 1;)
    if ((*results_)(i).equal((*results_)(i - 1))) results_->removeAt(i);
}
