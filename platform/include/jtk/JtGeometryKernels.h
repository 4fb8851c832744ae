// Small geometry kernels of the toolkit that the JT value types call: the finiteness
// test and the box extension. Header-only: the toolkit's core library sits below the
// JT geometry templates, so these kernels work on any box type that exposes the
// JT box layout (public `min` and `max` 3-vectors with operator[]).
#pragma once

#include <cmath>

namespace Jt {
namespace Math {

// False for infinities and NaN.
template <class T>
inline bool isFinite(T v) {
  return std::isfinite(v);
}

}  // namespace Math
}  // namespace Jt

// Grows `box` to enclose n points read from `points`, `floatsPerPoint` floats apart
// (x, y, z first). Per axis a coordinate below the minimum lowers it and one above
// the maximum raises it, so an empty box (min 3.4e38, max -3.4e38) becomes the box
// of the points. A point with a NaN coordinate leaves that axis unchanged. Returns
// false (and changes nothing) for a null box, a null point array with n > 0, or a
// stride below 3.
template <class Box>
inline bool _jtBox3fExtendBy(Box* box, const float* points, int floatsPerPoint, int n) {
  if (box == nullptr || floatsPerPoint < 3) return false;
  if (n <= 0) return true;
  if (points == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    const float* p = points + static_cast<long long>(i) * floatsPerPoint;
    for (int a = 0; a < 3; ++a) {
      if (p[a] < box->min[a]) box->min[a] = p[a];
      if (p[a] > box->max[a]) box->max[a] = p[a];
    }
  }
  return true;
}
