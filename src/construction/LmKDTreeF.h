// LmKDTreeF<T>: a balanced kd-tree over records that have a centre in three
// dimensions and a reach (how far from its centre, along any axis, a record can
// still be found by a search; 0 for plain points).
//
//   LmKDTreeF<sphereDat> tree;
//   tree.build(spheres, n);                     // median splits, x, y, z in turn
//   tree.findInRange(q, 0.5, [&](const sphereDat& s) { ...; return false; });
//
// The tree is stored implicitly: records_ is ordered so that the node of a range
// [lo, hi) is its middle element mid = lo + (hi - lo) / 2, with the left subtree
// [lo, mid) holding centres <= the node's on the node's axis and the right subtree
// (mid, hi) centres >= it. reach_[mid] is the largest reach in the node's subtree,
// which bounds how far a search has to look past a splitting plane, so searches stay
// exact for records of mixed sizes whatever order the records came in.
//
// Record access goes through LmKDTreeTraits<T>:
//   static double coord(const T&, int axis);   // centre component, axis 0 .. 2
//   static double reach(const T&);              // >= 0
// Every coordinate and reach must be finite (the median split orders by them).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

template <class T>
struct LmKDTreeTraits;

template <class T>
class LmKDTreeF {
public:
  using Traits = LmKDTreeTraits<T>;
  static constexpr int DIMENSION = 3;

  // Replaces the tree by a balanced tree over copies of records[0 .. n-1].
  void build(const T* records, std::size_t n) {
    records_.assign(records, records + n);
    reach_.assign(n, 0.0);
    buildRange(0, n, 0);
  }
  // Removes every record.
  void clear() {
    records_.clear();
    reach_.clear();
  }
  std::size_t size() const { return records_.size(); }

  // Calls visit(record) for every record e with |coord(e, a) - q[a]| < range +
  // reach(e) on each axis a, in no particular order, until visit returns true.
  // q: three coordinates. range: >= 0.
  // Returns true when a visit returned true.
  template <class Visit>
  bool findInRange(const double* q, double range, Visit&& visit) const {
    return search(0, records_.size(), 0, q, range, visit);
  }

private:
  static std::size_t middle(std::size_t lo, std::size_t hi) { return lo + (hi - lo) / 2; }

  double buildRange(std::size_t lo, std::size_t hi, int axis) {
    if (lo >= hi) return 0.0;
    const std::size_t mid = middle(lo, hi);
    std::nth_element(records_.begin() + static_cast<std::ptrdiff_t>(lo),
                     records_.begin() + static_cast<std::ptrdiff_t>(mid),
                     records_.begin() + static_cast<std::ptrdiff_t>(hi),
                     [axis](const T& a, const T& b) { return Traits::coord(a, axis) < Traits::coord(b, axis); });
    const int next = (axis + 1) % DIMENSION;
    const double left = buildRange(lo, mid, next);
    const double right = buildRange(mid + 1, hi, next);
    reach_[mid] = std::max({Traits::reach(records_[mid]), left, right});
    return reach_[mid];
  }

  template <class Visit>
  bool search(std::size_t lo, std::size_t hi, int axis, const double* q, double range, Visit& visit) const {
    while (lo < hi) {
      const std::size_t mid = middle(lo, hi);
      const T& e = records_[mid];
      const double own = range + Traits::reach(e);
      bool inside = true;
      for (int a = 0; a < DIMENSION && inside; ++a) {
        const double d = Traits::coord(e, a) - q[a];
        inside = d < own && -d < own;
      }
      if (inside && visit(e)) return true;
      const double split = Traits::coord(e, axis);
      const int next = (axis + 1) % DIMENSION;
      // Left records lie at or below the split: none can be found once the split
      // is a full reach below the query. Right records the same way above.
      const bool goLeft = lo < mid && split > q[axis] - (range + reach_[middle(lo, mid)]);
      const bool goRight = mid + 1 < hi && split < q[axis] + (range + reach_[middle(mid + 1, hi)]);
      if (goLeft && goRight) {
        if (search(lo, mid, next, q, range, visit)) return true;
        lo = mid + 1;
      } else if (goLeft) {
        hi = mid;
      } else if (goRight) {
        lo = mid + 1;
      } else {
        return false;
      }
      axis = next;
    }
    return false;
  }

  std::vector<T> records_;
  std::vector<double> reach_;  // largest reach of each node's subtree
};
