#include <NuVoUtilsAlgProjectCurveOnSurfaces.h>

#include "curves/project_curve_core.h"

NuVoUtilsAlgProjectCurveOnSurfaces::NuVoUtilsAlgProjectCurveOnSurfaces(JtNode* curve,
                                                                       RWClassicTValOrderedVector<JtNode*>& surfaces,
                                                                       LmTran3D const& placement,
                                                                       ApiApproxCurveProjectionData const& request)
    : curve_(curve), surfaces_(&surfaces), placement_(&placement), request_(&request) {}

bool NuVoUtilsAlgProjectCurveOnSurfaces::execute(RWClassicTValOrderedVector<LmTran3D>& out) {
  return nuvo::curves::CurveProjection(curve_, *surfaces_, *placement_, *request_, nuvo::curves::FrameSearch::kIndexed)
      .execute(out);
}
