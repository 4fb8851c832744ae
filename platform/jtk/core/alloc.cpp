#include <jtk/JtAllocHooked.h>
#include <jtk/JtLib.h>
#include <jtk/JtPlatform.h>
#include <jtk/JtRefCounted.h>

#include <cstdlib>

void* JtAllocHooked::operator new(std::size_t n) {
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* JtAllocHooked::operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n != 0 ? n : 1);
}
void JtAllocHooked::operator delete(void* p) noexcept { std::free(p); }
void JtAllocHooked::operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* JtAllocHooked::operator new[](std::size_t n) { return JtAllocHooked::operator new(n); }
void JtAllocHooked::operator delete[](void* p) noexcept { std::free(p); }

// --- reference counting --------------------------------------------------------

JtRefCounted::~JtRefCounted() = default;

const JtType* JtRefCounted::classTypeID() {
  static const JtType s_type("JtRefCounted", nullptr);
  return &s_type;
}

bool JtRefCounted::_release() const {
  if (refCount_.load(std::memory_order_acquire) == 0) return false;
  const_cast<JtRefCounted*>(this)->_releaseHook();
  int32_t prev = refCount_.load(std::memory_order_relaxed);
  // Decrement unless another thread took the count to 0 meanwhile.
  while (prev > 0 &&
         !refCount_.compare_exchange_weak(prev, prev - 1, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
  }
  if (prev == 1) {
    delete this;
    return true;
  }
  return false;
}

// --- platform allocator --------------------------------------------------------

namespace {
JtPlatform s_platform;
bool s_initialized = false;
}  // namespace

JtPlatform* g_pInstanceJtPlatform = nullptr;

void* JtPlatform::alloc(uint64_t nBytes) {
  int64_t c = failCountdown_.load(std::memory_order_relaxed);
  if (c > 0) {
    c = failCountdown_.fetch_sub(1, std::memory_order_relaxed);
    if (c == 1) return nullptr;
  }
  if (nBytes > SIZE_MAX) return nullptr;
  return std::malloc(nBytes != 0 ? static_cast<std::size_t>(nBytes) : 1);
}

void JtPlatform::dealloc(void* p) { std::free(p); }

void JtPlatform::deallocAfterStop(void* p) { std::free(p); }

void JtPlatform::addToMemory(uint64_t nBytes) {
  bytesInUse_.fetch_add(static_cast<int64_t>(nBytes), std::memory_order_relaxed);
  if (auto trace = memoryTrace_.load(std::memory_order_relaxed)) trace(static_cast<int64_t>(nBytes));
}

void JtPlatform::removeFromMemory(uint64_t nBytes) {
  bytesInUse_.fetch_sub(static_cast<int64_t>(nBytes), std::memory_order_relaxed);
  if (auto trace = memoryTrace_.load(std::memory_order_relaxed)) trace(-static_cast<int64_t>(nBytes));
}

bool JtLib::init() {
  if (!s_initialized) {
    s_initialized = true;
    g_pInstanceJtPlatform = &s_platform;
  }
  return true;
}

void JtLib::fini() {
  s_initialized = false;
  g_pInstanceJtPlatform = nullptr;
}

bool JtLib::isInitialized() { return s_initialized; }
