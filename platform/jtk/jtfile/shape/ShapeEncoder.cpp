// Writers of Tri-Strip Set shape LOD element bodies.
//
// 8.x: Vertex Based Shape Compressed Rep Data with lossless raw float records
// (zlib), the strips as given; the primitive list uses the first-generation null
// codec.  Every vertex-list position gets its own record (the lossless layout has no
// index list), so shared vertices are repeated; values stay bit-exact.
//
// 9.x/10.x: each triangle becomes its own closed component of the dual mesh (the
// triangle plus one cover polygon), with lossless coordinates, normals, colours and
// texture coordinates (ShapeVertexArrays.h), and all hashes.  Vertex sharing and strip structure are
// not kept; triangles, their order and winding, and the float bits are.
#include <zlib.h>

#include <cstring>

#include "DualMeshDecoder.h"
#include "ShapeCodecInternal.h"
#include "ShapeHash.h"
#include "ShapeVertexArrays.h"

namespace jtfile {
namespace shape_detail {
namespace {

bool deflateAll(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  uLongf cap = compressBound(static_cast<uLong>(in.size()));
  out.resize(cap);
  if (compress2(out.data(), &cap, in.data(), static_cast<uLong>(in.size()), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  out.resize(cap);
  return true;
}

uint32_t floatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Triangles of strips, alternate ones with reversed winding (as the readers unroll them).
std::vector<uint32_t> unrollTriangles(const DecodedShape& s, std::vector<int32_t>& groups) {
  std::vector<uint32_t> t;
  size_t g = 0;
  for (size_t p = 0; p + 1 < s.primStarts.size(); ++p) {
    while (g + 1 < s.faceGroupStarts.size() && p >= s.faceGroupStarts[g + 1]) ++g;
    const uint32_t b = s.primStarts[p], e = s.primStarts[p + 1];
    for (uint32_t k = b; k + 2 < e; ++k) {
      const bool odd = ((k - b) & 1u) != 0;
      t.push_back(s.indices[k]);
      t.push_back(s.indices[odd ? k + 2 : k + 1]);
      t.push_back(s.indices[odd ? k + 1 : k + 2]);
      groups.push_back(static_cast<int32_t>(g));
    }
  }
  return t;
}

}  // namespace

std::vector<uint8_t> encodeG8(const DecodedShape& s, bool be) {
  const bool hasN = !s.normals.empty(), hasC = !s.colors.empty(), hasT = !s.texCoords.empty();
  // The raw records hold r, g, b only: refuse rather than drop an alpha.
  for (size_t i = 3; i < s.colors.size(); i += 4)
    if (floatBits(s.colors[i]) != floatBits(1.0f)) return {};
  ByteWriter w(be);
  // Vertex Shape LOD Data: version, bindings (normal | texture << 8 | colour << 16),
  // quantisation parameters (all 0: lossless).
  w.i16(1);
  w.u32((hasN ? 1u : 0u) | (hasT ? 1u << 8 : 0u) | (hasC ? 1u << 16 : 0u));
  for (int i = 0; i < 4; ++i) w.u8(0);
  w.i16(1);  // tri-strip set LOD version
  // Vertex Based Shape Compressed Rep Data.
  w.i16(1);
  w.u8(hasN ? 1 : 0);
  w.u8(hasT ? 1 : 0);
  w.u8(hasC ? 1 : 0);
  for (int i = 0; i < 4; ++i) w.u8(0);
  std::vector<int32_t> prim(s.primStarts.begin(), s.primStarts.end());
  writeMk1NullPacket(w, packResiduals(prim, Predictor::Stride1));
  // One record per vertex-list position: u v, r g b, nx ny nz, x y z.
  ByteWriter rec(be);
  for (uint32_t idx : s.indices) {
    const size_t i = idx;
    if (hasT) {
      rec.f32(s.texCoords[2 * i]);
      rec.f32(s.texCoords[2 * i + 1]);
    }
    if (hasC)
      for (int j = 0; j < 3; ++j) rec.f32(s.colors[4 * i + j]);
    if (hasN)
      for (int j = 0; j < 3; ++j) rec.f32(s.normals[3 * i + j]);
    for (int j = 0; j < 3; ++j) rec.f32(s.positions[3 * i + j]);
  }
  std::vector<uint8_t> packed;  // no records: sizes 0 and no stream
  if (rec.size() > 0x7FFFFFFFu || (rec.size() > 0 && !deflateAll(rec.bytes(), packed)) ||
      packed.size() > 0x7FFFFFFFu)
    return {};
  w.i32(static_cast<int32_t>(rec.size()));
  w.i32(static_cast<int32_t>(packed.size()));
  w.raw(packed.data(), packed.size());
  return std::move(w.bytes());
}

std::vector<uint8_t> encodeTopo(const DecodedShape& s, bool g10, bool be) {
  std::vector<int32_t> triGroups;
  const std::vector<uint32_t> tri = unrollTriangles(s, triGroups);
  const size_t nt = tri.size() / 3;
  if (nt * 3 > 0x7FFFFFFFu) return {};
  // Normals, colours and texture coordinates all live in the attribute records.
  const bool hasAttr = !s.normals.empty() || !s.colors.empty() || !s.texCoords.empty();

  // Streams: per triangle valences 3 (triangle) and 3 (its cover), groups g and -1,
  // flags 0 and 1; degrees 2 in context 1 and 2, 2 in context 0; three masks.
  TopoStreams st;
  for (size_t t = 0; t < nt; ++t) {
    st.valences.insert(st.valences.end(), {3, 3});
    st.groups.insert(st.groups.end(), {triGroups[t], -1});
    st.flags.insert(st.flags.end(), {0, 1});
    st.degrees[1].push_back(2);
    st.degrees[0].insert(st.degrees[0].end(), {2, 2});
    for (int k = 0; k < 3; ++k) st.masks[0].push_back(hasAttr ? 1u : 0u);
  }
  return encodeTopoStreams(st, s, tri, g10, be);
}

std::vector<uint8_t> encodeTopoStreams(const TopoStreams& st, const DecodedShape& s,
                                       const std::vector<uint32_t>& cornerSource, bool g10, bool be) {
  const bool hasAttr = !s.normals.empty() || !s.colors.empty() || !s.texCoords.empty();
  const PacketGen gen = g10 ? PacketGen::G10 : PacketGen::Mk2;
  // Masks are written as the low words of contexts 0..6 (30 bits in 9.x).
  const uint64_t maskLimit = g10 ? (uint64_t(1) << 32) : (uint64_t(1) << 30);
  if (!st.masks[7].empty()) return {};
  std::vector<int32_t> storedMasks[8];
  for (int k = 0; k < 7; ++k)
    for (uint64_t m : st.masks[k]) {
      if (m >= maskLimit) return {};
      storedMasks[k].push_back(static_cast<int32_t>(static_cast<uint32_t>(m)));
    }
  if (st.highDegreeMasks.size() > 0x7FFFFFFFu) return {};
  const std::vector<int32_t> none;

  ByteWriter rep(be);
  for (const auto& d : st.degrees) writeBitlengthPacket(rep, gen, d);
  writeBitlengthPacket(rep, gen, st.valences);
  writeBitlengthPacket(rep, gen, st.groups);
  writeBitlengthPacket(rep, gen, packResiduals(st.flags, Predictor::Lag1));
  for (const auto& m : storedMasks) writeBitlengthPacket(rep, gen, m);
  writeBitlengthPacket(rep, gen, none);          // context 7, bits 30-59 (9.x) or 32-63 (10.x)
  if (!g10) writeBitlengthPacket(rep, gen, none);  // context 7, bits 60-63
  rep.i32(static_cast<int32_t>(st.highDegreeMasks.size()));
  for (uint32_t w : st.highDegreeMasks) rep.u32(w);
  writeBitlengthPacket(rep, gen, packResiduals(st.splitSymbols, Predictor::Lag1));
  writeBitlengthPacket(rep, gen, st.splitPositions);
  rep.u32(compositeHash(st, storedMasks, none, g10));

  // Which topological vertex and attribute record the decoder gives each corner:
  // decode the streams once and fill the records to match.
  uint64_t slots = 0;
  for (int32_t v : st.valences) slots += v > 0 ? static_cast<uint64_t>(v) : 0u;
  TopoMesh mesh;
  if (decodeDualMesh(st, 2 * slots + 16, mesh) != DecodeStatus::Ok || mesh.cornerVertex.size() != cornerSource.size())
    return {};
  const uint32_t nTopo = mesh.topoVertexCount;
  const uint32_t nAttr = hasAttr ? mesh.attrCount : 0;
  std::vector<uint32_t> topoSource(nTopo, 0), attrSource(nAttr, 0);
  for (size_t c = 0; c < cornerSource.size(); ++c) {
    if (static_cast<size_t>(cornerSource[c]) * 3 >= s.positions.size()) return {};
    topoSource[mesh.cornerVertex[c]] = cornerSource[c];
    if (hasAttr) {
      if (mesh.cornerAttr[c] < 0 || static_cast<uint32_t>(mesh.cornerAttr[c]) >= nAttr) return {};
      attrSource[static_cast<size_t>(mesh.cornerAttr[c])] = cornerSource[c];
    }
  }

  const uint64_t bindings = vertexBindingsOf(s);
  rep.u64(bindings);
  for (int i = 0; i < 4; ++i) rep.u8(0);
  rep.u32(nTopo);
  if (nTopo > 0) {
    rep.u32(nAttr);
    writeVertexArrays(rep, g10, bindings, s, topoSource, attrSource);
  }

  ByteWriter w(be);
  w.i32(0);  // object ID
  if (g10) {
    w.u8(1);
    w.u8(1);
    w.u64(bindings);
    ByteWriter nested(be);
    // f830a5ad-be4c-4fbc-9b5f-b9269278d2e1
    nested.u32(0xf830a5adu);
    nested.u16(0xbe4c);
    nested.u16(0x4fbc);
    const uint8_t tail[8] = {0x9b, 0x5f, 0xb9, 0x26, 0x92, 0x78, 0xd2, 0xe1};
    nested.raw(tail, 8);
    nested.u8(9);    // base type
    nested.i32(1);   // object ID
    nested.u8(1);    // TopoMesh LOD data version
    nested.u32(0);   // vertex records object ID
    nested.u8(1);    // topologically compressed LOD data version
    nested.raw(rep.bytes().data(), rep.size());
    w.i32(static_cast<int32_t>(nested.size()));
    w.raw(nested.bytes().data(), nested.size());
    w.u8(1);  // tri-strip set LOD version
  } else {
    w.i16(1);
    w.i16(1);
    w.u64(bindings);
    w.i16(2);  // TopoMesh LOD data version
    w.i32(0);  // vertex records object ID
    w.i16(2);  // topologically compressed LOD data version
    w.raw(rep.bytes().data(), rep.size());
    w.i16(1);
    w.u64(bindings);
    w.i16(1);  // tri-strip set LOD version
  }
  return std::move(w.bytes());
}

}  // namespace shape_detail
}  // namespace jtfile
