// JtCrossSectionUtil: the section of shapes by a plane, with the closed loops of the
// section, hatch lines over them and caps that fill them.
//
//   JtCrossSectionUtil util;
//   util.setCrossSectionPlane(JtPlane3fX(JtFixedVec<float, 3>(0, 0, 1), -2.5f));  // z = 2.5
//   util.setShapeList(shapes);                   // each placed by xforms[i] when given
//   util.setXformList(xforms);
//   Jt::SharedPtrVec<JtShape> section;
//   util.computeRawSection(section);             // one entry per shape
//   Jt::SharedPtrVec<JtShape> loopShapes;
//   JtCrossSectionUtil::LoopGroups groups;
//   util.computeClosedLoopGroups(loopShapes, groups);
//   for (const auto& group : groups) {
//     Jt::SharedPtr<JtTriStripSet> cap;
//     util.computeSectionTess(group, cap);       // the region inside the loops
//   }
//
// What is cut: the triangles (strips, polygon fans) of tri-strip, polygon and
// primitive-set shapes give segments; the segments of polyline shapes give points.
// Point sets and shapes without a mesh give nothing. Shape i is placed by the
// matrix of transform i (row vectors, p . M), or taken as it is when the transform
// list has no non-null entry i. Results are in world coordinates (those of the
// plane), single precision; they are computed in double precision.
//
// Sides: a vertex is in front when its signed distance is >= 0, so a vertex on the
// plane counts as in front; an edge is cut when its ends are on different sides,
// at the point where the distance is 0 (the vertex itself when its distance is 0).
// Vertices at equal positions are one vertex, whether or not the mesh shares their
// records, so a triangle mesh that is closed by positions gives closed loops. A
// section point that two cut edges give at one position (a vertex on the plane) is
// one point; segments whose two ends are that one point are dropped.
//
// Loops: the section of each shape is a graph whose points are the cut edges; where
// every point of a connected part has two segments (the mesh is closed and manifold
// there), the part is a closed loop; other parts (from open or non-manifold meshes)
// are open polylines, which the raw and polyline sections keep and which are never
// capped. Loops are grouped per shape by nesting: a loop inside an even number of
// the shape's other loops is an outer loop, and each loop inside an odd number is a
// hole of the innermost loop that contains it; an island inside a hole is the outer
// loop of a group of its own. In a group the outer loop comes first and runs
// counter-clockwise seen from the front of the plane, its holes clockwise; loops
// are not closed by a repeated point.
//
// Clip planes: the kept side of a clip plane is that of signed distance >= 0. Raw
// and polyline sections, hatch lines and caps are clipped to the kept side of every
// clip plane; the loop groups are not (they are the true section). The clip outline
// (computePolylineSection's third result) is where the clip planes cut the capped
// region: the parts of the lines where the clip planes meet the section plane that
// lie inside a loop group and on the kept side of the other clip planes.
//
// Fill rule: hatch lines, caps and clip outlines fill a group by the odd-even rule,
// so holes are left open and islands filled, whichever way the loops run.
//
// Caps: the clipped loops of a group are triangulated by GLU's tessellator (a sweep
// line over the sorted vertices: O(n log n) while few edges cross the sweep line at
// once, as for section loops) and the triangles joined into strips; the cap is a tri-strip
// set with positions and normals (bindings 10), every normal the plane's, wound
// counter-clockwise seen from the front.
//
// Hatch lines: parallel lines in the section plane along the hatch direction
// (projected into the plane), one wherever the distance across them, measured from
// the world origin's projection, is a multiple of the spacing, so the hatch of
// neighbouring groups lines up; each line's parts inside the group are segments.
//
// Limits: a group is hatched with at most MAX_HATCH_LINES lines and
// MAX_HATCH_CROSSINGS crossings of lines with loop edges; a finer hatch is refused.
//
// Errors: a call that cannot run (no plane, bad style) returns false; failed
// allocations raise Jt::StdException from the JT arrays, std::bad_alloc elsewhere.
// Not safe for concurrent use of one object; results are cached between calls until
// a setter changes an input.
#pragma once

#include <cstdint>
#include <memory>

#include <jt/JtFixedVec.h>
#include <jt/JtPlane3.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSharedPtrVec.h>
#include <jt/JtVec.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtPlane3fX.h>
#include <jtk/JtShape.h>

class JtCrossSectionUtil {
public:
  using Point = JtFixedVec<float, 3>;
  using Loop = JtVec<JtFixedVec<float, 3>>;
  using LoopGroup = JtVec<Loop>;
  using LoopGroups = JtVec<LoopGroup>;

  struct JtHatchStyle {
    JtFixedVec<float, 3> direction;  // world coordinates; its part in the plane counts
    float spacing = 0.0f;            // world units, distance between neighbouring lines
  };

  static constexpr int MAX_HATCH_LINES = 100000;
  static constexpr int64_t MAX_HATCH_CROSSINGS = 10000000;

  JtCrossSectionUtil();
  ~JtCrossSectionUtil();
  JtCrossSectionUtil(const JtCrossSectionUtil&) = delete;
  JtCrossSectionUtil& operator=(const JtCrossSectionUtil&) = delete;

  // ---- inputs (each drops the cached section) ----
  // False (plane kept) for a zero or non-finite normal or offset.
  bool setCrossSectionPlane(const JtPlane3fX& plane);
  // The lists are copied (the shapes and transforms held counted). True.
  bool setShapeList(const Jt::SharedPtrVec<JtShape>& shapes);
  bool setXformList(const Jt::SharedPtrVec<JtXform>& xforms);
  // Kept for the caller; the results carry no colours. True.
  bool setColorList(const JtVec<JtFixedVec<float, 3>>& colours);
  // Planes with a zero or non-finite normal are left out; the rest are used
  // normalised. True.
  bool setClipPlanes(const JtVec<JtPlane3<float>>& planes);
  // The clip planes in use (normalised).
  const JtVec<JtPlane3<float>>& clipPlanes() const;
  // False (style kept) unless the spacing is a positive finite number and the
  // direction is finite with a part in the section plane (at least 1e-6 of its
  // length); a style set before the plane is checked against the plane when used.
  bool setHatchStyle(const JtHatchStyle& style);

  // ---- sections ----
  // Appends one entry per shape, in shape order: a JtPolylineSet of the shape's
  // section segments (one primitive of two vertices each; segments that meet share
  // their vertex record), a JtPointSet of the points where a polyline shape crosses
  // the plane, or null where the shape gives nothing (clipped away included).
  // False (nothing appended) without a plane.
  bool computeRawSection(Jt::SharedPtrVec<JtShape>& out);
  // points: the crossings of every polyline shape, in one JtPointSet; lines: the
  // sections of every shape with facets as polylines, in one JtPolylineSet (a loop's
  // first record repeated at its end); clipOutline: one JtPolylineSet of two-vertex
  // segments (see Clip planes). Each is set to null when it would be empty (the
  // outline always without clip planes). False (all set to null) without a plane.
  bool computePolylineSection(Jt::SharedPtr<JtPointSet>& points, Jt::SharedPtr<JtPolylineSet>& lines,
                              Jt::SharedPtr<JtPolylineSet>& clipOutline);
  // Appends the loop groups of every shape (shape order, then the order in which
  // the outer loops were found), and per group a JtPolylineSet of its loops (each a
  // closed polyline, first record repeated) to loopShapes. False without a plane.
  bool computeClosedLoopGroups(Jt::SharedPtrVec<JtShape>& loopShapes, LoopGroups& groups);
  // The hatch lines of one group as a new JtPolylineSet of two-vertex segments,
  // clipped; null when no line crosses the kept region.
  // False (out set to null) without a plane or a valid style, or beyond the limits.
  bool computeHatchLines(const LoopGroup& group, Jt::SharedPtr<JtPolylineSet>& out);
  // The cap of one group. set: a tri-strip set to fill (its mesh gets the cap's
  // primitives), or null for a new one (bindings 10). Set to null when the cap is
  // empty (no area, or clipped away) or cannot be made.
  // False without a plane or when the tessellator fails; true otherwise.
  bool computeSectionTess(const LoopGroup& group, Jt::SharedPtr<JtTriStripSet>& set);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};
