// The edges of a triangle mesh joined by vertex position: where two triangles meet
// (whatever vertex records they use, so that the borders between face groups, whose
// records differ by their normals, still join), which face groups meet there, and
// the dihedral angles. Used by the toolkit's border and feature-line extraction and
// by the XT manager over JT data.
//
//   JtMeshEdgeGraph g(*mesh);
//   for (const auto& e : g.edges()) if (g.isGroupBorder(e)) ...
//   auto lines = JtMeshEdgeGraph::chains(segments);   // polylines over g.points()
//
// Positions are joined when their coordinates are equal (+0 and -0 alike). Triangles
// are the mesh's atoms (tri-strip and polygon meshes); other kinds have none.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include <jt/JtFixedVec.h>
#include <jtk/JtTopoMesh.h>

class JtMeshEdgeGraph {
public:
  using Point = JtFixedVec<float, 3>;
  struct Edge {
    int p = -1, q = -1;     // joined points, p < q
    int facets[2] = {-1, -1};  // the first two triangles (atoms) on the edge
    int numFacets = 0;         // triangles on the edge (more than 2: not manifold)
    int groups[2] = {-1, -1};  // their face groups (-1: no second triangle)
  };

  explicit JtMeshEdgeGraph(const JtTopoMesh& mesh);

  const std::vector<Point>& points() const { return points_; }
  const std::vector<Edge>& edges() const { return edges_; }
  int numFacets() const { return static_cast<int>(facetPoints_.size()); }
  // The joined points of triangle `atom`, in facet order.
  const std::array<int, 3>& facetPoints(int atom) const { return facetPoints_[static_cast<std::size_t>(atom)]; }
  int facetGroup(int atom) const { return facetGroup_[static_cast<std::size_t>(atom)]; }
  // Unit normal of triangle `atom` (zero for a degenerate one).
  const Point& facetNormal(int atom) const { return normals_[static_cast<std::size_t>(atom)]; }

  // An edge on the mesh's border (one triangle) or between two face groups.
  static bool isGroupBorder(const Edge& e) {
    return e.numFacets == 1 || (e.numFacets >= 2 && e.groups[0] != e.groups[1]);
  }
  // The angle between the normals of the edge's two triangles, in degrees (0 for a
  // border edge).
  double dihedralDegrees(const Edge& e) const;

  // Joins segments (pairs of point numbers) into polylines: open runs from an end
  // (a point met once, or more than twice) to the next such point, then closed loops,
  // each loop starting and ending at the same point. Every segment is used once.
  // Runs and loops come in the order of their first segment.
  static std::vector<std::vector<int>> chains(const std::vector<std::pair<int, int>>& segments);

  // Squared distance from p to segment ab and the closest point.
  static float closestOnSegment(const Point& p, const Point& a, const Point& b, Point& closest);

private:
  std::vector<Point> points_;
  std::vector<Edge> edges_;
  std::vector<std::array<int, 3>> facetPoints_;
  std::vector<int> facetGroup_;
  std::vector<Point> normals_;
};
