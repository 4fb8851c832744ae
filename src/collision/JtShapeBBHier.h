// A shape's own bounding-box hierarchy over its mesh. The toolkit keeps it on the
// shape as a counted object (JtShape::_bbHierObject); the hierarchy classes and their
// builds are the library's templates, so making and typing it happens here.
#pragma once

#include <jtk/JtBBHierTraits.h>
#include <jtk/JtShape.h>

#include "collision/BBHier.h"

namespace nuvo {
namespace collision {

// The shape's hierarchy (borrowed), null before the first build.
inline JtTopoMeshBBHier* shapeBBHier(const JtShape& shape) {
  return static_cast<JtTopoMeshBBHier*>(shape._bbHierObject());
}

// Makes the shape's hierarchy the first time (over its current mesh, which a later
// call follows when the shape's mesh was replaced) and builds it with the toolkit's
// default build kind; the build's result.
inline bool buildShapeBBHier(JtShape& shape) {
  Jt::SharedPtr<JtTopoMesh> mesh = shape.getTopoMesh();
  JtTopoMeshBBHier* h = shapeBBHier(shape);
  if (h == nullptr) {
    h = new JtTopoMeshBBHier(mesh);
    shape._setBBHierObject(h);
  } else if (h->shape().get() != mesh.get()) {
    h->setShape(mesh);
  }
  return h->build();
}

}  // namespace collision
}  // namespace nuvo
