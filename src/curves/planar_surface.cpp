// The planarity test of a shape: a plane fitted to a sample of its triangles, then
// checked against every vertex the triangles name.
//
// The sample is the first 100 triangles. Their normals (b - a) x (c - b) are
// summed unnormalised, so larger triangles weigh more and opposite windings of a
// folded sheet cancel (a zero sum means no plane). The corners' mean fixes the
// plane's point. The check then covers the whole index list, so a shape that
// bends away after its first hundred triangles is not planar.
#include <NuVoUtilsIsPlanarSurface.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <jt/JtSquareMatrix.h>
#include <jtk/JtPath.h>
#include <jtk/JtShape.h>
#include <suite/LmTran3.h>

namespace {

// Triangles taken for the plane's normal and point.
constexpr int kPlaneSampleTriangles = 100;

// Index-list positions of the primitive starting at starts[k]: [begin, end).
int primitiveEnd(const std::vector<int>& starts, const std::vector<int>& indices, std::size_t k) {
  return k + 1 < starts.size() ? starts[k + 1] : static_cast<int>(indices.size());
}

}  // namespace

bool NuVoUtilsIsPlanarSurface::execute(double tolerance, bool& isPlanar, LmPlaneD& plane) {
  isPlanar = false;
  if (shape_ == nullptr) return false;
  int n = 0;
  std::vector<int> starts, indices;
  std::vector<LmVec3F> vertices, normals;
  NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape_, n, starts, indices, vertices, normals, false);
  if (n <= 0) return false;

  // The usable triangles: the first three vertices of every primitive that has
  // three, within the vertex list.
  const int nv = static_cast<int>(vertices.size());
  auto vertexOk = [nv](int i) { return i >= 0 && i < nv; };
  std::vector<int> corners;  // index-list position of each usable triangle's first corner
  const std::size_t count = std::min(starts.size(), static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < count; ++k) {
    const int b = starts[k];
    if (b < 0 || primitiveEnd(starts, indices, k) - b < 3 || b + 2 >= static_cast<int>(indices.size())) continue;
    const std::size_t s = static_cast<std::size_t>(b);
    if (!vertexOk(indices[s]) || !vertexOk(indices[s + 1]) || !vertexOk(indices[s + 2])) continue;
    corners.push_back(b);
  }
  if (corners.empty()) return false;
  auto corner = [&](int first, int c) -> const LmVec3F& {
    return vertices[static_cast<std::size_t>(indices[static_cast<std::size_t>(first + c)])];
  };

  LmPlaneD candidate;
  if (corners.size() == 1) {
    const int f = corners[0];
    isPlanar = candidate.SetPlaneBy3Points(LmVec3D(corner(f, 0)), LmVec3D(corner(f, 1)), LmVec3D(corner(f, 2)));
  } else {
    const std::size_t m = std::min(corners.size(), static_cast<std::size_t>(kPlaneSampleTriangles));
    const float share = 3.0f * static_cast<float>(m);
    LmVec3D normalSum, centroid;
    for (std::size_t k = 0; k < m; ++k) {
      const LmVec3F &a = corner(corners[k], 0), &b = corner(corners[k], 1), &c = corner(corners[k], 2);
      normalSum += LmVec3D((b - a).cross(c - b));
      centroid += LmVec3D(a / share);
      centroid += LmVec3D(b / share);
      centroid += LmVec3D(c / share);
    }
    if (normalSum.equal(LmVec3D(0.0, 0.0, 0.0))) return true;
    candidate = LmPlaneD(centroid, normalSum);
    isPlanar = true;
    for (int i : indices) {
      if (!vertexOk(i)) continue;
      if (!(std::fabs(candidate.distancePlaneToVertex(LmVec3D(vertices[static_cast<std::size_t>(i)]))) < tolerance)) {
        isPlanar = false;
        break;
      }
    }
  }
  if (!isPlanar) return true;

  if (toWorld_) {
    JtSquareMatrix<double, 4> world;
    JtPath path(const_cast<JtShape*>(shape_), pathBits_);
    path.accumulateTransforms(world, 0, 0x7fffffff);
    if (!world.isIdentity()) {
      // A JT matrix copied element by element is the transpose of the transform
      // for the suite's column vectors.
      LmTran3D x(world.data());
      x.transpose();
      candidate.transform(x);
    }
  }
  plane = candidate;
  return true;
}
