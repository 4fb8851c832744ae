// The suite's line in double precision, given by two points on it.
#pragma once

#include "suite/LmVec3.h"

class LmLine3D {
public:
  // Both points at the origin.
  LmLine3D() = default;

  // The line through p0 and p1, p0 first: points p0 + s (p1 - p0).
  void setSegmentPoints(const LmVec3D& p0, const LmVec3D& p1) {
    p0_ = p0;
    p1_ = p1;
  }
  const LmVec3D& getStartPoint() const { return p0_; }
  const LmVec3D& getEndPoint() const { return p1_; }

private:
  LmVec3D p0_;
  LmVec3D p1_;
};
