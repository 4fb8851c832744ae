// UTF-8 text of the JT toolkit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class JtString {
public:
  JtString() = default;
  JtString(const char* s) : s_(s != nullptr ? s : "") {}
  JtString(const char* s, std::size_t n) : s_(s, n) {}
  JtString(std::string s) : s_(std::move(s)) {}
  JtString(std::string_view s) : s_(s) {}

  const char* c_str() const { return s_.c_str(); }
  const char* data() const { return s_.data(); }
  std::size_t length() const { return s_.size(); }
  std::size_t size() const { return s_.size(); }
  bool isEmpty() const { return s_.empty(); }
  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }

  // Number of characters (Unicode code points; bytes that are not valid UTF-8
  // count one each).
  std::size_t numChars() const;
  // Writes the text as multibyte (UTF-8) into buf, at most bufSize - 1 bytes and a
  // terminating NUL, never cutting a character in two. False when it did not fit.
  bool stringToMbs(char* buf, std::size_t bufSize) const;

  // UTF-16 forms, for data that arrives in or leaves as 16-bit code units.
  // Unpaired surrogates and invalid UTF-8 become U+FFFD.
  static JtString fromUtf16(const char16_t* s, std::size_t n);
  std::u16string toUtf16() const;

  // A 32-bit hash of the bytes (not persisted).
  unsigned hash() const;

  JtString& operator+=(const JtString& o) { s_ += o.s_; return *this; }
  friend JtString operator+(JtString a, const JtString& b) { a += b; return a; }
  friend bool operator==(const JtString& a, const JtString& b) { return a.s_ == b.s_; }
  friend bool operator!=(const JtString& a, const JtString& b) { return a.s_ != b.s_; }
  friend bool operator<(const JtString& a, const JtString& b) { return a.s_ < b.s_; }

private:
  std::string s_;
};

template <>
struct std::hash<JtString> {
  std::size_t operator()(const JtString& s) const noexcept { return std::hash<std::string>()(s.str()); }
};
