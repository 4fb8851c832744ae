// Shape implementations: their link with shapes, their JT file form through the JT
// module, and their drawing with OpenGL's fixed-function pipeline.
#include <jtk/JtShapeImpl.h>

#include <GL/gl.h>

#include <atomic>
#include <cmath>

#include <jtk/JtAttribute.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtRenderContext.h>
#include <jtk/JtShape.h>
#include <jtk/JtStdException.h>

#include "../jtbridge/JtFileBridge.h"
#include "../jtfile/shape/ShapeCodec.h"

JT_DEFINE_TYPE(JtShapeImpl, Jt::AliasedObject)
JT_DEFINE_TYPE(JtVertexShapeImpl, JtShapeImpl)
JT_DEFINE_TYPE(JtTriStripSetImpl, JtVertexShapeImpl)

namespace {

std::atomic<JtTriStripSetImpl::DrawHook> s_drawHook{nullptr};

// The implementation the pointer names, or null (no id, a stale id, another kind).
JtShapeImpl* implOf(const Jt::CowGoatPtr& p) {
  if (p.id() < 0) return nullptr;
  try {
    Jt::AliasedObject* o = Jt::GlobalObjectAliasTable::object(p.id(), 1);
    return o != nullptr && o->isA(JtShapeImpl::classTypeID()) ? static_cast<JtShapeImpl*>(o) : nullptr;
  } catch (const Jt::StdException&) {
    return nullptr;
  }
}

// ---------------------------------------------------------------- drawing

// Model-view: the state's accumulated transform (JT matrices are GL's column-major
// layout as they are).
void applyTransform(const JtState* state) {
  if (state == nullptr) return;
  const auto* x = static_cast<const JtXform*>(state->attribute(JtState::s_iPosXform));
  if (x == nullptr || !x->isA(JtXform::classTypeID())) return;
  glMultMatrixd(x->matrix().data());
}

void applyColor(const JtState* state, const JtRenderData* data) {
  float diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
  float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  if (data != nullptr && data->useColor) {
    for (int i = 0; i < 4; ++i) diffuse[i] = data->color[i];
    for (int i = 0; i < 3; ++i) ambient[i] = 0.3f * data->color[i];
  } else if (state != nullptr) {
    const auto* m = static_cast<const JtMaterial*>(state->attribute(JtState::s_iPosMaterial));
    if (m != nullptr && m->isA(JtMaterial::classTypeID())) {
      const JtFixedVec<float, 4> d = m->diffuseColor(), a = m->ambientColor();
      for (int i = 0; i < 4; ++i) {
        diffuse[i] = d[i];
        ambient[i] = a[i];
      }
    }
  }
  glColor4fv(diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
}

// Sets the model-view and colour for one draw and restores them on every path out.
class DrawScope {
public:
  DrawScope(const JtState* state, const JtRenderData* data, bool faces) {
    glPushAttrib(GL_CURRENT_BIT | GL_LIGHTING_BIT | GL_LINE_BIT | GL_ENABLE_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    applyTransform(state);
    const bool lit = faces && (data == nullptr || data->lighting);
    if (lit) {
      glEnable(GL_LIGHTING);
      glEnable(GL_NORMALIZE);
    } else {
      glDisable(GL_LIGHTING);
    }
    if (data != nullptr && data->lineWidth > 0.0f) glLineWidth(data->lineWidth);
    applyColor(state, data);
  }
  ~DrawScope() {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
  }
  DrawScope(const DrawScope&) = delete;
  DrawScope& operator=(const DrawScope&) = delete;
};

struct MeshArrays {
  JtTopoMeshConstInternals rec;
  const JtTopoMesh* mesh = nullptr;
  explicit MeshArrays(const JtTopoMesh* m) : mesh(m) {
    if (mesh != nullptr && !mesh->_acquireInternals(rec)) {
      JtErrorState::clearPendingError();
      mesh = nullptr;
    }
  }
  ~MeshArrays() {
    if (mesh != nullptr) mesh->_releaseInternals(rec);
  }
  MeshArrays(const MeshArrays&) = delete;
  MeshArrays& operator=(const MeshArrays&) = delete;
  bool ok() const { return mesh != nullptr && rec.coordsPerVertex >= 2; }
  void position(int v, float out[3]) const {
    const int cpv = rec.coordsPerVertex;
    const float* p = rec.coords + static_cast<std::size_t>(v) * static_cast<std::size_t>(cpv);
    out[0] = p[0];
    out[1] = p[1];
    out[2] = cpv > 2 ? p[2] : 0.0f;
  }
};

void vertex(const MeshArrays& a, int v) {
  float p[3];
  a.position(v, p);
  if (a.rec.normals != nullptr) glNormal3fv(a.rec.normals + static_cast<std::size_t>(v) * 3);
  glVertex3fv(p);
}

// Triangles one by one, wound as the tri-strip rules say; the facet normal stands in
// where the mesh has none.
void drawTriangles(const MeshArrays& a) {
  const bool strips = a.mesh->kind() == JtTopoMesh::kTriStrip;
  glBegin(GL_TRIANGLES);
  for (int p = 0; p < a.rec.numPrimitives; ++p) {
    const int* idx = a.rec.indices + a.rec.primStarts[p];
    const int len = a.rec.primStarts[p + 1] - a.rec.primStarts[p];
    for (int j = 0; j + 2 < len; ++j) {
      int c[3];
      if (strips) {
        c[0] = idx[j];
        c[1] = idx[j + 1];
        c[2] = idx[j + 2];
        if ((j & 1) != 0) std::swap(c[0], c[1]);
      } else {
        c[0] = idx[0];
        c[1] = idx[j + 1];
        c[2] = idx[j + 2];
      }
      if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
      if (a.rec.normals == nullptr) {
        float p0[3], p1[3], p2[3];
        a.position(c[0], p0);
        a.position(c[1], p1);
        a.position(c[2], p2);
        const float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float w[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        glNormal3f(u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]);
      }
      for (int k = 0; k < 3; ++k) vertex(a, c[k]);
    }
  }
  glEnd();
}

void drawPrimitives(const MeshArrays& a, GLenum mode) {
  for (int p = 0; p < a.rec.numPrimitives; ++p) {
    glBegin(mode);
    for (int k = a.rec.primStarts[p]; k < a.rec.primStarts[p + 1]; ++k) vertex(a, a.rec.indices[k]);
    glEnd();
  }
}

bool drawMesh(const JtTopoMesh* mesh, const JtState* state, const JtRenderData* data,
              void (*hook)(const JtTriStripSetImpl&), const JtTriStripSetImpl* self) {
  if (mesh == nullptr) return false;
  const JtTopoMesh::Kind kind = mesh->kind();
  const bool faces = kind == JtTopoMesh::kTriStrip || kind == JtTopoMesh::kPolygon;
  DrawScope scope(state, data, faces);
  if (hook != nullptr && self != nullptr) hook(*self);
  MeshArrays a(mesh);
  if (!a.ok()) return true;
  switch (kind) {
    case JtTopoMesh::kTriStrip:
    case JtTopoMesh::kPolygon: drawTriangles(a); break;
    case JtTopoMesh::kLineStrip: drawPrimitives(a, GL_LINE_STRIP); break;
    case JtTopoMesh::kPoint: drawPrimitives(a, GL_POINTS); break;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- implementations

JtShapeImpl::~JtShapeImpl() = default;

bool JtShapeImpl::_setTopoMesh(JtTopoMesh* mesh) {
  if (!acceptsMesh(mesh)) return false;
  mesh_ = mesh;
  return true;
}

bool JtShapeImpl::_render(JtRenderContext&, const JtState* state, const JtRenderData* data) {
  return drawMesh(mesh_.get(), state, data, nullptr, nullptr);
}

bool JtVertexShapeImpl::serializeAs(int major, int minor, std::vector<uint8_t>& element) const {
  const Jt::SharedPtr<JtTopoMesh> mesh = topoMesh();
  if (!mesh) return false;
  jtfile::DecodedShape d;
  if (!jtbridge::decodedFromMesh(*mesh, d)) return false;
  jtfile::FormatInfo f;
  f.major = major;
  f.minor = minor;
  const std::vector<uint8_t> bytes = jtfile::encodeShapeLODElement(d, f);
  if (bytes.empty()) return false;
  element.insert(element.end(), bytes.begin(), bytes.end());
  return true;
}

bool JtVertexShapeImpl::deserializeAs(int major, int minor, const uint8_t* data, std::size_t size) {
  if (data == nullptr) return false;
  jtfile::FormatInfo f;
  f.major = major;
  f.minor = minor;
  jtfile::DecodedShape d;
  if (jtfile::decodeShapeLODElement(data, size, f, d) != jtfile::DecodeStatus::Ok) return false;
  JtTopoMesh::Kind kind;
  switch (d.kind) {
    case jtfile::PrimKind::TriStrips: kind = JtTopoMesh::kTriStrip; break;
    case jtfile::PrimKind::Polylines: kind = JtTopoMesh::kLineStrip; break;
    case jtfile::PrimKind::Points: kind = JtTopoMesh::kPoint; break;
    default: kind = JtTopoMesh::kPolygon; break;
  }
  // The mesh read keeps the kind the implementation draws.
  const Jt::SharedPtr<JtTopoMesh> current = topoMesh();
  if (current && current->kind() != kind) return false;
  Jt::SharedPtr<JtTopoMesh> mesh = jtbridge::meshFromDecoded(d, kind);
  if (!mesh || !acceptsMesh(mesh.get())) return false;
  return _setTopoMesh(mesh.get());
}

// The JT module writes no 6.4 data.
bool JtVertexShapeImpl::_serializeJT64(std::vector<uint8_t>&) const { return false; }
bool JtVertexShapeImpl::_serializeJT80(std::vector<uint8_t>& e) const { return serializeAs(8, 0, e); }
bool JtVertexShapeImpl::_serializeJT90(std::vector<uint8_t>& e) const { return serializeAs(9, 0, e); }
bool JtVertexShapeImpl::_serializeJT94(std::vector<uint8_t>& e) const { return serializeAs(9, 4, e); }
bool JtVertexShapeImpl::_serializeJT100(std::vector<uint8_t>& e) const { return serializeAs(10, 0, e); }
bool JtVertexShapeImpl::_deserializeJT(const uint8_t* d, std::size_t n, int major, int minor) {
  return deserializeAs(major, minor, d, n);
}
bool JtVertexShapeImpl::_deserializeJT80(const uint8_t* d, std::size_t n) { return deserializeAs(8, 0, d, n); }
bool JtVertexShapeImpl::_deserializeJT90(const uint8_t* d, std::size_t n) { return deserializeAs(9, 0, d, n); }
bool JtVertexShapeImpl::_deserializeJT94(const uint8_t* d, std::size_t n) { return deserializeAs(9, 4, d, n); }
bool JtVertexShapeImpl::_deserializeJT100(const uint8_t* d, std::size_t n) { return deserializeAs(10, 0, d, n); }

JtTriStripSetImpl::JtTriStripSetImpl(unsigned long long bindings) : JtVertexShapeImpl(bindings) {
  _setTopoMesh(new JtTriStripTopoMesh(bindings));
}

JtTriStripSetImpl::~JtTriStripSetImpl() = default;

bool JtTriStripSetImpl::_serializeJT64(std::vector<uint8_t>& e) const { return JtVertexShapeImpl::_serializeJT64(e); }
bool JtTriStripSetImpl::_serializeJT80(std::vector<uint8_t>& e) const { return serializeAs(8, 0, e); }
bool JtTriStripSetImpl::_serializeJT90(std::vector<uint8_t>& e) const { return serializeAs(9, 0, e); }
bool JtTriStripSetImpl::_serializeJT94(std::vector<uint8_t>& e) const { return serializeAs(9, 4, e); }
bool JtTriStripSetImpl::_serializeJT100(std::vector<uint8_t>& e) const { return serializeAs(10, 0, e); }
bool JtTriStripSetImpl::_deserializeJT(const uint8_t* d, std::size_t n, int major, int minor) {
  return deserializeAs(major, minor, d, n);
}
bool JtTriStripSetImpl::_deserializeJT80(const uint8_t* d, std::size_t n) { return deserializeAs(8, 0, d, n); }
bool JtTriStripSetImpl::_deserializeJT90(const uint8_t* d, std::size_t n) { return deserializeAs(9, 0, d, n); }
bool JtTriStripSetImpl::_deserializeJT100(const uint8_t* d, std::size_t n) { return deserializeAs(10, 0, d, n); }

bool JtTriStripSetImpl::_render(JtRenderContext&, const JtState* state, const JtRenderData* data) {
  return drawMesh(topoMesh().get(), state, data, s_drawHook.load(), this);
}

void JtTriStripSetImpl::_setDrawHook(DrawHook hook) { s_drawHook.store(hook); }

// ---------------------------------------------------------------- shapes

JtShape::~JtShape() { _disconnectFromImpl(implOf(impl_)); }

void JtShape::_disconnectFromImpl(JtShapeImpl* impl) {
  if (impl != nullptr && impl->shape_ == this) impl->shape_ = nullptr;
}

void JtShape::_connectToImpl(JtShapeImpl* impl) {
  if (impl == nullptr) return;
  impl->shape_ = this;
  if (!impl->mesh_) {
    impl->_setTopoMesh(mesh_.get());
  } else if (impl->mesh_.get() != mesh_.get() && acceptsMesh(impl->mesh_.get())) {
    mesh_ = impl->mesh_;
  }
}

void JtShape::_implTakesMesh() {
  if (impl_.id() < 0) return;
  try {
    Jt::AliasedObject* o = Jt::GlobalObjectAliasTable::uniqueObject(impl_, 1);
    if (o == nullptr || !o->isA(JtShapeImpl::classTypeID())) return;
    auto* impl = static_cast<JtShapeImpl*>(o);
    impl->shape_ = this;
    if (!impl->_setTopoMesh(mesh_.get())) impl_.reset();
  } catch (const Jt::StdException&) {
    impl_.reset();
  }
}

bool JtShape::setImpl(JtShapeImpl* impl) {
  if (impl == nullptr) return false;
  Jt::SharedPtr<JtShapeImpl> keep(impl);
  if (impl->mesh_ && !acceptsMesh(impl->mesh_.get())) return false;
  if (!impl->mesh_ && mesh_ && !impl->acceptsMesh(mesh_.get())) return false;
  _disconnectFromImpl(implOf(impl_));
  impl_.reset(Jt::GlobalObjectAliasTable::add(impl));
  _connectToImpl(impl);
  return true;
}

bool JtShape::loadImpl(bool) const {
  auto* self = const_cast<JtShape*>(this);
  if (implOf(impl_) != nullptr) return true;
  ensureLoaded();
  if (!isLoaded()) {
    JtErrorState::setPendingError(Jt::StdException("JtShape", "loadImpl", "the shape's data can be read", 5));
    return false;
  }
  Jt::SharedPtr<JtShapeImpl> impl;
  if (isA(JtTriStripSet::classTypeID())) {
    impl = new JtTriStripSetImpl(bindings_);
    impl->_setTopoMesh(nullptr);
  } else {
    impl = new JtVertexShapeImpl(bindings_);
  }
  return self->setImpl(impl.get());
}

bool JtShape::render(JtRenderContext& context, const JtState* state, const JtRenderData* data) {
  if (!loadImpl(true)) {
    JtErrorState::clearPendingError();
    return false;
  }
  JtShapeImpl* impl = implOf(impl_);
  if (impl == nullptr) return false;
  Jt::SharedPtr<JtShapeImpl> keep(impl);
  return impl->_render(context, state, data);
}

bool JtShape::getAtomPolygon(int atom, JtPolygon3<float>& polygon) const {
  const Jt::SharedPtr<const JtTopoMesh> mesh = getConstTopoMesh();
  if (!mesh || atom < 0 || atom >= mesh->numAtoms()) return false;
  std::vector<float> xyz;
  auto add = [&](int rec) {
    float p[3];
    mesh->getVertexRecord(JtVtxHdl(rec), p);
    xyz.insert(xyz.end(), p, p + 3);
  };
  switch (mesh->kind()) {
    case JtTopoMesh::kTriStrip: {
      const JtFacetHdl f = mesh->atomToFacet(atom);
      if (!f.isValid()) return false;
      for (int k = 0; k < 3; ++k) add(mesh->vertex(f, k).record());
      break;
    }
    case JtTopoMesh::kPolygon: {
      const JtFacetHdl f = mesh->atomToFacet(atom);
      if (!f.isValid()) return false;
      const int* idx = mesh->primitiveIndices(f._prim);
      for (int k = 0; k < mesh->primitiveLength(f._prim); ++k) add(idx[k]);
      break;
    }
    case JtTopoMesh::kLineStrip:
    case JtTopoMesh::kPoint: {
      const bool lines = mesh->kind() == JtTopoMesh::kLineStrip;
      int first = 0;
      for (int p = 0; p < mesh->numPrimitives(); ++p) {
        const int len = mesh->primitiveLength(p);
        const int n = lines ? (len > 1 ? len - 1 : 0) : len;
        if (atom < first + n) {
          const int* idx = mesh->primitiveIndices(p);
          const int j = atom - first;
          add(idx[j]);
          if (lines) add(idx[j + 1]);
          break;
        }
        first += n;
      }
      if (xyz.empty()) return false;
      break;
    }
  }
  return polygon.setVertices(xyz.data(), static_cast<unsigned>(xyz.size() / 3));
}
