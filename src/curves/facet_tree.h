// A bounding-box tree over triangles for closest-point work: the distance from a
// point to the nearest triangle, and every triangle within a reach of a point,
// where each triangle may widen the reach by a slack of its own.
//
// Built top down: each node's triangles are split at the median of their centroids
// along the longest side of the centroids' box, down to leaves of at most four;
// boxes are then gathered bottom up. The tree keeps its own copy of the corners in
// leaf order, so a query reads memory in the order it visits it. Distances are
// computed in double from the float corners.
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

private:
  struct Node {
    float lo[3], hi[3];
    float slack;      // largest slack below the node
    int32_t first;    // leaf: first position in ids_; inner: index of the right child (the left one follows the node)
    int32_t count;    // leaf: number of triangles (> 0); inner: 0
  };

  int32_t buildNode(std::size_t begin, std::size_t end, int depth);
  void fitBoxes(int32_t node);
  double tolerance(const LmVec3D& p) const;

  std::vector<Node> nodes_;
  std::vector<int32_t> ids_;      // triangle numbers in leaf order
  std::vector<float> corners_;    // 9 per position of ids_
  std::vector<float> slack_;      // per position of ids_
  std::vector<float> centroid_;   // build scratch: 3 per position
  double magnitude_ = 0.0;        // largest coordinate, for the rounding allowance
};

// Squared distance from p to the closed triangle abc (a degenerate triangle counts
// as its edges).
double pointTriangleDistanceSq(const LmVec3D& p, const LmVec3D& a, const LmVec3D& b, const LmVec3D& c);

}  // namespace curves
}  // namespace nuvo
