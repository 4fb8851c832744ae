// The suite's request record for a part made of spheres and cylinders: two ordered
// lists, read by their fields. Coordinates and radii are in the model's units
// (millimetres for JT data).
//
// Example:
//   ApiApproxPrimitivesSetCreationData data;
//   data.spheres.append(sphereDat{LmVec3D(0, 0, 0), 2.0, 0});
//   data.cylinders.append(cylinderDat{LmVec3D(0, 0, 0), LmVec3D(0, 0, 10), 1.0, 1.0});
#pragma once

#include <cstdint>

#include "rw/RWClassicTValOrderedVector.h"
#include "suite/LmVec3.h"

// A sphere: its centre, its radius and a number of the caller's.
struct sphereDat {
  LmVec3D center;
  double radius = 0.0;
  int32_t index = 0;
};

// A cylinder or cone frustum: the centre of its base, its axis (the other end's
// centre is base + axis) and the radii at the base and at the other end.
struct cylinderDat {
  LmVec3D base;
  LmVec3D axis;
  double radius1 = 0.0;
  double radius2 = 0.0;
};

class ApiApproxPrimitivesSetCreationData {
public:
  RWClassicTValOrderedVector<sphereDat> spheres;
  RWClassicTValOrderedVector<cylinderDat> cylinders;
};
