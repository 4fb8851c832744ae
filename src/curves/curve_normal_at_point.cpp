// The normal of a planar curve at a point: the segment chosen by the second
// point, the first point's foot on it, and the direction raised in the curve's
// plane or dropped to the first point.
#include <NuVoUtilsAlgCurveNormalAtPoint.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include <NuVoUtilsInterface.h>
#include <jt/JtGeomFunctions.h>
#include <jtk/JtShape.h>
#include <suite/ApiTypesConversion.h>
#include <suite/LmPolygon3F.h>

#include "curves/closest_polyline.h"

namespace {

const float kRangeMargin = 1e-4f;
// Within 0.01 (squared) the second point lies on the curve.
const float kOnCurveSq = 1e-4f;
// A foot beyond a segment's end within 0.1 (squared) counts as the end.
const float kNearEndSq = 0.01f;
// Segments shorter than 0.01 (squared length) have no direction of their own.
const float kShortSegmentSq = 1e-4f;
// Vertices taken for the plane normal.
constexpr int kPlaneVertices = 100;

}  // namespace

NuVoUtilsAlgCurveNormalAtPoint::NuVoUtilsAlgCurveNormalAtPoint(JtNode* node, LmVec3F const& firstPoint,
                                                               LmVec3F const& secondPoint)
    : node_(node), firstPoint_(&firstPoint), secondPoint_(&secondPoint) {}

NuVoUtilsAlgCurveNormalAtPoint::~NuVoUtilsAlgCurveNormalAtPoint() = default;

bool NuVoUtilsAlgCurveNormalAtPoint::isInRange(double t) {
  return t > -double(kRangeMargin) && t < 1.0 + double(kRangeMargin);
}

LmVec3F const& NuVoUtilsAlgCurveNormalAtPoint::stripVertex(int position) const {
  return points_[std::size_t(indices_[std::size_t(stripStart_ + position)])];
}

bool NuVoUtilsAlgCurveNormalAtPoint::execute() {
  lodShapes_.setLength(0);
  NuVoUtilsInterface::getLODShapes(node_, lodShapes_);
  if (lodShapes_.length() == 0) return false;
  int strip = -1;
  if (!findClosestStrip(strip)) return false;
  return dropNormalOnStrip(strip);
}

bool NuVoUtilsAlgCurveNormalAtPoint::findClosestStrip(int& strip) {
  const JtShape* first = lodShapes_.at(0);
  if (first == nullptr || std::strcmp(first->typeID()->nameText(), "JtPolylineSet") != 0) return false;
  double best = FLT_MAX;
  strip = -1;
  if (!findClosestStrip(best, strip) || strip < 0) return false;
  return nuvo::curves::polylineRange(primStarts_, indices_, strip, stripStart_, stripVertexCount_);
}

bool NuVoUtilsAlgCurveNormalAtPoint::findClosestStrip(double& best, int& strip) {
  if (!nuvo::curves::readPolylines(lodShapes_.at(0), polylineCount_, primStarts_, indices_, points_)) return false;
  nuvo::curves::closestPolyline(primStarts_, indices_, points_, polylineCount_, *secondPoint_, best, strip);
  return true;
}

bool NuVoUtilsAlgCurveNormalAtPoint::dropNormalOnStrip(int strip) {
  if (stripVertexCount_ < 2) return false;
  const LmVec3F& first = *firstPoint_;
  const LmVec3F& second = *secondPoint_;
  double best = FLT_MAX;
  int chosen = -1;
  for (int k = 1; k < stripVertexCount_ && best > double(kOnCurveSq); ++k) {
    const LmVec3F& a = stripVertex(k - 1);
    const LmVec3F& b = stripVertex(k);
    const LmVec3F ab = b - a;
    const float len2 = ab.dot(ab);
    double d = 0.0;
    const bool point = len2 < kShortSegmentSq;
    const double t = point ? 0.0 : double((first - a).dot(ab)) / double(len2);
    if (point || isInRange(t)) {
      d = nuvo::geom::squaredDistanceToSegment(second, a, b);
    } else {
      const LmVec3F& end = t <= -double(kRangeMargin) ? a : b;
      const LmVec3F foot = nuvo::geom::interpolatePoint(t, a, b);
      if (!(nuvo::geom::pointDistSq(foot, end) < kNearEndSq)) continue;
      d = nuvo::geom::pointDistSq(end, second);
    }
    if (d < best) {
      best = d;
      chosen = k;
    }
  }
  if (chosen < 0) return false;
  const bool ok = best <= double(kOnCurveSq) ? raiseNormalOnSegment(strip, chosen) : dropNormalToSegment(chosen);
  return ok && normalDirection_.normalize();
}

bool NuVoUtilsAlgCurveNormalAtPoint::dropNormalToSegment(int k) {
  const LmVec3F& a = stripVertex(k - 1);
  const LmVec3F& b = stripVertex(k);
  const double t = nuvo::geom::segmentParameter(*firstPoint_, a, b);
  if (!isInRange(t)) return false;
  normalStartPoint_ = nuvo::geom::interpolatePoint(t, a, b);
  normalDirection_ = *firstPoint_ - normalStartPoint_;
  return true;
}

bool NuVoUtilsAlgCurveNormalAtPoint::raiseNormalOnSegment(int strip, int k) {
  const LmVec3F& a = stripVertex(k - 1);
  const LmVec3F& b = stripVertex(k);
  const double t = nuvo::geom::segmentParameter(*firstPoint_, a, b);
  if (!isInRange(t)) return false;
  normalStartPoint_ = nuvo::geom::interpolatePoint(t, a, b);
  LmVec3F n;
  if (!getPlaneNorm(strip, n)) return false;
  normalDirection_ = (b - a).cross(n);
  return true;
}

bool NuVoUtilsAlgCurveNormalAtPoint::getPlaneNorm(int, LmVec3F& normal) const {
  const int count = ApiTypesConversion::toInt(points_.size());
  LmPolygon3F polygon(points_.data(), std::min(count, kPlaneVertices));
  LmVec3F n;
  if (!polygon.getNormal(n) || !(n.norm_approx() > 1e-4f)) return false;
  normal = n;
  return true;
}
