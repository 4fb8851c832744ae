// JtPolygon3<T>: a planar polygon (a vertex list) with a cached plane, bounding box
// and dominant-axis code, recomputed lazily by update(). Error reports name the
// class "JtPolygon3f".
//
// Storage: up to three vertices live inline; more get an array of the polygon's
// own. A polygon never shares vertex storage: copies copy the vertices, moves take
// over an own array or copy the inline ones, so no pointer into a polygon's inline
// storage survives a copy or a move (JtVec relocates polygons through these).
//
// Flags (one byte):
//   bits 0-3  dominant-axis code: the two coordinate axes left when the polygon is
//             seen along the largest component of its normal, as two 2-bit axis
//             numbers (bits 0-1 the smaller axis, bits 2-3 the larger): 9 when x
//             dominates (y, z), 8 when y dominates (x, z), 4 when z dominates (x, y);
//             15 until computed (axis 3 does not exist: readers must check);
//   0x10      the cached values are out of date;
//   0x20      plane, box and dominant axis must be recomputed;
//   0x40      only the box must be recomputed.
//
// The same header provides JtPlane3<T>::clip of a box (through <jt/JtPlane3.h>).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include <jt/JtBox3.h>
#include <jt/JtFixedVec.h>
#include <jt/JtPlane3.h>
#include <jt/JtSquareMatrix.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtStdException.h>

template <class T>
class JtPolygon3 {
public:
  using Vec = JtFixedVec<T, 3>;

  static constexpr uint8_t kAxisMask = 0x0F;
  static constexpr uint8_t kAxisNone = 0x0F;
  static constexpr uint8_t kOutOfDate = 0x10;
  static constexpr uint8_t kRecomputeAll = 0x20;
  static constexpr uint8_t kRecomputeBox = 0x40;
  static constexpr uint8_t kNewVertices = 0x3F;  // out of date, recompute all, no axis

  // No vertices, zero plane, the empty box, flags 15.
  JtPolygon3() noexcept : verts_(inline_) {}
  ~JtPolygon3() { releaseOwn(); }

  // A copy (constructed or assigned) has the vertices in its own storage and its
  // plane, box and dominant axis up to date, also when the source's were stale.
  JtPolygon3(const JtPolygon3& o) : verts_(inline_) { copyFrom(o); }
  JtPolygon3(JtPolygon3&& o) noexcept : verts_(inline_) { takeFrom(o); }
  JtPolygon3& operator=(const JtPolygon3& o) {
    if (this != &o) copyFrom(o);
    return *this;
  }
  JtPolygon3& operator=(JtPolygon3&& o) noexcept {
    if (this != &o) {
      releaseOwn();
      takeFrom(o);
    }
    return *this;
  }

  unsigned numVertices() const { return count_; }
  const Vec* vertices() const { return verts_; }
  const Vec& vertex(unsigned i) const { return verts_[i]; }
  bool usesInlineStorage() const { return verts_ == inline_; }
  uint8_t flags() const { return flags_; }
  bool isOutOfDate() const { return (flags_ & kOutOfDate) != 0; }
  // The cached values as last computed (call update first).
  const JtPlane3<T>& plane() const { return plane_; }
  const JtBox3<T>& bbox() const { return box_; }
  uint8_t dominantAxisCode() const { return flags_ & kAxisMask; }
  // The two projection axes of the dominant-axis code; false while not computed.
  bool projectionAxes(int& a0, int& a1) const {
    const int code = flags_ & kAxisMask;
    if (code == kAxisNone) return false;
    a0 = code & 3;
    a1 = (code >> 2) & 3;
    return true;
  }

  // Room for n vertices, count := n. n <= 3 uses the inline storage (an own array
  // is released). n > 3 keeps an own array whose current count is at least n, else
  // allocates n zero vertices. A failed allocation leaves an empty polygon on its
  // inline storage and raises (expression "allocation failed", code 20).
  bool _ensureStorage(unsigned n) {
    if (n <= 3) {
      releaseOwn();
      count_ = n;
      return true;
    }
    if (verts_ != inline_ && count_ >= n) {
      count_ = n;
      return true;
    }
    releaseOwn();
    Vec* a = new (std::nothrow) Vec[n];
    if (a == nullptr) {
      count_ = 0;
      flags_ = kNewVertices;
      throw Jt::makeStdException(__PRETTY_FUNCTION__, "allocation failed", 20);
    }
    verts_ = a;
    count_ = n;
    return true;
  }

  // Copies n points (packed x, y, z triples, or vectors) and marks everything out of
  // date (flags 63). The points may lie in this polygon's own storage.
  bool setVertices(const T* xyz, unsigned n) {
    if (n != 0 && overlapsOwn(xyz, n)) {
      // Copy out first: _ensureStorage may release the block the points are in.
      Vec* tmp = new Vec[n];
      std::memcpy(static_cast<void*>(tmp), xyz, sizeof(Vec) * n);
      try {
        assignVertices(reinterpret_cast<const T*>(tmp), n);
      } catch (...) {
        delete[] tmp;
        throw;
      }
      delete[] tmp;
      return true;
    }
    assignVertices(xyz, n);
    return true;
  }
  bool setVertices(const Vec* pts, unsigned n) { return setVertices(pts != nullptr ? pts->data() : nullptr, n); }

  // Recomputes what the flags ask for: with 0x20 box, plane and dominant axis, with
  // only 0x40 the box. Then every box axis of extent exactly 0 is widened by
  // L x 1e-6 on both sides, L the length of the box diagonal (a single point stays
  // a point). Returns false only when the plane fit fails; the polygon then stays
  // out of date with a zero plane (a stale plane is not kept).
  bool update() {
    if (!(flags_ & kOutOfDate)) return true;
    if (flags_ & kRecomputeAll) {
      box_.setFromPoints(verts_, static_cast<int>(count_));
      if (count_ < 3) {
        plane_ = JtPlane3<T>();
      } else {
        if (!plane_.set(verts_, static_cast<int>(count_))) {
          plane_ = JtPlane3<T>();
          return false;
        }
        updateDominantAxis();
      }
      flags_ &= static_cast<uint8_t>(~(kRecomputeAll | kRecomputeBox));
    } else if (flags_ & kRecomputeBox) {
      box_.setFromPoints(verts_, static_cast<int>(count_));
      flags_ &= static_cast<uint8_t>(~kRecomputeBox);
    }
    if (count_ != 0) {
      const Vec diag = box_.diagonal();
      const T widen = diag.length() * T(1e-6);
      for (int a = 0; a < 3; ++a) {
        if (diag[a] == T(0)) {
          box_.min[a] -= widen;
          box_.max[a] += widen;
        }
      }
    }
    flags_ &= static_cast<uint8_t>(~kOutOfDate);
    return true;
  }

  // Bits 0-3 from the plane normal: with a, b, c = |n.x|, |n.y|, |n.z|: a > b then
  // (a > c: x, else z), otherwise (b > c: y, else z). Ties go to z, then y.
  void updateDominantAxis() {
    const T a = std::fabs(plane_.normal[0]), b = std::fabs(plane_.normal[1]), c = std::fabs(plane_.normal[2]);
    uint8_t code;
    if (a > b)
      code = a > c ? 9 : 4;
    else
      code = b > c ? 8 : 4;
    flags_ = static_cast<uint8_t>((flags_ & ~kAxisMask) | code);
  }

  // Sutherland-Hodgman clip against one plane, in place, keeping the closed half
  // space on the positive side (keepPositive) or the negative side. With s = +1 or
  // -1 and the signed distance (n . p + d) / |n|, a vertex is kept when s x distance
  // >= 0 (vertices exactly on the plane stay) and removed when it is < 0. The walk
  // starts with the edge from the last vertex to vertex 0; for each edge the kept
  // previous vertex is emitted, then the crossing point when the two distances have
  // strictly opposite signs: prev + (cur - prev) |d_prev| / (|d_prev| + |d_cur|).
  // No vertex removed: the polygon is unchanged. Otherwise the output replaces the
  // vertices (empty output: flags 63; else flags 63 | 0x40). A zero normal defines
  // no plane and changes nothing. Returns false after the report of a scratch
  // buffer that cannot be had (expression "pavNewVerts", code 5).
  bool clip(const JtPlane3<T>& pl, bool keepPositive) {
    if (count_ == 0) return true;
    const T len = pl.normal.length();
    if (!(len > T(0)) || !Jt::Math::isFinite(len)) return true;
    const T s = keepPositive ? T(1) : T(-1);
    const T inv = T(1) / len;
    bool anyRemoved = false;
    for (unsigned i = 0; i < count_ && !anyRemoved; ++i) {
      if (s * ((pl.normal.dot(verts_[i]) + pl.d) * inv) < T(0)) anyRemoved = true;
    }
    if (!anyRemoved) return true;

    Vec* out = new (std::nothrow) Vec[2u * count_];
    if (out == nullptr) {
      JtErrorState::throwStdError("JtPolygon3f", "clip", "pavNewVerts", 5);
      return false;
    }
    unsigned m = 0;
    unsigned prev = count_ - 1;
    T dPrev = (pl.normal.dot(verts_[prev]) + pl.d) * inv;
    for (unsigned cur = 0; cur < count_; ++cur) {
      const T dCur = (pl.normal.dot(verts_[cur]) + pl.d) * inv;
      if (s * dPrev >= T(0)) out[m++] = verts_[prev];
      if ((dPrev < T(0) && dCur > T(0)) || (dPrev > T(0) && dCur < T(0))) {
        const T ap = std::fabs(dPrev), ac = std::fabs(dCur);
        out[m++] = verts_[prev] + (verts_[cur] - verts_[prev]) * (ap / (ap + ac));
      }
      prev = cur;
      dPrev = dCur;
    }
    try {
      setVertices(out, m);
    } catch (...) {
      delete[] out;
      throw;
    }
    delete[] out;
    if (m != 0) flags_ = static_cast<uint8_t>(flags_ | kRecomputeBox);
    return true;
  }

  // Moves every vertex by the affine row-vector map v := (x, y, z) . rows 0-2 + row 3
  // (no w), computed in the matrix's precision; all cached values go out of date.
  template <class U>
  bool transform(const JtSquareMatrix<U, 4>& m) {
    for (unsigned i = 0; i < count_; ++i) {
      const U x = static_cast<U>(verts_[i][0]), y = static_cast<U>(verts_[i][1]), z = static_cast<U>(verts_[i][2]);
      for (int c = 0; c < 3; ++c)
        verts_[i][c] = static_cast<T>(x * m(0, c) + y * m(1, c) + z * m(2, c) + m(3, c));
    }
    flags_ = static_cast<uint8_t>(flags_ | kOutOfDate | kRecomputeAll | kRecomputeBox);
    return true;
  }

private:
  void releaseOwn() noexcept {
    if (verts_ != inline_) delete[] verts_;
    verts_ = inline_;
  }
  bool overlapsOwn(const T* p, unsigned n) const {
    const char* b = reinterpret_cast<const char*>(verts_);
    const char* e = b + sizeof(Vec) * (verts_ == inline_ ? 3u : count_);
    const char* pb = reinterpret_cast<const char*>(p);
    const char* pe = pb + sizeof(Vec) * n;
    return pb < e && pe > b;
  }
  void assignVertices(const T* xyz, unsigned n) {
    _ensureStorage(n);
    if (n != 0 && xyz != nullptr) std::memcpy(static_cast<void*>(verts_), xyz, sizeof(Vec) * n);
    flags_ = kNewVertices;
  }
  void copyFrom(const JtPolygon3& o) {
    setVertices(o.verts_, o.count_);
    plane_ = o.plane_;
    box_ = o.box_;
    flags_ = o.flags_;
    // A stale source leaves its caches to be computed here (the source is const).
    update();
  }
  void takeFrom(JtPolygon3& o) noexcept {
    if (o.verts_ != o.inline_) {
      verts_ = o.verts_;
      o.verts_ = o.inline_;
    } else {
      verts_ = inline_;
      for (int i = 0; i < 3; ++i) inline_[i] = o.inline_[i];
    }
    count_ = o.count_;
    plane_ = o.plane_;
    box_ = o.box_;
    flags_ = o.flags_;
    o.count_ = 0;
    o.plane_ = JtPlane3<T>();
    o.box_.makeEmpty();
    o.flags_ = kAxisNone;
  }

  JtPlane3<T> plane_;
  Vec inline_[3];
  JtBox3<T> box_;
  Vec* verts_;
  uint8_t flags_ = kAxisNone;
  uint32_t count_ = 0;
};

using JtPolygon3f = JtPolygon3<float>;
