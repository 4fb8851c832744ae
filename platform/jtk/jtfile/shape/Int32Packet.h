// Int32 compressed data packets of the shape LOD elements: the first generation
// (8.x files), the second (9.x shape data) and the third (10.x), with the null,
// bit-length, Huffman, arithmetic, chopper and move-to-front codecs, and the
// predictors that turn stored residuals into values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ByteCursor.h"
#include "ShapeStatus.h"

namespace jtfile {
namespace shape_detail {

enum class PacketGen { Mk1, Mk2, G10 };

// The predictor is fixed by the field a packet belongs to; it is never stored.
enum class Predictor { Lag1, Lag2, Stride1, Stride2, StripIndex, Ramp, Xor1, Xor2, Null };

// Shared limits of one element decode.  Every packet draws its value count from
// `valueBudget` before allocating, so a hostile count fails instead of allocating.
struct PacketLimits {
  uint64_t valueBudget = 0;
  int maxDepth = 6;
};

// Budget for an element of `size` bytes: arithmetic coding can spend well under one
// bit per value, so allow 64 values per byte plus a floor, and never more than 2^27.
inline uint64_t valueBudgetFor(size_t size) {
  const uint64_t b = 64ull * size + 65536ull;
  return b < (1ull << 27) ? b : (1ull << 27);
}

// Reads one packet of generation `gen` at the cursor and returns its values after
// `pred` is applied.
DecodeStatus readInt32Packet(ByteCursor& cur, PacketGen gen, Predictor pred, PacketLimits& limits,
                             std::vector<int32_t>& out);

// Packets whose arithmetic decoding waits.  Each symbol of a range decoder is a long
// chain of dependent steps (a division, a table lookup, two multiplications), so
// one code text at a time leaves the processor mostly waiting; finish() decodes
// the waiting code texts four side by side.
class DeferredPackets {
 public:
  DeferredPackets();
  ~DeferredPackets();
  DeferredPackets(const DeferredPackets&) = delete;
  DeferredPackets& operator=(const DeferredPackets&) = delete;

  bool empty() const { return jobs_.empty(); }
  // Decodes every waiting packet into its vector and applies its predictor; returns
  // the status of the first waiting packet (in reading order) that failed, or Ok.
  // Nothing waits afterwards.
  DecodeStatus finish();
  // finish() at the end of a run of reading from `cur` that ended with `readStatus`:
  // a waiting packet was read before whatever stopped the reading, so its failure
  // comes first, and the cursor goes back to the end of that packet, where reading
  // would have stopped had it been decoded at once.
  DecodeStatus finishAfter(DecodeStatus readStatus, ByteCursor& cur) {
    const DecodeStatus decoded = finish();
    if (decoded == DecodeStatus::Ok) return readStatus;
    cur.rewind(failedEnd_);
    return decoded;
  }

  struct Job;

 private:
  friend DecodeStatus readInt32PacketDeferred(ByteCursor&, PacketGen, Predictor, PacketLimits&,
                                              std::vector<int32_t>&, DeferredPackets&, uint64_t&);
  std::vector<std::unique_ptr<Job>> jobs_;
  size_t failedEnd_ = 0;  // cursor position after the first failed packet
};

// readInt32Packet, except that a second/third-generation arithmetic packet at the
// top level is only read (its bytes consumed, its budget drawn, its nested packets
// decoded): `out` gets its values from d.finish(), and must stay in place and
// unread until then.  Any other packet is decoded at once.
// `count` is how many values `out` holds once decoded (its size at once when the
// packet was not deferred).
DecodeStatus readInt32PacketDeferred(ByteCursor& cur, PacketGen gen, Predictor pred, PacketLimits& limits,
                                     std::vector<int32_t>& out, DeferredPackets& d, uint64_t& count);

// Residuals to values (in place), in 32-bit wrap-around arithmetic.
void unpackResiduals(std::vector<int32_t>& v, Predictor pred);
// Values to residuals: the encoder's side of unpackResiduals.
std::vector<int32_t> packResiduals(const std::vector<int32_t>& values, Predictor pred);

// Writers.  The first-generation null codec (values stored as they are) and the
// second/third-generation fixed-width bit-length codec (mode 0).
void writeMk1NullPacket(ByteWriter& w, const std::vector<int32_t>& residuals);
void writeBitlengthPacket(ByteWriter& w, PacketGen gen, const std::vector<int32_t>& residuals);

}  // namespace shape_detail
}  // namespace jtfile
