// The suite's approximation record: a point list, a parallel normal list (normal i
// belongs to point i) and one index list per primitive, with the kind of the
// primitives.
//
//   type 0  faces: each index list is one planar face, its corners in order;
//   type 1  polylines: each index list is one polyline;
//   other   triangle strips: each index list is one strip.
//
// Indices number the points from 0. The record stores what it is given; readers
// check the indices against the points.
//
// Example:
//   ApiApproxData quad(ApiApproxData::FACES);
//   quad.addPoint(LmVec3F(0, 0, 0), LmVec3F(0, 0, 1));  // ... four corners
//   quad.addPrimitive({0, 1, 2, 3});
#pragma once

#include <cstddef>
#include <initializer_list>

#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmVec3.h>

class ApiApproxData {
public:
  enum Type { FACES = 0, POLYLINES = 1, STRIPS = 2 };
  using IndexList = RWClassicTValOrderedVector<long>;

  explicit ApiApproxData(int type = FACES) : type_(type) {}

  int type() const { return type_; }
  void setType(int type) { type_ = type; }

  // ---- filling ----
  void addPoint(const LmVec3F& p) { points_.append(p); }
  void addPoint(const LmVec3F& p, const LmVec3F& n) {
    points_.append(p);
    normals_.append(n);
  }
  void addNormal(const LmVec3F& n) { normals_.append(n); }
  void addPrimitive(const IndexList& indices) { indices_.append(indices); }
  void addPrimitive(std::initializer_list<long> indices) {
    IndexList l(indices.size() < IndexList::kStep ? IndexList::kStep : indices.size());
    for (long i : indices) l.append(i);
    indices_.append(l);
  }
  // Drops every point, normal and primitive (the type stays).
  void clear() {
    points_.clear();
    normals_.clear();
    indices_.clear();
  }

  // ---- reading ----
  int getNPrimitives() const { return static_cast<int>(indices_.entries()); }
  // list := the indices of primitive i (its former contents replaced); false, with
  // list emptied, for an i outside 0 .. getNPrimitives() - 1.
  bool getPrimitiveIndices(int i, IndexList& list) const {
    list.clear();
    if (i < 0 || static_cast<std::size_t>(i) >= indices_.entries()) return false;
    const IndexList& src = indices_(static_cast<std::size_t>(i));
    list.resize(src.entries());
    for (std::size_t k = 0; k < src.entries(); ++k) list.append(src(k));
    return true;
  }
  // One index list per primitive.
  const RWClassicTValOrderedVector<IndexList>& indicesSet() const { return indices_; }
  // Packed float triples through data().
  const RWClassicTValOrderedVector<LmVec3F>& points() const { return points_; }
  const RWClassicTValOrderedVector<LmVec3F>& normals() const { return normals_; }

private:
  int type_;
  RWClassicTValOrderedVector<LmVec3F> points_;
  RWClassicTValOrderedVector<LmVec3F> normals_;
  RWClassicTValOrderedVector<IndexList> indices_;
};
