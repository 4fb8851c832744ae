// The bounding-box hierarchy over a group of shapes behind CreateBBHier: the
// triangles of every shape merged into one new tri-strip shape, that shape's
// hierarchy, and the traversal object whose atom caches survive from one comparison
// to the next.
#pragma once

#include <vector>

#include <NuVoUtilsInterface.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtShape.h>

#include "collision/JtShapeBBHier.h"  // first: brings the hierarchy templates
#include "collision/JtBBHierShapeIntersect.h"

using JtBBHierShapeIntersect = JtBBHierShapeIntersectT<JtTopoMeshBBHier>;

class NuVoUtilsShapesBBHier {
public:
  // Merges the items' triangles (in item order, shape coordinates) and builds the
  // merged shape's hierarchy.
  // @throw Jt::StdException from the build (the references taken so far are given
  //        back by the members' destructors).
  explicit NuVoUtilsShapesBBHier(const std::vector<NuVoUtilsInterface::NuShapeItem>& items);
  virtual ~NuVoUtilsShapesBBHier();
  NuVoUtilsShapesBBHier(const NuVoUtilsShapesBBHier&) = delete;
  NuVoUtilsShapesBBHier& operator=(const NuVoUtilsShapesBBHier&) = delete;

  // Whether a triangle of this group touches one of other's: this hierarchy is the
  // traversal's left side (its triangles stay cached here), other's the right side.
  // False for a null other.
  bool checkCollision(NuVoUtilsShapesBBHier* other);
  // Triangles in the hierarchy.
  unsigned atomCount() const { return hier_ ? hier_->_nAtoms : 0u; }

  const JtTopoMeshBBHier* hierarchy() const { return hier_.get(); }
  const JtShape* mergedShape() const { return shape_.get(); }
  const JtBBHierShapeIntersect& intersector() const { return intersector_; }

private:
  // Released in reverse order: the intersector, then the shape, then the hierarchy.
  Jt::SharedPtr<JtTopoMeshBBHier> hier_;
  Jt::SharedPtr<JtShape> shape_;
  JtBBHierShapeIntersect intersector_;
};
