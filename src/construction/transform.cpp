// NuVoUtilsTransform: a subtree's geometry moved by rewriting its meshes.
#include <NuVoUtilsTransform.h>

#include <climits>
#include <utility>
#include <vector>

#include <NuVoUtilsTopology.h>
#include <jt/JtInternalsHolder.h>
#include <jtk/JtGroup.h>
#include <jtk/JtNode.h>
#include <jtk/JtPath.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

#include "construction/construction_core.h"

namespace {

template <class T>
bool isKind(const JtNode* node) {
  return node != nullptr && node->isA(T::classTypeID());
}

// Properties whose values refer to data stored with the old node in its file (its
// shape data); a node that replaces it has data of its own.
bool refersToStoredData(const JtPropAtom* key) {
  return key != nullptr && key->toString().str().rfind("JT_LLPROP_", 0) == 0;
}

// Gives `to` copies of from's attributes and its properties.
void copyNodeData(const JtNode& from, JtNode& to) {
  for (int i = 0; i < from.numAttributes(); ++i) {
    if (JtAttribute* a = from.attributeAt(i)) to.addAttribute(a->clone());
  }
  for (int i = 0; i < from.numProperties(); ++i) {
    JtPropAtom *key = nullptr, *value = nullptr;
    if (from.propertyAt(i, key, value) && !refersToStoredData(key)) to.addProperty(key, value, true);
  }
}

}  // namespace

NuVoUtilsTransform::NuVoUtilsTransform(JtNode* root, JtSquareMatrix<float, 4> const& t) : root_(root), t_(t) {}
NuVoUtilsTransform::NuVoUtilsTransform(const NuVoUtilsTransform& other) = default;
NuVoUtilsTransform::NuVoUtilsTransform(NuVoUtilsTransform&& other) noexcept = default;
NuVoUtilsTransform& NuVoUtilsTransform::operator=(const NuVoUtilsTransform& other) = default;
NuVoUtilsTransform& NuVoUtilsTransform::operator=(NuVoUtilsTransform&& other) noexcept = default;
NuVoUtilsTransform::~NuVoUtilsTransform() = default;

bool NuVoUtilsTransform::execute() {
  if (!root_) return false;
  JtPath path;
  return transformNode(root_, path);
}

bool NuVoUtilsTransform::transformNode(Jt::SharedPtr<JtNode>& node, JtPath& path) {
  const Jt::SharedPtr<JtNode> before = node;  // kept while the path may name it
  // A part whose B-rep cannot be removed is walked all the same.
  if (replaceAggPrimSetNodes(node)) stripJtBRep(node);
  if (node.get() != before.get() && path.lastNode() == before.get()) {
    // The path names the node that took the old one's place.
    path.pop();
    path.append(node);
  }
  if (isKind<JtVertexShape>(node)) return transformVertexShape(static_cast<JtVertexShape*>(node.get()), path);
  return transformChildren(node, path);
}

bool NuVoUtilsTransform::transformChildren(JtNode* node, JtPath& path) {
  const int n = node->numChildren(0);
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    Jt::SharedPtr<JtNode> child(node->child(i, 0));
    if (!child) continue;
    cloneIfDuplicateParents(node, child);
    path.append(child);
    // The walk goes on past a shape that could not be transformed.
    const bool done = transformNode(child, path);
    path.pop();
    ok = ok && done;
  }
  return ok;
}

bool NuVoUtilsTransform::cloneIfDuplicateParents(JtNode* parent, Jt::SharedPtr<JtNode>& child) {
  if (!child || child->numParents() <= 1) return true;
  Jt::SharedPtr<JtNode> copy = Jt::clone(child, true);
  if (!copy) return true;
  if (parent->replaceChild(child, copy)) child = copy;
  return true;
}

bool NuVoUtilsTransform::replaceAggPrimSetNodes(Jt::SharedPtr<JtNode>& node) {
  if (!isKind<JtAggPrimSet>(node)) return true;
  JtTopoMesh* mesh = NuVoUtilsTopology::getShapeTopoMesh(node);
  if (mesh == nullptr || !mesh->isA(JtTriStripTopoMesh::classTypeID())) return false;
  Jt::SharedPtr<JtTriStripSet> set(new JtTriStripSet(mesh->vertexRecordPool()->bindings()));
  if (!set->setTopoMesh(mesh)) return false;
  copyNodeData(*node, *set);
  // Every link to the old node goes over to the new set: one replace per entry of
  // its parent list (a parent that holds it twice is listed twice).
  std::vector<JtNode*> parents;
  for (int i = 0; i < node->numParents(); ++i) parents.push_back(node->parent(i));
  for (JtNode* p : parents) p->replaceChild(node, set);
  node = set;
  return true;
}

bool NuVoUtilsTransform::stripJtBRep(JtNode* node) {
  if (!isKind<OrbPartNode>(node)) return true;
  OrbPartNode* part = static_cast<OrbPartNode*>(node);
  if (!part->haveBrep()) return true;
  return part->setBrep(nullptr);
}

bool NuVoUtilsTransform::transformVertexShape(JtVertexShape* shape, JtPath& path) {
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  if (!mesh) return true;

  // M: the transforms from the root's child down to the shape (the root's own is
  // not part of it); T acts in the root's frame, so the local coordinates get
  // M . T . M^-1.
  JtSquareMatrix<float, 4> m;
  path.accumulateTransforms(m, 0, INT_MAX);
  JtSquareMatrix<float, 4> inverse = m;
  bool singular = false;
  inverse.invert(singular);
  if (singular) return false;  // no frame to move the shape in: it stays as it is
  JtSquareMatrix<float, 4> applied = m;
  applied.mult(t_).mult(inverse);

  // The shape gets its own copy, so meshes shared with other shapes keep theirs. The
  // copy is transformed before it is installed: the scene only ever holds whole
  // meshes. The toolkit makes the copy and transforms it in one pass.
  Jt::SharedPtr<JtTopoMesh> copy;
  if (supportsMeshTransform(mesh)) {
    copy = mesh->_cloneTransformed(applied);
  } else {
    copy = mesh->clone(true);
    if (copy && !applyTransformationToMesh(copy, applied)) return false;
  }
  if (!copy) return true;  // no copy: the shape is left alone
  return shape->setTopoMesh(copy);
}

bool NuVoUtilsTransform::supportsMeshTransform(JtTopoMesh* mesh) {
  return mesh != nullptr && !mesh->isA(JtPointTopoMesh::classTypeID()) &&
         !mesh->isA(JtLineStripTopoMesh::classTypeID());
}

bool NuVoUtilsTransform::applyTransformationToMesh(JtTopoMesh* mesh, JtSquareMatrix<float, 4> const& matrix) {
  if (mesh == nullptr) return true;
  if (supportsMeshTransform(mesh)) {
    mesh->transform(matrix);
    return true;
  }
  // Points and line strips may carry 2 or 4 coordinates per vertex: edited by hand.
  JtTopoMeshInternals rec;
  JtTopoMeshInternalsHolder holder(&rec);
  if (!holder.acquire(mesh)) return true;
  nuvo::construction::transformVertices(rec.coords, rec.normals, rec.numVertices, rec.coordsPerVertex, matrix);
  return true;
}

JtTopoMesh* NuVoUtilsTransform::cloneTopoMesh(JtVertexShape* shape) {
  if (shape == nullptr) return nullptr;
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  if (!mesh) return nullptr;
  Jt::SharedPtr<JtTopoMesh> copy(mesh->clone(true));
  if (!copy || !shape->setTopoMesh(copy)) return nullptr;
  return copy;  // the shape keeps it
}

JtXform* NuVoUtilsTransform::cloneXform(JtNode* node, JtXform* xform, int index) {
  if (node == nullptr || xform == nullptr) return nullptr;
  Jt::SharedPtr<JtAttribute> copy(xform->clone());
  if (!copy || !node->replaceAttribute(index, copy)) return nullptr;
  return static_cast<JtXform*>(copy.get());  // the node keeps it
}
