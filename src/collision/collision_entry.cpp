// The collision functions of the procedural interface.
#include <NuVoUtilsInterface.h>

#include <cstdint>

#include <jtk/JtNode.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>

#include "collision/JtShapeBBHier.h"
#include "collision/NuVoUtilsShapesBBHier.h"

namespace NuVoUtilsInterface {

NuVoUtilsShapesBBHier* CreateBBHier(std::vector<NuShapeItem> const& items) {
  // A constructor that raises has its memory freed by the new expression.
  return new NuVoUtilsShapesBBHier(items);
}

void DeleteBBHier(NuVoUtilsShapesBBHier* p) { delete p; }

bool CheckCollisionByBBHier(NuVoUtilsShapesBBHier* a, NuVoUtilsShapesBBHier* b) {
  // The larger hierarchy receives (b on a tie), chosen under both objects' locks.
  return NuVoUtilsShapesBBHier::compare(a, b);
}

void BuildSlowShapeBBHier(JtShape const* shape) {
  if (shape == nullptr) return;
  // A hierarchy last built by the interval sweep is kept; any other, and a shape that
  // has none yet, gets one built with the toolkit's default kind. The shape is the
  // host's live object: its hierarchy is a cache the toolkit keeps on it.
  const JtTopoMeshBBHier* h = nuvo::collision::shapeBBHier(*shape);
  if (h != nullptr && h->_eBuildType == Jt::BBHierTypes::BBH_BUILD_SWEEP) return;
  nuvo::collision::buildShapeBBHier(const_cast<JtShape&>(*shape));
}

bool CheckIntersection(JtShape const* a, JtShape const* b) {
  if (a == nullptr || b == nullptr) return false;
  const JtSquareMatrix<float, 4> identity;
  bool hit = false;
  JtShape::intersect(a, b, identity, identity, hit);
  return hit;
}

namespace {
bool boxesDisjoint(const JtBox3<float>& bx, const JtBox3<float>& by) {
  const bool meet = bx.max[0] >= by.min[0] && by.max[0] >= bx.min[0] && bx.max[1] >= by.min[1] &&
                    by.max[1] >= bx.min[1] && bx.max[2] >= by.min[2] && by.max[2] >= bx.min[2];
  return !meet;
}
bool nodesDisjoint(const JtNode* x, const JtNode* y) {
  if (x == nullptr || y == nullptr) return true;
  return boxesDisjoint(x->bBox(1), y->bBox(1));
}
}  // namespace

bool IsDisjoint(JtPartition* x, JtPartition* y) { return nodesDisjoint(x, y); }
bool IsDisjoint(JtNode const* x, JtNode const* y) { return nodesDisjoint(x, y); }
bool IsDisjoint(JtShape const* x, JtShape const* y) { return nodesDisjoint(x, y); }

}  // namespace NuVoUtilsInterface
