// JtExtCircle3f: a circle in space fitted through points, used to recognise arcs in
// polylines. A plain record (no heap memory, copied member by member).
//
// Fields, in order (64 bytes):
//   tolerance   float, default 1e-5: how far (in model units) a point may lie off the
//               circle and still count as on it (see test);
//   center      3 floats, default 0;
//   normal      3 floats, default 0: unit normal of the circle's plane;
//   planeOffset float, default 0: -(normal . center);
//   radius      float, default -1: -1 means that no circle is defined yet;
//   flags       32-bit word, default 1: bit 0 set while no circle is defined;
//   firstPoint, lastPoint  3 floats each, default 0: the first and last points the
//               circle was defined through (zero for a circle given by its centre).
//
// `define` and `test` are toolkit operations, compiled into the toolkit library.
#pragma once

#include <cstdint>

#include <jt/JtFixedVec.h>

class JtExtCircle3f {
public:
  using Vec = JtFixedVec<float, 3>;

  float tolerance = 1e-5f;
  Vec center;
  Vec normal;
  float planeOffset = 0.0f;
  float radius = -1.0f;
  uint32_t flags = 1u;
  Vec firstPoint;
  Vec lastPoint;

  JtExtCircle3f() = default;
  JtExtCircle3f(const JtExtCircle3f&) = default;
  JtExtCircle3f& operator=(const JtExtCircle3f&) = default;

  // True while a circle is defined (radius >= 0).
  bool isDefined() const { return radius >= 0.0f; }

  // The circle through three points. ok := false (and the circle becomes undefined,
  // radius -1, the tolerance kept) when the points are collinear within the
  // tolerance: the middle point of the three lies within `tolerance` of the line
  // through the other two, or two points coincide.
  void define(const Vec& a, const Vec& b, const Vec& c, bool& ok);
  // The circle of the given centre, plane normal and radius. A radius below 0 or a
  // zero normal resets the circle to undefined (ok := false); define(0, 0, -1, ok)
  // is the reset.
  void define(const Vec& centerPoint, const Vec& planeNormal, float r, bool& ok);
  // ok := the circle is defined and p lies on it within the tolerance: both
  // | |p - center| - radius | <= tolerance and |normal . (p - center)| <= tolerance.
  void test(const Vec& p, bool& ok) const;
};

static_assert(sizeof(JtExtCircle3f) == 64, "JtExtCircle3f is 16 four-byte fields");
