// NuVoUtilsAlgLineShapeIntersections: where an infinite line meets a surface shape.
//
//   RWClassicTValOrderedVector<LmVec3D> points;
//   RWClassicTValOrderedVector<double> params;
//   NuVoUtilsAlgLineShapeIntersections(shape, origin, direction, false, points, params).execute();
//   // points[i] = origin + params[i] * direction, i < points.entries()
//
// Shapes handled: tri-strip sets, aggregate primitive sets and skinned shapes (any
// other node leaves both lists unchanged). With tryPlanar, a shape that is planar
// within 0.1 is met as its plane: the hit counts when it lies on the shape's
// planar box (the box of its facets seen on the plane), and its parameter is the
// unsigned distance |hit - origin|. Otherwise, or when that gives nothing, every
// triangle of a vertex shape is intersected (edges and corners count), and the
// parameter is the signed multiple of the direction, negative behind the origin.
// A hit whose parameter lies within 1e-6 of one already in the parameter list
// (including entries the caller put there) is the same hit and is dropped, so a
// line through an edge shared by two triangles gives one point.
// Coordinates are the shape's own (no instance transform is applied).
#pragma once

#include <NuVoUtilsExport.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmVec3.h>

class JtNode;

class NUVO_API NuVoUtilsAlgLineShapeIntersections {
public:
  // node: the shape, borrowed; can be null (nothing happens).
  // origin, direction: the line origin + r direction, shape coordinates; both are
  //                    narrowed to float. direction need not be unit length.
  // points, parameters: the caller's lists, appended to (never cleared); they must
  //                     outlive the object.
  NuVoUtilsAlgLineShapeIntersections(JtNode* node, LmVec3D const& origin, LmVec3D const& direction, bool tryPlanar,
                                     RWClassicTValOrderedVector<LmVec3D>& points,
                                     RWClassicTValOrderedVector<double>& parameters);

  // Appends the intersection points and their parameters. Reads the mesh's arrays
  // without locking them; the planar shortcut's box test takes the mesh's read locks.
  // @throw Jt::StdException from the toolkit (refused arrays, locks).
  void execute();

private:
  void addPoint(LmVec3F const& point, double parameter);
  bool intersectPlanarShape();
  void intersectShapeTriangles();

  JtNode* node_;
  LmVec3F origin_;
  LmVec3F direction_;
  bool tryPlanar_;
  bool found_ = false;
  RWClassicTValOrderedVector<double>* parameters_;
  RWClassicTValOrderedVector<LmVec3D>* points_;
};
