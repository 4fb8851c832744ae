// The suite's request record for turning a curve into a point set
// (ApiApproxPointsSet). Lengths and tolerances are in the curve's model units
// (millimetres for JT data); points are in the caller's placement frame.
//
// Modes, in order of precedence:
//   recognize      arcs, lines and general runs are recognised along the curve;
//   useEqualDist   points at equal distances, from startDistance after the curve's
//                  start to endDistance before its end, spaced at least maxStep;
//   neither        the whole curve is one general run.
// startPointIsSet asks that a closed curve begin at startPoint and run towards
// viaPoint.
//
// Example:
//   ApiApproxPointsSetCreationData d;
//   d.setRecognize(true);
//   d.setMaxStep(5.0);
//   d.setMaxDeviation(0.05);
#pragma once

#include "suite/LmVec3.h"

class ApiApproxPointsSetCreationData {
public:
  ApiApproxPointsSetCreationData() = default;

  bool recognize() const { return recognize_; }
  bool useEqualDist() const { return useEqualDist_; }
  bool startPointIsSet() const { return startPointIsSet_; }
  const LmVec3D& startPoint() const { return startPoint_; }
  const LmVec3D& viaPoint() const { return viaPoint_; }
  // Length from the curve's start to the first equally spaced point.
  double startDistance() const { return startDistance_; }
  // Length from the last equally spaced point to the curve's end.
  double endDistance() const { return endDistance_; }
  // Longest distance between two consecutive points of a general run, and the
  // shortest spacing of equally spaced points.
  double maxStep() const { return maxStep_; }
  // Farthest a skipped curve vertex may lie from the chord that replaces it.
  double maxDeviation() const { return maxDeviation_; }
  // Shortest straight run that is taken as a line.
  double minSegLength() const { return minSegLength_; }
  // Farthest a vertex may lie from a circle and still count as on the arc.
  double arcTolerance() const { return arcTolerance_; }

  void setRecognize(bool v) { recognize_ = v; }
  void setUseEqualDist(bool v) { useEqualDist_ = v; }
  void setStartPointIsSet(bool v) { startPointIsSet_ = v; }
  // Sets the start point and marks it as set.
  void setStartPoint(const LmVec3D& p) {
    startPoint_ = p;
    startPointIsSet_ = true;
  }
  void setViaPoint(const LmVec3D& p) { viaPoint_ = p; }
  void setStartDistance(double v) { startDistance_ = v; }
  void setEndDistance(double v) { endDistance_ = v; }
  void setMaxStep(double v) { maxStep_ = v; }
  void setMaxDeviation(double v) { maxDeviation_ = v; }
  void setMinSegLength(double v) { minSegLength_ = v; }
  void setArcTolerance(double v) { arcTolerance_ = v; }

private:
  bool recognize_ = false;
  bool useEqualDist_ = false;
  bool startPointIsSet_ = false;
  LmVec3D startPoint_;
  LmVec3D viaPoint_;
  double startDistance_ = 0.0;
  double endDistance_ = 0.0;
  double maxStep_ = 10.0;
  double maxDeviation_ = 0.1;
  double minSegLength_ = 1.0;
  double arcTolerance_ = 0.01;
};
