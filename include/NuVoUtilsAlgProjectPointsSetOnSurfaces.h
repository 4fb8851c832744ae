// NuVoUtilsAlgProjectPointsSetOnSurfaces: every point of a point set projected onto
// the nearest of a list of surface shapes, as one located frame per point, chosen
// so that consecutive frames turn as little as possible.
//
//   std::vector<NuVoUtilsAlgProjectPointsSetOnSurfaces::shapeDat> shapes;
//   shapes.push_back({face, 1, 0.0f, 7});      // node, path bits, dist, id
//   RWClassicTValOrderedVector<NuVoUtilsAlgProjectPointsSetOnSurfaces::locDat> frames;
//   if (NuVoUtilsAlgProjectPointsSetOnSurfaces(pointsSet, shapes).execute(frames)) {
//     // frames[i].frame: world frame at point i, z axis the surface normal;
//     // frames[i].id: the id of the shape it lies on
//   }
//
// Candidates of a point: the shapes in order of their world boxes' distance from
// it are asked in turn, while the nearest candidate found is farther than a
// shape's box distance less 1; each gives the surface-normal finder's frames
// (NuVoUtilsAlgNormalsAtPoint with feature lines, no planar shortcut, the point
// brought into the shape's coordinates through its instance's world transform),
// turned to world coordinates. A frame is a candidate when its distance is below
// the nearest one so far plus 1 and it is not the same as one already taken (same
// id, distances within 1e-4, frames within 1e-4). A point's candidates are sorted
// by distance and cut where a gap of more than 1 is also more than half the
// farther distance.
//
// Choice: a start point and candidate (nearest to a reference frame when one is
// set; else the first point with a single candidate; else at point 0 the
// candidate whose normal agrees best with the other points'), then outwards from
// it the candidate at each point whose normal best continues the previous choice
// (normals flipped by more than 150 degrees count as agreeing), weighed against
// its distance. With arc projection, and a start found the last way, each point
// takes the candidate most perpendicular to the previous normal among those not
// along the point set's tangent there.
//
// Distances are in the coordinates of the shape a frame lies on.
#pragma once

#include <cstdint>
#include <vector>

#include <NuVoUtilsExport.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/ApiApproxPointsSet.h>
#include <suite/LmTran3.h>

class JtNode;

class NUVO_API NuVoUtilsAlgProjectPointsSetOnSurfaces {
public:
  // One surface shape of the request.
  struct shapeDat {
    JtNode* node = nullptr;  // the shape, borrowed
    uint64_t pathBits = 1;   // its instance path (1: through every first parent)
    float dist = 0.0f;       // distance from the current point to its world box (written by the run)
    int id = 0;              // the caller's id, copied into every frame found on it
  };
  // One candidate or chosen frame.
  struct locDat {
    LmTran3D frame;   // world coordinates
    int id = 0;       // id of the shape it lies on
    float dist = 0.0f;  // the finder's distance, in that shape's coordinates
    // The same candidate: equal ids, distances within 1e-4, frames within 1e-4.
    bool sameAs(const locDat& o) const;
  };
  using CandidateLists = std::vector<RWClassicTValOrderedVector<locDat>>;

  // pointsSet: world coordinates. shapes: sorted and updated in place by every run.
  // Both are kept by address and must outlive the object.
  NuVoUtilsAlgProjectPointsSetOnSurfaces(ApiApproxPointsSet const& pointsSet, std::vector<shapeDat>& shapes);

  // A frame the start is chosen by: the point nearest to its origin starts, with
  // the candidate whose normal is nearest to its z axis. Arc projection is then not
  // used.
  void setRefFrame(LmTran3D const& frame) {
    refFrame_ = frame;
    refFrameSet_ = true;
  }
  // Candidates at the triangles' centroids instead of the projected points.
  void setGetTriCent(bool on) { getTriCent_ = on; }
  // Choose along the point set's tangents (see above).
  void setArcProjection(bool on) { arcProjection_ = on; }

  // Fills out with one frame per point, in point order (rigid frames). Returns
  // false, out untouched, for an empty point set and when a point has no candidate.
  // @throw RWBoundsErr with arc projection over a point set whose segments do not
  //        cover its points; Jt::StdException from the meshes' locks.
  bool execute(RWClassicTValOrderedVector<locDat>& out);

  // The choice of one frame per point from the candidate lists (one list per
  // point, in point order); the lists are sorted and cut as above. Returns false,
  // out untouched, when there are no lists or a list is empty.
  // @throw RWBoundsErr as execute.
  bool selectLocs(CandidateLists& lists, RWClassicTValOrderedVector<locDat>& out);

private:
  void orderLocs(CandidateLists& lists) const;
  locDat selectLoc(RWClassicTValOrderedVector<locDat> const& list, locDat const& previous, LmVec3D& avg) const;
  locDat selectPerpendicularLoc(RWClassicTValOrderedVector<locDat> const& list, LmVec3D& prevZ,
                                LmVec3D const& tangent) const;
  void getClosestFrameByAngle(RWClassicTValOrderedVector<locDat> const& list, LmTran3D const& frame,
                              std::size_t& index, double& cosine) const;
  void calcTangents(CandidateLists const& lists, RWClassicTValOrderedVector<LmVec3D>& tangents) const;

  ApiApproxPointsSet const* points_;
  std::vector<shapeDat>* shapes_;
  LmTran3D refFrame_;
  bool refFrameSet_ = false;
  bool getTriCent_ = false;
  bool arcProjection_ = false;
};
