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
// The body of a 9.x/10.x tri-strip set element with the topology streams `st`
// (masks of contexts 0..6 only) and the lossless vertex data of `s`: the corner c
// of the non-cover polygons, in decoding order, takes vertex cornerSource[c] of
// `s`.  Empty if the streams do not decode or cannot be written.
std::vector<uint8_t> encodeTopoStreams(const TopoStreams& st, const DecodedShape& s,
                                       const std::vector<uint32_t>& cornerSource, bool g10, bool bigEndian);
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
// The polar angle comes from t = theta + (sextant & 1), the azimuth from psi; the
// normal is built from their cosines and sines.
namespace deering {

constexpr double kPsiMax = 0.615479709;

inline void thetaTerms(double t, double r, double& c, double& s) {
  const double th = std::asin(std::tan(kPsiMax * (r - t) / r));
  c = std::cos(th);
  s = std::sin(th);
}
inline void psiTerms(double psi, double r, double& c, double& s) {
  const double ps = kPsiMax * psi / r;
  c = std::cos(ps);
  s = std::sin(ps);
}
inline void fromTerms(uint32_t sextant, uint32_t octant, double cth, double sth, double cps, double sps,
                      float out[3]) {
  const double x = cth * cps, y = sps, z = sth * cps;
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

}  // namespace deering

// The normals of many codes of one bit count: where the 2^bits angle codes
// are no more than the normals, the cosines and sines of every code are computed
// once (the same expressions, so the same bits); codes outside the tables, as a
// hostile file may hold, are computed one by one.
class DeeringNormals {
 public:
  DeeringNormals(unsigned bits, size_t normals) : r_(std::ldexp(1.0, static_cast<int>(bits))) {
    if (bits > 16 || (size_t(1) << bits) > normals) return;
    const size_t codes = size_t(1) << bits;
    theta_.resize(2 * (codes + 1));
    for (size_t t = 0; t <= codes; ++t)
      deering::thetaTerms(static_cast<double>(t), r_, theta_[2 * t], theta_[2 * t + 1]);
    psi_.resize(2 * codes);
    for (size_t p = 0; p < codes; ++p) deering::psiTerms(static_cast<double>(p), r_, psi_[2 * p], psi_[2 * p + 1]);
  }
  void operator()(uint32_t sextant, uint32_t octant, uint32_t theta, uint32_t psi, float out[3]) const {
    double cth, sth, cps, sps;
    const uint64_t t = static_cast<uint64_t>(theta) + (sextant & 1u);
    if (2 * t < theta_.size()) {
      cth = theta_[2 * t];
      sth = theta_[2 * t + 1];
    } else {
      deering::thetaTerms(static_cast<double>(theta) + (sextant & 1u), r_, cth, sth);
    }
    if (2 * static_cast<uint64_t>(psi) < psi_.size()) {
      cps = psi_[2 * static_cast<size_t>(psi)];
      sps = psi_[2 * static_cast<size_t>(psi) + 1];
    } else {
      deering::psiTerms(static_cast<double>(psi), r_, cps, sps);
    }
    deering::fromTerms(sextant, octant, cth, sth, cps, sps, out);
  }

 private:
  double r_;
  std::vector<double> theta_, psi_;  // cosine, sine of each code
};

}  // namespace shape_detail
}  // namespace jtfile
