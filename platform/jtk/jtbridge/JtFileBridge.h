// The JT file format of the toolkit: the partition loader and saver that connect the
// byte-level file model (jtfile::FileModel) with the scene graph.
//
// Loading builds the partition's subtree from a file held in memory. Every node,
// attribute and late-loaded property read from a file remembers where it came from
// (its origin: the file model, shared and immutable, and the object id), so that
//   - shape data is decoded on first mesh access (JtPartition::_autoLoadShapes false),
//   - metadata segments are merged into a metadata node's properties on
//     ensureMetaData,
//   - a save can carry unread segments (unloaded shapes, B-rep, XT, PMI, unknown
//     types) and unread element bytes over byte for byte.
// The loader and saver install themselves when the toolkit library is loaded;
// install() does it again (for tests that replaced them).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <jtk/JtAttribute.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <jtk/JtProperty.h>
#include <jtk/JtShape.h>

#include "JtFile.h"

namespace jtbridge {

// One file as read: the model (segments keep their stored bytes) and its path.
struct FileSource {
  jtfile::FileModel model;
  std::string path;
};
using SourcePtr = std::shared_ptr<const FileSource>;

// Where a node came from.
struct NodeOrigin {
  SourcePtr src;
  int32_t id = -1;
  const jtfile::Node* node() const { return src ? src->model.node(id) : nullptr; }
};

// Mixed into every node class the loader makes.
class FileOriginHolder {
public:
  virtual ~FileOriginHolder() = default;
  const NodeOrigin& origin() const { return origin_; }
  void setOrigin(NodeOrigin o) { origin_ = std::move(o); }

private:
  NodeOrigin origin_;
};

// The origin of a scene node, or null for nodes built in memory.
const NodeOrigin* originOf(const JtNode* n);

// A scene-graph class B that remembers its file origin. Copies (Jt::clone) keep it.
template <class B>
class FileNode : public B, public FileOriginHolder {
public:
  using B::B;
  FileNode() = default;
  JtNode* _shallowCopy(bool) const override { return new FileNode(*this); }

protected:
  FileNode(const FileNode& o) : B(o), FileOriginHolder(o) {}
};

// Metadata and part nodes: the file's metadata segment is merged into the
// properties on the first ensureMetaData (keys already present are kept).
template <class B>
class FileMetaNode : public FileNode<B> {
public:
  using FileNode<B>::FileNode;
  FileMetaNode() = default;
  bool ensureMetaData() override;
  JtNode* _shallowCopy(bool) const override { return new FileMetaNode(*this); }
  bool metadataMerged() const;
  // Keys the merge added (the saver writes them back as a metadata segment).
  std::vector<std::string> mergedKeys() const;

protected:
  FileMetaNode(const FileMetaNode& o);

private:
  mutable std::mutex mutex_;
  bool merged_ = false;
  std::vector<std::string> keys_;
};

// Part nodes: precise-geometry presence from their late-loaded values (the key is
// there and names a segment of the file's table of contents).
// The JT B-rep is read from the file's segment on the first ensureBrep: the segment's
// first element, which must be a JT B-rep element; a segment that is damaged, does
// not inflate or holds another element raises Jt::StdException and leaves a reason
// on the toolkit's log stream (a link to a segment the file does not hold is no
// B-rep, as haveBrep says). setBrep drops the link to the file's segment.
class FilePartNode : public FileMetaNode<OrbPartNode> {
public:
  FilePartNode() = default;
  bool ensureBrep() const override;
  bool setBrep(JtBrep* brep) override;
  bool haveBrep() const override;
  bool haveXTBrep() const override;
  bool haveWFRep() const override;
  // The XT B-rep and wireframe representation are read like the JT B-rep (the first
  // element of their segment, of the XT B-rep or wireframe kind); one that cannot be
  // read gives false and leaves a reason on the toolkit's log stream.
  bool ensureXTBrep() const override;
  bool ensureWFRep() const override;
  bool setXTBrep(JtXTBrep* xt) override;
  bool setWFRep(JtWFRep* wf) override;
  bool unloadXTBrep() override;
  JtNode* _shallowCopy(bool) const override { return new FilePartNode(*this); }

protected:
  FilePartNode(const FilePartNode& o) = default;
};

// Shapes read from a file. Their mesh is decoded from the shape LOD segment by the
// shape's late loader; a segment that does not decode leaves the shape unloadable
// (isLoaded false, no mesh). Until then bBox is the box the file states.
template <class B>
class FileShape : public FileNode<B> {
public:
  using FileNode<B>::FileNode;
  FileShape() = default;
  bool isLoaded() const override { return B::isLoaded() && !failed_; }
  bool unload() override;
  // A mesh set on a shape whose data was not read yet replaces that data for good.
  bool setTopoMesh(JtTopoMesh* mesh) override {
    this->ensureLoaded();
    return B::setTopoMesh(mesh);
  }
  JtBox3<float> bBox(uint64_t pathBits = 1) const override;
  // A deep copy gets a copy of the mesh, read first: read here, before copying, so
  // that the copy knows it as the file's data.
  JtNode* _shallowCopy(bool deep) const override {
    if (deep) this->ensureLoaded();
    return new FileShape(*this);
  }

  // Drops the empty mesh the shape was made with: the file's data comes later.
  void setMeshUnread() { this->mesh_ = nullptr; }
  // The decoded mesh goes in (or the failure is recorded); used by the late loader.
  bool installDecoded(JtTopoMesh* mesh);
  // True once a decode was tried and failed.
  bool loadFailed() const { return failed_; }
  // True while the mesh is the one decoded from the file and was never replaced.
  bool hasFileMesh() const { return fileMesh_ != nullptr && fileMesh_ == this->mesh_.get(); }
  // True while the shape's mesh holds the data decoded from the file: the mesh
  // decoded, or a copy of it (Jt::clone), neither it nor its vertex pool edited since
  // by any of their mutators or a writable internals view (their content stamps are
  // those taken after decoding). A save then carries the stored data.
  bool fileDataUnchanged() const {
    const JtTopoMesh* m = this->mesh_.get();
    const JtVertexRecordPool* p = m != nullptr ? m->vertexRecordPool() : nullptr;
    return decoded_ && !failed_ && p != nullptr && m->contentVersion() == fileMeshVersion_ &&
           p->contentVersion() == filePoolVersion_;
  }
  // True the first time only: a shape whose data does not decode says so once.
  bool firstFailure() { return !std::exchange(failureLogged_, true); }
  JtBox3<float> fileBox;

protected:
  FileShape(const FileShape& o)
      : FileNode<B>(o),
        fileBox(o.fileBox),
        failed_(o.failed_),
        fileMesh_(o.fileMesh_),
        decoded_(o.decoded_),
        fileMeshVersion_(o.fileMeshVersion_),
        filePoolVersion_(o.filePoolVersion_) {}

private:
  bool failed_ = false;
  const JtTopoMesh* fileMesh_ = nullptr;  // identity only, never dereferenced
  bool decoded_ = false;                  // the stamps below were taken
  uint64_t fileMeshVersion_ = 0;
  uint64_t filePoolVersion_ = 0;
  bool failureLogged_ = false;
};

// Attributes read from a file keep the file's record (flags the scene does not hold,
// unread bytes); unknown attribute kinds are kept whole.
class AttrOriginHolder {
public:
  virtual ~AttrOriginHolder() = default;
  jtfile::Attribute fileAttr;
  std::vector<jtfile::OtherElement> lights;  // light sets: the light elements
};
template <class B>
class FileAttr : public B, public AttrOriginHolder {
public:
  FileAttr() = default;
  JtAttribute* clone() const override { return new FileAttr(*this); }
};
class OpaqueAttribute : public JtAttribute, public AttrOriginHolder {
public:
  JtAttribute* clone() const override { return new OpaqueAttribute(*this); }
};

// A node kind the scene graph has no class for (null shapes, unknown node types),
// kept whole.
class OpaqueNode : public JtNode, public FileOriginHolder {
public:
  OpaqueNode() = default;
  JtNode* _shallowCopy(bool) const override { return new OpaqueNode(*this); }

protected:
  OpaqueNode(const OpaqueNode& o) : JtNode(o), FileOriginHolder(o) {}
};

// A late-loaded property value: a segment of the file (B-rep, XT, PMI, metadata,
// shape data, ...). Its text is the segment id.
class LateLoadedPropAtom : public JtPropAtom {
public:
  LateLoadedPropAtom(SourcePtr src, int segment, jtfile::LateLoadedData data)
      : src_(std::move(src)), segment_(segment), data_(data) {}
  JtString toString() const override { return JtString(data_.segmentId.toString()); }
  JtPropAtom* clone() const override { return new LateLoadedPropAtom(*this); }
  const SourcePtr& source() const { return src_; }
  // Index into the source's segments, -1 when the id is not in its table of contents.
  int segment() const { return segment_; }
  const jtfile::LateLoadedData& data() const { return data_; }

private:
  SourcePtr src_;
  int segment_;
  jtfile::LateLoadedData data_;
};

// A property value of a kind the scene has no atom for (object references, unknown
// atom types), kept whole.
class OpaquePropAtom : public JtPropAtom {
public:
  explicit OpaquePropAtom(jtfile::PropertyAtom a) : atom_(std::move(a)) {}
  JtString toString() const override;
  JtPropAtom* clone() const override { return new OpaquePropAtom(*this); }
  const jtfile::PropertyAtom& atom() const { return atom_; }

private:
  jtfile::PropertyAtom atom_;
};

// ---- the seams ----

// Builds partition's subtree from JT bytes; false (partition untouched or emptied by
// the caller) for data that is not a readable JT file.
bool loadPartition(JtPartition& partition, const uint8_t* data, size_t size, const std::string& path);
bool loadPartitionFromStream(JtPartition& partition, JtByteStream& stream, const JtStorageLocation& location);

// The file model of a scene (the saver's first half). path names the target (its
// file name goes into the root partition node). false with a reason when a shape
// that must be re-encoded cannot be.
bool buildModel(const JtPartition& partition, const std::string& path, jtfile::FileModel& model,
                jtfile::WriteOptions& options, std::string& why);
bool savePartitionToStream(const JtPartition& partition, JtByteStream& stream);

// Decoded shape data ↔ meshes.
Jt::SharedPtr<JtTopoMesh> meshFromDecoded(const jtfile::DecodedShape& d, JtTopoMesh::Kind kind);
bool decodedFromMesh(const JtTopoMesh& mesh, jtfile::DecodedShape& out);

// Installs the loader and saver (done once when the library loads).
void install();

}  // namespace jtbridge
