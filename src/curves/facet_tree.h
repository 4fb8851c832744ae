// A bounding-box tree over triangles for closest-point work: the distance from a
// point to the nearest triangle; every triangle within a reach of a point, where
// each triangle may widen the reach by a slack of its own; and every triangle
// whose slab along its normal (the triangle widened by its slack, swept up to a
// depth to both sides) may hold a point.
//
// Built over the triangles sorted by their centroids' Morton codes (a radix sort):
// each node's range is split where the highest bit in which its codes differ
// turns on, a plane of the codes' octree, down to leaves of at most four; boxes,
// slacks and normal cones are then gathered bottom up. A node's normal cone
// holds its triangles' normals up to sign (an axis and the largest angle from it),
// so the slab query drops a node whose triangles all face away from the point. The
// tree keeps its own copy of the corners in leaf order, so a query reads memory in
// the order it visits it. Distances are computed in double from the float
// corners; every test errs on the side of taking a triangle in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <suite/LmVec3.h>

namespace nuvo {
namespace curves {

class FacetTree {
public:
  FacetTree() = default;

  // corners: 9 floats per triangle (three corners x, y, z); slack: one value per
  // triangle (>= 0, can be infinite); n triangles, numbered 0 .. n - 1.
  void build(const float* corners, const float* slack, std::size_t n);

  std::size_t size() const { return ids_.size(); }

  // Distance from p to the nearest triangle; infinite without triangles.
  double nearestDistance(const LmVec3D& p) const;

  // Appends to out (unordered) every triangle t with dist(p, t) <= sqrt(r^2 +
  // slack(t)^2); triangles within rounding of that reach may be added as well,
  // never one farther. r infinite takes every triangle.
  void collect(const LmVec3D& p, double r, std::vector<int>& out) const;

  // Appends to out (unordered) every triangle t for which p = q + d n(t) with q
  // within slack(t) of t and |d| <= depth (and possibly others): every triangle
  // whose plane holds a projection of p within its slack, at most depth away.
  void collectSlabs(const LmVec3D& p, double depth, std::vector<int>& out) const;

private:
  struct Node {
    float lo[3], hi[3];
    float slack;    // largest slack below the node
    float axis[3];  // normal cone: axis (unit) ...
    float spread;   // ... and the largest angle of a normal from it (radians); >= pi/2: any
    int32_t first;  // leaf: first position in ids_; inner: index of the right child (the left one follows the node)
    int32_t count;  // leaf: number of triangles (> 0); inner: 0
  };
  struct Item {
    float c[3];
    int32_t id;
  };

  void sortByMorton();
  int32_t buildNode(std::size_t begin, std::size_t end, int depth);
  void fitNodes();
  double tolerance(const LmVec3D& p) const;

  std::vector<Node> nodes_;
  std::vector<Item> items_;        // build scratch
  std::vector<uint32_t> codes_;    // build scratch: Morton codes of items_
  std::vector<int32_t> ids_;       // triangle numbers in leaf order
  std::vector<float> corners_;     // 9 per position of ids_
  std::vector<float> slack_;       // per position of ids_
  std::vector<float> normal_;      // 3 per position of ids_ (zero for a degenerate triangle)
  std::vector<float> center_;      // 4 per position: centroid and the largest distance to a corner
  double magnitude_ = 0.0;         // largest coordinate, for the rounding allowance
};

// Squared distance from p to the closed triangle abc (a degenerate triangle counts
// as its edges).
double pointTriangleDistanceSq(const LmVec3D& p, const LmVec3D& a, const LmVec3D& b, const LmVec3D& c);

// Distance from v to the set {d n : |d| <= depth, n within spread (radians) of the
// line through the unit axis}; spread >= pi/2 makes it the ball of radius depth.
double distanceToDoubleCone(const LmVec3D& v, const LmVec3D& axis, double spread, double depth);

}  // namespace curves
}  // namespace nuvo
