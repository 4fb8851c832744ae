// Iterator protocol through which callers hand their own per-vertex data to a
// shape's add-primitive operation. The toolkit drives it: reset(), then advance(1)
// and read current() until current() is null. It never relies on remaining().
#pragma once

#include <jt/JtSharedPtr.h>
#include <jtk/JtRefCounted.h>

template <class T, int N>
class JtShapeDataIter {
public:
  explicit JtShapeDataIter(JtRefCounted* owner = nullptr) : _owner(owner) {}
  virtual ~JtShapeDataIter() = default;

  // The first of the N values of the current element, or null.
  virtual const T* current() const = 0;
  // Moves n elements on; returns the new current element.
  virtual const T* advance(int n) = 0;
  virtual int count() const = 0;
  // Moves before the first element; returns the new position.
  virtual int reset() = 0;
  virtual int remaining() const = 0;

protected:
  // Keeps the object that owns the data alive while the iterator exists.
  Jt::SharedPtr<JtRefCounted> _owner;
};
