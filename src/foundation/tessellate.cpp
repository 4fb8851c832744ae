// NuVoUtilsTessellate: a part's wireframe tessellated through the XT manager.
#include <NuVoUtilsTessellate.h>

#include <algorithm>
#include <cmath>

#include <NuVoUtilsGeomUtilities.h>
#include <jtk/JtBrepTessParams.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartUtil.h>
#include <jtk/JtPath.h>
#include <jtk/JtShape.h>
#include <jtk/JtWFRep.h>
#include <suite/CKelmetMgr.h>

// Turns the wireframe of the part that owns a polyline node into a new polyline set. The part is
// looked up along the path given by the node and its key, the caller's tolerances are tightened by
// the part's own, and the XT manager does the tessellation. Each step can give up, in which case
// tessellate returns false and leaves the caller's result as it was.
NuVoUtilsTessellate::NuVoUtilsTessellate(JtNode const* node, unsigned long long pathKey,
                                         ApiApproxTessellationParams const& tolerances)
    : node_(node), pathKey_(pathKey), tolerances_(tolerances) {}

bool NuVoUtilsTessellate::tessellate(Jt::SharedPtr<JtNode>& result) const {
  if (node_ == nullptr || !node_->isA(JtPolylineSet::classTypeID())) return false;
  OrbPartNode* part = findOrbPartNode();
  if (part == nullptr || !part->haveWFRep()) return false;
  JtBrepTessParams params(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false, JtBrepTessParams::kAll);
  setTessParams(part, params);
  part->ensureWFRep();
  Jt::SharedPtr<JtPolylineSet> set = tesselateWfReps(part, params);
  if (!set) return false;
  // The caller's pointer takes the set over: it ends with that one reference.
  result = set;
  return true;
}

OrbPartNode* NuVoUtilsTessellate::findOrbPartNode() const {
  // JtPath takes a non-const node, hence the cast. The first part met from index 0 wins if the
  // path holds several.
  const JtPath path(const_cast<JtNode*>(node_), pathKey_);
  for (int i = 0; i < path.length(); ++i) {
    JtNode* n = path.node(i);
    if (n != nullptr && n->isA(OrbPartNode::classTypeID())) return static_cast<OrbPartNode*>(n);
  }
  return nullptr;
}

void NuVoUtilsTessellate::setTessParams(OrbPartNode* part, JtBrepTessParams& params) const {
  // Chordal and length tolerances are negated here, so for chordal values the finer one is the
  // larger: a caller's 0.01 becomes -0.01, and a part's -0.002 replaces it through max.
  double chordal = -tolerances_.chordalTol();
  double angular = tolerances_.angularTol();
  const double length = -tolerances_.lengthTol();
  part->ensureMetaData();
  double partChordal = 0.0, partAngular = 0.0;
  if (JtPartUtil::getTessellationParameters(part, partChordal, partAngular)) {
    if (std::isfinite(partChordal) && partChordal < 0.0) chordal = std::max(partChordal, chordal);
    // Zero or a non-finite value leaves the caller's angle in force. Otherwise the smaller angle
    // wins: 15 from the caller and 10 from the part give 10.
    if (std::isfinite(partAngular) && partAngular != 0.0) angular = std::min(partAngular, angular);
  }
  params.setChordalTol(static_cast<float>(chordal));
  params.setAngularTol(static_cast<float>(angular));
  params.setLengthTol(static_cast<float>(length));
}

Jt::SharedPtr<JtPolylineSet> NuVoUtilsTessellate::tesselateWfReps(OrbPartNode const* part,
                                                                   JtBrepTessParams const& params) const {
  const JtWFRep* wf = NuVoUtilsGeomUtilities::getJtWFRepOfOrbPartNode(part);
  const int count = wf != nullptr ? wf->numWires() : 0;
  CKelmetMgr* xt = CKelmetMgr::the();
  if (count <= 0 || xt == nullptr) return Jt::SharedPtr<JtPolylineSet>();
  Jt::SharedPtr<JtPolylineSet> lines;
  // A nonzero code means failure, and whatever was put in lines is dropped. Even on success lines
  // may be null, which tessellate checks.
  if (xt->tessellateWFReps(part, count, params, lines) != 0) return Jt::SharedPtr<JtPolylineSet>();
  return lines;
}
