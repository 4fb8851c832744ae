// Polyline merger.
//
// The map holds, for every open chain, one entry under each end vertex; the map
// operations (which keys are inserted and erased, in which order) are those of the
// plain formulation in which each entry carries its own copy of the chain's interior,
// so the map's order, and with it the output order, is the same. Only the chain's
// storage differs: a chain lives once, as cells linked in both directions without a
// fixed orientation, and an entry names the end cell of its key. Extending a chain
// adds a cell at an end, joining two chains links their ends, and an end cell knows
// the cell at the other end, so every step is O(1) where copying interiors made
// segments given in order cost O(n^2).
#include <NuVoUtilsPolylineMerger.h>

#include <NuVoUtilsTopology.h>
#include <jt/JtInternalsHolder.h>
#include <jt/JtStrideIter.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

#include <utility>

NuVoUtilsPolylineMerger::NuVoUtilsPolylineMerger() = default;

NuVoUtilsPolylineMerger::NuVoUtilsPolylineMerger(const NuVoUtilsPolylineMerger& other)
    : chains_(other.chains_),
      loops_(other.loops_),
      coords_(other.coords_),
      coordsPerVertex_(other.coordsPerVertex_),
      numVertices_(other.numVertices_),
      cells_(other.cells_) {}

NuVoUtilsPolylineMerger& NuVoUtilsPolylineMerger::operator=(const NuVoUtilsPolylineMerger& other) {
  if (this == &other) return *this;
  chains_ = other.chains_;
  loops_ = other.loops_;
  coords_ = other.coords_;
  coordsPerVertex_ = other.coordsPerVertex_;
  numVertices_ = other.numVertices_;
  cells_ = other.cells_;
  return *this;
}

NuVoUtilsPolylineMerger::~NuVoUtilsPolylineMerger() = default;

bool NuVoUtilsPolylineMerger::mergeSegments(JtNode* node) {
  if (node == nullptr || !node->typeID()->isA(JtPolylineSet::classTypeID())) return true;
  const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeTopoMesh(node);
  if (mesh == nullptr) return true;

  JtTopoMeshConstInternals rec;
  JtTopoMeshConstInternalsHolder holder(&rec);
  holder.acquire(mesh);
  if (coords_ != nullptr && rec.coords != coords_) return false;
  coords_ = rec.coords;
  coordsPerVertex_ = rec.coordsPerVertex;
  numVertices_ = rec.numVertices;

  for (int p = 0; p < rec.numPrimitives; ++p) {
    const int begin = rec.primStarts[p], end = rec.primStarts[p + 1];
    for (int j = begin; j + 1 < end; ++j) {
      const int a = rec.indices[j], b = rec.indices[j + 1];
      // A segment from a vertex to itself is no edge of any chain; kept, it would
      // make an entry that names itself as its other end.
      if (a == b) continue;
      // Only indices of the shared vertex list can be written out.
      if (a < 0 || b < 0 || a >= numVertices_ || b >= numVertices_) continue;
      addSegment(unsigned(a), unsigned(b));
    }
  }
  return true;
}

int NuVoUtilsPolylineMerger::newCell(unsigned vertex) {
  const int c = static_cast<int>(cells_.length());
  cells_.append(ChainCell{static_cast<int>(vertex), {-1, -1}, -1});
  return c;
}

void NuVoUtilsPolylineMerger::addSegment(unsigned a, unsigned b) {
  using Node = JtHashMap<unsigned, int>::Node;
  Node* A = chains_.find(a);
  Node* B = chains_.find(b);

  if (A == nullptr && B == nullptr) {
    // A new chain of one segment.
    const int ca = newCell(a), cb = newCell(b);
    cells_[ca].link[0] = cb;
    cells_[cb].link[0] = ca;
    cells_[ca].opposite = cb;
    cells_[cb].opposite = ca;
    chains_.insert(a, ca);
    chains_.insert(b, cb);
    return;
  }

  if (A == nullptr || B == nullptr) {
    // Extends the chain that ends at the present vertex by the other one.
    const unsigned present = A != nullptr ? a : b;
    const unsigned added = A != nullptr ? b : a;
    const int cp = (A != nullptr ? A : B)->value;
    const int far = cells_[cp].opposite;
    const int cn = newCell(added);
    cells_[cn].link[0] = cp;
    cells_[cp].link[1] = cn;
    cells_[cn].opposite = far;
    cells_[far].opposite = cn;
    chains_.erase(present);
    chains_.insert(added, cn);
    return;
  }

  const int ca = A->value, cb = B->value;
  const int farA = cells_[ca].opposite, farB = cells_[cb].opposite;
  if (farA == cb) {
    // The segment closes the chain a ... b into a loop, written from a along the
    // chain (away from the closing segment) to b.
    NuIndexChain loop;
    loop.vertex = a;
    int prev = ca, cur = cells_[ca].link[0];
    while (true) {
      loop.interior.append(cells_[cur].vertex);
      if (cur == cb) break;
      const int next = cells_[cur].link[0] == prev ? cells_[cur].link[1] : cells_[cur].link[0];
      prev = cur;
      cur = next;
    }
    cells_[ca].link[1] = cb;
    cells_[cb].link[1] = ca;
    loops_.pushBack(std::move(loop));
    chains_.erase(a);
    chains_.erase(b);
    return;
  }

  // Joins two chains: eA ... a and b ... eB become eA ... a, b ... eB. A map whose
  // far ends are missing is inconsistent; the segment is then left out.
  if (chains_.find(unsigned(cells_[farA].vertex)) == nullptr ||
      chains_.find(unsigned(cells_[farB].vertex)) == nullptr)
    return;
  cells_[ca].link[1] = cb;
  cells_[cb].link[1] = ca;
  cells_[farA].opposite = farB;
  cells_[farB].opposite = farA;
  chains_.erase(a);
  chains_.erase(b);
}

bool NuVoUtilsPolylineMerger::DeleteDuplicates() {
  for (auto it = chains_.begin(); it != chains_.end(); ++it) {
    const unsigned other = unsigned(cells_[cells_[it->value].opposite].vertex);
    if (other != it->key) chains_.erase(other);
  }
  return true;
}

int NuVoUtilsPolylineMerger::checkMerger() {
  for (auto it = chains_.begin(); it != chains_.end(); ++it) {
    chains_.find(unsigned(cells_[cells_[it->value].opposite].vertex));
  }
  return 0;
}

void NuVoUtilsPolylineMerger::appendVertex(unsigned vertex, JtVec<float>& xyz) const {
  const float* p = coords_ + std::size_t(vertex) * std::size_t(coordsPerVertex_);
  for (int k = 0; k < 3; ++k) xyz.append(k < coordsPerVertex_ ? p[k] : 0.0f);
}

void NuVoUtilsPolylineMerger::appendChainVertices(int endCell, JtVec<float>& xyz) const {
  appendVertex(unsigned(cells_[endCell].vertex), xyz);
  int prev = endCell, cur = cells_[endCell].link[0];
  while (true) {
    appendVertex(unsigned(cells_[cur].vertex), xyz);
    if (cells_[cur].link[1] < 0) break;  // the other end
    const int next = cells_[cur].link[0] == prev ? cells_[cur].link[1] : cells_[cur].link[0];
    prev = cur;
    cur = next;
  }
}

bool NuVoUtilsPolylineMerger::ComputePolylines(JtPolylineSet* set) {
  if (set == nullptr) return false;
  DeleteDuplicates();
  JtVec<float> xyz;
  const auto write = [&]() {
    JtStrideIter<float, 3> coords(xyz.data(), static_cast<int>(xyz.length() / 3), 3);
    return set->addPrimitive(&coords);
  };
  for (auto it = chains_.begin(); it != chains_.end(); ++it) {
    xyz.setLength(0);
    appendChainVertices(it->value, xyz);
    if (!write()) return false;
  }
  for (const NuIndexChain& loop : loops_) {
    xyz.setLength(0);
    appendVertex(loop.vertex, xyz);
    for (int v : loop.interior) appendVertex(unsigned(v), xyz);
    appendVertex(loop.vertex, xyz);
    if (!write()) return false;
  }
  return true;
}
