#include "ShapeHash.h"

namespace jtfile {
namespace shape_detail {
namespace {

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

}  // namespace

uint32_t hash32(const uint32_t* k, size_t count, uint32_t seed) {
  uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = seed;
  size_t len = count;
  while (len >= 3) {
    a += k[0];
    b += k[1];
    c += k[2];
    mix(a, b, c);
    k += 3;
    len -= 3;
  }
  c += static_cast<uint32_t>(count);
  switch (len) {
    case 2: b += k[1]; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  mix(a, b, c);
  return c;
}

uint32_t hash32EachWord(const uint32_t* k, size_t count, uint32_t seed) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t a = 0x9e3779b9u + k[i], b = 0x9e3779b9u, c = seed + 1u;
    mix(a, b, c);
    seed = c;
  }
  return seed;
}

uint32_t hash16(const uint16_t* k, size_t count, uint32_t seed) {
  uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = seed;
  size_t len = count;
  auto lane = [](const uint16_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 16); };
  while (len >= 6) {
    a += lane(k);
    b += lane(k + 2);
    c += lane(k + 4);
    mix(a, b, c);
    k += 6;
    len -= 6;
  }
  c += static_cast<uint32_t>(count);
  // The tail as the byte-wise hash takes it: the low byte of c holds the length.
  switch (len) {
    case 5: c += uint32_t(k[4]) << 8; [[fallthrough]];
    case 4: b += uint32_t(k[3]) << 16; [[fallthrough]];
    case 3: b += k[2]; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 16; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  mix(a, b, c);
  return c;
}

}  // namespace shape_detail
}  // namespace jtfile
