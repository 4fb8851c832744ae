// CAD-like parts for hierarchy and collision tests and benchmarks (header-only):
// boxes with grid faces, cylinders with capped ends and thin plates, as triangle
// strips over shared vertices (the form tessellated CAD shapes arrive in), and an
// assembly of many such parts placed side by side with seeded sizes, so that
// neighbours touch, overlap or miss by small gaps.
//
// Tri-strip rules as everywhere: a strip of L indices holds the triangles at
// positions 0 .. L - 3, corners (j, j + 1, j + 2) swapped to (j + 1, j, j + 2) at odd
// positions; a triangle with two equal indices is degenerate and no triangle.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "support/mesh_fixtures.h"

namespace nuvo_test {

struct StripMesh {
  std::vector<float> xyz;                 // x, y, z per vertex
  std::vector<std::vector<int>> strips;  // vertex numbers

  int addVertex(double x, double y, double z) {
    xyz.push_back(float(x));
    xyz.push_back(float(y));
    xyz.push_back(float(z));
    return int(xyz.size() / 3) - 1;
  }
  // The non-degenerate triangles, three vertex numbers each, in strip order and
  // facet corner order.
  std::vector<uint32_t> triangles() const {
    std::vector<uint32_t> out;
    for (const std::vector<int>& s : strips) {
      for (size_t j = 0; j + 2 < s.size(); ++j) {
        int a = s[j], b = s[j + 1];
        const int c = s[j + 2];
        if (a == b || b == c || a == c) continue;
        if (j & 1) std::swap(a, b);
        out.insert(out.end(), {uint32_t(a), uint32_t(b), uint32_t(c)});
      }
    }
    return out;
  }
  unsigned numTriangles() const { return unsigned(triangles().size() / 3); }
  IndexedMesh indexed() const { return IndexedMesh{xyz, triangles()}; }
  TriSoup soup() const { return indexed().soup(); }
};

// A rows x cols grid of quads over the corners p00 + s u + t v (s, t in [0, 1]),
// one strip per row of quads.
inline void addGrid(StripMesh& m, const double p00[3], const double u[3], const double v[3], int rows, int cols) {
  const int base = int(m.xyz.size() / 3);
  for (int i = 0; i <= rows; ++i) {
    for (int j = 0; j <= cols; ++j) {
      const double s = double(j) / cols, t = double(i) / rows;
      m.addVertex(p00[0] + s * u[0] + t * v[0], p00[1] + s * u[1] + t * v[1], p00[2] + s * u[2] + t * v[2]);
    }
  }
  for (int i = 0; i < rows; ++i) {
    std::vector<int> strip;
    for (int j = 0; j <= cols; ++j) {
      strip.push_back(base + i * (cols + 1) + j);
      strip.push_back(base + (i + 1) * (cols + 1) + j);
    }
    m.strips.push_back(strip);
  }
}

// The box [lo, lo + size] with every face a grid of about `cells` quads of similar
// shape (at least one per face); 12 triangles or more.
inline StripMesh cadBox(const double lo[3], const double size[3], int cells) {
  StripMesh m;
  for (int axis = 0; axis < 3; ++axis) {
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    // Cells along a and b in proportion to the face's sides.
    const double ratio = size[a] / size[b];
    const int na = std::max(1, int(std::lround(std::sqrt(cells * ratio))));
    const int nb = std::max(1, int(std::lround(double(cells) / na)));
    for (int side = 0; side < 2; ++side) {
      double p[3] = {lo[0], lo[1], lo[2]}, u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
      p[axis] += side ? size[axis] : 0.0;
      // Outward winding: swap the directions on one side.
      if (side) {
        u[a] = size[a];
        v[b] = size[b];
        addGrid(m, p, u, v, nb, na);
      } else {
        u[b] = size[b];
        v[a] = size[a];
        addGrid(m, p, u, v, na, nb);
      }
    }
  }
  return m;
}

// A cylinder along z from base to base + length, `sides` facets around and `rings`
// bands along, both ends capped by fans written as strips through the centre (every
// other strip position degenerate).
inline StripMesh cadCylinder(const double base[3], double radius, double length, int sides, int rings) {
  StripMesh m;
  const double kTwoPi = 6.283185307179586;
  std::vector<int> prev, cur;
  for (int r = 0; r <= rings; ++r) {
    cur.clear();
    for (int k = 0; k <= sides; ++k) {
      const double a = kTwoPi * (k % sides) / sides;
      cur.push_back(k == sides ? cur[0]
                               : m.addVertex(base[0] + radius * std::cos(a), base[1] + radius * std::sin(a),
                                             base[2] + length * r / rings));
    }
    if (r > 0) {
      std::vector<int> strip;
      for (int k = 0; k <= sides; ++k) {
        strip.push_back(cur[size_t(k)]);
        strip.push_back(prev[size_t(k)]);
      }
      m.strips.push_back(strip);
    }
    if (r == 0 || r == rings) {
      const int c = m.addVertex(base[0], base[1], base[2] + (r == 0 ? 0.0 : length));
      std::vector<int> cap;
      for (int k = 0; k <= sides; ++k) {
        cap.push_back(r == 0 ? c : cur[size_t(k)]);
        cap.push_back(r == 0 ? cur[size_t(k)] : c);
      }
      m.strips.push_back(cap);
    }
    prev = cur;
  }
  return m;
}

// A UV sphere: nu bands of nv quads, each band one strip of 2 (nv + 1) indices, the
// poles single vertices (so the polar strips alternate triangles with degenerate
// positions): 2 nv (nu - 1) triangles.
inline StripMesh stripSphere(const double centre[3], double radius, int nu, int nv) {
  StripMesh m;
  const double pi = 3.14159265358979323846;
  const auto put = [&](double th, double ph) {
    return m.addVertex(centre[0] + radius * std::sin(th) * std::cos(ph),
                       centre[1] + radius * std::sin(th) * std::sin(ph), centre[2] + radius * std::cos(th));
  };
  const int north = put(0.0, 0.0);
  std::vector<int> ring(size_t(nu + 1) * size_t(nv + 1), north);
  for (int i = 1; i < nu; ++i) {
    for (int j = 0; j <= nv; ++j) {
      // The seam shares the band's first vertex.
      ring[size_t(i) * (nv + 1) + j] = j == nv ? ring[size_t(i) * (nv + 1)] : put(pi * i / nu, 2 * pi * j / nv);
    }
  }
  const int south = put(pi, 0.0);
  for (int j = 0; j <= nv; ++j) ring[size_t(nu) * (nv + 1) + j] = south;
  for (int i = 0; i < nu; ++i) {
    std::vector<int> strip;
    for (int j = 0; j <= nv; ++j) {
      strip.push_back(ring[size_t(i) * (nv + 1) + j]);
      strip.push_back(ring[size_t(i + 1) * (nv + 1) + j]);
    }
    m.strips.push_back(strip);
  }
  return m;
}

// Appends o's vertices and strips to m.
inline void append(StripMesh& m, const StripMesh& o) {
  const int base = int(m.xyz.size() / 3);
  m.xyz.insert(m.xyz.end(), o.xyz.begin(), o.xyz.end());
  for (const std::vector<int>& s : o.strips) {
    std::vector<int> t(s);
    for (int& i : t) i += base;
    m.strips.push_back(t);
  }
}

// A part of about `tris` triangles at `origin` of roughly unit size times `scale`:
// kind 0 a box, 1 a cylinder, 2 a thin plate (a flat box), 3 a plate with bosses
// (a thin plate and short cylinders standing on it).
inline StripMesh cadPart(int kind, unsigned tris, const double origin[3], double scale) {
  const double s = scale;
  switch (kind % 4) {
    case 0: {
      const double size[3] = {s, 0.7 * s, 0.5 * s};
      return cadBox(origin, size, std::max(1, int(tris / 12)));
    }
    case 1: {
      // 2 sides rings + 2 sides triangles.
      const int sides = std::max(8, int(std::sqrt(double(tris) / 2.0) * 1.2));
      const int rings = std::max(1, int(tris / (2.0 * sides)) - 1);
      const double b[3] = {origin[0] + 0.3 * s, origin[1] + 0.3 * s, origin[2]};
      return cadCylinder(b, 0.3 * s, s, sides, rings);
    }
    case 2: {
      const double size[3] = {s, 0.8 * s, 0.02 * s};
      return cadBox(origin, size, std::max(1, int(tris / 12)));
    }
    default: {
      const double size[3] = {s, s, 0.05 * s};
      StripMesh m = cadBox(origin, size, std::max(1, int(tris / 24)));
      const int sides = std::max(8, int(std::sqrt(double(tris) / 16.0)));
      for (int k = 0; k < 4; ++k) {
        const double b[3] = {origin[0] + (0.25 + 0.5 * (k & 1)) * s, origin[1] + (0.25 + 0.5 * (k >> 1)) * s,
                             origin[2] + 0.05 * s};
        append(m, cadCylinder(b, 0.08 * s, 0.3 * s, sides, std::max(1, int(tris / (16.0 * sides)))));
      }
      return m;
    }
  }
}

// `count` parts on a jittered grid, each about one unit across with neighbours about
// one unit apart (so some touch, some overlap and some miss), triangle counts drawn
// log-uniformly from [minTris, maxTris] (seeded).
inline std::vector<StripMesh> cadAssembly(unsigned count, unsigned minTris, unsigned maxTris, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int side = int(std::ceil(std::cbrt(double(count))));
  std::vector<StripMesh> parts;
  for (unsigned i = 0; i < count; ++i) {
    const int x = int(i) % side, y = (int(i) / side) % side, z = int(i) / (side * side);
    const double origin[3] = {x * 1.0 + 0.1 * u(rng), y * 1.0 + 0.1 * u(rng), z * 1.0 + 0.1 * u(rng)};
    const double scale = 0.9 + 0.25 * u(rng);
    const unsigned tris = unsigned(minTris * std::pow(double(maxTris) / minTris, u(rng)));
    parts.push_back(cadPart(int(i % 4), tris, origin, scale));
  }
  return parts;
}

}  // namespace nuvo_test
