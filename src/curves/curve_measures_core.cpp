#include "curves/curve_measures_core.h"

#include <jt/JtGeomFunctions.h>

namespace nuvo {
namespace curves {

double chainSumLength(const std::vector<int>& chain, const std::vector<LmVec3F>& points) {
  double sum = 0.0;
  for (std::size_t k = 1; k < chain.size(); ++k)
    sum += double((points[std::size_t(chain[k])] - points[std::size_t(chain[k - 1])]).norm());
  return sum;
}

bool chainCloses(const std::vector<int>& chain, const std::vector<LmVec3F>& points) {
  if (chain.empty()) return false;
  if (chain.front() == chain.back()) return true;
  const LmVec3F d = points[std::size_t(chain.back())] - points[std::size_t(chain.front())];
  return d.dot(d) <= 1e-4f;
}

bool verticesOnLine(const std::vector<LmVec3F>& v, double tol, LmLine3D& line) {
  // Vertices within 0.1 of vertex 0 say nothing about the line's direction (a
  // closed loop returns to it).
  std::size_t r = 0;
  for (std::size_t k = v.size(); k-- > 1;) {
    if (!v[k].equal(v[0], 0.1f)) {
      r = k;
      break;
    }
  }
  if (r == 0) return false;
  const LmVec3D p0(v[0]), pr(v[r]);
  const double tol2 = tol * tol;
  for (std::size_t j = 1; j < v.size(); ++j) {
    if (j == r) continue;
    const LmVec3D pj(v[j]);
    const double t = nuvo::geom::segmentParameter(pj, p0, pr);
    const LmVec3D q = nuvo::geom::interpolatePoint(t, p0, pr);
    const LmVec3D d = pj - q;
    if (!(tol2 > d.dot(d))) return false;
  }
  line.setSegmentPoints(p0, pr);
  return true;
}

}  // namespace curves
}  // namespace nuvo
