// Counting protocol of Jt::SharedPtr and the reference rules of Jt::SharedPtrVec.
#include <jt/JtSharedPtr.h>
#include <jt/JtSharedPtrVec.h>

#include <gtest/gtest.h>

#include <pfs/PlatformSeams.h>

#include <thread>
#include <vector>

namespace {

// A counted object that reports its hook calls and its deletion.
struct Probe : JtRefCounted {
  int* hooks;
  bool* deleted;
  JtRefCounted* keepAlive = nullptr;  // released by this object's destructor
  Probe(int* h, bool* d) : hooks(h), deleted(d) {}
  void _releaseHook() override { ++*hooks; }
  ~Probe() override {
    *deleted = true;
    Jt::release(keepAlive);
  }
};

struct Probes {
  static constexpr int kN = 4;
  int hooks[kN] = {};
  bool deleted[kN] = {};
  Probe* p[kN];
  Probes() {
    for (int i = 0; i < kN; ++i) p[i] = new Probe(&hooks[i], &deleted[i]);
  }
};

TEST(SharedPtrProtocol, CountsHooksAndDeletion) {
  struct Case {
    const char* name;
    void (*run)(Probe*);
    int32_t countAfter;  // -1: deleted
    int hooks;
  } cases[] = {
      {"new object stays at 0", [](Probe*) {}, 0, 0},
      {"one holder, destroyed", [](Probe* p) { Jt::SharedPtr<Probe> h(p); }, -1, 1},
      {"two holders, one left",
       [](Probe* p) {
         static Jt::SharedPtr<Probe> survivor;
         survivor = p;
         { Jt::SharedPtr<Probe> h(p); }
         EXPECT_EQ(p->refCount(), 1);
         survivor.reset();
       },
       -1, 2},
      {"self assignment touches nothing",
       [](Probe* p) {
         Jt::SharedPtr<Probe> h(p);
         h = p;
         const Jt::SharedPtr<Probe>& same = h;
         h = same;
         EXPECT_EQ(p->refCount(), 1);
         h.release();  // leave it at 1 for the check below
       },
       1, 0},
      {"move does not count",
       [](Probe* p) {
         Jt::SharedPtr<Probe> a(p);
         Jt::SharedPtr<Probe> b(std::move(a));
         EXPECT_TRUE(a.isNull());
         EXPECT_EQ(p->refCount(), 1);
         b.release();
       },
       1, 0},
      {"release at count 0 is a no-op", [](Probe* p) { Jt::release(p); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probes s;
    c.run(s.p[0]);
    if (c.countAfter < 0) {
      EXPECT_TRUE(s.deleted[0]);
    } else {
      EXPECT_FALSE(s.deleted[0]);
      EXPECT_EQ(s.p[0]->refCount(), c.countAfter);
      delete s.p[0];
    }
    EXPECT_EQ(s.hooks[0], c.hooks);
    for (int i = 1; i < Probes::kN; ++i) delete s.p[i];
  }
}

TEST(SharedPtrProtocol, NewReferenceIsTakenBeforeTheOldIsDropped) {
  Probes s;
  s.p[0]->keepAlive = s.p[1];
  s.p[1]->_addRef();  // only p[0] keeps p[1] alive
  Jt::SharedPtr<Probe> h(s.p[0]);
  h = s.p[1];  // deletes p[0], which drops its reference to p[1]
  EXPECT_TRUE(s.deleted[0]);
  EXPECT_FALSE(s.deleted[1]);
  EXPECT_EQ(s.p[1]->refCount(), 1);
  h.reset();
  EXPECT_TRUE(s.deleted[1]);
  delete s.p[2];
  delete s.p[3];
}

TEST(SharedPtrProtocol, DerivedHoldersAssignToBaseHolders) {
  Probes s;
  Jt::SharedPtr<Probe> derived(s.p[0]);
  Jt::SharedPtr<JtRefCounted> base;
  base = derived;
  EXPECT_EQ(s.p[0]->refCount(), 2);
  derived.reset();
  base.reset();
  EXPECT_TRUE(s.deleted[0]);
  for (int i = 1; i < Probes::kN; ++i) delete s.p[i];
}

TEST(SharedPtrProtocol, ConcurrentHoldersDeleteExactlyOnce) {
  bool deleted = false;
  struct Quiet : JtRefCounted {
    bool* deleted;
    explicit Quiet(bool* d) : deleted(d) {}
    ~Quiet() override { *deleted = true; }
  };
  auto* obj = new Quiet(&deleted);
  {
    Jt::SharedPtr<Quiet> root(obj);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&root] {
        for (int i = 0; i < 20000; ++i) {
          Jt::SharedPtr<Quiet> a(root);
          Jt::SharedPtr<Quiet> b = a;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(deleted);
    EXPECT_EQ(obj->refCount(), 1);
  }
  EXPECT_TRUE(deleted);
}

class SharedPtrVecTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
  Probes s_;
  // Holds one reference to each probe for the whole test, so counts are readable.
  Jt::SharedPtr<Probe> keep_[Probes::kN] = {s_.p[0], s_.p[1], s_.p[2], s_.p[3]};
  int32_t count(int i) const { return s_.p[i]->refCount(); }
};

TEST_F(SharedPtrVecTest, AppendTakesOverOrAddsReferences) {
  Jt::SharedPtrVec<Probe> v;
  Jt::SharedPtr<Probe> given(s_.p[0]);
  v.append(std::move(given));
  EXPECT_TRUE(given.isNull());
  EXPECT_EQ(count(0), 2);
  Probe* three[] = {s_.p[1], s_.p[2], s_.p[3]};
  v.append(three, 3);
  EXPECT_EQ(count(1), 2);
  EXPECT_EQ(count(3), 2);
  const int hooksBefore = s_.hooks[0];
  v.preallocate(50);  // references move with the block
  EXPECT_EQ(count(0), 2);
  EXPECT_EQ(s_.hooks[0], hooksBefore);
}

TEST_F(SharedPtrVecTest, AssignRemoveAndSetLength) {
  Probe* abc[] = {s_.p[0], s_.p[1], s_.p[2]};
  Jt::SharedPtrVec<Probe> v;
  v.assign(abc, 3);
  EXPECT_EQ(count(1), 2);
  v.assign(abc, 3);  // the same pointers in the same order
  EXPECT_EQ(count(0), 2);
  EXPECT_EQ(s_.hooks[0], 0);

  v.remove(1, 1);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.at(0), s_.p[0]);
  EXPECT_EQ(v.at(1), s_.p[2]);
  EXPECT_EQ(count(1), 1);  // b released once
  EXPECT_EQ(count(2), 2);  // c unchanged after the move

  const unsigned cap = v.capacity();
  v.assign(abc, 0);
  EXPECT_EQ(count(0), 1);
  EXPECT_EQ(count(2), 1);
  EXPECT_EQ(v.capacity(), cap);  // the block stays

  v.assign(abc, 3);
  v.setLength(1);
  EXPECT_EQ(count(0), 2);
  EXPECT_EQ(count(1), 1);
  EXPECT_EQ(count(2), 1);
}

TEST_F(SharedPtrVecTest, AssigningPointersThatOnlyTheArrayKeepsAlive) {
  int hooks = 0;
  bool deleted = false;
  Probe* lone = new Probe(&hooks, &deleted);
  Jt::SharedPtrVec<Probe> v;
  Jt::SharedPtr<Probe> tmp(lone);
  v.append(std::move(tmp));  // the array holds the only reference
  Probe* grow[] = {lone, s_.p[0], s_.p[1], s_.p[2]};
  v.assign(grow, 4);  // past the capacity: a new block
  EXPECT_FALSE(deleted);
  EXPECT_EQ(lone->refCount(), 1);
  Jt::SharedPtrVec<Probe> copy(v);
  EXPECT_EQ(lone->refCount(), 2);
  // Appending the array's own pointers across a reallocation.
  copy.shrink();
  copy.append(reinterpret_cast<Probe* const*>(copy.data()), copy.size());
  ASSERT_EQ(copy.size(), 8u);
  EXPECT_EQ(copy.at(4), lone);
  EXPECT_EQ(lone->refCount(), 3);
}

// Within the capacity, reordering objects that only the array keeps alive: every
// new reference is taken before an old one goes, so none is deleted on the way.
TEST_F(SharedPtrVecTest, ReorderingWithinTheCapacityKeepsLoneObjectsAlive) {
  struct Case {
    const char* name;
    std::vector<int> from, to;  // indices into the lone objects
  } cases[] = {
      {"swap two", {0, 1}, {1, 0}},
      {"rotate three", {0, 1, 2}, {2, 0, 1}},
      {"shrink to the last", {0, 1, 2}, {2}},
      {"grow within the capacity", {0, 1}, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int hooks[3] = {};
    bool deleted[3] = {};
    Probe* lone[3];
    for (int i = 0; i < 3; ++i) lone[i] = new Probe(&hooks[i], &deleted[i]);
    Jt::SharedPtrVec<Probe> v;
    v.preallocate(3);
    for (int i : c.from) v.append(Jt::SharedPtr<Probe>(lone[i]));
    Jt::SharedPtr<Probe> extra(c.from.size() < 3 ? lone[2] : nullptr);  // keeps an unused object alive
    std::vector<Probe*> src;
    for (int i : c.to) src.push_back(lone[i]);
    ASSERT_TRUE(v.assign(src.data(), unsigned(src.size())));
    ASSERT_EQ(v.size(), src.size());
    for (unsigned k = 0; k < v.size(); ++k) {
      ASSERT_FALSE(deleted[c.to[k]]);
      EXPECT_EQ(v.at(k), src[k]);
      EXPECT_EQ(src[k]->refCount(), extra.get() == src[k] ? 2 : 1);
    }
    extra.reset();
    v.setLength(0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(deleted[i]);
  }
}

}  // namespace
