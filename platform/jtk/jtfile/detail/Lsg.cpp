#include "detail/Lsg.h"

#include <cfloat>
#include <cmath>

namespace jtfile {
namespace detail {
namespace {

// The local version field: absent in 8.x, I16 in 9.x, U8 in 10.x.
int readV(Reader& r, int gen) {
  if (gen == 8) return 1;
  return gen == 9 ? r.i16() : r.u8();
}
void writeV(Writer& w, int gen, int v = 1) {
  if (gen == 9) w.i16(static_cast<int16_t>(v));
  else if (gen >= 10) w.u8(static_cast<uint8_t>(v));
}
// Version fields that are I16 in 8.x too (meta data and part nodes, property tables).
int readV16(Reader& r, int gen) { return gen >= 10 ? r.u8() : r.i16(); }
void writeV16(Writer& w, int gen, int v = 1) {
  if (gen >= 10) w.u8(static_cast<uint8_t>(v));
  else w.i16(static_cast<int16_t>(v));
}

void keepRest(Reader& r, std::vector<uint8_t>& extra) {
  extra.clear();
  if (r.ok() && r.remaining() > 0) extra.assign(r.here(), r.here() + r.remaining());
}

// --- nodes ---

void readBaseNode(Reader& r, int gen, Node& n) {
  readV(r, gen);
  n.flags = r.u32();
  n.attributes = r.vecI32();
}
void writeBaseNode(Writer& w, int gen, const Node& n) {
  writeV(w, gen);
  w.u32(n.flags);
  w.vecI32(n.attributes);
}
void readGroup(Reader& r, int gen, Node& n) {
  readBaseNode(r, gen, n);
  readV(r, gen);
  n.children = r.vecI32();
}
void writeGroup(Writer& w, int gen, const Node& n) {
  writeBaseNode(w, gen, n);
  writeV(w, gen);
  w.vecI32(n.children);
}

void readBaseShape(Reader& r, int gen, Node& n) {
  readBaseNode(r, gen, n);
  readV(r, gen);
  ShapeData& s = n.shape;
  if (gen < 10) s.reservedBox = r.bbox();
  s.box = r.bbox();
  if (gen >= 10) s.reservedBox = s.box;
  s.area = r.f32();
  s.vertexCount = r.countRange();
  s.nodeCount = r.countRange();
  s.polygonCount = r.countRange();
  s.size = r.i32();
  s.compressionLevel = r.f32();
}
void writeBaseShape(Writer& w, int gen, const Node& n) {
  writeBaseNode(w, gen, n);
  writeV(w, gen);
  const ShapeData& s = n.shape;
  if (gen < 10) w.bbox(s.reservedBox);
  w.bbox(s.box);
  w.f32(s.area);
  w.countRange(s.vertexCount);
  w.countRange(s.nodeCount);
  w.countRange(s.polygonCount);
  w.i32(s.size);
  w.f32(s.compressionLevel);
}

void readQuant(Reader& r, ShapeData& s) {
  for (uint8_t& q : s.quantization) q = r.u8();
}
void writeQuant(Writer& w, const ShapeData& s) {
  for (uint8_t q : s.quantization) w.u8(q);
}

// 8.x bindings (0 none, 1 per vertex ...) to the 9.x/10.x bit set and back, so a
// shape keeps what it binds when written in another generation.
uint64_t bindingsFromG8(const ShapeData& s) {
  uint64_t b = 0x2;  // three coordinate components
  if (s.normalBinding != 0) b |= 0x8;
  if (s.colorBinding != 0) b |= 0x10;
  if (s.textureBinding != 0) b |= uint64_t(2) << 8;  // channel 0, two components
  return b;
}

void readVertexShape(Reader& r, int gen, Node& n) {
  readBaseShape(r, gen, n);
  ShapeData& s = n.shape;
  if (gen == 8) {
    s.normalBinding = r.i32();
    s.textureBinding = r.i32();
    s.colorBinding = r.i32();
    readQuant(r, s);
    s.vertexBindings = bindingsFromG8(s);
  } else if (gen == 9) {
    const int version = r.i16();
    s.vertexBindings = r.u64();
    readQuant(r, s);
    if (version >= 2 && r.remaining() >= 8) r.u64();  // repeats the bindings
  } else {
    readV(r, gen);
    s.vertexBindings = r.u64();
  }
  if (gen >= 9) {
    s.normalBinding = (s.vertexBindings & 0x8) ? 1 : 0;
    s.colorBinding = (s.vertexBindings & 0x30) ? 1 : 0;
    s.textureBinding = (s.vertexBindings & 0xFFFFFFFF00ull) ? 1 : 0;
  }
}
void writeVertexShape(Writer& w, int gen, const Node& n) {
  writeBaseShape(w, gen, n);
  const ShapeData& s = n.shape;
  if (gen == 8) {
    w.i32(s.normalBinding);
    w.i32(s.textureBinding);
    w.i32(s.colorBinding);
    writeQuant(w, s);
  } else if (gen == 9) {
    w.i16(2);
    w.u64(s.vertexBindings);
    writeQuant(w, s);
    w.u64(s.vertexBindings);
  } else {
    writeV(w, gen);
    w.u64(s.vertexBindings);
  }
}

}  // namespace

bool decodeNode(ElemType t, const uint8_t* body, size_t n, int gen, bool bigEndian, Node& out) {
  Reader r(body, n, bigEndian);
  out.kind = nodeKindOf(t);
  switch (t) {
    case ElemType::GroupNode:
      readGroup(r, gen, out);
      break;
    case ElemType::PartitionNode: {
      readGroup(r, gen, out);
      if (gen >= 10) readV(r, gen);
      PartitionData& p = out.partition;
      p.flags = r.i32();
      p.fileName = r.mbString();
      p.box = r.bbox();
      p.area = r.f32();
      p.vertexCount = r.countRange();
      p.nodeCount = r.countRange();
      p.polygonCount = r.countRange();
      // 10.x writers set bit 0 but may leave the untransformed box out.
      p.hasUntransformedBox = (p.flags & 1) && r.remaining() >= 24;
      if (p.hasUntransformedBox) p.untransformedBox = r.bbox();
      break;
    }
    case ElemType::InstanceNode:
      readBaseNode(r, gen, out);
      readV(r, gen);
      out.children.assign(1, r.i32());
      break;
    case ElemType::MetaDataNode:
      readGroup(r, gen, out);
      readV16(r, gen);
      break;
    case ElemType::PartNode:
      readGroup(r, gen, out);
      readV16(r, gen);
      readV16(r, gen);
      out.partReserved = r.i32();
      break;
    case ElemType::LodNode:
    case ElemType::RangeLodNode:
      readGroup(r, gen, out);
      readV(r, gen);
      if (gen < 10) {
        out.lod.reservedFloats = r.vecF32();
        out.lod.reservedInt = r.i32();
      }
      if (t == ElemType::RangeLodNode) {
        readV(r, gen);
        out.lod.rangeLimits = r.vecF32();
        for (float& c : out.lod.center) c = r.f32();
      }
      break;
    case ElemType::SwitchNode:
      readGroup(r, gen, out);
      readV(r, gen);
      out.selectedChild = r.i32();
      break;
    case ElemType::TriStripSetNode:
    case ElemType::PolygonSetNode:
      readVertexShape(r, gen, out);
      break;
    case ElemType::PolylineSetNode:
    case ElemType::PointSetNode: {
      if (gen == 8 && t == ElemType::PointSetNode) {
        // Some 8.x writers leave the bindings and quantisation out of point sets;
        // the remaining length tells (bindings + parameters + area factor = 20 bytes).
        readBaseShape(r, gen, out);
        out.shape.hasVertexData = r.remaining() >= 20;
        if (out.shape.hasVertexData) {
          ShapeData& s = out.shape;
          s.normalBinding = r.i32();
          s.textureBinding = r.i32();
          s.colorBinding = r.i32();
          readQuant(r, s);
          s.vertexBindings = bindingsFromG8(s);
        }
      } else {
        readVertexShape(r, gen, out);
      }
      readV(r, gen);
      out.shape.areaFactor = r.f32();
      if (gen == 9 && r.remaining() >= 8) r.u64();  // repeats the bindings
      break;
    }
    case ElemType::NullShapeNode:
      readBaseShape(r, gen, out);
      readV(r, gen);
      break;
    case ElemType::PrimitiveSetNode: {
      readBaseShape(r, gen, out);
      ShapeData& s = out.shape;
      if (gen == 8) {
        s.textureBinding = r.i32();
        s.colorBinding = r.i32();
        s.quantization[0] = r.u8();
        s.quantization[3] = r.u8();
        if (r.i16() == 1) s.textureCoordGenType = r.i32();
      } else if (gen == 9) {
        r.i16();
        s.textureBinding = r.i32();
        s.colorBinding = r.i32();
        s.textureCoordGenType = r.i32();
        r.i16();
        s.quantization[0] = r.u8();
        s.quantization[3] = r.u8();
      } else {
        r.u8();
        s.vertexBindings = r.u64();
        s.textureCoordGenType = r.i32();
        r.u8();
        s.quantization[0] = r.u8();
        s.quantization[3] = r.u8();
      }
      break;
    }
    default:
      return false;
  }
  if (!r.ok()) return false;
  keepRest(r, out.extra);
  out.sourceMajor = gen;
  out.sourceBigEndian = bigEndian;
  return true;
}

void encodeNode(const Node& n, int gen, bool withExtra, Writer& w) {
  switch (n.kind) {
    case NodeKind::Group:
      writeGroup(w, gen, n);
      break;
    case NodeKind::Partition: {
      writeGroup(w, gen, n);
      if (gen >= 10) writeV(w, gen);
      const PartitionData& p = n.partition;
      const bool box2 = (p.flags & 1) != 0;
      w.i32(p.flags);
      w.mbString(p.fileName);
      w.bbox(p.box);
      w.f32(p.area);
      w.countRange(p.vertexCount);
      w.countRange(p.nodeCount);
      w.countRange(p.polygonCount);
      // 8.x/9.x readers expect the second box whenever bit 0 is set.
      if (box2 && (gen < 10 || p.hasUntransformedBox))
        w.bbox(p.hasUntransformedBox ? p.untransformedBox : p.box);
      break;
    }
    case NodeKind::Instance:
      writeBaseNode(w, gen, n);
      writeV(w, gen);
      w.i32(n.children.empty() ? -1 : n.children[0]);
      break;
    case NodeKind::MetaData:
      writeGroup(w, gen, n);
      writeV16(w, gen);
      break;
    case NodeKind::Part:
      writeGroup(w, gen, n);
      writeV16(w, gen);
      writeV16(w, gen);
      w.i32(n.partReserved);
      break;
    case NodeKind::Lod:
    case NodeKind::RangeLod:
      writeGroup(w, gen, n);
      writeV(w, gen);
      if (gen < 10) {
        w.vecF32(n.lod.reservedFloats);
        w.i32(n.lod.reservedInt);
      }
      if (n.kind == NodeKind::RangeLod) {
        writeV(w, gen);
        w.vecF32(n.lod.rangeLimits);
        for (float c : n.lod.center) w.f32(c);
      }
      break;
    case NodeKind::Switch:
      writeGroup(w, gen, n);
      writeV(w, gen);
      w.i32(n.selectedChild);
      break;
    case NodeKind::TriStripSet:
    case NodeKind::PolygonSet:
      writeVertexShape(w, gen, n);
      break;
    case NodeKind::PolylineSet:
    case NodeKind::PointSet:
      if (gen == 8 && n.kind == NodeKind::PointSet && !n.shape.hasVertexData) writeBaseShape(w, gen, n);
      else writeVertexShape(w, gen, n);
      writeV(w, gen);
      w.f32(n.shape.areaFactor);
      if (gen == 9) w.u64(n.shape.vertexBindings);
      break;
    case NodeKind::NullShape:
      writeBaseShape(w, gen, n);
      writeV(w, gen);
      break;
    case NodeKind::PrimitiveSet: {
      writeBaseShape(w, gen, n);
      const ShapeData& s = n.shape;
      if (gen == 8) {
        w.i32(s.textureBinding);
        w.i32(s.colorBinding);
        w.u8(s.quantization[0]);
        w.u8(s.quantization[3]);
        w.i16(1);
        w.i32(s.textureCoordGenType);
      } else if (gen == 9) {
        w.i16(1);
        w.i32(s.textureBinding);
        w.i32(s.colorBinding);
        w.i32(s.textureCoordGenType);
        w.i16(1);
        w.u8(s.quantization[0]);
        w.u8(s.quantization[3]);
      } else {
        w.u8(1);
        w.u64(s.vertexBindings);
        w.i32(s.textureCoordGenType);
        w.u8(1);
        w.u8(s.quantization[0]);
        w.u8(s.quantization[3]);
      }
      break;
    }
    case NodeKind::Unknown:
      break;
  }
  if (withExtra) w.raw(n.extra);
}

// --- attributes ---

namespace {
void readBaseAttr(Reader& r, int gen, Attribute& a) {
  readV(r, gen);
  a.stateFlags = r.u8();
  a.inhibitFlags = r.u32();
  if (gen >= 10) a.finalFlags = r.u32();
}
void writeBaseAttr(Writer& w, int gen, const Attribute& a) {
  writeV(w, gen);
  w.u8(a.stateFlags);
  w.u32(a.inhibitFlags);
  if (gen >= 10) w.u32(a.finalFlags);
}
void readRgba(Reader& r, float* c) {
  for (int i = 0; i < 4; ++i) c[i] = r.f32();
}
void writeRgba(Writer& w, const float* c) {
  for (int i = 0; i < 4; ++i) w.f32(c[i]);
}
// A compact colour: one grey value, alpha 1.
void readColor(Reader& r, bool compact, float* c) {
  if (!compact) return readRgba(r, c);
  const float g = r.f32();
  c[0] = c[1] = c[2] = g;
  c[3] = 1;
}
bool isGrey(const float* c) { return c[0] == c[1] && c[1] == c[2] && c[3] == 1.0f; }
int popcount16(uint16_t v) {
  int n = 0;
  for (; v; v = static_cast<uint16_t>(v & (v - 1))) ++n;
  return n;
}
}  // namespace

bool decodeAttribute(ElemType t, const uint8_t* body, size_t n, int gen, bool bigEndian, Attribute& out) {
  Reader r(body, n, bigEndian);
  readBaseAttr(r, gen, out);
  if (!r.ok()) return false;
  switch (t) {
    case ElemType::Material: {
      out.kind = AttributeKind::Material;
      MaterialData& m = out.material;
      const int version = gen >= 9 ? readV(r, gen) : 1;
      m.dataFlags = r.u16();
      // Bit 0 with bits 1..3 stores ambient, specular and emission as one grey F32.
      // 8.x applies it; later writers leave bits 0..3 clear, but the length decides
      // (full colours and shininess need 68 bytes).
      bool compact = (m.dataFlags & 1) != 0;
      if (gen >= 9 && r.remaining() >= 68) compact = false;
      readColor(r, compact && (m.dataFlags & 2), m.ambient);
      readRgba(r, m.diffuse);
      readColor(r, compact && (m.dataFlags & 4), m.specular);
      readColor(r, compact && (m.dataFlags & 8), m.emission);
      m.shininess = r.f32();
      if (!r.ok()) return false;
      if ((gen == 9 && version >= 2 && r.remaining() >= 4) || (gen >= 10 && r.remaining() >= 4)) {
        m.hasReflectivity = true;
        m.reflectivity = r.f32();
      }
      if (gen >= 10 && r.remaining() >= 4) {
        m.hasBumpiness = true;
        m.bumpiness = r.f32();
      }
      break;
    }
    case ElemType::Transform: {
      out.kind = AttributeKind::Transform;
      TransformData& x = out.transform;
      readV(r, gen);
      x.storedMask = r.u16();
      const size_t count = static_cast<size_t>(popcount16(x.storedMask));
      if (!r.ok()) return false;
      // F32 in most 8.x elements, F64 in the rest and in 9.x/10.x: the length decides.
      x.f64 = gen >= 9 ? r.remaining() >= 8 * count : r.remaining() == 8 * count;
      for (int k = 0; k < 16; ++k) x.m[k] = (k % 5 == 0) ? 1.0 : 0.0;
      for (int k = 0; k < 16; ++k)
        if (x.storedMask & (1u << (15 - k))) x.m[k] = x.f64 ? r.f64() : static_cast<double>(r.f32());
      break;
    }
    case ElemType::LightSet:
      out.kind = AttributeKind::LightSet;
      readV(r, gen);
      out.lightIds = r.vecI32();
      break;
    default:
      // Other attributes are kept whole; their base fields are informative only.
      out.kind = AttributeKind::Unknown;
      out.extra.assign(body, body + n);
      out.sourceMajor = gen;
      out.sourceBigEndian = bigEndian;
      return true;
  }
  if (!r.ok()) return false;
  keepRest(r, out.extra);
  out.sourceMajor = gen;
  out.sourceBigEndian = bigEndian;
  return true;
}

void encodeAttribute(const Attribute& a, int gen, bool withExtra, Writer& w) {
  if (a.kind == AttributeKind::Unknown) {
    if (withExtra) w.raw(a.extra);
    return;
  }
  writeBaseAttr(w, gen, a);
  switch (a.kind) {
    case AttributeKind::Material: {
      const MaterialData& m = a.material;
      uint16_t flags = m.dataFlags;
      if (gen == 8) {
        // Keep the compact form only where the colour is a plain grey.
        if (!isGrey(m.ambient)) flags &= static_cast<uint16_t>(~2u);
        if (!isGrey(m.specular)) flags &= static_cast<uint16_t>(~4u);
        if (!isGrey(m.emission)) flags &= static_cast<uint16_t>(~8u);
      } else {
        flags &= static_cast<uint16_t>(~0xFu);
      }
      const bool compact = (flags & 1) != 0;
      if (gen == 9) writeV(w, gen, m.hasReflectivity ? 2 : 1);
      else if (gen >= 10) writeV(w, gen);
      w.u16(flags);
      if (compact && (flags & 2)) w.f32(m.ambient[0]);
      else writeRgba(w, m.ambient);
      writeRgba(w, m.diffuse);
      if (compact && (flags & 4)) w.f32(m.specular[0]);
      else writeRgba(w, m.specular);
      if (compact && (flags & 8)) w.f32(m.emission[0]);
      else writeRgba(w, m.emission);
      w.f32(m.shininess);
      if ((gen == 9 && m.hasReflectivity) || gen >= 10) w.f32(m.reflectivity);
      if (gen >= 10) w.f32(m.bumpiness);
      break;
    }
    case AttributeKind::Transform: {
      const TransformData& x = a.transform;
      writeV(w, gen);
      w.u16(x.storedMask);
      // F32 only where every stored value fits one (narrowing a larger double is undefined).
      bool f64 = gen >= 9 || x.f64;
      for (int k = 0; k < 16 && !f64; ++k)
        if ((x.storedMask & (1u << (15 - k))) && std::fabs(x.m[k]) > static_cast<double>(FLT_MAX)) f64 = true;
      for (int k = 0; k < 16; ++k) {
        if (!(x.storedMask & (1u << (15 - k)))) continue;
        if (f64) w.f64(x.m[k]);
        else w.f32(static_cast<float>(x.m[k]));
      }
      break;
    }
    case AttributeKind::LightSet:
      writeV(w, gen);
      w.vecI32(a.lightIds);
      break;
    case AttributeKind::Unknown:
      break;
  }
  if (withExtra) w.raw(a.extra);
}

// --- property atoms ---

bool decodeAtom(ElemType t, const uint8_t* body, size_t n, int gen, bool bigEndian, PropertyAtom& out) {
  Reader r(body, n, bigEndian);
  readV(r, gen);
  out.stateFlags = r.u32();
  readV(r, gen);
  switch (t) {
    case ElemType::StringAtom:
      out.kind = AtomKind::String;
      out.str = r.mbString();
      break;
    case ElemType::IntAtom:
      out.kind = AtomKind::Int;
      out.i = r.i32();
      break;
    case ElemType::FloatAtom:
      out.kind = AtomKind::Float;
      out.f = r.f32();
      break;
    case ElemType::DateAtom: {
      out.kind = AtomKind::Date;
      Date& d = out.date;
      d.year = r.i16();
      d.month = r.i16();
      d.day = r.i16();
      d.hour = r.i16();
      d.minute = r.i16();
      d.second = r.i16();
      d.hasUtcOffset = r.remaining() >= 4;  // 10.x version 3
      if (d.hasUtcOffset) d.utcOffset = r.f32();
      break;
    }
    case ElemType::LateLoadedAtom: {
      out.kind = AtomKind::LateLoaded;
      LateLoadedData& l = out.late;
      l.segmentId = r.guid();
      l.segmentType = r.i32();
      if (gen == 9) {
        l.payloadObjectId = r.i32();
        l.reserved = r.i32();
      } else if (gen >= 10 && r.remaining() >= 4) {
        l.payloadObjectId = r.i32();
      }
      break;
    }
    case ElemType::ObjectRefAtom:
      out.kind = AtomKind::ObjectRef;
      out.i = r.i32();
      break;
    default:
      return false;
  }
  if (!r.ok()) return false;
  keepRest(r, out.extra);
  out.sourceMajor = gen;
  out.sourceBigEndian = bigEndian;
  return true;
}

void encodeAtom(const PropertyAtom& a, int gen, bool withExtra, Writer& w) {
  if (a.kind == AtomKind::Unknown) {
    if (withExtra) w.raw(a.extra);
    return;
  }
  writeV(w, gen);
  w.u32(a.stateFlags);
  writeV(w, gen, a.kind == AtomKind::Date && gen >= 10 && a.date.hasUtcOffset ? 3 : 1);
  switch (a.kind) {
    case AtomKind::String:
      w.mbString(a.str);
      break;
    case AtomKind::Int:
    case AtomKind::ObjectRef:
      w.i32(a.i);
      break;
    case AtomKind::Float:
      w.f32(a.f);
      break;
    case AtomKind::Date: {
      const Date& d = a.date;
      for (int16_t v : {d.year, d.month, d.day, d.hour, d.minute, d.second}) w.i16(v);
      if (gen >= 10 && d.hasUtcOffset) w.f32(d.utcOffset);
      break;
    }
    case AtomKind::LateLoaded:
      w.guid(a.late.segmentId);
      w.i32(a.late.segmentType);
      if (gen == 9) {
        w.i32(a.late.payloadObjectId);
        w.i32(a.late.reserved);
      } else if (gen >= 10) {
        w.i32(a.late.payloadObjectId);
      }
      break;
    case AtomKind::Unknown:
      break;
  }
  if (withExtra) w.raw(a.extra);
}

// --- property proxy metadata ---

void decodeMetadata(const uint8_t* body, size_t n, int gen, bool bigEndian, std::vector<MetaProperty>& out,
                    bool& complete) {
  out.clear();
  complete = false;
  Reader r(body, n, bigEndian);
  readV(r, gen);
  while (r.ok()) {
    MetaProperty p;
    p.key = r.mbString();
    if (!r.ok()) return;
    if (p.key.empty()) {
      complete = true;
      return;
    }
    const uint8_t type = r.u8();
    switch (type) {
      case 0: p.type = MetaType::None; break;
      case 1: p.type = MetaType::String; p.str = r.mbString(); break;
      case 2: p.type = MetaType::Int; p.i = r.i32(); break;
      case 3: p.type = MetaType::Float; p.f = r.f32(); break;
      case 4:
        p.type = MetaType::Date;
        p.date.year = r.i16();
        p.date.month = r.i16();
        p.date.day = r.i16();
        p.date.hour = r.i16();
        p.date.minute = r.i16();
        p.date.second = r.i16();
        break;
      default:
        return;  // unknown value type: its length is unknown
    }
    if (!r.ok()) return;
    out.push_back(std::move(p));
  }
}

void encodeMetadata(const std::vector<MetaProperty>& props, int gen, Writer& w) {
  writeV(w, gen);
  for (const MetaProperty& p : props) {
    if (p.key.empty()) continue;  // an empty key would end the list
    w.mbString(p.key);
    w.u8(static_cast<uint8_t>(p.type));
    switch (p.type) {
      case MetaType::None: break;
      case MetaType::String: w.mbString(p.str); break;
      case MetaType::Int: w.i32(p.i); break;
      case MetaType::Float: w.f32(p.f); break;
      case MetaType::Date:
        for (int16_t v : {p.date.year, p.date.month, p.date.day, p.date.hour, p.date.minute, p.date.second})
          w.i16(v);
        break;
    }
  }
  w.i32(0);  // empty key
}

}  // namespace detail
}  // namespace jtfile
