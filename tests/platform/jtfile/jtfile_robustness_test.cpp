// Bad input: truncated files, flipped bytes, hostile counts and lengths.  Every case
// fails cleanly with an error code, or succeeds with the damaged segment marked.
#include <gtest/gtest.h>

#include <memory>

#include "JtTestUtil.h"
#include "detail/ByteIO.h"
#include "detail/Segments.h"

namespace {

using namespace jtfile;
using jtfile_test::samplesDir;

// Reads `n` bytes from a heap block of exactly that size, so that the address
// sanitizer sees any read past the end.
bool readCopy(const std::vector<uint8_t>& bytes, size_t n, FileModel& m, ErrorInfo& err) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(copy.get(), bytes.data(), n);
  return readFile(n ? copy.get() : nullptr, n, m, &err);
}

TEST(JtFileRobustness, EveryPrefixFailsCleanlyOrMarksWhatIsMissing) {
  JT_REQUIRE_SAMPLES();
  for (const char* file : {"example_block_jt8.1.jt", "fishing_reel.jt", "example_block_jt9.5.jt",
                           "example_block_jt10.3.jt", "fishing_reel/button.jt"}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(jtfile_test::readBytes(samplesDir() + "/" + file, bytes));
    FileModel full;
    ErrorInfo err;
    ASSERT_TRUE(readCopy(bytes, bytes.size(), full, err));
    size_t lastSegmentEnd = 0;
    for (const Segment& s : full.segments)
      lastSegmentEnd = std::max<size_t>(lastSegmentEnd, s.sourceOffset + 24 + s.data.size());
    for (size_t n = 0; n < bytes.size(); ++n) {
      FileModel m;
      ErrorInfo e;
      if (!readCopy(bytes, n, m, e)) {
        ASSERT_NE(e.code, Error::None) << n;
        ASSERT_TRUE(m.nodes.empty() && m.segments.empty()) << n;
        continue;
      }
      // Only segments after the LSG were cut: the read succeeds and says which.
      bool marked = false;
      for (const Segment& s : m.segments) marked = marked || s.status != SegmentStatus::Ok;
      ASSERT_TRUE(marked || n >= lastSegmentEnd) << n;
      ASSERT_EQ(m.nodes.size(), full.nodes.size()) << n;
      for (const Node& node : m.nodes)
        for (const LateLink& l : node.shapeLods) {
          ElementSpan span;
          if (l.segment >= 0 && m.segments[static_cast<size_t>(l.segment)].status != SegmentStatus::Ok) {
            ASSERT_FALSE(m.shapeLodElement(l.segment, span)) << n;
          }
        }
    }
  }
}

// Little-endian patch helpers over a file image.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

// TOC entry i of an 8.x/9.x file: GUID, offset, length, attributes.
size_t tocEntry(const std::vector<uint8_t>& b, int i) { return get32(b, 85) + 4 + 28 * static_cast<size_t>(i); }

int firstSegmentOfType(const FileModel& m, int32_t type) {
  for (size_t i = 0; i < m.segments.size(); ++i)
    if (m.segments[i].type == type) return static_cast<int>(i);
  return -1;
}

TEST(JtFileRobustness, DamagedFieldsGiveTheirErrors) {
  JT_REQUIRE_SAMPLES();
  std::vector<uint8_t> base;
  ASSERT_TRUE(jtfile_test::readBytes(samplesDir() + "/example_block_jt9.5.jt", base));
  FileModel ref;
  ASSERT_TRUE(readFilePath(samplesDir() + "/example_block_jt9.5.jt", ref));
  const int lsg = ref.lsgSegment;
  const size_t lsgData = ref.segments[static_cast<size_t>(lsg)].sourceOffset + 24;

  struct Case {
    const char* name;
    void (*patch)(std::vector<uint8_t>&, size_t lsgEntry, size_t lsgData);
    Error expected;
  };
  const Case cases[] = {
      {"byte order 2", [](std::vector<uint8_t>& b, size_t, size_t) { b[80] = 2; }, Error::BadHeader},
      {"not a JT file", [](std::vector<uint8_t>& b, size_t, size_t) { b[0] = 'X'; }, Error::BadHeader},
      {"version 7", [](std::vector<uint8_t>& b, size_t, size_t) { b[8] = '7'; }, Error::UnsupportedVersion},
      {"TOC past the end", [](std::vector<uint8_t>& b, size_t, size_t) { put32(b, 85, 0x7FFFFF00u); }, Error::Truncated},
      {"TOC offset negative", [](std::vector<uint8_t>& b, size_t, size_t) { put32(b, 85, 0x80000000u); }, Error::BadToc},
      {"TOC count huge", [](std::vector<uint8_t>& b, size_t, size_t) { put32(b, get32(b, 85), 0x7FFFFFFFu); },
       Error::Truncated},
      {"TOC count negative", [](std::vector<uint8_t>& b, size_t, size_t) { put32(b, get32(b, 85), 0xFFFFFFFFu); },
       Error::BadToc},
      {"LSG length past the end", [](std::vector<uint8_t>& b, size_t e, size_t) { put32(b, e + 20, 0x7FFFFFF0u); },
       Error::Truncated},
      {"LSG length below its header", [](std::vector<uint8_t>& b, size_t e, size_t) { put32(b, e + 20, 10); },
       Error::BadSegment},
      {"LSG zlib stream damaged", [](std::vector<uint8_t>& b, size_t, size_t d) { b[d + 9 + 40] ^= 0x5A; },
       Error::BadCompression},
      {"LSG compressed length 0", [](std::vector<uint8_t>& b, size_t, size_t d) { put32(b, d + 4, 0); },
       Error::BadSegment},
      {"no LSG segment",
       [](std::vector<uint8_t>& b, size_t e, size_t) {
         b[89] ^= 0xFF;             // the header names no TOC entry
         put32(b, e + 24, 4u << 24);  // and no entry has the LSG type
       },
       Error::BadLsg},
  };
  const size_t lsgEntry = tocEntry(base, lsg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = base;
    c.patch(b, lsgEntry, lsgData);
    FileModel m;
    ErrorInfo err;
    EXPECT_FALSE(readCopy(b, b.size(), m, err));
    EXPECT_EQ(err.code, c.expected) << errorName(err.code) << ": " << err.message;
  }
}

TEST(JtFileRobustness, ABadShapeOrMetadataSegmentSpoilsNothingElse) {
  JT_REQUIRE_SAMPLES();
  std::vector<uint8_t> base;
  ASSERT_TRUE(jtfile_test::readBytes(samplesDir() + "/example_block_jt9.5.jt", base));
  FileModel ref;
  ASSERT_TRUE(readFilePath(samplesDir() + "/example_block_jt9.5.jt", ref));
  const int shape = firstSegmentOfType(ref, seg::kShape);
  const int meta = firstSegmentOfType(ref, seg::kMetaData);
  ASSERT_GE(shape, 0);
  ASSERT_GE(meta, 0);

  struct Case {
    const char* name;
    int segment;
    void (*patch)(std::vector<uint8_t>&, size_t entry, size_t data);
    SegmentStatus expected;
  };
  const Case cases[] = {
      {"shape outside the file", shape, [](std::vector<uint8_t>& b, size_t e, size_t) { put32(b, e + 16, 0x7FFFFF00u); },
       SegmentStatus::Truncated},
      {"shape element length huge", shape,
       [](std::vector<uint8_t>& b, size_t, size_t d) { put32(b, d, 0x7FFFFFF0u); }, SegmentStatus::Ok},
      {"metadata stream damaged", meta, [](std::vector<uint8_t>& b, size_t, size_t d) { b[d + 9 + 30] ^= 0xFF; },
       SegmentStatus::BadCompression},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = base;
    const Segment& s = ref.segments[static_cast<size_t>(c.segment)];
    c.patch(b, tocEntry(b, c.segment), s.sourceOffset + 24);
    FileModel m;
    ErrorInfo err;
    ASSERT_TRUE(readCopy(b, b.size(), m, err)) << err.message;
    EXPECT_EQ(m.nodes.size(), ref.nodes.size());
    EXPECT_EQ(m.atoms.size(), ref.atoms.size());
    EXPECT_EQ(m.segments[static_cast<size_t>(c.segment)].status, c.expected);
    // The damaged segment is unusable, every other segment still works.
    std::vector<uint8_t> payload;
    ElementSpan span;
    for (size_t i = 0; i < m.segments.size(); ++i) {
      const bool damaged = static_cast<int>(i) == c.segment;
      if (seg::isShape(m.segments[i].type)) {
        EXPECT_EQ(m.shapeLodElement(static_cast<int>(i), span), !damaged) << i;
      } else if (!damaged) {
        EXPECT_TRUE(m.segmentPayload(static_cast<int>(i), payload)) << i;
      }
    }
  }
}

// A minimal file (one LSG segment, the last bytes of the file) from the writer.
std::vector<uint8_t> minimalFile() {
  FileModel m;
  Node root;
  root.kind = NodeKind::Partition;
  root.id = 1;
  m.nodes.push_back(root);
  m.rootId = 1;
  m.resolveLinks();
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(writeFile(m, WriteOptions{FormatInfo{8, 1, false}, "t"}, bytes));
  return bytes;
}

TEST(JtFileRobustness, CompressedStreamRunningPastItsSegment) {
  // A writer's segment length one byte short of its compressed stream: the stream is
  // read as stated while the file holds it, and fails cleanly when it does not.
  std::vector<uint8_t> b = minimalFile();
  const size_t entry = tocEntry(b, 0);
  const uint32_t len = get32(b, entry + 20);
  put32(b, entry + 20, len - 1);
  put32(b, get32(b, entry + 16) + 20, len - 1);  // the segment header agrees
  FileModel m;
  ErrorInfo err;
  EXPECT_TRUE(readCopy(b, b.size(), m, err)) << err.message;
  EXPECT_EQ(m.nodes.size(), 1u);
  b.pop_back();
  EXPECT_FALSE(readCopy(b, b.size(), m, err));
  EXPECT_EQ(err.code, Error::BadCompression);
}

// Builds an 8.1 file around a hand-made LSG payload.
std::vector<uint8_t> fileWithLsgPayload(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> b = minimalFile();
  const size_t entry = tocEntry(b, 0);
  const size_t off = get32(b, entry + 16);
  std::vector<uint8_t> stored;
  EXPECT_TRUE(detail::compressPayload(payload, FormatInfo{8, 1, false}, stored));
  b.resize(off + 24);
  b.insert(b.end(), stored.begin(), stored.end());
  put32(b, entry + 20, static_cast<uint32_t>(24 + stored.size()));
  put32(b, off + 20, static_cast<uint32_t>(24 + stored.size()));
  return b;
}

TEST(JtFileRobustness, HostileLsgContent) {
  const Guid partition = Guid::fromString("10dd103e-2ac8-11d1-9b6b-0080c7bb5997");
  const Guid group = Guid::fromString("10dd101b-2ac8-11d1-9b6b-0080c7bb5997");
  const Guid stringAtom = Guid::fromString("10dd106e-2ac8-11d1-9b6b-0080c7bb5997");
  auto element = [](detail::Writer& w, const Guid& g, int32_t id, const std::vector<uint8_t>& body) {
    w.i32(static_cast<int32_t>(16 + 1 + 4 + body.size()));
    w.guid(g);
    w.u8(1);
    w.i32(id);
    w.raw(body);
  };
  auto marker = [](detail::Writer& w) { detail::writeEndMarker(w); };
  auto hugeCountBody = [] {
    detail::Writer b(false);
    b.u32(0);
    b.i32(0x7FFFFFFF);  // attribute count far beyond the element
    return b.bytes();
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    bool ok;
    Error expected;
  };
  std::vector<Case> cases;
  {
    detail::Writer w(false);  // element with a hostile count: kept opaque, no allocation
    element(w, partition, 1, hugeCountBody());
    marker(w);
    marker(w);
    w.i16(1);
    w.i32(0);
    cases.push_back({"hostile attribute count", w.bytes(), true, Error::None});
  }
  {
    detail::Writer w(false);
    element(w, group, 1, {});
    marker(w);
    marker(w);
    w.i16(1);
    w.i32(0x7FFFFFFF);  // property table count
    cases.push_back({"hostile property table count", w.bytes(), false, Error::BadLsg});
  }
  {
    detail::Writer w(false);
    w.i32(0x7FFFFFF0);  // element length past the payload
    w.guid(group);
    cases.push_back({"element length past the end", w.bytes(), false, Error::BadLsg});
  }
  {
    detail::Writer w(false);
    element(w, group, 1, {});
    cases.push_back({"no end marker", w.bytes(), false, Error::BadLsg});
  }
  {
    detail::Writer w(false);
    marker(w);
    detail::Writer s(false);
    s.u32(0x40000000u);
    s.i32(0x3FFFFFFF);  // string length far beyond the element
    element(w, stringAtom, 2, s.bytes());
    marker(w);
    w.i16(1);
    w.i32(1);
    w.i32(1);
    w.i32(2);  // a key with no value and no terminating 0
    cases.push_back({"property pairs run past the end", w.bytes(), false, Error::BadLsg});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = fileWithLsgPayload(c.payload);
    FileModel m;
    ErrorInfo err;
    EXPECT_EQ(readCopy(file, file.size(), m, err), c.ok) << err.message;
    EXPECT_EQ(err.code, c.expected) << err.message;
    if (c.ok) {
      ASSERT_EQ(m.nodes.size(), 1u);
      EXPECT_EQ(m.nodes[0].kind, NodeKind::Unknown);
    }
  }
}

TEST(JtFileRobustness, InflationIsBounded) {
  // 4 MiB of zeros compress to a few KiB; with a 1 MiB limit the LSG is refused.
  std::vector<uint8_t> payload(4u << 20, 0);
  const std::vector<uint8_t> file = fileWithLsgPayload(payload);
  ASSERT_LT(file.size(), 64u * 1024);
  FileModel m;
  ErrorInfo err;
  ReadOptions opt;
  opt.maxInflatedSegment = 1u << 20;
  EXPECT_FALSE(readFile(file.data(), file.size(), m, &err, opt));
  EXPECT_EQ(err.code, Error::BadCompression);
}

}  // namespace
