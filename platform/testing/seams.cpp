#include <pfs/PlatformSeams.h>

namespace pfs {

namespace {
JtPlatform* platformObject() {
  // The platform object outlives fini; start the toolkit briefly to reach it if needed.
  if (g_pInstanceJtPlatform != nullptr) return g_pInstanceJtPlatform;
  JtLib::init();
  JtPlatform* p = g_pInstanceJtPlatform;
  JtLib::fini();
  return p;
}
}  // namespace

void PlatformSeams::failNthAlloc(int64_t n) { platformObject()->failCountdown_.store(n < 0 ? 0 : n); }

void PlatformSeams::setMemoryInUse(int64_t bytes) { platformObject()->bytesInUse_.store(bytes); }

}  // namespace pfs
