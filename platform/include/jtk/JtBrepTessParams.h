// Tolerances of a tessellation of precise geometry (XT faces, edges, parts and
// wireframes), as the XT utility manager takes them. Lengths in the XT geometry's
// units (metres for XT data); a negative chordal tolerance is relative to the size
// of the entity, a positive one absolute. Angles in radians.
#pragma once

class JtBrepTessParams {
public:
  // How the tolerances combine: every one must hold (0), or any one suffices (1).
  enum TessLogicType { kAll = 0, kAny = 1 };

  JtBrepTessParams(float angularTol = 0.0f, float chordalTol = 0.0f, float lengthTol = 0.0f,
                   float maxEdgeLength = 0.0f, float minEdgeLength = 0.0f, float aspectRatio = 0.0f,
                   bool watertight = false, TessLogicType logic = kAll)
      : angular_(angularTol),
        chordal_(chordalTol),
        length_(lengthTol),
        maxEdge_(maxEdgeLength),
        minEdge_(minEdgeLength),
        aspect_(aspectRatio),
        watertight_(watertight),
        logic_(logic) {}

  float angularTol() const { return angular_; }
  float chordalTol() const { return chordal_; }
  float lengthTol() const { return length_; }
  float maxEdgeLength() const { return maxEdge_; }
  float minEdgeLength() const { return minEdge_; }
  float aspectRatio() const { return aspect_; }
  bool watertight() const { return watertight_; }
  TessLogicType logic() const { return logic_; }

  void setAngularTol(float v) { angular_ = v; }
  void setChordalTol(float v) { chordal_ = v; }
  void setLengthTol(float v) { length_ = v; }

private:
  float angular_;
  float chordal_;
  float length_;
  float maxEdge_;
  float minEdge_;
  float aspect_;
  bool watertight_;
  TessLogicType logic_;
};
