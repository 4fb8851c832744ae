// Helpers of the JT file format tests: opening samples, walking scenes, counting.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include <jtk/JtLib.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>

namespace bridge_test {

inline std::string samplesDir() { return std::string(NUVO_TEST_DATA_DIR); }

inline bool readBytes(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

#define BRIDGE_REQUIRE_SAMPLES()                                                               \
  do {                                                                                         \
    std::ifstream probe_(bridge_test::samplesDir() + "/conrod.jt", std::ios::binary);         \
    if (!probe_) GTEST_SKIP() << "JT samples not found under " << bridge_test::samplesDir(); \
  } while (0)

// What the library's OpenJt does: shapes left unread, nested partitions opened.
inline Jt::SharedPtr<JtPartition> openJt(const std::string& path, bool nested = true) {
  JtLib::init();
  JtPartition::_autoLoadShapes = false;
  Jt::SharedPtr<JtPartition> p;
  if (!JtPartition::openPartition(JtString(path), nullptr, p)) return nullptr;
  if (nested) JtPartition::openAllPartitions(p.get(), true);
  return p;
}

// Visits every node below root once (shared nodes once), root included, depth first
// in child order; enterNested false stops at partitions below the root.
inline void walk(const JtNode* root, const std::function<void(const JtNode*)>& fn, bool enterNested = true) {
  std::unordered_set<const JtNode*> seen;
  std::vector<const JtNode*> stack{root};
  while (!stack.empty()) {
    const JtNode* n = stack.back();
    stack.pop_back();
    if (n == nullptr || !seen.insert(n).second) continue;
    fn(n);
    if (!enterNested && n != root && n->isA(JtPartition::classTypeID())) continue;
    for (int i = n->numChildren() - 1; i >= 0; --i) stack.push_back(n->child(i));
  }
}

// Strip triangles of a mesh (L - 2 per strip of L indices), or its polygons' fan
// triangles; 0 for other kinds.
inline long triangles(const JtTopoMesh& m) {
  if (m.kind() != JtTopoMesh::kTriStrip && m.kind() != JtTopoMesh::kPolygon) return 0;
  long t = 0;
  for (int p = 0; p < m.numPrimitives(); ++p) t += m.primitiveLength(p) >= 3 ? m.primitiveLength(p) - 2 : 0;
  return t;
}

struct Stats {
  int nodes = 0, parts = 0, metaData = 0, shapes = 0, partitions = 0, unopened = 0, unloaded = 0, failed = 0;
  long triangles = 0;
};

// Counts a scene; loads every shape when decode is set (then counts triangles).
inline Stats stats(const JtNode* root, bool decode, bool enterNested = true) {
  Stats s;
  walk(
      root,
      [&](const JtNode* n) {
        ++s.nodes;
        if (n->isA(OrbPartNode::classTypeID())) ++s.parts;
        else if (n->isA(OrbMetaDataNode::classTypeID())) ++s.metaData;
        if (n != root && n->isA(JtPartition::classTypeID())) {
          ++s.partitions;
          if (!static_cast<const JtPartition*>(n)->isOpened()) ++s.unopened;
        }
        if (!n->isA(JtShape::classTypeID())) return;
        const auto* sh = static_cast<const JtShape*>(n);
        ++s.shapes;
        Jt::SharedPtr<JtTopoMesh> m;
        if (decode) m = sh->getTopoMesh();
        if (!sh->isLoaded()) ++s.unloaded;
        if (!decode) return;
        if (!m) ++s.failed;
        else s.triangles += triangles(*m);
      },
      enterNested);
  return s;
}

inline std::string nameOf(const JtNode* n) {
  JtPropAtom* v = n->getPropValue(Jt::jtPropName);
  return v != nullptr ? v->toString().str() : std::string();
}

}  // namespace bridge_test
