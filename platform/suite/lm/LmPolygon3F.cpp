// Newell's polygon normal. Shifting the points by their centroid before the cross
// products keeps the sum's rounding relative to the polygon's size rather than to
// its distance from the origin.
#include "suite/LmPolygon3F.h"

#include <algorithm>
#include <cmath>

LmPolygon3F::LmPolygon3F(const LmVec3F* points, int n) {
  if (points && n > 0) points_.assign(points, points + n);
}

bool LmPolygon3F::getNormal(LmVec3F& normal) const {
  const std::size_t count = points_.size();
  if (count < 3) return false;
  LmVec3D c, lo(points_[0]), hi(points_[0]);
  for (const LmVec3F& p : points_) {
    const LmVec3D q(p);
    c += q;
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], q[i]);
      hi[i] = std::max(hi[i], q[i]);
    }
  }
  c /= static_cast<double>(count);
  LmVec3D sum;
  for (std::size_t i = 0; i < count; ++i) {
    const LmVec3D a = LmVec3D(points_[i]) - c;
    const LmVec3D b = LmVec3D(points_[(i + 1) % count]) - c;
    sum += a.cross(b);
  }
  const double extent = std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
  if (!(sum.norm() > 1e-6 * extent * extent) || !sum.normalize()) return false;
  normal = LmVec3F(sum);
  return true;
}
