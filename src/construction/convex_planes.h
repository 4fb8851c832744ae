// Point-in-convex-body tests over a list of bounding planes (world coordinates).
//
// Rule: a point q is inside when no two planes that are at least kOnPlaneTol away
// from q (|dist| >= kOnPlaneTol, dist = LmPlaneF::distancePlaneToVertex) disagree in
// sign. A plane closer than that has q on it and decides nothing, so surface points
// are judged by the planes they are not on. The rule does not depend on which way
// the planes face: a body whose triangles are wound the other way gives outward
// planes and the same answers.
//
// pointInsidePlanes is that rule written out (every plane in turn).
// ConvexPlaneIndex gives the same answers from an octree over a region: each cell
// keeps only the planes whose sign is not the same, beyond the band, over the whole
// cell; a plane dropped from a cell is known to be positive (or negative) there,
// which the cell remembers as a flag. A query walks to its leaf and evaluates the
// few planes left, so a body of thousands of triangles costs a handful of plane
// tests per point. Cells are classified with a margin well above the rounding of
// the distance computation, so a plane left out never has a point of its cell
// within the band.
#pragma once

#include <cstdint>
#include <vector>

#include <jt/JtBox3.h>
#include <jt/JtVec.h>
#include <suite/LmPlane.h>
#include <suite/LmVec3.h>

namespace nuvo {
namespace construction {

// Width of the on-plane band (coordinate units).
constexpr float kOnPlaneTol = 1e-4f;

// The rule above, plane by plane. No planes: inside.
bool pointInsidePlanes(const LmPlaneF* planes, unsigned n, const LmVec3F& q);

// Drops every plane equal (LmPlaneF::operator==) to an earlier one, keeping the
// first of each in list order. Equal planes give the same answers up to the math
// library's own tolerance, which is far below the on-plane band. Costs O(n) through
// a hash of the normals.
void mergeEqualPlanes(JtVec<LmPlaneF>& planes);

class ConvexPlaneIndex {
public:
  // Copies the planes; region is the box whose points the index serves (points
  // outside it are tested plane by plane). An empty region serves no point.
  ConvexPlaneIndex(const LmPlaneF* planes, unsigned n, const JtBox3<float>& region);

  // pointInsidePlanes(planes, n, q), exactly.
  bool inside(const LmVec3F& q) const;

  unsigned numNodes() const { return static_cast<unsigned>(nodes_.size()); }

private:
  enum : uint8_t { kPos = 1, kNeg = 2 };
  struct Node {
    int32_t child = -1;  // first of the 8 children, or -1 for a leaf
    int32_t begin = 0;   // leaf: planes to evaluate, list_[begin .. begin + count)
    int32_t count = 0;
    uint8_t flags = 0;   // kPos / kNeg: a plane known positive / negative over the cell
  };
  void build(int32_t node, const double lo[3], const double hi[3], const std::vector<int32_t>& candidates,
             uint8_t flags, int depth);

  std::vector<LmPlaneF> planes_;
  std::vector<Node> nodes_;
  std::vector<int32_t> list_;
  double lo_[3] = {0, 0, 0}, hi_[3] = {-1, -1, -1};
  bool hasRegion_ = false;
};

}  // namespace construction
}  // namespace nuvo
