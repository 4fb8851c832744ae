// Topology utilities: housekeeping walks over a subtree's vertex shapes, tessellation
// lines, copies that cope with unreadable B-reps, and unloading.
#include <NuVoUtilsTopology.h>

#include <climits>
#include <cstdint>
#include <unordered_set>

#include <jt/JtInternalsHolder.h>
#include <jt/JtSharedPtrVec.h>
#include <jt/JtTopoMeshLock.h>
#include <jt/JtVec.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtGroup.h>
#include <jtk/JtRenderFilter.h>
#include <jtk/JtResidencyRequestManager.h>
#include <jtk/JtShape.h>
#include <jtk/JtStdException.h>
#include <jtk/JtTopoMesh.h>

namespace {

// Recursive walks find the vertex shapes under a node and work on their meshes: copying them,
// building or freeing topology, measuring memory, merging vertex pools and drawing strip edges as
// polylines. Shapes end a walk, while other nodes only lead to their children, and null nodes are
// skipped. Mesh reads and edits that other code could disturb run under the mesh or pool locks.
// Cloning retries once after dropping unreadable B-reps from the source, and unloading asks a
// shape for its measures before its data goes.
bool isVertexShape(const JtNode* node) { return node->typeID()->isA(JtVertexShape::classTypeID()); }

// The walk every housekeeping member shares: acts on vertex shapes, enters the rest.
template <class F>
void forEachVertexShape(JtNode* node, F&& f) {
  if (node == nullptr) return;
  if (isVertexShape(node)) {
    f(static_cast<JtShape*>(node));
    return;
  }
  // A shape that hangs under two parents is visited twice, so f must cope with repeats or keep its
  // own record of them.
  for (int i = 0; i < node->numChildren(0); ++i) forEachVertexShape(node->child(i, 0), f);
}

int64_t memSizeOf(JtNode* node) {
  if (node == nullptr) return 0;
  if (isVertexShape(node)) {
    const auto* shape = static_cast<const JtShape*>(node);
    if (!shape->isLoaded()) return 0;
    const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
    return mesh != nullptr ? static_cast<int64_t>(mesh->_memSize(true)) : 0;
  }
  int64_t sum = 0;
  for (int i = 0; i < node->numChildren(0); ++i) {
    sum += memSizeOf(node->child(i, 0));
    // Two shapes of 1.5e9 bytes sum to 3e9, which the 64-bit sum holds, and the walk then stops at
    // INT_MAX.
    if (sum >= INT_MAX) return INT_MAX;  // saturated: the rest cannot change the answer
  }
  return sum;
}

}  // namespace

// ---------------------------------------------------------------- walks

void NuVoUtilsTopology::cloneTopologyTraverse(JtNode* node) {
  // A second copy of a shared shape's mesh would be wasted work, so each shape is handled on its
  // first visit only.
  std::unordered_set<const JtShape*> done;
  forEachVertexShape(node, [&](JtShape* shape) {
    if (!done.insert(shape).second) return;
    // Keeps the shape alive while its mesh is being exchanged.
    Jt::SharedPtr<JtShape> hold(shape);
    JtTopoMesh* mesh = getShapeTopoMesh(shape);
    if (mesh == nullptr) return;
    Jt::SharedPtr<JtTopoMesh> copy;
    {
      // The lock's scope closes before setTopoMesh, since that call may drop the last reference to
      // the mesh being locked.
      JtTopoMeshReadLock lock(mesh);
      copy = mesh->clone(true);
    }
    // Shapes handled before the failure keep their new meshes; nothing is rolled back.
    if (!copy) JtErrorState::throwStdError("NuVoUtilsTopology", "cloneTopologyTraverse", "pMeshCopy", 20);
    shape->setTopoMesh(copy.get());
  });
}

void NuVoUtilsTopology::ensureTopologyOfLoadedShpaes(JtNode* node) {
  forEachVertexShape(node, [](JtShape* shape) {
    if (!shape->isLoaded()) return;
    if (JtTopoMesh* mesh = getShapeTopoMesh(shape)) mesh->ensureTopology();
  });
}

void NuVoUtilsTopology::freeTopology(JtNode* node) {
  forEachVertexShape(node, [](JtShape* shape) {
    if (!shape->isLoaded()) return;
    JtTopoMesh* mesh = getShapeTopoMesh(shape);
    if (mesh == nullptr) return;
    // Other code may reach the mesh: edit it under both write locks.
    JtTopoMeshWriteLock lock(mesh);
    mesh->invalidateTopology();
    mesh->shrink();
    JtTopoMeshConstInternals rec;
    JtTopoMeshConstInternalsHolder holder(&rec);
    holder.acquire(mesh);
  });
}

int NuVoUtilsTopology::topologyMemSize(JtNode* node) {
  const int64_t s = memSizeOf(node);
  // The walk clamps sums over children only. When node is itself a shape its size arrives
  // unclamped, so the cast needs this test.
  return s >= INT_MAX ? INT_MAX : static_cast<int>(s);
}

void NuVoUtilsTopology::mergeVertices(JtNode* node, JtRenderFilter* filter) {
  if (node == nullptr) return;
  // Starts empty, so the first shape that passes the checks supplies the pool that the others are
  // merged into.
  JtVertexRecordPool* target = nullptr;
  mergeVerticesToPool(node, filter, target);
}

// target is both input and output: a caller can pass a pool to merge into, or null to have the
// walk choose one, and can carry it over to a further call. With pools A, B, A met in that order,
// A becomes the target, B is merged into it and the second A is skipped.
void NuVoUtilsTopology::mergeVerticesToPool(JtNode* node, JtRenderFilter* filter, JtVertexRecordPool*& target) {
  forEachVertexShape(node, [&](JtShape* shape) {
    if (!shape->isLoaded()) return;
    if (filter != nullptr && !filter->test(shape, 1, 0)) return;
    JtTopoMesh* mesh = getShapeTopoMesh(shape);
    if (mesh == nullptr) return;
    JtVertexRecordPool* pool = mesh->vertexRecordPool();
    if (target == nullptr) {
      target = pool;
      return;
    }
    // Merging a pool into itself would duplicate its records (or wait on its own
    // lock); a shape met again, or sharing the target's pool, has nothing to merge.
    if (pool == target) return;
    // Releases the target's lock even if merge throws. It is held for one merge at a time, not for
    // the whole walk.
    struct WriteLock {
      explicit WriteLock(const JtVertexRecordPool* p) : pool(p) { pool->lockWrite(true); }
      ~WriteLock() { pool->lockWrite(false); }
      const JtVertexRecordPool* pool;
    } lock(target);
    target->merge(pool, true);
  });
}

void NuVoUtilsTopology::generateTesselationLines(JtNode* node, JtNode*& group, bool edges) {
  // Remembers whether the caller brought a group, because the recursion below may create one
  // through the same reference.
  JtNode* const given = group;
  try {
    if (node == nullptr) return;
    if (!isVertexShape(node)) {
      for (int i = 0; i < node->numChildren(0); ++i) generateTesselationLines(node->child(i, 0), group, edges);
      return;
    }
    int minPolygons = 0, maxPolygons = 0;
    node->numPolygons(minPolygons, maxPolygons);
    if (maxPolygons <= 0) return;
    JtTopoMesh* source = getShapeTopoMesh(node);
    if (source == nullptr) return;
    // Created only once a shape has polygons and a mesh, so group stays null when the subtree has
    // nothing to draw.
    if (group == nullptr) group = new JtGroup;
    Jt::SharedPtr<JtPolylineSet> lines(new JtPolylineSet);
    Jt::SharedPtr<JtTopoMesh> target = lines->getTopoMesh();
    JtTopoMeshReadLock readLock(source);
    JtTopoMeshWriteLock writeLock(target.get());
    for (int p = 0; p < source->numPrimitives(); ++p) addPrimitiveTesselationLines(source, p, target.get(), edges);
    target->collocate();
    group->addChild(lines.get());
  } catch (...) {
    // A group this call created is nobody else's yet.
    if (given == nullptr && group != nullptr) {
      if (group->refCount() == 0) delete group;
      group = nullptr;
    }
    throw;
  }
}

void NuVoUtilsTopology::addPrimitiveTesselationLines(JtTopoMesh* source, int primitive, JtTopoMesh* target,
                                                     bool edges) {
  JtVec<JtFixedVec<float, 3>> positions;
  // xyz points into positions, so the vector must outlive the addPrimitive calls. An empty
  // primitive passes a count of 0 and a null pointer.
  source->getPrimitive(primitive, positions);
  const int n = static_cast<int>(positions.length());
  const float* xyz = n > 0 ? positions.data()->data() : nullptr;
  target->addPrimitive(0, n, xyz);
  if (!edges) return;
  std::vector<float> side;
  // The zigzag above covers the edges between consecutive strip vertices; the two sides add those
  // between every second one. For five vertices the zigzag is 0-1-2-3-4, the even side 0-2-4 and
  // the odd side 1-3.
  for (int parity = 0; parity < 2; ++parity) {
    side.clear();
    for (int k = parity; k < n; k += 2) side.insert(side.end(), xyz + 3 * k, xyz + 3 * k + 3);
    target->addPrimitive(0, static_cast<int>(side.size() / 3), side.empty() ? nullptr : side.data());
  }
}

// ---------------------------------------------------------------- copies

JtNode* NuVoUtilsTopology::handleClone(JtNode* node) {
  try {
    return Jt::_cloneRaw(node, true);
  } catch (const Jt::StdException&) {
    // The cleaning works on the source node, not on a copy, so the source loses its unreadable
    // B-reps for good. If the second attempt throws as well, the exception goes to the caller.
    cleanFailedClonedNode(node);
  }
  JtNode* copy = nullptr;
  node->clone(copy, true);
  return copy;
}

void NuVoUtilsTopology::cleanFailedClonedNode(JtNode* node) {
  if (node == nullptr) return;
  if (node->isA(OrbPartNode::classTypeID())) {
    auto* part = static_cast<OrbPartNode*>(node);
    try {
      // Loading is the test itself: a B-rep that throws here would make the next clone fail too,
      // so it is removed.
      part->ensureBrep();
    } catch (const Jt::StdException&) {
      part->setBrep(nullptr);
    }
    return;
  }
  for (int i = 0; i < node->numChildren(0); ++i) cleanFailedClonedNode(node->child(i, 0));
}

// ---------------------------------------------------------------- unloading

void NuVoUtilsTopology::unloadSingleShape(JtShape* shape) {
  // These results are discarded. The calls come before unload because they need the shape's data,
  // and the state flags are set only after it.
  shape->bBox(1);
  shape->area();
  int minVertices = 0, maxVertices = 0;
  shape->numVertices(minVertices, maxVertices);
  shape->unload();
  shape->setStateFlag(JtNode::kStateUnloadRequested, true);
  shape->setOneLODloadedValidFlag(false);
}

void NuVoUtilsTopology::unloadShapes(RWClassicTValOrderedVector<JtShape*> const& shapes) {
  g_pInstanceJtResidencyRequestManager->processRequests();
  for (std::size_t i = 0; i < shapes.entries(); ++i) {
    // unloadSingleShape needs a valid shape, so null entries are filtered out here.
    if (JtShape* s = shapes(i)) unloadSingleShape(s);
  }
}

void NuVoUtilsTopology::unloadShapesJtVec(Jt::SharedPtrVec<JtShape>& shapes) {
  g_pInstanceJtResidencyRequestManager->processRequests();
  for (unsigned i = 0; i < shapes.length(); ++i) {
    if (JtShape* s = shapes.at(i)) unloadSingleShape(s);
  }
}
