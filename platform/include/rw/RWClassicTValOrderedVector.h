// Ordered vector of values of the classic collections: room for 64 entries at first,
// growing by 64; `clear` goes back to room for 64. `operator[]` checks its index and
// raises RWBoundsErr through RWThrow; `operator()` does not check.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <rw/RWBoundsErr.h>

template <class T>
class RWClassicTValOrderedVector {
public:
  static constexpr std::size_t kStep = 64;

  RWClassicTValOrderedVector() { v_.reserve(kStep); }
  explicit RWClassicTValOrderedVector(std::size_t capacity) { v_.reserve(capacity); }

  std::size_t entries() const { return v_.size(); }
  std::size_t length() const { return v_.size(); }
  bool isEmpty() const { return v_.empty(); }
  std::size_t capacity() const { return v_.capacity(); }

  void insert(const T& value) { grow(); v_.push_back(value); }
  void append(const T& value) { insert(value); }
  void prepend(const T& value) { insertAt(0, value); }
  void insertAt(std::size_t i, const T& value) {
    if (i > v_.size()) RWThrow(RWBoundsErr(i, v_.size()));
    grow();
    v_.insert(v_.begin() + static_cast<std::ptrdiff_t>(i), value);
  }
  T removeAt(std::size_t i) {
    check(i);
    T value = std::move(v_[i]);
    v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(i));
    return value;
  }
  T removeLast() { return removeAt(v_.empty() ? 0 : v_.size() - 1); }
  void clear() {
    std::vector<T> fresh;
    fresh.reserve(kStep);
    v_.swap(fresh);
  }
  // Capacity at least n, rounded up to the step.
  void resize(std::size_t n) {
    if (n > v_.capacity()) v_.reserve(((n + kStep - 1) / kStep) * kStep);
  }

  T& operator[](std::size_t i) { check(i); return v_[i]; }
  const T& operator[](std::size_t i) const { check(i); return v_[i]; }
  T& operator()(std::size_t i) { return v_[i]; }
  const T& operator()(std::size_t i) const { return v_[i]; }
  T& at(std::size_t i) { return (*this)[i]; }
  const T& at(std::size_t i) const { return (*this)[i]; }
  T& first() { return (*this)[0]; }
  T& last() { return (*this)[v_.empty() ? 0 : v_.size() - 1]; }
  const T* data() const { return v_.data(); }
  T* data() { return v_.data(); }

  bool contains(const T& value) const {
    for (const T& e : v_) if (e == value) return true;
    return false;
  }
  std::size_t index(const T& value) const {
    for (std::size_t i = 0; i < v_.size(); ++i) if (v_[i] == value) return i;
    return npos;
  }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
  void check(std::size_t i) const {
    if (i >= v_.size()) RWThrow(RWBoundsErr(i, v_.size()));
  }
  void grow() {
    if (v_.size() == v_.capacity()) v_.reserve(v_.capacity() + kStep);
  }
  std::vector<T> v_;
};
