// Atoms of a topological mesh for the bounding-box hierarchies.
#include <jtk/JtBBHierTraits.h>
#include <jtk/JtTriIter.h>

namespace Jt {

// Balanced-iso: on surface meshes its trees let the collision traversal visit the
// fewest node pairs of the five builds (about half of the interval sweep's near
// contact), at a build cost close to the sweep's.
BBHierTypes::JtBBHierBuildType BBHierTraits_TopoMesh::s_eDefBuildType = BBHierTypes::BBH_BUILD_BALANCED_ISO;

namespace {
bool hasTriangles(const JtTopoMesh* m) {
  return m != nullptr && (m->kind() == JtTopoMesh::kTriStrip || m->kind() == JtTopoMesh::kPolygon);
}
}  // namespace

unsigned BBHierTraits_TopoMesh::numAtoms(const MeshPtr& mesh) {
  return hasTriangles(mesh.get()) ? static_cast<unsigned>(mesh->numFacets()) : 0u;
}

JtBox3<float> BBHierTraits_TopoMesh::bBox(const MeshPtr& mesh) {
  return mesh ? mesh->bbox() : JtBox3<float>();
}

void BBHierTraits_TopoMesh::atomBBoxes(const MeshPtr& mesh, JtArray<JtBox3<float>>& out) {
  const unsigned n = numAtoms(mesh);
  out.setLength(n);
  if (n == 0) return;
  JtTopoMeshTriIter it(mesh.get());
  unsigned i = 0;
  while (const float* t = it.next()) {
    if (i == n) break;
    const JtFixedVec<float, 3> corners[3] = {JtFixedVec<float, 3>(t), JtFixedVec<float, 3>(t + 3),
                                             JtFixedVec<float, 3>(t + 6)};
    out.data()[i++].setFromPoints(corners, 3);
  }
}

void BBHierTraits_TopoMesh::atom(const MeshPtr& mesh, unsigned i, JtPolygon3<float>& poly) {
  const JtFacetHdl f = mesh->atomToFacet(static_cast<int>(i));
  float xyz[9] = {};
  for (int k = 0; k < 3; ++k) mesh->getVertexRecord(mesh->vertex(f, k), xyz + 3 * k);
  poly.setVertices(xyz, 3);
}

void BBHierTraits_TopoMesh::lockRead(const MeshPtr& mesh, bool lock) {
  if (!mesh) return;
  if (const JtVertexRecordPool* pool = mesh->vertexRecordPool()) pool->lockRead(lock);
  mesh->lockRead(lock);
}

}  // namespace Jt
