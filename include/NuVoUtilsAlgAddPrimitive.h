// NuVoUtilsAlgAddPrimitive: appends the triangle strips of a cone, a cylinder (or
// any frustum between two circles) or a UV sphere to the mesh of a tri-strip shape.
//
//   Jt::SharedPtr<JtTriStripSet> shape(new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals));
//   NuVoUtilsAlgAddPrimitive add;
//   add.addCylinder(shape.get(), JtFixedVec<float, 3>(0, 0, 0), JtFixedVec<float, 3>(0, 0, 10), 1, 1, 20);
//   add.addSphere(shape.get(), JtFixedVec<float, 3>(0, 0, 12), 2, 10);
//
// Geometry (single precision, shape coordinates), every solid wound outward (see
// JtTopoMesh.h for the strip winding rule):
//   frustum   a wall strip of 2n + 2 vertices, top ring point i then bottom ring
//             point i for i = 0 .. n (column n is a copy of column 0, which closes
//             the wall), with normals tilted along the slant; then a zig-zag cap
//             strip over each ring whose radius is positive, with the normal -axis
//             (bottom) or +axis (top). A cap of n points has n vertices (0, n-1, 1,
//             n-2, ... at the bottom, n-1, 0, n-2, 1, ... at the top); for odd n
//             the middle ring point (n-1)/2 ends it, so the cap has no hole.
//             Ring point i lies at angle 2 pi i / n about the axis, counted from a
//             direction perpendicular to it. Three primitives per frustum.
//   sphere    m = 2 x segments meridians; poles on the shape's z axis; vertex 0 the
//             north pole, vertex 1 the south pole, then m/2 - 1 vertices per
//             meridian from north to south, 2 + m (m/2 - 1) vertices in all; one
//             strip per pair of neighbouring meridians (north pole, the pair's
//             vertices latitude by latitude, south pole: m indices), m strips over
//             one vertex list. Normals are the unit directions from the centre.
//
// The seven scratch arrays are refilled by every call, so one object reused for
// many solids reuses their memory. Not reentrant: one object serves one call at a
// time.
#pragma once

#include <cstdint>

#include <NuVoUtilsExport.h>
#include <jt/JtFixedVec.h>
#include <jt/JtVec.h>

class JtTopoMesh;
class JtTriStripSet;

class NUVO_API NuVoUtilsAlgAddPrimitive {
public:
  // Largest sphere segment count; larger counts are taken as this one, which keeps
  // a sphere's index count (4 x segments^2) inside the mesh's 32-bit counts.
  static constexpr unsigned MAX_SPHERE_SEGMENTS = 23000;
  // Largest frustum segment count (the wall's 3 (2n + 2) coordinates stay a 32-bit
  // count).
  static constexpr unsigned MAX_CYLINDER_SEGMENTS = 1u << 29;

  NuVoUtilsAlgAddPrimitive() = default;
  NuVoUtilsAlgAddPrimitive(const NuVoUtilsAlgAddPrimitive&) = default;
  NuVoUtilsAlgAddPrimitive(NuVoUtilsAlgAddPrimitive&&) = default;
  NuVoUtilsAlgAddPrimitive& operator=(const NuVoUtilsAlgAddPrimitive&) = default;
  NuVoUtilsAlgAddPrimitive& operator=(NuVoUtilsAlgAddPrimitive&&) = default;
  ~NuVoUtilsAlgAddPrimitive() = default;

  // A cone: addCylinder with radius at the base and 0 at the apex, base + axis.
  bool addCone(JtTriStripSet* shape, JtFixedVec<float, 3> const& base, JtFixedVec<float, 3> const& axis,
               float radius, unsigned segments);

  // A frustum from the circle of radius r1 around base to the circle of radius r2
  // around base + axis, closed by a cap at each end whose radius is positive.
  // shape: can be null; its mesh is written with the write locks of the mesh's
  // vertex pool and of the mesh held (pool first).
  // base, axis: shape coordinates; axis must be non-zero.
  // r1, r2: radii at the base and at the other end.
  // segments: points per ring, 3 .. MAX_CYLINDER_SEGMENTS.
  // Returns false, with nothing added, for a null shape, a shape without a mesh,
  // neither radius positive, a radius, base or axis that is not finite, a zero
  // axis or a segment count out of range. Otherwise the result of the mesh's
  // additions: a refused wall stops before the caps, a refused cap before the next
  // cap (what was added stays).
  // @throw Jt::StdException from the scratch arrays (allocation); the locks are
  //        released on the way out.
  bool addCylinder(JtTriStripSet* shape, JtFixedVec<float, 3> const& base, JtFixedVec<float, 3> const& axis,
                   float r1, float r2, unsigned segments);

  // A UV sphere (see above).
  // shape: can be null; written under the same locks as addCylinder.
  // centre: shape coordinates. radius: positive.
  // segments: more than 2; counts above MAX_SPHERE_SEGMENTS are taken as it.
  // Returns false, with nothing added, for a null shape, a shape without a mesh, a
  // radius that is not a positive finite number, a centre that is not finite or
  // segments <= 2; otherwise the result of the mesh's addition.
  // @throw Jt::StdException from the scratch arrays (allocation).
  bool addSphere(JtTriStripSet* shape, JtFixedVec<float, 3> const& centre, float radius, unsigned segments);

private:
  bool cylAddBase1(JtTopoMesh* mesh, int segments, JtFixedVec<float, 3>& capNormal);
  bool cylAddBase2(JtTopoMesh* mesh, int segments, JtFixedVec<float, 3>& capNormal);
  bool cylAddWall(JtTopoMesh* mesh, int segments);
  static void cylAdjustedSpine(JtFixedVec<float, 3> const& axis, JtFixedVec<float, 3>& out);
  void cylCalcVerticesAndNormals(JtFixedVec<float, 3> const& base, JtFixedVec<float, 3> const& axis, float r1,
                                 float r2, int segments);
  void sphAddIndices(unsigned meridians);
  void sphAddPoles(JtFixedVec<float, 3> const& centre, float radius);
  void sphAddVertices(JtFixedVec<float, 3> const& centre, float radius, unsigned meridians);

  JtVec<JtFixedVec<float, 3>> bottomRing_;  // segments + 1 points, the last a copy of the first
  JtVec<JtFixedVec<float, 3>> topRing_;
  JtVec<float> coordinates_;  // x, y, z per vertex of the strip(s) being added
  JtVec<float> normals_;      // one normal per vertex: the wall's or the sphere's
  JtVec<float> capNormals_;   // one normal per vertex of a cap
  JtVec<uint32_t> indices_;   // the sphere's strip vertex indices
  JtVec<uint32_t> stripStarts_;  // start of each sphere strip in indices_, then the end
};
