// Picked edge extraction: the border of the picked face group nearest the pick, or
// an edge grown out of polylines.
//
// The growth starts at the segment closest to the pick on the chained, reduced
// polyline (collinear inner points dropped) and extends backwards, then forwards,
// while the curve goes on smoothly: the direction turns by less than 30 degrees per
// vertex, neighbouring segments differ in length by less than a factor of 5, and
// the curvature (1 / the radius of the circle through three consecutive points)
// changes by less than a factor of 5. Where those rules stop is where a B-rep edge
// ends on a tessellated model. Tangents, lengths and curvatures are computed only at
// the positions the growth visits.
#include <NuVoUtilsCreateJtNodeByPickResults.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <jt/JtGeomFunctions.h>
#include <jt/JtStrideIter.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtPartUtil.h>
#include <jtk/JtPickResult.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

#include "construction/pick_internal.h"
#include "curves/NuVoUtilsPolylineChainer.h"

namespace {

// Two places of a chain are one point within this (per axis).
constexpr float SAME_POINT_TOL = 1e-4f;
// Neighbouring segment lengths and curvatures may change by less than this factor.
constexpr double CHANGE_FACTOR = 5.0;
// The curvature of the start of an open chain: it has no circle through its
// predecessor.
constexpr double NO_CURVATURE = 3.4028234663852886e38;
// Below this (sixteen times the squared area of the triangle of three consecutive
// points) the points are taken as collinear: curvature 0.
constexpr float COLLINEAR_LIMIT = 1e-4f;

LmVec3F unit(const LmVec3F& v) {
  LmVec3F u = v;
  u.normalize();
  return u;
}

LmVec3F pointAt(const std::vector<LmVec3F>& points, const std::vector<int>& chain, int position) {
  return points[static_cast<std::size_t>(chain[static_cast<std::size_t>(position)])];
}

}  // namespace

Jt::SharedPtr<JtPolylineSet> NuVoUtilsCreateJtNodeByPickResults::extractEdgeFromFaceGroup(JtTopoMesh const* mesh,
                                                                                         int group) {
  if (mesh == nullptr) return nullptr;
  JtVec<int> pair;
  pair.append(group);
  pair.append(-1);
  float p[3];
  pick_->getPointSCS(p);
  Jt::SharedPtr<JtPolylineSet> edge;
  JtFixedVec<float, 3> closest;
  JtTopoMeshReadLock lock(mesh);
  if (!JtPartUtil::extractClosestEdgeOnFace(JtFixedVec<float, 3>(p[0], p[1], p[2]), mesh, pair[0], edge, closest, true,
                                            pair[1]))
    return nullptr;
  return edge;
}

Jt::SharedPtr<JtVertexShape> NuVoUtilsCreateJtNodeByPickResults::extractEdgeFromTess(JtShape const* shape) {
  Jt::SharedPtr<JtVertexShape> result(new JtPolylineSet(JtVtxBindCoords));
  if (shape == nullptr || !shape->isA(JtVertexShape::classTypeID())) return result;
  float pp[3];
  pick_->getPointSCS(pp);
  const LmVec3F pick(pp[0], pp[1], pp[2]);

  int count = 0;
  std::vector<int> starts, indices;
  std::vector<LmVec3F> points, normals;
  NuVoUtilsInterface::GetShapeApxFromTopoMesh(static_cast<const JtVertexShape*>(shape), count, starts, indices, points,
                                              normals, false);
  if (indices.empty()) return result;
  int segment = -1, polyline = -1;
  if (!findClosestEdgeFromTess(points, indices, starts, pick, segment, polyline)) return result;

  // One chain through the picked polyline, over the shape's whole vertex list.
  std::vector<int> chain;
  points.clear();
  NuVoUtilsPolylineChainer chainer(shape, &chain, &points, false);
  if (!chainer.executeFrom(static_cast<unsigned>(polyline))) return result;
  std::vector<int> reduced;
  removeRedundantPoints(points, chain, reduced);
  const int n = static_cast<int>(reduced.size());
  if (n < 2) return result;

  int s0 = -1, unused = -1;
  if (!findClosestEdgeFromTess(points, reduced, std::vector<int>{0}, pick, s0, unused)) return result;
  int start = s0, end = s0 + 1;
  const bool closed = isClosedCurve(points, reduced);
  std::vector<LmVec3F> tangents(static_cast<std::size_t>(n - 1));
  std::vector<double> lengths(static_cast<std::size_t>(n - 1), 0.0), curvatures(static_cast<std::size_t>(n - 1), 0.0);
  std::vector<bool> done(static_cast<std::size_t>(n - 1), false);
  bool whole = false;

  // Backwards: candidate segment k before the edge's first segment.
  if (closed || start != 0) {
    bool first = true;
    for (int k = start - 1;; --k) {
      bool wrapped = false;
      if (k < 0) {
        if (!closed) break;
        k = n - 2;
        wrapped = true;
      }
      const int mid = wrapped ? 0 : k + 1;
      const int third = closed && mid == n - 2 ? 0 : mid + 1;
      calculateEdgesValuesFromTess(k, mid, third, points, reduced, tangents, lengths, curvatures, done);
      if (!shouldAddSegmentToEdge(k, mid, third, tangents, lengths, curvatures, !first)) break;
      first = false;
      start = k;
      if ((closed && start == end) || (start == 0 && end == n - 1)) {
        whole = true;
        break;
      }
      if (!closed && k == 0) break;
    }
  }
  // Forwards: candidate segment b after the edge's last segment a.
  if (!whole && (closed || end != n - 1)) {
    bool first = true;
    for (;;) {
      int a = end - 1;
      if (a == n - 1) a = 0;
      const int b = closed && a == n - 2 ? 0 : a + 1;
      const int c = closed && b == n - 2 ? 0 : b + 1;
      calculateEdgesValuesFromTess(a, b, c, points, reduced, tangents, lengths, curvatures, done);
      if (!shouldAddSegmentToEdge(a, b, c, tangents, lengths, curvatures, first)) break;
      first = false;
      end = b + 1;
      if (!closed && end == n - 1) break;
      if (closed && (end == start || (end == n - 1 && start == 0))) {
        whole = true;
        break;
      }
    }
  }

  std::vector<int> positions;
  if (whole) {
    for (int i = 0; i < n; ++i) positions.push_back(i);
  } else if (start < end) {
    for (int i = start; i <= end; ++i) positions.push_back(i);
  } else {
    // A closed chain wrapped past its seam: the seam point stands at n - 1 and at 0.
    for (int i = start; i < n; ++i) positions.push_back(i);
    for (int i = 0; i <= end; ++i) positions.push_back(i);
  }
  std::vector<float> xyz;
  xyz.reserve(positions.size() * 3);
  for (int i : positions) {
    const LmVec3F p = pointAt(points, reduced, i);
    xyz.insert(xyz.end(), {p[0], p[1], p[2]});
  }
  JtStrideIter<float, 3> it(xyz.data(), static_cast<int>(positions.size()), 3);
  result->addPrimitive(&it);
  return result;
}

bool NuVoUtilsCreateJtNodeByPickResults::findClosestEdgeFromTess(std::vector<LmVec3F> const& points,
                                                                 std::vector<int> const& indices,
                                                                 std::vector<int> const& starts,
                                                                 LmVec3F const& point, int& segment, int& polyline) {
  bool found = false;
  float best = 0.0f;
  const int np = static_cast<int>(starts.size());
  for (int i = 0; i < np; ++i) {
    const int first = starts[static_cast<std::size_t>(i)];
    const int last = i + 1 < np ? starts[static_cast<std::size_t>(i) + 1] : static_cast<int>(indices.size());
    for (int j = first; j + 1 < last; ++j) {
      const int ia = indices[static_cast<std::size_t>(j)], ib = indices[static_cast<std::size_t>(j) + 1];
      if (ia < 0 || ib < 0 || ia >= static_cast<int>(points.size()) || ib >= static_cast<int>(points.size())) continue;
      // The segment's closest point: its start when it is shorter than 0.01 or the
      // projection falls before it, its end when past it.
      const float d = nuvo::geom::squaredDistanceToSegment(point, points[static_cast<std::size_t>(ia)],
                                                           points[static_cast<std::size_t>(ib)]);
      if (!found || d < best) {
        found = true;
        best = d;
        segment = j;
        polyline = i;
      }
    }
  }
  return found;
}

void NuVoUtilsCreateJtNodeByPickResults::removeRedundantPoints(std::vector<LmVec3F> const& points,
                                                               std::vector<int> const& chain,
                                                               std::vector<int>& reduced) {
  reduced.clear();
  const std::size_t n = chain.size();
  if (n < 3) {
    reduced = chain;
    return;
  }
  auto at = [&](std::size_t i) { return points[static_cast<std::size_t>(chain[i])]; };
  reduced.push_back(chain[0]);
  std::size_t last = 0;
  for (std::size_t j = 1; j + 1 < n; ++j) {
    const LmVec3F in = unit(at(j) - at(last)), out = unit(at(j + 1) - at(j));
    if (in.dot(out) < nuvo::pick::COS_0_5_DEG) {
      reduced.push_back(chain[j]);
      last = j;
    }
  }
  reduced.push_back(chain[n - 1]);
  // A closed chain whose seam lies on a straight run starts and ends at the corner
  // before the seam instead.
  if (reduced.size() >= 3 && isClosedCurve(points, reduced)) {
    const LmVec3F firstDir = unit(at(1) - at(0)), lastDir = unit(at(n - 1) - at(n - 2));
    if (firstDir.dot(lastDir) > nuvo::pick::COS_0_5_DEG) {
      reduced[0] = reduced[reduced.size() - 2];
      reduced.pop_back();
    }
  }
}

void NuVoUtilsCreateJtNodeByPickResults::calculateEdgesValuesFromTess(
    int a, int b, int c, std::vector<LmVec3F> const& points, std::vector<int> const& chain,
    std::vector<LmVec3F>& tangents, std::vector<double>& lengths, std::vector<double>& curvatures,
    std::vector<bool>& done) {
  const int last = static_cast<int>(chain.size()) - 1;  // entries of the per-vertex lists
  for (int i : {a, b}) {
    if (i >= 0 && i < last && !done[static_cast<std::size_t>(i)]) {
      calculateEdgeParamsFromTess(i, points, chain, tangents, lengths, curvatures);
      done[static_cast<std::size_t>(i)] = true;
    }
  }
  if (c >= 0 && c < last && !done[static_cast<std::size_t>(c)]) {
    calculateEdgeParamsFromTess(c, points, chain, tangents, lengths, curvatures);
    done[static_cast<std::size_t>(c)] = true;
  }
}

void NuVoUtilsCreateJtNodeByPickResults::calculateEdgeParamsFromTess(int i, std::vector<LmVec3F> const& points,
                                                                    std::vector<int> const& chain,
                                                                    std::vector<LmVec3F>& tangents,
                                                                    std::vector<double>& lengths,
                                                                    std::vector<double>& curvatures) {
  const int n = static_cast<int>(chain.size());
  const bool closed = isClosedCurve(points, chain);
  const std::size_t k = static_cast<std::size_t>(i);
  const LmVec3F p = pointAt(points, chain, i), next = pointAt(points, chain, i + 1);
  tangents[k] = unit(next - p);
  if (lengths[k] == 0.0) lengths[k] = (next - p).norm();
  if (i == 0 && !closed) {
    curvatures[0] = NO_CURVATURE;
    return;
  }
  const int before = i == 0 ? n - 2 : i - 1;
  const LmVec3F prev = pointAt(points, chain, before);
  const double toPrev = (p - prev).norm();
  if (i > 0 && lengths[k - 1] == 0.0) lengths[k - 1] = toPrev;
  curvatures[k] = calculateCurvatureFrom3EdgeLengths(lengths[k], toPrev, (next - prev).norm());
}

double NuVoUtilsCreateJtNodeByPickResults::calculateCurvatureFrom3EdgeLengths(double const& a, double const& b,
                                                                             double const& c) {
  if (a * b * c <= 0.0) return NO_CURVATURE;
  const double s = a * a + b * b + c * c;
  const double f = s * s - 2.0 * (a * a * a * a + b * b * b * b + c * c * c * c);
  if (f < COLLINEAR_LIMIT) return 0.0;
  return std::sqrt(f) / (a * b * c);
}

bool NuVoUtilsCreateJtNodeByPickResults::shouldAddSegmentToEdge(int a, int b, int c,
                                                                std::vector<LmVec3F> const& tangents,
                                                                std::vector<double> const& lengths,
                                                                std::vector<double> const& curvatures, bool useNext) {
  const int size = static_cast<int>(tangents.size());
  if (a < 0 || b < 0 || a >= size || b >= size) return false;
  if (!(tangents[static_cast<std::size_t>(a)].dot(tangents[static_cast<std::size_t>(b)]) > nuvo::pick::COS_30_DEG))
    return false;
  const double lb = lengths[static_cast<std::size_t>(b)];
  if (lb == 0.0) return false;
  const double ratio = lengths[static_cast<std::size_t>(a)] / lb;
  if (!(ratio > 1.0 / CHANGE_FACTOR && ratio < CHANGE_FACTOR)) return false;
  const int u = useNext ? b : a, v = useNext ? c : b;
  // A place past the lists is the end of an open chain, which has no circle through
  // its successor: like the chain's start, it does not stop the edge.
  if (v < 0 || v >= size) return true;
  if (u == 0 && curvatures[0] == NO_CURVATURE) return true;
  const double cu = curvatures[static_cast<std::size_t>(u)], cv = curvatures[static_cast<std::size_t>(v)];
  const double r = cv == 0.0 ? (cu != 0.0 ? NO_CURVATURE : 1.0) : cu / cv;
  return r > 1.0 / CHANGE_FACTOR && r < CHANGE_FACTOR;
}

bool NuVoUtilsCreateJtNodeByPickResults::isClosedCurve(std::vector<LmVec3F> const& points,
                                                       std::vector<int> const& chain) {
  if (chain.size() < 2) return false;
  return isSameVertex(chain.front(), chain.back(), points);
}

bool NuVoUtilsCreateJtNodeByPickResults::isSameVertex(int i, int j, std::vector<LmVec3F> const& points) {
  if (i == j) return true;
  if (i < 0 || j < 0 || i >= static_cast<int>(points.size()) || j >= static_cast<int>(points.size())) return false;
  return points[static_cast<std::size_t>(i)].equal(points[static_cast<std::size_t>(j)], SAME_POINT_TOL);
}

int NuVoUtilsCreateJtNodeByPickResults::findPlaceOfIndices(int a, int b, std::vector<int> const& list) {
  for (std::size_t p = 0; p + 1 < list.size(); ++p)
    if (list[p] == a && list[p + 1] == b) return static_cast<int>(p);
  return 0;
}

void NuVoUtilsCreateJtNodeByPickResults::computeBackwardsIndices(bool closed, int n, int& i0, int& i1, int& i2) {
  if (i0 == -1) {
    i0 = n - 1;
    i1 = 0;
  } else {
    i1 = i0 + 1;
  }
  i2 = closed && i1 == n - 1 ? 0 : i1 + 1;
}

void NuVoUtilsCreateJtNodeByPickResults::computeForewardsIndices(int n, int& i0, int& i1, int& i2) {
  if (i0 == n) i0 = 0;
  i1 = i0 == n - 1 ? 0 : i0 + 1;
  i2 = i1 == n - 1 ? 0 : i1 + 1;
}

int NuVoUtilsCreateJtNodeByPickResults::stripStart(int i, std::vector<int> const& starts) {
  return starts[static_cast<std::size_t>(i)];
}

int NuVoUtilsCreateJtNodeByPickResults::stripEnd(int i, std::vector<int> const& starts,
                                                 std::vector<int> const& indices) {
  const std::size_t next = static_cast<std::size_t>(i) + 1;
  return (next < starts.size() ? starts[next] : static_cast<int>(indices.size())) - 1;
}
