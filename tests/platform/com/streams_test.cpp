// The memory and file streams behave alike: the same reads, seeks and clones over
// the same bytes give the same results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <com/ComStreams.h>

#include <unistd.h>

namespace {

std::vector<uint8_t> bytesOf(std::size_t n) {
  std::vector<uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 5);
  return b;
}

class ComStreams : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    bytes_ = bytesOf(100000);
    path_ = ::testing::TempDir() + "/com_streams_" + std::to_string(::getpid()) + ".bin";
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()),
                                                 static_cast<std::streamsize>(bytes_.size()));
  }
  void TearDown() override { std::remove(path_.c_str()); }

  IStream* make() const {
    if (!GetParam()) return SHCreateMemStream(bytes_.data(), static_cast<UINT>(bytes_.size()));
    IStream* s = nullptr;
    EXPECT_EQ(SHCreateStreamOnFileA(path_.c_str(), STGM_READ, &s), S_OK);
    return s;
  }
  static HRESULT seek(IStream* s, int64_t move, DWORD origin, uint64_t* landed = nullptr) {
    LARGE_INTEGER m;
    m.QuadPart = move;
    ULARGE_INTEGER at;
    at.QuadPart = 12345;
    const HRESULT hr = s->Seek(m, origin, &at);
    if (landed != nullptr) *landed = at.QuadPart;
    return hr;
  }

  std::vector<uint8_t> bytes_;
  std::string path_;
};

TEST_P(ComStreams, ReadAndSeek) {
  IStream* s = make();
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> buf(300);
  ULONG n = 0;
  EXPECT_EQ(s->Read(buf.data(), 300, &n), S_OK);
  EXPECT_EQ(n, 300u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes_.begin()));

  uint64_t at = 0;
  struct Case {
    int64_t move;
    DWORD origin;
    HRESULT hr;
    uint64_t landed;  // the pointer afterwards
  };
  const Case cases[] = {
      {1000, STREAM_SEEK_SET, S_OK, 1000},
      {-200, STREAM_SEEK_CUR, S_OK, 800},
      {-10, STREAM_SEEK_END, S_OK, 99990},
      {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 99990},   // negative: refused, pointer kept
      {-100000, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 99990},
      {(int64_t{1} << 32) + 10, STREAM_SEEK_SET, S_OK, (uint64_t{1} << 32) + 10},  // past the end
      {INT64_MAX, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, (uint64_t{1} << 32) + 10},
      {0, 7, STG_E_INVALIDFUNCTION, (uint64_t{1} << 32) + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.move) + " from " + std::to_string(c.origin));
    EXPECT_EQ(seek(s, c.move, c.origin, &at), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(at, c.landed);
    }
    EXPECT_EQ(seek(s, 0, STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at, c.landed);
  }
  // Past the end a read gives nothing; at the end, what is left.
  EXPECT_EQ(s->Read(buf.data(), 10, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  seek(s, -5, STREAM_SEEK_END);
  EXPECT_EQ(s->Read(buf.data(), 10, &n), S_FALSE);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(buf[4], bytes_.back());
  EXPECT_EQ(s->Read(buf.data(), 0, &n), S_OK);
  EXPECT_EQ(s->Read(buf.data(), 0, nullptr), S_OK);
  EXPECT_EQ(s->Read(nullptr, 4, &n), E_POINTER);
  EXPECT_EQ(s->Release(), 0u);
}

TEST_P(ComStreams, AClonesPointerStartsAtTheOriginalsAndMovesOnItsOwn) {
  IStream* s = make();
  ASSERT_NE(s, nullptr);
  seek(s, 4000, STREAM_SEEK_SET);
  IStream* c = nullptr;
  ASSERT_EQ(s->Clone(&c), S_OK);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(s->Clone(nullptr), E_POINTER);
  uint64_t at = 0;
  seek(c, 0, STREAM_SEEK_CUR, &at);
  EXPECT_EQ(at, 4000u);
  uint8_t a = 0, b = 0;
  ULONG n = 0;
  seek(c, 10, STREAM_SEEK_SET);
  c->Read(&a, 1, &n);
  s->Read(&b, 1, &n);
  EXPECT_EQ(a, bytes_[10]);
  EXPECT_EQ(b, bytes_[4000]);
  // The clone outlives the original.
  EXPECT_EQ(s->AddRef(), 2u);
  EXPECT_EQ(s->Release(), 1u);
  EXPECT_EQ(s->Release(), 0u);
  c->Read(&a, 1, &n);
  EXPECT_EQ(a, bytes_[11]);
  EXPECT_EQ(c->Release(), 0u);
}

TEST_P(ComStreams, ClonesReadOnThreadsOfTheirOwn) {
  IStream* s = make();
  ASSERT_NE(s, nullptr);
  constexpr int kThreads = 4;
  std::vector<IStream*> streams{s};
  for (int t = 1; t < kThreads; ++t) {
    IStream* c = nullptr;
    ASSERT_EQ(s->Clone(&c), S_OK);
    streams.push_back(c);
  }
  std::vector<std::vector<uint8_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      IStream* st = streams[static_cast<std::size_t>(t)];
      LARGE_INTEGER zero;
      zero.QuadPart = 0;
      st->Seek(zero, STREAM_SEEK_SET, nullptr);
      uint8_t buf[777];
      ULONG n = 0;
      while (SUCCEEDED(st->Read(buf, sizeof buf, &n)) && n != 0) got[static_cast<std::size_t>(t)].insert(
          got[static_cast<std::size_t>(t)].end(), buf, buf + n);
      // A clone made while the others read.
      IStream* extra = nullptr;
      if (SUCCEEDED(st->Clone(&extra))) extra->Release();
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(got[static_cast<std::size_t>(t)], bytes_) << "thread " << t;
    streams[static_cast<std::size_t>(t)]->Release();
  }
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, ComStreams, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "File" : "Memory"; });

TEST(ComFileStream, OpeningFails) {
  IStream* s = reinterpret_cast<IStream*>(0x1);
  const std::string dir = ::testing::TempDir();
  struct Case {
    const char* name;
    const char* path;
    DWORD mode;
    HRESULT hr;
  };
  const std::string missing = dir + "/no_such_file.bin";
  const Case cases[] = {
      {"missing file", missing.c_str(), STGM_READ, STG_E_FILENOTFOUND},
      {"a folder", dir.c_str(), STGM_READ, STG_E_ACCESSDENIED},
      {"writing", missing.c_str(), 1, E_INVALIDARG},
      {"null path", nullptr, STGM_READ, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s = reinterpret_cast<IStream*>(0x1);
    EXPECT_EQ(SHCreateStreamOnFileA(c.path, c.mode, &s), c.hr);
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(SHCreateStreamOnFileA(missing.c_str(), STGM_READ, nullptr), E_POINTER);
  EXPECT_EQ(SHCreateMemStream(nullptr, 4), nullptr);
  IStream* empty = SHCreateMemStream(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  uint8_t b = 0;
  ULONG n = 9;
  EXPECT_EQ(empty->Read(&b, 1, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  empty->Release();
}

}  // namespace
