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

// ---------------------------------------------------------------- XT B-rep, wireframe, Quill

#include <atomic>
#include <cmath>

#include <jtk/JtQuill.h>
#include <jtk/JtWFRep.h>
#include <jtk/JtXTBrep.h>

JT_DEFINE_TYPE(JtXTBrep, JtRefCounted)
JT_DEFINE_TYPE(JtWFRep, JtRefCounted)
JT_DEFINE_TYPE(JtQuill, JtRefCounted)

int JtXTBrep::newPartId() {
  static std::atomic<int> next{1};
  return next.fetch_add(1);
}

JtXTBrep::JtXTBrep() : partIds_{newPartId()} {}

JtXTBrep::JtXTBrep(const uint8_t* element, std::size_t size)
    : element_(element, element + size), partIds_{newPartId()} {}

JtXTBrep::JtXTBrep(std::vector<int> partIds, std::vector<int> faceTags)
    : partIds_(std::move(partIds)), faceTags_(std::move(faceTags)) {}

bool JtXTBrep::getPart(JtVec<int>& ids) const {
  for (int id : partIds_) ids.append(id);
  return true;
}

bool JtXTBrep::face(int group, int& tag) const {
  if (group < 0 || static_cast<std::size_t>(group) >= faceTags_.size() || faceTags_[group] < 1) return false;
  tag = faceTags_[static_cast<std::size_t>(group)];
  return true;
}

Jt::SharedPtr<JtXTBrep> JtXTBrep::partXTBrep(const OrbPartNode* part) {
  if (part == nullptr || !part->ensureXTBrep()) return nullptr;
  return part->xtBrep();
}

JtWFRep::JtWFRep(std::vector<Wire> wires) {
  for (Wire& w : wires)
    if (w.size() >= 2) wires_.push_back(std::move(w));
}

bool JtWFRep::scale(double s) {
  if (!std::isfinite(s) || !(s > 0.0)) return false;
  for (Wire& w : wires_)
    for (JtFixedVec<float, 3>& p : w)
      for (int a = 0; a < 3; ++a) p[a] = static_cast<float>(p[a] * s);
  return true;
}

Jt::SharedPtr<JtWFRep> JtWFRep::partWFRep(const OrbPartNode* part) {
  if (part == nullptr || !part->ensureWFRep()) return nullptr;
  return part->wfRep();
}

Jt::SharedPtr<JtQuill> JtQuill::partQuill(const OrbPartNode* part) {
  if (part == nullptr || !part->ensureQuill()) return nullptr;
  return part->quill();
}

bool OrbPartNode::setXTBrep(JtXTBrep* xt) {
  Jt::SharedPtr<JtXTBrep> old;
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  old.swap(xtBrep_);
  xtBrep_ = xt;
  return true;
}

bool OrbPartNode::setWFRep(JtWFRep* wf) {
  Jt::SharedPtr<JtWFRep> old;
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  old.swap(wfRep_);
  wfRep_ = wf;
  return true;
}

bool OrbPartNode::setQuill(JtQuill* q) {
  Jt::SharedPtr<JtQuill> old;
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  old.swap(quill_);
  quill_ = q;
  return true;
}

JtXTBrep* OrbPartNode::xtBrep() const {
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  return xtBrep_.get();
}

JtWFRep* OrbPartNode::wfRep() const {
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  return wfRep_.get();
}

JtQuill* OrbPartNode::quill() const {
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  return quill_.get();
}

void OrbPartNode::_setLoadedXTBrep(JtXTBrep* xt) const {
  Jt::SharedPtr<JtXTBrep> old;
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  old.swap(xtBrep_);
  xtBrep_ = xt;
}

void OrbPartNode::_setLoadedWFRep(JtWFRep* wf) const {
  Jt::SharedPtr<JtWFRep> old;
  std::lock_guard<std::recursive_mutex> g(brepMutex_);
  old.swap(wfRep_);
  wfRep_ = wf;
}
