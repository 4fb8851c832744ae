#include <gtest/gtest.h>

#include <pfs/FaultyStream.h>
#include <pfs/PlatformSeams.h>

#include <NuVoUtilsStreamStorageLocation.h>

namespace {

using Location = NuVoUtilsStreamStorageLocation;

class StreamLocation : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(Location::pSingleton_, nullptr) << "a location outlived the test"; }

  // A stream object over a new faulty stream of n bytes, held by nobody yet.
  NuVoUtilsStreamObject* streamObject(std::size_t n = 64) {
    pfs::FaultyStream* s = pfs::FaultyStream::create(std::vector<uint8_t>(n, 0x5A));
    control_ = s->control();
    auto* o = new NuVoUtilsStreamObject(s);
    s->Release();
    return o;
  }

  pfs::ToolkitScope toolkit_;
  std::shared_ptr<pfs::FaultyStream::Control> control_;
};

TEST_F(StreamLocation, TheTagIsExact) {
  const JtString tag = Location::defaultSpecName();
  EXPECT_EQ(tag, JtString("<<JT_VO_STREAM_STORAGE_LOCATION>>"));
  EXPECT_EQ(tag.length(), 33u);
  Jt::SharedPtr<Location> a(new Location);
  Jt::SharedPtr<Location> b(new Location(JtString("<<JT_VO_STREAM_STORAGE_LOCATION>>")));
  EXPECT_EQ(a->name(), tag);
  EXPECT_FALSE(a->isRelative());
  EXPECT_EQ(a->hash(), b->hash());
  Jt::SharedPtr<Location> other(new Location(JtString("other")));
  EXPECT_NE(a->hash(), other->hash());
}

// Only a location made by the default or the name constructor becomes current, and
// only the current one leaves no current location when destroyed.
TEST_F(StreamLocation, CopiesNeverTakeOverTheCurrentRole) {
  Jt::SharedPtr<Location> first(new Location);
  EXPECT_EQ(Location::pSingleton_, first.get());
  Jt::SharedPtr<Location> second(new Location(JtString("x")));
  EXPECT_EQ(Location::pSingleton_, second.get());
  first = nullptr;  // not current: nothing changes
  EXPECT_EQ(Location::pSingleton_, second.get());

  Jt::SharedPtr<JtStorageLocation> cloned;
  EXPECT_TRUE(second->clone(cloned));
  ASSERT_TRUE(cloned);
  EXPECT_TRUE(cloned->isA(Location::classTypeID()));
  EXPECT_EQ(cloned->name(), JtString("x"));
  Jt::SharedPtr<Location> copied(new Location(*second));
  EXPECT_EQ(Location::pSingleton_, second.get());
  cloned = nullptr;
  copied = nullptr;
  EXPECT_EQ(Location::pSingleton_, second.get()) << "destroying a copy keeps the original current";
  second = nullptr;
  EXPECT_EQ(Location::pSingleton_, nullptr);
}

TEST_F(StreamLocation, SetStreamObjectKeepsTheFirstAndSaysWhenItIgnoresOne) {
  Jt::SharedPtr<Location> loc(new Location);
  EXPECT_FALSE(loc->setStreamObject(nullptr));
  Jt::SharedPtr<NuVoUtilsStreamObject> first(streamObject());
  Jt::SharedPtr<NuVoUtilsStreamObject> second(streamObject());
  EXPECT_TRUE(loc->setStreamObject(first.get()));
  EXPECT_EQ(first->refCount(), 2);
  EXPECT_FALSE(loc->setStreamObject(second.get())) << "a second stream is not read";
  EXPECT_EQ(second->refCount(), 1) << "and not held";
  first = nullptr;  // the pool alone holds it: handed out
  Jt::SharedPtr<NuVoUtilsStreamObject> got;
  ASSERT_TRUE(loc->getStreamObject(got));
  EXPECT_NE(got.get(), second.get());
}

TEST_F(StreamLocation, GetStreamObjectHandsOutOnlyObjectsNoReaderHolds) {
  Jt::SharedPtr<Location> loc(new Location);
  Jt::SharedPtr<NuVoUtilsStreamObject> out;
  EXPECT_FALSE(loc->getStreamObject(out)) << "no stream set";
  EXPECT_FALSE(out);

  loc->setStreamObject(streamObject());
  Jt::SharedPtr<NuVoUtilsStreamObject> a, b, c;
  ASSERT_TRUE(loc->getStreamObject(a));
  EXPECT_EQ(control_->clones, 0) << "entry 0 is free: handed out as it is";
  // a is held but not yet locked (its reader is still opening it): it must not be
  // handed out a second time.
  ASSERT_TRUE(loc->getStreamObject(b));
  EXPECT_NE(b.get(), a.get());
  EXPECT_EQ(control_->clones, 1);
  a->lock();
  b->lock();
  ASSERT_TRUE(loc->getStreamObject(c));
  EXPECT_NE(c.get(), a.get());
  EXPECT_NE(c.get(), b.get());
  EXPECT_EQ(control_->clones, 2);

  // Given back (unlocked and let go), an object is handed out again: no growth.
  NuVoUtilsStreamObject* bRaw = b.get();
  b->unlock();
  b = nullptr;
  Jt::SharedPtr<NuVoUtilsStreamObject> d;
  ASSERT_TRUE(loc->getStreamObject(d));
  EXPECT_EQ(d.get(), bRaw);
  // An unlocked object held by a reader is still busy; a locked one the pool alone
  // holds (a reader that never unlocked) is too.
  a->unlock();
  c->lock();
  c = nullptr;
  Jt::SharedPtr<NuVoUtilsStreamObject> e;
  ASSERT_TRUE(loc->getStreamObject(e));
  EXPECT_EQ(control_->clones, 3);
}

TEST_F(StreamLocation, ACopyWhoseCloneFailedIsNotPooled) {
  Jt::SharedPtr<Location> loc(new Location);
  loc->setStreamObject(streamObject());
  Jt::SharedPtr<NuVoUtilsStreamObject> busy;
  ASSERT_TRUE(loc->getStreamObject(busy));
  control_->failClone = true;
  Jt::SharedPtr<NuVoUtilsStreamObject> out;
  EXPECT_FALSE(loc->getStreamObject(out));
  EXPECT_FALSE(out);
  // Pooled, the dead copy would be free and handed out before any new clone.
  control_->failClone = false;
  ASSERT_TRUE(loc->getStreamObject(out));
  EXPECT_TRUE(out->isOpen());
  EXPECT_EQ(control_->clones, 2);

  // Entry 0 without a COM stream has nothing to clone either.
  Jt::SharedPtr<Location> empty(new Location(JtString("e")));
  empty->setStreamObject(new NuVoUtilsStreamObject(nullptr));
  Jt::SharedPtr<NuVoUtilsStreamObject> none;
  ASSERT_TRUE(empty->getStreamObject(none));  // free: handed out, though it is not open
  EXPECT_FALSE(none->isOpen());
  Jt::SharedPtr<NuVoUtilsStreamObject> second;
  EXPECT_FALSE(empty->getStreamObject(second));
}

TEST_F(StreamLocation, IsEqualComparesNameAndPoolSize) {
  Jt::SharedPtr<Location> one(new Location);
  one->setStreamObject(streamObject());
  Jt::SharedPtr<JtStorageLocation> same;
  one->clone(same);
  Jt::SharedPtr<Location> two(new Location);
  two->setStreamObject(streamObject());
  Jt::SharedPtr<NuVoUtilsStreamObject> held1, held2;
  two->getStreamObject(held1);
  two->getStreamObject(held2);  // the pool grows to 2
  Jt::SharedPtr<Location> named(new Location(JtString("other")));
  named->setStreamObject(streamObject());
  Jt::SharedPtr<JtStorageLocation> file(new JtFSStorageLocation(Location::defaultSpecName()));

  struct Case {
    const char* name;
    const JtStorageLocation* a;
    const JtStorageLocation* b;
    bool equal;
  };
  const Case cases[] = {
      {"a clone", one.get(), same.get(), true},
      {"itself", one.get(), one.get(), true},
      {"pools of one and two", one.get(), two.get(), false},
      {"another name", one.get(), named.get(), false},
      {"a file location of the same name", one.get(), file.get(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a->isEqual(*c.b), c.equal);
    if (c.b->isA(Location::classTypeID())) {
      EXPECT_EQ(c.b->isEqual(*c.a), c.equal);
    }
  }
}

}  // namespace
