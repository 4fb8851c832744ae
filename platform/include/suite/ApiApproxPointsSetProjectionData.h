// The suite's request record for projecting a point set onto surfaces and aligning
// located frames along it: which axis of every frame follows the curve (the
// approach direction) and which keeps the surface normal (the normal direction).
//
//   direction  0, 1, 2 name a frame's first, second and third axis (X, Y, Z);
//              3, 4, 5 name the same axes with the vector negated.
//
// Example:
//   ApiApproxPointsSetProjectionData d;            // normal Z, approach X
//   d.setApproachDirection(ApiApproxPointsSetProjectionData::MINUS_Y_DIR);
#pragma once

class ApiApproxPointsSetProjectionData {
public:
  enum direction { X_DIR = 0, Y_DIR = 1, Z_DIR = 2, MINUS_X_DIR = 3, MINUS_Y_DIR = 4, MINUS_Z_DIR = 5 };

  // Normal along Z, approach along X.
  ApiApproxPointsSetProjectionData() = default;
  ApiApproxPointsSetProjectionData(direction normal, direction approach)
      : normalDirection_(normal), approachDirection_(approach) {}

  direction approachDirection() const { return approachDirection_; }
  direction normalDirection() const { return normalDirection_; }
  void setApproachDirection(direction d) { approachDirection_ = d; }
  void setNormalDirection(direction d) { normalDirection_ = d; }

private:
  direction normalDirection_ = Z_DIR;
  direction approachDirection_ = X_DIR;
};
