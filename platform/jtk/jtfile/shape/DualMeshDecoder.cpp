#include "DualMeshDecoder.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <unordered_map>

namespace jtfile {
namespace shape_detail {
namespace {

// Popcount of the first `n` bits of a mask stored as 32-bit words.
uint32_t popcountWords(const uint32_t* w, uint32_t nWords) {
  uint32_t c = 0;
  for (uint32_t i = 0; i < nWords; ++i) {
    uint32_t x = w[i];
    while (x) {
      x &= x - 1;
      ++c;
    }
  }
  return c;
}

// The active face list: faces in creation order, from which finished faces are
// removed anywhere.  The remaining entries are doubly linked, and a Fenwick tree
// over the positions finds the k-th remaining entry, so no operation is linear in
// the list length.
class ActiveList {
 public:
  size_t size() const { return alive_; }
  void reserve(size_t n) {
    faces_.reserve(n);
    prev_.reserve(n);
    next_.reserve(n);
    tree_.reserve(n);
  }
  void push(int f) {
    const int32_t p = static_cast<int32_t>(faces_.size());
    faces_.push_back(f);
    prev_.push_back(last_);
    next_.push_back(-1);
    if (last_ >= 0) next_[static_cast<size_t>(last_)] = p;
    last_ = p;
    tree_.push_back(0);
    const size_t i = faces_.size();  // 1-based
    // A new Fenwick node covers (i - lowbit(i), i]; sum the covered nodes below it.
    int32_t sum = 1;
    const size_t low = i & (~i + 1);
    for (size_t j = i - 1; j > i - low; j -= j & (~j + 1)) sum += tree_[j - 1];
    tree_[i - 1] = sum;
    ++alive_;
  }
  int at(int64_t pos) const { return faces_[static_cast<size_t>(pos)]; }
  // Position of the last remaining entry, or -1.
  int64_t last() const { return last_; }
  // Position of the remaining entry before the remaining entry at pos, or -1.
  int64_t before(int64_t pos) const { return prev_[static_cast<size_t>(pos)]; }
  void remove(int64_t pos) {
    const int32_t p = prev_[static_cast<size_t>(pos)], n = next_[static_cast<size_t>(pos)];
    if (p >= 0) next_[static_cast<size_t>(p)] = n;
    if (n >= 0)
      prev_[static_cast<size_t>(n)] = p;
    else
      last_ = p;
    for (size_t i = static_cast<size_t>(pos) + 1; i <= tree_.size(); i += i & (~i + 1)) --tree_[i - 1];
    --alive_;
  }
  // Position of the k-th remaining entry (0-based), k < size().
  int64_t kth(size_t k) const {
    size_t pos = 0;
    int64_t rest = static_cast<int64_t>(k) + 1;
    size_t step = 1;
    while (step * 2 <= tree_.size()) step *= 2;
    for (; step; step >>= 1)
      if (pos + step <= tree_.size() && tree_[pos + step - 1] < rest) {
        pos += step;
        rest -= tree_[pos - 1];
      }
    return static_cast<int64_t>(pos);
  }

 private:
  std::vector<int> faces_;
  std::vector<int32_t> prev_, next_;  // of remaining entries
  std::vector<int32_t> tree_;
  int32_t last_ = -1;
  size_t alive_ = 0;
};

// First slot of a long cyclic slot list (a polygon's faces or a face's vertices)
// that holds a given value, without scanning the list: every store of a value
// pushes its slot onto a min-heap kept per (owner, value); a slot that has since
// been overwritten is dropped when it reaches the top.  Each store is pushed and
// popped at most once, so lookups cost O(log n) amortised, and the heap of a
// value always holds every slot that still holds it: its valid top is the first.
class FirstSlotIndex {
 public:
  void note(uint32_t owner, int32_t value, int32_t slot) {
    std::vector<int32_t>& h = heaps_[key(owner, value)];
    h.push_back(slot);
    std::push_heap(h.begin(), h.end(), std::greater<int32_t>());
  }
  // `holds(slot)` tells whether the slot still holds the value; -1 if none does.
  template <class Holds>
  int32_t first(uint32_t owner, int32_t value, Holds holds) {
    const auto it = heaps_.find(key(owner, value));
    if (it == heaps_.end()) return -1;
    std::vector<int32_t>& h = it->second;
    while (!h.empty() && !holds(h.front())) {
      std::pop_heap(h.begin(), h.end(), std::greater<int32_t>());
      h.pop_back();
    }
    return h.empty() ? -1 : h.front();
  }

 private:
  static uint64_t key(uint32_t owner, int32_t value) {
    return (static_cast<uint64_t>(owner) << 32) | static_cast<uint32_t>(value);
  }
  std::unordered_map<uint64_t, std::vector<int32_t>> heaps_;
};

class DualMeshDecoder {
 public:
  DualMeshDecoder(const TopoStreams& s, uint64_t slotBudget) : s_(s), slotBudget_(slotBudget) {}

  DecodeStatus run(TopoMesh& out) {
    if (!withinCornerBound()) return DecodeStatus::Corrupt;
    reserveFromStreams();
    for (;;) {
      const int v = newVertex(false);
      if (err_ != DecodeStatus::Ok) return err_;
      if (v < 0) break;
      const int32_t val = verts_[static_cast<size_t>(v)].valence;
      for (int32_t i = 0; i < val && err_ == DecodeStatus::Ok; ++i) activateFace(v, i);
      while (err_ == DecodeStatus::Ok) {
        const int f = nextActiveFace();
        if (f < 0) break;
        completeFace(f);
        faces_[static_cast<size_t>(f)].finished = 1;
      }
      if (err_ != DecodeStatus::Ok) return err_;
    }
    // Every symbol must have been used.
    for (int c = 0; c < 8; ++c) {
      if (posDeg_[c] != s_.degrees[c].size()) return DecodeStatus::Corrupt;
      if (posMask_[c] != s_.masks[c].size()) return DecodeStatus::Corrupt;
    }
    if (posSplit_ != s_.splitSymbols.size()) return DecodeStatus::Corrupt;
    if (posHigh_ != s_.highDegreeMasks.size()) return DecodeStatus::Corrupt;
    return emit(out);
  }

 private:
  // Vertex v is valence v of the stream (its group and flags are read there).
  struct Vert {
    int32_t valence;
    uint32_t slot;  // first entry in vFaces_
  };
  struct Face {
    int32_t degree;
    int32_t empty;
    int32_t firstEmpty;  // no slot below it is empty
    uint32_t slot;       // first entry in fVerts_
    uint32_t mask;       // first word in maskWords_
    uint32_t attrStart;
    uint32_t attrCount;
    uint32_t finished;   // completed by completeFace
  };

  int32_t vSlot(int v, int32_t i) const {
    return vFaces_[verts_[static_cast<size_t>(v)].slot + static_cast<size_t>(i)];
  }
  int32_t fSlot(int f, int32_t k) const {
    return fVerts_[faces_[static_cast<size_t>(f)].slot + static_cast<size_t>(k)];
  }
  // Polygons and faces with more slots than this keep a FirstSlotIndex of their
  // slots; shorter ones are scanned, which is cheaper for them.
  static constexpr int32_t kScanLimit = 64;
  void setVSlot(int v, int32_t i, int32_t f) {
    const Vert& vt = verts_[static_cast<size_t>(v)];
    vFaces_[vt.slot + static_cast<size_t>(i)] = f;
    if (vt.valence > kScanLimit && f >= 0) vIndex_.note(static_cast<uint32_t>(v), f, i);
  }
  // k mod n into [0, n); callers step at most one past either end.
  static int32_t wrap(int64_t k, int32_t n) {
    if (k >= 0 && k < n) return static_cast<int32_t>(k);
    if (k == -1) return n - 1;
    if (k == n) return 0;
    int64_t r = k % n;
    return static_cast<int32_t>(r < 0 ? r + n : r);
  }

  // The corners a file may describe, checked before anything is allocated.
  //
  // A decoded mesh is closed: cover polygons fill its holes, and every polygon and
  // face slot must end up filled.  So each corner is one side of one edge (corners
  // = 2E), and Euler's formula for each connected piece, V - E + P = 2 - 2g (2 - k
  // for a non-orientable one), gives corners = 2(V + P) + 4g - 4 * pieces, at most
  // 2(V + P) + 4g.  V is the count of new-face (non-zero degree) symbols, P the
  // count of valences.  Walking around a polygon only links it to faces next to
  // faces it already has, which closes no handle; a handle needs a link to a face
  // found on the active list, one zero degree symbol each, so g <= L, their count.
  // The bound allows twice the vertex and polygon part, 4(V + P + L) + 64, so that
  // no valid file comes near it (real meshes use about half).  Every face slot is
  // a corner too, so the degrees must sum to no more either.
  //
  // V, P and L are counts of decoded symbols, and every symbol was drawn from the
  // element's value budget (a fixed number per input byte), so the corner arrays
  // stay within a fixed multiple of that budget however large a single hostile
  // valence or degree is.
  bool withinCornerBound() {
    uint64_t polygons = s_.valences.size(), faces = 0, links = 0;
    for (const auto& d : s_.degrees)
      for (int32_t x : d) {
        if (x < 0) return false;
        if (x > 0) {
          ++faces;
          sumDegrees_ += static_cast<uint64_t>(x);
        } else {
          ++links;
        }
      }
    for (int32_t v : s_.valences) {
      if (v < 1) return false;
      sumValences_ += static_cast<uint64_t>(v);
    }
    const uint64_t maxCorners = 4 * (faces + polygons + links) + 64;
    nFaces_ = faces;
    // (Slots are indexed in 32 bits.)
    return sumValences_ <= maxCorners && sumDegrees_ <= maxCorners && sumValences_ <= UINT32_MAX &&
           sumDegrees_ <= UINT32_MAX && 2 * faces + s_.highDegreeMasks.size() <= UINT32_MAX;
  }

  // Room for what the streams describe (bounded above), so the arrays do not grow
  // step by step.
  void reserveFromStreams() {
    verts_.reserve(s_.valences.size());
    // Every slot the valences and degrees claim, empty (-1); claimed in order.
    vFaces_.assign(static_cast<size_t>(sumValences_), -1);
    faces_.reserve(static_cast<size_t>(nFaces_));
    fVerts_.assign(static_cast<size_t>(sumDegrees_), -1);
    // Two words per face of degree <= 64, the high-degree words for the others.
    maskWords_.resize(static_cast<size_t>(2 * nFaces_ + s_.highDegreeMasks.size()));
    active_.reserve(static_cast<size_t>(nFaces_));
  }

  bool claim(uint64_t n) {
    if (n > slotBudget_) {
      err_ = DecodeStatus::Corrupt;
      return false;
    }
    slotBudget_ -= n;
    return true;
  }

  // Next dual vertex from the valence stream; -1 when the stream is exhausted
  // (an error if `required`).
  int newVertex(bool required) {
    if (posVal_ >= s_.valences.size()) {
      if (required) err_ = DecodeStatus::Corrupt;
      return -1;
    }
    const size_t k = posVal_++;
    const int32_t val = s_.valences[k];
    if (val < 1 || k >= s_.groups.size() || k >= s_.flags.size() || !claim(static_cast<uint64_t>(val))) {
      err_ = DecodeStatus::Corrupt;
      return -1;
    }
    // vFaces_ holds the sum of all valences, so the slots are there.
    verts_.push_back({val, vUsed_});
    vUsed_ += static_cast<uint32_t>(val);
    return static_cast<int>(verts_.size() - 1);
  }

  // Next face symbol for vertex v: a new face id, -2 for "an existing face", -1 on error.
  int nextFace(int v) {
    const Vert& vt = verts_[static_cast<size_t>(v)];
    int ctx;
    if (vt.valence == 3 || vt.valence == 4) {
      // Context from the known faces of the polygon: their count and degree sum.
      int64_t nk = 0, sd = 0;
      for (int32_t i = 0; i < vt.valence; ++i) {
        const int32_t f = vFaces_[vt.slot + static_cast<size_t>(i)];
        if (f >= 0) {
          ++nk;
          sd += faces_[static_cast<size_t>(f)].degree;
        }
      }
      if (vt.valence == 3)
        ctx = sd < 6 * nk ? 0 : (sd == 6 * nk ? 1 : 2);
      else
        ctx = sd < 4 * nk ? 3 : (sd == 4 * nk ? 4 : 5);
    } else {
      ctx = vt.valence == 5 ? 6 : 7;
    }
    if (posDeg_[ctx] >= s_.degrees[ctx].size()) {
      err_ = DecodeStatus::Corrupt;
      return -1;
    }
    const int32_t d = s_.degrees[ctx][posDeg_[ctx]++];
    if (d == 0) return -2;
    if (d < 0 || !claim(static_cast<uint64_t>(d))) {
      err_ = DecodeStatus::Corrupt;
      return -1;
    }
    Face f{};
    f.degree = d;
    f.empty = d;
    f.firstEmpty = 0;
    f.slot = fUsed_;
    f.mask = maskUsed_;
    uint32_t nWords;
    if (d > 64) {
      nWords = static_cast<uint32_t>((d + 31) / 32);
      if (s_.highDegreeMasks.size() - posHigh_ < nWords) {
        err_ = DecodeStatus::Corrupt;
        return -1;
      }
      for (uint32_t i = 0; i < nWords; ++i) maskWords_[maskUsed_++] = s_.highDegreeMasks[posHigh_++];
    } else {
      const int mctx = std::min(7, std::max(0, d - 2));
      if (posMask_[mctx] >= s_.masks[mctx].size()) {
        err_ = DecodeStatus::Corrupt;
        return -1;
      }
      const uint64_t m = s_.masks[mctx][posMask_[mctx]++];
      nWords = 2;
      maskWords_[maskUsed_++] = static_cast<uint32_t>(m);
      maskWords_[maskUsed_++] = static_cast<uint32_t>(m >> 32);
    }
    f.attrStart = attrCounter_;
    f.attrCount = popcountWords(&maskWords_[f.mask], nWords);
    if (UINT32_MAX - attrCounter_ < f.attrCount) {
      err_ = DecodeStatus::Corrupt;
      return -1;
    }
    attrCounter_ += f.attrCount;
    fUsed_ += static_cast<uint32_t>(d);  // within fVerts_, the sum of all degrees
    faces_.push_back(f);
    return static_cast<int>(faces_.size() - 1);
  }

  void storeInFace(int f, int32_t k, int v) {
    Face& ft = faces_[static_cast<size_t>(f)];
    int32_t& slot = fVerts_[ft.slot + static_cast<size_t>(k)];
    if (slot < 0) --ft.empty;
    slot = v;
    if (ft.degree > kScanLimit) fIndex_.note(static_cast<uint32_t>(f), v, k);
  }

  // First slot of polygon v holding face f, or -1.
  int32_t findFaceIn(int v, int f) {
    const Vert& vt = verts_[static_cast<size_t>(v)];
    const int32_t* slots = &vFaces_[vt.slot];
    if (vt.valence > kScanLimit)
      return vIndex_.first(static_cast<uint32_t>(v), f, [slots, f](int32_t i) { return slots[i] == f; });
    for (int32_t i = 0; i < vt.valence; ++i)
      if (slots[i] == f) return i;
    return -1;
  }
  // First slot of face f holding polygon v, or -1.
  int32_t findVertIn(int f, int v) {
    const Face& ft = faces_[static_cast<size_t>(f)];
    const int32_t* slots = &fVerts_[ft.slot];
    if (ft.degree > kScanLimit)
      return fIndex_.first(static_cast<uint32_t>(f), v, [slots, v](int32_t k) { return slots[k] == v; });
    for (int32_t k = 0; k < ft.degree; ++k)
      if (slots[k] == v) return k;
    return -1;
  }

  void link(int v, int32_t vi, int f, int32_t fj) {
    storeInFace(f, fj, v);
    const int32_t vval = verts_[static_cast<size_t>(v)].valence;
    const int32_t fdeg = faces_[static_cast<size_t>(f)].degree;
    // A neighbour of v in f gives v's next (previous) face: the one after (before)
    // f around the neighbour.  Only looked up for a slot still empty.
    const int32_t u = fSlot(f, wrap(int64_t(fj) - 1, fdeg));
    const int32_t ni = wrap(int64_t(vi) + 1, vval);
    if (u >= 0 && vSlot(v, ni) < 0) {
      const int32_t p = findFaceIn(u, f);
      if (p >= 0) setVSlot(v, ni, vSlot(u, wrap(int64_t(p) - 1, verts_[static_cast<size_t>(u)].valence)));
    }
    const int32_t w = fSlot(f, wrap(int64_t(fj) + 1, fdeg));
    const int32_t pi = wrap(int64_t(vi) - 1, vval);
    if (w >= 0 && vSlot(v, pi) < 0) {
      const int32_t q = findFaceIn(w, f);
      if (q >= 0) setVSlot(v, pi, vSlot(w, wrap(int64_t(q) + 1, verts_[static_cast<size_t>(w)].valence)));
    }
  }

  void activateFace(int v, int32_t i) {
    const int f = nextFace(v);
    if (f == -1) return;
    if (f >= 0) {
      setVSlot(v, i, f);
      storeInFace(f, 0, v);
      active_.push(f);
      return;
    }
    if (posSplit_ >= s_.splitSymbols.size() || posSplit_ >= s_.splitPositions.size()) {
      err_ = DecodeStatus::Corrupt;
      return;
    }
    const int64_t sym = s_.splitSymbols[posSplit_];
    const int64_t pos = s_.splitPositions[posSplit_];
    ++posSplit_;
    const int64_t idx = static_cast<int64_t>(active_.size()) - sym;  // among remaining entries
    if (sym < 1 || idx < 0) {
      err_ = DecodeStatus::Corrupt;
      return;
    }
    const int fe = active_.at(active_.kth(static_cast<size_t>(idx)));
    if (pos < 0 || pos >= faces_[static_cast<size_t>(fe)].degree) {
      err_ = DecodeStatus::Corrupt;
      return;
    }
    setVSlot(v, i, fe);
    link(v, i, fe, static_cast<int32_t>(pos));
  }

  void completeVertex(int v, int32_t j) {
    const int32_t val = verts_[static_cast<size_t>(v)].valence;
    const int f0 = vSlot(v, 0);
    int fp = f0;
    int32_t jp = j;
    int32_t i = 1;
    while (i < val) {
      const int fn = vSlot(v, i);
      if (fn < 0) break;
      const int32_t x = fSlot(fp, wrap(int64_t(jp) - 1, faces_[static_cast<size_t>(fp)].degree));
      if (x < 0) break;
      const int32_t px = findVertIn(fn, x);
      if (px < 0) break;
      const int32_t jn = wrap(int64_t(px) - 1, faces_[static_cast<size_t>(fn)].degree);
      link(v, i, fn, jn);
      fp = fn;
      jp = jn;
      ++i;
    }
    if (i >= val) return;
    const int32_t last = i;
    fp = f0;
    jp = j;
    i = val - 1;
    for (;;) {
      const int fn = vSlot(v, i);
      if (fn < 0) break;
      const int32_t x = fSlot(fp, wrap(int64_t(jp) + 1, faces_[static_cast<size_t>(fp)].degree));
      if (x < 0) break;
      const int32_t px = findVertIn(fn, x);
      if (px < 0) break;
      const int32_t jn = wrap(int64_t(px) + 1, faces_[static_cast<size_t>(fn)].degree);
      link(v, i, fn, jn);
      fp = fn;
      jp = jn;
      --i;
      if (i < last) return;
    }
    // Every slot of the range gets a symbol, even one a link has filled meanwhile.
    for (int32_t k = last; k <= i && err_ == DecodeStatus::Ok; ++k) activateFace(v, k);
  }

  void completeFace(int f) {
    while (err_ == DecodeStatus::Ok && faces_[static_cast<size_t>(f)].empty > 0) {
      Face& ft = faces_[static_cast<size_t>(f)];
      int32_t k = ft.firstEmpty;
      while (k < ft.degree && fVerts_[ft.slot + static_cast<size_t>(k)] >= 0) ++k;
      ft.firstEmpty = k;
      if (k >= ft.degree) {
        err_ = DecodeStatus::Corrupt;
        return;
      }
      const int u = newVertex(true);
      if (u < 0) return;
      setVSlot(u, 0, f);
      link(u, 0, f, k);
      completeVertex(u, k);
    }
  }

  // Drops finished faces from the end, then looks at the last 16 unfinished ones
  // (removing finished ones met on the way) and takes the one with the fewest empty
  // slots, the latest on a tie.
  int nextActiveFace() {
    for (;;) {
      const int64_t p = active_.last();
      if (p < 0 || !faces_[static_cast<size_t>(active_.at(p))].finished) break;
      active_.remove(p);
    }
    if (active_.size() == 0) return -1;
    int best = -1;
    int32_t bestEmpty = INT32_MAX;
    int considered = 0;
    for (int64_t p = active_.last(); p >= 0 && considered < 16;) {
      const int f = active_.at(p);
      const int64_t before = active_.before(p);
      if (faces_[static_cast<size_t>(f)].finished) {
        active_.remove(p);
        p = before;
        continue;
      }
      const int32_t e = faces_[static_cast<size_t>(f)].empty;
      if (e < bestEmpty) {
        best = f;
        bestEmpty = e;
      }
      ++considered;
      p = before;
    }
    return best;
  }

  DecodeStatus emit(TopoMesh& out) {
    out = TopoMesh{};
    out.topoVertexCount = static_cast<uint32_t>(faces_.size());
    out.attrCount = attrCounter_;
    out.attrVertex.resize(attrCounter_);
    for (size_t f = 0; f < faces_.size(); ++f)
      for (uint32_t a = 0; a < faces_[f].attrCount; ++a)
        out.attrVertex[faces_[f].attrStart + a] = static_cast<uint32_t>(f);
    // Attribute record of each polygon corner: walk the face's slots, the counter
    // starting at its last record and stepping (cyclically) at each set mask bit;
    // a corner (polygon v, face f) takes the counter at the first slot of f that
    // holds v.  The counters are kept per face slot, so each corner finds its slot
    // as a link does (a scan of at most kScanLimit slots, or the index): linear in
    // the corners, however large a polygon or face.
    std::vector<uint32_t> counterAt(fUsed_);
    for (const Face& ft : faces_) {
      if (ft.attrCount == 0) continue;
      uint32_t counter = ft.attrCount - 1;
      for (int32_t k = 0; k < ft.degree; ++k) {
        if ((maskWords_[ft.mask + static_cast<size_t>(k >> 5)] >> (k & 31)) & 1u)
          counter = counter + 1 == ft.attrCount ? 0 : counter + 1;
        if (fVerts_[ft.slot + static_cast<size_t>(k)] < 0) return DecodeStatus::Corrupt;
        counterAt[ft.slot + static_cast<size_t>(k)] = counter;
      }
    }
    const size_t nCorners = vUsed_;
    out.polyStarts.reserve(verts_.size() + 1);
    out.polyGroups.reserve(verts_.size());
    out.cornerVertex.reserve(nCorners);
    out.cornerAttr.reserve(nCorners);
    out.polyStarts.push_back(0);
    for (size_t v = 0; v < verts_.size(); ++v) {
      const Vert& vt = verts_[v];
      const int32_t group = s_.groups[v];
      if ((s_.flags[v] & 1) || group == -1) continue;
      for (int32_t i = 0; i < vt.valence; ++i) {
        const int32_t f = vFaces_[vt.slot + static_cast<size_t>(i)];
        if (f < 0) return DecodeStatus::Corrupt;
        const Face& ft = faces_[static_cast<size_t>(f)];
        int32_t attr = -1;
        if (ft.attrCount > 0) {
          const int32_t k = findVertIn(f, static_cast<int>(v));
          if (k >= 0) attr = static_cast<int32_t>(ft.attrStart + counterAt[ft.slot + static_cast<size_t>(k)]);
        }
        out.cornerVertex.push_back(static_cast<uint32_t>(f));
        out.cornerAttr.push_back(attr);
      }
      out.polyStarts.push_back(static_cast<uint32_t>(out.cornerVertex.size()));
      out.polyGroups.push_back(group);
    }
    return DecodeStatus::Ok;
  }

  const TopoStreams& s_;
  uint64_t slotBudget_;
  DecodeStatus err_ = DecodeStatus::Ok;
  std::vector<Vert> verts_;
  std::vector<Face> faces_;
  std::vector<int32_t> vFaces_, fVerts_;
  std::vector<uint32_t> maskWords_;
  ActiveList active_;
  FirstSlotIndex vIndex_, fIndex_;  // of polygons and faces above kScanLimit slots
  size_t posVal_ = 0, posDeg_[8] = {}, posMask_[8] = {}, posSplit_ = 0, posHigh_ = 0;
  uint32_t attrCounter_ = 0;
  uint64_t sumValences_ = 0, sumDegrees_ = 0, nFaces_ = 0;
  uint32_t vUsed_ = 0, fUsed_ = 0, maskUsed_ = 0;  // entries of vFaces_, fVerts_, maskWords_ claimed
};

}  // namespace

DecodeStatus decodeDualMesh(const TopoStreams& s, uint64_t slotBudget, TopoMesh& out) {
  DualMeshDecoder d(s, slotBudget);
  return d.run(out);
}

}  // namespace shape_detail
}  // namespace jtfile
