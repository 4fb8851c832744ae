// Byte string of the classic collections.
#pragma once

#include <cstddef>
#include <string>

#include <rw/RWBoundsErr.h>

class RWClassicCString {
public:
  static constexpr std::size_t npos = std::string::npos;

  RWClassicCString() = default;
  RWClassicCString(const char* s) : s_(s != nullptr ? s : "") {}
  RWClassicCString(const char* s, std::size_t n) : s_(s, n) {}
  RWClassicCString(std::string s) : s_(std::move(s)) {}

  const char* data() const { return s_.c_str(); }
  operator const char*() const { return s_.c_str(); }
  std::size_t length() const { return s_.size(); }
  bool isNull() const { return s_.empty(); }
  const std::string& str() const { return s_; }

  std::size_t first(char c) const { return s_.find(c); }
  std::size_t last(char c) const { return s_.rfind(c); }
  std::size_t index(const char* pattern, std::size_t from = 0) const { return s_.find(pattern, from); }
  // The substring of n bytes from `start` (clipped to the end); start past the end
  // raises RWBoundsErr.
  RWClassicCString operator()(std::size_t start, std::size_t n) const {
    if (start > s_.size()) RWThrow(RWBoundsErr(start, s_.size()));
    return RWClassicCString(s_.substr(start, n));
  }
  char operator[](std::size_t i) const {
    if (i >= s_.size()) RWThrow(RWBoundsErr(i, s_.size()));
    return s_[i];
  }
  RWClassicCString& append(const char* s) { s_ += s; return *this; }
  RWClassicCString& operator+=(const RWClassicCString& o) { s_ += o.s_; return *this; }
  friend RWClassicCString operator+(RWClassicCString a, const RWClassicCString& b) { a += b; return a; }
  friend bool operator==(const RWClassicCString& a, const RWClassicCString& b) { return a.s_ == b.s_; }
  friend bool operator!=(const RWClassicCString& a, const RWClassicCString& b) { return a.s_ != b.s_; }

private:
  std::string s_;
};
