// JtBitVec: a packed vector of bits. Bit i lives in word i / 32 at bit i % 32; the
// words are a JtVec<uint32_t> (platform-allocated). Bits past the length are kept 0.
#pragma once

#include <cstdint>

#include <jt/JtVec.h>

class JtBitVec {
public:
  JtBitVec() = default;

  unsigned length() const { return nBits_; }
  // Sets the number of bits; new bits are 0. Raises the array's error on failure.
  bool setLength(unsigned nBits) {
    const unsigned nWords = static_cast<unsigned>((uint64_t(nBits) + 31u) / 32u);
    const unsigned old = words_.size();
    if (!words_.setLength(nWords)) return false;
    for (unsigned w = old; w < nWords; ++w) words_.data()[w] = 0u;
    nBits_ = nBits;
    clearTail();
    return true;
  }
  void unsetAll() {
    for (unsigned w = 0; w < words_.size(); ++w) words_.data()[w] = 0u;
  }
  void setAll() {
    for (unsigned w = 0; w < words_.size(); ++w) words_.data()[w] = 0xffffffffu;
    clearTail();
  }
  // i must be < length().
  void set(unsigned i) { words_.data()[i >> 5] |= 1u << (i & 31u); }
  void unset(unsigned i) { words_.data()[i >> 5] &= ~(1u << (i & 31u)); }
  bool isSet(unsigned i) const { return (words_.data()[i >> 5] >> (i & 31u)) & 1u; }
  bool operator[](unsigned i) const { return isSet(i); }
  unsigned numWords() const { return words_.size(); }
  const uint32_t* words() const { return words_.data(); }

private:
  void clearTail() {
    const unsigned r = nBits_ & 31u;
    if (r != 0) words_.data()[nBits_ >> 5] &= (1u << r) - 1u;
  }
  JtVec<uint32_t> words_;
  unsigned nBits_ = 0;
};
