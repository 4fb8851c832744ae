// Vertex arrays of the 9.x/10.x vertex records.
//
// Every array starts with a count (I32 in 9.x, U32 in 10.x), the component count and
// the quantisation bits (except the coordinates, whose Point Quantizer Data carries
// them); 0 bits means lossless floats:
//   9.x:  per component an exponent packet (bits 23-31 of the float, sign included)
//         and a mantissa packet (bits 0-22);
//   10.x: per component one packet of the 32-bit patterns.
// Predictors: coordinates and colours Lag1, normals and texture coordinates NULL
// (lossless); quantised codes Lag1, except the Deering normal codes (NULL).
// Hashes: lossless arrays chain hash32 over the float bit patterns (9.x one value at
// a time, 10.x one component array at a time); quantised arrays chain hash32 over
// their code arrays.
#include "ShapeVertexArrays.h"

#include <cstring>

#include "ShapeCodecInternal.h"
#include "ShapeHash.h"

namespace jtfile {
namespace shape_detail {
namespace {

float asFloat(int32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

uint32_t floatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

struct ArrayReader {
  ByteCursor& c;
  bool g10;
  PacketLimits& limits;
  ShapeDecodeInfo& info;

  PacketGen gen() const { return g10 ? PacketGen::G10 : PacketGen::Mk2; }

  DecodeStatus packet(Predictor pred, std::vector<int32_t>& v) { return readInt32Packet(c, gen(), pred, limits, v); }

  // A packet that must hold exactly n values.
  DecodeStatus codes(Predictor pred, size_t n, std::vector<int32_t>& v) {
    JT_TRY(packet(pred, v));
    return v.size() == n ? DecodeStatus::Ok : DecodeStatus::Corrupt;
  }
  // The same, its arithmetic decoding left waiting in d (v is read after d.finish()),
  // so the component packets of an array decode side by side.
  DecodeStatus codes(Predictor pred, size_t n, std::vector<int32_t>& v, DeferredPackets& d) {
    uint64_t got;
    JT_TRY(readInt32PacketDeferred(c, gen(), pred, limits, v, d, got));
    return got == n ? DecodeStatus::Ok : DecodeStatus::Corrupt;
  }
  // Packets of `count` arrays, n values each, in file order.
  DecodeStatus codeArrays(Predictor pred, size_t n, unsigned count, std::vector<int32_t>* v) {
    DeferredPackets d;
    DecodeStatus st = DecodeStatus::Ok;
    for (unsigned j = 0; j < count && st == DecodeStatus::Ok; ++j) st = codes(pred, n, v[j], d);
    return d.finishAfter(st, c);
  }

  // I32 in 9.x, U32 in 10.x; either way at most 2^31 - 1.
  DecodeStatus count(uint32_t& n) {
    const uint32_t v = c.u32();
    if (c.failed()) return DecodeStatus::Truncated;
    if (v > 0x7FFFFFFFu) return DecodeStatus::Corrupt;
    n = v;
    return DecodeStatus::Ok;
  }

  DecodeStatus storedHash(uint32_t computed) {
    const uint32_t stored = c.u32();
    if (c.failed()) return DecodeStatus::Truncated;
    if (stored != computed) return DecodeStatus::Corrupt;
    ++info.hashesChecked;
    return DecodeStatus::Ok;
  }

  // `comps` lossless components of n values each into out (stride `stride`).  9.x
  // stores each component as an exponent packet then a mantissa packet.
  DecodeStatus losslessArray(Predictor pred, size_t n, unsigned comps, unsigned stride, std::vector<float>& out) {
    std::vector<int32_t> v[4];
    if (g10) {
      JT_TRY(codeArrays(pred, n, comps, v));
    } else {
      std::vector<int32_t> em[8];  // exponent, mantissa of each component
      JT_TRY(codeArrays(pred, n, 2 * comps, em));
      for (unsigned j = 0; j < comps; ++j) {
        const std::vector<int32_t>& e = em[2 * j];
        const std::vector<int32_t>& m = em[2 * j + 1];
        v[j].resize(n);
        for (size_t i = 0; i < n; ++i)
          v[j][i] =
              static_cast<int32_t>((static_cast<uint32_t>(e[i]) << 23) | (static_cast<uint32_t>(m[i]) & 0x7FFFFFu));
      }
    }
    JT_TRY(storedHash(losslessFloatHash(v, static_cast<int>(comps), g10, 0)));
    out.assign(n * stride, 1.0f);
    for (size_t i = 0; i < n; ++i)
      for (unsigned j = 0; j < comps; ++j) out[stride * i + j] = asFloat(v[j][i]);
    return DecodeStatus::Ok;
  }

  // `comps` quantised components with their quantisers (Lag1 code packets).
  DecodeStatus quantizedArray(const UniformQuantizer* q, size_t n, unsigned comps, unsigned stride,
                              std::vector<float>& out) {
    std::vector<int32_t> v[4];
    JT_TRY(codeArrays(Predictor::Lag1, n, comps, v));
    uint32_t h = 0;
    for (unsigned j = 0; j < comps; ++j) h = hash32(v[j], h);
    JT_TRY(storedHash(h));
    out.assign(n * stride, 1.0f);
    for (size_t i = 0; i < n; ++i)
      for (unsigned j = 0; j < comps; ++j) out[stride * i + j] = dequantize(q[j], v[j][i]);
    return DecodeStatus::Ok;
  }

  DecodeStatus coordinates(uint32_t expected, std::vector<float>& pos) {
    uint32_t n;
    JT_TRY(count(n));
    const uint8_t comps = c.u8();
    UniformQuantizer q[3];
    for (auto& qi : q) qi = readQuantizer(c);
    if (c.failed()) return DecodeStatus::Truncated;
    if (comps != 3) return DecodeStatus::Unsupported;
    if (n != expected) return DecodeStatus::Corrupt;
    const bool lossless = q[0].bits == 0 && q[1].bits == 0 && q[2].bits == 0;
    info.quantized = !lossless;
    if (lossless) return losslessArray(Predictor::Lag1, n, 3, 3, pos);
    return quantizedArray(q, n, 3, 3, pos);
  }

  DecodeStatus normals(uint32_t expected, std::vector<float>& nrm) {
    uint32_t n;
    JT_TRY(count(n));
    const uint8_t comps = c.u8();
    const uint8_t bits = c.u8();
    if (c.failed()) return DecodeStatus::Truncated;
    if (comps != 3) return DecodeStatus::Unsupported;
    if (n != expected || bits > 30) return DecodeStatus::Corrupt;
    if (bits == 0) return losslessArray(Predictor::Null, n, 3, 3, nrm);
    if (g10) {
      // One packed code per normal: [sextant:3][octant:3][theta:bits][psi:bits].
      if (6 + 2 * bits > 32) return DecodeStatus::Corrupt;
      std::vector<int32_t> v;
      JT_TRY(codes(Predictor::Null, n, v));
      JT_TRY(storedHash(hash32(v, 0)));
      nrm.resize(static_cast<size_t>(n) * 3);
      const uint32_t fieldMask = (1u << bits) - 1;
      const DeeringNormals normalOf(bits, n);
      for (size_t i = 0; i < n; ++i) {
        const uint32_t code = static_cast<uint32_t>(v[i]);
        normalOf((code >> (2 * bits + 3)) & 7u, (code >> (2 * bits)) & 7u, (code >> bits) & fieldMask,
                 code & fieldMask, &nrm[3 * i]);
      }
      return DecodeStatus::Ok;
    }
    std::vector<int32_t> v[4];  // sextant, octant, theta, psi
    JT_TRY(codeArrays(Predictor::Null, n, 4, v));
    uint32_t h = 0;
    for (const auto& vi : v) h = hash32(vi, h);
    JT_TRY(storedHash(h));
    nrm.resize(static_cast<size_t>(n) * 3);
    const DeeringNormals normalOf(bits, n);
    for (size_t i = 0; i < n; ++i)
      normalOf(static_cast<uint32_t>(v[0][i]), static_cast<uint32_t>(v[1][i]), static_cast<uint32_t>(v[2][i]),
               static_cast<uint32_t>(v[3][i]), &nrm[3 * i]);
    return DecodeStatus::Ok;
  }

  // Colours: lossless components (Lag1), or Color Quantizer Data (U8 HSV flag, then
  // four Uniform Quantizer Data R, G, B, A) and four Lag1 code packets whatever the
  // component count.  HSV quantisation has no documented value mapping: Unsupported.
  DecodeStatus colors(uint32_t expected, std::vector<float>& col) {
    uint32_t n;
    JT_TRY(count(n));
    const uint8_t comps = c.u8();
    const uint8_t bits = c.u8();
    if (c.failed()) return DecodeStatus::Truncated;
    if (n != expected || (comps != 3 && comps != 4)) return DecodeStatus::Corrupt;
    if (bits == 0) return losslessArray(Predictor::Lag1, n, comps, 4, col);
    const uint8_t hsv = c.u8();
    if (c.failed()) return DecodeStatus::Truncated;
    if (hsv != 0) return DecodeStatus::Unsupported;
    UniformQuantizer q[4];
    for (auto& qi : q) qi = readQuantizer(c);
    if (c.failed()) return DecodeStatus::Truncated;
    JT_TRY(quantizedArray(q, n, 4, 4, col));
    if (comps == 3)
      for (size_t i = 0; i < n; ++i) col[4 * i + 3] = 1.0f;
    return DecodeStatus::Ok;
  }

  // Texture coordinates of one channel: lossless components (NULL), or one Uniform
  // Quantizer Data per component and one Lag1 code packet per component.
  DecodeStatus texCoords(uint32_t expected, std::vector<float>& tex) {
    uint32_t n;
    JT_TRY(count(n));
    const uint8_t comps = c.u8();
    const uint8_t bits = c.u8();
    if (c.failed()) return DecodeStatus::Truncated;
    if (n != expected || comps < 1 || comps > 4) return DecodeStatus::Corrupt;
    if (comps != 2) return DecodeStatus::Unsupported;
    if (bits == 0) return losslessArray(Predictor::Null, n, 2, 2, tex);
    UniformQuantizer q[2];
    for (auto& qi : q) qi = readQuantizer(c);
    if (c.failed()) return DecodeStatus::Truncated;
    return quantizedArray(q, n, 2, 2, tex);
  }

  DecodeStatus flags() {
    uint32_t n;
    JT_TRY(count(n));
    std::vector<int32_t> f;
    return codes(Predictor::Null, n, f);
  }
};

}  // namespace

DecodeStatus readVertexArrays(ByteCursor& c, bool g10, uint64_t bindings, uint32_t coordCount, uint32_t recordCount,
                              PacketLimits& limits, ShapeDecodeInfo& info, VertexArrays& out) {
  if (bindings & (1ull << 63)) return DecodeStatus::Unsupported;  // auxiliary fields
  if ((bindings & 0x30u) == 0x30u) return DecodeStatus::Corrupt;   // RGB and RGBA at once
  // Texture channels: check the nibbles before reading anything.
  bool channel0 = false;
  for (int ch = 0; ch < 8; ++ch) {
    const unsigned nib = static_cast<unsigned>(bindings >> (8 + 4 * ch)) & 0xFu;
    if (nib == 0) continue;
    if (nib != 1 && nib != 2 && nib != 4 && nib != 8) return DecodeStatus::Corrupt;
    if (ch != 0 || nib != 2) return DecodeStatus::Unsupported;  // DecodedShape holds u, v of channel 0 only
    channel0 = true;
  }
  ArrayReader r{c, g10, limits, info};
  if (bindings & 0x7u) JT_TRY(r.coordinates(coordCount, out.positions));
  if (bindings & 0x8u) JT_TRY(r.normals(recordCount, out.normals));
  if (bindings & 0x30u) JT_TRY(r.colors(recordCount, out.colors));
  if (channel0) JT_TRY(r.texCoords(recordCount, out.texCoords));
  if (bindings & 0x40u) JT_TRY(r.flags());
  return DecodeStatus::Ok;
}

uint64_t vertexBindingsOf(const DecodedShape& s) {
  uint64_t b = 0x2u;
  if (!s.normals.empty()) b |= 0x8u;
  if (!s.colors.empty()) {
    bool rgb = true;
    for (size_t i = 3; i < s.colors.size() && rgb; i += 4) rgb = floatBits(s.colors[i]) == floatBits(1.0f);
    b |= rgb ? 0x10u : 0x20u;
  }
  if (!s.texCoords.empty()) b |= 0x2ull << 8;
  return b;
}

void writeVertexArrays(ByteWriter& w, bool g10, uint64_t bindings, const DecodedShape& s,
                       const std::vector<uint32_t>& coordSource, const std::vector<uint32_t>& recordSource) {
  const PacketGen gen = g10 ? PacketGen::G10 : PacketGen::Mk2;
  // Bit patterns of `comps` components of `data` (stride `stride`) at the source vertices.
  auto components = [](const std::vector<float>& data, unsigned stride, unsigned comps,
                       const std::vector<uint32_t>& src, std::vector<int32_t>* comp) {
    for (unsigned j = 0; j < comps; ++j) {
      comp[j].resize(src.size());
      for (size_t i = 0; i < src.size(); ++i)
        comp[j][i] = static_cast<int32_t>(floatBits(data[stride * static_cast<size_t>(src[i]) + j]));
    }
  };
  // The packets of lossless components, then the hash.
  auto writeLossless = [&](const std::vector<int32_t>* comp, unsigned comps, Predictor pred) {
    for (unsigned j = 0; j < comps; ++j) {
      if (g10) {
        writeBitlengthPacket(w, gen, packResiduals(comp[j], pred));
      } else {
        std::vector<int32_t> e(comp[j].size()), m(comp[j].size());
        for (size_t i = 0; i < comp[j].size(); ++i) {
          e[i] = static_cast<int32_t>(static_cast<uint32_t>(comp[j][i]) >> 23);
          m[i] = static_cast<int32_t>(static_cast<uint32_t>(comp[j][i]) & 0x7FFFFFu);
        }
        writeBitlengthPacket(w, gen, packResiduals(e, pred));
        writeBitlengthPacket(w, gen, packResiduals(m, pred));
      }
    }
    w.u32(losslessFloatHash(comp, static_cast<int>(comps), g10, 0));
  };
  std::vector<int32_t> comp[4];
  const uint32_t nRec = static_cast<uint32_t>(recordSource.size());
  if (bindings & 0x7u) {
    w.u32(static_cast<uint32_t>(coordSource.size()));
    w.u8(3);
    for (int j = 0; j < 3; ++j) {  // lossless: min 0, max 0, bits 0
      w.f32(0.0f);
      w.f32(0.0f);
      w.u8(0);
    }
    components(s.positions, 3, 3, coordSource, comp);
    writeLossless(comp, 3, Predictor::Lag1);
  }
  if (bindings & 0x8u) {
    w.u32(nRec);
    w.u8(3);
    w.u8(0);
    components(s.normals, 3, 3, recordSource, comp);
    writeLossless(comp, 3, Predictor::Null);
  }
  if (bindings & 0x30u) {
    const unsigned comps = (bindings & 0x20u) ? 4u : 3u;
    w.u32(nRec);
    w.u8(static_cast<uint8_t>(comps));
    w.u8(0);
    components(s.colors, 4, comps, recordSource, comp);
    writeLossless(comp, comps, Predictor::Lag1);
  }
  if ((bindings >> 8) & 0xFu) {
    w.u32(nRec);
    w.u8(2);
    w.u8(0);
    components(s.texCoords, 2, 2, recordSource, comp);
    writeLossless(comp, 2, Predictor::Null);
  }
}

}  // namespace shape_detail
}  // namespace jtfile
