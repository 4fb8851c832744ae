// NuVoUtilsCreatePrimitivesSet: builds one new part node from a list of spheres and
// a list of cylinders.
//
//   ApiApproxPrimitivesSetCreationData data;
//   data.spheres.append(sphereDat{LmVec3D(0, 0, 0), 2.0, 0});
//   data.cylinders.append(cylinderDat{LmVec3D(0, 0, 0), LmVec3D(0, 0, 10), 1.0, 1.0});
//   NuVoUtilsCreatePrimitivesSet builder(data);
//   JtNode* part = builder.generateJtNode();   // holds one reference
//   ...
//   NuVoUtilsInterface::unref(part);
//
// The node is an OrbPartNode (version 99) with one JtRangeLOD child per shape, each
// holding its shape. Shapes, in order:
//   - the spheres, 500 to a shape in list order, each sphere a level-2 icosphere
//     (162 vertices, 320 triangles) whose triangles lying wholly inside a sphere
//     within five list positions are left out;
//   - then one shape holding every cylinder (cylinderDat: base centre, axis, radius
//     at the base, radius at base + axis), 20 segments each, closed by a cap at each
//     end whose radius is positive; cylinders that cannot be built (no positive
//     radius, a zero or non-finite axis) are left out.
// Each shape is a JtTriStripSet with coordinates and normals (shape coordinates are
// the data's, narrowed to float), re-stripped by the toolkit's JtTriStripper; where
// the stripper declines, the shape stands as it was built.
//
// Not reentrant: one object builds one node at a time.
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtSharedPtrVec.h>
#include <suite/ApiApproxPrimitivesSetCreationData.h>

class JtNode;
class JtTriStripSet;
class OrbPartNode;

class NUVO_API NuVoUtilsCreatePrimitivesSet {
public:
  // data: kept by address and must outlive the object.
  explicit NuVoUtilsCreatePrimitivesSet(ApiApproxPrimitivesSetCreationData const& data);
  NuVoUtilsCreatePrimitivesSet(const NuVoUtilsCreatePrimitivesSet& other);
  NuVoUtilsCreatePrimitivesSet(NuVoUtilsCreatePrimitivesSet&& other) noexcept;
  ~NuVoUtilsCreatePrimitivesSet();

  // Builds the part node from the data as it is now (each call builds new shapes).
  // Returns the node, holding one reference for the caller (release it with
  // NuVoUtilsInterface::unref); a node without children when both lists are empty.
  // @throw Jt::StdException from the JT arrays (allocation); nothing is kept then.
  JtNode* generateJtNode();

private:
  void addSpheres();
  void addCylinders();
  OrbPartNode* makeOPN();
  JtTriStripSet* setShape();

  // The shapes of the call under way, in the order made; one reference each, given
  // up when the node is made.
  Jt::SharedPtrVec<JtTriStripSet> shapes_;
  ApiApproxPrimitivesSetCreationData const* data_;
};
