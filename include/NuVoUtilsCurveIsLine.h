// NuVoUtilsCurveIsLine: whether all vertices of a shape lie on one straight line.
//
//   bool isLine = false;
//   LmLine3D line;
//   if (NuVoUtilsCurveIsLine(curve).execute(0.1, isLine, line) && isLine) { ... }
//
// The test runs over the shape's vertex list as the mesh stores it (vertices no
// primitive uses included). The line goes through vertex 0 and a reference vertex:
// scanning back from the last vertex, the first one that is not within 0.1 (per
// axis) of vertex 0.
#pragma once

#include <NuVoUtilsExport.h>
#include <suite/LmLine3D.h>

class JtNode;

class NUVO_API NuVoUtilsCurveIsLine {
public:
  // curve: any vertex shape, borrowed; can be null.
  explicit NuVoUtilsCurveIsLine(JtNode const* curve) : curve_(curve) {}
  NuVoUtilsCurveIsLine& operator=(const NuVoUtilsCurveIsLine&) = default;
  NuVoUtilsCurveIsLine& operator=(NuVoUtilsCurveIsLine&&) = default;

  // isLine := every vertex lies strictly closer than `tolerance` (model units) to
  // the infinite line through vertex 0 and the reference vertex; false when every
  // vertex is within 0.1 of vertex 0. line := that line (vertex 0 first) when
  // isLine. Returns true when the shape has at least one vertex; false (isLine
  // false, line untouched) for a null node, a node that is not a vertex shape, or
  // no vertices.
  bool execute(double tolerance, bool& isLine, LmLine3D& line);

private:
  JtNode const* curve_;
};
