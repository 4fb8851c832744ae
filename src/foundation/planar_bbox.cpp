// The planar-box point test: whether a point lies on a planar shape, on its plane and
// inside the box of its facets as seen in a frame on that plane.
//
// The frame has its origin at the point and its z axis along the plane normal (the
// suite's fixed rule picks the other two axes), so the question becomes whether the
// frame origin lies in the box of the projected facet corners. The box only grows, so
// it is tested after every facet and the walk stops at the first success.
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>

#include <cfloat>
#include <cmath>

#include <jt/JtTopoMeshLock.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <suite/LmBoxD.h>

namespace NuVoUtilsInterface {

bool isPointInShapePlanarBBox(LmVec3D point, JtShape const* shape, LmPlaneD const& plane, double tolerance) {
  const LmVec3D& n = plane.getNormal();
  // A zero normal defines no plane and no frame.
  if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) return false;
  // On the plane: nearly equal to 0 under the relative rule with tolerance 1e-6.
  const double d = std::fabs(plane.distancePlaneToVertex(point));
  if (!((d + 2.0) * 1e-6 * 0.5 >= d)) return false;

  JtTopoMesh* mesh = NuVoUtilsTopology::getShapeFacetsTopoMesh(shape);
  if (mesh == nullptr) return true;
  mesh->ensureTopology();
  JtTopoMeshReadLock lock(mesh);

  bool invertible = true;
  const LmTran3D toFrame = LmTran3D(point, n).inverse(&invertible);
  if (!invertible) return false;
  // Empty across the plane; a slab of +-0.01 along the normal, so the projected
  // corners (at frame height 0 up to rounding) never widen it.
  const double big = FLT_MAX;
  LmBoxD box(LmVec3D(big, big, -0.01), LmVec3D(-big, -big, 0.01));
  const LmVec3D origin(0.0, 0.0, 0.0);
  for (int p = 0; p < mesh->numPrimitives(); ++p) {
    for (JtFacetHdl f = mesh->firstFacetOnPrim(p); f.isValid(); f = mesh->nextFacetOnPrim(f)) {
      for (int k = 0; k < 3; ++k) {
        float xyz[3];
        if (!mesh->getVertexRecord(mesh->vertex(f, k), xyz)) continue;
        box.extend(toFrame.transform(plane.ProjectPointOnPlane(LmVec3D(xyz[0], xyz[1], xyz[2]))));
      }
      if (box.contains(origin)) return true;
    }
  }
  if (!(tolerance > 1e-6)) return false;
  box.enlarge(tolerance);
  return box.contains(origin);
}

}  // namespace NuVoUtilsInterface
