// Choosing points along the curve, projecting them and turning the frames.
//
// The projection of one point keeps the nearest of the finder's frames over all
// surfaces. With the indexed search every surface is asked for its frames within
// a reach that starts just beyond the nearest facet of any surface; the nearest
// frame found is the answer once it lies inside every surface's window (each
// surface's frames below its window are exactly those of the finder's whole
// walk, so no nearer frame and no earlier frame at the same distance is missing).
// Otherwise the reach is widened, up to every facet.
#include "curves/project_curve_core.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <NuVoUtilsInterface.h>
#include <jt/JtGeomFunctions.h>
#include <jtk/JtShape.h>
#include <suite/ApiTypesConversion.h>

#include "curves/normals_core.h"

namespace nuvo {
namespace curves {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void curveProjectionTurns(int normalDirection, int approachDirection, LmTran3D& r1, LmTran3D& r2) {
  r1 = LmTran3D::unit();
  r2 = LmTran3D::unit();
  switch (normalDirection) {
    case 0:
      r1.setRotationRPY(LmVec3D(0.0, 3.0 * kPi / 2.0, 0.0));
      r2.setRotationRPY(approachDirection == 1 ? LmVec3D(3.0 * kPi / 2.0, 0.0, 0.0) : LmVec3D(2.0 * kPi, 0.0, 0.0));
      break;
    case 1:
      r1.setRotationRPY(LmVec3D(kPi / 2.0, 0.0, 0.0));
      if (approachDirection != 0) r2.setRotationRPY(LmVec3D(0.0, kPi / 2.0, 0.0));
      break;
    case 2:
      if (approachDirection == 1) r1.setRotationRPY(LmVec3D(0.0, 0.0, 3.0 * kPi / 2.0));
      break;
    default:
      break;
  }
}

CurveProjection::CurveProjection(JtNode* curve, RWClassicTValOrderedVector<JtNode*>& surfaces,
                                 const LmTran3D& placement, const ApiApproxCurveProjectionData& request,
                                 FrameSearch search)
    : curve_(curve), surfaces_(&surfaces), placement_(&placement), request_(&request), search_(search) {}

bool CurveProjection::execute(RWClassicTValOrderedVector<LmTran3D>& out) {
  if (curve_ == nullptr || !curve_->isA(JtVertexShape::classTypeID())) {
    out.clear();
    return false;
  }
  // A request that cannot be met, or a curve without points, leaves out as it was.
  const double maxDist = request_->maximumDistanceBetweenPoints();
  if (!(maxDist > 0.0)) return false;
  count_ = 0;
  starts_.clear();
  indices_.clear();
  vertices_.clear();
  std::vector<LmVec3F> normals;
  NuVoUtilsInterface::GetShapeApxFromTopoMesh(static_cast<const JtVertexShape*>(curve_), count_, starts_, indices_,
                                              vertices_, normals, false);
  if (!createProjectionPointsSet()) return false;
  out.clear();

  onSurfaces_.clear();
  for (std::size_t s = 0; s < surfaces_->entries(); ++s)
    onSurfaces_.emplace_back((*surfaces_)(s), false, false, search_);
  for (std::size_t k = 0; k < codes_.entries(); ++k) {
    const LmVec3F p(placement_->transform(LmVec3D(getPoint(codes_(k)))));
    LmTran3D frame;
    if (projectPointOnSurfaces(p, frame)) out.append(frame);
  }
  if (out.entries() > 1) {
    alineProjectedLocations(out);
    return true;
  }
  return false;
}

bool CurveProjection::createProjectionPointsSet() {
  codes_.clear();
  extra_.clear();
  // One polyline is walked whole; of several, the first.
  if (indices_.empty()) return false;
  walkBegin_ = starts_.empty() ? 0 : starts_[0];
  walkEnd_ = starts_.size() < 2 ? int(indices_.size()) : starts_[1];
  if (walkBegin_ < 0 || walkEnd_ > int(indices_.size()) || walkEnd_ <= walkBegin_) return false;
  for (int k = walkBegin_; k < walkEnd_; ++k)
    if (indices_[std::size_t(k)] < 0 || std::size_t(indices_[std::size_t(k)]) >= vertices_.size()) return false;
  // At most one point per vertex and ceil(length / maxDist) per cut edge.
  const double maxDist = request_->maximumDistanceBetweenPoints();
  double bound = 1.0;
  for (int k = walkBegin_; k + 1 < walkEnd_; ++k)
    bound += std::max(1.0, std::ceil(double((vertexAt(k + 1) - vertexAt(k)).norm()) / maxDist));
  if (!(bound <= kMaxCurveProjectionPoints)) return false;

  codes_.append(walkBegin_);
  int i = walkBegin_;
  while (i < walkEnd_ - 1) {
    int next = i + 1;
    while (isLineSegmentValid(i, next)) ++next;
    if (next - i < 2) {
      devideToSubSegments(i, next);
      i = next;
    } else {
      codes_.append(next - 1);
      i = next - 1;
    }
  }
  return true;
}

bool CurveProjection::isLineSegmentValid(int i, int j) const {
  if (j >= walkEnd_) return false;
  const LmVec3F a = vertexAt(i), b = vertexAt(j);
  if (!(double((b - a).norm()) <= request_->maximumDistanceBetweenPoints())) return false;
  const double dev = request_->maximumDeviation();
  for (int k = i + 1; k < j; ++k)
    if (!(double(std::sqrt(nuvo::geom::squaredDistanceToSegment(vertexAt(k), a, b))) <= dev)) return false;
  return true;
}

void CurveProjection::devideToSubSegments(int i, int j) {
  const LmVec3D a(vertexAt(i)), b(vertexAt(j));
  const int parts = int(std::ceil(double((vertexAt(j) - vertexAt(i)).norm()) / request_->maximumDistanceBetweenPoints()));
  for (int r = 1; r < parts; ++r) {
    const double t = double(r) / double(parts);
    extra_.append(LmVec3F(a * (1.0 - t) + b * t));
    codes_.append(-ApiTypesConversion::toInt(extra_.entries()));
  }
  codes_.append(ApiTypesConversion::toInt(std::size_t(j)));
}

LmVec3F CurveProjection::getPoint(int code) const {
  if (code >= 0) return vertexAt(code);
  return extra_(std::size_t(-(code + 1)));
}

bool CurveProjection::projectPointOnSurfaces(const LmVec3F& point, LmTran3D& frame) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const LmVec3D p(point);
  const std::size_t n = onSurfaces_.size();
  // First just past the nearest facet of any surface.
  FramesReach reach{kInf, kInf};
  if (search_ == FrameSearch::kIndexed) {
    double nearest = kInf;
    for (SurfaceFrames& s : onSurfaces_) nearest = std::min(nearest, s.nearestDistance(p));
    reach.reach = reach.depth = nearest * (1.0 + 1e-6) + 2.0 * SubsetWatch::kMargin + 1e-6;
  }
  std::vector<FramesWindow> windows(n);
  for (;;) {
    frames_.clear();
    distances_.clear();
    exact_.clear();
    bool everyFacet = true;
    FramesWindow merged{kInf, kInf, false};
    for (std::size_t s = 0; s < n; ++s) {
      windows[s] = onSurfaces_[s].frames(p, reach, frames_, distances_, exact_);
      everyFacet = everyFacet && !(windows[s].window < kInf);
      merged.beyond = std::min(merged.beyond, windows[s].beyond);
      merged.byEdges = merged.byEdges || windows[s].byEdges;
    }
    double need = kInf;
    if (distances_.entries() > 0) {
      std::size_t best = 0;
      for (std::size_t i = 1; i < distances_.entries(); ++i)
        if (distances_(i) < distances_(best)) best = i;
      // Every surface's window must pass the nearest distance (as a float, with
      // its rounding), so no nearer frame and no earlier one as near is missing.
      need = double(distances_(best)) * (1.0 + 1e-6) + 1e-9;
      bool known = true;
      for (std::size_t s = 0; s < n; ++s) known = known && need < windows[s].window;
      if (known) {
        frame = frames_(best);
        return true;
      }
    } else if (everyFacet) {
      return false;
    }
    reach = nextReach(reach, need, merged);
  }
}

bool CurveProjection::getTangentDir(const RWClassicTValOrderedVector<LmTran3D>& frames, std::size_t i,
                                    LmVec3D& direction) const {
  const std::size_t n = frames.entries();
  if (n < 2) return false;
  const std::size_t j = i + 1 < n ? i : i - 1;
  // The chord from frame j to j + 1; where it has no length, the nearest chord
  // that has one, looking after it first.
  auto chord = [&](std::size_t k, LmVec3D& d) {
    d = frames(k + 1).getTranslation() - frames(k).getTranslation();
    return d.normalize();
  };
  if (chord(j, direction)) return true;
  for (std::size_t step = 1; step < n; ++step) {
    if (j + step + 1 < n && chord(j + step, direction)) return true;
    if (step <= j && chord(j - step, direction)) return true;
  }
  return false;
}

void CurveProjection::alineProjectedLocations(RWClassicTValOrderedVector<LmTran3D>& frames) const {
  LmTran3D r1, r2;
  curveProjectionTurns(request_->normalDirection(), request_->approachDirection(), r1, r2);
  for (std::size_t i = 0; i < frames.entries(); ++i) {
    LmVec3D t;
    if (!getTangentDir(frames, i, t)) continue;
    const LmTran3D& f = frames(i);
    const LmVec3D z = f.getZOrientationVec();
    LmVec3D x = t.cross(z);
    if (!x.normalize()) continue;
    LmVec3D y = z.cross(x);
    y.normalize();
    LmTran3D aligned;
    aligned.set(x, y, z, f.getTranslation());
    frames(i) = aligned * r1 * r2;
  }
}

}  // namespace curves
}  // namespace nuvo
