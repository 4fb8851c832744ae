// Scene walkers driven by callbacks.
//
// A walker calls the action registered for each action time of every node it
// visits: kPreAction when the visit starts, kPostAction when everything the
// pre-action asked to visit has been visited. JtStackNodeIter visits the root it is
// run from and the nodes that the actions push, last pushed first; it does not
// descend by itself. An action that pushes a node's children from its last to its
// first therefore walks the subtree depth first in child order:
//
//   bool pre(JtNodeIter* it, JtNodeIter::ActionTime, int, JtNode* n, uint64_t,
//            JtNodeIter::Data& data, float v) {
//     for (int i = n->numChildren(0) - 1; i >= 0; --i)
//       static_cast<JtStackNodeIter*>(it)->push(n->child(i, 0), data, v);
//     return true;   // false ends the walk
//   }
//
// Every action gets the walker, the action time, the node's depth below the root (0
// for the root), the node, the path bit vector of the path from the root to the
// node (JtPath::getPathBitVec of that path; the root's bits as given to run), the
// data and the value given with the visit.
#pragma once

#include <cstdint>
#include <vector>

#include <jtk/JtPath.h>
#include <jtk/JtRefCounted.h>
#include <jtk/JtRefCountedHandle.h>

class JtNode;

class JtNodeIter : public JtRefCounted {
  JT_DECLARE_TYPE(JtNodeIter)
public:
  enum ActionTime : int { kPreAction = 0, kPostAction = 1 };
  using Data = JtRefCountedHandle<JtRefCountedBody>;
  using ActionFn = bool (*)(JtNodeIter* iter, ActionTime time, int depth, JtNode* node, uint64_t pathBits,
                            Data& data, float value);

  JtNodeIter() = default;

  // Registers fn for action time t (replacing what was registered for it), with
  // data that the walker keeps while it lives. False for a time that is neither.
  bool registerAction(ActionTime t, ActionFn fn, const Data& data);
  // Walks from root; true when the walk ran to its end, false when an action
  // returned false (the walk stops at once) or root is null.
  virtual bool run(JtNode* root, uint64_t pathBits, Data& data, float value) = 0;

protected:
  ActionFn action(ActionTime t) const { return actions_[t == kPostAction ? 1 : 0]; }

private:
  ActionFn actions_[2] = {nullptr, nullptr};
  Data registered_[2];
};

class JtStackNodeIter : public JtNodeIter {
  JT_DECLARE_TYPE(JtStackNodeIter)
public:
  JtStackNodeIter() = default;

  bool run(JtNode* root, uint64_t pathBits, Data& data, float value) override;
  // Asks for a visit of node, as a child of the node being visited now, with data
  // and value for its actions. Null nodes are refused (false). Only while running.
  bool push(JtNode* node, Data& data, float value);

private:
  struct Entry {
    JtNode* node;
    Data data;
    float value;
    int depth;
    bool post;
  };
  std::vector<Entry> stack_;
  JtPath path_;  // root to the node being visited
  bool running_ = false;
};
