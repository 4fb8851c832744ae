// JtPlane3<T>: the plane normal . p + d = 0, stored as the normal (a 3-vector) then
// the offset d. The fit from points stores a unit normal; a plane built from a
// normal alone has d = 0.
//
// Also here: the clip of an axis-aligned box by a plane.
#pragma once

#include <cmath>

#include <jt/JtBox3.h>
#include <jt/JtFixedVec.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtGeometryKernels.h>

template <class T>
class JtPlane3 {
public:
  using Vec = JtFixedVec<T, 3>;

  Vec normal;
  T d = T(0);

  // All zero (no plane).
  JtPlane3() = default;
  explicit JtPlane3(const Vec& n) : normal(n), d(T(0)) {}
  JtPlane3(const Vec& n, T offset) : normal(n), d(offset) {}

  // normal . p + d, the signed distance when the normal is a unit vector.
  T evaluate(const Vec& p) const { return normal.dot(p) + d; }

  // Fits the plane of the closed polygon points[0..n-1] by Newell's method: for each
  // vertex i with predecessor j (the last vertex for i = 0)
  //   nx += (y_j - y_i)(z_i + z_j), ny += (z_j - z_i)(x_i + x_j), nz += (x_j - x_i)(y_i + y_j)
  // accumulated in double, so a counter-clockwise polygon (seen from +z) gets +z.
  // normal := n / |n|, d := -(centroid . normal). A polygon with |n|^2 = 0 (collinear
  // or coincident points) returns false and leaves the plane unchanged. Fewer than
  // three points raise the report ("Need at least three vertices to form a plane.",
  // code 1).
  bool set(const Vec* points, int n) {
    if (n <= 2 || points == nullptr)
      JtErrorState::throwStdError("JtPlane3f", "set", "Need at least three vertices to form a plane.", 1);
    double nx = 0.0, ny = 0.0, nz = 0.0;
    T sx = T(0), sy = T(0), sz = T(0);
    for (int i = 0; i < n; ++i) {
      const Vec& pi = points[i];
      const Vec& pj = points[i == 0 ? n - 1 : i - 1];
      nx += (double(pj[1]) - double(pi[1])) * (double(pi[2]) + double(pj[2]));
      ny += (double(pj[2]) - double(pi[2])) * (double(pi[0]) + double(pj[0]));
      nz += (double(pj[0]) - double(pi[0])) * (double(pi[1]) + double(pj[1]));
      sx += pi[0];
      sy += pi[1];
      sz += pi[2];
    }
    const double len2 = nx * nx + ny * ny + nz * nz;
    if (len2 == 0.0) return false;
    const double len = std::sqrt(len2);
    normal = Vec(static_cast<T>(nx / len), static_cast<T>(ny / len), static_cast<T>(nz / len));
    const T inv = T(1) / static_cast<T>(n);
    const Vec centroid(sx * inv, sy * inv, sz * inv);
    d = -centroid.dot(normal);
    return true;
  }

  // Clips `box` to the side of the plane that is kept: the side of positive signed
  // distance when keepPositive, else the negative side.
  //  - An invalid box becomes the empty box.
  //  - The plane is normalised first, so the corner distances are true distances for
  //    any non-zero normal. A zero normal defines no plane: the box is unchanged.
  //  - When the corners lie strictly on both sides, the box becomes the bounding box
  //    of the corners on the kept side or on the plane, and of the points where the
  //    twelve edges cross the plane strictly (at |d_a| / (|d_a| + |d_b|) from corner a).
  //  - Otherwise the box stays when some corner lies strictly on the kept side, and
  //    becomes empty when all corners are on the removed side or on the plane.
  // Corners are numbered by the bits 1 (x at max), 2 (y at max), 4 (z at max).
  bool clip(JtBox3<T>& box, bool keepPositive) const {
    if (!box.isValid()) return box.makeEmpty();
    const T len = normal.length();
    if (!(len > T(0)) || !Jt::Math::isFinite(len)) return true;
    const Vec n = normal * (T(1) / len);
    const T dn = d / len;
    const T s = keepPositive ? T(1) : T(-1);

    Vec corner[8];
    T dist[8];
    T lo = T(0), hi = T(0);
    for (int k = 0; k < 8; ++k) {
      corner[k] = Vec((k & 1) ? box.max[0] : box.min[0], (k & 2) ? box.max[1] : box.min[1],
                      (k & 4) ? box.max[2] : box.min[2]);
      dist[k] = n.dot(corner[k]) + dn;
      if (k == 0 || dist[k] < lo) lo = dist[k];
      if (k == 0 || dist[k] > hi) hi = dist[k];
    }

    if (lo < T(0) && hi > T(0)) {
      static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                        {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
      JtBox3<T> out;
      for (int e = 0; e < 12; ++e) {
        const int a = kEdges[e][0], b = kEdges[e][1];
        if (e < 4) {  // the first four edges hold every corner once
          if (s * dist[a] >= T(0)) _jtBox3fExtendBy(&out, corner[a].data(), 3, 1);
          if (s * dist[b] >= T(0)) _jtBox3fExtendBy(&out, corner[b].data(), 3, 1);
        }
        if ((dist[a] < T(0) && dist[b] > T(0)) || (dist[a] > T(0) && dist[b] < T(0))) {
          const T da = std::fabs(dist[a]), db = std::fabs(dist[b]);
          const Vec x = corner[a] + (corner[b] - corner[a]) * (da / (da + db));
          _jtBox3fExtendBy(&out, x.data(), 3, 1);
        }
      }
      box = out;
      return true;
    }
    if (s * lo > T(0) || s * hi > T(0)) return true;
    return box.makeEmpty();
  }
};

using JtPlane3f = JtPlane3<float>;
