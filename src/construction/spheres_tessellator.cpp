// Icosphere template, hidden-vertex culling and the writing of culled spheres.
#include "construction/spheres_tessellator.h"

#include <algorithm>
#include <cmath>

#include <jt/JtSharedPtr.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

namespace {

// 0.99 as the float nearest to it: a vertex must lie a little inside a neighbour
// (about 0.5 % of its radius) to count as hidden, so vertices on the neighbour's
// surface stay.
const double HIDDEN_FRACTION = static_cast<double>(0.99f);
// Relative slack of the neighbour search: a superset of the spheres that can hide
// a vertex, far above the rounding of the distances that decide it.
constexpr double SEARCH_SLACK = 1e-9;

bool finite3(const LmVec3D& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

// The two roles differ: only the node's radius is read, so the query may carry any radius. For R =
// 10 the limit is sqrt(0.99) * 10, about 9.95, so a point 9.96 from the centre stays visible.
bool spheresKDTree::matches(const sphereDat& query, const sphereDat& node) {
  if (query.index == node.index) return false;
  const double r = node.radius;
  const double dx = query.center[0] - node.center[0];
  const double dy = query.center[1] - node.center[1];
  const double dz = query.center[2] - node.center[2];
  // Written as a negated "all inside" test, so a NaN difference also ends here as not hidden.
  if (!(std::fabs(dx) < r && std::fabs(dy) < r && std::fabs(dz) < r)) return false;
  return dx * dx + dy * dy + dz * dz < HIDDEN_FRACTION * r * r;
}

spheresTessellator::spheresTessellator(RWClassicTValOrderedVector<sphereDat> const& spheres, int level)
    : spheres_(spheres), level_(level) {
  // matches() tells spheres apart by index alone, so each index has to equal the list position;
  // duplicates left from the caller would keep distinct spheres from hiding each other.
  for (std::size_t i = 0; i < spheres_.entries(); ++i) spheres_(i).index = static_cast<int32_t>(i);
  if (!isValid()) return;
  createIcosahedron();
  // Ascending order matters: each level is built from the triangle list of the one before it.
  for (int i = 1; i <= level_; ++i) subdivide(i);
  const unsigned t = triangles_[level_].length() / 3;
  // One more entry than there are triangles, since the last start closes the last triangle: 320
  // triangles take 321 entries, 0 to 960.
  triangleStarts_.preallocate(t + 1);
  for (unsigned i = 0; i <= t; ++i) triangleStarts_.append(3 * i);
}

// An invalid level must not index the array; list 0 is still empty then, because the constructor
// returns before filling it.
const JtVec<uint32_t>& spheresTessellator::triangles() const { return triangles_[isValid() ? level_ : 0]; }

bool spheresTessellator::isDrawable(sphereDat const& s) {
  if (!finite3(s.center) || !std::isfinite(s.radius) || !(s.radius > 0.0)) return false;
  // A finite double can still fail as a float: a centre of 1e39 overflows and a radius of 1e-50
  // becomes zero.
  const LmVec3F c(s.center);
  const float r = static_cast<float>(s.radius);
  return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) && std::isfinite(r) && r > 0.0f;
}

void spheresTessellator::createIcosahedron() {
  // a * a + b * b is 1, so the twelve corners already lie on the unit sphere.
  const float a = 0.52573115f, b = 0.85065085f;
  unitVertices_ = {LmVec3F(-a, b, 0),  LmVec3F(a, b, 0),  LmVec3F(-a, -b, 0), LmVec3F(a, -b, 0),
                   LmVec3F(0, -a, b),  LmVec3F(0, a, b),  LmVec3F(0, -a, -b), LmVec3F(0, a, -b),
                   LmVec3F(b, 0, -a),  LmVec3F(b, 0, a),  LmVec3F(-b, 0, -a), LmVec3F(-b, 0, a)};
  // The numbers refer to the order of the vertices above; reordering either list alone breaks the
  // faces.
  static const uint32_t faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                        {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                        {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                        {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  JtVec<uint32_t>& list = triangles_[0];
  list.setLength(0);
  for (const auto& f : faces) list.append(f, 3);
}

// Returns the vertex halfway along edge i-j, creating it on first request. The smaller number goes
// in the key's high half, so (5, 2) and (2, 5) find the same entry and neighbouring triangles
// share the vertex.
uint32_t spheresTessellator::getMidPoint(uint32_t i, uint32_t j, std::map<uint64_t, uint32_t>& cache) {
  const uint64_t key = (uint64_t(std::min(i, j)) << 32) | std::max(i, j);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  LmVec3F m = unitVertices_[i];
  m += unitVertices_[j];
  // Dividing the sum by its length puts the point on the unit sphere, so no halving is needed.
  m /= m.norm();
  const uint32_t index = static_cast<uint32_t>(unitVertices_.size());
  unitVertices_.push_back(m);
  cache.emplace(key, index);
  return index;
}

void spheresTessellator::subdivide(int level) {
  const JtVec<uint32_t>& in = triangles_[level - 1];
  JtVec<uint32_t>& out = triangles_[level];
  out.setLength(0);
  out.preallocate(4 * in.length());
  // Lives for one level only, as the split edges do not occur in the next. From level 0 to 1, 30
  // edges add 30 vertices to the 12, giving 42.
  std::map<uint64_t, uint32_t> cache;
  for (unsigned t = 0; t + 2 < in.length(); t += 3) {
    const uint32_t p = in[t], q = in[t + 1], r = in[t + 2];
    const uint32_t pq = getMidPoint(p, q, cache), qr = getMidPoint(q, r, cache), rp = getMidPoint(r, p, cache);
    // Three corner triangles, then the middle one, each keeping the turning direction of p, q, r.
    const uint32_t four[12] = {p, pq, rp, pq, q, qr, qr, r, rp, pq, qr, rp};
    out.append(four, 12);
  }
}

void spheresTessellator::setWindow(std::size_t first, std::size_t last) {
  const int64_t n = static_cast<int64_t>(spheres_.entries());
  // Signed arithmetic, because first - 5 would wrap round for a small unsigned first. With n = 12,
  // the batch [3, 10) gives the window [0, 12).
  const int64_t lo = std::max<int64_t>(static_cast<int64_t>(first) - 5, 0);
  const int64_t hi = std::min<int64_t>(static_cast<int64_t>(last) + 5, n);
  window_.clear();
  for (int64_t i = lo; i < hi; ++i) {
    const sphereDat& s = spheres_(static_cast<std::size_t>(i));
    if (isDrawable(s)) window_.push_back(s);
  }
  tree_.build(window_.data(), window_.size());
}

void spheresTessellator::clearWindow() {
  window_.clear();
  tree_.clear();
}

void spheresTessellator::addSpheres(JtTriStripSet* shape, std::size_t first, std::size_t last) {
  if (shape == nullptr) return;
  const std::size_t n = spheres_.entries();
  // last is clamped before first, so a reversed or out-of-range request shrinks to an empty range:
  // [700, 900) of 500 spheres becomes [500, 500).
  last = std::min(last, n);
  first = std::min(first, last);
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  if (!mesh) return;
  setWindow(first, last);
  JtTopoMeshWriteLock lock(mesh.get());
  // The result is not looked at, so a sphere that cannot be drawn does not stop the rest of the
  // batch.
  for (std::size_t j = first; j < last; ++j) addSphere(mesh.get(), spheres_(j));
}

void spheresTessellator::computeVisibleVertices(const float* placed, sphereDat const& s, std::vector<bool>& visible) {
  const std::size_t nv = unitVertices_.size();
  visible.assign(nv, true);
  // The farthest placed vertex bounds which neighbours can reach any vertex: a
  // hiding sphere t has |v - c_t| < R_t, so |c - c_t| < maxDist + R_t.
  double maxDist = 0.0;
  // Measured from the rounded float positions rather than taken from the radius, so that the bound
  // covers the vertices as they are really placed.
  for (std::size_t i = 0; i < nv; ++i) {
    const double dx = double(placed[3 * i]) - s.center[0];
    const double dy = double(placed[3 * i + 1]) - s.center[1];
    const double dz = double(placed[3 * i + 2]) - s.center[2];
    maxDist = std::max(maxDist, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  candidates_.clear();
  const double q[3] = {s.center[0], s.center[1], s.center[2]};
  tree_.findInRange(q, maxDist * (1.0 + SEARCH_SLACK), [&](const sphereDat& t) {
    if (t.index == s.index) return false;
    const double dx = t.center[0] - q[0], dy = t.center[1] - q[1], dz = t.center[2] - q[2];
    // The slack can only let in extra candidates; matches() makes the final decision on each
    // vertex.
    const double reach = (maxDist + t.radius) * (1.0 + SEARCH_SLACK);
    if (dx * dx + dy * dy + dz * dz < reach * reach) candidates_.push_back(t);
    return false;
  });
  if (candidates_.empty()) return;
  sphereDat query;
  query.index = s.index;
  query.radius = -1.0;
  for (std::size_t i = 0; i < nv; ++i) {
    query.center = LmVec3D(placed[3 * i], placed[3 * i + 1], placed[3 * i + 2]);
    for (const sphereDat& t : candidates_) {
      if (spheresKDTree::matches(query, t)) {
        visible[i] = false;
        break;
      }
    }
  }
}

// Takes no lock itself; addSpheres holds it around its calls. The scratch members are overwritten
// for each sphere, so calls on one tessellator must not overlap.
bool spheresTessellator::addSphere(JtTopoMesh* mesh, sphereDat const& s) {
  if (!isValid() || mesh == nullptr || !isDrawable(s)) return false;
  const LmVec3F c(s.center);
  const float r = static_cast<float>(s.radius);
  const std::size_t nv = unitVertices_.size();
  placed_.resize(3 * nv);
  for (std::size_t i = 0; i < nv; ++i) {
    const LmVec3F& u = unitVertices_[i];
    // These same floats are both tested for hiding and written to the mesh, so the two cannot
    // disagree.
    placed_[3 * i] = c[0] + r * u[0];
    placed_[3 * i + 1] = c[1] + r * u[1];
    placed_[3 * i + 2] = c[2] + r * u[2];
  }
  computeVisibleVertices(placed_.data(), s, visible_);

  // Keep the triangles with a visible corner, over the vertices they use, numbered
  // in first use.
  const JtVec<uint32_t>& tris = triangles_[level_];
  // -1 marks a template vertex that no kept triangle has used yet.
  remap_.assign(nv, -1);
  coordinates_.setLength(0);
  normals_.setLength(0);
  indices_.setLength(0);
  unsigned kept = 0;
  int32_t next = 0;
  for (unsigned t = 0; t + 2 < tris.length(); t += 3) {
    const uint32_t* corner = tris.data() + t;
    if (!visible_[corner[0]] && !visible_[corner[1]] && !visible_[corner[2]]) continue;
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = corner[k];
      // If the first kept triangles are (5, 9, 7) and (5, 7, 8), they are written as (0, 1, 2) and
      // (0, 2, 3), and four vertices are stored.
      if (remap_[v] < 0) {
        remap_[v] = next++;
        coordinates_.append(placed_.data() + 3 * v, 3);
        // The unit vertex serves as the normal unchanged, since the sphere is only moved and
        // scaled evenly.
        normals_.append(unitVertices_[v].data(), 3);
      }
      indices_.append(static_cast<uint32_t>(remap_[v]));
    }
    ++kept;
  }
  // The starts are the same for every sphere, so one shared array serves and only its beginning is
  // needed: two kept triangles use 0, 3, 6.
  return mesh->addPrimitives(0, static_cast<int>(kept), reinterpret_cast<const int*>(triangleStarts_.data()),
                             reinterpret_cast<const int*>(indices_.data()), coordinates_.data(), normals_.data(),
                             nullptr, nullptr, nullptr, false);
}
