// Base of every counted JT object.
//
// Counting protocol (shared by Jt::SharedPtr, Jt::SharedPtrVec and the entry
// layer's ref/unref):
//   add a reference:  if p != null, one atomic increment of p's count;
//   release:          if p != null and its count is not 0: call p->_releaseHook(),
//                     then atomically decrement, obtaining the previous value; when
//                     that value was 1, delete p (its virtual deleting destructor).
// A new object starts at count 0; an object whose count never leaves 0 is never
// deleted by the protocol. A release that finds a count of 0 does nothing, so an
// unbalanced release cannot wrap the count and delete a live object later.
#pragma once

#include <atomic>
#include <cstdint>

#include <jtk/JtAllocHooked.h>
#include <jtk/JtType.h>

class JtRefCounted : public JtAllocHooked {
public:
  JtRefCounted() = default;
  // A copy is a new object: it starts with no reference of its own.
  JtRefCounted(const JtRefCounted&) : refCount_(0) {}
  JtRefCounted& operator=(const JtRefCounted&) { return *this; }

  // Virtual slot 0: called at every release before the count is decremented.
  virtual void _releaseHook() {}
  // Virtual slot 1: the (deleting) destructor.
  virtual ~JtRefCounted();

  static const JtType* classTypeID();
  virtual const JtType* typeID() const { return classTypeID(); }
  bool isA(const JtType* t) const { return typeID()->isA(t); }

  // One atomic increment.
  void _addRef() const { refCount_.fetch_add(1, std::memory_order_relaxed); }
  // The release step of the protocol above; returns true when it deleted the object.
  bool _release() const;

  int32_t refCount() const { return refCount_.load(std::memory_order_acquire); }

private:
  mutable std::atomic<int32_t> refCount_{0};
};

namespace Jt {
// Protocol helpers usable on const pointees.
inline void addRef(const JtRefCounted* p) {
  if (p != nullptr) p->_addRef();
}
inline void release(const JtRefCounted* p) {
  if (p != nullptr) p->_release();
}
}  // namespace Jt
