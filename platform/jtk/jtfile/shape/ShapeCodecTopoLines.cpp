// 9.x and 10.x Polyline Set and Point Set shape LOD elements (TopoMesh Compressed Rep
// Data): index lists and vertex records, no dual mesh.
//
// Body, 9.x: I32 object ID, I16 base shape LOD version, I16 vertex shape LOD version,
// U64 vertex bindings, I16 TopoMesh LOD version, I32 vertex records object ID, I16
// TopoMesh compressed LOD version (1: rep data V1; >= 2: V2 = V1 + I16 version + U64
// bindings), the rep data, I16 element version.
// Body, 10.x: the same with U8 versions, and the part from the TopoMesh LOD version to
// the end of the rep data wrapped in a nested element (I32 length, GUID
// 11c12d32-38f9-45ba-93ba-66f9d538ddfb, U8 base type, I32 object ID).
//
// Rep data V1:
//   9.x                                       10.x
//   [polyline] I32 face group count           U32 face group count (point sets too)
//   I32 primitive count, I32 vertex count     U32, U32
//   [polyline] face group packet (NULL)       face group packet (Lag1)
//   primitive packet (NULL)                   primitive packet (Lag1)
//   vertex list packet (NULL)                 vertex list packet (Lag1)
//     a 10.x list packet holds count + 1 values
//   I32 hash of the lists                     U32
//   U64 vertex bindings, 4 x U8 quantisation parameters, count of vertex records R;
//   if R > 0:
//   I32 unique coordinate count U             (absent: the length list's size)
//   unique coordinate length list (NULL): U run lengths summing to R
//   I32 hash of the length list               U32
//   the vertex arrays (ShapeVertexArrays.h): U coordinates, R of everything else.
// Primitive i spans vertex-list positions [prim[i], prim[i + 1]); each vertex-list
// entry is a vertex record; run u of the length list gives its records coordinate u.
// Face group g spans primitives [fg[g], fg[g + 1]).
// The list hash chains hash32 from seed 0 over the face group list (where present),
// the primitive list and the vertex list, as stored (after the predictor); the length
// list hash is hash32 over the lengths.
#include <cstring>

#include "ShapeCodecInternal.h"
#include "ShapeHash.h"
#include "ShapeVertexArrays.h"

namespace jtfile {
namespace shape_detail {
namespace {

struct GuidTail {
  uint32_t a;
  uint16_t b, c;
  uint8_t d[8];
};
// 11c12d32-38f9-45ba-93ba-66f9d538ddfb
constexpr GuidTail kNestedLinesGuid{0x11c12d32u, 0x38f9, 0x45ba, {0x93, 0xba, 0x66, 0xf9, 0xd5, 0x38, 0xdd, 0xfb}};

bool isNestedLinesGuid(const uint8_t* g, bool be) {
  ByteCursor c(g, 16, be);
  return c.u32() == kNestedLinesGuid.a && c.u16() == kNestedLinesGuid.b && c.u16() == kNestedLinesGuid.c &&
         std::memcmp(g + 8, kNestedLinesGuid.d, 8) == 0;
}

struct LinesReader {
  ByteCursor& c;
  bool g10;
  PacketLimits& limits;
  ShapeDecodeInfo& info;

  DecodeStatus count(uint32_t& n) {
    const uint32_t v = c.u32();
    if (c.failed()) return DecodeStatus::Truncated;
    if (v > 0x7FFFFFFEu) return DecodeStatus::Corrupt;
    n = v;
    return DecodeStatus::Ok;
  }

  // An index list of `n` entries: 9.x exactly n values (NULL predictor); 10.x n + 1
  // values (Lag1), or none at all when n is 0.
  DecodeStatus list(uint32_t n, std::vector<int32_t>& v) {
    JT_TRY(readInt32Packet(c, g10 ? PacketGen::G10 : PacketGen::Mk2, g10 ? Predictor::Lag1 : Predictor::Null,
                           limits, v));
    const size_t want = static_cast<size_t>(n) + (g10 ? 1u : 0u);
    if (v.size() == want || (g10 && n == 0 && v.empty())) return DecodeStatus::Ok;
    return DecodeStatus::Corrupt;
  }

  DecodeStatus storedHash(uint32_t computed) {
    const uint32_t stored = c.u32();
    if (c.failed()) return DecodeStatus::Truncated;
    if (stored != computed) return DecodeStatus::Corrupt;
    ++info.hashesChecked;
    return DecodeStatus::Ok;
  }
};

// A start list (primitive or face group starts): non-decreasing, from >= 0, ending at
// or before `limit`.  Fewer than two entries describe nothing.
bool validStarts(const std::vector<int32_t>& v, uint64_t limit) {
  if (v.size() < 2) return true;
  if (v.front() < 0 || static_cast<uint64_t>(v.back()) > limit) return false;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] < v[i - 1]) return false;
  return true;
}

}  // namespace

DecodeStatus decodeTopoLines(ByteCursor& c, bool g10, ShapeLODKind kind, PacketLimits& limits, DecodedShape& out,
                             ShapeDecodeInfo& info) {
  const bool points = kind == ShapeLODKind::PointSet;
  c.i32();  // object ID
  size_t nestedEnd = 0;
  int repVersion;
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
    if (!isNestedLinesGuid(guid, c.bigEndian())) return DecodeStatus::Unsupported;
    if (nestedLen < 27) return DecodeStatus::Corrupt;  // header and versions at least
    nestedEnd = nestedStart + static_cast<size_t>(nestedLen);
    if (nestedEnd > c.size()) return DecodeStatus::Truncated;
    c.u8();
    c.u32();
    repVersion = c.u8();
  } else {
    c.i16();
    c.i16();
    c.u64();
    c.i16();
    c.i32();
    repVersion = c.i16();
  }
  if (c.failed()) return DecodeStatus::Truncated;
  if (repVersion < 1) return DecodeStatus::Corrupt;

  LinesReader r{c, g10, limits, info};
  const bool haveGroups = g10 || !points;
  uint32_t nGroups = 0, nPrim = 0, nVert = 0;
  if (haveGroups) JT_TRY(r.count(nGroups));
  JT_TRY(r.count(nPrim));
  JT_TRY(r.count(nVert));
  std::vector<int32_t> fg, prim, vert;
  if (haveGroups) JT_TRY(r.list(nGroups, fg));
  JT_TRY(r.list(nPrim, prim));
  JT_TRY(r.list(nVert, vert));
  {
    uint32_t h = 0;
    if (haveGroups) h = hash32(fg, h);
    h = hash32(prim, h);
    h = hash32(vert, h);
    JT_TRY(r.storedHash(h));
  }

  const uint64_t bindings = c.u64();
  c.skip(4);  // quantisation parameters; each array carries its own
  uint32_t nRecords;
  JT_TRY(r.count(nRecords));
  std::vector<int32_t> lengths;
  VertexArrays va;
  if (nRecords > 0) {
    uint32_t nUnique = 0;
    if (!g10) JT_TRY(r.count(nUnique));
    JT_TRY(readInt32Packet(c, g10 ? PacketGen::G10 : PacketGen::Mk2, Predictor::Null, limits, lengths));
    if (!g10 && lengths.size() != nUnique) return DecodeStatus::Corrupt;
    JT_TRY(r.storedHash(hash32(lengths, 0)));
    uint64_t sum = 0;
    for (int32_t l : lengths) {
      if (l < 0) return DecodeStatus::Corrupt;
      sum += static_cast<uint64_t>(l);
    }
    if (sum != nRecords) return DecodeStatus::Corrupt;
    // The records are expanded to one position each: draw them from the value budget.
    if (nRecords > limits.valueBudget) return DecodeStatus::Corrupt;
    limits.valueBudget -= nRecords;
    if (!(bindings & 0x7u)) return DecodeStatus::Corrupt;  // records without coordinates
    JT_TRY(readVertexArrays(c, g10, bindings, static_cast<uint32_t>(lengths.size()), nRecords, limits, info, va));
  }
  if (g10) {
    // V2 adds fields after the rep data inside the nested element; V1 ends there.
    if (c.pos() > nestedEnd || (repVersion < 2 && c.pos() != nestedEnd)) return DecodeStatus::Corrupt;
  }

  // Primitives and face groups.
  if (!validStarts(prim, vert.size())) return DecodeStatus::Corrupt;
  const size_t nPrimitives = prim.size() < 2 ? 0 : prim.size() - 1;
  if (!validStarts(fg, nPrimitives)) return DecodeStatus::Corrupt;

  out = DecodedShape{};
  out.kind = points ? PrimKind::Points : PrimKind::Polylines;
  if (nPrimitives > 0) {
    const size_t begin = static_cast<size_t>(prim.front()), end = static_cast<size_t>(prim.back());
    out.indices.reserve(end - begin);
    for (size_t k = begin; k < end; ++k) {
      if (vert[k] < 0 || static_cast<uint32_t>(vert[k]) >= nRecords) return DecodeStatus::Corrupt;
      out.indices.push_back(static_cast<uint32_t>(vert[k]));
    }
    out.primStarts.reserve(prim.size());
    for (int32_t p : prim) out.primStarts.push_back(static_cast<uint32_t>(p - prim.front()));
  }
  if (fg.size() >= 2) out.faceGroupStarts.assign(fg.begin(), fg.end());

  out.positions.resize(static_cast<size_t>(nRecords) * 3);
  size_t rec = 0;
  for (size_t u = 0; u < lengths.size(); ++u)
    for (int32_t k = 0; k < lengths[u]; ++k, ++rec)
      std::memcpy(&out.positions[3 * rec], &va.positions[3 * u], 3 * sizeof(float));
  out.normals = std::move(va.normals);
  out.colors = std::move(va.colors);
  out.texCoords = std::move(va.texCoords);
  return DecodeStatus::Ok;
}

std::vector<uint8_t> encodeTopoLines(const DecodedShape& s, bool g10, bool be) {
  const bool points = s.kind == PrimKind::Points;
  const bool haveGroups = g10 || !points;
  if (!s.faceGroupStarts.empty()) {
    // Only a proper start list can be stored, and 9.x point sets have no face groups.
    const std::vector<int32_t> fgv(s.faceGroupStarts.begin(), s.faceGroupStarts.end());
    if (!haveGroups || s.faceGroupStarts.size() < 2 || s.faceGroupStarts.back() > 0x7FFFFFFEu ||
        !validStarts(fgv, s.primitiveCount()))
      return {};
  }
  const uint32_t nRecords = s.vertexCount();
  if (nRecords > 0x7FFFFFFEu || s.indices.size() > 0x7FFFFFFEu || s.primStarts.size() > 0x7FFFFFFEu) return {};

  // Runs of consecutive records with the same coordinate bits share one coordinate.
  std::vector<int32_t> lengths;
  std::vector<uint32_t> coordSource, recordSource(nRecords);
  for (uint32_t k = 0; k < nRecords; ++k) {
    recordSource[k] = k;
    if (k > 0 && std::memcmp(&s.positions[3 * k], &s.positions[3 * (k - 1)], 3 * sizeof(float)) == 0) {
      ++lengths.back();
    } else {
      lengths.push_back(1);
      coordSource.push_back(k);
    }
  }

  // The lists as stored; 10.x lists carry one value more than their count.
  std::vector<int32_t> fg(s.faceGroupStarts.begin(), s.faceGroupStarts.end());
  std::vector<int32_t> prim(s.primStarts.begin(), s.primStarts.end());
  std::vector<int32_t> vert(s.indices.begin(), s.indices.end());
  uint32_t nGroups = static_cast<uint32_t>(fg.size()), nPrim = static_cast<uint32_t>(prim.size()),
           nVert = static_cast<uint32_t>(vert.size());
  if (g10) {
    if (fg.empty()) fg.push_back(0);
    if (prim.empty()) prim.push_back(0);
    nGroups = static_cast<uint32_t>(fg.size() - 1);
    nPrim = static_cast<uint32_t>(prim.size() - 1);
    vert.push_back(vert.empty() ? 0 : vert.back());  // the extra value; readers ignore it
  }
  const PacketGen gen = g10 ? PacketGen::G10 : PacketGen::Mk2;
  const Predictor listPred = g10 ? Predictor::Lag1 : Predictor::Null;
  const uint64_t bindings = vertexBindingsOf(s);

  ByteWriter rep(be);
  if (haveGroups) rep.u32(nGroups);
  rep.u32(nPrim);
  rep.u32(nVert);
  uint32_t h = 0;
  if (haveGroups) {
    writeBitlengthPacket(rep, gen, packResiduals(fg, listPred));
    h = hash32(fg, h);
  }
  writeBitlengthPacket(rep, gen, packResiduals(prim, listPred));
  writeBitlengthPacket(rep, gen, packResiduals(vert, listPred));
  h = hash32(prim, h);
  h = hash32(vert, h);
  rep.u32(h);
  rep.u64(bindings);
  for (int i = 0; i < 4; ++i) rep.u8(0);
  rep.u32(nRecords);
  if (nRecords > 0) {
    if (!g10) rep.u32(static_cast<uint32_t>(lengths.size()));
    writeBitlengthPacket(rep, gen, lengths);
    rep.u32(hash32(lengths, 0));
    writeVertexArrays(rep, g10, bindings, s, coordSource, recordSource);
  }

  ByteWriter w(be);
  w.i32(0);  // object ID
  if (g10) {
    w.u8(1);
    w.u8(1);
    w.u64(bindings);
    ByteWriter nested(be);
    nested.u32(kNestedLinesGuid.a);
    nested.u16(kNestedLinesGuid.b);
    nested.u16(kNestedLinesGuid.c);
    nested.raw(kNestedLinesGuid.d, 8);
    nested.u8(9);   // base type
    nested.i32(1);  // object ID
    nested.u8(1);   // TopoMesh LOD data version
    nested.u32(0);  // vertex records object ID
    nested.u8(1);   // TopoMesh compressed LOD data version: V1
    nested.raw(rep.bytes().data(), rep.size());
    w.i32(static_cast<int32_t>(nested.size()));
    w.raw(nested.bytes().data(), nested.size());
    w.u8(1);  // element version
  } else {
    w.i16(1);
    w.i16(1);
    w.u64(bindings);
    w.i16(1);  // TopoMesh LOD data version
    w.i32(0);  // vertex records object ID
    w.i16(2);  // TopoMesh compressed LOD data version: V2
    w.raw(rep.bytes().data(), rep.size());
    w.i16(1);  // V2: version, bindings
    w.u64(bindings);
    w.i16(1);  // element version
  }
  return std::move(w.bytes());
}

}  // namespace shape_detail
}  // namespace jtfile
