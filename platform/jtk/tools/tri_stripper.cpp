// Tri-strippers over meshoptimizer: the triangles are first put in vertex-cache
// order (meshopt_optimizeVertexCache), which also places neighbouring triangles
// next to each other, then grown into strips (meshopt_stripify). The stripifier
// keeps each triangle's winding: where a strip would flip it, it repeats a vertex
// (a degenerate triangle) instead. Strips are cut with a restart value rather than
// joined by degenerate triangles, every cut becomes a primitive boundary, and the
// strips are also cut at those repeated vertices, so no strip holds a degenerate
// triangle.
//
// meshoptimizer sizes its work tables by the vertex count, so the vertex numbers of
// a triangle list that reaches far beyond its size (a small face group using a few
// records of a large pool) are first renumbered densely; that keeps the cost
// proportional to the triangles.
#include <jtk/JtTriStripper.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <meshoptimizer.h>

#include <jt/JtInternalsHolder.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtVertexRecordPool.h>

JT_DEFINE_TYPE(JtTriStripperEngine, JtRefCounted)
JT_DEFINE_TYPE(JtTriStripper, JtRefCounted)

namespace {

constexpr unsigned kRestart = ~0u;

// Dense local numbers (first-use order) for sparse vertex numbers, and back.
class SparseNumbering {
public:
  explicit SparseNumbering(std::size_t n) { map_.reserve(n); }
  unsigned local(int v) {
    auto it = map_.emplace(v, unsigned(global_.size()));
    if (it.second) global_.push_back(v);
    return it.first->second;
  }
  int global(unsigned l) const { return global_[l]; }
  std::size_t count() const { return global_.size(); }

private:
  std::unordered_map<int, unsigned> map_;
  std::vector<int> global_;
};

// The non-degenerate triangles of a source mesh, in primitive order, with the
// corner order of its facets; runs[g] is the first triangle of the g-th run of
// primitives that share a face group, group[g] that group.
struct SourceTriangles {
  std::vector<int> corners;
  std::vector<std::size_t> runs;
  std::vector<int> groups;
  std::size_t numTriangles() const { return corners.size() / 3; }
};

void collectTriangles(const JtTopoMesh& mesh, SourceTriangles& out) {
  const bool strip = mesh.kind() == JtTopoMesh::kTriStrip;
  const int np = mesh.numPrimitives();
  out.corners.reserve(std::size_t(std::max(0, mesh.numIndices())));
  for (int p = 0; p < np; ++p) {
    const int g = mesh.primitiveFaceGroup(p);
    if (out.groups.empty() || out.groups.back() != g) {
      out.runs.push_back(out.numTriangles());
      out.groups.push_back(g);
    }
    const int* idx = mesh.primitiveIndices(p);
    const int len = mesh.primitiveLength(p);
    for (int j = 0; j + 2 < len; ++j) {
      int a, b, c;
      if (strip) {
        // Odd positions swap their first two corners, so every facet has the
        // winding of the strip's first triangle.
        a = idx[j + ((j & 1) ? 1 : 0)];
        b = idx[j + ((j & 1) ? 0 : 1)];
        c = idx[j + 2];
      } else {
        a = idx[0];
        b = idx[j + 1];
        c = idx[j + 2];
      }
      if (a == b || b == c || a == c) continue;
      out.corners.push_back(a);
      out.corners.push_back(b);
      out.corners.push_back(c);
    }
  }
  out.runs.push_back(out.numTriangles());
}

// Appends the strips of nTriangles triangles (three corners each) to starts and
// indices; starts already ends with the start of the first new strip. False when
// the result would not fit the mesh's 32-bit counts.
bool appendStrips(const int* corners, std::size_t nTriangles, std::vector<int>& starts,
                  std::vector<int>& indices) {
  if (nTriangles == 0) return true;
  const std::size_t n = 3 * nTriangles;
  int maxV = 0;
  for (std::size_t k = 0; k < n; ++k) maxV = std::max(maxV, corners[k]);
  // Numbers below a bound tied to the list's size are used as they are (the
  // numbers are >= 0, so the int list reads as unsigned); larger ones are first
  // renumbered densely.
  const std::size_t bound = std::max<std::size_t>(2 * n, 1024);
  std::unique_ptr<SparseNumbering> numbering;
  std::vector<unsigned> local;
  const unsigned* in = reinterpret_cast<const unsigned*>(corners);
  std::size_t nv = std::size_t(maxV) + 1;
  if (nv > bound) {
    numbering.reset(new SparseNumbering(n));
    local.resize(n);
    for (std::size_t k = 0; k < n; ++k) local[k] = numbering->local(corners[k]);
    in = local.data();
    nv = numbering->count();
  }
  std::vector<unsigned> ordered(n);
  meshopt_optimizeVertexCache(ordered.data(), in, n, nv);
  std::vector<unsigned> strips(meshopt_stripifyBound(n));
  const std::size_t len = meshopt_stripify(strips.data(), ordered.data(), n, nv, kRestart);
  // Each strip is cut where the stripifier turned it with a repeated vertex, so no
  // strip carries a degenerate triangle: a file format that stores every strip
  // position as a vertex of its own would bring them back as zero-area triangles.
  // A run of triangles that starts at an odd position (its first triangle wound
  // against the strip's direction) gives that triangle as a strip of its own, in
  // its winding, and the rest of the run starts at an even position.
  std::vector<int> out;
  std::vector<int> outStarts;
  out.reserve(len + len / 4);
  auto number = [&](unsigned v) { return numbering ? numbering->global(v) : int(v); };
  auto emit = [&](const unsigned* first, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) out.push_back(number(first[k]));
    outStarts.push_back(int(out.size()));
  };
  auto emitStrip = [&](const unsigned* s, std::size_t length) {
    auto degenerate = [&](std::size_t j) { return s[j] == s[j + 1] || s[j + 1] == s[j + 2] || s[j] == s[j + 2]; };
    std::size_t j = 0;
    while (j + 2 < length) {
      if (degenerate(j)) {
        ++j;
        continue;
      }
      std::size_t end = j;  // last triangle of the run
      while (end + 3 < length && !degenerate(end + 1)) ++end;
      std::size_t first = j;
      if (first % 2 == 1) {
        const unsigned flipped[3] = {s[first + 1], s[first], s[first + 2]};
        emit(flipped, 3);
        ++first;
      }
      if (first <= end) emit(s + first, end - first + 3);
      j = end + 1;
    }
  };
  std::size_t stripBegin = 0;
  for (std::size_t k = 0; k <= len; ++k) {
    if (k == len || strips[k] == kRestart) {
      emitStrip(strips.data() + stripBegin, k - stripBegin);
      stripBegin = k + 1;
    }
  }
  if (indices.size() + out.size() > std::size_t(INT_MAX)) return false;
  const int base = int(indices.size());
  indices.insert(indices.end(), out.begin(), out.end());
  for (int e : outStarts) starts.push_back(base + e);
  return true;
}

}  // namespace

bool JtTriStripperEngine::stripTriangles(const int* corners, int nTriangles, std::vector<int>& starts,
                                         std::vector<int>& indices) {
  starts.assign(1, 0);
  indices.clear();
  if (nTriangles < 0 || (nTriangles > 0 && corners == nullptr)) return false;
  // Degenerate triangles are dropped; the list is copied only when it has some.
  std::vector<int> kept;
  bool copying = false;
  for (int t = 0; t < nTriangles; ++t) {
    const int* c = corners + 3 * std::size_t(t);
    if (c[0] < 0 || c[1] < 0 || c[2] < 0) return false;
    const bool degenerate = c[0] == c[1] || c[1] == c[2] || c[0] == c[2];
    if (degenerate && !copying) {
      kept.assign(corners, c);
      copying = true;
    }
    if (copying && !degenerate) kept.insert(kept.end(), c, c + 3);
  }
  const int* list = copying ? kept.data() : corners;
  const std::size_t count = copying ? kept.size() / 3 : std::size_t(nTriangles);
  if (!appendStrips(list, count, starts, indices)) {
    starts.assign(1, 0);
    indices.clear();
    return false;
  }
  return true;
}

bool JtTriStripperEngine::apply(JtTopoMesh* target, const JtTopoMesh* source) {
  if (target == nullptr || source == nullptr) return false;
  if (target->kind() != JtTopoMesh::kTriStrip) return false;
  if (source->kind() != JtTopoMesh::kTriStrip && source->kind() != JtTopoMesh::kPolygon) return false;
  JtVertexRecordPool* targetPool = target->vertexRecordPool();
  const JtVertexRecordPool* sourcePool = source->vertexRecordPool();
  const bool samePool = targetPool == sourcePool;
  if (!samePool && targetPool->coordsPerVertex() != sourcePool->coordsPerVertex()) return false;

  SourceTriangles tris;
  collectTriangles(*source, tris);

  // Strips of each face-group run; stripRuns[g] is the first strip of run g.
  std::vector<int> starts{0}, indices;
  std::vector<std::size_t> stripRuns;
  for (std::size_t g = 0; g + 1 < tris.runs.size(); ++g) {
    stripRuns.push_back(starts.size() - 1);
    const std::size_t first = tris.runs[g], last = tris.runs[g + 1];
    if (!appendStrips(tris.corners.data() + 3 * first, last - first, starts, indices)) return false;
  }
  stripRuns.push_back(starts.size() - 1);

  if (!samePool) {
    // Copy the records the strips use, in first-use order, and renumber.
    const int cpv = sourcePool->coordsPerVertex();
    JtVertexRecordPoolConstInternals rec;
    JtVertexRecordPoolConstInternalsHolder holder(&rec);
    holder.acquire(sourcePool);
    std::unordered_map<int, int> renumber;
    std::vector<float> xyz, normals, colors, tex0;
    for (int& v : indices) {
      auto it = renumber.emplace(v, int(renumber.size()));
      if (it.second) {
        const std::size_t r = std::size_t(v);
        xyz.insert(xyz.end(), rec.coords + r * cpv, rec.coords + (r + 1) * cpv);
        if (rec.normals != nullptr) normals.insert(normals.end(), rec.normals + 3 * r, rec.normals + 3 * r + 3);
        if (rec.colors != nullptr) colors.insert(colors.end(), rec.colors + 3 * r, rec.colors + 3 * r + 3);
        if (rec.tex0 != nullptr) tex0.insert(tex0.end(), rec.tex0 + 2 * r, rec.tex0 + 2 * r + 2);
      }
      v = it.first->second;
    }
    const int base = targetPool->appendRecords(int(renumber.size()), xyz.data(),
                                               normals.empty() ? nullptr : normals.data(),
                                               colors.empty() ? nullptr : colors.data(),
                                               tex0.empty() ? nullptr : tex0.data());
    if (base < 0) return false;
    for (int& v : indices) v += base;
  }

  target->clearPrimitives();
  for (std::size_t g = 0; g + 1 < stripRuns.size(); ++g) {
    const int nStrips = int(stripRuns[g + 1] - stripRuns[g]);
    if (nStrips == 0) continue;
    target->addIndexedPrimitives(tris.groups[g], nStrips, starts.data() + stripRuns[g], indices.data());
  }
  return true;
}

bool JtTriStripper::strip(const JtShape* source, JtShape*& result) {
  if (source == nullptr) return false;
  if (!source->isA(JtTriStripSet::classTypeID()) && !source->isA(JtAggPrimSet::classTypeID())) return false;
  Jt::SharedPtr<JtTopoMesh> mesh = source->getTopoMesh();
  if (!mesh || mesh->kind() != JtTopoMesh::kTriStrip) return false;

  Jt::SharedPtr<JtTopoMesh> stripped;
  {
    JtTopoMeshReadLock lock(mesh.get());
    stripped = mesh->emptyCopy();
    JtTriStripperEngine engine;
    if (!engine.apply(stripped.get(), mesh.get()) || stripped->numPrimitives() == 0) return false;
  }
  JtShape* copy = static_cast<JtShape*>(source->_shallowCopy(false));
  copy->setLateLoader(JtShape::LateLoader());  // the copy's data is its own now
  copy->setTopoMesh(stripped.get());
  result = copy;
  return true;
}
