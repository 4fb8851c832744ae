// The mesh getters: how the library reaches the topological mesh behind a shape.
// The shape keeps its mesh alive, so the counted pointer of the shape's accessor is
// let go before returning and the raw pointer is handed out borrowed.
#include <NuVoUtilsTopology.h>

#include <jtk/JtGroup.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

namespace {

template <class T>
bool isKind(const JtNode* node) {
  return node->isA(T::classTypeID());
}

// The mesh-bearing shape behind node, or null.
const JtShape* meshBearingShape(const JtNode* node) {
  if (node == nullptr) return nullptr;
  if (isKind<JtVertexShape>(node)) return static_cast<const JtShape*>(node);
  if (isKind<JtAggPrimSet>(node) && isKind<JtPrimitiveShape>(node)) return static_cast<const JtShape*>(node);
  if (isKind<Jt::SkinnedShape>(node)) return static_cast<const JtShape*>(node);
  return nullptr;
}

}  // namespace

const JtTopoMesh* NuVoUtilsTopology::getShapeConstTopoMesh(const JtNode* node) {
  const JtShape* shape = meshBearingShape(node);
  if (shape == nullptr) return nullptr;
  // A skinned shape's constant mesh is its deformed mesh, which its mesh accessor
  // gives (and keeps).
  if (isKind<Jt::SkinnedShape>(shape)) return shape->getTopoMesh().get();
  return shape->getConstTopoMesh().get();
}

JtTopoMesh* NuVoUtilsTopology::getShapeTopoMesh(const JtNode* node) {
  const JtShape* shape = meshBearingShape(node);
  return shape != nullptr ? shape->getTopoMesh().get() : nullptr;
}

JtTopoMesh* NuVoUtilsTopology::getShapeFacetsTopoMesh(const JtNode* node) {
  if (node == nullptr || isKind<JtPolylineSet>(node)) return nullptr;
  return getShapeTopoMesh(node);
}

JtTopoMesh* NuVoUtilsTopology::getTopoMeshOfLOD0(JtNode* node) {
  while (node != nullptr && !isKind<JtRangeLOD>(node)) node = node->child(0, 0);
  if (node == nullptr) return nullptr;
  JtNode* level0 = node->child(0, 0);
  if (level0 == nullptr) return nullptr;
  if (isKind<JtVertexShape>(level0)) return getShapeTopoMesh(level0);
  JtNode* inner = level0->child(0, 0);
  if (inner != nullptr && isKind<JtVertexShape>(inner)) return getShapeTopoMesh(inner);
  return nullptr;
}
