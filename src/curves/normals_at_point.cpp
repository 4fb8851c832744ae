// The exported surface-normal finder: the planar shortcut, then every facet of the
// shape's mesh through the toolkit's topology, under the mesh's read locks.
#include <NuVoUtilsAlgNormalsAtPoint.h>

#include <cfloat>
#include <cmath>
#include <utility>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsIsPlanarSurface.h>
#include <NuVoUtilsTopology.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtShape.h>
#include <suite/LmPlane.h>

#include "curves/normals_core.h"

namespace {

// Flatness the planar shortcut accepts, shape units.
constexpr double kPlanarTolerance = 0.1;

}  // namespace

// Appends frames (a point and a normal) and their distances for a query point to the caller's
// lists. execute() tries a single frame from the shape's plane; failing that, it hands each
// readable mesh facet to a NormalsWalk, and addEdgeFrame then decides on one last frame at the
// best edge. The walk's running state is loaded from the members and stored back afterwards. The
// node is held as the address of the caller's pointer and read on use, so that pointer and both
// lists must outlive this object.
NuVoUtilsAlgNormalsAtPoint::NuVoUtilsAlgNormalsAtPoint(JtNode*& node, LmVec3F const& point,
                                                       RWClassicTValOrderedVector<LmTran3D>& frames,
                                                       RWClassicTValOrderedVector<float>& distances,
                                                       bool useFeatureLines, bool tryPlanar, double planarTolerance)
    : node_(&node),
      point_(point),
      frames_(&frames),
      distances_(&distances),
      useFeatureLines_(useFeatureLines),
      tryPlanar_(tryPlanar),
      planarTolerance_(planarTolerance),
      bestEdgeDistance_(FLT_MAX),
      smallestFacetDistance_(FLT_MAX),
      edgeCosine_(FLT_MAX) {}

NuVoUtilsAlgNormalsAtPoint::NuVoUtilsAlgNormalsAtPoint(NuVoUtilsAlgNormalsAtPoint&& o) noexcept
    : node_(o.node_),
      point_(o.point_),
      frames_(o.frames_),
      distances_(o.distances_),
      useFeatureLines_(o.useFeatureLines_),
      tryPlanar_(o.tryPlanar_),
      planarTolerance_(o.planarTolerance_),
      normalCache_(std::move(o.normalCache_)),
      normalCached_(std::move(o.normalCached_)),
      bestEdgeDistance_(o.bestEdgeDistance_),
      smallestFacetDistance_(o.smallestFacetDistance_),
      edgeCosine_(o.edgeCosine_),
      bestEdgePoint_(o.bestEdgePoint_),
      edgeNormal_(o.edgeNormal_),
      found_(o.found_),
      getTriCent_(o.getTriCent_) {
  // A moved-from vector has unspecified contents, so clearing both leaves the source with caches
  // of equal, zero length.
  o.normalCache_.clear();
  o.normalCached_.clear();
}

NuVoUtilsAlgNormalsAtPoint::~NuVoUtilsAlgNormalsAtPoint() = default;

// True means only that the shape is planar; a frame is added, and found_ set, only if the
// projection also lies in the planar box.
bool NuVoUtilsAlgNormalsAtPoint::projectOnPlannarShape() {
  JtNode* node = *node_;
  if (!node->isA(JtTriStripSet::classTypeID()) && !node->isA(JtAggPrimSet::classTypeID()) &&
      !node->isA(JtPolygonSet::classTypeID()) && !node->isA(Jt::SkinnedShape::classTypeID()))
    return false;
  const JtShape* shape = static_cast<const JtShape*>(node);
  bool planar = false;
  LmPlaneD plane;
  if (!NuVoUtilsIsPlanarSurface(shape, 1, false).execute(kPlanarTolerance, planar, plane) || !planar) return false;
  const LmVec3D q = plane.ProjectPointOnPlane(point_);
  if (NuVoUtilsInterface::isPointInShapePlanarBBox(q, shape, plane, planarTolerance_)) {
    // This state is discarded, so the members keep their edge and facet distances and only found_
    // records the planar frame.
    nuvo::curves::NormalsWalkState s;
    nuvo::curves::NormalsWalk(point_, false, s, *frames_, *distances_)
        .addFrame(plane.getNormal(), q, (q - point_).norm());
    found_ = true;
  }
  return true;
}

void NuVoUtilsAlgNormalsAtPoint::execute() {
  JtNode* node = *node_;
  if (node == nullptr) return;
  const bool planarFrame = tryPlanar_ && projectOnPlannarShape() && found_;

  nuvo::curves::NormalsWalkState s;
  s.bestEdgeDistance = bestEdgeDistance_;
  s.smallestFacetDistance = smallestFacetDistance_;
  s.edgeCosine = edgeCosine_;
  s.bestEdgePoint = bestEdgePoint_;
  s.edgeNormal = edgeNormal_;
  s.found = found_;
  nuvo::curves::NormalsWalk walk(point_, getTriCent_, s, *frames_, *distances_);

  if (!planarFrame) {
    JtTopoMesh* mesh = NuVoUtilsTopology::getShapeFacetsTopoMesh(node);
    if (mesh != nullptr) {
      // Declared before the lock, so it is destroyed after it: the mesh is still held when the
      // lock is released.
      const Jt::SharedPtr<JtTopoMesh> keep(mesh);
      mesh->ensureTopology();
      JtTopoMeshReadLock lock(mesh);
      if (useFeatureLines_) {
        // One cache slot per facet, all unfilled, so a normal needed by several edge tests is
        // computed once. facetNormal bypasses the cache for an atom number past its end.
        std::size_t count = 0;
        for (int p = 0; p < mesh->numPrimitives(); ++p)
          for (JtFacetHdl f = mesh->firstFacetOnPrim(p); f.isValid(); f = mesh->nextFacetOnPrim(f)) ++count;
        normalCache_.assign(count, LmVec3F());
        normalCached_.assign(count, false);
      }
      nuvo::curves::FacetNormalCache cache{&normalCache_, &normalCached_};
      nuvo::curves::SurfaceFacet facet;
      for (int p = 0; p < mesh->numPrimitives(); ++p) {
        for (JtFacetHdl f = mesh->firstFacetOnPrim(p); f.isValid(); f = mesh->nextFacetOnPrim(f)) {
          if (nuvo::curves::readSurfaceFacet(mesh, f, useFeatureLines_, cache, facet)) walk.projectOnTriangle(facet);
        }
      }
    }
  }
  // Must follow the last facet, since the rule compares final distances. With the nearest facet
  // frame at 15, an edge at 1 is added (1.5 > 1 and 5 > 1); one at 2 is added only if its cosine
  // exceeds cos 10 degrees. With both distances still FLT_MAX, nothing is added.
  walk.addEdgeFrame();

  bestEdgeDistance_ = s.bestEdgeDistance;
  smallestFacetDistance_ = s.smallestFacetDistance;
  edgeCosine_ = s.edgeCosine;
  bestEdgePoint_ = s.bestEdgePoint;
  edgeNormal_ = s.edgeNormal;
  found_ = s.found;
}
