// JtVec: growth rule, exact sizing, element lifetimes, the platform's byte count,
// failed allocations and the error reports.
#include <jt/JtVec.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pfs/PlatformSeams.h>

namespace {

using pfs::PlatformSeams;

struct Vec3 {
  float x, y, z;
};
static_assert(sizeof(Vec3) == 12, "three floats");

// Expects `fn` to raise the array report with exactly these fields.
template <class Fn>
void expectReport(Fn fn, const char* function, const char* expression, int code) {
  try {
    fn();
    ADD_FAILURE() << "no error raised; expected " << expression;
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.className(), "JtVecBase");
    EXPECT_EQ(e.functionName(), function);
    EXPECT_EQ(e.expression(), expression);
    EXPECT_EQ(e.code(), code);
  }
}

class JtVecTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(JtVecTest, SingleAppendsFollowTheGrowthRule) {
  JtVec<unsigned> v;
  std::vector<unsigned> caps;  // each capacity the array passes through
  for (unsigned i = 0; i < 30; ++i) {
    v.append(i);
    if (caps.empty() || caps.back() != v.capacity()) caps.push_back(v.capacity());
  }
  EXPECT_EQ(caps, (std::vector<unsigned>{1, 2, 3, 4, 6, 9, 13, 19, 28, 42}));
  for (unsigned i = 0; i < 30; ++i) EXPECT_EQ(v[i], i);
}

TEST_F(JtVecTest, RangeAppendTakesTheLargerOfNeedAndGrowth) {
  struct Case {
    const char* name;
    unsigned appended;
    unsigned expectedCapacity;
  } cases[] = {{"past the growth step", 20, 30}, {"within the growth step", 2, 15}, {"nothing", 0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JtVec<int> v(10);
    v.setLength(10);
    std::vector<int> src(c.appended, 7);
    EXPECT_TRUE(v.append(src.data(), c.appended));
    EXPECT_EQ(v.size(), 10 + c.appended);
    EXPECT_EQ(v.capacity(), c.expectedCapacity);
  }
}

TEST_F(JtVecTest, GrowingIndexAccess) {
  JtVec<float> a;
  a[5] = 1.5f;
  EXPECT_EQ(a.size(), 6u);
  EXPECT_EQ(a.capacity(), 6u);
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(a[i], 0.0f);

  JtVec<float> b(10);
  b.setLength(2);
  b[0] = 4.0f;
  b[1] = 5.0f;
  b[3] = 9.0f;
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(b.capacity(), 10u);
  EXPECT_EQ(b[2], 0.0f);
  b[1] = 6.0f;  // inside: no change of length
  EXPECT_EQ(b.size(), 4u);
}

TEST_F(JtVecTest, ExactSizingAndShrink) {
  const int64_t base = g_pInstanceJtPlatform->memoryInUse();  // objects other tests keep
  JtVec<int> v(10);
  v.setLength(12);
  EXPECT_EQ(v.capacity(), 12u);
  v.setLength(3);
  EXPECT_EQ(v.capacity(), 12u);
  v.shrink();
  EXPECT_EQ(v.capacity(), 3u);
  v.setLength(0);
  v.shrink();
  EXPECT_EQ(v.capacity(), 0u);
  EXPECT_EQ(v.data(), nullptr);
  EXPECT_EQ(g_pInstanceJtPlatform->memoryInUse(), base);

  JtVec<int> e;
  EXPECT_TRUE(e.append(nullptr, 0));
  EXPECT_EQ(e.data(), nullptr);

  JtVec<int> five(9);
  for (int i = 0; i < 5; ++i) five.append(i);
  JtVec<int> copy(five);
  EXPECT_EQ(copy.capacity(), 5u);
  EXPECT_EQ(copy.size(), 5u);
  JtVec<int> none;
  JtVec<int> copyOfNone(none);
  EXPECT_EQ(copyOfNone.data(), nullptr);
}

TEST_F(JtVecTest, MoveAssignmentHandsTheFormerBlockToTheSource) {
  JtVec<int> a(8), b(3);
  a.append(1);
  b.append(2);
  const int* aBlock = a.data();
  const int* bBlock = b.data();
  a = std::move(b);
  EXPECT_EQ(a.data(), bBlock);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(b.data(), aBlock);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 8u);

  JtVec<int> c(4);
  c.append(5);
  a.assign(std::move(c));  // takes c's block, gives a's back
  EXPECT_EQ(a.capacity(), 4u);
  EXPECT_EQ(c.data(), nullptr);
}

TEST_F(JtVecTest, RemoveAndFind) {
  auto letters = [] {
    JtVec<char> v;
    for (char c : std::string("abcdef")) v.append(c);
    return v;
  };
  auto text = [](const JtVec<char>& v) { return std::string(v.data(), v.size()); };
  struct Case {
    const char* name;
    unsigned start, n;
    std::string expected;
  } cases[] = {{"inside", 2, 3, "abf"},
               {"past the end cuts", 4, 10, "abcd"},
               {"all from start", 0, 0xffffffffu, ""},
               {"none", 0, 0, "abcdef"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JtVec<char> v = letters();
    EXPECT_TRUE(v.remove(c.start, c.n));
    EXPECT_EQ(text(v), c.expected);
  }
  JtVec<char> v = letters();
  expectReport([&] { v.remove(6, 1); }, "remove", "JtVecBASE<T,S,Alloc>::remove() -- start>=size() .", 1);
  EXPECT_EQ(text(v), "abcdef");
  JtVec<char> empty;
  EXPECT_TRUE(empty.remove(3, 2));

  JtVec<int> f;
  for (int x : {4, 8, 15, 16, 8}) f.append(x);
  unsigned i = 99;
  EXPECT_TRUE(f.find(8, i, 0));
  EXPECT_EQ(i, 1u);
  EXPECT_TRUE(f.find(8, i, 2));
  EXPECT_EQ(i, 4u);
  EXPECT_FALSE(f.find(8, i, 7));
  EXPECT_EQ(i, 7u);
  EXPECT_FALSE(f.find(42, i, 0));
  EXPECT_EQ(i, 5u);
}

TEST_F(JtVecTest, ByteCountMovesByTheBlocksReplaced) {
  const int64_t base = g_pInstanceJtPlatform->memoryInUse();  // objects other tests keep
  JtVec<Vec3> v(4);
  v.setLength(4);
  PlatformSeams::MemoryTrace trace;
  v.append(Vec3{1, 2, 3});  // capacity 4 -> 6
  EXPECT_EQ(trace.deltas(), (std::vector<int64_t>{-48, 72}));
  EXPECT_EQ(g_pInstanceJtPlatform->memoryInUse(), base + 72);
  trace.clear();
  {
    JtVec<Vec3> none;
  }
  EXPECT_TRUE(trace.deltas().empty());
}

// Every growing operation, each with the allocation it needs failing: the array is
// left exactly as it was and the "pNewVec" report is raised.
TEST_F(JtVecTest, FailedAllocationLeavesTheArrayAsItWas) {
  struct Case {
    const char* name;
    void (*op)(JtVec<int>&);
  } cases[] = {
      {"append", [](JtVec<int>& v) { v.append(9); }},
      {"pushBack", [](JtVec<int>& v) { v.pushBack(9); }},
      {"append range", [](JtVec<int>& v) { int s[8] = {}; v.append(s, 8); }},
      {"setLength", [](JtVec<int>& v) { v.setLength(40); }},
      {"preallocate", [](JtVec<int>& v) { v.preallocate(40); }},
      {"index", [](JtVec<int>& v) { v[30] = 1; }},
      {"ensureIndex", [](JtVec<int>& v) { v.ensureIndex(30); }},
      {"assign", [](JtVec<int>& v) { int s[20] = {}; v.assign(s, 20); }},
      {"shrink", [](JtVec<int>& v) { v.setLength(2); v.shrink(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JtVec<int> v(4);
    for (int i = 0; i < 4; ++i) v.append(i * 10);
    if (std::string(c.name) == "shrink") v.setLength(2);
    const int* block = v.data();
    const unsigned len = v.size(), cap = v.capacity();
    const int64_t bytes = g_pInstanceJtPlatform->memoryInUse();
    {
      pfs::AllocFailure fail(1);
      expectReport([&] { c.op(v); }, "reallocMem", "pNewVec", 5);
    }
    EXPECT_EQ(v.data(), block);
    EXPECT_EQ(v.size(), len);
    EXPECT_EQ(v.capacity(), cap);
    EXPECT_EQ(g_pInstanceJtPlatform->memoryInUse(), bytes);
    for (unsigned i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], int(i) * 10);
  }
  pfs::AllocFailure fail(1);
  expectReport([] { JtVec<int> r(16); }, "reallocMem", "pNewVec", 5);
}

TEST_F(JtVecTest, SizesThatDoNotFitAreRefusedBeforeAnythingChanges) {
  JtVec<unsigned> v;
  v.append(1u);
  expectReport([&] { v[0xffffffffu] = 1; }, "reallocMem", "cNewAllocBytes > cOldAllocBytes", 5);
  unsigned dummy = 0;
  expectReport([&] { v.append(&dummy, 0xffffffffu); }, "reallocMem", "cNewAllocBytes > cOldAllocBytes", 5);
  // 2^29 doubles are 4 GiB: the byte count does not fit 32 bits.
  JtVec<double> d;
  expectReport([&] { d.setLength(0x20000000u); }, "reallocMem", "cNewAllocBytes > cOldAllocBytes", 5);
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v.capacity(), 1u);
  EXPECT_EQ(d.capacity(), 0u);
}

TEST_F(JtVecTest, AppendingItsOwnElementsAcrossAReallocation) {
  JtVec<int> v(3);
  for (int x : {1, 2, 3}) v.append(x);
  v.append(v[0]);  // full: the block is replaced while the value lives in it
  v.append(v.data() + 1, 3);
  ASSERT_EQ(v.size(), 7u);
  const int expected[] = {1, 2, 3, 1, 2, 3, 1};
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(v[i], expected[i]);

  JtVec<JtVec<unsigned>> nested(1);
  nested.setLength(1);
  nested[0u].append(42u);
  nested.append(nested[0u]);
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[1u][0u], 42u);
  EXPECT_EQ(nested[0u][0u], 42u);
}

// Elements that own storage: constructed only up to the length, moved on
// reallocation, destroyed as they leave.
struct Tracked {
  static int live;
  std::string payload = "x";
  Tracked() { ++live; }
  Tracked(const Tracked& o) : payload(o.payload) { ++live; }
  Tracked(Tracked&& o) noexcept : payload(std::move(o.payload)) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() { --live; }
};
int Tracked::live = 0;

TEST_F(JtVecTest, OwningElementsLiveExactlyInTheLiveRange) {
  Tracked::live = 0;
  {
    JtVec<Tracked> v;
    v[4].payload = "five";
    EXPECT_EQ(Tracked::live, 5);
    v.preallocate(100);
    EXPECT_EQ(Tracked::live, 5);
    EXPECT_EQ(v[4u].payload, "five");
    v.setLength(2);
    EXPECT_EQ(Tracked::live, 2);
    v.remove(0, 1);
    EXPECT_EQ(Tracked::live, 1);
    JtVec<Tracked> w(v);
    EXPECT_EQ(Tracked::live, 2);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(JtVecStopped, ArraysFreedAfterTheToolkitStopped) {
  JtLib::init();
  auto* v = new JtVec<int>();
  v->append(1);
  JtLib::fini();
  delete v;  // gives its block back without a platform instance
  SUCCEED();
}

}  // namespace
