// NuVoUtilsAlgNormalsAtPoint: where a point in space lies over a surface shape, as
// located frames: each frame has its origin at a foot of the point on the surface
// and its z axis along the surface normal there, with the point's distance from
// that foot.
//
//   JtNode* shape = ...;
//   RWClassicTValOrderedVector<LmTran3D> frames;
//   RWClassicTValOrderedVector<float> distances;
//   NuVoUtilsAlgNormalsAtPoint finder(shape, LmVec3F(0, 0, 5), frames, distances, false, false, 0.0);
//   finder.execute();
//   // frames[i]: origin on the surface, z axis the normal; distances[i] its distance
//
// Feet, in the order the frames are appended:
//   planar    (tryPlanar) a shape flat within 0.1 whose planar box holds the
//             point's projection gets that one frame on its plane, and nothing else
//             is looked at;
//   facets    every triangle (primitive by primitive, triangle by triangle) whose
//             plane holds the point's projection inside it (the three sub-triangles
//             exceeding it by at most 1 %), or within sqrt(0.6) of one of its border
//             edges (and, with useFeatureLines, of an edge where the two triangles
//             meet at more than 40 degrees); the frame's normal is the triangle's
//             winding normal (b - a) x (c - a) whichever side the point is on, its
//             distance the point's distance from the plane;
//   edge      at most one frame on an inner edge, last: the nearest foot on an edge
//             seen within 20 degrees of an adjacent triangle's normal (a point
//             exactly on the edge has none), with the two triangles' normals
//             averaged; it is added when it is clearly nearer than every facet
//             frame (a tenth of the nearest one's distance and 10 nearer), or when
//             the edge is nearly flat (triangles within 10 degrees) and it is
//             nearer.
// The frame's x and y axes follow the suite's rule for a frame from a normal
// (LmTran3.h). Distances are in shape units; everything is in the shape's own
// coordinates (no instance transform is applied).
//
// Run once per object: the nearest values found are kept from construction on and
// the lists are only appended to. The run holds the read locks of the mesh and its
// vertex pool while it walks the triangles. Each run keeps its scratch to itself,
// so objects on different meshes may run on different threads.
#pragma once

#include <vector>

#include <NuVoUtilsExport.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

class JtNode;

class NUVO_API NuVoUtilsAlgNormalsAtPoint {
public:
  // node: the caller's variable holding the shape (read when execute runs); the
  //       variable must outlive the object, the node it holds can be null (nothing
  //       is found).
  // point: the query point, shape coordinates.
  // frames, distances: the caller's lists, appended to; they must outlive the object.
  // useFeatureLines: edges whose triangles meet at more than 40 degrees count like
  //                  border edges.
  // tryPlanar: try the planar shortcut first.
  // planarTolerance: how far (shape units) the planar shortcut's box test may reach
  //                  beyond the facets' box.
  NuVoUtilsAlgNormalsAtPoint(JtNode*& node, LmVec3F const& point, RWClassicTValOrderedVector<LmTran3D>& frames,
                             RWClassicTValOrderedVector<float>& distances, bool useFeatureLines, bool tryPlanar,
                             double planarTolerance);
  NuVoUtilsAlgNormalsAtPoint(const NuVoUtilsAlgNormalsAtPoint&) = default;
  // Moves the facet-normal cache, leaving the source's empty.
  NuVoUtilsAlgNormalsAtPoint(NuVoUtilsAlgNormalsAtPoint&& other) noexcept;
  ~NuVoUtilsAlgNormalsAtPoint();

  // Put facet frames at the triangle's centroid instead of the point's projection,
  // and add no edge frame. Call before execute.
  void setGetTriCent(bool on) { getTriCent_ = on; }

  // Appends zero or more frames and distances (see above).
  // @throw Jt::StdException from the locks; the bounds errors of the lists.
  void execute();

  // Whether a frame was appended.
  bool found() const { return found_; }

private:
  // The planar shortcut; true when the shape is planar (a frame is appended only
  // when the planar box holds the point's projection).
  bool projectOnPlannarShape();

  JtNode** node_;
  LmVec3D point_;
  RWClassicTValOrderedVector<LmTran3D>* frames_;
  RWClassicTValOrderedVector<float>* distances_;
  bool useFeatureLines_;
  bool tryPlanar_;
  double planarTolerance_;

  // Facet normals by atom, filled on first use (useFeatureLines only).
  std::vector<LmVec3F> normalCache_;
  std::vector<bool> normalCached_;
  // The nearest edge foot and facet distance found so far, and the edge's state.
  double bestEdgeDistance_;
  double smallestFacetDistance_;
  double edgeCosine_;
  LmVec3D bestEdgePoint_;
  LmVec3D edgeNormal_;
  bool found_ = false;
  bool getTriCent_ = false;
};
