// NuVoUtilsCreateJtNodeByTessellating: a new part node of tri-strip shapes tessellated
// from an XT part by the suite's XT utility manager (CKelmetMgr).
//
//   ApiApproxTessellationParams tol(0.1, 2.0, 0.35);  // chordal mm, length mm, angular rad
//   NuVoUtilsCreateJtNodeByTessellating builder(xtPartId, tol);
//   JtNode* part = builder.generateJtNode();           // one reference for the caller
//   if (part != nullptr) { parent->addChild(part); NuVoUtilsInterface::unref(part); }
//
// The part node (an OrbPartNode) holds one JtRangeLOD holding the manager's sets in
// its order, each re-stripped (JtTriStripperEngine) and its vertex records put in
// the order its strips use them (JtVertexRecordPool::optimizePoolCache).
// Tolerances reach the manager as its tessellation parameters: the chordal one
// negated and scaled from millimetres by 0.001, the angular one as it is, the
// length one scaled by 1.4143 x 0.001.
//
// Not reentrant: every tessellation sets the XT part's scale in the manager to 0.001
// (millimetres), which stays in force for the manager's other users.
// The tolerance record is borrowed and must outlive the object.
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtVec.h>

class ApiApproxTessellationParams;
class JtBrepTessParams;
class JtNode;
class JtTriStripSet;

class NUVO_API NuVoUtilsCreateJtNodeByTessellating {
public:
  // xtPartId: the XT part's id, or UNDEF (-1) for none.
  NuVoUtilsCreateJtNodeByTessellating(int xtPartId, ApiApproxTessellationParams const& params);

  // The new part node, holding one reference for the caller (release it with
  // NuVoUtilsInterface::unref); its level of detail and sets belong to it. Null, with
  // nothing kept, when there is no XT utility manager, the part id is UNDEF, the
  // manager's part tessellation fails (every set it made is released) or gives no
  // set. Null entries of the manager's list are left out.
  // @throw std::bad_alloc (nothing is kept then).
  JtNode* generateJtNode() const;

private:
  static const int UNDEF = -1;

  // The manager's sets for the part, re-stripped, each holding one reference for the
  // caller; empty on failure (the manager's sets released).
  JtVec<JtTriStripSet*> tessellate() const;
  void setTessParams(JtBrepTessParams& params) const;
  void stripShapes(JtVec<JtTriStripSet*> sets) const;
  void ensureXtScaling() const;

  int xtPartId_;
  ApiApproxTessellationParams const* params_;
};
