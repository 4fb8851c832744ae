// Picked face extraction: a copy of the picked face group, the triangles of a picked
// polygon, or a flood fill over the tessellation from the picked triangle.
//
// The flood fill grows breadth first across neighbours (triangles sharing an edge,
// after equal vertex records are collocated) whose normal and area continue the
// face: normals within 30 degrees and twice-areas within a factor of 5 of each other,
// or normals within 0.02 degrees whatever the areas; triangles too small to have a
// reliable normal always continue. Hole filling then adds every refused triangle all
// of whose sides touch the face (or the mesh's border), pass after pass, so that a
// triangle the size rule refused in the middle of a face does not leave a hole.
#include <NuVoUtilsCreateJtNodeByPickResults.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include <NuVoUtilsTopology.h>
#include <jt/JtInternalsHolder.h>
#include <jt/JtPolygon3.h>
#include <jt/JtStrideIter.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtPickResult.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtTriIter.h>

#include "construction/pick_internal.h"

namespace nuvo {
namespace pick {
const double COS_30_DEG = std::cos(30.0 * 3.14159265358979323846 / 180.0);
const double COS_0_02_DEG = std::cos(0.02 * 3.14159265358979323846 / 180.0);
const double COS_0_5_DEG = std::cos(0.5 * 3.14159265358979323846 / 180.0);
}  // namespace pick
}  // namespace nuvo

namespace {

// Vertex bindings of the fill's working mesh and result: positions and normals.
constexpr uint64_t FILL_BINDINGS = JtVtxBindCoords | JtVtxBindNormals;  // 10
// Below this twice-area a triangle's normal is not normalised (it would be noise).
constexpr float NORMALISE_MIN_TWICE_AREA = 1e-6f;
// Triangles with a twice-area up to this continue any face.
constexpr float TINY_TWICE_AREA = 1e-4f;
// Neighbours whose twice-areas differ by this factor or more do not continue a face
// unless they are nearly parallel.
constexpr float AREA_RATIO_LIMIT = 5.0f;
// Marks a facetData record whose atom has no facet.
constexpr float NO_FACET = -1.0f;

}  // namespace

// ---------------------------------------------------------------- face groups

Jt::SharedPtr<JtTriStripSet> NuVoUtilsCreateJtNodeByPickResults::extractFaceFromFaceGroup(JtTopoMesh const* mesh,
                                                                                         int group) {
  Jt::SharedPtr<JtTriStripSet> shape(new JtTriStripSet());
  JtTopoMesh* target = NuVoUtilsTopology::getShapeTopoMesh(shape.get());
  if (mesh == nullptr || target == nullptr || mesh->vertexRecordPool() == nullptr) return nullptr;
  target->setBindings(mesh->vertexRecordPool()->bindings());
  if (!copyFaceGroupTess(mesh, group, target)) return nullptr;
  return shape;
}

bool NuVoUtilsCreateJtNodeByPickResults::copyFaceGroupTess(JtTopoMesh const* source, int group, JtTopoMesh* target) {
  if (source == nullptr || target == nullptr) return false;
  JtTopoMeshReadLock readSource(source);
  if (group < 0 || group >= source->numFaceGroups()) return false;
  JtTopoMeshWriteLock writeTarget(target);
  int first = 0, next = 0;
  {
    JtTopoMeshConstInternals rec;
    JtTopoMeshConstInternalsHolder holder(&rec);
    if (!holder.acquire(source) || rec.faceGroupStarts == nullptr || group >= rec.numFaceGroups) return false;
    first = rec.faceGroupStarts[group];
    // The last group runs to the end of the atoms.
    next = group + 1 < rec.numFaceGroups ? rec.faceGroupStarts[group + 1] : source->numAtoms();
  }
  if (next < first) return false;
  return target->addPrimitives(group, source, first, next - first);
}

// ---------------------------------------------------------------- polygon sets

Jt::SharedPtr<JtVertexShape> NuVoUtilsCreateJtNodeByPickResults::extractFaceFromPolygonSet() {
  JtPolygon3<float> polygon;
  if (!pick_->shape()->getAtomPolygon(pick_->atom(), polygon) || polygon.numVertices() < 3) return nullptr;
  Jt::SharedPtr<JtPolygonSet> polygons(new JtPolygonSet());
  JtStrideIter<float, 3> corners(polygon.vertices()[0].data(), static_cast<int>(polygon.numVertices()), 3);
  polygons->addPrimitive(&corners);
  const Jt::SharedPtr<JtTriIter> triangles(polygons->triIter());
  if (!triangles) return nullptr;
  Jt::SharedPtr<JtTriStripSet> result(new JtTriStripSet(JtVtxBindCoords));
  while (const float* t = triangles->next()) {
    const float corner[9] = {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]};
    JtStrideIter<float, 3> strip(corner, 3, 3);
    result->addPrimitive(&strip);
  }
  return Jt::SharedPtr<JtVertexShape>(result.get());
}

// ---------------------------------------------------------------- flood fill

Jt::SharedPtr<JtVertexShape> NuVoUtilsCreateJtNodeByPickResults::extractFaceFromTess() {
  JtTopoMesh* picked = NuVoUtilsTopology::getShapeTopoMesh(pick_->shape());
  if (picked == nullptr) return nullptr;
  Jt::SharedPtr<JtTopoMesh> working(picked);
  const bool own = picked->bindings() == FILL_BINDINGS;
  if (!own) {
    JtTopoMeshReadLock lock(picked);
    working = picked->clone(true);
    if (!working || !working->setBindings(FILL_BINDINGS)) return nullptr;
  }
  {
    // The picked shape's own mesh is edited (equal records collocated) under its locks.
    JtTopoMeshWriteLock lock(own ? working.get() : nullptr);
    if (!working->ensureTopology() || !working->collocate()) return nullptr;
  }
  if (working->vertexRecordPool() == nullptr) return nullptr;

  Jt::SharedPtr<JtTriStripSet> result(new JtTriStripSet(FILL_BINDINGS));
  JtTopoMesh* target = NuVoUtilsTopology::getShapeTopoMesh(result.get());
  if (target == nullptr || !target->setVtxRecPool(working->vertexRecordPool())) return nullptr;
  {
    JtTopoMeshReadLock lock(working.get());
    if (!collectTessTriangls(working.get(), target)) return nullptr;
  }
  // The copy gets a pool of its own holding only the records its triangles use.
  Jt::SharedPtr<JtTopoMesh> copy(target->clone(true));
  if (!copy) return nullptr;
  copy->collocate();
  copy->shrink();
  if (!result->setTopoMesh(copy.get())) return nullptr;
  return Jt::SharedPtr<JtVertexShape>(result.get());
}

bool NuVoUtilsCreateJtNodeByPickResults::collectTessTriangls(JtTopoMesh* source, JtTopoMesh* target) {
  const int atoms = source->numAtoms();
  const int picked = pick_->atom();
  // A pick of another level of detail or of a mesh edited since names no atom here.
  if (picked < 0 || picked >= atoms) return false;
  std::vector<facetData> data(static_cast<std::size_t>(atoms), facetData{{0.0f, 0.0f, 0.0f}, 0.0f, false, 0});
  std::deque<int> queue;
  queue.push_back(picked);
  data[static_cast<std::size_t>(picked)].state = 2;
  while (!queue.empty()) {
    const int atom = queue.front();
    queue.pop_front();
    if (copyTriangle(source, atom, target)) addNeighborsTriangsToQueue(source, atom, queue, data);
  }
  // Hole filling. Only triangles the fill examined and refused (state 1) can be
  // taken, and a pass takes them in atom order, each counting for the ones after it;
  // walking just those triangles, in that order, takes exactly what passes over
  // every atom would.
  std::vector<int> refused;
  for (int a = 0; a < atoms; ++a)
    if (data[static_cast<std::size_t>(a)].state == 1) refused.push_back(a);
  for (bool taken = true; taken;) {
    taken = false;
    std::size_t kept = 0;
    for (int a : refused) {
      if (isNeededTriang(source, a, data) && copyTriangle(source, a, target)) {
        data[static_cast<std::size_t>(a)].state = 2;
        taken = true;
      } else {
        refused[kept++] = a;
      }
    }
    refused.resize(kept);
  }
  return true;
}

bool NuVoUtilsCreateJtNodeByPickResults::addNeighborsTriangsToQueue(JtTopoMesh* mesh, int atom,
                                                                    std::deque<int>& queue,
                                                                    std::vector<facetData>& data) {
  const JtFacetHdl f = mesh->atomToFacet(atom);
  if (!f.isValid()) return true;
  for (int k = 0; k < 3; ++k) {
    const JtHEdgeHdl h = mesh->halfedge(f, k);
    if (mesh->isBorder(h)) continue;
    const JtHEdgeHdl o = mesh->oppositeHEdge(h);
    if (!o.isValid()) continue;
    const int n = mesh->facetToAtom(mesh->facet(o));
    if (n < 0 || n >= static_cast<int>(data.size())) continue;
    facetData& d = data[static_cast<std::size_t>(n)];
    if (d.state == 2) continue;
    d.state = 1;
    if (continuesTriangs(mesh, atom, n, data)) {
      queue.push_back(n);
      d.state = 2;
    }
  }
  return true;
}

bool NuVoUtilsCreateJtNodeByPickResults::continuesTriangs(JtTopoMesh* mesh, int atom, int neighbour,
                                                          std::vector<facetData>& data) {
  if (atom < 0 || neighbour < 0 || atom >= static_cast<int>(data.size()) ||
      neighbour >= static_cast<int>(data.size()))
    return false;
  facetData& a = data[static_cast<std::size_t>(atom)];
  facetData& b = data[static_cast<std::size_t>(neighbour)];
  if (!calculateFacetData(mesh, atom, a) || !calculateFacetData(mesh, neighbour, b)) return false;
  if (a.twiceArea <= TINY_TWICE_AREA || b.twiceArea <= TINY_TWICE_AREA) return true;
  const double d = double(a.normal[0]) * b.normal[0] + double(a.normal[1]) * b.normal[1] +
                   double(a.normal[2]) * b.normal[2];
  const float r = a.twiceArea / b.twiceArea;
  if (d > nuvo::pick::COS_0_02_DEG) return true;
  return d > nuvo::pick::COS_30_DEG && r > 1.0f / AREA_RATIO_LIMIT && r < AREA_RATIO_LIMIT;
}

bool NuVoUtilsCreateJtNodeByPickResults::calculateFacetData(JtTopoMesh const* mesh, int atom, facetData& data) {
  // One answer per triangle however often it is asked: no facet is a failure every
  // time; a degenerate triangle (twice-area at most 1e-6) is computed and then
  // continues the face by the small-area rule every time.
  if (!data.computed) {
    data.computed = true;
    const JtFacetHdl f = mesh->atomToFacet(atom);
    if (!f.isValid()) {
      data.twiceArea = NO_FACET;
      return false;
    }
    float p[3][3];
    for (int k = 0; k < 3; ++k) mesh->getVertexRecord(mesh->vertex(f, k), p[k]);
    const double u[3] = {double(p[0][0]) - p[2][0], double(p[0][1]) - p[2][1], double(p[0][2]) - p[2][2]};
    const double v[3] = {double(p[1][0]) - p[2][0], double(p[1][1]) - p[2][1], double(p[1][2]) - p[2][2]};
    float n[3] = {static_cast<float>(u[1] * v[2] - u[2] * v[1]), static_cast<float>(u[2] * v[0] - u[0] * v[2]),
                  static_cast<float>(u[0] * v[1] - u[1] * v[0])};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > NORMALISE_MIN_TWICE_AREA)
      for (float& c : n) c /= len;
    for (int k = 0; k < 3; ++k) data.normal[k] = n[k];
    data.twiceArea = len;
  }
  return data.twiceArea != NO_FACET;
}

bool NuVoUtilsCreateJtNodeByPickResults::isNeededTriang(JtTopoMesh* mesh, int atom, std::vector<facetData>& data) {
  if (atom < 0 || atom >= static_cast<int>(data.size()) || data[static_cast<std::size_t>(atom)].state != 1)
    return false;
  const JtFacetHdl f = mesh->atomToFacet(atom);
  if (!f.isValid()) return false;
  for (int k = 0; k < 3; ++k) {
    const JtHEdgeHdl h = mesh->halfedge(f, k);
    if (mesh->isBorder(h)) continue;
    const JtHEdgeHdl o = mesh->oppositeHEdge(h);
    if (!o.isValid()) return false;
    const int n = mesh->facetToAtom(mesh->facet(o));
    if (n < 0 || n >= static_cast<int>(data.size()) || data[static_cast<std::size_t>(n)].state != 2) return false;
  }
  return true;
}

bool NuVoUtilsCreateJtNodeByPickResults::copyTriangle(JtTopoMesh* source, int atom, JtTopoMesh* target) {
  const JtFacetHdl f = source->atomToFacet(atom);
  if (!f.isValid()) return false;
  JtVtxHdl v[3];
  for (int k = 0; k < 3; ++k) {
    v[k] = source->vertex(f, k);
    source->makeWeak(v[k]);
  }
  return target->createPrimitive(0, v, 3);
}
