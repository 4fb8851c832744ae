// The surface-normal finder's frames of many points on one surface shape, as the
// projections onto surfaces ask for them.
//
// Indexed search (what the projections use): the shape's facets are read once,
// through the toolkit's topology under the mesh's read locks, with everything the
// finder's walk needs of them (corners, border and feature-line flags, cosines),
// and put into a closest-point tree (facet_tree.h). For a point, only the facets
// that can give a frame within a reach are walked, in the finder's order, and a
// SubsetWatch (normals_core.h) tells up to which distance the frames are exactly
// those of the walk over every facet. The caller widens the reach until that
// window covers what it needs; a reach that takes in every facet is the whole walk.
//
// Every-facet search: a NuVoUtilsAlgNormalsAtPoint per point, as the finder runs
// on its own; the window is then unbounded. Tests compare the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

#include "curves/facet_tree.h"
#include "curves/normals_core.h"

class JtNode;

namespace nuvo {
namespace curves {

enum class FrameSearch { kIndexed, kEveryFacet };

// What a search gave: its frames below window are exactly those of the finder's
// whole walk; beyond is the smallest distance of a frame it found at or past the
// window (infinite without one); byEdges says that the edge candidates cut the
// window (a wider reach widens it), else the depth did.
struct FramesWindow {
  double window;
  double beyond;
  bool byEdges;
};

// How far a search looks: edge candidates and everything else within reach (of a
// facet, widened by its slack), and facet frames up to depth.
struct FramesReach {
  double reach;
  double depth;
};

// The search to try after one whose window fell short of need (a distance the
// window must pass, or infinity while none is known).
FramesReach nextReach(const FramesReach& r, double need, const FramesWindow& got);

// The facets of one shape's mesh as the finder's walk reads them, in walk order,
// with a closest-point tree over them.
class SurfaceIndex {
public:
  // Reads the mesh of node (a shape with facets; anything else gives an empty
  // index) under its read locks.
  // @throw Jt::StdException from the locks.
  SurfaceIndex(JtNode* node, bool useFeatureLines);

  std::size_t numFacets() const { return rec_.size() / 3; }
  // Distance from p to the nearest facet; infinite without facets.
  double nearestDistance(const LmVec3D& p) const { return tree_.nearestDistance(p); }
  // Runs the finder's walk (no planar shortcut) at p over the facets within reach
  // and those that can give a facet frame up to depth (every facet when either is
  // infinite), and appends the frames whose distance is below the returned window:
  // exactly the whole walk's frames below it, in its order. exact receives the
  // appended frames' distances in double.
  FramesWindow frames(const LmVec3D& p, bool getTriCent, const FramesReach& r,
                      RWClassicTValOrderedVector<LmTran3D>& frames, RWClassicTValOrderedVector<float>& distances,
                      std::vector<double>& exact) const;

private:
  // The walk over the facets near_ names (sorted), into the scratch lists.
  void walk(const LmVec3D& p, bool getTriCent, NormalsWalkState& state, SubsetWatch* watch) const;

  std::vector<int32_t> rec_;     // 3 vertex records per facet
  std::vector<float> corners_;   // 9 per facet
  std::vector<uint8_t> flags_;   // bit i: edge i flagged
  std::vector<float> cosines_;   // 3 per facet
  FacetTree tree_;
  mutable std::vector<int> near_;
  mutable RWClassicTValOrderedVector<LmTran3D> scratchFrames_;
  mutable RWClassicTValOrderedVector<float> scratchDistances_;
  mutable std::vector<double> scratchExact_;
};

// Frames of points on one surface shape, by either search.
class SurfaceFrames {
public:
  // node: the surface shape, borrowed (must outlive the object); can be null.
  SurfaceFrames(JtNode* node, bool useFeatureLines, bool getTriCent, FrameSearch search);
  ~SurfaceFrames();
  SurfaceFrames(SurfaceFrames&&) noexcept;
  SurfaceFrames& operator=(SurfaceFrames&&) noexcept;

  // A distance no frame at p is nearer than by much: the nearest facet's distance
  // (indexed), 0 for the every-facet search.
  double nearestDistance(const LmVec3D& p);
  // Appends the finder's frames at p (shape coordinates, float-valued) whose
  // distance lies below the returned window, in the finder's order; the window is
  // infinite for the every-facet search and grows with the reach for the indexed one.
  FramesWindow frames(const LmVec3D& p, const FramesReach& r, RWClassicTValOrderedVector<LmTran3D>& frames,
                      RWClassicTValOrderedVector<float>& distances, std::vector<double>& exact);

private:
  SurfaceIndex& index();

  JtNode* node_;
  bool useFeatureLines_;
  bool getTriCent_;
  FrameSearch search_;
  std::unique_ptr<SurfaceIndex> index_;
};


}  // namespace curves
}  // namespace nuvo
