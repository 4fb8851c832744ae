// Searches of a scene subtree for nodes of one kind, giving the instance path of
// every match.
//
//   Jt::SharedPtr<JtSearchTraverser> search(new JtSearchTraverser);
//   search->setNodeType(JtLOD::classTypeID(), false);
//   JtSearchTraverser::PathList paths;
//   search->traverse(root, paths, JtSearchTraverser::kFindAll);
//   for (const JtPath& p : paths) { JtNode* lod = p.lastNode(); ... }
//
// The walk is depth first, children in index order (null children skipped), along
// every instance path: a node reached through several parents is visited once per
// path, and the paths found run from the search root (entry 0) to the match (last
// entry). The root itself may match. The search goes on below a match, so nested
// matches are found too, unless setDescendIntoMatches(false) stops it there.
// Partitions, levels of detail, switches and part nodes are groups like any other:
// every child is searched, whichever a switch shows. With setVisibleOnly(true) a
// hidden node (visibility word 0) is passed over with its whole subtree.
#pragma once

#include <vector>

#include <jtk/JtPath.h>
#include <jtk/JtRefCounted.h>

class JtNode;

class JtSearchTraverser : public JtRefCounted {
  JT_DECLARE_TYPE(JtSearchTraverser)
public:
  using PathList = std::vector<JtPath>;
  // traverse modes: the first match only, or every match.
  enum : int { kFindFirst = 0, kFindAll = 1 };

  JtSearchTraverser() = default;

  // The kind searched for: nodes whose kind is t (exact) or derives from it. Null
  // matches nothing. True.
  bool setNodeType(const JtType* t, bool exact);
  const JtType* nodeType() const { return type_; }
  bool exactType() const { return exact_; }
  // Whether hidden nodes and their subtrees are left out (default false).
  void setVisibleOnly(bool on) { visibleOnly_ = on; }
  bool visibleOnly() const { return visibleOnly_; }
  // Whether the search goes on below a match (default true).
  void setDescendIntoMatches(bool on) { descendIntoMatches_ = on; }
  bool descendIntoMatches() const { return descendIntoMatches_; }

  // Appends to paths the path of every match in root's subtree (or of the first one,
  // for kFindFirst); paths is not cleared. Returns true when something matched.
  // root can be null (nothing matches).
  bool traverse(JtNode* root, PathList& paths, int mode = kFindAll) const;

  // Whether node is of the kind searched for.
  bool matches(const JtNode* node) const;

private:
  const JtType* type_ = nullptr;
  bool exact_ = false;
  bool visibleOnly_ = false;
  bool descendIntoMatches_ = true;
};
