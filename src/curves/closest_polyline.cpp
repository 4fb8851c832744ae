#include "curves/closest_polyline.h"

#include <climits>

#include <jt/JtGeomFunctions.h>
#include <jtk/JtShape.h>
#include <NuVoUtilsInterface.h>
#include <suite/ApiTypesConversion.h>

namespace nuvo {
namespace curves {

namespace {
// A segment this near (squared, model units) ends the search.
const float kOnCurveSq = 1e-4f;
}  // namespace

bool readPolylines(const JtShape* shape, int& count, std::vector<int>& starts, std::vector<int>& indices,
                   std::vector<LmVec3F>& points) {
  if (shape == nullptr || !shape->isA(JtVertexShape::classTypeID())) return false;
  count = 0;
  starts.clear();
  indices.clear();
  points.clear();
  std::vector<LmVec3F> normals;
  NuVoUtilsInterface::GetShapeApxFromTopoMesh(static_cast<const JtVertexShape*>(shape), count, starts, indices,
                                              points, normals, false);
  return true;
}

void closestPolyline(const std::vector<int>& starts, const std::vector<int>& indices,
                     const std::vector<LmVec3F>& points, int count, const LmVec3F& p, double& best, int& strip) {
  const std::size_t ni = indices.size(), nv = points.size();
  for (int k = 0; k < count && std::size_t(k) < starts.size() && best > double(kOnCurveSq); ++k) {
    const int b = starts[std::size_t(k)];
    const int e = std::size_t(k) + 1 < starts.size() ? starts[std::size_t(k) + 1] : int(ni);
    if (b < 0 || e > int(ni) || e - b < 2) continue;
    for (int j = b + 1; j < e && best > double(kOnCurveSq); ++j) {
      const int ia = indices[std::size_t(j) - 1], ib = indices[std::size_t(j)];
      if (ia < 0 || ib < 0 || std::size_t(ia) >= nv || std::size_t(ib) >= nv) continue;
      const double d = nuvo::geom::squaredDistanceToSegment(p, points[std::size_t(ia)], points[std::size_t(ib)]);
      if (d < best) {
        best = d;
        strip = k;
      }
    }
  }
}

bool polylineRange(const std::vector<int>& starts, const std::vector<int>& indices, int strip, int& start,
                   int& vertexCount) {
  if (strip < 0 || std::size_t(strip) >= starts.size()) return false;
  if (indices.size() > std::size_t(INT_MAX)) {
    // Logged, and refused: a truncated count would bound the wrong polyline.
    ApiTypesConversion::toInt(indices.size());
    return false;
  }
  const int total = ApiTypesConversion::toInt(indices.size());
  const int b = starts[std::size_t(strip)];
  const int e = std::size_t(strip) + 1 < starts.size() ? starts[std::size_t(strip) + 1] : total;
  start = b;
  vertexCount = e - b;
  return true;
}

}  // namespace curves
}  // namespace nuvo
