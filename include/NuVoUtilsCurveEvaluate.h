// NuVoUtilsCurveEvaluate: the point that divides the part of a curve between two
// points in a given ratio.
//
//   LmVec3D p;
//   NuVoUtilsCurveEvaluate eval(curve, LmTran3D::unit(), a, b, 0.25, d1, d2);
//   if (eval.execute(p)) { /* p lies a quarter of the way from a towards b */ }
//
// The curve is a polyline shape, chained end to end (several pieces are taken as
// one curve, the step between pieces counting as a segment). Every query point is
// located on the curve by the first segment within 0.01 of it (squared distance
// 1e-4), else the nearest one. The direction points d1 -> d2 tell which way the
// curve runs: when the shorter way from d1 to d2 (counting the way across the
// curve's ends, on open curves too, so d1 and d2 should lie close together) runs
// against the chain, the ratio is measured from the later of a and b instead of
// the earlier. On a closed curve the part between a and b is the shorter one,
// through the closing point when that is shorter.
//
// Construct, execute once, read the output, destroy: the chain is appended to by
// every run.
#pragma once

#include <vector>

#include <NuVoUtilsExport.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

class JtNode;

class NUVO_API NuVoUtilsCurveEvaluate {
public:
  // curve: a JtPolylineSet, borrowed; can be null (execute then fails).
  // placement: applied to the curve's vertices before every query; a, b, d1, d2 are
  // in the placed frame (model units). ratio: 0 gives a, 1 gives b (each within
  // 0.001), values between the points between them.
  NuVoUtilsCurveEvaluate(JtNode const* curve, LmTran3D const& placement, LmVec3D const& a, LmVec3D const& b,
                         double ratio, LmVec3D const& d1, LmVec3D const& d2);
  NuVoUtilsCurveEvaluate(const NuVoUtilsCurveEvaluate&) = default;
  // Takes the chain over; the source's chain vectors are left empty.
  NuVoUtilsCurveEvaluate(NuVoUtilsCurveEvaluate&&) noexcept = default;
  NuVoUtilsCurveEvaluate& operator=(const NuVoUtilsCurveEvaluate&) = default;
  NuVoUtilsCurveEvaluate& operator=(NuVoUtilsCurveEvaluate&&) noexcept = default;
  virtual ~NuVoUtilsCurveEvaluate();

  // point := the evaluated point (placed frame). False, point untouched, when the
  // curve is not a polyline set or chains into fewer than two points.
  bool execute(LmVec3D& point);

protected:
  // curve, placement, direction points; a, b at the origin, ratio 0.
  NuVoUtilsCurveEvaluate(JtNode const* curve, LmTran3D const& placement, LmVec3D const& d1, LmVec3D const& d2);
  // curve; identity placement; every point at the origin, ratio 0.
  explicit NuVoUtilsCurveEvaluate(JtNode const* curve);

  // Chains the curve into chain_ and points_ and places the points. False when
  // the curve is not a polyline set or the chain has fewer than two entries.
  bool getPolyLineData();
  // The place (segment, local parameter) of p on the chain.
  void getClosestPointParam(LmVec3D const& p, unsigned& seg, double& t) const;
  // Length from the chain's first point to the place (seg, t).
  double accumulateLengToPoint(unsigned seg, double t) const;
  // The whole length of the chain.
  double chainLength() const;
  // True when d1 -> d2 runs with the chain (see above).
  bool keepCurveDirection() const;
  // The ratio's point, given the chain.
  virtual bool evaluatePoint(LmVec3D& point);

  // Segment count (chain entries - 1), vertex i of the chain, and whether its first
  // and last points coincide (within the math library's tolerance).
  unsigned crvEnd() const { return segCount_; }
  LmVec3F const& getPoint(unsigned i) const { return points_[std::size_t(chain_[i])]; }
  bool isClosedCurve() const;

  JtNode const* curve_;
  LmTran3F placement_;
  LmVec3D a_;
  LmVec3D b_;
  LmVec3D d1_;
  LmVec3D d2_;
  double ratio_ = 0.0;
  std::vector<int> chain_;
  std::vector<LmVec3F> points_;
  std::vector<double> accLengths_;
  unsigned segCount_ = 0;
};
