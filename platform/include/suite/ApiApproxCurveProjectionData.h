// The suite's request record for projecting a curve onto surfaces into located
// frames. Lengths are in the curve's model units (millimetres for JT data).
//
//   maximumDistanceBetweenPoints  longest chord between two consecutive points
//                                 chosen along the curve;
//   maximumDeviation              farthest a skipped curve vertex may lie from the
//                                 chord that replaces it;
//   normalDirection, approachDirection
//                                 0, 1, 2 name a frame's first, second and third
//                                 axis, 3, 4, 5 the same axes negated; they choose
//                                 the extra turns given to the frames.
//
// Example:
//   ApiApproxCurveProjectionData d;
//   d.setMaximumDistanceBetweenPoints(2.0);
//   d.setMaximumDeviation(0.05);
#pragma once

class ApiApproxCurveProjectionData {
public:
  enum direction { X_DIR = 0, Y_DIR = 1, Z_DIR = 2, MINUS_X_DIR = 3, MINUS_Y_DIR = 4, MINUS_Z_DIR = 5 };

  ApiApproxCurveProjectionData() = default;

  double maximumDistanceBetweenPoints() const { return maximumDistanceBetweenPoints_; }
  double maximumDeviation() const { return maximumDeviation_; }
  direction normalDirection() const { return normalDirection_; }
  direction approachDirection() const { return approachDirection_; }

  void setMaximumDistanceBetweenPoints(double v) { maximumDistanceBetweenPoints_ = v; }
  void setMaximumDeviation(double v) { maximumDeviation_ = v; }
  void setNormalDirection(direction d) { normalDirection_ = d; }
  void setApproachDirection(direction d) { approachDirection_ = d; }

private:
  double maximumDistanceBetweenPoints_ = 10.0;
  double maximumDeviation_ = 0.1;
  direction normalDirection_ = Z_DIR;
  direction approachDirection_ = X_DIR;
};
