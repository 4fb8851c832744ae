// Bounds-checked scalar reading and writing in a JT file's byte order.
//
// Reader: a read that would pass the end returns 0, consumes nothing and sets a sticky
// failure flag, so a decoder reads a group of fields and tests ok() once.  Counts read
// from the data are checked against the bytes left before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "JtFile.h"

namespace jtfile {
namespace detail {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, bool bigEndian)
      : data_(data), size_(size), bigEndian_(bigEndian) {}

  bool ok() const { return !failed_; }
  void fail() { failed_ = true; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return failed_ ? 0 : size_ - pos_; }
  const uint8_t* data() const { return data_; }
  const uint8_t* here() const { return data_ + pos_; }
  bool bigEndian() const { return bigEndian_; }

  bool has(size_t n) const { return !failed_ && n <= size_ - pos_; }
  bool skip(size_t n) {
    if (!has(n)) return fail(), false;
    pos_ += n;
    return true;
  }
  bool seek(size_t p) {
    if (failed_ || p > size_) return fail(), false;
    pos_ = p;
    return true;
  }
  const uint8_t* take(size_t n) {
    if (!has(n)) return fail(), nullptr;
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  uint8_t u8() {
    const uint8_t* p = take(1);
    return p ? p[0] : 0;
  }
  uint16_t u16() { return static_cast<uint16_t>(readUnsigned(2)); }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint32_t u32() { return static_cast<uint32_t>(readUnsigned(4)); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64() { return readUnsigned(8); }
  float f32() {
    const uint32_t b = u32();
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  }
  double f64() {
    const uint64_t b = u64();
    double d;
    std::memcpy(&d, &b, 8);
    return d;
  }
  Guid guid() {
    Guid g;
    g.d1 = u32();
    g.d2 = u16();
    g.d3 = u16();
    const uint8_t* p = take(8);
    if (p) std::memcpy(g.d4, p, 8);
    return g;
  }
  BBox bbox() {
    BBox b;
    for (float& v : b.min) v = f32();
    for (float& v : b.max) v = f32();
    return b;
  }
  CountRange countRange() {
    CountRange c;
    c.min = i32();
    c.max = i32();
    return c;
  }
  // I32 count of UTF-16 code units, then the units; returned as UTF-8.
  std::string mbString();
  // I32 count, then count 32-bit values; the count must fit in what remains.
  std::vector<int32_t> vecI32() {
    std::vector<int32_t> v;
    const int32_t n = i32();
    if (!ok() || n < 0 || static_cast<size_t>(n) > remaining() / 4) return fail(), v;
    v.resize(static_cast<size_t>(n));
    for (auto& x : v) x = i32();
    return v;
  }
  std::vector<float> vecF32() {
    std::vector<float> v;
    const int32_t n = i32();
    if (!ok() || n < 0 || static_cast<size_t>(n) > remaining() / 4) return fail(), v;
    v.resize(static_cast<size_t>(n));
    for (auto& x : v) x = f32();
    return v;
  }

 private:
  uint64_t readUnsigned(size_t n) {
    const uint8_t* p = take(n);
    if (!p) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | (bigEndian_ ? p[i] : p[n - 1 - i]);
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool bigEndian_;
  bool failed_ = false;
};

class Writer {
 public:
  explicit Writer(bool bigEndian) : bigEndian_(bigEndian) {}
  std::vector<uint8_t>& bytes() { return out_; }
  size_t size() const { return out_.size(); }
  bool bigEndian() const { return bigEndian_; }

  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { put(v, 2); }
  void i16(int16_t v) { put(static_cast<uint16_t>(v), 2); }
  void u32(uint32_t v) { put(v, 4); }
  void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
  void u64(uint64_t v) { put(v, 8); }
  void f32(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    u32(b);
  }
  void f64(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    u64(b);
  }
  void guid(const Guid& g) {
    u32(g.d1);
    u16(g.d2);
    u16(g.d3);
    raw(g.d4, 8);
  }
  void bbox(const BBox& b) {
    for (float v : b.min) f32(v);
    for (float v : b.max) f32(v);
  }
  void countRange(const CountRange& c) {
    i32(c.min);
    i32(c.max);
  }
  void mbString(const std::string& utf8);
  void vecI32(const std::vector<int32_t>& v) {
    i32(static_cast<int32_t>(v.size()));
    for (int32_t x : v) i32(x);
  }
  void vecF32(const std::vector<float>& v) {
    i32(static_cast<int32_t>(v.size()));
    for (float x : v) f32(x);
  }
  void raw(const uint8_t* p, size_t n) {
    if (n) out_.insert(out_.end(), p, p + n);
  }
  void raw(const std::vector<uint8_t>& v) { raw(v.data(), v.size()); }
  // Overwrites a previously written I32 at offset `at`.
  void patchI32(size_t at, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
      const int shift = bigEndian_ ? 8 * (3 - i) : 8 * i;
      out_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> shift);
    }
  }

 private:
  void put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      const int shift = bigEndian_ ? 8 * (n - 1 - i) : 8 * i;
      out_.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  std::vector<uint8_t> out_;
  bool bigEndian_;
};

// UTF-16 code units to UTF-8 (unpaired surrogates become U+FFFD) and back.
std::string utf16ToUtf8(const std::vector<uint16_t>& units);
std::vector<uint16_t> utf8ToUtf16(const std::string& utf8);

}  // namespace detail
}  // namespace jtfile
