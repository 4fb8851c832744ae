// The projection of a curve onto surfaces (NuVoUtilsAlgProjectCurveOnSurfaces),
// with the way the surface-normal finder's frames are searched as a parameter.
#pragma once

#include <vector>

#include <rw/RWClassicTValOrderedVector.h>
#include <suite/ApiApproxCurveProjectionData.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

#include "curves/surface_frames.h"

class JtNode;

namespace nuvo {
namespace curves {

// Most points one request may choose along the curve.
constexpr double kMaxCurveProjectionPoints = 1e7;

class CurveProjection {
public:
  CurveProjection(JtNode* curve, RWClassicTValOrderedVector<JtNode*>& surfaces, const LmTran3D& placement,
                  const ApiApproxCurveProjectionData& request, FrameSearch search);

  // See NuVoUtilsAlgProjectCurveOnSurfaces::execute.
  bool execute(RWClassicTValOrderedVector<LmTran3D>& out);

  // The chosen points, in curve order: c >= 0 the curve vertex at index-list
  // position c, c < 0 the extra point -(c + 1).
  const RWClassicTValOrderedVector<int>& pointCodes() const { return codes_; }
  const RWClassicTValOrderedVector<LmVec3F>& extraPoints() const { return extra_; }

private:
  bool createProjectionPointsSet();
  void devideToSubSegments(int i, int j);
  bool isLineSegmentValid(int i, int j) const;
  LmVec3F getPoint(int code) const;
  LmVec3F vertexAt(int position) const { return vertices_[std::size_t(indices_[std::size_t(position)])]; }
  bool projectPointOnSurfaces(const LmVec3F& point, LmTran3D& frame);
  bool getTangentDir(const RWClassicTValOrderedVector<LmTran3D>& frames, std::size_t i, LmVec3D& direction) const;
  void alineProjectedLocations(RWClassicTValOrderedVector<LmTran3D>& frames) const;

  JtNode* curve_;
  RWClassicTValOrderedVector<JtNode*>* surfaces_;
  const LmTran3D* placement_;
  const ApiApproxCurveProjectionData* request_;
  FrameSearch search_;

  RWClassicTValOrderedVector<int> codes_;
  RWClassicTValOrderedVector<LmVec3F> extra_;
  RWClassicTValOrderedVector<LmTran3D> frames_;
  RWClassicTValOrderedVector<float> distances_;
  std::vector<double> exact_;
  std::vector<SurfaceFrames> onSurfaces_;

  int count_ = 0;
  std::vector<int> starts_;
  std::vector<int> indices_;
  std::vector<LmVec3F> vertices_;
  int walkBegin_ = 0;
  int walkEnd_ = 0;
};

// The extra turns of a projected frame, by normal and approach direction (the
// table of NuVoUtilsAlgProjectCurveOnSurfaces).
void curveProjectionTurns(int normalDirection, int approachDirection, LmTran3D& r1, LmTran3D& r2);

}  // namespace curves
}  // namespace nuvo
