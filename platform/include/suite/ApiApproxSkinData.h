// The suite's skin record: a triangle-strip mesh with per-vertex bone weights, for
// a skinned shape.
//
//   points, normals   one LmVec3F per vertex (normal i belongs to point i);
//   primStartVec      strip starts into primIndices, one more entry than strips
//                     (strip s is primIndices[primStartVec[s]] ..
//                     primIndices[primStartVec[s + 1] - 1]);
//   primIndices       the strips' vertex numbers;
//   textureCoords     two floats per vertex, or empty;
//   boneMatrices      one matrix per bone, in the toolkit's element order (a JT
//                     row-vector matrix carried in an LmTran3F, not transposed);
//   weightFactorVec   four weights per vertex;
//   boneIndicesVec    four bone numbers per vertex (the bones the weights belong to);
//   boundigBox        the shape's box, or no box.
//
// The record stores what it is given; readers check it.
#pragma once

#include <rw/RWClassicTValOrderedVector.h>
#include <suite/ApiGraBoundingBox.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

class ApiApproxSkinData {
public:
  ApiApproxSkinData() = default;

  const RWClassicTValOrderedVector<LmVec3F>& points() const { return points_; }
  const RWClassicTValOrderedVector<LmVec3F>& normals() const { return normals_; }
  const RWClassicTValOrderedVector<int>& primStartVec() const { return starts_; }
  const RWClassicTValOrderedVector<int>& primIndices() const { return indices_; }
  const RWClassicTValOrderedVector<float>& textureCoords() const { return tex_; }
  const RWClassicTValOrderedVector<LmTran3F>& boneMatrices() const { return bones_; }
  const RWClassicTValOrderedVector<float>& weightFactorVec() const { return weights_; }
  const RWClassicTValOrderedVector<int>& boneIndicesVec() const { return boneIndices_; }
  const ApiGraBoundingBox& boundigBox() const { return box_; }

  // Filling.
  RWClassicTValOrderedVector<LmVec3F>& points() { return points_; }
  RWClassicTValOrderedVector<LmVec3F>& normals() { return normals_; }
  RWClassicTValOrderedVector<int>& primStartVec() { return starts_; }
  RWClassicTValOrderedVector<int>& primIndices() { return indices_; }
  RWClassicTValOrderedVector<float>& textureCoords() { return tex_; }
  RWClassicTValOrderedVector<LmTran3F>& boneMatrices() { return bones_; }
  RWClassicTValOrderedVector<float>& weightFactorVec() { return weights_; }
  RWClassicTValOrderedVector<int>& boneIndicesVec() { return boneIndices_; }
  ApiGraBoundingBox& boundigBox() { return box_; }

private:
  RWClassicTValOrderedVector<LmVec3F> points_, normals_;
  RWClassicTValOrderedVector<int> starts_, indices_;
  RWClassicTValOrderedVector<float> tex_;
  RWClassicTValOrderedVector<LmTran3F> bones_;
  RWClassicTValOrderedVector<float> weights_;
  RWClassicTValOrderedVector<int> boneIndices_;
  ApiGraBoundingBox box_;
};
