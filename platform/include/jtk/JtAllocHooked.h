// Allocation of every JT object: from the heap, with the object's bytes in the
// platform allocator's count while it lives (see JtPlatformAllocator.h).
#pragma once

#include <cstddef>
#include <new>

class JtAllocHooked {
public:
  static void* operator new(std::size_t n);
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, std::size_t) noexcept;
  static void* operator new[](std::size_t n);
  static void operator delete[](void* p) noexcept;
  // Placement forms, so that containers can construct JT objects in raw storage.
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};
