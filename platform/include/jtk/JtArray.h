// JtArray<T>: the toolkit's array type, laid out and behaving exactly as JtVec<T>
// (element pointer, 32-bit length, 32-bit capacity; blocks from the platform
// allocator). The toolkit's per-atom box queries fill arrays of this type.
#pragma once

#include <jt/JtVec.h>

template <class T>
class JtArray : public JtVec<T> {
public:
  using JtVec<T>::JtVec;
  JtArray() noexcept = default;
  JtArray(const JtArray& o) : JtVec<T>(o) {}
  JtArray(JtArray&& o) noexcept : JtVec<T>(std::move(o)) {}
  JtArray& operator=(const JtArray& o) {
    JtVec<T>::operator=(o);
    return *this;
  }
  JtArray& operator=(JtArray&& o) noexcept {
    JtVec<T>::operator=(std::move(o));
    return *this;
  }
};
