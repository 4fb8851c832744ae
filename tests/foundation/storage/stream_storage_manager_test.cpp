/*
 * Checks that the storage manager sends each location to the right kind of reader. A name is first
 * turned into a location, where the exact stream tag gives the stream location and other names a
 * file location. The location's type then decides which stream manager or byte stream comes back.
 * Tests share state through the installed manager and Location::pSingleton_, so a location still
 * held after a test would remain current for later code.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "stream_test_support.h"

using namespace stream_test;

namespace {

using Location = NuVoUtilsStreamStorageLocation;
using StreamStorageManager = StreamStorageTest;

// The cast is unchecked, so it relies on the installed manager being a
// NuVoUtilsStreamStorageManager; CreateInstanceGivesAManagerHoldingNoReference asserts that type.
NuVoUtilsStreamStorageManager* current() {
  return static_cast<NuVoUtilsStreamStorageManager*>(JtStorageManager::current());
}

TEST_F(StreamStorageManager, CreateInstanceGivesAManagerHoldingNoReference) {
  NuVoUtilsStreamStorageManager* m = nullptr;
  NuVoUtilsStreamStorageManager::createInstance(m);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->refCount(), 0);
  EXPECT_TRUE(m->isA(JtFSStorageManager::classTypeID()));
  // Taking the count from 0 to 1 makes this pointer the sole owner, so the manager is freed at the
  // end of the test without an explicit delete.
  Jt::SharedPtr<JtStorageManager> hold(m);  // the first holder frees it
  ASSERT_TRUE(JtStorageManager::current()->isA(NuVoUtilsStreamStorageManager::classTypeID()));
}

TEST_F(StreamStorageManager, OnlyTheExactTagNamesTheStreamLocation) {
  Jt::SharedPtr<JtStorageLocation> a, b;
  current()->createLocationSpec(Location::defaultSpecName(), a);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->isA(Location::classTypeID()));
  EXPECT_EQ(Location::pSingleton_, a.get()) << "the first request makes the current location";
  current()->createLocationSpec(Location::defaultSpecName(), b);
  EXPECT_EQ(a.get(), b.get()) << "the same location while it lives";

  // Near misses show that the tag is compared without trimming or case folding: one extra space or
  // lower case letters give a file location whose name keeps the text unchanged.
  for (const char* spec : {"<<JT_VO_STREAM_STORAGE_LOCATION>> ", " <<JT_VO_STREAM_STORAGE_LOCATION>>",
                           "<<jt_vo_stream_storage_location>>", "part.jt"}) {
    SCOPED_TRACE(spec);
    Jt::SharedPtr<JtStorageLocation> out;
    current()->createLocationSpec(JtString(spec), out);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->isA(JtFSStorageLocation::classTypeID()));
    EXPECT_EQ(out->name(), JtString(spec));
  }
  // Once both references are gone the current location is gone too, which shows that the manager
  // keeps no reference of its own.
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(Location::pSingleton_, nullptr);
}

TEST_F(StreamStorageManager, ANullLocationIsRefused) {
  struct Case {
    const char* function;
    std::function<void()> call;
  };
  // The function text is compared whole, so changing a signature in the manager means changing the
  // string it reports and the one here together.
  const Case cases[] = {
      {"void __thiscall NuVoUtilsStreamStorageManager::openLocationAsJt(const class JtStorageLocation *,bool,class "
       "Jt::SharedPtr<class JtStreamMgr> &)",
       [] {
         Jt::SharedPtr<JtStreamMgr> out;
         current()->openLocationAsJt(nullptr, false, out);
       }},
      {"void __thiscall NuVoUtilsStreamStorageManager::openLocationAsRaw(const class JtStorageLocation *,bool,class "
       "Jt::SharedPtr<class JtByteStream> &)",
       [] {
         Jt::SharedPtr<JtByteStream> out;
         current()->openLocationAsRaw(nullptr, false, out);
       }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error for " << c.function;
    } catch (const Jt::StdException& e) {
      EXPECT_EQ(e.functionName(), c.function);
      EXPECT_EQ(e.expression(), "pLocation");
      EXPECT_EQ(e.code(), 1);
    }
  }
}

TEST_F(StreamStorageManager, FileLocationsGoToTheFileSystemManager) {
  const std::string path = ::testing::TempDir() + "/stream_mgr_file.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the manager opens it.
  std::ofstream(path) << "bytes";
  Jt::SharedPtr<JtStorageLocation> file(new JtFSStorageLocation(JtString(path)));

  Jt::SharedPtr<JtStreamMgr> mgr;
  current()->openLocationAsJt(file.get(), false, mgr);
  ASSERT_TRUE(mgr);
  EXPECT_TRUE(mgr->isA(JtTOCStreamMgr::classTypeID()));
  EXPECT_FALSE(mgr->isA(NuVoUtilsStreamManager::classTypeID()));
  ASSERT_TRUE(mgr->open());
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(mgr->byteStream()->readAll(bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "bytes");
  mgr->close();

  Jt::SharedPtr<JtByteStream> raw;
  current()->openLocationAsRaw(file.get(), false, raw);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->isA(JtFileByteStream::classTypeID()));
  // Closed before the file is removed below, because some platforms refuse to delete an open file.
  raw->close();

  Jt::SharedPtr<JtStorageLocation> rel(new JtFSStorageLocation(JtString("next.bin")));
  Jt::SharedPtr<JtStorageLocation> resolved;
  // A relative name takes the directory of the base file, not the working directory: next.bin
  // resolves beside stream_mgr_file.bin.
  current()->resolveLocation(rel.get(), file.get(), resolved);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->name(),
            JtFSStorageLocation(static_cast<JtFSStorageLocation*>(file.get())->directory(), JtString("next.bin")).name());
  std::remove(path.c_str());
}

TEST_F(StreamStorageManager, StreamLocationsGetStreamManagersAndAreNeverWritten) {
  Jt::SharedPtr<Location> loc(new Location);
  Jt::SharedPtr<JtStreamMgr> mgr;
  current()->openLocationAsJt(loc.get(), false, mgr);
  ASSERT_TRUE(mgr);
  EXPECT_TRUE(mgr->isA(NuVoUtilsStreamManager::classTypeID()));
  EXPECT_EQ(mgr->location(), loc.get());

  Jt::SharedPtr<JtByteStream> raw;
  // The result is non-null yet not open, so a caller has to test isOpen() and not just the
  // pointer.
  current()->openLocationAsRaw(loc.get(), true, raw);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->isA(NuVoUtilsStreamObject::classTypeID()));
  EXPECT_FALSE(raw->isOpen());

  // Nested names cannot be resolved against a stream: out keeps what it held.
  Jt::SharedPtr<JtStorageLocation> rel(new JtFSStorageLocation(JtString("part.jt")));
  // Starting from a named location tells an untouched result apart from one that was cleared or
  // replaced.
  Jt::SharedPtr<JtStorageLocation> out(new JtFSStorageLocation(JtString("kept")));
  current()->resolveLocation(rel.get(), loc.get(), out);
  EXPECT_EQ(out->name(), JtString("kept"));
  // A stream location to resolve without a base, and a null location, must leave the result alone
  // as well.
  current()->resolveLocation(loc.get(), nullptr, out);
  current()->resolveLocation(nullptr, loc.get(), out);
  EXPECT_EQ(out->name(), JtString("kept"));

  // Saving a partition read from a stream fails: there is nothing to write to.
  Jt::SharedPtr<JtPartition> p(new JtPartition);
  p->setStorageLocation(loc.get());
  EXPECT_FALSE(JtPartition::saveAllPartitions(p.get()));
}

// With the stream manager installed, files still open from their paths.
TEST_F(StreamStorageManager, FilesOpenAsBeforeWithTheManagerInstalled) {
  STREAM_REQUIRE_SAMPLES();
  Jt::SharedPtr<JtPartition> p = openPath(samplesDir() + "/fishing_reel.jt");
  ASSERT_TRUE(p);
  EXPECT_TRUE(JtPartition::openAllPartitions(p.get(), true));
  const Fingerprint f = fingerprint(p.get());
  EXPECT_EQ(f.nestedUnopened, 0);
  // Having no unopened parts would not prove that shape data was loaded, so triangles are checked
  // too.
  EXPECT_GT(f.triangles, 0);
}

}  // namespace
