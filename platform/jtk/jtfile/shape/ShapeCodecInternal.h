// Internal entry points of the shape LOD codecs, one per layout generation.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "ByteCursor.h"
#include "Int32Packet.h"
#include "ShapeCodec.h"

namespace jtfile {
namespace shape_detail {

#define JT_TRY(expr)                               \
  do {                                             \
    const DecodeStatus st_ = (expr);               \
    if (st_ != DecodeStatus::Ok) return st_;       \
  } while (0)

DecodeStatus decodeG8(ByteCursor& c, ShapeLODKind kind, PacketLimits& limits, DecodedShape& out,
                      ShapeDecodeInfo& info);
DecodeStatus decodeTopo(ByteCursor& c, bool g10, ShapeLODKind kind, PacketLimits& limits,
                        DecodedShape& out, ShapeDecodeInfo& info);
// 9.x/10.x polyline and point set elements (ShapeCodecTopoLines.cpp).
DecodeStatus decodeTopoLines(ByteCursor& c, bool g10, ShapeLODKind kind, PacketLimits& limits,
                             DecodedShape& out, ShapeDecodeInfo& info);

struct TopoStreams;
// Composite hash of the topology streams; `storedMasks` are the 8 mask packets as
// stored, `hiWords` the 10.x context-7 high words (unused in 9.x).
uint32_t compositeHash(const TopoStreams& s, const std::vector<int32_t>* storedMasks,
                       const std::vector<int32_t>& hiWords, bool g10);
uint32_t losslessFloatHash(const std::vector<int32_t>* comp, int n, bool g10, uint32_t seed);

std::vector<uint8_t> encodeG8(const DecodedShape& s, bool bigEndian);
std::vector<uint8_t> encodeTopo(const DecodedShape& s, bool g10, bool bigEndian);
std::vector<uint8_t> encodeTopoLines(const DecodedShape& s, bool g10, bool bigEndian);

struct UniformQuantizer {
  float min = 0, max = 0;
  uint8_t bits = 0;
};

inline UniformQuantizer readQuantizer(ByteCursor& c) {
  UniformQuantizer q;
  q.min = c.f32();
  q.max = c.f32();
  q.bits = c.u8();
  return q;
}

// value = min + code * (max - min) / (2^bits - 1); bits 0 gives min.
inline float dequantize(const UniformQuantizer& q, int32_t code) {
  if (q.bits == 0) return q.min;
  const double steps = q.bits >= 32 ? 4294967295.0 : static_cast<double>((uint64_t(1) << q.bits) - 1);
  const double u = static_cast<double>(static_cast<uint32_t>(code));
  return static_cast<float>(static_cast<double>(q.min) + u * (static_cast<double>(q.max) - q.min) / steps);
}

// Deering normal code: sextant 0..5, octant 0..7, theta and psi of `bits` bits each.
inline void deeringNormal(uint32_t sextant, uint32_t octant, uint32_t theta, uint32_t psi, unsigned bits,
                          float out[3]) {
  const double psiMax = 0.615479709;
  const double r = std::ldexp(1.0, static_cast<int>(bits));
  const double th = std::asin(std::tan(psiMax * (r - (static_cast<double>(theta) + (sextant & 1u))) / r));
  const double ps = psiMax * static_cast<double>(psi) / r;
  const double x = std::cos(th) * std::cos(ps), y = std::sin(ps), z = std::sin(th) * std::cos(ps);
  double v[3];
  switch (sextant) {
    case 0: v[0] = x; v[1] = y; v[2] = z; break;
    case 1: v[0] = z; v[1] = y; v[2] = x; break;
    case 2: v[0] = y; v[1] = z; v[2] = x; break;
    case 3: v[0] = y; v[1] = x; v[2] = z; break;
    case 4: v[0] = z; v[1] = x; v[2] = y; break;
    default: v[0] = x; v[1] = z; v[2] = y; break;
  }
  if (!(octant & 4u)) v[0] = -v[0];
  if (!(octant & 2u)) v[1] = -v[1];
  if (!(octant & 1u)) v[2] = -v[2];
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(v[k]);
}

}  // namespace shape_detail
}  // namespace jtfile
