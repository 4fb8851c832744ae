// Triangle iterators over meshes and shapes, and triangle sets exported as
// tri-strip shapes.
#include <jtk/JtShape.h>
#include <jtk/JtTriIter.h>
#include <jtk/JtTriSet.h>

JT_DEFINE_TYPE(JtTriIter, JtRefCounted)
JT_DEFINE_TYPE(JtTopoMeshTriIter, JtTriIter)
JT_DEFINE_TYPE(JtTriSet, JtRefCounted)
JT_DEFINE_TYPE(JtMappedTriSet, JtTriSet)

namespace {
bool degenerate(int a, int b, int c) { return a == b || b == c || a == c; }
}  // namespace

JtTopoMeshTriIter::JtTopoMeshTriIter(const JtTopoMesh* mesh) : mesh_(mesh) {}

void JtTopoMeshTriIter::reset() {
  prim_ = 0;
  pos_ = 0;
  valid_ = false;
}

bool JtTopoMeshTriIter::currentRecords(int rec[3]) const {
  if (!valid_) return false;
  for (int k = 0; k < 3; ++k) rec[k] = rec_[k];
  return true;
}

const float* JtTopoMeshTriIter::next() {
  valid_ = false;
  if (!mesh_) return nullptr;
  const JtTopoMesh::Kind kind = mesh_->kind();
  if (kind != JtTopoMesh::kTriStrip && kind != JtTopoMesh::kPolygon) return nullptr;
  const JtVertexRecordPool* pool = mesh_->vertexRecordPool();
  for (; prim_ < mesh_->numPrimitives(); ++prim_, pos_ = 0) {
    const int len = mesh_->primitiveLength(prim_);
    const int* idx = mesh_->primitiveIndices(prim_);
    while (pos_ + 2 < len) {
      const int j = pos_++;
      int a, b, c;
      if (kind == JtTopoMesh::kTriStrip) {
        a = idx[j];
        b = idx[j + 1];
        c = idx[j + 2];
        if ((j & 1) != 0) std::swap(a, b);
      } else {
        a = idx[0];
        b = idx[j + 1];
        c = idx[j + 2];
      }
      if (degenerate(a, b, c)) continue;
      rec_[0] = a;
      rec_[1] = b;
      rec_[2] = c;
      for (int k = 0; k < 3; ++k) pool->getRecord(rec_[k], xyz_ + 3 * k);
      valid_ = true;
      return xyz_;
    }
  }
  return nullptr;
}

JtTriIter* JtShape::triIter() const {
  Jt::SharedPtr<const JtTopoMesh> m = getConstTopoMesh();
  return m ? new JtTopoMeshTriIter(m.get()) : nullptr;
}

bool JtTriSet::addTriangles(JtTriIter* iter, const JtSquareMatrix<float, 4>& m) {
  if (iter == nullptr) return false;
  iter->reset();
  const bool ident = m.isIdentity();
  while (const float* t = iter->next()) {
    for (int k = 0; k < 3; ++k) {
      const float x = t[3 * k], y = t[3 * k + 1], z = t[3 * k + 2];
      for (int c = 0; c < 3; ++c) {
        xyz_.push_back(ident ? t[3 * k + c] : x * m(0, c) + y * m(1, c) + z * m(2, c) + m(3, c));
      }
    }
  }
  return true;
}

bool JtTriSet::doexport(JtTriStripSet*& out) const {
  JtTriStripSet* s = new JtTriStripSet();
  const int n = static_cast<int>(numTriangles());
  if (n > 0) {
    std::vector<int> starts(static_cast<std::size_t>(n) + 1), idx(static_cast<std::size_t>(3 * n));
    for (int i = 0; i <= n; ++i) starts[static_cast<std::size_t>(i)] = 3 * i;
    for (int i = 0; i < 3 * n; ++i) idx[static_cast<std::size_t>(i)] = i;
    Jt::SharedPtr<JtTopoMesh> mesh = s->getTopoMesh();
    mesh->addPrimitives(0, n, starts.data(), idx.data(), xyz_.data());
  }
  out = s;
  return true;
}
