// Surface shapes for the surface-normal finder, the projections and the line-shape
// tests: triangles over shared vertices (each triangle a strip of its own, so
// triangles that share two vertices share an edge), height fields as row strips,
// ridges and folds of a given angle. Lengths in model units.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include <pfs/SceneBuilder.h>
#include <suite/LmVec3.h>

namespace surface_fixtures {

struct TriMesh {
  std::vector<LmVec3F> v;
  std::vector<std::array<int, 3>> t;

  int add(float x, float y, float z) {
    v.emplace_back(x, y, z);
    return int(v.size()) - 1;
  }
  void tri(int a, int b, int c) { t.push_back({a, b, c}); }
  // The mesh with every vertex moved by (dx, dy, dz) appended, its triangles
  // numbered after the existing ones.
  void append(const TriMesh& o, float dx = 0, float dy = 0, float dz = 0) {
    const int base = int(v.size());
    for (const LmVec3F& p : o.v) v.emplace_back(p[0] + dx, p[1] + dy, p[2] + dz);
    for (const auto& k : o.t) t.push_back({k[0] + base, k[1] + base, k[2] + base});
  }

  pfs::MeshSpec spec() const {
    pfs::MeshSpec m;
    for (const LmVec3F& p : v) m.xyz.insert(m.xyz.end(), {p[0], p[1], p[2]});
    for (const auto& k : t) m.prims.push_back({k[0], k[1], k[2]});
    return m;
  }
  Jt::SharedPtr<JtTriStripSet> shape() const { return pfs::SceneBuilder::triStripSet(spec()); }
};

constexpr double kPi = 3.14159265358979323846;

// One triangle in z = 0, counter-clockwise seen from +z: (0,0) (10,0) (0,10).
inline TriMesh oneTriangle() {
  TriMesh m;
  m.tri(m.add(0, 0, 0), m.add(10, 0, 0), m.add(0, 10, 0));
  return m;
}

// A roof of two triangles sharing the edge (0,-5,0)-(0,5,0) along y; each face
// falls away from the ridge by halfAngleDeg, so the outward (upward) normals differ
// by twice that. With a negative angle the roof is a valley.
inline TriMesh ridge(double halfAngleDeg) {
  TriMesh m;
  const float t = float(10.0 * std::tan(halfAngleDeg * kPi / 180.0));
  const int a = m.add(0, -5, 0), b = m.add(0, 5, 0), l = m.add(-10, 0, -t), r = m.add(10, 0, -t);
  m.tri(a, b, l);
  m.tri(a, r, b);
  return m;
}

// Two triangles on the edge (0,-5,0)-(0,5,0): the left one flat in z = 0, the right
// one bent down by bendDeg about the edge.
inline TriMesh bentEdge(double bendDeg) {
  TriMesh m;
  const double r = bendDeg * kPi / 180.0;
  const int a = m.add(0, -5, 0), b = m.add(0, 5, 0), l = m.add(-10, 0, 0);
  const int rr = m.add(float(10 * std::cos(r)), 0, float(-10 * std::sin(r)));
  m.tri(a, b, l);
  m.tri(a, rr, b);
  return m;
}

// n x n cells of size `cell` from (0,0), z = f(x, y), two triangles a cell, wound
// counter-clockwise seen from +z.
inline TriMesh heightField(int n, float cell, const std::function<float(float, float)>& f) {
  TriMesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.add(i * cell, j * cell, f(i * cell, j * cell));
  auto at = [n](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      m.tri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      m.tri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  return m;
}

// A flat square of side `side` in z = 0 as two triangles.
inline TriMesh square(float side) {
  return heightField(1, side, [](float, float) { return 0.0f; });
}

// A closed cube of side `side` from the origin, outward normals, 12 triangles over
// 8 shared corners.
inline TriMesh cube(float side) {
  TriMesh m;
  for (int k = 0; k < 8; ++k) m.add(k & 1 ? side : 0.0f, k & 2 ? side : 0.0f, k & 4 ? side : 0.0f);
  const int q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : q) {
    m.tri(f[0], f[1], f[2]);
    m.tri(f[0], f[2], f[3]);
  }
  return m;
}

// A UV sphere of radius r about c, outward normals, shared vertices.
inline TriMesh sphere(int segments, int rings, float r, LmVec3F c = LmVec3F()) {
  TriMesh m;
  const int top = m.add(c[0], c[1], c[2] + r);
  for (int j = 1; j < rings; ++j) {
    const double th = kPi * j / rings;
    for (int i = 0; i < segments; ++i) {
      const double ph = 2 * kPi * i / segments;
      m.add(float(c[0] + r * std::sin(th) * std::cos(ph)), float(c[1] + r * std::sin(th) * std::sin(ph)),
            float(c[2] + r * std::cos(th)));
    }
  }
  const int bottom = m.add(c[0], c[1], c[2] - r);
  auto ring = [segments](int j, int i) { return 1 + (j - 1) * segments + (i % segments); };
  for (int i = 0; i < segments; ++i) m.tri(top, ring(1, i), ring(1, i + 1));
  for (int j = 1; j + 1 < rings; ++j)
    for (int i = 0; i < segments; ++i) {
      m.tri(ring(j, i), ring(j + 1, i), ring(j + 1, i + 1));
      m.tri(ring(j, i), ring(j + 1, i + 1), ring(j, i + 1));
    }
  for (int i = 0; i < segments; ++i) m.tri(bottom, ring(rings - 1, i + 1), ring(rings - 1, i));
  return m;
}

// A bumpy, folded height field with sharp creases and random heights, and a few
// loose triangles above it: borders, feature lines, flat and steep edges.
inline TriMesh randomTerrain(uint32_t seed, int n = 12) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> h(-1.5f, 1.5f);
  std::vector<float> heights(size_t((n + 1) * (n + 1)));
  for (float& x : heights) x = h(rng);
  TriMesh m = heightField(n, 1.0f, [&](float x, float y) {
    return heights[size_t(int(y + 0.5f) * (n + 1) + int(x + 0.5f))] + (int(x + 0.5f) % 4 == 0 ? 2.0f : 0.0f);
  });
  std::uniform_real_distribution<float> pos(0.0f, float(n)), off(-1.0f, 1.0f);
  for (int k = 0; k < 6; ++k) {
    const float x = pos(rng), y = pos(rng), z = 3.0f + off(rng);
    const int a = m.add(x, y, z), b = m.add(x + 1.5f + off(rng), y + off(rng), z + off(rng));
    m.tri(a, b, m.add(x + off(rng), y + 1.5f + off(rng), z + off(rng)));
  }
  return m;
}

}  // namespace surface_fixtures
