// The suite's pick ray record: a point and a direction (double precision), as the
// pick-result builder hands them to the host.
#pragma once

#include "suite/LmTran3.h"
#include "suite/LmVec3.h"

class ApiGraPickRay {
public:
  ApiGraPickRay() = default;
  ApiGraPickRay(const LmVec3D& position, const LmVec3D& direction) : position_(position), direction_(direction) {}

  const LmVec3D& getPosition() const { return position_; }
  const LmVec3D& getDirection() const { return direction_; }
  void setPosition(const LmVec3D& p) { position_ = p; }
  void setDirection(const LmVec3D& d) { direction_ = d; }

  // The ray moved by m (column vectors, see LmTran3.h): the position as a point, the
  // direction as a direction (not renormalised).
  ApiGraPickRay transform(const LmTran3D& m) const {
    return ApiGraPickRay(m.transform(position_), m.transformVector(direction_));
  }

private:
  LmVec3D position_;
  LmVec3D direction_;
};
