// Part utilities of the toolkit: a part's stored tessellation tolerances, measurement
// units, and lines taken from tessellated faces (feature lines, the border of a face
// group).
//
//   double chordal = 0, angular = 0;
//   if (JtPartUtil::getTessellationParameters(part, chordal, angular)) { ... }
//
//   JtPartUtil::Unit unit;
//   double metresPerUnit = 0;
//   if (JtPartUtil::obtainMeasureUnit(part, unit) &&
//       JtPartUtil::obtainScaleToXtFromUnit(unit, metresPerUnit)) { ... }
#pragma once

#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtr.h>

class JtNode;
class JtPolylineSet;
class JtShape;
class JtTopoMesh;
class OrbPartNode;

class JtPartUtil {
public:
  JtPartUtil() = delete;

  // Measurement units (the text of a node's JT_PROP_MEASUREMENT_UNITS property).
  // kUnknown is a text the toolkit does not know, kUndefined a property that names
  // no unit ("Undefined", "Unitless", "None" or empty).
  enum Unit {
    kUnknown = 0,
    kMillimeters = 1,
    kCentimeters = 2,
    kMeters = 3,
    kInches = 4,
    kFeet = 5,
    kYards = 6,
    kMicrometers = 7,
    kDecimeters = 8,
    kKilometers = 9,
    kMils = 10,
    kMiles = 11,
    kUndefined = 12
  };

  // Keys of the tessellation tolerances stored on a part: string properties holding
  // one number each (chordal length in the part's XT units, angle in radians).
  static const char* const kChordalKey;  // "Chordal::Chordal"
  static const char* const kAngularKey;  // "Angular::Angular"

  // The tolerances stored on the part (the two properties above, read as numbers in
  // the C locale, whatever the process's locale). False, both untouched, for a null
  // part or when either property is missing or holds no number.
  static bool getTessellationParameters(const OrbPartNode* part, double& chordal, double& angular);

  // The unit named by the node's own measurement-units property. False (unit
  // untouched) for a null node or a node without the property.
  static bool obtainMeasureUnit(const JtNode* node, Unit& unit);
  // Metres per unit (0.001 for millimetres, 0.0254 for inches, ...). False (scale
  // untouched) for kUnknown, kUndefined and values outside the enumeration.
  static bool obtainScaleToXtFromUnit(Unit unit, double& scale);

  // The feature lines of a tessellated face: its border edges (one triangle) and the
  // edges between triangles whose normals differ by more than angleDegrees, joined
  // into polylines, as a new polyline set (bindings: positions) in the face's
  // coordinates. False (lines untouched) for a null shape, a shape without
  // triangles, or no such edge.
  static bool extractTopoLinesFromAngle(const JtShape* face, double angleDegrees, Jt::SharedPtr<JtPolylineSet>& lines);

  // The border of face group `group` of mesh closest to point (mesh coordinates): the
  // edges between that group and one other group h (or the mesh's border, h = -1)
  // that hold the border edge closest to point. With wholeEdge, the run of such edges
  // through the closest one, joined into one polyline; otherwise that edge alone.
  // closest receives the border's point closest to point, otherGroup receives h.
  // False (outputs untouched) for a null mesh, a group outside 0 .. numFaceGroups()
  // - 1, or a group without border edges. The caller holds the mesh's read locks.
  static bool extractClosestEdgeOnFace(const JtFixedVec<float, 3>& point, const JtTopoMesh* mesh, int group,
                                       Jt::SharedPtr<JtPolylineSet>& edge, JtFixedVec<float, 3>& closest,
                                       bool wholeEdge, int& otherGroup);
};
