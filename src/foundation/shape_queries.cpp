// Shape and node queries: colours, boxes, the shapes under levels of detail, instance
// paths and transforms, and a few small edits.
//
// The distinct-colour set is filled from a hash of the colours' bits and one sort of
// the distinct ones, inserted in order with a hint, which gives the same set as
// inserting every record's colour one by one in O(V + C log C) instead of O(V log C).
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <jt/JtInternalsHolder.h>
#include <jt/JtSharedPtrVec.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPath.h>
#include <jtk/JtPrimData.h>
#include <jtk/JtSearchTraverser.h>
#include <jtk/JtShape.h>
#include <jtk/JtStdException.h>
#include <jtk/JtTriIter.h>

namespace {

template <class T>
bool isKind(const JtNode* node) {
  return node->isA(T::classTypeID());
}

// Brings the shape's data up to date before its colours are read.
void updateShape(const JtShape* shape) { const_cast<JtShape*>(shape)->update(); }

// The colour of the first vertex record of an aggregate set's first triangle.
bool aggregateColor(const JtShape* shape, JtFixedVec<float, 4>& c) {
  const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
  if (mesh == nullptr || !mesh->vertexRecordPool()->hasColors()) return false;
  JtTopoMeshReadLock lock(mesh);
  Jt::SharedPtr<JtTriIter> it(shape->triIter());
  int rec[3];
  if (!it || it->next() == nullptr || !it->currentRecords(rec)) return false;
  float rgb[3];
  if (!mesh->vertexRecordPool()->getRecord(rec[0], nullptr, nullptr, rgb)) return false;
  c = JtFixedVec<float, 4>(rgb[0], rgb[1], rgb[2], 1.0f);
  return true;
}

// Distinct colours by their bits: an open-addressing table of indices into the
// colour array, at most half full.
class ColorBitsSet {
public:
  explicit ColorBitsSet(const float* rgb) : rgb_(rgb) { slots_.assign(1024, -1); }

  void add(int i) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    insert(i);
  }
  const std::vector<int>& distinct() const { return distinct_; }

private:
  std::array<uint32_t, 3> bits(int i) const {
    std::array<uint32_t, 3> b;
    std::memcpy(b.data(), rgb_ + 3 * static_cast<std::size_t>(i), sizeof b);
    return b;
  }
  static std::size_t hash(const std::array<uint32_t, 3>& b) {
    uint64_t h = (uint64_t(b[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(b[1]) * 0xC2B2AE3D27D4EB4Full) ^
                 (uint64_t(b[2]) * 0x165667B19E3779F9ull);
    h ^= h >> 31;
    return static_cast<std::size_t>(h);
  }
  void insert(int i) {
    const std::array<uint32_t, 3> b = bits(i);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(b) & mask;; s = (s + 1) & mask) {
      if (slots_[s] < 0) {
        slots_[s] = i;
        ++count_;
        distinct_.push_back(i);
        return;
      }
      if (bits(slots_[s]) == b) return;
    }
  }
  void grow() {
    std::vector<int> kept;
    kept.swap(distinct_);
    slots_.assign(slots_.size() * 2, -1);
    count_ = 0;
    for (int i : kept) insert(i);
  }

  const float* rgb_;
  std::vector<int> slots_;
  std::vector<int> distinct_;
  std::size_t count_ = 0;
};

template <class Out>
bool relLoc(const JtShape* shape, const JtNode* ancestor, unsigned long long pathBits, Out& out) {
  using T = typename Out::Scalar;
  JtPath path(const_cast<JtShape*>(shape), static_cast<uint64_t>(pathBits));
  const int at = path.findNode(ancestor);
  if (at < 0) return false;
  JtSquareMatrix<T, 4> m;
  if (!path.accumulateTransforms(m, at + 1, 0x7fffffff)) return false;
  std::copy(m.data(), m.data() + 16, out.dataPtr());
  return true;
}

}  // namespace

namespace NuVoUtilsInterface {

// ---------------------------------------------------------------- colours

bool computeJtPrimDataColor(JtPrimData const* data, JtFixedVec<float, 4>& c) {
  if (JtShapeDataIter<float, 3>* rgb = data->colorSourceRGB()) {
    rgb->reset();
    const float* p = rgb->advance(1);
    if (p == nullptr) return false;
    c = JtFixedVec<float, 4>(p[0], p[1], p[2], 1.0f);
    return true;
  }
  if (JtShapeDataIter<float, 4>* rgba = data->colorSourceRGBA()) {
    rgba->reset();
    const float* p = rgba->advance(1);
    if (p == nullptr) return false;
    c = JtFixedVec<float, 4>(p[0], p[1], p[2], p[3]);
    return true;
  }
  return false;
}

bool computeNodeColor(JtNode* node, JtFixedVec<float, 4>& c) {
  JtAttribute* a = nullptr;
  for (int i = 0; node->getAttribute(i, a); ++i) {
    if (a == nullptr || !a->isA(JtMaterial::classTypeID())) continue;
    const auto* m = static_cast<const JtMaterial*>(a);
    const uint32_t both = JtMaterial::_MIXED_ACCUM_MODIFIED | JtMaterial::_IS_MIXED_ACCUM;
    if ((m->stateFlags() & both) == both) m->_accumDynState();
    c = m->diffuseColor();
    return true;
  }
  return false;
}

bool computeShapeColor(JtShape const* shape, JtFixedVec<float, 4>& c) {
  updateShape(shape);
  if (isKind<JtVertexShape>(shape)) {
    // Without colour bindings no primitive data carries a colour.
    if ((shape->vertexBindings() & JtVtxBindColors) == 0) return false;
    std::unique_ptr<JtPrimDataIter> it(static_cast<const JtVertexShape*>(shape)->primDataIter());
    while (JtPrimData* d = it->next()) {
      if (computeJtPrimDataColor(d, c)) return true;
    }
    return false;
  }
  if (isKind<JtAggPrimSet>(shape)) return aggregateColor(shape, c);
  return false;
}

bool computeShapeVertexColor(JtShape const* shape, int atom, JtFixedVec<float, 4>& c) {
  updateShape(shape);
  if (isKind<JtAggPrimSet>(shape)) return aggregateColor(shape, c);
  if (!isKind<JtVertexShape>(shape)) return false;
  const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
  if (mesh == nullptr || !mesh->ensureTopology()) return false;
  if ((mesh->vertexRecordPool()->recordLayout() & JtVertexRecordPool::kLayoutColors) == 0) return false;
  JtTopoMeshReadLock lock(mesh);
  const JtFacetHdl f = mesh->atomToFacet(atom);
  // An atom without a facet has no colour to give: reporting black as a success
  // would hide the caller's bad atom number.
  if (!f.isValid()) return false;
  float rgb[3][3], xyz[3];
  for (int k = 0; k < 3; ++k) {
    if (!mesh->getVertexRecord(mesh->vertex(f, k), xyz, rgb[k])) return false;
  }
  c = JtFixedVec<float, 4>(rgb[0][0], rgb[0][1], rgb[0][2], 1.0f);
  return true;
}

bool computeShapeVertexAllColors(JtShape const* shape, NuColorSet& colors) {
  updateShape(shape);
  if (!isKind<JtVertexShape>(shape)) return false;
  const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
  if (mesh == nullptr) return false;
  const JtVertexRecordPool* pool = mesh->vertexRecordPool();
  if ((pool->recordLayout() & JtVertexRecordPool::kLayoutColors) == 0) return false;
  JtTopoMeshReadLock lock(mesh);
  JtVertexRecordPoolConstInternals rec;
  JtVertexRecordPoolConstInternalsHolder holder(&rec);
  holder.acquire(pool);
  if (rec.colors == nullptr || rec.numVertices <= 0) return true;
  ColorBitsSet seen(rec.colors);
  for (int i = 0; i < rec.numVertices; ++i) seen.add(i);
  std::vector<JtFixedVec<float, 3>> distinct;
  distinct.reserve(seen.distinct().size());
  for (int i : seen.distinct()) {
    const float* p = rec.colors + 3 * static_cast<std::size_t>(i);
    distinct.emplace_back(p[0], p[1], p[2]);
  }
  std::sort(distinct.begin(), distinct.end(), NuColorOrder());
  for (const JtFixedVec<float, 3>& v : distinct) colors.insert(colors.end(), v);
  return true;
}

// ---------------------------------------------------------------- boxes, levels of detail, paths

bool getShapeBBox(JtShape const* shape, float& xMin, float& xMax, float& yMin, float& yMax, float& zMin,
                  float& zMax) {
  JtBox3<float> b = shape->bBox(1);
  if (shape->isLoaded()) {
    const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
    if (mesh != nullptr && mesh->vertexRecordPool()->isDynamic()) b = mesh->vertexRecordPool()->bbox();
  }
  xMin = b.min[0];
  xMax = b.max[0];
  yMin = b.min[1];
  yMax = b.max[1];
  zMin = b.min[2];
  zMax = b.max[2];
  return true;
}

void getLODShapes(JtNode* node, Jt::SharedPtrVec<JtShape>& shapes) {
  if (node == nullptr) return;
  Jt::SharedPtr<JtSearchTraverser> search(new JtSearchTraverser);
  search->setNodeType(JtLOD::classTypeID(), false);
  JtSearchTraverser::PathList paths;
  search->traverse(node, paths, JtSearchTraverser::kFindAll);
  shapes.preallocate(shapes.length() + static_cast<unsigned>(paths.size()));
  for (JtPath& path : paths) {
    const JtNode* lod = path.lastNode();
    for (int j = 0; j < lod->numChildren(0); ++j) {
      JtNode* level = lod->child(j, 0);
      if (level == nullptr) continue;
      path.append(level);
      if (isKind<JtShape>(level)) {
        shapes.append(Jt::SharedPtr<JtShape>(static_cast<JtShape*>(level)));
      } else if (isKind<JtGroup>(level)) {
        for (int k = 0; k < level->numChildren(0); ++k) {
          JtNode* c = level->child(k, 0);
          if (c != nullptr && isKind<JtShape>(c)) shapes.append(Jt::SharedPtr<JtShape>(static_cast<JtShape*>(c)));
        }
      }
      path.pop();
    }
  }
}

void buildAllPathsToRoot(JtNode const* node, JtPath& path, JtVec<uint64_t>& bits, JtNode const* preferredParent) {
  if (node == nullptr) return;
  const int n = node->numParents();
  if (n == 0) {
    JtPath down(path);
    down.reverse();
    bits.append(down.getPathBitVec());
    return;
  }
  if (preferredParent != nullptr && n > 1) {
    for (int i = 0; i < n; ++i) {
      if (node->parent(i) != preferredParent) continue;
      path.append(node->parent(i));
      buildAllPathsToRoot(node->parent(i), path, bits, preferredParent);
      path.pop();
      return;
    }
  }
  for (int i = 0; i < n; ++i) {
    JtNode* p = node->parent(i);
    path.append(p);
    buildAllPathsToRoot(p, path, bits, preferredParent);
    path.pop();
  }
}

bool computeShapeRelLoc(JtShape const* shape, JtNode const* ancestor, unsigned long long pathBits, LmTran3D& out) {
  return relLoc(shape, ancestor, pathBits, out);
}

bool computeShapeRelLoc(JtShape const* shape, JtNode const* ancestor, unsigned long long pathBits, LmTran3F& out) {
  return relLoc(shape, ancestor, pathBits, out);
}

bool isPointShape(JtShape const* shape) { return isKind<JtPointSet>(shape); }

// ---------------------------------------------------------------- small edits

void setMatrix(JtXform* xform, JtSquareMatrix<float, 4> const& m) {
  try {
    xform->setMatrix(m);
  } catch (const Jt::StdException&) {
    xform->setMatrix(JtSquareMatrix<float, 4>());
  }
}

bool setShapeVertexPoolDynamic(JtShape* shape, bool dynamic) {
  if (shape == nullptr || !isKind<JtVertexShape>(shape)) return false;
  JtTopoMesh* mesh = NuVoUtilsTopology::getShapeTopoMesh(shape);
  if (mesh == nullptr) return false;
  JtVertexRecordPool* pool = mesh->vertexRecordPool();
  if (pool->isDynamic() == dynamic) return true;
  // The pool's records and the mesh's arrays change: both write locks, pool first.
  // The box code takes no locks, and these are re-entrant anyway.
  JtTopoMeshWriteLock lock(mesh);
  if (dynamic) {
    JtBox3<float> box = shape->bBox(1);
    if (box.isValid()) {  // an empty (or inverted) box stays as it is
      const JtFixedVec<float, 3> d = box.max - box.min;
      const float diagonal = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (diagonal >= 0.0f) box.enlarge(2.0f * diagonal);
    }
    pool->setBBox(box);
    shape->setBBox(box);
  }
  pool->setDynamic(dynamic);
  if (!dynamic) {
    JtTopoMeshInternals rec;
    JtTopoMeshInternalsHolder holder(&rec);
    holder.acquire(mesh);
  }
  return true;
}

void cleanupUnusedAttributes(JtNode* node) {
  if (node->numAttributes() <= 20) return;
  bool keptOne = false;
  for (int i = node->numAttributes() - 1; i >= 0; --i) {
    const JtAttribute* a = node->attributeAt(i);
    if (a == nullptr || a->typeID() != JtLightSet::classTypeID()) continue;
    if (!keptOne) {
      keptOne = true;
      continue;
    }
    node->removeAttributeAt(i);
  }
}

JtTriIter* skinnedShapeDeformedTriIter(Jt::SkinnedShape* shape) {
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  if (!mesh) return nullptr;
  // The iterator takes its own reference before this one goes.
  return new (std::nothrow) JtTopoMeshTriIter(mesh.get());
}

}  // namespace NuVoUtilsInterface
