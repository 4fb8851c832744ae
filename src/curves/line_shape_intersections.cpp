// Line-shape intersections: the planar shortcut (the shape's plane, bounded by its
// planar box) and the triangle walk (every triangle of the approximation arrays).
#include <NuVoUtilsAlgLineShapeIntersections.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsIsPlanarSurface.h>
#include <jt/JtGeomFunctions.h>
#include <jtk/JtShape.h>
#include <suite/LmPlane.h>

namespace {

// Flatness accepted by the planar shortcut, shape units.
constexpr double kPlanarTolerance = 0.1;
// Parallelism threshold of the plane intersection (radians, about).
constexpr double kRayTolerance = 1e-6;
// Two hits whose parameters differ by at most this are one hit.
constexpr double kSameParameter = 1e-6;

}  // namespace

// Intersects a line with a shape node and appends each hit to the caller's point and parameter
// lists, which are held by address and must outlive this object. execute() turns away other node
// types, tries the shape's plane if asked, and walks the triangles when that added nothing. Both
// routes append through addPoint, which drops repeats and sets found_, the flag that decides
// whether the second route runs.
NuVoUtilsAlgLineShapeIntersections::NuVoUtilsAlgLineShapeIntersections(
    JtNode* node, LmVec3D const& origin, LmVec3D const& direction, bool tryPlanar,
    RWClassicTValOrderedVector<LmVec3D>& points, RWClassicTValOrderedVector<double>& parameters)
    : node_(node),
      origin_(origin),
      direction_(direction),
      tryPlanar_(tryPlanar),
      parameters_(&parameters),
      points_(&points) {}

void NuVoUtilsAlgLineShapeIntersections::execute() {
  if (node_ == nullptr) return;
  if (!node_->isA(JtTriStripSet::classTypeID()) && !node_->isA(JtAggPrimSet::classTypeID()) &&
      !node_->isA(Jt::SkinnedShape::classTypeID()))
    return;
  if (tryPlanar_) intersectPlanarShape();
  if (!found_) intersectShapeTriangles();
}

void NuVoUtilsAlgLineShapeIntersections::addPoint(LmVec3F const& point, double parameter) {
  // The scan covers the caller's whole list, so hits already there on entry count too. A line
  // through an edge shared by two triangles may give 5.0 and 5.0000004: the second is dropped,
  // while 5.000002 would be kept.
  for (std::size_t i = 0; i < parameters_->entries(); ++i)
    if (std::fabs((*parameters_)(i)-parameter) <= kSameParameter) return;
  points_->append(LmVec3D(point));
  parameters_->append(parameter);
  found_ = true;
}

bool NuVoUtilsAlgLineShapeIntersections::intersectPlanarShape() {
  const JtShape* shape = static_cast<const JtShape*>(node_);
  bool planar = false;
  LmPlaneD plane;
  if (!NuVoUtilsIsPlanarSurface(shape, 1, false).execute(kPlanarTolerance, planar, plane) || !planar) return false;
  const LmVec3D o(origin_);
  // The plane test takes two points rather than a direction, so the second is one direction vector
  // along the line.
  const LmVec3D through = LmVec3D(origin_ + direction_);
  LmVec3D hit;
  if (!plane.intersectWithInfiniteRay(o, through, kRayTolerance, hit)) return false;
  if (!NuVoUtilsInterface::isPointInShapePlanarBBox(hit, shape, plane, 0.0)) return false;
  addPoint(LmVec3F(hit), (hit - o).norm());
  return true;
}

void NuVoUtilsAlgLineShapeIntersections::intersectShapeTriangles() {
  if (!node_->isA(JtVertexShape::classTypeID())) return;
  int n = 0;
  std::vector<int> starts, indices;
  std::vector<LmVec3F> vertices, normals;
  NuVoUtilsInterface::GetShapeApxFromTopoMesh(static_cast<const JtVertexShape*>(node_), n, starts, indices, vertices,
                                              normals, false);
  // One triangle is three indices.
  if (indices.size() < 3) return;
  const std::size_t ni = indices.size(), nv = vertices.size();
  for (int k = 0; k < n && static_cast<std::size_t>(k) < starts.size(); ++k) {
    const int s = starts[static_cast<std::size_t>(k)];
    // A start is the position of three consecutive indices, the last at s + 2. With 6 indices, s =
    // 3 reads up to position 5 and passes; s = 4 would reach 6 and is skipped.
    if (s < 0 || static_cast<std::size_t>(s) + 2 >= ni) continue;
    const int ia = indices[std::size_t(s)], ib = indices[std::size_t(s) + 1], ic = indices[std::size_t(s) + 2];
    // A corner number outside the vertex array drops this triangle alone; the rest are still
    // tested.
    if (ia < 0 || ib < 0 || ic < 0 || std::size_t(ia) >= nv || std::size_t(ib) >= nv || std::size_t(ic) >= nv)
      continue;
    LmVec3F hit;
    double r = 0.0;
    if (nuvo::geom::lineTriangleIntersect(origin_, direction_, vertices[std::size_t(ia)], vertices[std::size_t(ib)],
                                          vertices[std::size_t(ic)], hit, r))
      addPoint(hit, r);
  }
}
