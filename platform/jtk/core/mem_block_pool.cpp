#include <jtk/JtMemBlockPool.h>

#include <jtk/JtPlatform.h>

#include <cstdint>
#include <map>

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kMaxChunkBytes = std::size_t(1) << 20;

std::size_t roundUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// The shared pools by block size. Leaked on purpose: pools released by objects
// destroyed at exit must still find it.
struct Registry {
  std::mutex mutex;
  std::map<std::size_t, JtMemBlockPool*> pools;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

// A chunk starts with this header, padded to the block alignment.
struct JtMemBlockPool::Chunk {
  Chunk* next;
  std::size_t bytes;
};

namespace {
constexpr std::size_t kChunkHeader = (sizeof(void*) * 2 + kAlign - 1) / kAlign * kAlign;
}

JtMemBlockPool* JtMemBlockPool::getPool(std::size_t blockSize, bool shared) {
  std::size_t size = roundUp(blockSize == 0 ? 1 : blockSize);
  if (size < sizeof(FreeBlock)) size = roundUp(sizeof(FreeBlock));
  if (!shared) return new JtMemBlockPool(size, false);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  JtMemBlockPool*& slot = r.pools[size];
  if (slot == nullptr) {
    slot = new JtMemBlockPool(size, true);
  } else {
    ++slot->users_;
  }
  return slot;
}

void JtMemBlockPool::releasePool(JtMemBlockPool* pool) {
  if (pool == nullptr) return;
  if (!pool->shared_) {
    delete pool;
    return;
  }
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (--pool->users_ > 0) return;
    r.pools.erase(pool->blockSize_);
  }
  delete pool;
}

JtMemBlockPool::~JtMemBlockPool() {
  JtPlatform* platform = g_pInstanceJtPlatform;
  for (Chunk* c = chunks_; c != nullptr;) {
    Chunk* next = c->next;
    const std::size_t bytes = c->bytes;
    if (platform != nullptr) {
      platform->dealloc(c);
      platform->removeFromMemory(bytes);
    } else {
      JtPlatform::deallocAfterStop(c);
    }
    c = next;
  }
}

bool JtMemBlockPool::addChunk() {
  JtPlatform* platform = g_pInstanceJtPlatform;
  if (platform == nullptr) return false;
  std::size_t bytes = nextChunkBytes_;
  while (bytes - kChunkHeader < blockSize_) bytes *= 2;
  void* raw = platform->alloc(bytes);
  if (raw == nullptr) return false;
  platform->addToMemory(bytes);
  Chunk* c = static_cast<Chunk*>(raw);
  c->next = chunks_;
  c->bytes = bytes;
  chunks_ = c;
  bytesHeld_ += bytes;
  fresh_ = static_cast<char*>(raw) + kChunkHeader;
  freshEnd_ = fresh_ + (bytes - kChunkHeader) / blockSize_ * blockSize_;
  if (nextChunkBytes_ < kMaxChunkBytes) nextChunkBytes_ *= 2;
  return true;
}

void* JtMemBlockPool::allocate() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_ != nullptr) {
    FreeBlock* b = free_;
    free_ = b->next;
    ++inUse_;
    return b;
  }
  if (fresh_ == freshEnd_ && !addChunk()) return nullptr;
  void* b = fresh_;
  fresh_ += blockSize_;
  ++inUse_;
  return b;
}

void JtMemBlockPool::deallocate(void* block) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  FreeBlock* b = static_cast<FreeBlock*>(block);
  b->next = free_;
  free_ = b;
  --inUse_;
}

std::size_t JtMemBlockPool::numBlocksInUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inUse_;
}

std::size_t JtMemBlockPool::bytesHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesHeld_;
}
