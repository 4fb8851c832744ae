// Blocks counted by the toolkit's platform allocator. JT objects (JtAllocHooked) and
// the containers of nodes, shapes, meshes and vertex pools take their memory here:
// it comes from the heap, and its bytes stay in the count that memUsage reports for
// as long as the block lives. The count is kept also while the toolkit is stopped,
// so a block made before JtLib::init and freed after it leaves the count balanced.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace Jt {

// n bytes counted (null when the heap has none), and their release with the same n.
void* countedAlloc(std::size_t n) noexcept;
void countedFree(void* p, std::size_t n) noexcept;

// The standard allocator interface over countedAlloc; stateless, so containers move
// and swap their blocks freely.
template <class T>
struct PlatformAllocator {
  using value_type = T;

  PlatformAllocator() noexcept = default;
  template <class U>
  PlatformAllocator(const PlatformAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = countedAlloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { countedFree(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const PlatformAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const PlatformAllocator<U>&) const noexcept {
    return false;
  }
};

// The growable array of the scene graph's and the meshes' own data.
template <class T>
using PlatformVector = std::vector<T, PlatformAllocator<T>>;

}  // namespace Jt
