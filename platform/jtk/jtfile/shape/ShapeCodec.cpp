#include "ShapeCodec.h"

#include <cstring>

#include "ShapeCodecInternal.h"

namespace jtfile {
namespace {

struct GuidParts {
  uint32_t a;
  uint16_t b, c;
  uint8_t d[8];
};

constexpr GuidParts kTriStripLOD{0x10dd10ab, 0x2ac8, 0x11d1, {0x9b, 0x6b, 0x00, 0x80, 0xc7, 0xbb, 0x59, 0x97}};
constexpr GuidParts kPolylineLOD{0x10dd10a1, 0x2ac8, 0x11d1, {0x9b, 0x6b, 0x00, 0x80, 0xc7, 0xbb, 0x59, 0x97}};
constexpr GuidParts kPolygonLOD{0x10dd109f, 0x2ac8, 0x11d1, {0x9b, 0x6b, 0x00, 0x80, 0xc7, 0xbb, 0x59, 0x97}};
constexpr GuidParts kPointLOD{0x98134716, 0x0011, 0x0818, {0x19, 0x98, 0x08, 0x00, 0x09, 0x83, 0x5d, 0x5a}};

void storeGuid(const GuidParts& g, bool be, uint8_t out[16]) {
  shape_detail::ByteWriter w(be);
  w.u32(g.a);
  w.u16(g.b);
  w.u16(g.c);
  w.raw(g.d, 8);
  std::memcpy(out, w.bytes().data(), 16);
}

bool sameGuid(const uint8_t stored[16], const GuidParts& g, bool be) {
  uint8_t ref[16];
  storeGuid(g, be, ref);
  return std::memcmp(stored, ref, 16) == 0;
}

}  // namespace

ShapeLODKind shapeLODKindFromGuid(const uint8_t stored[16], bool bigEndian) {
  if (sameGuid(stored, kTriStripLOD, bigEndian)) return ShapeLODKind::TriStripSet;
  if (sameGuid(stored, kPolylineLOD, bigEndian)) return ShapeLODKind::PolylineSet;
  if (sameGuid(stored, kPointLOD, bigEndian)) return ShapeLODKind::PointSet;
  if (sameGuid(stored, kPolygonLOD, bigEndian)) return ShapeLODKind::PolygonSet;
  return ShapeLODKind::Other;
}

void shapeLODGuidBytes(ShapeLODKind kind, bool bigEndian, uint8_t stored[16]) {
  switch (kind) {
    case ShapeLODKind::PolylineSet: storeGuid(kPolylineLOD, bigEndian, stored); return;
    case ShapeLODKind::PointSet: storeGuid(kPointLOD, bigEndian, stored); return;
    case ShapeLODKind::PolygonSet: storeGuid(kPolygonLOD, bigEndian, stored); return;
    default: storeGuid(kTriStripLOD, bigEndian, stored); return;
  }
}

DecodeStatus decodeShapeLOD(const uint8_t* data, size_t size, const FormatInfo& format, ShapeLODKind kind,
                            DecodedShape& out, ShapeDecodeInfo* info) {
  out = DecodedShape{};
  ShapeDecodeInfo localInfo;
  ShapeDecodeInfo& inf = info ? *info : localInfo;
  inf = ShapeDecodeInfo{};
  if (kind != ShapeLODKind::TriStripSet && kind != ShapeLODKind::PolylineSet && kind != ShapeLODKind::PointSet)
    return DecodeStatus::Unsupported;
  if (!data && size) return DecodeStatus::Corrupt;
  static const uint8_t kEmpty = 0;
  shape_detail::ByteCursor c(data ? data : &kEmpty, data ? size : 0, format.bigEndian);
  shape_detail::PacketLimits limits;
  limits.valueBudget = shape_detail::valueBudgetFor(size);
  DecodeStatus st;
  if (format.major == 8)
    st = shape_detail::decodeG8(c, kind, limits, out, inf);
  else if ((format.major == 9 || format.major == 10) && kind != ShapeLODKind::TriStripSet)
    st = shape_detail::decodeTopoLines(c, format.major == 10, kind, limits, out, inf);
  else if (format.major == 9 || format.major == 10)
    st = shape_detail::decodeTopo(c, format.major == 10, kind, limits, out, inf);
  else
    st = DecodeStatus::Unsupported;
  inf.bytesUsed = c.pos();
  if (st != DecodeStatus::Ok) out = DecodedShape{};
  return st;
}

DecodeStatus decodeShapeLODElement(const uint8_t* data, size_t size, const FormatInfo& format,
                                   DecodedShape& out, ShapeDecodeInfo* info) {
  out = DecodedShape{};
  if (!data || size < 21) return DecodeStatus::Truncated;
  shape_detail::ByteCursor c(data, size, format.bigEndian);
  const int32_t len = c.i32();
  if (len < 17) return DecodeStatus::Corrupt;
  if (static_cast<uint64_t>(len) > size - 4) return DecodeStatus::Truncated;
  const ShapeLODKind kind = shapeLODKindFromGuid(data + 4, format.bigEndian);
  return decodeShapeLOD(data + 21, static_cast<size_t>(len) - 17, format, kind, out, info);
}

std::vector<uint8_t> encodeShapeLOD(const DecodedShape& shape, const FormatInfo& target) {
  if (shape.kind == PrimKind::Polygons) return {};
  const size_t nv = shape.positions.size() / 3;
  if (shape.positions.size() % 3 != 0) return {};
  if (!shape.normals.empty() && shape.normals.size() != nv * 3) return {};
  if (!shape.colors.empty() && shape.colors.size() != nv * 4) return {};
  if (!shape.texCoords.empty() && shape.texCoords.size() != nv * 2) return {};
  if (!shape.primStarts.empty()) {
    if (shape.primStarts.front() != 0 || shape.primStarts.back() != shape.indices.size()) return {};
    for (size_t i = 1; i < shape.primStarts.size(); ++i)
      if (shape.primStarts[i] < shape.primStarts[i - 1]) return {};
  } else if (!shape.indices.empty()) {
    return {};
  }
  for (uint32_t i : shape.indices)
    if (i >= nv) return {};
  if (target.major == 8) return shape_detail::encodeG8(shape, target.bigEndian);
  if ((target.major == 9 || target.major == 10) && shape.kind != PrimKind::TriStrips)
    return shape_detail::encodeTopoLines(shape, target.major == 10, target.bigEndian);
  if (target.major == 9 || target.major == 10) return shape_detail::encodeTopo(shape, target.major == 10, target.bigEndian);
  return {};
}

std::vector<uint8_t> encodeShapeLODElement(const DecodedShape& shape, const FormatInfo& target) {
  std::vector<uint8_t> body = encodeShapeLOD(shape, target);
  if (body.empty()) return body;
  shape_detail::ByteWriter w(target.bigEndian);
  w.i32(static_cast<int32_t>(body.size() + 17));
  uint8_t guid[16];
  shapeLODGuidBytes(shape.kind == PrimKind::Polylines ? ShapeLODKind::PolylineSet
                    : shape.kind == PrimKind::Points  ? ShapeLODKind::PointSet
                                                      : ShapeLODKind::TriStripSet,
                    target.bigEndian, guid);
  w.raw(guid, 16);
  w.u8(4);  // base type: shape LOD
  w.raw(body.data(), body.size());
  return std::move(w.bytes());
}

}  // namespace jtfile
