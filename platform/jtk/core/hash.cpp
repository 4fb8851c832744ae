// Bob Jenkins' lookup3 word hash (public domain): three 32-bit lanes mixed per
// group of three words, then a final avalanche.
#include <jtk/JtHash.h>
#include <jtk/JtString.h>

namespace {

inline uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= rot(c, 4);  c += b;
  b -= a; b ^= rot(a, 6);  a += c;
  c -= b; c ^= rot(b, 8);  b += a;
  a -= c; a ^= rot(c, 16); c += b;
  b -= a; b ^= rot(a, 19); a += c;
  c -= b; c ^= rot(b, 4);  b += a;
}

inline void finish(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
}

}  // namespace

uint32_t jthash32(const uint32_t* k, std::size_t n, uint32_t seed) {
  uint32_t a = 0xdeadbeefu + (static_cast<uint32_t>(n) << 2) + seed;
  uint32_t b = a;
  uint32_t c = a;
  while (n > 3) {
    a += k[0];
    b += k[1];
    c += k[2];
    mix(a, b, c);
    n -= 3;
    k += 3;
  }
  switch (n) {
    case 3: c += k[2]; [[fallthrough]];
    case 2: b += k[1]; [[fallthrough]];
    case 1:
      a += k[0];
      finish(a, b, c);
      break;
    default: break;
  }
  return c;
}

unsigned JtString::hash() const {
  // 32-bit FNV-1a over the UTF-8 bytes.
  uint32_t h = 2166136261u;
  for (unsigned char ch : s_) {
    h ^= ch;
    h *= 16777619u;
  }
  return h;
}
