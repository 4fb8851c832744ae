// Copies of scene subtrees.
#include <unordered_map>

#include <jtk/JtErrorState.h>
#include <jtk/JtGroup.h>
#include <jtk/JtNode.h>
#include <jtk/JtShape.h>

namespace {

using Memo = std::unordered_map<const JtNode*, JtNode*>;

// Gives the copy (deep) its own mesh and pool and its own attributes.
void copyOwnData(const JtNode* src, JtNode* copy) {
  for (int i = 0; i < copy->numAttributes(); ++i) copy->replaceAttribute(i, copy->attributeAt(i)->clone());
  if (src->isA(OrbPartNode::classTypeID())) {
    static_cast<const OrbPartNode*>(src)->_copyBrepInto(*static_cast<OrbPartNode*>(copy));
    return;
  }
  if (!src->isA(JtShape::classTypeID())) return;
  if (src->isA(Jt::SkinnedShape::classTypeID())) {
    const auto* s = static_cast<const Jt::SkinnedShape*>(src);
    Jt::SharedPtr<JtTopoMesh> base = s->baseTopoMesh();
    if (!base) return;
    Jt::SharedPtr<JtTopoMesh> m(base->clone(true));
    if (!m) JtErrorState::throwStdError("Jt", "clone", "pMesh", 5);
    static_cast<Jt::SkinnedShape*>(copy)->setBaseTopoMesh(m, JtBox3<float>());
    return;
  }
  Jt::SharedPtr<JtTopoMesh> mesh = static_cast<const JtShape*>(src)->getTopoMesh();
  if (!mesh) return;
  Jt::SharedPtr<JtTopoMesh> m(mesh->clone(true));
  if (!m) JtErrorState::throwStdError("Jt", "clone", "pMesh", 5);
  static_cast<JtShape*>(copy)->setTopoMesh(m);
}

JtNode* cloneNode(const JtNode* n, bool deep, Memo& memo) {
  JtNode* copy = n->_shallowCopy(deep);
  if (copy == nullptr) JtErrorState::throwStdError("Jt", "clone", "pCopy", 20);
  memo[n] = copy;
  try {
    if (deep) copyOwnData(n, copy);
    for (int i = 0; i < n->numChildren(); ++i) {
      JtNode* c = n->child(i);
      if (c == nullptr) continue;
      JtNode* cc = c;
      if (deep) {
        auto it = memo.find(c);
        cc = it != memo.end() ? it->second : cloneNode(c, deep, memo);
      }
      copy->addChild(cc);
    }
  } catch (...) {
    // Not yet attached anywhere: nobody else will free it.
    memo.erase(n);
    if (copy->refCount() == 0) delete copy;
    throw;
  }
  return copy;
}

}  // namespace

namespace Jt {

JtNode* _cloneRaw(const JtNode* node, bool deep) {
  if (node == nullptr) return nullptr;
  Memo memo;
  return cloneNode(node, deep, memo);
}

Jt::SharedPtr<JtNode> clone(const JtNode* node, bool deep) { return Jt::SharedPtr<JtNode>(_cloneRaw(node, deep)); }

}  // namespace Jt
