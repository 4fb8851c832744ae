// Scene searches: visible nodes of a kind, the colour of a subtree, and the
// complexity that shared nodes give a hierarchy.
#include <NuVoUtilsComputeHierarchyComplexity.h>
#include <NuVoUtilsNodeGetShapeColor.h>
#include <NuVoUtilsSearchVisibleNodes.h>

#include <algorithm>
#include <limits>
#include <new>

#include <NuVoUtilsInterface.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtGroup.h>
#include <jtk/JtNode.h>
#include <jtk/JtSearchTraverser.h>
#include <jtk/JtShape.h>

// ---------------------------------------------------------------- visible nodes

NuVoUtilsSearchVisibleNodes::NuVoUtilsSearchVisibleNodes() = default;
NuVoUtilsSearchVisibleNodes::NuVoUtilsSearchVisibleNodes(const NuVoUtilsSearchVisibleNodes& other) = default;
NuVoUtilsSearchVisibleNodes::NuVoUtilsSearchVisibleNodes(NuVoUtilsSearchVisibleNodes&& other) noexcept = default;
NuVoUtilsSearchVisibleNodes& NuVoUtilsSearchVisibleNodes::operator=(const NuVoUtilsSearchVisibleNodes& other) = default;
NuVoUtilsSearchVisibleNodes& NuVoUtilsSearchVisibleNodes::operator=(NuVoUtilsSearchVisibleNodes&& other) noexcept =
    default;
NuVoUtilsSearchVisibleNodes::~NuVoUtilsSearchVisibleNodes() = default;

bool NuVoUtilsSearchVisibleNodes::traverse(JtNode* root, JtType const& type, JtVec<JtPath>& paths) {
  JtPath path;
  path.append(root);
  traverseRecursive(root, type, path);
  if (&paths != this) paths = *this;
  return true;
}

void NuVoUtilsSearchVisibleNodes::traverseRecursive(JtNode* node, JtType const& type, JtPath& path) {
  if (node == nullptr) return;
  // The toolkit's search walks with its own stack, so deep scenes do not exhaust the
  // call stack; it passes over hidden subtrees and stops at each match.
  JtSearchTraverser search;
  search.setNodeType(&type, false);
  search.setVisibleOnly(true);
  search.setDescendIntoMatches(false);
  JtSearchTraverser::PathList found;
  search.traverse(node, found, JtSearchTraverser::kFindAll);
  for (const JtPath& f : found) {
    // f starts at node, which path already ends with.
    JtPath full(path);
    for (int i = 1; i < f.length(); ++i) full.append(f.node(i));
    append(full);
  }
}

// ---------------------------------------------------------------- subtree colour

ApiGraColor NuVoUtilsNodeGetShapeColor::color_;
bool NuVoUtilsNodeGetShapeColor::isColorFound_ = false;

namespace {

void foundColor(ApiGraColor& out, const JtFixedVec<float, 4>& c) { out = ApiGraColor(c[0], c[1], c[2], c[3]); }

}  // namespace

NuVoUtilsNodeGetShapeColor::NuVoUtilsNodeGetShapeColor(JtNode* root) : root_(root) {}

void NuVoUtilsNodeGetShapeColor::execute() {
  color_ = ApiGraColor();
  isColorFound_ = false;
  if (root_ == nullptr) return;
  Jt::SharedPtr<JtStackNodeIter> walker(new JtStackNodeIter);
  JtRefCountedHandle<JtRefCountedBody> data(new (std::nothrow) JtRefCountedBody);
  walker->registerAction(JtNodeIter::kPreAction, &preActOnNode, data);
  walker->registerAction(JtNodeIter::kPostAction, &postActOnNode, data);
  walker->run(root_, 1, data, 0.0f);
}

ApiGraColor NuVoUtilsNodeGetShapeColor::color() { return color_; }

bool NuVoUtilsNodeGetShapeColor::isColorFound() const { return isColorFound_; }

bool NuVoUtilsNodeGetShapeColor::preActOnNode(JtNodeIter* iter, JtNodeIter::ActionTime, int, JtNode* node,
                                              uint64_t, JtRefCountedHandle<JtRefCountedBody>& data, float value) {
  if (node->isA(JtShape::classTypeID())) {
    JtFixedVec<float, 4> c;
    if (NuVoUtilsInterface::computeShapeColor(static_cast<const JtShape*>(node), c) ||
        NuVoUtilsInterface::computeNodeColor(node, c)) {
      foundColor(color_, c);
      isColorFound_ = true;
      return false;  // nothing later can change the answer
    }
    return true;
  }
  if (node->isA(JtGroup::classTypeID())) {
    // Last child first, so that the walker visits them in index order.
    auto* stack = static_cast<JtStackNodeIter*>(iter);
    for (int i = node->numChildren(0) - 1; i >= 0; --i) {
      if (JtNode* c = node->child(i, 0)) stack->push(c, data, value);
    }
  }
  return true;
}

bool NuVoUtilsNodeGetShapeColor::postActOnNode(JtNodeIter*, JtNodeIter::ActionTime, int, JtNode* node, uint64_t,
                                               JtRefCountedHandle<JtRefCountedBody>&, float) {
  if (isColorFound_ || node->isA(JtShape::classTypeID())) return true;
  JtFixedVec<float, 4> c;
  if (NuVoUtilsInterface::computeNodeColor(node, c)) {
    foundColor(color_, c);
    isColorFound_ = true;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- complexity

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t saturatingMul(int64_t a, int64_t b) {  // a, b >= 0
  if (a == 0 || b == 0) return 0;
  return a > kMax / b ? kMax : a * b;
}

int64_t saturatingAdd(int64_t a, int64_t b) {  // a, b >= 0
  return a > kMax - b ? kMax : a + b;
}

}  // namespace

NuVoUtilsComputeHierarchyComplexity::NuVoUtilsComputeHierarchyComplexity(JtNode const* root, int limit)
    : root_(root), limit_(limit) {}

bool NuVoUtilsComputeHierarchyComplexity::IsComplexityHigherThanLimit() {
  complexity_ = 0;
  if (root_ == nullptr) return complexity_ > limit_;
  // A root that nothing instances (a partition as opened) exists once.
  const int64_t rootMultiplicity = std::max(1, root_->numParents());
  complexity_ = rootMultiplicity - 1;
  const int n = root_->numChildren(0);
  for (int i = 0; i < n && complexity_ <= limit_; ++i) {
    computeComplexityTraverse(root_->child(i, 0), root_, rootMultiplicity);
  }
  return complexity_ > limit_;
}

void NuVoUtilsComputeHierarchyComplexity::computeComplexityTraverse(JtNode const* node, JtNode const* parent,
                                                                    int64_t multiplicity) {
  if (node == nullptr) return;
  if (parent != nullptr && node->parent(0) != parent) return;
  multiplicity = saturatingMul(multiplicity, std::max(1, node->numParents()));
  complexity_ = saturatingAdd(complexity_, multiplicity - 1);
  const int n = node->numChildren(0);
  for (int i = 0; i < n && complexity_ <= limit_; ++i) {
    computeComplexityTraverse(node->child(i, 0), node, multiplicity);
  }
}
