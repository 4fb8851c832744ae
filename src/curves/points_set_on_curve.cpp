#include <NuVoUtilsAlgPointsSetOnCurve.h>

#include "curves/NuVoUtilsPolylineChainer.h"
#include "curves/points_set_core.h"

NuVoUtilsAlgPointsSetOnCurve::NuVoUtilsAlgPointsSetOnCurve(JtNode const* curve, LmTran3D const& placement,
                                                           ApiApproxPointsSetCreationData const& data,
                                                           ApiApproxPointsSet& out)
    : curve_(curve), placement_(&placement), data_(&data), out_(&out) {}

bool NuVoUtilsAlgPointsSetOnCurve::execute() {
  out_->clear();
  bool result = false;
  if (NuVoUtilsPolylineChainer(curve_, &chain_, &points_).execute())
    result = nuvo::curves::PointsSetBuilder(chain_, points_, *placement_, *data_, *out_).run();
  out_->reshape();
  return result;
}
