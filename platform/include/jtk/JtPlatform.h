// The toolkit's platform allocator. JT arrays take their blocks here and announce
// them with addToMemory/removeFromMemory; JT objects and the containers of nodes,
// shapes, meshes and vertex pools are counted through Jt::countedAlloc
// (JtPlatformAllocator.h). The byte count is what memUsage reports. Only
// addToMemory/removeFromMemory move it: alloc and dealloc count nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace pfs { class PlatformSeams; }

class JtPlatform {
public:
  void* alloc(uint64_t nBytes);
  void dealloc(void* p);  // null allowed
  void addToMemory(uint64_t nBytes);
  void removeFromMemory(uint64_t nBytes);
  // Bytes announced and not yet withdrawn.
  int64_t memoryInUse() const { return bytesInUse_.load(std::memory_order_relaxed); }
  // Gives back a block after the toolkit has stopped (no count is kept then).
  static void deallocAfterStop(void* p);
  // Capability word of the platform (no optional capabilities here).
  uint32_t capabilities() const { return 0; }

private:
  friend class JtLib;
  friend class pfs::PlatformSeams;
  std::atomic<int64_t> bytesInUse_{0};
  // Test seam: when > 0, the allocation that brings it to 0 fails (returns null).
  std::atomic<int64_t> failCountdown_{0};
  // Test seam: told every change of the byte count, with its sign.
  std::atomic<void (*)(int64_t)> memoryTrace_{nullptr};
};

// The process-wide platform instance: null before JtLib::init and after JtLib::fini.
extern JtPlatform* g_pInstanceJtPlatform;
