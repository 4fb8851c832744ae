// NuVoUtilsUniteShapesByColor: merges a list of shapes into one shape per pair of
// colour and shape kind.
//
//   NuVoUtilsUniteShapesByColor unite;
//   Jt::SharedPtrVec<JtShape> united;
//   JtVec<JtFixedVec<float, 3>> unitedColours;
//   if (unite.execute(shapes, colours, united, unitedColours)) { ... }
//
// Groups: shape i belongs to the group of (colour i as bytes, the shape's class
// name). A colour component c becomes the byte trunc(255 c) after clamping c to
// 0 .. 1 (NaN counts as 0), so 0.5 and 0.501 share the byte 127 and 0.503 gives 128;
// the group's output colour is its bytes / 255. The first shape of a group is
// copied (Jt::clone, shallow: the copy shares the shape's mesh); before the first
// shape is appended to it the copy gets a deep copy of that mesh, with its own
// vertex pool, so the caller's shapes are never changed. Each later shape's
// primitives (positions and normals, with their vertex records) are appended to the
// group's mesh under its write locks, vertex pool first. A group whose first
// shape has no mesh takes the next shape of the group that has one as its shape; a
// later shape without a mesh adds nothing.
//
// Output order: the groups are kept in a JtHashMap keyed by ColorShapeKey and are
// written out in its order (bucket by bucket), not in input order.
#pragma once

#include <cstdint>

#include <NuVoUtilsExport.h>
#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtrVec.h>
#include <jt/JtVec.h>
#include <jtk/JtString.h>

class JtShape;

// The key of a colour group: the colour as bytes and the shape's class name.
struct ColorShapeKey {
  uint8_t r = 0, g = 0, b = 0;
  JtString name;

  ColorShapeKey() = default;
  // Each component clamped to 0 .. 1 (NaN as 0), then trunc(255 c).
  ColorShapeKey(const JtFixedVec<float, 3>& colour, const JtString& typeName);
  // The colour of the bytes: each / 255.
  JtFixedVec<float, 3> color() const {
    return JtFixedVec<float, 3>(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f);
  }
  // The byte of a colour component (clamped as above).
  static uint8_t toByte(float c);

  friend bool operator==(const ColorShapeKey& x, const ColorShapeKey& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.name == y.name;
  }
  // r + 3 g + 5 b + the name's hash, in unsigned 32-bit arithmetic.
  unsigned hash() const { return unsigned(r) + 3u * unsigned(g) + 5u * unsigned(b) + name.hash(); }
};

class NUVO_API NuVoUtilsUniteShapesByColor {
public:
  NuVoUtilsUniteShapesByColor() {}
  NuVoUtilsUniteShapesByColor& operator=(const NuVoUtilsUniteShapesByColor&) { return *this; }
  NuVoUtilsUniteShapesByColor& operator=(NuVoUtilsUniteShapesByColor&&) { return *this; }

  // Unites shapes by colour and kind.
  // shapes: can hold null entries (skipped). colours: colour i (RGB, 0 .. 1) belongs
  //         to shape i; must have at least as many entries as shapes.
  // outShapes: on success emptied (its references released) and then given one
  //            shape per group (each holds the list's reference); may be `shapes`
  //            itself, which is emptied only after every shape has been visited.
  // outColours: on success one colour per group is appended, in the same order (it
  //             is not emptied first).
  // Returns false, with both outputs untouched, when colours is shorter than shapes
  // or the toolkit refuses an append (the group copies made so far are dropped);
  // true otherwise, also for a list without shapes (outShapes then ends empty).
  // @throw Jt::StdException from the mesh internals, locks and JT arrays; the
  //        vertex pools' dynamic flags are restored on the way out.
  bool execute(Jt::SharedPtrVec<JtShape> const& shapes, JtVec<JtFixedVec<float, 3>> const& colours,
               Jt::SharedPtrVec<JtShape>& outShapes, JtVec<JtFixedVec<float, 3>>& outColours);
};
