// Frames along a chained curve: each frame's nearest place, the direction of the
// frames along the chain, the tangent at the place, and the frame rebuilt about
// its own z axis.
//
// The nearest place scans the segments in chain order, a segment replacing the
// best one when its squared distance is at most the best + 1e-6, so the later of
// nearly equal segments wins and the best may creep up by up to 1e-6 a step. With
// many frames on a long curve the scan is answered from a tree over the segments:
// the segments within a reach of the nearest one are scanned in chain order
// instead; from the nearest segment on the scan's state is the same, and the
// segments left out lose as long as the best stays far enough below the reach,
// which is checked (else the whole scan runs).
#include <NuVoUtilsAlignLocationsByCurve.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <jt/JtGeomFunctions.h>

#include "curves/NuVoUtilsPolylineChainer.h"
#include "curves/facet_tree.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Parameters within this of a segment's end count as the end vertex.
const float kEndParameter = 1e-4f;
// The scan replaces its best segment by one at most this much farther (squared).
constexpr double kLaterSegmentWins = 1e-6;
// Frames x segments above which the nearest place is found through the tree.
constexpr double kTreeWork = 1e6;

}  // namespace

struct NuVoUtilsAlignLocationsByCurve::SegmentIndex {
  nuvo::curves::FacetTree tree;
  double magnitude = 0.0;
};

NuVoUtilsAlignLocationsByCurve::NuVoUtilsAlignLocationsByCurve(JtNode const* curve, LmTran3D const& placement,
                                                               ApiApproxPointsSetProjectionData const& data,
                                                               RWClassicTValOrderedVector<LmTran3D>& locations)
    : curve_(curve), placement_(placement), data_(&data), locations_(&locations) {}

unsigned NuVoUtilsAlignLocationsByCurve::nextEdge(unsigned n) const {
  if (n + 1 <= segmentCount_) return n + 1;
  return closed_ ? 1u : n;
}

unsigned NuVoUtilsAlignLocationsByCurve::prevEdge(unsigned n) const {
  if (n > 0) return n - 1;
  return closed_ ? segmentCount_ - 1 : 0u;
}

bool NuVoUtilsAlignLocationsByCurve::getPolyLineData() {
  chain_.clear();
  points_.clear();
  if (!NuVoUtilsPolylineChainer(curve_, &chain_, &points_).execute() || chain_.size() < 2) return false;
  segmentCount_ = unsigned(chain_.size() - 1);
  for (LmVec3F& p : points_) p = placement_.transform(p);
  return true;
}

void NuVoUtilsAlignLocationsByCurve::getClosestPointParamEverySegment(LmVec3F const& p, unsigned& n) const {
  double best = DBL_MAX;
  for (unsigned i = 0; i < segmentCount_; ++i) {
    const double d = nuvo::geom::squaredDistanceToSegment(p, getPoint(i), getPoint(i + 1));
    if (d <= best + kLaterSegmentWins) {
      best = d;
      n = i;
    }
  }
}

void NuVoUtilsAlignLocationsByCurve::getClosestPointParam(LmTran3D const& frame, unsigned& n, double& t) const {
  const LmVec3F p(frame.getTranslation());
  n = 0;
  bool done = false;
  if (index_) {
    // Float distances of points of magnitude M are off by a few ulps of M.
    const double m = std::max(index_->magnitude, double(std::max(std::fabs(p[0]), std::max(std::fabs(p[1]), std::fabs(p[2])))));
    const double tau = 1e-6 * (m + 1.0);
    const LmVec3D pd(p);
    const double reach = index_->tree.nearestDistance(pd) + 1e-3 + 4.0 * tau;
    std::vector<int> near;
    index_->tree.collect(pd, reach, near);
    std::sort(near.begin(), near.end());
    double best = DBL_MAX, nearest = DBL_MAX;
    for (int i : near) nearest = std::min(nearest, double(nuvo::geom::squaredDistanceToSegment(p, getPoint(unsigned(i)), getPoint(unsigned(i) + 1))));
    double highest = -1.0;
    bool pastNearest = false;
    for (int i : near) {
      const double d = nuvo::geom::squaredDistanceToSegment(p, getPoint(unsigned(i)), getPoint(unsigned(i) + 1));
      if (d <= best + kLaterSegmentWins) {
        best = d;
        n = unsigned(i);
      }
      if (d == nearest) pastNearest = true;
      if (pastNearest) highest = std::max(highest, best);
    }
    // A segment left out lies farther than reach - tau in float; it never wins
    // while the best stays below that, squared, less the step.
    const double out = reach - tau;
    done = !near.empty() && highest >= 0.0 && highest + kLaterSegmentWins < out * out;
  }
  if (!done) getClosestPointParamEverySegment(p, n);
  const LmVec3F a = getPoint(n), d = getPoint(n + 1) - a;
  const float len2 = d.dot(d);
  t = len2 < kEndParameter ? 0.0 : double((p - a).dot(d)) / double(len2);
  if (t > double(1.0f - kEndParameter)) {
    n = nextEdge(n);
    t = 0.0;
  }
}

bool NuVoUtilsAlignLocationsByCurve::isSameDirection() const {
  auto pos = [this](std::size_t k) {
    unsigned n = 0;
    double t = 0.0;
    getClosestPointParam((*locations_)[k], n, t);
    return double(n) + t;
  };
  double p0 = pos(0), p1 = pos(1);
  if (!closed_) return p0 < p1;
  if (locationCount_ < 3) {
    // Two frames on a loop: the shorter way from the first to the second.
    double forward = p1 - p0;
    if (forward < 0.0) forward += double(segmentCount_);
    return forward <= double(segmentCount_) - forward;
  }
  double p2 = pos(2);
  for (std::size_t next = 3;; ++next) {
    if (p0 < p1 && p1 < p2) return true;
    if (p0 > p1 && p1 > p2) return false;
    if (next > 5 || next >= locationCount_) return true;
    p0 = p1;
    p1 = p2;
    p2 = pos(next);
  }
}

LmVec3D NuVoUtilsAlignLocationsByCurve::bisector(LmVec3F const& p0, LmVec3F const& p1, LmVec3F const& p2) const {
  LmVec3D a(p1 - p0), b(p2 - p1);
  if (!a.normalize()) return LmVec3D(p2 - p1);
  if (!b.normalize()) return a;
  return a + b;
}

LmVec3D NuVoUtilsAlignLocationsByCurve::getTangentDir(LmTran3D const& frame) const {
  unsigned n = 0;
  double t = 0.0;
  getClosestPointParam(frame, n, t);
  LmVec3D d;
  if (t >= double(kEndParameter) && t <= double(1.0f - kEndParameter)) {
    d = LmVec3D(getPoint(nextEdge(n)) - getPoint(n));
  } else {
    const LmVec3D forward(getPoint(nextEdge(n)) - getPoint(n));
    const LmVec3D backward(getPoint(n) - getPoint(prevEdge(n)));
    const bool first = locationCount_ >= 2 && currentLocation_ == 0;
    const bool last = locationCount_ >= 2 && currentLocation_ + 1 == locationCount_;
    const LmVec3D zero;
    // Where the chosen edge does not exist (an open curve's ends) or the edges
    // cancel (a reversal), the other edge at the vertex.
    if (first) {
      d = sameDirection_ ? forward : backward;
      if (d.equal(zero)) d = sameDirection_ ? backward : forward;
    } else if (last) {
      d = sameDirection_ ? backward : forward;
      if (d.equal(zero)) d = sameDirection_ ? forward : backward;
    } else {
      d = bisector(getPoint(prevEdge(n)), getPoint(n), getPoint(nextEdge(n)));
      if (d.equal(zero)) d = forward.equal(zero) ? backward : forward;
    }
  }
  return sameDirection_ ? d : -d;
}

void NuVoUtilsAlignLocationsByCurve::alignLocation(LmTran3D& frame) const {
  LmVec3D z = frame.getZOrientationVec();
  if (!z.normalize()) return;
  const LmVec3D d = getTangentDir(frame);
  LmVec3D x = d.cross(z);
  if (!x.normalize()) return;
  LmVec3D y = z.cross(x);
  y.normalize();
  frame.set(x, y, z, frame.getTranslation());

  LmTran3D r1 = LmTran3D::unit(), r2 = LmTran3D::unit();
  const int normal = int(data_->normalDirection()), approach = int(data_->approachDirection());
  if (normal == 0) {
    r1.setRotationRPY(LmVec3D(0.0, 3.0 * kPi / 2.0, 0.0));
    r2.setRotationRPY(approach == 2 ? LmVec3D(3.0 * kPi / 2.0, 0.0, 0.0) : LmVec3D(2.0 * kPi, 0.0, 0.0));
  } else if (normal == 1) {
    if (approach == 2) {
      r1.setRotationRPY(LmVec3D(kPi / 2.0, 0.0, kPi));
    } else {
      r1.setRotationRPY(LmVec3D(kPi / 2.0, 0.0, 0.0));
      r2.setRotationRPY(LmVec3D(0.0, kPi / 2.0, 0.0));
    }
  } else if (normal == 2 && approach == 0) {
    r1.setRotationRPY(LmVec3D(0.0, 0.0, kPi / 2.0));
  }
  frame = (frame * r1) * r2;
}

bool NuVoUtilsAlignLocationsByCurve::execute() {
  locationCount_ = unsigned(locations_->entries());
  if (!getPolyLineData()) return false;
  closed_ = segmentCount_ > 2 && getPoint(0).equal(getPoint(segmentCount_));
  index_.reset();
  if (double(locationCount_) * double(segmentCount_) > kTreeWork) {
    auto index = std::make_shared<SegmentIndex>();
    std::vector<float> corners(9 * std::size_t(segmentCount_));
    std::vector<float> slack(segmentCount_, 0.0f);
    for (unsigned i = 0; i < segmentCount_; ++i) {
      const LmVec3F &a = getPoint(i), &b = getPoint(i + 1);
      float* c = &corners[9 * std::size_t(i)];
      for (int k = 0; k < 3; ++k) {
        c[k] = a[std::size_t(k)];
        c[3 + k] = b[std::size_t(k)];
        c[6 + k] = b[std::size_t(k)];
        index->magnitude = std::max(index->magnitude, double(std::max(std::fabs(a[std::size_t(k)]), std::fabs(b[std::size_t(k)]))));
      }
    }
    index->tree.build(corners.data(), slack.data(), segmentCount_);
    index_ = index;
  }
  sameDirection_ = locationCount_ >= 2 ? isSameDirection() : true;
  for (unsigned k = 0; k < locationCount_; ++k) {
    currentLocation_ = k;
    alignLocation((*locations_)[k]);
  }
  return true;
}
