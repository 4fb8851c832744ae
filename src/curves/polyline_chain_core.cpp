// Polyline chaining through a hash grid over the polyline ends.
//
// Every query the chaining asks is "the lowest unvisited polyline above a given
// index with an end that is the same point as the chain's end e". Ends within the
// tolerance of e lie in e's grid cell or one of its 26 neighbours, because a cell
// is wider than the tolerance; each cell lists its ends in polyline order, and a
// union-find "next alive" link per list position skips the ends of visited
// polylines, so a query costs one binary search and a few steps per non-empty
// neighbour cell. Whether an end is free (matches no end of another unvisited
// polyline) is kept as a count of matching ends per end, lowered as polylines are
// visited; ends whose count reaches zero wait in two min-heaps, one for first
// points and one for last points, which give the start of the next chain.
#include "curves/polyline_chain_core.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>

namespace nuvo {
namespace curves {

namespace {

// Cell edge, in model units. A little wider than the tolerance so that two points
// that the float per-axis test finds within 0.002 lie at most one cell apart on
// every axis even after the rounding of that test's subtraction.
constexpr double kCellSize = double(kChainJoinTolerance) * 1.001;
// Cell coordinates are clamped to +-2^40: clamping keeps neighbours within one
// cell of each other (it never separates cells), so far-away or infinite
// coordinates only share cells; every candidate is re-checked exactly.
constexpr double kCellClamp = 1099511627776.0;

struct CellKey {
  int64_t x, y, z;
  bool operator==(const CellKey& o) const { return x == o.x && y == o.y && z == o.z; }
};

int64_t cellCoord(float v) {
  if (std::isnan(v)) return int64_t(kCellClamp) + 7;  // a cell of its own; NaN matches by index only
  double c = std::floor(double(v) / kCellSize);
  c = std::min(std::max(c, -kCellClamp), kCellClamp);
  return int64_t(c);
}

uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

uint64_t hashKey(const CellKey& k) {
  return mix(uint64_t(k.x) * 0x9E3779B97F4A7C15ULL ^ uint64_t(k.y) * 0xC2B2AE3D27D4EB4FULL ^
             uint64_t(k.z) * 0x165667B19E3779F9ULL);
}

enum class Join { None, Forward, Backward };

class Chainer {
public:
  explicit Chainer(const PolylineArrays& a) : a_(a) {}

  void runAll(std::vector<int>& out);
  void runFrom(unsigned start, std::vector<int>& out);

private:
  // Polyline geometry.
  int begin(int p) const { return a_.starts[size_t(p)]; }
  int end(int p) const { return size_t(p) + 1 < a_.starts.size() ? a_.starts[size_t(p) + 1] : int(a_.indices.size()); }
  int length(int p) const { return end(p) - begin(p); }
  int first(int p) const { return a_.indices[size_t(begin(p))]; }
  int last(int p) const { return a_.indices[size_t(end(p) - 1)]; }
  int second(int p) const { return a_.indices[size_t(begin(p) + 1)]; }
  int secondToLast(int p) const { return a_.indices[size_t(end(p) - 2)]; }
  // Vertex of end x = 2 p + (0 first point, 1 last point).
  int endVertexOf(int x) const { return (x & 1) ? last(x >> 1) : first(x >> 1); }
  int endVertex(int x) const { return endVertex_[size_t(x)]; }
  // The end at list position pos is the same point as vertex v (whose position is pv).
  bool sameAt(int pos, int v, const LmVec3F& pv) const {
    return listVertex_[size_t(pos)] == v || listPoint_[size_t(pos)].equal(pv, kChainJoinTolerance);
  }
  bool same(int u, int v) const {
    return u == v || a_.points[size_t(u)].equal(a_.points[size_t(v)], kChainJoinTolerance);
  }

  void build();
  int findCell(const CellKey& k) const;
  const int* neighbours(int cell, int& count);
  int findAlive(int pos);
  void visit(int p);
  int lowestJoinable(int endCell, int e, int e2, int above, bool refuse, Join& kind);
  Join joinKind(int c, int e, int e2, bool refuse) const;
  void appendForward(int p, std::vector<int>& out) const;
  void appendBackward(int p, std::vector<int>& out) const;
  // Grows `out` at its end (whose vertex is the end `curEnd` of a polyline) by
  // passes; refuse enables the retrace test for polylines 0 and n - 1.
  void grow(std::vector<int>& out, int curEnd, bool refuse);
  void findStart(int& p, bool& reversed);

  const PolylineArrays& a_;
  int n_ = 0;
  std::vector<char> visited_;
  int remaining_ = 0;
  int lowestUnvisited_ = 0;

  // Grid: cells with their keys; per cell a run of list positions (its ends in
  // polyline order, then one sentinel); per end its cell and list position.
  std::vector<CellKey> cellKeys_;
  std::vector<int> table_;  // open addressing: cell id or -1
  uint64_t tableMask_ = 0;
  std::vector<uint64_t> filter_;  // one bit per filter slot that some cell hashes to
  uint64_t filterMask_ = 0;
  std::vector<int> cellBegin_;  // list positions of cell c: [cellBegin_[c], cellBegin_[c + 1] - 1), sentinel at cellBegin_[c + 1] - 1
  std::vector<int> listEnd_;    // end id at each list position (-1 at sentinels)
  std::vector<int> next_;       // union-find: next alive position at or after this one
  std::vector<int> endVertex_;  // per end id, its vertex (skipped polylines: unused)
  std::vector<int> listVertex_; // per list position, the end's vertex and its position,
  std::vector<LmVec3F> listPoint_;  // kept beside the list so that scans stay local
  std::vector<int> endCell_;    // per end id, -1 for skipped polylines
  std::vector<int> endPos_;
  std::vector<int> nbBegin_;    // per cell, offset into nb_ (-1 until computed)
  std::vector<int> nbCount_;
  std::vector<int> nb_;
  // Free ends.
  std::vector<int> matchCount_;
  std::priority_queue<int, std::vector<int>, std::greater<int>> freeFirst_, freeLast_;
};

int Chainer::findCell(const CellKey& k) const {
  const uint64_t hk = hashKey(k);
  // Most neighbour cells are empty: a bit per filter slot answers those from a
  // table small enough to stay in cache.
  const uint64_t f = (hk >> 40) & filterMask_;
  if (!(filter_[size_t(f >> 6)] & (uint64_t(1) << (f & 63)))) return -1;
  uint64_t h = hk & tableMask_;
  for (;;) {
    const int id = table_[size_t(h)];
    if (id < 0) return -1;
    if (cellKeys_[size_t(id)] == k) return id;
    h = (h + 1) & tableMask_;
  }
}

void Chainer::build() {
  n_ = int(a_.starts.size());
  visited_.assign(size_t(n_), 0);
  remaining_ = 0;
  endCell_.assign(size_t(2 * n_), -1);
  endVertex_.assign(size_t(2 * n_), -1);
  endPos_.assign(size_t(2 * n_), -1);
  size_t tableSize = 16;
  while (tableSize < size_t(4) * size_t(n_)) tableSize <<= 1;
  table_.assign(tableSize, -1);
  tableMask_ = tableSize - 1;
  size_t filterBits = 1024;
  while (filterBits < size_t(16) * size_t(n_)) filterBits <<= 1;
  filter_.assign(filterBits / 64, 0);
  filterMask_ = filterBits - 1;
  cellKeys_.clear();
  std::vector<int> cellCount;
  for (int p = 0; p < n_; ++p) {
    if (length(p) < 2) {
      visited_[size_t(p)] = 1;  // no segment: joins nothing, adds nothing
      continue;
    }
    ++remaining_;
    for (int side = 0; side < 2; ++side) {
      const int x = 2 * p + side;
      endVertex_[size_t(x)] = endVertexOf(x);
      const LmVec3F& v = a_.points[size_t(endVertex(x))];
      const CellKey k{cellCoord(v[0]), cellCoord(v[1]), cellCoord(v[2])};
      const uint64_t hk = hashKey(k);
      const uint64_t f = (hk >> 40) & filterMask_;
      filter_[size_t(f >> 6)] |= uint64_t(1) << (f & 63);
      uint64_t h = hk & tableMask_;
      int id;
      for (;;) {
        id = table_[size_t(h)];
        if (id < 0) {
          id = int(cellKeys_.size());
          cellKeys_.push_back(k);
          cellCount.push_back(0);
          table_[size_t(h)] = id;
          break;
        }
        if (cellKeys_[size_t(id)] == k) break;
        h = (h + 1) & tableMask_;
      }
      endCell_[size_t(x)] = id;
      ++cellCount[size_t(id)];
    }
  }
  const size_t nCells = cellKeys_.size();
  cellBegin_.assign(nCells + 1, 0);
  for (size_t c = 0; c < nCells; ++c) cellBegin_[c + 1] = cellBegin_[c] + cellCount[c] + 1;
  const size_t listSize = size_t(cellBegin_[nCells]);
  listEnd_.assign(listSize, -1);
  listVertex_.assign(listSize, -1);
  listPoint_.assign(listSize, LmVec3F());
  next_.resize(listSize);
  for (size_t i = 0; i < listSize; ++i) next_[i] = int(i);
  std::vector<int> fill(cellBegin_.begin(), cellBegin_.end() - 1);
  // Ends in id order, so each cell's list is in polyline order.
  for (int x = 0; x < 2 * n_; ++x) {
    const int c = endCell_[size_t(x)];
    if (c < 0) continue;
    const int pos = fill[size_t(c)]++;
    listEnd_[size_t(pos)] = x;
    listVertex_[size_t(pos)] = endVertex(x);
    listPoint_[size_t(pos)] = a_.points[size_t(endVertex(x))];
    endPos_[size_t(x)] = pos;
  }
  nbBegin_.assign(nCells, -1);
  nbCount_.assign(nCells, 0);
  nb_.clear();

  // Free ends: count the matching ends of other polylines.
  matchCount_.assign(size_t(2 * n_), 0);
  for (int x = 0; x < 2 * n_; ++x) {
    const int c = endCell_[size_t(x)];
    if (c < 0) continue;
    const int vx = endVertex(x);
    const LmVec3F px = listPoint_[size_t(endPos_[size_t(x)])];
    int count = 0;
    const int* cells = neighbours(c, count);
    int matches = 0;
    for (int k = 0; k < count; ++k) {
      const int nc = cells[k];
      for (int pos = cellBegin_[size_t(nc)]; pos < cellBegin_[size_t(nc) + 1] - 1; ++pos) {
        const int y = listEnd_[size_t(pos)];
        if ((y >> 1) != (x >> 1) && sameAt(pos, vx, px)) ++matches;
      }
    }
    matchCount_[size_t(x)] = matches;
    if (matches == 0) ((x & 1) ? freeLast_ : freeFirst_).push(x >> 1);
  }
  lowestUnvisited_ = 0;
}

const int* Chainer::neighbours(int cell, int& count) {
  if (nbBegin_[size_t(cell)] < 0) {
    nbBegin_[size_t(cell)] = int(nb_.size());
    const CellKey k = cellKeys_[size_t(cell)];
    int found = 0;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          // Coordinates are clamped to +-2^40, so these sums cannot overflow.
          const int id = findCell(CellKey{k.x + dx, k.y + dy, k.z + dz});
          if (id >= 0) {
            nb_.push_back(id);
            ++found;
          }
        }
    nbCount_[size_t(cell)] = found;
  }
  count = nbCount_[size_t(cell)];
  return nb_.data() + nbBegin_[size_t(cell)];
}

int Chainer::findAlive(int pos) {
  int root = pos;
  while (next_[size_t(root)] != root) root = next_[size_t(root)];
  while (next_[size_t(pos)] != root) {
    const int up = next_[size_t(pos)];
    next_[size_t(pos)] = root;
    pos = up;
  }
  return root;
}

void Chainer::visit(int p) {
  visited_[size_t(p)] = 1;
  --remaining_;
  for (int side = 0; side < 2; ++side) {
    const int x = 2 * p + side;
    const int pos = endPos_[size_t(x)];
    if (pos >= 0) next_[size_t(pos)] = pos + 1;  // unlinked; the sentinel ends every run
  }
  // Ends of other polylines that matched p's ends lose one match each.
  for (int side = 0; side < 2; ++side) {
    const int x = 2 * p + side;
    const int c = endCell_[size_t(x)];
    if (c < 0) continue;
    const int vx = endVertex(x);
    const LmVec3F px = listPoint_[size_t(endPos_[size_t(x)])];
    int count = 0;
    const int* cells = neighbours(c, count);
    for (int k = 0; k < count; ++k) {
      const int nc = cells[k];
      const int stop = cellBegin_[size_t(nc) + 1] - 1;
      for (int pos = findAlive(cellBegin_[size_t(nc)]); pos < stop; pos = findAlive(pos + 1)) {
        const int y = listEnd_[size_t(pos)];
        if ((y >> 1) == p || !sameAt(pos, vx, px)) continue;
        if (--matchCount_[size_t(y)] == 0) ((y & 1) ? freeLast_ : freeFirst_).push(y >> 1);
      }
    }
  }
}

Join Chainer::joinKind(int c, int e, int e2, bool refuse) const {
  const bool guarded = refuse && (c == 0 || c == n_ - 1);
  if (same(e, first(c)) && !(guarded && same(second(c), e2))) return Join::Forward;
  if (same(e, last(c)) && !(guarded && same(secondToLast(c), e2))) return Join::Backward;
  return Join::None;
}

int Chainer::lowestJoinable(int endCell, int e, int e2, int above, bool refuse, Join& kind) {
  int best = n_;
  Join bestKind = Join::None;
  int count = 0;
  const int* cells = neighbours(endCell, count);
  for (int k = 0; k < count; ++k) {
    const int nc = cells[k];
    const int lo = cellBegin_[size_t(nc)];
    const int stop = cellBegin_[size_t(nc) + 1] - 1;
    // First list position whose polyline is above `above` (the list is sorted by
    // polyline; the sentinel is excluded from the search).
    const int* base = listEnd_.data();
    const int* it = std::lower_bound(base + lo, base + stop, above,
                                     [](int endId, int limit) { return (endId >> 1) <= limit; });
    for (int pos = findAlive(int(it - base)); pos < stop; pos = findAlive(pos + 1)) {
      const int c = listEnd_[size_t(pos)] >> 1;
      if (c >= best) break;
      const Join j = joinKind(c, e, e2, refuse);
      if (j != Join::None) {
        best = c;
        bestKind = j;
        break;
      }
    }
  }
  kind = bestKind;
  return best < n_ ? best : -1;
}

void Chainer::appendForward(int p, std::vector<int>& out) const {
  for (int i = begin(p); i < end(p); ++i) out.push_back(a_.indices[size_t(i)]);
}

void Chainer::appendBackward(int p, std::vector<int>& out) const {
  for (int i = end(p) - 1; i >= begin(p); --i) out.push_back(a_.indices[size_t(i)]);
}

void Chainer::grow(std::vector<int>& out, int curEnd, bool refuse) {
  int above = -1;  // last polyline joined in this pass; -1 at the start of a pass
  for (;;) {
    const int e = out.back();
    const int e2 = out.size() >= 2 ? out[out.size() - 2] : e;
    Join kind = Join::None;
    const int c = remaining_ > 0 ? lowestJoinable(endCell_[size_t(curEnd)], e, e2, above, refuse, kind) : -1;
    if (c < 0) {
      if (above < 0) return;  // a whole pass joined nothing
      above = -1;             // the pass is over; the next one starts at polyline 0
      continue;
    }
    if (kind == Join::Forward) {
      for (int i = begin(c) + 1; i < end(c); ++i) out.push_back(a_.indices[size_t(i)]);
      curEnd = 2 * c + 1;
    } else {
      for (int i = end(c) - 2; i >= begin(c); --i) out.push_back(a_.indices[size_t(i)]);
      curEnd = 2 * c;
    }
    visit(c);
    above = c;
  }
}

void Chainer::findStart(int& p, bool& reversed) {
  while (!freeFirst_.empty() && visited_[size_t(freeFirst_.top())]) freeFirst_.pop();
  if (!freeFirst_.empty()) {
    p = freeFirst_.top();
    reversed = false;
    return;
  }
  while (!freeLast_.empty() && visited_[size_t(freeLast_.top())]) freeLast_.pop();
  if (!freeLast_.empty()) {
    p = freeLast_.top();
    reversed = true;
    return;
  }
  while (visited_[size_t(lowestUnvisited_)]) ++lowestUnvisited_;
  p = lowestUnvisited_;
  reversed = false;
}

void Chainer::runAll(std::vector<int>& out) {
  if (a_.starts.size() < 2) {
    out.insert(out.end(), a_.indices.begin(), a_.indices.end());
    return;
  }
  build();
  while (remaining_ > 0) {
    int p = 0;
    bool reversed = false;
    findStart(p, reversed);
    if (reversed)
      appendBackward(p, out);
    else
      appendForward(p, out);
    visit(p);
    grow(out, reversed ? 2 * p : 2 * p + 1, true);
  }
}

void Chainer::runFrom(unsigned start, std::vector<int>& out) {
  if (a_.starts.size() < 2) {
    out.insert(out.end(), a_.indices.begin(), a_.indices.end());
    return;
  }
  build();
  const int s = int(start);
  std::vector<int> forward;
  appendForward(s, forward);
  visit(s);
  grow(forward, 2 * s + 1, true);
  std::vector<int> backward;
  if (!same(forward.front(), forward.back())) {
    backward.push_back(first(s));
    grow(backward, 2 * s, false);
  }
  for (size_t i = backward.size(); i-- > 1;) out.push_back(backward[i]);
  out.insert(out.end(), forward.begin(), forward.end());
}

}  // namespace

bool polylineArraysValid(const PolylineArrays& a) {
  const size_t nIdx = a.indices.size();
  const size_t nPts = a.points.size();
  if (nIdx > size_t(std::numeric_limits<int>::max())) return false;
  int prev = 0;
  for (const int s : a.starts) {
    if (s < prev || size_t(s) > nIdx) return false;
    prev = s;
  }
  for (const int i : a.indices)
    if (i < 0 || size_t(i) >= nPts) return false;
  return true;
}

bool chainAll(const PolylineArrays& a, std::vector<int>& chain) {
  if (!polylineArraysValid(a)) return false;
  Chainer(a).runAll(chain);
  return true;
}

bool chainFrom(const PolylineArrays& a, unsigned startPolyline, std::vector<int>& chain) {
  if (!polylineArraysValid(a) || size_t(startPolyline) >= a.starts.size()) return false;
  if (a.starts.size() >= 2) {
    const size_t p = startPolyline;
    const int b = a.starts[p];
    const int e = p + 1 < a.starts.size() ? a.starts[p + 1] : int(a.indices.size());
    if (e - b < 2) return false;
  }
  Chainer(a).runFrom(startPolyline, chain);
  return true;
}

}  // namespace curves
}  // namespace nuvo
