#include "detail/ByteIO.h"

namespace jtfile {
namespace detail {

std::string Reader::mbString() {
  const int32_t n = i32();
  if (!ok() || n < 0 || static_cast<size_t>(n) > remaining() / 2) return fail(), std::string();
  std::vector<uint16_t> units(static_cast<size_t>(n));
  for (auto& u : units) u = u16();
  return utf16ToUtf8(units);
}

void Writer::mbString(const std::string& utf8) {
  const std::vector<uint16_t> units = utf8ToUtf16(utf8);
  i32(static_cast<int32_t>(units.size()));
  for (uint16_t u : units) u16(u);
}

namespace {
void putUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::string utf16ToUtf8(const std::vector<uint16_t>& units) {
  std::string s;
  s.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      putUtf8(s, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      putUtf8(s, 0xFFFD);
    } else {
      putUtf8(s, u);
    }
  }
  return s;
}

std::vector<uint16_t> utf8ToUtf16(const std::string& utf8) {
  std::vector<uint16_t> out;
  out.reserve(utf8.size());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t c = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      bool good = i + len <= n;
      uint32_t v = c & (0xFF >> (len + 1));
      for (size_t k = 1; good && k < len; ++k) {
        const uint8_t cc = static_cast<uint8_t>(utf8[i + k]);
        if ((cc & 0xC0) != 0x80) good = false;
        v = (v << 6) | (cc & 0x3F);
      }
      const uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      if (good && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
      } else {
        len = 1;  // resynchronise on the next byte
      }
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace detail
}  // namespace jtfile
