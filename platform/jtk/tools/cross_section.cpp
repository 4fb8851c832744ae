// The cross-section utility.
//
// Section of a triangle mesh: every vertex gets a side from its signed distance to
// the plane (>= 0 is the front), computed once per vertex record in the shape's own
// coordinates against the plane carried back through the shape's transform (the
// sign, and the parameter of a cut along an edge, do not change under an affine
// map). A triangle whose corners are not all on one side is cut along the two edges
// from its lone corner. Cut points are keyed by their edge, the edge by the
// positions of its ends (vertices at one position are one vertex even when the mesh
// has separate records for them), and each is computed once, from the same end, so
// the two triangles of an edge meet in the same point bit for bit. With this rule
// every cut edge of a closed manifold mesh is a point of exactly two segments, and
// its section is a set of disjoint cycles: the loops. Cut points at one position
// (a vertex on the plane, reached over several edges) are then welded, for the
// segments and polylines handed out, and dropped where they repeat along a loop.
//
// Loops are grouped by nesting (see the header) with a box test before each
// point-in-polygon test; caps, hatch lines and clip outlines all use the odd-even
// rule over a group's loops.
#include <jtk/JtCrossSectionUtil.h>

#include "cross_section_detail.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <jt/JtInternalsHolder.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtTriStripper.h>

namespace jtk_section {

Frame Frame::make(const UnitPlane& p, const D3* dir) {
  Frame f;
  f.plane = p;
  f.o = p.n * (-p.d);
  D3 a;
  bool have = false;
  if (dir != nullptr) {
    const D3 t = *dir - p.n * dot(*dir, p.n);
    const double l = length(t);
    if (l > 0.0 && std::isfinite(l)) {
      a = t * (1.0 / l);
      have = true;
    }
  }
  if (!have) {
    // The axis least aligned with the normal, made normal to it.
    const double ax = std::fabs(p.n.x), ay = std::fabs(p.n.y), az = std::fabs(p.n.z);
    const D3 axis = ax <= ay && ax <= az ? D3(1, 0, 0) : (ay <= az ? D3(0, 1, 0) : D3(0, 0, 1));
    const D3 t = axis - p.n * dot(axis, p.n);
    a = t * (1.0 / length(t));
  }
  f.e1 = a;
  f.e2 = cross(p.n, a);
  return f;
}

double signedArea2(const Frame& f, const std::vector<D3>& loop) {
  const std::size_t n = loop.size();
  if (n < 3) return 0.0;
  // Relative to the first vertex, so large coordinates do not swamp small loops.
  const double u0 = f.u(loop[0]), w0 = f.w(loop[0]);
  double sum = 0.0;
  double pu = 0.0, pw = 0.0;
  for (std::size_t i = 1; i <= n; ++i) {
    const D3& q = loop[i % n];
    const double qu = f.u(q) - u0, qw = f.w(q) - w0;
    sum += pu * qw - qu * pw;
    pu = qu;
    pw = qw;
  }
  return sum;
}

void clipPolygon(std::vector<D3>& loop, const UnitPlane& p) {
  const std::size_t n = loop.size();
  if (n == 0) return;
  std::vector<D3> out;
  out.reserve(n + 4);
  std::size_t prev = n - 1;
  double dPrev = p.eval(loop[prev]);
  bool anyRemoved = false;
  for (std::size_t cur = 0; cur < n; ++cur) {
    const double dCur = p.eval(loop[cur]);
    if (dPrev >= 0.0) out.push_back(loop[prev]);
    else anyRemoved = true;
    if ((dPrev < 0.0 && dCur > 0.0) || (dPrev > 0.0 && dCur < 0.0)) {
      out.push_back(crossing(loop[prev], dPrev, loop[cur], dCur));
    }
    prev = cur;
    dPrev = dCur;
  }
  if (anyRemoved) loop.swap(out);
}

bool clipSegment(D3& a, D3& b, const std::vector<UnitPlane>& planes, int skip) {
  for (std::size_t k = 0; k < planes.size(); ++k) {
    if (int(k) == skip) continue;
    const double da = planes[k].eval(a), db = planes[k].eval(b);
    if (da < 0.0 && db < 0.0) return false;
    if (da < 0.0) {
      a = crossing(a, da, b, db);
    } else if (db < 0.0) {
      b = crossing(a, da, b, db);
    }
  }
  return !(a.x == b.x && a.y == b.y && a.z == b.z);
}

std::vector<UnitPlane> unitPlanes(const JtVec<JtPlane3<float>>& planes) {
  std::vector<UnitPlane> out;
  for (const JtPlane3<float>& p : planes) {
    const D3 n(p.normal[0], p.normal[1], p.normal[2]);
    const double l = length(n);
    if (!(l > 0.0) || !std::isfinite(l) || !std::isfinite(p.d)) continue;
    out.push_back(UnitPlane{n * (1.0 / l), double(p.d) / l});
  }
  return out;
}

std::vector<std::vector<D3>> toDouble(const JtCrossSectionUtil::LoopGroup& group) {
  std::vector<std::vector<D3>> out;
  out.reserve(group.length());
  for (const JtCrossSectionUtil::Loop& loop : group) {
    std::vector<D3> l;
    l.reserve(loop.length());
    for (const JtFixedVec<float, 3>& p : loop) l.emplace_back(p);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace jtk_section

using namespace jtk_section;

namespace {

// The section of one shape.
struct ShapeSection {
  enum Kind { kNone, kFaces, kLines } kind = kNone;
  // Faces: the welded cut points; lines: the crossings.
  std::vector<D3> points;
  // Faces: segments over points, two different points each.
  std::vector<std::array<int, 2>> segments;
  // Faces: closed loops over points, oriented as their role in their group asks.
  std::vector<std::vector<int>> loops;
  // Faces: loop numbers per group, the outer loop first.
  std::vector<std::vector<int>> groups;
};

struct PosKey {
  uint32_t v[3];
  friend bool operator==(const PosKey& a, const PosKey& b) {
    return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2];
  }
};
struct PosKeyHash {
  std::size_t operator()(const PosKey& k) const {
    uint64_t h = k.v[0] * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) + k.v[1] * 0xBF58476D1CE4E5B9ull;
    h ^= (h >> 31) + k.v[2] * 0x94D049BB133111EBull;
    return std::size_t(h ^ (h >> 32));
  }
};
uint32_t floatBits(float f) {
  f += 0.0f;  // -0 and +0 are one position
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

struct D3Key {
  uint64_t v[3];
  friend bool operator==(const D3Key& a, const D3Key& b) {
    return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2];
  }
};
struct D3KeyHash {
  std::size_t operator()(const D3Key& k) const {
    uint64_t h = k.v[0] * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) + k.v[1] * 0xBF58476D1CE4E5B9ull;
    h ^= (h >> 31) + k.v[2] * 0x94D049BB133111EBull;
    return std::size_t(h ^ (h >> 32));
  }
};
D3Key keyOf(const D3& p) {
  D3Key k;
  const double c[3] = {p.x + 0.0, p.y + 0.0, p.z + 0.0};
  std::memcpy(k.v, c, sizeof k.v);
  return k;
}

// An affine row-vector placement p . M.
struct Placement {
  double m[4][4];
  bool identity = true;
  D3 apply(const D3& p) const {
    if (identity) return p;
    return D3(p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
              p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
              p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]);
  }
  // The plane in the shape's own coordinates: n' . p + d' equals n . (p M) + d.
  void carryBack(const UnitPlane& pl, D3& n, double& d) const {
    if (identity) {
      n = pl.n;
      d = pl.d;
      return;
    }
    n = D3(m[0][0] * pl.n.x + m[0][1] * pl.n.y + m[0][2] * pl.n.z,
           m[1][0] * pl.n.x + m[1][1] * pl.n.y + m[1][2] * pl.n.z,
           m[2][0] * pl.n.x + m[2][1] * pl.n.y + m[2][2] * pl.n.z);
    d = pl.d + m[3][0] * pl.n.x + m[3][1] * pl.n.y + m[3][2] * pl.n.z;
  }
};

Placement placementOf(const JtXform* xf) {
  Placement pl;
  if (xf == nullptr) return pl;
  const JtSquareMatrix<double, 4>& m = xf->matrix();
  if (m.isIdentity()) return pl;
  pl.identity = false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) pl.m[r][c] = m(r, c);
  return pl;
}

D3 recordPosition(const JtTopoMeshConstInternals& rec, int v) {
  const float* p = rec.coords + std::size_t(v) * std::size_t(rec.coordsPerVertex);
  return D3(p[0], rec.coordsPerVertex > 1 ? p[1] : 0.0f, rec.coordsPerVertex > 2 ? p[2] : 0.0f);
}

// Odd-even test of (u, w) against a loop given in frame coordinates.
bool insideLoop(double u, double w, const std::vector<double>& uw) {
  const std::size_t n = uw.size() / 2;
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const double ui = uw[2 * i], wi = uw[2 * i + 1], uj = uw[2 * j], wj = uw[2 * j + 1];
    if ((wi > w) != (wj > w)) {
      const double x = ui + (w - wi) / (wj - wi) * (uj - ui);
      if (u < x) inside = !inside;
    }
  }
  return inside;
}

// Groups a shape's loops by nesting and orients them (see the header).
void groupLoops(const Frame& f, ShapeSection& s) {
  struct Info {
    std::vector<double> uw;
    double area2 = 0.0;
    double lo[2], hi[2];
  };
  std::vector<Info> info(s.loops.size());
  std::vector<int> order;
  for (std::size_t i = 0; i < s.loops.size(); ++i) {
    std::vector<D3> pts;
    pts.reserve(s.loops[i].size());
    for (int v : s.loops[i]) pts.push_back(s.points[std::size_t(v)]);
    Info& in = info[i];
    in.area2 = signedArea2(f, pts);
    in.lo[0] = in.lo[1] = std::numeric_limits<double>::infinity();
    in.hi[0] = in.hi[1] = -std::numeric_limits<double>::infinity();
    for (const D3& p : pts) {
      const double u = f.u(p), w = f.w(p);
      in.uw.push_back(u);
      in.uw.push_back(w);
      in.lo[0] = std::min(in.lo[0], u);
      in.lo[1] = std::min(in.lo[1], w);
      in.hi[0] = std::max(in.hi[0], u);
      in.hi[1] = std::max(in.hi[1], w);
    }
    if (in.area2 != 0.0) order.push_back(int(i));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return std::fabs(info[a].area2) > std::fabs(info[b].area2); });
  std::vector<int> depth(s.loops.size(), -1), parent(s.loops.size(), -1);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Info& in = info[order[k]];
    int d = 0, par = -1;
    for (std::size_t j = 0; j < k; ++j) {
      const Info& out = info[order[j]];
      if (in.lo[0] < out.lo[0] || in.lo[1] < out.lo[1] || in.hi[0] > out.hi[0] || in.hi[1] > out.hi[1]) continue;
      if (!insideLoop(in.uw[0], in.uw[1], out.uw)) continue;
      ++d;
      par = order[j];  // the later a container comes, the smaller (the more inner) it is
    }
    depth[order[k]] = d;
    parent[order[k]] = par;
  }
  std::vector<int> groupOf(s.loops.size(), -1);
  std::vector<std::vector<int>> groups;
  std::vector<std::vector<int>> loops;
  for (std::size_t i = 0; i < s.loops.size(); ++i) {
    if (depth[i] < 0 || depth[i] % 2 != 0) continue;
    groupOf[i] = int(groups.size());
    groups.push_back({int(i)});
  }
  for (std::size_t i = 0; i < s.loops.size(); ++i) {
    if (depth[i] < 0 || depth[i] % 2 == 0) continue;
    groups[std::size_t(groupOf[std::size_t(parent[i])])].push_back(int(i));
  }
  // Outer loops counter-clockwise, holes clockwise.
  for (const std::vector<int>& g : groups) {
    for (std::size_t k = 0; k < g.size(); ++k) {
      const bool outer = k == 0;
      const double a = info[std::size_t(g[k])].area2;
      if ((outer && a < 0.0) || (!outer && a > 0.0)) {
        std::vector<int>& l = s.loops[std::size_t(g[k])];
        std::reverse(l.begin(), l.end());
      }
    }
  }
  s.groups = std::move(groups);
}

// The section of one shape with facets, in world coordinates.
void sectionFaces(const JtTopoMeshConstInternals& rec, JtTopoMesh::Kind kind, const Placement& place,
                  const Frame& f, ShapeSection& s) {
  s.kind = ShapeSection::kFaces;
  const int nv = rec.numVertices;
  if (nv <= 0 || rec.coords == nullptr) return;
  D3 n;
  double d;
  place.carryBack(f.plane, n, d);
  std::vector<double> dist(static_cast<std::size_t>(nv));
  for (int v = 0; v < nv; ++v) dist[std::size_t(v)] = dot(recordPosition(rec, v), n) + d;

  // Positions -> vertex numbers, for the vertices of cut triangles only.
  std::vector<int> posId(static_cast<std::size_t>(nv), -1);
  std::unordered_map<PosKey, int, PosKeyHash> posMap;
  const auto idOf = [&](int r) {
    int& id = posId[std::size_t(r)];
    if (id < 0) {
      const float* p = rec.coords + std::size_t(r) * std::size_t(rec.coordsPerVertex);
      PosKey k{{floatBits(p[0]), floatBits(rec.coordsPerVertex > 1 ? p[1] : 0.0f),
                floatBits(rec.coordsPerVertex > 2 ? p[2] : 0.0f)}};
      id = posMap.emplace(k, int(posMap.size())).first->second;
    }
    return id;
  };

  // Cut points by edge, and the graph of the segments between them.
  std::unordered_map<uint64_t, int> edgeMap;
  std::vector<D3> cut;
  std::vector<int> degree;
  std::vector<std::array<int, 2>> nbr;
  std::vector<std::array<int, 2>> segs;
  const auto cutPoint = [&](int r1, int r2) {
    int i1 = idOf(r1), i2 = idOf(r2);
    if (i1 > i2) {
      std::swap(i1, i2);
      std::swap(r1, r2);
    }
    const uint64_t key = (uint64_t(uint32_t(i1)) << 32) | uint32_t(i2);
    auto ins = edgeMap.emplace(key, int(cut.size()));
    if (ins.second) {
      cut.push_back(place.apply(
          crossing(recordPosition(rec, r1), dist[std::size_t(r1)], recordPosition(rec, r2), dist[std::size_t(r2)])));
      degree.push_back(0);
      nbr.push_back({-1, -1});
    }
    return ins.first->second;
  };
  const auto link = [&](int a, int b) {
    int& da = degree[std::size_t(a)];
    if (da < 2) nbr[std::size_t(a)][std::size_t(da)] = b;
    ++da;
  };
  const auto triangle = [&](int a, int b, int c) {
    if (a == b || b == c || a == c) return;
    if (a >= nv || b >= nv || c >= nv || a < 0 || b < 0 || c < 0) return;
    const bool sa = dist[std::size_t(a)] >= 0.0, sb = dist[std::size_t(b)] >= 0.0, sc = dist[std::size_t(c)] >= 0.0;
    if (sa == sb && sb == sc) return;
    // A triangle with two corners at one position covers nothing; its edges are
    // the edges of its neighbours.
    const int ia = idOf(a), ib = idOf(b), ic = idOf(c);
    if (ia == ib || ib == ic || ia == ic) return;
    const int lone = sa != sb && sa != sc ? a : (sb != sa && sb != sc ? b : c);
    const int o1 = lone == a ? b : a;
    const int o2 = lone == c ? b : c;
    const int p = cutPoint(lone, o1), q = cutPoint(lone, o2);
    segs.push_back({p, q});
    link(p, q);
    link(q, p);
  };
  for (int prim = 0; prim < rec.numPrimitives; ++prim) {
    const int begin = rec.primStarts[prim], len = rec.primStarts[prim + 1] - begin;
    const int* idx = rec.indices + begin;
    if (kind == JtTopoMesh::kTriStrip) {
      for (int j = 0; j + 2 < len; ++j) triangle(idx[j], idx[j + 1], idx[j + 2]);
    } else {
      for (int j = 1; j + 1 < len; ++j) triangle(idx[0], idx[j], idx[j + 1]);
    }
  }

  // Welding the cut points by position.
  std::vector<int> weld(cut.size());
  {
    std::unordered_map<D3Key, int, D3KeyHash> map;
    map.reserve(cut.size());
    for (std::size_t i = 0; i < cut.size(); ++i) {
      auto ins = map.emplace(keyOf(cut[i]), int(s.points.size()));
      if (ins.second) s.points.push_back(cut[i]);
      weld[i] = ins.first->second;
    }
  }
  s.segments.reserve(segs.size());
  for (const auto& sg : segs) {
    const int a = weld[std::size_t(sg[0])], b = weld[std::size_t(sg[1])];
    if (a != b) s.segments.push_back({a, b});
  }

  // Loops: the cycles of points with two segments each.
  std::vector<char> seen(cut.size(), 0);
  for (std::size_t start = 0; start < cut.size(); ++start) {
    if (seen[start] || degree[start] != 2) continue;
    std::vector<int> loop;
    int prev = -1, cur = int(start);
    bool closed = false;
    while (true) {
      if (degree[std::size_t(cur)] != 2) break;
      if (seen[std::size_t(cur)]) {
        closed = cur == int(start);
        break;
      }
      seen[std::size_t(cur)] = 1;
      loop.push_back(cur);
      const auto& nb = nbr[std::size_t(cur)];
      // The neighbour not come from (at the first point either); two points joined
      // twice are a loop of two.
      const int next = prev >= 0 && nb[0] == prev ? nb[1] : nb[0];
      prev = cur;
      cur = next;
    }
    if (!closed) continue;
    std::vector<int> welded;
    welded.reserve(loop.size());
    for (int p : loop) {
      const int w = weld[std::size_t(p)];
      if (welded.empty() || welded.back() != w) welded.push_back(w);
    }
    while (welded.size() > 1 && welded.front() == welded.back()) welded.pop_back();
    if (welded.size() >= 3) s.loops.push_back(std::move(welded));
  }
  groupLoops(f, s);
}

void sectionLines(const JtTopoMeshConstInternals& rec, const Placement& place, const Frame& f, ShapeSection& s) {
  s.kind = ShapeSection::kLines;
  const int nv = rec.numVertices;
  if (nv <= 0 || rec.coords == nullptr) return;
  D3 n;
  double d;
  place.carryBack(f.plane, n, d);
  const auto less = [&](int a, int b) {
    const D3 pa = recordPosition(rec, a), pb = recordPosition(rec, b);
    return pa.x != pb.x ? pa.x < pb.x : (pa.y != pb.y ? pa.y < pb.y : pa.z < pb.z);
  };
  for (int prim = 0; prim < rec.numPrimitives; ++prim) {
    const int begin = rec.primStarts[prim], end = rec.primStarts[prim + 1];
    for (int j = begin; j + 1 < end; ++j) {
      int a = rec.indices[j], b = rec.indices[j + 1];
      if (a < 0 || b < 0 || a >= nv || b >= nv) continue;
      if (less(b, a)) std::swap(a, b);
      const D3 pa = recordPosition(rec, a), pb = recordPosition(rec, b);
      const double da = dot(pa, n) + d, db = dot(pb, n) + d;
      if ((da >= 0.0) == (db >= 0.0)) continue;
      s.points.push_back(place.apply(crossing(pa, da, pb, db)));
    }
  }
}

// Primitives over a point list, written as one new shape's mesh (only the points
// used become records).
template <class ShapeT>
Jt::SharedPtr<ShapeT> makeShape(const std::vector<D3>& pts, const std::vector<int>& starts,
                                const std::vector<int>& idx) {
  if (starts.size() < 2) return nullptr;
  std::vector<int> remap(pts.size(), -1);
  std::vector<int> local(idx.size());
  std::vector<float> xyz;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    int& r = remap[std::size_t(idx[k])];
    if (r < 0) {
      r = int(xyz.size() / 3);
      const D3& p = pts[std::size_t(idx[k])];
      xyz.insert(xyz.end(), {float(p.x), float(p.y), float(p.z)});
    }
    local[k] = r;
  }
  Jt::SharedPtr<ShapeT> shape(new ShapeT(JtVtxBindCoords));
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  if (!mesh || !mesh->addPrimitives(0, int(starts.size() - 1), starts.data(), local.data(), xyz.data())) return nullptr;
  return shape;
}

// A shape's segments clipped to the clip planes: unclipped ends keep their points,
// cut ends become new points at the end of pts.
void clippedSegments(const ShapeSection& s, const std::vector<UnitPlane>& planes, std::vector<D3>& pts,
                     std::vector<std::array<int, 2>>& segs) {
  pts = s.points;
  if (planes.empty()) {
    segs = s.segments;
    return;
  }
  segs.clear();
  for (const auto& sg : s.segments) {
    D3 a = s.points[std::size_t(sg[0])], b = s.points[std::size_t(sg[1])];
    const D3 a0 = a, b0 = b;
    if (!clipSegment(a, b, planes)) continue;
    std::array<int, 2> out = sg;
    if (a.x != a0.x || a.y != a0.y || a.z != a0.z) {
      out[0] = int(pts.size());
      pts.push_back(a);
    }
    if (b.x != b0.x || b.y != b0.y || b.z != b0.z) {
      out[1] = int(pts.size());
      pts.push_back(b);
    }
    segs.push_back(out);
  }
}

// Maximal polylines through the points where exactly two segments meet: open ones
// from every other point, then the cycles (first point repeated at the end).
void chainSegments(std::size_t nPoints, const std::vector<std::array<int, 2>>& segs, std::vector<int>& starts,
                   std::vector<int>& idx, int base) {
  std::vector<int> deg(nPoints + 1, 0);
  for (const auto& sg : segs) {
    ++deg[std::size_t(sg[0]) + 1];
    ++deg[std::size_t(sg[1]) + 1];
  }
  std::vector<int> first(nPoints + 1, 0);
  for (std::size_t i = 0; i < nPoints; ++i) first[i + 1] = first[i] + deg[i + 1];
  std::vector<int> inc(static_cast<std::size_t>(first[nPoints]));
  std::vector<int> fill(first.begin(), first.end() - 1);
  for (std::size_t e = 0; e < segs.size(); ++e) {
    inc[std::size_t(fill[std::size_t(segs[e][0])]++)] = int(e);
    inc[std::size_t(fill[std::size_t(segs[e][1])]++)] = int(e);
  }
  const auto degreeOf = [&](int v) { return first[std::size_t(v) + 1] - first[std::size_t(v)]; };
  std::vector<char> used(segs.size(), 0);
  const auto walk = [&](int v, int e) {
    if (starts.empty()) starts.push_back(int(idx.size()));
    idx.push_back(v + base);
    while (true) {
      used[std::size_t(e)] = 1;
      v = segs[std::size_t(e)][0] == v ? segs[std::size_t(e)][1] : segs[std::size_t(e)][0];
      idx.push_back(v + base);
      if (degreeOf(v) != 2) break;
      const int e0 = inc[std::size_t(first[std::size_t(v)])], e1 = inc[std::size_t(first[std::size_t(v)]) + 1];
      const int next = used[std::size_t(e0)] ? e1 : e0;
      if (used[std::size_t(next)]) break;
      e = next;
    }
    starts.push_back(int(idx.size()));
  };
  for (std::size_t v = 0; v < nPoints; ++v) {
    if (degreeOf(int(v)) == 2) continue;
    for (int k = first[v]; k < first[v + 1]; ++k) {
      if (!used[std::size_t(inc[std::size_t(k)])]) walk(int(v), inc[std::size_t(k)]);
    }
  }
  for (std::size_t e = 0; e < segs.size(); ++e) {
    if (!used[e]) walk(segs[e][0], int(e));
  }
}

}  // namespace

struct JtCrossSectionUtil::Impl {
  bool hasPlane = false;
  Frame frame;
  Jt::SharedPtrVec<JtShape> shapes;
  Jt::SharedPtrVec<JtXform> xforms;
  JtVec<JtFixedVec<float, 3>> colours;
  JtVec<JtPlane3<float>> clip;
  std::vector<UnitPlane> clipUnit;
  bool hasStyle = false;
  JtHatchStyle style;
  bool computed = false;
  std::vector<ShapeSection> sections;

  void invalidate() {
    computed = false;
    sections.clear();
  }
  void compute() {
    if (computed) return;
    sections.assign(shapes.length(), ShapeSection());
    for (unsigned i = 0; i < shapes.length(); ++i) {
      const JtShape* shape = shapes.at(i);
      if (shape == nullptr) continue;
      Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
      if (!mesh) continue;
      const JtTopoMesh::Kind kind = mesh->kind();
      if (kind == JtTopoMesh::kPoint) continue;
      const Placement place = placementOf(i < xforms.length() ? xforms.at(i) : nullptr);
      JtTopoMeshReadLock lock(mesh.get());
      JtTopoMeshConstInternals rec;
      JtTopoMeshConstInternalsHolder holder(&rec);
      holder.acquire(mesh.get());
      if (kind == JtTopoMesh::kLineStrip) {
        sectionLines(rec, place, frame, sections[i]);
      } else {
        sectionFaces(rec, kind, place, frame, sections[i]);
      }
    }
    computed = true;
  }
  bool pointKept(const D3& p) const {
    for (const UnitPlane& pl : clipUnit) {
      if (pl.eval(p) < 0.0) return false;
    }
    return true;
  }
};

JtCrossSectionUtil::JtCrossSectionUtil() : impl_(new Impl) {}
JtCrossSectionUtil::~JtCrossSectionUtil() = default;

bool JtCrossSectionUtil::setCrossSectionPlane(const JtPlane3fX& plane) {
  const D3 n(plane.normal[0], plane.normal[1], plane.normal[2]);
  const double l = length(n);
  if (!(l > 0.0) || !std::isfinite(l) || !std::isfinite(plane.d)) return false;
  impl_->frame = Frame::make(UnitPlane{n * (1.0 / l), double(plane.d) / l});
  impl_->hasPlane = true;
  impl_->invalidate();
  return true;
}

bool JtCrossSectionUtil::setShapeList(const Jt::SharedPtrVec<JtShape>& shapes) {
  impl_->shapes = shapes;
  impl_->invalidate();
  return true;
}

bool JtCrossSectionUtil::setXformList(const Jt::SharedPtrVec<JtXform>& xforms) {
  impl_->xforms = xforms;
  impl_->invalidate();
  return true;
}

bool JtCrossSectionUtil::setColorList(const JtVec<JtFixedVec<float, 3>>& colours) {
  impl_->colours = colours;
  return true;
}

bool JtCrossSectionUtil::setClipPlanes(const JtVec<JtPlane3<float>>& planes) {
  impl_->clip.setLength(0);
  impl_->clipUnit = unitPlanes(planes);
  for (const UnitPlane& p : impl_->clipUnit) {
    impl_->clip.append(JtPlane3<float>(JtFixedVec<float, 3>(float(p.n.x), float(p.n.y), float(p.n.z)), float(p.d)));
  }
  return true;
}

const JtVec<JtPlane3<float>>& JtCrossSectionUtil::clipPlanes() const { return impl_->clip; }

bool JtCrossSectionUtil::setHatchStyle(const JtHatchStyle& style) {
  const D3 dir(style.direction[0], style.direction[1], style.direction[2]);
  const double l = length(dir);
  if (!(style.spacing > 0.0f) || !std::isfinite(style.spacing) || !(l > 0.0) || !std::isfinite(l)) return false;
  if (impl_->hasPlane) {
    const D3 inPlane = dir - impl_->frame.plane.n * dot(dir, impl_->frame.plane.n);
    if (!(length(inPlane) >= 1e-6 * l)) return false;
  }
  impl_->style = style;
  impl_->hasStyle = true;
  return true;
}

bool JtCrossSectionUtil::computeRawSection(Jt::SharedPtrVec<JtShape>& out) {
  if (!impl_->hasPlane) return false;
  impl_->compute();
  std::vector<D3> pts;
  std::vector<std::array<int, 2>> segs;
  for (const ShapeSection& s : impl_->sections) {
    Jt::SharedPtr<JtShape> shape;
    if (s.kind == ShapeSection::kFaces) {
      clippedSegments(s, impl_->clipUnit, pts, segs);
      if (!segs.empty()) {
        std::vector<int> starts(segs.size() + 1), idx;
        idx.reserve(2 * segs.size());
        for (std::size_t k = 0; k < segs.size(); ++k) {
          starts[k] = int(2 * k);
          idx.push_back(segs[k][0]);
          idx.push_back(segs[k][1]);
        }
        starts[segs.size()] = int(idx.size());
        shape = makeShape<JtPolylineSet>(pts, starts, idx);
      }
    } else if (s.kind == ShapeSection::kLines) {
      std::vector<int> idx;
      for (std::size_t k = 0; k < s.points.size(); ++k) {
        if (impl_->pointKept(s.points[k])) idx.push_back(int(k));
      }
      if (!idx.empty()) shape = makeShape<JtPointSet>(s.points, {0, int(idx.size())}, idx);
    }
    out.append(std::move(shape));
  }
  return true;
}

bool JtCrossSectionUtil::computePolylineSection(Jt::SharedPtr<JtPointSet>& points, Jt::SharedPtr<JtPolylineSet>& lines,
                                                Jt::SharedPtr<JtPolylineSet>& clipOutline) {
  points = nullptr;
  lines = nullptr;
  clipOutline = nullptr;
  if (!impl_->hasPlane) return false;
  impl_->compute();
  std::vector<D3> allPts, ptsOut, linePts, outlinePts;
  std::vector<int> lineStarts, lineIdx, outlineStarts, outlineIdx;
  std::vector<D3> pts;
  std::vector<std::array<int, 2>> segs;
  for (const ShapeSection& s : impl_->sections) {
    if (s.kind == ShapeSection::kLines) {
      for (const D3& p : s.points) {
        if (impl_->pointKept(p)) ptsOut.push_back(p);
      }
    } else if (s.kind == ShapeSection::kFaces) {
      clippedSegments(s, impl_->clipUnit, pts, segs);
      chainSegments(pts.size(), segs, lineStarts, lineIdx, int(linePts.size()));
      linePts.insert(linePts.end(), pts.begin(), pts.end());
    }
  }
  if (!ptsOut.empty()) {
    std::vector<int> idx(ptsOut.size());
    for (std::size_t k = 0; k < idx.size(); ++k) idx[k] = int(k);
    points = makeShape<JtPointSet>(ptsOut, {0, int(idx.size())}, idx);
  }
  if (!lineIdx.empty()) lines = makeShape<JtPolylineSet>(linePts, lineStarts, lineIdx);

  // Clip outline: along each clip plane's line, the parts inside a loop group and
  // on the kept side of the other clip planes.
  const std::vector<UnitPlane>& planes = impl_->clipUnit;
  const UnitPlane& section = impl_->frame.plane;
  for (const ShapeSection& s : impl_->sections) {
    for (const std::vector<int>& g : s.groups) {
      for (std::size_t j = 0; j < planes.size(); ++j) {
        const D3 dir = cross(section.n, planes[j].n);
        const double dl = length(dir);
        if (!(dl > 1e-12)) continue;  // parallel to the section plane: no line
        const D3 l = dir * (1.0 / dl);
        std::vector<std::pair<double, D3>> hits;
        for (int li : g) {
          const std::vector<int>& loop = s.loops[std::size_t(li)];
          for (std::size_t k = 0; k < loop.size(); ++k) {
            const D3& p = s.points[std::size_t(loop[k])];
            const D3& q = s.points[std::size_t(loop[(k + 1) % loop.size()])];
            const double dp = planes[j].eval(p), dq = planes[j].eval(q);
            if ((dp >= 0.0) == (dq >= 0.0)) continue;
            const D3 x = crossing(p, dp, q, dq);
            hits.emplace_back(dot(x, l), x);
          }
        }
        std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k + 1 < hits.size(); k += 2) {
          D3 a = hits[k].second, b = hits[k + 1].second;
          if (!clipSegment(a, b, planes, int(j))) continue;
          if (outlineStarts.empty()) outlineStarts.push_back(0);
          outlineIdx.push_back(int(outlinePts.size()));
          outlinePts.push_back(a);
          outlineIdx.push_back(int(outlinePts.size()));
          outlinePts.push_back(b);
          outlineStarts.push_back(int(outlineIdx.size()));
        }
      }
    }
  }
  if (!outlineIdx.empty()) clipOutline = makeShape<JtPolylineSet>(outlinePts, outlineStarts, outlineIdx);
  return true;
}

bool JtCrossSectionUtil::computeClosedLoopGroups(Jt::SharedPtrVec<JtShape>& loopShapes, LoopGroups& groups) {
  if (!impl_->hasPlane) return false;
  impl_->compute();
  for (const ShapeSection& s : impl_->sections) {
    for (const std::vector<int>& g : s.groups) {
      LoopGroup group;
      std::vector<int> starts{0}, idx;
      for (int li : g) {
        const std::vector<int>& loop = s.loops[std::size_t(li)];
        Loop out;
        out.preallocate(unsigned(loop.size()));
        for (int v : loop) out.append(s.points[std::size_t(v)].toFloat());
        group.append(out);
        idx.insert(idx.end(), loop.begin(), loop.end());
        idx.push_back(loop.front());
        starts.push_back(int(idx.size()));
      }
      groups.append(group);
      loopShapes.append(makeShape<JtPolylineSet>(s.points, starts, idx));
    }
  }
  return true;
}

bool JtCrossSectionUtil::computeHatchLines(const LoopGroup& group, Jt::SharedPtr<JtPolylineSet>& out) {
  out = nullptr;
  if (!impl_->hasPlane || !impl_->hasStyle) return false;
  const D3 dir(impl_->style.direction[0], impl_->style.direction[1], impl_->style.direction[2]);
  const UnitPlane& section = impl_->frame.plane;
  const D3 inPlane = dir - section.n * dot(dir, section.n);
  if (!(length(inPlane) >= 1e-6 * length(dir))) return false;
  const Frame f = Frame::make(section, &dir);
  const double spacing = impl_->style.spacing;
  const std::vector<std::vector<D3>> loops = toDouble(group);

  // Limits first, from the extent across the lines and the lines each edge meets.
  double wmin = std::numeric_limits<double>::infinity(), wmax = -wmin;
  double crossings = 0.0;
  for (const std::vector<D3>& loop : loops) {
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const double wp = f.w(loop[k]), wq = f.w(loop[(k + 1) % loop.size()]);
      wmin = std::min(wmin, wp);
      wmax = std::max(wmax, wp);
      crossings += std::fabs(std::floor(wq / spacing) - std::floor(wp / spacing)) + 1.0;
    }
  }
  if (!(wmax >= wmin)) return true;  // no loop
  const double kLimit = 4503599627370496.0;  // 2^52: line numbers stay exact
  if (!(std::fabs(wmin / spacing) < kLimit && std::fabs(wmax / spacing) < kLimit)) return false;
  if ((wmax - wmin) / spacing > double(MAX_HATCH_LINES) || crossings > double(MAX_HATCH_CROSSINGS)) return false;

  // Crossings (line number, position along the line), by the rule the edges of a
  // closed loop meet every line an even number of times with.
  std::vector<std::pair<int64_t, double>> hits;
  for (const std::vector<D3>& loop : loops) {
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const D3& p = loop[k];
      const D3& q = loop[(k + 1) % loop.size()];
      const double wp = f.w(p), wq = f.w(q);
      if (wp == wq) continue;
      const int64_t k0 = int64_t(std::floor(std::min(wp, wq) / spacing));
      const int64_t k1 = int64_t(std::floor(std::max(wp, wq) / spacing)) + 1;
      const double up = f.u(p), uq = f.u(q);
      for (int64_t line = k0; line <= k1; ++line) {
        const double c = double(line) * spacing;
        if ((wp >= c) == (wq >= c)) continue;
        const double t = (c - wp) / (wq - wp);
        hits.emplace_back(line, up + (uq - up) * t);
      }
    }
  }
  std::sort(hits.begin(), hits.end());
  std::vector<D3> pts;
  std::vector<int> starts, idx;
  for (std::size_t run = 0; run < hits.size();) {
    std::size_t end = run;
    while (end < hits.size() && hits[end].first == hits[run].first) ++end;
    const double c = double(hits[run].first) * spacing;
    // Pairs along the line; an odd crossing left over (loops that are not closed)
    // pairs with nothing.
    for (std::size_t k = run; k + 1 < end; k += 2) {
      D3 a = f.at(hits[k].second, c), b = f.at(hits[k + 1].second, c);
      if (!clipSegment(a, b, impl_->clipUnit)) continue;
      if (starts.empty()) starts.push_back(0);
      idx.push_back(int(pts.size()));
      pts.push_back(a);
      idx.push_back(int(pts.size()));
      pts.push_back(b);
      starts.push_back(int(idx.size()));
    }
    run = end;
  }
  if (!idx.empty()) out = makeShape<JtPolylineSet>(pts, starts, idx);
  return true;
}

bool JtCrossSectionUtil::computeSectionTess(const LoopGroup& group, Jt::SharedPtr<JtTriStripSet>& set) {
  if (!impl_->hasPlane) {
    set = nullptr;
    return false;
  }
  std::vector<std::vector<D3>> loops = toDouble(group);
  for (const UnitPlane& p : impl_->clipUnit) {
    for (std::vector<D3>& loop : loops) clipPolygon(loop, p);
  }
  std::vector<D3> vertices;
  std::vector<int> triangles;
  if (!tessellate(impl_->frame, loops, vertices, triangles)) {
    set = nullptr;
    return false;
  }
  if (triangles.empty()) {
    set = nullptr;
    return true;
  }
  std::vector<int> starts, indices;
  if (!JtTriStripperEngine::stripTriangles(triangles.data(), int(triangles.size() / 3), starts, indices) ||
      starts.size() < 2) {
    set = nullptr;
    return false;
  }
  std::vector<float> xyz, normals;
  xyz.reserve(3 * vertices.size());
  normals.reserve(3 * vertices.size());
  const D3& n = impl_->frame.plane.n;
  for (const D3& v : vertices) {
    xyz.insert(xyz.end(), {float(v.x), float(v.y), float(v.z)});
    normals.insert(normals.end(), {float(n.x), float(n.y), float(n.z)});
  }
  if (!set) set = new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals);
  Jt::SharedPtr<JtTopoMesh> mesh = set->getTopoMesh();
  bool ok = false;
  if (mesh) {
    JtTopoMeshWriteLock lock(mesh.get());
    ok = mesh->addPrimitives(0, int(starts.size() - 1), starts.data(), indices.data(), xyz.data(), normals.data());
  }
  if (!ok) {
    set = nullptr;
    return false;
  }
  return true;
}
