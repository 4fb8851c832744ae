// JtVec: the growable array of the JT family of types.
//
// Layout: element pointer, 32-bit length, 32-bit capacity.  Blocks come from the
// platform allocator (g_pInstanceJtPlatform): a block of capacity c is allocated as
// c * sizeof(T) bytes and announced with addToMemory(c * sizeof(T)); giving it back
// withdraws the same count with removeFromMemory.
//
// Growth rule: an operation that grows to a needed length n takes
//   capacity' = max(n, capacity + capacity / 2)
// so single appends to an empty array give capacities 1, 2, 3, 4, 6, 9, 13, 19, 28...
// Operations that know their final size (setLength, preallocate, assign, the
// reserving and copy constructors) allocate exactly what they need; shrink sizes the
// block to the length.
//
// Errors are raised through JtErrorState as Jt::StdException with the class name
// "JtVecBase".  A failed allocation leaves the array exactly as it was (block,
// length, capacity, elements and the platform's byte count).  A length or index
// that would not fit the 32-bit fields is refused with the code-5 report before
// anything changes.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include <jtk/JtErrorState.h>
#include <jtk/JtPlatform.h>

// Takes blocks from the platform instance. Giving a block back after the toolkit has
// stopped (file-scope arrays destroyed at exit) frees it without counting.
struct JtDefaultAllocator {
  static void* allocate(uint64_t nBytes) {
    JtPlatform* p = g_pInstanceJtPlatform;
    return p != nullptr ? p->alloc(nBytes) : nullptr;
  }
  static void deallocate(void* block, uint64_t nBytes) {
    if (JtPlatform* p = g_pInstanceJtPlatform) {
      p->dealloc(block);
      p->removeFromMemory(nBytes);
    } else {
      JtPlatform::deallocAfterStop(block);
    }
  }
  static void announce(uint64_t nBytes) {
    if (JtPlatform* p = g_pInstanceJtPlatform) p->addToMemory(nBytes);
  }
};

namespace Jt {
namespace detail {

// Plain elements are copied and moved as bytes and need no destruction.
template <class T>
struct JtVecIsPlain : std::integral_constant<bool, std::is_trivially_copyable<T>::value &&
                                                       std::is_trivially_destructible<T>::value> {};

// Elements that setLength makes room for without constructing them (the caller
// writes every element).  Specialised by the records that need it.
template <class T>
struct JtVecSkipsInit : std::false_type {};

// Elements that `remove` shifts down by copy assignment rather than by move
// (counted references: each shift adds the new reference before it drops the old).
template <class T>
struct JtVecShiftsByCopy : std::false_type {};

}  // namespace detail
}  // namespace Jt

template <class T, class Alloc = JtDefaultAllocator>
class JtVecBase {
  static constexpr bool kPlain = Jt::detail::JtVecIsPlain<T>::value;

public:
  using value_type = T;

  JtVecBase() noexcept = default;
  ~JtVecBase() { release(); }

  JtVecBase(const JtVecBase&) = delete;
  JtVecBase& operator=(const JtVecBase&) = delete;

  unsigned size() const { return length_; }
  unsigned length() const { return length_; }
  unsigned capacity() const { return capacity_; }
  bool isEmpty() const { return length_ == 0; }
  T* data() { return vec_; }
  const T* data() const { return vec_; }
  T* begin() { return vec_; }
  T* end() { return vec_ + length_; }
  const T* begin() const { return vec_; }
  const T* end() const { return vec_ + length_; }

  // Unchecked, non-growing access.
  const T& operator[](unsigned i) const { return vec_[i]; }
  const T& operator[](int i) const { return vec_[static_cast<unsigned>(i)]; }

  // Element i; grows the array to length i + 1 first when i is past the end.
  T& operator[](unsigned i) {
    growToIndex(i);
    return vec_[i];
  }
  T& operator[](int i) { return (*this)[static_cast<unsigned>(i)]; }
  T& elementAt(unsigned i) { return (*this)[i]; }
  bool ensureIndex(unsigned i) {
    growToIndex(i);
    return true;
  }
  void growToIndex(unsigned i) {
    if (i < length_) return;
    if (i == UINT32_MAX) refuseSize();
    _growLength(i + 1, true);
  }

  // Raises the length to n by the growth rule; new elements are default-constructed
  // only when init is true (otherwise the caller constructs them).
  void _growLength(unsigned n, bool init) {
    if (n <= length_) return;
    if (n > capacity_) {
      uint64_t grown = uint64_t(capacity_) + capacity_ / 2;
      if (grown > UINT32_MAX) grown = UINT32_MAX;
      unsigned newCap = n > grown ? n : static_cast<unsigned>(grown);
      reallocate(newCap, true);
    }
    if (init) constructRange(length_, n);
    length_ = n;
  }

  bool setLength(unsigned n) {
    if (n <= capacity_) {
      if (n > length_) {
        if (!Jt::detail::JtVecSkipsInit<T>::value) constructRange(length_, n);
      } else {
        destroyRange(n, length_);
      }
      length_ = n;
      return true;
    }
    if (!reallocate(n, true)) {
      JtErrorState::rethrowError();
      return false;
    }
    if (!Jt::detail::JtVecSkipsInit<T>::value) constructRange(length_, n);
    length_ = n;
    return true;
  }

  bool preallocate(unsigned n) {
    if (capacity_ >= n) return true;
    if (!reallocate(n, true)) {
      JtErrorState::rethrowError();
      return false;
    }
    return true;
  }

  bool shrink() {
    if (length_ == 0) {
      if (capacity_ != 0) {
        Alloc::deallocate(vec_, bytesOf(capacity_));
        vec_ = nullptr;
        capacity_ = 0;
      }
      return true;
    }
    if (length_ == capacity_) return true;
    if (!reallocate(length_, true)) {
      JtErrorState::rethrowError();
      return false;
    }
    return true;
  }

  bool append(const T& value) {
    if (length_ == UINT32_MAX) refuseSize();
    if (length_ == capacity_ && inBlock(&value)) {
      // The value lives in the block about to be replaced: keep a copy first.
      T copy(value);
      _growLength(length_ + 1, false);
      new (vec_ + length_ - 1) T(std::move(copy));
      return true;
    }
    _growLength(length_ + 1, false);
    new (vec_ + length_ - 1) T(value);
    return true;
  }
  bool pushBack(const T& value) { return append(value); }
  bool pushBack(T&& value) {
    if (length_ == UINT32_MAX) refuseSize();
    if (length_ == capacity_ && inBlock(&value)) {
      T moved(std::move(value));
      _growLength(length_ + 1, false);
      new (vec_ + length_ - 1) T(std::move(moved));
      return true;
    }
    _growLength(length_ + 1, false);
    new (vec_ + length_ - 1) T(std::move(value));
    return true;
  }

  bool append(const T* src, unsigned n) {
    if (n == 0) return true;
    if (uint64_t(length_) + n > UINT32_MAX) refuseSize();
    const unsigned old = length_;
    if (uint64_t(old) + n > capacity_ && overlapsBlock(src, n)) {
      // Appending part of the array to itself across a reallocation: grow into the
      // new block first, then copy from it (the live elements have moved there).
      const std::size_t offset = static_cast<std::size_t>(src - vec_);
      _growLength(old + n, false);
      copyConstruct(vec_ + old, vec_ + offset, n);
      return true;
    }
    _growLength(old + n, false);
    copyConstruct(vec_ + old, src, n);
    return true;
  }

  bool assign(const T* src, unsigned n) {
    if (n == 0) {
      destroyRange(0, length_);
      length_ = 0;
      return true;
    }
    if (n > capacity_) {
      // A source inside the array has at most `length_ <= capacity_` elements, so
      // this path never reads from the block it frees.
      if (!reallocate(n, false)) {
        JtErrorState::rethrowError();
        return false;
      }
      length_ = 0;
      copyConstruct(vec_, src, n);
      length_ = n;
      return true;
    }
    const unsigned common = n < length_ ? n : length_;
    if (kPlain) {
      if (common != 0 && src != vec_) std::memmove(static_cast<void*>(vec_), src, std::size_t(common) * sizeof(T));
    } else {
      for (unsigned k = 0; k < common; ++k) vec_[k] = src[k];
    }
    if (n < length_) {
      destroyRange(n, length_);
    } else if (n > length_) {
      copyConstruct(vec_ + length_, src + length_, n - length_);
    }
    length_ = n;
    return true;
  }

  bool remove(unsigned start, unsigned n) {
    if (length_ != 0 && start >= length_) {
      JtErrorState::throwStdError("JtVecBase", "remove",
                                  "JtVecBASE<T,S,Alloc>::remove() -- start>=size() .", 1);
    }
    if (n == 0 || length_ == 0) return true;
    if (n <= length_ - start && n != UINT32_MAX) {
      const unsigned tail = length_ - start - n;
      if (kPlain) {
        if (tail != 0) std::memmove(static_cast<void*>(vec_ + start), vec_ + start + n, std::size_t(tail) * sizeof(T));
      } else if (Jt::detail::JtVecShiftsByCopy<T>::value) {
        for (unsigned k = 0; k < tail; ++k) vec_[start + k] = vec_[start + n + k];
      } else {
        for (unsigned k = 0; k < tail; ++k) vec_[start + k] = std::move(vec_[start + n + k]);
      }
      destroyRange(length_ - n, length_);
      length_ -= n;
      return true;
    }
    return setLength(start);
  }

  // First element equal to value at or after `from`.
  bool find(const T& value, unsigned& index, unsigned from = 0) const {
    if (from >= length_) {
      index = from;
      return false;
    }
    for (unsigned k = from; k < length_; ++k) {
      if (vec_[k] == value) {
        index = k;
        return true;
      }
    }
    index = length_;
    return false;
  }

  void swap(JtVecBase& other) noexcept {
    std::swap(vec_, other.vec_);
    std::swap(length_, other.length_);
    std::swap(capacity_, other.capacity_);
  }

  // The storage step under every growing and shrinking operation.  With keepOld the
  // live elements move to the new block; without it they are destroyed and the first
  // `length` slots are left for the caller.  With initNew the slots from the length
  // to newCapacity are default-constructed (plain element types only: other types are
  // constructed by the operation that makes them live).
  bool reallocMem(unsigned newCapacity, bool keepOld, bool initNew) {
    if (!reallocate(newCapacity, keepOld)) return false;
    if (initNew && kPlain) constructRange(length_, capacity_);
    return true;
  }

protected:
  void release() noexcept {
    destroyRange(0, length_);
    length_ = 0;
    if (capacity_ != 0) {
      Alloc::deallocate(vec_, bytesOf(capacity_));
      vec_ = nullptr;
      capacity_ = 0;
    }
  }

  void copyFrom(const JtVecBase& other) {
    if (other.length_ != 0) {
      if (!assign(other.vec_, other.length_)) return;
    }
  }

  static uint64_t bytesOf(unsigned n) { return uint64_t(n) * sizeof(T); }

  [[noreturn]] static void refuseSize() {
    JtErrorState::throwStdError("JtVecBase", "reallocMem", "cNewAllocBytes > cOldAllocBytes", 5);
  }

  bool inBlock(const void* p) const {
    const char* c = static_cast<const char*>(p);
    const char* b = reinterpret_cast<const char*>(vec_);
    return vec_ != nullptr && c >= b && c < b + std::size_t(capacity_) * sizeof(T);
  }
  bool overlapsBlock(const T* src, unsigned n) const {
    return n != 0 && inBlock(src) && inBlock(src + (n - 1));
  }

  // Replaces the block; the length is unchanged.  Returns false only if the error
  // reporter did not raise.
  bool reallocate(unsigned newCapacity, bool keepOld) {
    const uint64_t newBytes = bytesOf(newCapacity);
    if (newCapacity > capacity_) {
      const uint64_t oldBytes = bytesOf(capacity_);
      if (newBytes > UINT32_MAX || newBytes <= oldBytes) {
        JtErrorState::throwStdError("JtVecBase", "reallocMem", "cNewAllocBytes > cOldAllocBytes", 5);
        return false;
      }
    }
    T* block = static_cast<T*>(Alloc::allocate(newBytes));
    if (block == nullptr) {
      JtErrorState::throwStdError("JtVecBase", "reallocMem", "pNewVec", 5);
      return false;
    }
    if (vec_ != nullptr) {
      if (keepOld) {
        if (kPlain) {
          if (length_ != 0) std::memcpy(static_cast<void*>(block), vec_, std::size_t(length_) * sizeof(T));
        } else if (std::is_nothrow_move_constructible<T>::value) {
          for (unsigned i = 0; i < length_; ++i) {
            new (block + i) T(std::move(vec_[i]));
            vec_[i].~T();
          }
        } else {
          // Copying may raise: copy everything first so that a failure leaves the old
          // block untouched.
          unsigned done = 0;
          try {
            for (; done < length_; ++done) new (block + done) T(vec_[done]);
          } catch (...) {
            for (unsigned k = 0; k < done; ++k) block[k].~T();
            Alloc::deallocate(block, 0);
            throw;
          }
          destroyRange(0, length_);
        }
      } else {
        destroyRange(0, length_);
      }
      Alloc::deallocate(vec_, bytesOf(capacity_));
    } else if (capacity_ == 0) {
      // nothing to give back
    }
    Alloc::announce(newBytes);
    vec_ = block;
    capacity_ = newCapacity;
    return true;
  }

  void constructRange(unsigned from, unsigned to) {
    for (unsigned i = from; i < to; ++i) new (vec_ + i) T();
  }
  void destroyRange(unsigned from, unsigned to) noexcept {
    if (!std::is_trivially_destructible<T>::value) {
      for (unsigned i = from; i < to; ++i) vec_[i].~T();
    }
  }
  // Copy-constructs n elements into raw slots; if a copy raises, the elements
  // already copied are destroyed and the error passes on.
  static void copyConstruct(T* dst, const T* src, unsigned n) {
    if (kPlain) {
      std::memcpy(static_cast<void*>(dst), src, std::size_t(n) * sizeof(T));
      return;
    }
    unsigned done = 0;
    try {
      for (; done < n; ++done) new (dst + done) T(src[done]);
    } catch (...) {
      for (unsigned k = 0; k < done; ++k) dst[k].~T();
      throw;
    }
  }

  T* vec_ = nullptr;
  unsigned length_ = 0;
  unsigned capacity_ = 0;
};

template <class T, class Alloc = JtDefaultAllocator>
class JtVec : public JtVecBase<T, Alloc> {
  using Base = JtVecBase<T, Alloc>;

public:
  JtVec() noexcept = default;
  // Empty array with capacity exactly n (no block when n is 0).
  explicit JtVec(unsigned n) {
    if (n != 0 && !this->reallocate(n, false)) JtErrorState::rethrowError();
  }
  // Capacity exactly the other's length.
  JtVec(const JtVec& other) : Base() { this->copyFrom(other); }
  JtVec(JtVec&& other) noexcept : Base() { this->swap(other); }
  ~JtVec() = default;

  JtVec& operator=(const JtVec& other) {
    if (this != &other) this->assign(other.data(), other.size());
    return *this;
  }
  // The other keeps this array's former block, with no elements.
  JtVec& operator=(JtVec&& other) noexcept {
    if (this != &other) {
      this->swap(other);
      other.setLength(0);
    }
    return *this;
  }

  using Base::assign;
  // Takes over the block of an array the caller gives up; the other is left empty.
  void assign(JtVec&& other) {
    if (this == &other) return;
    this->setLength(0);
    this->shrink();
    this->swap(other);
  }
};
