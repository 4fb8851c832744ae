#include "curves/normals_core.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <jt/JtGeomFunctions.h>

namespace nuvo {
namespace curves {

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Slivers thinner than this (doubled area over squared longest edge) get no bound
// on how far outside the walk may accept their projection: below it the rounding
// of the area test can exceed the 1 % allowance.
constexpr double kSliverRatio = 1e-6;

// A cached normal is usable when its normalisation succeeded; a failed one leaves
// a zero or non-finite vector, which a unit vector never is.
bool usable(const LmVec3F& n) {
  return std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]) &&
         (n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f);
}

uint64_t edgeKeyOf(const JtVtxHdl& a, const JtVtxHdl& b) {
  return (uint64_t(uint32_t(a.record())) << 32) | uint64_t(uint32_t(b.record()));
}

}  // namespace

const double kCosFeatureEdge = std::cos(40.0 * kDegToRad);
const double kCosFlatEdge = std::cos(10.0 * kDegToRad);
const double kCosEdgeVisible = std::cos(20.0 * kDegToRad);

bool facetNormalOf(const LmVec3F& pa, const LmVec3F& pb, const LmVec3F& pc, LmVec3F& normal) {
  normal = (pa - pc).cross(pb - pc);
  return normal.normalize();
}

bool featureCosine(const LmVec3F& na, const LmVec3F& nb, float& cosine) {
  cosine = na.dot(nb);
  return cosine < kCosFeatureEdge;
}

bool facetNormal(const JtTopoMesh* mesh, const JtFacetHdl& facet, FacetNormalCache cache, LmVec3F& normal) {
  const int atom = mesh->facetToAtom(facet);
  if (atom < 0) return false;
  const std::size_t a = std::size_t(atom);
  const bool cached = cache.normals != nullptr && cache.filled != nullptr && a < cache.normals->size() &&
                      a < cache.filled->size();
  if (cached && (*cache.filled)[a]) {
    normal = (*cache.normals)[a];
    return usable(normal);
  }
  float p[3][3];
  for (int k = 0; k < 3; ++k)
    if (!mesh->getVertexRecord(mesh->vertex(facet, k), p[k])) return false;
  const LmVec3F pa(p[0][0], p[0][1], p[0][2]), pb(p[1][0], p[1][1], p[1][2]), pc(p[2][0], p[2][1], p[2][2]);
  LmVec3F n;
  const bool ok = facetNormalOf(pa, pb, pc, n);
  if (cached) {
    (*cache.normals)[a] = n;
    (*cache.filled)[a] = true;
  }
  normal = n;
  return ok;
}

namespace {

// The feature-line test of an inner edge of facet f whose other half-edge is
// opposite (valid): the cosine between the two facets' normals, and whether it is
// below cos 40 degrees.
bool featureAcross(const JtTopoMesh* mesh, const JtFacetHdl& f, const JtHEdgeHdl& opposite, FacetNormalCache cache,
                   float& cosine) {
  cosine = -1.0f;
  LmVec3F na, nb;
  if (!facetNormal(mesh, f, cache, na) || !facetNormal(mesh, mesh->facet(opposite), cache, nb)) return false;
  return featureCosine(na, nb, cosine);
}

}  // namespace

bool isFeatureLine(const JtTopoMesh* mesh, const JtHEdgeHdl& halfEdge, FacetNormalCache cache, float& cosine) {
  cosine = -1.0f;
  const JtHEdgeHdl opposite = mesh->oppositeHEdge(halfEdge);
  if (!opposite.isValid()) return false;
  return featureAcross(mesh, mesh->facet(halfEdge), opposite, cache, cosine);
}

bool readSurfaceFacet(const JtTopoMesh* mesh, const JtFacetHdl& f, bool useFeatureLines, FacetNormalCache cache,
                      SurfaceFacet& out) {
  for (int i = 0; i < 3; ++i) {
    // Corner i is the source of half-edge i; the half-edge is a border when it has
    // no opposite, and otherwise (with feature lines) flagged by isFeatureLine.
    const JtHEdgeHdl opposite = mesh->oppositeHEdge(mesh->halfedge(f, i));
    out.v[i] = mesh->vertex(f, i);
    out.flag[i] = !opposite.isValid();
    out.cosine[i] = -1.0f;
    if (!out.flag[i] && useFeatureLines) out.flag[i] = featureAcross(mesh, f, opposite, cache, out.cosine[i]);
  }
  for (int i = 0; i < 3; ++i) {
    float xyz[3];
    if (!mesh->getVertexRecord(out.v[i], xyz)) return false;
    out.corner[i] = LmVec3D(xyz[0], xyz[1], xyz[2]);
  }
  return true;
}

double slackOf(const SurfaceFacet& f) {
  const LmVec3D e0 = f.corner[1] - f.corner[0], e1 = f.corner[2] - f.corner[1], e2 = f.corner[0] - f.corner[2];
  const double longest = std::max(e0.norm(), std::max(e1.norm(), e2.norm()));
  const double doubledArea = e0.cross(f.corner[2] - f.corner[0]).norm();
  if (!(doubledArea > kSliverRatio * longest * longest)) return std::numeric_limits<double>::infinity();
  double s = 0.0051 * longest;
  if (f.flag[0] || f.flag[1] || f.flag[2]) s = std::max(s, std::sqrt(kFlaggedEdgeReachSq));
  return s * 1.001 + 1e-9;
}

bool edgeFrameWanted(double f, double e, double cosine) {
  return (f / 10.0 > e && f - 10.0 > e) || (cosine > kCosFlatEdge && f > e);
}

// ---------------------------------------------------------------- subset watch

void SubsetWatch::onCandidate(const JtVtxHdl& a, const JtVtxHdl& b, double distance, bool won, double best) {
  nearestCandidate_ = std::min(nearestCandidate_, distance);
  if (failed_) return;
  if (!synced_) {
    if (distance < rInclude_ - kMargin) {
      // The first candidate this near: it wins in the whole walk too. Had its edge
      // been offered reversed before, the normals would have been averaged with a
      // state the subset may not share.
      const uint64_t reversed = edgeKeyOf(b, a);
      if (!won || std::find(earlierKeys_.begin(), earlierKeys_.end(), reversed) != earlierKeys_.end())
        failed_ = true;
      else
        synced_ = true;
    } else {
      earlierKeys_.push_back(edgeKeyOf(a, b));
    }
  } else if (won && !(best < rInclude_ - 2e-6)) {
    // The best crept up to where a candidate outside the subset could win.
    failed_ = true;
  }
}

// The edge frame is known to the subset, but whether it is added depends on facet
// frames farther than the subset is known to hold.
bool SubsetWatch::edgeRuleOpen(const NormalsWalkState& state) const {
  if (failed_ || !synced_) return false;
  const double e = state.bestEdgeDistance, f = state.smallestFacetDistance;
  return f > known() && edgeFrameWanted(known(), e, state.edgeCosine) != edgeFrameWanted(f, e, state.edgeCosine);
}

double SubsetWatch::window(const NormalsWalkState& state, bool* byEdges) const {
  const double edges = rInclude_ - kMargin;
  bool cut = true;
  double w = edges;
  if (failed_) {
    w = std::min(edges, nearestCandidate_);
  } else if (synced_) {
    cut = false;
    w = edgeRuleOpen(state) ? std::min(known(), state.bestEdgeDistance) : known();
  } else if (state.smallestFacetDistance <= known() && state.smallestFacetDistance <= edges) {
    // Every edge candidate is at least as far as the nearest facet frame: the rule
    // adds no edge frame in either walk.
    cut = false;
    w = known();
  }
  if (byEdges != nullptr) *byEdges = cut;
  return w;
}

double SubsetWatch::depthNeeded(const NormalsWalkState& state) const {
  if (!edgeRuleOpen(state)) return 0.0;
  // Past the smallest facet distance at which the rule adds the edge frame.
  const double e = state.bestEdgeDistance;
  const double past = state.edgeCosine > kCosFlatEdge ? e : std::max(10.0 * e, e + 10.0);
  return past * (1.0 + 1e-9) + 1e-9;
}

// ---------------------------------------------------------------- the walk

void NormalsWalk::addFrame(const LmVec3D& normal, const LmVec3D& origin, double distance) {
  const LmTran3F frame{LmVec3F(origin), LmVec3F(normal)};
  frames_.append(LmTran3D(frame));
  distances_.append(static_cast<float>(std::fabs(distance)));
  if (exact_ != nullptr) exact_->push_back(std::fabs(distance));
  s_.found = true;
}

bool NormalsWalk::considerEdgeProjection(const LmVec3D& a, const LmVec3D& b, const LmVec3D& n, LmVec3D& foot,
                                         double& distance) const {
  const double t = nuvo::geom::segmentParameter(point_, a, b);
  if (!(t >= 0.0 && t <= 1.0)) return false;
  foot = nuvo::geom::interpolatePoint(t, a, b);
  LmVec3D v = point_ - foot;
  distance = v.norm();
  // A point on the edge sees it from no direction.
  if (!(distance > 0.0)) return false;
  v /= distance;
  return std::fabs(n.dot(v)) > kCosEdgeVisible;
}

void NormalsWalk::projectOnTriangle(const SurfaceFacet& f) {
  if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2]) return;
  const LmVec3D* V = f.corner;
  LmVec3D n = (V[1] - V[0]).cross(V[2] - V[0]);
  const double area = n.norm();
  double remaining = area;
  if (!n.normalize()) return;
  const double d = (point_ - V[0]).dot(n);
  const LmVec3D p = point_ - n * d;
  for (int i = 0; i < 3; ++i) remaining -= (V[i] - p).cross(V[(i + 1) % 3] - p).norm();
  if (!(remaining >= -0.01 * area)) {
    bool accepted = false;
    for (int i = 0; i < 3 && !accepted; ++i) {
      const int j = (i + 1) % 3;
      if (f.flag[i]) {
        accepted = nuvo::geom::squaredDistanceToSegment(p, V[i], V[j]) < kFlaggedEdgeReachSq;
        continue;
      }
      if (getTriCent_) continue;
      LmVec3D foot;
      double dist = 0.0;
      if (!considerEdgeProjection(V[i], V[j], n, foot, dist)) continue;
      const bool won = dist < s_.bestEdgeDistance + 1e-6;
      if (won) {
        s_.bestEdgePoint = foot;
        s_.bestEdgeDistance = dist;
        if (s_.edgeKey[0] == f.v[j] && s_.edgeKey[1] == f.v[i]) {
          // The same edge from its other triangle: the edge's normal is the mean.
          // Normals that cancel (a fold back onto itself) keep the first one.
          LmVec3D mean = s_.edgeNormal + n;
          if (mean.normalize()) s_.edgeNormal = mean;
        } else {
          s_.edgeNormal = n;
          s_.edgeKey[0] = f.v[i];
          s_.edgeKey[1] = f.v[j];
        }
        s_.edgeCosine = f.cosine[i];
      }
      if (watch_ != nullptr) watch_->onCandidate(f.v[i], f.v[j], dist, won, s_.bestEdgeDistance);
    }
    if (!accepted) return;
  }
  const LmVec3D origin = getTriCent_ ? (V[0] + V[1] + V[2]) / 3.0 : p;
  addFrame(n, origin, d);
  if (std::fabs(d) < s_.smallestFacetDistance) s_.smallestFacetDistance = std::fabs(d);
}

void NormalsWalk::addEdgeFrame() {
  const double e = s_.bestEdgeDistance, f = s_.smallestFacetDistance;
  if (edgeFrameWanted(f, e, s_.edgeCosine)) addFrame(s_.edgeNormal, s_.bestEdgePoint, e);
}

}  // namespace curves
}  // namespace nuvo
