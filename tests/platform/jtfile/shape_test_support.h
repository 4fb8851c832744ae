// Test-side helper: finds the shape LOD elements of a JT file by reading its header
// and TOC (segment types 6..16 are never compressed) and hands out the element bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shape/ShapeCodec.h"

namespace jtfile_test {

struct ShapeElement {
  int segmentType = 0;
  std::vector<uint8_t> element;  // I32 length, GUID, base type, body
};

struct JtShapes {
  bool ok = false;
  jtfile::FormatInfo format;
  std::vector<ShapeElement> elements;
};

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline JtShapes loadShapeElements(const std::string& path) {
  JtShapes r;
  const std::vector<uint8_t> b = readFileBytes(path);
  if (b.size() < 105) return r;
  const std::string text(b.begin(), b.begin() + 80);
  const size_t at = text.find("Version ");
  if (at == std::string::npos) return r;
  r.format.major = std::atoi(text.c_str() + at + 8);
  const size_t dot = text.find('.', at + 8);
  r.format.minor = dot == std::string::npos ? 0 : std::atoi(text.c_str() + dot + 1);
  r.format.bigEndian = b[80] == 1;
  const bool be = r.format.bigEndian;
  auto rd = [&](size_t off, int n) -> uint64_t {
    uint64_t v = 0;
    if (off + static_cast<size_t>(n) > b.size()) return 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[off + static_cast<size_t>(be ? i : n - 1 - i)];
    return v;
  };
  const bool g10 = r.format.major >= 10;
  const uint64_t toc = g10 ? rd(85, 8) : rd(85, 4);
  const int32_t count = static_cast<int32_t>(rd(static_cast<size_t>(toc), 4));
  const size_t entrySize = g10 ? 32 : 28;
  if (count < 0 || toc + 4 + static_cast<uint64_t>(count) * entrySize > b.size()) return r;
  for (int32_t e = 0; e < count; ++e) {
    const size_t p = static_cast<size_t>(toc) + 4 + static_cast<size_t>(e) * entrySize;
    const uint64_t off = g10 ? rd(p + 16, 8) : rd(p + 16, 4);
    const uint32_t attr = static_cast<uint32_t>(rd(p + entrySize - 4, 4));
    const int type = static_cast<int>(attr >> 24);
    if (type < 6 || type > 16) continue;
    const size_t el = static_cast<size_t>(off) + 24;
    const uint64_t len = rd(el, 4);
    if (el + 4 + len > b.size()) return r;
    ShapeElement s;
    s.segmentType = type;
    s.element.assign(b.begin() + static_cast<std::ptrdiff_t>(el),
                     b.begin() + static_cast<std::ptrdiff_t>(el + 4 + len));
    r.elements.push_back(std::move(s));
  }
  r.ok = true;
  return r;
}

// Triangles of a decoded shape, strips unrolled with alternating winding.
inline std::vector<uint32_t> triangles(const jtfile::DecodedShape& s) {
  std::vector<uint32_t> t;
  for (size_t p = 0; p + 1 < s.primStarts.size(); ++p) {
    const uint32_t b = s.primStarts[p], e = s.primStarts[p + 1];
    for (uint32_t k = b; k + 2 < e; ++k) {
      const bool odd = ((k - b) & 1u) != 0;
      t.push_back(s.indices[k]);
      t.push_back(s.indices[odd ? k + 2 : k + 1]);
      t.push_back(s.indices[odd ? k + 1 : k + 2]);
    }
  }
  return t;
}

inline std::string samplesDir() {
#ifdef NUVO_TEST_DATA_DIR
  return NUVO_TEST_DATA_DIR;
#else
  return "";
#endif
}

}  // namespace jtfile_test
