// 9.x and 10.x Tri-Strip Set shape LOD elements: the topologically compressed mesh
// (symbol streams of the dual mesh, then the vertex records), with its stored hashes.
#include <algorithm>
#include <cstring>

#include "DualMeshDecoder.h"
#include "ShapeCodecInternal.h"
#include "ShapeHash.h"
#include "ShapeVertexArrays.h"

namespace jtfile {
namespace shape_detail {
namespace {

// f830a5ad-be4c-4fbc-9b5f-b9269278d2e1, the nested topology element of 10.x files.
bool isNestedTopoGuid(const uint8_t* g, bool be) {
  ByteCursor c(g, 16, be);
  return c.u32() == 0xf830a5adu && c.u16() == 0xbe4c && c.u16() == 0x4fbc && g[8] == 0x9b && g[9] == 0x5f &&
         g[10] == 0xb9 && g[11] == 0x26 && g[12] == 0x92 && g[13] == 0x78 && g[14] == 0xd2 && g[15] == 0xe1;
}

struct TopoReader {
  ByteCursor& c;
  bool g10;
  PacketLimits& limits;
  ShapeDecodeInfo& info;

  PacketGen gen() const { return g10 ? PacketGen::G10 : PacketGen::Mk2; }

  DecodeStatus packet(Predictor pred, std::vector<int32_t>& v) { return readInt32Packet(c, gen(), pred, limits, v); }

  // A packet whose arithmetic decoding may wait in `d`; `n` is the count it will
  // hold.  Its values may be read only after d.finish().
  DecodeStatus packet(Predictor pred, std::vector<int32_t>& v, DeferredPackets& d, uint64_t& n) {
    return readInt32PacketDeferred(c, gen(), pred, limits, v, d, n);
  }
  DecodeStatus packet(Predictor pred, std::vector<int32_t>& v, DeferredPackets& d) {
    uint64_t n;
    return packet(pred, v, d, n);
  }

  // A count field: I32 in 9.x, U32 in 10.x; either way at most 2^31 - 1 here.
  DecodeStatus count(uint32_t& n) {
    const uint32_t v = c.u32();
    if (c.failed()) return DecodeStatus::Truncated;
    if (v > 0x7FFFFFFFu) return DecodeStatus::Corrupt;
    n = v;
    return DecodeStatus::Ok;
  }

  DecodeStatus checkHash(uint32_t stored, uint32_t computed) {
    if (stored != computed) return DecodeStatus::Corrupt;
    ++info.hashesChecked;
    return DecodeStatus::Ok;
  }

  // The stream packets and the fields between them, in file order; arithmetic
  // decoding waits in `d`.
  DecodeStatus readStreamPackets(TopoStreams& s, std::vector<int32_t>* m, std::vector<int32_t>& hiA,
                                 std::vector<int32_t>& hiB, uint32_t& storedHash, DeferredPackets& d) {
    for (auto& dg : s.degrees) JT_TRY(packet(Predictor::Null, dg, d));
    JT_TRY(packet(Predictor::Null, s.valences, d));
    JT_TRY(packet(Predictor::Null, s.groups, d));
    JT_TRY(packet(Predictor::Lag1, s.flags, d));
    for (int k = 0; k < 8; ++k) JT_TRY(packet(Predictor::Null, m[k], d));
    JT_TRY(packet(Predictor::Null, hiA, d));
    if (!g10) JT_TRY(packet(Predictor::Null, hiB, d));
    // Masks of faces above degree 64: a plain vector of words.
    const int32_t nHigh = c.i32();
    if (c.failed()) return DecodeStatus::Truncated;
    if (nHigh < 0) return DecodeStatus::Corrupt;
    if (static_cast<size_t>(nHigh) > c.remaining() / 4) return DecodeStatus::Truncated;
    s.highDegreeMasks.resize(static_cast<size_t>(nHigh));
    for (auto& w : s.highDegreeMasks) w = c.u32();
    JT_TRY(packet(Predictor::Lag1, s.splitSymbols, d));
    JT_TRY(packet(Predictor::Null, s.splitPositions, d));
    storedHash = c.u32();
    if (c.failed()) return DecodeStatus::Truncated;
    return DecodeStatus::Ok;
  }

  DecodeStatus readStreams(TopoStreams& s) {
    std::vector<int32_t> m[8];
    std::vector<int32_t> hiA, hiB;
    uint32_t storedHash = 0;
    DeferredPackets d;
    JT_TRY(d.finishAfter(readStreamPackets(s, m, hiA, hiB, storedHash, d), c));

    const size_t n7 = m[7].size();
    if ((!hiA.empty() && hiA.size() != n7) || (!hiB.empty() && hiB.size() != n7)) return DecodeStatus::Corrupt;
    for (int k = 0; k < 7; ++k) {
      s.masks[k].resize(m[k].size());
      for (size_t i = 0; i < m[k].size(); ++i) s.masks[k][i] = static_cast<uint32_t>(m[k][i]);
    }
    s.masks[7].resize(n7);
    for (size_t i = 0; i < n7; ++i) {
      const uint64_t lo = static_cast<uint32_t>(m[7][i]);
      const uint64_t a = hiA.empty() ? 0 : static_cast<uint32_t>(hiA[i]);
      const uint64_t b = hiB.empty() ? 0 : static_cast<uint32_t>(hiB[i]);
      s.masks[7][i] = g10 ? (lo | (a << 32)) : ((lo & 0x3FFFFFFFu) | ((a & 0x3FFFFFFFu) << 30) | ((b & 0xFu) << 60));
    }

    const uint32_t h = compositeHash(s, m, hiA, g10);
    return checkHash(storedHash, h);
  }

  // The vertex records: bindings, quantisation parameters, the topological vertex
  // count and, when that is > 0, the attribute record count and the arrays
  // (ShapeVertexArrays.h): coordinates per topological vertex, the rest per record.
  DecodeStatus readVertexRecords(uint32_t& topoCount, uint32_t& attrCount, VertexArrays& va) {
    const uint64_t bindings = c.u64();
    c.skip(4);  // quantisation parameters; each array carries its own
    JT_TRY(count(topoCount));
    attrCount = 0;
    if (topoCount == 0) return DecodeStatus::Ok;
    JT_TRY(count(attrCount));
    return readVertexArrays(c, g10, bindings, topoCount, attrCount, limits, info, va);
  }
};

// Polygons to output: one vertex per attribute record where every corner has one,
// else one per topological vertex (records then go unused).
DecodeStatus buildShape(const TopoMesh& mesh, uint32_t topoCount, uint32_t attrCount, VertexArrays& va,
                        DecodedShape& out) {
  std::vector<float>& pos = va.positions;
  if (mesh.topoVertexCount > topoCount) return DecodeStatus::Corrupt;
  if (pos.size() != static_cast<size_t>(topoCount) * 3) return DecodeStatus::Corrupt;
  bool allAttr = !mesh.cornerAttr.empty() && mesh.attrCount > 0 && mesh.attrCount <= attrCount;
  for (int32_t a : mesh.cornerAttr) allAttr = allAttr && a >= 0;
  out.kind = PrimKind::TriStrips;
  if (allAttr) {
    const size_t nv = mesh.attrCount;
    out.positions.resize(nv * 3);
    for (size_t k = 0; k < nv; ++k)
      for (int j = 0; j < 3; ++j) out.positions[3 * k + j] = pos[3 * static_cast<size_t>(mesh.attrVertex[k]) + j];
    // Records past the ones the masks use are dropped.
    auto take = [nv](std::vector<float>& from, size_t stride, std::vector<float>& to) {
      if (from.empty()) return;
      from.resize(nv * stride);
      to = std::move(from);
    };
    take(va.normals, 3, out.normals);
    take(va.colors, 4, out.colors);
    take(va.texCoords, 2, out.texCoords);
  } else {
    out.positions = std::move(pos);
    out.positions.resize(static_cast<size_t>(mesh.topoVertexCount) * 3);
  }
  // Order the polygons by face group (stably) so groups are contiguous runs.
  const size_t np = mesh.polyGroups.size();
  std::vector<uint32_t> order(np);
  for (size_t p = 0; p < np; ++p) order[p] = static_cast<uint32_t>(p);
  // Files usually store the polygons group by group already; then the stable order
  // is the identity and the sort is skipped.  Groups numbered within a span not
  // much wider than the polygon count are counted into place (the same stable
  // order, in linear time).
  if (!std::is_sorted(mesh.polyGroups.begin(), mesh.polyGroups.end())) {
    const auto range = std::minmax_element(mesh.polyGroups.begin(), mesh.polyGroups.end());
    const int64_t lo = *range.first;
    const uint64_t span = static_cast<uint64_t>(int64_t(*range.second) - lo) + 1;
    if (span <= 4 * static_cast<uint64_t>(np) + 64) {
      std::vector<uint32_t> at(static_cast<size_t>(span) + 1, 0);
      for (int32_t g : mesh.polyGroups) ++at[static_cast<size_t>(int64_t(g) - lo) + 1];
      for (size_t k = 1; k < at.size(); ++k) at[k] += at[k - 1];
      for (size_t p = 0; p < np; ++p)
        order[at[static_cast<size_t>(int64_t(mesh.polyGroups[p]) - lo)]++] = static_cast<uint32_t>(p);
    } else {
      std::stable_sort(order.begin(), order.end(),
                       [&](uint32_t a, uint32_t b) { return mesh.polyGroups[a] < mesh.polyGroups[b]; });
    }
  }
  out.primStarts.reserve(np + 1);
  out.primStarts.push_back(0);
  out.indices.reserve(mesh.cornerVertex.size());
  for (size_t k = 0; k < np; ++k) {
    const uint32_t p = order[k];
    if (k == 0 || mesh.polyGroups[p] != mesh.polyGroups[order[k - 1]])
      out.faceGroupStarts.push_back(static_cast<uint32_t>(k));
    for (uint32_t c = mesh.polyStarts[p]; c < mesh.polyStarts[p + 1]; ++c)
      out.indices.push_back(allAttr ? static_cast<uint32_t>(mesh.cornerAttr[c]) : mesh.cornerVertex[c]);
    out.primStarts.push_back(static_cast<uint32_t>(out.indices.size()));
  }
  if (np == 0) out.primStarts.clear();
  if (!out.faceGroupStarts.empty()) out.faceGroupStarts.push_back(static_cast<uint32_t>(np));
  return DecodeStatus::Ok;
}

}  // namespace

uint32_t compositeHash(const TopoStreams& s, const std::vector<int32_t>* storedMasks, const std::vector<int32_t>& hiWords,
                       bool g10) {
  uint32_t h = 0;
  for (const auto& d : s.degrees) h = hash32(d, h);
  h = hash32(s.valences, h);
  h = hash32(s.groups, h);
  {
    std::vector<uint16_t> f16(s.flags.size());
    for (size_t i = 0; i < f16.size(); ++i) f16[i] = static_cast<uint16_t>(s.flags[i]);
    h = hash16(f16.data(), f16.size(), h);
  }
  if (g10) {
    for (int k = 0; k < 8; ++k) h = hash32(storedMasks[k], h);
    h = hash32(hiWords, h);
  } else {
    std::vector<int32_t> tmp;
    for (int k = 0; k < 7; ++k) {
      tmp.resize(storedMasks[k].size());
      for (size_t i = 0; i < tmp.size(); ++i) tmp[i] = storedMasks[k][i] & 0x3FFFFFFF;
      h = hash32(tmp, h);
    }
    const size_t n7 = s.masks[7].size();
    tmp.resize(n7);
    for (int part = 0; part < 3; ++part) {
      for (size_t i = 0; i < n7; ++i) {
        const uint64_t full = s.masks[7][i];
        tmp[i] = static_cast<int32_t>(part == 0   ? (full & 0x3FFFFFFFu)
                                      : part == 1 ? ((full >> 30) & 0x3FFFFFFFu)
                                                  : ((full >> 60) & 0xFu));
      }
      h = hash32(tmp, h);
    }
  }
  h = hash32(s.highDegreeMasks.data(), s.highDegreeMasks.size(), h);
  h = hash32(s.splitSymbols, h);
  h = hash32(s.splitPositions, h);
  return h;
}

uint32_t losslessFloatHash(const std::vector<int32_t>* comp, int n, bool g10, uint32_t seed) {
  // 9.x chains one value at a time, 10.x one component array at a time.
  for (int j = 0; j < n; ++j) {
    if (g10)
      seed = hash32(comp[j], seed);
    else
      seed = hash32EachWord(reinterpret_cast<const uint32_t*>(comp[j].data()), comp[j].size(), seed);
  }
  return seed;
}

DecodeStatus decodeTopo(ByteCursor& c, bool g10, ShapeLODKind kind, PacketLimits& limits, DecodedShape& out,
                        ShapeDecodeInfo& info) {
  if (kind != ShapeLODKind::TriStripSet) return DecodeStatus::Unsupported;
  c.i32();  // object ID
  size_t nestedEnd = 0;
  if (g10) {
    c.u8();
    c.u8();
    c.u64();
    const int32_t nestedLen = c.i32();
    const size_t nestedStart = c.pos();
    const uint8_t* guid = c.take(16);
    c.u8();
    c.i32();
    if (c.failed()) return DecodeStatus::Truncated;
    if (!isNestedTopoGuid(guid, c.bigEndian())) return DecodeStatus::Unsupported;
    if (nestedLen < 21) return DecodeStatus::Corrupt;
    nestedEnd = nestedStart + static_cast<size_t>(nestedLen);
    if (nestedEnd > c.size()) return DecodeStatus::Truncated;
    c.u8();
    c.u32();
    c.u8();
  } else {
    c.i16();
    c.i16();
    c.u64();
    c.i16();
    c.i32();
    c.i16();
  }
  if (c.failed()) return DecodeStatus::Truncated;

  TopoReader r{c, g10, limits, info};
  TopoStreams streams;
  JT_TRY(r.readStreams(streams));
  uint32_t topoCount = 0, attrCount = 0;
  VertexArrays va;
  JT_TRY(r.readVertexRecords(topoCount, attrCount, va));
  if (g10 && c.pos() != nestedEnd) return DecodeStatus::Corrupt;

  // Every polygon and face slot is one stream symbol or one link, so the slots
  // claimed are at most twice the corners; the decoder itself refuses corner
  // counts the symbol counts cannot describe before it allocates them.
  uint64_t slots = 0;
  for (int32_t v : streams.valences) {
    if (v < 1) return DecodeStatus::Corrupt;
    slots += static_cast<uint64_t>(v);
  }
  TopoMesh mesh;
  JT_TRY(decodeDualMesh(streams, 2 * slots + 16, mesh));
  info.coverPolygons = static_cast<int>(streams.valences.size() - mesh.polyGroups.size());
  out = DecodedShape{};
  return buildShape(mesh, topoCount, attrCount, va, out);
}

}  // namespace shape_detail
}  // namespace jtfile
