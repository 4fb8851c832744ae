// Skinned shapes from the suite's skin record.
#include <NuVoUtilsCreateJtSkinNode.h>

#include <cmath>
#include <cstddef>

#include <jt/JtBox3.h>
#include <jt/JtVec.h>
#include <jtk/JtAuxVertexField.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtVertexRecordPool.h>
#include <suite/ApiApproxSkinData.h>

#include "construction/construction_core.h"

namespace {

// A point's weights may miss 1 by this much: weights stored in float and
// normalised elsewhere keep their sum within a few ulps, while a record that never
// normalised them misses by far more.
constexpr double kWeightSumTol = 1e-3;

constexpr uint64_t kBindings = JtVtxBindCoords | JtVtxBindNormals;  // 10
constexpr uint64_t kBindingsTex = kBindings | JtVtxBindTex0;       // 522

JtSquareMatrix<float, 4> jtMatrixOf(const LmTran3F& t) { return JtSquareMatrix<float, 4>(t.dataPtr()); }

// The write locks of a mesh nobody holds a reference to: pool first, then mesh,
// given back in the same order (see JtTopoMeshLock.h), without counting.
class UncountedWriteLock {
public:
  explicit UncountedWriteLock(JtTopoMesh* mesh) : mesh_(mesh) {
    mesh_->vertexRecordPool()->lockWrite(true);
    mesh_->lockWrite(true);
  }
  ~UncountedWriteLock() {
    mesh_->vertexRecordPool()->lockWrite(false);
    mesh_->lockWrite(false);
  }
  // A copy would give the locks back a second time.
  UncountedWriteLock(const UncountedWriteLock&) = delete;
  UncountedWriteLock& operator=(const UncountedWriteLock&) = delete;

private:
  JtTopoMesh* mesh_;
};

}  // namespace

NuVoUtilsCreateJtSkinNode::NuVoUtilsCreateJtSkinNode(ApiApproxSkinData const& data) : data_(&data) {}

// The other steps cast counts to int, index the arrays and take the first element's address
// without checks; they depend on this having returned true.
bool NuVoUtilsCreateJtSkinNode::recordIsValid() const {
  const ApiApproxSkinData& d = *data_;
  int n = 0, nIdx = 0, nStarts = 0, nBones = 0;
  if (!nuvo::construction::checkedInt(d.points().entries(), n) ||
      !nuvo::construction::checkedInt(d.primIndices().entries(), nIdx) ||
      !nuvo::construction::checkedInt(d.primStartVec().entries(), nStarts) ||
      !nuvo::construction::checkedInt(d.boneMatrices().entries(), nBones)) {
    return false;
  }
  const std::size_t un = static_cast<std::size_t>(n);
  if (n == 0 || d.normals().entries() != un || nStarts == 0) return false;
  if (!d.textureCoords().isEmpty() && d.textureCoords().entries() != 2 * un) return false;
  // Four slots per point in both arrays: point v owns entries 4v to 4v + 3, so point 2 reads 8 to
  // 11.
  if (d.weightFactorVec().entries() != 4 * un || d.boneIndicesVec().entries() != 4 * un) return false;

  const int* starts = d.primStartVec().data();
  if (starts[0] < 0) return false;
  // Starts mark strip borders, one more of them than strips: 0, 4, 7 over 7 indices are strips of
  // 4 and 3. Equal neighbours are an empty strip, and a single start means no strips.
  for (int s = 1; s < nStarts; ++s) {
    if (starts[s] < starts[s - 1]) return false;
  }
  if (starts[nStarts - 1] > nIdx) return false;
  const int* idx = d.primIndices().data();
  for (int i = 0; i < nIdx; ++i) {
    if (idx[i] < 0 || idx[i] >= n) return false;
  }

  for (int b = 0; b < nBones; ++b) {
    const float* e = d.boneMatrices()(static_cast<std::size_t>(b)).dataPtr();
    for (int k = 0; k < 16; ++k) {
      if (!std::isfinite(e[k])) return false;
    }
  }
  const float* w = d.weightFactorVec().data();
  const int* bone = d.boneIndicesVec().data();
  for (std::size_t v = 0; v < un; ++v) {
    double sum = 0.0;
    for (std::size_t k = 4 * v; k < 4 * v + 4; ++k) {
      if (!std::isfinite(w[k])) return false;
      // A slot of weight 0 may hold any bone index, such as -1. Without bones every nonzero weight
      // fails here and an all-zero point fails the sum below, so a record with no bones is never
      // valid.
      if (w[k] != 0.0f && (bone[k] < 0 || bone[k] >= nBones)) return false;
      sum += w[k];
    }
    // Weights 0.5, 0.3, 0.2, 0 pass; 0.5, 0.25, 0.2, 0 sum to 0.95, miss 1 by 0.05 and fail. A
    // negative weight is not rejected as such.
    if (!(std::fabs(sum - 1.0) <= kWeightSumTol)) return false;
  }
  return true;
}

JtTopoMesh* NuVoUtilsCreateJtSkinNode::generateBaseTopeMesh() {
  const ApiApproxSkinData& d = *data_;
  const bool hasTex = !d.textureCoords().isEmpty();
  const float* texSets[1] = {hasTex ? d.textureCoords().data() : nullptr};
  // The mesh is handed out holding no reference, so it is locked by hand (a lock
  // guard's reference would delete it when given back) and deleted on failure.
  JtTopoMesh* mesh = new JtTriStripTopoMesh(hasTex ? kBindingsTex : kBindings);
  bool ok = false;
  try {
    // Declared inside the try block so that the locks are given back, also on an exception, before
    // either delete below destroys the mesh.
    UncountedWriteLock lock(mesh);
    ok = mesh->addPrimitives(0, static_cast<int>(d.primStartVec().entries()) - 1, d.primStartVec().data(),
                             d.primIndices().data(), d.points().data()->data(), d.normals().data()->data(), nullptr,
                             hasTex ? texSets : nullptr, nullptr, false);
  } catch (...) {
    delete mesh;
    throw;
  }
  if (!ok) {
    delete mesh;
    return nullptr;
  }
  return mesh;
}

void NuVoUtilsCreateJtSkinNode::defineBones(Jt::SkinnedShape* shape) {
  const RWClassicTValOrderedVector<LmTran3F>& src = data_->boneMatrices();
  JtVec<JtSquareMatrix<float, 4>> bones;
  bones.preallocate(static_cast<unsigned>(src.entries()));
  // Kept in record order, because the bone indices stored by defineWeights are positions in this
  // list.
  for (std::size_t b = 0; b < src.entries(); ++b) bones.append(jtMatrixOf(src(b)));
  shape->setNumberBones(static_cast<int>(src.entries()));
  shape->setBoneMatrices(bones);
}

// Weights and bone indices travel as two per-vertex fields on the mesh's pool, four values each.
// They are copied in the record's point order, so the pool's vertices must still be in that order.
void NuVoUtilsCreateJtSkinNode::defineWeights(JtTopoMesh* mesh) {
  const ApiApproxSkinData& d = *data_;
  const int n = static_cast<int>(d.points().entries());
  Jt::AuxVertexField weights, bones;
  weights.setIdentifier(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS);
  weights.setType(Jt::AuxVertexField::kTypeFloat4);
  weights._allocate(n);
  bones.setIdentifier(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_INDICES);
  bones.setType(Jt::AuxVertexField::kTypeInt4);
  bones._allocate(n);
  const std::size_t count = 4 * static_cast<std::size_t>(n);
  float* w = weights.floats();
  int32_t* b = bones.ints();
  for (std::size_t k = 0; k < count; ++k) {
    w[k] = d.weightFactorVec()(k);
    b[k] = d.boneIndicesVec()(k);
  }
  JtVertexRecordPool* pool = mesh->vertexRecordPool();
  pool->bindAuxField(weights);
  pool->bindAuxField(bones);
}

Jt::SharedPtr<Jt::SkinnedShape> NuVoUtilsCreateJtSkinNode::generateJtNode() {
  if (!recordIsValid()) return nullptr;
  // This is the mesh's first reference; from here on every return gives it back.
  Jt::SharedPtr<JtTopoMesh> mesh(generateBaseTopeMesh());
  if (!mesh) return nullptr;
  Jt::SharedPtr<Jt::SkinnedShape> shape(new Jt::SkinnedShape(mesh->vertexRecordPool()->bindings()));
  defineBones(shape.get());
  defineWeights(mesh.get());

  JtBox3<float> box;
  const ApiGraBoundingBox& given = data_->boundigBox();
  if (given.isEmpty()) {
    box = mesh->bbox();
    if (box.isValid()) {
      const JtFixedVec<float, 3> diag = box.diagonal();
      const double len = std::sqrt(double(diag[0]) * diag[0] + double(diag[1]) * diag[1] + double(diag[2]) * diag[2]);
      // Bones can carry vertices outside the box of the unposed mesh, so it is grown by half its
      // diagonal: sides of 2, 2 and 1 give a diagonal of 3 and a margin of 1.5.
      box.enlarge(static_cast<float>(len / 2.0));
    }
  } else {
    const LmVec3D& lo = given.minPoint();
    const LmVec3D& hi = given.maxPoint();
    // A box given by the record is taken as it is, without the margin.
    box = JtBox3<float>(JtFixedVec<float, 3>(float(lo[0]), float(lo[1]), float(lo[2])),
                        JtFixedVec<float, 3>(float(hi[0]), float(hi[1]), float(hi[2])));
  }
  shape->setBaseTopoMesh(mesh.get(), box);
  return shape;
}

bool NuVoUtilsCreateJtSkinNode::replaceBoneMatrices(JtNode* node, RWClassicTValOrderedVector<int> const& ids,
                                                    RWClassicTValOrderedVector<LmTran3F> const& matrices) {
  if (node == nullptr || !node->isA(Jt::SkinnedShape::classTypeID())) return false;
  Jt::SkinnedShape* shape = static_cast<Jt::SkinnedShape*>(node);
  JtVec<JtSquareMatrix<float, 4>> working(shape->boneMatrices());
  const long long c = working.length();
  bool result = true;
  for (std::size_t j = 0; j < ids.entries(); ++j) {
    const int d = ids(j);
    // A bad id stops the loop, but the replacements made before it are still set: with 4 bones and
    // ids 1, 7, 2, bone 1 changes, bone 2 does not, and the result is false.
    if (d < 0 || d >= c) {
      result = false;
      break;
    }
    // The matrix is looked up by bone number, not by position in ids, so matrices must reach the
    // highest id used: ids 2 and 5 read entries 2 and 5.
    working[static_cast<unsigned>(d)] = jtMatrixOf(matrices[static_cast<std::size_t>(d)]);
  }
  shape->setBoneMatrices(working);
  return result;
}
