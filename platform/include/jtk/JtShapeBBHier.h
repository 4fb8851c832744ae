// A shape's own bounding-box hierarchy: the definitions of JtShape::buildBBHier and
// JtShape::bbHier. The hierarchy and its builds are the library's header templates
// (collision/BBHier.h), so this header is usable only where they are on the include
// path (the library and its tests); the compiled toolkit never needs it, which keeps
// the toolkit's binaries free of library code.
#pragma once

#include <jtk/JtBBHierTraits.h>
#include <jtk/JtShape.h>

#include "collision/BBHier.h"

inline JtTopoMeshBBHier* JtShape::bbHier() const { return static_cast<JtTopoMeshBBHier*>(bbHier_.get()); }

inline bool JtShape::buildBBHier() {
  Jt::SharedPtr<JtTopoMesh> mesh = getTopoMesh();
  JtTopoMeshBBHier* h = bbHier();
  if (h == nullptr) {
    h = new JtTopoMeshBBHier(mesh);
    bbHier_ = h;
  } else if (h->shape().get() != mesh.get()) {
    h->setShape(mesh);
  }
  return h->build();
}
