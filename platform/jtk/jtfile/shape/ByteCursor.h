// Bounds-checked readers over the bytes of one shape LOD element.
//
// ByteCursor reads scalars in the file's byte order.  A read that would pass the end
// of the buffer returns 0, reads nothing and sets a sticky failure flag, so a decoder
// may read a group of fields and test failed() once afterwards.
//
// WordBitReader reads the code text of compressed data packets: 32-bit words taken
// from bit 31 down to bit 0; bits past the last word read as 0 (the codecs stop on
// their own counts, and callers bound their loops by bitsConsumed()).
//
// ByteBitReader reads bit-packed blocks (probability contexts): bytes in order, each
// from bit 7 down to bit 0, padded to a whole byte at the end; reading past the end
// of the buffer fails.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace jtfile {
namespace shape_detail {

class ByteCursor {
 public:
  ByteCursor(const uint8_t* data, size_t size, bool bigEndian)
      : data_(data), size_(size), bigEndian_(bigEndian) {}

  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - pos_; }
  bool failed() const { return failed_; }
  bool bigEndian() const { return bigEndian_; }
  const uint8_t* here() const { return data_ + pos_; }
  void fail() { failed_ = true; }
  // Back to an earlier position, the failure flag cleared.
  void rewind(size_t pos) {
    if (pos > pos_) return;
    pos_ = pos;
    failed_ = false;
  }

  bool has(size_t n) const { return !failed_ && n <= size_ - pos_; }

  bool skip(size_t n) {
    if (!has(n)) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }

  // Points at the next n bytes and steps over them; nullptr (and failure) if short.
  const uint8_t* take(size_t n) {
    if (!has(n)) {
      failed_ = true;
      return nullptr;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  uint8_t u8() {
    const uint8_t* p = take(1);
    return p ? p[0] : 0;
  }
  int8_t i8() { return static_cast<int8_t>(u8()); }
  uint16_t u16() { return static_cast<uint16_t>(readUnsigned(2)); }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint32_t u32() { return static_cast<uint32_t>(readUnsigned(4)); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64() { return readUnsigned(8); }
  float f32() {
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }

 private:
  uint64_t readUnsigned(size_t n) {
    const uint8_t* p = take(n);
    if (!p) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t b = bigEndian_ ? p[i] : p[n - 1 - i];
      v = (v << 8) | b;
    }
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool bigEndian_;
  bool failed_ = false;
};

class WordBitReader {
 public:
  explicit WordBitReader(const std::vector<uint32_t>& words) : words_(words.data()), nWords_(words.size()) {}

  uint32_t bit() { return bits(1); }
  // n in 0..32, most significant bit first.  The next bits sit left-aligned in a
  // 64-bit buffer that is refilled a word at a time; at least 33 are there after
  // a refill, so one shift serves any n.
  uint32_t bits(unsigned n) {
    if (avail_ < n) refill();
    const uint32_t v = static_cast<uint32_t>((buf_ >> 32) >> (32 - n));  // 0 for n == 0
    buf_ <<= n;
    avail_ -= n;
    pos_ += n;
    return v;
  }
  // n-bit two's complement field, n in 0..32.
  int32_t signedBits(unsigned n) {
    if (n == 0) return 0;
    const uint32_t v = bits(n);
    if (n == 32) return static_cast<int32_t>(v);
    const uint32_t sign = 1u << (n - 1);
    return static_cast<int32_t>((v ^ sign) - sign);
  }
  uint64_t bitsConsumed() const { return pos_; }

 private:
  // Tops the buffer up to more than 32 bits; words past the end give zero bits.
  void refill() {
    while (avail_ <= 32) {
      const uint64_t w = next_ < nWords_ ? words_[next_++] : 0u;
      buf_ |= w << (32 - avail_);
      avail_ += 32;
    }
  }

  const uint32_t* words_;
  size_t nWords_;
  size_t next_ = 0;
  uint64_t buf_ = 0;   // unread bits, left-aligned
  unsigned avail_ = 0; // valid bits in buf_
  uint64_t pos_ = 0;
};

class ByteBitReader {
 public:
  explicit ByteBitReader(ByteCursor& cur) : cur_(cur), start_(cur.here()), avail_(cur.remaining()) {}

  uint64_t bitsLeft() const { return failed_ ? 0 : avail_ * 8 - pos_; }
  bool failed() const { return failed_; }

  uint32_t bits(unsigned n) {
    if (failed_ || n > bitsLeft()) {
      failed_ = true;
      return 0;
    }
    // Most significant bit first, up to one byte's remaining bits per step.
    uint32_t v = 0;
    while (n > 0) {
      const unsigned used = static_cast<unsigned>(pos_ & 7);
      const unsigned take = std::min(n, 8u - used);
      const uint32_t byte = start_[pos_ >> 3];
      v = (v << take) | ((byte >> (8u - used - take)) & ((1u << take) - 1u));
      pos_ += take;
      n -= take;
    }
    return v;
  }
  int32_t signedBits(unsigned n) {
    const uint32_t v = bits(n);
    if (n == 0 || n >= 32) return static_cast<int32_t>(v);
    const uint32_t sign = 1u << (n - 1);
    return static_cast<int32_t>((v ^ sign) - sign);
  }
  // Pads to a whole byte and moves the byte cursor past the block.
  bool finish() {
    if (failed_) {
      cur_.fail();
      return false;
    }
    return cur_.skip(static_cast<size_t>((pos_ + 7) >> 3));
  }

 private:
  ByteCursor& cur_;
  const uint8_t* start_;
  size_t avail_;
  uint64_t pos_ = 0;
  bool failed_ = false;
};

// Little helper for writing, in the file's byte order.
class ByteWriter {
 public:
  explicit ByteWriter(bool bigEndian) : bigEndian_(bigEndian) {}
  std::vector<uint8_t>& bytes() { return out_; }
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
  void raw(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  size_t size() const { return out_.size(); }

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

}  // namespace shape_detail
}  // namespace jtfile
