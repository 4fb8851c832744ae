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

namespace {
std::vector<int64_t> s_deltas;
void recordDelta(int64_t d) { s_deltas.push_back(d); }
}  // namespace

PlatformSeams::MemoryTrace::MemoryTrace() {
  s_deltas.clear();
  platformObject()->memoryTrace_.store(&recordDelta);
}
PlatformSeams::MemoryTrace::~MemoryTrace() { platformObject()->memoryTrace_.store(nullptr); }
const std::vector<int64_t>& PlatformSeams::MemoryTrace::deltas() const { return s_deltas; }
void PlatformSeams::MemoryTrace::clear() { s_deltas.clear(); }

void PlatformSeams::setMemoryInUse(int64_t bytes) { platformObject()->bytesInUse_.store(bytes); }

}  // namespace pfs
