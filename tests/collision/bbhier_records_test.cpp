// Hierarchy records and toolkit helpers: record layouts, the quantisation frame and
// the 10-bit quantisation (clamping of outside and non-finite input), the field
// union, the work-array sorts, the sweep's axis helpers, the Hilbert index and the
// octant mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <jtk/JtBitVec.h>
#include <pfs/PlatformSeams.h>

#include "collision/bbhier_test_support.h"

namespace {

using bbh_test::SoupHier;
using Box = JtBox3<float>;
using V3 = JtFixedVec<float, 3>;

static_assert(sizeof(Jt::QBBox) == 8 && sizeof(Jt::JtBBHierNode) == 16, "fixed layouts");
static_assert(Jt::detail::JtVecIsPlain<Jt::JtBBHierNode>::value, "nodes move as bytes");

TEST(BBHierRecordsTest, NodeFieldsAndTheForeignBitsOfFirst) {
  Jt::JtBBHierNode n;
  EXPECT_TRUE(n.box.isEmpty());
  EXPECT_EQ(n.box.qmin, 0xffffffffu);
  EXPECT_EQ(n.box.qmax, 0u);
  EXPECT_TRUE(n.isLeaf());
  EXPECT_EQ(n.num(), 0u);
  n.firstWord = 0xab000000u;
  n.setInterior(7, 0x123456);
  EXPECT_EQ(n.indexData, (7u << 1) | 1u);
  EXPECT_EQ(n.first(), 0x123456u);
  EXPECT_EQ(n.firstWord >> 24, 0xabu) << "bits 24-31 survive a write of first";
  n.setLeaf(3, 0xffffff);
  EXPECT_TRUE(n.isLeaf());
  EXPECT_EQ(n.num(), 3u);
  EXPECT_EQ(n.firstWord, 0xabffffffu);
}

TEST(BBHierRecordsTest, FieldUnionKeepsTheEmptyBoxNeutral) {
  Jt::QBBox acc;
  Jt::QBBox::q_accumBox(acc, Jt::QBBox());
  EXPECT_TRUE(acc.isEmpty());
  const Jt::QBBox a(1u | (500u << 10) | (1023u << 20), 9u | (600u << 10) | (1023u << 20));
  const Jt::QBBox b(4u | (100u << 10) | (0u << 20), 5u | (700u << 10) | (3u << 20));
  Jt::QBBox::q_accumBox(acc, a);
  EXPECT_EQ(acc, a);
  Jt::QBBox::q_accumBox(acc, b);
  for (int ax = 0; ax < 3; ++ax) {
    EXPECT_EQ(acc.lo(ax), std::min(a.lo(ax), b.lo(ax)));
    EXPECT_EQ(acc.hi(ax), std::max(a.hi(ax), b.hi(ax)));
  }
  EXPECT_EQ(acc.qmin >> 30, 0u);
}

class BBHierFrameTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(BBHierFrameTest, InvalidShapeBoxesZeroTheFrameAndReport) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Box box;
  };
  const Case cases[] = {
      {"empty", Box()},
      {"max below min", Box(V3(0, 0, 0), V3(1, -1, 1))},
      {"NaN", Box(V3(0, nan, 0), V3(1, 1, 1))},
  };
  SoupHier h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V3 o(1, 1, 1), s(1, 1, 1), inv(1, 1, 1);
    try {
      h.initQuantumData(c.box, o, s, inv);
      ADD_FAILURE() << "no report";
    } catch (const Jt::StdException& e) {
      EXPECT_EQ(e.className(), "JtBBoxHierarchy");
      EXPECT_EQ(e.functionName(), "initQuantumData");
      EXPECT_EQ(e.expression(), "Invalid shape bbox");
      EXPECT_EQ(e.code(), 1);
    }
    EXPECT_EQ(o, V3());
    EXPECT_EQ(s, V3());
    EXPECT_EQ(inv, V3());
  }
}

TEST_F(BBHierFrameTest, QuantisationTable) {
  // Frame of [0, 1023] x [0, 1023] x [5, 5]: cell size 1, z flat.
  SoupHier h;
  V3 o, s, inv;
  ASSERT_TRUE(h.initQuantumData(Box(V3(0, 0, 5), V3(1023, 1023, 5)), o, s, inv));
  EXPECT_EQ(inv[2], 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    Box box;
    unsigned lo[3], hi[3];
  };
  const Case cases[] = {
      {"inside", Box(V3(10.5f, 20, 5), V3(11.2f, 30.9f, 5)), {10, 20, 0}, {12, 31, 1}},
      {"at the frame's maximum", Box(V3(1000, 0, 5), V3(1023, 1023, 5)), {1000, 0, 0}, {1023, 1023, 1}},
      {"below the frame", Box(V3(-50, -1, 5), V3(-20, 0.5f, 5)), {0, 0, 0}, {0, 1, 1}},
      {"above the frame", Box(V3(2000, 1e30f, 5), V3(3000, 1e31f, 5)), {1023, 1023, 0}, {1023, 1023, 1}},
      {"NaN", Box(V3(nan, 3, nan), V3(nan, 4, nan)), {0, 3, 0}, {1023, 5, 1023}},
      {"infinite", Box(V3(-inf, 3, 5), V3(inf, 4, 5)), {0, 3, 0}, {1023, 5, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jt::QBBox q;
    SoupHier::_quantize(c.box, o, inv, q);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(q.lo(a), c.lo[a]) << "axis " << a;
      EXPECT_EQ(q.hi(a), c.hi[a]) << "axis " << a;
    }
    EXPECT_EQ(q.qmin >> 30, 0u);
    EXPECT_EQ(q.qmax >> 30, 0u);
  }
}

TEST_F(BBHierFrameTest, DequantisedBoxesEncloseTheirFloatBoxes) {
  SoupHier h;
  const Box frame(V3(-3.7f, 10.0f, 1e-3f), V3(12.1f, 10.5f, 2e-3f));
  ASSERT_TRUE(h.initQuantumData(frame, h._vQuantOrigin, h._vQuantStep, h._vQuantInvStep));
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int k = 0; k < 2000; ++k) {
    Box b;
    for (int a = 0; a < 3; ++a) {
      float x = frame.min[a] + u(rng) * (frame.max[a] - frame.min[a]);
      float y = frame.min[a] + u(rng) * (frame.max[a] - frame.min[a]);
      b.min[a] = std::min(x, y);
      b.max[a] = std::max(x, y);
    }
    Jt::QBBox q;
    SoupHier::_quantize(b, h._vQuantOrigin, h._vQuantInvStep, q);
    const Box d = h._dequantize(q);
    for (int a = 0; a < 3; ++a) {
      const float tol = 1e-5f * (frame.max[a] - frame.min[a]);
      EXPECT_LE(d.min[a], b.min[a] + tol);
      EXPECT_GE(d.max[a], b.max[a] - tol);
    }
  }
}

TEST(BBHierSortTest, InstancesSortPermutationsWithManyEqualKeys) {
  std::mt19937 rng(5);
  for (unsigned n : {0u, 1u, 31u, 32u, 33u, 34u, 10000u}) {
    SCOPED_TRACE(n);
    std::vector<Jt::Internal::JtBBH2IntervalEnd> ends(n);
    std::vector<Jt::IndexedFloatValue> vals(n);
    std::vector<unsigned> atoms(n);
    std::vector<Jt::BBHierHilbertKey> keys(n);
    for (unsigned i = 0; i < n; ++i) {
      ends[i] = {int(rng() % 3) - 1, int(rng() % 3)};
      vals[i] = Jt::IndexedFloatValue(i, float(rng() % 3));
      atoms[i] = i;
      keys[i].code = (rng() % 3) << 5 | (rng() % 10);
    }
    auto endsSorted = ends;
    Jt::bbhSort(endsSorted.data(), n);
    EXPECT_TRUE(std::is_sorted(endsSorted.begin(), endsSorted.end(), [](auto& a, auto& b) {
      return a.coord < b.coord || (a.coord == b.coord && a.kind < b.kind);
    }));
    auto valsSorted = vals;
    Jt::bbhSort(valsSorted.data(), n);
    EXPECT_TRUE(std::is_sorted(valsSorted.begin(), valsSorted.end(), [](auto& a, auto& b) { return a.value > b.value; }));
    std::vector<unsigned> idx;
    for (auto& v : valsSorted) idx.push_back(v.index);
    std::sort(idx.begin(), idx.end());
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(idx[i], i);
    Jt::bbhSort(atoms.data(), n, keys.data());
    EXPECT_TRUE(std::is_sorted(atoms.begin(), atoms.end(),
                               [&](unsigned a, unsigned b) { return keys[a].order() < keys[b].order(); }));
    std::vector<unsigned> perm = atoms;
    std::sort(perm.begin(), perm.end());
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(perm[i], i);
    // A budget of 0 takes the heap sort at once.
    auto heap = ends;
    Jt::bbhSort(heap.data(), n, 0u);
    EXPECT_TRUE(std::equal(heap.begin(), heap.end(), endsSorted.begin(),
                           [](auto& a, auto& b) { return a.coord == b.coord && a.kind == b.kind; }));
  }
}

TEST(BBHierHelpersTest, HilbertIndexIsABijectionOfFaceAdjacentCells) {
  // Order 4: 4096 cells, every index used once, successive cells one step apart.
  const unsigned order = 4, side = 1u << order;
  std::vector<int> cellOf(side * side * side, -1);
  for (unsigned x = 0; x < side; ++x) {
    for (unsigned y = 0; y < side; ++y) {
      for (unsigned z = 0; z < side; ++z) {
        const uint32_t h = Jt::hilbert3(x, y, z, order);
        ASSERT_LT(h, cellOf.size());
        ASSERT_EQ(cellOf[h], -1) << "index used twice";
        cellOf[h] = int((x * side + y) * side + z);
      }
    }
  }
  for (std::size_t h = 1; h < cellOf.size(); ++h) {
    const int a = cellOf[h - 1], b = cellOf[h];
    const int dx = a / int(side * side) - b / int(side * side), dy = (a / int(side)) % int(side) - (b / int(side)) % int(side),
              dz = a % int(side) - b % int(side);
    ASSERT_EQ(std::abs(dx) + std::abs(dy) + std::abs(dz), 1) << "indices " << h - 1 << ", " << h;
  }
  EXPECT_LT(Jt::hilbert3(511, 511, 511, 9), 1u << 27);
}

TEST(BBHierHelpersTest, BitSizeAxesAndGapRating) {
  EXPECT_EQ(Jt::bitsize(0), 0u);
  EXPECT_EQ(Jt::bitsize(1), 1u);
  EXPECT_EQ(Jt::bitsize(1023), 10u);
  EXPECT_EQ(Jt::bitsize(0xffffffffu), 32u);

  struct Case {
    unsigned lo[3], hi[3];
    unsigned order[3];
  };
  const Case cases[] = {
      {{0, 0, 0}, {5, 9, 1}, {1, 0, 2}},
      {{0, 0, 0}, {4, 4, 4}, {0, 1, 2}},  // ties keep the preset order
      {{0, 0, 0}, {1, 5, 5}, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    Jt::QBBox b(c.lo[0] | c.lo[1] << 10 | c.lo[2] << 20, c.hi[0] | c.hi[1] << 10 | c.hi[2] << 20);
    unsigned axes[3] = {0, 1, 2};
    Jt::Internal::sortAxes(b, axes);
    EXPECT_EQ(std::vector<unsigned>(axes, axes + 3), std::vector<unsigned>(c.order, c.order + 3));
  }

  // Two clusters [0, 2] x 5 and [10, 12] x 5: the clean gap is (2, 10), cost 0.
  std::vector<Jt::Internal::JtBBH2IntervalEnd> ends;
  for (int k = 0; k < 5; ++k) ends.push_back({-1, 0}), ends.push_back({1, 2});
  for (int k = 0; k < 5; ++k) ends.push_back({-1, 10}), ends.push_back({1, 12});
  Jt::bbhSort(ends.data(), unsigned(ends.size()));
  unsigned k = 99;
  EXPECT_EQ(Jt::Internal::considerAxis(ends.data(), unsigned(ends.size()), 10, k), 0.0f);
  EXPECT_EQ(ends[k].coord, 2);
  EXPECT_EQ(ends[k + 1].coord, 10);
  // All intervals equal: no gap with atoms on both sides.
  std::vector<Jt::Internal::JtBBH2IntervalEnd> same(6, {0, 7});
  EXPECT_EQ(Jt::Internal::considerAxis(same.data(), 6, 6, k), std::numeric_limits<float>::max());
}

TEST(BBHierHelpersTest, HistogramRatingEqualsRatingTheSortedEnds) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const int lo = int(rng() % 100), hi = lo + int(rng() % 40);
    const unsigned n = 1 + rng() % 60;
    std::vector<unsigned> hist(3 * unsigned(hi - lo + 1), 0u);
    std::vector<Jt::Internal::JtBBH2IntervalEnd> ends;
    for (unsigned i = 0; i < n; ++i) {
      int a = lo + int(rng() % unsigned(hi - lo + 1)), b = lo + int(rng() % unsigned(hi - lo + 1));
      if (a > b) std::swap(a, b);
      if (rng() % 4 == 0) b = a;
      if (a == b) {
        ends.push_back({0, a});
        ++hist[3 * unsigned(a - lo) + 1];
      } else {
        ends.push_back({-1, a});
        ends.push_back({1, b});
        ++hist[3 * unsigned(a - lo)];
        ++hist[3 * unsigned(b - lo) + 2];
      }
    }
    Jt::bbhSort(ends.data(), unsigned(ends.size()));
    unsigned k = 0;
    const float expected = Jt::Internal::considerAxis(ends.data(), unsigned(ends.size()), n, k);
    int gLo = -7, gHi = -7;
    const float got = Jt::Internal::considerAxisHistogram(hist.data(), lo, hi, n, gLo, gHi);
    ASSERT_EQ(got, expected);
    if (expected < std::numeric_limits<float>::max()) {
      EXPECT_EQ(gLo, ends[k].coord);
      EXPECT_EQ(gHi, ends[k + 1].coord);
    }
  }
}

TEST(BBHierHelpersTest, OctantMaskIsClosedAndReportsOneHalfOfAFlatAxis) {
  const float parent[6] = {0, 0, 0, 2, 2, 2};
  struct Case {
    const char* name;
    float box[6];
    uint8_t mask;
  };
  const Case cases[] = {
      {"low corner", {0.1f, 0.1f, 0.1f, 0.5f, 0.5f, 0.5f}, 0x01},
      {"touching the centre planes", {0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f}, 0xff},
      {"upper x half", {1.5f, 0.1f, 0.1f, 1.9f, 0.2f, 0.2f}, 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t m = 0;
    Jt::bboxOctantMask(parent, c.box, m);
    EXPECT_EQ(m, c.mask);
  }
  const float flat[6] = {0, 0, 5, 2, 2, 5};
  const float onPlane[6] = {0.1f, 0.1f, 5, 0.5f, 0.5f, 5};
  uint8_t m = 0;
  Jt::bboxOctantMask(flat, onPlane, m);
  EXPECT_EQ(m, 0x01) << "the flat z axis gives the lower half only";
}

TEST(BBHierHelpersTest, BitVector) {
  pfs::ToolkitScope toolkit;
  JtBitVec bits;
  ASSERT_TRUE(bits.setLength(70));
  EXPECT_FALSE(bits.isSet(69));
  bits.set(0);
  bits.set(33);
  bits.set(69);
  EXPECT_TRUE(bits.isSet(0) && bits.isSet(33) && bits.isSet(69));
  EXPECT_FALSE(bits.isSet(1) || bits.isSet(32) || bits.isSet(68));
  bits.unsetAll();
  EXPECT_FALSE(bits.isSet(33));
  bits.setAll();
  ASSERT_TRUE(bits.setLength(100));
  EXPECT_TRUE(bits.isSet(69));
  EXPECT_FALSE(bits.isSet(70)) << "bits beyond the old length start at 0";
}

}  // namespace
