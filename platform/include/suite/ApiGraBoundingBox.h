// The suite's bounding box record: two corners in double precision, or no box.
//
//   ApiGraBoundingBox none;                                   // holds no box
//   ApiGraBoundingBox b(LmVec3D(0, 0, 0), LmVec3D(1, 2, 3));  // holds one
#pragma once

#include <suite/LmVec3.h>

class ApiGraBoundingBox {
public:
  // No box.
  ApiGraBoundingBox() = default;
  ApiGraBoundingBox(const LmVec3D& minPoint, const LmVec3D& maxPoint) { set(minPoint, maxPoint); }

  void set(const LmVec3D& minPoint, const LmVec3D& maxPoint) {
    min_ = minPoint;
    max_ = maxPoint;
    set_ = true;
  }
  void clear() { set_ = false; }

  // True when the record holds no box: none was set, or a corner lies above the
  // other on some axis (NaN corners included).
  bool isEmpty() const {
    return !set_ || !(min_[0] <= max_[0] && min_[1] <= max_[1] && min_[2] <= max_[2]);
  }
  const LmVec3D& minPoint() const { return min_; }
  const LmVec3D& maxPoint() const { return max_; }

private:
  LmVec3D min_, max_;
  bool set_ = false;
};
