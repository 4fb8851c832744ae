// NuVoUtilsAlgTube: sweeps a circle along a polyline and returns the tube's wall as
// a new tri-strip shape.
//
//   JtTriStripSet* tube = NuVoUtilsAlgTube::createTubeFromPolyline(polyline, 0.5f);
//   if (tube != nullptr) group->addChild(tube);   // new, holds no reference yet
//
// The path is the polyline set's whole index list, followed in order as one path
// whatever polylines it is divided into (several polylines are bridged into one
// tube). Points closer than 0.1 (shape units) to the last point kept are dropped,
// except that the polyline's last vertex always ends the path (it replaces the
// last point kept when it is that close to it). A path whose first and last points
// are equal and that has more than two points is closed: its ends share one
// averaged direction, so the first and the last ring coincide.
//
// One ring of 16 vertices per path point, in the plane through the point normal to
// the path's direction there (the mean of the unit directions of the two segments
// meeting there; the segment's own direction at an open end). Each ring's frame
// carries the previous ring's reference direction along the path with its
// component along the new direction removed, so the tube does not twist; where the
// carried reference comes within about 0.01 rad of the direction, a fresh one is
// taken from the coordinate axis least aligned with the direction (the frame may
// turn there). A point whose direction is zero (a path that turns straight back)
// gets no ring. Neighbouring rings are joined by one strip of 34 indices; the
// walls are wound outward, with outward unit normals. Frames are built in double
// precision, the vertices stored in single precision.
//
// The result is a JtTriStripSet with coordinates and normals (bindings 10), in the
// polyline's coordinates.
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtFixedVec.h>
#include <jt/JtSquareMatrix.h>
#include <jt/JtVec.h>

class JtPolylineSet;
class JtTriStripSet;

class NUVO_API NuVoUtilsAlgTube {
public:
  // The tube of radius `radius` around polyline.
  // polyline: can be null; its mesh is read without locks, as the shape-array
  // readers do.
  // radius: shape units, must be a positive finite number.
  // Returns the new shape (holds no reference yet), or null for a null polyline or
  // one without a mesh, fewer than two indices, an index outside the vertex list, a
  // radius that is not positive and finite, a path that keeps fewer than two points
  // or makes fewer than two rings, or a mesh the toolkit refuses.
  // @throw Jt::StdException from the JT arrays (allocation) and from a refused
  //        release of the polyline mesh's internals.
  static JtTriStripSet* createTubeFromPolyline(JtPolylineSet const* polyline, float radius);

private:
  using Vec3 = JtFixedVec<float, 3>;
  using Points = JtVec<JtFixedVec<float, 3>>;

  // The path: coordinates[indices[i]] (coordsPerVertex floats each, missing ones 0)
  // for i < count, without the points too close to their predecessor.
  static void adjustPolylineVertices(const int* indices, const float* coordinates, int coordsPerVertex,
                                     int count, Points& out);
  // normalise(b - a) + normalise(c - b), not normalised itself.
  static Vec3 avrageDirection(Vec3 const& a, Vec3 const& b, Vec3 const& c);
  // The ring's reference direction: prev with its component along d removed, or an
  // axis treated so when prev is (nearly) parallel to d or zero.
  static void calculatePlaneDir(Vec3 const& d, Vec3 const& prev, Vec3& out);
  static void computeTubeVertices(const int* indices, const float* coordinates, int coordsPerVertex, int count,
                                  int sides, float radius, Points& vertices, Points& normals);
  static void createLoop(Vec3 const& d, Vec3 const& plane, float radius, Vec3 const& centre, int sides,
                         Points& vertices, Points& normals);
  // Rows: X = normalise(d x reference), Y = X x d, d, then the origin (row vectors).
  static JtSquareMatrix<double, 4> createTransform(JtFixedVec<double, 3> const& d, JtFixedVec<double, 3> const& o,
                                                  JtFixedVec<double, 3> const& reference);
  static bool createMesh(JtTriStripSet* shape, Points const& vertices, Points const& normals, int sides);
};
