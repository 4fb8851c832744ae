// The shape-data iterators: the strided walk (positions, null ends, reset, huge
// advances, interleaved data, owner references) and the index-list iterator.
#include <jt/JtStrideIter.h>
#include <NuVoUtilsNuCoordIter.h>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include <pfs/PlatformSeams.h>

namespace {

using Stride = JtStrideIter<float, 3>;

// The walk the toolkit's add-primitive performs: reset, then advance(1) and read
// until null. Collects the elements' first values.
std::vector<float> walk(JtShapeDataIter<float, 3>& it) {
  std::vector<float> out;
  it.reset();
  for (const float* p = it.advance(1); p != nullptr; p = it.advance(1)) {
    out.push_back(p[0]);
    if (out.size() > 100) break;
  }
  return out;
}

const float kPts[] = {0, 0.5f, 0.25f, 1, 1.5f, 1.25f, 2, 2.5f, 2.25f, 3, 3.5f, 3.25f};

TEST(JtStrideIterTest, WalksPackedPoints) {
  Stride it(kPts, 4, 3, nullptr);
  EXPECT_EQ(it.count(), 4);
  EXPECT_EQ(it.current(), nullptr);  // before the first element, not data - 3
  EXPECT_EQ(it.advance(1), kPts);
  EXPECT_EQ(it.advance(3), kPts + 9);
  EXPECT_EQ(it.advance(1), nullptr);
  EXPECT_EQ(it.remaining(), 1);
  EXPECT_EQ(it.reset(), -3);
  EXPECT_EQ(it.current(), nullptr);
  EXPECT_EQ(it.advance(1), kPts);
  EXPECT_EQ(walk(it), (std::vector<float>{0, 1, 2, 3}));
}

TEST(JtStrideIterTest, InterleavedStride) {
  // Point and normal pairs: the points are 6 floats apart.
  const float pn[] = {1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0, 1};
  Stride it(pn, 3, 6, nullptr);
  EXPECT_EQ(walk(it), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(it.reset(), -6);
}

TEST(JtStrideIterTest, NullAndDegenerateInputsGiveNull) {
  struct Case {
    const char* name;
    const float* data;
    int count, stride;
  };
  const Case cases[] = {
      {"null data", nullptr, 4, 3}, {"zero count", kPts, 0, 3}, {"negative count", kPts, -2, 3},
      {"zero stride", kPts, 4, 0},  {"negative stride", kPts, 4, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stride it(c.data, c.count, c.stride, nullptr);
    EXPECT_EQ(it.current(), nullptr);
    EXPECT_TRUE(walk(it).empty());
    EXPECT_EQ(it.advance(2), nullptr);
  }
}

TEST(JtStrideIterTest, HugeAdvancesStayInRange) {
  Stride it(kPts, 4, 3, nullptr);
  EXPECT_EQ(it.advance(INT_MAX), nullptr);
  EXPECT_EQ(it.advance(INT_MAX), nullptr);
  EXPECT_EQ(it.cursor(), it.end());
  EXPECT_EQ(it.advance(INT_MIN), nullptr);
  EXPECT_EQ(it.cursor(), -3);
  EXPECT_EQ(it.advance(1), kPts);
  Stride big(kPts, INT_MAX, 3, nullptr);  // count x stride does not fit an int
  EXPECT_EQ(big.advance(1), kPts);
  EXPECT_GT(big.end(), 0);
}

class Probe : public JtRefCounted {
public:
  explicit Probe(int* deaths, JtRefCounted* keep = nullptr) : deaths_(deaths), keep_(keep) {}
  ~Probe() override { ++*deaths_; }

private:
  int* deaths_;
  Jt::SharedPtr<JtRefCounted> keep_;
};

TEST(JtStrideIterTest, OwnerReferences) {
  pfs::ToolkitScope toolkit;
  int deaths = 0;
  Jt::SharedPtr<Probe> a(new Probe(&deaths));
  {
    Stride it(kPts, 4, 3, a.get());
    EXPECT_EQ(a->refCount(), 2);
    it.advance(2);
    EXPECT_TRUE(it.setData(kPts + 3, 2, 3, a.get()));
    EXPECT_EQ(a->refCount(), 2);  // the same owner: no change
    EXPECT_EQ(it.current(), nullptr);
    EXPECT_EQ(it.advance(1), kPts + 3);
    EXPECT_EQ(it.count(), 2);
  }
  EXPECT_EQ(a->refCount(), 1);
  EXPECT_EQ(deaths, 0);

  // A new owner that only the old owner keeps alive survives the switch.
  Probe* inner = new Probe(&deaths);
  Probe* outer = new Probe(&deaths, inner);
  {
    Stride it(kPts, 4, 3, outer);
    it.setData(kPts, 4, 3, inner);  // drops outer (deleted), which dropped its hold on inner
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(inner->refCount(), 1);
    EXPECT_EQ(it.owner(), inner);
    it.setData(kPts, 4, 3, nullptr);
    EXPECT_EQ(deaths, 2);
  }
}

TEST(NuVoUtilsNuCoordIterTest, WalksThroughTheIndexList) {
  RWClassicTValOrderedVector<LmVec3F> pts;
  for (int i = 0; i < 6; ++i) pts.append(LmVec3F(float(i), 0, 0));
  RWClassicTValOrderedVector<long> idx;
  for (long i : {5L, 3L, 0L, 1L, 4L}) idx.append(i);
  NuVoUtilsNuCoordIter it(0, 5, &pts, &idx);
  EXPECT_EQ(it.current(), nullptr);
  EXPECT_EQ(it.reset(), -1);
  EXPECT_EQ(it.remaining(), 5);
  EXPECT_EQ(it.count(), 5);
  std::vector<float> got;
  for (int k = 0; k < 5; ++k) got.push_back(it.advance(1)[0]);
  EXPECT_EQ(got, (std::vector<float>{5, 3, 0, 1, 4}));
  EXPECT_EQ(it.remaining(), 0);
  EXPECT_EQ(it.advance(1), nullptr);
  EXPECT_EQ(walk(it), (std::vector<float>{5, 3, 0, 1, 4}));

  // A window of the index list: remaining counts what is left of the window.
  NuVoUtilsNuCoordIter part(2, 2, &pts, &idx);
  EXPECT_EQ(part.reset(), 1);
  EXPECT_EQ(part.remaining(), 2);
  part.advance(1);
  EXPECT_EQ(part.remaining(), 1);
  part.advance(1);
  EXPECT_EQ(part.remaining(), 0);
  EXPECT_EQ(walk(part), (std::vector<float>{0, 1}));
}

TEST(NuVoUtilsNuCoordIterTest, BadIndicesRaiseInsteadOfReadingPastTheList) {
  RWClassicTValOrderedVector<LmVec3F> pts;
  pts.append(LmVec3F(1, 2, 3));
  for (long bad : {1L, -1L}) {
    SCOPED_TRACE(bad);
    RWClassicTValOrderedVector<long> idx;
    idx.append(0);
    idx.append(bad);
    NuVoUtilsNuCoordIter it(0, 2, &pts, &idx);
    EXPECT_NE(it.advance(1), nullptr);
    EXPECT_THROW(it.advance(1), RWBoundsErr);
  }
  // A count longer than the index list.
  RWClassicTValOrderedVector<long> one;
  one.append(0);
  NuVoUtilsNuCoordIter it(0, 3, &pts, &one);
  it.advance(1);
  EXPECT_THROW(it.advance(1), RWBoundsErr);
}

}  // namespace
