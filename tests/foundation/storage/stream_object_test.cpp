#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <jtk/JtStdException.h>
#include <pfs/FaultyStream.h>
#include <suite/ApiPerfLogMgr.h>

#include <NuVoUtilsStreamObject.h>

namespace {

std::vector<uint8_t> bytesOf(std::size_t n) {
  std::vector<uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// A stream object over a new faulty stream, which the object alone holds.
struct Fixture {
  explicit Fixture(std::vector<uint8_t> bytes) {
    pfs::FaultyStream* s = pfs::FaultyStream::create(std::move(bytes));
    control = s->control();
    com = s;
    object = new NuVoUtilsStreamObject(s);
    s->Release();
  }
  std::shared_ptr<pfs::FaultyStream::Control> control;
  pfs::FaultyStream* com;
  Jt::SharedPtr<NuVoUtilsStreamObject> object;
};

unsigned long long positionOf(NuVoUtilsStreamObject& s) {
  unsigned long long p = 0;
  s.getPosition(p);
  return p;
}

// The key property: whatever mixes of seeks, reads, copies and assignments run, and
// however the host moves the COM pointer in between, every read gives the bytes at
// the object's position and the position moves on by what was read.
TEST(StreamObject, ReadsAlwaysGiveTheBytesAtThePosition) {
  const std::vector<uint8_t> bytes = bytesOf(5000);
  const unsigned seed = 20240611u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  Fixture f(bytes);
  f.com->AddRef();  // the host keeps its stream, and moves its pointer now and then
  std::vector<Jt::SharedPtr<NuVoUtilsStreamObject>> objects{f.object};
  std::vector<unsigned long long> expected{0};  // each object's position
  unsigned char buf[700];
  for (int step = 0; step < 3000; ++step) {
    const std::size_t i = rng() % objects.size();
    NuVoUtilsStreamObject& o = *objects[i];
    switch (rng() % 6) {
      case 0: {
        const unsigned long long to = rng() % 5600;  // past the end as well
        o.seek(to);
        expected[i] = to;
        break;
      }
      case 1:
      case 2: {
        const unsigned n = rng() % sizeof buf;
        unsigned got = 12345;
        o.readBytes(buf, n, got);
        if (n == 0) {
          EXPECT_EQ(got, 12345u);
          break;
        }
        const unsigned long long at = expected[i];
        const unsigned want = at >= bytes.size() ? 0 : static_cast<unsigned>(std::min<std::size_t>(n, bytes.size() - at));
        ASSERT_EQ(got, want) << "step " << step;
        for (unsigned k = 0; k < got; ++k) ASSERT_EQ(buf[k], bytes[at + k]) << "step " << step;
        expected[i] += got;
        break;
      }
      case 3:
        if (objects.size() < 6) {
          objects.push_back(new NuVoUtilsStreamObject(o));  // a clone, at position 0
          expected.push_back(0);
        }
        break;
      case 4: {
        const std::size_t j = rng() % objects.size();
        *objects[j] = o;  // shares the COM stream and takes the position
        expected[j] = expected[i];
        break;
      }
      case 5: {
        // The host (or anyone sharing the COM stream) moves its pointer.
        LARGE_INTEGER to;
        to.QuadPart = static_cast<int64_t>(rng() % 5000);
        f.com->Seek(to, STREAM_SEEK_SET, nullptr);
        break;
      }
    }
    ASSERT_EQ(positionOf(o), expected[i]) << "step " << step;
  }
  for (auto& o : objects) EXPECT_FALSE(o->hasFailed());
  objects.clear();
  f.object = nullptr;
  f.com->Release();
  EXPECT_EQ(f.control->live, 0);
  // Every reference made (the creation's, each clone's, each AddRef) is released.
  EXPECT_EQ(1 + f.control->clones + f.control->addRefs, f.control->releases.load());
}

TEST(StreamObject, ReadCases) {
  Fixture f(bytesOf(60));
  unsigned char buf[100];
  unsigned read = 77;
  ApiPerfLogMgr::the()->clearCalls();
  f.object->readBytes(buf, 0, read);
  EXPECT_EQ(read, 77u) << "count 0 writes nothing";
  EXPECT_TRUE(ApiPerfLogMgr::the()->calls().empty());
  EXPECT_EQ(f.control->reads, 0);

  try {
    f.object->readBytes(nullptr, 4, read);
    ADD_FAILURE() << "no error for a null buffer";
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.functionName(),
              "void __thiscall NuVoUtilsStreamObject::readBytes(unsigned char *,unsigned int,unsigned int &)");
    EXPECT_EQ(e.expression(), "ptr");
    EXPECT_EQ(e.code(), 1);
  }

  f.object->readBytes(buf, 100, read);
  EXPECT_EQ(read, 60u);
  EXPECT_EQ(positionOf(*f.object), 60u);
  EXPECT_EQ(ApiPerfLogMgr::the()->calls(), (std::vector<std::string>{"+Read", "-"}));
  f.object->readBytes(buf, 100, read);
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(f.object->hasFailed()) << "the end is not a failure";

  ApiPerfLogMgr::the()->clearCalls();
  f.object->seek(10);
  EXPECT_EQ(ApiPerfLogMgr::the()->calls(), (std::vector<std::string>{"+Seek", "-"}));
  EXPECT_EQ(ApiPerfLogMgr::the()->depth(), 0);

  NuVoUtilsStreamObject none(nullptr);
  EXPECT_FALSE(none.isOpen());
  read = 5;
  none.readBytes(buf, 10, read);
  EXPECT_EQ(read, 0u);
}

// A COM stream that fails, lands elsewhere or claims too much gives a read of 0 at
// an unchanged position and marks the stream failed until it is opened again.
TEST(StreamObject, AFailingComStreamReadsNothingAndMarksTheStreamFailed) {
  struct Case {
    const char* name;
    void (*arm)(pfs::FaultyStream::Control&);
  };
  const Case cases[] = {
      {"read fails", [](pfs::FaultyStream::Control& c) { c.failReadAt = 25; }},
      {"seek fails", [](pfs::FaultyStream::Control& c) { c.failSeek = true; }},
      {"seek lands after", [](pfs::FaultyStream::Control& c) { c.seekSkew = 3; }},
      {"seek lands before", [](pfs::FaultyStream::Control& c) { c.seekSkew = -3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(bytesOf(60));
    unsigned char buf[40];
    unsigned read = 0;
    f.object->seek(20);
    ASSERT_EQ(positionOf(*f.object), 20u);
    c.arm(*f.control);
    read = 99;
    f.object->readBytes(buf, 10, read);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(positionOf(*f.object), 20u);
    EXPECT_TRUE(f.object->hasFailed());
    f.control->failReadAt = -1;
    f.control->failSeek = false;
    f.control->seekSkew = 0;
    f.object->open();
    EXPECT_FALSE(f.object->hasFailed());
    f.object->readBytes(buf, 10, read);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(buf[0], bytesOf(60)[20]);
  }
  // A seek the stream does not land on leaves the position and marks the failure.
  Fixture f(bytesOf(60));
  f.object->seek(30);
  f.control->seekSkew = 1;
  f.object->seek(40);
  EXPECT_EQ(positionOf(*f.object), 30u);
  EXPECT_TRUE(f.object->hasFailed());
}

// Positions are 64 bits: a stream larger than 4 GiB is read past 4 GiB and across it.
TEST(StreamObject, PositionsPast4GiB) {
  const uint64_t size = (uint64_t{1} << 32) + 100;
  pfs::FaultyStream* s = pfs::FaultyStream::createPattern(size);
  NuVoUtilsStreamObject o(s);
  s->Release();
  unsigned char buf[64];
  unsigned read = 0;
  const unsigned long long at = (1ull << 32) + 10;
  o.seek(at);
  EXPECT_EQ(positionOf(o), at);
  o.readBytes(buf, 8, read);
  ASSERT_EQ(read, 8u);
  for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(buf[k], pfs::FaultyStream::patternByte(at + k));
  EXPECT_EQ(positionOf(o), at + 8);

  const unsigned long long below = (1ull << 32) - 20;
  o.seek(below);
  o.readBytes(buf, 64, read);
  ASSERT_EQ(read, 64u);
  for (unsigned k = 0; k < 64; ++k) EXPECT_EQ(buf[k], pfs::FaultyStream::patternByte(below + k));
  EXPECT_EQ(positionOf(o), below + 64);

  o.readBytes(buf, 64, read);
  EXPECT_EQ(read, 56u) << "the end of a stream past 4 GiB";
  EXPECT_EQ(positionOf(o), size);

  o.seek(~0ull);  // no COM offset names it
  EXPECT_EQ(positionOf(o), size);
  EXPECT_TRUE(o.hasFailed());
}

TEST(StreamObject, ACopyReadsItsOwnCloneFromTheStart) {
  Fixture f(bytesOf(1000));
  f.object->seek(500);
  unsigned char buf[4];
  unsigned read = 0;
  f.object->readBytes(buf, 4, read);
  NuVoUtilsStreamObject copy(*f.object);
  EXPECT_EQ(f.control->clones, 1);
  EXPECT_EQ(f.control->live, 2);
  EXPECT_EQ(positionOf(copy), 0u);
  copy.readBytes(buf, 4, read);
  ASSERT_EQ(read, 4u);
  EXPECT_EQ(buf[0], bytesOf(1000)[0]);
  f.object->readBytes(buf, 4, read);
  EXPECT_EQ(buf[0], bytesOf(1000)[504]) << "the original read on where it was";

  f.control->failClone = true;
  NuVoUtilsStreamObject failed(*f.object);
  EXPECT_FALSE(failed.isOpen());
  NuVoUtilsStreamObject fromNone((NuVoUtilsStreamObject(nullptr)));
  EXPECT_FALSE(fromNone.isOpen());
  EXPECT_FALSE(copy == copy);
}

TEST(StreamObject, PrefetchAndWritingDoNothing) {
  Fixture f(bytesOf(10));
  unsigned prefetched = 9;
  f.object->readPrefetch(100, prefetched);
  EXPECT_EQ(prefetched, 0u);
  const unsigned char data[3] = {1, 2, 3};
  f.object->writeBytes(data, 3);
  unsigned char buf[3];
  unsigned read = 0;
  f.object->readBytes(buf, 3, read);
  EXPECT_EQ(buf[0], bytesOf(10)[0]);
  EXPECT_EQ(f.control->reads, 1);
}

}  // namespace
