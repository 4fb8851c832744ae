// The result of picking a shape in a viewer: the shape and its instance path, the
// picked atom (the index of the primitive hit in the shape's mesh: a triangle of a
// tri-strip or polygon mesh, a segment of a polyline mesh), the picked point in shape
// and in world coordinates, and the pick ray.
//
//   Jt::SharedPtr<JtPickResult> hit(JtPickResult::pick(root, eye, direction));
//   if (hit) { ... hit->shape(), hit->atom(), hit->pointWCS() ... }
//
// The ray is eight floats: its origin (0..2) and direction (3..5) in world
// coordinates, then the pick aperture (6, a world length; 0 for a ray) and a word of
// flags (7), which copies carry along.
#pragma once

#include <cstdint>

#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtRefCounted.h>

class JtNode;
class JtShape;

class JtPickResult : public JtRefCounted {
  JT_DECLARE_TYPE(JtPickResult)
public:
  using Vec = JtFixedVec<float, 3>;

  // shape: held counted; pathBits names its instance. pointSCS is in the shape's
  // coordinates, pointWCS and ray in world coordinates.
  JtPickResult(JtShape* shape, uint64_t pathBits, int atom, const Vec& pointSCS, const float ray[8],
               const Vec& pointWCS);
  // A copy holding its own reference to the shape.
  JtPickResult(const JtPickResult& o);
  JtPickResult& operator=(const JtPickResult&) = delete;

  JtShape* shape() const { return shape_.get(); }
  uint64_t pathBitVec() const { return pathBits_; }
  int atom() const { return atom_; }
  // Copies of the fields.
  void getPointSCS(float out[3]) const {
    for (int i = 0; i < 3; ++i) out[i] = pointSCS_[i];
  }
  void getPickRay(float out[8]) const {
    for (int i = 0; i < 8; ++i) out[i] = ray_[i];
  }
  void setPickRay(const float ray[8]) {
    for (int i = 0; i < 8; ++i) ray_[i] = ray[i];
  }
  Vec pointWCS() const { return pointWCS_; }

  // Casts a ray through the scene under root (world coordinates of the scene that
  // holds root) and hits the nearest triangle of a tri-strip or polygon shape: shapes
  // under a level of detail at its finest level, under a switch its selected child,
  // hidden nodes skipped. Returns a new result (count 0; the caller takes the first
  // reference), or null when nothing is hit or the direction is zero.
  static JtPickResult* pick(JtNode* root, const Vec& origin, const Vec& direction);

private:
  Jt::SharedPtr<JtShape> shape_;
  uint64_t pathBits_;
  int atom_;
  Vec pointSCS_;
  float ray_[8];
  Vec pointWCS_;
};
