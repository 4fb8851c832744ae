// The three curve evaluators: a thin layer over the chained-curve functions of
// curves/curve_eval_core.h, which hold the formulas.
#include <NuVoUtilsCurveEvaluate.h>
#include <NuVoUtilsCurveEvaluateByDistance.h>
#include <NuVoUtilsCurveLengthToPoint.h>

#include "curves/NuVoUtilsPolylineChainer.h"
#include "curves/curve_eval_core.h"

using nuvo::curves::ChainView;
using nuvo::curves::Place;

NuVoUtilsCurveEvaluate::NuVoUtilsCurveEvaluate(JtNode const* curve, LmTran3D const& placement, LmVec3D const& a,
                                               LmVec3D const& b, double ratio, LmVec3D const& d1, LmVec3D const& d2)
    : curve_(curve), placement_(placement), a_(a), b_(b), d1_(d1), d2_(d2), ratio_(ratio) {}

NuVoUtilsCurveEvaluate::NuVoUtilsCurveEvaluate(JtNode const* curve, LmTran3D const& placement, LmVec3D const& d1,
                                               LmVec3D const& d2)
    : curve_(curve), placement_(placement), d1_(d1), d2_(d2) {}

NuVoUtilsCurveEvaluate::NuVoUtilsCurveEvaluate(JtNode const* curve) : curve_(curve), placement_(LmTran3D::unit()) {}

NuVoUtilsCurveEvaluate::~NuVoUtilsCurveEvaluate() = default;

bool NuVoUtilsCurveEvaluate::execute(LmVec3D& point) {
  if (!getPolyLineData()) return false;
  return evaluatePoint(point);
}

bool NuVoUtilsCurveEvaluate::getPolyLineData() {
  NuVoUtilsPolylineChainer chainer(curve_, &chain_, &points_);
  if (!chainer.execute()) return false;
  // No segment, no place: an empty or one-point chain cannot be evaluated.
  if (chain_.size() < 2) return false;
  segCount_ = unsigned(chain_.size() - 1);
  if (placement_ != LmTran3F::unit())
    for (LmVec3F& p : points_) p = placement_.transform(p);
  return true;
}

void NuVoUtilsCurveEvaluate::getClosestPointParam(LmVec3D const& p, unsigned& seg, double& t) const {
  const Place pl = nuvo::curves::firstClosePlace(ChainView{chain_, points_}, p);
  seg = pl.seg;
  t = pl.t;
}

double NuVoUtilsCurveEvaluate::accumulateLengToPoint(unsigned seg, double t) const {
  Place pl;
  pl.seg = seg;
  pl.t = t;
  return nuvo::curves::lengthToPlace(ChainView{chain_, points_}, pl);
}

double NuVoUtilsCurveEvaluate::chainLength() const { return nuvo::curves::chainLength(ChainView{chain_, points_}); }

bool NuVoUtilsCurveEvaluate::keepCurveDirection() const {
  return nuvo::curves::keepCurveDirection(ChainView{chain_, points_}, d1_, d2_);
}

bool NuVoUtilsCurveEvaluate::isClosedCurve() const { return nuvo::curves::chainClosedLm(ChainView{chain_, points_}); }

bool NuVoUtilsCurveEvaluate::evaluatePoint(LmVec3D& point) {
  point = LmVec3D(nuvo::curves::evaluateRatio(ChainView{chain_, points_}, a_, b_, ratio_, d1_, d2_, accLengths_));
  return true;
}

NuVoUtilsCurveEvaluateByDistance::NuVoUtilsCurveEvaluateByDistance(JtNode const* curve, LmTran3D const& placement,
                                                                   LmVec3D const& d1, LmVec3D const& d2,
                                                                   LmVec3D const& start, double distance)
    : NuVoUtilsCurveEvaluate(curve, placement, d1, d2), start_(start), distance_(distance) {}

bool NuVoUtilsCurveEvaluateByDistance::evaluatePoint(LmVec3D& point) {
  LmVec3F p;
  if (!nuvo::curves::evaluateByDistance(ChainView{chain_, points_}, d1_, d2_, start_, distance_, p)) return false;
  point = LmVec3D(p);
  return true;
}

NuVoUtilsCurveLengthToPoint::NuVoUtilsCurveLengthToPoint(JtNode const* curve, LmVec3D const& q)
    : NuVoUtilsCurveEvaluate(curve), q_(q) {}

bool NuVoUtilsCurveLengthToPoint::execute(double& length) {
  length = 0.0;
  if (!getPolyLineData()) return false;
  unsigned seg = 0;
  double t = 0.0;
  getClosestPointParam(q_, seg, t);
  length = accumulateLengToPoint(seg, t);
  return true;
}
