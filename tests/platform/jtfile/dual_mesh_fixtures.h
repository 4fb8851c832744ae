// Hand-built topology streams of the dual-mesh decoder, shared by tests and benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "shape/DualMeshDecoder.h"
#include "shape/ShapeCodecInternal.h"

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

// largeHoleFan(n, false) as the body of a 9.5 (or 10.0) tri-strip set element with
// lossless positions and normals: the rim vertices on the unit circle in the order
// of the rim (found from the decoded triangles), the centre at the origin, every
// normal +z.  Empty if the streams do not decode.
inline std::vector<uint8_t> largeHoleElement(int32_t n, bool g10) {
  using namespace jtfile::shape_detail;
  const TopoStreams st = largeHoleFan(n, false);
  TopoMesh mesh;
  if (decodeDualMesh(st, 1ull << 40, mesh) != jtfile::DecodeStatus::Ok) return {};
  const uint32_t nv = mesh.topoVertexCount;
  std::vector<uint32_t> hits(nv, 0), next(nv, UINT32_MAX);
  for (uint32_t v : mesh.cornerVertex) ++hits[v];
  uint32_t centre = 0;
  while (centre < nv && hits[centre] != static_cast<uint32_t>(n)) ++centre;
  if (centre == nv) return {};
  for (size_t p = 0; p + 1 < mesh.polyStarts.size(); ++p) {
    const uint32_t* t = &mesh.cornerVertex[mesh.polyStarts[p]];
    int k = 0;
    while (k < 2 && t[k] != centre) ++k;
    next[t[(k + 1) % 3]] = t[(k + 2) % 3];
  }
  jtfile::DecodedShape s;
  s.kind = jtfile::PrimKind::TriStrips;
  s.positions.assign(3 * size_t(nv), 0.0f);
  s.normals.assign(3 * size_t(nv), 0.0f);
  for (uint32_t v = 0; v < nv; ++v) s.normals[3 * v + 2] = 1.0f;
  uint32_t v = centre == 0 ? 1 : 0;
  for (int32_t j = 0; j < n && v < nv; ++j, v = next[v]) {
    const double a = 6.283185307179586 * j / n;
    s.positions[3 * v] = static_cast<float>(std::cos(a));
    s.positions[3 * v + 1] = static_cast<float>(std::sin(a));
  }
  return encodeTopoStreams(st, s, mesh.cornerVertex, g10, false);
}

}  // namespace jtfile_test
