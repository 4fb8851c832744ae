// Shape approximation arrays: flat copies of a shape's constant topological mesh.
//
// The mesh's arrays are read through its constant internals record while one
// reference to the mesh is held; no lock is taken, so the arrays are copied as they
// are at that moment. Bulk arrays are copied in blocks (memcpy); the strip walk
// tests four triangle positions at a time where SSE2 is available.
//
// Strip rules: a strip of L indices holds L - 2 triangles, the one at position j made
// of the indices at j, j + 1, j + 2; it is degenerate when two of its vertex numbers
// are equal. Winding alternates with the position, degenerate positions included, so
// swapping the first two corners of every odd position gives all triangles the
// winding of the strip's first one.
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jt/JtInternalsHolder.h>
#include <jt/JtSharedPtrVec.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

static_assert(std::is_trivially_copyable<LmVec3F>::value && sizeof(LmVec3F) == 3 * sizeof(float),
              "LmVec3F arrays are filled as packed floats");

namespace {

bool isStripKind(const JtShape* shape) {
  return shape->isA(JtTriStripSet::classTypeID()) || shape->isA(JtAggPrimSet::classTypeID()) ||
         shape->isA(Jt::SkinnedShape::classTypeID());
}

// The filled constant internals of a shape's mesh, with the reference that keeps
// the mesh alive while they are read.
class MeshArrays {
public:
  explicit MeshArrays(const JtShape* shape) : holder_(&rec_) {
    if (shape == nullptr) return;
    const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
    if (mesh != nullptr) ok_ = holder_.acquire(mesh);
  }
  MeshArrays(const MeshArrays&) = delete;
  MeshArrays& operator=(const MeshArrays&) = delete;

  bool ok() const { return ok_; }
  const JtTopoMeshConstInternals& rec() const { return rec_; }

  int numPrimitives() const { return rec_.primStarts != nullptr ? rec_.numPrimitives : 0; }
  int numIndices() const { return rec_.indices != nullptr ? rec_.numIndices : 0; }
  // Start and length of primitive p, clamped to the index list so that a damaged
  // start table cannot send a reader outside it.
  int primStart(int p) const { return clampIndex(rec_.primStarts[p]); }
  int primLength(int p) const {
    const int s = primStart(p);
    const int e = clampIndex(rec_.primStarts[p + 1]);
    return e > s ? e - s : 0;
  }
  // Sum over the primitives of max(0, L - k): triangle positions (k = 2) or
  // segments (k = 1), never negative.
  int64_t sumOfRuns(int k) const {
    int64_t sum = 0;
    const int np = numPrimitives();
    for (int p = 0; p < np; ++p) {
      const int l = primLength(p);
      if (l > k) sum += l - k;
    }
    return sum;
  }

private:
  int clampIndex(int i) const { return i < 0 ? 0 : (i > numIndices() ? numIndices() : i); }

  JtTopoMeshConstInternals rec_;
  JtTopoMeshConstInternalsHolder holder_;
  bool ok_ = false;
};

// Bitwise, not short-circuit: the strip walk then runs without branches.
bool isDegenerate(int a, int b, int c) { return ((a == b) | (b == c) | (a == c)) != 0; }

// Vector reserve that refuses counts an int-indexed array cannot hold.
void reserveMore(std::vector<int>& v, int64_t more) {
  if (more <= 0) return;
  if (static_cast<int64_t>(v.size()) + more > INT_MAX) throw std::length_error("approximation array exceeds INT_MAX");
  v.reserve(v.size() + static_cast<std::size_t>(more));
}

// Degenerate triangles among the ntri triangle positions of the strip t.
int countDegenerate(const int* t, int ntri) {
  int deg = 0;
  for (int j = 0; j < ntri; ++j) deg += isDegenerate(t[j], t[j + 1], t[j + 2]) ? 1 : 0;
  return deg;
}

// True when one of the ntri triangle positions of the strip t is degenerate. Reads
// t[0] .. t[ntri + 1]. With SSE2 (every x86-64) four positions are tested at once:
// the triangle at j is degenerate when t[j] == t[j+1], t[j+1] == t[j+2] or
// t[j] == t[j+2], and the three shifted loads give those for j .. j + 3 (the last
// load ends at t[j + 5] <= t[ntri + 1]).
bool hasDegenerate(const int* t, int ntri) {
  int j = 0;
#if defined(__SSE2__)
  __m128i hit = _mm_setzero_si128();
  for (; j + 4 <= ntri; j += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + j + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + j + 2));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi32(a, b),
                                         _mm_or_si128(_mm_cmpeq_epi32(b, c), _mm_cmpeq_epi32(a, c))));
  }
  if (_mm_movemask_epi8(hit) != 0) return true;
#endif
  for (; j < ntri; ++j) {
    if (isDegenerate(t[j], t[j + 1], t[j + 2])) return true;
  }
  return false;
}

// out[j] := first + j for j < count.
void writeRun(int* out, int first, int count) {
  int j = 0;
#if defined(__SSE2__)
  __m128i v = _mm_add_epi32(_mm_set1_epi32(first), _mm_set_epi32(3, 2, 1, 0));
  const __m128i four = _mm_set1_epi32(4);
  for (; j + 4 <= count; j += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
    v = _mm_add_epi32(v, four);
  }
#endif
  for (; j < count; ++j) out[j] = first + j;
}

// Appends the strip position of every non-degenerate triangle; returns how many.
// Each strip is tested first (a fast pass that leaves it in the cache for the
// second); a strip without degenerate triangles, the common case, then gets its
// consecutive positions written in one run, the others are counted and compacted.
int appendTriangleStarts(const MeshArrays& m, std::vector<int>& starts) {
  reserveMore(starts, m.sumOfRuns(2));
  const int* idx = m.rec().indices;
  int n = 0;
  const int np = m.numPrimitives();
  for (int p = 0; p < np; ++p) {
    const int s = m.primStart(p);
    const int ntri = m.primLength(p) - 2;
    if (ntri <= 0) continue;
    const int* t = idx + s;
    const int deg = hasDegenerate(t, ntri) ? countDegenerate(t, ntri) : 0;
    const std::size_t old = starts.size();
    starts.resize(old + static_cast<std::size_t>(ntri - deg));
    int* out = starts.data() + old;
    if (deg == 0) {
      writeRun(out, s, ntri);
    } else {
      for (int j = 0, k = 0; j < ntri; ++j) {
        if (!isDegenerate(t[j], t[j + 1], t[j + 2])) out[k++] = s + j;
      }
    }
    n += ntri - deg;
  }
  return n;
}

// Appends three vertex numbers per non-degenerate triangle, odd positions with their
// first two corners swapped, and the start 3k of triangle k; returns how many.
int appendRebuiltTriangles(const MeshArrays& m, std::vector<int>& starts, std::vector<int>& indices) {
  const int64_t bound = m.sumOfRuns(2);
  if (3 * bound > INT_MAX) throw std::length_error("approximation array exceeds INT_MAX");
  reserveMore(starts, bound);
  reserveMore(indices, 3 * bound);
  const int* idx = m.rec().indices;
  int n = 0;
  const int np = m.numPrimitives();
  for (int p = 0; p < np; ++p) {
    const int s = m.primStart(p);
    const int l = m.primLength(p);
    for (int j = 0; j + 2 < l; ++j) {
      const int* t = idx + s + j;
      if (isDegenerate(t[0], t[1], t[2])) continue;
      starts.push_back(3 * n);
      const bool odd = (j & 1) != 0;
      indices.push_back(odd ? t[1] : t[0]);
      indices.push_back(odd ? t[0] : t[1]);
      indices.push_back(t[2]);
      ++n;
    }
  }
  return n;
}

void copyPrimitiveStarts(const MeshArrays& m, int n, std::vector<int>& starts) {
  const int* ps = m.rec().primStarts;
  starts.assign(ps, ps + n);
}

void copyIndices(const MeshArrays& m, std::vector<int>& indices) {
  const int* idx = m.rec().indices;
  indices.assign(idx, idx + m.numIndices());
}

// Packed x, y, z floats into an LmVec3F array (trivially copyable, three packed
// floats each). Growing a vector value-initialises the new elements before they can
// be copied into, so the array grows by blocks small enough to stay in the cache
// between the two: each block is written to memory once, not twice.
void assignPacked(const float* xyz, std::size_t nv, std::vector<LmVec3F>& out) {
  constexpr std::size_t kBlock = 4096;  // 48 KiB of LmVec3F
  out.clear();
  out.reserve(nv);
  for (std::size_t done = 0; done < nv;) {
    const std::size_t end = nv - done > kBlock ? done + kBlock : nv;
    out.resize(end);
    std::memcpy(static_cast<void*>(out.data() + done), xyz + 3 * done, (end - done) * sizeof(LmVec3F));
    done = end;
  }
}

std::size_t vertexCount(const JtTopoMeshConstInternals& rec) {
  return rec.numVertices > 0 ? static_cast<std::size_t>(rec.numVertices) : 0;
}

// Positions as LmVec3F; records with other than three coordinates are padded with
// 0 or cut to three.
void copyPositions(const JtTopoMeshConstInternals& rec, std::vector<LmVec3F>& out) {
  const std::size_t nv = vertexCount(rec);
  if (nv == 0 || rec.coords == nullptr) {
    out.assign(nv, LmVec3F());
    return;
  }
  const std::size_t cpv = rec.coordsPerVertex > 0 ? static_cast<std::size_t>(rec.coordsPerVertex) : 0;
  if (cpv == 3) {
    assignPacked(rec.coords, nv, out);
    return;
  }
  const std::size_t keep = cpv < 3 ? cpv : 3;
  out.assign(nv, LmVec3F());
  for (std::size_t v = 0; v < nv; ++v) {
    for (std::size_t k = 0; k < keep; ++k) out[v][k] = rec.coords[v * cpv + k];
  }
}

// Normals (3 floats per vertex), or zero vectors when the mesh has none.
void copyNormals(const JtTopoMeshConstInternals& rec, std::vector<LmVec3F>& out) {
  const std::size_t nv = vertexCount(rec);
  if (rec.normals == nullptr || nv == 0) {
    out.assign(nv, LmVec3F());
    return;
  }
  assignPacked(rec.normals, nv, out);
}

// The arrays of GetShapeApxFromTopoMesh; false (nothing written) without a mesh.
bool shapeApx(const JtShape* shape, int& n, std::vector<int>& starts, std::vector<int>& indices,
              std::vector<LmVec3F>& vertices, std::vector<LmVec3F>* normals, int* numIndices = nullptr) {
  MeshArrays m(shape);
  if (!m.ok()) return false;
  int count;
  if (isStripKind(shape)) {
    count = appendTriangleStarts(m, starts);
  } else {
    count = m.numPrimitives();
    if (count > 0) copyPrimitiveStarts(m, count, starts);
  }
  n = count;
  if (numIndices != nullptr) *numIndices = m.numIndices();
  if (count > 0) {
    copyIndices(m, indices);
    copyPositions(m.rec(), vertices);
    if (normals != nullptr) copyNormals(m.rec(), *normals);
  }
  return true;
}

}  // namespace

namespace NuVoUtilsInterface {

void GetShapeApxFromTopoMesh(JtVertexShape const* shape, int& n, std::vector<int>& starts,
                             std::vector<int>& indices, std::vector<LmVec3F>& vertices,
                             std::vector<LmVec3F>& normals, bool withNormals) {
  shapeApx(shape, n, starts, indices, vertices, withNormals ? &normals : nullptr);
}

void GetShapeApx(JtShape const* shape, int& n, std::vector<int>& starts, std::vector<int>& indices,
                 std::vector<LmVec3F>& vertices) {
  shapeApx(shape, n, starts, indices, vertices, nullptr);
}

void GetPolylineShapeApx(JtShape const* shape, int& n, std::vector<int>& starts, std::vector<int>& indices,
                         std::vector<LmVec3F>& vertices, std::vector<int>& segmentStarts) {
  // The mesh's presence is taken from the call itself, not from n, so an n the
  // caller left unset cannot drive the walk below.
  int numIndices = 0;
  if (!shapeApx(shape, n, starts, indices, vertices, nullptr, &numIndices) || n <= 0) return;
  const std::size_t nb = static_cast<std::size_t>(n) < starts.size() ? static_cast<std::size_t>(n) : starts.size();
  auto segmentRun = [&](std::size_t b, int& first) {
    const int end = b + 1 < nb ? starts[b + 1] : numIndices;
    first = starts[b];
    return end - first - 1;  // segments of a polyline of end - first indices
  };
  int64_t total = 0;
  for (std::size_t b = 0; b < nb; ++b) {
    int first;
    const int segs = segmentRun(b, first);
    if (segs > 0) total += segs;
  }
  reserveMore(segmentStarts, total);
  for (std::size_t b = 0; b < nb; ++b) {
    int first;
    const int segs = segmentRun(b, first);
    for (int j = 0; j < segs; ++j) segmentStarts.push_back(first + j);
  }
}

void getValidShapeApxFromTopoMesh(JtShape const* shape, int& n, std::vector<int>& starts,
                                  std::vector<int>& indices, std::vector<LmVec3F>& vertices,
                                  std::vector<LmVec3F>& normals, bool withNormals) {
  MeshArrays m(shape);
  if (!m.ok()) return;
  int count;
  if (isStripKind(shape)) {
    count = appendRebuiltTriangles(m, starts, indices);
  } else {
    count = m.numPrimitives();
    if (count > 0) {
      copyPrimitiveStarts(m, count, starts);
      copyIndices(m, indices);
    }
  }
  n = count;
  if (count > 0) {
    copyPositions(m.rec(), vertices);
    if (withNormals) copyNormals(m.rec(), normals);
  }
}

bool GetShapeVertices(JtShape const* shape, int& count, float const*& positions) {
  MeshArrays m(shape);
  if (!m.ok() || m.rec().coordsPerVertex != 3) return false;
  // The coordinate array belongs to the mesh's pool and outlives the internals
  // record; it stays put until the pool's records change.
  count = m.rec().numVertices;
  positions = m.rec().coords;
  return true;
}

bool GetShapeVertexAtIndex(JtShape const* shape, int i, LmVec3F& v) {
  int count = 0;
  const float* xyz = nullptr;
  if (!GetShapeVertices(shape, count, xyz) || i < 0 || i >= count || xyz == nullptr) return false;
  std::memcpy(v.data(), xyz + 3 * static_cast<std::size_t>(i), 3 * sizeof(float));
  return true;
}

void countShapeVerticesAndStrips(JtVertexShape const* shape, int& n, int& vertexCount) {
  MeshArrays m(shape);
  if (!m.ok()) return;
  int count = 0;
  if (isStripKind(shape)) {
    const int np = m.numPrimitives();
    for (int p = 0; p < np; ++p) {
      const int ntri = m.primLength(p) - 2;
      if (ntri <= 0) continue;
      const int* t = m.rec().indices + m.primStart(p);
      count += ntri - (hasDegenerate(t, ntri) ? countDegenerate(t, ntri) : 0);
    }
  } else {
    count = m.numPrimitives();
  }
  n = count;
  vertexCount = count >= 1 ? m.rec().numVertices : 0;
}

long getUpperBoundForNumOfTriStrips(Jt::SharedPtrVec<JtShape> const& shapes) {
  int64_t sum = 0;
  for (unsigned i = 0; i < shapes.length(); ++i) {
    MeshArrays m(shapes.at(i));
    if (m.ok()) sum += m.sumOfRuns(2);
  }
  return static_cast<long>(sum);
}

}  // namespace NuVoUtilsInterface
