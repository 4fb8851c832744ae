// Fixtures of the stream storage tests: the toolkit started with the stream
// manager installed, sample bytes, and a fingerprint of a scene that covers every
// node, property count and decoded vertex, so that a single wrong byte shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include <jtk/JtLib.h>
#include <jtk/JtPartition.h>
#include <jtk/JtProperty.h>
#include <jtk/JtShape.h>
#include <jtk/JtStorage.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtVertexRecordPool.h>
#include <pfs/PlatformSeams.h>

#include <NuVoUtilsStreamManager.h>
#include <NuVoUtilsStreamObject.h>
#include <NuVoUtilsStreamStorageLocation.h>
#include <NuVoUtilsStreamStorageManager.h>

namespace stream_test {

inline std::string samplesDir() { return std::string(NUVO_TEST_DATA_DIR); }

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

#define STREAM_REQUIRE_SAMPLES()                                                                 \
  do {                                                                                           \
    std::ifstream probe_(stream_test::samplesDir() + "/conrod.jt", std::ios::binary);           \
    if (!probe_) GTEST_SKIP() << "JT samples not found under " << stream_test::samplesDir();   \
  } while (0)

// The toolkit started, shapes left unread on open (as the library's hosts open), the
// stream manager installed; everything restored afterwards, and no location may
// outlive a test.
class StreamStorageTest : public ::testing::Test {
protected:
  void SetUp() override {
    savedAutoLoad_ = JtPartition::_autoLoadShapes;
    JtPartition::_autoLoadShapes = false;
    NuVoUtilsStreamStorageManager* m = nullptr;
    NuVoUtilsStreamStorageManager::createInstance(m);
    ASSERT_NE(m, nullptr);
    JtStorageManager::install(m);
  }
  void TearDown() override {
    JtStorageManager::install(nullptr);
    JtPartition::_autoLoadShapes = savedAutoLoad_;
    EXPECT_EQ(NuVoUtilsStreamStorageLocation::pSingleton_, nullptr) << "a location outlived the test";
  }

  // A new current location holding a stream object over stream (which keeps its own
  // COM reference).
  static Jt::SharedPtr<NuVoUtilsStreamStorageLocation> locationOver(IStream* stream) {
    Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc(new NuVoUtilsStreamStorageLocation);
    EXPECT_TRUE(loc->setStreamObject(new NuVoUtilsStreamObject(stream)));
    return loc;
  }
  // The tag opened as a partition.
  static Jt::SharedPtr<JtPartition> openTag() {
    Jt::SharedPtr<JtPartition> p;
    JtPartition::openPartition(NuVoUtilsStreamStorageLocation::defaultSpecName(), nullptr, p);
    return p;
  }
  static Jt::SharedPtr<JtPartition> openPath(const std::string& path) {
    Jt::SharedPtr<JtPartition> p;
    JtPartition::openPartition(JtString(path), nullptr, p);
    return p;
  }

  pfs::ToolkitScope toolkit_;
  bool savedAutoLoad_ = false;
};

// What a scene holds, walked once per node (shared nodes once) in child order.
struct Fingerprint {
  int nodes = 0, shapes = 0, decoded = 0, nestedUnopened = 0;
  long triangles = 0;
  uint64_t hash = 1469598103934665603ull;

  void mix(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      hash ^= b[i];
      hash *= 1099511628211ull;
    }
  }
  template <class T>
  void mixValue(const T& v) {
    mix(&v, sizeof v);
  }
  bool operator==(const Fingerprint& o) const {
    return nodes == o.nodes && shapes == o.shapes && decoded == o.decoded && nestedUnopened == o.nestedUnopened &&
           triangles == o.triangles && hash == o.hash;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Fingerprint& f) {
  return os << "{nodes " << f.nodes << ", shapes " << f.shapes << ", decoded " << f.decoded << ", unopened nested "
            << f.nestedUnopened << ", triangles " << f.triangles << ", hash " << f.hash << "}";
}

// Decodes every shape (the first access reads its data) and fingerprints kinds,
// child counts, property counts, primitives, indices and vertex records.
inline Fingerprint fingerprint(const JtNode* root) {
  Fingerprint f;
  std::unordered_set<const JtNode*> seen;
  std::vector<const JtNode*> stack{root};
  while (!stack.empty()) {
    const JtNode* n = stack.back();
    stack.pop_back();
    if (n == nullptr || !seen.insert(n).second) continue;
    ++f.nodes;
    const char* kind = n->typeID()->nameText();
    f.mix(kind, std::strlen(kind));
    f.mixValue(n->numChildren());
    f.mixValue(n->numProperties());
    if (JtPropAtom* name = n->getPropValue(Jt::jtPropName)) {
      const JtString text = name->toString();
      f.mix(text.data(), text.size());
    }
    if (n != root && n->isA(JtPartition::classTypeID()) && !static_cast<const JtPartition*>(n)->isOpened())
      ++f.nestedUnopened;
    if (n->isA(JtShape::classTypeID())) {
      ++f.shapes;
      Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(n)->getTopoMesh();
      if (m) {
        ++f.decoded;
        f.mixValue(m->numPrimitives());
        for (int p = 0; p < m->numPrimitives(); ++p) {
          const int len = m->primitiveLength(p);
          f.mix(m->primitiveIndices(p), sizeof(int) * static_cast<std::size_t>(len));
          if (len >= 3) f.triangles += len - 2;
        }
        const JtVertexRecordPool* pool = m->vertexRecordPool();
        for (int v = 0; pool != nullptr && v < pool->numVertices(); ++v) {
          float rec[9] = {};
          pool->getRecord(v, rec, rec + 3, rec + 6);
          f.mix(rec, sizeof rec);
        }
      }
    }
    for (int i = n->numChildren() - 1; i >= 0; --i) stack.push_back(n->child(i));
  }
  return f;
}

}  // namespace stream_test
