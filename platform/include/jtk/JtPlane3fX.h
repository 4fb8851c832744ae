// JtPlane3fX: a section plane, the plane normal . p + d = 0 of JtPlane3<float> that
// can also be made from a point on it and its normal.
//
//   JtPlane3fX plane(JtFixedVec<float, 3>(0, 0, 1), JtFixedVec<float, 3>(0, 0, 2.5f));  // z = 2.5
//
// The normal need not be a unit vector; its direction tells the plane's front side
// (positive signed distances).
#pragma once

#include <jt/JtFixedVec.h>
#include <jt/JtPlane3.h>

class JtPlane3fX : public JtPlane3<float> {
public:
  // All zero (no plane).
  JtPlane3fX() = default;
  JtPlane3fX(const JtFixedVec<float, 3>& n, float offset) : JtPlane3<float>(n, offset) {}
  explicit JtPlane3fX(const JtPlane3<float>& p) : JtPlane3<float>(p) {}
  // The plane through point with normal n: d = -(n . point).
  JtPlane3fX(const JtFixedVec<float, 3>& n, const JtFixedVec<float, 3>& point)
      : JtPlane3<float>(n, -n.dot(point)) {}
};
