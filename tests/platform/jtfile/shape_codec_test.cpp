// Shape LOD codecs: the same model across versions, truncated and hostile input,
// packet codecs, and the encoder's round trips.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "shape/ByteCursor.h"
#include "shape/Int32Packet.h"
#include "shape_test_support.h"

namespace {

using jtfile::DecodedShape;
using jtfile::DecodeStatus;
using jtfile::FormatInfo;
using jtfile::ShapeLODKind;
using namespace jtfile::shape_detail;

bool haveSamples() {
  struct stat st;
  const std::string d = jtfile_test::samplesDir();
  return !d.empty() && ::stat(d.c_str(), &st) == 0;
}

jtfile_test::JtShapes load(const char* name) { return jtfile_test::loadShapeElements(jtfile_test::samplesDir() + "/" + name); }

DecodedShape decodeOk(const jtfile_test::JtShapes& f, size_t e, jtfile::ShapeDecodeInfo* info = nullptr) {
  DecodedShape s;
  const auto& el = f.elements.at(e).element;
  EXPECT_EQ(jtfile::decodeShapeLODElement(el.data(), el.size(), f.format, s, info), DecodeStatus::Ok);
  return s;
}

// Triangles as corner positions (and normals), for comparisons independent of indexing.
using Corner = std::array<float, 6>;
using Tri = std::array<Corner, 3>;

std::vector<Tri> cornerTriangles(const DecodedShape& s) {
  const std::vector<uint32_t> t = jtfile_test::triangles(s);
  std::vector<Tri> out(t.size() / 3);
  for (size_t i = 0; i < t.size(); ++i) {
    Corner& c = out[i / 3][i % 3];
    c.fill(0.0f);
    for (int j = 0; j < 3; ++j) c[j] = s.positions[3 * t[i] + j];
    if (!s.normals.empty())
      for (int j = 0; j < 3; ++j) c[3 + j] = s.normals[3 * t[i] + j];
  }
  return out;
}

bool bitsEqual(const std::vector<Tri>& a, const std::vector<Tri>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Tri)) == 0);
}

// Every triangle of `a` has one in `b` with the same corners in the same cyclic order
// (the same winding), positions within `tol`; each takes the closest unused one.
size_t unmatchedTriangles(const std::vector<Tri>& a, const std::vector<Tri>& b, float tol) {
  auto cx = [](const Tri& t) { return (t[0][0] + t[1][0] + t[2][0]) / 3.0f; };
  std::vector<Tri> sb(b);
  std::sort(sb.begin(), sb.end(), [&](const Tri& x, const Tri& y) { return cx(x) < cx(y); });
  std::vector<bool> used(sb.size(), false);
  // Largest coordinate difference of the corners under rotation r.
  auto dist = [](const Tri& t, const Tri& u, int r) {
    float d = 0;
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(t[c][j] - u[(c + r) % 3][j]));
    return d;
  };
  size_t missing = 0;
  for (const Tri& t : a) {
    const float x = cx(t);
    auto it = std::lower_bound(sb.begin(), sb.end(), x - tol, [&](const Tri& u, float v) { return cx(u) < v; });
    size_t best = sb.size();
    float bestD = tol;
    for (; it != sb.end() && cx(*it) <= x + tol; ++it) {
      const size_t k = static_cast<size_t>(it - sb.begin());
      if (used[k]) continue;
      for (int r = 0; r < 3; ++r) {
        const float d = dist(t, *it, r);
        if (d <= bestD) {
          bestD = d;
          best = k;
        }
      }
    }
    if (best == sb.size())
      ++missing;
    else
      used[best] = true;
  }
  return missing;
}

float extent(const DecodedShape& s) {
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (size_t i = 0; i < s.positions.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], s.positions[i]);
    hi[i % 3] = std::max(hi[i % 3], s.positions[i]);
  }
  return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

TEST(ShapeCrossVersion, SameModelGivesTheSameTriangles) {
  if (!haveSamples()) GTEST_SKIP() << "sample folder not found";
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"example_block_jt8.1.jt", "example_block_jt9.5.jt"},
      {"example_block_jt8.1.jt", "example_block_jt10.3.jt"},
      {"butterflyvalve_v9.5.jt", "butterflyvalve_v10.0.jt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto fa = load(c.a), fb = load(c.b);
    ASSERT_EQ(fa.elements.size(), fb.elements.size());
    // Pair the LODs by triangle count and size (their TOC order differs between files).
    std::vector<bool> taken(fb.elements.size(), false);
    for (size_t i = 0; i < fa.elements.size(); ++i) {
      const DecodedShape sa = decodeOk(fa, i);
      const auto ta = cornerTriangles(sa);
      const float tol = 2e-3f * extent(sa) + 1e-6f;
      bool paired = false;
      for (size_t j = 0; j < fb.elements.size() && !paired; ++j) {
        if (taken[j]) continue;
        const auto tb = cornerTriangles(decodeOk(fb, j));
        if (tb.size() != ta.size() || unmatchedTriangles(ta, tb, tol) != 0) continue;
        taken[j] = paired = true;
      }
      EXPECT_TRUE(paired) << "LOD " << i << " (" << ta.size() << " triangles) has no equal in the other file";
    }
  }
}

// A few elements of each generation and storage form.
struct ElementRef {
  const char* file;
  size_t element;
};
const ElementRef kSweep[] = {
    {"example_block_jt8.1.jt", 0},          // 8.x lossless
    {"butterflyvalve_v8.0.jt", 5},          // 8.x quantised, Huffman/arithmetic packets
    {"example_block_jt9.5.jt", 0},          // 9.x quantised
    {"fan_v9.0.jt", 4},                     // 9.0
    {"example_block_jt10.3.jt", 2},         // 10.x lossless
    {"example_block_jt10.3.jt", 0},         // 10.x quantised
};

TEST(ShapeRobustness, EveryTruncatedPrefixFailsCleanly) {
  if (!haveSamples()) GTEST_SKIP() << "sample folder not found";
  for (const ElementRef& r : kSweep) {
    SCOPED_TRACE(std::string(r.file) + " #" + std::to_string(r.element));
    const auto f = load(r.file);
    const auto& el = f.elements.at(r.element).element;
    uint8_t guid[16];
    std::memcpy(guid, el.data() + 4, 16);
    const ShapeLODKind kind = jtfile::shapeLODKindFromGuid(guid, f.format.bigEndian);
    const std::vector<uint8_t> body(el.begin() + 21, el.end());
    DecodedShape s;
    jtfile::ShapeDecodeInfo info;
    ASSERT_EQ(jtfile::decodeShapeLOD(body.data(), body.size(), f.format, kind, s, &info), DecodeStatus::Ok);
    for (size_t n = 0; n < info.bytesUsed; ++n) {
      // Each prefix in its own exact-size heap block, so any overread is caught.
      std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
      std::memcpy(buf.get(), body.data(), n);
      const DecodeStatus st = jtfile::decodeShapeLOD(buf.get(), n, f.format, kind, s);
      ASSERT_NE(st, DecodeStatus::Ok) << "prefix " << n;
      EXPECT_TRUE(s.positions.empty() && s.indices.empty());
    }
  }
}

TEST(ShapeRobustness, FlippedBytesNeverCrash) {
  if (!haveSamples()) GTEST_SKIP() << "sample folder not found";
  uint32_t rng = 12345;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u; };
  for (const ElementRef& r : kSweep) {
    SCOPED_TRACE(r.file);
    const auto f = load(r.file);
    const auto& el = f.elements.at(r.element).element;
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<uint8_t> copy(el);
      const int flips = 1 + static_cast<int>(next() % 4);
      for (int k = 0; k < flips; ++k) copy[21 + (next() >> 8) % (copy.size() - 21)] ^= static_cast<uint8_t>(1u << (next() % 8));
      DecodedShape s;
      const DecodeStatus st = jtfile::decodeShapeLODElement(copy.data(), copy.size(), f.format, s);
      if (st == DecodeStatus::Ok) {
        for (uint32_t i : s.indices) ASSERT_LT(i, s.vertexCount());
      }
    }
  }
}

TEST(ShapeRobustness, HashedDataNeverChangesSilently) {
  if (!haveSamples()) GTEST_SKIP() << "sample folder not found";
  // Lossless elements: every decoded value is covered by a stored hash, so a flipped
  // bit anywhere must either fail or leave the result unchanged (e.g. ignored fields).
  // In 10.x lossless and quantised coordinates share one layout and one hash, so the
  // three quantiser bit counts are the only unprotected bytes that change the result.
  struct Case {
    ElementRef ref;
    int unprotected;
  };
  const Case lossless[] = {{{"example_block_jt9.5.jt", 1}, 0}, {{"example_block_jt10.3.jt", 2}, 3}};
  for (const Case& cs : lossless) {
    const ElementRef& r = cs.ref;
    SCOPED_TRACE(r.file);
    const auto f = load(r.file);
    const auto& el = f.elements.at(r.element).element;
    jtfile::ShapeDecodeInfo info;
    DecodedShape s;
    ASSERT_EQ(jtfile::decodeShapeLODElement(el.data(), el.size(), f.format, s, &info), DecodeStatus::Ok);
    ASSERT_FALSE(info.quantized);
    ASSERT_EQ(info.hashesChecked, 3);
    const auto want = cornerTriangles(s);
    int changed = 0;
    for (size_t p = 21; p < 21 + info.bytesUsed; ++p) {
      auto copy = el;
      copy[p] ^= 0x10;
      DecodedShape t;
      if (jtfile::decodeShapeLODElement(copy.data(), copy.size(), f.format, t) == DecodeStatus::Ok &&
          !bitsEqual(cornerTriangles(t), want))
        ++changed;
    }
    EXPECT_EQ(changed, cs.unprotected);
  }
}

// Hand-made 9.x body: header, then the degree-context 0 packet with a hostile count.
std::vector<uint8_t> hostileTopoBody(int32_t count, uint8_t codec) {
  ByteWriter w(false);
  w.i32(0);
  w.i16(1);
  w.i16(1);
  w.u64(0xA);
  w.i16(2);
  w.i32(0);
  w.i16(2);
  w.i32(count);
  w.u8(codec);
  w.i32(8);  // code text bits
  w.u32(0);
  return std::move(w.bytes());
}

TEST(ShapeRobustness, HostileCountsFailWithoutGiantAllocations) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    FormatInfo fmt;
  };
  std::vector<Case> cases;
  cases.push_back({"9.x bitlength packet claiming 2^31-1 values", hostileTopoBody(INT32_MAX, 1), {9, 5, false}});
  cases.push_back({"9.x arithmetic packet claiming 2^31-1 values", hostileTopoBody(INT32_MAX, 3), {9, 5, false}});
  cases.push_back({"10.x null packet claiming 2^31-1 values", hostileTopoBody(INT32_MAX, 0), {9, 5, false}});
  cases.push_back({"negative count", hostileTopoBody(-5, 1), {9, 5, false}});
  {
    // 8.x: primitive list with a null-codec word count far beyond the data.
    ByteWriter w(false);
    w.i16(1);
    w.u32(1);
    w.u32(0);
    w.i16(1);
    w.i16(1);
    w.u8(1), w.u8(0), w.u8(0);
    w.u32(0);
    w.u8(0);
    w.i32(0x40000000);
    cases.push_back({"8.x null packet word count", std::move(w.bytes()), {8, 1, false}});
  }
  {
    // 8.x lossless records claiming 2 GB from a 4-byte zlib stream.
    ByteWriter w(false);
    w.i16(1);
    w.u32(1);
    w.u32(0);
    w.i16(1);
    w.i16(1);
    w.u8(1), w.u8(0), w.u8(0);
    w.u32(0);
    writeMk1NullPacket(w, {0, 3});
    w.i32(0x7FFFFFF0);
    w.i32(4);
    w.u32(0x9c78);
    cases.push_back({"8.x raw size beyond any zlib ratio", std::move(w.bytes()), {8, 1, false}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedShape s;
    const DecodeStatus st = jtfile::decodeShapeLOD(c.body.data(), c.body.size(), c.fmt, ShapeLODKind::TriStripSet, s);
    EXPECT_TRUE(st == DecodeStatus::Corrupt || st == DecodeStatus::Truncated) << static_cast<int>(st);
  }
}

TEST(ShapePackets, PredictorsRoundTrip) {
  const std::vector<int32_t> v = {5, -3, 7, INT32_MAX, INT32_MIN, 0, 12, 14, 16, 18, -100, 1 << 30, 3, 3, 3};
  for (Predictor p : {Predictor::Lag1, Predictor::Lag2, Predictor::Stride1, Predictor::Stride2, Predictor::StripIndex,
                      Predictor::Ramp, Predictor::Xor1, Predictor::Xor2, Predictor::Null}) {
    SCOPED_TRACE(static_cast<int>(p));
    std::vector<int32_t> r = packResiduals(v, p);
    unpackResiduals(r, p);
    EXPECT_EQ(r, v);
  }
  // Stride1 on a regular primitive list leaves constant residuals after the primers.
  const std::vector<int32_t> prim = {0, 3, 6, 9, 12, 15, 18};
  const std::vector<int32_t> r = packResiduals(prim, Predictor::Stride1);
  EXPECT_EQ(std::vector<int32_t>(r.begin() + 4, r.end()), std::vector<int32_t>(3, 0));
}

std::vector<int32_t> readBack(const std::vector<uint8_t>& bytes, PacketGen gen, DecodeStatus* st = nullptr) {
  ByteCursor c(bytes.data(), bytes.size(), false);
  PacketLimits lim;
  lim.valueBudget = 1 << 20;
  std::vector<int32_t> out;
  const DecodeStatus s = readInt32Packet(c, gen, Predictor::Null, lim, out);
  if (st) *st = s;
  EXPECT_EQ(c.remaining(), 0u);
  return out;
}

TEST(ShapePackets, BitlengthChopperAndMoveToFront) {
  const std::vector<std::vector<int32_t>> sets = {
      {}, {7}, {1, 1, 1, 1}, {-1, 0, 1}, {INT32_MIN, INT32_MAX, 0}, {100000, -7, 3, 65535, -65536}};
  for (PacketGen gen : {PacketGen::Mk2, PacketGen::G10}) {
    for (const auto& v : sets) {
      SCOPED_TRACE(v.size());
      ByteWriter w(false);
      writeBitlengthPacket(w, gen, v);
      EXPECT_EQ(readBack(w.bytes(), gen), v);
      if (v.empty()) continue;
      // Chopper with chop bits 0 wraps another packet holding the values.
      ByteWriter ch(false);
      ch.i32(static_cast<int32_t>(v.size()));
      ch.u8(4);
      ch.u8(0);
      writeBitlengthPacket(ch, gen, v);
      EXPECT_EQ(readBack(ch.bytes(), gen), v);
    }
  }
  // Chopper proper: value = (lsb | msb << (span - chop)) + bias.
  {
    ByteWriter w(false);
    w.i32(3);
    w.u8(4);
    w.u8(4);      // chop bits
    w.i32(-10);   // bias
    w.u8(12);     // span bits
    writeBitlengthPacket(w, PacketGen::Mk2, {1, 0, 15});
    writeBitlengthPacket(w, PacketGen::Mk2, {5, 255, 0});
    EXPECT_EQ(readBack(w.bytes(), PacketGen::Mk2), (std::vector<int32_t>{256 + 5 - 10, 255 - 10, 15 * 256 - 10}));
  }
  // Move-to-front: -1 takes the next new value, k re-uses window entry k.
  {
    ByteWriter w(false);
    w.i32(6);
    w.u8(5);
    writeBitlengthPacket(w, PacketGen::G10, {40, 50, 60});
    writeBitlengthPacket(w, PacketGen::G10, {-1, -1, 1, 0, -1, 2});
    EXPECT_EQ(readBack(w.bytes(), PacketGen::G10), (std::vector<int32_t>{40, 50, 40, 40, 60, 50}));
    // An offset outside the window is corrupt.
    ByteWriter bad(false);
    bad.i32(2);
    bad.u8(5);
    writeBitlengthPacket(bad, PacketGen::G10, {40});
    writeBitlengthPacket(bad, PacketGen::G10, {-1, 3});
    DecodeStatus st;
    readBack(bad.bytes(), PacketGen::G10, &st);
    EXPECT_EQ(st, DecodeStatus::Corrupt);
  }
  // First-generation null codec: the words are the values.
  {
    ByteWriter w(false);
    writeMk1NullPacket(w, {3, -4, 5});
    EXPECT_EQ(readBack(w.bytes(), PacketGen::Mk1), (std::vector<int32_t>{3, -4, 5}));
  }
}

// Two strips sharing vertices, with normals: 2 + 3 triangles.
DecodedShape handMadeShape() {
  DecodedShape s;
  s.kind = jtfile::PrimKind::TriStrips;
  for (int i = 0; i < 6; ++i) {
    s.positions.insert(s.positions.end(), {0.1f * i, (i % 2) ? 1.0f : -0.0f, 3.0f + i * 1e-7f});
    s.normals.insert(s.normals.end(), {0.0f, 0.6f, 0.8f});
  }
  s.indices = {0, 1, 2, 3, 2, 3, 4, 5, 0};
  s.primStarts = {0, 4, 9};
  return s;
}

TEST(ShapeEncoder, RoundTripsBitExactly) {
  struct Source {
    const char* name;
    DecodedShape shape;
  };
  std::vector<Source> sources;
  sources.push_back({"hand-made strips", handMadeShape()});
  if (haveSamples()) {
    sources.push_back({"example_block 8.1 LOD0", decodeOk(load("example_block_jt8.1.jt"), 0)});
    sources.push_back({"butterflyvalve 9.5 (lossless, 3845 vertices)", decodeOk(load("butterflyvalve_v9.5.jt"), 0)});
    sources.push_back({"butterflyvalve 8.0 (quantised strips)", decodeOk(load("butterflyvalve_v8.0.jt"), 6)});
    sources.push_back({"example_block 10.3 (quantised normals)", decodeOk(load("example_block_jt10.3.jt"), 0)});
  }
  const FormatInfo targets[] = {{8, 1, false}, {8, 1, true}, {9, 5, false}, {10, 0, false}};
  for (const Source& src : sources) {
    const auto want = cornerTriangles(src.shape);
    ASSERT_FALSE(want.empty());
    for (const FormatInfo& fmt : targets) {
      SCOPED_TRACE(std::string(src.name) + " as " + std::to_string(fmt.major) + "." + std::to_string(fmt.minor) +
                   (fmt.bigEndian ? " big-endian" : ""));
      const std::vector<uint8_t> el = jtfile::encodeShapeLODElement(src.shape, fmt);
      ASSERT_FALSE(el.empty());
      DecodedShape back;
      jtfile::ShapeDecodeInfo info;
      ASSERT_EQ(jtfile::decodeShapeLODElement(el.data(), el.size(), fmt, back, &info), DecodeStatus::Ok);
      // 9.x/10.x bodies end with version fields the decoder does not need.
      EXPECT_EQ(info.bytesUsed + 21 + (fmt.major == 9 ? 12 : fmt.major == 10 ? 1 : 0), el.size());
      EXPECT_TRUE(bitsEqual(cornerTriangles(back), want));
      if (fmt.major == 8) {
        // Strips are kept as they are.
        EXPECT_EQ(back.primStarts, src.shape.primStarts);
      } else {
        EXPECT_EQ(info.hashesChecked, 3);
      }
    }
  }
}

TEST(ShapeEncoder, RejectsWhatItCannotWrite) {
  DecodedShape s = handMadeShape();
  s.indices.back() = 99;  // out of range
  EXPECT_TRUE(jtfile::encodeShapeLOD(s, {8, 1, false}).empty());
  DecodedShape p = handMadeShape();
  p.kind = jtfile::PrimKind::Polygons;
  EXPECT_TRUE(jtfile::encodeShapeLOD(p, {8, 1, false}).empty());
  DecodedShape n = handMadeShape();
  n.normals.pop_back();
  EXPECT_TRUE(jtfile::encodeShapeLOD(n, {9, 5, false}).empty());
  EXPECT_TRUE(jtfile::encodeShapeLOD(handMadeShape(), {7, 0, false}).empty());
}

}  // namespace
