#include <jtk/JtTopoMesh.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include <jtk/JtErrorState.h>
#include "lockorder.h"

JT_DEFINE_TYPE(JtTopoMesh, JtRefCounted)
JT_DEFINE_TYPE(JtTriStripTopoMesh, JtTopoMesh)
JT_DEFINE_TYPE(JtPolygonTopoMesh, JtTopoMesh)
JT_DEFINE_TYPE(JtLineStripTopoMesh, JtTopoMesh)
JT_DEFINE_TYPE(JtPointTopoMesh, JtTopoMesh)

std::atomic<int> JtTopoMesh::s_refuseAcquire{0};
std::atomic<int> JtTopoMesh::s_refuseRelease{0};

bool JtTopoMesh::_takeRefusal(bool acquire) {
  std::atomic<int>& c = acquire ? s_refuseAcquire : s_refuseRelease;
  int v = c.load();
  while (v > 0) {
    if (c.compare_exchange_weak(v, v - 1)) return v == 1;
  }
  return false;
}

// Facets (non-degenerate triangles) and half-edges of a tri-strip or polygon mesh,
// plus the atom numbering of every kind.
struct JtTopoMesh::Topology {
  Jt::PlatformVector<int> primFirstAtom;  // numPrimitives + 1
  Jt::PlatformVector<int> facetPrim, facetPos;
  Jt::PlatformVector<int> verts;  // 3 per facet, wound alike
  Jt::PlatformVector<int> opp;    // 3 per facet: half-edge 3f + k of the neighbour, or -1
  Jt::PlatformVector<int> faceGroupStarts;
  int numAtoms = 0;
  int numFacets = 0;
};

namespace {

bool degenerate(int a, int b, int c) { return a == b || b == c || a == c; }

// The triangles a primitive contributes, by kind: (position, corners) for each
// non-degenerate one, wound as the tri-strip rules say.
template <class F>
void forEachTriangle(JtTopoMesh::Kind kind, const int* idx, int len, F&& f) {
  if (kind == JtTopoMesh::kTriStrip) {
    for (int j = 0; j + 2 < len; ++j) {
      const int a = idx[j], b = idx[j + 1], c = idx[j + 2];
      if (degenerate(a, b, c)) continue;
      if ((j & 1) == 0) {
        f(j, a, b, c);
      } else {
        f(j, b, a, c);
      }
    }
  } else if (kind == JtTopoMesh::kPolygon) {
    for (int j = 1; j + 1 < len; ++j) {
      const int a = idx[0], b = idx[j], c = idx[j + 1];
      if (!degenerate(a, b, c)) f(j - 1, a, b, c);
    }
  }
}

uint64_t edgeKey(int u, int v) { return (uint64_t(uint32_t(u)) << 32) | uint32_t(v); }

// The atoms one primitive contributes, by kind.
int atomsOf(JtTopoMesh::Kind kind, const int* idx, int len) {
  if (kind == JtTopoMesh::kLineStrip) return len > 1 ? len - 1 : 0;
  if (kind == JtTopoMesh::kPoint) return len;
  int n = 0;
  forEachTriangle(kind, idx, len, [&n](int, int, int, int) { ++n; });
  return n;
}

// Face groups: contiguous atom ranges, one start per group plus the end; at least
// one group when there are primitives.
template <class Groups, class Firsts, class Out>
void groupStartsOf(const Groups& primGroup, const Firsts& primFirstAtom, int numAtoms, Out& out) {
  out.clear();
  if (primGroup.empty()) return;
  const int groups = primGroup.back() + 1;
  out.resize(static_cast<std::size_t>(groups) + 1);
  std::size_t p = 0;
  for (int g = 0; g < groups; ++g) {
    while (p < primGroup.size() && primGroup[p] < g) ++p;
    out[static_cast<std::size_t>(g)] = p < primGroup.size() ? primFirstAtom[p] : numAtoms;
  }
  out[static_cast<std::size_t>(groups)] = numAtoms;
}

}  // namespace

JtTopoMesh::JtTopoMesh(uint64_t bindings, int coordsPerVertex)
    : pool_(new JtVertexRecordPool(bindings, coordsPerVertex)) {
  pool_->_addUser(this);
}

JtTopoMesh::JtTopoMesh(const JtTopoMesh& o, bool deep)
    : JtRefCounted(o),
      Jt::RWLockable(o),
      pool_(deep ? new JtVertexRecordPool(*o.pool_) : o.pool_.get()),
      indices_(o.indices_),
      starts_(o.starts_),
      primGroup_(o.primGroup_),
      version_(o.version_.load(std::memory_order_acquire)) {
  pool_->_addUser(this);
}

JtLineStripTopoMesh::JtLineStripTopoMesh(uint64_t bindings, int coordsPerVertex)
    : JtTopoMesh(bindings, coordsPerVertex) {}
JtPointTopoMesh::JtPointTopoMesh(uint64_t bindings, int coordsPerVertex) : JtTopoMesh(bindings, coordsPerVertex) {}

JtTopoMesh::~JtTopoMesh() {
  if (pool_) pool_->_removeUser(this);
}

// ---------------------------------------------------------------- locks

void JtTopoMesh::lockRead(bool lock) const {
  if (lock) {
    Jt::RWLockable::lockRead(true);
    jtk_detail::noteMeshLocked(this);
  } else {
    jtk_detail::noteMeshUnlocked(this);
    Jt::RWLockable::lockRead(false);
  }
}

void JtTopoMesh::lockWrite(bool lock) const {
  if (lock) {
    Jt::RWLockable::lockWrite(true);
    jtk_detail::noteMeshLocked(this);
  } else {
    jtk_detail::noteMeshUnlocked(this);
    Jt::RWLockable::lockWrite(false);
  }
}

// ---------------------------------------------------------------- pool, counts

bool JtTopoMesh::setVtxRecPool(JtVertexRecordPool* pool) {
  if (pool == nullptr) return false;
  int maxIdx = -1;
  for (int i : indices_) maxIdx = std::max(maxIdx, i);
  if (maxIdx >= pool->numVertices()) return false;
  if (pool != pool_.get()) {
    pool->_addUser(this);
    pool_->_removeUser(this);
    pool_ = pool;
  }
  edited();
  return true;
}

void JtTopoMesh::_moveToPool(JtVertexRecordPool* to, const std::vector<int>& map) {
  for (int& i : indices_) {
    if (i >= 0 && static_cast<std::size_t>(i) < map.size()) i = map[static_cast<std::size_t>(i)];
  }
  if (to != pool_.get()) {
    to->_addUser(this);
    pool_->_removeUser(this);
    pool_ = to;
  }
  edited();
}

int JtTopoMesh::primitiveLength(int p) const {
  if (p < 0 || p >= numPrimitives()) return 0;
  return starts_[static_cast<std::size_t>(p) + 1] - starts_[static_cast<std::size_t>(p)];
}

const int* JtTopoMesh::primitiveIndices(int p) const {
  if (p < 0 || p >= numPrimitives()) return nullptr;
  return indices_.data() + starts_[static_cast<std::size_t>(p)];
}

// Counted without building the half-edges when the topology is not there.
int JtTopoMesh::numAtoms() const {
  if (const Topology* t = topo_.load(std::memory_order_acquire)) return t->numAtoms;
  const Jt::PlatformVector<int>& g = faceGroupStarts();
  return g.empty() ? 0 : g.back();
}
int JtTopoMesh::numFacets() const {
  const Kind k = kind();
  return k == kTriStrip || k == kPolygon ? numAtoms() : 0;
}

void JtTopoMesh::edited() {
  version_.store(JtVertexRecordPool::_newContentVersion(), std::memory_order_release);
  dropTopology();
}

void JtTopoMesh::dropTopology() {
  std::lock_guard<std::mutex> g(topoMutex_);
  topo_.store(nullptr, std::memory_order_release);
  topoOwner_.reset();
  groupStartsValid_ = false;
  tris_.store(nullptr, std::memory_order_release);
  trisOwner_.reset();
}

const Jt::PlatformVector<int>& JtTopoMesh::faceGroupStarts() const {
  if (const Topology* t = topo_.load(std::memory_order_acquire)) return t->faceGroupStarts;
  std::lock_guard<std::mutex> g(topoMutex_);
  if (const Topology* t = topo_.load(std::memory_order_acquire)) return t->faceGroupStarts;
  if (!groupStartsValid_) {
    const int np = numPrimitives();
    std::vector<int> first(static_cast<std::size_t>(np) + 1, 0);
    int atoms = 0;
    for (int p = 0; p < np; ++p) {
      first[static_cast<std::size_t>(p)] = atoms;
      atoms += atomsOf(kind(), primitiveIndices(p), primitiveLength(p));
    }
    first[static_cast<std::size_t>(np)] = atoms;
    groupStartsOf(primGroup_, first, atoms, groupStarts_);
    groupStartsValid_ = true;
  }
  return groupStarts_;
}

void JtTopoMesh::invalidateTopology() { dropTopology(); }

bool JtTopoMesh::ensureTopology() const {
  topology();
  return true;
}

const JtTopoMesh::Topology& JtTopoMesh::topology() const {
  if (const Topology* t = topo_.load(std::memory_order_acquire)) return *t;
  std::lock_guard<std::mutex> g(topoMutex_);
  if (const Topology* t = topo_.load(std::memory_order_acquire)) return *t;
  auto t = std::make_unique<Topology>();
  const Kind k = kind();
  const int np = numPrimitives();
  t->primFirstAtom.resize(static_cast<std::size_t>(np) + 1, 0);
  for (int p = 0; p < np; ++p) {
    t->primFirstAtom[static_cast<std::size_t>(p)] = t->numAtoms;
    const int len = primitiveLength(p);
    const int* idx = primitiveIndices(p);
    if (k == kLineStrip) {
      t->numAtoms += len > 1 ? len - 1 : 0;
    } else if (k == kPoint) {
      t->numAtoms += len;
    } else {
      forEachTriangle(k, idx, len, [&](int pos, int a, int b, int c) {
        t->facetPrim.push_back(p);
        t->facetPos.push_back(pos);
        t->verts.push_back(a);
        t->verts.push_back(b);
        t->verts.push_back(c);
        ++t->numAtoms;
      });
    }
  }
  t->primFirstAtom[static_cast<std::size_t>(np)] = t->numAtoms;
  t->numFacets = static_cast<int>(t->facetPrim.size());

  // Half-edge h = 3f + k runs from corner k to corner k + 1. Two half-edges are
  // opposite when each is the only one running its way between the two records.
  // The half-edges sorted by (source, target): a key's run holds every half-edge
  // running that way, so a half-edge alone in its run is paired with the one
  // half-edge alone in the reversed key's run.
  const std::size_t nh = t->verts.size();
  t->opp.assign(nh, -1);
  std::vector<std::pair<uint64_t, int>> byKey(nh);
  for (std::size_t h = 0; h < nh; ++h) {
    const std::size_t f = h / 3, kk = h % 3;
    byKey[h] = {edgeKey(t->verts[h], t->verts[f * 3 + (kk + 1) % 3]), static_cast<int>(h)};
  }
  std::sort(byKey.begin(), byKey.end());
  auto alone = [&](std::size_t i) {
    return (i == 0 || byKey[i - 1].first != byKey[i].first) && (i + 1 == nh || byKey[i + 1].first != byKey[i].first);
  };
  for (std::size_t i = 0; i < nh; ++i) {
    if (!alone(i)) continue;
    const uint64_t key = byKey[i].first;
    const uint64_t back = (key << 32) | (key >> 32);
    const auto it = std::lower_bound(byKey.begin(), byKey.end(), std::make_pair(back, -1));
    const std::size_t j = static_cast<std::size_t>(it - byKey.begin());
    if (j < nh && byKey[j].first == back && alone(j)) t->opp[static_cast<std::size_t>(byKey[i].second)] = byKey[j].second;
  }

  groupStartsOf(primGroup_, t->primFirstAtom, t->numAtoms, t->faceGroupStarts);
  topoOwner_ = std::move(t);
  topo_.store(topoOwner_.get(), std::memory_order_release);
  return *topoOwner_;
}

// ---------------------------------------------------------------- triangles

// Per triangle of a tri-strip mesh: the index position p of its strip position j
// (corners at p, p + 1, p + 2) times 2, plus 1 when j is odd (the first two corners
// swap). Per triangle of a polygon mesh: the position of its second corner times 2;
// the first corner is the primitive's first index, found through fanStart.
struct JtTopoMesh::TriangleTable {
  Jt::PlatformVector<uint32_t> entry;
  Jt::PlatformVector<uint32_t> fanStart;  // polygon meshes: the index position of each triangle's fan centre
};

const JtTopoMesh::TriangleTable& JtTopoMesh::triangleTable() const {
  if (const TriangleTable* t = tris_.load(std::memory_order_acquire)) return *t;
  std::lock_guard<std::mutex> g(topoMutex_);
  if (const TriangleTable* t = tris_.load(std::memory_order_acquire)) return *t;
  auto t = std::make_unique<TriangleTable>();
  const Kind k = kind();
  if (k == kTriStrip || k == kPolygon) {
    const int np = numPrimitives();
    const int* all = indices_.data();
    // Counted first, so the table takes exactly its size.
    for (int pass = 0; pass < 2; ++pass) {
      std::size_t n = 0;
      for (int p = 0; p < np; ++p) {
        const int s = starts_[static_cast<std::size_t>(p)];
        const int len = starts_[static_cast<std::size_t>(p) + 1] - s;
        forEachTriangle(k, all + s, len, [&](int pos, int, int, int) {
          if (pass == 1) {
            if (k == kTriStrip) {
              t->entry[n] = (uint32_t(s + pos) << 1) | uint32_t(pos & 1);
            } else {
              t->entry[n] = uint32_t(s + pos + 1) << 1;
              t->fanStart[n] = uint32_t(s);
            }
          }
          ++n;
        });
      }
      if (pass == 0) {
        t->entry.resize(n);
        if (k == kPolygon) t->fanStart.resize(n);
      }
    }
  }
  trisOwner_ = std::move(t);
  tris_.store(trisOwner_.get(), std::memory_order_release);
  return *trisOwner_;
}

int JtTopoMesh::numTriangles() const { return static_cast<int>(triangleTable().entry.size()); }

bool JtTopoMesh::triangleRecords(int t, int rec[3]) const {
  const TriangleTable& tt = triangleTable();
  if (t < 0 || static_cast<std::size_t>(t) >= tt.entry.size()) return false;
  const uint32_t e = tt.entry[static_cast<std::size_t>(t)];
  const int* idx = indices_.data() + (e >> 1);
  if (tt.fanStart.empty()) {
    const int swap = int(e & 1u);
    rec[0] = idx[swap];
    rec[1] = idx[1 - swap];
    rec[2] = idx[2];
  } else {
    rec[0] = indices_[tt.fanStart[static_cast<std::size_t>(t)]];
    rec[1] = idx[0];
    rec[2] = idx[1];
  }
  return true;
}

bool JtTopoMesh::trianglePositions(int t, float xyz[9]) const {
  int rec[3];
  if (!triangleRecords(t, rec)) return false;
  const JtVertexRecordPool& p = *pool_;
  for (int c = 0; c < 3; ++c) {
    if (rec[c] < 0 || rec[c] >= p.n_) {
      // An index written past the pool through the internals: no position.
      for (int a = 0; a < 3; ++a) xyz[3 * c + a] = 0.0f;
      continue;
    }
    const float* v = p.coords_.data() + static_cast<std::size_t>(rec[c]) * p.cpv_;
    for (int a = 0; a < 3; ++a) xyz[3 * c + a] = a < p.cpv_ ? v[a] : 0.0f;
  }
  return true;
}

bool JtTopoMesh::triangleBoxes(int first, int n, JtBox3<float>* out) const {
  const TriangleTable& tt = triangleTable();
  if (first < 0 || n < 0 || static_cast<std::size_t>(first) + static_cast<std::size_t>(n) > tt.entry.size()) {
    return false;
  }
  const bool fans = !tt.fanStart.empty();
  const JtVertexRecordPool& p = *pool_;
  const float* coords = p.coords_.data();
  const int cpv = p.cpv_;
  for (int k = 0; k < n; ++k) {
    const std::size_t t = static_cast<std::size_t>(first + k);
    const uint32_t e = tt.entry[t];
    const int* idx = indices_.data() + (e >> 1);
    int rec[3];
    if (!fans) {
      const int swap = int(e & 1u);
      rec[0] = idx[swap];
      rec[1] = idx[1 - swap];
      rec[2] = idx[2];
    } else {
      rec[0] = indices_[tt.fanStart[t]];
      rec[1] = idx[0];
      rec[2] = idx[1];
    }
    JtFixedVec<float, 3> corner[3];
    for (int c = 0; c < 3; ++c) {
      if (rec[c] < 0 || rec[c] >= p.n_) continue;  // no position: the origin
      const float* v = coords + static_cast<std::size_t>(rec[c]) * cpv;
      for (int a = 0; a < 3 && a < cpv; ++a) corner[c][a] = v[a];
    }
    out[k].setFromPoints(corner, 3);
  }
  return true;
}

// ---------------------------------------------------------------- building

bool JtTopoMesh::appendPrimitives(int group, int nPrims, const int* starts, const int* indices, int base) {
  if (group < 0) group = 0;
  if (!primGroup_.empty() && group < primGroup_.back()) group = primGroup_.back();
  for (int p = 0; p < nPrims; ++p) {
    for (int k = starts[p]; k < starts[p + 1]; ++k) indices_.push_back(indices[k] + base);
    starts_.push_back(static_cast<int>(indices_.size()));
    primGroup_.push_back(group);
  }
  edited();
  return true;
}

bool JtTopoMesh::addPrimitive(int group, int n, const float* xyz, const float* normals, const float* colors,
                              const float* tex0, const void*, bool) {
  if (n < 0 || (n > 0 && xyz == nullptr)) return false;
  const int base = pool_->appendRecords(n, xyz, normals, colors, tex0);
  if (base < 0) return false;
  std::vector<int> idx(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) idx[static_cast<std::size_t>(i)] = i;
  const int s[2] = {0, n};
  return appendPrimitives(group, 1, s, idx.data(), base);
}

namespace {
// starts must rise from a non-negative first entry; returns false otherwise.
bool validStarts(int nPrims, const int* starts) {
  if (starts == nullptr || starts[0] < 0) return false;
  for (int p = 0; p < nPrims; ++p) {
    if (starts[p + 1] < starts[p]) return false;
  }
  return true;
}
}  // namespace

bool JtTopoMesh::addPrimitives(int group, int nPrims, const int* starts, const int* indices, const float* xyz,
                               const float* normals, const float* colors, const float* const* texSets,
                               const void*, bool) {
  if (nPrims < 0) return false;
  if (nPrims == 0) return true;
  if (!validStarts(nPrims, starts)) return false;
  const int first = starts[0], end = starts[nPrims];
  if (end > first && indices == nullptr) return false;
  int maxIdx = -1;
  for (int k = first; k < end; ++k) {
    if (indices[k] < 0) return false;
    maxIdx = std::max(maxIdx, indices[k]);
  }
  const int nv = maxIdx + 1;
  if (nv > 0 && xyz == nullptr) return false;
  const int base = pool_->appendRecords(nv, xyz, normals, colors, texSets != nullptr ? texSets[0] : nullptr);
  if (base < 0) return false;
  return appendPrimitives(group, nPrims, starts, indices, base);
}

bool JtTopoMesh::addPrimitivesChecked(int group, int nPrims, const int* starts, const int* indices, int nVertices,
                                      const float* xyz, const float* normals, const float* colors,
                                      const float* tex0) {
  if (nPrims < 0 || nVertices < 0) return false;
  if (nVertices > 0 && xyz == nullptr) return false;
  if (nPrims > 0) {
    if (!validStarts(nPrims, starts)) return false;
    if (starts[nPrims] > starts[0] && indices == nullptr) return false;
    for (int k = starts[0]; k < starts[nPrims]; ++k) {
      if (indices[k] < 0 || indices[k] >= nVertices) return false;
    }
  }
  const int base = pool_->appendRecords(nVertices, xyz, normals, colors, tex0);
  if (base < 0) return false;
  if (nPrims == 0) return true;
  return appendPrimitives(group, nPrims, starts, indices, base);
}

bool JtTopoMesh::addIndexedPrimitives(int group, int nPrims, const int* starts, const int* indices) {
  if (nPrims < 0) return false;
  if (nPrims == 0) return true;
  if (!validStarts(nPrims, starts)) return false;
  if (starts[nPrims] > starts[0] && indices == nullptr) return false;
  for (int k = starts[0]; k < starts[nPrims]; ++k) {
    if (indices[k] < 0 || indices[k] >= pool_->numVertices()) return false;
  }
  return appendPrimitives(group, nPrims, starts, indices, 0);
}

bool JtTopoMesh::addPrimitives(int group, const JtTopoMesh* src, int firstAtom, int nAtoms) {
  if (src == nullptr || nAtoms < 0 || firstAtom < 0) return false;
  if (src->kind() != kTriStrip && src->kind() != kPolygon) return false;
  const Topology& t = src->topology();
  if (firstAtom > t.numFacets || nAtoms > t.numFacets - firstAtom) return false;
  if (nAtoms == 0) return true;
  std::vector<int> idx;
  idx.reserve(static_cast<std::size_t>(nAtoms) * 3);
  const bool shared = src->pool_.get() == pool_.get();
  std::unordered_map<int, int> copied;
  for (int f = firstAtom; f < firstAtom + nAtoms; ++f) {
    for (int k = 0; k < 3; ++k) {
      const int r = t.verts[static_cast<std::size_t>(f) * 3 + k];
      if (shared) {
        idx.push_back(r);
        continue;
      }
      auto it = copied.find(r);
      if (it == copied.end()) {
        float xyz[4] = {0, 0, 0, 0}, n[3], c[3];
        const JtVertexRecordPool& sp = *src->pool_;
        const float* pos = sp.coords_.data() + static_cast<std::size_t>(r) * sp.cpv_;
        for (int a = 0; a < sp.cpv_ && a < 4; ++a) xyz[a] = pos[a];
        float mine[4] = {0, 0, 0, 0};
        for (int a = 0; a < pool_->cpv_; ++a) mine[a] = xyz[a];
        sp.getRecord(r, nullptr, n, c);
        it = copied.emplace(r, pool_->appendRecords(1, mine, n, c, nullptr)).first;
      }
      idx.push_back(it->second);
    }
  }
  std::vector<int> starts(static_cast<std::size_t>(nAtoms) + 1);
  for (int i = 0; i <= nAtoms; ++i) starts[static_cast<std::size_t>(i)] = 3 * i;
  return appendPrimitives(group, nAtoms, starts.data(), idx.data(), 0);
}

bool JtTopoMesh::createPrimitive(int group, const JtVtxHdl* v, int n) {
  if (n < 0 || (n > 0 && v == nullptr)) return false;
  std::vector<int> idx(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (!v[i].isValid() || v[i]._rec >= pool_->numVertices()) return false;
    idx[static_cast<std::size_t>(i)] = v[i]._rec;
  }
  const int s[2] = {0, n};
  return appendPrimitives(group, 1, s, idx.data(), 0);
}

bool JtTopoMesh::getPrimitive(int p, JtVec<JtFixedVec<float, 3>>& positions) const {
  if (p < 0 || p >= numPrimitives()) return false;
  positions.setLength(0);
  const int* idx = primitiveIndices(p);
  for (int k = 0; k < primitiveLength(p); ++k) {
    float xyz[3];
    pool_->getRecord(idx[k], xyz);
    positions.append(JtFixedVec<float, 3>(xyz[0], xyz[1], xyz[2]));
  }
  return true;
}

void JtTopoMesh::clearPrimitives() {
  indices_.clear();
  starts_.assign(1, 0);
  primGroup_.clear();
  edited();
}

// ---------------------------------------------------------------- face groups

int JtTopoMesh::primitiveFaceGroup(int p) const {
  if (p < 0 || p >= numPrimitives()) return 0;
  return primGroup_[static_cast<std::size_t>(p)];
}

int JtTopoMesh::numFaceGroups() const { return primGroup_.empty() ? 0 : primGroup_.back() + 1; }

bool JtTopoMesh::atomToFaceGroup(int atom, int& group) const {
  const Topology& t = topology();
  if (atom < 0 || atom >= t.numAtoms) return false;
  const auto& s = t.faceGroupStarts;
  // The last group whose first atom is <= atom (empty groups share a start).
  auto it = std::upper_bound(s.begin(), s.end() - 1, atom);
  group = static_cast<int>(it - s.begin()) - 1;
  return true;
}

// ---------------------------------------------------------------- topology queries

namespace {
int facetIndexOf(const Jt::PlatformVector<int>& facetPrim, const Jt::PlatformVector<int>& facetPos,
                 const Jt::PlatformVector<int>& primFirst, int prim, int pos) {
  if (prim < 0 || static_cast<std::size_t>(prim) + 1 >= primFirst.size()) return -1;
  const auto b = facetPos.begin() + primFirst[static_cast<std::size_t>(prim)];
  const auto e = facetPos.begin() + primFirst[static_cast<std::size_t>(prim) + 1];
  auto it = std::lower_bound(b, e, pos);
  if (it == e || *it != pos) return -1;
  const int f = static_cast<int>(it - facetPos.begin());
  return facetPrim[static_cast<std::size_t>(f)] == prim ? f : -1;
}
}  // namespace

JtFacetHdl JtTopoMesh::firstFacetOnPrim(int prim) const {
  const Topology& t = topology();
  if (t.numFacets == 0 || prim < 0 || prim >= numPrimitives()) return JtFacetHdl();
  const int f = t.primFirstAtom[static_cast<std::size_t>(prim)];
  if (f >= t.primFirstAtom[static_cast<std::size_t>(prim) + 1]) return JtFacetHdl();
  return JtFacetHdl(prim, t.facetPos[static_cast<std::size_t>(f)], f);
}

JtFacetHdl JtTopoMesh::nextFacetOnPrim(const JtFacetHdl& h) const {
  if (facetToAtom(h) < 0) return JtFacetHdl();
  const Topology& t = topology();
  const int f = h._atom + 1;
  if (f >= t.primFirstAtom[static_cast<std::size_t>(h._prim) + 1]) return JtFacetHdl();
  return JtFacetHdl(h._prim, t.facetPos[static_cast<std::size_t>(f)], f);
}

JtFacetHdl JtTopoMesh::atomToFacet(int atom) const {
  const Topology& t = topology();
  if (atom < 0 || atom >= t.numFacets) return JtFacetHdl();
  return JtFacetHdl(t.facetPrim[static_cast<std::size_t>(atom)], t.facetPos[static_cast<std::size_t>(atom)], atom);
}

int JtTopoMesh::facetToAtom(const JtFacetHdl& h) const {
  if (!h.isValid()) return -1;
  const Topology& t = topology();
  if (h._atom < 0 || h._atom >= t.numFacets) return -1;
  const std::size_t f = static_cast<std::size_t>(h._atom);
  return t.facetPrim[f] == h._prim && t.facetPos[f] == h._pos ? h._atom : -1;
}

JtHEdgeHdl JtTopoMesh::halfedge(const JtFacetHdl& f, int k) const {
  if (facetToAtom(f) < 0 || k < 0 || k > 2) return JtHEdgeHdl();
  return JtHEdgeHdl(f._prim, f._pos, k);
}

JtHEdgeHdl JtTopoMesh::nextHEdge(const JtHEdgeHdl& h) const {
  if (!facet(h).isValid()) return JtHEdgeHdl();
  return JtHEdgeHdl(h._prim, h._pos, (h._k + 1) % 3);
}

JtFacetHdl JtTopoMesh::facet(const JtHEdgeHdl& h) const {
  if (!h.isValid() || h._k > 2) return JtFacetHdl();
  const Topology& t = topology();
  const int f = facetIndexOf(t.facetPrim, t.facetPos, t.primFirstAtom, h._prim, h._pos);
  return f < 0 ? JtFacetHdl() : JtFacetHdl(h._prim, h._pos, f);
}

JtHEdgeHdl JtTopoMesh::oppositeHEdge(const JtHEdgeHdl& h) const {
  const JtFacetHdl f = facet(h);
  if (!f.isValid()) return JtHEdgeHdl();
  const Topology& t = topology();
  const int o = t.opp[static_cast<std::size_t>(f._atom) * 3 + static_cast<std::size_t>(h._k)];
  if (o < 0) return JtHEdgeHdl();
  const std::size_t of = static_cast<std::size_t>(o) / 3;
  return JtHEdgeHdl(t.facetPrim[of], t.facetPos[of], o % 3);
}

JtVtxHdl JtTopoMesh::sourceVtx(const JtHEdgeHdl& h) const {
  const JtFacetHdl f = facet(h);
  return f.isValid() ? vertex(f, h._k) : JtVtxHdl();
}

JtVtxHdl JtTopoMesh::targetVtx(const JtHEdgeHdl& h) const {
  const JtFacetHdl f = facet(h);
  return f.isValid() ? vertex(f, (h._k + 1) % 3) : JtVtxHdl();
}

JtVtxHdl JtTopoMesh::vertex(const JtFacetHdl& f, int k) const {
  if (facetToAtom(f) < 0 || k < 0 || k > 2) return JtVtxHdl();
  return JtVtxHdl(topology().verts[static_cast<std::size_t>(f._atom) * 3 + static_cast<std::size_t>(k)]);
}

bool JtTopoMesh::getVertexRecord(const JtVtxHdl& v, float* xyz, float* color, float* normal) const {
  if (!v.isValid()) return false;
  return pool_->getRecord(v._rec, xyz, normal, color);
}

// ---------------------------------------------------------------- whole mesh

JtTopoMesh* JtTopoMesh::clone(bool deep) const { return _copy(deep); }

JtTopoMesh* JtTopoMesh::emptyCopy() const {
  const uint64_t b = pool_->bindings();
  const int cpv = pool_->coordsPerVertex();
  switch (kind()) {
    case kTriStrip:
      return new JtTriStripTopoMesh(b);
    case kPolygon:
      return new JtPolygonTopoMesh(b);
    case kLineStrip:
      return new JtLineStripTopoMesh(b, cpv);
    case kPoint:
      return new JtPointTopoMesh(b, cpv);
  }
  return nullptr;
}

namespace {
std::vector<bool> usedRecords(const Jt::PlatformVector<int>& indices, int n) {
  std::vector<bool> used(static_cast<std::size_t>(n), false);
  for (int i : indices) {
    if (i >= 0 && i < n) used[static_cast<std::size_t>(i)] = true;
  }
  return used;
}
}  // namespace

namespace {
// Per record, 1 when an index uses it; count := the number of records used.
std::vector<uint8_t> usedRecordFlags(const Jt::PlatformVector<int>& indices, int n, int& count) {
  std::vector<uint8_t> used(static_cast<std::size_t>(n), 0);
  uint8_t* u = used.data();
  for (int i : indices) {
    if (static_cast<unsigned>(i) < static_cast<unsigned>(n)) u[i] = 1;
  }
  int c = 0;
  for (int i = 0; i < n; ++i) c += u[i];
  count = c;
  return used;
}

// The matrix normals go through: the inverse transpose of m's 3 x 3 block A (row
// vectors: n' = n . (A^-1)^T), that is the cofactor matrix of A divided by det A,
// here scaled to its largest element (the renormalisation removes the size of the
// scale; its sign is kept, so a mirror keeps normals on the side they were). False
// when every cofactor is 0 (normals then stay as they are).
bool normalMatrix(const JtSquareMatrix<float, 4>& m, float (&g)[3][3]) {
  double a[3][3], cof[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = m(r, c);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r][c] = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
    }
  }
  const double det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
  double big = 0.0;
  for (auto& row : cof)
    for (double e : row) big = std::max(big, std::fabs(e));
  if (!(big > 0.0)) return false;
  const double scale = (det < 0.0 ? -1.0 : 1.0) / big;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) g[r][c] = static_cast<float>(cof[r][c] * scale);
  return true;
}

// Records 0 .. n - 1 from src into dst (the same arrays for an edit in place): the
// records flagged in used (every one when used is null) transformed, the others
// copied. Positions: p . m, divided by w for 2 and 3 coordinates; a record whose w
// comes out 0 keeps its position and normal. Normals (may be null): through g,
// renormalised (a normal that comes out zero stays as it was).
void transformRecords(const float* srcXyz, float* dstXyz, const float* srcNrm, float* dstNrm, int n, int cpv,
                      const uint8_t* used, const JtSquareMatrix<float, 4>& m, const float (&g)[3][3], bool withNormals) {
  const std::size_t w = static_cast<std::size_t>(cpv);
  const bool affine3 = cpv == 3 && m(0, 3) == 0.0f && m(1, 3) == 0.0f && m(2, 3) == 0.0f && m(3, 3) == 1.0f;
  const float a00 = m(0, 0), a01 = m(0, 1), a02 = m(0, 2), a10 = m(1, 0), a11 = m(1, 1), a12 = m(1, 2);
  const float a20 = m(2, 0), a21 = m(2, 1), a22 = m(2, 2), t0 = m(3, 0), t1 = m(3, 1), t2 = m(3, 2);
  const float g00 = g[0][0], g01 = g[0][1], g02 = g[0][2], g10 = g[1][0], g11 = g[1][1], g12 = g[1][2];
  const float g20 = g[2][0], g21 = g[2][1], g22 = g[2][2];
  if (used == nullptr && affine3) {
    // Every record moves: positions, then normals, without a test per record.
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
      const float x = srcXyz[3 * k], y = srcXyz[3 * k + 1], z = srcXyz[3 * k + 2];
      dstXyz[3 * k] = x * a00 + y * a10 + z * a20 + t0;
      dstXyz[3 * k + 1] = x * a01 + y * a11 + z * a21 + t1;
      dstXyz[3 * k + 2] = x * a02 + y * a12 + z * a22 + t2;
    }
    if (srcNrm == nullptr) return;
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
      const float x = srcNrm[3 * k], y = srcNrm[3 * k + 1], z = srcNrm[3 * k + 2];
      const float o0 = x * g00 + y * g10 + z * g20;
      const float o1 = x * g01 + y * g11 + z * g21;
      const float o2 = x * g02 + y * g12 + z * g22;
      const float len2 = o0 * o0 + o1 * o1 + o2 * o2;
      const bool ok = withNormals && len2 > 0.0f;
      const float inv = ok ? 1.0f / std::sqrt(len2) : 1.0f;
      dstNrm[3 * k] = ok ? o0 * inv : x;
      dstNrm[3 * k + 1] = ok ? o1 * inv : y;
      dstNrm[3 * k + 2] = ok ? o2 * inv : z;
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const float* p = srcXyz + k * w;
    float* q = dstXyz + k * w;
    bool moved = used == nullptr || used[i] != 0;
    if (moved && affine3) {
      // The sums of the general path, whose w is then exactly 1.
      const float x = p[0], y = p[1], z = p[2];
      q[0] = x * a00 + y * a10 + z * a20 + t0;
      q[1] = x * a01 + y * a11 + z * a21 + t1;
      q[2] = x * a02 + y * a12 + z * a22 + t2;
    } else if (moved) {
      const JtFixedVec<float, 4> v(p[0], p[1], cpv >= 3 ? p[2] : 0.0f, cpv == 4 ? p[3] : 1.0f);
      const JtFixedVec<float, 4> r = m.multVecLeft(v);
      if (cpv == 4) {
        for (int c = 0; c < 4; ++c) q[c] = r[c];
      } else if (r[3] != 0.0f) {
        // Back from homogeneous coordinates (exact for the affine w = 1).
        for (int c = 0; c < cpv; ++c) q[c] = r[c] / r[3];
      } else {
        moved = false;  // sent to infinity: kept where it was
      }
    }
    if (!moved && q != p) {
      for (std::size_t c = 0; c < w; ++c) q[c] = p[c];
    }
    if (srcNrm == nullptr) continue;
    const float* nv = srcNrm + 3 * k;
    float* out = dstNrm + 3 * k;
    const float x = nv[0], y = nv[1], z = nv[2];
    if (moved && withNormals) {
      const float o0 = x * g00 + y * g10 + z * g20;
      const float o1 = x * g01 + y * g11 + z * g21;
      const float o2 = x * g02 + y * g12 + z * g22;
      const float len2 = o0 * o0 + o1 * o1 + o2 * o2;
      if (len2 > 0.0f) {
        const float inv = 1.0f / std::sqrt(len2);
        out[0] = o0 * inv;
        out[1] = o1 * inv;
        out[2] = o2 * inv;
        continue;
      }
    }
    out[0] = x;
    out[1] = y;
    out[2] = z;
  }
}
}  // namespace

bool JtTopoMesh::transform(const JtSquareMatrix<float, 4>& m) {
  JtVertexRecordPool& p = *pool_;
  int usedCount = 0;
  const std::vector<uint8_t> used = usedRecordFlags(indices_, p.n_, usedCount);
  float g[3][3] = {};
  const bool withNormals = normalMatrix(m, g);
  float* nrm = p.hasNormals() && !p.normals_.empty() ? p.normals_.data() : nullptr;
  // Every record used (the usual case) needs no test per record.
  transformRecords(p.coords_.data(), p.coords_.data(), nrm, nrm, p.n_, p.cpv_, usedCount == p.n_ ? nullptr : used.data(),
                   m, g, withNormals);
  p.touch();
  edited();
  return true;
}

JtTopoMesh* JtTopoMesh::_cloneTransformed(const JtSquareMatrix<float, 4>& m) const {
  // The primitives copied, the pool shared for the moment; handed out at count 0.
  JtTopoMesh* copy = _copy(false);
  if (copy == nullptr) return nullptr;
  try {
    const JtVertexRecordPool& src = *pool_;
    Jt::SharedPtr<JtVertexRecordPool> dst(new JtVertexRecordPool(src.bindings_, src.cpv_));
    dst->n_ = src.n_;
    dst->colors_ = src.colors_;
    dst->tex0_ = src.tex0_;
    dst->flags_ = src.flags_;
    dst->coords_.resize(src.coords_.size());
    if (!src.normals_.empty()) dst->normals_.resize(src.normals_.size());
    int usedCount = 0;
    const std::vector<uint8_t> used = usedRecordFlags(indices_, src.n_, usedCount);
    float g[3][3] = {};
    const bool withNormals = normalMatrix(m, g);
    transformRecords(src.coords_.data(), dst->coords_.data(), src.normals_.empty() ? nullptr : src.normals_.data(),
                     dst->normals_.empty() ? nullptr : dst->normals_.data(), src.n_, src.cpv_,
                     usedCount == src.n_ ? nullptr : used.data(), m, g, withNormals);
    dst->_addUser(copy);
    copy->pool_->_removeUser(copy);
    copy->pool_ = dst;
    copy->edited();
  } catch (...) {
    delete copy;  // nobody holds it yet
    throw;
  }
  return copy;
}

JtBox3<float> JtTopoMesh::bbox() const {
  JtBox3<float> b;
  const JtVertexRecordPool& p = *pool_;
  const float* coords = p.coords_.data();
  const int cpv = p.cpv_;
  for (int i : indices_) {
    if (i < 0 || i >= p.n_) continue;
    const float* c = coords + static_cast<std::size_t>(i) * cpv;
    const float v[3] = {c[0], cpv > 1 ? c[1] : 0.0f, cpv > 2 ? c[2] : 0.0f};
    for (int a = 0; a < 3; ++a) {
      if (v[a] < b.min[a]) b.min[a] = v[a];
      if (v[a] > b.max[a]) b.max[a] = v[a];
    }
  }
  return b;
}

bool JtTopoMesh::collocate() {
  const JtVertexRecordPool& p = *pool_;
  std::unordered_map<std::string, int> firstOf;
  std::vector<int> canon(static_cast<std::size_t>(p.n_), -1);
  const std::vector<bool> used = usedRecords(indices_, p.n_);
  for (int i = 0; i < p.n_; ++i) {
    if (!used[static_cast<std::size_t>(i)]) continue;
    std::string key(reinterpret_cast<const char*>(p.coords_.data() + static_cast<std::size_t>(i) * p.cpv_),
                    sizeof(float) * static_cast<std::size_t>(p.cpv_));
    if (p.hasNormals())
      key.append(reinterpret_cast<const char*>(p.normals_.data() + static_cast<std::size_t>(i) * 3), sizeof(float) * 3);
    if (p.hasColors())
      key.append(reinterpret_cast<const char*>(p.colors_.data() + static_cast<std::size_t>(i) * 3), sizeof(float) * 3);
    canon[static_cast<std::size_t>(i)] = firstOf.emplace(std::move(key), i).first->second;
  }
  for (int& i : indices_) {
    if (i >= 0 && i < p.n_) i = canon[static_cast<std::size_t>(i)];
  }
  edited();
  return true;
}

bool JtTopoMesh::shrink() {
  if (pool_->numMeshes() == 1) {
    // Only records that no index uses go; a mesh that uses all of its pool's records
    // is left as it is (same content, same content stamp).
    const std::vector<bool> used = usedRecords(indices_, pool_->n_);
    if (std::find(used.begin(), used.end(), false) != used.end()) {
      std::vector<int> renumber;
      pool_->_compact(used, renumber);
      for (int& i : indices_) i = renumber[static_cast<std::size_t>(i)];
      edited();
    }
  }
  pool_->shrink();
  indices_.shrink_to_fit();
  starts_.shrink_to_fit();
  primGroup_.shrink_to_fit();
  return true;
}

std::size_t JtTopoMesh::_memSize(bool withPool) const {
  std::size_t s = sizeof(*this) + (indices_.capacity() + starts_.capacity() + primGroup_.capacity()) * sizeof(int);
  if (const Topology* t = topo_.load(std::memory_order_acquire)) {
    s += (t->primFirstAtom.capacity() + t->facetPrim.capacity() + t->facetPos.capacity() + t->verts.capacity() +
          t->opp.capacity() + t->faceGroupStarts.capacity()) * sizeof(int);
  }
  if (const TriangleTable* t = tris_.load(std::memory_order_acquire)) {
    s += (t->entry.capacity() + t->fanStart.capacity()) * sizeof(uint32_t);
  }
  if (withPool) s += pool_->_memSize();
  return s;
}

// ---------------------------------------------------------------- internals

namespace {
bool refused(bool acquire) {
  if (!JtTopoMesh::_takeRefusal(acquire)) return false;
  JtErrorState::setPendingError(
      Jt::StdException("JtTopoMesh", acquire ? "_acquireInternals" : "_releaseInternals", "refused", 5));
  return true;
}
bool notAcquired() {
  JtErrorState::setPendingError(Jt::StdException("JtTopoMesh", "_releaseInternals", "acquired", 5));
  return false;
}
}  // namespace

bool JtTopoMesh::_acquireInternals(JtTopoMeshConstInternals& rec) const {
  if (refused(true)) return false;
  const Jt::PlatformVector<int>& groups = faceGroupStarts();
  const JtVertexRecordPool& p = *pool_;
  rec.numVertices = p.n_;
  rec.coordsPerVertex = p.cpv_;
  rec.coords = p.coords_.empty() ? nullptr : p.coords_.data();
  rec.normals = p.normals_.empty() ? nullptr : p.normals_.data();
  rec.colors = p.colors_.empty() ? nullptr : p.colors_.data();
  rec.numPrimitives = numPrimitives();
  rec.numIndices = numIndices();
  rec.indices = indices_.empty() ? nullptr : indices_.data();
  rec.primStarts = starts_.data();
  rec.numFaceGroups = numFaceGroups();
  rec.faceGroupStarts = groups.empty() ? nullptr : groups.data();
  ++acquired_;
  return true;
}

bool JtTopoMesh::_releaseInternals(JtTopoMeshConstInternals& rec) const {
  if (acquired_.load() == 0) return notAcquired();
  if (refused(false)) return false;
  --acquired_;
  rec = JtTopoMeshConstInternals();
  return true;
}

bool JtTopoMesh::_acquireInternals(JtTopoMeshInternals& rec) {
  if (refused(true)) return false;
  const Jt::PlatformVector<int>& groups = faceGroupStarts();
  JtVertexRecordPool& p = *pool_;
  rec.numVertices = p.n_;
  rec.coordsPerVertex = p.cpv_;
  rec.coords = p.coords_.empty() ? nullptr : p.coords_.data();
  rec.normals = p.normals_.empty() ? nullptr : p.normals_.data();
  rec.colors = p.colors_.empty() ? nullptr : p.colors_.data();
  rec.numPrimitives = numPrimitives();
  rec.numIndices = numIndices();
  rec.indices = indices_.empty() ? nullptr : indices_.data();
  rec.primStarts = starts_.data();
  rec.numFaceGroups = numFaceGroups();
  rec.faceGroupStarts = groups.empty() ? nullptr : const_cast<int*>(groups.data());
  ++acquired_;
  return true;
}

bool JtTopoMesh::_releaseInternals(JtTopoMeshInternals& rec) {
  if (acquired_.load() == 0) return notAcquired();
  if (refused(false)) return false;
  --acquired_;
  rec = JtTopoMeshInternals();
  // The caller may have written positions or indices.
  pool_->touch();
  edited();
  return true;
}
