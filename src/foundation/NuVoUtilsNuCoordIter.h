// NuVoUtilsNuCoordIter: the toolkit's shape-data iterator over points picked through
// an index list: element k is points[indices[start + k]] for k = 0 .. count - 1.
// Built on the stack by the shape builders for one add-primitive call; the two
// vectors are borrowed and must outlive the iterator. No owner reference is held.
//
// Position: cursor = start - 1 before the first element (new or reset); advance(n)
// moves it by n. current() is null unless start <= cursor < start + count; both
// lookups use the ordered vectors' range-tested access, so an index outside the
// point list raises RWBoundsErr instead of reading past it. remaining() is the
// number of elements after the current position: start + count() - cursor - 1.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include <jt/JtShapeDataIter.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmVec3.h>

class NuVoUtilsNuCoordIter : public JtShapeDataIter<float, 3> {
public:
  NuVoUtilsNuCoordIter(int start, int count, const RWClassicTValOrderedVector<LmVec3F>* points,
                       const RWClassicTValOrderedVector<long>* indices)
      : cursor_(start - 1), start_(start), count_(count), points_(points), indices_(indices) {}
  ~NuVoUtilsNuCoordIter() override = default;

  // @throw RWBoundsErr when the cursor lies outside the index list or an index
  //        outside the point list.
  const float* current() const override {
    if (points_ == nullptr || indices_ == nullptr) return nullptr;
    if (cursor_ < start_ || int64_t(cursor_) >= int64_t(start_) + count_) return nullptr;
    const long index = (*indices_)[static_cast<std::size_t>(cursor_)];
    // A negative index converts to a value past every list, which the range test refuses.
    return (*points_)[static_cast<std::size_t>(index)].data();
  }
  const float* advance(int n) override {
    int64_t c = int64_t(cursor_) + n;
    if (c > INT_MAX) c = INT_MAX;
    if (c < INT_MIN) c = INT_MIN;
    cursor_ = static_cast<int>(c);
    return this->current();
  }
  int count() const override { return count_; }
  int reset() override {
    cursor_ = start_ - 1;
    return cursor_;
  }
  int remaining() const override { return static_cast<int>(int64_t(start_) + this->count() - cursor_ - 1); }

private:
  int cursor_;
  int start_;
  int count_;
  const RWClassicTValOrderedVector<LmVec3F>* points_;
  const RWClassicTValOrderedVector<long>* indices_;
};
