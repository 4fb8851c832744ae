#include <jtk/JtGroup.h>

#include <vector>

JT_DEFINE_TYPE(JtGroup, JtNode)
JT_DEFINE_TYPE(JtLOD, JtGroup)
JT_DEFINE_TYPE(JtRangeLOD, JtLOD)
JT_DEFINE_TYPE(JtSwitch, JtGroup)
JT_DEFINE_TYPE(OrbMetaDataNode, JtGroup)
JT_DEFINE_TYPE(OrbPartNode, OrbMetaDataNode)

JtGroup::~JtGroup() { removeAllChildren(); }

void JtGroup::removeAllChildren() {
  // Unlink first, then release: a release may delete the child.
  Jt::PlatformVector<Jt::SharedPtr<JtNode>> old;
  old.swap(children_);
  for (auto& c : old) c->_removeParentLink(this);
  for (auto& c : old) c.reset();
}

bool JtGroup::acceptsChild(const JtNode* n) const {
  if (n == nullptr || n == this) return false;
  // n must not be an ancestor of this node (a cycle would never be freed). Walk the
  // parents upwards with an explicit stack; DAGs may reach a node several times.
  std::vector<const JtNode*> stack{this};
  std::vector<const JtNode*> seen;
  while (!stack.empty()) {
    const JtNode* x = stack.back();
    stack.pop_back();
    if (x == n) return false;
    bool visited = false;
    for (const JtNode* s : seen) visited = visited || s == x;
    if (visited) continue;
    seen.push_back(x);
    for (int i = 0; i < x->numParents(); ++i) stack.push_back(x->parent(i));
  }
  return true;
}

bool JtGroup::addChild(JtNode* c) { return insertChild(numChildren(), c); }

bool JtGroup::insertChild(int index, JtNode* c) {
  if (!acceptsChild(c) || index < 0 || index > numChildren()) return false;
  children_.insert(children_.begin() + index, Jt::SharedPtr<JtNode>(c));
  c->_addParentLink(this);
  return true;
}

bool JtGroup::replaceChild(JtNode* oldChild, JtNode* newChild) {
  if (oldChild == newChild) return oldChild != nullptr && findChild(oldChild) >= 0;
  const int i = findChild(oldChild);
  if (i < 0 || !acceptsChild(newChild)) return false;
  Jt::SharedPtr<JtNode> keep(oldChild);  // released after the slot changed
  children_[static_cast<std::size_t>(i)] = newChild;
  newChild->_addParentLink(this);
  oldChild->_removeParentLink(this);
  return true;
}

bool JtGroup::removeChild(JtNode* c) { return removeChildAt(findChild(c)); }

bool JtGroup::removeChildAt(int index) {
  if (index < 0 || index >= numChildren()) return false;
  Jt::SharedPtr<JtNode> keep = children_[static_cast<std::size_t>(index)];
  children_.erase(children_.begin() + index);
  keep->_removeParentLink(this);
  return true;
}

int JtGroup::findChild(const JtNode* c) const {
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].get() == c) return static_cast<int>(i);
  }
  return -1;
}

JtBox3<float> JtGroup::bBox(uint64_t pathBits) const {
  if (hasSetBBox()) return JtNode::bBox(pathBits);
  JtBox3<float> box;
  for (const auto& c : children_) {
    JtBox3<float> b = c->bBox(1);
    if (b.isEmpty()) continue;
    const JtXform* x = c->xform();
    if (x != nullptr && !x->matrix().isIdentity()) b.transformAffine(x->matrix());
    box.extend(b);
  }
  return box;
}
