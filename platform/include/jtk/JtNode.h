// Base of every scene-graph node.
//
// Links: a parent holds one counted reference to each of its children (so releasing
// the last reference to a root frees the whole tree it alone keeps alive); a child
// keeps a list of its parents that holds no references. A node may have several
// parents (a DAG): each parent-child link appears once in the child's parent list
// per time the child was added to that parent.
//
// Properties: a table of (key atom, value atom) pairs, keys compared by their text.
// Attributes: an ordered list of counted JtAttribute references.
// The scene graph is not guarded against concurrent editing: callers serialise.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <jt/JtBox3.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSquareMatrix.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtPlatformAllocator.h>
#include <jtk/JtProperty.h>
#include <jtk/JtRefCounted.h>

class JtNode;
class JtGroup;

namespace Jt {
// A copy of the node. Shallow: the copy shares the node's children (and a shape its
// mesh). Deep: the whole subtree is copied; a node reached several times in the
// subtree is copied once, so the copy has the same sharing; every copied shape gets
// its own mesh and vertex pool, and attributes are copied. Properties are always
// copied. The copy has no parents. Raises Jt::StdException when a node refuses to be
// copied. The result holds one reference (the caller's).
Jt::SharedPtr<JtNode> clone(const JtNode* node, bool deep);
// The same copy holding no reference (count 0).
JtNode* _cloneRaw(const JtNode* node, bool deep);
}  // namespace Jt

class JtNode : public JtRefCounted {
  JT_DECLARE_TYPE(JtNode)
public:
  // Visibility word: 0 means hidden.
  enum : uint32_t { kVisible = 1u };
  // State flag bits (setStateFlag).
  enum : uint32_t { kStateUnloadRequested = 128u };

  JtNode() = default;
  ~JtNode() override;

  // ---- children (a plain node has none; groups override) ----
  virtual int numChildren(int = 0) const { return 0; }
  virtual JtNode* child(int /*i*/, int = 0) const { return nullptr; }
  // Appends a child (one counted reference). Null, the node itself and a node that
  // is an ancestor of this node (a cycle) are refused with false.
  virtual bool addChild(JtNode* /*child*/) { return false; }
  virtual bool insertChild(int /*index*/, JtNode* /*child*/) { return false; }
  // Replaces the first link to oldChild by newChild; false when oldChild is not a
  // child or newChild is refused.
  virtual bool replaceChild(JtNode* /*oldChild*/, JtNode* /*newChild*/) { return false; }
  // Removes the first link to child; false when it is not a child.
  virtual bool removeChild(JtNode* /*child*/) { return false; }
  virtual bool removeChildAt(int /*index*/) { return false; }

  // ---- parents (not counted) ----
  int numParents() const { return static_cast<int>(parents_.size()); }
  JtNode* parent(int i = 0) const {
    return i >= 0 && i < numParents() ? parents_[static_cast<std::size_t>(i)] : nullptr;
  }

  // ---- properties ----
  // Adds or (with replace) replaces the value of key. Both atoms are held counted.
  // False for a null key or value, or when the key exists and replace is false.
  virtual bool addProperty(JtPropAtom* key, JtPropAtom* value, bool replace = true);
  // The value of the property whose key text equals key's text; borrowed, or null.
  JtPropAtom* getPropValue(const JtPropAtom* key, bool = true) const;
  bool removeProperty(const JtPropAtom* key, bool = true);
  int numProperties() const { return static_cast<int>(props_.size()); }
  bool propertyAt(int i, JtPropAtom*& key, JtPropAtom*& value) const;

  // ---- attributes ----
  int numAttributes() const { return static_cast<int>(attrs_.size()); }
  JtAttribute* attributeAt(int i) const {
    return i >= 0 && i < numAttributes() ? attrs_[static_cast<std::size_t>(i)].get() : nullptr;
  }
  // False (out untouched) past the end.
  bool getAttribute(int i, JtAttribute*& out) const;
  bool addAttribute(JtAttribute* a);
  bool removeAttribute(JtAttribute* a);
  // Removes the attribute at index i; false (nothing changed) for a bad i.
  bool removeAttributeAt(int i);
  bool replaceAttribute(int i, JtAttribute* a);
  // The first attribute that isA JtXform, or null.
  JtXform* xform() const;
  // The node's own transform (identity when it has none).
  JtSquareMatrix<double, 4> localMatrix() const;

  // ---- boxes ----
  // The node's box in its own coordinates (its own transform not applied): a set box
  // when one was given (setBBox), else the computed one; the empty box when there is
  // no geometry. A group's box is the union of its children's boxes, each through the
  // child's own transform.
  virtual JtBox3<float> bBox(uint64_t pathBits = 1) const;
  // The box in world coordinates of the instance path named by pathBits: bBox
  // through the transforms of the node and of every ancestor on the path (an empty
  // box stays empty).
  JtBox3<float> bBoxWC(uint64_t pathBits = 1) const;
  bool setBBox(const JtBox3<float>& box);
  bool hasSetBBox() const { return hasBox_; }
  void clearBBox() { hasBox_ = false; }

  // ---- shape statistics ----
  // The node's shapes' polygon and vertex counts as a range over levels of detail
  // (lowest, highest; every shape here holds one level, so both are equal for a
  // shape). Polygons are the facets (non-degenerate triangles) of tri-strip and
  // polygon meshes; polylines and points have none. Vertices are the records of the
  // shapes' vertex pools. A group sums its children's counts; other nodes count 0.
  // A shape that is not loaded answers with what it was told or kept (see JtShape)
  // and is not loaded for it. True.
  virtual bool numPolygons(int& minCount, int& maxCount) const;
  virtual bool numVertices(int& minCount, int& maxCount) const;
  // The area of the facets, in square units of the node's own coordinates; a group
  // sums its children's areas as they state them (their transforms not applied).
  virtual float area() const;

  // Attributes accumulated along the path (see JtState); never null.
  Jt::SharedPtr<JtState> getState(uint64_t pathBits = 1) const;

  // ---- state ----
  uint32_t visibility() const { return visibility_; }
  void setVisibility(uint32_t v) { visibility_ = v; }
  uint32_t stateFlags() const { return stateFlags_; }
  void setStateFlag(uint32_t bits, bool on) { stateFlags_ = on ? (stateFlags_ | bits) : (stateFlags_ & ~bits); }
  // True unless the node's data is waiting to be read from its file.
  virtual bool isLoaded() const { return true; }
  // Gives back data that can be read again from the node's file; a node with no file
  // behind it keeps its data. Returns true.
  virtual bool unload() { return true; }
  void setOneLODloadedValidFlag(bool v) { oneLODloadedValid_ = v; }
  bool oneLODloadedValid() const { return oneLODloadedValid_; }

  // A copy through Jt::clone, handed out holding no reference; true.
  bool clone(JtNode*& out, bool deep) const {
    out = Jt::_cloneRaw(this, deep);
    return true;
  }

  // ---- copying (used by Jt::clone) ----
  // A new node of the same kind with this node's own data (properties, attributes,
  // box, state) and no links; count 0. Every class overrides it.
  virtual JtNode* _shallowCopy(bool deep) const;

protected:
  JtNode(const JtNode& o);
  JtNode& operator=(const JtNode&) = delete;

  // Link bookkeeping for groups.
  void _addParentLink(JtNode* p) { parents_.push_back(p); }
  void _removeParentLink(JtNode* p);
  friend class JtGroup;

private:
  Jt::PlatformVector<JtNode*> parents_;
  Jt::PlatformVector<std::pair<Jt::SharedPtr<JtPropAtom>, Jt::SharedPtr<JtPropAtom>>> props_;
  Jt::PlatformVector<Jt::SharedPtr<JtAttribute>> attrs_;
  JtBox3<float> box_;
  bool hasBox_ = false;
  uint32_t visibility_ = kVisible;
  uint32_t stateFlags_ = 0;
  bool oneLODloadedValid_ = true;
};
