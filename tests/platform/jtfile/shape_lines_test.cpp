// Shape LOD codecs beyond what the sample files hold: polyline and point set elements
// of 9.x/10.x, colours and texture coordinates in the vertex records, and the 8.x
// encoder for polylines and points.  Round trips through our own writer, plus byte
// fixtures assembled field by field from the documented layouts, so the reader is
// checked against the layout and not only against the writer.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "shape/ByteCursor.h"
#include "shape/Int32Packet.h"
#include "shape/ShapeHash.h"
#include "shape_test_support.h"

namespace {

using jtfile::DecodedShape;
using jtfile::DecodeStatus;
using jtfile::FormatInfo;
using jtfile::PrimKind;
using jtfile::ShapeLODKind;
using namespace jtfile::shape_detail;

uint32_t fbits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

float nanWithPayload() {
  const uint32_t b = 0x7FC01234u;
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

std::string fmtName(const FormatInfo& f) {
  return std::to_string(f.major) + "." + std::to_string(f.minor) + (f.bigEndian ? " BE" : " LE");
}

ShapeLODKind lodKind(PrimKind k) {
  return k == PrimKind::Polylines ? ShapeLODKind::PolylineSet
         : k == PrimKind::Points  ? ShapeLODKind::PointSet
                                  : ShapeLODKind::TriStripSet;
}

// Per-corner attribute bits of a shape (positions, normals, colours, texture
// coordinates of every index position), for comparisons independent of vertex sharing.
std::vector<uint32_t> cornerBits(const DecodedShape& s) {
  std::vector<uint32_t> out;
  for (uint32_t i : s.indices) {
    for (int j = 0; j < 3; ++j) out.push_back(fbits(s.positions[3 * i + j]));
    if (!s.normals.empty())
      for (int j = 0; j < 3; ++j) out.push_back(fbits(s.normals[3 * i + j]));
    if (!s.colors.empty())
      for (int j = 0; j < 4; ++j) out.push_back(fbits(s.colors[4 * i + j]));
    if (!s.texCoords.empty())
      for (int j = 0; j < 2; ++j) out.push_back(fbits(s.texCoords[2 * i + j]));
  }
  return out;
}

// Triangle corners with all attributes, strips unrolled.
std::vector<uint32_t> triangleCornerBits(const DecodedShape& s) {
  DecodedShape t = s;
  t.indices = jtfile_test::triangles(s);
  return cornerBits(t);
}

// ---------------------------------------------------------------- round trips

// Two polylines in one face group and one in another; records 1 and 2 share their
// coordinate (a run of the unique coordinate list), record 5 repeats record 0's
// coordinate without being next to it; odd float values (-0, NaN payload, denormal).
DecodedShape polylines(bool withAlpha) {
  DecodedShape s;
  s.kind = PrimKind::Polylines;
  const float den = 1e-40f;
  s.positions = {0.5f, -0.0f, 2.0f,  1.0f, 1.0f, 1.0f,  1.0f, 1.0f, 1.0f,
                 nanWithPayload(), 3.0f, den, 7.0f, 8.0f, -9.0f,  0.5f, -0.0f, 2.0f};
  s.normals = {0, 0, 1, 0, 1, 0, 1, 0, 0, 0.6f, 0.8f, 0, 0, 0, -1, -0.0f, 1, 0};
  s.colors = {0.1f, 0.2f, 0.3f, 1.0f, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 1, 0, 0, 0, 1};
  if (withAlpha) s.colors[7] = 0.25f;
  s.texCoords = {0, 0, 1, 0, 1, 1, 0, 1, -2.5f, 3.5f, 0.125f, den};
  s.indices = {0, 1, 2, 3, 2, 4, 5, 0};
  s.primStarts = {0, 3, 5, 8};
  s.faceGroupStarts = {0, 2, 3};
  return s;
}

DecodedShape points() {
  DecodedShape s;
  s.kind = PrimKind::Points;
  for (int i = 0; i < 7; ++i) {
    s.positions.insert(s.positions.end(), {0.25f * i, -1.0f * i, 1e6f + i});
    s.colors.insert(s.colors.end(), {0.1f * i, 0.0f, 1.0f, 1.0f});
  }
  s.indices = {6, 5, 4, 3, 2, 1, 0, 3};
  s.primStarts = {0, 1, 8};
  return s;
}

// Triangle strips with normals, colours and texture coordinates, vertices shared.
DecodedShape colouredStrips(bool withAlpha) {
  DecodedShape s;
  s.kind = PrimKind::TriStrips;
  for (int i = 0; i < 6; ++i) {
    s.positions.insert(s.positions.end(), {0.1f * i, (i % 2) ? 1.0f : -0.0f, 3.0f + i * 1e-7f});
    s.normals.insert(s.normals.end(), {0.0f, 0.6f, 0.8f});
    s.colors.insert(s.colors.end(), {0.1f * i, 1.0f - 0.1f * i, 0.5f, withAlpha ? 0.125f * i : 1.0f});
    s.texCoords.insert(s.texCoords.end(), {0.2f * i, -0.3f * i});
  }
  s.indices = {0, 1, 2, 3, 2, 3, 4, 5, 0};
  s.primStarts = {0, 4, 9};
  return s;
}

const FormatInfo kAllFormats[] = {{8, 1, false}, {8, 1, true}, {9, 5, false}, {9, 5, true}, {10, 0, false}, {10, 0, true}};

TEST(ShapeLinesRoundTrip, EveryKindAndAttributeIsKeptBitExactly) {
  struct Case {
    const char* name;
    DecodedShape shape;
    bool g8;  // also writable in 8.x (alpha 1, no face groups needed)
  };
  DecodedShape emptyLines;
  emptyLines.kind = PrimKind::Polylines;
  DecodedShape emptyPoints;
  emptyPoints.kind = PrimKind::Points;
  DecodedShape bare = polylines(false);  // coordinates only
  bare.normals.clear();
  bare.colors.clear();
  bare.texCoords.clear();
  bare.faceGroupStarts.clear();
  const Case cases[] = {
      {"polylines with every attribute and face groups", polylines(false), true},
      {"polylines with alpha", polylines(true), false},
      {"polylines, coordinates only", bare, true},
      {"points with colours", points(), true},
      {"empty polyline set", emptyLines, true},
      {"empty point set", emptyPoints, true},
      {"strips with normals, colours and texture coordinates", colouredStrips(false), true},
      {"strips with alpha", colouredStrips(true), false},
  };
  for (const Case& c : cases) {
    for (const FormatInfo& fmt : kAllFormats) {
      SCOPED_TRACE(std::string(c.name) + " as " + fmtName(fmt));
      const std::vector<uint8_t> el = jtfile::encodeShapeLODElement(c.shape, fmt);
      if (fmt.major == 8 && !c.g8) {
        // 8.x raw records hold r, g, b: an alpha other than 1 is refused, not dropped.
        EXPECT_TRUE(el.empty());
        continue;
      }
      ASSERT_FALSE(el.empty());
      // The element header names the kind.
      uint8_t guid[16];
      std::memcpy(guid, el.data() + 4, 16);
      EXPECT_EQ(jtfile::shapeLODKindFromGuid(guid, fmt.bigEndian), lodKind(c.shape.kind));
      DecodedShape back;
      jtfile::ShapeDecodeInfo info;
      ASSERT_EQ(jtfile::decodeShapeLODElement(el.data(), el.size(), fmt, back, &info), DecodeStatus::Ok);
      EXPECT_EQ(back.kind, c.shape.kind);
      // 9.x bodies end with 12 bytes of version fields, 10.x with 1, that need no reading.
      EXPECT_EQ(info.bytesUsed + 21 + (fmt.major == 9 ? 12 : fmt.major == 10 ? 1 : 0), el.size());
      if (c.shape.kind == PrimKind::TriStrips) {
        // 9.x/10.x keep triangles, not strips; 8.x keeps the strips.
        EXPECT_EQ(triangleCornerBits(back), triangleCornerBits(c.shape));
        if (fmt.major == 8) {
          EXPECT_EQ(back.primStarts, c.shape.primStarts);
        }
        continue;
      }
      EXPECT_EQ(back.primStarts, c.shape.primStarts);
      if (fmt.major == 8) {
        // One raw record per vertex-list position: the corners are the same.
        EXPECT_EQ(cornerBits(back), cornerBits(c.shape));
        continue;
      }
      // 9.x/10.x keep the vertex records and lists as given.
      EXPECT_TRUE(sameBits(back.positions, c.shape.positions));
      EXPECT_TRUE(sameBits(back.normals, c.shape.normals));
      EXPECT_TRUE(sameBits(back.colors, c.shape.colors));
      EXPECT_TRUE(sameBits(back.texCoords, c.shape.texCoords));
      EXPECT_EQ(back.indices, c.shape.indices);
      EXPECT_EQ(back.faceGroupStarts, c.shape.faceGroupStarts);
      // The list hash, the length list hash and one per array.
      const int arrays = c.shape.positions.empty() ? 0
                                                   : 1 + !c.shape.normals.empty() + !c.shape.colors.empty() +
                                                         !c.shape.texCoords.empty();
      EXPECT_EQ(info.hashesChecked, 1 + (arrays ? 1 + arrays : 0));
    }
  }
}

TEST(ShapeLinesRoundTrip, RefusesWhatCannotBeStored) {
  DecodedShape p = points();
  p.faceGroupStarts = {0, 2};
  // 9.x point sets have no face group list; 10.x ones do.
  EXPECT_TRUE(jtfile::encodeShapeLOD(p, {9, 5, false}).empty());
  EXPECT_FALSE(jtfile::encodeShapeLOD(p, {10, 0, false}).empty());
  DecodedShape bad = polylines(false);
  bad.faceGroupStarts = {0, 5};  // past the last primitive
  EXPECT_TRUE(jtfile::encodeShapeLOD(bad, {9, 5, false}).empty());
  bad.faceGroupStarts = {1};  // a single entry describes no group
  EXPECT_TRUE(jtfile::encodeShapeLOD(bad, {10, 0, false}).empty());
  DecodedShape shortColours = polylines(false);
  shortColours.colors.pop_back();
  EXPECT_TRUE(jtfile::encodeShapeLOD(shortColours, {9, 5, false}).empty());
}

// ---------------------------------------------------------------- byte fixtures

// Lag1 residuals: the first four values are primers, then r[i] = v[i] - v[i-1].
std::vector<int32_t> lag1(const std::vector<int32_t>& v) {
  std::vector<int32_t> r(v);
  for (size_t i = 4; i < v.size(); ++i)
    r[i] = static_cast<int32_t>(static_cast<uint32_t>(v[i]) - static_cast<uint32_t>(v[i - 1]));
  return r;
}

std::vector<int32_t> bitsOf(const std::vector<float>& f) {
  std::vector<int32_t> v;
  for (float x : f) v.push_back(static_cast<int32_t>(fbits(x)));
  return v;
}

// Writes fields in one generation's widths.
struct Fixture {
  bool g10;
  bool be;
  ByteWriter w;
  Fixture(bool g10_, bool be_) : g10(g10_), be(be_), w(be_) {}
  PacketGen gen() const { return g10 ? PacketGen::G10 : PacketGen::Mk2; }
  void version(int v) { g10 ? w.u8(static_cast<uint8_t>(v)) : w.i16(static_cast<int16_t>(v)); }
  void packet(const std::vector<int32_t>& residuals) { writeBitlengthPacket(w, gen(), residuals); }
  void quantizer(float mn, float mx, uint8_t bits) {
    w.f32(mn);
    w.f32(mx);
    w.u8(bits);
  }
  // Lossless components (9.x: exponent and mantissa packets; 10.x: bit patterns),
  // then their hash (9.x chained one value at a time, 10.x one array at a time).
  void losslessComponents(const std::vector<std::vector<float>>& comps, bool lagOne) {
    uint32_t h = 0;
    for (const auto& c : comps) {
      const std::vector<int32_t> b = bitsOf(c);
      if (g10) {
        packet(lagOne ? lag1(b) : b);
        h = hash32(b, h);
      } else {
        std::vector<int32_t> e, m;
        for (int32_t x : b) {
          e.push_back(static_cast<int32_t>(static_cast<uint32_t>(x) >> 23));
          m.push_back(x & 0x7FFFFF);
        }
        packet(lagOne ? lag1(e) : e);
        packet(lagOne ? lag1(m) : m);
        for (int32_t x : b) {
          const uint32_t u = static_cast<uint32_t>(x);
          h = hash32(&u, 1, h);
        }
      }
    }
    w.u32(h);
  }
  // Quantised code packets (Lag1), then the hash chained over the codes.
  void codeComponents(const std::vector<std::vector<int32_t>>& codes) {
    uint32_t h = 0;
    for (const auto& c : codes) {
      packet(lag1(c));
      h = hash32(c, h);
    }
    w.u32(h);
  }
};

float deq(float mn, float mx, int bits, int code) {
  return static_cast<float>(mn + static_cast<double>(code) * (static_cast<double>(mx) - mn) / ((1 << bits) - 1));
}

struct LinesFixture {
  std::vector<uint8_t> body;
  DecodedShape want;
  int hashes;
};

// A polyline or point set element, field by field.  Five vertex records over three
// unique coordinates (runs 1, 3, 1); vertex list of six entries; two primitives.
//   9.x:  quantised coordinates (z with 0 bits: the minimum), quantised RGB colours
//         (four code packets), quantised texture coordinates; V2 trailer.
//   10.x: lossless coordinates, colours (RGBA) and texture coordinates, a vertex
//         flag array; the lists carry one value more than their count.
// Changes for the hostile cases (hashes still computed over what is written).
struct LinesOverrides {
  std::vector<int32_t> fg, prim, vert, lengths;  // empty: the fixture's own
  uint32_t records = 5;
  uint64_t bindingsXor = 0;  // on the vertex-record bindings
  uint32_t listHashXor = 0, lengthHashXor = 0, colourHashXor = 0;
  uint8_t hsv = 0;
};

LinesFixture linesFixture(bool g10, bool points, bool be, const LinesOverrides& o = LinesOverrides()) {
  Fixture f(g10, be);
  const uint64_t bindings = g10 ? (0x2u | 0x20u | 0x40u | 0x200u) : (0x2u | 0x10u | 0x200u);
  const bool groups = g10 || !points;
  const std::vector<int32_t> fg = {0, 1, 2}, prim = {0, 2, 6}, vert = {4, 0, 1, 2, 3, 1};
  std::vector<int32_t> fgStored = o.fg.empty() ? fg : o.fg, primStored = o.prim.empty() ? prim : o.prim,
                       vertStored = o.vert.empty() ? vert : o.vert;
  const size_t nVert = vertStored.size();
  if (g10) vertStored.push_back(9);  // the extra value of a 10.x list
  // Rep data.
  ByteWriter& w = f.w;
  std::vector<uint8_t> rep;
  {
    Fixture r(g10, be);
    if (groups) r.w.u32(static_cast<uint32_t>(fgStored.size() - (g10 ? 1 : 0)));
    r.w.u32(static_cast<uint32_t>(primStored.size() - (g10 ? 1 : 0)));
    r.w.u32(static_cast<uint32_t>(nVert));
    if (groups) r.packet(g10 ? lag1(fgStored) : fgStored);
    r.packet(g10 ? lag1(primStored) : primStored);
    r.packet(g10 ? lag1(vertStored) : vertStored);
    uint32_t h = 0;
    if (groups) h = hash32(fgStored, h);
    h = hash32(primStored, h);
    h = hash32(vertStored, h);
    r.w.u32(h ^ o.listHashXor);
    r.w.u64(bindings ^ o.bindingsXor);
    for (uint8_t q : {8, 0, 4, 8}) r.w.u8(q);
    r.w.u32(o.records);  // vertex records
    const std::vector<int32_t> lengths = o.lengths.empty() ? std::vector<int32_t>{1, 3, 1} : o.lengths;
    if (!g10) r.w.u32(static_cast<uint32_t>(lengths.size()));  // unique coordinates
    r.packet(lengths);
    r.w.u32(hash32(lengths, 0) ^ o.lengthHashXor);
    // Coordinates: count, components, Point Quantizer Data, packets, hash.
    r.w.u32(3);
    r.w.u8(3);
    if (g10) {
      for (int k = 0; k < 3; ++k) r.quantizer(0, 0, 0);
      r.losslessComponents({{0.5f, -0.0f, 1e-3f}, {1, 2, 3}, {-4, 5e7f, 6}}, true);
    } else {
      r.quantizer(0, 7, 3);
      r.quantizer(-1, 1, 1);
      r.quantizer(10, 10, 0);
      r.codeComponents({{0, 3, 7}, {0, 1, 1}, {0, 0, 0}});
    }
    // Colours: count, components, bits, then the data and hash.
    r.w.u32(5);
    if (g10) {
      r.w.u8(4);
      r.w.u8(0);
      r.losslessComponents({{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {1, 0, 1, 0, 1}, {0, 0, 0, 0.75f, 0}, {1, 1, 0.5f, 0, 1}},
                           true);
    } else {
      r.w.u8(3);
      r.w.u8(8);
      r.w.u8(o.hsv);  // 0: not HSV
      for (int k = 0; k < 3; ++k) r.quantizer(0, 1, 8);
      r.quantizer(0, 1, 8);  // alpha codes are stored but RGB data has alpha 1
      r.codeComponents({{0, 255, 51, 102, 204}, {255, 0, 0, 0, 17}, {1, 2, 3, 4, 250}, {9, 9, 9, 9, 9}});
      r.w.bytes().back() ^= static_cast<uint8_t>(o.colourHashXor);
    }
    // Texture coordinates of channel 0.
    r.w.u32(5);
    r.w.u8(2);
    if (g10) {
      r.w.u8(0);
      r.losslessComponents({{0, 1, 1, 0, 0.5f}, {0, 0, 1, 1, -0.5f}}, false);
      // Vertex flags: count and one NULL packet, no hash.
      r.w.u32(5);
      r.packet({0, 1, 0, 0, 1});
    } else {
      r.w.u8(4);
      r.quantizer(-1, 1, 4);
      r.quantizer(0, 15, 4);
      r.codeComponents({{0, 15, 5, 10, 7}, {0, 1, 2, 3, 15}});
    }
    rep = r.w.bytes();
  }
  w.i32(0);  // object ID
  f.version(1);
  f.version(1);
  w.u64(bindings);
  if (g10) {
    ByteWriter nested(be);
    nested.u32(0x11c12d32u);
    nested.u16(0x38f9);
    nested.u16(0x45ba);
    for (uint8_t b : {0x93, 0xba, 0x66, 0xf9, 0xd5, 0x38, 0xdd, 0xfb}) nested.u8(b);
    nested.u8(9);
    nested.i32(1);
    nested.u8(1);   // TopoMesh LOD version
    nested.u32(77); // vertex records object ID
    nested.u8(1);   // compressed LOD version: V1
    nested.raw(rep.data(), rep.size());
    w.i32(static_cast<int32_t>(nested.size()));
    w.raw(nested.bytes().data(), nested.size());
    w.u8(1);
  } else {
    w.i16(2);   // TopoMesh LOD version
    w.i32(77);  // vertex records object ID
    w.i16(2);   // compressed LOD version: V2
    w.raw(rep.data(), rep.size());
    w.i16(1);
    w.u64(bindings);
    w.i16(1);
  }

  LinesFixture out;
  out.body = w.bytes();
  out.hashes = 5;  // lists, lengths, coordinates, colours, texture coordinates
  DecodedShape& s = out.want;
  s.kind = points ? PrimKind::Points : PrimKind::Polylines;
  s.indices.assign(vert.begin(), vert.end());
  s.primStarts.assign(prim.begin(), prim.end());
  if (groups) s.faceGroupStarts.assign(fg.begin(), fg.end());
  const int run[5] = {0, 1, 1, 1, 2};  // unique coordinate of each record
  for (int k = 0; k < 5; ++k) {
    const int u = run[k];
    if (g10) {
      const float x[3] = {0.5f, -0.0f, 1e-3f}, y[3] = {1, 2, 3}, z[3] = {-4, 5e7f, 6};
      s.positions.insert(s.positions.end(), {x[u], y[u], z[u]});
    } else {
      const int cx[3] = {0, 3, 7}, cy[3] = {0, 1, 1};
      s.positions.insert(s.positions.end(), {deq(0, 7, 3, cx[u]), deq(-1, 1, 1, cy[u]), 10.0f});
    }
  }
  if (g10) {
    s.colors = {0.1f, 1, 0, 1, 0.2f, 0, 0, 1, 0.3f, 1, 0, 0.5f, 0.4f, 0, 0.75f, 0, 0.5f, 1, 0, 1};
    s.texCoords = {0, 0, 1, 0, 1, 1, 0, 1, 0.5f, -0.5f};
  } else {
    const int r[5] = {0, 255, 51, 102, 204}, g[5] = {255, 0, 0, 0, 17}, b[5] = {1, 2, 3, 4, 250};
    const int tu[5] = {0, 15, 5, 10, 7}, tv[5] = {0, 1, 2, 3, 15};
    for (int k = 0; k < 5; ++k) {
      s.colors.insert(s.colors.end(), {deq(0, 1, 8, r[k]), deq(0, 1, 8, g[k]), deq(0, 1, 8, b[k]), 1.0f});
      s.texCoords.insert(s.texCoords.end(), {deq(-1, 1, 4, tu[k]), deq(0, 15, 4, tv[k])});
    }
  }
  return out;
}

struct TriFixture {
  std::vector<uint8_t> body;
  std::vector<float> coords, colors, tex;  // per record k (record k sits on vertex k)
  int hashes;
};

// A tri-strip element with two triangles, each its own component closed by a cover
// polygon; six topological vertices and six attribute records.
//   9.x:  lossless coordinates, lossless RGB colours, lossless texture coordinates.
//   10.x: lossless coordinates, quantised RGBA colours, quantised texture coordinates.
TriFixture triFixture(bool g10, bool be, uint32_t attrCount = 6, uint8_t hsv = 0) {
  TriFixture out;
  const uint64_t bindings = g10 ? (0x2u | 0x20u | 0x200u) : (0x2u | 0x10u | 0x200u);
  Fixture r(g10, be);
  // Streams: valences, groups, flags (Lag1), degrees in contexts 1 and 0, masks of context 0.
  const std::vector<int32_t> valences = {3, 3, 3, 3}, groups = {0, -1, 0, -1}, flags = {0, 1, 0, 1};
  const std::vector<int32_t> deg0 = {2, 2, 2, 2}, deg1 = {2, 2}, masks0 = {1, 1, 1, 1, 1, 1}, none;
  for (int k = 0; k < 8; ++k) r.packet(k == 0 ? deg0 : k == 1 ? deg1 : none);
  r.packet(valences);
  r.packet(groups);
  r.packet(lag1(flags));
  for (int k = 0; k < 8; ++k) r.packet(k == 0 ? masks0 : none);
  r.packet(none);             // context 7 high bits
  if (!g10) r.packet(none);   // 9.x: context 7 bits 60-63
  r.w.i32(0);                 // high-degree masks: empty VecU32
  r.packet(none);             // split face symbols
  r.packet(none);             // split face positions
  uint32_t h = 0;
  for (int k = 0; k < 8; ++k) h = hash32(k == 0 ? deg0 : k == 1 ? deg1 : none, h);
  h = hash32(valences, h);
  h = hash32(groups, h);
  const uint16_t f16[4] = {0, 1, 0, 1};
  h = hash16(f16, 4, h);
  for (int k = 0; k < 8; ++k) h = hash32(k == 0 ? masks0 : none, h);  // contexts 0-6, then 7's parts
  if (!g10) h = hash32(none, h), h = hash32(none, h);
  h = hash32(none, h);  // 10.x: context 7 high words; 9.x: high-degree words
  if (g10) h = hash32(none, h);  // high-degree words
  h = hash32(none, h);
  h = hash32(none, h);
  r.w.u32(h);
  // Vertex records.
  r.w.u64(bindings);
  for (uint8_t q : {0, 0, 0, 0}) r.w.u8(q);
  r.w.u32(6);
  r.w.u32(attrCount);
  const std::vector<std::vector<float>> xyz = {{0, 1, 0, 5, 6, 5}, {0, 0, 1, 0, 0, 1}, {-0.0f, 2, 2, 3, 3, 3.5f}};
  r.w.u32(6);
  r.w.u8(3);
  for (int k = 0; k < 3; ++k) r.quantizer(0, 0, 0);
  r.losslessComponents(xyz, true);
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 3; ++j) out.coords.push_back(xyz[j][k]);
  r.w.u32(6);
  if (g10) {
    r.w.u8(4);
    r.w.u8(6);
    r.w.u8(hsv);  // 0: not HSV
    r.quantizer(0, 1, 6);
    r.quantizer(-1, 1, 6);
    r.quantizer(0, 63, 6);
    r.quantizer(0.5f, 1, 1);
    const std::vector<std::vector<int32_t>> codes = {
        {0, 63, 1, 2, 3, 4}, {63, 62, 0, 31, 32, 1}, {5, 6, 7, 8, 9, 10}, {0, 1, 1, 0, 1, 0}};
    r.codeComponents(codes);
    const float mn[4] = {0, -1, 0, 0.5f}, mx[4] = {1, 1, 63, 1};
    const int bits[4] = {6, 6, 6, 1};
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < 4; ++j) out.colors.push_back(deq(mn[j], mx[j], bits[j], codes[j][k]));
  } else {
    r.w.u8(3);
    r.w.u8(0);
    const std::vector<std::vector<float>> rgb = {
        {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {1, 0, 1, 0, 1, 0}, {0.25f, 0.5f, 0.75f, 1, -0.0f, 2}};
    r.losslessComponents(rgb, true);
    for (int k = 0; k < 6; ++k) out.colors.insert(out.colors.end(), {rgb[0][k], rgb[1][k], rgb[2][k], 1.0f});
  }
  r.w.u32(6);
  r.w.u8(2);
  if (g10) {
    r.w.u8(3);
    r.quantizer(0, 7, 3);
    r.quantizer(-7, 0, 3);
    const std::vector<std::vector<int32_t>> codes = {{0, 1, 2, 3, 4, 7}, {7, 6, 5, 4, 0, 1}};
    r.codeComponents(codes);
    for (int k = 0; k < 6; ++k) out.tex.insert(out.tex.end(), {deq(0, 7, 3, codes[0][k]), deq(-7, 0, 3, codes[1][k])});
  } else {
    r.w.u8(0);
    const std::vector<std::vector<float>> uv = {{0, 1, 0, 0.5f, 0.25f, 1e-30f}, {0, 0, 1, -1, -2, -3}};
    r.losslessComponents(uv, false);
    for (int k = 0; k < 6; ++k) out.tex.insert(out.tex.end(), {uv[0][k], uv[1][k]});
  }
  const std::vector<uint8_t> rep = r.w.bytes();

  ByteWriter w(be);
  w.i32(0);
  if (g10) {
    w.u8(1);
    w.u8(1);
    w.u64(bindings);
    ByteWriter nested(be);
    nested.u32(0xf830a5adu);
    nested.u16(0xbe4c);
    nested.u16(0x4fbc);
    for (uint8_t b : {0x9b, 0x5f, 0xb9, 0x26, 0x92, 0x78, 0xd2, 0xe1}) nested.u8(b);
    nested.u8(9);
    nested.i32(1);
    nested.u8(1);
    nested.u32(0);
    nested.u8(1);
    nested.raw(rep.data(), rep.size());
    w.i32(static_cast<int32_t>(nested.size()));
    w.raw(nested.bytes().data(), nested.size());
    w.u8(1);
  } else {
    w.i16(1);
    w.i16(1);
    w.u64(bindings);
    w.i16(2);
    w.i32(0);
    w.i16(2);
    w.raw(rep.data(), rep.size());
    w.i16(1);
    w.u64(bindings);
    w.i16(1);
  }
  out.body = w.bytes();
  out.hashes = 4;  // composite, coordinates, colours, texture coordinates
  return out;
}

// StripIndex residuals: primers, then p = v[i-2] + d with d = v[i-2] - v[i-4] when
// -8 < d < 8, else v[i-2] + 2.
std::vector<int32_t> stripIndexResiduals(const std::vector<int32_t>& v) {
  std::vector<int32_t> r(v);
  for (size_t i = 4; i < v.size(); ++i) {
    const int32_t d = v[i - 2] - v[i - 4];
    r[i] = v[i] - (v[i - 2] + ((d > -8 && d < 8) ? d : 2));
  }
  return r;
}

// Stride1 residuals: primers, then p = 2 v[i-1] - v[i-2].
std::vector<int32_t> stride1Residuals(const std::vector<int32_t>& v) {
  std::vector<int32_t> r(v);
  for (size_t i = 4; i < v.size(); ++i) r[i] = v[i] - (2 * v[i - 1] - v[i - 2]);
  return r;
}

struct G8Options {
  uint8_t colourFloats = 4;
  uint8_t hsv = 0;
  uint8_t componentArrays = 1;
  uint8_t colourBinding = 1;
};

// An 8.x polyline element with quantised coordinates, texture coordinates and
// colours (component arrays), four polylines over a six-entry vertex list.
LinesFixture g8Fixture(bool be, const G8Options& o = G8Options()) {
  ByteWriter w(be);
  // Vertex Shape LOD Data, element version.
  w.i16(1);
  w.u32(0u | (1u << 8) | (uint32_t{o.colourBinding} << 16));
  for (uint8_t q : {12, 0, 8, 8}) w.u8(q);
  w.i16(1);
  // Vertex Based Shape Compressed Rep Data.
  w.i16(1);
  w.u8(0);  // normal binding
  w.u8(1);  // texture binding
  w.u8(o.colourBinding);
  for (uint8_t q : {12, 0, 8, 8}) w.u8(q);
  const std::vector<int32_t> prim = {0, 2, 3, 5, 6}, vert = {4, 0, 1, 2, 3, 1};
  writeMk1NullPacket(w, stride1Residuals(prim));
  // Coordinates: Point Quantizer Data, count, x y z code arrays (Lag1).
  auto q = [&](float mn, float mx, uint8_t bits) {
    w.f32(mn);
    w.f32(mx);
    w.u8(bits);
  };
  q(-2, 2, 12);
  q(0, 1, 1);
  q(5, 5, 0);
  w.i32(5);
  const std::vector<int32_t> cx = {0, 4095, 2048, 1, 7}, cy = {0, 1, 1, 0, 1}, cz = {0, 0, 0, 0, 0};
  for (const auto& c : {cx, cy, cz}) writeMk1NullPacket(w, lag1(c));
  // Texture coordinates: 2 quantisers, bits, u and v code arrays (Lag1).
  q(0, 1, 8);
  q(-1, 0, 2);
  w.u8(8);
  const std::vector<int32_t> tu = {0, 255, 128, 3, 64}, tv = {3, 2, 1, 0, 3};
  writeMk1NullPacket(w, lag1(tu));
  writeMk1NullPacket(w, lag1(tv));
  // Colours: HSV flag, 4 quantisers, bits, colour floats, component-arrays flag, 4 arrays.
  const std::vector<std::vector<int32_t>> cc = {{0, 255, 10, 20, 30}, {255, 254, 0, 1, 2}, {7, 7, 7, 8, 9}, {0, 15, 3, 4, 5}};
  if (o.colourBinding) {
    w.u8(o.hsv);
    if (o.hsv) {
      for (uint8_t b : {6, 6, 6, 4}) w.u8(b);
    } else {
      for (int k = 0; k < 3; ++k) q(0, 1, 8);
      q(0, 1, 4);
    }
    w.u8(8);
    w.u8(o.colourFloats);
    w.u8(o.componentArrays);
    if (o.componentArrays) {
      for (const auto& c : cc) writeMk1NullPacket(w, lag1(c));
    } else {
      writeMk1NullPacket(w, {1, 2, 3, 4, 5});
    }
  }
  writeMk1NullPacket(w, stripIndexResiduals(vert));

  LinesFixture out;
  out.body = w.bytes();
  out.hashes = 0;
  DecodedShape& s = out.want;
  s.kind = PrimKind::Polylines;
  s.indices.assign(vert.begin(), vert.end());
  s.primStarts.assign(prim.begin(), prim.end());
  for (int k = 0; k < 5; ++k) {
    s.positions.insert(s.positions.end(), {deq(-2, 2, 12, cx[k]), deq(0, 1, 1, cy[k]), 5.0f});
    s.texCoords.insert(s.texCoords.end(), {deq(0, 1, 8, tu[k]), deq(-1, 0, 2, tv[k])});
    s.colors.insert(s.colors.end(), {deq(0, 1, 8, cc[0][k]), deq(0, 1, 8, cc[1][k]), deq(0, 1, 8, cc[2][k]),
                                     o.colourFloats == 3 ? 1.0f : deq(0, 1, 4, cc[3][k])});
  }
  return out;
}

struct NamedFixture {
  std::string name;
  FormatInfo fmt;
  ShapeLODKind kind;
  std::vector<uint8_t> body;
};

std::vector<NamedFixture> allFixtures() {
  std::vector<NamedFixture> v;
  for (bool be : {false, true}) {
    v.push_back({"quantised polyline set " + fmtName({8, 1, be}), {8, 1, be}, ShapeLODKind::PolylineSet,
                 g8Fixture(be).body});
    for (bool g10 : {false, true}) {
      const FormatInfo fmt{g10 ? 10 : 9, g10 ? 0 : 5, be};
      for (bool pts : {false, true})
        v.push_back({std::string(pts ? "point set " : "polyline set ") + fmtName(fmt), fmt,
                     pts ? ShapeLODKind::PointSet : ShapeLODKind::PolylineSet, linesFixture(g10, pts, be).body});
      v.push_back({"coloured tri-strips " + fmtName(fmt), fmt, ShapeLODKind::TriStripSet, triFixture(g10, be).body});
    }
  }
  return v;
}

TEST(ShapeLinesFixtures, PolylineAndPointSetsDecodeFromTheDocumentedLayout) {
  for (bool be : {false, true}) {
    for (bool g10 : {false, true}) {
      for (bool pts : {false, true}) {
        const FormatInfo fmt{g10 ? 10 : 9, g10 ? 0 : 5, be};
        SCOPED_TRACE(std::string(pts ? "points " : "polylines ") + fmtName(fmt));
        const LinesFixture fx = linesFixture(g10, pts, be);
        DecodedShape s;
        jtfile::ShapeDecodeInfo info;
        ASSERT_EQ(jtfile::decodeShapeLOD(fx.body.data(), fx.body.size(), fmt,
                                         pts ? ShapeLODKind::PointSet : ShapeLODKind::PolylineSet, s, &info),
                  DecodeStatus::Ok);
        EXPECT_EQ(s.kind, fx.want.kind);
        EXPECT_EQ(info.hashesChecked, fx.hashes);
        EXPECT_EQ(info.quantized, !g10);
        EXPECT_EQ(info.bytesUsed + (g10 ? 1 : 12), fx.body.size());
        EXPECT_EQ(s.indices, fx.want.indices);
        EXPECT_EQ(s.primStarts, fx.want.primStarts);
        EXPECT_EQ(s.faceGroupStarts, fx.want.faceGroupStarts);
        EXPECT_TRUE(sameBits(s.positions, fx.want.positions));
        EXPECT_TRUE(s.normals.empty());
        EXPECT_TRUE(sameBits(s.colors, fx.want.colors));
        EXPECT_TRUE(sameBits(s.texCoords, fx.want.texCoords));
      }
    }
  }
}

TEST(ShapeLinesFixtures, QuantisedG8ColoursAndTextureCoordinatesDecodeFromTheDocumentedLayout) {
  struct Case {
    const char* name;
    G8Options o;
    DecodeStatus want;
  };
  G8Options rgb;
  rgb.colourFloats = 3;
  G8Options hsv;
  hsv.hsv = 1;
  G8Options packed;
  packed.componentArrays = 0;
  G8Options perFacet;
  perFacet.colourBinding = 2;
  G8Options floats5;
  floats5.colourFloats = 5;
  const Case cases[] = {
      {"RGBA", G8Options(), DecodeStatus::Ok},
      {"RGB: alpha 1", rgb, DecodeStatus::Ok},
      {"HSV quantisation", hsv, DecodeStatus::Unsupported},
      {"packed colour codes", packed, DecodeStatus::Unsupported},
      {"per-facet colours", perFacet, DecodeStatus::Unsupported},
      {"five colour floats", floats5, DecodeStatus::Corrupt},
  };
  for (bool be : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (be ? " BE" : " LE"));
      const LinesFixture fx = g8Fixture(be, c.o);
      DecodedShape s;
      jtfile::ShapeDecodeInfo info;
      ASSERT_EQ(jtfile::decodeShapeLOD(fx.body.data(), fx.body.size(), {8, 1, be}, ShapeLODKind::PolylineSet, s, &info),
                c.want);
      if (c.want != DecodeStatus::Ok) continue;
      EXPECT_TRUE(info.quantized);
      EXPECT_EQ(info.bytesUsed, fx.body.size());
      EXPECT_EQ(s.kind, PrimKind::Polylines);
      EXPECT_EQ(s.indices, fx.want.indices);
      EXPECT_EQ(s.primStarts, fx.want.primStarts);
      EXPECT_TRUE(sameBits(s.positions, fx.want.positions));
      EXPECT_TRUE(sameBits(s.texCoords, fx.want.texCoords));
      EXPECT_TRUE(sameBits(s.colors, fx.want.colors));
    }
  }
}

TEST(ShapeLinesFixtures, TriStripColoursAndTextureCoordinatesDecodeFromTheDocumentedLayout) {
  for (bool be : {false, true}) {
    for (bool g10 : {false, true}) {
      const FormatInfo fmt{g10 ? 10 : 9, g10 ? 0 : 5, be};
      SCOPED_TRACE(fmtName(fmt));
      const TriFixture fx = triFixture(g10, be);
      DecodedShape s;
      jtfile::ShapeDecodeInfo info;
      ASSERT_EQ(jtfile::decodeShapeLOD(fx.body.data(), fx.body.size(), fmt, ShapeLODKind::TriStripSet, s, &info),
                DecodeStatus::Ok);
      EXPECT_EQ(info.hashesChecked, fx.hashes);
      EXPECT_EQ(info.coverPolygons, 2);
      EXPECT_EQ(jtfile_test::triangles(s).size(), 6u);
      ASSERT_EQ(s.vertexCount(), 6u);
      ASSERT_EQ(s.colors.size(), 24u);
      ASSERT_EQ(s.texCoords.size(), 12u);
      // Every output vertex carries the colour and texture coordinates stored with its
      // coordinate (the vertices' positions are distinct).
      for (uint32_t v = 0; v < 6; ++v) {
        int k = -1;
        for (int c = 0; c < 6; ++c)
          if (std::memcmp(&s.positions[3 * v], &fx.coords[3 * c], 12) == 0) k = c;
        ASSERT_GE(k, 0) << "vertex " << v;
        EXPECT_EQ(std::memcmp(&s.colors[4 * v], &fx.colors[4 * k], 16), 0) << "vertex " << v;
        EXPECT_EQ(std::memcmp(&s.texCoords[2 * v], &fx.tex[2 * k], 8), 0) << "vertex " << v;
      }
    }
  }
}

// ---------------------------------------------------------------- hostile input

TEST(ShapeLinesRobustness, EveryTruncatedPrefixFailsCleanly) {
  std::vector<NamedFixture> fixtures = allFixtures();
  // Our own writer's elements too, with every attribute.
  for (const FormatInfo& fmt : kAllFormats) {
    for (const DecodedShape& s : {polylines(false), colouredStrips(false)}) {
      const auto el = jtfile::encodeShapeLODElement(s, fmt);
      fixtures.push_back({"written " + fmtName(fmt), fmt, lodKind(s.kind), std::vector<uint8_t>(el.begin() + 21, el.end())});
    }
  }
  for (const NamedFixture& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    DecodedShape s;
    jtfile::ShapeDecodeInfo info;
    ASSERT_EQ(jtfile::decodeShapeLOD(fx.body.data(), fx.body.size(), fx.fmt, fx.kind, s, &info), DecodeStatus::Ok);
    for (size_t n = 0; n < info.bytesUsed; ++n) {
      // Each prefix in its own exact-size heap block, so any overread is caught.
      std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
      std::memcpy(buf.get(), fx.body.data(), n);
      ASSERT_NE(jtfile::decodeShapeLOD(buf.get(), n, fx.fmt, fx.kind, s), DecodeStatus::Ok) << "prefix " << n;
      EXPECT_TRUE(s.positions.empty() && s.indices.empty());
    }
  }
}

TEST(ShapeLinesRobustness, FlippedBitsNeverCrashOrIndexOutOfRange) {
  uint32_t rng = 777;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u; };
  for (const NamedFixture& fx : allFixtures()) {
    SCOPED_TRACE(fx.name);
    for (int trial = 0; trial < 400; ++trial) {
      std::vector<uint8_t> copy(fx.body);
      const int flips = 1 + static_cast<int>(next() % 3);
      for (int k = 0; k < flips; ++k) copy[(next() >> 8) % copy.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
      DecodedShape s;
      if (jtfile::decodeShapeLOD(copy.data(), copy.size(), fx.fmt, fx.kind, s) != DecodeStatus::Ok) continue;
      for (uint32_t i : s.indices) ASSERT_LT(i, s.vertexCount());
      if (!s.primStarts.empty()) {
        ASSERT_EQ(s.primStarts.back(), s.indices.size());
      }
      ASSERT_TRUE(s.colors.empty() || s.colors.size() == 4u * s.vertexCount());
      ASSERT_TRUE(s.texCoords.empty() || s.texCoords.size() == 2u * s.vertexCount());
    }
  }
}

// Byte offset of the rep data in a 9.x little-endian lines body.
constexpr size_t kRep9 = 4 + 2 + 2 + 8 + 2 + 4 + 2;

TEST(ShapeLinesRobustness, BadFieldsAreRefused) {
  struct Case {
    const char* name;
    LinesOverrides o;
    DecodeStatus want;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, DecodeStatus want, const std::function<void(LinesOverrides&)>& set) {
    Case c{name, LinesOverrides(), want};
    set(c.o);
    cases.push_back(c);
  };
  add("vertex list entry past the records", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.vert = {4, 0, 1, 2, 3, 5}; });
  add("negative vertex list entry", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.vert = {4, 0, -1, 2, 3, 1}; });
  add("decreasing primitive starts", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.prim = {0, 4, 2}; });
  add("primitives past the vertex list", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.prim = {0, 2, 7}; });
  add("face groups past the primitives", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.fg = {0, 1, 3}; });
  add("run lengths not summing to the records", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.lengths = {1, 3, 2}; });
  add("negative run length", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.lengths = {-1, 5, 1}; });
  add("2^31 - 2 records in one run", DecodeStatus::Corrupt, [](LinesOverrides& o) {
    o.records = 0x7FFFFFFEu;
    o.lengths = {0x7FFFFFFE};
  });
  add("list hash", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.listHashXor = 1; });
  add("length list hash", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.lengthHashXor = 0x80000000u; });
  add("colour hash", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.colourHashXor = 4; });
  add("RGB and RGBA bound at once", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.bindingsXor = 0x20; });
  add("texture nibble that is no component count", DecodeStatus::Corrupt, [](LinesOverrides& o) { o.bindingsXor = 0x100; });
  add("HSV colour quantisation", DecodeStatus::Unsupported, [](LinesOverrides& o) { o.hsv = 1; });
  add("second texture channel", DecodeStatus::Unsupported, [](LinesOverrides& o) { o.bindingsXor = 0x2000; });
  add("auxiliary vertex fields", DecodeStatus::Unsupported, [](LinesOverrides& o) { o.bindingsXor = 1ull << 63; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LinesFixture fx = linesFixture(false, false, false, c.o);
    DecodedShape s;
    EXPECT_EQ(jtfile::decodeShapeLOD(fx.body.data(), fx.body.size(), {9, 5, false}, ShapeLODKind::PolylineSet, s),
              c.want);
    EXPECT_TRUE(s.positions.empty() && s.indices.empty());
  }

  // Count fields that disagree with their packets (counts are not hashed).
  auto putU32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  const struct {
    const char* name;
    size_t at;
    uint32_t value;
  } counts[] = {{"face group count", kRep9, 7}, {"primitive count", kRep9 + 4, 0x7FFFFFFEu},
                {"vertex count", kRep9 + 8, 0xFFFFFFF0u}};
  for (const auto& c : counts) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = linesFixture(false, false, false).body;
    putU32(b, c.at, c.value);
    DecodedShape s;
    EXPECT_EQ(jtfile::decodeShapeLOD(b.data(), b.size(), {9, 5, false}, ShapeLODKind::PolylineSet, s),
              DecodeStatus::Corrupt);
  }
  // Tri-strip vertex records: an attribute count no array matches (nothing is
  // allocated from it), HSV colours.
  for (bool g10 : {false, true}) {
    const FormatInfo fmt{g10 ? 10 : 9, g10 ? 0 : 5, false};
    SCOPED_TRACE(fmtName(fmt));
    DecodedShape s;
    TriFixture fx = triFixture(g10, false, 0x7FFFFFFFu);
    EXPECT_EQ(jtfile::decodeShapeLOD(fx.body.data(), fx.body.size(), fmt, ShapeLODKind::TriStripSet, s),
              DecodeStatus::Corrupt);
    if (g10) {
      fx = triFixture(g10, false, 6, 1);
      EXPECT_EQ(jtfile::decodeShapeLOD(fx.body.data(), fx.body.size(), fmt, ShapeLODKind::TriStripSet, s),
                DecodeStatus::Unsupported);
    }
  }
  // A 10.x nested element whose length leaves bytes unread, and one with a foreign GUID.
  {
    std::vector<uint8_t> b = linesFixture(true, false, false).body;
    const size_t at = 4 + 1 + 1 + 8;
    const uint32_t len = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    putU32(b, at, len + 1);
    b.insert(b.end() - 1, 0);
    DecodedShape s;
    EXPECT_EQ(jtfile::decodeShapeLOD(b.data(), b.size(), {10, 0, false}, ShapeLODKind::PolylineSet, s),
              DecodeStatus::Corrupt);
    b = linesFixture(true, false, false).body;
    b[at + 4] ^= 1;
    EXPECT_EQ(jtfile::decodeShapeLOD(b.data(), b.size(), {10, 0, false}, ShapeLODKind::PolylineSet, s),
              DecodeStatus::Unsupported);
  }
}

}  // namespace
