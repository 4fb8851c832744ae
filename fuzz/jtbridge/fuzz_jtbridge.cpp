// libFuzzer target: the scene bridge on arbitrary bytes, the way a host uses it. The
// bytes are opened as a partition (shapes left unread), every shape is decoded, the
// scene is written as a JT file and that file opened again: it must open, and give
// the same shapes (kind and data, bit for bit), since shapes that were only read are
// carried as stored.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <jtk/JtLib.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>

#include "JtFileBridge.h"

namespace {

// A shape as text: its class and a hash of its mesh data. Data that does not decode
// is left out of a save (and said on the log), so it reads back as none.
std::string summary(const JtShape& s) {
  std::string out = s.typeID()->nameText();
  Jt::SharedPtr<JtTopoMesh> m = s.getTopoMesh();
  jtfile::DecodedShape d;
  if (!m || !jtbridge::decodedFromMesh(*m, d) || d.primitiveCount() == 0) return out + " no data";
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the bits
  auto mix = [&](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  };
  mix(d.positions.data(), d.positions.size() * sizeof(float));
  mix(d.normals.data(), d.normals.size() * sizeof(float));
  mix(d.colors.data(), d.colors.size() * sizeof(float));
  mix(d.texCoords.data(), d.texCoords.size() * sizeof(float));
  mix(d.indices.data(), d.indices.size() * sizeof(uint32_t));
  mix(d.primStarts.data(), d.primStarts.size() * sizeof(uint32_t));
  return out + " v" + std::to_string(d.vertexCount()) + " p" + std::to_string(d.primitiveCount()) + " h" +
         std::to_string(h);
}

// Every shape a file written from the scene holds, in walk order (decoding each):
// node kinds the scene has no class for are written without their subtrees.
std::vector<std::string> shapes(const JtPartition& root) {
  std::vector<std::string> out;
  std::unordered_set<const JtNode*> seen;
  std::vector<const JtNode*> stack{&root};
  while (!stack.empty()) {
    const JtNode* n = stack.back();
    stack.pop_back();
    if (n == nullptr || !seen.insert(n).second || dynamic_cast<const jtbridge::OpaqueNode*>(n) != nullptr) continue;
    if (n->isA(JtShape::classTypeID())) out.push_back(summary(*static_cast<const JtShape*>(n)));
    if (n != &root && n->isA(JtPartition::classTypeID())) continue;
    for (int i = n->numChildren() - 1; i >= 0; --i) stack.push_back(n->child(i));
  }
  return out;
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "bridge round trip: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    JtLib::init();
    JtPartition::_autoLoadShapes = false;
    return true;
  }();
  (void)ready;
  Jt::SharedPtr<JtPartition> first(new JtPartition);
  if (!jtbridge::loadPartition(*first, data, size, "/fuzz/input.jt")) return 0;
  const std::vector<std::string> before = shapes(*first);

  jtfile::FileModel model;
  jtfile::WriteOptions options;
  std::string why;
  if (!jtbridge::buildModel(*first, "/fuzz/output.jt", model, options, why)) return 0;
  std::vector<uint8_t> bytes;
  jtfile::ErrorInfo err;
  if (!jtfile::writeFile(model, options, bytes, &err)) return 0;

  Jt::SharedPtr<JtPartition> second(new JtPartition);
  if (!jtbridge::loadPartition(*second, bytes.data(), bytes.size(), "/fuzz/output.jt"))
    fail("the written file does not open", std::to_string(bytes.size()) + " bytes");
  const std::vector<std::string> after = shapes(*second);
  if (after != before) {
    std::string d = "before:";
    for (const std::string& s : before) d += "\n  " + s;
    d += "\nafter:";
    for (const std::string& s : after) d += "\n  " + s;
    fail("the written file holds other shapes", d);
  }
  return 0;
}
