#include <gtest/gtest.h>

#include <pfs/FaultyStream.h>
#include <pfs/PlatformSeams.h>

#include <NuVoUtilsStreamManager.h>
#include <NuVoUtilsStreamStorageLocation.h>

namespace {

using Location = NuVoUtilsStreamStorageLocation;

// Reaches the raw-stream hook the toolkit calls.
class Probe : public NuVoUtilsStreamManager {
public:
  using NuVoUtilsStreamManager::NuVoUtilsStreamManager;
  bool raw(const JtStorageLocation* location, bool first, Jt::SharedPtr<JtByteStream>& out) const {
    return _createRawStream(location, first, true, out, 1);
  }
};

// Another plug-in's location that happens to carry the tag as its name.
class ForeignLocation : public JtStorageLocation {
public:
  JtString name() const override { return Location::defaultSpecName(); }
  bool isRelative() const override { return false; }
  bool isEqual(const JtStorageLocation& o) const override { return &o == this; }
  unsigned hash() const override { return 0; }
  bool clone(Jt::SharedPtr<JtStorageLocation>& out) const override {
    out = new ForeignLocation;
    return true;
  }
};

NuVoUtilsStreamObject* streamObject() {
  pfs::FaultyStream* s = pfs::FaultyStream::create(std::vector<uint8_t>(32, 7));
  auto* o = new NuVoUtilsStreamObject(s);
  s->Release();
  return o;
}

class StreamManager : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(Location::pSingleton_, nullptr); }
  pfs::ToolkitScope toolkit_;
};

TEST_F(StreamManager, TheRawStreamComesOnlyFromATaggedStreamLocationWithAnOpenStream) {
  Jt::SharedPtr<Location> tagged(new Location);
  tagged->setStreamObject(streamObject());
  Jt::SharedPtr<Location> named(new Location(JtString("another name")));
  named->setStreamObject(streamObject());
  Jt::SharedPtr<Location> neverSet(new Location);
  Jt::SharedPtr<Location> notOpen(new Location);
  Jt::SharedPtr<NuVoUtilsStreamObject> closed(new NuVoUtilsStreamObject(nullptr));
  notOpen->setStreamObject(closed.get());
  Jt::SharedPtr<JtStorageLocation> foreign(new ForeignLocation);
  Jt::SharedPtr<JtStorageLocation> file(new JtFSStorageLocation(Location::defaultSpecName()));

  struct Case {
    const char* name;
    const JtStorageLocation* location;
    bool first;
    bool opens;
  };
  const Case cases[] = {
      {"the tag with a stream", tagged.get(), true, true},
      {"the first flag unset", tagged.get(), false, false},
      {"a name that is not the tag", named.get(), true, false},
      {"a pool never given a stream", neverSet.get(), true, false},
      {"a stream object that is not open", notOpen.get(), true, false},
      {"another kind of location named by the tag", foreign.get(), true, false},
      {"a file location named by the tag", file.get(), true, false},
      {"no location", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe mgr(c.location, false);
    Jt::SharedPtr<JtByteStream> out(streamObject());  // emptied first
    EXPECT_EQ(mgr.raw(c.location, c.first, out), c.opens);
    EXPECT_EQ(static_cast<bool>(out), c.opens);
    if (out) {
      EXPECT_TRUE(out->isA(NuVoUtilsStreamObject::classTypeID()));
      EXPECT_TRUE(out->isOpen());
    }
  }
  EXPECT_EQ(closed->refCount(), 2) << "a stream object that did not open goes back to the pool";
}

TEST_F(StreamManager, OpeningLocksTheStreamAndDestroyingAnOpenManagerGivesItBack) {
  Jt::SharedPtr<Location> loc(new Location);
  NuVoUtilsStreamObject* s = streamObject();
  loc->setStreamObject(s);
  {
    Jt::SharedPtr<NuVoUtilsStreamManager> mgr(new NuVoUtilsStreamManager(loc.get(), false));
    ASSERT_TRUE(mgr->open());
    EXPECT_EQ(mgr->byteStream(), s);
    EXPECT_TRUE(s->isLocked());
    NuVoUtilsStreamManager copy(*mgr);
    EXPECT_EQ(copy.location(), loc.get());
    EXPECT_FALSE(copy.isOpen());
  }
  EXPECT_FALSE(s->isLocked());
  EXPECT_EQ(s->refCount(), 1) << "held by the pool alone again";
  Jt::SharedPtr<NuVoUtilsStreamObject> again;
  ASSERT_TRUE(loc->getStreamObject(again));
  EXPECT_EQ(again.get(), s);
}

}  // namespace
