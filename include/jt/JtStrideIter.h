// JtStrideIter<T, N>: the toolkit's shape-data iterator over a plain array of T whose
// elements start `stride` values apart (stride N for packed elements; larger for
// interleaved records, e.g. 6 for point-and-normal pairs).
//
// Position: the cursor counts values, not elements; element k starts at value
// k x stride. A new or reset iterator stands before the first element (cursor
// -stride); the first advance(1) lands on element 0. current() is null before the
// first element, at or past the end, and for a null data pointer or a stride <= 0.
// The cursor is kept within [-stride, end] (end = count x stride), so no advance
// overflows, however large.
//
// The array is borrowed and must outlive the iterator; the optional owner (a
// counted JT object keeping the data alive) holds one reference while set.
//
// remaining() answers 1 at every position: it is not the number of elements left,
// and the toolkit does not use it.
#pragma once

#include <climits>
#include <cstdint>

#include <jt/JtShapeDataIter.h>

template <class T, int N>
class JtStrideIter : public JtShapeDataIter<T, N> {
public:
  JtStrideIter(const T* data, int count, int stride, JtRefCounted* owner = nullptr)
      : JtShapeDataIter<T, N>(owner) {
    store(data, count, stride);
    cursor_ = -stride_;
  }
  ~JtStrideIter() override = default;

  const T* current() const override {
    if (data_ == nullptr || stride_ <= 0 || cursor_ < 0 || cursor_ >= end_) return nullptr;
    return data_ + cursor_;
  }
  const T* advance(int n) override {
    int64_t c = int64_t(cursor_) + int64_t(n) * int64_t(stride_);
    if (c > end_) c = end_;
    if (c < -int64_t(stride_)) c = -int64_t(stride_);
    cursor_ = static_cast<int>(c);
    return this->current();
  }
  int count() const override { return count_; }
  int reset() override {
    cursor_ = -stride_;
    return cursor_;
  }
  int remaining() const override { return 1; }

  // Points the iterator at new data and moves it before the first element. A new
  // owner's reference is taken before the old one is dropped (an owner that only the
  // old one keeps alive survives); the same owner keeps its count unchanged.
  virtual bool setData(const T* data, int count, int stride, JtRefCounted* owner) {
    store(data, count, stride);
    this->reset();
    if (this->_owner.get() != owner) this->_owner = owner;
    return true;
  }

  const T* data() const { return data_; }
  int stride() const { return stride_; }
  int cursor() const { return cursor_; }
  int end() const { return end_; }
  JtRefCounted* owner() const { return this->_owner.get(); }

private:
  void store(const T* data, int count, int stride) {
    data_ = data;
    count_ = count < 0 ? 0 : count;
    stride_ = stride;
    const int64_t e = stride > 0 ? int64_t(count_) * int64_t(stride) : 0;
    end_ = e > INT_MAX ? INT_MAX : static_cast<int>(e);
  }

  const T* data_ = nullptr;
  int count_ = 0;
  int stride_ = 0;
  int cursor_ = 0;
  int end_ = 0;
};
