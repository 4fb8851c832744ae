// Shape implementations: the objects behind shapes that hold their geometry for
// drawing and for the JT file form.
//
// A shape names its implementation through a copy-on-write pointer
// (Jt::CowGoatPtr, JtShape::_implPtr) into the global alias table; copies of a
// shape share the implementation until one of them asks for a unique one. An
// implementation holds a counted reference to the mesh it draws, which is the mesh
// of the shape it is connected to (JtShape::_connectToImpl): a shape and its
// implementation never hold different meshes.
//
// Kinds: JtShapeImpl <- JtVertexShapeImpl (any vertex shape: strips, polygons,
// polylines, points) <- JtTriStripSetImpl (tri-strip shapes).
//
// Drawing (_render) uses the OpenGL context current on the calling thread (see
// JtRenderContext.h): the state's transform is multiplied onto the model-view
// matrix, the state's material (or the data's colour) is used for the faces, and
// the mesh is drawn by its kind. Without a current context the GL calls do nothing.
//
// The JT file form (_serialize... / _deserialize...): one shape LOD element, header
// included, as the JT module writes and reads it for the numbered version (8.0, 9.0,
// 9.4, 10.0). The JT module writes no 6.4 data: _serializeJT64 gives false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <jt/JtSharedPtr.h>
#include <jtk/JtGlobalObjectAliasTable.h>
#include <jtk/JtTopoMesh.h>

class JtRenderContext;
struct JtRenderData;
class JtShape;
class JtState;

class JtShapeImpl : public Jt::AliasedObject {
  JT_DECLARE_TYPE(JtShapeImpl)
public:
  ~JtShapeImpl() override;

  // The mesh drawn (null: none); the implementation holds one reference to it.
  Jt::SharedPtr<JtTopoMesh> topoMesh() const { return mesh_; }
  // Replaces the mesh (null allowed). False when the implementation's kind does not
  // take meshes of that kind.
  bool _setTopoMesh(JtTopoMesh* mesh);
  // Vertex bindings the implementation was made with.
  uint64_t bindings() const { return bindings_; }
  // The shape connected to the implementation (not counted), or null.
  JtShape* _connectedShape() const { return shape_; }

  // Draws the mesh with the current OpenGL context. True when there was a mesh to
  // draw (an empty mesh draws nothing and gives true); false without a mesh.
  virtual bool _render(JtRenderContext& context, const JtState* state, const JtRenderData* data);

protected:
  explicit JtShapeImpl(uint64_t bindings) : bindings_(bindings) {}
  // A copy shares the source's mesh and is connected to no shape.
  JtShapeImpl(const JtShapeImpl& o) : Jt::AliasedObject(o), mesh_(o.mesh_), bindings_(o.bindings_) {}
  virtual bool acceptsMesh(const JtTopoMesh*) const { return true; }

private:
  friend class JtShape;
  Jt::SharedPtr<JtTopoMesh> mesh_;
  uint64_t bindings_;
  JtShape* shape_ = nullptr;
};

class JtVertexShapeImpl : public JtShapeImpl {
  JT_DECLARE_TYPE(JtVertexShapeImpl)
public:
  explicit JtVertexShapeImpl(unsigned long long bindings) : JtShapeImpl(bindings) {}
  JtVertexShapeImpl(const JtVertexShapeImpl& o) = default;
  Jt::AliasedObject* _aliasCopy() const override { return new JtVertexShapeImpl(*this); }

  // The mesh as one shape LOD element of the version (appended to element). False,
  // element unchanged, without a mesh or when the JT module cannot write it (see
  // jtfile::encodeShapeLOD: polygons, inconsistent arrays).
  bool _serializeJT64(std::vector<uint8_t>& element) const;
  bool _serializeJT80(std::vector<uint8_t>& element) const;
  bool _serializeJT90(std::vector<uint8_t>& element) const;
  bool _serializeJT94(std::vector<uint8_t>& element) const;
  bool _serializeJT100(std::vector<uint8_t>& element) const;
  // Reads one shape LOD element (header included) of the given version into a new
  // mesh that replaces the implementation's. False, nothing changed, when the bytes
  // do not decode or hold another kind of shape.
  bool _deserializeJT(const uint8_t* data, std::size_t size, int major, int minor);
  bool _deserializeJT80(const uint8_t* data, std::size_t size);
  bool _deserializeJT90(const uint8_t* data, std::size_t size);
  bool _deserializeJT94(const uint8_t* data, std::size_t size);
  bool _deserializeJT100(const uint8_t* data, std::size_t size);

  // The implementation table's slots; the toolkit reads and writes shape data
  // through these.
  virtual bool _serializeJT64virtual(std::vector<uint8_t>& element) const { return _serializeJT64(element); }
  virtual bool _serializeJT80virtual(std::vector<uint8_t>& element) const { return _serializeJT80(element); }
  virtual bool _serializeJT90virtual(std::vector<uint8_t>& element) const { return _serializeJT90(element); }
  virtual bool _serializeJT94virtual(std::vector<uint8_t>& element) const { return _serializeJT94(element); }
  virtual bool _serializeJT100virtual(std::vector<uint8_t>& element) const { return _serializeJT100(element); }
  virtual bool _deserializeJTvirtual(const uint8_t* data, std::size_t size, int major, int minor) {
    return _deserializeJT(data, size, major, minor);
  }
  virtual bool _deserializeJT80virtual(const uint8_t* data, std::size_t size) { return _deserializeJT80(data, size); }
  virtual bool _deserializeJT90virtual(const uint8_t* data, std::size_t size) { return _deserializeJT90(data, size); }
  virtual bool _deserializeJT94virtual(const uint8_t* data, std::size_t size) { return _deserializeJT94(data, size); }
  virtual bool _deserializeJT100virtual(const uint8_t* data, std::size_t size) {
    return _deserializeJT100(data, size);
  }

protected:
  bool serializeAs(int major, int minor, std::vector<uint8_t>& element) const;
  bool deserializeAs(int major, int minor, const uint8_t* data, std::size_t size);
};

class JtTriStripSetImpl : public JtVertexShapeImpl {
  JT_DECLARE_TYPE(JtTriStripSetImpl)
public:
  // An empty implementation (a new empty tri-strip mesh with the bindings).
  explicit JtTriStripSetImpl(unsigned long long bindings);
  // A copy of the source's tri-strip data: it shares the source's mesh.
  JtTriStripSetImpl(const JtTriStripSetImpl& source) = default;
  ~JtTriStripSetImpl() override;
  Jt::AliasedObject* _aliasCopy() const override { return new JtTriStripSetImpl(*this); }

  // The tri-strip forms of the file operations (the 9.4 reader is the vertex
  // shape's, which reads every vertex shape kind).
  bool _serializeJT64(std::vector<uint8_t>& element) const;
  bool _serializeJT80(std::vector<uint8_t>& element) const;
  bool _serializeJT90(std::vector<uint8_t>& element) const;
  bool _serializeJT94(std::vector<uint8_t>& element) const;
  bool _serializeJT100(std::vector<uint8_t>& element) const;
  bool _deserializeJT(const uint8_t* data, std::size_t size, int major, int minor);
  bool _deserializeJT80(const uint8_t* data, std::size_t size);
  bool _deserializeJT90(const uint8_t* data, std::size_t size);
  bool _deserializeJT100(const uint8_t* data, std::size_t size);

  bool _serializeJT64virtual(std::vector<uint8_t>& element) const override { return _serializeJT64(element); }
  bool _serializeJT80virtual(std::vector<uint8_t>& element) const override { return _serializeJT80(element); }
  bool _serializeJT90virtual(std::vector<uint8_t>& element) const override { return _serializeJT90(element); }
  bool _serializeJT94virtual(std::vector<uint8_t>& element) const override { return _serializeJT94(element); }
  bool _serializeJT100virtual(std::vector<uint8_t>& element) const override { return _serializeJT100(element); }
  bool _deserializeJTvirtual(const uint8_t* data, std::size_t size, int major, int minor) override {
    return _deserializeJT(data, size, major, minor);
  }
  bool _deserializeJT80virtual(const uint8_t* data, std::size_t size) override { return _deserializeJT80(data, size); }
  bool _deserializeJT90virtual(const uint8_t* data, std::size_t size) override { return _deserializeJT90(data, size); }
  bool _deserializeJT94virtual(const uint8_t* data, std::size_t size) override {
    return JtVertexShapeImpl::_deserializeJT94(data, size);
  }
  bool _deserializeJT100virtual(const uint8_t* data, std::size_t size) override {
    return _deserializeJT100(data, size);
  }

  // Draws the strips' triangles, wound as the tri-strip rules say, lit, with the
  // mesh's normals or each triangle's own.
  bool _render(JtRenderContext& context, const JtState* state, const JtRenderData* data) override;

  // Test seam (pfs::RenderSeams): called inside every _render of a tri-strip
  // implementation, after the state is set and before the strips are drawn; it may
  // raise, which leaves _render through the exception.
  using DrawHook = void (*)(const JtTriStripSetImpl& impl);
  static void _setDrawHook(DrawHook hook);

protected:
  bool acceptsMesh(const JtTopoMesh* m) const override { return m == nullptr || m->kind() == JtTopoMesh::kTriStrip; }
};
