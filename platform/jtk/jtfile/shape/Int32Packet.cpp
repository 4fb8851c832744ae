#include "Int32Packet.h"

#include <algorithm>
#include <memory>

namespace jtfile {
namespace shape_detail {
namespace {

#define JT_TRY(expr)                               \
  do {                                             \
    const DecodeStatus st_ = (expr);               \
    if (st_ != DecodeStatus::Ok) return st_;       \
  } while (0)

uint32_t wrapAdd(uint32_t a, uint32_t b) { return a + b; }

// Number of bits needed for v (0 for v == 0).
unsigned bitLength(uint64_t v) {
  unsigned n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

struct ProbEntry {
  bool escape = false;
  int32_t symbol = 0;
  uint32_t occ = 0;
  int32_t value = 0;
  uint32_t next = 0;
};

struct ProbTable {
  std::vector<ProbEntry> entries;
  std::vector<uint64_t> cum;  // cum[k] = sum of occ of entries before k; size entries + 1
  uint64_t total() const { return cum.empty() ? 0 : cum.back(); }
  void finish() {
    cum.assign(entries.size() + 1, 0);
    for (size_t k = 0; k < entries.size(); ++k) cum[k + 1] = cum[k] + entries[k].occ;
  }
};

DecodeStatus takeBudget(PacketLimits& limits, uint64_t n) {
  if (n > limits.valueBudget) return DecodeStatus::Corrupt;
  limits.valueBudget -= n;
  return DecodeStatus::Ok;
}

// Reads `count` 32-bit words (no count field of their own).
DecodeStatus readWords(ByteCursor& cur, uint64_t count, std::vector<uint32_t>& words) {
  if (cur.failed() || count > cur.remaining() / 4) return DecodeStatus::Truncated;
  const bool be = cur.bigEndian();
  const uint8_t* p = cur.take(static_cast<size_t>(count) * 4);
  if (!p) return DecodeStatus::Truncated;
  words.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < words.size(); ++i, p += 4)
    words[i] = be ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                  : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  return DecodeStatus::Ok;
}

// Appends decoded values through a small block on the stack, so a value costs one
// store and the vector grows only by what was produced.  flush() before returning.
class Appender {
 public:
  explicit Appender(std::vector<int32_t>& v) : v_(v) {}
  void put(int32_t x) {
    if (n_ == kBlock) flush();
    buf_[n_++] = x;
  }
  void flush() {
    v_.insert(v_.end(), buf_, buf_ + n_);
    n_ = 0;
  }

 private:
  static constexpr size_t kBlock = 256;
  std::vector<int32_t>& v_;
  int32_t buf_[kBlock];
  size_t n_ = 0;
};

// ---------------------------------------------------------------------------------
// Codecs working on a code text.

// First-generation bit-length codec: a running field width changed in steps of 2.
DecodeStatus decodeBitlengthMk1(const std::vector<uint32_t>& words, uint64_t codeBits,
                                PacketLimits& limits, std::vector<int32_t>& out) {
  WordBitReader br(words);
  int w = 0;
  while (br.bitsConsumed() < codeBits) {
    if (br.bit()) {
      const uint32_t d = br.bit();
      uint32_t b;
      do {
        w += d ? 2 : -2;
        if (w < 0 || w > 32) return DecodeStatus::Corrupt;
        b = br.bit();
      } while (b == d && br.bitsConsumed() <= codeBits);
    }
    JT_TRY(takeBudget(limits, 1));
    out.push_back(br.signedBits(static_cast<unsigned>(w)));
  }
  return DecodeStatus::Ok;
}

// Nibble-coded signed value of the third generation: 4-bit groups, least significant
// first, each followed by a continue bit; sign-extended from the bits read.
int32_t readNibbleValue(WordBitReader& br) {
  uint32_t v = 0;
  unsigned groups = 0;
  uint32_t more;
  do {
    v |= br.bits(4) << (4 * groups);
    ++groups;
    more = br.bit();
  } while (more && groups < 8);
  const unsigned n = 4 * groups;
  if (n >= 32) return static_cast<int32_t>(v);
  const uint32_t sign = 1u << (n - 1);
  return static_cast<int32_t>((v ^ sign) - sign);
}

// Second/third-generation bit-length codec: mode 0 fixed width, mode 1 variable width.
DecodeStatus decodeBitlength2(const std::vector<uint32_t>& words, uint64_t codeBits, uint64_t count,
                              bool g10, std::vector<int32_t>& out) {
  WordBitReader br(words);
  // Every value of the packet is produced unless the code text fails first; the
  // count was drawn from the value budget.
  const size_t base = out.size();
  out.resize(base + static_cast<size_t>(count));
  int32_t* dst = out.data() + base;
  const uint64_t bitGuard = codeBits + 64;
  const uint32_t mode = br.bit();
  if (mode == 0) {
    int32_t mn, mx;
    uint32_t diff;
    if (g10) {
      mn = readNibbleValue(br);
      mx = readNibbleValue(br);
      diff = static_cast<uint32_t>(mx) - static_cast<uint32_t>(mn);
    } else {
      const unsigned nMin = br.bits(6), nMax = br.bits(6);
      if (nMin > 32 || nMax > 32) return DecodeStatus::Corrupt;
      mn = br.signedBits(nMin);
      mx = br.signedBits(nMax);
      const int64_t d = static_cast<int64_t>(mx) - mn;
      if (d < 0) return DecodeStatus::Corrupt;
      diff = static_cast<uint32_t>(d);
    }
    const unsigned w = bitLength(diff);
    // The bits read only grow, so the guard fails somewhere iff it fails at the end.
    if (count > 0 && br.bitsConsumed() + count * w > bitGuard) return DecodeStatus::Corrupt;
    for (uint64_t i = 0; i < count; ++i) dst[i] = static_cast<int32_t>(wrapAdd(br.bits(w), static_cast<uint32_t>(mn)));
    return DecodeStatus::Ok;
  }
  int32_t mean;
  unsigned B, L;
  if (g10) {
    mean = readNibbleValue(br);
    B = 4;
    L = 4;
  } else {
    mean = br.signedBits(32);
    B = br.bits(3);
    L = br.bits(3);
  }
  if (L == 0 && count > 0) return DecodeStatus::Corrupt;
  int w = 0;
  uint64_t produced = 0;
  while (produced < count) {
    if (B > 0) {
      const int32_t lo = -(1 << (B - 1)), hi = (1 << (B - 1)) - 1;
      int32_t delta;
      do {
        delta = br.signedBits(B);
        w += delta;
        if (w < 0 || w > 32) return DecodeStatus::Corrupt;
        if (br.bitsConsumed() > bitGuard) return DecodeStatus::Corrupt;
      } while (delta == lo || delta == hi);
    }
    uint64_t run = br.bits(L);
    if (br.bitsConsumed() > bitGuard) return DecodeStatus::Corrupt;
    run = std::min<uint64_t>(run, count - produced);
    for (uint64_t k = 0; k < run; ++k) {
      const int32_t v = w ? br.signedBits(static_cast<unsigned>(w)) : 0;
      dst[produced++] = static_cast<int32_t>(wrapAdd(static_cast<uint32_t>(v), static_cast<uint32_t>(mean)));
    }
  }
  return br.bitsConsumed() > bitGuard ? DecodeStatus::Corrupt : DecodeStatus::Ok;
}

// A probability table prepared for decoding: cumulative counts in 32 bits (the
// total is at most 0xFFFF), an exact reciprocal of the total, and an index from a
// rescaled count c (0 <= c < total) to the entry holding it, i.e. the k with
// cum[k] <= c < cum[k + 1] (entries with no occurrences hold nothing).
//   - Direct: one 64-bit slot per count value, k << 32 | cum[k + 1] << 16 | cum[k],
//     so one load gives the entry and its interval.  Used when the packet has
//     about as many symbols as the total, so building it costs no more than decoding.
//   - Buckets otherwise: bucket b holds counts [b << shift, (b + 1) << shift) and
//     names the first entry that can hold one; a short search finishes.
struct ArithModel {
  const ProbTable* table = nullptr;
  uint32_t total = 0;
  unsigned shift = 0;
  std::vector<uint32_t> cum;     // size entries + 1
  std::vector<uint32_t> bucket;  // first entry of each bucket, then the last entry
  std::unique_ptr<uint64_t[]> direct;  // `total` slots, every one written by build()

  static bool directFits(const ProbTable& t, uint64_t symbolCount) {
    return t.entries.size() <= 0x10000u && t.total() <= 2 * symbolCount + 1024;
  }

  void build(const ProbTable& t, bool useDirect, uint32_t maxBuckets) {
    table = &t;
    total = static_cast<uint32_t>(t.total());
    initReciprocal();
    const size_t n = t.entries.size();
    cum.resize(n + 1);
    for (size_t k = 0; k <= n; ++k) cum[k] = static_cast<uint32_t>(t.cum[k]);
    if (useDirect) {
      direct.reset(new uint64_t[total]);
      for (size_t k = 0; k < n; ++k) {
        const uint64_t slot = (static_cast<uint64_t>(k) << 32) | (uint64_t(cum[k + 1]) << 16) | cum[k];
        for (uint32_t c = cum[k]; c < cum[k + 1]; ++c) direct[c] = slot;
      }
      return;
    }
    shift = 0;
    while (((total - 1) >> shift) + 1 > maxBuckets) ++shift;
    const uint32_t nb = ((total - 1) >> shift) + 1;
    bucket.resize(static_cast<size_t>(nb) + 1);
    size_t k = 0;
    for (uint32_t b = 0; b < nb; ++b) {
      const uint32_t c = b << shift;
      while (cum[k + 1] <= c) ++k;
      bucket[b] = static_cast<uint32_t>(k);
    }
    size_t last = n - 1;
    while (cum[last] >= total) --last;  // the last entry with occurrences
    bucket[nb] = static_cast<uint32_t>(last);
  }

  // The entry holding count c, c < total, by the bucket index.
  size_t find(uint32_t c) const {
    const uint32_t b = c >> shift;
    size_t lo = bucket[b];
    const size_t hi = bucket[b + 1];
    if (hi - lo > 8) {
      const uint32_t* first = cum.data() + lo + 1;
      return static_cast<size_t>(std::upper_bound(first, cum.data() + hi + 1, c) - cum.data()) - 1;
    }
    while (cum[lo + 1] <= c) ++lo;
    return lo;
  }

  // floor(x / total) for x < 2^32.
#ifdef __SIZEOF_INT128__
  // m = floor(2^64 / total) + 1 overestimates 2^64 / total by at most 1, so x * m
  // overshoots x * 2^64 / total by less than 2^32, i.e. x / total by less than
  // 2^-32, while a non-integral x / total sits at least 1 / total > 2^-16 below
  // the next integer: the high word is exact.  Total 1 needs no division.
  void initReciprocal() { recip = total == 1 ? 0 : ~uint64_t(0) / total + 1; }
  uint32_t divTotal(uint32_t x) const {
    if (recip == 0) return x;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(x) * recip) >> 64);
  }
#else
  // m = floor(2^32 / total) gives an estimate low by at most one.
  void initReciprocal() { recip = (uint64_t(1) << 32) / total; }
  uint32_t divTotal(uint32_t x) const {
    uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(x) * recip) >> 32);
    if (x - q * total >= total) ++q;
    return q;
  }
#endif
  uint64_t recip = 0;
};

// State of the 16-bit range decoder over one code text.
class ArithCoder {
 public:
  explicit ArithCoder(const std::vector<uint32_t>& words) : br_(words) { code_ = br_.bits(16); }

  // Decodes one symbol with model m into its entry k; false if the code text is
  // inconsistent (the code outside the interval).
  template <bool Direct>
  bool step(const ArithModel& m, size_t& k) {
    if (code_ < low_ || code_ > high_) return false;
    if (high_ <= 0xFFFFu) {
      // range <= 2^16 and counts < 2^16: every product fits in 32 bits.
      const uint32_t range = high_ - low_ + 1;
      const uint32_t rescaled = ((code_ - low_ + 1) * m.total - 1) / range;
      uint32_t cumLo, cumHi;
      if (Direct) {
        const uint64_t slot = m.direct[rescaled];
        k = static_cast<size_t>(slot >> 32);
        cumLo = static_cast<uint32_t>(slot) & 0xFFFFu;
        cumHi = static_cast<uint32_t>(slot >> 16) & 0xFFFFu;
      } else {
        k = m.find(rescaled);
        cumLo = m.cum[k];
        cumHi = m.cum[k + 1];
      }
      high_ = low_ + m.divTotal(range * cumHi) - 1;
      low_ = low_ + m.divTotal(range * cumLo);
    } else {
      // Only reachable after an empty interval wrapped high around from low 0:
      // the same arithmetic in 64 bits.
      const uint64_t total = m.total;
      const uint64_t range = static_cast<uint64_t>(high_) - low_ + 1;
      const uint64_t rescaled = ((static_cast<uint64_t>(code_) - low_ + 1) * total - 1) / range;
      k = Direct ? static_cast<size_t>(m.direct[rescaled] >> 32) : m.find(static_cast<uint32_t>(rescaled));
      const uint64_t cumLo = m.cum[k], cumHi = m.cum[k + 1];
      high_ = static_cast<uint32_t>(low_ + range * cumHi / total - 1);
      low_ = static_cast<uint32_t>(low_ + range * cumLo / total);
    }
    renormalise();
    return true;
  }

 private:
  // While low and high agree in the top bit, both shift left; the run is the count
  // of their leading equal bits, taken at once.  Then, while low = 01... and
  // high = 10... (the interval straddles the middle), the second bit is dropped and
  // the rest shifts: u such steps leave low << u with the top bit clear, high << u
  // with the top bit and u low bits set, and the code shifted with its top bit
  // flipped.  After that the top bits differ and neither applies.
  // Written without branches on the data (selects instead), so that a lane of
  // DeferredPackets::finish() does not stall the others on a misprediction.
  void renormalise() {
    const uint32_t diff = (high_ ^ low_) & 0xFFFFu;
    const unsigned n = diff ? static_cast<unsigned>(__builtin_clz(diff)) - 16u : 16u;
    // With no shift, high keeps any bits above 16, as it must.
    const uint32_t keep = n ? 0xFFFFu : 0xFFFFFFFFu;
    low_ = (low_ << n) & keep;
    high_ = ((high_ << n) | ((1u << n) - 1u)) & keep;
    // Leading run of positions 14, 13, ... where low has a 1 and high a 0.
    const uint32_t straddle = ((low_ & ~high_) << 17) | 0x7FFFu;
    const unsigned u = static_cast<unsigned>(__builtin_clz(~straddle));
    const uint32_t keepLow = u ? 0x7FFFu : 0xFFFFFFFFu;
    const uint32_t keepHigh = u ? 0xFFFFu : 0xFFFFFFFFu;
    const uint32_t top = u ? 0x8000u : 0u;
    low_ = (low_ << u) & keepLow;
    high_ = ((high_ << u) | ((1u << u) - 1u) | top) & keepHigh;
    const unsigned shifted = n + u;  // 0..31; the code is below 2^16
    code_ = (((code_ << shifted) | br_.bits(shifted)) & 0xFFFFu) ^ top;
  }

  WordBitReader br_;
  uint32_t code_ = 0, low_ = 0, high_ = 0xFFFF;
};

template <bool Direct>
DecodeStatus runArithmetic(const std::vector<uint32_t>& words, const ArithModel* models, size_t nModels,
                           uint64_t symbolCount, const std::vector<int32_t>& oob, bool switchTables,
                           std::vector<int32_t>& out) {
  ArithCoder coder(words);
  size_t oobPos = 0;
  size_t ctx = 0;
  Appender app(out);
  for (uint64_t s = 0; s < symbolCount; ++s) {
    const ArithModel& m = models[ctx];
    size_t k;
    if (!coder.step<Direct>(m, k)) return DecodeStatus::Corrupt;
    const ProbEntry& e = m.table->entries[k];
    if (e.escape) {
      if (ctx == 0 || !switchTables) {
        if (oobPos >= oob.size()) return DecodeStatus::Corrupt;
        app.put(oob[oobPos++]);
      }
    } else {
      app.put(e.value);
    }
    if (switchTables) {
      ctx = e.next;
      if (ctx >= nModels) return DecodeStatus::Corrupt;
    }
  }
  app.flush();
  return DecodeStatus::Ok;
}

bool validTotals(const std::vector<ProbTable>& tables) {
  if (tables.size() > 2) return false;
  for (const auto& t : tables)
    if (t.total() == 0 || t.total() > 0xFFFFu) return false;
  return true;
}

uint32_t bucketCap(uint64_t symbolCount) {
  uint32_t maxBuckets = 256;
  while (maxBuckets < 4096 && maxBuckets < symbolCount) maxBuckets *= 2;
  return maxBuckets;
}

// 16-bit range decoder over one or two probability tables.  Mk.1 with two tables
// switches table after each symbol; an escape in a table other than 0 emits nothing.
DecodeStatus decodeArithmetic(const std::vector<uint32_t>& words, const std::vector<ProbTable>& tables,
                              uint64_t symbolCount, const std::vector<int32_t>& oob, bool switchTables,
                              std::vector<int32_t>& out) {
  if (!validTotals(tables)) return DecodeStatus::Corrupt;
  bool useDirect = true;
  for (const auto& t : tables) useDirect = useDirect && ArithModel::directFits(t, symbolCount);
  ArithModel models[2];
  for (size_t i = 0; i < tables.size(); ++i) models[i].build(tables[i], useDirect, bucketCap(symbolCount));
  out.reserve(out.size() + static_cast<size_t>(std::min<uint64_t>(symbolCount, 1u << 20)));
  if (useDirect) return runArithmetic<true>(words, models, tables.size(), symbolCount, oob, switchTables, out);
  return runArithmetic<false>(words, models, tables.size(), symbolCount, oob, switchTables, out);
}

}  // namespace

struct DeferredPackets::Job {
  std::vector<uint32_t> words;
  std::vector<ProbTable> tables;
  std::vector<int32_t> oob;
  uint64_t n = 0;
  std::vector<int32_t>* out = nullptr;
  Predictor pred = Predictor::Null;
  size_t endPos = 0;  // cursor position after the packet
};

DeferredPackets::DeferredPackets() = default;
DeferredPackets::~DeferredPackets() = default;

namespace {

std::unique_ptr<DeferredPackets::Job> makeJob(std::vector<uint32_t> words, std::vector<ProbTable> tables,
                                              std::vector<int32_t> oob, uint64_t n, std::vector<int32_t>& out) {
  std::unique_ptr<DeferredPackets::Job> j(new DeferredPackets::Job);
  j->words = std::move(words);
  j->tables = std::move(tables);
  j->oob = std::move(oob);
  j->n = n;
  j->out = &out;
  return j;
}

// One of the code texts decoded side by side: the same steps as runArithmetic
// with one table, one symbol per turn.
struct Lane {
  DeferredPackets::Job* job = nullptr;
  size_t index = 0;
  ArithModel model;
  std::unique_ptr<ArithCoder> coder;
  uint64_t left = 0;
  size_t oobPos = 0;
  std::vector<int32_t>* out = nullptr;
  int32_t buf[256];
  size_t nBuf = 0;

  void put(int32_t v) {
    if (nBuf == 256) flush();
    buf[nBuf++] = v;
  }
  void flush() {
    out->insert(out->end(), buf, buf + nBuf);
    nBuf = 0;
  }
};

}  // namespace

DecodeStatus DeferredPackets::finish() {
  std::vector<DecodeStatus> status(jobs_.size(), DecodeStatus::Ok);
  size_t next = 0;
  // Gives the lane the next waiting packet that takes the per-count table; the
  // others are decoded on their own right here.
  auto start = [&](Lane& lane) -> bool {
    while (next < jobs_.size()) {
      const size_t i = next++;
      Job& j = *jobs_[i];
      if (!validTotals(j.tables)) {
        status[i] = DecodeStatus::Corrupt;
        continue;
      }
      if (!ArithModel::directFits(j.tables[0], j.n)) {
        status[i] = decodeArithmetic(j.words, j.tables, j.n, j.oob, false, *j.out);
        continue;
      }
      j.out->reserve(j.out->size() + static_cast<size_t>(std::min<uint64_t>(j.n, 1u << 20)));
      lane.model.build(j.tables[0], true, 0);
      lane.coder.reset(new ArithCoder(j.words));
      lane.job = &j;
      lane.index = i;
      lane.left = j.n;
      lane.oobPos = 0;
      lane.out = j.out;
      lane.nBuf = 0;
      return true;
    }
    lane.job = nullptr;
    return false;
  };
  constexpr size_t kLanes = 4;
  Lane lanes[kLanes];
  size_t active = 0;
  for (Lane& lane : lanes) active += start(lane) ? 1 : 0;
  while (active > 0) {
    for (Lane& lane : lanes) {
      if (!lane.job) continue;
      bool ok = lane.left > 0;
      if (ok) {
        size_t k;
        ok = lane.coder->step<true>(lane.model, k);
        if (ok) {
          const ProbEntry& e = lane.model.table->entries[k];
          if (!e.escape) {
            lane.put(e.value);
          } else if (lane.oobPos < lane.job->oob.size()) {
            lane.put(lane.job->oob[lane.oobPos++]);
          } else {
            ok = false;
          }
        }
        if (ok) {
          --lane.left;
          continue;
        }
        status[lane.index] = DecodeStatus::Corrupt;
      } else {
        lane.flush();
      }
      if (!start(lane)) --active;
    }
  }
  DecodeStatus first = DecodeStatus::Ok;
  for (size_t i = 0; i < jobs_.size(); ++i) {
    if (status[i] == DecodeStatus::Ok)
      unpackResiduals(*jobs_[i]->out, jobs_[i]->pred);
    else if (first == DecodeStatus::Ok) {
      first = status[i];
      failedEnd_ = jobs_[i]->endPos;
    }
  }
  jobs_.clear();
  return first;
}

namespace {

// Huffman codec of the first generation, tree built with a binary min-heap whose tie
// handling reproduces the encoder's tree.
DecodeStatus decodeHuffman(const std::vector<uint32_t>& words, uint64_t codeBits, const ProbTable& t,
                           uint64_t valueCount, const std::vector<int32_t>& oob, PacketLimits& limits,
                           std::vector<int32_t>& out) {
  struct Node {
    uint64_t count;
    int left, right;
    int entry;
  };
  if (t.entries.empty()) return DecodeStatus::Corrupt;
  std::vector<Node> nodes;
  nodes.reserve(t.entries.size() * 2);
  std::vector<int> heap(1, -1);  // 1-based
  auto cnt = [&](int n) { return nodes[static_cast<size_t>(n)].count; };
  auto insert = [&](int n) {
    heap.push_back(n);
    size_t i = heap.size() - 1;
    while (i > 1 && cnt(heap[i / 2]) > cnt(n)) {
      heap[i] = heap[i / 2];
      i /= 2;
    }
    heap[i] = n;
  };
  auto removeMin = [&]() {
    const int root = heap[1];
    const int last = heap.back();
    heap.pop_back();
    const size_t size = heap.size() - 1;
    if (size > 0) {
      size_t i = 1;
      for (;;) {
        const size_t l = 2 * i, r = 2 * i + 1;
        if (l > size) break;
        size_t c = l;
        if (r <= size && cnt(heap[l]) > cnt(heap[r])) c = r;
        if (cnt(last) < cnt(heap[c])) break;
        heap[i] = heap[c];
        i = c;
      }
      heap[i] = last;
    }
    return root;
  };
  for (size_t k = 0; k < t.entries.size(); ++k) {
    nodes.push_back({t.entries[k].occ, -1, -1, static_cast<int>(k)});
    insert(static_cast<int>(k));
  }
  while (heap.size() - 1 > 1) {
    const int a = removeMin();
    const int b = removeMin();
    nodes.push_back({cnt(a) + cnt(b), a, b, -1});
    insert(static_cast<int>(nodes.size() - 1));
  }
  const int root = heap[1];
  size_t oobPos = 0;
  auto emit = [&](int leaf) -> DecodeStatus {
    JT_TRY(takeBudget(limits, 1));
    const ProbEntry& e = t.entries[static_cast<size_t>(nodes[static_cast<size_t>(leaf)].entry)];
    if (e.escape) {
      if (oobPos >= oob.size()) return DecodeStatus::Corrupt;
      out.push_back(oob[oobPos++]);
    } else {
      out.push_back(e.value);
    }
    return DecodeStatus::Ok;
  };
  if (nodes[static_cast<size_t>(root)].entry >= 0) {
    // A one-symbol tree spends no bits; the element count says how many values.
    for (uint64_t i = 0; i < valueCount; ++i) JT_TRY(emit(root));
    return DecodeStatus::Ok;
  }
  WordBitReader br(words);
  int n = root;
  while (br.bitsConsumed() < codeBits) {
    const Node& nd = nodes[static_cast<size_t>(n)];
    n = br.bit() ? nd.left : nd.right;
    if (nodes[static_cast<size_t>(n)].entry >= 0) {
      JT_TRY(emit(n));
      n = root;
    }
  }
  return DecodeStatus::Ok;
}

// ---------------------------------------------------------------------------------
// Probability contexts.

DecodeStatus readContextsMk1(ByteCursor& cur, std::vector<ProbTable>& tables) {
  const uint8_t count = cur.u8();
  if (cur.failed()) return DecodeStatus::Truncated;
  if (count < 1 || count > 2) return DecodeStatus::Corrupt;
  ByteBitReader bb(cur);
  tables.resize(count);
  int32_t minValue = 0;
  unsigned valueBits = 0;
  for (unsigned t = 0; t < count; ++t) {
    const uint32_t n = bb.bits(32);
    const unsigned symBits = bb.bits(6), occBits = bb.bits(6);
    if (t == 0) valueBits = bb.bits(6);
    const unsigned nextBits = bb.bits(6);
    if (t == 0) minValue = bb.signedBits(32);
    if (bb.failed()) return DecodeStatus::Truncated;
    if (symBits > 32 || occBits > 32 || valueBits > 32 || nextBits > 32) return DecodeStatus::Corrupt;
    const uint64_t perEntry = symBits + occBits + (t == 0 ? valueBits : 0) + nextBits;
    if (static_cast<uint64_t>(n) * std::max<uint64_t>(perEntry, 1) > bb.bitsLeft())
      return DecodeStatus::Truncated;
    auto& es = tables[t].entries;
    es.resize(n);
    for (auto& e : es) {
      const uint32_t stored = bb.bits(symBits);
      e.symbol = static_cast<int32_t>(stored - 2u);
      e.escape = e.symbol == -2;
      e.occ = bb.bits(occBits);
      if (t == 0) e.value = static_cast<int32_t>(bb.bits(valueBits) + static_cast<uint32_t>(minValue));
      e.next = bb.bits(nextBits);
    }
  }
  if (!bb.finish()) return DecodeStatus::Truncated;
  // Table 1 takes the values of table 0's entries of the same symbol.
  if (count == 2) {
    for (auto& e : tables[1].entries) {
      if (e.escape) continue;
      bool found = false;
      for (const auto& e0 : tables[0].entries)
        if (!e0.escape && e0.symbol == e.symbol) {
          e.value = e0.value;
          found = true;
          break;
        }
      if (!found) e.value = e.symbol;
    }
  }
  for (auto& t : tables) t.finish();
  return DecodeStatus::Ok;
}

DecodeStatus readContextMk2(ByteCursor& cur, ProbTable& t, bool g10) {
  ByteBitReader bb(cur);
  const uint32_t n = bb.bits(16);
  unsigned symBits = 0;
  if (!g10) symBits = bb.bits(6);
  const unsigned occBits = bb.bits(6);
  const unsigned valueBits = bb.bits(g10 ? 7 : 6);
  const int32_t minValue = bb.signedBits(32);
  if (bb.failed()) return DecodeStatus::Truncated;
  if (symBits > 32 || occBits > 32 || valueBits > 32) return DecodeStatus::Corrupt;
  const uint64_t perEntry = (g10 ? 1 : symBits) + occBits + valueBits;
  if (static_cast<uint64_t>(n) * std::max<uint64_t>(perEntry, 1) > bb.bitsLeft())
    return DecodeStatus::Truncated;
  t.entries.resize(n);
  for (auto& e : t.entries) {
    if (g10) {
      e.escape = bb.bits(1) != 0;
    } else {
      e.symbol = static_cast<int32_t>(bb.bits(symBits) - 2u);
      e.escape = e.symbol == -2;
    }
    e.occ = bb.bits(occBits);
    e.value = static_cast<int32_t>(bb.bits(valueBits) + static_cast<uint32_t>(minValue));
  }
  if (!bb.finish()) return DecodeStatus::Truncated;
  t.finish();
  return DecodeStatus::Ok;
}

// ---------------------------------------------------------------------------------
// Packets (raw values, no predictor).

DecodeStatus readRaw(ByteCursor& cur, PacketGen gen, PacketLimits& limits, int depth,
                     std::vector<int32_t>& out);
std::unique_ptr<DeferredPackets::Job> makeJob(std::vector<uint32_t> words, std::vector<ProbTable> tables,
                                              std::vector<int32_t> oob, uint64_t n, std::vector<int32_t>& out);

DecodeStatus readRawMk1(ByteCursor& cur, PacketLimits& limits, int depth, std::vector<int32_t>& out) {
  const uint8_t codec = cur.u8();
  if (cur.failed()) return DecodeStatus::Truncated;
  if (codec > 3) return DecodeStatus::Corrupt;
  std::vector<ProbTable> tables;
  std::vector<int32_t> oob;
  if (codec == 2 || codec == 3) {
    JT_TRY(readContextsMk1(cur, tables));
    const int32_t oobCount = cur.i32();
    if (cur.failed()) return DecodeStatus::Truncated;
    if (oobCount < 0) return DecodeStatus::Corrupt;
    if (oobCount > 0) {
      JT_TRY(readRaw(cur, PacketGen::Mk1, limits, depth + 1, oob));
      if (oob.size() < static_cast<size_t>(oobCount)) return DecodeStatus::Corrupt;
    }
    if (codec == 2 && tables.size() != 1) return DecodeStatus::Unsupported;
  }
  int32_t codeBits = 0, valueCount = 0, symbolCount = 0;
  if (codec != 0) {
    codeBits = cur.i32();
    valueCount = cur.i32();
    symbolCount = valueCount;
    if (tables.size() == 2) symbolCount = cur.i32();
    if (cur.failed()) return DecodeStatus::Truncated;
    if (codeBits < 0 || valueCount < 0 || symbolCount < 0) return DecodeStatus::Corrupt;
  }
  const int32_t wordCount = cur.i32();
  if (cur.failed()) return DecodeStatus::Truncated;
  if (wordCount < 0) return DecodeStatus::Corrupt;
  std::vector<uint32_t> words;
  JT_TRY(readWords(cur, static_cast<uint64_t>(wordCount), words));
  switch (codec) {
    case 0:
      JT_TRY(takeBudget(limits, words.size()));
      out.reserve(out.size() + words.size());
      for (uint32_t w : words) out.push_back(static_cast<int32_t>(w));
      return DecodeStatus::Ok;
    case 1:
      if (static_cast<uint64_t>(codeBits) > 32ull * words.size()) return DecodeStatus::Truncated;
      return decodeBitlengthMk1(words, static_cast<uint64_t>(codeBits), limits, out);
    case 2:
      if (static_cast<uint64_t>(codeBits) > 32ull * words.size()) return DecodeStatus::Truncated;
      return decodeHuffman(words, static_cast<uint64_t>(codeBits), tables[0],
                           static_cast<uint64_t>(valueCount), oob, limits, out);
    default: {
      JT_TRY(takeBudget(limits, static_cast<uint64_t>(symbolCount)));
      return decodeArithmetic(words, tables, static_cast<uint64_t>(symbolCount), oob, tables.size() == 2,
                              out);
    }
  }
}

DecodeStatus readRawMk2(ByteCursor& cur, PacketGen gen, PacketLimits& limits, int depth,
                        std::vector<int32_t>& out, std::vector<std::unique_ptr<DeferredPackets::Job>>* defer) {
  const bool g10 = gen == PacketGen::G10;
  const int32_t count = cur.i32();
  if (cur.failed()) return DecodeStatus::Truncated;
  if (count < 0) return DecodeStatus::Corrupt;
  if (count == 0) return DecodeStatus::Ok;
  const uint8_t codec = cur.u8();
  if (cur.failed()) return DecodeStatus::Truncated;
  const uint64_t n = static_cast<uint64_t>(count);
  if (codec == 4) {
    const uint8_t chop = cur.u8();
    if (cur.failed()) return DecodeStatus::Truncated;
    if (chop == 0) {
      std::vector<int32_t> inner;
      JT_TRY(readRaw(cur, gen, limits, depth + 1, inner));
      if (inner.size() != n) return DecodeStatus::Corrupt;
      out.insert(out.end(), inner.begin(), inner.end());
      return DecodeStatus::Ok;
    }
    const int32_t bias = cur.i32();
    const uint8_t span = cur.u8();
    if (cur.failed()) return DecodeStatus::Truncated;
    if (span > 32 || chop > span) return DecodeStatus::Corrupt;
    std::vector<int32_t> msb, lsb;
    JT_TRY(readRaw(cur, gen, limits, depth + 1, msb));
    JT_TRY(readRaw(cur, gen, limits, depth + 1, lsb));
    if (msb.size() != n || lsb.size() != n) return DecodeStatus::Corrupt;
    const unsigned shift = span - chop;
    out.reserve(out.size() + static_cast<size_t>(n));
    for (size_t i = 0; i < n; ++i) {
      const uint32_t hi = shift >= 32 ? 0u : static_cast<uint32_t>(msb[i]) << shift;
      out.push_back(static_cast<int32_t>((static_cast<uint32_t>(lsb[i]) | hi) + static_cast<uint32_t>(bias)));
    }
    return DecodeStatus::Ok;
  }
  if (codec == 5 && g10) {
    std::vector<int32_t> windowValues, offsets;
    JT_TRY(readRaw(cur, gen, limits, depth + 1, windowValues));
    JT_TRY(readRaw(cur, gen, limits, depth + 1, offsets));
    if (offsets.size() != n) return DecodeStatus::Corrupt;
    int32_t window[16];
    size_t wsize = 0, next = 0;
    out.reserve(out.size() + static_cast<size_t>(n));
    for (int32_t off : offsets) {
      int32_t v;
      if (off == -1) {
        if (next >= windowValues.size()) return DecodeStatus::Corrupt;
        v = windowValues[next++];
        if (wsize < 16) ++wsize;
        for (size_t k = wsize - 1; k > 0; --k) window[k] = window[k - 1];
      } else {
        if (off < 0 || static_cast<size_t>(off) >= wsize) return DecodeStatus::Corrupt;
        v = window[off];
        for (size_t k = static_cast<size_t>(off); k > 0; --k) window[k] = window[k - 1];
      }
      window[0] = v;
      out.push_back(v);
    }
    return DecodeStatus::Ok;
  }
  if (codec != 0 && codec != 1 && codec != 3) return DecodeStatus::Corrupt;
  JT_TRY(takeBudget(limits, n));
  const int32_t codeBits = cur.i32();
  if (cur.failed()) return DecodeStatus::Truncated;
  if (codeBits < 0) return DecodeStatus::Corrupt;
  std::vector<uint32_t> words;
  JT_TRY(readWords(cur, (static_cast<uint64_t>(codeBits) + 31) / 32, words));
  if (codec == 0) {
    if (words.size() < n) return DecodeStatus::Corrupt;
    out.insert(out.end(), words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n));
    return DecodeStatus::Ok;
  }
  if (codec == 1) {
    return decodeBitlength2(words, static_cast<uint64_t>(codeBits), n, g10, out);
  }
  std::vector<ProbTable> tables(1);
  JT_TRY(readContextMk2(cur, tables[0], g10));
  std::vector<int32_t> oob;
  bool needOob = true;
  if (g10) {
    needOob = false;
    for (const auto& e : tables[0].entries) needOob = needOob || e.escape;
  }
  if (needOob) JT_TRY(readRaw(cur, gen, limits, depth + 1, oob));
  if (codeBits == 0) {
    if (oob.size() != n) return DecodeStatus::Corrupt;
    out.insert(out.end(), oob.begin(), oob.end());
    return DecodeStatus::Ok;
  }
  if (defer) {
    defer->push_back(makeJob(std::move(words), std::move(tables), std::move(oob), n, out));
    return DecodeStatus::Ok;
  }
  return decodeArithmetic(words, tables, n, oob, false, out);
}

DecodeStatus readRaw(ByteCursor& cur, PacketGen gen, PacketLimits& limits, int depth,
                     std::vector<int32_t>& out) {
  if (depth > limits.maxDepth) return DecodeStatus::Corrupt;
  if (gen == PacketGen::Mk1) return readRawMk1(cur, limits, depth, out);
  return readRawMk2(cur, gen, limits, depth, out, nullptr);
}

// The prediction for position i >= 4 from the values before it.
uint32_t predict(const std::vector<int32_t>& v, size_t i, Predictor pred) {
  auto at = [&](size_t k) { return static_cast<uint32_t>(v[i - k]); };
  switch (pred) {
    case Predictor::Lag1:
    case Predictor::Xor1:
      return at(1);
    case Predictor::Lag2:
    case Predictor::Xor2:
      return at(2);
    case Predictor::Stride1:
      return at(1) + (at(1) - at(2));
    case Predictor::Stride2:
      return at(2) + (at(2) - at(4));
    case Predictor::StripIndex: {
      const int64_t d = static_cast<int64_t>(static_cast<int32_t>(at(2))) - static_cast<int32_t>(at(4));
      if (d > -8 && d < 8) return at(2) + (at(2) - at(4));
      return at(2) + 2u;
    }
    case Predictor::Ramp:
      return static_cast<uint32_t>(i);
    case Predictor::Null:
      break;
  }
  return 0;
}

}  // namespace

void unpackResiduals(std::vector<int32_t>& v, Predictor pred) {
  if (pred == Predictor::Null) return;
  const bool isXor = pred == Predictor::Xor1 || pred == Predictor::Xor2;
  for (size_t i = 4; i < v.size(); ++i) {
    const uint32_t p = predict(v, i, pred);
    const uint32_t r = static_cast<uint32_t>(v[i]);
    v[i] = static_cast<int32_t>(isXor ? (r ^ p) : (r + p));
  }
}

std::vector<int32_t> packResiduals(const std::vector<int32_t>& values, Predictor pred) {
  std::vector<int32_t> r(values);
  if (pred == Predictor::Null) return r;
  const bool isXor = pred == Predictor::Xor1 || pred == Predictor::Xor2;
  for (size_t i = 4; i < values.size(); ++i) {
    const uint32_t p = predict(values, i, pred);
    const uint32_t v = static_cast<uint32_t>(values[i]);
    r[i] = static_cast<int32_t>(isXor ? (v ^ p) : (v - p));
  }
  return r;
}

DecodeStatus readInt32Packet(ByteCursor& cur, PacketGen gen, Predictor pred, PacketLimits& limits,
                             std::vector<int32_t>& out) {
  out.clear();
  JT_TRY(readRaw(cur, gen, limits, 0, out));
  unpackResiduals(out, pred);
  return DecodeStatus::Ok;
}

DecodeStatus readInt32PacketDeferred(ByteCursor& cur, PacketGen gen, Predictor pred, PacketLimits& limits,
                                     std::vector<int32_t>& out, DeferredPackets& d, uint64_t& count) {
  count = 0;
  if (gen == PacketGen::Mk1 || limits.maxDepth < 0) {
    JT_TRY(readInt32Packet(cur, gen, pred, limits, out));
    count = out.size();
    return DecodeStatus::Ok;
  }
  out.clear();
  const size_t before = d.jobs_.size();
  JT_TRY(readRawMk2(cur, gen, limits, 0, out, &d.jobs_));
  if (d.jobs_.size() > before) {
    d.jobs_.back()->pred = pred;
    d.jobs_.back()->endPos = cur.pos();
    count = d.jobs_.back()->n;
  } else {
    unpackResiduals(out, pred);
    count = out.size();
  }
  return DecodeStatus::Ok;
}

void writeMk1NullPacket(ByteWriter& w, const std::vector<int32_t>& residuals) {
  w.u8(0);
  w.i32(static_cast<int32_t>(residuals.size()));
  for (int32_t v : residuals) w.i32(v);
}

namespace {
class WordBitWriter {
 public:
  void bits(uint32_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if ((count_ & 31) == 0) words_.push_back(0);
      if ((v >> i) & 1u) words_.back() |= 1u << (31 - (count_ & 31));
      ++count_;
    }
  }
  uint64_t count() const { return count_; }
  const std::vector<uint32_t>& words() const { return words_; }

 private:
  std::vector<uint32_t> words_;
  uint64_t count_ = 0;
};

void writeNibbleValue(WordBitWriter& bw, int32_t v) {
  // Fewest groups whose sign extension gives back v.
  unsigned groups = 1;
  while (groups < 8) {
    const unsigned n = 4 * groups;
    const int64_t lo = -(int64_t(1) << (n - 1)), hi = (int64_t(1) << (n - 1)) - 1;
    if (v >= lo && v <= hi) break;
    ++groups;
  }
  const uint32_t u = static_cast<uint32_t>(v);
  for (unsigned g = 0; g < groups; ++g) {
    bw.bits((u >> (4 * g)) & 0xFu, 4);
    bw.bits(g + 1 < groups ? 1u : 0u, 1);
  }
}

unsigned signedWidth(int32_t v) {
  for (unsigned n = 1; n < 32; ++n) {
    const int64_t lo = -(int64_t(1) << (n - 1)), hi = (int64_t(1) << (n - 1)) - 1;
    if (v >= lo && v <= hi) return n;
  }
  return 32;
}
}  // namespace

void writeBitlengthPacket(ByteWriter& w, PacketGen gen, const std::vector<int32_t>& residuals) {
  w.i32(static_cast<int32_t>(residuals.size()));
  if (residuals.empty()) return;
  w.u8(1);
  int32_t mn = residuals[0], mx = residuals[0];
  for (int32_t v : residuals) {
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }
  WordBitWriter bw;
  bw.bits(0, 1);  // fixed width
  if (gen == PacketGen::G10) {
    writeNibbleValue(bw, mn);
    writeNibbleValue(bw, mx);
  } else {
    const unsigned nMin = signedWidth(mn), nMax = signedWidth(mx);
    bw.bits(nMin, 6);
    bw.bits(nMax, 6);
    bw.bits(static_cast<uint32_t>(mn) & (nMin == 32 ? 0xFFFFFFFFu : ((1u << nMin) - 1)), nMin);
    bw.bits(static_cast<uint32_t>(mx) & (nMax == 32 ? 0xFFFFFFFFu : ((1u << nMax) - 1)), nMax);
  }
  const uint32_t diff = static_cast<uint32_t>(mx) - static_cast<uint32_t>(mn);
  const unsigned width = bitLength(diff);
  for (int32_t v : residuals) bw.bits(static_cast<uint32_t>(v) - static_cast<uint32_t>(mn), width);
  w.i32(static_cast<int32_t>(bw.count()));
  for (uint32_t word : bw.words()) w.u32(word);
}

}  // namespace shape_detail
}  // namespace jtfile
