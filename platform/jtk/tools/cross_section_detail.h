// Shared pieces of the cross-section utility: double-precision vectors, the plane's
// frame and the loop helpers that the section, hatch and cap code all use.
#pragma once

#include <cmath>
#include <vector>

#include <jtk/JtCrossSectionUtil.h>

namespace jtk_section {

struct D3 {
  double x = 0.0, y = 0.0, z = 0.0;
  D3() = default;
  D3(double a, double b, double c) : x(a), y(b), z(c) {}
  explicit D3(const JtFixedVec<float, 3>& p) : x(p[0]), y(p[1]), z(p[2]) {}
  JtFixedVec<float, 3> toFloat() const { return JtFixedVec<float, 3>(float(x), float(y), float(z)); }
};
inline D3 operator+(const D3& a, const D3& b) { return D3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline D3 operator-(const D3& a, const D3& b) { return D3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline D3 operator*(const D3& a, double s) { return D3(a.x * s, a.y * s, a.z * s); }
inline double dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 cross(const D3& a, const D3& b) {
  return D3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline double length(const D3& a) { return std::sqrt(dot(a, a)); }
inline bool isFinite(const D3& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// The point where the segment a-b meets the plane of signed distances da, db (of
// opposite sides): an end whose distance is 0 is that end itself.
inline D3 crossing(const D3& a, double da, const D3& b, double db) {
  if (da == 0.0) return a;
  if (db == 0.0) return b;
  const double t = da / (da - db);
  return a + (b - a) * t;
}

// A plane n . p + d = 0 with a unit normal.
struct UnitPlane {
  D3 n;
  double d = 0.0;
  double eval(const D3& p) const { return dot(n, p) + d; }
};

// The section plane with an orthonormal frame (e1, e2, n) that is right-handed, and
// the origin o, the world origin's projection onto the plane.
struct Frame {
  UnitPlane plane;
  D3 e1, e2, o;
  // Frame of a plane with e1 along dir's part in the plane (any axis when dir is
  // null or has no such part).
  static Frame make(const UnitPlane& p, const D3* dir = nullptr);
  double u(const D3& p) const { return dot(p - o, e1); }
  double w(const D3& p) const { return dot(p - o, e2); }
  D3 at(double u, double w) const { return o + e1 * u + e2 * w; }
};

// Twice the signed area of a closed polygon in the frame (positive: counter-
// clockwise seen from the front).
double signedArea2(const Frame& f, const std::vector<D3>& loop);

// Keeps the part of the closed polygon on the kept side (>= 0) of the plane.
void clipPolygon(std::vector<D3>& loop, const UnitPlane& p);

// Clips the segment a-b to the kept side of every plane except `skip`; false when
// nothing is left (or only a point).
bool clipSegment(D3& a, D3& b, const std::vector<UnitPlane>& planes, int skip = -1);

// The unit planes of a clip-plane list (already normalised in float).
std::vector<UnitPlane> unitPlanes(const JtVec<JtPlane3<float>>& planes);

// A group's loops in double precision.
std::vector<std::vector<D3>> toDouble(const JtCrossSectionUtil::LoopGroup& group);

// Cap triangulation (GLU): the odd-even region of the loops, as triangles over the
// returned vertices, counter-clockwise in the frame. False when the tessellator
// reports an error.
bool tessellate(const Frame& f, const std::vector<std::vector<D3>>& loops, std::vector<D3>& vertices,
                std::vector<int>& triangles);

}  // namespace jtk_section
