// spheresTessellator: writes many spheres into the mesh of one tri-strip shape,
// leaving out the triangles that lie wholly inside neighbouring spheres.
//
//   spheresTessellator tess(data.spheres, 2);   // a level-2 icosphere template
//   tess.addSpheres(shape, 0, 500);             // spheres [0, 500) of the list
//
// Every sphere is a scaled and moved copy of one unit icosphere: an icosahedron
// subdivided `level` times, each triangle split in four at its normalised edge
// midpoints (level 2: 162 vertices, 320 triangles, all wound outward).
//
// Hidden vertices. Placed vertex v of sphere s (float: c + r u) is hidden when
// another sphere t of the window (the spheres within five list positions of the
// batch being written) holds it strictly: with d = v - c_t and R = t's radius, in
// double precision, |d.x| < R, |d.y| < R, |d.z| < R and |d|^2 < 0.99 R^2 (0.99 as
// the float nearest to it). A sphere never hides its own vertices (list positions
// compared). A triangle is written when one of its corners is not hidden, as a
// primitive of its own, over only the vertices the kept triangles use.
//
// The window's spheres go into a balanced kd-tree that knows the largest radius of
// every subtree. For each sphere one search finds the spheres that can reach any of
// its placed vertices (centres closer than the farthest placed vertex plus their
// radius); the vertices are then tested against those alone. The result is exactly
// the test of every vertex against every sphere of the window, whatever the list's
// order or the spheres' sizes.
//
// Spheres that cannot be drawn (a radius that is not a positive finite number, a
// centre that is not finite, also once narrowed to float) are neither written nor
// hide anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include <jt/JtVec.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/ApiApproxPrimitivesSetCreationData.h>
#include <suite/LmVec3.h>

#include "construction/LmKDTreeF.h"

class JtTopoMesh;
class JtTriStripSet;

template <>
struct LmKDTreeTraits<sphereDat> {
  static double coord(const sphereDat& s, int axis) { return s.center[static_cast<std::size_t>(axis)]; }
  static double reach(const sphereDat& s) { return s.radius; }
};

class spheresKDTree : public LmKDTreeF<sphereDat> {
public:
  // Whether sphere `node` hides the point query.center of sphere query.index (see
  // the file comment).
  static bool matches(const sphereDat& query, const sphereDat& node);
};

class spheresTessellator {
public:
  static constexpr int MAX_LEVEL = 3;

  // spheres: copied; the copy's index fields are renumbered 0 .. n-1.
  // level: 0 .. MAX_LEVEL; another level gives a tessellator that writes nothing.
  spheresTessellator(RWClassicTValOrderedVector<sphereDat> const& spheres, int level);

  // Writes spheres [first, last) of the list (clamped to it) into the shape's mesh,
  // holding the write locks of the mesh's vertex pool and of the mesh. Nothing for
  // a null shape or a shape without a mesh.
  // @throw Jt::StdException from the scratch arrays (allocation).
  void addSpheres(JtTriStripSet* shape, std::size_t first, std::size_t last);

  // Writes one sphere, culled against the current window (the last addSpheres
  // call's). Returns false, writing nothing, for a sphere that cannot be drawn or
  // an invalid level; otherwise the result of the mesh's addition (true also when
  // every triangle is hidden and nothing is written).
  bool addSphere(JtTopoMesh* mesh, sphereDat const& s);

  // The visible bit of each placed vertex (3 floats each, one per template vertex)
  // of sphere s against the current window.
  void computeVisibleVertices(const float* placed, sphereDat const& s, std::vector<bool>& visible);

  // The window of spheres [first, last): list positions max(first - 5, 0) ..
  // min(last + 5, n) - 1 go into the tree.
  void setWindow(std::size_t first, std::size_t last);
  // An empty window: addSphere then writes every triangle (the cost of writing
  // without culling).
  void clearWindow();

  bool isValid() const { return level_ >= 0 && level_ <= MAX_LEVEL; }
  int level() const { return level_; }
  const std::vector<LmVec3F>& unitVertices() const { return unitVertices_; }
  // Three template vertex numbers per triangle of the level in use (empty for an
  // invalid level).
  const JtVec<uint32_t>& triangles() const;
  std::size_t numSpheres() const { return spheres_.entries(); }
  const sphereDat& sphere(std::size_t i) const { return spheres_(i); }
  // Whether s can be written (and hides vertices of others).
  static bool isDrawable(sphereDat const& s);

private:
  void createIcosahedron();
  void subdivide(int level);
  uint32_t getMidPoint(uint32_t i, uint32_t j, std::map<uint64_t, uint32_t>& cache);

  RWClassicTValOrderedVector<sphereDat> spheres_;
  int level_;
  std::vector<LmVec3F> unitVertices_;
  JtVec<uint32_t> triangles_[MAX_LEVEL + 1];
  JtVec<uint32_t> triangleStarts_;  // 0, 3, ..., 3T
  JtVec<float> coordinates_;
  JtVec<float> normals_;
  spheresKDTree tree_;
  // Scratch of one sphere.
  std::vector<float> placed_;
  std::vector<bool> visible_;
  std::vector<int32_t> remap_;
  JtVec<uint32_t> indices_;
  std::vector<sphereDat> candidates_;
  std::vector<sphereDat> window_;
};
