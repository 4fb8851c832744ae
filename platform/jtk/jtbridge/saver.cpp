// Scene graph → JT file: the partition saver.
//
// Version written: the generation of the segments that have to be carried over as
// stored (B-rep, XT, PMI, unknown segment types) when they share one; 8.1
// little-endian when nothing has to be carried (scenes built in memory, files holding
// only shapes and metadata). 8.1 keeps triangle strips and every float exactly.
// Shapes never read, and shapes read whose mesh and vertex pool were not edited since
// (their edit counts say so), count as stored: reading shapes changes neither the
// version written nor the bytes of their data. Edited shapes are encoded again for
// the version written, and so are stored shapes of another generation. When the scene refers to stored segments of two generations,
// the save fails (said on the toolkit's log stream) rather than write a file that
// leaves some of them out; segments nothing refers to (such as the writer-build list
// of type 31) are carried when their generation matches and dropped otherwise.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtStorage.h>

#include "JtFileBridge.h"

namespace jtbridge {

using jtfile::AtomKind;
using jtfile::AttributeKind;
using jtfile::FormatInfo;
using jtfile::NodeKind;
using jtfile::Segment;

namespace {

const std::string kShapeImpl = jtfile::keys::kShapeImpl;
const std::string kMetadata = jtfile::keys::kMetadata;

int generationOf(const FormatInfo& f) { return f.major >= 10 ? 10 : (f.major == 9 ? 9 : 8); }
bool sameGeneration(const FormatInfo& a, const FormatInfo& b) {
  return generationOf(a) == generationOf(b) && a.bigEndian == b.bigEndian;
}

void warn(const std::string& what) {
  if (std::ostream* os = Jt::LogStreamMgr::s_pOStream) *os << "JT save: " << what << "\n";
}

// A segment that can only be written as stored (not a shape, not fully decoded
// metadata).
bool storedOnly(const Segment& s) { return !jtfile::seg::isShape(s.type) && !(s.hasMetadata && s.metadataComplete); }

bool usable(const Segment& s) { return s.status == jtfile::SegmentStatus::Ok && !s.data.empty(); }

// The text of a key with trailing NULs removed.
std::string keyText(const JtPropAtom* k) {
  std::string s = k->toString().str();
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

const std::vector<std::string>* mergedKeysOf(const JtNode* n, std::vector<std::string>& buf) {
  if (const auto* p = dynamic_cast<const FileMetaNode<OrbPartNode>*>(n)) {
    if (!p->metadataMerged()) return nullptr;
    buf = p->mergedKeys();
    return &buf;
  }
  if (const auto* m = dynamic_cast<const FileMetaNode<OrbMetaDataNode>*>(n)) {
    if (!m->metadataMerged()) return nullptr;
    buf = m->mergedKeys();
    return &buf;
  }
  return nullptr;
}

// The file state of a shape read from a file.
struct ShapeState {
  bool fromFile = false;
  bool loaded = false;      // holds a mesh (decoded, set or edited)
  bool unreadable = false;  // its data did not decode
  bool fileMesh = false;    // the mesh is the one decoded and was not replaced
  bool unchanged = false;   // ... and neither it nor its pool was edited
};

ShapeState shapeState(const JtShape* s) {
  ShapeState st;
  auto probe = [&](auto* fs) {
    if (fs == nullptr) return false;
    st.fromFile = fs->hasLateLoader();
    st.unreadable = fs->loadFailed();
    st.loaded = fs->JtShape::isLoaded() && !st.unreadable;
    st.fileMesh = fs->hasFileMesh();
    st.unchanged = st.loaded && fs->fileDataUnchanged();
    return true;
  };
  if (probe(dynamic_cast<const FileShape<JtTriStripSet>*>(s)) || probe(dynamic_cast<const FileShape<JtPolylineSet>*>(s)) ||
      probe(dynamic_cast<const FileShape<JtPointSet>*>(s)) || probe(dynamic_cast<const FileShape<JtPolygonSet>*>(s)) ||
      probe(dynamic_cast<const FileShape<JtAggPrimSet>*>(s)))
    return st;
  st.loaded = true;
  return st;
}

// The shape-data late-loaded values of a node (its shape LODs), in property order.
std::vector<const LateLoadedPropAtom*> shapeLods(const JtNode* n) {
  std::vector<const LateLoadedPropAtom*> out;
  for (int i = 0; i < n->numProperties(); ++i) {
    JtPropAtom *k = nullptr, *v = nullptr;
    if (!n->propertyAt(i, k, v)) continue;
    const auto* ll = dynamic_cast<const LateLoadedPropAtom*>(v);
    if (ll != nullptr && keyText(k) == kShapeImpl && ll->segment() >= 0) out.push_back(ll);
  }
  return out;
}

// The mesh data of the shape's first LOD segment, as the scene holds it after a read.
bool decodeSegment(const LateLoadedPropAtom& ll, JtTopoMesh::Kind kind, jtfile::DecodedShape& out) {
  jtfile::ElementSpan span;
  jtfile::DecodedShape d;
  if (!ll.source()->model.shapeLodElement(ll.segment(), span) ||
      jtfile::decodeShapeLODElement(span.data, span.size, span.format, d) != jtfile::DecodeStatus::Ok)
    return false;
  Jt::SharedPtr<JtTopoMesh> m = meshFromDecoded(d, kind);
  return m && decodedFromMesh(*m, out);
}

class ModelBuilder {
public:
  ModelBuilder(const JtPartition& root, jtfile::FileModel& m) : root_(root), m_(m) {}

  bool run(const std::string& path, jtfile::WriteOptions& opt, std::string& why);

private:
  void collect();
  void chooseFormat();
  int32_t newId() { return next_++; }
  int32_t nodeId(const JtNode* n);
  bool writeNode(const JtNode* n, int32_t id, std::string& why);
  bool writeShape(const JtShape* s, jtfile::Node& out, std::vector<jtfile::PropertyPair>& props, std::string& why);
  int32_t attribute(const JtAttribute* a);
  int32_t keyAtom(const std::string& text);
  int32_t valueAtom(const JtPropAtom* v);
  int32_t lateAtom(int segIndex, int32_t payloadId);
  int carry(const LateLoadedPropAtom& ll);
  int addSegment(Segment s);
  void properties(const JtNode* n, std::vector<jtfile::PropertyPair>& pairs, const std::vector<std::string>* skip);
  void carryOrphans();

  const JtPartition& root_;
  jtfile::FileModel& m_;
  FormatInfo fmt_;
  int32_t next_ = 1;
  std::vector<const JtNode*> order_;  // every node to write, root first
  std::unordered_map<const JtNode*, int32_t> ids_;
  std::unordered_map<const JtAttribute*, int32_t> attrIds_;
  std::unordered_map<const JtPropAtom*, int32_t> atomIds_;
  std::map<std::string, int32_t> keyIds_;
  std::map<std::pair<const FileSource*, int>, int> carried_;  // source segment -> model segment
  std::set<jtfile::Guid> segIds_;
  std::set<const FileSource*> sources_;
  std::string rootName_;
  std::string targetPath_;
  std::string lost_;  // why a segment the scene refers to cannot be written, if one cannot
};

// The name a nested partition is written with: as it was read, unless the file is
// saved into another folder than the one the name was relative to; then the name
// relative to the new folder, so the reference still finds the same file.
std::string nestedNameFor(const JtPartition* p, const NodeOrigin* origin, const std::string& targetPath) {
  namespace fs = std::filesystem;
  const std::string name = p->fileName().str();
  if (origin == nullptr || !origin->src || origin->src->path.empty() || targetPath.empty()) return name;
  auto slashes = [](std::string t) {
    std::replace(t.begin(), t.end(), '\\', '/');
    return t;
  };
  const fs::path nested(slashes(name));
  if (nested.is_absolute()) return name;
  std::error_code ec;
  const fs::path srcDir = fs::absolute(fs::path(slashes(origin->src->path)).parent_path(), ec).lexically_normal();
  if (ec) return name;
  const fs::path dstDir = fs::absolute(fs::path(slashes(targetPath)).parent_path(), ec).lexically_normal();
  if (ec || srcDir == dstDir) return name;
  const fs::path file = (srcDir / nested).lexically_normal();
  const fs::path rel = file.lexically_relative(dstDir);
  return rel.empty() ? file.generic_string() : rel.generic_string();
}

int32_t ModelBuilder::nodeId(const JtNode* n) {
  auto it = ids_.find(n);
  return it == ids_.end() ? -1 : it->second;
}

// Every node below the root once (shared nodes once), depth first; nested partitions
// that name a file are written as references, without their contents.
void ModelBuilder::collect() {
  std::vector<const JtNode*> stack{&root_};
  ids_[&root_] = 0;
  while (!stack.empty()) {
    const JtNode* n = stack.back();
    stack.pop_back();
    order_.push_back(n);
    if (const NodeOrigin* o = originOf(n)) sources_.insert(o->src.get());
    for (int i = 0; i < n->numProperties(); ++i) {
      JtPropAtom *k = nullptr, *v = nullptr;
      if (n->propertyAt(i, k, v))
        if (const auto* ll = dynamic_cast<const LateLoadedPropAtom*>(v)) sources_.insert(ll->source().get());
    }
    if (n != &root_ && n->isA(JtPartition::classTypeID()) &&
        !static_cast<const JtPartition*>(n)->fileName().isEmpty())
      continue;
    for (int i = n->numChildren() - 1; i >= 0; --i) {
      const JtNode* c = n->child(i);
      if (c == nullptr || ids_.count(c)) continue;
      ids_[c] = newId();
      stack.push_back(c);
    }
  }
  // Child order in the walk above reverses ids; renumber in visiting order so that
  // the file lists nodes top-down.
  next_ = 0;
  for (const JtNode* n : order_) ids_[n] = newId();
}

// See the file comment.
void ModelBuilder::chooseFormat() {
  std::map<std::pair<int, bool>, size_t> count;
  std::map<std::pair<int, bool>, FormatInfo> newest;
  auto note = [&](const Segment& s) {
    const std::pair<int, bool> key{generationOf(s.source), s.source.bigEndian};
    ++count[key];
    FormatInfo& f = newest[key];
    if (count[key] == 1 || s.source.minor > f.minor) f = s.source;
  };
  for (const JtNode* n : order_) {
    const bool shape = n->isA(JtShape::classTypeID());
    const ShapeState st = shape ? shapeState(static_cast<const JtShape*>(n)) : ShapeState();
    std::vector<std::string> buf;
    const bool merged = mergedKeysOf(n, buf) != nullptr;
    for (int i = 0; i < n->numProperties(); ++i) {
      JtPropAtom *k = nullptr, *v = nullptr;
      if (!n->propertyAt(i, k, v)) continue;
      const auto* ll = dynamic_cast<const LateLoadedPropAtom*>(v);
      if (ll == nullptr || ll->segment() < 0) continue;
      const Segment& s = ll->source()->model.segments[static_cast<size_t>(ll->segment())];
      if (!usable(s)) continue;
      const std::string key = keyText(k);
      if (key == kShapeImpl) {
        if (shape && st.fromFile && (!st.loaded || st.unchanged)) note(s);
      } else if (!(key == kMetadata && merged) && storedOnly(s)) {
        note(s);
      }
    }
  }
  for (const FileSource* src : sources_) {
    std::set<int> linked;
    for (const jtfile::PropertyAtom& a : src->model.atoms)
      if (a.kind == AtomKind::LateLoaded) linked.insert(src->model.segmentIndex(a.late.segmentId));
    for (size_t i = 0; i < src->model.segments.size(); ++i) {
      const Segment& s = src->model.segments[i];
      if (s.type != jtfile::seg::kLsg && !linked.count(static_cast<int>(i)) && usable(s) && storedOnly(s)) note(s);
    }
  }
  fmt_ = FormatInfo{8, 1, false};
  size_t best = 0;
  for (const auto& c : count) {
    if (c.second > best) {
      best = c.second;
      fmt_ = newest[c.first];
      if (generationOf(fmt_) == 8) fmt_.minor = 1;
    }
  }
}

int ModelBuilder::addSegment(Segment s) {
  while (s.id.isNull() || segIds_.count(s.id)) s.id = jtfile::Guid::generate();
  segIds_.insert(s.id);
  m_.segments.push_back(std::move(s));
  return static_cast<int>(m_.segments.size() - 1);
}

// The model segment of a source segment, copied once; -1 when it cannot be written
// in the target format.
int ModelBuilder::carry(const LateLoadedPropAtom& ll) {
  if (ll.segment() < 0) return -1;
  const std::pair<const FileSource*, int> key{ll.source().get(), ll.segment()};
  auto it = carried_.find(key);
  if (it != carried_.end()) return it->second;
  const Segment& s = ll.source()->model.segments[static_cast<size_t>(ll.segment())];
  int idx = -1;
  if (!usable(s)) {
    warn("segment " + s.id.toString() + " of " + ll.source()->path + " could not be read; left out");
  } else if (sameGeneration(s.source, fmt_) || (s.hasMetadata && s.metadataComplete)) {
    idx = addSegment(s);
  } else if (lost_.empty()) {
    // Nothing converts B-rep, XT or PMI bodies between generations: writing the file
    // without this segment would lose data the scene refers to.
    lost_ = "segment " + s.id.toString() + " (type " + std::to_string(s.type) + ") of " + ll.source()->path +
            " is stored in another JT generation than the file written and cannot be carried over";
  }
  carried_[key] = idx;
  return idx;
}

// Segments of the sources that no late-loaded value points at (for example type 31).
void ModelBuilder::carryOrphans() {
  for (const FileSource* src : sources_) {
    std::set<int> linked;
    for (const jtfile::PropertyAtom& a : src->model.atoms)
      if (a.kind == AtomKind::LateLoaded) linked.insert(src->model.segmentIndex(a.late.segmentId));
    for (size_t i = 0; i < src->model.segments.size(); ++i) {
      const Segment& s = src->model.segments[i];
      if (s.type == jtfile::seg::kLsg || linked.count(static_cast<int>(i)) || !usable(s)) continue;
      const std::pair<const FileSource*, int> key{src, static_cast<int>(i)};
      if (carried_.count(key)) continue;
      if (sameGeneration(s.source, fmt_) || (s.hasMetadata && s.metadataComplete)) carried_[key] = addSegment(s);
      else warn("unreferenced segment " + s.id.toString() + " of " + src->path + " left out (another generation)");
    }
  }
}

int32_t ModelBuilder::lateAtom(int segIndex, int32_t payloadId) {
  const Segment& s = m_.segments[static_cast<size_t>(segIndex)];
  jtfile::PropertyAtom a;
  a.kind = AtomKind::LateLoaded;
  a.id = newId();
  a.stateFlags = 0;
  a.late.segmentId = s.id;
  a.late.segmentType = s.type;
  a.late.payloadObjectId = payloadId;
  a.late.reserved = 1;
  m_.atoms.push_back(a);
  return a.id;
}

int32_t ModelBuilder::keyAtom(const std::string& text) {
  auto it = keyIds_.find(text);
  if (it != keyIds_.end()) return it->second;
  jtfile::PropertyAtom a;
  a.kind = AtomKind::String;
  a.id = newId();
  a.str = text;
  m_.atoms.push_back(a);
  keyIds_[text] = a.id;
  return a.id;
}

// -1 for values a file cannot hold (pointers, references to objects of the source).
int32_t ModelBuilder::valueAtom(const JtPropAtom* v) {
  auto it = atomIds_.find(v);
  if (it != atomIds_.end()) return it->second;
  jtfile::PropertyAtom a;
  if (v->isA(JtStringPropAtom::classTypeID())) {
    const auto* s = static_cast<const JtStringPropAtom*>(v);
    a.kind = AtomKind::String;
    if (s->hasValue()) a.str = s->value().str();
  } else if (v->isA(JtIntPropAtom::classTypeID())) {
    a.kind = AtomKind::Int;
    a.i = static_cast<const JtIntPropAtom*>(v)->value();
  } else if (v->isA(JtFloatPropAtom::classTypeID())) {
    a.kind = AtomKind::Float;
    a.f = static_cast<const JtFloatPropAtom*>(v)->value();
  } else if (v->isA(JtDatePropAtom::classTypeID())) {
    const auto* d = static_cast<const JtDatePropAtom*>(v);
    a.kind = AtomKind::Date;
    a.date.year = d->field(0);
    a.date.month = d->field(1);
    a.date.day = d->field(2);
    a.date.hour = d->field(3);
    a.date.minute = d->field(4);
    a.date.second = d->field(5);
  } else if (const auto* o = dynamic_cast<const OpaquePropAtom*>(v)) {
    if (o->atom().kind != AtomKind::Unknown) return atomIds_[v] = -1;
    a = o->atom();
  } else {
    return atomIds_[v] = -1;
  }
  a.id = newId();
  m_.atoms.push_back(a);
  return atomIds_[v] = a.id;
}

void ModelBuilder::properties(const JtNode* n, std::vector<jtfile::PropertyPair>& pairs,
                              const std::vector<std::string>* skip) {
  for (int i = 0; i < n->numProperties(); ++i) {
    JtPropAtom *k = nullptr, *v = nullptr;
    if (!n->propertyAt(i, k, v) || k == nullptr || v == nullptr) continue;
    const std::string key = keyText(k);
    if (skip != nullptr && (key == kMetadata || std::find(skip->begin(), skip->end(), key) != skip->end())) continue;
    if (const auto* ll = dynamic_cast<const LateLoadedPropAtom*>(v)) {
      if (key == kShapeImpl) continue;  // written with the shape's data
      const int seg = carry(*ll);
      if (seg >= 0) pairs.push_back({keyAtom(key), lateAtom(seg, ll->data().payloadObjectId)});
      continue;
    }
    const int32_t val = valueAtom(v);
    if (val >= 0) pairs.push_back({keyAtom(key), val});
  }
}

int32_t ModelBuilder::attribute(const JtAttribute* a) {
  auto it = attrIds_.find(a);
  if (it != attrIds_.end()) return it->second;
  const auto* holder = dynamic_cast<const AttrOriginHolder*>(a);
  jtfile::Attribute out;
  if (holder != nullptr) out = holder->fileAttr;
  out.lightIds.clear();
  if (const auto* opaque = dynamic_cast<const OpaqueAttribute*>(a)) {
    (void)opaque;  // written as read (unknown kinds only in their own generation)
  } else if (a->isA(JtMaterial::classTypeID())) {
    const auto* mat = static_cast<const JtMaterial*>(a);
    out.kind = AttributeKind::Material;
    auto put = [](float* dst, const JtFixedVec<float, 4>& c) {
      for (int k = 0; k < 4; ++k) dst[k] = c[k];
    };
    put(out.material.ambient, mat->ambientColor());
    put(out.material.diffuse, mat->diffuseColor());
    put(out.material.specular, mat->specularColor());
    put(out.material.emission, mat->emissionColor());
    out.material.shininess = mat->shininess();
  } else if (a->isA(JtXform::classTypeID())) {
    const auto* x = static_cast<const JtXform*>(a);
    out.kind = AttributeKind::Transform;
    const JtSquareMatrix<double, 4>& mx = x->matrix();
    static const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    out.transform.storedMask = 0;
    for (int k = 0; k < 16; ++k) {
      out.transform.m[k] = mx[k];
      // Stored where it differs from the identity, bit for bit (so -0.0 is kept).
      if (std::memcmp(&out.transform.m[k], &kIdentity[k], sizeof(double)) != 0)
        out.transform.storedMask = static_cast<uint16_t>(out.transform.storedMask | (1u << (15 - k)));
    }
    if (holder == nullptr) out.transform.f64 = true;
  } else if (a->isA(JtLightSet::classTypeID())) {
    out.kind = AttributeKind::LightSet;
    if (holder != nullptr) {
      for (const jtfile::OtherElement& l : holder->lights) {
        if (!sameGeneration(FormatInfo{l.sourceMajor, 0, l.sourceBigEndian}, fmt_)) continue;
        jtfile::OtherElement copy = l;
        copy.id = newId();
        m_.otherElements.push_back(copy);
        out.lightIds.push_back(copy.id);
      }
    }
  } else {
    return attrIds_[a] = -1;
  }
  out.id = newId();
  m_.attributes.push_back(out);
  return attrIds_[a] = out.id;
}

bool ModelBuilder::writeShape(const JtShape* s, jtfile::Node& out, std::vector<jtfile::PropertyPair>& props,
                              std::string& why) {
  const ShapeState st = shapeState(s);
  const std::vector<const LateLoadedPropAtom*> lods = shapeLods(s);
  Jt::SharedPtr<JtTopoMesh> mesh;
  if (!st.fromFile || st.loaded) mesh = s->getTopoMesh();

  // Carried as stored: data never read (or unreadable), or read and not edited since,
  // in the target generation. Only edited meshes are encoded again.
  bool carryAll = false;
  if (st.fromFile && !lods.empty() && (!st.loaded || st.unchanged)) {
    const Segment& first = lods.front()->source()->model.segments[static_cast<size_t>(lods.front()->segment())];
    carryAll = sameGeneration(first.source, fmt_) && usable(first);
  }
  if (carryAll) {
    for (const LateLoadedPropAtom* ll : lods) {
      const int seg = carry(*ll);
      if (seg >= 0) props.push_back({keyAtom(kShapeImpl), lateAtom(seg, ll->data().payloadObjectId)});
    }
    return true;
  }

  // Re-encoded from the mesh (or, for data never read, from the stored data).
  jtfile::DecodedShape d;
  bool have = false;
  if (mesh && decodedFromMesh(*mesh, d)) {
    have = true;
  } else if (st.fromFile && !st.unreadable && !lods.empty()) {
    const NodeOrigin* o = originOf(s);
    const jtfile::Node* on = o ? o->node() : nullptr;
    JtTopoMesh::Kind k = JtTopoMesh::kTriStrip;
    if (on && on->kind == NodeKind::PolylineSet) k = JtTopoMesh::kLineStrip;
    if (on && on->kind == NodeKind::PointSet) k = JtTopoMesh::kPoint;
    if (on && on->kind == NodeKind::PolygonSet) k = JtTopoMesh::kPolygon;
    have = decodeSegment(*lods.front(), k, d);
  }
  if (!have) {
    if (st.fromFile && !lods.empty()) warn("shape data that could not be read is left out");
    return true;
  }
  if (d.primitiveCount() == 0) return true;  // nothing to write
  if (d.kind == jtfile::PrimKind::Polygons) {
    why = "a polygon shape whose data changed cannot be written (no JT encoding of polygon sets here)";
    return false;
  }
  std::vector<uint8_t> element = jtfile::encodeShapeLODElement(d, fmt_);
  if (element.empty()) {
    why = "a shape's mesh could not be encoded";
    return false;
  }
  out.kind = d.kind == jtfile::PrimKind::Polylines ? NodeKind::PolylineSet
             : d.kind == jtfile::PrimKind::Points  ? NodeKind::PointSet
                                                   : NodeKind::TriStripSet;
  // The node describes the written data.
  jtfile::ShapeData& sd = out.shape;
  JtBox3<float> box;
  if (!d.positions.empty()) {
    std::vector<JtFixedVec<float, 3>> pts(d.positions.size() / 3);
    for (size_t i = 0; i < pts.size(); ++i) pts[i] = JtFixedVec<float, 3>(&d.positions[i * 3]);
    box.setFromPoints(pts.data(), static_cast<int>(pts.size()));
  }
  for (int k = 0; k < 3; ++k) {
    sd.box.min[k] = sd.reservedBox.min[k] = box.min[k];
    sd.box.max[k] = sd.reservedBox.max[k] = box.max[k];
  }
  // Polygon count: strip triangles, polyline segments, or points.
  int32_t tris = 0;
  for (size_t p = 0; p + 1 < d.primStarts.size(); ++p) {
    const uint32_t len = d.primStarts[p + 1] - d.primStarts[p];
    if (d.kind == jtfile::PrimKind::TriStrips) {
      if (len >= 3) tris += static_cast<int32_t>(len - 2);
    } else if (d.kind == jtfile::PrimKind::Polylines) {
      if (len >= 2) tris += static_cast<int32_t>(len - 1);
    } else {
      tris += static_cast<int32_t>(len);
    }
  }
  sd.vertexCount = {static_cast<int32_t>(d.indices.size()), static_cast<int32_t>(d.indices.size())};
  sd.polygonCount = {tris, tris};
  sd.nodeCount = {1, 1};
  sd.size = 0;
  sd.compressionLevel = 0;
  sd.hasVertexData = true;
  sd.normalBinding = d.normals.empty() ? 0 : 1;
  sd.colorBinding = d.colors.empty() ? 0 : 1;
  sd.textureBinding = d.texCoords.empty() ? 0 : 1;
  sd.vertexBindings = 0x2u | (d.normals.empty() ? 0u : 0x8u) | (d.colors.empty() ? 0u : 0x20u) |
                      (d.texCoords.empty() ? 0u : 0x200u);
  std::memset(sd.quantization, 0, sizeof sd.quantization);
  const int seg = addSegment(jtfile::makeElementSegment(jtfile::Guid::generate(), jtfile::seg::kShapeLod0, element, fmt_));
  props.push_back({keyAtom(kShapeImpl), lateAtom(seg, 0)});
  return true;
}

NodeKind kindOf(const JtNode* n, const jtfile::Node* origin) {
  if (n->isA(JtPartition::classTypeID())) return NodeKind::Partition;
  if (n->isA(OrbPartNode::classTypeID())) return NodeKind::Part;
  if (n->isA(OrbMetaDataNode::classTypeID())) return NodeKind::MetaData;
  if (n->isA(JtRangeLOD::classTypeID())) return NodeKind::RangeLod;
  if (n->isA(JtLOD::classTypeID())) return NodeKind::Lod;
  if (n->isA(JtSwitch::classTypeID())) return NodeKind::Switch;
  if (n->isA(JtGroup::classTypeID()))
    return origin && origin->kind == NodeKind::Instance && n->numChildren() == 1 ? NodeKind::Instance : NodeKind::Group;
  if (n->isA(JtPolylineSet::classTypeID())) return NodeKind::PolylineSet;
  if (n->isA(JtPointSet::classTypeID())) return NodeKind::PointSet;
  if (n->isA(JtPolygonSet::classTypeID())) return NodeKind::PolygonSet;
  if (n->isA(JtAggPrimSet::classTypeID()) && origin && origin->kind == NodeKind::PrimitiveSet)
    return NodeKind::PrimitiveSet;
  if (n->isA(JtShape::classTypeID())) return NodeKind::TriStripSet;
  if (origin) return origin->kind;  // null shapes, unknown node types
  return NodeKind::Group;
}

bool ModelBuilder::writeNode(const JtNode* n, int32_t id, std::string& why) {
  const NodeOrigin* o = originOf(n);
  const jtfile::Node* on = o ? o->node() : nullptr;
  const NodeKind kind = kindOf(n, on);
  jtfile::Node out;
  if (on != nullptr && on->kind == kind) out = *on;  // keeps fields and bytes not interpreted here
  out.kind = kind;
  out.id = id;
  out.attributes.clear();
  out.children.clear();
  out.parents.clear();
  out.shapeLods.clear();
  out.flags = (out.flags & ~1u) | (n->visibility() == 0 ? 1u : 0u);

  const bool reference = kind == NodeKind::Partition && n != &root_ &&
                         !static_cast<const JtPartition*>(n)->fileName().isEmpty();
  if (!reference && kind != NodeKind::Unknown) {
    for (int i = 0; i < n->numChildren(); ++i) {
      const int32_t c = nodeId(n->child(i));
      if (c >= 0) out.children.push_back(c);
    }
  }
  for (int i = 0; i < n->numAttributes(); ++i) {
    const int32_t a = attribute(n->attributeAt(i));
    if (a >= 0) out.attributes.push_back(a);
  }

  std::vector<jtfile::PropertyPair> pairs;
  std::vector<std::string> buf;
  const std::vector<std::string>* merged = mergedKeysOf(n, buf);

  switch (kind) {
    case NodeKind::Partition: {
      const auto* p = static_cast<const JtPartition*>(n);
      jtfile::PartitionData& pd = out.partition;
      if (n != &root_) pd.fileName = nestedNameFor(p, originOf(n), targetPath_);
      if (on == nullptr || n == &root_) {
        pd.flags = 1;
        const JtBox3<float> b = reference ? JtBox3<float>() : n->bBox();
        for (int k = 0; k < 3; ++k) {
          pd.box.min[k] = pd.untransformedBox.min[k] = b.min[k];
          pd.box.max[k] = pd.untransformedBox.max[k] = b.max[k];
        }
        pd.hasUntransformedBox = true;
      }
      break;
    }
    case NodeKind::RangeLod: {
      const auto* r = static_cast<const JtRangeLOD*>(n);
      out.lod.rangeLimits = r->ranges();
      for (int k = 0; k < 3; ++k) out.lod.center[k] = r->center()[k];
      break;
    }
    case NodeKind::Switch: out.selectedChild = static_cast<const JtSwitch*>(n)->selectedChild(); break;
    case NodeKind::TriStripSet:
    case NodeKind::PolylineSet:
    case NodeKind::PointSet:
    case NodeKind::PolygonSet:
    case NodeKind::PrimitiveSet:
      if (n->isA(JtShape::classTypeID()) && !writeShape(static_cast<const JtShape*>(n), out, pairs, why)) return false;
      break;
    default: break;
  }
  if (n == &root_) out.partition.fileName = rootName_;

  properties(n, pairs, merged);
  // Metadata merged into the properties goes back into a metadata segment.
  if (merged != nullptr && !merged->empty()) {
    Segment s;
    s.type = jtfile::seg::kMetaData;
    s.hasMetadata = true;
    s.metadataComplete = true;
    s.source = FormatInfo{0, 0, false};  // built: encoded for the target
    for (const std::string& key : *merged) {
      JtPropAtom* v = nullptr;
      for (int i = 0; i < n->numProperties() && v == nullptr; ++i) {
        JtPropAtom *k = nullptr, *val = nullptr;
        if (n->propertyAt(i, k, val) && keyText(k) == key) v = val;
      }
      if (v == nullptr) continue;
      jtfile::MetaProperty mp;
      mp.key = key;
      if (v->isA(JtStringPropAtom::classTypeID())) {
        const auto* sv = static_cast<const JtStringPropAtom*>(v);
        mp.type = sv->hasValue() ? jtfile::MetaType::String : jtfile::MetaType::None;
        if (sv->hasValue()) mp.str = sv->value().str();
      } else if (v->isA(JtIntPropAtom::classTypeID())) {
        mp.type = jtfile::MetaType::Int;
        mp.i = static_cast<const JtIntPropAtom*>(v)->value();
      } else if (v->isA(JtFloatPropAtom::classTypeID())) {
        mp.type = jtfile::MetaType::Float;
        mp.f = static_cast<const JtFloatPropAtom*>(v)->value();
      } else if (v->isA(JtDatePropAtom::classTypeID())) {
        const auto* d = static_cast<const JtDatePropAtom*>(v);
        mp.type = jtfile::MetaType::Date;
        mp.date.year = d->field(0);
        mp.date.month = d->field(1);
        mp.date.day = d->field(2);
        mp.date.hour = d->field(3);
        mp.date.minute = d->field(4);
        mp.date.second = d->field(5);
      } else {
        continue;
      }
      s.metadata.push_back(mp);
    }
    if (!s.metadata.empty()) {
      const int seg = addSegment(std::move(s));
      pairs.push_back({keyAtom(kMetadata), lateAtom(seg, 0)});
    }
  }
  if (!pairs.empty()) {
    jtfile::PropertyTable t;
    t.objectId = id;
    t.pairs = std::move(pairs);
    m_.propertyTables.push_back(std::move(t));
  }
  m_.nodes.push_back(std::move(out));
  return true;
}

bool ModelBuilder::run(const std::string& path, jtfile::WriteOptions& opt, std::string& why) {
  const size_t slash = path.find_last_of('/');
  rootName_ = slash == std::string::npos ? path : path.substr(slash + 1);
  targetPath_ = path;
  collect();
  chooseFormat();
  next_ = static_cast<int32_t>(order_.size());
  for (const JtNode* n : order_)
    if (!writeNode(n, ids_[n], why)) return false;
  if (!lost_.empty()) {
    why = lost_;
    return false;
  }
  carryOrphans();
  m_.rootId = 0;
  m_.header.major = fmt_.major;
  m_.header.minor = fmt_.minor;
  m_.header.bigEndian = fmt_.bigEndian;
  m_.header.lsgSegmentId = jtfile::Guid::generate();
  m_.reindex();
  opt.format = fmt_;
  return true;
}

}  // namespace

bool buildModel(const JtPartition& partition, const std::string& path, jtfile::FileModel& model,
                jtfile::WriteOptions& options, std::string& why) {
  model = jtfile::FileModel();
  ModelBuilder b(partition, model);
  return b.run(path, options, why);
}

bool savePartitionToStream(const JtPartition& partition, JtByteStream& stream) {
  std::string path;
  if (const JtStorageLocation* loc = partition.storageLocation()) {
    if (loc->isA(JtFSStorageLocation::classTypeID())) path = static_cast<const JtFSStorageLocation*>(loc)->path().str();
    else path = loc->name().str();
  }
  jtfile::FileModel model;
  jtfile::WriteOptions opt;
  std::string why;
  if (!buildModel(partition, path, model, opt, why)) {
    warn(why);
    return false;
  }
  std::vector<uint8_t> bytes;
  jtfile::ErrorInfo err;
  if (!jtfile::writeFile(model, opt, bytes, &err)) {
    warn(err.message);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t n = std::min<size_t>(bytes.size() - done, size_t(1) << 30);
    stream.writeBytes(bytes.data() + done, static_cast<unsigned>(n));
    done += n;
  }
  if (stream.isA(JtFileByteStream::classTypeID())) return static_cast<JtFileByteStream&>(stream).good();
  return true;
}

}  // namespace jtbridge
