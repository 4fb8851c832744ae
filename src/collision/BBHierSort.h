// The hierarchy builds' sort of their work arrays: an introsort.
//
// While more than 32 elements remain and the depth budget (initially the element
// count) is not used up, the first, middle and last elements are put in order by
// three compare-and-swaps and the middle one is the pivot; a left scan passes over
// elements not greater than the pivot and a right scan over elements not less than
// it, both bounded by the range, and the pair found is swapped until the scans cross.
// The budget then becomes budget/2 + budget/4; the smaller part is sorted
// recursively and the loop goes on with the larger. With the budget used up the rest
// is heap-sorted; 2 to 32 elements finish by insertion sort. The order of equal keys
// is not defined. Recursion always takes the smaller part, so its depth is at most
// log2(n).
#pragma once

#include <cstddef>
#include <utility>

namespace Jt {
namespace detail {

template <class T, class Less>
void bbhInsertionSort(T* a, std::size_t n, Less less) {
  for (std::size_t i = 1; i < n; ++i) {
    T v = a[i];
    std::size_t j = i;
    while (j > 0 && less(v, a[j - 1])) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

template <class T, class Less>
void bbhSiftDown(T* a, std::size_t root, std::size_t n, Less less) {
  for (;;) {
    std::size_t child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && less(a[child], a[child + 1])) ++child;
    if (!less(a[root], a[child])) return;
    std::swap(a[root], a[child]);
    root = child;
  }
}

template <class T, class Less>
void bbhHeapSort(T* a, std::size_t n, Less less) {
  if (n < 2) return;
  for (std::size_t i = n / 2; i-- > 0;) bbhSiftDown(a, i, n, less);
  for (std::size_t end = n - 1; end > 0; --end) {
    std::swap(a[0], a[end]);
    bbhSiftDown(a, 0, end, less);
  }
}

template <class T, class Less>
void bbhIntroSort(T* a, std::size_t n, Less less, std::size_t budget) {
  while (n > 32 && budget != 0) {
    const std::size_t mid = n / 2, last = n - 1;
    if (less(a[mid], a[0])) std::swap(a[mid], a[0]);
    if (less(a[last], a[mid])) std::swap(a[last], a[mid]);
    if (less(a[mid], a[0])) std::swap(a[mid], a[0]);
    const T pivot = a[mid];
    // Signed positions: the right scan may step below the first element.
    std::ptrdiff_t i = 0, j = static_cast<std::ptrdiff_t>(last);
    const std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(last);
    for (;;) {
      while (i <= hi && !less(pivot, a[i])) ++i;
      while (j >= 0 && !less(a[j], pivot)) --j;
      if (i >= j) break;
      std::swap(a[i], a[j]);
      ++i;
      --j;
    }
    // [0, j] holds elements <= pivot, [i, n) elements >= pivot; between them equal
    // elements already in place. The median-of-three keeps both parts shorter than n.
    const std::size_t nLeft = static_cast<std::size_t>(j + 1);
    const std::size_t nRight = n - static_cast<std::size_t>(i);
    budget = budget / 2 + budget / 4;
    if (nLeft < nRight) {
      bbhIntroSort(a, nLeft, less, budget);
      a += i;
      n = nRight;
    } else {
      bbhIntroSort(a + i, nRight, less, budget);
      n = nLeft;
    }
  }
  if (n > 32) {
    bbhHeapSort(a, n, less);
    return;
  }
  bbhInsertionSort(a, n, less);
}

}  // namespace detail

// Sorts n elements by `less` with the given depth budget (the element count when
// not given).
template <class T, class Less>
void bbhSortBy(T* a, unsigned n, Less less, unsigned budget) {
  if (a == nullptr || n < 2) return;
  detail::bbhIntroSort(a, n, less, budget);
}
template <class T, class Less>
void bbhSortBy(T* a, unsigned n, Less less) {
  bbhSortBy(a, n, less, n);
}

}  // namespace Jt
