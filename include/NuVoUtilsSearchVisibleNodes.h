// NuVoUtilsSearchVisibleNodes: the instance paths of the visible nodes of one kind
// in a subtree.
//
//   NuVoUtilsSearchVisibleNodes search;
//   JtVec<JtPath> parts;
//   search.traverse(root, *OrbPartNode::classTypeID(), parts);
//   for (const JtPath& p : parts) { JtNode* part = p.lastNode(); ... }
//
// The walk is depth first, children in index order, along every instance path (a
// node shared by several parents is found once per path). A hidden node (visibility
// word 0) is passed over with its whole subtree. A node of the kind (its kind or one
// it derives from) is found and its subtree is not searched further, so a node of
// the kind inside another one is not found. Every path runs from the root (entry 0)
// to the node found (the last entry).
//
// The object is itself the list of the paths it has found, and keeps them: each
// traverse adds its paths after those of earlier runs and hands out the whole list.
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtVec.h>
#include <jtk/JtPath.h>

class JtNode;
class JtType;

class NUVO_API NuVoUtilsSearchVisibleNodes : public JtVec<JtPath> {
public:
  NuVoUtilsSearchVisibleNodes();
  // Copies copy the list; moves take it over and leave the source empty.
  NuVoUtilsSearchVisibleNodes(const NuVoUtilsSearchVisibleNodes& other);
  NuVoUtilsSearchVisibleNodes(NuVoUtilsSearchVisibleNodes&& other) noexcept;
  NuVoUtilsSearchVisibleNodes& operator=(const NuVoUtilsSearchVisibleNodes& other);
  NuVoUtilsSearchVisibleNodes& operator=(NuVoUtilsSearchVisibleNodes&& other) noexcept;
  ~NuVoUtilsSearchVisibleNodes();

  // Adds the paths of the visible nodes of kind type below root (root included) to
  // the object's list, then sets paths to the whole list (paths may be the object
  // itself). root: can be null (nothing is found). Returns true.
  // @throw Jt::StdException when the list cannot grow.
  bool traverse(JtNode* root, JtType const& type, JtVec<JtPath>& paths);

protected:
  // Adds the paths of the visible nodes of kind type in node's subtree, each as path
  // (which names node as its last entry) followed by the nodes below node.
  void traverseRecursive(JtNode* node, JtType const& type, JtPath& path);
};
