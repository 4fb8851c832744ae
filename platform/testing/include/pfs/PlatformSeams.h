// Test seams of the platform core.
#pragma once

#include <cstdint>
#include <vector>

#include <jtk/JtLib.h>
#include <jtk/JtPlatform.h>

namespace pfs {

class PlatformSeams {
public:
  // Makes the n-th platform allocation from now on fail (n >= 1); 0 disarms.
  static void failNthAlloc(int64_t n);
  static void disarm() { failNthAlloc(0); }
  // Records every change of the platform's byte count while alive (one at a time).
  class MemoryTrace;
  // Sets the byte count (a test that leaves the count it found restores it).
  static void setMemoryInUse(int64_t bytes);
};

class PlatformSeams::MemoryTrace {
public:
  MemoryTrace();
  ~MemoryTrace();
  MemoryTrace(const MemoryTrace&) = delete;
  MemoryTrace& operator=(const MemoryTrace&) = delete;
  const std::vector<int64_t>& deltas() const;
  void clear();
};

// Starts the toolkit for a scope and restores the allocation seam at its end.
class ToolkitScope {
public:
  ToolkitScope() { JtLib::init(); }
  ~ToolkitScope() {
    PlatformSeams::disarm();
    JtLib::fini();
  }
  ToolkitScope(const ToolkitScope&) = delete;
  ToolkitScope& operator=(const ToolkitScope&) = delete;
};

// Arms failNthAlloc for a scope.
class AllocFailure {
public:
  explicit AllocFailure(int64_t n) { PlatformSeams::failNthAlloc(n); }
  ~AllocFailure() { PlatformSeams::disarm(); }
  AllocFailure(const AllocFailure&) = delete;
  AllocFailure& operator=(const AllocFailure&) = delete;
};

}  // namespace pfs
