// Counted handles: a handle holds one reference to a counted body and shares it
// when copied. Walkers carry their callbacks' data in such handles.
//
//   JtRefCountedHandle<JtRefCountedBody> data(new (std::nothrow) JtRefCountedBody);
//
// Making a handle from a body that could not be made (null) raises.
#pragma once

#include <new>
#include <utility>

#include <jtk/JtErrorState.h>
#include <jtk/JtRefCounted.h>

// The plainest body: a counted object that callers derive from to carry data.
class JtRefCountedBody : public JtRefCounted {
  JT_DECLARE_TYPE(JtRefCountedBody)
public:
  JtRefCountedBody() = default;
};

template <class T>
class JtRefCountedHandle {
public:
  // An empty handle.
  JtRefCountedHandle() = default;
  // Takes a reference to body.
  // @throw Jt::StdException (class "JtRefCountedHandle", code 20) for a null body.
  explicit JtRefCountedHandle(T* body) : body_(body) {
    if (body_ == nullptr) {
      JtErrorState::throwStdError("JtRefCountedHandle", "JtRefCountedHandle", "body != null", 20);
    }
    body_->_addRef();
  }
  JtRefCountedHandle(const JtRefCountedHandle& o) : body_(o.body_) { Jt::addRef(body_); }
  JtRefCountedHandle(JtRefCountedHandle&& o) noexcept : body_(std::exchange(o.body_, nullptr)) {}
  JtRefCountedHandle& operator=(const JtRefCountedHandle& o) {
    Jt::addRef(o.body_);
    Jt::release(std::exchange(body_, o.body_));
    return *this;
  }
  JtRefCountedHandle& operator=(JtRefCountedHandle&& o) noexcept {
    if (this != &o) Jt::release(std::exchange(body_, std::exchange(o.body_, nullptr)));
    return *this;
  }
  ~JtRefCountedHandle() { Jt::release(body_); }

  T* get() const { return body_; }
  T* operator->() const { return body_; }
  explicit operator bool() const { return body_ != nullptr; }
  // Lets go of the body.
  void reset() { Jt::release(std::exchange(body_, nullptr)); }

private:
  T* body_ = nullptr;
};
