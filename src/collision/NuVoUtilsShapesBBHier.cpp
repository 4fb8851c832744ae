#include "collision/NuVoUtilsShapesBBHier.h"

#include <jtk/JtTriIter.h>
#include <jtk/JtTriSet.h>

NuVoUtilsShapesBBHier::NuVoUtilsShapesBBHier(const std::vector<NuVoUtilsInterface::NuShapeItem>& items) {
  Jt::SharedPtr<JtMappedTriSet> set(new JtMappedTriSet(false, false, false));
  const JtSquareMatrix<float, 4> identity;
  for (const NuVoUtilsInterface::NuShapeItem& item : items) {
    if (item.shape == nullptr) continue;
    Jt::SharedPtr<JtTriIter> it(item.shape->triIter());
    if (it) set->addTriangles(it.get(), identity);
  }
  JtTriStripSet* merged = nullptr;
  set->doexport(merged);
  // The reference is taken before the build, so a build that raises frees the shape.
  shape_ = merged;
  if (shape_) {
    nuvo::collision::buildShapeBBHier(*shape_);
    hier_ = nuvo::collision::shapeBBHier(*shape_);
  }
}

NuVoUtilsShapesBBHier::~NuVoUtilsShapesBBHier() = default;

bool NuVoUtilsShapesBBHier::checkCollision(NuVoUtilsShapesBBHier* other) {
  if (other == nullptr || !hier_ || !other->hier_) return false;
  const JtSquareMatrix<float, 4> identityF;
  JtSquareMatrix<double, 4> ml, mr;
  for (int k = 0; k < 16; ++k) ml[k] = mr[k] = double(identityF[k]);
  intersector_.evaluate(hier_.get(), ml, other->hier_.get(), mr, false);
  return intersector_.hit();
}
