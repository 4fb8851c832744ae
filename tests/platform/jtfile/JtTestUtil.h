// Helpers shared by the JT file tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "JtFile.h"

namespace jtfile_test {

inline std::string samplesDir() { return std::string(NUVO_TEST_DATA_DIR); }

inline bool readBytes(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

#define JT_REQUIRE_SAMPLES()                                                              \
  do {                                                                                    \
    std::ifstream probe_(jtfile_test::samplesDir() + "/conrod.jt", std::ios::binary);    \
    if (!probe_) GTEST_SKIP() << "JT samples not found under " << jtfile_test::samplesDir(); \
  } while (0)

// "1x1,2x3" style summary of segment types, ascending by type.
inline std::string segmentTypeSummary(const jtfile::FileModel& m) {
  std::map<int32_t, int> counts;
  for (const auto& s : m.segments) ++counts[s.type];
  std::string out;
  for (const auto& kv : counts) {
    if (!out.empty()) out += ",";
    out += std::to_string(kv.second) + "x" + std::to_string(kv.first);
  }
  return out;
}

inline size_t graphElementCount(const jtfile::FileModel& m) {
  return m.nodes.size() + m.attributes.size() + m.otherElements.size();
}

}  // namespace jtfile_test
