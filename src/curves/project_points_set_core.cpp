// Candidates of a point over the shapes, nearest boxes first.
//
// With the indexed search, a shape is asked for the finder's frames within a
// reach that starts at the nearer of the point's nearest facet and the best
// candidate so far, plus the candidate window of 1; the answer stands once the
// shape's window covers the best distance after this shape plus 1 (every frame
// that can become a candidate, and the new best, are then exactly those of the
// finder's whole walk). Otherwise the reach is widened, up to every facet.
#include "curves/project_points_set_core.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <jt/JtBox3.h>
#include <jt/JtSquareMatrix.h>
#include <jtk/JtNode.h>
#include <jtk/JtPath.h>

#include "curves/normals_core.h"

namespace nuvo {
namespace curves {

namespace {

// The distance window of the projection: shapes, candidates and gaps within it
// count, in shape units.
const float kDistanceTolerance = 1.0f;

}  // namespace

PointsSetCandidates::PointsSetCandidates(std::vector<shapeDat>& shapes, bool getTriCent, FrameSearch search)
    : shapes_(&shapes), getTriCent_(getTriCent), search_(search) {}

const PointsSetCandidates::Placement& PointsSetCandidates::placementOf(const shapeDat& shape) {
  const auto key = std::make_pair(static_cast<const JtNode*>(shape.node), shape.pathBits);
  auto it = placements_.find(key);
  if (it != placements_.end()) return it->second;
  JtSquareMatrix<float, 4> m;
  JtPath(shape.node, shape.pathBits).accumulateTransforms(m, 0, 0x7fffffff);
  // The JT matrix applies to row vectors: its transpose maps shape points to
  // world points for the suite's column vectors.
  Placement p;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) p.toWorld(r, c) = double(m(c, r));
  p.fromWorld = LmTran3F(p.toWorld).inverse();
  p.worldBox = shape.node->bBoxWC(shape.pathBits);
  return placements_.emplace(key, p).first->second;
}

SurfaceFrames& PointsSetCandidates::framesOf(JtNode* node) {
  std::unique_ptr<SurfaceFrames>& s = surfaces_[node];
  if (!s) s = std::make_unique<SurfaceFrames>(node, true, getTriCent_, search_);
  return *s;
}

bool PointsSetCandidates::projectPointOnShapes(const LmVec3D& point, RWClassicTValOrderedVector<locDat>& list) {
  const LmVec3F p(point);
  std::vector<shapeDat>& shapes = *shapes_;
  for (shapeDat& s : shapes) {
    if (s.node == nullptr) continue;
    const JtBox3<float>& box = placementOf(s).worldBox;
    if (!box.isValid()) continue;
    double sum = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double v = p[std::size_t(a)];
      const double e = v < box.min[a] ? double(box.min[a]) - v : (v > box.max[a] ? v - double(box.max[a]) : 0.0);
      sum += e * e;
    }
    s.dist = float(std::sqrt(sum));
  }
  std::stable_sort(shapes.begin(), shapes.end(), [](const shapeDat& a, const shapeDat& b) { return a.dist < b.dist; });
  list.clear();
  float best = FLT_MAX;
  bool any = false;
  for (const shapeDat& s : shapes) {
    if (!(best > s.dist - kDistanceTolerance)) break;
    if (s.node == nullptr) continue;
    if (projectPointOnShape(p, placementOf(s), s, list, best)) any = true;
  }
  return any;
}

bool PointsSetCandidates::projectPointOnShape(const LmVec3F& p, const Placement& placement, const shapeDat& shape,
                                              RWClassicTValOrderedVector<locDat>& list, float& best) {
  const LmVec3D local(placement.fromWorld.transform(p));
  SurfaceFrames& surface = framesOf(shape.node);
  // Edge candidates just past the nearest facet; facet frames up to the window
  // the candidates need.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  FramesReach reach{kInf, kInf};
  if (search_ == FrameSearch::kIndexed) {
    const double nearest = surface.nearestDistance(local);
    reach.reach = nearest * (1.0 + 1e-6) + 2.0 * SubsetWatch::kMargin + 1e-6;
    reach.depth = std::max(reach.reach, (std::min(double(best), nearest) + double(kDistanceTolerance)) * (1.0 + 1e-6) +
                                            2.0 * SubsetWatch::kMargin + 1e-6);
  }
  float after = best;
  for (;;) {
    frames_.clear();
    distances_.clear();
    exact_.clear();
    const FramesWindow got = surface.frames(local, reach, frames_, distances_, exact_);
    after = best;
    for (std::size_t i = 0; i < distances_.entries(); ++i) after = std::min(after, distances_(i));
    // Every frame that can be a candidate, and the new best, lie below the window.
    const float limit = after + kDistanceTolerance;
    const double need = after < FLT_MAX ? double(limit) * (1.0 + 1e-6) + 1e-9 : kInf;
    if (!(got.window < kInf) || need < got.window) break;
    reach = nextReach(reach, need, got);
  }
  best = after;
  bool appended = false;
  for (std::size_t i = 0; i < distances_.entries(); ++i) {
    locDat c;
    c.frame = placement.toWorld * frames_(i);
    c.id = shape.id;
    c.dist = distances_(i);
    if (!(c.dist < best + kDistanceTolerance)) continue;
    bool same = false;
    for (std::size_t k = 0; k < list.entries() && !same; ++k) same = list(k).sameAs(c);
    if (same) continue;
    list.append(c);
    appended = true;
  }
  return appended;
}

}  // namespace curves
}  // namespace nuvo
