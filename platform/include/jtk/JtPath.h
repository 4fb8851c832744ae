// An instance path: the nodes from a root down to one node. Entry 0 is the root,
// the last entry the node. The path holds no references.
//
// Path bit vectors name one instance path of a node in 64 bits. Reading from the
// node upwards, every node with k > 1 parents contributes one field of
// ceil(log2 k) bits, the index of the parent taken, packed from the low end; a 1 bit
// above the last field ends the vector. Where the fields run out (the remaining
// value is 1) parent 0 is taken, so the value 1 names the path through the first
// parent at every level; a field naming a parent that does not exist takes parent 0.
// getPathBitVec writes the shortest form (no trailing zero fields), so
// JtPath(node, bits).getPathBitVec() gives back bits for every canonical vector and
// JtPath(node, path.getPathBitVec()) gives back the path. Fields beyond 63 bits in
// total cannot be represented and read as parent 0.
#pragma once

#include <cstdint>
#include <vector>

#include <jt/JtSquareMatrix.h>

class JtNode;

class JtPath {
public:
  JtPath() = default;
  JtPath(const JtPath&) = default;
  JtPath(JtPath&&) noexcept = default;
  JtPath& operator=(const JtPath&) = default;
  JtPath& operator=(JtPath&&) noexcept = default;
  virtual ~JtPath() = default;

  // The path of node named by bits (see above); empty for a null node.
  JtPath(JtNode* node, uint64_t bits);
  bool set(JtNode* node, uint64_t bits);

  int length() const { return static_cast<int>(nodes_.size()); }
  bool isEmpty() const { return nodes_.empty(); }
  JtNode* node(int i) const {
    return i >= 0 && i < length() ? nodes_[static_cast<std::size_t>(i)] : nullptr;
  }
  JtNode* lastNode() const { return nodes_.empty() ? nullptr : nodes_.back(); }
  bool append(JtNode* n);
  bool pop();
  void reverse();
  void clear() { nodes_.clear(); }
  // Index of the first entry equal to n, or -1.
  int findNode(const JtNode* n) const;

  // The bit vector of this path, read with entry 0 as the root and the last entry as
  // the node. A path whose consecutive entries are not parent and child gives 1 for
  // the broken links' choices (parent 0).
  uint64_t getPathBitVec() const;

  // Pre-multiplies onto m the transforms of the entries from index `from` to index
  // `to`, both clamped to the path: with row vectors the result is
  //   X_to . X_to-1 . ... . X_from . m
  // (the deepest node's transform acts first). An empty range leaves m unchanged;
  // false only for an empty path.
  bool accumulateTransforms(JtSquareMatrix<float, 4>& m, int from = 0, int to = 0x7fffffff) const;
  bool accumulateTransforms(JtSquareMatrix<double, 4>& m, int from = 0, int to = 0x7fffffff) const;

  friend bool operator==(const JtPath& a, const JtPath& b) { return a.nodes_ == b.nodes_; }
  friend bool operator!=(const JtPath& a, const JtPath& b) { return !(a == b); }

private:
  std::vector<JtNode*> nodes_;
};
