// NuVoUtilsIsPlanarSurface: whether a shape's triangles lie in one plane within a
// tolerance, and that plane.
//
//   bool planar = false;
//   LmPlaneD plane;
//   if (NuVoUtilsIsPlanarSurface(shape, 1, false).execute(0.1, planar, plane) && planar) {
//     // plane: the shape's plane in shape coordinates
//   }
//
// The plane comes from the first 100 triangles: their summed normals
// (b - a) x (c - b), formed in float, give its direction and their corners' mean its
// point; then every vertex the index list names (all triangles, not only the first
// 100) must lie strictly closer to it than the tolerance. A shape of one triangle is
// planar, its plane the one through its three corners in index order. Strip kinds
// are read as their clean triangle list (one triangle per non-degenerate strip
// triangle, all wound alike); other kinds contribute the first three vertices of
// each primitive, and primitives of fewer than three vertices are skipped.
#pragma once

#include <cstdint>

#include <NuVoUtilsExport.h>
#include <suite/LmPlane.h>

class JtShape;

class NUVO_API NuVoUtilsIsPlanarSurface {
public:
  // shape: borrowed, can be null (execute then fails).
  // pathBits: the instance path bit vector of the shape (1: through every first
  //           parent), used only with toWorld.
  // toWorld: give the plane in world coordinates (through the transforms along the
  //          path) instead of shape coordinates.
  NuVoUtilsIsPlanarSurface(JtShape const* shape, uint64_t pathBits, bool toWorld)
      : shape_(shape), pathBits_(pathBits), toWorld_(toWorld) {}

  // tolerance: largest distance (exclusive) of a vertex from the plane, shape units.
  // isPlanar := whether the shape is planar; plane := its plane, written only when
  // it is. Returns false (isPlanar false, plane untouched) for a null shape, a
  // shape without a mesh and a shape without a triangle; true otherwise. Reads the
  // mesh's arrays without locking it.
  // @throw Jt::StdException when the toolkit refuses to hand out the mesh's arrays.
  bool execute(double tolerance, bool& isPlanar, LmPlaneD& plane);

private:
  JtShape const* shape_;
  uint64_t pathBits_;
  bool toWorld_;
};
