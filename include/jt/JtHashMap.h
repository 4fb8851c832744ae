// JtHashMap<K, V, H>: a separately chained hash map whose nodes come from a shared
// block pool (JtMemBlockPool) and whose bucket array is a JtVec.
//
//   JtHashMap<unsigned, int> map;           // one bucket, no entries
//   map[7] = 3;                             // find-or-insert, then assign
//   for (auto it = map.begin(); it != map.end(); ++it) use(it->key, it->value);
//
// Buckets: the bucket of a key is H()(key) % bucketCount() in unsigned arithmetic. A
// new map has one bucket; when an insertion brings the entry count to the bucket
// count the map grows to the next prime of kBucketCounts (1, 3, 7, 13, ...,
// 1610612741), so the entry count stays below the bucket count and every chain is
// short. Past the last prime the map keeps its buckets and its chains grow.
// New nodes go to the head of their bucket's chain.
//
// Order: iteration runs bucket by bucket in bucket order, each chain from its head;
// the order is a function of the sequence of insertions and erasures, and users
// that write results in map order (the polyline merger, the colour union) rely on
// it. Growing unlinks every node into one list (bucket by bucket, each chain in its
// order) and pushes them, in that order, to the heads of their new buckets. Copy
// assignment copies each source chain node by node to the head of the same bucket,
// so copied chains come out reversed.
//
// Nodes hold the key, the value and the next pointer; the pool's block size is
// sizeof(Node). Errors are raised as Jt::StdException of class "JtHashMap": code 20
// when the pool gives no node (the map is unchanged), code 5 when the entry count
// would pass 2^32 - 1; the bucket array's failures are the JT array errors
// ("JtVecBase"), raised before anything changes.
//
// Not safe for concurrent use of one map; maps on several threads may share a pool.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include <jt/JtVec.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtMemBlockPool.h>

// The hash of a key; an unsigned key hashes to itself. Users with keys of their own
// give the map a hash of their own as H.
template <class K>
struct JtHashMapHash;
template <>
struct JtHashMapHash<unsigned> {
  unsigned operator()(unsigned key) const { return key; }
};

// Takes blocks of one size from the shared pool of that size and gives the pool
// back when it goes. Not copyable: each map holds its own.
class JtPoolAllocator {
public:
  explicit JtPoolAllocator(std::size_t blockSize) : pool_(JtMemBlockPool::getPool(blockSize, true)) {}
  ~JtPoolAllocator() { JtMemBlockPool::releasePool(pool_); }
  JtPoolAllocator(const JtPoolAllocator&) = delete;
  JtPoolAllocator& operator=(const JtPoolAllocator&) = delete;

  // A block, or null when the pool has none.
  void* allocate() { return pool_->allocate(); }
  void deallocate(void* block) { pool_->deallocate(block); }
  JtMemBlockPool* pool() const { return pool_; }

private:
  JtMemBlockPool* pool_;
};

namespace Jt {
namespace detail {
// The bucket counts a map grows through.
constexpr unsigned kHashMapBucketCounts[30] = {
    3u,        7u,        13u,        23u,        53u,        97u,        193u,       389u,
    769u,      1543u,     3079u,      6151u,      12289u,     24593u,     49157u,     98317u,
    196613u,   393241u,   786433u,    1572869u,   3145739u,   6291469u,   12582917u,  25165843u,
    50331653u, 100663319u, 201326611u, 402653189u, 805306457u, 1610612741u};
}  // namespace detail
}  // namespace Jt

template <class K, class V, class H = JtHashMapHash<K>>
class JtHashMap {
public:
  struct Node {
    K key;
    V value;
    Node* next;
  };

  // Forward iteration in map order (see above). An iterator stays valid while its
  // node is in the map; erasing other entries does not disturb it.
  class iterator {
  public:
    iterator() = default;
    Node& operator*() const { return *node_; }
    Node* operator->() const { return node_; }
    Node* node() const { return node_; }
    iterator& operator++() {
      node_ = map_->successor(node_);
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.node_ == b.node_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return a.node_ != b.node_; }

  private:
    friend class JtHashMap;
    iterator(const JtHashMap* map, Node* node) : map_(map), node_(node) {}
    const JtHashMap* map_ = nullptr;
    Node* node_ = nullptr;
  };

  // One null bucket, no entries, a node pool taken.
  // @throw Jt::StdException "JtVecBase" when the bucket array cannot be had.
  JtHashMap() : alloc_(sizeof(Node)) {
    buckets_.setLength(1);
    buckets_[0u] = nullptr;
  }
  // An empty map with a pool of its own, then copy assignment.
  JtHashMap(const JtHashMap& other) : JtHashMap() { *this = other; }
  ~JtHashMap() { clear(); }

  // Clears this map, then copies the source's bucket count, entries and chains
  // (each chain reversed). Assigning a map to itself changes nothing.
  // @throw Jt::StdException as insert; the map then holds the entries copied so far.
  JtHashMap& operator=(const JtHashMap& other) {
    if (this == &other) return *this;
    clear();
    const unsigned n = other.buckets_.length();
    buckets_.setLength(n);
    for (unsigned b = 0; b < n; ++b) buckets_[b] = nullptr;
    for (unsigned b = 0; b < n; ++b) {
      for (const Node* s = other.buckets_[b]; s != nullptr; s = s->next) {
        Node* d = makeNode(s->key, s->value);
        d->next = buckets_[b];
        buckets_[b] = d;
        ++count_;
      }
    }
    return *this;
  }

  unsigned size() const { return count_; }
  bool isEmpty() const { return count_ == 0; }
  unsigned bucketCount() const { return buckets_.length(); }
  unsigned bucketOf(const K& key) const { return H()(key) % buckets_.length(); }
  // The head of bucket b's chain (for tests and diagnostics).
  const Node* bucketHead(unsigned b) const { return b < buckets_.length() ? buckets_[b] : nullptr; }
  JtMemBlockPool* pool() const { return alloc_.pool(); }

  // The node holding key, or null.
  Node* find(const K& key) const {
    for (Node* n = buckets_[bucketOf(key)]; n != nullptr; n = n->next) {
      if (n->key == key) return n;
    }
    return nullptr;
  }

  // Find-or-insert: the node of key and true when it was inserted with a copy of
  // value, false when it was there already (its value is kept).
  // @throw Jt::StdException code 20 when the pool has no node, code 5 past 2^32 - 1
  //        entries, "JtVecBase" when the grown bucket array cannot be had; the map
  //        is then unchanged.
  std::pair<Node*, bool> insert(const K& key, const V& value) {
    if (Node* n = find(key)) return {n, false};
    if (count_ == UINT32_MAX) JtErrorState::throwStdError("JtHashMap", "insert", "entries < 2^32 - 1", 5);
    Node* n = makeNode(key, value);
    if (count_ + 1 >= buckets_.length()) {
      try {
        grow();
      } catch (...) {
        destroyNode(n);
        throw;
      }
    }
    ++count_;
    Node*& head = buckets_[bucketOf(key)];
    n->next = head;
    head = n;
    return {n, true};
  }

  // insert(key, V()), then the stored value.
  V& operator[](const K& key) {
    if (Node* n = find(key)) return n->value;
    return insert(key, V()).first->value;
  }

  // Unlinks and destroys the node of key; whether it was there.
  bool erase(const K& key) {
    Node** link = &buckets_[bucketOf(key)];
    for (Node* n = *link; n != nullptr; link = &n->next, n = n->next) {
      if (n->key == key) {
        *link = n->next;
        destroyNode(n);
        --count_;
        return true;
      }
    }
    return false;
  }

  // Destroys every entry; the bucket count stays.
  void clear() {
    const unsigned n = buckets_.length();
    for (unsigned b = 0; b < n; ++b) {
      Node* node = buckets_[b];
      buckets_[b] = nullptr;
      while (node != nullptr) {
        Node* next = node->next;
        destroyNode(node);
        node = next;
      }
    }
    count_ = 0;
  }

  iterator begin() const { return iterator(this, firstFrom(0)); }
  iterator end() const { return iterator(this, nullptr); }

private:
  Node* firstFrom(unsigned b) const {
    const unsigned n = buckets_.length();
    for (; b < n; ++b) {
      if (buckets_[b] != nullptr) return buckets_[b];
    }
    return nullptr;
  }
  Node* successor(const Node* node) const {
    if (node == nullptr) return nullptr;
    if (node->next != nullptr) return node->next;
    return firstFrom(bucketOf(node->key) + 1);
  }

  Node* makeNode(const K& key, const V& value) {
    void* block = alloc_.allocate();
    if (block == nullptr) JtErrorState::throwStdError("JtHashMap", "insert", "node != NULL", 20);
    try {
      return new (block) Node{key, value, nullptr};
    } catch (...) {
      alloc_.deallocate(block);
      throw;
    }
  }
  void destroyNode(Node* n) {
    n->~Node();
    alloc_.deallocate(n);
  }

  // To the first bucket count of the table above the current one.
  void grow() {
    const unsigned old = buckets_.length();
    unsigned next = 0;
    for (unsigned c : Jt::detail::kHashMapBucketCounts) {
      if (c > old) {
        next = c;
        break;
      }
    }
    if (next == 0) return;
    buckets_.setLength(next);  // raises before anything changes when it cannot grow
    Node* list = nullptr;
    Node** tail = &list;
    for (unsigned b = 0; b < old; ++b) {
      *tail = buckets_[b];
      while (*tail != nullptr) tail = &(*tail)->next;
      buckets_[b] = nullptr;
    }
    for (unsigned b = old; b < next; ++b) buckets_[b] = nullptr;
    while (list != nullptr) {
      Node* n = list;
      list = n->next;
      Node*& head = buckets_[H()(n->key) % next];
      n->next = head;
      head = n;
    }
  }

  JtVec<Node*> buckets_;
  unsigned count_ = 0;
  JtPoolAllocator alloc_;
};
