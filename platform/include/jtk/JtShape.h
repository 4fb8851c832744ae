// Shapes: scene-graph leaves that carry geometry as a topological mesh.
//
// Kinds: JtVertexShape (JtTriStripSet, JtPolylineSet, JtPolygonSet, JtPointSet),
// JtPrimitiveShape (JtAggPrimSet) and Jt::SkinnedShape. Every new vertex shape
// comes with an empty mesh of its kind and bindings. A shape holds a counted
// reference to its mesh; the mesh accessors return counted pointers, and the shape
// keeps the mesh alive as long as it holds it, so callers may let their pointer go
// and keep using the mesh while the shape lives and keeps that mesh.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include <jt/JtPolygon3.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSquareMatrix.h>
#include <jt/JtVec.h>
#include <jtk/JtGlobalObjectAliasTable.h>
#include <jtk/JtNode.h>
#include <jtk/JtShapeDataIter.h>
#include <jtk/JtTopoMesh.h>

class JtTriIter;
class JtPrimDataIter;
class JtShapeImpl;
class JtRenderContext;
struct JtRenderData;
class JtState;
namespace Jt {
template <class ShapeT, class TraitsT>
class BBHier;
template <class ShapeT>
struct BBHierTraits;
}  // namespace Jt
using JtTopoMeshBBHier = Jt::BBHier<JtTopoMesh, Jt::BBHierTraits<JtTopoMesh>>;

class JtShape : public JtNode {
  JT_DECLARE_TYPE(JtShape)
public:
  // Reads a shape's data from its file and installs it (setTopoMesh); true on
  // success. Used by file loaders that leave shape data for first access.
  using LateLoader = std::function<bool(JtShape& shape)>;

  // The shape's mesh (read first when the shape is not loaded; see setLateLoader).
  virtual Jt::SharedPtr<JtTopoMesh> getTopoMesh() const {
    ensureLoaded();
    return mesh_;
  }
  virtual Jt::SharedPtr<const JtTopoMesh> getConstTopoMesh() const {
    return Jt::SharedPtr<const JtTopoMesh>(getTopoMesh().get());
  }
  // Installs a mesh (the shape takes a reference; null removes the mesh). False
  // when the mesh's kind does not suit the shape.
  virtual bool setTopoMesh(JtTopoMesh* mesh);

  // Vertex bindings the shape was made with.
  uint64_t vertexBindings() const { return bindings_; }

  // The box of the mesh (or the set box), in the shape's own coordinates.
  JtBox3<float> bBox(uint64_t pathBits = 1) const override;

  // Appends one primitive from data iterators (coordinates required, the rest may be
  // null). The iterators are driven with reset, then advance(1)/current until null;
  // the data is copied at once. False when there is no mesh, no coordinate
  // iterator, or the mesh kind takes no primitives this way.
  virtual bool addPrimitive(JtShapeDataIter<float, 3>* coords, JtShapeDataIter<float, 3>* normals = nullptr,
                            JtShapeDataIter<float, 3>* colors = nullptr,
                            JtShapeDataIter<float, 2>* tex = nullptr, int flags = 0);

  // Called when the shape's data changed; nothing to do for shapes built in memory.
  virtual bool update() { return true; }

  // Statistics (see JtNode): from the mesh while the shape is loaded; otherwise the
  // values a file loader stated (_setStoredStats) or that unload() kept from the
  // mesh it gave back, 0 when there are none.
  bool numPolygons(int& minCount, int& maxCount) const override;
  bool numVertices(int& minCount, int& maxCount) const override;
  float area() const override;
  void _setStoredStats(float area, int minVertices, int maxVertices, int minPolygons, int maxPolygons);

  // Attribute bits of the shape's data: kAttrFaceGroups when its file (or a
  // tessellation) supplied B-rep face groups. Fills mask; true.
  enum : uint64_t { kAttrFaceGroups = 0x40u };
  virtual bool getAttributeMask(uint64_t& mask) const {
    mask = attrMask_;
    return true;
  }
  void setAttributeBits(uint64_t bits, bool on) { attrMask_ = on ? (attrMask_ | bits) : (attrMask_ & ~bits); }

  // ---- triangles and collision ----
  // A new triangle iterator over the shape's mesh (count 0: the caller takes the
  // first reference), or null for a shape without a mesh (see JtTriIter.h).
  JtTriIter* triIter() const;
  // The shape's bounding-box hierarchy over its mesh, held as its counted base
  // (borrowed; null until one is set). The hierarchy classes are header templates of
  // the library, which builds and types it; the toolkit only keeps it. A copy of a
  // shape has no hierarchy of its own yet.
  JtRefCounted* _bbHierObject() const { return bbHier_.get(); }
  void _setBBHierObject(JtRefCounted* hierarchy) { bbHier_ = hierarchy; }
  // hit := whether any triangle of a, placed by ma, touches (shares a point with) any
  // triangle of b, placed by mb (row vectors, p . m). Triangles of lines or points
  // shapes: none. The decision is exact for the placed single-precision corners.
  // Returns false (hit untouched) for a null shape.
  static bool intersect(const JtShape* a, const JtShape* b, const JtSquareMatrix<float, 4>& ma,
                        const JtSquareMatrix<float, 4>& mb, bool& hit);

  // The polygon of atom `atom` of the mesh, in shape coordinates: a tri-strip atom's
  // triangle (corners in facet order), the whole polygon that holds a polygon atom,
  // a polyline's segment, a point. False (polygon untouched) without a mesh or for an
  // atom outside 0 .. numAtoms() - 1.
  virtual bool getAtomPolygon(int atom, JtPolygon3<float>& polygon) const;

  // ---- implementation (see JtShapeImpl.h) ----
  // The copy-on-write pointer naming the shape's implementation (id -1: none yet).
  Jt::CowGoatPtr& _implPtr() { return impl_; }
  const Jt::CowGoatPtr& _implPtr() const { return impl_; }
  // Stops being the shape connected to impl (null does nothing).
  void _disconnectFromImpl(JtShapeImpl* impl);
  // Becomes the shape connected to impl: an implementation without a mesh takes the
  // shape's; one with a mesh of a kind the shape takes gives the shape that mesh.
  void _connectToImpl(JtShapeImpl* impl);
  // Makes sure the shape has an implementation: reads the shape's data when it is
  // not loaded, then, when the pointer names none, installs the plain implementation
  // of the shape's kind over its mesh. False when the shape's data cannot be read; a
  // pending toolkit error (JtErrorState, class "JtShape", function "loadImpl", code
  // 5) says so then.
  bool loadImpl(bool connect) const;
  // True when the implementation's data comes from a file (the shape reads it late).
  bool isImplPersistent() const { return hasLateLoader(); }
  // Installs impl as the shape's own implementation (a new entry of the alias table)
  // and connects to it; the implementation held before is let go. False (nothing
  // changed) for null or an implementation whose mesh the shape does not take.
  bool setImpl(JtShapeImpl* impl);
  // The shape's unique implementation, loaded when needed. Defined by the code that
  // uses it (the toolkit does not instantiate it).
  template <class ImplT>
  Jt::SharedPtr<ImplT> ensureImpl() const;
  // Draws the shape through its implementation (loaded when needed) in the current
  // OpenGL context. False when there is no implementation or it drew nothing.
  bool render(JtRenderContext& context, const JtState* state, const JtRenderData* data);

  // Late loading: from now on the shape counts as not loaded, and the first mesh
  // access (or ensureLoaded) runs the loader once, whatever it returns. unload()
  // then replaces the mesh by an empty one of its kind (the box is kept), and the
  // next access reads it again.
  // A shape without a loader is always loaded and keeps its data on unload().
  void setLateLoader(LateLoader loader);
  bool hasLateLoader() const { return static_cast<bool>(lateLoader_); }
  bool isLoaded() const override;
  // Runs the late loader when the shape is not loaded; true when it is loaded after.
  bool ensureLoaded() const;
  bool unload() override;

  ~JtShape() override;

protected:
  explicit JtShape(uint64_t bindings) : bindings_(bindings) {}
  // A copy that shares the mesh (and the late loader) and the implementation;
  // Jt::clone replaces the mesh with a deep copy when asked, which gives the copy an
  // implementation of its own.
  JtShape(const JtShape& o);
  virtual bool acceptsMesh(const JtTopoMesh* m) const = 0;

  Jt::SharedPtr<JtTopoMesh> mesh_;
  uint64_t bindings_;
  uint64_t attrMask_ = 0;
  // The hierarchy set by _setBBHierObject.
  Jt::SharedPtr<JtRefCounted> bbHier_;
  // The implementation (see _implPtr).
  Jt::CowGoatPtr impl_;

private:
  struct StoredStats {
    float area = 0.0f;
    int vertices[2] = {0, 0};
    int polygons[2] = {0, 0};
  };
  // The statistics of a loaded mesh (one level: both counts equal).
  static StoredStats statsOf(const JtTopoMesh* mesh);
  bool loadedMesh(Jt::SharedPtr<const JtTopoMesh>& mesh) const;
  // After a new mesh: the implementation, made the shape's own, draws that mesh.
  void _implTakesMesh();

  StoredStats stats_;
  LateLoader lateLoader_;
  // Recursive: the loader may use the shape's own accessors while it runs (they see
  // the shape as it is then, without running the loader again).
  mutable std::recursive_mutex loadMutex_;
  mutable bool loading_ = false;
  mutable std::atomic<bool> loaded_{true};
};

class JtVertexShape : public JtShape {
  JT_DECLARE_TYPE(JtVertexShape)
public:
  // A new iterator over the primitive data of the shape's mesh (see JtPrimData.h);
  // the caller deletes it. A shape without a mesh gives an iterator with nothing to
  // walk.
  JtPrimDataIter* primDataIter() const;

protected:
  explicit JtVertexShape(uint64_t bindings) : JtShape(bindings) {}
  JtVertexShape(const JtVertexShape& o) = default;
};

class JtTriStripSet : public JtVertexShape {
  JT_DECLARE_TYPE(JtTriStripSet)
public:
  explicit JtTriStripSet(uint64_t bindings = JtVtxBindCoords);
  JtNode* _shallowCopy(bool) const override { return new JtTriStripSet(*this); }

protected:
  JtTriStripSet(const JtTriStripSet& o) = default;
  bool acceptsMesh(const JtTopoMesh* m) const override { return m->kind() == JtTopoMesh::kTriStrip; }
};

class JtPolylineSet : public JtVertexShape {
  JT_DECLARE_TYPE(JtPolylineSet)
public:
  explicit JtPolylineSet(uint64_t bindings = JtVtxBindCoords);
  JtNode* _shallowCopy(bool) const override { return new JtPolylineSet(*this); }

protected:
  JtPolylineSet(const JtPolylineSet& o) = default;
  bool acceptsMesh(const JtTopoMesh* m) const override { return m->kind() == JtTopoMesh::kLineStrip; }
};

class JtPolygonSet : public JtVertexShape {
  JT_DECLARE_TYPE(JtPolygonSet)
public:
  explicit JtPolygonSet(uint64_t bindings = JtVtxBindCoords);
  JtNode* _shallowCopy(bool) const override { return new JtPolygonSet(*this); }

protected:
  JtPolygonSet(const JtPolygonSet& o) = default;
  bool acceptsMesh(const JtTopoMesh* m) const override { return m->kind() == JtTopoMesh::kPolygon; }
};

class JtPointSet : public JtVertexShape {
  JT_DECLARE_TYPE(JtPointSet)
public:
  explicit JtPointSet(uint64_t bindings = JtVtxBindCoords);
  JtNode* _shallowCopy(bool) const override { return new JtPointSet(*this); }

protected:
  JtPointSet(const JtPointSet& o) = default;
  bool acceptsMesh(const JtTopoMesh* m) const override { return m->kind() == JtTopoMesh::kPoint; }
};

// Shapes described by parametric primitives; their mesh is the tessellation.
class JtPrimitiveShape : public JtShape {
  JT_DECLARE_TYPE(JtPrimitiveShape)
protected:
  explicit JtPrimitiveShape(uint64_t bindings) : JtShape(bindings) {}
  JtPrimitiveShape(const JtPrimitiveShape& o) = default;
};

// A set of primitives (spheres, cylinders, ...) tessellated into a tri-strip mesh.
class JtAggPrimSet : public JtPrimitiveShape {
  JT_DECLARE_TYPE(JtAggPrimSet)
public:
  explicit JtAggPrimSet(uint64_t bindings = JtVtxBindCoords | JtVtxBindNormals);
  JtNode* _shallowCopy(bool) const override { return new JtAggPrimSet(*this); }

protected:
  JtAggPrimSet(const JtAggPrimSet& o) = default;
  bool acceptsMesh(const JtTopoMesh* m) const override { return m->kind() == JtTopoMesh::kTriStrip; }
};

namespace Jt {

// A tri-strip shape deformed by bone matrices (linear blend skinning). The base
// mesh is what the shape was given; its vertex pool carries the skin as two
// auxiliary fields (JtAuxVertexField.h): s_AUXFIELD_JT_SKIN_WEIGHTS, four weights
// per vertex, and s_AUXFIELD_JT_SKIN_INDICES, four bone numbers per vertex.
// Deformed vertex v, with weights w_k and bones b_k (k = 0..3) and the bone
// matrices B (JtSquareMatrix, row vectors, affine part):
//   p' = sum over k of w_k (p . B[b_k]),
//   n' = unit(sum over k of w_k (n . N[b_k])), N the inverse transpose of B's 3 x 3;
// influences with w_k = 0 or b_k outside the bone matrices are left out, and a
// vertex with none (or past the fields' vertices) keeps its base position and
// normal. Without both fields the deformed mesh is a copy of the base mesh.
// The mesh accessors hand out the deformed mesh (a deep copy of the base mesh,
// skinned), which the shape makes on first access and keeps (counted) as long as
// the shape lives and keeps its base mesh, so a borrowed pointer to it stays valid.
// New bone matrices rewrite its positions and normals in place under its pool's
// write lock, which gives the pool a new content stamp (collision hierarchies built
// on it renew themselves); a new base mesh drops it.
class SkinnedShape : public JtShape {
  JT_DECLARE_TYPE(SkinnedShape)
public:
  explicit SkinnedShape(uint64_t bindings = JtVtxBindCoords | JtVtxBindNormals);

  Jt::SharedPtr<JtTopoMesh> getTopoMesh() const override;
  // The base mesh also becomes the mesh that setTopoMesh installs.
  bool setTopoMesh(JtTopoMesh* mesh) override { return setBaseTopoMesh(mesh, JtBox3<float>()); }
  bool setBaseTopoMesh(JtTopoMesh* mesh, const JtBox3<float>& box);
  Jt::SharedPtr<JtTopoMesh> baseTopoMesh() const {
    ensureLoaded();
    return mesh_;
  }

  bool setNumberBones(int n);
  int numberBones() const { return numBones_; }
  bool setBoneMatrices(const JtVec<JtSquareMatrix<float, 4>>& m);
  const JtVec<JtSquareMatrix<float, 4>>& boneMatrices() const { return bones_; }

  JtNode* _shallowCopy(bool) const override { return new SkinnedShape(*this); }

protected:
  SkinnedShape(const SkinnedShape& o);
  bool acceptsMesh(const JtTopoMesh* m) const override { return m->kind() == JtTopoMesh::kTriStrip; }

private:
  int numBones_ = 0;
  JtVec<JtSquareMatrix<float, 4>> bones_;
  mutable std::mutex deformMutex_;
  mutable Jt::SharedPtr<JtTopoMesh> deformed_;
};

}  // namespace Jt
