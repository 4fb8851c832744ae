// Intersection and distance tests between JT polygons (JtPolygon3<float>): the atom
// test of the two-hierarchy traversal.
//
// Polygons of three or more vertices are tested by edge crossings against the other
// polygon's plane; polygons of one or two vertices (points and segments) by their
// closest distance, which must be strictly below the tolerance. Error reports name
// the class "JtPolygon3f".
//
// Conventions:
//  - Every test brings the polygons it reads up to date first (JtPolygon3::update),
//    which is why they are taken by non-const reference: only caches change.
//  - The signed distance of p from a polygon's plane (n, d) is (n . p + d) / |n|. A
//    polygon whose plane fit failed has a zero normal, so its distances are NaN and
//    fail every comparison: such a polygon never reports a crossing.
//  - Two polygons that lie in one plane (every edge within the tolerance of the
//    other plane) are never reported as intersecting: an edge lying in the other
//    plane is not tested. Contact that is only coplanar is not a hit.
//  - Arithmetic is single precision, except inside pointInTriangle (double) and
//    segmentSegmentDistance (double, see there).
#pragma once

#include <jt/JtFixedVec.h>
#include <jt/JtPolygon3.h>

struct JtPolygonIntersect {
  using Vec = JtFixedVec<float, 3>;
  using Polygon = JtPolygon3<float>;

  // Whether p and q touch within tol. hit is set false first. By the vertex counts
  // (a of the polygon with fewer vertices, p on equal counts; b of the other):
  //   a >= 3: polygonPolygonIntersect (point receives the crossing when asked);
  //   a = 2, b = 2: segment-segment distance; a = 2, b >= 3: segment-polygon distance;
  //   a = 1: point-point, point-segment or point-polygon distance;
  // for the distance cases hit := tol > distance (no point is written).
  // Returns true; a polygon without vertices raises Jt::StdException
  // ("polygons being tested are not valid", function "intersect", code 5).
  static bool intersect(Polygon& p, Polygon& q, bool& hit, float tol, Vec* point = nullptr);

  // Edge-crossing test of two polygons of three or more vertices. hit := false; if
  // the boxes overlap within tol, the edges of a are crossed with b's plane, then
  // (if nothing was found) the edges of b with a's plane. A vertex within tol of the
  // plane counts as on it. Where an edge reaches the plane (strictly crossing, or
  // one end on it), the crossing point x = (1 - t) prev + t cur with
  // t = |d_prev| / (|d_prev| + |d_cur|) is tested with pointInPolygon of the plane's
  // polygon; the first such point that is inside sets hit (and *point). Returns true.
  static bool polygonPolygonIntersect(Polygon& a, Polygon& b, bool& hit, float tol, Vec* point = nullptr);

  // Whether p lies in poly, by its vertex count n:
  //   n = 2: |(v0 - p) x (v1 - p)| < 1e-6 (on the segment's line; tol unused);
  //   n = 3: pointInTriangle with tol;
  //   n >= 4: crossing number in the projection on the two recorded axes, no
  //           tolerance; 0 or 1 vertices give false.
  // Returns true, or false after a passed-on error.
  static bool pointInPolygon(Polygon& poly, const Vec& p, bool& inside, float tol);

  // Whether p lies in the triangle within tol, in double precision. For each edge
  // (v2, v0), (v0, v1), (v1, v2) with start s, end e: C = (e - s) x (p - s); where
  // C . N < 0 (p outside the edge's half-space, N the triangle normal) the squared
  // distance q of p from the edge segment must not exceed tol^2. The height of p
  // above the plane does not matter. With wantStrict and p inside, strict := p is
  // more than tol from all three edge lines. Returns true; a polygon that does not
  // have exactly 3 vertices raises ("_nPoint == 3", function "pointInTriangle",
  // code 5).
  static bool pointInTriangle(Polygon& tri, const Vec& p, bool& inside, float tol, bool wantStrict, bool& strict);

  // Distance from p to the segment [a, b] and the closest point (a for a zero-length
  // segment).
  static void pointSegmentDistance(const Vec& p, const Vec& a, const Vec& b, float& dist, Vec* closest = nullptr);

  // Distance between the segments [a0, a1] and [b0, b1] and a pair of closest points:
  // the exact clamped minimisation of |a(s) - b(t)| over s, t in [0, 1], computed in
  // double precision; parallel segments are recognised relative to their lengths
  // (|U x V|^2 <= 1e-12 |U|^2 |V|^2) and get one of their closest pairs.
  static void segmentSegmentDistance(const Vec& a0, const Vec& a1, const Vec& b0, const Vec& b1, float& dist,
                                     Vec* ca = nullptr, Vec* cb = nullptr);

  // Distance between the segment [p0, p1] and the polygon f: 0 when the segment
  // crosses f inside it; otherwise the smallest of the projections of the two ends
  // that fall inside f and of the segment-edge distances. cs and cf receive the
  // closest points on the segment and on f.
  static void segmentPolygonDistance(const Vec& p0, const Vec& p1, Polygon& f, float& dist, Vec* cs = nullptr,
                                     Vec* cf = nullptr);

  // Distance from p to the polygon f: |signed plane distance| when p projects inside
  // f (pointInPolygon with tolerance 1e-6), else the distance to the nearest edge.
  // With no vertices the distance is the largest float.
  static void pointPolygonDistance(const Vec& p, Polygon& f, float& dist, Vec* cf = nullptr);

  // Boxes a and b overlap when they are grown by tol: a.max >= b.min - tol and
  // b.max + tol >= a.min on every axis (a NaN fails).
  static bool boxesOverlap(const JtBox3<float>& a, const JtBox3<float>& b, float tol) {
    for (int k = 0; k < 3; ++k) {
      if (!(a.max[k] >= b.min[k] - tol) || !(b.max[k] + tol >= a.min[k])) return false;
    }
    return true;
  }

  // (n . p + d) / |n| of the polygon's cached plane.
  static float signedDistance(const Polygon& poly, const Vec& p) {
    const JtPlane3<float>& pl = poly.plane();
    return (pl.normal.dot(p) + pl.d) / pl.normal.length();
  }
};
