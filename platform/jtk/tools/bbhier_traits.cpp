// Atoms of a topological mesh for the bounding-box hierarchies.
#include <jtk/JtBBHierTraits.h>
#include <jtk/JtTriIter.h>

namespace Jt {

// Balanced-iso: on surface meshes its trees let the collision traversal visit the
// fewest node pairs of the five builds (about half of the interval sweep's near
// contact), at a build cost close to the sweep's.
BBHierTypes::JtBBHierBuildType BBHierTraits_TopoMesh::s_eDefBuildType = BBHierTypes::BBH_BUILD_BALANCED_ISO;
unsigned BBHierTraits_TopoMesh::s_nBuildThreads = 0;

namespace {
bool hasTriangles(const JtTopoMesh* m) {
  return m != nullptr && (m->kind() == JtTopoMesh::kTriStrip || m->kind() == JtTopoMesh::kPolygon);
}
}  // namespace

unsigned BBHierTraits_TopoMesh::numAtoms(const MeshPtr& mesh) {
  return hasTriangles(mesh.get()) ? static_cast<unsigned>(mesh->numTriangles()) : 0u;
}

JtBox3<float> BBHierTraits_TopoMesh::bBox(const MeshPtr& mesh) {
  return mesh ? mesh->bbox() : JtBox3<float>();
}

void BBHierTraits_TopoMesh::atomBBoxes(const MeshPtr& mesh, JtArray<JtBox3<float>>& out) {
  const unsigned n = numAtoms(mesh);
  out.setLength(n);
  for (unsigned i = 0; i < n; ++i) atomBBox(mesh, i, out.data()[i]);
}

void BBHierTraits_TopoMesh::atomBBox(const MeshPtr& mesh, unsigned i, JtBox3<float>& box) {
  float t[9] = {};
  mesh->trianglePositions(static_cast<int>(i), t);
  const JtFixedVec<float, 3> corners[3] = {JtFixedVec<float, 3>(t), JtFixedVec<float, 3>(t + 3),
                                           JtFixedVec<float, 3>(t + 6)};
  box = JtBox3<float>();
  box.setFromPoints(corners, 3);
}

void BBHierTraits_TopoMesh::atomBBoxRange(const MeshPtr& mesh, unsigned first, unsigned n, JtBox3<float>* out) {
  if (n == 0) return;
  if (!hasTriangles(mesh.get()) ||
      !mesh->triangleBoxes(static_cast<int>(first), static_cast<int>(n), out)) {
    for (unsigned i = 0; i < n; ++i) out[i] = JtBox3<float>();
  }
}

void BBHierTraits_TopoMesh::atom(const MeshPtr& mesh, unsigned i, JtPolygon3<float>& poly) {
  // Straight from the strips (no half-edge topology is built).
  float xyz[9] = {};
  mesh->trianglePositions(static_cast<int>(i), xyz);
  poly.setVertices(xyz, 3);
}

void BBHierTraits_TopoMesh::lockRead(const MeshPtr& mesh, bool lock) {
  if (!mesh) return;
  if (const JtVertexRecordPool* pool = mesh->vertexRecordPool()) pool->lockRead(lock);
  mesh->lockRead(lock);
}

}  // namespace Jt
