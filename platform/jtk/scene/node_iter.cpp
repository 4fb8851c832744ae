// Callback-driven scene walkers.
#include <jtk/JtNodeIter.h>

#include <jtk/JtNode.h>

JT_DEFINE_TYPE(JtNodeIter, JtRefCounted)
JT_DEFINE_TYPE(JtStackNodeIter, JtNodeIter)

bool JtNodeIter::registerAction(ActionTime t, ActionFn fn, const Data& data) {
  if (t != kPreAction && t != kPostAction) return false;
  actions_[t] = fn;
  registered_[t] = data;
  return true;
}

bool JtStackNodeIter::push(JtNode* node, Data& data, float value) {
  if (node == nullptr || !running_) return false;
  stack_.push_back({node, data, value, path_.length(), false});
  return true;
}

bool JtStackNodeIter::run(JtNode* root, uint64_t pathBits, Data& data, float value) {
  if (root == nullptr || running_) return false;
  // An action that raises ends the walk too; the walker can be run again.
  struct Reset {
    JtStackNodeIter& it;
    ~Reset() {
      it.stack_.clear();
      it.path_.clear();
      it.running_ = false;
    }
  } reset{*this};
  running_ = true;
  stack_.push_back({root, data, value, 0, false});
  bool finished = true;
  while (!stack_.empty()) {
    Entry e = std::move(stack_.back());
    stack_.pop_back();
    // The path above this entry is still that of its parent: everything pushed after
    // the parent's visit comes off the stack before the parent's later siblings.
    while (path_.length() > e.depth) path_.pop();
    path_.append(e.node);
    const uint64_t bits = e.depth == 0 ? pathBits : path_.getPathBitVec();
    const ActionTime time = e.post ? kPostAction : kPreAction;
    if (!e.post) {
      // The post visit comes after whatever the pre action pushes.
      stack_.push_back({e.node, e.data, e.value, e.depth, true});
    }
    ActionFn fn = action(time);
    if (fn != nullptr && !fn(this, time, e.depth, e.node, bits, e.data, e.value)) {
      finished = false;
      break;
    }
  }
  return finished;
}
