// 32-bit hashes stored with the 9.x/10.x shape data: the 1996 Jenkins hash over
// 32-bit words (hash32) or over 16-bit values packed two to a word (hash16), chained
// by passing the previous result as the seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jtfile {
namespace shape_detail {

uint32_t hash32(const uint32_t* words, size_t count, uint32_t seed);
uint32_t hash16(const uint16_t* values, size_t count, uint32_t seed);
// hash32 of each word on its own, each result the next one's seed.
uint32_t hash32EachWord(const uint32_t* words, size_t count, uint32_t seed);

inline uint32_t hash32(const std::vector<int32_t>& v, uint32_t seed) {
  return hash32(reinterpret_cast<const uint32_t*>(v.data()), v.size(), seed);
}

}  // namespace shape_detail
}  // namespace jtfile
