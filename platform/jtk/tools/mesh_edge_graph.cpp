// Edges of a triangle mesh joined by position: positions are welded through a hash of
// their bits, edges through a hash of their welded end points; linear in the number
// of triangles.
#include <jtk/JtMeshEdgeGraph.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include <jtk/JtTriIter.h>

namespace {

// Builds shared points, edges and triangle normals in one pass over the mesh, then answers
// questions about them. The triangle counter numbers the facet, group and normal arrays alike, so
// an edge's facet slots index straight into the normals when an angle is measured. Edges refer to
// points by welded number, and the chain builder takes pairs of such numbers and joins them into
// polylines. The chain and closest-point helpers use only their arguments, so callers can pass
// them any subset of edges.
struct PointKey {
  uint32_t b[3];
  bool operator==(const PointKey& o) const { return b[0] == o.b[0] && b[1] == o.b[1] && b[2] == o.b[2]; }
};
struct PointKeyHash {
  std::size_t operator()(const PointKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t v : k.b) h = (h ^ v) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Welding has no tolerance: corners that differ in the last bit stay separate points.
PointKey keyOf(const float* p) {
  PointKey k;
  for (int a = 0; a < 3; ++a) {
    const float v = p[a] == 0.0f ? 0.0f : p[a];  // -0 joins +0
    std::memcpy(&k.b[a], &v, sizeof v);
  }
  return k;
}

// Both directions of an edge match only if the caller puts the smaller number first; (1, 2) packs
// to 0x100000002.
uint64_t edgeKey(int p, int q) { return (uint64_t(uint32_t(p)) << 32) | uint32_t(q); }

}  // namespace

JtMeshEdgeGraph::JtMeshEdgeGraph(const JtTopoMesh& mesh) {
  std::unordered_map<PointKey, int, PointKeyHash> pointIndex;
  std::unordered_map<uint64_t, int> edgeIndex;
  JtTopoMeshTriIter it(&mesh);
  int atom = 0;
  while (const float* t = it.next()) {
    std::array<int, 3> f{};
    for (int k = 0; k < 3; ++k) {
      // The current size is offered as the new point's number; for a known position emplace
      // ignores it and returns the earlier one.
      const auto ins = pointIndex.emplace(keyOf(t + 3 * k), static_cast<int>(points_.size()));
      if (ins.second) points_.emplace_back(t[3 * k], t[3 * k + 1], t[3 * k + 2]);
      f[k] = ins.first->second;
    }
    int group = 0;
    if (!mesh.atomToFaceGroup(atom, group)) group = 0;
    facetPoints_.push_back(f);
    facetGroup_.push_back(group);
    const double u[3] = {double(t[3]) - t[0], double(t[4]) - t[1], double(t[5]) - t[2]};
    const double v[3] = {double(t[6]) - t[0], double(t[7]) - t[1], double(t[8]) - t[2]};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A zero-area triangle keeps a zero normal, which avoids a division by zero.
    if (len > 0.0)
      for (double& c : n) c /= len;
    normals_.emplace_back(float(n[0]), float(n[1]), float(n[2]));
    for (int k = 0; k < 3; ++k) {
      int p = f[k], q = f[(k + 1) % 3];
      if (p == q) continue;  // a corner welded onto another: no edge there
      if (p > q) std::swap(p, q);
      const auto ins = edgeIndex.emplace(edgeKey(p, q), static_cast<int>(edges_.size()));
      if (ins.second) {
        Edge e;
        e.p = p;
        e.q = q;
        edges_.push_back(e);
      }
      Edge& e = edges_[static_cast<std::size_t>(ins.first->second)];
      // The two slots take the first two triangles, while numFacets goes on counting, so a value
      // above 2 marks an edge shared by more.
      if (e.numFacets < 2) {
        e.facets[e.numFacets] = atom;
        e.groups[e.numFacets] = group;
      } else if (e.groups[0] == e.groups[1] && group != e.groups[0]) {
        // A third triangle of another group makes the edge a border too.
        e.facets[1] = atom;
        e.groups[1] = group;
      }
      ++e.numFacets;
    }
    ++atom;
  }
}

double JtMeshEdgeGraph::dihedralDegrees(const Edge& e) const {
  if (e.numFacets < 2) return 0.0;
  const Point& a = facetNormal(e.facets[0]);
  const Point& b = facetNormal(e.facets[1]);
  double d = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
  // Rounding can push the dot product just past 1, where acos would give NaN. Coplanar triangles
  // with the same winding give 0, neighbouring sides of a cube 90.
  d = std::max(-1.0, std::min(1.0, d));
  return std::acos(d) * 180.0 / 3.14159265358979323846;
}

std::vector<std::vector<int>> JtMeshEdgeGraph::chains(const std::vector<std::pair<int, int>>& segments) {
  // Adjacency: for each point the segments that touch it.
  std::unordered_map<int, std::vector<int>> at;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    at[segments[s].first].push_back(static_cast<int>(s));
    at[segments[s].second].push_back(static_cast<int>(s));
  }
  std::vector<char> used(segments.size(), 0);
  // A branch point, where three or more segments meet, counts as an end too, so no line runs
  // through it.
  auto isEnd = [&](int p) { return at[p].size() != 2; };
  auto walk = [&](int start, int first) {
    std::vector<int> line{start};
    int p = start, s = first;
    for (;;) {
      used[static_cast<std::size_t>(s)] = 1;
      const int q = segments[static_cast<std::size_t>(s)].first == p ? segments[static_cast<std::size_t>(s)].second
                                                                      : segments[static_cast<std::size_t>(s)].first;
      line.push_back(q);
      p = q;
      if (isEnd(p)) break;
      int next = -1;
      // A point that is not an end has two segments and one was just used, so at most one is left;
      // none left means the loop has closed.
      for (int t : at[p])
        if (!used[static_cast<std::size_t>(t)]) next = t;
      if (next < 0) break;
      s = next;
    }
    return line;
  };
  std::vector<std::vector<int>> out;
  // Open runs first, each from an end, in the order of their first segment.
  for (std::size_t s = 0; s < segments.size(); ++s) {
    if (used[s]) continue;
    const int a = segments[s].first, b = segments[s].second;
    if (isEnd(a)) {
      out.push_back(walk(a, static_cast<int>(s)));
    } else if (isEnd(b)) {
      out.push_back(walk(b, static_cast<int>(s)));
    }
  }
  // Runs between ends that were met from their middle segment, then loops.
  for (std::size_t s = 0; s < segments.size(); ++s) {
    if (used[s]) continue;
    // What is still unused forms closed loops, whose start point is repeated at the end: (1,2),
    // (2,3), (3,1) gives 1, 2, 3, 1.
    out.push_back(walk(segments[s].first, static_cast<int>(s)));
  }
  return out;
}

// Returns the squared distance. For a = (0,0,0), b = (10,0,0), p = (12,3,0), t is 1.2, clamped to
// 1, so closest is b and the result 4 + 9 = 13. Coinciding ends give a.
float JtMeshEdgeGraph::closestOnSegment(const Point& p, const Point& a, const Point& b, Point& closest) {
  const double ab[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double ap[3] = {double(p[0]) - a[0], double(p[1]) - a[1], double(p[2]) - a[2]};
  const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  double t = len2 > 0.0 ? (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / len2 : 0.0;
  t = std::max(0.0, std::min(1.0, t));
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double c = a[k] + t * ab[k];
    closest[k] = static_cast<float>(c);
    d2 += (p[k] - c) * (p[k] - c);
  }
  return static_cast<float>(d2);
}
