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
// which the cell remembers as a flag. Near a nearly flat part of a body many
// tangent planes cross the same cells, so a leaf holds its planes in clusters of
// close normals: with m the cluster's unit mean normal, e_j = n_j - m (|e_j| <= eps)
// and q the cell's centre, every member has
//   d_j(p) = m . p - (o_j - e_j . q) + e_j . (p - q),
// so m . p minus the largest (smallest) of o_j - e_j . q, less (plus) eps times the
// cell's half diagonal, bounds all members' distances from below (above) at once;
// a cluster whose bound clears the band decides its members without evaluating
// them. A query walks to its leaf and evaluates the few clusters and planes left.
// Cells and clusters are judged with a margin well above the rounding of the
// distance computation, so a plane that is not evaluated never has the point within
// the band.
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
  // Plane entries kept in the leaves, over all leaves.
  unsigned numLeafPlanes() const { return static_cast<unsigned>(list_.size()); }

private:
  enum : uint8_t { kPos = 1, kNeg = 2 };
  struct Node {
    int32_t child = -1;  // first of the 8 children, or -1 for a leaf
    int32_t begin = 0;   // leaf: clusters to evaluate, clusters_[begin .. begin + count)
    int32_t count = 0;
    uint8_t flags = 0;   // kPos / kNeg: a plane known positive / negative over the cell
  };
  struct Cluster {
    double m[3];        // unit mean normal
    double above;       // every member's distance >= m . p - above in the cell
    double below;       // every member's distance <= m . p - below in the cell
    int32_t begin = 0;  // members: list_[begin .. begin + count)
    int32_t count = 0;
  };
  struct GlobalCluster {
    std::vector<int32_t> members;
    double m[3];
    double eps, aMax, aMin;
  };
  void build();
  void makeLeaf(Node& leaf, const double lo[3], const double hi[3], const std::vector<int32_t>& open);
  // m := the members' unit mean normal, eps := the largest |n_j - m|, aMax / aMin :=
  // the extremes of o_j - (n_j - m) . q.
  void boundCluster(const int32_t* members, std::size_t count, const double q[3], double m[3], double& eps,
                    double& aMax, double& aMin) const;

  std::vector<LmPlaneF> planes_;
  std::vector<Node> nodes_;
  std::vector<Cluster> clusters_;
  std::vector<int32_t> list_;
  double lo_[3] = {0, 0, 0}, hi_[3] = {-1, -1, -1}, cellsPerUnit_[3] = {0, 0, 0};
  bool hasRegion_ = false;
};

}  // namespace construction
}  // namespace nuvo
