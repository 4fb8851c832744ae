// JT B-reps of part nodes: held as stored elements, shared by shallow copies and
// copied by deep ones.
#include <jtk/JtBrep.h>

#include <jtk/JtGroup.h>

JT_DEFINE_TYPE(JtBrep, JtRefCounted)

Jt::SharedPtr<JtBrep> JtBrep::partBrep(const OrbPartNode* part) {
  if (part == nullptr || !part->ensureBrep()) return nullptr;
  return part->brep();
}

bool OrbPartNode::setBrep(JtBrep* b) {
  Jt::SharedPtr<JtBrep> old;  // released outside the lock
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  old.swap(brep_);
  brep_ = b;
  return true;
}

JtBrep* OrbPartNode::brep() const {
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  return brep_.get();
}

void OrbPartNode::_setLoadedBrep(JtBrep* b) const {
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  brep_ = b;
}

void OrbPartNode::_copyBrepInto(OrbPartNode& copy) const {
  if (!ensureBrep()) {
    copy._setLoadedBrep(nullptr);
    return;
  }
  Jt::SharedPtr<JtBrep> mine(brep());
  copy._setLoadedBrep(mine ? new JtBrep(*mine) : nullptr);
}
