// The suite's polygon of float points in space, used for its plane normal.
#pragma once

#include <vector>

#include "suite/LmVec3.h"

class LmPolygon3F {
public:
  // Copies the first n points (none when n <= 0 or points is null); the polygon
  // closes from the last point back to the first.
  LmPolygon3F(const LmVec3F* points, int n);

  // The unit normal of the polygon by Newell's method (computed in double about
  // the centroid): N = sum over edges of (p_i - c) x (p_i+1 - c), which is twice
  // the vector area, so the normal points to the side from which the polygon runs
  // counter-clockwise. False, with normal unchanged, for fewer than 3 points or a
  // polygon with no plane: |N| <= 1e-6 L^2 with L the largest extent of the
  // points' bounding box (collinear points, or an area below a millionth of the
  // polygon's size squared, which is rounding noise of float input).
  bool getNormal(LmVec3F& normal) const;

private:
  std::vector<LmVec3F> points_;
};
