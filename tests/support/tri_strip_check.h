// Reading the triangles of tri-strip and polygon meshes back for checks: the facets
// with their winding (a strip's odd positions swap their first two corners), as
// record triples or as corner positions, and closed-form measures over them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <jtk/JtTopoMesh.h>

namespace nuvo_test {

using RecordTri = std::array<int, 3>;
using PositionTri = std::array<float, 9>;

// The non-degenerate triangles of every primitive, corners in facet order.
inline std::vector<RecordTri> facetRecords(const JtTopoMesh& m) {
  std::vector<RecordTri> out;
  const bool strip = m.kind() == JtTopoMesh::kTriStrip;
  for (int p = 0; p < m.numPrimitives(); ++p) {
    const int* idx = m.primitiveIndices(p);
    const int len = m.primitiveLength(p);
    for (int j = 0; j + 2 < len; ++j) {
      RecordTri t = strip ? ((j & 1) ? RecordTri{idx[j + 1], idx[j], idx[j + 2]} : RecordTri{idx[j], idx[j + 1], idx[j + 2]})
                          : RecordTri{idx[0], idx[j + 1], idx[j + 2]};
      if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
      out.push_back(t);
    }
  }
  return out;
}

// The same triangle whichever corner it starts from: rotated to start at its least.
inline RecordTri canonical(RecordTri t) {
  const int k = int(std::min_element(t.begin(), t.end()) - t.begin());
  return RecordTri{t[k], t[(k + 1) % 3], t[(k + 2) % 3]};
}

inline std::vector<RecordTri> sortedCanonical(std::vector<RecordTri> tris) {
  for (RecordTri& t : tris) t = canonical(t);
  std::sort(tris.begin(), tris.end());
  return tris;
}

inline std::array<float, 3> position(const JtTopoMesh& m, int rec) {
  std::array<float, 3> p{};
  m.vertexRecordPool()->getRecord(rec, p.data());
  return p;
}

// Triangles by corner positions, each rotated to its lexicographically least
// rotation, sorted: equal lists mean the same triangles with the same windings.
inline std::vector<PositionTri> positionTriangles(const JtTopoMesh& m) {
  std::vector<PositionTri> out;
  for (const RecordTri& t : facetRecords(m)) {
    const std::array<std::array<float, 3>, 3> c{position(m, t[0]), position(m, t[1]), position(m, t[2])};
    // The least of the three rotations (corners at one position make a plain
    // least-corner rule ambiguous).
    PositionTri best{};
    for (int k = 0; k < 3; ++k) {
      PositionTri pt{};
      for (int i = 0; i < 3; ++i) {
        for (int a = 0; a < 3; ++a) pt[3 * i + a] = c[(k + i) % 3][a];
      }
      if (k == 0 || pt < best) best = pt;
    }
    out.push_back(best);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Signed volume enclosed by the triangles (positive when a closed surface is wound
// outward) and their total area, in double precision.
inline void volumeAndArea(const JtTopoMesh& m, double& volume, double& area) {
  volume = 0.0;
  area = 0.0;
  for (const RecordTri& t : facetRecords(m)) {
    const auto a = position(m, t[0]), b = position(m, t[1]), c = position(m, t[2]);
    const double ax = a[0], ay = a[1], az = a[2], bx = b[0], by = b[1], bz = b[2], cx = c[0], cy = c[1], cz = c[2];
    volume += (ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx)) / 6.0;
    const double ux = bx - ax, uy = by - ay, uz = bz - az, vx = cx - ax, vy = cy - ay, vz = cz - az;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    area += 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
  }
}

}  // namespace nuvo_test
