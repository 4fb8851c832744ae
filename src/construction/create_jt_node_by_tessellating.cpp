// Part nodes tessellated from XT parts by the suite's XT utility manager.
#include <NuVoUtilsCreateJtNodeByTessellating.h>

#include <NuVoUtilsTopology.h>
#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtBrepTessParams.h>
#include <jtk/JtGroup.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtTriStripper.h>
#include <suite/ApiApproxTessellationParams.h>
#include <suite/CKelmetMgr.h>

namespace {

// The part's length unit in the manager: millimetres, in metres.
constexpr double XT_PART_SCALE = 0.001;
// The library's tolerances are in millimetres; the manager takes metres.
constexpr double MM_TO_XT = 0.001;
// The length tolerance the manager takes is the facet diagonal's, about sqrt(2)
// times the edge's.
constexpr double LENGTH_TO_DIAGONAL = 1.4143;
// The part node's version argument.
constexpr int PART_NODE_VERSION = 99;

// Gives back one reference of each set.
void releaseAll(JtVec<JtTriStripSet*>& sets) {
  for (JtTriStripSet* s : sets) Jt::release(s);
  sets.setLength(0);
}

}  // namespace

const int NuVoUtilsCreateJtNodeByTessellating::UNDEF;

NuVoUtilsCreateJtNodeByTessellating::NuVoUtilsCreateJtNodeByTessellating(int xtPartId,
                                                                         ApiApproxTessellationParams const& params)
    : xtPartId_(xtPartId), params_(&params) {}

JtNode* NuVoUtilsCreateJtNodeByTessellating::generateJtNode() const {
  if (CKelmetMgr::the() == nullptr) return nullptr;
  JtVec<JtTriStripSet*> sets = tessellate();
  if (sets.isEmpty()) return nullptr;
  try {
    Jt::SharedPtr<JtRangeLOD> lod(new JtRangeLOD);
    for (JtTriStripSet* s : sets) lod->addChild(s);
    Jt::SharedPtr<OrbPartNode> part(new OrbPartNode(PART_NODE_VERSION));
    part->addChild(lod.get());
    releaseAll(sets);  // the level of detail holds them now
    return part.release();
  } catch (...) {
    releaseAll(sets);
    throw;
  }
}

JtVec<JtTriStripSet*> NuVoUtilsCreateJtNodeByTessellating::tessellate() const {
  JtVec<JtTriStripSet*> result;
  CKelmetMgr* xt = CKelmetMgr::the();
  if (xtPartId_ == UNDEF || xt == nullptr) return result;
  JtBrepTessParams params(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false, JtBrepTessParams::TessLogicType(0));
  setTessParams(params);
  ensureXtScaling();
  JtVec<long> faceIds;
  JtVec<JtFixedVec<float, 3>> points;
  JtVec<JtTriStripSet*> made;
  // The manager hands its sets over holding no reference: each is adopted at once,
  // so that every path out (a failure, an exception) gives back all of them.
  auto adopt = [&] {
    for (JtTriStripSet* s : made) {
      if (s == nullptr) continue;
      Jt::addRef(s);
      result.append(s);
    }
    made.setLength(0);
  };
  int r = -1;
  try {
    r = xt->tessellatePart(xtPartId_, params, faceIds, points, made);
    adopt();
  } catch (...) {
    adopt();
    releaseAll(result);
    throw;
  }
  if (r != 0) {
    releaseAll(result);
    return result;
  }
  try {
    stripShapes(result);
  } catch (...) {
    releaseAll(result);
    throw;
  }
  return result;
}

void NuVoUtilsCreateJtNodeByTessellating::setTessParams(JtBrepTessParams& params) const {
  params.setChordalTol(static_cast<float>(params_->chordalTol() * -1.0 * MM_TO_XT));
  params.setAngularTol(static_cast<float>(params_->angularTol()));
  params.setLengthTol(static_cast<float>(params_->lengthTol() * LENGTH_TO_DIAGONAL * MM_TO_XT));
}

void NuVoUtilsCreateJtNodeByTessellating::stripShapes(JtVec<JtTriStripSet*> sets) const {
  Jt::SharedPtr<JtTriStripperEngine> engine(new JtTriStripperEngine);
  for (JtTriStripSet* s : sets) {
    JtTopoMesh* mesh = NuVoUtilsTopology::getShapeTopoMesh(s);
    if (mesh == nullptr) continue;
    engine->apply(mesh, mesh);
    mesh->vertexRecordPool()->optimizePoolCache();
  }
}

void NuVoUtilsCreateJtNodeByTessellating::ensureXtScaling() const {
  if (CKelmetMgr* xt = CKelmetMgr::the()) xt->setPartScale(xtPartId_, XT_PART_SCALE);
}
