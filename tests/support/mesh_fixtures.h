// Triangle fixtures for hierarchy and collision tests and benchmarks (header-only).
// A TriSoup holds 9 floats per triangle (three vertices x, y, z); an IndexedMesh
// holds shared vertices and three indices per triangle.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace nuvo_test {

struct TriSoup {
  std::vector<float> xyz;
  unsigned numTris() const { return unsigned(xyz.size() / 9); }
  void add(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy, float cz) {
    const float t[9] = {ax, ay, az, bx, by, bz, cx, cy, cz};
    xyz.insert(xyz.end(), t, t + 9);
  }
  void append(const TriSoup& o) { xyz.insert(xyz.end(), o.xyz.begin(), o.xyz.end()); }
};

struct IndexedMesh {
  std::vector<float> vertices;     // x, y, z per vertex
  std::vector<uint32_t> indices;   // three per triangle
  unsigned numTris() const { return unsigned(indices.size() / 3); }
  unsigned numVertices() const { return unsigned(vertices.size() / 3); }
  TriSoup soup() const {
    TriSoup s;
    s.xyz.reserve(indices.size() * 3);
    for (uint32_t i : indices) s.xyz.insert(s.xyz.end(), vertices.begin() + 3 * i, vertices.begin() + 3 * i + 3);
    return s;
  }
};

// n random triangles with edges up to `size` inside the unit cube (seeded).
inline TriSoup randomSoup(unsigned n, uint32_t seed, float size = 0.05f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(0.0f, 1.0f), off(-size, size);
  TriSoup s;
  s.xyz.reserve(9u * n);
  for (unsigned i = 0; i < n; ++i) {
    const float x = pos(rng), y = pos(rng), z = pos(rng);
    s.add(x, y, z, x + off(rng), y + off(rng), z + off(rng), x + off(rng), y + off(rng), z + off(rng));
  }
  return s;
}

// An axis-aligned grid of nx x ny cells (two triangles each) at height z, cell size 1.
inline TriSoup plate(unsigned nx, unsigned ny, float z) {
  TriSoup s;
  for (unsigned j = 0; j < ny; ++j) {
    for (unsigned i = 0; i < nx; ++i) {
      const float x0 = float(i), x1 = float(i + 1), y0 = float(j), y1 = float(j + 1);
      s.add(x0, y0, z, x1, y0, z, x1, y1, z);
      s.add(x0, y0, z, x1, y1, z, x0, y1, z);
    }
  }
  return s;
}

// An open cylinder along z of the given radius and length, `sides` facets of two
// triangles, each spanning the whole length.
inline TriSoup tube(unsigned sides, float radius, float length) {
  TriSoup s;
  const double kTwoPi = 6.283185307179586;
  for (unsigned k = 0; k < sides; ++k) {
    const double a0 = kTwoPi * k / sides, a1 = kTwoPi * (k + 1) / sides;
    const float x0 = float(radius * std::cos(a0)), y0 = float(radius * std::sin(a0));
    const float x1 = float(radius * std::cos(a1)), y1 = float(radius * std::sin(a1));
    s.add(x0, y0, 0.0f, x1, y1, 0.0f, x1, y1, length);
    s.add(x0, y0, 0.0f, x1, y1, length, x0, y0, length);
  }
  return s;
}

// n tiny triangles inside one quantisation cell near the origin, and one triangle
// 1000 units away that stretches the shape's box (cell size about 1).
inline TriSoup cellCluster(unsigned n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(0.1f, 0.4f);
  TriSoup s;
  for (unsigned i = 0; i < n; ++i) {
    s.add(pos(rng), pos(rng), pos(rng), pos(rng), pos(rng), pos(rng), pos(rng), pos(rng), pos(rng));
  }
  s.add(1000.0f, 1000.0f, 1000.0f, 999.0f, 1000.0f, 1000.0f, 1000.0f, 999.0f, 999.0f);
  s.add(0.0f, 0.0f, 0.0f, 0.01f, 0.0f, 0.0f, 0.0f, 0.01f, 0.0f);
  return s;
}

// n copies of one triangle.
inline TriSoup identical(unsigned n) {
  TriSoup s;
  for (unsigned i = 0; i < n; ++i) s.add(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.0f, 1.0f, 1.0f);
  return s;
}

// n degenerate triangles on the x axis (zero-area boxes).
inline TriSoup lineTriangles(unsigned n) {
  TriSoup s;
  for (unsigned i = 0; i < n; ++i) {
    const float x = float(i);
    s.add(x, 0.0f, 0.0f, x + 0.5f, 0.0f, 0.0f, x + 1.0f, 0.0f, 0.0f);
  }
  return s;
}

inline TriSoup oneTriangle() {
  TriSoup s;
  s.add(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
  return s;
}

// A UV sphere: `rings` latitude bands of `segments` quads (poles as fans),
// 2 segments (rings - 1) triangles.
inline IndexedMesh uvSphere(unsigned segments, unsigned rings, float radius) {
  IndexedMesh m;
  const double kPi = 3.141592653589793;
  m.vertices.insert(m.vertices.end(), {0.0f, 0.0f, radius});
  for (unsigned r = 1; r < rings; ++r) {
    const double th = kPi * r / rings;
    for (unsigned s = 0; s < segments; ++s) {
      const double ph = 2.0 * kPi * s / segments;
      m.vertices.push_back(float(radius * std::sin(th) * std::cos(ph)));
      m.vertices.push_back(float(radius * std::sin(th) * std::sin(ph)));
      m.vertices.push_back(float(radius * std::cos(th)));
    }
  }
  m.vertices.insert(m.vertices.end(), {0.0f, 0.0f, -radius});
  const uint32_t south = uint32_t(m.numVertices() - 1);
  auto ringVertex = [&](unsigned r, unsigned s) { return uint32_t(1 + (r - 1) * segments + (s % segments)); };
  for (unsigned s = 0; s < segments; ++s) m.indices.insert(m.indices.end(), {0u, ringVertex(1, s), ringVertex(1, s + 1)});
  for (unsigned r = 1; r + 1 < rings; ++r) {
    for (unsigned s = 0; s < segments; ++s) {
      const uint32_t a = ringVertex(r, s), b = ringVertex(r, s + 1), c = ringVertex(r + 1, s), d = ringVertex(r + 1, s + 1);
      m.indices.insert(m.indices.end(), {a, c, d, a, d, b});
    }
  }
  for (unsigned s = 0; s < segments; ++s) {
    m.indices.insert(m.indices.end(), {ringVertex(rings - 1, s), south, ringVertex(rings - 1, s + 1)});
  }
  return m;
}

}  // namespace nuvo_test
