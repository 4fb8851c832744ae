// Part-node geometry utilities: the precise representations of part nodes, their XT
// part ids, unloading and rescaling through the XT utility manager, and transforms.
#include <NuVoUtilsGeomUtilities.h>

#include <jt/JtSharedPtr.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtBrep.h>
#include <jtk/JtGroup.h>
#include <jtk/JtQuill.h>
#include <jtk/JtStdException.h>
#include <jtk/JtWFRep.h>
#include <jtk/JtXTBrep.h>
#include <suite/CKelmetMgr.h>

namespace {
// The XT geometry the library hands out is in millimetres.
constexpr double XT_MILLIMETRE_SCALE = 0.001;
}  // namespace

bool NuVoUtilsGeomUtilities::ScaleGeom(OrbPartNode* part, float scale) {
  CKelmetMgr* xt = CKelmetMgr::the();
  if (xt == nullptr) return false;
  // Outcome of the B-reps (XT and JT) and of the wireframe. Both B-rep scalings must
  // succeed for the B-rep outcome to hold: a failed XT scaling is not hidden by a JT
  // one that worked.
  bool brepsOk = true;
  bool wireOk = true;
  if (part->haveXTBrep() && part->ensureXTBrep()) {
    if (JtXTBrep* brep = getJtXTBrepOfOrbPartNode(part)) {
      if (getXtPartOfJtXTBrep(brep).length() > 0) {
        brepsOk = xt->setXTBrepScale(brep, XT_MILLIMETRE_SCALE) == 0;
        wireOk = true;
      }
    }
  }
  if (part->haveBrep() && ensureJtBrep(part)) {
    if (JtBrep* brep = getJtBrepOfOrbPartNode(part)) {
      brepsOk = (xt->scaleBrep(brep, static_cast<double>(scale)) == 0) && brepsOk;
    }
  }
  if (part->haveWFRep() && part->ensureWFRep()) {
    if (JtWFRep* wf = getJtWFRepOfOrbPartNode(part)) {
      wireOk = xt->scaleWFRep(wf, static_cast<double>(scale)) == 0;
    }
  }
  return brepsOk && wireOk;
}

JtFixedVec<float, 3> NuVoUtilsGeomUtilities::computeJtNodePosition(JtNode const* node) {
  JtFixedVec<float, 3> position(0.0f, 0.0f, 0.0f);
  const Jt::SharedPtr<JtState> state = node->getState(1);
  if (!state) return position;
  const JtAttribute* a = state->attribute(JtState::s_iPosXform);
  if (a == nullptr || !a->isA(JtXform::classTypeID())) return position;
  const JtSquareMatrix<float, 4> m = getJtMatrix4fOfXform(static_cast<const JtXform*>(a));
  if (!m.isIdentity()) position = JtFixedVec<float, 3>(m[12], m[13], m[14]);
  return position;
}

bool NuVoUtilsGeomUtilities::ensureJtBrep(OrbPartNode const* part) {
  try {
    return part->ensureBrep();
  } catch (const Jt::StdException&) {
    return false;
  }
}

JtBrep* NuVoUtilsGeomUtilities::getJtBrepOfOrbPartNode(OrbPartNode const* part) {
  if (!ensureJtBrep(part)) return nullptr;
  return JtBrep::partBrep(part).get();
}

JtQuill* NuVoUtilsGeomUtilities::getJtQuillOfOrbPartNode(OrbPartNode const* part) {
  part->ensureQuill();
  return JtQuill::partQuill(part).get();
}

JtWFRep* NuVoUtilsGeomUtilities::getJtWFRepOfOrbPartNode(OrbPartNode const* part) {
  part->ensureWFRep();
  return JtWFRep::partWFRep(part).get();
}

JtXTBrep* NuVoUtilsGeomUtilities::getJtXTBrepOfOrbPartNode(OrbPartNode const* part) {
  part->ensureXTBrep();
  return JtXTBrep::partXTBrep(part).get();
}

JtVec<int> NuVoUtilsGeomUtilities::getXtPartOfJtXTBrep(JtXTBrep const* brep) {
  JtVec<int> ids;
  brep->getPart(ids);
  return ids;
}

JtSquareMatrix<double, 4> NuVoUtilsGeomUtilities::getJtMatrix4dOfXform(JtXform const* xform) {
  const uint32_t both = JtXform::_MIXED_ACCUM_MODIFIED | JtXform::_IS_MIXED_ACCUM;
  if ((xform->stateFlags() & both) == both) const_cast<JtXform*>(xform)->_composeMixed();
  return xform->matrix();
}

JtSquareMatrix<float, 4> NuVoUtilsGeomUtilities::getJtMatrix4fOfXform(JtXform const* xform) {
  const JtSquareMatrix<double, 4> d = getJtMatrix4dOfXform(xform);
  JtSquareMatrix<float, 4> f;
  for (int k = 0; k < 16; ++k) f[k] = static_cast<float>(d[k]);
  return f;
}

bool NuVoUtilsGeomUtilities::unloadXTBrepOfOrbPartNode(JtNode const* node) {
  if (node == nullptr || !node->isA(OrbPartNode::classTypeID())) return false;
  return const_cast<OrbPartNode*>(static_cast<const OrbPartNode*>(node))->unloadXTBrep();
}
