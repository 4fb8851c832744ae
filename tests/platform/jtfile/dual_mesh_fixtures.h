// Hand-built topology streams of the dual-mesh decoder, shared by tests and benchmarks.
#pragma once

#include <cstdint>

#include "shape/DualMeshDecoder.h"

namespace jtfile_test {

// A disk of `n` (> 64) triangles around one centre vertex; its rim is a hole closed
// by one cover polygon of valence n, and the centre is a face of degree n (its mask
// in the high-degree words).  Decoding order: the cover polygon first, whose n
// slots each open a rim vertex (degree 3, context 7); the first triangle opens the
// centre (context 0); every other triangle is one valence symbol and closes by
// links alone.  Each rim vertex gets one attribute record; the centre one per
// corner, or one per two consecutive corners when `centrePairs`.
inline jtfile::shape_detail::TopoStreams largeHoleFan(int32_t n, bool centrePairs) {
  jtfile::shape_detail::TopoStreams s;
  s.valences.push_back(n);
  s.groups.push_back(-1);
  s.flags.push_back(1);
  for (int32_t i = 0; i < n; ++i) {
    s.valences.push_back(3);
    s.groups.push_back(0);
    s.flags.push_back(0);
    s.degrees[7].push_back(3);
    s.masks[1].push_back(1);
  }
  s.degrees[0].push_back(n);
  const uint32_t bits = centrePairs ? 0x55555555u : 0xFFFFFFFFu;
  s.highDegreeMasks.assign(static_cast<size_t>(n + 31) / 32, bits);
  if (n % 32) s.highDegreeMasks.back() &= (1u << (n % 32)) - 1;
  return s;
}

}  // namespace jtfile_test
