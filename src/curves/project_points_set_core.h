// The candidate frames of the projection of point sets onto surfaces
// (NuVoUtilsAlgProjectPointsSetOnSurfaces), with the way the surface-normal
// finder's frames are searched as a parameter.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <NuVoUtilsAlgProjectPointsSetOnSurfaces.h>
#include <jt/JtBox3.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

#include "curves/surface_frames.h"

namespace nuvo {
namespace curves {

class PointsSetCandidates {
public:
  using shapeDat = NuVoUtilsAlgProjectPointsSetOnSurfaces::shapeDat;
  using locDat = NuVoUtilsAlgProjectPointsSetOnSurfaces::locDat;

  // shapes: the caller's list, sorted and updated by every point.
  PointsSetCandidates(std::vector<shapeDat>& shapes, bool getTriCent, FrameSearch search);

  // Clears list and fills it with the candidates of point (world coordinates);
  // true when any shape gave one.
  bool projectPointOnShapes(const LmVec3D& point, RWClassicTValOrderedVector<locDat>& list);

private:
  // What a shape instance's candidates need of it, the same for every point of a
  // run: its transforms and its world box (which the toolkit may compute from the
  // mesh each time it is asked).
  struct Placement {
    LmTran3D toWorld;      // shape coordinates to world (column vectors)
    LmTran3F fromWorld;    // its inverse, single precision
    JtBox3<float> worldBox;
  };

  bool projectPointOnShape(const LmVec3F& p, const Placement& placement, const shapeDat& shape,
                           RWClassicTValOrderedVector<locDat>& list, float& best);
  const Placement& placementOf(const shapeDat& shape);
  SurfaceFrames& framesOf(JtNode* node);

  std::vector<shapeDat>* shapes_;
  bool getTriCent_;
  FrameSearch search_;
  std::map<std::pair<const JtNode*, uint64_t>, Placement> placements_;
  // One per node: instances of a shape share its facets.
  std::map<const JtNode*, std::unique_ptr<SurfaceFrames>> surfaces_;
  RWClassicTValOrderedVector<LmTran3D> frames_;
  RWClassicTValOrderedVector<float> distances_;
  std::vector<double> exact_;
};

}  // namespace curves
}  // namespace nuvo
