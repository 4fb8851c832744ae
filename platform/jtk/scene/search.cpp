// Searches of scene subtrees by node kind.
#include <jtk/JtSearchTraverser.h>

#include <jtk/JtNode.h>

JT_DEFINE_TYPE(JtSearchTraverser, JtRefCounted)

bool JtSearchTraverser::setNodeType(const JtType* t, bool exact) {
  type_ = t;
  exact_ = exact;
  return true;
}

bool JtSearchTraverser::matches(const JtNode* node) const {
  if (node == nullptr || type_ == nullptr) return false;
  return exact_ ? node->typeID() == type_ : node->isA(type_);
}

bool JtSearchTraverser::traverse(JtNode* root, PathList& paths, int mode) const {
  if (root == nullptr) return false;
  const std::size_t before = paths.size();
  // An explicit stack of (node, next child) keeps deep scenes off the call stack; the
  // path under construction is the stack's nodes.
  struct Frame {
    JtNode* node;
    int next;
  };
  if (visibleOnly_ && root->visibility() == 0) return false;
  std::vector<Frame> stack{{root, 0}};
  JtPath path;
  path.append(root);
  if (matches(root)) {
    paths.push_back(path);
    if (mode == kFindFirst || !descendIntoMatches_) return true;
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.node->numChildren(0)) {
      stack.pop_back();
      path.pop();
      continue;
    }
    JtNode* c = f.node->child(f.next++, 0);
    if (c == nullptr || (visibleOnly_ && c->visibility() == 0)) continue;
    path.append(c);
    if (matches(c)) {
      paths.push_back(path);
      if (mode == kFindFirst) return true;
      if (!descendIntoMatches_) {
        path.pop();
        continue;
      }
    }
    stack.push_back({c, 0});
  }
  return paths.size() > before;
}
