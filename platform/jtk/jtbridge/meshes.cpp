// Decoded shape LOD data ↔ topological meshes and their vertex pools.
#include <climits>

#include "JtFileBridge.h"

namespace jtbridge {

namespace {

JtTopoMesh* newMesh(JtTopoMesh::Kind kind, uint64_t bindings) {
  switch (kind) {
    case JtTopoMesh::kTriStrip: return new JtTriStripTopoMesh(bindings);
    case JtTopoMesh::kPolygon: return new JtPolygonTopoMesh(bindings);
    case JtTopoMesh::kLineStrip: return new JtLineStripTopoMesh(bindings);
    case JtTopoMesh::kPoint: return new JtPointTopoMesh(bindings);
  }
  return nullptr;
}

bool kindMatches(jtfile::PrimKind p, JtTopoMesh::Kind k) {
  switch (p) {
    case jtfile::PrimKind::TriStrips: return k == JtTopoMesh::kTriStrip;
    case jtfile::PrimKind::Polylines: return k == JtTopoMesh::kLineStrip;
    case jtfile::PrimKind::Points: return k == JtTopoMesh::kPoint;
    case jtfile::PrimKind::Polygons: return k == JtTopoMesh::kPolygon;
  }
  return false;
}

}  // namespace

Jt::SharedPtr<JtTopoMesh> meshFromDecoded(const jtfile::DecodedShape& d, JtTopoMesh::Kind kind) {
  if (!kindMatches(d.kind, kind) && d.vertexCount() != 0) return nullptr;
  const size_t nv = d.positions.size() / 3;
  if (d.positions.size() % 3 != 0 || nv > static_cast<size_t>(INT_MAX)) return nullptr;
  if (!d.normals.empty() && d.normals.size() != nv * 3) return nullptr;
  if (!d.colors.empty() && d.colors.size() != nv * 4) return nullptr;
  if (!d.texCoords.empty() && d.texCoords.size() != nv * 2) return nullptr;
  if (d.indices.size() > static_cast<size_t>(INT_MAX)) return nullptr;

  uint64_t b = JtVtxBindCoords;
  if (!d.normals.empty()) b |= JtVtxBindNormals;
  if (!d.colors.empty()) b |= JtVtxBindColorRGBA;
  if (!d.texCoords.empty()) b |= JtVtxBindTex0;
  Jt::SharedPtr<JtTopoMesh> mesh(newMesh(kind, b));
  if (!mesh) return nullptr;

  std::vector<float> rgb;
  if (!d.colors.empty()) {
    rgb.resize(nv * 3);
    for (size_t i = 0; i < nv; ++i)
      for (size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = d.colors[i * 4 + c];
  }
  JtVertexRecordPool* pool = mesh->vertexRecordPool();
  if (pool->appendRecords(static_cast<int>(nv), d.positions.data(), d.normals.empty() ? nullptr : d.normals.data(),
                          rgb.empty() ? nullptr : rgb.data(), d.texCoords.empty() ? nullptr : d.texCoords.data()) < 0)
    return nullptr;

  const size_t np = d.primitiveCount();
  if (np == 0) return mesh;
  std::vector<int> starts(d.primStarts.size()), idx(d.indices.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    if (d.primStarts[i] > d.indices.size()) return nullptr;
    starts[i] = static_cast<int>(d.primStarts[i]);
  }
  for (size_t i = 0; i < idx.size(); ++i) {
    if (d.indices[i] >= nv) return nullptr;
    idx[i] = static_cast<int>(d.indices[i]);
  }
  // Face groups: group g holds primitives fg[g] .. fg[g + 1] - 1.
  std::vector<uint32_t> fg = d.faceGroupStarts;
  if (fg.size() < 2 || fg.front() != 0 || fg.back() != np) fg = {0, static_cast<uint32_t>(np)};
  for (size_t g = 0; g + 1 < fg.size(); ++g) {
    if (fg[g + 1] < fg[g] || fg[g + 1] > np) return nullptr;
    const int count = static_cast<int>(fg[g + 1] - fg[g]);
    if (count == 0) continue;
    if (!mesh->addIndexedPrimitives(static_cast<int>(g), count, starts.data() + fg[g], idx.data())) return nullptr;
  }
  return mesh;
}

bool decodedFromMesh(const JtTopoMesh& mesh, jtfile::DecodedShape& out) {
  out = jtfile::DecodedShape();
  switch (mesh.kind()) {
    case JtTopoMesh::kTriStrip: out.kind = jtfile::PrimKind::TriStrips; break;
    case JtTopoMesh::kPolygon: out.kind = jtfile::PrimKind::Polygons; break;
    case JtTopoMesh::kLineStrip: out.kind = jtfile::PrimKind::Polylines; break;
    case JtTopoMesh::kPoint: out.kind = jtfile::PrimKind::Points; break;
  }
  const JtVertexRecordPool* pool = mesh.vertexRecordPool();
  if (pool == nullptr) return false;
  JtVertexRecordPoolConstInternals rec;
  if (!pool->_acquireInternals(rec)) return false;
  const size_t nv = static_cast<size_t>(rec.numVertices);
  const size_t cpv = static_cast<size_t>(rec.coordsPerVertex);
  out.positions.resize(nv * 3, 0.0f);
  for (size_t i = 0; i < nv; ++i)
    for (size_t c = 0; c < 3 && c < cpv; ++c) out.positions[i * 3 + c] = rec.coords[i * cpv + c];
  if (rec.normals != nullptr) out.normals.assign(rec.normals, rec.normals + nv * 3);
  if (rec.colors != nullptr) {
    out.colors.resize(nv * 4);
    for (size_t i = 0; i < nv; ++i) {
      for (size_t c = 0; c < 3; ++c) out.colors[i * 4 + c] = rec.colors[i * 3 + c];
      out.colors[i * 4 + 3] = 1.0f;
    }
  }
  if (rec.tex0 != nullptr) out.texCoords.assign(rec.tex0, rec.tex0 + nv * 2);
  pool->_releaseInternals(rec);

  const int np = mesh.numPrimitives();
  out.primStarts.reserve(static_cast<size_t>(np) + 1);
  out.primStarts.push_back(0);
  for (int p = 0; p < np; ++p) {
    const int len = mesh.primitiveLength(p);
    const int* ix = mesh.primitiveIndices(p);
    for (int k = 0; k < len; ++k) out.indices.push_back(static_cast<uint32_t>(ix[k]));
    out.primStarts.push_back(static_cast<uint32_t>(out.indices.size()));
  }
  if (np == 0) out.primStarts.clear();

  // Face groups of a tri-strip mesh, by primitive: a primitive joins the group of its
  // first triangle (a strip without triangles stays in the group before it).
  if (mesh.kind() == JtTopoMesh::kTriStrip && mesh.numFaceGroups() > 1) {
    int atom = 0, group = 0;
    std::vector<uint32_t> fg{0};
    for (int p = 0; p < np; ++p) {
      const int len = mesh.primitiveLength(p);
      const int* ix = mesh.primitiveIndices(p);
      int tris = 0;
      for (int j = 0; j + 2 < len; ++j)
        if (ix[j] != ix[j + 1] && ix[j + 1] != ix[j + 2] && ix[j] != ix[j + 2]) ++tris;
      if (tris > 0) {
        int g = group;
        if (mesh.atomToFaceGroup(atom, g) && g > group) {
          while (static_cast<int>(fg.size()) <= g) fg.push_back(static_cast<uint32_t>(p));
          group = g;
        }
        atom += tris;
      }
    }
    fg.push_back(static_cast<uint32_t>(np));
    if (fg.size() > 2) out.faceGroupStarts = fg;
  }
  return true;
}

}  // namespace jtbridge
