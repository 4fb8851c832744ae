// Jt::SharedPtrVec<T>: a JtVec of counted references.  Every live slot holds one
// reference or null; slots between the length and the capacity hold none.  Ranges
// of slots are released one by one in ascending order, each slot null before its
// object's hook runs.
#pragma once

#include <jt/JtSharedPtr.h>
#include <jt/JtVec.h>

#include <utility>
#include <vector>

namespace Jt {
namespace detail {
template <class T>
struct JtVecShiftsByCopy<SharedPtr<T>> : std::true_type {};
}  // namespace detail

template <class T>
class SharedPtrVec : public JtVecBase<SharedPtr<T>> {
  using Base = JtVecBase<SharedPtr<T>>;
  using Slot = SharedPtr<T>;

public:
  SharedPtrVec() noexcept = default;
  explicit SharedPtrVec(unsigned n) {
    if (n != 0 && !this->reallocate(n, false)) JtErrorState::rethrowError();
  }
  // One reference added per copied slot.
  SharedPtrVec(const SharedPtrVec& other) : Base() { assignSlots(other); }
  SharedPtrVec(SharedPtrVec&& other) noexcept : Base() { this->swap(other); }
  ~SharedPtrVec() { releaseAscending(0); }

  SharedPtrVec& operator=(const SharedPtrVec& other) {
    if (this != &other) assignSlots(other);
    return *this;
  }
  SharedPtrVec& operator=(SharedPtrVec&& other) noexcept {
    if (this != &other) {
      this->swap(other);
      other.setLength(0);
    }
    return *this;
  }

  T* at(unsigned i) const { return this->vec_[i].get(); }

  using Base::append;
  // The new last slot takes over the argument's reference; the argument becomes null.
  bool append(Slot&& p) { return this->pushBack(std::move(p)); }
  // Each new slot takes src[k] with a reference added.
  bool append(T* const* src, unsigned n) {
    if (n == 0) return true;
    if (uint64_t(this->length_) + n > UINT32_MAX) Base::refuseSize();
    const unsigned old = this->length_;
    if (uint64_t(old) + n > this->capacity_ && this->inBlock(src)) {
      // The pointers live in the block about to be replaced: read them first.
      std::vector<T*> copy(src, src + n);
      this->_growLength(old + n, false);
      for (unsigned k = 0; k < n; ++k) new (this->vec_ + old + k) Slot(copy[k]);
      return true;
    }
    this->_growLength(old + n, false);
    for (unsigned k = 0; k < n; ++k) new (this->vec_ + old + k) Slot(src[k]);
    return true;
  }

  // Makes the array hold the n pointers, each with one reference.  Slots that
  // already hold the same pointer keep their reference untouched.
  bool assign(T* const* src, unsigned n) {
    if (n == 0) return this->setLength(0);
    if (n > this->capacity_) {
      // The new references are taken before the old ones are dropped, so an object
      // that only this array keeps alive survives being assigned to itself.
      SharedPtrVec fresh;
      if (!fresh.preallocate(n)) return false;
      for (unsigned k = 0; k < n; ++k) new (fresh.vec_ + k) Slot(src[k]);
      fresh.length_ = n;
      this->swap(fresh);
      return true;  // `fresh` releases the old slots in ascending order
    }
    // Every new reference is taken before any old one is released: assigning {b, a}
    // over {a, b}, where the array holds the only references, must not delete a
    // before the second slot takes it.  The pointers are read once, before any slot
    // changes, so `src` may point into this array's own block.
    const unsigned old = this->length_;
    const unsigned common = n < old ? n : old;
    std::vector<std::pair<unsigned, Slot>> incoming;  // (slot, its new reference)
    for (unsigned k = 0; k < common; ++k) {
      if (this->vec_[k].get() != src[k]) {
        if (incoming.empty()) incoming.reserve(common - k);
        incoming.emplace_back(k, Slot(src[k]));
      }
    }
    for (unsigned k = old; k < n; ++k) new (this->vec_ + k) Slot(src[k]);
    if (n > old) this->length_ = n;
    // Each changed slot swaps its old reference into `incoming`; those are then
    // released in ascending slot order, before the slots past n.
    for (auto& in : incoming) this->vec_[in.first].swap(in.second);
    for (auto& in : incoming) in.second.reset();
    if (n < old) releaseAscending(n);
    return true;
  }

  bool setLength(unsigned n) {
    if (n < this->length_) {
      releaseAscending(n);
      return true;
    }
    return Base::setLength(n);
  }

private:
  void assignSlots(const SharedPtrVec& other) {
    const unsigned n = other.length_;
    // Gather the raw pointers so that assigning from a copy of ourselves is safe.
    std::vector<T*> ptrs(n);
    for (unsigned k = 0; k < n; ++k) ptrs[k] = other.vec_[k].get();
    assign(ptrs.data(), n);
  }

  // Releases the slots from `from` to the end in ascending order, each slot null
  // before its object's hook runs; then the length is `from`.
  void releaseAscending(unsigned from) noexcept {
    for (unsigned k = from; k < this->length_; ++k) this->vec_[k].reset();
    for (unsigned k = from; k < this->length_; ++k) this->vec_[k].~Slot();
    if (from < this->length_) this->length_ = from;
  }
};

}  // namespace Jt
