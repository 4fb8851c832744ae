// Group nodes: nodes with children. Partitions (JtPartition.h), levels of detail,
// switches and metadata nodes (with part nodes) are groups.
#pragma once

#include <mutex>
#include <vector>

#include <jtk/JtBrep.h>
#include <jtk/JtNode.h>
#include <jtk/JtQuill.h>
#include <jtk/JtWFRep.h>
#include <jtk/JtXTBrep.h>
#include <jtk/JtPlatformAllocator.h>

class JtGroup : public JtNode {
  JT_DECLARE_TYPE(JtGroup)
public:
  JtGroup() = default;
  ~JtGroup() override;

  int numChildren(int = 0) const override { return static_cast<int>(children_.size()); }
  JtNode* child(int i, int = 0) const override {
    return i >= 0 && i < numChildren() ? children_[static_cast<std::size_t>(i)].get() : nullptr;
  }
  bool addChild(JtNode* child) override;
  bool insertChild(int index, JtNode* child) override;
  bool replaceChild(JtNode* oldChild, JtNode* newChild) override;
  bool removeChild(JtNode* child) override;
  bool removeChildAt(int index) override;
  // Removes every child.
  void removeAllChildren();
  // Index of the first link to c, or -1.
  int findChild(const JtNode* c) const;

  JtBox3<float> bBox(uint64_t pathBits = 1) const override;
  JtNode* _shallowCopy(bool) const override { return new JtGroup(*this); }

protected:
  // A copy without children.
  JtGroup(const JtGroup& o) : JtNode(o) {}
  // True when n may become a child (not null, not this node, not an ancestor).
  bool acceptsChild(const JtNode* n) const;

private:
  Jt::PlatformVector<Jt::SharedPtr<JtNode>> children_;
};

// Level of detail: child i is level i, finest first.
class JtLOD : public JtGroup {
  JT_DECLARE_TYPE(JtLOD)
public:
  JtLOD() = default;
  JtNode* _shallowCopy(bool) const override { return new JtLOD(*this); }

protected:
  JtLOD(const JtLOD& o) = default;
};

// Level of detail chosen by the distance from a centre: range i is the distance up
// to which level i is shown.
class JtRangeLOD : public JtLOD {
  JT_DECLARE_TYPE(JtRangeLOD)
public:
  JtRangeLOD() = default;
  const std::vector<float>& ranges() const { return ranges_; }
  void setRanges(std::vector<float> r) { ranges_ = std::move(r); }
  const JtFixedVec<float, 3>& center() const { return center_; }
  void setCenter(const JtFixedVec<float, 3>& c) { center_ = c; }
  JtNode* _shallowCopy(bool) const override { return new JtRangeLOD(*this); }

protected:
  JtRangeLOD(const JtRangeLOD& o) = default;

private:
  std::vector<float> ranges_;
  JtFixedVec<float, 3> center_;
};

// Shows one child (or none: -1).
class JtSwitch : public JtGroup {
  JT_DECLARE_TYPE(JtSwitch)
public:
  JtSwitch() = default;
  // -1 selects nothing; false (unchanged) for i < -1.
  bool setSelectedChild(int i) {
    if (i < -1) return false;
    selected_ = i;
    return true;
  }
  int selectedChild() const { return selected_; }
  JtNode* _shallowCopy(bool) const override { return new JtSwitch(*this); }

protected:
  JtSwitch(const JtSwitch& o) = default;

private:
  int selected_ = -1;
};

// A group carrying metadata (its properties); the metadata of a node read from a
// file may be read on demand (ensureMetaData).
class OrbMetaDataNode : public JtGroup {
  JT_DECLARE_TYPE(OrbMetaDataNode)
public:
  OrbMetaDataNode() = default;
  // Makes sure the metadata is in the property table; true (nothing is deferred for
  // nodes built in memory).
  virtual bool ensureMetaData() { return true; }
  JtNode* _shallowCopy(bool) const override { return new OrbMetaDataNode(*this); }

protected:
  OrbMetaDataNode(const OrbMetaDataNode& o) = default;
};

// A part: the metadata node of one part of an assembly.
//
// JT B-rep: a part read from a file may have one stored with it, read on first use
// (ensureBrep); a part built in memory has one only when given (setBrep). A copy
// shares the B-rep; a deep copy (Jt::clone) reads it and gets its own copy, so a deep
// copy of a part whose B-rep cannot be read raises.
class OrbPartNode : public OrbMetaDataNode {
  JT_DECLARE_TYPE(OrbPartNode)
public:
  explicit OrbPartNode(int version = 0) : version_(version) {}
  int version() const { return version_; }
  // Precise geometry stored with the part (JT B-rep, XT B-rep, wireframe): whether
  // the part has it, read or not.
  virtual bool haveBrep() const { return brep() != nullptr; }
  virtual bool haveXTBrep() const { return xtBrep() != nullptr; }
  virtual bool haveWFRep() const { return wfRep() != nullptr; }

  // Makes sure the part's JT B-rep is in memory: true when the part has one (read now
  // if needed), false when it has none.
  // @throw Jt::StdException (class "OrbPartNode", function "ensureBrep", code 5) when
  //        the stored B-rep cannot be read; the part is left as it was (a later call
  //        tries again).
  virtual bool ensureBrep() const { return brep() != nullptr; }
  // Replaces the part's B-rep (null removes it; a B-rep stored in the part's file is
  // no longer the part's then, and is not written when the scene is saved). A B-rep
  // given here lives in memory only: saving writes no B-rep for it. True.
  virtual bool setBrep(JtBrep* brep);
  // The B-rep in memory (borrowed), or null: before ensureBrep read it, or when the
  // part has none.
  JtBrep* brep() const;

  // XT B-rep, wireframe and Quill representations. ensure... makes sure the
  // representation is in memory: true when the part has one (read now if needed),
  // false when it has none or a stored one cannot be read (a reason is left on the
  // toolkit's log stream then). set... replaces it (null removes it; a stored one is
  // no longer the part's then). The getters give the representation in memory
  // (borrowed), or null. Shallow and deep copies of the part share them.
  virtual bool ensureXTBrep() const { return xtBrep() != nullptr; }
  virtual bool ensureWFRep() const { return wfRep() != nullptr; }
  virtual bool ensureQuill() const { return quill() != nullptr; }
  virtual bool setXTBrep(JtXTBrep* xt);
  virtual bool setWFRep(JtWFRep* wf);
  bool setQuill(JtQuill* q);
  JtXTBrep* xtBrep() const;
  JtWFRep* wfRep() const;
  JtQuill* quill() const;
  // Gives back an XT B-rep read from the part's file (a later ensureXTBrep reads it
  // again). True when one was given back; false when none is in memory or it was set
  // in memory (it could not be read again, so it is kept).
  virtual bool unloadXTBrep() { return false; }

  // Deep copies: gives copy its own copy of this part's B-rep, reading it first.
  // @throw Jt::StdException as ensureBrep.
  void _copyBrepInto(OrbPartNode& copy) const;

  JtNode* _shallowCopy(bool) const override { return new OrbPartNode(*this); }

protected:
  OrbPartNode(const OrbPartNode& o)
      : OrbMetaDataNode(o),
        version_(o.version_),
        brep_(o.brep()),
        xtBrep_(o.xtBrep()),
        wfRep_(o.wfRep()),
        quill_(o.quill()) {}
  // Installs a representation that was read (used by the ensure... of parts read
  // from files).
  void _setLoadedXTBrep(JtXTBrep* xt) const;
  void _setLoadedWFRep(JtWFRep* wf) const;
  // Installs a B-rep that was read (used by ensureBrep of parts read from files).
  void _setLoadedBrep(JtBrep* brep) const;
  // Serialises reading the B-rep of one part.
  std::recursive_mutex& brepMutex() const { return brepMutex_; }

private:
  int version_;
  mutable std::recursive_mutex brepMutex_;
  mutable Jt::SharedPtr<JtBrep> brep_;  // guarded by brepMutex_
  mutable Jt::SharedPtr<JtXTBrep> xtBrep_;  // guarded by brepMutex_
  mutable Jt::SharedPtr<JtWFRep> wfRep_;    // guarded by brepMutex_
  Jt::SharedPtr<JtQuill> quill_;            // guarded by brepMutex_
};
