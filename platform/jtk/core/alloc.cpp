#include <jtk/JtAllocHooked.h>
#include <jtk/JtLib.h>
#include <jtk/JtPlatform.h>
#include <jtk/JtPlatformAllocator.h>
#include <jtk/JtRefCounted.h>

#include <cstddef>
#include <cstdlib>

namespace {
// The platform object: its count outlives JtLib::fini (g_pInstanceJtPlatform is then
// null, but blocks still in use are withdrawn from the count when they go).
JtPlatform s_platform;
bool s_initialized = false;

// A JT object's block starts with its size, so that every form of delete withdraws
// what its new added.
constexpr std::size_t kObjectHeader = alignof(std::max_align_t);

void* objectAlloc(std::size_t n) noexcept {
  if (n > SIZE_MAX - kObjectHeader) return nullptr;
  void* raw = std::malloc(n + kObjectHeader);
  if (raw == nullptr) return nullptr;
  *static_cast<std::size_t*>(raw) = n;
  s_platform.addToMemory(n);
  return static_cast<char*>(raw) + kObjectHeader;
}

void objectFree(void* p) noexcept {
  if (p == nullptr) return;
  char* raw = static_cast<char*>(p) - kObjectHeader;
  s_platform.removeFromMemory(*reinterpret_cast<const std::size_t*>(raw));
  std::free(raw);
}
}  // namespace

void* Jt::countedAlloc(std::size_t n) noexcept {
  void* p = std::malloc(n != 0 ? n : 1);
  if (p != nullptr) s_platform.addToMemory(n);
  return p;
}

void Jt::countedFree(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  s_platform.removeFromMemory(n);
  std::free(p);
}

void* JtAllocHooked::operator new(std::size_t n) {
  void* p = objectAlloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* JtAllocHooked::operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return objectAlloc(n != 0 ? n : 1);
}
void JtAllocHooked::operator delete(void* p) noexcept { objectFree(p); }
void JtAllocHooked::operator delete(void* p, std::size_t) noexcept { objectFree(p); }
void* JtAllocHooked::operator new[](std::size_t n) { return JtAllocHooked::operator new(n); }
void JtAllocHooked::operator delete[](void* p) noexcept { objectFree(p); }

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
