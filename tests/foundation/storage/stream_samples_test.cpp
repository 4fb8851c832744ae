// JT data opened out of COM streams through the stream location, end to end: every
// sample from a memory stream and from a file stream against the same file opened
// from its path, streams that fail on the way, a host that lets its stream go while
// the partition lives, and several readers of one stream at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <com/ComStreams.h>
#include <pfs/FaultyStream.h>

#include "stream_test_support.h"

using namespace stream_test;

namespace {

std::vector<std::string> sampleFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(samplesDir(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".jt") files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

IStream* memoryStreamOf(const std::vector<uint8_t>& bytes) {
  return SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
}

using StreamSamples = StreamStorageTest;

TEST_F(StreamSamples, EverySampleOpensFromMemoryAndFileStreamsAsFromItsPath) {
  STREAM_REQUIRE_SAMPLES();
  const std::vector<std::string> files = sampleFiles();
  ASSERT_GE(files.size(), 20u);
  bool sawPartFile = false;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    sawPartFile = sawPartFile || path.find("/fishing_reel/") != std::string::npos;
    Jt::SharedPtr<JtPartition> fromPath = openPath(path);
    ASSERT_TRUE(fromPath);
    const Fingerprint expected = fingerprint(fromPath.get());
    EXPECT_GT(expected.nodes, 1);
    fromPath = nullptr;

    const std::vector<uint8_t> bytes = readFile(path);
    for (const bool file : {false, true}) {
      SCOPED_TRACE(file ? "file stream" : "memory stream");
      IStream* s = nullptr;
      if (file) {
        ASSERT_EQ(SHCreateStreamOnFileA(path.c_str(), STGM_READ, &s), S_OK);
      } else {
        s = memoryStreamOf(bytes);
      }
      ASSERT_NE(s, nullptr);
      Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc = locationOver(s);
      s->Release();
      Jt::SharedPtr<JtPartition> p = openTag();
      ASSERT_TRUE(p);
      EXPECT_EQ(p->storageLocation(), loc.get());
      EXPECT_EQ(fingerprint(p.get()), expected);
    }
    EXPECT_EQ(NuVoUtilsStreamStorageLocation::pSingleton_, nullptr);
  }
  EXPECT_TRUE(sawPartFile);
}

// A stream has no folder: the parts an assembly names are not looked for, the open
// of the assembly itself still succeeds, and files open from paths as before.
TEST_F(StreamSamples, AnAssemblyFromAStreamLeavesItsPartsUnopened) {
  STREAM_REQUIRE_SAMPLES();
  const std::string path = samplesDir() + "/fishing_reel.jt";
  Jt::SharedPtr<JtPartition> fromPath = openPath(path);
  ASSERT_TRUE(fromPath);
  EXPECT_TRUE(JtPartition::openAllPartitions(fromPath.get(), true));
  EXPECT_EQ(fingerprint(fromPath.get()).nestedUnopened, 0);

  IStream* s = memoryStreamOf(readFile(path));
  Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc = locationOver(s);
  s->Release();
  Jt::SharedPtr<JtPartition> p = openTag();
  ASSERT_TRUE(p);
  EXPECT_FALSE(JtPartition::openAllPartitions(p.get(), true));
  EXPECT_EQ(fingerprint(p.get()).nestedUnopened, 12);
}

struct Fault {
  const char* name;
  void (*arm)(pfs::FaultyStream::Control& c, int64_t size);
  bool opens;  // true: the scene must be exactly the file's
};

const Fault kFaults[] = {
    {"no fault", [](pfs::FaultyStream::Control&, int64_t) {}, true},
    {"short reads (more bytes follow)",
     [](pfs::FaultyStream::Control& c, int64_t size) { c.shortReadAt = size / 2 + 3; }, true},
    {"a read fails in the middle", [](pfs::FaultyStream::Control& c, int64_t size) { c.failReadAt = size / 2; },
     false},
    {"a read fails on the last byte", [](pfs::FaultyStream::Control& c, int64_t size) { c.failReadAt = size - 1; },
     false},
    {"a read fails on the first byte", [](pfs::FaultyStream::Control& c, int64_t) { c.failReadAt = 0; }, false},
    {"seeks land elsewhere", [](pfs::FaultyStream::Control& c, int64_t) { c.seekSkew = 7; }, false},
    {"seeks land before", [](pfs::FaultyStream::Control& c, int64_t) { c.seekSkew = -1; }, false},
    {"seeks fail", [](pfs::FaultyStream::Control& c, int64_t) { c.failSeek = true; }, false},
};

TEST_F(StreamSamples, AFailingStreamGivesNoPartitionAndNeverWrongBytes) {
  STREAM_REQUIRE_SAMPLES();
  for (const char* name : {"conrod.jt", "butterflyvalve_v8.0.jt", "example_block_jt10.3.jt"}) {
    const std::string path = samplesDir() + "/" + name;
    Jt::SharedPtr<JtPartition> fromPath = openPath(path);
    ASSERT_TRUE(fromPath);
    const Fingerprint expected = fingerprint(fromPath.get());
    const std::vector<uint8_t> bytes = readFile(path);
    for (const Fault& f : kFaults) {
      SCOPED_TRACE(std::string(name) + ": " + f.name);
      pfs::FaultyStream* s = pfs::FaultyStream::create(bytes);
      const std::shared_ptr<pfs::FaultyStream::Control> control = s->control();
      f.arm(*control, static_cast<int64_t>(bytes.size()));
      {
        Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc = locationOver(s);
        s->Release();
        Jt::SharedPtr<JtPartition> p = openTag();
        if (f.opens) {
          ASSERT_TRUE(p);
          EXPECT_EQ(fingerprint(p.get()), expected);
        } else {
          EXPECT_FALSE(p);
        }
      }
      EXPECT_EQ(control->live, 0) << "every COM reference is given back";
      EXPECT_EQ(1 + control->clones + control->addRefs, control->releases.load());
    }
  }
}

// A stream that ends early is a truncated file: the open fails, or the shapes whose
// data is missing cannot be loaded; what does load is the file's.
TEST_F(StreamSamples, AStreamThatEndsEarlyReadsAsATruncatedFile) {
  STREAM_REQUIRE_SAMPLES();
  const std::string path = samplesDir() + "/butterflyvalve_v8.0.jt";
  const std::vector<uint8_t> bytes = readFile(path);
  for (const double at : {0.1, 0.5, 0.9, 0.999}) {
    SCOPED_TRACE(at);
    const auto end = static_cast<int64_t>(static_cast<double>(bytes.size()) * at);
    Jt::SharedPtr<JtPartition> truncated;
    {
      const std::string cut = ::testing::TempDir() + "/truncated.jt";
      std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), end);
      truncated = openPath(cut);
      std::remove(cut.c_str());
    }
    pfs::FaultyStream* s = pfs::FaultyStream::create(bytes);
    s->control()->endAt = end;
    Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc = locationOver(s);
    s->Release();
    Jt::SharedPtr<JtPartition> p = openTag();
    ASSERT_EQ(static_cast<bool>(p), static_cast<bool>(truncated));
    if (p) {
      EXPECT_EQ(fingerprint(p.get()), fingerprint(truncated.get()));
    }
  }
}

// The partition holds the location, the location its stream objects, and they the
// COM stream: the host may let go of all of them once the partition is open.
TEST_F(StreamSamples, TheHostMayReleaseItsStreamWhileThePartitionLives) {
  STREAM_REQUIRE_SAMPLES();
  const std::string path = samplesDir() + "/fan_v9.0.jt";
  Jt::SharedPtr<JtPartition> fromPath = openPath(path);
  ASSERT_TRUE(fromPath);
  const Fingerprint expected = fingerprint(fromPath.get());

  pfs::FaultyStream* s = pfs::FaultyStream::create(readFile(path));
  const std::shared_ptr<pfs::FaultyStream::Control> control = s->control();
  Jt::SharedPtr<JtPartition> p;
  {
    Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc = locationOver(s);
    p = openTag();
    ASSERT_TRUE(p);
  }
  s->Release();
  EXPECT_EQ(control->live, 1);
  // Shape data is decoded now, after the host let go.
  EXPECT_EQ(fingerprint(p.get()), expected);
  EXPECT_NE(NuVoUtilsStreamStorageLocation::pSingleton_, nullptr);
  p = nullptr;
  EXPECT_EQ(control->live, 0);
  EXPECT_EQ(NuVoUtilsStreamStorageLocation::pSingleton_, nullptr);
}

// A second reader while the first holds the host's stream object needs a clone;
// when the stream cannot be cloned that open fails cleanly and pools nothing, and
// the next one (the clone now working) succeeds.
TEST_F(StreamSamples, AFailedCloneFailsOnlyTheOpenThatNeededIt) {
  STREAM_REQUIRE_SAMPLES();
  const std::string path = samplesDir() + "/conrod.jt";
  Jt::SharedPtr<JtPartition> fromPath = openPath(path);
  ASSERT_TRUE(fromPath);
  const Fingerprint expected = fingerprint(fromPath.get());

  pfs::FaultyStream* s = pfs::FaultyStream::create(readFile(path));
  const std::shared_ptr<pfs::FaultyStream::Control> control = s->control();
  Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc = locationOver(s);
  s->Release();

  Jt::SharedPtr<NuVoUtilsStreamObject> busy;  // a reader in the middle of its open
  ASSERT_TRUE(loc->getStreamObject(busy));
  control->failClone = true;
  EXPECT_FALSE(openTag());
  control->failClone = false;
  // Had the copy without a stream been pooled, this open would be handed it.
  Jt::SharedPtr<JtPartition> p = openTag();
  ASSERT_TRUE(p);
  EXPECT_EQ(fingerprint(p.get()), expected);
  EXPECT_EQ(control->clones, 2);
}

TEST_F(StreamSamples, ReadersOnSeveralThreadsEachGetTheirOwnStream) {
  STREAM_REQUIRE_SAMPLES();
  const std::string path = samplesDir() + "/butterflyvalve_v10.0.jt";
  Jt::SharedPtr<JtPartition> fromPath = openPath(path);
  ASSERT_TRUE(fromPath);
  const Fingerprint expected = fingerprint(fromPath.get());
  fromPath = nullptr;

  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "file stream" : "memory stream");
    IStream* s = nullptr;
    if (file) {
      ASSERT_EQ(SHCreateStreamOnFileA(path.c_str(), STGM_READ, &s), S_OK);
    } else {
      s = memoryStreamOf(readFile(path));
    }
    Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc = locationOver(s);
    s->Release();
    constexpr int kThreads = 4;
    for (int round = 0; round < 3; ++round) {
      std::atomic<int> ready{0};
      Fingerprint got[kThreads];
      bool opened[kThreads] = {};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          ++ready;
          while (ready.load() < kThreads) std::this_thread::yield();
          Jt::SharedPtr<JtPartition> p = openTag();
          opened[t] = static_cast<bool>(p);
          if (p) got[t] = fingerprint(p.get());
        });
      }
      for (std::thread& th : threads) th.join();
      for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(t));
        ASSERT_TRUE(opened[t]);
        EXPECT_EQ(got[t], expected);
      }
    }
  }
}

}  // namespace
