// Int32 compressed data packets of the shape LOD elements: the first generation
// (8.x files), the second (9.x shape data) and the third (10.x), with the null,
// bit-length, Huffman, arithmetic, chopper and move-to-front codecs, and the
// predictors that turn stored residuals into values.
#pragma once

#include <cstdint>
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
