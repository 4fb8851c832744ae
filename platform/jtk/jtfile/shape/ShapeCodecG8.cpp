// 8.x shape LOD elements: Vertex Shape LOD Data, the element's own version, then the
// Vertex Based Shape Compressed Rep Data (primitive list, then either zlib-compressed
// raw float records or quantised coordinate/normal arrays with a vertex index list).
#include <zlib.h>

#include <cstring>

#include "ShapeCodecInternal.h"

namespace jtfile {
namespace shape_detail {
namespace {

// Inflates exactly `outSize` bytes from a zlib stream.
DecodeStatus inflateExact(const uint8_t* src, size_t srcSize, size_t outSize, std::vector<uint8_t>& out) {
  out.assign(outSize, 0);
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return DecodeStatus::Corrupt;
  zs.next_in = const_cast<Bytef*>(src);
  zs.avail_in = static_cast<uInt>(srcSize);
  uint8_t none = 0;  // zlib refuses a null output pointer, even for no output
  zs.next_out = outSize ? out.data() : &none;
  zs.avail_out = static_cast<uInt>(outSize);
  const int rc = inflate(&zs, Z_FINISH);
  const size_t produced = outSize - zs.avail_out;
  inflateEnd(&zs);
  if (produced != outSize) return rc == Z_BUF_ERROR || rc == Z_OK ? DecodeStatus::Truncated : DecodeStatus::Corrupt;
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) return DecodeStatus::Corrupt;
  return DecodeStatus::Ok;
}

float floatAt(const uint8_t* p, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | (bigEndian ? p[i] : p[3 - i]);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

DecodeStatus readCodes(ByteCursor& c, PacketLimits& limits, Predictor pred, size_t need,
                       std::vector<int32_t>& v) {
  JT_TRY(readInt32Packet(c, PacketGen::Mk1, pred, limits, v));
  return v.size() >= need ? DecodeStatus::Ok : DecodeStatus::Corrupt;
}

}  // namespace

DecodeStatus decodeG8(ByteCursor& c, ShapeLODKind kind, PacketLimits& limits, DecodedShape& out,
                      ShapeDecodeInfo& info) {
  const bool be = c.bigEndian();
  // Vertex Shape LOD Data and the element's version.
  c.i16();
  c.u32();
  c.skip(4);
  c.i16();
  // Vertex Based Shape Compressed Rep Data.
  c.i16();
  const uint8_t normalBinding = c.u8(), texBinding = c.u8(), colorBinding = c.u8();
  const uint8_t bitsPerVertex = c.u8();
  c.skip(3);
  if (c.failed()) return DecodeStatus::Truncated;
  if (normalBinding > 3 || texBinding > 3 || colorBinding > 3) return DecodeStatus::Corrupt;
  // Per-facet (2) and per-primitive (3) data have no documented place in either
  // vertex layout; reading them as per-vertex data would give wrong attributes.
  if (normalBinding > 1 || texBinding > 1 || colorBinding > 1) return DecodeStatus::Unsupported;

  std::vector<int32_t> prim;
  JT_TRY(readInt32Packet(c, PacketGen::Mk1, Predictor::Stride1, limits, prim));
  // Primitive i uses vertex-list positions [prim[i], prim[i + 1]).
  if (prim.size() == 1) return DecodeStatus::Corrupt;
  for (size_t i = 0; i < prim.size(); ++i)
    if (prim[i] < 0 || (i > 0 && prim[i] < prim[i - 1])) return DecodeStatus::Corrupt;
  const size_t listBegin = prim.empty() ? 0 : static_cast<size_t>(prim.front());
  const size_t listEnd = prim.empty() ? 0 : static_cast<size_t>(prim.back());

  out = DecodedShape{};
  out.kind = kind == ShapeLODKind::PolylineSet ? PrimKind::Polylines
             : kind == ShapeLODKind::PointSet  ? PrimKind::Points
                                               : PrimKind::TriStrips;
  std::vector<uint32_t> vertexList;

  if (bitsPerVertex == 0) {
    // Raw float records: texture u v, colour r g b, normal x y z, then x y z.
    const int32_t rawSize = c.i32();
    const int32_t packedSize = c.i32();
    if (c.failed()) return DecodeStatus::Truncated;
    if (rawSize < 0) return DecodeStatus::Corrupt;
    std::vector<uint8_t> raw;
    const uint8_t* rec;
    if (packedSize > 0) {
      const size_t at = c.pos();
      const uint8_t* src = c.take(static_cast<size_t>(packedSize));
      if (!src) return DecodeStatus::Truncated;
      info.inflated.push_back(
          ShapeDecodeInfo::Stream{at, static_cast<size_t>(packedSize), static_cast<size_t>(rawSize)});
      // zlib cannot expand beyond about 1032:1; a larger claim is not real data.
      if (static_cast<uint64_t>(rawSize) > 1040ull * static_cast<uint64_t>(packedSize) + 64)
        return DecodeStatus::Corrupt;
      JT_TRY(inflateExact(src, static_cast<size_t>(packedSize), static_cast<size_t>(rawSize), raw));
      rec = raw.data();
    } else {
      const uint64_t n = packedSize < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(packedSize)) : 0;
      if (n != static_cast<uint64_t>(rawSize) && packedSize != 0) return DecodeStatus::Corrupt;
      rec = c.take(static_cast<size_t>(n));
      if (!rec && n) return DecodeStatus::Truncated;
      if (packedSize == 0 && rawSize != 0) return DecodeStatus::Corrupt;
    }
    const size_t stride = (texBinding ? 2u : 0u) + (colorBinding ? 3u : 0u) + (normalBinding ? 3u : 0u) + 3u;
    if (static_cast<size_t>(rawSize) % (stride * 4) != 0) return DecodeStatus::Corrupt;
    const size_t records = static_cast<size_t>(rawSize) / (stride * 4);
    if (listEnd > records) return DecodeStatus::Corrupt;
    out.positions.resize(records * 3);
    if (normalBinding) out.normals.resize(records * 3);
    if (colorBinding) out.colors.resize(records * 4);
    if (texBinding) out.texCoords.resize(records * 2);
    for (size_t k = 0; k < records; ++k) {
      const uint8_t* p = rec + k * stride * 4;
      size_t f = 0;
      auto next = [&]() { return floatAt(p + 4 * f++, be); };
      if (texBinding) {
        out.texCoords[2 * k] = next();
        out.texCoords[2 * k + 1] = next();
      }
      if (colorBinding) {
        for (int j = 0; j < 3; ++j) out.colors[4 * k + j] = next();
        out.colors[4 * k + 3] = 1.0f;
      }
      if (normalBinding)
        for (int j = 0; j < 3; ++j) out.normals[3 * k + j] = next();
      for (int j = 0; j < 3; ++j) out.positions[3 * k + j] = next();
    }
    vertexList.resize(listEnd);
    for (size_t k = 0; k < listEnd; ++k) vertexList[k] = static_cast<uint32_t>(k);
  } else {
    info.quantized = true;
    UniformQuantizer q[3];
    for (auto& qi : q) qi = readQuantizer(c);
    const int32_t coordCount = c.i32();
    if (c.failed()) return DecodeStatus::Truncated;
    if (coordCount < 0) return DecodeStatus::Corrupt;
    for (const auto& qi : q)
      if (qi.bits > 32) return DecodeStatus::Corrupt;
    const size_t nc = static_cast<size_t>(coordCount);
    std::vector<int32_t> codes[3];
    for (auto& cv : codes) JT_TRY(readCodes(c, limits, Predictor::Lag1, nc, cv));
    out.positions.resize(nc * 3);
    for (size_t k = 0; k < nc; ++k)
      for (int j = 0; j < 3; ++j) out.positions[3 * k + j] = dequantize(q[j], codes[j][k]);
    if (normalBinding) {
      const uint8_t nbits = c.u8();
      const int32_t normalCount = c.i32();
      if (c.failed()) return DecodeStatus::Truncated;
      if (normalCount < 0 || nbits > 30) return DecodeStatus::Corrupt;
      const size_t nn = static_cast<size_t>(normalCount);
      std::vector<int32_t> sext, oct, th, ps;
      JT_TRY(readCodes(c, limits, Predictor::Lag1, nn, sext));
      JT_TRY(readCodes(c, limits, Predictor::Lag1, nn, oct));
      JT_TRY(readCodes(c, limits, Predictor::Lag1, nn, th));
      JT_TRY(readCodes(c, limits, Predictor::Lag1, nn, ps));
      if (nn != nc) return DecodeStatus::Unsupported;
      out.normals.resize(nn * 3);
      const DeeringNormals normalOf(nbits, nn);
      for (size_t k = 0; k < nn; ++k)
        normalOf(static_cast<uint32_t>(sext[k]), static_cast<uint32_t>(oct[k]), static_cast<uint32_t>(th[k]),
                 static_cast<uint32_t>(ps[k]), &out.normals[3 * k]);
    }
    if (texBinding) {
      UniformQuantizer tq[2];
      for (auto& t : tq) t = readQuantizer(c);
      c.u8();
      if (c.failed()) return DecodeStatus::Truncated;
      std::vector<int32_t> u, v;
      JT_TRY(readCodes(c, limits, Predictor::Lag1, nc, u));
      JT_TRY(readCodes(c, limits, Predictor::Lag1, nc, v));
      out.texCoords.resize(nc * 2);
      for (size_t k = 0; k < nc; ++k) {
        out.texCoords[2 * k] = dequantize(tq[0], u[k]);
        out.texCoords[2 * k + 1] = dequantize(tq[1], v[k]);
      }
    }
    if (colorBinding) {
      const uint8_t hsv = c.u8();
      if (c.failed()) return DecodeStatus::Truncated;
      if (hsv != 0) return DecodeStatus::Unsupported;  // HSV: no documented value mapping
      UniformQuantizer cq[4];
      for (auto& t : cq) t = readQuantizer(c);
      c.u8();
      const uint8_t colorFloats = c.u8();
      const uint8_t componentArrays = c.u8();
      if (c.failed()) return DecodeStatus::Truncated;
      if (colorFloats != 3 && colorFloats != 4) return DecodeStatus::Corrupt;
      if (componentArrays != 1) return DecodeStatus::Unsupported;  // packed codes: layout undocumented
      std::vector<int32_t> comp[4];
      for (auto& cv : comp) JT_TRY(readCodes(c, limits, Predictor::Lag1, nc, cv));
      out.colors.resize(nc * 4);
      // Four code arrays either way; RGB data gets alpha 1.
      for (size_t k = 0; k < nc; ++k)
        for (int j = 0; j < 4; ++j)
          out.colors[4 * k + j] = (j == 3 && colorFloats == 3) ? 1.0f : dequantize(cq[j], comp[j][k]);
    }
    std::vector<int32_t> vdi;
    JT_TRY(readInt32Packet(c, PacketGen::Mk1, Predictor::StripIndex, limits, vdi));
    if (vdi.size() < listEnd) return DecodeStatus::Corrupt;
    vertexList.resize(listEnd);
    for (size_t k = 0; k < listEnd; ++k) {
      if (vdi[k] < 0 || static_cast<size_t>(vdi[k]) >= nc) return DecodeStatus::Corrupt;
      vertexList[k] = static_cast<uint32_t>(vdi[k]);
    }
  }

  if (!prim.empty()) {
    out.indices.assign(vertexList.begin() + static_cast<std::ptrdiff_t>(listBegin), vertexList.end());
    out.primStarts.reserve(prim.size());
    for (int32_t p : prim) out.primStarts.push_back(static_cast<uint32_t>(static_cast<size_t>(p) - listBegin));
  }
  return DecodeStatus::Ok;
}

}  // namespace shape_detail
}  // namespace jtfile
