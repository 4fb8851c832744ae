// Helpers of the shape-construction and scene-edit tests: sample files, scene walks
// and the triangles of a mesh read back by positions.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

namespace construction_test {

inline std::string samplesDir() { return std::string(NUVO_TEST_DATA_DIR); }

// The toolkit is started once for every test of the program (its containers
// allocate through it).
class ToolkitEnvironment : public ::testing::Environment {
public:
  void SetUp() override { NuVoUtilsInterface::JtInitialize(); }
};
inline ::testing::Environment* const kToolkitEnvironment =
    ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

#define CONSTRUCTION_REQUIRE_SAMPLES()                                                               \
  do {                                                                                               \
    std::ifstream probe_(construction_test::samplesDir() + "/conrod.jt", std::ios::binary);         \
    if (!probe_) GTEST_SKIP() << "JT samples not found under " << construction_test::samplesDir(); \
  } while (0)

// A sample opened through the library's entry point, held by the caller.
inline Jt::SharedPtr<JtPartition> openSample(const std::string& name) {
  JtPartition* raw = NuVoUtilsInterface::OpenJt((samplesDir() + "/" + name).c_str());
  Jt::SharedPtr<JtPartition> p(raw);
  if (raw != nullptr) NuVoUtilsInterface::unref(raw);
  return p;
}

// Every node below root once (root included), depth first in child order.
inline void walkOnce(const JtNode* root, const std::function<void(const JtNode*)>& fn) {
  std::unordered_set<const JtNode*> seen;
  std::vector<const JtNode*> stack{root};
  while (!stack.empty()) {
    const JtNode* n = stack.back();
    stack.pop_back();
    if (n == nullptr || !seen.insert(n).second) continue;
    fn(n);
    for (int i = n->numChildren() - 1; i >= 0; --i) stack.push_back(n->child(i));
  }
}

using Triangle = std::array<std::array<float, 3>, 3>;

// The non-degenerate triangles of a tri-strip mesh in strip order, each with the
// winding of its strip's first triangle (odd positions' first two corners
// swapped), as corner positions rotated to start at the smallest corner (which
// corner comes first does not change a triangle or its winding).
inline std::vector<Triangle> stripTriangles(const JtTopoMesh& m) {
  std::vector<Triangle> out;
  const JtVertexRecordPool* pool = m.vertexRecordPool();
  for (int p = 0; p < m.numPrimitives(); ++p) {
    const int len = m.primitiveLength(p);
    const int* ix = m.primitiveIndices(p);
    for (int j = 0; j + 2 < len; ++j) {
      int c[3] = {ix[j], ix[j + 1], ix[j + 2]};
      if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
      if (j % 2 == 1) std::swap(c[0], c[1]);
      Triangle t;
      for (int k = 0; k < 3; ++k) pool->getRecord(c[k], t[static_cast<std::size_t>(k)].data());
      std::size_t first = 0;
      for (std::size_t k = 1; k < 3; ++k) {
        if (t[k] < t[first]) first = k;
      }
      out.push_back({t[first], t[(first + 1) % 3], t[(first + 2) % 3]});
    }
  }
  return out;
}

}  // namespace construction_test
