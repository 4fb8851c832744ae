// Jt::SharedPtr<T>: one counted reference to a JtRefCounted object, or null.
// The counting protocol is JtRefCounted's: adding a reference is one atomic
// increment; a release calls the object's release hook, decrements atomically and
// deletes the object when the count was 1.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include <jtk/JtRefCounted.h>

namespace Jt {

template <class T>
class SharedPtr {
public:
  using element_type = T;

  SharedPtr() noexcept = default;
  SharedPtr(std::nullptr_t) noexcept {}
  SharedPtr(T* p) : p_(p) { addRef(p_); }
  SharedPtr(const SharedPtr& o) : p_(o.p_) { addRef(p_); }
  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  SharedPtr(const SharedPtr<U>& o) : p_(o.get()) { addRef(p_); }
  SharedPtr(SharedPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  SharedPtr(SharedPtr<U>&& o) noexcept : p_(o.release()) {}
  ~SharedPtr() { reset(); }

  // Nothing happens when p is already held; otherwise the new reference is added
  // before the old one is dropped, so an object that only the old one keeps alive
  // survives.
  SharedPtr& operator=(T* p) {
    if (p == p_) return *this;
    addRef(p);
    T* old = p_;
    p_ = p;
    Jt::release(old);
    return *this;
  }
  SharedPtr& operator=(const SharedPtr& o) { return *this = o.p_; }
  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  SharedPtr& operator=(const SharedPtr<U>& o) {
    return *this = static_cast<T*>(o.get());
  }
  SharedPtr& operator=(SharedPtr&& o) noexcept {
    if (this == &o) return *this;
    T* old = p_;
    p_ = o.p_;
    o.p_ = nullptr;
    Jt::release(old);
    return *this;
  }
  SharedPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Drops the reference: the holder is null before the object's hook runs.
  void reset() {
    T* old = p_;
    p_ = nullptr;
    Jt::release(old);
  }
  // Gives up the pointer without touching the count.
  T* release() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool isNull() const { return p_ == nullptr; }
  operator T*() const { return p_; }

  void swap(SharedPtr& o) noexcept { std::swap(p_, o.p_); }

private:
  T* p_ = nullptr;
};

}  // namespace Jt
