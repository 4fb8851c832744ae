// Pools of fixed-size memory blocks, for containers that take and give back many
// small nodes (hash-map nodes, list cells) faster than the general heap would.
//
//   JtMemBlockPool* pool = JtMemBlockPool::getPool(sizeof(Node), true);
//   void* block = pool->allocate();          // null when no memory can be had
//   ...
//   pool->deallocate(block);
//   JtMemBlockPool::releasePool(pool);       // every getPool is matched by one release
//
// A pool carves its blocks out of chunks taken from the toolkit's platform allocator
// (counted, as JT arrays are, in the bytes memUsage reports); the chunks grow from
// 4 KiB to 1 MiB as the pool fills and are given back only when the pool itself goes.
// Blocks given back are reused first, most recent first. A block is the requested
// size rounded up to a multiple of alignof(std::max_align_t) and aligned so, so it
// holds any object of the requested size.
//
// Shared pools: getPool(size, true) gives the one process-wide pool of that rounded
// size, counted by its users; the last releasePool frees it with its chunks, so the
// memory count returns to where it was once every user has gone. getPool(size,
// false) gives a pool of the caller's own (freed by its releasePool).
//
// Thread safety: allocate and deallocate lock the pool, so users on several threads
// may share a pool; getPool and releasePool may be called from any thread.
#pragma once

#include <cstddef>
#include <mutex>

class JtMemBlockPool {
public:
  // The pool for blocks of blockSize bytes (0 counts as 1): the shared one when
  // shared, a new one otherwise. Never null.
  static JtMemBlockPool* getPool(std::size_t blockSize, bool shared);
  // Gives back one use of the pool got with getPool (null does nothing). The blocks
  // of a pool that goes must all have been given back.
  static void releasePool(JtMemBlockPool* pool);

  // A block of blockSize() bytes, or null when the platform gives no chunk (the
  // toolkit not started, or its allocator refusing).
  void* allocate();
  // Gives back a block of this pool (null allowed).
  void deallocate(void* block);

  std::size_t blockSize() const { return blockSize_; }
  bool isShared() const { return shared_; }
  // Blocks handed out and not given back; bytes held in chunks.
  std::size_t numBlocksInUse() const;
  std::size_t bytesHeld() const;

  JtMemBlockPool(const JtMemBlockPool&) = delete;
  JtMemBlockPool& operator=(const JtMemBlockPool&) = delete;

private:
  JtMemBlockPool(std::size_t blockSize, bool shared) : blockSize_(blockSize), shared_(shared) {}
  ~JtMemBlockPool();
  bool addChunk();

  struct FreeBlock {
    FreeBlock* next;
  };
  struct Chunk;

  const std::size_t blockSize_;
  const bool shared_;
  int users_ = 1;  // shared pools: guarded by the registry's mutex
  mutable std::mutex mutex_;
  FreeBlock* free_ = nullptr;
  Chunk* chunks_ = nullptr;
  char* fresh_ = nullptr;  // the part of the newest chunk not handed out yet
  char* freshEnd_ = nullptr;
  std::size_t nextChunkBytes_ = 4096;
  std::size_t inUse_ = 0;
  std::size_t bytesHeld_ = 0;
};
